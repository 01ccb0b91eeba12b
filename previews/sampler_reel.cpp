/*
 * Builds a sampler reel from a run's sample WAVs. ReelAudio appends each sample to one staged WAV,
 * cross-fading it into the held tail of the previous one and recording where each clip starts.
 * finish writes the last tail, fixes the header and commits the file. reelCueSheet and
 * reelChapters turn the clips into a cue sheet and ID3 chapters. encodeReel encodes the WAV to MP3
 * with those chapters and keeps the MP3 and the sheet together or neither.
 */
#include "sampler_reel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "encode/parallel_encode.h"
#include "rip/wav_header.h"
#include "wav_audio.h"

using namespace tonvale::encode;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::previews {

namespace {

// 4 bytes per stereo pair of 16-bit samples.
constexpr uint32_t kPairsPerFrame = kBytesPerCdFrame / 4;
// The encoder takes WAV files of up to 2 GiB.
constexpr uint64_t kMostPairs =
    (uint64_t(std::numeric_limits<int32_t>::max()) - kWavHeaderSize) / 4;

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int16_t mixed(int16_t before, int16_t after, double x) {
    // This is a linear blend rounded to the nearest value: x near 0 gives mostly `before`, and x
    // near 1 mostly `after`. The clamp keeps the result inside int16_t.
    const double value = std::nearbyint(before * (1 - x) + after * x);
    return static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
}

// "mm:ss:ff" of a cue sheet, frames of 1/75 s.
std::string cueTime(uint64_t pairs) {
    // Partial frames are dropped, and minutes do not wrap at 60. At 75 frames a second, 4576
    // frames prints "01:01:01".
    const uint64_t frames = pairs / kPairsPerFrame;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(frames / (60 * kCdFramesPerSecond)),
                  static_cast<unsigned long long>(frames / kCdFramesPerSecond % 60),
                  static_cast<unsigned long long>(frames % kCdFramesPerSecond));
    return text;
}

// Text in a cue sheet's quotes, which it has no way to escape: a quote
// becomes an apostrophe and a line break a space, so that the sheet keeps
// its lines.
std::string cueText(std::string text) {
    for (char& c : text) {
        if (c == '"') {
            c = '\'';
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

uint32_t milliseconds(uint64_t pairs) {
    // The result is truncated. The 64-bit product cannot wrap for any reel within kMostPairs.
    return static_cast<uint32_t>(pairs * 1000 / kSampleRate);
}

}  // namespace

std::string reelChapterTitle(const ReelClip& clip) {
    // An empty title falls back to "Track 7" for track number 7.
    return clip.title.empty() ? "Track " + std::to_string(clip.trackNumber) : clip.title;
}

ReelAudio::ReelAudio(std::string wavPath, uint32_t crossfadePairs)
    : file_(std::move(wavPath)), crossfade_(crossfadePairs) {}

bool ReelAudio::write(const int16_t* data, size_t pairs, std::string* problem) {
    // The cap keeps header plus audio within INT32_MAX bytes at 4 bytes a pair. It is checked
    // before writing, so a refused block leaves the file unchanged.
    if (written_ + pairs > kMostPairs) {
        *problem = "the reel would be longer than the encoder takes";
        return false;
    }
    if (pairs > 0 && std::fwrite(data, 4, pairs, file_.file()) != pairs) {
        *problem = std::strerror(errno);
        return false;
    }
    written_ += pairs;
    return true;
}

bool ReelAudio::add(const std::string& clipWav, int trackNumber, std::string* problem,
                    std::string title, std::string performer) {
    // The WAV is created at the first sample, so a reel with no samples leaves no file. The header
    // length stays a placeholder until finish.
    if (!created_) {
        if (!file_.create() || !writeWavHeader(file_.file(), 0)) {
            *problem = file_.problem().empty() ? std::strerror(errno) : file_.problem();
            return false;
        }
        created_ = true;
    }
    WavAudioReader reader;
    if (!reader.open(clipWav)) {
        *problem = reader.problem();
        return false;
    }
    const uint64_t length = reader.pairs();
    const uint64_t heldPairs = held_.size() / 2;
    // Overlap and tail are each at most half the sample, so together they never exceed its length
    // and the middle count below cannot underflow. For example, 2000 held pairs, a 3000-pair
    // sample and a crossfade of 2000 give overlap 1500 and tail 1500: 500 held pairs go out plain,
    // then 1500 mixed, none from the middle, and 1500 are held.
    const uint64_t overlap = std::min(heldPairs, length / 2);
    const uint64_t tail = std::min<uint64_t>(crossfade_, length / 2);
    // What of the held tail this sample is too short to overlap goes out as it is.
    if (!write(held_.data(), static_cast<size_t>(heldPairs - overlap), problem)) {
        return false;
    }
    // A clip starts where its cross-fade begins, after the unmixed part of the held tail.
    clips_.push_back({trackNumber, written_, length, std::move(title), std::move(performer)});

    std::vector<int16_t> block(kWavBlockPairs * 2);
    const auto readExactly = [&](int16_t* into, uint64_t pairs) {
        for (uint64_t got = 0; got < pairs;) {
            const size_t n =
                reader.read(into + 2 * got,
                            static_cast<size_t>(std::min<uint64_t>(pairs - got, kWavBlockPairs)));
            if (n == 0) {
                *problem = reader.problem().empty() ? clipWav + " ends early" : reader.problem();
                return false;
            }
            got += n;
        }
        return true;
    };
    // The cross-fade: the held tail fades out as the sample fades in.
    std::vector<int16_t> head(static_cast<size_t>(2 * overlap));
    if (!readExactly(head.data(), overlap)) {
        return false;
    }
    const int16_t* before = held_.data() + 2 * (heldPairs - overlap);
    for (uint64_t k = 0; k < overlap; ++k) {
        // Weighting at the middle of each step means neither end is purely one side: with an
        // overlap of 2, the weights are 0.25 and 0.75.
        const double x = (double(k) + 0.5) / double(overlap);
        head[2 * k] = mixed(before[2 * k], head[2 * k], x);
        head[2 * k + 1] = mixed(before[2 * k + 1], head[2 * k + 1], x);
    }
    if (!write(head.data(), static_cast<size_t>(overlap), problem)) {
        return false;
    }
    for (uint64_t left = length - overlap - tail; left > 0;) {
        const auto pairs = static_cast<size_t>(std::min<uint64_t>(left, kWavBlockPairs));
        if (!readExactly(block.data(), pairs) || !write(block.data(), pairs, problem)) {
            return false;
        }
        left -= pairs;
    }
    // The sample's last `tail` pairs are held back unwritten, to mix with the next sample's head
    // or to go out in finish.
    held_.assign(static_cast<size_t>(2 * tail), 0);
    return readExactly(held_.data(), tail);
}

bool ReelAudio::finish(std::string* problem) {
    if (!created_) {
        *problem = "no samples";
        return false;
    }
    // The last sample's tail goes out without a fade.
    if (!write(held_.data(), held_.size() / 2, problem)) {
        return false;
    }
    held_.clear();
    // written_ never passes kMostPairs, so the byte count fits the header's 32 bits.
    if (!writeWavHeader(file_.file(), static_cast<uint32_t>(written_ * 4))) {
        *problem = std::strerror(errno);
        return false;
    }
    if (!file_.commit()) {
        *problem = file_.problem();
        return false;
    }
    return true;
}

std::string reelCueSheet(const std::string& mp3Name, const std::vector<ReelClip>& clips) {
    std::string sheet = "TITLE \"Sampler reel\"\n";
    sheet += "FILE \"" + mp3Name + "\" MP3\n";
    for (size_t i = 0; i < clips.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        // Track numbers are padded to two digits: 1 becomes "01", while 100 stays "100".
        sheet += "  TRACK " + std::string(number.size() < 2 ? "0" : "") + number + " AUDIO\n";
        sheet += "    TITLE \"" + cueText(reelChapterTitle(clips[i])) + "\"\n";
        if (!clips[i].performer.empty()) {
            sheet += "    PERFORMER \"" + cueText(clips[i].performer) + "\"\n";
        }
        sheet += "    INDEX 01 " + cueTime(clips[i].startPair) + "\n";
    }
    return sheet;
}

std::vector<Id3Chapter> reelChapters(const std::vector<ReelClip>& clips, uint64_t pairs) {
    std::vector<Id3Chapter> chapters;
    for (size_t i = 0; i < clips.size(); ++i) {
        // Each chapter runs to the next clip's start, and the last one to the reel's end.
        const uint64_t end = i + 1 < clips.size() ? clips[i + 1].startPair : pairs;
        chapters.push_back(
            {reelChapterTitle(clips[i]), milliseconds(clips[i].startPair), milliseconds(end)});
    }
    return chapters;
}

ReelOutcome encodeReel(const Mp3Encoder& encoder, const EncodeParams& params,
                       const std::vector<ReelClip>& clips, uint64_t pairs, int threads) {
    ReelOutcome outcome;
    const std::string mp3Path = params.basePath + ".mp3";
    const std::string mp3Name = fileNameOf(mp3Path);
    // The MP3 and its cue sheet are one result: the sheet is written before
    // the encode, and takes its name after it, so that neither is left
    // without the other.
    // A sheet names its file in quotes, so a name holding one cannot be told.
    if (mp3Name.find('"') != std::string::npos) {
        outcome.result = ReelOutcome::Result::Failed;
        outcome.detail = "no cue sheet: the file name holds a quote";
        return outcome;
    }
    const std::string sheet = reelCueSheet(mp3Name, clips);
    StagedFile cue(params.basePath + ".cue");
    if (!cue.create() || std::fwrite(sheet.data(), 1, sheet.size(), cue.file()) != sheet.size() ||
        !cue.close()) {
        outcome.result = ReelOutcome::Result::Failed;
        outcome.detail = "cue sheet: " + (cue.problem().empty() ? std::string(std::strerror(errno))
                                                                : cue.problem());
        return outcome;
    }
    EncodeOutcome encoded;
    EncodeParams reelParams = params;
    reelParams.outcome = &encoded;
    // The chapters go into the tag the encoder writes before the MP3 takes
    // its name, so the reel never appears without them.
    Id3Tags tags = params.tags.value_or(Id3Tags());
    // The reel's title defaults to "Sampler reel" only when the run's tags give none.
    if (tags.title.empty()) {
        tags.title = "Sampler reel";
    }
    tags.chapters = reelChapters(clips, pairs);
    reelParams.tags = std::move(tags);
    encodeOnThreads(encoder, reelParams, threads);
    // encodeOnThreads reports through reelParams.outcome, so the result is read from `encoded`
    // after it returns.
    if (encoded.result == EncodeOutcome::Result::Cancelled) {
        outcome.result = ReelOutcome::Result::Cancelled;
        return outcome;
    }
    if (encoded.result != EncodeOutcome::Result::Encoded) {
        outcome.result = ReelOutcome::Result::Failed;
        outcome.detail = "encode " + encoded.describe();
        return outcome;
    }
    if (!cue.commit()) {
        // A reel without its sheet is no reel: the MP3 we just made goes.
        std::remove(mp3Path.c_str());
        outcome.result = ReelOutcome::Result::Failed;
        outcome.detail = "cue sheet: " + cue.problem();
        return outcome;
    }
    // Paths, clip count and length are filled in only for a made reel.
    outcome.mp3Path = mp3Path;
    outcome.cuePath = cue.finalPath();
    outcome.clips = static_cast<int>(clips.size());
    outcome.pairs = pairs;
    outcome.result = ReelOutcome::Result::Made;
    return outcome;
}

}  // namespace tonvale::previews
