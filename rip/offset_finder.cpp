/*
 * Finds a drive's read offset by matching AccurateRip checksums. findReadOffset keeps only the
 * pressings whose ids match this disc's TOC. For each audio track with known checksums, it reads
 * the track plus maxOffset samples of margin on each side through readTrackWithMargin and
 * readFrames. slidingAccurateRipV1 turns those words into one v1 sum per candidate offset, and
 * accurateRipSumsAt sums again, in full, the offsets whose v1 sum is among the known ones, to
 * check v2 as well. A per-offset tally of agreeing tracks picks the result. One track buffer
 * serves every read, and the words vector is refilled for each track.
 */
#include "offset_finder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "disc_ids.h"

namespace tonvale::rip {

using tonvale::common::kBytesPerCdFrame;

namespace {

// A CD audio frame holds 588 stereo samples, so frame numbers and counts become sample positions
// by this factor.
constexpr uint64_t kSamplesPerFrame = 588;

// The sample numbers (from 1) the checksum takes in for a track of
// `samples` samples at `place`; `last` < `first` when none.
void countedRange(uint64_t samples, TrackPlace place, uint64_t* first, uint64_t* last) {
    // An only track is both first and last, so both ends are trimmed. A track no longer than
    // kAccurateRipSkippedAtEnd gets last 0, which is below first, so none of its samples are
    // counted.
    const bool isFirst = place == TrackPlace::First || place == TrackPlace::Only;
    const bool isLast = place == TrackPlace::Last || place == TrackPlace::Only;
    *first = isFirst ? kAccurateRipSkippedAtStart + 1 : 1;
    *last = isLast ? (samples > kAccurateRipSkippedAtEnd ? samples - kAccurateRipSkippedAtEnd : 0)
                   : samples;
}

// Reads `count` frames from `frame` into `out` with three attempts; false
// when the drive does not give them whole.
bool readFrames(const CdromApi& api, HCDROM handle, TRACKBUF* buffer, uint32_t frame,
                uint32_t count, uint8_t* out) {
    // A chunk is accepted only when the drive returns exactly the bytes asked for and they fit
    // inside the buffer; a short, failed or out-of-bounds answer just uses up an attempt.
    const uint64_t expected = uint64_t{count} * kBytesPerCdFrame;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // The request fields are set again on every attempt, so a retry never sees a len or
        // startOffset left from the failed one.
        buffer->startFrame = frame;
        buffer->numFrames = count;
        buffer->len = 0;
        buffer->startOffset = 0;
        if (api.readCdAudioLba(handle, buffer) == 1 && buffer->len == expected &&
            uint64_t{buffer->startOffset} + buffer->len <= buffer->maxLen) {
            // The audio starts at startOffset inside the buffer's data, not at its first byte.
            std::memcpy(out, TrackBufData(buffer) + buffer->startOffset, expected);
            return true;
        }
    }
    return false;
}

// The track's audio with `margin` samples on each side, as words; what lies
// outside the disc is silence. False when a read failed or a stop came.
bool readTrackWithMargin(const CdromApi& api, const CdDrive& drive, TRACKBUF* buffer,
                         uint32_t start, uint32_t length, uint32_t leadOut, int margin,
                         const std::function<bool()>& stop, std::vector<uint32_t>* words) {
    // Sample bounds in the whole disc's numbering, widened by margin: with start 0 and margin
    // 3000, firstSample is -3000.
    const int64_t firstSample = int64_t{start} * kSamplesPerFrame - margin;
    const int64_t endSample = (int64_t{start} + length) * kSamplesPerFrame + margin;
    // Zero-filled first, so margin samples before frame 0 or past the lead-out, which are never
    // read, stay silence.
    words->assign(static_cast<size_t>(endSample - firstSample), 0);
    // Floor of firstSample over 588, clamped to frame 0 so that no negative frame is ever
    // requested.
    const int64_t firstFrame =
        std::max<int64_t>(firstSample / int64_t{kSamplesPerFrame} - (firstSample < 0 ? 1 : 0), 0);
    // Ceiling of endSample over 588, so a partly wanted last frame is still read, clamped to the
    // lead-out.
    const int64_t endFrame =
        std::min<int64_t>((endSample + kSamplesPerFrame - 1) / kSamplesPerFrame, int64_t{leadOut});
    std::vector<uint8_t> chunk(kFramesPerRead * kBytesPerCdFrame);
    for (int64_t frame = firstFrame; frame < endFrame; frame += kFramesPerRead) {
        // The stop is checked before each chunk, so a stop never waits for the whole track to be
        // read.
        if (stop && stop()) {
            return false;
        }
        const auto count =
            static_cast<uint32_t>(std::min<int64_t>(kFramesPerRead, endFrame - frame));
        if (!readFrames(api, drive.handle(), buffer, static_cast<uint32_t>(frame), count,
                        chunk.data())) {
            return false;
        }
        // The part of the chunk inside the wanted samples.
        const int64_t chunkFirst = frame * kSamplesPerFrame;
        // The first and last chunks may hold frames partly outside the wanted samples; only their
        // overlap is copied, at 4 bytes per sample.
        const int64_t from = std::max(chunkFirst, firstSample);
        const int64_t to = std::min<int64_t>(chunkFirst + count * kSamplesPerFrame, endSample);
        if (from < to) {
            std::memcpy(words->data() + (from - firstSample),
                        chunk.data() + (from - chunkFirst) * 4, static_cast<size_t>(to - from) * 4);
        }
    }
    return true;
}

}  // namespace

std::vector<uint32_t> slidingAccurateRipV1(const std::vector<uint32_t>& words,
                                           uint64_t trackSamples, TrackPlace place, int maxOffset) {
    // Index i holds offset i - maxOffset; a maxOffset of 3000 gives 6001 sums.
    const size_t offsets = 2 * static_cast<size_t>(maxOffset) + 1;
    std::vector<uint32_t> sums(offsets, 0);
    uint64_t first = 0;
    uint64_t last = 0;
    countedRange(trackSamples, place, &first, &last);
    // All-zero sums come back when nothing is counted or when words lacks the full margin;
    // otherwise no index below reads past words.
    if (last < first || words.size() < trackSamples + 2 * static_cast<uint64_t>(maxOffset)) {
        return sums;
    }
    // With y_j the j-th counted word at an offset and K of them, the sum is
    // U + (first - 1) T, where U = sum (j + 1) y_j and T = sum y_j. One step
    // on drops y_0 and takes in the word after the last:
    // U' = U - T + K x_next, T' = T - y_0 + x_next (all mod 2^32).
    const uint64_t count = last - first + 1;
    // K and first - 1 as 32-bit values, so the products wrap mod 2^32 like the sum itself.
    const auto k = static_cast<uint32_t>(count);
    const auto base = static_cast<uint32_t>(first - 1);
    size_t start = static_cast<size_t>(first - 1);  // y_0 at offset -maxOffset
    uint32_t u = 0;
    uint32_t t = 0;
    // Only the first offset is summed in full, with K multiplications.
    for (uint64_t j = 0; j < count; ++j) {
        const uint32_t w = words[start + j];
        u += static_cast<uint32_t>(j + 1) * w;
        t += w;
    }
    // With K = 3, words a, b, c and then d: U = a + 2b + 3c and T = a + b + c, so U - T + 3d = b +
    // 2c + 3d, which is the next offset's U.
    for (size_t i = 0;; ++i) {
        sums[i] = u + base * t;
        // Breaking before the last step keeps the highest read at words[last + 2 × maxOffset - 1],
        // inside the length checked above.
        if (i + 1 == offsets) {
            break;
        }
        const uint32_t next = words[start + count];
        u = u - t + k * next;
        t = t - words[start] + next;
        ++start;
    }
    return sums;
}

RippedTrackSums accurateRipSumsAt(const std::vector<uint32_t>& words, uint64_t trackSamples,
                                  TrackPlace place, int maxOffset, int offset) {
    TrackChecksums sums(trackSamples, place);
    // Sample 0 of the track read at `offset` sits at words[maxOffset + offset].
    const size_t from = static_cast<size_t>(maxOffset + offset);
    // An offset out of range or a words vector that is too short adds no bytes to sums.
    if (std::abs(offset) <= maxOffset && words.size() >= from + trackSamples) {
        sums.add(reinterpret_cast<const uint8_t*>(words.data() + from),
                 static_cast<size_t>(trackSamples) * 4);
    }
    return {sums.accurateRipV1(), sums.accurateRipV2()};
}

OffsetSearch findReadOffset(const CdromApi& api, const CdDrive& drive,
                            const std::vector<AccurateRipPressing>& pressings, int maxOffset,
                            int maxTracks, const std::function<bool()>& stop) {
    OffsetSearch search;
    // Only pressings whose AccurateRip ids equal the ones computed from this disc's TOC are
    // compared.
    const AccurateRipIds ids = accurateRipIds(discTocOf(drive));
    std::vector<const AccurateRipPressing*> ours;
    for (const AccurateRipPressing& pressing : pressings) {
        if (pressing.ids == ids) {
            ours.push_back(&pressing);
        }
    }
    if (ours.empty()) {
        search.problem = "the response is not this disc's; this disc's is " + ids.fileName();
        return search;
    }
    const TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    if (buffer == nullptr) {
        search.problem = "out of memory";
        return search;
    }
    // The TOC entry after the last track is taken as the lead-out, the end of the frames that can
    // be read.
    const uint32_t leadOut = readAddress(drive.toc().tracks[drive.trackCount()].addr);
    const size_t offsets = 2 * static_cast<size_t>(maxOffset) + 1;
    // agreeing[i] counts the tried tracks whose v1 sum at offset i - maxOffset is among the known
    // checksums.
    std::vector<int> agreeing(offsets, 0);
    // Per track tried, at each offset where its v1 sum agrees: whether its
    // v2 sum does as well. Only these few offsets are summed whole again,
    // while the track's words are at hand.
    std::vector<std::map<int, bool>> v1Agrees;
    std::vector<uint32_t> words;
    int audioIndex = -1;
    // maxTracks limits the tracks tried, not the tracks visited: tracks skipped for lack of
    // checksums or extent do not count.
    for (int track = 0; track < drive.trackCount() && static_cast<int>(v1Agrees.size()) < maxTracks;
         ++track) {
        if (drive.isDataTrack(track)) {
            continue;
        }
        // pressing->tracks is indexed by this count of audio tracks, which data tracks, skipped
        // above, never raise.
        ++audioIndex;
        std::set<uint32_t> known;
        for (const AccurateRipPressing* pressing : ours) {
            const auto at = static_cast<size_t>(audioIndex);
            // Checksums of every matching pressing are pooled; those with confidence 0 are left
            // out.
            if (at < pressing->tracks.size() && pressing->tracks[at].confidence > 0) {
                known.insert(pressing->tracks[at].checksum);
            }
        }
        uint32_t start = 0;
        uint32_t length = 0;
        if (known.empty() || !drive.trackExtent(track, &start, &length) || length == 0) {
            continue;
        }
        const uint64_t samples = uint64_t{length} * kSamplesPerFrame;
        const TrackPlace place = drive.audioTrackPlace(track);
        if (!readTrackWithMargin(api, drive, buffer.get(), start, length, leadOut, maxOffset, stop,
                                 &words)) {
            // A read that fails because a stop was asked is reported as stopped rather than as an
            // unreadable track; the tallies so far are dropped.
            search.problem = stop && stop()
                                 ? "stopped"
                                 : "track " + std::to_string(track + 1) + " could not be read";
            return search;
        }
        const std::vector<uint32_t> sums = slidingAccurateRipV1(words, samples, place, maxOffset);
        std::map<int, bool> agrees;
        for (size_t i = 0; i < offsets; ++i) {
            if (known.count(sums[i]) > 0) {
                const int offset = static_cast<int>(i) - maxOffset;
                const RippedTrackSums whole =
                    accurateRipSumsAt(words, samples, place, maxOffset, offset);
                agrees[offset] = known.count(whole.v2) > 0;
                // A track counts toward the tally on its v1 sum alone; the v2 result only feeds
                // confirmedByV2.
                ++agreeing[i];
            }
        }
        v1Agrees.push_back(std::move(agrees));
    }
    search.tracksTried = static_cast<int>(v1Agrees.size());
    if (v1Agrees.empty()) {
        search.problem = "the response has no checksums for this disc's tracks";
        return search;
    }
    // Starting from offset 0, the highest tally wins, and equal tallies keep the one nearer 0. Of
    // two at the same distance, the negative one, met first, stays. Tallies of 3 at -6 and +6 and
    // 2 at 0 give -6.
    size_t best = static_cast<size_t>(maxOffset);
    for (size_t i = 0; i < offsets; ++i) {
        const int distance = std::abs(static_cast<int>(i) - maxOffset);
        const int bestDistance = std::abs(static_cast<int>(best) - maxOffset);
        if (agreeing[i] > agreeing[best] ||
            (agreeing[i] == agreeing[best] && distance < bestDistance)) {
            best = i;
        }
    }
    search.offset = static_cast<int>(best) - maxOffset;
    search.tracksAgreeing = agreeing[best];
    // Set when any tried track's v2 sum also matched at the chosen offset.
    for (const std::map<int, bool>& agrees : v1Agrees) {
        const auto at = agrees.find(search.offset);
        search.confirmedByV2 = search.confirmedByV2 || (at != agrees.end() && at->second);
    }
    // When no track agreed anywhere, the offset stays 0 and found is false.
    search.found = agreeing[best] > 0;
    return search;
}

std::string signedOffsetText(int offset) {
    // Only positive offsets get a sign added, since std::to_string already writes the minus of a
    // negative one.
    return (offset > 0 ? "+" : "") + std::to_string(offset);
}

}  // namespace tonvale::rip
