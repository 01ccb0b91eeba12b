/*
 * Tests CdDrive against a scripted fake drive whose counters record handles opened and closed,
 * calls with bad handles and reads past the lead-out. They pin open()'s results: -1 when no drive
 * is listed or its handle is refused, -2 when the table of contents cannot be read, and otherwise
 * the track count. They also cover how handles are released across open, reopen and close, and how
 * track extents follow from the table. Further tests check how a track is ripped into a WAV file
 * and how the drive's identity fields are trimmed and named.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "rip/cd_drive.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

// With no drive listed, no handle is ever requested, so the opened counter stays at zero.
TEST(CdDrive, NoDriveListed) {
    fake::DriveScript script;
    script.hasDrive = false;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    EXPECT_EQ(cd.open(), -1);
    EXPECT_EQ(cd.handle(), 0u);
    EXPECT_FALSE(cd.isOpen());
    EXPECT_EQ(drive.counters().handlesOpened.load(), 0);
}

// A refused handle gives the same -1 as no drive at all. Callers cannot tell the two apart by the
// result.
TEST(CdDrive, HandleRefused) {
    fake::DriveScript script;
    script.refuseHandle = true;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    EXPECT_EQ(cd.open(), -1);
    EXPECT_EQ(cd.handle(), 0u);
    EXPECT_FALSE(cd.isOpen());
}

// -2 is the only result that leaves a handle open. Once open() has returned at all, the caller
// must close().
TEST(CdDrive, UnreadableTocKeepsTheHandleUntilClose) {
    fake::DriveScript script;
    script.tocFails = true;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    EXPECT_EQ(cd.open(), -2);
    EXPECT_NE(cd.handle(), 0u);
    EXPECT_TRUE(cd.isOpen());
    EXPECT_EQ(drive.counters().handlesClosed.load(), 0);

    // After close, handle() still returns the old value. Only isOpen() tells whether the handle is
    // live. The bad-handle count of zero shows that close released the live handle exactly once.
    const HCDROM handle = cd.handle();
    EXPECT_EQ(cd.close(), 1);
    EXPECT_FALSE(cd.isOpen());
    EXPECT_EQ(cd.handle(), handle);
    EXPECT_EQ(drive.counters().handlesClosed.load(), 1);
    EXPECT_EQ(drive.counters().badHandleCalls.load(), 0);
}

// A second open releases the first handle: two opened, one closed, and the final close balances
// the count.
TEST(CdDrive, OpeningAgainReleasesTheEarlierHandle) {
    fake::ScriptedDrive drive(fake::ScriptedDrive::evenDisc(3, 100));
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), 3);
    ASSERT_EQ(cd.open(), 3);
    EXPECT_EQ(drive.counters().handlesOpened.load(), 2);
    EXPECT_EQ(drive.counters().handlesClosed.load(), 1);
    EXPECT_EQ(cd.close(), 1);
    EXPECT_EQ(drive.counters().badHandleCalls.load(), 0);
}

// readAddress takes the four bytes most significant first: {0, 0, 1, 0x2C} is 256 + 44 = 300.
// lbaAddresses() reports whether CdDrive switched the fake's table to frame numbers. With two
// 300-frame tracks, index 1 then spans frames 300 to 600.
TEST(CdDrive, AddressesAreBigEndianFrameNumbers) {
    const uint8_t bytes[][4] = {{0, 0, 1, 0x2C}, {0x01, 0x02, 0x03, 0x04}, {0xFF, 0, 0, 0}};
    EXPECT_EQ(readAddress(bytes[0]), 300u);
    EXPECT_EQ(readAddress(bytes[1]), 0x01020304u);
    EXPECT_EQ(readAddress(bytes[2]), 0xFF000000u);

    fake::ScriptedDrive drive(fake::ScriptedDrive::evenDisc(2, 300));
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), 2);
    EXPECT_TRUE(drive.lbaAddresses()) << "the table must be asked for frame numbers";
    uint32_t start = 0, length = 0;
    ASSERT_TRUE(cd.trackExtent(1, &start, &length));
    EXPECT_EQ(start, 300u);
    EXPECT_EQ(length, 300u);
}

// trackStarts are frame numbers in table order, and firstTrackNumber is what the table reports for
// the first of them. expectedCount is what open() must return. Extents are looked up by index from
// 0.
struct ExtentCase {
    const char* name;
    uint8_t firstTrackNumber;
    std::vector<uint32_t> trackStarts;
    uint32_t leadOut;
    int expectedCount;
    // index -> {start, length}, or no extent when length is UINT32_MAX
    std::vector<std::tuple<int, uint32_t, uint32_t>> extents;
};

void PrintTo(const ExtentCase& c, std::ostream* os) {
    *os << c.name;
}

class CdDriveExtents : public ::testing::TestWithParam<ExtentCase> {};

// Whatever the table says, no extent may reach past the lead-out.
TEST_P(CdDriveExtents, TracksEndAtTheNextStartOrTheLeadOut) {
    const ExtentCase& c = GetParam();
    fake::DriveScript script;
    script.firstTrackNumber = c.firstTrackNumber;
    script.trackStarts = c.trackStarts;
    script.leadOut = c.leadOut;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), c.expectedCount);
    for (const auto& [index, start, length] : c.extents) {
        SCOPED_TRACE(index);
        uint32_t gotStart = 0, gotLength = 0;
        // A length of kNone marks an index whose lookup must fail. Start and length are not
        // compared then.
        const bool valid = length != UINT32_MAX;
        ASSERT_EQ(cd.trackExtent(index, &gotStart, &gotLength), valid);
        if (valid) {
            EXPECT_EQ(gotStart, start);
            EXPECT_EQ(gotLength, length);
            EXPECT_LE(gotStart + gotLength, c.leadOut);
        }
    }
}

constexpr uint32_t kNone = UINT32_MAX;

// Indexes count from 0 even when the first track is numbered 5. The last track ends at the
// lead-out (180000 − 165000 = 15000). In TrackBeyondLeadOut, track 0 is cut at the lead-out (1500,
// not 2000). Track 1 starts beyond it and has no extent, though open() still counts it. With no
// tracks, open() returns 0 and index 0 fails.
INSTANTIATE_TEST_SUITE_P(
    Tables, CdDriveExtents,
    ::testing::Values(
        ExtentCase{
            "TwelveTracks",
            1,
            {0, 15000, 30000, 45000, 60000, 75000, 90000, 105000, 120000, 135000, 150000, 165000},
            180000,
            12,
            {{0, 0, 15000}, {11, 165000, 15000}, {12, 0, kNone}, {-1, 0, kNone}}},
        ExtentCase{"FirstTrackFive",
                   5,
                   {0, 1000},
                   2500,
                   2,
                   {{0, 0, 1000}, {1, 1000, 1500}, {2, 0, kNone}}},
        ExtentCase{"TrackBeyondLeadOut", 1, {0, 2000}, 1500, 2, {{0, 0, 1500}, {1, 0, kNone}}},
        ExtentCase{"NoTracks", 1, {}, 0, 0, {{0, 0, kNone}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Index 1 runs from frame 40 to the lead-out at 70, so the file holds 30 frames after the header.
// The first is the fake's frame 40, the last its frame 69, and no read goes past the lead-out.
TEST(CdDrive, RipTrackWritesTheTrackFromItsOwnStart) {
    ScratchDir dir;
    fake::DriveScript script;
    script.firstTrackNumber = 5;
    script.trackStarts = {0, 40};
    script.leadOut = 70;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), 2);

    RipParams params;
    // ripTrack appends ".wav" to basePath.
    params.basePath = dir.file("t");
    params.trackIndex = 1;
    ASSERT_EQ(cd.ripTrack(params), 0);
    const std::vector<uint8_t> file = readFileBytes(dir.file("t.wav"));
    ASSERT_EQ(file.size(), kWavHeaderSize + 30 * kBytesPerCdFrame);
    std::vector<uint8_t> frame(kBytesPerCdFrame);
    fake::fillFrame(40, frame.data());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), file.begin() + kWavHeaderSize));
    fake::fillFrame(69, frame.data());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), file.end() - kBytesPerCdFrame));
    EXPECT_EQ(drive.counters().readsPastLeadOut.load(), 0);

    // Out-of-range indexes fail with -1 before any file is created.
    for (int index : {-1, 2, 255}) {
        params.trackIndex = index;
        params.basePath = dir.file("out-of-range");
        EXPECT_EQ(cd.ripTrack(params), -1);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out-of-range.wav")));
    }
    EXPECT_EQ(cd.close(), 1);
    params.trackIndex = 0;
    EXPECT_EQ(cd.ripTrack(params), -1) << "a closed drive reads nothing";
    // Every handle opened in this test has been closed again.
    EXPECT_EQ(drive.counters().handlesOpened.load(), drive.counters().handlesClosed.load());
}

// The drive's INQUIRY answer as the log and the settings name it: the
// fixed-width fields' padding taken off, what is not printable replaced.
TEST(DriveIdentity, FieldsAreTrimmedAndNamedAsPeopleReadThem) {
    struct Case {
        const char* name;
        std::string field;
        std::string trimmed;
    };
    // Spaces and NULs are taken off both ends, and inner runs of spaces are kept. Each control or
    // high byte becomes one '?'. A field of only padding trims to "".
    const Case cases[] = {
        {"space padding", "PLEXTOR ", "PLEXTOR"},
        {"padding on both sides", "  DVDR   PX-716A  ", "DVDR   PX-716A"},
        {"NUL padding", std::string("1.11\0\0\0\0", 8), "1.11"},
        {"all padding", "        ", ""},
        {"not printable",
         "A\x01"
         "B\xC3",
         "A?B?"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimInquiryField(c.field.data(), c.field.size()), c.trimmed);
    }
    // describe() joins vendor and model and adds the revision in brackets. Empty vendor and model
    // drop out entirely, leaving "(revision 1.0)". modelKey() turns each of [ ] = ; # into '_', so
    // "A[B]" + "C=D;E#" gives "A_B_ C_D_E_".
    const DriveIdentity plextor{"PLEXTOR", "DVDR   PX-716A", "1.11"};
    EXPECT_EQ(plextor.describe(), "PLEXTOR DVDR   PX-716A (revision 1.11)");
    EXPECT_EQ(plextor.modelName(), "PLEXTOR DVDR   PX-716A");
    EXPECT_EQ((DriveIdentity{"", "", "1.0"}).describe(), "(revision 1.0)");
    EXPECT_EQ((DriveIdentity{"A[B]", "C=D;E#", ""}).modelKey(), "A_B_ C_D_E_");
    EXPECT_TRUE(DriveIdentity{}.empty());
    EXPECT_EQ(DriveIdentity{}.describe(), "");
}

// The identity is read only while the drive is open and is dropped again on close.
TEST(CdDrive, AsksTheOpenDriveForItsIdentity) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(2, 100);
    script.identity = {"ACME", "CD-9000", "2.01"};
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    EXPECT_TRUE(cd.driveIdentity().empty()) << "nothing is asked before the drive is open";
    ASSERT_EQ(cd.open(), 2);
    EXPECT_EQ(cd.driveIdentity(), script.identity);
    cd.close();
    EXPECT_TRUE(cd.driveIdentity().empty());
}

}  // namespace
