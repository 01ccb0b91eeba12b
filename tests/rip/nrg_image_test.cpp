// Nero images written by the disc-image generator, read through the
// CD-access library: the table of contents and the audio of every track
// must be those of the same disc written as BIN/CUE.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/audio_format.h"
#include "first_device.h"
#include "platform/cdrom/disc_text.h"
#include "rip/cd_drive.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

DiscImagePlan imagePlan(std::vector<double> seconds, double pregap = 0, bool data = false) {
    DiscImagePlan disc;
    disc.trackSeconds = std::move(seconds);
    disc.pregapSeconds = pregap;
    disc.dataTrackLast = data;
    return disc;
}

// Tests share the library's device list; each starts from an empty one.
class NrgImage : public ::testing::Test {
  protected:
    void SetUp() override { ClearCDDevices(); }
    void TearDown() override { ClearCDDevices(); }

    // Writes the disc twice, as disc.nrg and as disc.cue with disc.bin, keeps
    // the .bin's bytes and lists the Nero image as the only named device.
    void makeImages(const DiscImagePlan& disc) {
        std::string error;
        ASSERT_TRUE(writeNrgImage(dir_.file("disc.nrg"), disc, &error)) << error;
        ASSERT_TRUE(writeDiscImage(dir_.file("disc.cue"), disc, &error)) << error;
        bin_ = readFileBytes(dir_.file("disc.bin"));
        AddCDDevice(dir_.file("disc.nrg").c_str());
    }

    // The .bin's bytes of frames [first, end).
    std::vector<uint8_t> binFrames(uint32_t first, uint32_t end) const {
        return std::vector<uint8_t>(bin_.begin() + size_t{first} * kBytesPerCdFrame,
                                    bin_.begin() + size_t{end} * kBytesPerCdFrame);
    }

    ScratchDir dir_;
    std::vector<uint8_t> bin_;
};

struct NrgCase {
    const char* name;
    DiscImagePlan disc;
};

void PrintTo(const NrgCase& c, std::ostream* os) {
    *os << c.name;
}

class NrgImageTable : public NrgImage, public ::testing::WithParamInterface<NrgCase> {};

TEST_P(NrgImageTable, TocAsWrittenAndAudioTracksRipAsTheBin) {
    const DiscImagePlan& disc = GetParam().disc;
    ASSERT_NO_FATAL_FAILURE(makeImages(disc));
    const DiscLayout layout = discImageLayout(disc);
    const int count = static_cast<int>(disc.trackSeconds.size());
    ASSERT_EQ(bin_.size(), size_t{layout.leadOut} * kBytesPerCdFrame);

    CdDrive cd;
    ASSERT_EQ(cd.open(), count);
    const TOC& toc = cd.toc();
    EXPECT_EQ(toc.firstTrack, 1);
    EXPECT_EQ(toc.lastTrack, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toc.tracks[i].trackNumber, i + 1);
        // INDEX 01, not the start of the pregap before it.
        EXPECT_EQ(readAddress(toc.tracks[i].addr), layout.trackStarts[i]);
    }
    EXPECT_EQ(toc.tracks[count].trackNumber, 0xAA);
    EXPECT_EQ(readAddress(toc.tracks[count].addr), layout.leadOut);

    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // libcdio 2.1.0 gives every track of a Nero image the mode of the
        // first, so a data track after audio is listed as audio: only the
        // audio tracks are held to their type and content.
        if (disc.dataTrackLast && i == count - 1) {
            continue;
        }
        EXPECT_FALSE(cd.isDataTrack(i));
        RipParams params;
        params.basePath = dir_.file("track" + std::to_string(i));
        params.trackIndex = i;
        ASSERT_EQ(cd.ripTrack(params), 0);
        const std::vector<uint8_t> wav = readFileBytes(params.basePath + ".wav");
        // A track runs to the next track's INDEX 01, the gap included.
        const uint32_t end = i + 1 < count ? layout.trackStarts[i + 1] : layout.leadOut;
        const std::vector<uint8_t> expected = binFrames(layout.trackStarts[i], end);
        ASSERT_EQ(wav.size(), kWavHeaderSize + expected.size());
        const WavHeader header = makeWavHeader(static_cast<uint32_t>(expected.size()));
        EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + kWavHeaderSize));
    }
    EXPECT_EQ(cd.close(), 1);
}

// Track lengths in frames are not multiples of 26, so the last read of
// each track is a short one that ends at the next track or the lead-out.
INSTANTIATE_TEST_SUITE_P(Images, NrgImageTable,
                         ::testing::Values(NrgCase{"ThreeTracks", imagePlan({1.0, 2.5, 0.7})},
                                           NrgCase{"Pregap", imagePlan({1.0, 1.3, 1.0}, 0.5)},
                                           NrgCase{"DataTrackLast",
                                                   imagePlan({1.0, 2.0, 0.6}, 0, true)}),
                         [](const auto& info) { return std::string(info.param.name); });

// libcdio reads on past the last frame of a Nero image, into the chunks
// that describe it, and calls that a success.
TEST_F(NrgImage, ReadsStopAtTheLeadOutThoughTheChunksFollowIt) {
    ASSERT_NO_FATAL_FAILURE(makeImages(imagePlan({1.0})));  // 75 frames
    const HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u);
    const TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    struct Read {
        uint32_t start, frames;
        bool ok;
    };
    for (const Read& r :
         {Read{49, 26, true}, Read{50, 26, false}, Read{74, 1, true}, Read{75, 1, false}}) {
        SCOPED_TRACE(testing::Message() << r.start << "+" << r.frames);
        buffer->startFrame = r.start;
        buffer->numFrames = r.frames;
        ASSERT_EQ(ReadCDAudioLBA(handle, buffer.get()), r.ok ? 1 : 0);
        if (r.ok) {
            const std::vector<uint8_t> expected = binFrames(r.start, r.start + r.frames);
            ASSERT_EQ(buffer->len, expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), TrackBufData(buffer.get())));
        }
    }
    CloseCDHandle(handle);
}

// A Nero image's CD-Text comes through libcdio, as a drive's would, in
// UTF-8 (the disc writes ISO 8859-1); an image without it has no text.
TEST_F(NrgImage, CdTextReachesTheDiscText) {
    DiscImagePlan disc = imagePlan({1.0, 1.0, 1.0});
    disc.cdTextTitles = {"Caf\xE9 Album", "First", "Second", "Third"};
    disc.cdTextPerformers = {"Band", "", "Singer"};
    ASSERT_NO_FATAL_FAILURE(makeImages(disc));
    HCDROM handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u);
    const DiscText text = discTextOf(handle);
    CloseCDHandle(handle);
    EXPECT_EQ(text.title, "Caf\xC3\xA9 Album");
    EXPECT_EQ(text.performer, "Band");
    ASSERT_EQ(text.tracks.size(), 3u);
    EXPECT_EQ(text.tracks[0].title, "First");
    EXPECT_EQ(text.tracks[0].performer, "");
    EXPECT_EQ(text.tracks[1].title, "Second");
    EXPECT_EQ(text.tracks[1].performer, "Singer");
    EXPECT_EQ(text.tracks[2].title, "Third");

    ClearCDDevices();
    ASSERT_NO_FATAL_FAILURE(makeImages(imagePlan({1.0})));
    handle = openFirstListedDevice();
    ASSERT_NE(handle, 0u);
    const DiscText none = discTextOf(handle);
    CloseCDHandle(handle);
    EXPECT_EQ(none.title, "");
    for (const TrackText& track : none.tracks) {
        EXPECT_EQ(track.title + track.performer + track.songwriter + track.isrc, "");
    }
}

TEST_F(NrgImage, ImageCutShortIsNoDrive) {
    ASSERT_NO_FATAL_FAILURE(makeImages(imagePlan({1.0, 1.0})));
    const std::vector<uint8_t> whole = readFileBytes(dir_.file("disc.nrg"));
    // Without its footer, and cut in the middle of the frames.
    for (size_t keep : {whole.size() - 12, size_t{100 * kBytesPerCdFrame}}) {
        SCOPED_TRACE(keep);
        writeFileBytes(dir_.file("disc.nrg"),
                       std::vector<uint8_t>(whole.begin(), whole.begin() + keep));
        CdDrive cd;
        EXPECT_EQ(cd.open(), -1);
        EXPECT_FALSE(cd.isOpen());
    }
}

uint64_t bigEndian(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

// libcdio takes only the CUEX index 1 and lead-out entries of such an image
// and finds frame n at file frame n + 150; the other fields are for other
// readers and are checked here against the layout of the cue test beside.
TEST(NrgImageWriter, ChunksDescribeTheLayout) {
    ScratchDir dir;
    DiscImagePlan disc = imagePlan({1.0, 2.0, 1.0}, 2.0, true);
    disc.firstTrackNumber = 9;
    ASSERT_TRUE(writeNrgImage(dir.file("d.nrg"), disc));
    ASSERT_TRUE(writeDiscImage(dir.file("d.cue"), disc));
    const std::vector<uint8_t> nrg = readFileBytes(dir.file("d.nrg"));
    const std::vector<uint8_t> bin = readFileBytes(dir.file("d.bin"));
    constexpr size_t kFrames = (150 + 600) * kBytesPerCdFrame;
    ASSERT_EQ(bin.size(), 600 * kBytesPerCdFrame);
    ASSERT_GT(nrg.size(), kFrames + 12);

    // Two seconds of silence, then the .bin's frames.
    EXPECT_TRUE(std::all_of(nrg.begin(), nrg.begin() + 150 * kBytesPerCdFrame,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(bin.begin(), bin.end(), nrg.begin() + 150 * kBytesPerCdFrame));
    const size_t footer = nrg.size() - 12;
    EXPECT_EQ(std::string(nrg.begin() + footer, nrg.begin() + footer + 4), "NER5");
    EXPECT_EQ(bigEndian(nrg, footer + 4, 8), kFrames);

    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t at = kFrames; at + 8 <= footer;) {
        const size_t size = bigEndian(nrg, at + 4, 4);
        ASSERT_LE(at + 8 + size, footer);
        names.emplace_back(nrg.begin() + at, nrg.begin() + at + 4);
        payloads.emplace_back(nrg.begin() + at + 8, nrg.begin() + at + 8 + size);
        at += 8 + size;
    }
    ASSERT_EQ(names, (std::vector<std::string>{"CUEX", "DAOX", "SINF", "END!"}));

    // Control, track and index in BCD, the LSN: lead-in, index 0 and 1 of
    // every track, lead-out.
    struct CueEntry {
        uint8_t control, track, index;
        int32_t lsn;
        bool operator==(const CueEntry&) const = default;
    };
    std::vector<CueEntry> entries;
    const std::vector<uint8_t>& cuex = payloads[0];
    ASSERT_EQ(cuex.size() % 8, 0u);
    for (size_t at = 0; at < cuex.size(); at += 8) {
        ASSERT_EQ(cuex[at + 3], 0);
        entries.push_back(
            {cuex[at], cuex[at + 1], cuex[at + 2],
             static_cast<int32_t>(static_cast<uint32_t>(bigEndian(cuex, at + 4, 4)))});
    }
    EXPECT_EQ(entries, (std::vector<CueEntry>{{0x01, 0x00, 0, -150},
                                              {0x01, 0x09, 0, -150},
                                              {0x01, 0x09, 1, 0},
                                              {0x01, 0x10, 0, 75},
                                              {0x01, 0x10, 1, 225},
                                              {0x41, 0x11, 0, 375},
                                              {0x41, 0x11, 1, 525},
                                              {0x41, 0xAA, 1, 600}}));

    // Per track: sector size, mode (7 audio, 5 raw Mode 1), and the file
    // offsets of index 0, index 1 and the end.
    const std::vector<uint8_t>& daox = payloads[1];
    ASSERT_EQ(daox.size(), 22u + 3 * 42);
    EXPECT_EQ(bigEndian(daox, 0, 4), daox.size());
    EXPECT_EQ(daox[20], 9);
    EXPECT_EQ(daox[21], 11);
    const std::vector<std::vector<uint64_t>> tracks{
        {2352, 7, 0, 150, 225}, {2352, 7, 225, 375, 525}, {2352, 5, 525, 675, 750}};
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(t);
        const size_t at = 22 + 42 * t;
        EXPECT_EQ(bigEndian(daox, at + 12, 2), tracks[t][0]);
        EXPECT_EQ(daox[at + 14], tracks[t][1]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(bigEndian(daox, at + 18 + 8 * k, 8), tracks[t][2 + k] * kBytesPerCdFrame);
        }
    }
    EXPECT_EQ(payloads[2], (std::vector<uint8_t>{0, 0, 0, 3}));
    EXPECT_TRUE(payloads[3].empty());
}

TEST(NrgImageWriter, RefusalsAndFailedWritesLeaveNoFile) {
    ScratchDir dir;
    DiscImagePlan badGap = imagePlan({1.0});
    badGap.pregapSeconds = -1;
    const std::vector<std::pair<std::string, DiscImagePlan>> cases{
        {"x.cue", imagePlan({1.0})},
        {".nrg", imagePlan({1.0})},
        {"no-such-folder/x.nrg", imagePlan({1.0})},
        {"x.nrg", imagePlan({})},
        {"x.nrg", badGap}};
    for (const auto& [name, disc] : cases) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(writeNrgImage(dir.file(name), disc, &error));
        EXPECT_FALSE(error.empty());
    }
    {
        // Room for the frames but not for the chunks and footer after them.
        const FileSizeLimit limit((150 + 75) * kBytesPerCdFrame + 10);
        std::string error;
        EXPECT_FALSE(writeNrgImage(dir.file("x.nrg"), imagePlan({1.0}), &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
