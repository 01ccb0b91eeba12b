// The CD-access library over libcdio, against images written by the
// project's disc-image generator.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cd_drive.h"
#include "disc_image.h"
#include "scratch_dir.h"
#include "wav_header.h"

namespace {

// Tests share the library's device list; each starts from an empty one.
class CdromImage : public ::testing::Test {
  protected:
    void SetUp() override { ClearCDDevices(); }
    void TearDown() override { ClearCDDevices(); }

    std::string makeImage(const DiscImageSpec& disc, const std::string& name = "disc") {
        const std::string cue = dir_.file(name + ".cue");
        std::string error;
        EXPECT_TRUE(writeDiscImage(cue, disc, &error)) << error;
        return cue;
    }

    HCDROM openFirst() {
        CDLIST list{};
        GetCDList(&list);
        if (list.num == 0) {
            return 0;
        }
        GETCDHAND request{};
        request.size = sizeof request;
        request.ver = 1;
        request.ha = list.cd[0].ha;
        request.tgt = list.cd[0].tgt;
        request.lun = list.cd[0].lun;
        return GetCDHandle(&request);
    }

    ScratchDir dir_;
};

struct ImageCase {
    const char* name;
    DiscImageSpec disc;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class CdromImageTable : public CdromImage, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(CdromImageTable, TocAsWrittenAndTracksRipByteForByte) {
    const DiscImageSpec& disc = GetParam().disc;
    const std::string cue = makeImage(disc);
    const DiscLayout layout = discImageLayout(disc);
    AddCDDevice(cue.c_str());

    CdDrive cd;
    const int count = static_cast<int>(disc.trackSeconds.size());
    ASSERT_EQ(cd.open(), count);
    const TOC& toc = cd.toc();
    EXPECT_EQ(toc.firstTrack, disc.firstTrackNumber);
    EXPECT_EQ(toc.lastTrack, disc.firstTrackNumber + count - 1);
    EXPECT_EQ((toc.tocLen[0] << 8 | toc.tocLen[1]), 2 + 8 * (count + 1));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toc.tracks[i].trackNumber, disc.firstTrackNumber + i);
        EXPECT_EQ(readAddress(toc.tracks[i].addr), layout.trackStarts[i]);
        const bool data = disc.dataTrackLast && i == count - 1;
        EXPECT_EQ(toc.tracks[i].adrCtrl & 0x04, data ? 0x04 : 0);
    }
    EXPECT_EQ(toc.tracks[count].trackNumber, 0xAA);
    EXPECT_EQ(readAddress(toc.tracks[count].addr), layout.leadOut);

    const std::vector<uint8_t> bin = readFileBytes(dir_.file("disc.bin"));
    ASSERT_EQ(bin.size(), size_t{layout.leadOut} * kCdFrameBytes);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        RipParams params;
        params.basePath = dir_.file("track" + std::to_string(i));
        params.trackIndex = i;
        ASSERT_EQ(cd.ripTrack(params), 0);
        const std::vector<uint8_t> wav = readFileBytes(params.basePath + ".wav");
        const size_t begin = size_t{layout.trackStarts[i]} * kCdFrameBytes;
        const size_t end =
            (i + 1 < count ? size_t{layout.trackStarts[i + 1]} : layout.leadOut) * kCdFrameBytes;
        ASSERT_EQ(wav.size(), kWavHeaderSize + end - begin);
        const WavHeader header = makeWavHeader(static_cast<uint32_t>(end - begin));
        EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
        EXPECT_TRUE(std::equal(bin.begin() + begin, bin.begin() + end, wav.begin() + 44));
    }
    EXPECT_EQ(cd.close(), 1);
}

DiscImageSpec imageSpec(std::vector<double> seconds, int first = 1, double pregap = 0,
                        bool data = false) {
    DiscImageSpec disc;
    disc.trackSeconds = std::move(seconds);
    disc.firstTrackNumber = first;
    disc.pregapSeconds = pregap;
    disc.dataTrackLast = data;
    return disc;
}

// Track lengths in frames are not multiples of 26, so the last read of
// each track is a short one that ends at the next track or the lead-out.
INSTANTIATE_TEST_SUITE_P(Images, CdromImageTable,
                         ::testing::Values(ImageCase{"ThreeTracks", imageSpec({1.0, 2.5, 0.7})},
                                           ImageCase{"FirstTrackFive", imageSpec({1.2, 0.9}, 5)},
                                           ImageCase{"Pregap", imageSpec({1.0, 1.0, 1.0}, 1, 0.5)},
                                           ImageCase{"DataTrackLast",
                                                     imageSpec({1.0, 0.6}, 1, 0, true)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdromImage, MissingBinIsNoDriveAndSilent) {
    const std::string cue = makeImage(imageSpec({1.0}));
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

TEST_F(CdromImage, NamedDevicesComeFirstInTheirOrder) {
    AddCDDevice("/nowhere/first.cue");
    AddCDDevice("/nowhere/second.toc");
    CDLIST list{};
    list.max = 1;
    EXPECT_EQ(GetCDList(&list), 1);
    EXPECT_EQ(list.num, 1);
    EXPECT_STREQ(list.cd[0].name, "/nowhere/first.cue");
    EXPECT_EQ(list.cd[1].name[0], '\0') << "nothing written beyond the capacity";

    list = CDLIST{};
    ASSERT_GE(GetCDList(&list), 2);
    EXPECT_STREQ(list.cd[1].name, "/nowhere/second.toc");
    EXPECT_NE(list.cd[0].tgt, list.cd[1].tgt);
}

TEST_F(CdromImage, LongDevicePathIsCutInTheListButOpensWhole) {
    std::filesystem::path deep = dir_.path();
    for (int i = 0; i < 2; ++i) {
        deep /= std::string(100, 'a' + i);
    }
    std::filesystem::create_directories(deep);
    DiscImageSpec disc = imageSpec({0.5});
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

TEST_F(CdromImage, StaleAndUnknownHandlesAreRefused) {
    AddCDDevice(makeImage(imageSpec({1.0})).c_str());
    const HCDROM handle = openFirst();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(CloseCDHandle(handle), 1);

    TOC toc{};
    const TrackBuffer buffer = allocTrackBuffer(1);
    buffer->numFrames = 1;
    for (HCDROM bad : {handle, HCDROM{0}, HCDROM{0xDEADBEEF}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CloseCDHandle(bad), 0);
        EXPECT_EQ(ReadTOC(bad, &toc), 0);
        EXPECT_EQ(ModifyCDParms(bad, CDP_MSF, 0), 0);
        EXPECT_EQ(ReadCDAudioLBA(bad, buffer.get()), 0);
    }
    const HCDROM next = openFirst();
    EXPECT_NE(next, handle) << "handles are not reused";
    EXPECT_EQ(CloseCDHandle(next), 1);
}

TEST_F(CdromImage, TocInMinutesSecondsFramesUntilAskedForFrames) {
    AddCDDevice(makeImage(imageSpec({2.0, 1.0})).c_str());
    const HCDROM handle = openFirst();
    ASSERT_NE(handle, 0u);
    TOC toc{};
    ASSERT_EQ(ReadTOC(handle, &toc), 1);
    // Frame 0 is 00:02:00, frame 150 is 00:04:00.
    EXPECT_EQ(std::vector<uint8_t>(toc.tracks[0].addr, toc.tracks[0].addr + 4),
              (std::vector<uint8_t>{0, 0, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(toc.tracks[1].addr, toc.tracks[1].addr + 4),
              (std::vector<uint8_t>{0, 0, 4, 0}));
    EXPECT_EQ(ModifyCDParms(handle, CDP_MSF, 0), 1);
    EXPECT_EQ(ModifyCDParms(handle, 99, 0), 0) << "unknown parameter";
    ASSERT_EQ(ReadTOC(handle, &toc), 1);
    EXPECT_EQ(readAddress(toc.tracks[1].addr), 150u);
    EXPECT_EQ(readAddress(toc.tracks[2].addr), 225u);
    CloseCDHandle(handle);
}

TEST_F(CdromImage, ReadsNeverReachPastTheLeadOut) {
    AddCDDevice(makeImage(imageSpec({1.0})).c_str());  // 75 frames
    const HCDROM handle = openFirst();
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
        EXPECT_EQ(buffer->len, r.result == 1 ? r.frames * kCdFrameBytes : 0u);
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

}  // namespace
