/*
 * Drives the CD library through a table of function pointers. open lists drives, takes a handle to
 * the first and reads the table of contents once into toc_. Track counts, extents, data flags and
 * each track's place among the audio tracks all derive from toc_. ripTrack turns a track index
 * into a frame range and hands it to extractFrames, with the lead-out as the disc's end.
 */
#include "cd_drive.h"

#include <algorithm>
#include <cstring>

namespace tonvale::rip {

namespace {

constexpr uint8_t kRequestVersion = 1;

}  // namespace

const CdromApi& cdromLibraryApi() {
    // Built once on first use. The last two entries fill the disc-text and drive-identity slots.
    static const CdromApi api{GetCDList,      GetCDHandle,   ModifyCDParms, ReadTOC,
                              ReadCDAudioLBA, CloseCDHandle, discTextOf,    driveIdentityOf};
    return api;
}

uint32_t readAddress(const uint8_t (&bytes)[4]) {
    // Big-endian: the bytes 00 00 01 2C give 300.
    return ((uint32_t{bytes[0]} * 256 + bytes[1]) * 256 + bytes[2]) * 256 + bytes[3];
}

CdDrive::CdDrive(const CdromApi& api) : api_(api) {}

HCDROM CdDrive::openFirstDrive() {
    // Zero-filled, so the capacity byte is 0: the library fills all it has.
    CDLIST list{};
    api_.getCdList(&list);
    // Handle 0, which open reports as -1.
    if (list.num == 0) {
        return 0;
    }
    const char* name = list.cd[0].name;
    // strnlen bounds the name by its field, so a name that fills the field without a terminator is
    // still read within it.
    deviceName_.assign(name, strnlen(name, sizeof list.cd[0].name));
    GETCDHAND request{};
    request.size = sizeof(GETCDHAND);
    request.ver = kRequestVersion;
    request.ha = list.cd[0].ha;
    request.tgt = list.cd[0].tgt;
    request.lun = list.cd[0].lun;
    return api_.getCdHandle(&request);
}

int CdDrive::open() {
    if (isOpen_) {
        close();  // a second open must not leak the first handle
    }
    // Cleared first, so a failed open reports no tracks.
    trackCount_ = 0;
    handle_ = openFirstDrive();
    if (handle_ == 0) {
        return -1;
    }
    isOpen_ = true;
    // Zeroed so that nothing from an earlier disc survives in it.
    std::memset(&toc_, 0, sizeof toc_);
    api_.modifyCdParms(handle_, CDP_MSF, 0);  // addresses as frame numbers
    // On -2, isOpen_ stays true with trackCount_ 0, so close() is still needed.
    if (api_.readToc(handle_, &toc_) != 1) {
        return -2;
    }
    trackCount_ = countTracks();
    return trackCount_;
}

// A disc need not start at track 1: the count runs from the first track
// number to the last, and one descriptor must remain for the lead-out.
int CdDrive::countTracks() const {
    const int first = toc_.firstTrack;
    const int last = toc_.lastTrack;
    if (last == 0 || first == 0 || last < first) {
        return 0;
    }
    // First track 2 and last 13 give 12. The cap keeps tracks[trackCount_] inside the array for
    // the lead-out.
    const int count = last - first + 1;
    return count < kTocDescriptors ? count : kTocDescriptors - 1;
}

uint32_t CdDrive::hiddenFrames() const {
    if (trackCount_ < 1 || isDataTrack(0)) {
        return 0;
    }
    // The descriptor after the last track is the lead-out. A first track at frame 150 gives 150
    // hidden frames.
    const uint32_t leadOut = readAddress(toc_.tracks[trackCount_].addr);
    return std::min(readAddress(toc_.tracks[0].addr), leadOut);
}

bool CdDrive::trackExtent(int trackIndex, uint32_t* startFrame, uint32_t* frameCount) const {
    // With no hidden audio, kHiddenTrackIndex falls through to the range check, which rejects it.
    if (trackIndex == kHiddenTrackIndex && hiddenFrames() > 0) {
        *startFrame = 0;
        *frameCount = hiddenFrames();
        return true;
    }
    if (trackIndex < 0 || trackIndex >= trackCount_) {
        return false;
    }
    const uint32_t leadOut = readAddress(toc_.tracks[trackCount_].addr);
    const uint32_t start = readAddress(toc_.tracks[trackIndex].addr);
    // For the last track this is the lead-out descriptor itself. Start 1000 and next 5000 give
    // 4000 frames.
    uint32_t end = readAddress(toc_.tracks[trackIndex + 1].addr);
    if (end > leadOut) {
        end = leadOut;
    }
    // Rejected so that frameCount never wraps below zero.
    if (start > end) {
        return false;
    }
    *startFrame = start;
    *frameCount = end - start;
    return true;
}

DiscText CdDrive::discText() const {
    if (!isOpen_ || api_.discText == nullptr) {
        return {};
    }
    return api_.discText(handle_);
}

DriveIdentity CdDrive::driveIdentity() const {
    if (!isOpen_ || api_.driveIdentity == nullptr) {
        return {};
    }
    return api_.driveIdentity(handle_);
}

bool CdDrive::isDataTrack(int trackIndex) const {
    constexpr uint8_t kDataControlBit = 0x04;
    // Indexes out of range, kHiddenTrackIndex among them, are never data here.
    return trackIndex >= 0 && trackIndex < trackCount_ &&
           (toc_.tracks[trackIndex].adrCtrl & kDataControlBit) != 0;
}

TrackPlace CdDrive::audioTrackPlace(int trackIndex) const {
    int firstAudio = -1;
    int lastAudio = -1;
    for (int i = 0; i < trackCount_; ++i) {
        if (!isDataTrack(i)) {
            firstAudio = firstAudio < 0 ? i : firstAudio;
            lastAudio = i;
        }
    }
    // Audio tracks 0 to 10 followed by data track 11: track 0 is First, track 10 is Last, and
    // tracks 1 to 9 are Middle.
    const bool first = trackIndex == firstAudio;
    const bool last = trackIndex == lastAudio;
    if (first && last) {
        return TrackPlace::Only;
    }
    return first ? TrackPlace::First : last ? TrackPlace::Last : TrackPlace::Middle;
}

int CdDrive::ripTrack(const RipParams& params) {
    uint32_t start = 0;
    uint32_t length = 0;
    if (!isOpen_ || !trackExtent(params.trackIndex, &start, &length)) {
        if (params.outcome != nullptr) {
            *params.outcome = RipOutcome{};
            params.outcome->detail = "no such track on the disc";
        }
        return -1;
    }
    const uint32_t leadOut = readAddress(toc_.tracks[trackCount_].addr);
    // A copy, so the caller's params stay as given while trackPlace is filled in.
    RipParams placed = params;
    placed.trackPlace = audioTrackPlace(params.trackIndex);
    // The lead-out as discEnd makes offset frames at or past it silence rather than drive reads.
    const int result = extractFrames(api_, handle_, start, length, placed, leadOut);
    if (params.trackIndex == kHiddenTrackIndex && params.outcome != nullptr &&
        params.outcome->checksums) {
        params.outcome->checksums->accurateRip.reset();
    }
    return result;
}

int CdDrive::close() {
    // Cleared whatever the library answers.
    isOpen_ = false;
    return api_.closeCdHandle(handle_);
}

}  // namespace tonvale::rip
