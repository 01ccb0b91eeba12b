/*
 * Parses an AccurateRip response into per-pressing blocks and judges ripped tracks against them.
 * The blocks lie end to end, each a 13-byte header (a track count, then three little-endian ids)
 * followed by 9 bytes per track (a confidence, then two checksums); the first bad block fails the
 * whole parse. verifyAccurateRip keeps, per track, the most trusted matching entry among pressings
 * whose ids equal the disc's. verifyAccurateRipEach runs it twice, with only v1 or only v2 sums,
 * so the two can be reported apart.
 */
#include "accuraterip_response.h"

#include <utility>

namespace tonvale::rip {

namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kEntrySize = 9;
constexpr int kMaxTracks = 99;
// id1 sums at most 99 track starts and the lead-out, none past 100 minutes.
constexpr uint32_t kMaxPlausibleId1 = 100 * 100 * 60 * 75;

uint32_t le32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The server answers a missing disc or a fault with a text page. No header
// reads as text: id1 stays below 2^26, so its last byte is below 4.
bool readsAsText(const uint8_t* data, size_t size) {
    // Only the first 16 bytes are looked at. Fewer than 4 bytes never count as text, so such a
    // scrap fails below as truncated.
    const size_t n = size < 16 ? size : 16;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        if (!(c >= 0x20 && c < 0x7F) && c != '\n' && c != '\r' && c != '\t') {
            return false;
        }
    }
    return n >= 4;
}

std::string textStart(const uint8_t* data, size_t size) {
    std::string text;
    // At most 40 characters for the message, with line breaks and tabs turned into spaces so it
    // stays on one line.
    for (size_t i = 0; i < size && text.size() < 40; ++i) {
        const char c = static_cast<char>(data[i]);
        text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return text;
}

}  // namespace

bool parseAccurateRipResponse(const uint8_t* data, size_t size,
                              std::vector<AccurateRipPressing>* pressings, std::string* error) {
    pressings->clear();
    // Every failure clears what earlier blocks added, so a caller never sees a partial list.
    auto fail = [&](const std::string& why) {
        pressings->clear();
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (size == 0) {
        return fail("the AccurateRip response is empty");
    }
    if (readsAsText(data, size)) {
        return fail("not an AccurateRip response: it reads as text (\"" + textStart(data, size) +
                    "\")");
    }
    // Each pass consumes one whole block. Success needs the last block to end exactly at `size`;
    // any leftover fails as truncated.
    for (size_t at = 0; at < size;) {
        const size_t left = size - at;
        const std::string where = "the block at byte " + std::to_string(at);
        if (left < kHeaderSize) {
            return fail("the AccurateRip response is truncated: " + where + " has " +
                        std::to_string(left) + " of the 13 bytes of its header");
        }
        const uint8_t* block = data + at;
        const int count = block[0];
        if (count == 0 || count > kMaxTracks) {
            return fail("not an AccurateRip response: " + where + " claims " +
                        std::to_string(count) + " tracks");
        }
        AccurateRipPressing pressing;
        pressing.ids.audioTracks = count;
        pressing.ids.id1 = le32(block + 1);
        pressing.ids.id2 = le32(block + 5);
        pressing.ids.freedb = le32(block + 9);
        if (pressing.ids.id1 > kMaxPlausibleId1) {
            return fail("not an AccurateRip response: " + where + " gives the disc id " +
                        hex8(pressing.ids.id1) + ", larger than any disc's");
        }
        // For 12 tracks: 13 + 9 × 12 = 121 bytes.
        const size_t need = kHeaderSize + kEntrySize * count;
        if (left < need) {
            return fail("the AccurateRip response is truncated: " + where + " has " +
                        std::to_string(left) + " of its " + std::to_string(need) + " bytes (" +
                        std::to_string(count) + " tracks)");
        }
        for (int t = 0; t < count; ++t) {
            const uint8_t* entry = block + kHeaderSize + kEntrySize * t;
            pressing.tracks.push_back({entry[0], le32(entry + 1), le32(entry + 5)});
        }
        pressings->push_back(std::move(pressing));
        at += need;
    }
    return true;
}

std::string TrackVerdict::describe() const {
    // NotInDatabase breaks out to the final return, which also serves any value outside the enum.
    switch (result) {
        case Result::Accurate:
            return "accurately ripped (confidence " + std::to_string(confidence) + ")";
        case Result::Mismatch:
            return "mismatch";
        case Result::NotInDatabase:
            break;
    }
    return "not in database";
}

std::vector<TrackVerdict> verifyAccurateRip(const std::vector<AccurateRipPressing>& pressings,
                                            const AccurateRipIds& disc,
                                            const std::vector<RippedTrackSums>& sums) {
    std::vector<TrackVerdict> verdicts(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        TrackVerdict& verdict = verdicts[i];
        bool known = false;
        for (const AccurateRipPressing& pressing : pressings) {
            // Pressings of another disc, or too short to hold track i, say nothing about it.
            if (!(pressing.ids == disc) || i >= pressing.tracks.size()) {
                continue;
            }
            const AccurateRipEntry& entry = pressing.tracks[i];
            // Such an entry neither makes the track known nor can match it.
            if (entry.confidence == 0) {
                continue;
            }
            known = true;
            const bool v2 = entry.checksum == sums[i].v2;
            // The strict comparison keeps the first of equally trusted matches. Since confidence
            // starts at 0, the first match is always taken. A pressing of confidence 5 that fails
            // and one of 12 that equals v1 give Accurate, 12, matchedV2 false.
            if ((v2 || entry.checksum == sums[i].v1) && entry.confidence > verdict.confidence) {
                verdict.result = TrackVerdict::Result::Accurate;
                verdict.confidence = entry.confidence;
                verdict.matchedV2 = v2;
            }
        }
        // Known but never matched is Mismatch. A track that no pressing has data for stays
        // NotInDatabase with confidence 0.
        if (known && verdict.result != TrackVerdict::Result::Accurate) {
            verdict.result = TrackVerdict::Result::Mismatch;
        }
    }
    return verdicts;
}

std::vector<TrackVerdicts> verifyAccurateRipEach(const std::vector<AccurateRipPressing>& pressings,
                                                 const AccurateRipIds& disc,
                                                 const std::vector<RippedTrackSums>& sums) {
    // One sum in both slots makes each run compare against that sum alone.
    std::vector<RippedTrackSums> onlyV1;
    std::vector<RippedTrackSums> onlyV2;
    for (const RippedTrackSums& sum : sums) {
        onlyV1.push_back({sum.v1, sum.v1});
        onlyV2.push_back({sum.v2, sum.v2});
    }
    const std::vector<TrackVerdict> byV1 = verifyAccurateRip(pressings, disc, onlyV1);
    const std::vector<TrackVerdict> byV2 = verifyAccurateRip(pressings, disc, onlyV2);
    std::vector<TrackVerdicts> verdicts;
    for (size_t i = 0; i < sums.size(); ++i) {
        verdicts.push_back({byV1[i], byV2[i]});
        // The v2 verdict's flag is true exactly when its check matched.
        verdicts.back().v2.matchedV2 = byV2[i].result == TrackVerdict::Result::Accurate;
    }
    return verdicts;
}

}  // namespace tonvale::rip
