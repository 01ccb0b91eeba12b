/*
 * Turns the per-track progress events of the rip and encode stages into a time-left estimate.
 * progress feeds two StageTally objects and, through advance, adds up how long the encoders were
 * busy. secondsLeft reads those totals against the injected clock. setTracks or setTracksOf must
 * come first so the tallies know each track's size.
 */
#include "time_left.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "pipeline/track_audio.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;

namespace {

// Below this the rates are mostly start-up noise.
constexpr double kLeastEncodeSeconds = 0.3;
constexpr double kLeastRipSeconds = 0.1;

}  // namespace

double TimeLeftEstimate::steadySeconds() {
    // Counted from the steady clock's own epoch, so only the difference between two calls means
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TimeLeftEstimate::TimeLeftEstimate(Clock clock) : clock_(std::move(clock)) {}

void TimeLeftEstimate::setTracks(const std::vector<uint64_t>& bytes) {
    rip_.reset(bytes);
    encode_.reset(bytes);
}

void TimeLeftEstimate::setTracksOf(const RipRequest& request) {
    // Track numbers in later progress events are job indices: entry i holds the audio of job i.
    std::vector<uint64_t> bytes;
    for (size_t i = 0; i < request.jobs.size(); ++i) {
        bytes.push_back(trackAudioBytes(request, static_cast<int32_t>(i)));
    }
    setTracks(bytes);
}

std::string clockText(std::chrono::seconds duration) {
    // Negative durations show as 0:00; 59 s gives "0:59" and 3600 s gives "1:00:00".
    const long long total = std::max<long long>(0, duration.count());
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    }
    return buffer;
}

void TimeLeftEstimate::advance(double now) {
    // Credits the stretch since the last event to the tracks that were encoding during it, so
    // progress must call this before it changes encoding_. With two tracks encoding for 3 s,
    // encodeBusy_ grows by 3 and encodeTrackSeconds_ by 6.
    if (!encoding_.empty() && now > lastEvent_) {
        encodeBusy_ += now - lastEvent_;
        encodeTrackSeconds_ += (now - lastEvent_) * static_cast<double>(encoding_.size());
    }
    lastEvent_ = now;
}

void TimeLeftEstimate::progress(Stage stage, int32_t track, double done, bool ended) {
    const double now = clock_();
    advance(now);
    if (stage == Stage::Rip) {
        if (!ripStartedAt_) {
            ripStartedAt_ = now;
        }
        ended ? rip_.end(track, done) : rip_.progress(track, done);
        return;
    }
    if (ended) {
        encode_.end(track, done);
        encoding_.erase(track);
    } else if (!encode_.hasEnded(track)) {
        encode_.progress(track, done);
        encoding_.insert(track);
    }
}

std::optional<double> TimeLeftEstimate::secondsLeft() const {
    const double now = clock_();
    const double encodeLeft = encode_.remainingBytes();
    if (!ripStartedAt_ || (encodeLeft <= 0 && rip_.remainingBytes() <= 0)) {
        return std::nullopt;
    }
    // The encoders' time up to now, the stretch since the last event included.
    const double busy = encodeBusy_ + (encoding_.empty() ? 0.0 : std::max(0.0, now - lastEvent_));
    const double trackSeconds = encodeTrackSeconds_ + (std::max(0.0, now - lastEvent_) *
                                                       static_cast<double>(encoding_.size()));
    const double encoded = encode_.doneBytes();
    if (busy < kLeastEncodeSeconds || encoded <= 0) {
        return std::nullopt;
    }
    // All encoders together, and one encoder on one track.
    const double encodeRate = encoded / busy;
    // Each busy second counts once per track in trackSeconds, so trackRate is at most encodeRate.
    // Two tracks encoded for 10 s giving 20 MB make 2 MB/s overall and 1 MB/s per track.
    const double trackRate = encoded / trackSeconds;

    // The encoders need this long for what is left, however they share it;
    // and no track is encoded faster than one encoder goes.
    double largestTrackLeft = 0;
    double lastTrackToRip = 0;
    for (size_t i = 0; i < encode_.trackCount(); ++i) {
        const auto track = static_cast<int32_t>(i);
        largestTrackLeft = std::max(largestTrackLeft, encode_.remainingBytes(track));
        // Later tracks overwrite earlier ones, so this ends as the weight of the highest-numbered
        // track not yet ripped.
        if (!rip_.hasEnded(track) && rip_.weight(track) > 0) {
            lastTrackToRip = rip_.weight(track);
        }
    }
    // With 10 MB left in all at 2 MB/s and 8 MB left on one track at 1 MB/s, the larger answer, 8
    // s, wins.
    double left = std::max(encodeLeft / encodeRate, largestTrackLeft / trackRate);

    const double ripLeft = rip_.remainingBytes();
    if (ripLeft > 0) {
        // Ripping takes this long yet, and its last track is encoded after.
        const double ripSeconds = now - *ripStartedAt_;
        if (ripSeconds < kLeastRipSeconds || rip_.doneBytes() <= 0) {
            return std::nullopt;
        }
        const double readRate = rip_.doneBytes() / ripSeconds;
        left = std::max(left, ripLeft / readRate + lastTrackToRip / trackRate);
    }
    return left;
}
