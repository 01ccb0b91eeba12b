// The be* entry points over libmp3lame. libmp3lame silently rounds values it
// does not support and resamples low bitrates; this library refuses the former
// and pins the output to MPEG-1 at the input rate, so what the caller asked
// for is what the file holds.
#include "lame_enc.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr std::array<uint32_t, 14> kLayer3Bitrates = {32,  40,  48,  56,  64,  80,  96,
                                                      112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint32_t, 3> kSampleRates = {32000, 44100, 48000};
constexpr uint32_t kChannels = 2;
constexpr size_t kMaxLiveStreams = 1024;
// Tags of closed streams wait here for their writer; a caller that never
// writes them must not make the list grow without bound.
constexpr size_t kMaxPendingTags = 16;

template <size_t N>
bool isOneOf(uint32_t value, const std::array<uint32_t, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// libmp3lame's messages must not reach the terminal.
void discardMessage(const char*, va_list) {}

BE_ERR checkConfig(const BE_CONFIG& c) {
    if (c.dwConfig != BE_CONFIG_LAME || c.dwStructVersion != BE_CONFIG_STRUCT_VERSION ||
        c.dwStructSize != BE_CONFIG_SIZE) {
        return BE_ERR_INVALID_FORMAT;
    }
    const bool rateOk = isOneOf(c.dwSampleRate, kSampleRates) &&
                        (c.dwReSampleRate == 0 || c.dwReSampleRate == c.dwSampleRate);
    const bool modeOk = c.nMode == 0 || c.nMode == 1;
    const bool emphasisOk = c.dwEmphasis == 0 || c.dwEmphasis == 1 || c.dwEmphasis == 3;
    const bool qualityOk = c.nQuality <= 9;
    bool bitrateOk = isOneOf(c.dwBitrate, kLayer3Bitrates);
    if (c.bEnableVBR) {
        // The maximum only matters for variable rate.
        bitrateOk = bitrateOk && isOneOf(c.dwMaxBitrate, kLayer3Bitrates) &&
                    c.dwBitrate <= c.dwMaxBitrate && c.nVBRQuality >= 0 && c.nVBRQuality <= 9;
    }
    if (!rateOk || !modeOk || !emphasisOk || !qualityOk || !bitrateOk || c.dwMpegVersion != 1) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    return BE_ERR_SUCCESSFUL;
}

struct LameCloser {
    void operator()(lame_global_flags* lame) const { lame_close(lame); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameCloser>;

// Builds an encoder for a checked configuration; null when libmp3lame refuses.
LamePtr makeEncoder(const BE_CONFIG& c) {
    LamePtr lame(lame_init());
    if (!lame) {
        return nullptr;
    }
    lame_global_flags* g = lame.get();
    lame_set_errorf(g, discardMessage);
    lame_set_msgf(g, discardMessage);
    lame_set_debugf(g, discardMessage);
    lame_set_num_channels(g, kChannels);
    lame_set_in_samplerate(g, static_cast<int>(c.dwSampleRate));
    // Without this libmp3lame resamples low bitrates down to MPEG-2/2.5.
    lame_set_out_samplerate(g, static_cast<int>(c.dwSampleRate));
    lame_set_mode(g, c.nMode == 1 ? JOINT_STEREO : STEREO);
    if (c.bEnableVBR) {
        lame_set_VBR(g, vbr_default);
        lame_set_VBR_q(g, c.nVBRQuality);
        lame_set_VBR_min_bitrate_kbps(g, static_cast<int>(c.dwBitrate));
        lame_set_VBR_max_bitrate_kbps(g, static_cast<int>(c.dwMaxBitrate));
        // Otherwise digital silence drops below the minimum.
        lame_set_VBR_hard_min(g, 1);
    } else {
        lame_set_VBR(g, vbr_off);
        lame_set_brate(g, static_cast<int>(c.dwBitrate));
    }
    if (c.nQuality != 0) {
        lame_set_quality(g, c.nQuality);
    }
    lame_set_copyright(g, c.bCopyright ? 1 : 0);
    lame_set_original(g, c.bOriginal ? 1 : 0);
    lame_set_extension(g, c.bPrivate ? 1 : 0);
    lame_set_error_protection(g, c.bCRC ? 1 : 0);
    lame_set_emphasis(g, static_cast<int>(c.dwEmphasis));
    lame_set_strict_ISO(g, c.bStrictIso ? 1 : 0);
    lame_set_disable_reservoir(g, c.bNoRes ? 1 : 0);
    // Must be set before the parameters are fixed: reserves the first frame.
    lame_set_bWriteVbrTag(g, c.bWriteVBRHeader ? 1 : 0);
    if (lame_init_params(g) != 0) {
        return nullptr;
    }
    return lame;
}

struct Stream {
    LamePtr lame;
    uint32_t samples = 0;     // 16-bit values per block
    uint32_t bufferSize = 0;  // output bytes any block or the flush may need
    bool flushed = false;
    std::vector<uint8_t> tagFrame;
};

using Tag = std::vector<uint8_t>;

// Live streams by handle, and the tag frames of closed streams that have not
// been written yet. Calls on different streams may run on different threads.
class StreamTable {
  public:
    BE_ERR add(std::shared_ptr<Stream> stream, HBE_STREAM* handle) {
        std::lock_guard lock(mutex_);
        if (live_.size() >= kMaxLiveStreams) {
            return BE_ERR_NO_MORE_HANDLES;
        }
        do {
            ++next_;
        } while (next_ == 0 || live_.count(next_) != 0 || hasPendingTag(next_));
        live_.emplace(next_, std::move(stream));
        *handle = next_;
        return BE_ERR_SUCCESSFUL;
    }

    std::shared_ptr<Stream> find(HBE_STREAM handle) {
        std::lock_guard lock(mutex_);
        const auto it = live_.find(handle);
        return it == live_.end() ? nullptr : it->second;
    }

    // Removes the stream; its tag frame, if it has one, waits for a writer.
    bool close(HBE_STREAM handle) {
        std::shared_ptr<Stream> stream;
        {
            std::lock_guard lock(mutex_);
            const auto it = live_.find(handle);
            if (it == live_.end()) {
                return false;
            }
            stream = std::move(it->second);
            live_.erase(it);
            if (stream->flushed && !stream->tagFrame.empty()) {
                pending_.emplace_back(handle, std::move(stream->tagFrame));
                if (pending_.size() > kMaxPendingTags) {
                    pending_.pop_front();
                }
            }
        }
        // The encoder is released here, outside the lock, unless a call on
        // another thread still holds the stream.
        stream.reset();
        return true;
    }

    bool takeTag(HBE_STREAM handle, Tag* tag) {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [handle](const auto& p) { return p.first == handle; });
        if (it == pending_.end()) {
            return false;
        }
        *tag = std::move(it->second);
        pending_.erase(it);
        return true;
    }

    bool takeLatestTag(Tag* tag) {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) {
            return false;
        }
        *tag = std::move(pending_.back().second);
        pending_.pop_back();
        return true;
    }

  private:
    bool hasPendingTag(HBE_STREAM handle) const {
        return std::any_of(pending_.begin(), pending_.end(),
                           [handle](const auto& p) { return p.first == handle; });
    }

    std::mutex mutex_;
    HBE_STREAM next_ = 0;
    std::map<HBE_STREAM, std::shared_ptr<Stream>> live_;
    std::deque<std::pair<HBE_STREAM, Tag>> pending_;
};

StreamTable& streams() {
    static StreamTable table;
    return table;
}

// Writes the tag frame over the placeholder frame at the start of the file.
BE_ERR writeTagFrame(const Tag& tag, const char* mp3Path) {
    if (mp3Path == nullptr) {
        return BE_ERR_FILE;
    }
    // "rb+": keeps the content ("wb" would truncate it).
    std::FILE* file = std::fopen(mp3Path, "rb+");
    if (file == nullptr) {
        return BE_ERR_FILE;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    // A file shorter than the reserved frame is not the stream's output.
    ok = ok && size >= static_cast<long>(tag.size()) && std::fseek(file, 0, SEEK_SET) == 0 &&
         std::fwrite(tag.data(), 1, tag.size(), file) == tag.size();
    ok = (std::fclose(file) == 0) && ok;
    return ok ? BE_ERR_SUCCESSFUL : BE_ERR_FILE;
}

}  // namespace

extern "C" {

BE_ERR beInitStream(BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                    HBE_STREAM* stream) {
    if (config == nullptr || samples == nullptr || bufferSize == nullptr || stream == nullptr) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    if (const BE_ERR err = checkConfig(*config); err != BE_ERR_SUCCESSFUL) {
        return err;
    }
    try {
        auto s = std::make_shared<Stream>();
        {
            // libmp3lame fills process-wide tables while it sets an encoder
            // up, with no lock of its own: streams opened on several threads
            // are set up one at a time.
            static std::mutex setUp;
            const std::lock_guard lock(setUp);
            s->lame = makeEncoder(*config);
        }
        if (!s->lame) {
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        }
        const uint32_t frameSize = static_cast<uint32_t>(lame_get_framesize(s->lame.get()));
        s->samples = frameSize * kChannels;
        // libmp3lame's worst case for one block, which also covers the flush.
        s->bufferSize = frameSize * 5 / 4 + 7200;
        HBE_STREAM handle = 0;
        const uint32_t blockSamples = s->samples;
        const uint32_t blockBuffer = s->bufferSize;
        if (const BE_ERR err = streams().add(std::move(s), &handle); err != BE_ERR_SUCCESSFUL) {
            return err;
        }
        *samples = blockSamples;
        *bufferSize = blockBuffer;
        *stream = handle;
        return BE_ERR_SUCCESSFUL;
    } catch (const std::bad_alloc&) {
        return BE_ERR_ENCODER;
    }
}

BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t count, int16_t* input, uint8_t* output,
                     uint32_t* outputLength) {
    const std::shared_ptr<Stream> s = streams().find(stream);
    if (!s) {
        return BE_ERR_INVALID_HANDLE;
    }
    if (output == nullptr || outputLength == nullptr || (input == nullptr && count > 0) ||
        s->flushed) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    if (count > s->samples) {
        return BE_ERR_BUFFER_TOO_SMALL;
    }
    const int written =
        lame_encode_buffer_interleaved(s->lame.get(), input, static_cast<int>(count / kChannels),
                                       output, static_cast<int>(s->bufferSize));
    if (written < 0) {
        return BE_ERR_ENCODER;
    }
    *outputLength = static_cast<uint32_t>(written);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputLength) {
    const std::shared_ptr<Stream> s = streams().find(stream);
    if (!s) {
        return BE_ERR_INVALID_HANDLE;
    }
    if (output == nullptr || outputLength == nullptr || s->flushed) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    const int written = lame_encode_flush(s->lame.get(), output, static_cast<int>(s->bufferSize));
    if (written < 0) {
        return BE_ERR_ENCODER;
    }
    *outputLength = static_cast<uint32_t>(written);
    s->flushed = true;
    // A copy of the tag frame, so the encoder can be released at close.
    try {
        const size_t size = lame_get_lametag_frame(s->lame.get(), nullptr, 0);
        if (size > 0) {
            s->tagFrame.resize(size);
            s->tagFrame.resize(lame_get_lametag_frame(s->lame.get(), s->tagFrame.data(), size));
        }
    } catch (const std::bad_alloc&) {
        s->tagFrame.clear();
    }
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beCloseStream(HBE_STREAM stream) {
    return streams().close(stream) ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_HANDLE;
}

void beVersion(BE_VERSION* version) {
    if (version == nullptr) {
        return;
    }
    std::memset(version, 0, sizeof(*version));
    version->byDLLMajorVersion = LAME_ENC_VERSION_MAJOR;
    version->byDLLMinorVersion = LAME_ENC_VERSION_MINOR;
    lame_version_t lame{};
    get_lame_version_numerical(&lame);
    version->byMajorVersion = static_cast<uint8_t>(lame.major);
    version->byMinorVersion = static_cast<uint8_t>(lame.minor);
    std::snprintf(version->zEncoderVersion, sizeof(version->zEncoderVersion), "%s",
                  get_lame_version());
}

BE_ERR beWriteVBRHeader(const char* mp3Path) {
    Tag tag;
    if (!streams().takeLatestTag(&tag)) {
        return BE_ERR_NO_TAG;
    }
    return writeTagFrame(tag, mp3Path);
}

BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* mp3Path) {
    Tag tag;
    // Also for a stream that is still open or was never flushed.
    if (!streams().takeTag(stream, &tag)) {
        return BE_ERR_NO_TAG;
    }
    return writeTagFrame(tag, mp3Path);
}

}  // extern "C"
