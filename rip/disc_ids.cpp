/*
 * Derives the identifiers that online databases know a disc by, from a table of contents kept as
 * absolute LBAs (lead-in included). DiscToc is built from the drive or from LSNs, and its helpers
 * separate the audio session from any trailing data tracks. The freedb ID is taken over every
 * track up to the disc's lead-out. The AccurateRip ids count audio tracks only. The MusicBrainz ID
 * covers the first session and is computed only for a table that isValid accepts.
 */
#include "disc_ids.h"

#include <discid/discid.h>

#include <cstdio>
#include <memory>

#include "cd_drive.h"

namespace tonvale::rip {

namespace {

constexpr uint32_t kFramesPerSecond = 75;
constexpr int kMaxTrackNumber = 99;

// Sum of decimal digits, 0 for 0: 2139 gives 15.
int digitSum(uint32_t n) {
    int sum = 0;
    for (; n > 0; n /= 10) {
        sum += static_cast<int>(n % 10);
    }
    return sum;
}

// One past the index of the last audio track; 0 without audio.
size_t audioSessionEnd(const DiscToc& toc) {
    // Walks back over trailing data tracks: [audio, audio, data] gives 2, an all-data disc gives
    // 0.
    size_t end = toc.tracks.size();
    while (end > 0 && toc.tracks[end - 1].data) {
        --end;
    }
    return end;
}

struct DiscIdDeleter {
    void operator()(DiscId* disc) const { discid_free(disc); }
};

}  // namespace

DiscToc DiscToc::fromLsns(const std::vector<uint32_t>& lsns, const std::vector<bool>& data,
                          uint32_t leadOutLsn, int firstTrackNumber) {
    DiscToc toc;
    toc.firstTrackNumber = firstTrackNumber;
    for (size_t i = 0; i < lsns.size(); ++i) {
        // A track with no entry in `data` counts as audio.
        toc.tracks.push_back({lsns[i] + kLeadInFrames, i < data.size() && data[i]});
    }
    toc.leadOut = leadOutLsn + kLeadInFrames;
    return toc;
}

int DiscToc::audioTrackCount() const {
    int count = 0;
    for (const TocTrack& track : tracks) {
        count += track.data ? 0 : 1;
    }
    return count;
}

bool DiscToc::isEnhanced() const {
    const size_t end = audioSessionEnd(*this);
    // Needs an audio first track and at least one trailing data track: [data, audio] or all-audio
    // discs are not enhanced.
    return end > 0 && end < tracks.size() && !tracks.front().data;
}

uint32_t DiscToc::audioLeadOut() const {
    if (!isEnhanced()) {
        return leadOut;
    }
    // A data track at LBA 200000 puts the audio lead-out at 188600; a start within the gap clamps
    // to 0 rather than wrapping.
    const uint32_t dataStart = tracks[audioSessionEnd(*this)].lba;
    return dataStart > kSessionGapFrames ? dataStart - kSessionGapFrames : 0;
}

TrackPlace DiscToc::accurateRipPlace(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= tracks.size() || tracks[index].data) {
        return TrackPlace::Middle;
    }
    // A track stays first only if no audio track lies before it, and last only if none lies after
    // it; data tracks are ignored both ways.
    bool first = true;
    bool last = true;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i].data) {
            first = first && static_cast<int>(i) >= index;
            last = last && static_cast<int>(i) <= index;
        }
    }
    if (first && last) {
        return TrackPlace::Only;
    }
    return first ? TrackPlace::First : last ? TrackPlace::Last : TrackPlace::Middle;
}

bool DiscToc::isValid(std::string* error) const {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (tracks.empty()) {
        return fail("the disc has no tracks");
    }
    // Together with the non-empty check, this keeps every track number between 1 and 99, so
    // musicBrainzId can index its 100-entry table safely.
    if (firstTrackNumber < 1 ||
        firstTrackNumber + static_cast<int>(tracks.size()) - 1 > kMaxTrackNumber) {
        return fail("track numbers " + std::to_string(firstTrackNumber) + " to " +
                    std::to_string(firstTrackNumber + tracks.size() - 1) +
                    " are not within 1 to 99");
    }
    if (tracks.front().lba < kLeadInFrames) {
        return fail("the first track starts inside the lead-in (LBA " +
                    std::to_string(tracks.front().lba) + ")");
    }
    for (size_t i = 1; i < tracks.size(); ++i) {
        if (tracks[i].lba <= tracks[i - 1].lba) {
            return fail("track " + std::to_string(firstTrackNumber + i) +
                        " does not start after the one before it");
        }
    }
    if (leadOut <= tracks.back().lba) {
        return fail("the lead-out (LBA " + std::to_string(leadOut) +
                    ") is not after the last track");
    }
    return true;
}

DiscToc discTocOf(const CdDrive& drive) {
    DiscToc toc;
    const int count = drive.trackCount();
    if (!drive.isOpen() || count <= 0) {
        return toc;
    }
    // Entry `count` of the drive's table is read as the lead-out, after the last track.
    toc.firstTrackNumber = drive.toc().firstTrack;
    for (int i = 0; i < count; ++i) {
        toc.tracks.push_back(
            {readAddress(drive.toc().tracks[i].addr) + kLeadInFrames, drive.isDataTrack(i)});
    }
    toc.leadOut = readAddress(drive.toc().tracks[count].addr) + kLeadInFrames;
    return toc;
}

uint32_t freedbId(const DiscToc& toc) {
    if (toc.tracks.empty()) {
        return 0;
    }
    int sum = 0;
    for (const TocTrack& track : toc.tracks) {
        // Each track adds the digit sum of its start in whole seconds: LBA 150 is 2 seconds and
        // adds 2.
        sum += digitSum(track.lba / kFramesPerSecond);
    }
    const uint32_t seconds =
        toc.leadOut / kFramesPerSecond - toc.tracks.front().lba / kFramesPerSecond;
    // The top byte holds the digit sum mod 255, the next 16 bits hold the playing time in seconds,
    // and the low byte holds the track count.
    return static_cast<uint32_t>(sum % 255) << 24 | (seconds & 0xFFFF) << 8 |
           static_cast<uint32_t>(toc.tracks.size() & 0xFF);
}

AccurateRipIds accurateRipIds(const DiscToc& toc) {
    AccurateRipIds ids;
    ids.freedb = freedbId(toc);
    const uint32_t leadOutLsn = toc.leadOut - kLeadInFrames;
    uint32_t number = 0;
    for (const TocTrack& track : toc.tracks) {
        if (track.data) {
            continue;
        }
        ++number;
        const uint32_t lsn = track.lba - kLeadInFrames;
        // Audio tracks at LSN 0 and 1000 with a lead-out at LSN 5000 give id1 = 6000 and id2 = 1×1
        // + 1000×2 + 5000×3 = 17001; an LSN of 0 weighs as 1 in id2. Both sums wrap mod 2^32.
        ids.id1 += lsn;
        ids.id2 += (lsn > 0 ? lsn : 1) * number;
    }
    ids.audioTracks = static_cast<int>(number);
    ids.id1 += leadOutLsn;
    ids.id2 += leadOutLsn * (number + 1);
    return ids;
}

std::string AccurateRipIds::fileName() const {
    char name[64];
    // The track count is padded to three digits and each id to eight lower-case hex digits.
    std::snprintf(name, sizeof name, "dBAR-%03d-%08x-%08x-%08x.bin", audioTracks, id1, id2, freedb);
    return name;
}

std::string musicBrainzId(const DiscToc& toc, std::string* error) {
    std::string why;
    if (!toc.isValid(&why)) {
        if (error != nullptr) {
            *error = why;
        }
        return {};
    }
    // Trailing data tracks lie in the second session, which does not count.
    const size_t end = toc.isEnhanced() ? audioSessionEnd(toc) : toc.tracks.size();
    // Index 0 takes the lead-out and index n takes track n's LBA, the layout discid_put reads;
    // unused entries stay 0.
    int offsets[100] = {};
    offsets[0] = static_cast<int>(toc.audioLeadOut());
    for (size_t i = 0; i < end; ++i) {
        offsets[toc.firstTrackNumber + i] = static_cast<int>(toc.tracks[i].lba);
    }
    const int last = toc.firstTrackNumber + static_cast<int>(end) - 1;
    std::unique_ptr<DiscId, DiscIdDeleter> disc(discid_new());
    if (!disc) {
        if (error != nullptr) {
            *error = "out of memory";
        }
        return {};
    }
    // discid_put returns 0 when it rejects the table, and its error message is passed on.
    if (discid_put(disc.get(), toc.firstTrackNumber, last, offsets) == 0) {
        if (error != nullptr) {
            *error = discid_get_error_msg(disc.get());
        }
        return {};
    }
    return discid_get_id(disc.get());
}

std::string hex8(uint32_t value) {
    char text[9];
    // Nine bytes fit the eight digits and the terminating null.
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace tonvale::rip
