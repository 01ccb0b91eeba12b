// Tonvale's CD-access library: six plain C calls and their byte-exact
// records. Drives and disc images are addressed through a drive list; audio
// is read by logical block address, 2352 bytes per frame.
#pragma once

#include <cstdint>

#include "common/audio_format.h"

extern "C" {

// A drive handle; 0 is never a valid handle.
typedef uint32_t HCDROM;

constexpr int kCdListCapacity = 8;
constexpr int kCdRecordNameSize = 117;
constexpr int kTocDescriptors = 100;

// ModifyCDParms parameter: nonzero = table of contents in minute/second/frame
// addresses (the default of a new handle), 0 = logical block addresses.
constexpr int32_t CDP_MSF = 36;

#pragma pack(push, 1)

// One listed device. The three address bytes are what GetCDHandle takes back.
struct CDREC {
    uint8_t ha;                    // host adapter
    uint8_t tgt;                   // target
    uint8_t lun;                   // logical unit
    uint8_t kind;                  // CDREC_DRIVE or CDREC_IMAGE
    char name[kCdRecordNameSize];  // device path, NUL-terminated, cut to fit
};
constexpr uint8_t CDREC_DRIVE = 0;
constexpr uint8_t CDREC_IMAGE = 1;

// The drive list. `max` is the caller's capacity; 0 (a zero-filled record)
// means the whole array. `num` is the count of devices listed.
struct CDLIST {
    uint8_t max;
    uint8_t num;
    CDREC cd[kCdListCapacity];
};

// Request for a drive handle.
struct GETCDHAND {
    uint8_t size;  // sizeof(GETCDHAND), 12
    uint8_t ver;   // 1
    uint8_t ha;
    uint8_t tgt;
    uint8_t lun;
    uint8_t readType;     // 0 = the library's default reading method
    uint32_t jitterCorr;  // 0 = off
    uint8_t numJitter;
    uint8_t numOverlap;
};

// One track descriptor of the table of contents; the address is big-endian.
struct TOCTRACK {
    uint8_t rsvd;
    uint8_t adrCtrl;      // ADR in the high nibble, control in the low (4 = data)
    uint8_t trackNumber;  // 0xAA for the lead-out
    uint8_t rsvd2;
    uint8_t addr[4];
};

// The table of contents in the layout of an MMC READ TOC format-0 response:
// tracks first..last, then the lead-out.
struct TOC {
    uint8_t tocLen[2];  // big-endian length of what follows these two bytes
    uint8_t firstTrack;
    uint8_t lastTrack;
    TOCTRACK tracks[kTocDescriptors];
};

#pragma pack(pop)

// The read buffer's 24-byte header; `maxLen` bytes of data follow it in the
// same block (see TrackBufData).
struct TRACKBUF {
    uint32_t startFrame;   // first frame to read
    uint32_t numFrames;    // frames to read
    uint32_t maxLen;       // capacity of the data area in bytes
    uint32_t len;          // bytes returned
    uint32_t status;       // 0 after a good read
    uint32_t startOffset;  // where the returned bytes begin in the data area
};

static_assert(sizeof(CDREC) == 121);
static_assert(sizeof(CDLIST) == 970);
static_assert(sizeof(GETCDHAND) == 12);
static_assert(sizeof(TOCTRACK) == 8);
static_assert(sizeof(TOC) == 804);
static_assert(sizeof(TRACKBUF) == 24);

// Fills `list` with the named devices, then the machine's drives, up to its
// capacity. Returns the count listed.
int GetCDList(CDLIST* list);

// Opens the device that `request` addresses. Returns 0 when it cannot be
// opened (no such entry, no disc image behind the path, a refused drive).
HCDROM GetCDHandle(GETCDHAND* request);

// Why the last GetCDHandle of the calling thread returned 0 (for a disc
// image: the file at fault and the reason; for a drive: why it cannot be
// opened or read); empty after one that succeeded. After a GetCDList that
// found no device: the drive node that exists but cannot be opened, and
// why, or empty when there is none.
const char* GetCDLastError(void);

// Sets a parameter of an open handle. Returns 1 when applied, 0 otherwise.
int ModifyCDParms(HCDROM handle, int32_t which, uint32_t value);

// Fills `toc`. Returns 1 on success, 0 when there is no readable table of
// contents or the handle is not open.
int ReadTOC(HCDROM handle, TOC* toc);

// Reads buffer->numFrames frames from buffer->startFrame into the buffer's
// data area. Returns 1 only when every frame was read; a read that would
// reach past the lead-out is refused.
int ReadCDAudioLBA(HCDROM handle, TRACKBUF* buffer);

// Releases an open handle. Returns 1, or 0 for a handle that is not open.
int CloseCDHandle(HCDROM handle);

// Puts a device (drive node or disc image) at the front of the drive list,
// after any named earlier.
void AddCDDevice(const char* path);

// Forgets every named device.
void ClearCDDevices();

}  // extern "C"

// The data area that follows a TRACKBUF header.
inline uint8_t* TrackBufData(TRACKBUF* buffer) {
    return reinterpret_cast<uint8_t*>(buffer + 1);
}
inline const uint8_t* TrackBufData(const TRACKBUF* buffer) {
    return reinterpret_cast<const uint8_t*>(buffer + 1);
}
