/*
 * Turns a rip's results into text for the user. frameTime formats frame counts as m:ss.mmm,
 * stretchList joins runs of frames with their times, and failureText gives a phrase for each
 * failure. VerifyReport::describe, discLossText and RipOutcome::describe build their sentences
 * from these.
 */
#include "rip_outcome.h"

#include <cstdio>

#include "common/audio_format.h"

using namespace tonvale::common;

namespace tonvale::rip {

std::string frameTime(uint32_t frame) {
    // Milliseconds are truncated, not rounded, and minutes have no cap; frame 0 gives 0:00.000.
    const uint64_t millis = uint64_t{frame} * 1000 / kCdFramesPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu",
                  static_cast<unsigned long long>(millis / 60000),
                  static_cast<unsigned long long>(millis / 1000 % 60),
                  static_cast<unsigned long long>(millis % 1000));
    return text;
}

namespace {

// " 0:01.387 (frame 104, 26 frames), ..."
std::string stretchList(const std::vector<UnreadableStretch>& stretches) {
    std::string text;
    for (size_t i = 0; i < stretches.size(); ++i) {
        const UnreadableStretch& s = stretches[i];
        // The first entry starts with a space and the rest with a comma, so the list follows a
        // colon directly.
        text += (i == 0 ? " " : ", ") + frameTime(s.firstFrame) + " (frame " +
                std::to_string(s.firstFrame) + ", " + std::to_string(s.frameCount) +
                (s.frameCount == 1 ? " frame)" : " frames)");
    }
    return text;
}

const char* failureText(RipOutcome::Failure failure) {
    switch (failure) {
        case RipOutcome::Failure::CannotCreateFile:
            return "cannot create the file";
        case RipOutcome::Failure::WriteError:
            return "write error";
        case RipOutcome::Failure::LoudnessNotReached:
            return "the sample could not be brought to its loudness";
        case RipOutcome::Failure::DiscRemoved:
            return "the disc was removed";
        case RipOutcome::Failure::DiscChanged:
            return "the disc was changed (another disc is in the drive)";
        case RipOutcome::Failure::DriveError:
        case RipOutcome::Failure::None:
            break;
    }
    // None, DriveError and any value outside the cases above all come out as drive error.
    return "drive error";
}

}  // namespace

std::string VerifyReport::describe() const {
    if (agreed()) {
        return "verified: " + std::to_string(reads) + " reads agree";
    }
    return "reads differ after " + std::to_string(reads) + " reads:" + stretchList(differing);
}

std::string discLossText(const RipOutcome& outcome) {
    // Empty for any outcome that did not fail by losing the disc.
    return outcome.lostTheDisc() ? failureText(outcome.failure) : "";
}

std::string RipOutcome::describe() const {
    switch (result) {
        case Result::Whole:
            return "written whole";
        case Result::Cancelled:
            return "cancelled";
        case Result::SkippedDataTrack:
            return "skipped: a data track";
        case Result::Failed:
            return std::string("failed: ") + failureText(failure) +
                   (detail.empty() ? "" : " (" + detail + ")");
        // These two results build their text from unreadable and verify rather than from the
        // result value.
        case Result::WithUnreadableStretches:
        case Result::ReadsDiffer:
            break;
    }
    // verify->describe is reached only when differ is true, which needs verify to be present.
    const bool differ = verify && !verify->agreed();
    // With no stretches and no differing reads, the outcome reads as written whole.
    if (unreadable.empty()) {
        return differ ? "written, but its " + verify->describe() : "written whole";
    }
    const bool one = unreadable.size() == 1;
    std::string text = "written with " + std::to_string(unreadable.size()) +
                       (one ? " unreadable stretch, " : " unreadable stretches, ") +
                       (secureRead ? "silence or unverified audio" : "silence") +
                       (one ? " in its place:" : " in their place:") + stretchList(unreadable);
    // Two stretches read securely with differing reads give "written with 2 unreadable stretches,
    // silence or unverified audio in their place: ...; its reads differ after ...".
    return differ ? text + "; its " + verify->describe() : text;
}

}  // namespace tonvale::rip
