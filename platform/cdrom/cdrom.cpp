// The six CD-access calls. A device is a drive node or a disc image: cue
// sheets and .toc files are read by our own image reader, drives and other
// images by libcdio. Handles index a table guarded by a mutex, so a stale or
// unknown handle is refused rather than dereferenced, and the UI thread may
// open a drive while the rip worker reads another.
#include "cdrom.h"

#include <cdio/cdio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cd_device.h"
#include "disc_text.h"
#include "drive_access.h"
#include "drive_identity.h"
#include "open_device.h"

using namespace tonvale::common;

namespace {

// The track number the lead-out descriptor carries, after the last track, as MMC READ TOC lays it
// out.
constexpr uint8_t kLeadOutTrackNumber = 0xAA;
// Worked example: LBA 16 becomes 166 frames, so 00:02:16.
constexpr uint32_t kMsfFrameOffset = 150;  // LBA 0 is MSF 00:02:00

// One open device. Its own mutex serialises the calls on it.
struct OpenDevice {
    explicit OpenDevice(std::unique_ptr<CdDevice> device) : device(std::move(device)) {}

    std::unique_ptr<CdDevice> device;
    std::mutex mutex;
    // Set by ModifyCDParms and read by fillToc, both under `mutex`; true matches a new handle's
    // documented default.
    bool msfAddresses = true;
};

// Why the last GetCDHandle of this thread refused its device, or why its
// last GetCDList found no drive.
thread_local std::string lastError;

// One row of the drive list; its index in the list is the `tgt` byte GetCDList hands out and
// GetCDHandle takes back.
struct ListedDevice {
    std::string path;
    uint8_t kind;
};

// Process-wide table of named devices, the last listing and the open handles, all behind `mutex_`.
// A read locks only its own OpenDevice, so a long read never holds up this table.
class Library {
  public:
    static Library& instance() {
        static Library library;
        return library;
    }

    void addNamed(const char* path) {
        std::lock_guard lock(mutex_);
        named_.emplace_back(path);
    }

    void clearNamed() {
        std::lock_guard lock(mutex_);
        named_.clear();
    }

    // The named devices, then the machine's drives. The result is also kept
    // as the list that GetCDHandle's addresses refer to.
    std::vector<ListedDevice> refreshList() {
        // The libcdio scan runs before the table lock is taken, so other threads can still find
        // and close handles meanwhile.
        std::vector<std::string> drives = machineDrives();
        std::lock_guard lock(mutex_);
        listed_.clear();
        for (const std::string& path : named_) {
            // A named path that is not a block device, or does not exist, is listed as an image.
            listed_.push_back({path, isDriveNode(path) ? CDREC_DRIVE : CDREC_IMAGE});
        }
        for (std::string& path : drives) {
            listed_.push_back({std::move(path), CDREC_DRIVE});
        }
        // Returned by copy, so the caller keeps its rows after the lock is released.
        return listed_;
    }

    // The index refers to the list as of the latest refreshList; before any GetCDList the list is
    // empty and every index is refused.
    bool listedPath(size_t index, std::string* path) {
        std::lock_guard lock(mutex_);
        if (index >= listed_.size()) {
            return false;
        }
        *path = listed_[index].path;
        return true;
    }

    HCDROM add(std::shared_ptr<OpenDevice> device) {
        std::lock_guard lock(mutex_);
        // Skips 0, never a valid handle, and any handle still open, so a counter that wraps past
        // 0xFFFFFFFF restarts at 1 without reusing a live handle.
        do {
            ++nextHandle_;
        } while (nextHandle_ == 0 || open_.count(nextHandle_) != 0);
        open_.emplace(nextHandle_, std::move(device));
        return nextHandle_;
    }

    std::shared_ptr<OpenDevice> find(HCDROM handle) {
        std::lock_guard lock(mutex_);
        auto it = open_.find(handle);
        // A shared copy keeps the device alive for the caller even if CloseCDHandle removes it
        // from the table meanwhile.
        return it == open_.end() ? nullptr : it->second;
    }

    // The device is destroyed when the last user (a read still running on
    // another thread) lets go of it.
    bool remove(HCDROM handle) {
        // Declared before the lock so it is destroyed after the lock is released: the device's
        // teardown never runs inside the table mutex.
        std::shared_ptr<OpenDevice> device;
        std::lock_guard lock(mutex_);
        auto it = open_.find(handle);
        if (it == open_.end()) {
            return false;
        }
        device = std::move(it->second);
        open_.erase(it);
        return true;
    }

  private:
    static bool isDriveNode(const std::string& path) {
        // The error_code overload does not throw; any failure reads as "not a block file".
        std::error_code ignored;
        return std::filesystem::is_block_file(path, ignored);
    }

    static std::vector<std::string> machineDrives() {
        std::vector<std::string> drives;
        // A null-terminated array the caller owns and must free with cdio_free_device_list.
        char** list = cdio_get_devices(DRIVER_DEVICE);
        if (list == nullptr) {
            return drives;
        }
        for (char** entry = list; *entry != nullptr; ++entry) {
            drives.emplace_back(*entry);
        }
        cdio_free_device_list(list);
        return drives;
    }

    std::mutex mutex_;
    std::vector<std::string> named_;
    std::vector<ListedDevice> listed_;
    std::map<HCDROM, std::shared_ptr<OpenDevice>> open_;
    HCDROM nextHandle_ = 0;
};

void putBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// MSF form: the address plus 150, split into minutes, seconds and frames with byte 0 zero. LBA
// 200000 becomes 200150 frames, 44:28:50. LBA form is the plain big-endian number.
void putAddress(uint8_t* at, uint32_t lba, bool msf) {
    if (!msf) {
        putBigEndian32(at, lba);
        return;
    }
    const uint32_t frames = lba + kMsfFrameOffset;
    at[0] = 0;
    at[1] = static_cast<uint8_t>(frames / (60 * 75));
    at[2] = static_cast<uint8_t>(frames / 75 % 60);
    at[3] = static_cast<uint8_t>(frames % 75);
}

// Fills a local TOC and copies it out only on success, so a failed call leaves `*toc` untouched.
bool fillToc(OpenDevice& device, TOC* toc) {
    std::vector<DeviceTrack> tracks;
    uint32_t end = 0;
    if (!device.device->tableOfContents(&tracks, &end) || tracks.empty() ||
        tracks.size() >= kTocDescriptors) {
        return false;
    }
    TOC filled{};
    const size_t count = tracks.size();
    for (size_t i = 0; i <= count; ++i) {
        const bool isLeadOut = i == count;
        const uint32_t start = isLeadOut ? end : tracks[i].start;
        // Any start past the lead-out refuses the whole table.
        if (start > end) {
            return false;
        }
        TOCTRACK& descriptor = filled.tracks[i];
        // ADR 1 in the high nibble; the lead-out has control 0, a track keeps the low nibble of
        // its own control.
        descriptor.adrCtrl =
            isLeadOut ? 0x10 : static_cast<uint8_t>(0x10 | (tracks[i].control & 0x0F));
        descriptor.trackNumber = isLeadOut ? kLeadOutTrackNumber : tracks[i].number;
        putAddress(descriptor.addr, start, device.msfAddresses);
    }
    // Counts the first/last track bytes plus 8 per descriptor, lead-out included: 10 tracks give 2
    // + 8 × 11 = 90.
    const uint32_t length = 2 + 8 * static_cast<uint32_t>(count + 1);
    filled.tocLen[0] = static_cast<uint8_t>(length >> 8);
    filled.tocLen[1] = static_cast<uint8_t>(length);
    // The device's own track numbers, which need not start at 1.
    filled.firstTrack = tracks.front().number;
    filled.lastTrack = tracks.back().number;
    *toc = filled;
    return true;
}

uint32_t statusOf(ReadFailure failure) {
    switch (failure) {
        case ReadFailure::NoDisc:
            return CDSTATUS_NO_DISC;
        case ReadFailure::MediumChanged:
            return CDSTATUS_DISC_CHANGED;
        case ReadFailure::Unreadable:
            break;
    }
    return CDSTATUS_UNREADABLE;
}

// Cuts a path to 116 bytes plus the NUL. GetCDHandle opens by list index, not by this name, so a
// cut name does not change which device opens.
void copyName(char (&to)[kCdRecordNameSize], const std::string& from) {
    const size_t n = std::min(from.size(), sizeof to - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

}  // namespace

extern "C" {

int GetCDList(CDLIST* list) {
    quietLibcdio();
    if (list == nullptr) {
        return 0;
    }
    // A `max` of 0 or above 8 means all 8 records; a `max` of 3 lists at most 3.
    const int capacity =
        (list->max == 0 || list->max > kCdListCapacity) ? kCdListCapacity : list->max;
    // Rows past the caller's capacity stay in the kept list but are not reported.
    const std::vector<ListedDevice> devices = Library::instance().refreshList();
    // libcdio's search passes over a drive it cannot open: look for one.
    lastError = devices.empty() ? unopenableDriveProblem() : std::string();
    const int count = std::min(capacity, static_cast<int>(devices.size()));
    for (int i = 0; i < count; ++i) {
        CDREC& record = list->cd[i];
        // Zeroed first, so the bytes after the name's NUL are zeros rather than earlier contents.
        record = CDREC{};
        record.ha = 0;
        record.tgt = static_cast<uint8_t>(i);
        record.lun = 0;
        record.kind = devices[i].kind;
        copyName(record.name, devices[i].path);
    }
    list->num = static_cast<uint8_t>(count);
    return count;
}

HCDROM GetCDHandle(GETCDHAND* request) {
    // Cleared first, so a handle that opens leaves GetCDLastError empty.
    lastError.clear();
    // `ha` and `lun` must be the zeros GetCDList writes; `size` must match this layout.
    if (request == nullptr || request->size != sizeof(GETCDHAND) || request->ha != 0 ||
        request->lun != 0) {
        lastError = "bad request";
        return 0;
    }
    std::string path;
    if (!Library::instance().listedPath(request->tgt, &path)) {
        lastError = "no such device in the list";
        return 0;
    }
    // openCdDevice gets `lastError` to write its reason into.
    std::unique_ptr<CdDevice> device = openCdDevice(path, &lastError);
    if (device == nullptr) {
        return 0;
    }
    return Library::instance().add(std::make_shared<OpenDevice>(std::move(device)));
}

const char* GetCDLastError(void) {
    // Points into this thread's string, valid until this thread's next call that sets `lastError`.
    return lastError.c_str();
}

int ModifyCDParms(HCDROM handle, int32_t which, uint32_t value) {
    const std::shared_ptr<OpenDevice> device = Library::instance().find(handle);
    // CDP_MSF is the one parameter taken; any other returns 0.
    if (device == nullptr || which != CDP_MSF) {
        return 0;
    }
    std::lock_guard lock(device->mutex);
    device->msfAddresses = value != 0;
    return 1;
}

int ReadTOC(HCDROM handle, TOC* toc) {
    const std::shared_ptr<OpenDevice> device = Library::instance().find(handle);
    if (device == nullptr || toc == nullptr) {
        return 0;
    }
    std::lock_guard lock(device->mutex);
    // The device lock keeps a concurrent ModifyCDParms from switching address form halfway through
    // the table.
    return fillToc(*device, toc) ? 1 : 0;
}

int ReadCDAudioLBA(HCDROM handle, TRACKBUF* buffer) {
    const std::shared_ptr<OpenDevice> device = Library::instance().find(handle);
    if (device == nullptr || buffer == nullptr) {
        return 0;
    }
    // Reset before the checks, so every refusal after this point leaves an empty, unreadable
    // result.
    buffer->len = 0;
    buffer->startOffset = 0;
    buffer->status = CDSTATUS_UNREADABLE;
    // 64-bit, since frames × 2352 can exceed 32 bits; a `maxLen` of 61152 allows up to 26 frames.
    const uint64_t bytes = uint64_t{buffer->numFrames} * kBytesPerCdFrame;
    if (buffer->numFrames == 0 || bytes > buffer->maxLen) {
        return 0;
    }
    std::lock_guard lock(device->mutex);
    // libcdio reports success for a read that crosses the lead-out while
    // filling only the frames before it, so such reads are refused here.
    uint32_t end = 0;
    // The lead-out is asked anew each read. With a lead-out of 1000, start 990 may read 10 frames
    // but not 11.
    if (!device->device->leadOut(&end) || uint64_t{buffer->startFrame} + buffer->numFrames > end) {
        return 0;
    }
    if (!device->device->readFrames(buffer->startFrame, buffer->numFrames, TrackBufData(buffer))) {
        buffer->status = statusOf(device->device->lastReadFailure());
        return 0;
    }
    // Fits 32 bits, as `bytes` is at most `maxLen`; the data always begins at offset 0.
    buffer->len = static_cast<uint32_t>(bytes);
    buffer->status = CDSTATUS_OK;
    return 1;
}

int CloseCDHandle(HCDROM handle) {
    // A handle closed twice returns 0 the second time.
    return Library::instance().remove(handle) ? 1 : 0;
}

void AddCDDevice(const char* path) {
    if (path != nullptr && *path != '\0') {
        // Not checked for duplicates: a path added twice is listed twice.
        Library::instance().addNamed(path);
    }
}

void ClearCDDevices() {
    // Open handles stay open, and GetCDHandle addresses still refer to the last listing until the
    // next GetCDList.
    Library::instance().clearNamed();
}

}  // extern "C"

// Empty for an unknown handle; the device lock makes it wait for a read in progress on that
// handle.
DiscText discTextOf(HCDROM handle) {
    const std::shared_ptr<OpenDevice> device = Library::instance().find(handle);
    if (device == nullptr) {
        return {};
    }
    std::lock_guard lock(device->mutex);
    return device->device->discText();
}

std::vector<std::string> imageNotesOf(HCDROM handle) {
    const std::shared_ptr<OpenDevice> device = Library::instance().find(handle);
    if (device == nullptr) {
        return {};
    }
    std::lock_guard lock(device->mutex);
    return device->device->notes();
}

DriveIdentity driveIdentityOf(HCDROM handle) {
    const std::shared_ptr<OpenDevice> device = Library::instance().find(handle);
    if (device == nullptr) {
        return {};
    }
    std::lock_guard lock(device->mutex);
    return device->device->driveIdentity();
}
