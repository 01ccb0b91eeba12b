// The look at a Nero image's trailer and chunk table that comes before
// libcdio's: images from the disc-image generator damaged one field at a
// time, tables built here for the chunk kinds the generator does not write,
// and the same images opened through the CD-access library, which must
// refuse them rather than crash inside libcdio.
#include "platform/cdrom/nrg_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/audio_format.h"
#include "platform/cdrom/check_disc_image.h"
#include "rip/cd_drive.h"
#include "tests/fakes/scratch_dir.h"
#include "tools/discgen/disc_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low `size` bytes of value, most significant first, and drops the higher ones:
// putBig(out, 0x0102, 4) appends 00 00 01 02, while putBig(out, 0x0102, 1) appends only 02.
void putBig(Bytes& out, uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Overwrites a field that already exists, filling it from its last byte backward while shifting
// value right. bytes.at throws when the field runs past the buffer, so a damage aimed outside the
// image fails loudly instead of writing beyond it.
void setBig(Bytes& bytes, size_t at, uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i, value >>= 8) {
        bytes.at(at + i) = static_cast<uint8_t>(value);
    }
}

// Reads a big-endian field of up to 8 bytes, the inverse of setBig. Chunk sizes, table offsets and
// LSNs in these images are all read this way.
uint64_t getBig(const Bytes& bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

// A chunk takes 8 + payload size bytes: a 4-byte id, a 4-byte big-endian payload size, then the
// payload.
Bytes chunk(const char* id, const Bytes& payload) {
    Bytes out(id, id + 4);
    putBig(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The problem found in `bytes`, through a reader that fails the test when
// asked for anything outside the image.
std::string problemOf(const Bytes& bytes) {
    return nrgLayoutProblem(bytes.size(), [&bytes](uint64_t offset, void* out, size_t size) {
        EXPECT_LE(offset, bytes.size());
        EXPECT_LE(size, bytes.size() - std::min<uint64_t>(offset, bytes.size()));
        // The expectations above only record a failure, so the read must still be refused here.
        // offset is checked first so that bytes.size() - offset cannot wrap.
        if (offset > bytes.size() || size > bytes.size() - offset) {
            return false;
        }
        std::memcpy(out, bytes.data() + offset, size);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Generated images, damaged one field at a time.

// A generated image and where its chunks lie.
class GeneratedNrg {
  public:
    // The CD-Text titles make the generator write a CDTX chunk, which CdtxNotWholePacks needs to
    // find.
    GeneratedNrg() {
        DiscImagePlan disc;
        disc.trackSeconds = {1.0, 1.0, 0.5};
        disc.cdTextTitles = {"Album", "One", "Two", "Three"};
        EXPECT_TRUE(writeNrgImage(dir_.file("disc.nrg"), disc));
        bytes = readFileBytes(dir_.file("disc.nrg"));
        // The trailer is 12 bytes, `NER5` followed by the 8-byte offset of the chunk table, so
        // that offset is the file's last 8 bytes.
        tableOffset = getBig(bytes, bytes.size() - 8, 8);
    }

    // The offset of the header of the chunk `id`.
    size_t chunkAt(const char* id) const {
        // Steps from header to header by 8 + payload size and stops before the 12-byte trailer. It
        // therefore finds a chunk only while every size before it is intact, which is why each
        // damage looks its chunk up before changing a size.
        for (size_t at = tableOffset; at + 8 <= bytes.size() - 12;
             at += 8 + getBig(bytes, at + 4, 4)) {
            if (std::memcmp(bytes.data() + at, id, 4) == 0) {
                return at;
            }
        }
        // Offset 0 lies in the frames, so a damage applied after this failure edits audio rather
        // than the table.
        ADD_FAILURE() << "no chunk " << id;
        return 0;
    }

    Bytes bytes;
    uint64_t tableOffset = 0;
    // Lives as long as the image, so the test can write the damaged bytes back as disc.nrg in the
    // same directory.
    ScratchDir dir_;
};

struct Damage {
    const char* name;
    std::function<void(GeneratedNrg&)> apply;
    // Matched as a substring of the problem text.
    const char* said;  // a part of the reason given
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

constexpr size_t kPayload = 8;  // from a chunk's header to its payload

// Each entry edits one field of a fresh generated image. A CUEX entry is 8 bytes: control, track,
// index, a zero byte and a 4-byte LSN. Entry 0 is the lead-in, entries 1 and 2 are index 0 and 1
// of track 1, and entry 3 is index 0 of track 2. DAOX payload bytes 20 and 21 are the first and
// last track numbers.
const Damage kDamages[] = {
    {"NoTrailer", [](GeneratedNrg& n) { std::memcpy(&n.bytes[n.bytes.size() - 12], "NERX", 4); },
     "no NRG trailer"},
    {"TableOffsetPastTheEnd",
     [](GeneratedNrg& n) { setBig(n.bytes, n.bytes.size() - 8, n.bytes.size() + 4096, 8); },
     "is not before its trailer"},
    {"TableOffsetAtTheTrailer",
     [](GeneratedNrg& n) { setBig(n.bytes, n.bytes.size() - 8, n.bytes.size() - 12, 8); },
     "is not before its trailer"},
    {"TableOffsetHuge", [](GeneratedNrg& n) { setBig(n.bytes, n.bytes.size() - 8, ~0ull, 8); },
     "is not before its trailer"},
    {"TableTheWholeFile", [](GeneratedNrg& n) { setBig(n.bytes, n.bytes.size() - 8, 0, 8); },
     "more than 65536"},
    {"TableOffsetIntoTheFrames",
     [](GeneratedNrg& n) { setBig(n.bytes, n.bytes.size() - 8, n.tableOffset - 2352, 8); },
     "past its table"},
    {"ChunkSizePastTheTable",
     [](GeneratedNrg& n) { setBig(n.bytes, n.chunkAt("CUEX") + 4, 0x7FFFFFF0, 4); },
     "past its table"},
    {"ChunkSizeLandsInsideAChunk",
     [](GeneratedNrg& n) { setBig(n.bytes, n.chunkAt("SINF") + 4, 12, 4); }, "is 12 bytes, not 4"},
    {"CuexNotWholeEntries",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("CUEX");
         // A size 4 bytes short is no multiple of 8. The chunks after it are not moved.
         setBig(n.bytes, at + 4, getBig(n.bytes, at + 4, 4) - 4, 4);
     },
     "8-byte entries"},
    {"CuexOddEntries",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("CUEX");
         // Dropping one whole entry leaves an odd count: the lead-in, two entries per track and
         // the lead-out make 8 entries for these three tracks, and 7 after this change.
         setBig(n.bytes, at + 4, getBig(n.bytes, at + 4, 4) - 8, 4);
     },
     "not an even number"},
    {"CuexLeadInNotAtMinus150",
     [](GeneratedNrg& n) { setBig(n.bytes, n.chunkAt("CUEX") + kPayload + 4, 0, 4); }, "not -150"},
    {"CuexUnknownAddressForm",
     [](GeneratedNrg& n) { n.bytes[n.chunkAt("CUEX") + kPayload + 2 * 8 + 2] = 0x21; },
     "unknown address form"},
    {"CuexTrackWithoutAnEnd",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("CUEX") + kPayload;
         // Entry 3, index 0 of track 2, is given track 1's number from entry 2.
         n.bytes[at + 3 * 8 + 1] = n.bytes[at + 2 * 8 + 1];
     },
     "of the same track"},
    {"CuexTrackEndsBeforeItStarts",
     [](GeneratedNrg& n) {
         // Read as a signed LSN, 0xFFFFFF00 is -256, earlier than the -150 lead-in.
         setBig(n.bytes, n.chunkAt("CUEX") + kPayload + 3 * 8 + 4, 0xFFFFFF00, 4);
     },
     "outside a disc"},
    {"CuexLeadOutPastTheFrames",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("CUEX");
         // The lead-out is the last 8-byte entry. Moving it 10 frames on puts the disc's end past
         // the frames the image holds.
         const size_t last = at + kPayload + getBig(n.bytes, at + 4, 4) - 8;
         setBig(n.bytes, last + 4, getBig(n.bytes, last + 4, 4) + 10, 4);
     },
     "past the 188 frames it holds"},
    {"DaoxShorterThanItsTracks",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("DAOX");
         // The chunk is now one 42-byte record short of the three tracks its header still names.
         setBig(n.bytes, at + 4, getBig(n.bytes, at + 4, 4) - 42, 4);
     },
     "too short for 3 track records of 42 bytes"},
    {"DaoxShorterThanItsHeader",
     [](GeneratedNrg& n) { setBig(n.bytes, n.chunkAt("DAOX") + 4, 20, 4); },
     "shorter than its 22-byte header"},
    {"DaoxLastTrackBeforeFirst",
     [](GeneratedNrg& n) { n.bytes[n.chunkAt("DAOX") + kPayload + 21] = 0; },
     "names tracks 1 to 0"},
    {"DaoxMoreTracksThanItHolds",
     [](GeneratedNrg& n) { n.bytes[n.chunkAt("DAOX") + kPayload + 21] = 9; },
     "too short for 9 track records"},
    {"SinfCountTooLarge",
     [](GeneratedNrg& n) { setBig(n.bytes, n.chunkAt("SINF") + kPayload, 1000, 4); },
     "1000 tracks in a session"},
    {"CdtxNotWholePacks",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("CDTX");
         setBig(n.bytes, at + 4, getBig(n.bytes, at + 4, 4) - 1, 4);
     },
     "not whole 18-byte CD-Text packs"},
    {"UnknownChunk", [](GeneratedNrg& n) { std::memcpy(&n.bytes[n.chunkAt("SINF")], "SINX", 4); },
     "chunk `SINX` at byte"},
    {"UnprintableChunkId",
     [](GeneratedNrg& n) { std::memset(&n.bytes[n.chunkAt("SINF")], 0xFF, 4); },
     "chunk 0xffffffff"},
    {"TrailerIdInTheTable",
     [](GeneratedNrg& n) { std::memcpy(&n.bytes[n.chunkAt("SINF")], "NER5", 4); },
     "a trailer id inside the chunk table"},
    {"EndNotEmpty", [](GeneratedNrg& n) { setBig(n.bytes, n.chunkAt("END!") + 4, 4, 4); },
     "past its table"},
    {"NoEnd",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("END!");
         // Removes END!'s whole 8-byte header, so the table runs straight into the trailer.
         n.bytes.erase(n.bytes.begin() + static_cast<long>(at),
                       n.bytes.begin() + static_cast<long>(at + 8));
     },
     "no END! chunk"},
    {"TableEndsInAChunkHeader",
     [](GeneratedNrg& n) {
         const size_t at = n.chunkAt("END!");
         // Removes only END!'s size field, leaving 4 bytes of header before the trailer.
         n.bytes.erase(n.bytes.begin() + static_cast<long>(at + 4),
                       n.bytes.begin() + static_cast<long>(at + 8));
     },
     "ends inside a chunk header"},
};

class NrgDamage : public ::testing::TestWithParam<Damage> {};

// The same bytes are judged twice: first in memory through problemOf, then on disk by file. On
// disk the problem must come back behind the file name in backticks.
TEST_P(NrgDamage, IsRefusedWithItsReasonBeforeLibcdioReadsIt) {
    GeneratedNrg image;
    GetParam().apply(image);
    const std::string problem = problemOf(image.bytes);
    EXPECT_NE(problem.find(GetParam().said), std::string::npos) << problem;

    // Through the CD-access library, as a run opens it: refused, named,
    // and no crash inside libcdio.
    const std::string path = image.dir_.file("disc.nrg");
    writeFileBytes(path, image.bytes);
    const std::string refused = checkDiscImage(path);
    EXPECT_EQ(refused, "`disc.nrg`: " + problem);
}

INSTANTIATE_TEST_SUITE_P(Fields, NrgDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// An untouched generated image passes every check, and mayBeNrgFile takes it for a Nero image.
TEST(NrgLayout, GeneratedImagesHold) {
    GeneratedNrg image;
    EXPECT_EQ(problemOf(image.bytes), "");
    const std::string path = image.dir_.file("disc.nrg");
    EXPECT_EQ(nrgFileProblem(path), "");
    EXPECT_EQ(checkDiscImage(path), "");
    EXPECT_TRUE(mayBeNrgFile(path));
}

TEST(NrgLayout, FilesTooShortOrUnreadable) {
    // 0, 1 and 11 bytes are all short of the 12-byte trailer, whatever they hold.
    for (size_t size : {0, 1, 11}) {
        SCOPED_TRACE(size);
        EXPECT_NE(problemOf(Bytes(size, 'N')).find("too short for an NRG trailer"),
                  std::string::npos);
    }
    GeneratedNrg image;
    // The file is large enough but every read fails, which gives a different reason from a file
    // that is too short.
    const auto failing = [](uint64_t, void*, size_t) { return false; };
    EXPECT_EQ(nrgLayoutProblem(image.bytes.size(), failing), "its NRG trailer cannot be read");
    // A reader that throws is a problem told, not an exception.
    const auto throwing = [](uint64_t, void*, size_t) -> bool { throw std::runtime_error("x"); };
    EXPECT_FALSE(nrgLayoutProblem(image.bytes.size(), throwing).empty());

    ScratchDir dir;
    EXPECT_NE(nrgFileProblem(dir.file("gone.nrg")).find("`gone.nrg` cannot be opened"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Tables built here: the chunk kinds of other writers and of older Nero.

constexpr uint32_t kFrame = 2352;

// `frames` zero frames, the chunks, END! and a trailer, new ("NER5") or old.
Bytes image(uint32_t frames, const std::vector<Bytes>& chunks, bool oldTrailer = false) {
    // The frames are zeros and the table starts right after them, so the trailer's offset is
    // frames * 2352. For example, 300 frames put it at 705600.
    Bytes out(size_t{frames} * kFrame, 0);
    const uint64_t table = out.size();
    for (const Bytes& c : chunks) {
        out.insert(out.end(), c.begin(), c.end());
    }
    const Bytes end = chunk("END!", {});
    out.insert(out.end(), end.begin(), end.end());
    // An old trailer is `NERO` with a 4-byte offset, 8 bytes in all. A new one is `NER5` with an
    // 8-byte offset, 12 bytes in all.
    out.insert(out.end(), {'N', 'E', 'R', static_cast<uint8_t>(oldTrailer ? 'O' : '5')});
    putBig(out, table, oldTrailer ? 4 : 8);
    return out;
}

// A CUEX of tracks from LSN 0 on, each `length` frames without a gap.
Bytes cuex(int tracks, int32_t length) {
    // cuex(2, 75) gives six entries: the lead-in and track 1 index 0 at -150, track 1 index 1 at
    // 0, track 2 index 0 and 1 at 75, and lead-out 0xAA at 150. Track numbers are written as plain
    // bytes, which equal BCD only below 10.
    Bytes entries;
    const auto entry = [&entries](uint8_t track, uint8_t index, int32_t lsn) {
        entries.insert(entries.end(), {0x01, track, index, 0});
        putBig(entries, static_cast<uint32_t>(lsn), 4);
    };
    entry(0, 0, -150);
    for (int t = 0; t < tracks; ++t) {
        entry(static_cast<uint8_t>(t + 1), 0, t == 0 ? -150 : t * length);
        entry(static_cast<uint8_t>(t + 1), 1, t * length);
    }
    entry(0xAA, 1, tracks * length);
    return chunk("CUEX", entries);
}

Bytes dao(const char* id, int tracks, size_t record) {
    // Only the fields the checks read are set: the payload size in bytes 0 to 3, first track 1 in
    // byte 20, the last track in byte 21, and mode 7 at byte 14 of each record. Everything else is
    // zero.
    Bytes payload(22 + tracks * record, 0);
    setBig(payload, 0, payload.size(), 4);
    payload[20] = 1;
    payload[21] = static_cast<uint8_t>(tracks);
    for (int t = 0; t < tracks; ++t) {
        payload[22 + t * record + 14] = 7;  // audio
    }
    return chunk(id, payload);
}

// A DAO chunk of `records` records whose header names tracks 1 to `last`.
Bytes daoNaming(const char* id, int records, int last, size_t record) {
    Bytes c = dao(id, records, record);
    // This is payload byte 21, past the 8-byte chunk header. The record count is left as it was,
    // so daoNaming("DAOI", 1, 2, 30) names two tracks but holds one 30-byte record.
    c[8 + 21] = static_cast<uint8_t>(last);
    return c;
}

// Track-at-once records of audio tracks, one after another from LSN 0.
Bytes etn(bool wide, const std::vector<uint32_t>& frames, uint32_t mode = 7,
          uint32_t frameSize = kFrame) {
    // A record is a byte offset, a byte length, the mode, the start LSN and a closing zero. In
    // ETN2 the offset, length and last field widen to 8 bytes. That makes records 4+4+4+4+4 = 20
    // bytes in ETNF and 8+8+4+4+8 = 32 bytes in ETN2.
    Bytes payload;
    uint64_t lsn = 0;
    for (uint32_t count : frames) {
        putBig(payload, lsn * frameSize, wide ? 8 : 4);
        putBig(payload, uint64_t{count} * frameSize, wide ? 8 : 4);
        putBig(payload, mode, 4);
        putBig(payload, lsn, 4);
        putBig(payload, 0, wide ? 8 : 4);
        lsn += count;
    }
    return chunk(wide ? "ETN2" : "ETNF", payload);
}

// CUES: the lead-in, then per track a pair of entries of that track, the
// second holding its length in pairs of frames.
Bytes cues(const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
    // The 8 zero bytes are the lead-in entry. For example, cues({{1, 1}, {2, 2}}) makes five
    // entries, 40 bytes in all: track 1 at LSN 0 with 10 in its second entry, and track 2 at LSN
    // 20 with 10 likewise.
    Bytes entries(8, 0);
    int32_t lsn = 0;
    for (const auto& [first, second] : pairs) {
        entries.insert(entries.end(), {0x41, first, 0, 0});
        putBig(entries, static_cast<uint32_t>(lsn), 4);
        entries.insert(entries.end(), {0x41, second, 0, 0});
        putBig(entries, 10, 4);
        lsn += 20;
    }
    return chunk("CUES", entries);
}

Bytes sized(const char* id, size_t size) {
    return chunk(id, Bytes(size, 0));
}

struct Built {
    const char* name;
    Bytes bytes;
    const char* said;  // empty when the table holds
};

void PrintTo(const Built& b, std::ostream* os) {
    *os << b.name;
}

class NrgBuilt : public ::testing::TestWithParam<Built> {};

TEST_P(NrgBuilt, TableIsJudged) {
    const std::string problem = problemOf(GetParam().bytes);
    // An empty expectation must be checked as no problem at all, since find locates the empty
    // string in any text.
    if (std::string(GetParam().said).empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().said), std::string::npos) << problem;
    }
}

std::vector<Built> builtTables() {
    // The CUEX images hold 150 frames before LSN 0, matching their lead-in at -150. The ETN images
    // place LSN 0 at byte 0 and carry no such frames.
    const uint32_t kSecond = 75;
    // A hundred one-frame tracks, and image(100, ...) holds exactly their frames, so only the
    // track count is at fault.
    std::vector<uint32_t> hundred(100, 1);
    return {
        {"OldTrailer", image(150 + 2 * kSecond, {cuex(2, kSecond), dao("DAOI", 2, 30)}, true), ""},
        {"DaoiShort",
         image(150 + 2 * kSecond, {cuex(2, kSecond), daoNaming("DAOI", 1, 2, 30)}, true),
         "too short for 2 track records of 30 bytes"},
        {"DaoBeforeAnyTrackNeedsOneRecord", image(150 + kSecond, {daoNaming("DAOX", 0, 1, 42)}),
         "too short for 1 track records"},
        {"CuexWithoutDaoHolds", image(150 + 2 * kSecond, {cuex(2, kSecond)}), ""},
        {"TwoTrackChunks", image(150 + 2 * kSecond, {cuex(1, kSecond), cuex(1, kSecond)}),
         "a second chunk of tracks"},
        {"TwoDaoChunks",
         image(150 + 2 * kSecond, {cuex(2, kSecond), dao("DAOX", 2, 42), dao("DAOX", 2, 42)}),
         "a second DAO chunk"},
        // libcdio frees the CD-Text record twice when its parser refuses
        // the packs (here: no block-size packs).
        {"CdTextLibcdioCannotRead",
         image(150 + kSecond, {cuex(1, kSecond), chunk("CDTX", Bytes(18, 0))}),
         "CD-Text packs libcdio cannot read"},
        {"CuexOfOnlyTheLeadInAndOut", image(150, {chunk("CUEX", Bytes(16, 0))}), "at least 4"},
        {"EtnfAudio", image(2 * kSecond, {etn(false, {kSecond, kSecond})}), ""},
        {"Etn2Audio", image(2 * kSecond, {etn(true, {kSecond, kSecond}), sized("MTYP", 4)}), ""},
        {"EtnfModeUnknown", image(kSecond, {etn(false, {kSecond}, 9)}), "unknown track mode 9"},
        {"Etn2ModeOnlyEtnfKnows", image(kSecond, {etn(true, {kSecond}, 6, 2336)}),
         "unknown track mode 6"},
        {"EtnfPastItsFrames", image(kSecond, {etn(false, {kSecond, 1})}), "past its frames"},
        {"EtnfNotWholeRecords", image(kSecond, {sized("ETNF", 30)}), "20-byte records"},
        {"Etn2NotWholeRecords", image(kSecond, {sized("ETN2", 40)}), "32-byte records"},
        {"EtnfMoreThan99Tracks", image(100, {etn(false, hundred)}), "100 tracks, more than 99"},
        {"CuesHolds", image(200, {cues({{1, 1}, {2, 2}})}), ""},
        {"CuesPairOfTwoTracks", image(200, {cues({{1, 2}})}), "of different tracks"},
        {"CuesTooFewEntries", image(200, {sized("CUES", 16)}), "not 3 or more"},
        {"MtypNotFourBytes", image(kSecond, {etn(false, {kSecond}), sized("MTYP", 3)}),
         "is 3 bytes, not 4"},
        {"NoTrack", image(kSecond, {sized("SINF", 4)}), "describes no track"},
    };
}

INSTANTIATE_TEST_SUITE_P(Tables, NrgBuilt, ::testing::ValuesIn(builtTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the built tables that hold make of libcdio: it opens them and finds
// their tracks where the table says.
TEST(NrgLayout, BuiltTablesThatHoldOpenInLibcdio) {
    ScratchDir dir;
    const uint32_t kSecond = 75;
    // An old-trailer CUEX with DAOI, and an ETN2: one table of each kind that holds.
    for (const Bytes& bytes :
         {image(150 + 2 * kSecond, {cuex(2, kSecond), dao("DAOI", 2, 30)}, true),
          image(2 * kSecond, {etn(true, {kSecond, kSecond})})}) {
        ASSERT_EQ(problemOf(bytes), "");
        writeFileBytes(dir.file("built.nrg"), bytes);
        EXPECT_EQ(checkDiscImage(dir.file("built.nrg")), "");
    }
}

TEST(NrgLayout, FilesLibcdioWouldTakeForNeroImages) {
    ScratchDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        bool nrg;
    };
    // 88 = 100 - 12 and 92 = 100 - 8 are where a new and an old trailer begin in a 100-byte file.
    Bytes withTrailer(100, 0);
    std::memcpy(&withTrailer[88], "NER5", 4);
    Bytes oldTrailer(100, 0);
    std::memcpy(&oldTrailer[92], "NERO", 4);
    // A .nrg name counts in either case, whatever the content. Otherwise a trailer id counts, and
    // so does a file under 12 bytes, while 4096 zero bytes named .img or .bin do not.
    const Case cases[] = {{"x.nrg", Bytes(4096, 1), true}, {"X.NRG", Bytes(4096, 1), true},
                          {"x.img", withTrailer, true},    {"x.iso", oldTrailer, true},
                          {"x.img", Bytes(11, 0), true},   {"x.img", Bytes(4096, 0), false},
                          {"x.bin", Bytes(4096, 0), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(dir.file(c.name), c.bytes);
        EXPECT_EQ(mayBeNrgFile(dir.file(c.name)), c.nrg);
        std::filesystem::remove(dir.file(c.name));
    }
    // Refused with the reason, whatever the name.
    writeFileBytes(dir.file("disc.img"), withTrailer);
    // The 8 bytes after withTrailer's NER5 are zero, so its table starts at byte 0 and the first
    // chunk id read is four zero bytes. find returning 0 means the message begins with the file
    // name.
    EXPECT_EQ(checkDiscImage(dir.file("disc.img")).find("`disc.img`: chunk 0x00000000"), 0u);
}

}  // namespace
