// Cue sheets and cdrdao .toc files read by the CD-access library's own image
// reader: each image is read whole through the six calls and compared with
// the audio it was made from, cut at the sheet's INDEX 01 addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "first_device.h"
#include "platform/cdrom/cdrom.h"
#include "platform/cdrom/check_disc_image.h"
#include "platform/cdrom/disc_text.h"
#include "platform/cdrom/image_refusal.h"
#include "rip/cd_drive.h"
#include "rip/wav_header.h"
#include "sheet_audio.h"
#include "tests/fakes/scratch_dir.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace fs = std::filesystem;

namespace {

// Tests the CD-access library's reader of cue sheets and cdrdao .toc files built at test time.
// Each case writes its audio and sheet through a Scene, which also lays out the bytes and track
// starts the image must read as; an ExpectedTrack is one track's number, start frame and control
// bits. The SheetImage fixture makes a folder of decoys under names the sheets use the current
// folder. Case tables then check whole reads, refusals and their messages, CD-Text, notes on file
// names, files cut short, padding notes and the per-thread last error.
struct ExpectedTrack {
    int number;
    uint32_t start;
    uint8_t control;
};

// One test's files: the image in `img/`, and the current folder `cwd/`
// holding decoys under the names the sheets use, so that a reader looking
// there reads the wrong audio. The disc the image must read as is built up
// alongside.
class Scene {
  public:
    // Holds a reference to dir, so a Scene must not outlive the ScratchDir it was made from; img/
    // is created at once so files can be written into it.
    explicit Scene(const ScratchDir& dir) : dir_(dir) { fs::create_directories(dir_.file("img")); }

    std::string path(const std::string& name) const { return dir_.file("img/" + name); }

    // ASSERT_TRUE here returns only from this method, so callers check HasFatalFailure after
    // building.
    void audio(const std::string& name, const std::vector<uint8_t>& bytes,
               AudioDialect dialect = AudioDialect::RawLittleEndian, int rate = 44100,
               int channels = 2) {
        ASSERT_TRUE(writeAudio(path(name), bytes, dialect, rate, channels)) << name;
    }

    // Written in binary so CRLF line ends and byte-order marks reach the reader as given; the last
    // sheet written is the one sheetPath() names.
    void sheet(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
        sheet_ = path(name);
    }

    // A track starts here on the expected disc.
    void track(int number, uint8_t control = 0) {
        tracks_.push_back(
            {number, static_cast<uint32_t>(disc_.size() / kBytesPerCdFrame), control});
    }
    void expect(const std::vector<uint8_t>& bytes) { append(disc_, bytes); }

    const std::string& sheetPath() const { return sheet_; }
    const std::vector<uint8_t>& disc() const { return disc_; }
    const std::vector<ExpectedTrack>& tracks() const { return tracks_; }

  private:
    const ScratchDir& dir_;
    std::string sheet_;
    std::vector<uint8_t> disc_;
    std::vector<ExpectedTrack> tracks_;
};

// Joins the parts in the order given.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        append(all, part);
    }
    return all;
}

// A data sector as stored in a 2048-byte-sector file, and as it reads back:
// at the front of a frame, zeros after.
std::vector<uint8_t> cookedSectors(uint32_t sectors, uint32_t seed) {
    std::vector<uint8_t> bytes = makeAudio(sectors, seed);
    bytes.resize(size_t{sectors} * 2048);
    return bytes;
}
// Each 2048-byte sector followed by 304 zero bytes, together filling one 2352-byte frame.
std::vector<uint8_t> cookedAsFrames(const std::vector<uint8_t>& sectors) {
    std::vector<uint8_t> frames;
    for (size_t at = 0; at < sectors.size(); at += 2048) {
        frames.insert(frames.end(), sectors.begin() + at, sectors.begin() + at + 2048);
        frames.resize(frames.size() + kBytesPerCdFrame - 2048, 0);
    }
    return frames;
}

class SheetImage : public ::testing::Test {
  protected:
    // The decoys hold seed 999's audio in cwd/, not img/, and cwd/ becomes the current folder, so
    // a reader that resolves names against the current folder reads the wrong bytes or finds a
    // file the sheet's folder lacks.
    void SetUp() override {
        ClearCDDevices();
        previous_ = fs::current_path();
        fs::create_directories(dir_.file("cwd"));
        for (const char* decoy : {"data.bin", "disc.bin", "track.bin", "music.raw", "01.bin"}) {
            writeAudio(dir_.file(std::string("cwd/") + decoy), makeAudio(200, 999),
                       AudioDialect::RawLittleEndian);
        }
        fs::current_path(dir_.file("cwd"));
    }
    void TearDown() override {
        // Puts the current folder back before dir_ is destroyed with the fixture, so no later test
        // runs inside a removed folder.
        fs::current_path(previous_);
        ClearCDDevices();
    }

    ScratchDir dir_;
    fs::path previous_;
};

// build writes the files and the sheet and lays out the expected disc; a lambda without captures
// converts to this pointer.
struct ImageCase {
    const char* name;
    void (*build)(Scene& s);
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class SheetImageTable : public SheetImage, public ::testing::WithParamInterface<ImageCase> {};

// Opens the sheet as the only device, checks the TOC against the Scene's tracks, then reads every
// frame up to the lead-out and compares it with the expected disc.
TEST_P(SheetImageTable, ReadsWholeAsTheSheetLaysItOut) {
    Scene scene(dir_);
    GetParam().build(scene);
    // An ASSERT inside build only returns from the lambda, so a failed file write is caught here
    // before the image is opened.
    ASSERT_FALSE(HasFatalFailure());
    AddCDDevice(scene.sheetPath().c_str());
    const HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u) << GetCDLastError();
    // A successful open leaves the last error empty, and checkDiscImage, which answers an error
    // text, finds nothing.
    EXPECT_STREQ(GetCDLastError(), "");
    EXPECT_EQ(checkDiscImage(scene.sheetPath()), "");

    // Turns the MSF parameter off before the TOC is read; the addresses below are compared as
    // frame numbers.
    ASSERT_EQ(ModifyCDParms(handle, CDP_MSF, 0), 1);
    TOC toc{};
    ASSERT_EQ(ReadTOC(handle, &toc), 1);
    const std::vector<ExpectedTrack>& tracks = scene.tracks();
    const size_t count = tracks.size();
    EXPECT_EQ(toc.firstTrack, tracks.front().number);
    EXPECT_EQ(toc.lastTrack, tracks.back().number);
    // The TOC length is two big-endian bytes counting 2 plus 8 per entry, lead-out included: three
    // tracks give 2 + 8 * 4 = 34.
    EXPECT_EQ((toc.tocLen[0] << 8 | toc.tocLen[1]), static_cast<int>(2 + 8 * (count + 1)));
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "track " << tracks[i].number);
        EXPECT_EQ(toc.tracks[i].trackNumber, tracks[i].number);
        EXPECT_EQ(readAddress(toc.tracks[i].addr), tracks[i].start);
        // The high nibble is ADR 1; the low one holds the control bits the Scene expects, 0x04 for
        // a data track and 0x03 for copying permitted with pre-emphasis.
        EXPECT_EQ(toc.tracks[i].adrCtrl, 0x10 | tracks[i].control);
    }
    const uint32_t leadOut = static_cast<uint32_t>(scene.disc().size() / kBytesPerCdFrame);
    // The lead-out entry, number 0xAA, starts where the expected disc ends.
    EXPECT_EQ(toc.tracks[count].trackNumber, 0xAA);
    ASSERT_EQ(readAddress(toc.tracks[count].addr), leadOut);

    // Reads as the extraction makes them: 26 frames, a short one at the end.
    const TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    for (uint32_t frame = 0; frame < leadOut; frame += kFramesPerRead) {
        // min shortens the last read so it never asks past the lead-out.
        const uint32_t frames = std::min(kFramesPerRead, leadOut - frame);
        buffer->startFrame = frame;
        buffer->numFrames = frames;
        ASSERT_EQ(ReadCDAudioLBA(handle, buffer.get()), 1) << "frame " << frame;
        ASSERT_EQ(buffer->len, frames * kBytesPerCdFrame);
        // The frames start startOffset bytes into the buffer's data, not at its front.
        const uint8_t* got = TrackBufData(buffer.get()) + buffer->startOffset;
        const auto want = scene.disc().begin() + size_t{frame} * kBytesPerCdFrame;
        for (uint32_t f = 0; f < frames; ++f) {
            ASSERT_TRUE(std::equal(want + f * kBytesPerCdFrame, want + (f + 1) * kBytesPerCdFrame,
                                   got + size_t{f} * kBytesPerCdFrame))
                << "frame " << frame + f << " differs";
        }
    }
    EXPECT_EQ(CloseCDHandle(handle), 1);
}

const auto kRaw = AudioDialect::RawLittleEndian;

// Sheet times are minutes:seconds:frames at 75 frames a second, so 00:00:30 is frame 30 and
// 00:01:15 is frame 90. A track starts at its INDEX 01, so audio under an INDEX 00 lies on the
// disc at the end of the track before, and each gap is expected after that track's audio.
INSTANTIATE_TEST_SUITE_P(
    Images, SheetImageTable,
    ::testing::Values(
        ImageCase{"CueOneBinPerTrackWithIndex00Gaps",
                  [](Scene& s) {
                      // g2 and g3 are stored at the front of files 02 and 03, and INDEX 01 at
                      // frames 30 and 20 steps past them.
                      const auto a = makeAudio(100, 1), g2 = makeAudio(30, 2), b = makeAudio(80, 3),
                                 g3 = makeAudio(20, 4), c = makeAudio(61, 5);
                      s.audio("01.bin", a);
                      s.audio("02.bin", cat({g2, b}));
                      s.audio("03.bin", cat({g3, c}));
                      s.track(1), s.expect(a), s.expect(g2);
                      s.track(2), s.expect(b), s.expect(g3);
                      s.track(3), s.expect(c);
                      s.sheet("disc.cue",
                              "FILE \"01.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "FILE \"02.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                              "    INDEX 01 00:00:30\n"
                              "FILE \"03.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n"
                              "    INDEX 01 00:00:20\n");
                  }},
        ImageCase{"CueMotorolaIsBigEndian",
                  [](Scene& s) {
                      // 00:01:15 is frame 90, where b begins after a's 90 frames; the MOTOROLA
                      // file is written byte-swapped and must read back as the little-endian
                      // bytes.
                      const auto a = makeAudio(90, 6), b = makeAudio(77, 7);
                      s.audio("disc.raw", cat({a, b}), AudioDialect::RawBigEndian);
                      s.track(1), s.expect(a), s.track(2), s.expect(b);
                      s.sheet(
                          "disc.cue",
                          "FILE \"disc.raw\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 01 00:01:15\n");
                  }},
        ImageCase{"CueWaveFilesGapAtTheEndOfThePreviousFile",
                  [](Scene& s) {
                      // INDEX 00 at 00:01:25, frame 100 of one.wav, puts track 2's gap at the end
                      // of the first file, while its INDEX 01 is the start of two.wav.
                      const auto a = makeAudio(100, 8), gap = makeAudio(25, 9),
                                 b = makeAudio(70, 10);
                      s.audio("one.wav", cat({a, gap}), AudioDialect::Wave);
                      s.audio("two.wav", b, AudioDialect::Wave);
                      s.track(1), s.expect(a), s.expect(gap), s.track(2), s.expect(b);
                      s.sheet("disc.cue",
                              "FILE \"one.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 00 00:01:25\n"
                              "FILE \"two.wav\" WAVE\n    INDEX 01 00:00:00\n");
                  }},
        ImageCase{"CueFlacWithPartialLastFrame",
                  [](Scene& s) {
                      const auto a = makeAudio(40, 11);
                      auto b = makeAudio(31, 12);
                      b.resize(b.size() - 1000);  // whole samples, not a whole frame
                      s.audio("disc.flac", cat({a, b}), AudioDialect::Flac);
                      s.track(1), s.expect(a), s.track(2), s.expect(b);
                      // The disc rounds up to whole frames, so the 1000 bytes b lacks at its end
                      // read as zeros.
                      s.expect(std::vector<uint8_t>(1000, 0));
                      s.sheet("disc.cue",
                              "FILE \"disc.flac\" FLAC\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n");
                  }},
        ImageCase{"CueAiff",
                  [](Scene& s) {
                      const auto a = makeAudio(33, 13);
                      s.audio("disc.aiff", a, AudioDialect::Aiff);
                      s.track(1), s.expect(a);
                      s.sheet("disc.cue",
                              "FILE \"disc.aiff\" AIFF\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
                  }},
        ImageCase{"CueBesideDecoyBinOfItsOwnName",
                  [](Scene& s) {
                      const auto a = makeAudio(50, 14);
                      // disc.bin beside the sheet shares its base name but holds other audio; only
                      // the named real.bin may be read.
                      s.audio("disc.bin", makeAudio(50, 15));
                      s.audio("real.bin", a);
                      s.track(1), s.expect(a);
                      s.sheet(
                          "disc.cue",
                          "FILE \"real.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
                  }},
        ImageCase{"CueDataTrackFirst",
                  [](Scene& s) {
                      const auto data = makeAudio(50, 16), a = makeAudio(80, 17);
                      s.audio("disc.bin", cat({data, a}));
                      // MODE1/2352 stores whole raw frames, which read back unchanged, and the TOC
                      // shows the data control bit 0x04.
                      s.track(1, 0x04), s.expect(data), s.track(2), s.expect(a);
                      s.sheet("disc.cue",
                              "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                              "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:50\n");
                  }},
        ImageCase{"CueNinetyNineTracks",
                  [](Scene& s) {
                      std::vector<uint8_t> all;
                      std::string text = "FILE \"disc.bin\" BINARY\n";
                      uint32_t at = 0;
                      for (int t = 1; t <= 99; ++t) {
                          // Lengths cycle through 2 to 5 frames. Frames become MM:SS:FF by 4500
                          // frames a minute and 75 a second: at = 160 is 00:02:10.
                          const uint32_t frames = 2 + t % 4;
                          char line[80];
                          std::snprintf(line, sizeof line,
                                        "  TRACK %02d AUDIO\n    INDEX 01 %02u:%02u:%02u\n", t,
                                        at / 4500, at / 75 % 60, at % 75);
                          text += line;
                          const auto part = makeAudio(frames, 100 + t);
                          s.track(t), s.expect(part), append(all, part);
                          at += frames;
                      }
                      s.audio("disc.bin", all);
                      s.sheet("disc.cue", text);
                  }},
        ImageCase{"CueLowerCaseKeywordsByteOrderMarkCrlfTabsAndMetadata",
                  [](Scene& s) {
                      const auto a = makeAudio(40, 18), b = makeAudio(45, 19);
                      // Track.Bin in the sheet must find track.bin by ignoring case, though the
                      // current folder holds a decoy of that name too.
                      s.audio("track.bin", cat({a, b}));  // the sheet says Track.Bin
                      // flags dcp pre give control 0x03; index 02 starts no track, and the
                      // metadata lines leave the audio as it is.
                      s.track(1, 0x03), s.expect(a), s.track(2), s.expect(b);
                      s.sheet("disc.cue",
                              "\xEF\xBB\xBFrem COMMENT \"made by hand\"\r\n"
                              "catalog 1234567890123\r\nperformer \"Someone\"\r\n"
                              "title \"Album\"\r\ncdtextfile \"disc.cdt\"\r\n"
                              "file \"Track.Bin\" binary\r\n\ttrack 01 audio\r\n"
                              "\t\ttitle \"One\"\r\n\t\tflags dcp pre\r\n"
                              "\t\tisrc ABCDE1234567\r\n\t\tindex 01 00:00:00\r\n"
                              "\ttrack 02 audio\r\n\t\tsongwriter \"Two\"\r\n"
                              "\t\tindex 01 00:00:40\r\n\t\tindex 02 00:00:50\r\n");
                  }},
        ImageCase{"CuePregapAndPostgapTakeDiscTime",
                  [](Scene& s) {
                      const auto a = makeAudio(40, 20), b = makeAudio(30, 21);
                      s.audio("disc.bin", cat({a, b}));
                      // POSTGAP and PREGAP are silence not stored in the file: 7 frames after
                      // track 1 and 12 before track 2, so track 2 starts at disc frame 40 + 19 =
                      // 59 though its file address is 00:00:40.
                      s.track(1), s.expect(a), s.expect(silence(7 + 12)), s.track(2), s.expect(b);
                      s.sheet("disc.cue",
                              "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "    POSTGAP 00:00:07\n  TRACK 02 AUDIO\n    PREGAP 00:00:12\n"
                              "    INDEX 01 00:00:40\n");
                  }},
        ImageCase{"CueStoredPregapBeforeTrackOne",
                  [](Scene& s) {
                      const auto gap = makeAudio(32, 22), a = makeAudio(50, 23);
                      s.audio("disc.bin", cat({gap, a}));
                      // Track 1's INDEX 01 at frame 32 puts the stored gap at disc frames 0 to 31,
                      // before track 1 starts.
                      s.expect(gap), s.track(1), s.expect(a);
                      s.sheet("disc.cue",
                              "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
                              "    INDEX 01 00:00:32\n");
                  }},
        ImageCase{
            "TocSwapOfLittleEndianRawWithDecoyInCurrentFolder",
            [](Scene& s) {
                const auto a = makeAudio(75, 24), b = makeAudio(50, 25);
                s.audio("data.bin", cat({a, b}));
                // Raw .toc audio is big-endian unless SWAP is given, and both tracks here say SWAP
                // over little-endian bytes; 00:01:00 is 75 frames, track 1 taking those and track
                // 2 the rest. NO COPY with NO PRE_EMPHASIS give control 0; COPY with PRE_EMPHASIS
                // give 0x03.
                s.track(1), s.expect(a), s.track(2, 0x03), s.expect(b);
                s.sheet("disc.toc",
                        "CD_DA\n// written by hand\n"
                        "CD_TEXT { LANGUAGE_MAP { 0 : EN } LANGUAGE 0 { TITLE \"x\" } }\n"
                        "TRACK AUDIO\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\n"
                        "ISRC \"ABCDE1234567\"\nCD_TEXT { LANGUAGE 0 { TITLE \"one\" } }\n"
                        "FILE \"data.bin\" SWAP 0 00:01:00\n"
                        "TRACK AUDIO\nCOPY\nPRE_EMPHASIS\nSWAP\nAUDIOFILE \"data.bin\" 00:01:00\n");
            }},
        ImageCase{"TocBigEndianRawWithOffsetsPregapSilenceAndStart",
                  [](Scene& s) {
                      const auto a = makeAudio(85, 26), b = makeAudio(65, 27),
                                 c = makeAudio(40, 28);
                      // The #100 in the sheet skips these 100 header bytes.
                      auto file = std::vector<uint8_t>(100, 0x5A);  // a header to skip
                      append(file, swapped(cat({a, b, c})));
                      std::ofstream(s.path("music.raw"), std::ios::binary)
                          .write(reinterpret_cast<const char*>(file.data()),
                                 static_cast<std::streamsize>(file.size()));
                      s.track(1), s.expect(a), s.expect(silence(10));
                      // makeAudio(3, 26) equals a's first three frames, which the sheet takes
                      // again for track 3's opening.
                      s.track(2), s.expect(b), s.expect(silence(5)), s.expect(makeAudio(3, 26));
                      s.track(3), s.expect(c);
                      // A bare number is a sample count: 49980 samples are 85 frames at 588 a
                      // frame, where b begins. PREGAP puts 10 frames of silence before track 2;
                      // START marks track 3's beginning after the three frames read before it;
                      // 00:02:00 is frame 150 of the data, where c begins.
                      s.sheet("disc.toc",
                              "CD_DA\nTRACK AUDIO\nFILE \"music.raw\" #100 0 00:01:10\n"
                              "TRACK AUDIO\nPREGAP 00:00:10\n"
                              "FILE \"music.raw\" #100 49980 00:00:65\nSILENCE 00:00:05\n"
                              "TRACK AUDIO\nFILE \"music.raw\" #100 0 00:00:03\nSTART\n"
                              "FILE \"music.raw\" #100 00:02:00\n");
                  }},
        ImageCase{"TocDataTrackFirstThenWave",
                  [](Scene& s) {
                      const auto sectors = cookedSectors(20, 29), a = makeAudio(44, 30);
                      std::ofstream(s.path("data.iso"), std::ios::binary)
                          .write(reinterpret_cast<const char*>(sectors.data()),
                                 static_cast<std::streamsize>(sectors.size()));
                      s.audio("audio.wav", a, AudioDialect::Wave);
                      // DATAFILE holds 2048-byte sectors, and each reads back as a frame with the
                      // sector first and zeros after.
                      s.track(1, 0x04), s.expect(cookedAsFrames(sectors));
                      s.track(2), s.expect(a);
                      s.sheet("disc.toc",
                              "CD_ROM\nTRACK MODE1\nDATAFILE \"data.iso\"\n"
                              "TRACK AUDIO\nFILE \"audio.wav\" 0\n");
                  }},
        // A pregap is frames whatever the sector size: two seconds are 150
        // frames of 2048-byte sectors, not 150 frames' worth of 2352 bytes.
        ImageCase{"TocDataTrackPregapIsFramesOfItsOwnSectors",
                  [](Scene& s) {
                      const auto one = cookedSectors(20, 31), two = cookedSectors(12, 32);
                      const auto a = makeAudio(30, 33);
                      std::ofstream(s.path("one.iso"), std::ios::binary)
                          .write(reinterpret_cast<const char*>(one.data()),
                                 static_cast<std::streamsize>(one.size()));
                      std::ofstream(s.path("two.iso"), std::ios::binary)
                          .write(reinterpret_cast<const char*>(two.data()),
                                 static_cast<std::streamsize>(two.size()));
                      s.audio("a.raw", a, AudioDialect::RawBigEndian);
                      // Track 2's 150-frame pregap reads as silence at the end of track 1, and
                      // ZERO adds 7 frames of silence to the end of track 2.
                      s.track(1, 0x04), s.expect(cookedAsFrames(one)), s.expect(silence(150));
                      s.track(2, 0x04), s.expect(cookedAsFrames(two)), s.expect(silence(7));
                      s.track(3), s.expect(a);
                      s.sheet("disc.toc",
                              "CD_ROM\nTRACK MODE1\nDATAFILE \"one.iso\"\n"
                              "TRACK MODE1\nPREGAP 00:02:00\nDATAFILE \"two.iso\"\n"
                              "ZERO MODE1 RW_RAW 00:00:07\n"
                              "TRACK AUDIO\nFILE \"a.raw\" 0\n");
                  }},
        // A byte-order mark is no part of the first word, whatever follows it.
        ImageCase{"TocByteOrderMarkThenLineBreak",
                  [](Scene& s) {
                      const auto a = makeAudio(20, 34);
                      s.audio("a.raw", a, AudioDialect::RawBigEndian);
                      // The byte-order mark is followed at once by CRLF, so CD_DA stands on the
                      // sheet's second line.
                      s.track(1), s.expect(a);
                      s.sheet("disc.toc",
                              "\xEF\xBB\xBF\r\nCD_DA\r\nTRACK AUDIO\r\nFILE \"a.raw\" 0\r\n");
                  }},
        ImageCase{"TocByteOrderMarkThenComment",
                  [](Scene& s) {
                      const auto a = makeAudio(20, 35);
                      s.audio("a.raw", a, AudioDialect::RawBigEndian);
                      s.track(1), s.expect(a);
                      s.sheet(
                          "disc.toc",
                          "\xEF\xBB\xBF// made by hand\nCD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0\n");
                  }},
        ImageCase{"TocByteOrderMarkThenCommand",
                  [](Scene& s) {
                      const auto a = makeAudio(20, 36);
                      s.audio("a.raw", a, AudioDialect::RawBigEndian);
                      s.track(1), s.expect(a);
                      s.sheet("disc.toc",
                              "\xEF\xBB\xBF"
                              "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0\n");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// build leaves a sheet the reader must refuse, with or without the files it names.
struct RefusalCase {
    const char* name;
    void (*build)(Scene& s);
    const char* reason;  // what GetCDLastError must say
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SheetRefusal : public SheetImage, public ::testing::WithParamInterface<RefusalCase> {};

// A refused image opens no handle and prints nothing to stderr, and checkDiscImage answers the
// same message the open left in GetCDLastError.
TEST_P(SheetRefusal, IsNoDriveAndSaysWhy) {
    Scene scene(dir_);
    GetParam().build(scene);
    ASSERT_FALSE(HasFatalFailure());
    AddCDDevice(scene.sheetPath().c_str());
    testing::internal::CaptureStderr();
    const HCDROM handle = openFirstListedDevice();
    const std::string error = GetCDLastError();
    const std::string checked = checkDiscImage(scene.sheetPath());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(error, GetParam().reason);
    EXPECT_EQ(checked, error);
}

// One track from the start of the file, for sheets that name a FILE first.
constexpr const char* kOneTrack = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";

// Each reason is the whole message: the sheet's file name, the sheet line where one applies, and
// the fault.
INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetRefusal,
    ::testing::Values(
        RefusalCase{"UnknownCommand",
                    [](Scene& s) {
                        s.audio("a.bin", makeAudio(10, 1));
                        s.sheet("disc.cue", std::string("FILE \"a.bin\" BINARY\n") + kOneTrack +
                                                "    BOGUS 1\n");
                    },
                    "disc.cue: line 4: unknown command `BOGUS`"},
        RefusalCase{"MissingFileOfLaterTrack",
                    [](Scene& s) {
                        s.audio("a.bin", makeAudio(10, 1));
                        s.sheet("disc.cue", std::string("FILE \"a.bin\" BINARY\n") + kOneTrack +
                                                "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n"
                                                "    INDEX 01 00:00:00\n");
                    },
                    "disc.cue: track 2's file `b.bin` is missing"},
        RefusalCase{"FileOnlyInCurrentFolder",
                    [](Scene& s) {
                        // cwd/disc.bin is there; the sheet's folder has none.
                        s.sheet("other.toc", "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" 0\n");
                    },
                    "other.toc: track 1's file `disc.bin` is missing"},
        RefusalCase{"TwoFilesMatchIgnoringCase",
                    [](Scene& s) {
                        // Both files differ from the sheet's A.bin only in case, and the sheet is
                        // refused rather than one of them taken.
                        s.audio("a.bin", makeAudio(10, 1));
                        s.audio("a.BIN", makeAudio(10, 2));
                        s.sheet("disc.cue", std::string("FILE \"A.bin\" BINARY\n") + kOneTrack);
                    },
                    "disc.cue: track 1's file `A.bin` is missing"},
        RefusalCase{"WaveAt48000Hz",
                    [](Scene& s) {
                        s.audio("y.wav", makeAudio(10, 1), AudioDialect::Wave, 48000);
                        s.sheet("disc.cue", std::string("FILE \"y.wav\" WAVE\n") + kOneTrack);
                    },
                    "disc.cue: `y.wav` is 48000 Hz, not 44100 Hz"},
        RefusalCase{"MonoFlac",
                    [](Scene& s) {
                        s.audio("m.flac", makeAudio(10, 1), AudioDialect::Flac, 44100, 1);
                        s.sheet("disc.cue", std::string("FILE \"m.flac\" FLAC\n") + kOneTrack);
                    },
                    "disc.cue: `m.flac` has 1 channels, not 2"},
        RefusalCase{"TocWaveAt22050Hz",
                    [](Scene& s) {
                        s.audio("y.wav", makeAudio(10, 1), AudioDialect::Wave, 22050);
                        s.sheet("disc.toc", "CD_DA\nTRACK AUDIO\nFILE \"y.wav\" 0\n");
                    },
                    "disc.toc: `y.wav` is 22050 Hz, not 44100 Hz"},
        RefusalCase{
            "Mp3File",
            [](Scene& s) { s.sheet("disc.cue", std::string("FILE \"a.mp3\" MP3\n") + kOneTrack); },
            "disc.cue: line 1: MP3 files are not supported"},
        RefusalCase{"TrackWithoutIndex01",
                    [](Scene& s) {
                        s.audio("a.bin", makeAudio(10, 1));
                        s.sheet("disc.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n");
                    },
                    "disc.cue: line 2: track 1 has no INDEX 01"},
        RefusalCase{"IndexBeyondTheFile",
                    [](Scene& s) {
                        // a.bin holds 10 frames, so INDEX 01 at frame 11 lies past its end.
                        s.audio("a.bin", makeAudio(10, 1));
                        s.sheet("disc.cue", std::string("FILE \"a.bin\" BINARY\n") + kOneTrack +
                                                "  TRACK 02 AUDIO\n    INDEX 01 00:00:11\n");
                    },
                    "disc.cue: line 5: the INDEX lies beyond the end of `a.bin`"},
        RefusalCase{"TrackNumbersSkip",
                    [](Scene& s) {
                        s.audio("a.bin", makeAudio(10, 1));
                        s.sheet("disc.cue", std::string("FILE \"a.bin\" BINARY\n") + kOneTrack +
                                                "  TRACK 03 AUDIO\n    INDEX 01 00:00:05\n");
                    },
                    "disc.cue: line 4: track 03 does not follow track 1"},
        RefusalCase{"UnsupportedTrackMode",
                    [](Scene& s) {
                        s.audio("a.bin", makeAudio(10, 1));
                        s.sheet("disc.cue",
                                "FILE \"a.bin\" BINARY\n  TRACK 01 CDG\n    INDEX 01 00:00:00\n");
                    },
                    "disc.cue: line 2: track mode `CDG` is not supported"},
        RefusalCase{"NoTracks", [](Scene& s) { s.sheet("disc.cue", "REM nothing here\n"); },
                    "disc.cue: the sheet has no tracks"},
        RefusalCase{"TocLengthBeyondTheFile",
                    [](Scene& s) {
                        // 00:00:11 is 11 frames, 25872 bytes, against the 10 frames, 23520 bytes,
                        // that the file holds.
                        s.audio("a.raw", makeAudio(10, 1));
                        s.sheet("disc.toc", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0 00:00:11\n");
                    },
                    "disc.toc: line 3: `a.raw` is shorter than the sheet says: 25872 bytes "
                    "wanted from byte 0, 23520 there"},
        RefusalCase{"TocUnknownCommand",
                    [](Scene& s) {
                        s.audio("a.raw", makeAudio(10, 1));
                        s.sheet("disc.toc", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0\nVOLUME 11\n");
                    },
                    "disc.toc: line 4: unknown command `VOLUME`"},
        RefusalCase{"Absent",
                    [](Scene& s) { s.sheet("gone.cue", ""), fs::remove(s.path("gone.cue")); },
                    "`gone.cue` does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sheets written to break the .toc reader: numbers too long for 64 bits,
// counts whose bytes would wrap round to a small size, lengths beyond a disc,
// and broken structure. Each is refused with its line and the reason.
std::string tinyToc(const std::string& track) {
    return "CD_DA\nTRACK AUDIO\n" + track;
}
void tiny(Scene& s) {
    // A 10-frame raw file, for cases whose FILE must exist so that the number is what fails.
    s.audio("tiny.bin", makeAudio(10, 1));
}

// Bare starts and lengths count samples of four bytes, and MM:SS:FF times count frames. Each value
// is chosen so its product passes 64 bits or lies past 100 minutes: 4099276460824345 minutes times
// 4500 frames is 2^64 + 884, so a wrapping product would look like 884 frames.
INSTANTIATE_TEST_SUITE_P(
    HostileToc, SheetRefusal,
    ::testing::Values(
        RefusalCase{"ByteOffsetBeyond64Bits",
                    [](Scene& s) {
                        tiny(s);
                        s.sheet("disc.toc",
                                tinyToc("FILE \"tiny.bin\" #99999999999999999999999 0\n"));
                    },
                    "disc.toc: line 3: `#99999999999999999999999` is too large a number"},
        RefusalCase{"LengthBeyond64Bits",
                    [](Scene& s) {
                        tiny(s);
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin\" 0 99999999999999999999\n"));
                    },
                    "disc.toc: line 3: `99999999999999999999` is too large a number"},
        RefusalCase{
            "SilenceBeyond64Bits",
            [](Scene& s) { s.sheet("disc.toc", tinyToc("SILENCE 99999999999999999999999\n")); },
            "disc.toc: line 3: `99999999999999999999999` is too large a number"},
        RefusalCase{"MinutesBeyond64Bits",
                    [](Scene& s) {
                        s.sheet("disc.toc", tinyToc("SILENCE 99999999999999999999999:00:00\n"));
                    },
                    "disc.toc: line 3: `99999999999999999999999:00:00` is too large a number"},
        RefusalCase{
            "MinutesWhoseFramesWrap",
            [](Scene& s) { s.sheet("disc.toc", tinyToc("SILENCE 4099276460824345:00:00\n")); },
            "disc.toc: line 3: `4099276460824345:00:00` is too large a number"},
        RefusalCase{"StartWhoseBytesWrapToZero",
                    [](Scene& s) {
                        tiny(s);
                        // 2^62 samples are 2^64 bytes, which wrap to 0.
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin\" 4611686018427387904\n"));
                    },
                    "disc.toc: line 3: `4611686018427387904` is too large: its bytes do not fit "
                    "in 64 bits"},
        RefusalCase{"ByteOffsetAndStartWrap",
                    [](Scene& s) {
                        tiny(s);
                        // The largest 64-bit byte offset plus a start of one sample, four bytes,
                        // passes 2^64.
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin\" #18446744073709551615 1\n"));
                    },
                    "disc.toc: line 3: the start `1` and the byte offset add up to more than 64 "
                    "bits count"},
        RefusalCase{"LengthWhoseBytesWrapToOneFrame",
                    [](Scene& s) {
                        tiny(s);
                        // 2^62 + 1 samples are 2^64 + 4 bytes, which wrap to 4.
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin\" 0 4611686018427387905\n"));
                    },
                    "disc.toc: line 3: `4611686018427387905` is too large: its bytes do not fit "
                    "in 64 bits"},
        RefusalCase{
            "SilenceWhoseBytesWrapToNothing",
            [](Scene& s) { s.sheet("disc.toc", tinyToc("SILENCE 18446744073709551615\n")); },
            "disc.toc: line 3: `18446744073709551615` is too large: its bytes do not fit "
            "in 64 bits"},
        RefusalCase{"SilenceLongerThanADisc",
                    [](Scene& s) {
                        // One sample past 100 minutes: 264600001 samples.
                        s.sheet("disc.toc", tinyToc("SILENCE 264600001\n"));
                    },
                    "disc.toc: line 3: `264600001` is longer than the 100 minutes a disc holds"},
        RefusalCase{"DataLengthLongerThanADisc",
                    [](Scene& s) { s.sheet("disc.toc", "CD_ROM\nTRACK MODE1\nZERO 100:00:01\n"); },
                    "disc.toc: line 3: `100:00:01` is longer than the 100 minutes a disc holds"},
        RefusalCase{"StartTimeLongerThanADisc",
                    [](Scene& s) {
                        tiny(s);
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin\" 0\nSTART 4000:00:00\n"));
                    },
                    "disc.toc: line 4: `4000:00:00` is longer than the 100 minutes a disc holds"},
        RefusalCase{"TracksTogetherLongerThanADisc",
                    [](Scene& s) {
                        s.sheet("disc.toc", tinyToc("SILENCE 60:00:00\nTRACK AUDIO\n"
                                                    "SILENCE 39:59:74\nSILENCE 00:00:02\n"));
                    },
                    "disc.toc: line 6: the disc runs past the 100 minutes it can hold"},
        RefusalCase{"WaveStartPastItsAudio",
                    [](Scene& s) {
                        s.audio("y.wav", makeAudio(10, 1), AudioDialect::Wave);
                        // 00:00:20 is frame 20, byte 47040 of the audio, past the 23520 bytes ten
                        // frames hold.
                        s.sheet("disc.toc", tinyToc("FILE \"y.wav\" 00:00:20\n"));
                    },
                    "disc.toc: line 3: `y.wav` is shorter than the sheet says: 23520 bytes of "
                    "audio, the track is to start at byte 47040"},
        RefusalCase{"QuotedStringNotClosed",
                    [](Scene& s) {
                        tiny(s);
                        // The quote opened before tiny.bin runs to the end of the line without
                        // closing.
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin 0\n"));
                    },
                    "disc.toc: line 3: a quoted string is not closed"},
        RefusalCase{
            "BackslashAtTheVeryEnd",
            [](Scene& s) { s.sheet("disc.toc", "CD_DA\nCD_TEXT { LANGUAGE 0 { TITLE \"x\\"); },
            "disc.toc: line 2: a quoted string is not closed"},
        RefusalCase{"BlockNotClosed",
                    [](Scene& s) {
                        s.sheet("disc.toc", "CD_DA\nCD_TEXT {\n LANGUAGE 0 {\n TITLE \"x\"\n}\n");
                    },
                    "disc.toc: the sheet ends too early, after line 5"},
        RefusalCase{"CdTextItemWithoutValue",
                    [](Scene& s) {
                        // The missing value must not take the braces, and
                        // with them the TRACK, as a value.
                        tiny(s);
                        s.sheet("disc.toc",
                                "CD_DA\nCD_TEXT { LANGUAGE 0 { TITLE } }\n"
                                "TRACK AUDIO\nFILE \"tiny.bin\" 0\n");
                    },
                    "disc.toc: line 2: CD_TEXT item `TITLE` has no value"},
        RefusalCase{
            "LanguageWithoutNumber",
            [](Scene& s) { s.sheet("disc.toc", "CD_DA\nCD_TEXT { LANGUAGE { TITLE \"x\" } }\n"); },
            "disc.toc: line 2: LANGUAGE needs a block number, not `{`"},
        RefusalCase{"StartAfterEverything",
                    [](Scene& s) {
                        tiny(s);
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin\" 0\nSTART\n"));
                    },
                    "disc.toc: line 2: START lies at or beyond the end of the track"},
        RefusalCase{"TrackWithoutData",
                    [](Scene& s) {
                        tiny(s);
                        s.sheet("disc.toc", tinyToc("TRACK AUDIO\nFILE \"tiny.bin\" 0\n"));
                    },
                    "disc.toc: line 2: track 1 holds no data"},
        RefusalCase{"FileNameWithNulByte",
                    [](Scene& s) {
                        tiny(s);
                        // The sheet's \000 is an octal escape for a NUL inside the quoted name.
                        s.sheet("disc.toc", tinyToc("FILE \"tiny.bin\\000.txt\" 0\n"));
                    },
                    "disc.toc: line 3: the file name holds a NUL byte"},
        RefusalCase{"ZeroModeWordsWithoutLength",
                    [](Scene& s) { s.sheet("disc.toc", "CD_ROM\nTRACK MODE1\nZERO MODE1 RW\n"); },
                    "disc.toc: the sheet ends too early, after line 3"},
        RefusalCase{"HundredTracks",
                    [](Scene& s) {
                        std::string text = "CD_DA\n";
                        for (int t = 1; t <= 100; ++t) {
                            text += "TRACK AUDIO\nSILENCE 588\n";
                        }
                        s.sheet("disc.toc", text);
                    },
                    "disc.toc: line 200: more than 99 tracks"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a reader did not foresee still leaves it as a refusal that names the
// sheet, never as another exception that would end the program.
TEST(RefuseAnyFault, LetsOnlyRefusalsNamingTheSheetOut) {
    // refuseAnyFault runs read and passes its value out. An ImageRefusal comes out with the
    // sheet's name put in front when its message does not already name the sheet, and any other
    // exception becomes an ImageRefusal naming the sheet, with the exception's text in
    // parentheses.
    const struct {
        void (*read)();
        const char* reason;
    } cases[] = {
        {[] { throw std::out_of_range("stoull"); }, "disc.toc: the sheet cannot be read (stoull)"},
        {[] { throw std::bad_alloc(); }, "disc.toc: the sheet cannot be read (std::bad_alloc)"},
        {[] { throw ImageRefusal("the image is longer than 100 minutes"); },
         "disc.toc: the image is longer than 100 minutes"},
        {[] { throw ImageRefusal("disc.toc: line 3: bad time `1:2`"); },
         "disc.toc: line 3: bad time `1:2`"},
        {[] { throw ImageRefusal("`disc.toc` is not a text sheet"); },
         "`disc.toc` is not a text sheet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            refuseAnyFault("disc.toc", c.read);
            // Reached only if refuseAnyFault returned without throwing.
            ADD_FAILURE() << "nothing was raised";
        } catch (const ImageRefusal& refusal) {
            EXPECT_STREQ(refusal.what(), c.reason);
        }
    }
    // Without an exception the reader's value comes back unchanged.
    EXPECT_EQ(refuseAnyFault("disc.toc", [] { return 7; }), 7);
}

// want lists the disc's title, performer, songwriter, catalog, date and genre, then for each track
// its title, performer, songwriter and ISRC.
struct TextCase {
    const char* name;
    const char* sheet;  // the sheet's file name: .cue or .toc
    const char* text;
    DiscText want;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class SheetText : public SheetImage, public ::testing::WithParamInterface<TextCase> {};

// Every field of the disc and its tracks, as the sheet writes it; what it
// leaves out stays empty.
TEST_P(SheetText, ReadsBackThroughTheHandle) {
    Scene scene(dir_);
    // 100 frames of audio behind every text sheet, so a track 2 at 00:00:50 fits.
    scene.audio("disc.bin", makeAudio(100, 50));
    scene.sheet(GetParam().sheet, GetParam().text);
    AddCDDevice(scene.sheetPath().c_str());
    const HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u) << GetCDLastError();
    const DiscText got = discTextOf(handle);
    const DiscText& want = GetParam().want;
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.performer, want.performer);
    EXPECT_EQ(got.songwriter, want.songwriter);
    EXPECT_EQ(got.catalog, want.catalog);
    EXPECT_EQ(got.date, want.date);
    EXPECT_EQ(got.genre, want.genre);
    // The track count must match before fields are compared, so a missing or extra track fails
    // here.
    ASSERT_EQ(got.tracks.size(), want.tracks.size());
    for (size_t i = 0; i < want.tracks.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "track " << i + 1);
        EXPECT_EQ(got.tracks[i].title, want.tracks[i].title);
        EXPECT_EQ(got.tracks[i].performer, want.tracks[i].performer);
        EXPECT_EQ(got.tracks[i].songwriter, want.tracks[i].songwriter);
        EXPECT_EQ(got.tracks[i].isrc, want.tracks[i].isrc);
    }
    EXPECT_EQ(CloseCDHandle(handle), 1);
    // After CloseCDHandle the same handle value yields text with no tracks.
    EXPECT_TRUE(discTextOf(handle).tracks.empty()) << "a closed handle has no text";
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetText,
    ::testing::Values(
        TextCase{"CueQuoted",
                 "disc.cue",
                 "REM GENRE \"Hard Rock\"\nREM DATE \"1999\"\nREM COMMENT \"not kept\"\n"
                 "CATALOG 0724384960650\nTITLE \"The Album\"\nPERFORMER \"The Band\"\n"
                 "SONGWRITER \"Some One\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"
                 "    TITLE \"First Song\"\n    PERFORMER \"Guest Singer\"\n"
                 "    SONGWRITER \"Other One\"\n    ISRC GBAYE6700149\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 01 00:00:50\n",
                 {"The Album",
                  "The Band",
                  "Some One",
                  "0724384960650",
                  "1999",
                  "Hard Rock",
                  {{"First Song", "Guest Singer", "Other One", "GBAYE6700149"},
                   {"Second", "", "", ""}}}},
        TextCase{"CueUnquotedLowerCaseCrlf",
                 "disc.cue",
                 "rem date 2001-05-02\r\nrem genre Jazz Fusion\r\ntitle Live at the Hall \r\n"
                 "performer Solo\r\ncatalog 1234567890123\r\nfile \"disc.bin\" binary\r\n"
                 "  track 01 audio\r\n    performer Two Words\r\n    isrc USRC17607839\r\n"
                 "    index 01 00:00:00\r\n",
                 {"Live at the Hall",
                  "Solo",
                  "",
                  "1234567890123",
                  "2001-05-02",
                  "Jazz Fusion",
                  {{"", "Two Words", "", "USRC17607839"}}}},
        TextCase{"CueQuotesAndBackslashes",
                 "disc.cue",
                 "TITLE \"Say \\\"Hi\\\" \"\nPERFORMER \"AC\\DC\"\nSONGWRITER \"ends in \\\\\"\n"
                 "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"a \\\\\\\" b\"\n"
                 "    PERFORMER \"\"\n    INDEX 01 00:00:00\n",
                 {"Say \"Hi\" ", "AC\\DC", "ends in \\", "", "", "", {{"a \\\" b", "", "", ""}}}},
        TextCase{"TocCdTextBlocks",
                 "disc.toc",
                 "CD_DA\nCATALOG \"0724384960650\"\n"
                 "CD_TEXT {\n  LANGUAGE_MAP { 0 : EN 1 : DE }\n  LANGUAGE 0 {\n"
                 "    TITLE \"The \\\"Best\\\" Of\"\n    PERFORMER \"Caf\\303\\251 Band\"\n"
                 "    SONGWRITER \"Some One\"\n    GENRE { 0, 25, 74, 97, 122, 122, 0}\n"
                 "    UPC_EAN \"\"\n  }\n  LANGUAGE 1 { TITLE \"Das Beste\" }\n}\n"
                 "TRACK AUDIO\nISRC \"GBAYE6700149\"\n"
                 "CD_TEXT { LANGUAGE 0 { TITLE \"One\" PERFORMER \"Guest\" "
                 "SONGWRITER \"Writer\" ISRC \"not the ISRC command's\" } }\n"
                 "FILE \"disc.bin\" 0 00:00:50\n"
                 "TRACK AUDIO\nCD_TEXT { LANGUAGE 0 { TITLE \"Two\" ISRC \"USRC17607839\" } }\n"
                 "FILE \"disc.bin\" 00:00:50\n",
                 {"The \"Best\" Of",
                  "Caf\xC3\xA9 Band",
                  "Some One",
                  "0724384960650",
                  "",
                  "",
                  {{"One", "Guest", "Writer", "GBAYE6700149"}, {"Two", "", "", "USRC17607839"}}}},
        TextCase{"TocCatalogFromCdTextAlone",
                 "disc.toc",
                 "CD_DA\nCD_TEXT { LANGUAGE 0 { UPC_EAN \"1234567890123\" } }\n"
                 "TRACK AUDIO\nFILE \"disc.bin\" 0\n",
                 {"", "", "", "1234567890123", "", "", {{}}}},
        // Lines whose text is not kept may leave a quote open without it
        // running on into the lines that follow.
        TextCase{"CueUnclosedQuotesInLinesNotKept",
                 "disc.cue",
                 "REM COMMENT \"an unclosed quote\nCOMPOSER \"Some\nTITLE \"The Album\"\n"
                 "GENRE \"Jazz\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    MESSAGE \"half\n"
                 "    TITLE \"One\"\n    REM X \"\n    INDEX 01 00:00:00\n",
                 {"The Album", "", "", "", "", "Jazz", {{"One", "", "", ""}}}},
        TextCase{"CueWithoutText",
                 "disc.cue",
                 "REM COMMENT \"nothing\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"
                 "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n",
                 {"", "", "", "", "", "", {{}, {}}}},
        // CD-Text strings end at a NUL byte, as on a disc.
        TextCase{"TocNulEndsCdText",
                 "disc.toc",
                 "CD_DA\nCD_TEXT { LANGUAGE 0 { TITLE \"Al\\000bum\" } }\nCATALOG \"12\\000\"\n"
                 "TRACK AUDIO\nISRC \"GBAYE\\0006700149\"\nFILE \"disc.bin\" 0\n",
                 {"Al", "", "", "12", "", "", {{"", "", "", "GBAYE"}}}},
        TextCase{"TocWithoutText",
                 "disc.toc",
                 "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" 0\n",
                 {"", "", "", "", "", "", {{}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// `file` is the name written on disk, which may differ in case from the name in `text`; `notes` is
// every note expected, in order.
struct NoteCase {
    const char* name;
    const char* file;  // the audio file's name on disk
    const char* sheet;
    const char* text;
    std::vector<std::string> notes;
};

void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.name;
}

class SheetNotes : public SheetImage, public ::testing::WithParamInterface<NoteCase> {};

// A file taken under another letter case than the sheet writes is said, once
// however often the sheet names it, through the handle and the check alike.
TEST_P(SheetNotes, TellWhatTheOpenTookForWhat) {
    Scene scene(dir_);
    scene.audio(GetParam().file, makeAudio(100, 51));
    scene.sheet(GetParam().sheet, GetParam().text);
    AddCDDevice(scene.sheetPath().c_str());
    const HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u) << GetCDLastError();
    // A file the sheet names on two tracks still gives a single note.
    EXPECT_EQ(imageNotesOf(handle), GetParam().notes);
    // Starting from "unset" shows that checkDiscImage replaces the notes rather than adding to
    // them.
    std::vector<std::string> checked = {"unset"};
    EXPECT_EQ(checkDiscImage(scene.sheetPath(), &checked), "");
    EXPECT_EQ(checked, GetParam().notes);
    EXPECT_EQ(CloseCDHandle(handle), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetNotes,
    ::testing::Values(
        NoteCase{"CueOtherCase",
                 "Album.BIN",
                 "disc.cue",
                 "FILE \"album.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                 {"disc.cue: `Album.BIN` stands for `album.bin`, named by the sheet"}},
        NoteCase{"TocOtherCaseNamedTwice",
                 "Music.raw",
                 "disc.toc",
                 "CD_DA\nTRACK AUDIO\nFILE \"music.RAW\" 0 00:00:50\n"
                 "TRACK AUDIO\nFILE \"music.RAW\" 00:00:50\n",
                 {"disc.toc: `Music.raw` stands for `music.RAW`, named by the sheet"}},
        NoteCase{"ExactName",
                 "disc.bin",
                 "disc.cue",
                 "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that loses its end after the image was opened: the frames that are
// gone fail to read, never come back as old buffer contents, and the
// extraction reports them as unreadable.
TEST_F(SheetImage, FileCutShortAfterOpeningFailsToReadWhereItEnds) {
    Scene scene(dir_);
    const auto a = makeAudio(100, 40);
    scene.audio("disc.bin", a);
    scene.sheet("disc.cue", std::string("FILE \"disc.bin\" BINARY\n") + kOneTrack);
    AddCDDevice(scene.sheetPath().c_str());
    CdDrive cd;
    ASSERT_EQ(cd.open(), 1);
    // Cut after the open to 60 frames and 100 bytes, so frame 60 is partial and frames 61 to 99
    // are gone.
    fs::resize_file(scene.path("disc.bin"), 60 * kBytesPerCdFrame + 100);

    const TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    std::fill_n(TrackBufData(buffer.get()), buffer->maxLen, 0xEE);
    buffer->startFrame = 52;
    buffer->numFrames = kFramesPerRead;
    // Frames 52 to 77 run past the new end, so the whole read fails and reports a length of 0.
    EXPECT_EQ(ReadCDAudioLBA(cd.handle(), buffer.get()), 0);
    EXPECT_EQ(buffer->len, 0u);

    RipOutcome outcome;
    RipParams params;
    params.basePath = dir_.file("track");
    params.outcome = &outcome;
    ASSERT_EQ(cd.ripTrack(params), 0);
    // Reads of 26 frames from 0 go 0, 26, 52, 78: the one at 52 meets the end, so the stretch is
    // frames 52 to 99, 48 frames.
    EXPECT_EQ(outcome.result, RipOutcome::Result::WithUnreadableStretches);
    ASSERT_EQ(outcome.unreadable.size(), 1u);
    EXPECT_EQ(outcome.unreadable[0].firstFrame, 52u);
    EXPECT_EQ(outcome.unreadable[0].frameCount, 48u);
    const std::vector<uint8_t> wav = readFileBytes(params.basePath + ".wav");
    // The .wav keeps the track's full 100 frames; only the 52 read before the stretch are
    // compared.
    ASSERT_EQ(wav.size(), kWavHeaderSize + a.size());
    EXPECT_TRUE(
        std::equal(a.begin(), a.begin() + 52 * kBytesPerCdFrame, wav.begin() + kWavHeaderSize));
    cd.close();
}

// A WAVE, AIFF or FLAC file that holds less audio than its header says is
// a disc of the header's length whose missing end cannot be read: the rip
// reports it as an unreadable stretch where the audio stops, never as a
// shorter track written whole.
TEST_F(SheetImage, AudioFileCutShortReadsAsMissingAudioNotAShorterDisc) {
    const auto audio = makeAudio(100, 41);
    struct Case {
        AudioDialect dialect;
        const char* name;
        const char* sheetName;
        std::string sheet;
    };
    const Case cases[] = {
        {AudioDialect::Wave, "disc.wav", "disc.cue",
         std::string("FILE \"disc.wav\" WAVE\n") + kOneTrack},
        {AudioDialect::Aiff, "disc.aiff", "disc.cue",
         std::string("FILE \"disc.aiff\" AIFF\n") + kOneTrack},
        {AudioDialect::Flac, "disc.flac", "disc.cue",
         std::string("FILE \"disc.flac\" FLAC\n") + kOneTrack},
        // A .toc reads a WAVE file's samples itself, past its header.
        {AudioDialect::Wave, "disc.wav", "disc.toc", "CD_DA\nTRACK AUDIO\nFILE \"disc.wav\" 0\n"},
    };
    for (const auto& [dialect, name, sheetName, sheet] : cases) {
        SCOPED_TRACE(sheetName + std::string(" over ") + name);
        // Each case starts with no device and ends by emptying img/, so no file or device carries
        // over to the next.
        ClearCDDevices();
        Scene scene(dir_);
        scene.audio(name, audio, dialect);
        scene.sheet(sheetName, sheet);
        // The header and 60 frames and a bit (about that much of the FLAC).
        const uint64_t whole = fs::file_size(scene.path(name));
        const uint64_t cut =
            dialect == AudioDialect::Flac ? whole * 6 / 10 : whole - 40 * kBytesPerCdFrame + 100;
        fs::resize_file(scene.path(name), cut);

        // checkDiscImage accepts the cut file.
        EXPECT_EQ(checkDiscImage(scene.sheetPath()), "");
        AddCDDevice(scene.sheetPath().c_str());
        CdDrive cd;
        ASSERT_EQ(cd.open(), 1) << GetCDLastError();
        uint32_t start = 0, frames = 0;
        // The track still spans the 100 frames the header states.
        ASSERT_TRUE(cd.trackExtent(0, &start, &frames));
        EXPECT_EQ(frames, 100u);

        RipOutcome outcome;
        RipParams params;
        params.basePath = dir_.file("track");
        params.outcome = &outcome;
        ASSERT_EQ(cd.ripTrack(params), 0);
        EXPECT_EQ(outcome.result, RipOutcome::Result::WithUnreadableStretches);
        ASSERT_EQ(outcome.unreadable.size(), 1u);
        const UnreadableStretch& gone = outcome.unreadable[0];
        // The stretch runs to the track's end in every dialect; where a FLAC stretch starts
        // depends on how much of the cut file decodes.
        EXPECT_EQ(gone.firstFrame + gone.frameCount, 100u);
        if (dialect != AudioDialect::Flac) {
            // Reads of 26 frames: the one that meets the end fails whole.
            EXPECT_EQ(gone.firstFrame, 52u);
        }
        const std::vector<uint8_t> wav = readFileBytes(params.basePath + ".wav");
        ASSERT_EQ(wav.size(), kWavHeaderSize + audio.size());
        EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + gone.firstFrame * kBytesPerCdFrame,
                               wav.begin() + kWavHeaderSize));
        cd.close();
        fs::remove_all(dir_.file("img"));
        fs::create_directories(dir_.file("img"));
    }
}

// A raw file that ends inside a sector is padded to a whole one, and says
// so; a decoded file, whose last frame a writer need not fill, does not.
TEST_F(SheetImage, RawFileEndingInsideASectorIsANote) {
    struct Case {
        const char* type;
        AudioDialect dialect;
        size_t extraBytes;
        std::vector<std::string> notes;
    };
    // Ten frames plus extraBytes of 0x11: a raw file ending inside a sector gets a note saying how
    // many bytes into it, while a whole number of sectors, or a WAVE file, gets none.
    const Case cases[] = {
        {"BINARY",
         AudioDialect::RawLittleEndian,
         1000,
         {"disc.cue: `a.img` ends 1000 bytes into a 2352-byte sector, which is padded with "
          "silence"}},
        {"MOTOROLA",
         AudioDialect::RawBigEndian,
         2,
         {"disc.cue: `a.img` ends 2 bytes into a 2352-byte sector, which is padded with "
          "silence"}},
        {"BINARY", AudioDialect::RawLittleEndian, 0, {}},
        {"WAVE", AudioDialect::Wave, 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " + " + std::to_string(c.extraBytes));
        Scene scene(dir_);
        std::vector<uint8_t> audio = makeAudio(10, 7);
        audio.resize(audio.size() + c.extraBytes, 0x11);
        scene.audio("a.img", audio, c.dialect);
        scene.sheet("disc.cue", "FILE \"a.img\" " + std::string(c.type) + "\n" + kOneTrack);
        std::vector<std::string> notes;
        // The notes vector comes back holding this case's notes only.
        EXPECT_EQ(checkDiscImage(scene.sheetPath(), &notes), "");
        EXPECT_EQ(notes, c.notes);
    }
}

TEST_F(SheetImage, LastErrorIsPerThreadAndClearedByAnOpenThatWorks) {
    Scene scene(dir_);
    scene.audio("a.bin", makeAudio(10, 1));
    scene.sheet("bad.cue", "FILE \"gone.bin\" BINARY\n" + std::string(kOneTrack));
    const std::string bad = scene.sheetPath();
    scene.sheet("good.cue", "FILE \"a.bin\" BINARY\n" + std::string(kOneTrack));
    // The bad sheet names a file that does not exist; the good one, written second, is the one
    // sheetPath() then names.
    AddCDDevice(bad.c_str());
    ASSERT_EQ(openFirstListedDevice(), 0u);
    EXPECT_STREQ(GetCDLastError(), "bad.cue: track 1's file `gone.bin` is missing");
    std::string elsewhere = "unset";
    // Another thread reads an empty last error, so the error is kept per thread.
    std::thread([&] { elsewhere = GetCDLastError(); }).join();
    EXPECT_EQ(elsewhere, "");

    ClearCDDevices();
    AddCDDevice(scene.sheetPath().c_str());
    const HCDROM handle = openFirstListedDevice();
    EXPECT_NE(handle, 0u);
    // A successful open clears this thread's last error.
    EXPECT_STREQ(GetCDLastError(), "");
    CloseCDHandle(handle);
}

}  // namespace
