#include "open_device.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "drive_access.h"
#include "image_refusal.h"
#include "nrg_layout.h"
#include "safe_to_open.h"
#include "sheet_image.h"

namespace {

void discardLog(cdio_log_level_t, const char*) {}

// The CD-Text of a drive's disc or an image that carries it (NRG), in its
// first language block, as libcdio gives it: UTF-8. Empty when it has none.
DiscText cdTextOf(CdIo_t* cdio) {
    DiscText text;
    const cdtext_t* cdtext = cdio_get_cdtext(cdio);
    if (cdtext == nullptr) {
        return text;
    }
    const auto field = [cdtext](cdtext_field_t which, track_t track) {
        const char* value = cdtext_get_const(cdtext, which, track);
        return value == nullptr ? std::string() : std::string(value);
    };
    text.title = field(CDTEXT_FIELD_TITLE, 0);
    text.performer = field(CDTEXT_FIELD_PERFORMER, 0);
    text.songwriter = field(CDTEXT_FIELD_SONGWRITER, 0);
    text.catalog = field(CDTEXT_FIELD_UPC_EAN, 0);
    text.genre = field(CDTEXT_FIELD_GENRE, 0);
    // The genre's code names it when no text does.
    if (const cdtext_genre_t genre = cdtext_get_genre(cdtext);
        text.genre.empty() && genre > CDTEXT_GENRE_UNDEFINED) {
        text.genre = cdtext_genre2str(genre);
    }
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t last = cdio_get_last_track_num(cdio);
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK) {
        return text;
    }
    for (track_t track = first; track <= last && track <= 99; ++track) {
        text.tracks.push_back(
            {field(CDTEXT_FIELD_TITLE, track), field(CDTEXT_FIELD_PERFORMER, track),
             field(CDTEXT_FIELD_SONGWRITER, track), field(CDTEXT_FIELD_ISRC, track)});
    }
    return text;
}

// The table of contents libcdio read for `cdio`: the tracks and the
// lead-out, or false when it has none that holds.
bool tableOfContentsOf(CdIo_t* cdio, std::vector<DeviceTrack>* tracks, uint32_t* leadOut) {
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t last = cdio_get_last_track_num(cdio);
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first == 0 || last < first ||
        last > 99) {
        return false;
    }
    const lsn_t end = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (end == CDIO_INVALID_LSN || end < 0) {
        return false;
    }
    tracks->clear();
    for (track_t track = first; track <= last; ++track) {
        const lsn_t start = cdio_get_track_lsn(cdio, track);
        if (start == CDIO_INVALID_LSN || start < 0 || start > end) {
            return false;
        }
        uint8_t bits = 0;
        if (cdio_get_track_format(cdio, track) != TRACK_FORMAT_AUDIO) {
            bits |= 0x04;
        }
        if (cdio_get_track_copy_permit(cdio, track) == CDIO_TRACK_FLAG_TRUE) {
            bits |= 0x02;
        }
        if (cdio_get_track_preemphasis(cdio, track) == CDIO_TRACK_FLAG_TRUE) {
            bits |= 0x01;
        }
        tracks->push_back({track, bits, static_cast<uint32_t>(start)});
    }
    *leadOut = static_cast<uint32_t>(end);
    return true;
}

bool sameTracks(const std::vector<DeviceTrack>& a, const std::vector<DeviceTrack>& b) {
    return a.size() == b.size() &&
           std::equal(
               a.begin(), a.end(), b.begin(), [](const DeviceTrack& x, const DeviceTrack& y) {
                   return x.number == y.number && x.control == y.control && x.start == y.start;
               });
}

// What the drive's last command said about the disc, from its sense bytes
// (kept by libcdio for every MMC command, READ CD included) and the errno
// of the failed call.
ReadFailure failureOfLastCommand(CdIo_t* cdio, int systemError) {
    cdio_mmc_request_sense_t* sense = nullptr;
    const int length = mmc_last_cmd_sense(cdio, &sense);
    const ReadFailure failure = classifyReadFailure(
        reinterpret_cast<const uint8_t*>(sense),
        length > 0 && sense != nullptr ? static_cast<size_t>(length) : 0, systemError);
    cdio_free(sense);
    return failure;
}

// What a drive answers INQUIRY with; nothing for an image, for which
// libcdio makes up an identity of its own.
DriveIdentity identityOf(CdIo_t* cdio) {
    const driver_id_t driver = cdio_get_driver_id(cdio);
    if (driver == DRIVER_NRG || driver == DRIVER_BINCUE || driver == DRIVER_CDRDAO) {
        return {};
    }
    cdio_hwinfo_t info{};
    if (!cdio_get_hwinfo(cdio, &info)) {
        return {};
    }
    return {trimInquiryField(info.psz_vendor, sizeof info.psz_vendor),
            trimInquiryField(info.psz_model, sizeof info.psz_model),
            trimInquiryField(info.psz_revision, sizeof info.psz_revision)};
}

// A drive or image opened by libcdio.
class LibcdioDevice : public CdDevice {
  public:
    // The disc's text and the drive's identity are asked once, as the device
    // is opened; `path` is opened again to read the table of contents of a
    // disc that may have been changed.
    LibcdioDevice(CdIo_t* cdio, std::string path)
        : cdio_(cdio), path_(std::move(path)), text_(cdTextOf(cdio)), identity_(identityOf(cdio)) {
        opened_ = tableOfContentsOf(cdio_, &openedTracks_, &openedLeadOut_);
    }
    ~LibcdioDevice() override { cdio_destroy(cdio_); }
    LibcdioDevice(const LibcdioDevice&) = delete;
    LibcdioDevice& operator=(const LibcdioDevice&) = delete;

    bool tableOfContents(std::vector<DeviceTrack>* tracks, uint32_t* leadOut) override {
        return tableOfContentsOf(cdio_, tracks, leadOut);
    }

    bool leadOut(uint32_t* frames) override {
        const lsn_t end = cdio_get_track_lsn(cdio_, CDIO_CDROM_LEADOUT_TRACK);
        if (end == CDIO_INVALID_LSN || end < 0) {
            return false;
        }
        *frames = static_cast<uint32_t>(end);
        return true;
    }

    bool readFrames(uint32_t first, uint32_t count, uint8_t* out) override {
        if (changed_) {
            // The handle stands for the disc it was opened on: another
            // disc's audio is never read through it.
            failure_ = ReadFailure::MediumChanged;
            return false;
        }
        failure_ = ReadFailure::Unreadable;
        if (readOnce(first, count, out)) {
            return true;
        }
        if (failure_ != ReadFailure::MediumChanged) {
            return false;
        }
        // A drive says "may have changed" once after any reload, also of the
        // same disc: only another table of contents means another disc.
        failure_ = discNowIn();
        changed_ = failure_ == ReadFailure::MediumChanged;
        if (failure_ != ReadFailure::Unreadable) {
            return false;
        }
        if (readOnce(first, count, out)) {
            return true;
        }
        // Asked again after the same disc was found: no loop of reloads.
        if (failure_ == ReadFailure::MediumChanged) {
            failure_ = ReadFailure::Unreadable;
        }
        return false;
    }

    ReadFailure lastReadFailure() const override { return failure_; }

    DiscText discText() const override { return text_; }
    DriveIdentity driveIdentity() const override { return identity_; }

  private:
    bool readOnce(uint32_t first, uint32_t count, uint8_t* out) {
        errno = 0;
        if (cdio_read_audio_sectors(cdio_, out, static_cast<lsn_t>(first), count) ==
            DRIVER_OP_SUCCESS) {
            return true;
        }
        const int systemError = errno;
        // Only a drive has sense to tell; an image's failed read is a read
        // that failed.
        failure_ = isDrive() ? failureOfLastCommand(cdio_, systemError) : ReadFailure::Unreadable;
        return false;
    }

    bool isDrive() const {
        const driver_id_t driver = cdio_get_driver_id(cdio_);
        return driver != DRIVER_BINCUE && driver != DRIVER_CDRDAO && driver != DRIVER_NRG;
    }

    // After a medium change: NoDisc when the drive has none that gives a
    // table of contents, MediumChanged when it holds another disc, else
    // (the same disc) Unreadable.
    ReadFailure discNowIn() const {
        CdIo_t* again = cdio_open(path_.c_str(), cdio_get_driver_id(cdio_));
        if (again == nullptr) {
            return ReadFailure::NoDisc;
        }
        std::vector<DeviceTrack> tracks;
        uint32_t end = 0;
        const bool read = tableOfContentsOf(again, &tracks, &end);
        cdio_destroy(again);
        if (!read) {
            return ReadFailure::NoDisc;
        }
        const bool same = opened_ && end == openedLeadOut_ && sameTracks(tracks, openedTracks_);
        return same ? ReadFailure::Unreadable : ReadFailure::MediumChanged;
    }

    CdIo_t* cdio_;
    const std::string path_;
    DiscText text_;
    std::vector<DeviceTrack> openedTracks_;
    uint32_t openedLeadOut_ = 0;
    bool opened_ = false;
    bool changed_ = false;  // another disc was found in the drive
    ReadFailure failure_ = ReadFailure::Unreadable;
    DriveIdentity identity_;
};

std::string fileName(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return quoted(name.empty() ? path : name);
}

}  // namespace

void quietLibcdio() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(discardLog); });
}

namespace {

std::unique_ptr<CdDevice> openDevice(const std::string& path, std::string* error) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
        *error = fileName(path) + " does not exist";
        return nullptr;
    }
    if (!isSafeToOpen(path)) {
        *error = fileName(path) + " or a file it names is not a regular file";
        return nullptr;
    }
    // A drive says itself why it cannot be read (permissions, in use, no
    // disc, tray open); libcdio would only fail.
    if (isDriveNode(path)) {
        if (std::string problem = driveProblem(path); !problem.empty()) {
            *error = problem;
            return nullptr;
        }
    }
    if (isSheetImage(path) && std::filesystem::is_regular_file(path, ignored)) {
        try {
            return openSheetImage(path);
        } catch (const ImageRefusal& refusal) {
            *error = refusal.what();
            return nullptr;
        }
    }
    // libcdio takes any file with a Nero trailer for an NRG image and trusts
    // its chunk table; one that does not hold would crash it.
    if (std::filesystem::is_regular_file(path, ignored) && mayBeNrgFile(path)) {
        if (std::string problem = nrgFileProblem(path); !problem.empty()) {
            *error = problem;
            return nullptr;
        }
    }
    CdIo_t* cdio = cdio_open(path.c_str(), DRIVER_UNKNOWN);
    if (cdio == nullptr) {
        *error = fileName(path) + " cannot be read as a drive or disc image";
        return nullptr;
    }
    return std::make_unique<LibcdioDevice>(cdio, path);
}

}  // namespace

std::unique_ptr<CdDevice> openCdDevice(const std::string& path, std::string* error) {
    quietLibcdio();
    // The device is opened on whatever thread asks, the window's disc-opening
    // one among them, where an exception would end the program: whatever the
    // readers did not foresee becomes an error like any refusal.
    try {
        return openDevice(path, error);
    } catch (const std::exception& fault) {
        *error = fileName(path) + " cannot be opened: " + fault.what();
        return nullptr;
    }
}
