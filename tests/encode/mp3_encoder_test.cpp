// Mp3Encoder with the real encoder library: decodable output with the chosen
// rates and a real tag, progress and cancel, and what stays on disk.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "encode/mp3_encoder.h"
#include "encode_test_support.h"
#include "rip/wav_header.h"
#include "tests/fakes/shell_command.h"

using namespace tonvale::encode;
using namespace tonvale::common;

namespace fs = std::filesystem;

namespace {

// One rate setting passed unchanged into EncodeParams; maxRate is checked against the frames only
// when variableRate is set.
struct RateCase {
    const char* name;
    int32_t bitrate;
    int32_t variableRate;
    int32_t maxRate;
};

// Lets gtest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeRealLibrary : public ::testing::TestWithParam<RateCase> {};

TEST_P(EncodeRealLibrary, DecodesToTheInputSamplesWithTheChosenRates) {
    const RateCase& rc = GetParam();
    ScratchDir dir;
    const std::string base = dir.file("track01");
    // 3 s at 44100 Hz are 132300 stereo frames; at 4 bytes each (two 16-bit channels) the WAV
    // holds 529200 data bytes.
    const size_t frames = 3 * 44100;
    writeWav(base + ".wav", frames * 4);

    EncodeParams params;  // no progress callback: runs to the end
    params.basePath = base;
    params.bitrate = rc.bitrate;
    params.variableRate = rc.variableRate;
    params.maxRate = rc.maxRate;
    ASSERT_EQ(Mp3Encoder().encode(params), 0);
    // With the parameters left as set here, a finished encode removes its source WAV.
    EXPECT_FALSE(fs::exists(base + ".wav"));

    size_t trailing = 0;
    const auto mp3 = parseFrames(readFileBytes(base + ".mp3"), &trailing);
    // 132300 frames at 1152 per MP3 frame give about 115 audio frames, so more than 100 shows the
    // whole input was encoded.
    ASSERT_GT(mp3.size(), 100u);
    EXPECT_EQ(trailing, 0u);
    // Frame 0 is the encoder's tag frame: "Xing" for variable rate, "Info" for constant rate.
    EXPECT_EQ(mp3[0].tag, rc.variableRate ? "Xing" : "Info");
    for (size_t i = 0; i < mp3.size(); ++i) {
        const Mp3Frame& f = mp3[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(f.mpegVersion, 1);
        ASSERT_EQ(f.sampleRate, 44100);
        EXPECT_EQ(f.mode, 1);  // joint stereo
        EXPECT_TRUE(f.copyright);
        EXPECT_TRUE(f.original);
        EXPECT_FALSE(f.crc);
        if (i == 0) {
            continue;  // the tag frame
        }
        EXPECT_EQ(f.tag, "");
        if (rc.variableRate) {
            // Variable-rate frames must stay within the configured range, e.g. 128 to 160 kbit/s
            // for Vbr128To160.
            ASSERT_GE(f.bitrate, rc.bitrate);
            ASSERT_LE(f.bitrate, rc.maxRate);
        } else {
            ASSERT_EQ(f.bitrate, rc.bitrate);
        }
    }
    std::string message;
    // mpg123 reports the decoded sample frames; equality with the input's 132300 means the decoder
    // trimmed the encoder's added leading and trailing samples exactly.
    EXPECT_EQ(decodeWithMpg123(base + ".mp3", &message), static_cast<long long>(frames)) << message;
}

INSTANTIATE_TEST_SUITE_P(Rates, EncodeRealLibrary,
                         ::testing::Values(RateCase{"Cbr96", 96, 0, 320},
                                           RateCase{"Cbr320", 320, 0, 320},
                                           RateCase{"Vbr96To320", 96, 1, 320},
                                           RateCase{"Vbr128To160", 128, 1, 160}),
                         [](const auto& info) { return std::string(info.param.name); });

// One encode with its expected return value and the files that must exist afterwards; cancelAt is
// handed to the recorder, and when it is nonzero exactly that many progress calls are expected.
struct DiskCase {
    const char* name;
    long dataBytes;  // -1: no WAV file
    int32_t bitrate;
    int32_t variableRate;
    int32_t maxRate;
    int32_t keepWav;
    size_t cancelAt;
    int result;
    bool mp3Left;
    bool wavLeft;
};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeResult : public ::testing::TestWithParam<DiskCase> {};

TEST_P(EncodeResult, ResultAndFilesLeft) {
    const DiskCase& c = GetParam();
    ScratchDir dir;
    const std::string base = dir.file("track");
    if (c.dataBytes >= 0) {
        writeWav(base + ".wav", static_cast<size_t>(c.dataBytes));
    }
    ProgressRecorder progress;
    progress.cancelAt = c.cancelAt;
    // Aggregate order: callback, its context, base path, bitrate, variable-rate flag, maximum
    // bitrate, keepWav.
    EncodeParams params{ProgressRecorder::callback,
                        &progress,
                        base,
                        c.bitrate,
                        c.variableRate,
                        c.maxRate,
                        c.keepWav};
    EXPECT_EQ(Mp3Encoder().encode(params), c.result);
    EXPECT_EQ(fs::exists(base + ".mp3"), c.mp3Left);
    EXPECT_EQ(fs::exists(base + ".wav"), c.wavLeft);
    // Cancelling must stop the encode at that call, with no progress reported after it.
    if (c.cancelAt > 0) {
        EXPECT_EQ(progress.calls.size(), c.cancelAt);
    }
    // A WAV with only a header has no block to encode, so progress is never reported.
    if (c.dataBytes == 0) {
        EXPECT_TRUE(progress.calls.empty());
    }
}

// A cancelled encode returns 0 yet leaves no MP3 and keeps the WAV even with keepWav 0; refused
// settings return -1 and leave the WAV; an odd number of data bytes still finishes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeResult,
    ::testing::Values(DiskCase{"HeaderOnly", 0, 128, 0, 320, 0, 0, 0, true, false},
                      DiskCase{"HeaderOnlyKept", 0, 128, 0, 320, 1, 0, 0, true, true},
                      DiskCase{"OddDataBytes", 10001, 128, 0, 320, 0, 0, 0, true, false},
                      DiskCase{"CancelAtFirstBlock", 100000, 128, 0, 320, 0, 1, 0, false, true},
                      DiskCase{"CancelLaterKept", 100000, 128, 1, 320, 1, 3, 0, false, true},
                      DiskCase{"MissingWav", -1, 128, 0, 320, 0, 0, -1, false, false},
                      DiskCase{"InvalidBitrate", 100000, 100, 0, 320, 0, 0, -1, false, true},
                      DiskCase{"VbrMinimumAboveMaximum", 100000, 160, 1, 96, 0, 0, -1, false,
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// Progress counts WAV file bytes, header included. 100000 data bytes are 50000 samples, (50000 +
// 2303) / 2304 = 22 blocks, the first report at header + 4608. 10001 bytes give 5000 samples and 3
// blocks; the odd byte is never encoded, so the last report stays one below the total.
TEST(EncodeProgress, CountsWavBytesIncludingTheHeader) {
    struct Case {
        size_t dataBytes;
        uint32_t lastDoneBelowTotal;
    };
    for (const Case c : {Case{100000, 0}, Case{10001, 1}}) {
        ScratchDir dir;
        const std::string base = dir.file("t");
        writeWav(base + ".wav", c.dataBytes);
        // The total every call must report: the whole WAV file size, header plus data.
        const int32_t total = static_cast<int32_t>(kWavHeaderSize + c.dataBytes);
        ProgressRecorder progress;
        EncodeParams params{ProgressRecorder::callback, &progress, base, 128, 0, 320, 1};
        ASSERT_EQ(Mp3Encoder().encode(params), 0);
        ASSERT_EQ(progress.calls.size(), (c.dataBytes / 2 + 2303) / 2304) << c.dataBytes;
        EXPECT_EQ(progress.calls.front().first, kWavHeaderSize + 2 * 2304);
        EXPECT_EQ(progress.calls.back().first, static_cast<uint32_t>(total) - c.lastDoneBelowTotal);
        for (const auto& [done, reportedTotal] : progress.calls) {
            EXPECT_EQ(reportedTotal, total);
        }
    }
}

// Paths are not limited in length.
TEST(EncodePaths, LongBasePathWorks) {
    ScratchDir dir;
    fs::path folder = dir.path();
    // Four 90-character folders and a 60-character file name make the base path over 400
    // characters even before the scratch folder's own path.
    for (int i = 0; i < 4; ++i) {
        folder /= std::string(90, static_cast<char>('a' + i));
    }
    fs::create_directories(folder);
    const std::string base = (folder / std::string(60, 't')).string();
    ASSERT_GT(base.size(), 400u);
    writeWav(base + ".wav", 50000);
    EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
    EXPECT_EQ(Mp3Encoder().encode(params), 0);
    EXPECT_TRUE(fs::exists(base + ".mp3"));
    EXPECT_FALSE(fs::exists(base + ".wav"));
}

// A WAV without a usable size (a folder of that name, a file shorter than
// the header) is refused before an MP3 is created, and stays.
TEST(EncodePaths, UnusableWavIsRefusedBeforeAnyMp3) {
    ScratchDir dir;
    const std::string folder = dir.file("folder");
    // A folder named track.wav has no file size to read.
    fs::create_directory(folder + ".wav");
    const std::string shortFile = dir.file("short");
    { std::ofstream(shortFile + ".wav") << "RIFF...."; }
    for (const std::string& base : {folder, shortFile}) {
        EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
        EXPECT_EQ(Mp3Encoder().encode(params), -1) << base;
        EXPECT_FALSE(fs::exists(base + ".mp3")) << base;
        EXPECT_TRUE(fs::exists(base + ".wav")) << base;
    }
}

// Every failure of an encode leaves the WAV, no MP3 of this encode under any
// name, and whatever held the MP3's name before exactly as it was.
TEST(EncodeFaults, FailuresKeepTheWavAndWhatWasThere) {
    ScratchDir dir;
    // `plant` prepares whatever holds the MP3's name before the encode; a fileSizeLimit of 0 means
    // no limit.
    struct Case {
        const char* name;
        std::function<void(const std::string& mp3)> plant;  // before the encode
        int32_t bitrate;
        EncodeOutcome::Failure failure;
        const char* detail;  // a part of the outcome's detail
        uint64_t fileSizeLimit = 0;
    } cases[] = {
        {"disk full", [](const std::string&) {}, 128, EncodeOutcome::Failure::WriteError,
         "File too large", 60000},
        {"an earlier MP3, settings refused",
         [](const std::string& mp3) {
             writeFileBytes(mp3, {7, 7});
         },
         100, EncodeOutcome::Failure::SettingsRefused, "valid bitrates are 32, 40,"},
        {"an earlier MP3, disk full",
         [](const std::string& mp3) {
             writeFileBytes(mp3, {7, 7});
         },
         128, EncodeOutcome::Failure::WriteError, "File too large", 60000},
        {"a read-only file in the way",
         [](const std::string& mp3) {
             writeFileBytes(mp3, {7, 7});
             fs::permissions(mp3, fs::perms::owner_read);
         },
         128, EncodeOutcome::Failure::WriteError, "is read-only"},
        {"a folder in the way", [](const std::string& mp3) { fs::create_directory(mp3); }, 128,
         EncodeOutcome::Failure::WriteError, "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir.file("track");
        const std::string mp3 = base + ".mp3";
        // 10 × 176400 bytes are 10 s of 44100 Hz 16-bit stereo, about 160000 bytes of MP3 at 128
        // kbit/s, so a 60000-byte limit is reached mid-encode.
        writeWav(base + ".wav", 10 * 176400);
        c.plant(mp3);
        // What held the MP3's name is recorded before the encode so it can be compared afterwards.
        const bool wasThere = fs::exists(mp3);
        const std::vector<uint8_t> before =
            fs::is_regular_file(mp3) ? readFileBytes(mp3) : std::vector<uint8_t>{};
        EncodeOutcome outcome;
        EncodeParams params{nullptr, nullptr, base, c.bitrate, 0, 320, 0, &outcome};
        {
            // The limit exists only inside this block, so it is lifted before the checks read
            // files and the cleanup removes them.
            std::optional<FileSizeLimit> limit;
            if (c.fileSizeLimit > 0) {
                limit.emplace(c.fileSizeLimit);
            }
            EXPECT_EQ(Mp3Encoder().encode(params), -1);
        }
        EXPECT_EQ(outcome.result, EncodeOutcome::Result::Failed);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_NE(outcome.detail.find(c.detail), std::string::npos) << outcome.detail;
        // The WAV must still be there at its full size, header plus all ten seconds.
        EXPECT_EQ(fs::file_size(base + ".wav"), kWavHeaderSize + 10 * 176400);
        EXPECT_EQ(fs::exists(mp3), wasThere);
        if (fs::is_regular_file(mp3)) {
            EXPECT_EQ(readFileBytes(mp3), before);
        }
        // Rights are restored before removing, and remove_all also takes the planted-folder case;
        // the folder must then be empty, which shows the encode left no file under another name.
        fs::permissions(dir.path(), fs::perms::owner_all);
        fs::remove_all(mp3);
        fs::remove(base + ".wav");
        EXPECT_TRUE(fs::is_empty(dir.path())) << "a temporary file was left";
    }
}

// One second of audio replaces a two-byte earlier MP3; afterwards the folder holds exactly one
// entry, the new MP3, so neither the WAV nor a temporary file remains.
TEST(EncodeFaults, AFinishedEncodeReplacesAnEarlierMp3) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    writeWav(base + ".wav", 176400);
    writeFileBytes(base + ".mp3", {7, 7});
    EncodeOutcome outcome;
    EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0, &outcome};
    ASSERT_EQ(Mp3Encoder().encode(params), 0);
    EXPECT_EQ(outcome.result, EncodeOutcome::Result::Encoded);
    EXPECT_GT(fs::file_size(base + ".mp3"), 1000u);
    EXPECT_FALSE(fs::exists(base + ".wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The settings are checked by the library itself before any track is ripped;
// a refusal says what is wrong and what is valid.
TEST(EncodeSettings, ARefusalSaysWhatIsValid) {
    struct Case {
        int32_t bitrate;
        bool variableRate;
        int32_t maxRate;
        const char* problem;
    } cases[] = {
        {128, false, 96, ""},
        {128, true, 320, ""},
        {100, false, 96,
         "bitrate 100 is not an MP3 bitrate; valid bitrates are 32, 40, 48, 56, 64, 80, 96, "
         "112, 128, 160, 192, 224, 256, 320 kbit/s"},
        {128, true, 96,
         "with variable rate the maximum bitrate (96) must be at least the bitrate (128)"},
        {128, true, 300, "maximum bitrate 300 is not an MP3 bitrate; valid bitrates are 32,"},
    };
    for (const Case& c : cases) {
        const std::string problem =
            Mp3Encoder().settingsProblem(c.bitrate, c.variableRate, c.maxRate);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "") << c.bitrate;
        } else {
            // rfind with position 0 returning 0 means the problem text starts with the expected
            // prefix, so for some cases only the beginning of the message is compared.
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
        }
    }
}

// The library is loaded at an encoder's first encode and kept while the
// encoder lives, so an encode worker loads it once for all its tracks; it
// goes with the encoder.
TEST(EncodeLibrary, IsLoadedOnceAndKeptWhileTheEncoderLives) {
    const std::string path = testProgramDirectory() + "/liblame_enc.so";
    const auto loaded = [&] {
        // RTLD_NOLOAD returns a handle only when the library is already loaded and never loads it
        // itself; the returned handle adds a reference, which is dropped at once.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle);  // only looked at, not kept
        }
        return handle != nullptr;
    };
    ScratchDir dir;
    // The library must not be loaded before any encoder exists, or the checks below would prove
    // nothing.
    ASSERT_FALSE(loaded());
    {
        const Mp3Encoder encoder;
        EXPECT_FALSE(loaded()) << "nothing is loaded before the first encode";
        for (const char* name : {"one", "two"}) {
            const std::string base = dir.file(name);
            writeWav(base + ".wav", 40000);
            EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
            ASSERT_EQ(encoder.encode(params), 0) << name;
            EXPECT_TRUE(loaded()) << name;
        }
    }
    // Once the encoder is destroyed the library must be unloaded again.
    EXPECT_FALSE(loaded());
}

}  // namespace

namespace {

// The frames of the ID3 tag as an independent reader (mutagen's mid3v2)
// lists them, "TIT2=Title" one a line; nothing when mid3v2 is missing.
std::optional<std::string> id3FramesOf(const std::string& mp3) {
    if (std::system("command -v mid3v2 >/dev/null 2>&1") != 0) {
        return std::nullopt;
    }
    std::string frames;
    // The path is single-quoted for the shell and stderr is merged, so an error from mid3v2 lands
    // in the returned text and fails the comparison.
    std::FILE* pipe = ::popen(("mid3v2 --list '" + mp3 + "' 2>&1").c_str(), "r");
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        // The listing's header line is dropped, leaving one line per frame.
        if (std::string(line).starts_with("IDv2 tag info")) {
            continue;
        }
        frames += line;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return frames;
}

bool haveTool(const char* name) {
    // `command -v` exits 0 only when the shell can find the program.
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A small real image made by ffmpeg ("jpg" or "png"), as a cover server
// would send it.
std::vector<uint8_t> madeImage(const ScratchDir& dir, const std::string& extension) {
    const std::string path = dir.file("made." + extension);
    int status = -1;
    // The lavfi colour source makes one 16x16 frame; ffmpeg picks the image format from the file's
    // extension.
    const std::string said = commandOutput(
        "ffmpeg -v error -y -f lavfi -i color=c=teal:s=16x16 -frames:v 1 " + shellQuoted(path),
        &status);
    EXPECT_EQ(status, 0) << said;
    std::vector<uint8_t> bytes = readFileBytes(path);
    // The file is removed after reading so the scratch folder keeps only what each test puts
    // there.
    fs::remove(path);
    return bytes;
}

// Every field is set, several with non-ASCII text, so both the full frame set and the UTF-8 round
// trip are checked.
Id3Tags everyTag() {
    Id3Tags tags;
    tags.title = "Première 東京";
    tags.artist = "Zoë";
    tags.album = "Café";
    tags.albumArtist = "Disc Band";
    tags.composer = "Writer";
    tags.year = "1999-04-01";
    tags.genre = "Jazz";
    tags.isrc = "USABC9900001";
    tags.barcode = "0123456789012";
    tags.comment = "30-second preview with a 5-second fade-out";
    tags.musicBrainzDiscId = "1z8zvphYonW4zsoD4AIU7mZBAOU-";
    tags.trackNumber = 3;
    tags.trackCount = 12;
    return tags;
}

}  // namespace

// The tag goes in front of the encoder's Info/Xing frame without touching
// it: mpg123 still trims the output to exactly the input's samples, and
// another reader finds every frame in UTF-8.
TEST(EncodeTags, AnIndependentReaderFindsEveryTagAndTheAudioKeepsItsLength) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int32_t variableRate;
        Id3Tags tags;
        const char* frames;
    } cases[] = {
        {"every field, CBR", 0, everyTag(),
         "COMM==eng=30-second preview with a 5-second fade-out\n"
         "TALB=Café\n"
         "TCOM=Writer\n"
         "TCON=Jazz\n"
         "TDRC=1999-04-01\n"
         "TIT2=Première 東京\n"
         "TPE1=Zoë\n"
         "TPE2=Disc Band\n"
         "TRCK=3/12\n"
         "TSRC=USABC9900001\n"
         "TXXX=BARCODE=0123456789012\n"
         "TXXX=MusicBrainz Disc Id=1z8zvphYonW4zsoD4AIU7mZBAOU-\n"},
        {"a number alone, VBR", 1,
         [] {
             Id3Tags tags;
             tags.trackNumber = 7;
             return tags;
         }(),
         "TRCK=7\n"},
        {"track 0, the audio before track 1", 0,
         [] {
             Id3Tags tags;
             tags.artist = "Band";
             tags.trackNumber = 0;
             tags.trackCount = 12;
             return tags;
         }(),
         "TPE1=Band\n"
         "TRCK=0/12\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir.file("tagged");
        // 2 × 44100 + 17 frames is not a whole number of 1152-sample MP3 frames, so the decoder's
        // trim must be exact to the sample.
        const size_t frames = 2 * 44100 + 17;
        writeWav(base + ".wav", frames * 4);
        EncodeOutcome outcome;
        EncodeParams params{nullptr, nullptr, base, 128, c.variableRate, 320, 0, &outcome};
        params.tags = c.tags;
        ASSERT_EQ(Mp3Encoder().encode(params), 0) << outcome.describe();
        const std::vector<uint8_t> bytes = readFileBytes(base + ".mp3");
        ASSERT_GE(bytes.size(), 10u);
        // The file must begin with "ID3" and the version byte 4.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("ID3\x04", 4))
            << "an ID3v2.4 tag first";
        std::string message;
        EXPECT_EQ(decodeWithMpg123(base + ".mp3", &message), static_cast<long long>(frames))
            << message;
        const std::optional<std::string> read = id3FramesOf(base + ".mp3");
        ASSERT_TRUE(read) << "mid3v2 (python3-mutagen) is missing: tags not read back";
        // The whole listing is compared, so a missing, extra or differently encoded frame fails
        // the case.
        EXPECT_EQ(*read, c.frames);
        // Any leftover .part file means an encode's temporary output remained.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << "left: " << entry.path();
        }
        // The MP3 is removed so the next case starts with no earlier MP3 of that name.
        fs::remove(base + ".mp3");
    }
}

// A tag that cannot be written fails the encode: the file as far as it got
// is deleted, an earlier MP3 of the name stays as it was, the WAV stays.
TEST(EncodeTags, ATagThatCannotBeWrittenFailsTheEncodeAndKeepsTheEarlierMp3) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    writeWav(base + ".wav", 3 * 176400);
    // keepWav 1 keeps the WAV, so the second encode below has its input.
    EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 1, nullptr};
    ASSERT_EQ(Mp3Encoder().encode(params), 0);
    // The untagged size sets the limit, so the audio alone fits and only the tag pushes the file
    // over it.
    const uintmax_t untagged = fs::file_size(base + ".mp3");
    writeFileBytes(base + ".mp3", {7, 7});

    // The MP3 itself fits under the limit; with its tag in front it does not.
    EncodeOutcome outcome;
    params.outcome = &outcome;
    params.tags = everyTag();
    {
        const FileSizeLimit limit(untagged + 100);
        EXPECT_EQ(Mp3Encoder().encode(params), -1);
    }
    EXPECT_EQ(outcome.failure, EncodeOutcome::Failure::TagError) << outcome.describe();
    EXPECT_EQ(outcome.describe().rfind("failed: cannot write the tags (", 0), 0u)
        << outcome.describe();
    // The earlier two bytes must be back exactly as they were.
    EXPECT_EQ(readFileBytes(base + ".mp3"), (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(fs::file_size(base + ".wav"), kWavHeaderSize + 3 * 176400);
    fs::remove(base + ".mp3");
    fs::remove(base + ".wav");
    // An empty folder shows no temporary file of the failed encode remains.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a temporary file was left";
}

// The release's and the recording's MusicBrainz IDs go where MusicBrainz's
// own taggers put them, and the front cover in an APIC frame that another
// reader lists and a player shows as the file's picture, byte for byte;
// the MIME type is the one the bytes show, whatever the server claimed,
// and bytes that are no image are left out rather than shown as one.
TEST(EncodeTags, MusicBrainzIdsAndTheFrontCoverReadBackElsewhere) {
    // A missing tool fails the test instead of skipping it, so the check is never passed silently.
    if (!haveTool("mid3v2") || !haveTool("ffprobe") || !haveTool("ffmpeg")) {
        FAIL() << "mid3v2 (python3-mutagen) or ffmpeg is missing (tools/install-deps.sh)";
    }
    ScratchDir dir;
    const std::vector<uint8_t> jpeg = madeImage(dir, "jpg");
    const std::vector<uint8_t> png = madeImage(dir, "png");
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());
    // Wraps bytes and a claimed MIME type as a shared, immutable picture, the form
    // Id3Tags.frontCover takes.
    const auto picture = [](const char* mimeType, const std::vector<uint8_t>& data) {
        return std::make_shared<const Id3Picture>(Id3Picture{mimeType, data});
    };
    const std::string release = "1d3a4f8e-0b2c-4c4e-9a51-5f0f3c2d7e11";
    const std::string recording = "7e0a2c31-4b5d-4f6a-8c9e-0a1b2c3d4e5f";
    struct Case {
        const char* name;
        std::shared_ptr<const Id3Picture> cover;
        std::string frames;  // as mid3v2 lists them: type, description, MIME type
        const char* codec;   // of the attached picture, as ffprobe names it; "" none
    } cases[] = {
        {"JPEG cover", picture("image/jpeg", jpeg),
         "APIC=cover front,  (image/jpeg, " + std::to_string(jpeg.size()) + " bytes)\n", "mjpeg"},
        {"PNG cover sent as JPEG", picture("image/jpeg", png),
         "APIC=cover front,  (image/png, " + std::to_string(png.size()) + " bytes)\n", "png"},
        {"no image at all", picture("image/jpeg", {'<', 'h', 't', 'm', 'l', '>'}), "", ""},
        {"no cover", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir.file("covered");
        writeWav(base + ".wav", 44100 * 4);
        Id3Tags tags;
        tags.title = "Title";
        tags.musicBrainzReleaseId = release;
        tags.musicBrainzRecordingId = recording;
        tags.frontCover = c.cover;
        EncodeOutcome outcome;
        EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0, &outcome};
        params.tags = tags;
        ASSERT_EQ(Mp3Encoder().encode(params), 0) << outcome.describe();
        const std::string mp3 = base + ".mp3";
        // Any APIC line comes first, then the title, the release ID as a TXXX frame and the
        // recording ID in a UFID frame.
        EXPECT_EQ(*id3FramesOf(mp3), c.frames + "TIT2=Title\n" +
                                         "TXXX=MusicBrainz Album Id=" + release + "\n" +
                                         "UFID=http://musicbrainz.org=b'" + recording + "'\n");
        const std::string streams = commandOutput(
            "ffprobe -v error -show_entries stream=codec_name:stream_disposition=attached_pic "
            "-of compact=nokey=1 " +
            shellQuoted(mp3));
        // ffprobe prints one line per stream: the codec and the attached-picture flag; without a
        // usable cover only the mp3 stream with flag 0 may appear.
        const std::string expected =
            std::string("stream|mp3|0\n") +
            (*c.codec != 0 ? "stream|" + std::string(c.codec) + "|1\n" : "");
        EXPECT_EQ(streams, expected);
        if (c.cover && *c.codec != 0) {
            const std::string copy = dir.file("picture.out");
            int status = -1;
            const std::string said =
                commandOutput("ffmpeg -v error -y -i " + shellQuoted(mp3) +
                                  " -map 0:v -c copy -f data " + shellQuoted(copy),
                              &status);
            ASSERT_EQ(status, 0) << said;
            EXPECT_EQ(readFileBytes(copy), c.cover->data) << "the picture's bytes";
            fs::remove(copy);
        }
        std::string message;
        // 44100 × 4 data bytes are 44100 stereo frames, which mpg123 must return exactly despite
        // the tag in front.
        EXPECT_EQ(decodeWithMpg123(mp3, &message), 44100) << message;
        fs::remove(mp3);
    }
}
