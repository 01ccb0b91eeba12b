// The CD-access library over libcdio, against images written by the
// project's disc-image generator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "first_device.h"
#include "platform/cdrom/safe_to_open.h"
#include "rip/cd_drive.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

// Tests share the library's device list; each starts from an empty one.
class CdromImage : public ::testing::Test {
  protected:
    // Clearing again in TearDown keeps this test's devices out of whatever test runs next.
    void SetUp() override { ClearCDDevices(); }
    void TearDown() override { ClearCDDevices(); }

    // Writes the cue sheet and its .bin into the scratch folder and returns the sheet's path. A
    // write failure is reported, but the path is still returned, so the test's later checks fail
    // on their own.
    std::string makeImage(const DiscImagePlan& disc, const std::string& name = "disc") {
        const std::string cue = dir_.file(name + ".cue");
        std::string error;
        EXPECT_TRUE(writeDiscImage(cue, disc, &error)) << error;
        return cue;
    }

    ScratchDir dir_;
};

struct ImageCase {
    const char* name;
    DiscImagePlan disc;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the device-list fixture with a disc plan as the parameter.
class CdromImageTable : public CdromImage, public ::testing::WithParamInterface<ImageCase> {};

// CdDrive built with no arguments goes through the real library. The library must read back the
// TOC the generator wrote, and each ripped track must be a WAV header followed by the very bytes
// of the .bin between the track's start and the next start, or the lead-out.
TEST_P(CdromImageTable, TocAsWrittenAndTracksRipByteForByte) {
    const DiscImagePlan& disc = GetParam().disc;
    const std::string cue = makeImage(disc);
    const DiscLayout layout = discImageLayout(disc);
    AddCDDevice(cue.c_str());

    CdDrive cd;
    const int count = static_cast<int>(disc.trackSeconds.size());
    ASSERT_EQ(cd.open(), count);
    const TOC& toc = cd.toc();
    EXPECT_EQ(toc.firstTrack, disc.firstTrackNumber);
    EXPECT_EQ(toc.lastTrack, disc.firstTrackNumber + count - 1);
    // The big-endian length field counts 2 bytes plus 8 per entry, with the lead-out as one more
    // entry: three tracks give 2 + 8 × 4 = 34.
    EXPECT_EQ((toc.tocLen[0] << 8 | toc.tocLen[1]), 2 + 8 * (count + 1));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toc.tracks[i].trackNumber, disc.firstTrackNumber + i);
        EXPECT_EQ(readAddress(toc.tracks[i].addr), layout.trackStarts[i]);
        const bool data = disc.dataTrackLast && i == count - 1;
        // Bit 0x04 of adrCtrl is set on the data track only.
        EXPECT_EQ(toc.tracks[i].adrCtrl & 0x04, data ? 0x04 : 0);
    }
    // The entry after the last track is the lead-out, numbered 0xAA.
    EXPECT_EQ(toc.tracks[count].trackNumber, 0xAA);
    EXPECT_EQ(readAddress(toc.tracks[count].addr), layout.leadOut);

    const std::vector<uint8_t> bin = readFileBytes(dir_.file("disc.bin"));
    // The .bin holds every frame up to the lead-out, pregap included.
    ASSERT_EQ(bin.size(), size_t{layout.leadOut} * kBytesPerCdFrame);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        RipParams params;
        params.basePath = dir_.file("track" + std::to_string(i));
        params.trackIndex = i;
        ASSERT_EQ(cd.ripTrack(params), 0);
        const std::vector<uint8_t> wav = readFileBytes(params.basePath + ".wav");
        const size_t begin = size_t{layout.trackStarts[i]} * kBytesPerCdFrame;
        const size_t end =
            (i + 1 < count ? size_t{layout.trackStarts[i + 1]} : layout.leadOut) * kBytesPerCdFrame;
        ASSERT_EQ(wav.size(), kWavHeaderSize + end - begin);
        const WavHeader header = makeWavHeader(static_cast<uint32_t>(end - begin));
        EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
        EXPECT_TRUE(std::equal(bin.begin() + begin, bin.begin() + end, wav.begin() + 44));
    }
    EXPECT_EQ(cd.close(), 1);
}

// By default the first track is 1, with no pregap and no data track.
DiscImagePlan imagePlan(std::vector<double> seconds, int first = 1, double pregap = 0,
                        bool data = false) {
    DiscImagePlan disc;
    disc.trackSeconds = std::move(seconds);
    disc.firstTrackNumber = first;
    disc.pregapSeconds = pregap;
    disc.dataTrackLast = data;
    return disc;
}

// Track lengths in frames are not multiples of 26, so the last read of
// each track is a short one that ends at the next track or the lead-out.
INSTANTIATE_TEST_SUITE_P(Images, CdromImageTable,
                         ::testing::Values(ImageCase{"ThreeTracks", imagePlan({1.0, 2.5, 0.7})},
                                           ImageCase{"FirstTrackFive", imagePlan({1.2, 0.9}, 5)},
                                           ImageCase{"Pregap", imagePlan({1.0, 1.0, 1.0}, 1, 0.5)},
                                           ImageCase{"DataTrackLast",
                                                     imagePlan({1.0, 0.6}, 1, 0, true)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sheet whose .bin is gone is treated as no drive: -1, no handle, and nothing written to stderr
// on the way.
TEST_F(CdromImage, MissingBinIsNoDriveAndSilent) {
    const std::string cue = makeImage(imagePlan({1.0}));
    std::filesystem::remove(dir_.file("disc.bin"));
    AddCDDevice(cue.c_str());
    testing::internal::CaptureStderr();
    CdDrive cd;
    const int result = cd.open();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(cd.handle(), 0u);
    EXPECT_EQ(logged, "");
}

// GetCDList fills at most list.max entries and returns that count. A zeroed list, max 0, is not a
// limit of none: both named devices come back, ahead of any drives the machine has, hence
// ASSERT_GE.
TEST_F(CdromImage, NamedDevicesComeFirstInTheirOrder) {
    AddCDDevice("/nowhere/first.cue");
    AddCDDevice("/nowhere/second.toc");
    CDLIST list{};
    list.max = 1;
    EXPECT_EQ(GetCDList(&list), 1);
    EXPECT_EQ(list.num, 1);
    EXPECT_STREQ(list.cd[0].name, "/nowhere/first.cue");
    // With max 1, the second slot keeps its zeroed name.
    EXPECT_EQ(list.cd[1].name[0], '\0') << "nothing written beyond the capacity";

    list = CDLIST{};
    ASSERT_GE(GetCDList(&list), 2);
    EXPECT_STREQ(list.cd[1].name, "/nowhere/second.toc");
    // Each listed device gets its own tgt.
    EXPECT_NE(list.cd[0].tgt, list.cd[1].tgt);
}

// Two 100-character folders make the path longer than the list's name field, so the listed name
// fills the field up to its terminator. open() still succeeds.
TEST_F(CdromImage, LongDevicePathIsCutInTheListButOpensWhole) {
    std::filesystem::path deep = dir_.path();
    for (int i = 0; i < 2; ++i) {
        deep /= std::string(100, 'a' + i);
    }
    std::filesystem::create_directories(deep);
    DiscImagePlan disc = imagePlan({0.5});
    const std::string cue = (deep / "disc.cue").string();
    ASSERT_TRUE(writeDiscImage(cue, disc));
    AddCDDevice(cue.c_str());
    CDLIST list{};
    GetCDList(&list);
    EXPECT_EQ(std::strlen(list.cd[0].name), sizeof list.cd[0].name - 1);
    CdDrive cd;
    EXPECT_EQ(cd.open(), 1);
    cd.close();
}

// Once closed, a handle is refused like 0 and like a value never handed out: every call answers 0.
TEST_F(CdromImage, StaleAndUnknownHandlesAreRefused) {
    AddCDDevice(makeImage(imagePlan({1.0})).c_str());
    const HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(CloseCDHandle(handle), 1);

    TOC toc{};
    // A one-frame buffer with numFrames 1, so a refusal can come only from the handle.
    const TrackBuffer buffer = allocTrackBuffer(1);
    buffer->numFrames = 1;
    for (HCDROM bad : {handle, HCDROM{0}, HCDROM{0xDEADBEEF}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CloseCDHandle(bad), 0);
        EXPECT_EQ(ReadTOC(bad, &toc), 0);
        EXPECT_EQ(ModifyCDParms(bad, CDP_MSF, 0), 0);
        EXPECT_EQ(ReadCDAudioLBA(bad, buffer.get()), 0);
    }
    const HCDROM next = openFirstListedDevice();
    EXPECT_NE(next, handle) << "handles are not reused";
    EXPECT_EQ(CloseCDHandle(next), 1);
}

// Addresses come as minutes, seconds and frames, offset by two seconds, until CDP_MSF is set to 0.
// Frame 0 reads 00:02:00, and the 2-second track ends at frame 150, which reads 00:04:00. In
// frames, the lead-out is 150 + 75 = 225.
TEST_F(CdromImage, TocInMinutesSecondsFramesUntilAskedForFrames) {
    AddCDDevice(makeImage(imagePlan({2.0, 1.0})).c_str());
    const HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u);
    TOC toc{};
    ASSERT_EQ(ReadTOC(handle, &toc), 1);
    // Frame 0 is 00:02:00, frame 150 is 00:04:00.
    EXPECT_EQ(std::vector<uint8_t>(toc.tracks[0].addr, toc.tracks[0].addr + 4),
              (std::vector<uint8_t>{0, 0, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(toc.tracks[1].addr, toc.tracks[1].addr + 4),
              (std::vector<uint8_t>{0, 0, 4, 0}));
    EXPECT_EQ(ModifyCDParms(handle, CDP_MSF, 0), 1);
    // A parameter it does not know leaves the mode alone and answers 0.
    EXPECT_EQ(ModifyCDParms(handle, 99, 0), 0) << "unknown parameter";
    ASSERT_EQ(ReadTOC(handle, &toc), 1);
    EXPECT_EQ(readAddress(toc.tracks[1].addr), 150u);
    EXPECT_EQ(readAddress(toc.tracks[2].addr), 225u);
    CloseCDHandle(handle);
}

// In a 75-frame image a read must end at or before frame 75. 49 + 26 reaches exactly 75 and is
// read, while 50 + 26 is refused. 0 + 27 is refused although it ends inside the image, so the
// frames of one read are capped too. A read of zero frames is refused. 0xFFFFFFF0 + 26 wraps
// around 32 bits and is still refused. len holds the bytes read, or 0 when a read is refused.
TEST_F(CdromImage, ReadsNeverReachPastTheLeadOut) {
    AddCDDevice(makeImage(imagePlan({1.0})).c_str());  // 75 frames
    const HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u);
    const TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    struct Read {
        uint32_t start, frames;
        int result;
    };
    for (const Read& r :
         {Read{49, 26, 1}, Read{50, 26, 0}, Read{74, 1, 1}, Read{75, 1, 0}, Read{1000, 26, 0},
          Read{0, 27, 0}, Read{0, 0, 0}, Read{0xFFFFFFF0u, 26, 0}}) {
        SCOPED_TRACE(testing::Message() << r.start << "+" << r.frames);
        buffer->startFrame = r.start;
        buffer->numFrames = r.frames;
        EXPECT_EQ(ReadCDAudioLBA(handle, buffer.get()), r.result);
        EXPECT_EQ(buffer->len, r.result == 1 ? r.frames * kBytesPerCdFrame : 0u);
    }
    CloseCDHandle(handle);
}

TEST_F(CdromImage, NoDevicesAtAllMeansNoDrive) {
    // Whatever drives the machine has, an unopenable named device comes
    // first and is the one CdDrive tries.
    AddCDDevice(dir_.file("absent.cue").c_str());
    CdDrive cd;
    EXPECT_EQ(cd.open(), -1);
    EXPECT_FALSE(cd.isOpen());
}

// The files of one case in the scratch folder, and the FIFOs among them.
class Scene {
  public:
    // Makes the "sheets" subfolder the cases put sheets in, to tell a sheet's own folder from the
    // current one.
    explicit Scene(const ScratchDir& dir) : dir_(dir) {
        std::filesystem::create_directory(dir_.file("sheets"));
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    // A generated one-track image: `name` and the .bin beside it.
    std::string image(const std::string& name) {
        EXPECT_TRUE(writeDiscImage(path(name), DiscImagePlan{{1.0}}));
        return path(name);
    }

    // Writes in binary so CRLF line ends reach the file as written. An existing file is replaced.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    // Removes whatever is there first, such as the .bin a generated image just wrote. The FIFO is
    // recorded so that promptly() can open it for writing.
    void fifo(const std::string& name) {
        std::filesystem::remove(path(name));
        EXPECT_EQ(mkfifo(path(name).c_str(), 0600), 0) << name;
        fifos_.push_back(path(name));
    }

    // bind leaves a socket file at the path after the descriptor is closed. The path must fit
    // sun_path with its terminator.
    void socket(const std::string& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path(name).size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path(name).c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }

    const std::vector<std::string>& fifos() const { return fifos_; }

  private:
    // Held by reference: a Scene must not outlive the ScratchDir it was made from.
    const ScratchDir& dir_;
    std::vector<std::string> fifos_;
};

// The tracks of a one-track cue sheet, to follow its FILE line. libcdio
// reads the .bin named after the sheet whatever the FILE line names.
constexpr const char* kCueTracks = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";

struct SheetCase {
    const char* name;
    // Builds the case's files; returns the device path.
    std::string (*build)(Scene& scene);
    // Read only by CdromSafeToOpen. The other suites go by open() alone.
    bool safe = false;  // what isSafeToOpen answers
};

void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.name;
}

// Every case runs in the scratch folder, as libcdio reads the files a .toc
// names from the current folder.
class CdromSpecialFile : public CdromImage, public ::testing::WithParamInterface<SheetCase> {
  protected:
    // The current folder changes only after the device list is cleared, and is restored before it
    // is cleared again.
    void SetUp() override {
        CdromImage::SetUp();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        CdromImage::TearDown();
    }

    // Runs `call` on a thread of its own. Should it block on a FIFO, every
    // FIFO of the scene is given a writer that closes at once, so that the
    // call ends and the test fails instead of hanging.
    template <typename T>
    static T promptly(const Scene& scene, std::function<T()> call) {
        using namespace std::chrono_literals;
        // The promise is shared with the detached thread, which may outlive this call if it never
        // returns.
        auto result = std::make_shared<std::promise<T>>();
        std::future<T> done = result->get_future();
        std::thread([result, call] { result->set_value(call()); }).detach();
        // After 3 seconds the call is taken as blocked. Each round then opens every FIFO for
        // writing without blocking. That open fails while the FIFO has no reader, and such a
        // failure is skipped. Once it succeeds, the blocked reader is released and sees end of
        // file at once. After 100 rounds of 50 ms, T{} is returned (0 or false), so the case fails
        // instead of hanging.
        if (done.wait_for(3s) == std::future_status::ready) {
            return done.get();
        }
        ADD_FAILURE() << "the call blocked";
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (const std::string& fifo : scene.fifos()) {
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    close(fd);
                }
            }
            if (done.wait_for(50ms) == std::future_status::ready) {
                return done.get();
            }
        }
        ADD_FAILURE() << "the call could not be unblocked";
        return T{};
    }

    // Registers the case's device and opens it on a thread of its own.
    HCDROM openPromptly(const SheetCase& c) {
        Scene scene(dir_);
        AddCDDevice(c.build(scene).c_str());
        return promptly<HCDROM>(scene, openFirstListedDevice);
    }

    std::filesystem::path previous_;
};

// Without the check each of these either blocks in libcdio's open or opens;
// the last ones name no file that could be read.
class CdromRefusedFile : public CdromSpecialFile {};

TEST_P(CdromRefusedFile, IsNoDriveAndAnswersPromptly) {
    const HCDROM handle = openPromptly(GetParam());
    EXPECT_EQ(handle, 0u);
    // A handle that did open is closed again, so the failure leaves nothing behind.
    if (handle != 0) {
        CloseCDHandle(handle);
    }
}

// A FIFO stands in for the image itself, for the .bin beside a cue under either case, or for the
// .cue beside a .bin. It also stands in for a file a cue names: quoted beside the sheet, unquoted
// in the current folder, after CRLF lines, or by absolute path. Likewise for a file a .toc names
// through FILE, AUDIOFILE or DATAFILE. The last three cases name a file that is missing, one found
// only in the current folder, or a directory.
INSTANTIATE_TEST_SUITE_P(
    Files, CdromRefusedFile,
    ::testing::Values(
        SheetCase{"FifoAsImage",
                  [](Scene& s) {
                      s.fifo("disc.cue");
                      return s.path("disc.cue");
                  }},
        SheetCase{"FifoAsBinBesideCue",
                  [](Scene& s) {
                      s.image("disc.cue");
                      s.fifo("disc.bin");
                      return s.path("disc.cue");
                  }},
        SheetCase{"FifoAsUppercaseBinBesideCue",
                  [](Scene& s) {
                      s.image("disc.cue");
                      std::filesystem::rename(s.path("disc.cue"), s.path("DISC.CUE"));
                      s.fifo("DISC.BIN");
                      return s.path("DISC.CUE");
                  }},
        SheetCase{"FifoAsCueBesideBin",
                  [](Scene& s) {
                      s.image("disc.cue");
                      s.fifo("disc.cue");
                      return s.path("disc.bin");
                  }},
        SheetCase{"CueNamesFifoQuotedBesideSheet",
                  [](Scene& s) {
                      s.image("sheets/disc.cue");
                      // The space in the name is why the FILE line must quote it.
                      s.fifo("sheets/a track.wav");
                      return s.write("sheets/disc.cue",
                                     std::string("FILE \"a track.wav\" WAVE\n") + kCueTracks);
                  }},
        SheetCase{"CueNamesFifoUnquotedInCurrentFolder",
                  [](Scene& s) {
                      s.image("sheets/disc.cue");
                      // Only the current folder holds track.wav, not the sheet's folder.
                      s.fifo("track.wav");
                      return s.write("sheets/disc.cue",
                                     std::string("FILE track.wav WAVE\n") + kCueTracks);
                  }},
        SheetCase{"CueNamesFifoWithCrlf",
                  [](Scene& s) {
                      s.image("sheets/disc.cue");
                      s.fifo("sheets/track.wav");
                      return s.write("sheets/disc.cue",
                                     "REM GENRE Test\r\nFILE track.wav WAVE\r\n"
                                     "  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
                  }},
        SheetCase{"CueNamesFifoByAbsolutePath",
                  [](Scene& s) {
                      s.image("sheets/disc.cue");
                      s.fifo("elsewhere.wav");
                      return s.write("sheets/disc.cue", "FILE \"" + s.path("elsewhere.wav") +
                                                            "\" WAVE\n" + kCueTracks);
                  }},
        SheetCase{"TocFileIsFifoInCurrentFolder",
                  [](Scene& s) {
                      // track.bin exists only in the current folder, as a FIFO.
                      s.fifo("track.bin");
                      return s.write("sheets/disc.toc",
                                     "CD_DA\n\nTRACK AUDIO\nFILE \"track.bin\" 0\n");
                  }},
        SheetCase{"TocAudioFileIsFifoBesideSheet",
                  [](Scene& s) {
                      // libcdio would read the regular track.bin of the
                      // current folder.
                      s.image("track.cue");
                      s.fifo("sheets/track.bin");
                      return s.write("sheets/disc.toc",
                                     "CD_DA\n\nTRACK AUDIO\nAUDIOFILE \"track.bin\" 0\n");
                  }},
        SheetCase{"TocDataFileIsFifo",
                  [](Scene& s) {
                      s.fifo("track.bin");
                      return s.write("disc.toc", "CD_DA\n\nTRACK AUDIO\nDATAFILE \"track.bin\"\n");
                  }},
        // The files a sheet names are read, from the sheet's own folder:
        // the .bin beside a cue under the cue's name, and a file of the
        // current folder, no longer stand in for them.
        SheetCase{"CueNamesMissingFile",
                  [](Scene& s) {
                      s.image("sheets/disc.cue");
                      return s.write("sheets/disc.cue",
                                     std::string("FILE \"absent.wav\" WAVE\n") + kCueTracks);
                  }},
        SheetCase{"TocNamesBinInCurrentFolder",
                  [](Scene& s) {
                      // disc.bin exists only in the current folder, not beside the sheet in
                      // "sheets".
                      s.image("disc.cue");
                      return s.write("sheets/disc.toc",
                                     "CD_DA\n\nTRACK AUDIO\nFILE \"disc.bin\" 0\n");
                  }},
        SheetCase{"DirectoryAsImage",
                  [](Scene& s) {
                      std::filesystem::create_directory(s.path("disc"));
                      return s.path("disc");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

class CdromPlainFiles : public CdromSpecialFile {};

TEST_P(CdromPlainFiles, StillOpen) {
    const HCDROM handle = openPromptly(GetParam());
    EXPECT_NE(handle, 0u);
    // CloseCDHandle of 0 answers 0, so this is harmless when open failed.
    CloseCDHandle(handle);
}

// Symlinks to a regular cue and .bin still open, and so does a .toc naming a .bin beside it.
INSTANTIATE_TEST_SUITE_P(
    Files, CdromPlainFiles,
    ::testing::Values(SheetCase{"GeneratedImage", [](Scene& s) { return s.image("disc.cue"); }},
                      SheetCase{"ImageThroughSymlinks",
                                [](Scene& s) {
                                    s.image("sheets/disc.cue");
                                    std::filesystem::create_symlink(s.path("sheets/disc.cue"),
                                                                    s.path("l.cue"));
                                    std::filesystem::create_symlink(s.path("sheets/disc.bin"),
                                                                    s.path("l.bin"));
                                    return s.path("l.cue");
                                }},
                      SheetCase{"TocNamesBinBesideSheet",
                                [](Scene& s) {
                                    s.image("sheets/disc.cue");
                                    return s.write("sheets/disc.toc",
                                                   "CD_DA\n\nTRACK AUDIO\nFILE \"disc.bin\" 0\n");
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Sheets libcdio itself would not read today (a byte-order mark, keywords in
// lower case), or files it fails on by itself, are refused all the same: a
// sheet reader of our own may open them.
class CdromSafeToOpen : public CdromSpecialFile {};

// Asks isSafeToOpen alone, on a thread of its own, and compares its answer with the case's `safe`.
TEST_P(CdromSafeToOpen, LooksAtEveryFileTheSheetNames) {
    Scene scene(dir_);
    const std::string path = GetParam().build(scene);
    EXPECT_EQ(promptly<bool>(scene, [path] { return isSafeToOpen(path); }), GetParam().safe);
}

// Each refused sheet names a FIFO in a form libcdio may skip: after a byte-order mark, with
// lower-case keywords, from a .TOC in upper case, or with an unquoted name ending its line and no
// file type. A sheet naming a directory and a socket given as the image are refused too. Only the
// last case expects true.
INSTANTIATE_TEST_SUITE_P(
    Files, CdromSafeToOpen,
    ::testing::Values(SheetCase{"CueAfterByteOrderMark",
                                [](Scene& s) {
                                    s.fifo("sheets/track.wav");
                                    return s.write("sheets/disc.cue",
                                                   std::string("\xEF\xBB\xBF"
                                                               "FILE \"track.wav\" WAVE\n") +
                                                       kCueTracks);
                                }},
                      SheetCase{"CueKeywordsInLowerCase",
                                [](Scene& s) {
                                    s.fifo("sheets/track.wav");
                                    return s.write("sheets/disc.cue",
                                                   "file \"track.wav\" wave\n  track 01 audio\n");
                                }},
                      SheetCase{"TocKeywordsInLowerCase",
                                [](Scene& s) {
                                    s.fifo("track.bin");
                                    return s.write("sheets/DISC.TOC",
                                                   "cd_da\ntrack audio\nfile track.bin 0\n");
                                }},
                      SheetCase{"CueUnquotedNameEndsTheLine",
                                [](Scene& s) {
                                    s.fifo("sheets/track.wav");
                                    return s.write("sheets/disc.cue", "FILE track.wav\r\n");
                                }},
                      SheetCase{"CueNamesDirectory",
                                [](Scene& s) {
                                    std::filesystem::create_directory(s.path("sheets/tracks"));
                                    return s.write("sheets/disc.cue", "FILE \"tracks\" WAVE\n");
                                }},
                      SheetCase{"SocketAsImage",
                                [](Scene& s) {
                                    s.socket("disc.img");
                                    return s.path("disc.img");
                                }},
                      SheetCase{"FileWordsElsewhereAreNoNames",
                                [](Scene& s) {
                                    // track.wav is a FIFO but appears only in a REM and a TITLE.
                                    // The one real FILE line names the regular disc.bin that
                                    // image() wrote beside the sheet.
                                    s.fifo("sheets/track.wav");
                                    s.image("sheets/disc.cue");
                                    return s.write("sheets/disc.cue",
                                                   "REM FILE \"track.wav\"\nTITLE \"track.wav\"\n"
                                                   "FILE \"disc.bin\" BINARY\n" +
                                                       std::string(kCueTracks));
                                },
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
