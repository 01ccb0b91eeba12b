// A track encoded in segments on several threads and joined: the joined MP3
// decodes (through independent decoders) to exactly the WAV's length, sounds
// like a one-piece encode right across the joins, and failures leave nothing
// that looks finished.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encode/mp3_encoder.h"
#include "encode/segmented_encode.h"
#include "encode_test_support.h"
#include "rip/wav_header.h"

using namespace tonvale::encode;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFrame = 1152;
constexpr int kRate = 44100;

// 70 s of music-like stereo: changing chords, noise bursts and sharp clicks,
// deterministic, and not a whole number of frames long.
std::vector<int16_t> trackSamples(uint64_t pairs) {
    // Four three-note chords, one per 0.7 s stretch in turn; the frequencies are only used as sine
    // rates, and any distinct set would serve.
    static const double kChords[][3] = {{261.63, 329.63, 392.00},
                                        {220.00, 277.18, 329.63},
                                        {174.61, 220.00, 261.63},
                                        {196.00, 246.94, 293.66}};
    std::vector<int16_t> out(2 * pairs);
    // A fixed seed for the linear congruential step below, so every run and every call builds the
    // same samples.
    uint32_t noise = 987654321;
    const double twoPi = 6.283185307179586;
    for (uint64_t n = 0; n < pairs; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const auto& chord = kChords[(n / 30870) % 4];  // a new chord every 0.7 s
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits of the state, divided by 2^23 and shifted by one, give white noise in
        // [-1, 1).
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const bool burst = n % 57330 < 6615;    // 0.15 s of noise every 1.3 s
        const uint64_t sinceClick = n % 18081;  // a decaying click every 0.41 s
        const double click =
            sinceClick < 400 ? std::exp(-sinceClick / 60.0) * std::sin(twoPi * 2500 * t) : 0.0;
        for (int ch = 0; ch < 2; ++ch) {
            double v = 0;
            for (int k = 0; k < 3; ++k) {
                // The right channel is detuned by 0.2 %, so the two channels are never identical;
                // the +k phase keeps the three notes from starting in step.
                v += std::sin(twoPi * chord[k] * (ch ? 1.002 : 1.0) * t + k) / 3.0;
            }
            // A 0.25 Hz swell scales the chord between 0.7 and 1.0, and noise stays faintly
            // present outside bursts.
            v = 0.45 * v * (0.7 + 0.3 * std::sin(twoPi * 0.25 * t)) + 0.4 * click +
                (burst ? 0.3 : 0.01) * white;
            // Clamping to ±1 and scaling by 32000 keeps the loudest peaks just inside the int16
            // range.
            out[2 * n + ch] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
        }
    }
    return out;
}

void writeTrackWav(const std::string& path, const std::vector<int16_t>& samples) {
    // The header is given the data size in bytes: two bytes per int16, or four per stereo pair.
    // For kPairs = 3087777 that is 12351108 bytes, well within uint32.
    const auto header = tonvale::rip::makeWavHeader(static_cast<uint32_t>(2 * samples.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(2 * samples.size()));
    // ASSERT inside a void helper only returns from this helper; the calling test goes on, but it
    // is already marked failed.
    ASSERT_TRUE(out.good()) << path;
}

bool toolInstalled(const std::string& tool) {
    // The shell builtin exits 0 only when the tool is on PATH.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The samples a decoder writes to its standard output; nothing when it
// fails or complains (`message` says why).
std::optional<std::vector<int16_t>> decode(const std::string& tool, const std::string& mp3,
                                           std::string* message) {
    if (!toolInstalled(tool)) {
        *message = tool + " is not installed";
        return std::nullopt;
    }
    // Each tool's stderr goes to its own file beside the MP3, so two decoders of one file never
    // overwrite each other's messages.
    const std::string errPath = mp3 + "." + tool + ".txt";
    // Both commands write raw signed 16-bit interleaved samples to stdout: mpg123 through -s,
    // ffmpeg through s16le to "-". Paths are wrapped in single quotes for the shell.
    const std::string command = tool == "mpg123"
                                    ? "mpg123 -q -s '" + mp3 + "' 2>'" + errPath + "'"
                                    : "ffmpeg -nostdin -v error -i '" + mp3 +
                                          "' -f s16le -acodec pcm_s16le - 2>'" + errPath + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *message = "cannot run " + tool;
        return std::nullopt;
    }
    std::vector<int16_t> samples;
    int16_t block[8192];
    size_t count = 0;
    // fread counts whole int16 items; stdout is read until EOF, 8192 samples at a time.
    while ((count = std::fread(block, sizeof(int16_t), 8192, pipe)) > 0) {
        samples.insert(samples.end(), block, block + count);
    }
    const int status = pclose(pipe);
    const std::vector<uint8_t> err = readFileBytes(errPath);
    // Any text on stderr counts as failure even if the exit status is 0, so decoder warnings about
    // a joined file fail the test.
    if (status != 0 || !err.empty()) {
        *message = tool + " failed: " + std::string(err.begin(), err.end());
        return std::nullopt;
    }
    return samples;
}

// Both modes use bitrate 128; kVbr differs only in the variableRate flag.
struct Mode {
    const char* name;
    int32_t bitrate;
    int32_t variableRate;
};
constexpr Mode kCbr{"Cbr128", 128, 0};
constexpr Mode kVbr{"Vbr", 128, 1};

EncodeParams paramsFor(const std::string& base, const Mode& mode, EncodeOutcome* outcome) {
    EncodeParams params;
    params.basePath = base;
    params.bitrate = mode.bitrate;
    params.variableRate = mode.variableRate;
    // A 320 ceiling is set for both modes.
    params.maxRate = 320;
    params.outcome = outcome;
    return params;
}

// Encodes every stretch of `ranges` on its own thread, then joins them.
int encodeInSegments(const EncodeParams& params, const std::vector<SegmentRange>& ranges,
                     std::vector<std::string>* segmentPaths) {
    // The library is loaded once here; each thread then works with its own copy of this encoder.
    Mp3Encoder encoder;
    encoder.loadLibrary();
    std::vector<std::thread> threads;
    // -2 is a sentinel that no segment encode is expected to return, so a thread that never stored
    // its result still fails the check below.
    std::vector<int> results(ranges.size(), -2);
    // Each thread gets its own outcome, so threads never write to one shared EncodeOutcome.
    std::vector<EncodeOutcome> outcomes(ranges.size());
    segmentPaths->clear();
    for (size_t i = 0; i < ranges.size(); ++i) {
        // All paths exist before any thread starts; pushing inside the thread loop could
        // reallocate the vector while threads read it.
        segmentPaths->push_back(params.basePath + ".seg" + std::to_string(i));
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Captures by reference reach results, outcomes, ranges, params and segmentPaths; each
        // index writes only its own slots, so no locking is needed.
        threads.emplace_back([&, i, copy = encoder] {
            EncodeParams own = params;
            own.outcome = &outcomes[i];
            results[i] = copy.encodeSegment(own, ranges[i], (*segmentPaths)[i]);
        });
    }
    // All threads must finish before the results are read or the join starts, since the join reads
    // every segment file.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(results[i], 0) << "segment " << i << ": " << outcomes[i].describe();
    }
    // The join gets the caller's params, so its result lands in the caller's outcome, not in a
    // per-segment one.
    return encoder.joinSegments(params, *segmentPaths);
}

// Squared error per stretch of `window` pairs starting at `from`.
double windowError(const std::vector<int16_t>& a, const std::vector<int16_t>& b, uint64_t from,
                   uint64_t window) {
    double sum = 0;
    // The end is clamped to the shorter decode, so a short decode silently covers fewer pairs
    // rather than reading past its end.
    const uint64_t to = std::min<uint64_t>({from + window, a.size() / 2, b.size() / 2});
    // Indices are doubled because both inputs are interleaved stereo: pair n is samples 2n and
    // 2n+1.
    for (uint64_t i = 2 * from; i < 2 * to; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum;
}

double totalError(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    // Uses the whole length of `a`; the clamp in windowError stops at `b` if that is shorter.
    return windowError(a, b, 0, a.size() / 2);
}

// The WAV and the one-piece encodes, made once for every join test.
class SegmentedEncode : public ::testing::Test {
  protected:
    // Runs once per test suite that uses this fixture (SegmentedJoin and SegmentedEncode alike).
    // State lives behind static pointers so it outlives single tests and is freed in
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        samples_ = new std::vector<int16_t>(trackSamples(kPairs));
        writeTrackWav(dir_->file("track.wav"), *samples_);
        onePiece_ = new std::map<std::string, std::vector<int16_t>>;
    }
    static void TearDownTestSuite() {
        delete onePiece_;
        delete samples_;
        delete dir_;
    }

    // A copy of the track's WAV under `base`.
    static void copyWav(const std::string& base) {
        // Every encode gets its own WAV copy because a finished encode removes its WAV unless
        // keepWav is set.
        fs::copy_file(dir_->file("track.wav"), base + ".wav", fs::copy_options::overwrite_existing);
    }

    // The one-piece encode of the track in `mode`, decoded by mpg123.
    static const std::vector<int16_t>& onePiece(const Mode& mode) {
        // The cache is keyed by mode name, so each mode is encoded and decoded once however many
        // join cases use it.
        auto it = onePiece_->find(mode.name);
        if (it == onePiece_->end()) {
            const std::string base = dir_->file(std::string("whole") + mode.name);
            copyWav(base);
            EncodeOutcome outcome;
            EXPECT_EQ(Mp3Encoder().encode(paramsFor(base, mode, &outcome)), 0)
                << outcome.describe();
            std::string message;
            auto decoded = decode("mpg123", base + ".mp3", &message);
            EXPECT_TRUE(decoded) << message;
            // A failed encode or decode caches an empty vector; the size check in the join test
            // then fails each later case of that mode.
            it = onePiece_->emplace(mode.name, decoded.value_or(std::vector<int16_t>{})).first;
        }
        return it->second;
    }

    // 70 s plus 777 pairs = 3087777 pairs: 2680 whole frames of 1152 plus 417 pairs, so the last
    // frame is partial.
    static constexpr uint64_t kPairs = 70 * kRate + 777;
    static ScratchDir* dir_;
    static std::vector<int16_t>* samples_;
    static std::map<std::string, std::vector<int16_t>>* onePiece_;
};

ScratchDir* SegmentedEncode::dir_ = nullptr;
std::vector<int16_t>* SegmentedEncode::samples_ = nullptr;
std::map<std::string, std::vector<int16_t>>* SegmentedEncode::onePiece_ = nullptr;

struct JoinCase {
    Mode mode;
    int segments;
};

// Called by gtest to print a case in failure messages, e.g. "Vbrx3".
void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.mode.name << "x" << c.segments;
}

class SegmentedJoin : public SegmentedEncode, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(SegmentedJoin, DecodesToTheWavsLengthAndIsCleanAcrossTheJoins) {
    const JoinCase& c = GetParam();
    const std::string base =
        dir_->file("joined" + std::string(c.mode.name) + std::to_string(c.segments));
    copyWav(base);
    // planSegments may return fewer ranges than asked, so the count is checked before the case is
    // trusted to test c.segments joins.
    const std::vector<SegmentRange> ranges = planSegments(kPairs, c.segments);
    ASSERT_EQ(ranges.size(), static_cast<size_t>(c.segments));
    EncodeOutcome outcome;
    std::vector<std::string> segmentPaths;
    ASSERT_EQ(encodeInSegments(paramsFor(base, c.mode, &outcome), ranges, &segmentPaths), 0)
        << outcome.describe();
    EXPECT_EQ(outcome.result, EncodeOutcome::Result::Encoded);
    // A successful join removes the WAV and every segment file, with keepWav left unset.
    EXPECT_FALSE(fs::exists(base + ".wav"));
    for (const std::string& path : segmentPaths) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }

    // The Info frame counts every frame and byte of the joined file.
    const std::vector<uint8_t> bytes = readFileBytes(base + ".mp3");
    size_t trailing = 0;
    // trailing counts bytes after the last whole frame; zero means the joined file ends exactly on
    // a frame.
    const std::vector<Mp3Frame> frames = parseFrames(bytes, &trailing);
    EXPECT_EQ(trailing, 0u);
    ASSERT_FALSE(frames.empty());
    // The first frame is the summary frame: "Xing" for VBR and "Info" for CBR.
    EXPECT_EQ(frames[0].tag, c.mode.variableRate ? "Xing" : "Info");

    std::map<std::string, std::vector<int16_t>> decoded;
    for (const char* tool : {"mpg123", "ffmpeg"}) {
        std::string message;
        auto samples = decode(tool, base + ".mp3", &message);
        ASSERT_TRUE(samples) << message;
        // Each decoder must give exactly kPairs pairs. Any extra or missing audio at the joins or
        // at either end changes this count.
        EXPECT_EQ(samples->size() / 2, kPairs) << tool;
        decoded[tool] = std::move(*samples);
    }

    // Around each join (two frames either side) the error against the WAV is
    // no larger than the one-piece encode's there, give or take, nor than
    // what the joined file shows in windows of that size away from joins.
    const std::vector<int16_t>& joined = decoded["mpg123"];
    const std::vector<int16_t>& whole = onePiece(c.mode);
    ASSERT_EQ(whole.size(), samples_->size());
    // 4 frames = 4608 pairs, the size of both the reference windows and the window centred on each
    // join.
    const uint64_t window = 4 * kFrame;
    std::vector<double> elsewhere;
    // With kPairs = 3087777 this makes 670 windows. The last 417 pairs are skipped.
    for (uint64_t from = 0; from + window <= kPairs; from += window) {
        // A window starting at `from` counts as near a join when it starts within three windows
        // before or two after the join. That drops about five windows per join from the reference
        // set.
        const bool nearJoin = std::any_of(ranges.begin() + 1, ranges.end(), [&](const auto& r) {
            return from < r.firstPair + 2 * window && r.firstPair < from + 3 * window;
        });
        if (!nearJoin) {
            elsewhere.push_back(windowError(joined, *samples_, from, window));
        }
    }
    std::sort(elsewhere.begin(), elsewhere.end());
    // The 99th-percentile window: with one segment nothing is dropped, and index 670*99/100 = 663
    // of the 670 sorted errors is used.
    const double p99 = elsewhere[elsewhere.size() * 99 / 100];
    for (size_t i = 1; i < ranges.size(); ++i) {
        // Starts half a window (2304 pairs, two frames) before the join, so the join sits in the
        // middle.
        const uint64_t from = ranges[i].firstPair - window / 2;
        const double joinError = windowError(joined, *samples_, from, window);
        const double wholeError = windowError(whole, *samples_, from, window);
        std::cout << c.mode.name << " join at pair " << ranges[i].firstPair << ": error "
                  << joinError << ", one-piece " << wholeError << ", elsewhere p99 " << p99
                  << ", max " << elsewhere.back() << "\n";
        EXPECT_LE(joinError, p99) << "join " << i;
        // The 1e3 slack keeps quiet windows, where the one-piece error is near zero, from failing
        // on a tiny absolute difference.
        EXPECT_LE(joinError, 1.5 * wholeError + 1e3) << "join " << i;
    }
    const double joinedTotal = totalError(joined, *samples_);
    const double wholeTotal = totalError(whole, *samples_);
    std::cout << c.mode.name << " total error joined " << joinedTotal << ", one-piece "
              << wholeTotal << "\n";
    // Aligned with the WAV: a decode shifted by even one pair would be far off.
    const std::vector<int16_t> silence(samples_->size(), 0);
    // The error against silence is the WAV's own energy. A decode off by even one pair loses the
    // fine alignment of the clicks and noise and lands near or above it, far over 10 %.
    EXPECT_LT(joinedTotal, 0.1 * totalError(silence, *samples_));
    // The joined file's total error must be within 5 % of the one-piece encode's, either way.
    EXPECT_LE(joinedTotal, 1.05 * wholeTotal);
    EXPECT_GE(joinedTotal, 0.95 * wholeTotal);
}

INSTANTIATE_TEST_SUITE_P(Segments, SegmentedJoin,
                         ::testing::Values(JoinCase{kCbr, 1}, JoinCase{kCbr, 2}, JoinCase{kCbr, 3},
                                           JoinCase{kCbr, 4}, JoinCase{kVbr, 1}, JoinCase{kVbr, 2},
                                           JoinCase{kVbr, 3}, JoinCase{kVbr, 4}),
                         [](const auto& info) {
                             // Test names such as "Cbr128x3" come from the mode name and the
                             // segment count.
                             return std::string(info.param.mode.name) + "x" +
                                    std::to_string(info.param.segments);
                         });

// --- planning -------------------------------------------------------------

struct PlanCase {
    const char* name;
    uint64_t pairs;
    int count;
    size_t segments;
};

class PlanSegments : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanSegments, CoverTheTrackOnTheFrameGridInLongEnoughStretches) {
    const PlanCase& c = GetParam();
    // Each case gives the pair count, the count asked for and the number of ranges expected.
    const std::vector<SegmentRange> ranges = planSegments(c.pairs, c.count);
    ASSERT_EQ(ranges.size(), c.segments);
    uint64_t expected = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].firstPair, expected) << i;
        // Only starts must lie on the 1152-pair grid; the last range ends at c.pairs, so any
        // partial frame falls in it.
        EXPECT_EQ(ranges[i].firstPair % kFrame, 0u) << i;
        // A single range is exempt from the length and balance rules, which is how empty and short
        // tracks pass.
        if (ranges.size() > 1) {
            EXPECT_GE(ranges[i].endPair - ranges[i].firstPair, kMinSegmentFrames * kFrame) << i;
            // About equal: whole frames differ by at most one.
            const uint64_t frames = (ranges[i].endPair - ranges[i].firstPair) / kFrame;
            const uint64_t first = (ranges[0].endPair - ranges[0].firstPair) / kFrame;
            // Integer division drops the last range's partial frame, so balance is judged in whole
            // frames only.
            EXPECT_LE(std::max(frames, first) - std::min(frames, first), 1u) << i;
        }
        expected = ranges[i].endPair;
    }
    EXPECT_EQ(expected, c.pairs);
}

// The fewest pairs that can still be split into two ranges; one pair less must yield a single
// range.
constexpr uint64_t kTwoMinimums = 2 * kMinSegmentFrames * kFrame;

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanSegments,
    ::testing::Values(PlanCase{"Empty", 0, 4, 1}, PlanCase{"UnderAFrame", 1000, 2, 1},
                      PlanCase{"JustTooShortForTwo", kTwoMinimums - 1, 2, 1},
                      PlanCase{"JustLongEnoughForTwo", kTwoMinimums, 2, 2},
                      PlanCase{"CountOne", 60 * kRate, 1, 1},
                      PlanCase{"CountZero", 60 * kRate, 0, 1},
                      PlanCase{"CountNegative", 60 * kRate, -3, 1},
                      PlanCase{"FourWithAPartFrame", 70 * kRate + 777, 4, 4},
                      PlanCase{"FewerThanAskedWhenShort", 30 * kRate, 4, 2},
                      PlanCase{"ManyOfALongTrack", 3600ull * kRate + 5, 16, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// --- failures, cancel and what stays on disk --------------------------------

// The files in `dir` other than those named.
std::vector<std::string> filesIn(const fs::path& dir) {
    // Every entry's name, sorted, so a test can compare the whole directory listing against a
    // sorted expected list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// 21 s plus 100 pairs = 926200 pairs; asking for two segments must yield two ranges, as checked in
// the damage test.
constexpr uint64_t kShortPairs = 21 * kRate + 100;  // two segments at most

struct DamageCase {
    const char* name;
    // Spoils the segment files (or their list) before the join.
    void (*spoil)(std::vector<std::string>* paths);
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedSegments : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSegments, FailTheJoinLeavingNoMp3AndKeepingTheWav) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    // The size given is 4 bytes per stereo pair, matching kShortPairs.
    writeWav(base + ".wav", 4 * kShortPairs);
    const std::vector<SegmentRange> ranges = planSegments(kShortPairs, 2);
    ASSERT_EQ(ranges.size(), 2u);
    Mp3Encoder encoder;
    EncodeOutcome outcome;
    const EncodeParams params = paramsFor(base, kCbr, &outcome);
    std::vector<std::string> paths = {base + ".seg0", base + ".seg1"};
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Both segments are encoded one after the other on one encoder, whose library is never
        // loaded explicitly here, unlike in encodeInSegments.
        ASSERT_EQ(encoder.encodeSegment(params, ranges[i], paths[i]), 0) << outcome.describe();
    }
    // The spoil step runs after both encodes succeed, so only the join can notice the damage.
    GetParam().spoil(&paths);
    EXPECT_EQ(encoder.joinSegments(params, paths), -1);
    EXPECT_EQ(outcome.result, EncodeOutcome::Result::Failed);
    EXPECT_FALSE(outcome.detail.empty());
    // Only the WAV is left: no MP3, no staged file, no segment file.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"track.wav"});
}

void truncateBy(const std::string& path, size_t bytes) {
    std::vector<uint8_t> data = readFileBytes(path);
    // Removes the last `bytes` bytes; the segment must be longer than that.
    data.resize(data.size() - bytes);
    writeFileBytes(path, data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSegments,
    ::testing::Values(DamageCase{"Missing", [](auto* p) { fs::remove((*p)[1]); }},
                      DamageCase{"Empty", [](auto* p) { writeFileBytes((*p)[0], {}); }},
                      DamageCase{"CutShort", [](auto* p) { truncateBy((*p)[1], 100); }},
                      DamageCase{"OneByteChanged",
                                 [](auto* p) {
                                     std::vector<uint8_t> data = readFileBytes((*p)[0]);
                                     // Flips one bit of the middle byte; the join must still
                                     // notice it.
                                     data[data.size() / 2] ^= 0x10;
                                     writeFileBytes((*p)[0], data);
                                 }},
                      DamageCase{"NotASegment",
                                 [](auto* p) {
                                     writeFileBytes((*p)[1], std::vector<uint8_t>(5000, 0xFF));
                                 }},
                      DamageCase{"OutOfOrder", [](auto* p) { std::swap((*p)[0], (*p)[1]); }},
                      DamageCase{"OneLeftOut", [](auto* p) { fs::remove((*p)[1]), p->pop_back(); }},
                      DamageCase{"NoneGiven",
                                 [](auto* p) {
                                     // Every segment file is deleted and the list emptied, so the
                                     // join is called with no segments at all.
                                     for (const auto& path : *p)
                                         fs::remove(path);
                                     p->clear();
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentEncode, ACancelLeavesNoSegmentFileAndKeepsTheWav) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    writeWav(base + ".wav", 4 * kShortPairs);
    ProgressRecorder progress;
    // The recorder asks to cancel on its fifth call, so exactly five progress reports are
    // expected.
    progress.cancelAt = 5;
    EncodeOutcome outcome;
    EncodeParams params = paramsFor(base, kVbr, &outcome);
    params.progress = ProgressRecorder::callback;
    params.userData = &progress;
    const SegmentRange second = planSegments(kShortPairs, 2)[1];
    // A cancel returns 0, not -1; only the outcome's result tells a cancel from success.
    EXPECT_EQ(Mp3Encoder().encodeSegment(params, second, base + ".seg1"), 0);
    EXPECT_EQ(outcome.result, EncodeOutcome::Result::Cancelled);
    EXPECT_EQ(progress.calls.size(), 5u);
    // A cancelled segment encode leaves no partial segment file and keeps the WAV.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"track.wav"});
}

TEST(SegmentEncode, ProgressCountsTheRangesBytes) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    writeWav(base + ".wav", 4 * kShortPairs);
    for (const SegmentRange& range : planSegments(kShortPairs, 2)) {
        ProgressRecorder progress;
        EncodeOutcome outcome;
        EncodeParams params = paramsFor(base, kCbr, &outcome);
        params.progress = ProgressRecorder::callback;
        params.userData = &progress;
        ASSERT_EQ(Mp3Encoder().encodeSegment(params, range, base + ".seg"), 0)
            << outcome.describe();
        // Progress totals are the range's own bytes (4 per pair), not the whole WAV's, so each
        // segment reports its own 0-to-total run.
        const auto rangeBytes = static_cast<int32_t>(4 * (range.endPair - range.firstPair));
        ASSERT_FALSE(progress.calls.empty());
        uint32_t before = 0;
        // done must never go back and must end exactly at the total.
        for (const auto& [done, total] : progress.calls) {
            EXPECT_EQ(total, rangeBytes);
            EXPECT_GE(done, before);
            before = done;
        }
        EXPECT_EQ(progress.calls.back().first, static_cast<uint32_t>(rangeBytes));
        // A segment encode never removes the WAV; only a join may. The segment file is removed so
        // the next range starts with a clean directory.
        EXPECT_TRUE(fs::exists(base + ".wav"));
        fs::remove(base + ".seg");
    }
}

TEST(SegmentEncode, ARangeOffTheGridOrOutsideTheWavIsRefused) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    writeWav(base + ".wav", 4 * kShortPairs);
    // In order: a start off the grid, an end off the grid short of the WAV's end, an end past the
    // WAV, a reversed range, an empty range inside the WAV, and an empty range at its end.
    const SegmentRange bad[] = {{100, 10 * kFrame},         {0, 10 * kFrame + 1},
                                {0, kShortPairs + 1},       {10 * kFrame, 5 * kFrame},
                                {10 * kFrame, 10 * kFrame}, {kShortPairs, kShortPairs}};
    for (const SegmentRange& range : bad) {
        EncodeOutcome outcome;
        EXPECT_EQ(Mp3Encoder().encodeSegment(paramsFor(base, kCbr, &outcome), range, base + ".seg"),
                  -1)
            << range.firstPair << ".." << range.endPair;
        EXPECT_EQ(outcome.result, EncodeOutcome::Result::Failed);
        // A refused range creates no output file at all.
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"track.wav"});
    }
}

TEST(SegmentEncode, AJoinKeepsTheWavWhenAskedAndPutsTheTagFirst) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    writeWav(base + ".wav", 4 * kShortPairs);
    EncodeOutcome outcome;
    EncodeParams params = paramsFor(base, kCbr, &outcome);
    // keepWav set and tags given: the join must keep the WAV and write the ID3 tag ahead of the
    // joined frames.
    params.keepWav = 1;
    params.tags = Id3Tags{};
    params.tags->title = "Joined";
    std::vector<std::string> paths;
    ASSERT_EQ(encodeInSegments(params, planSegments(kShortPairs, 2), &paths), 0)
        << outcome.describe();
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"track.mp3", "track.wav"}));
    const std::vector<uint8_t> bytes = readFileBytes(base + ".mp3");
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    std::string message;
    // The helper returns the decoded pair count, which must equal the WAV's 926200 pairs exactly.
    EXPECT_EQ(decodeWithMpg123(base + ".mp3", &message), static_cast<long long>(kShortPairs))
        << message;
}

TEST(SegmentEncode, ALibraryWhoseOutputIsNotMp3FramesFailsCleanly) {
    ScratchDir dir;
    const std::string base = dir.file("track");
    writeWav(base + ".wav", 4 * kShortPairs);
    EncodeOutcome outcome;
    // The encoder is built on the named test library instead of the one loaded by loadLibrary.
    const Mp3Encoder fake("libfake_enc_no_info_tag.so");
    EXPECT_EQ(fake.encodeSegment(paramsFor(base, kCbr, &outcome), planSegments(kShortPairs, 2)[0],
                                 base + ".seg"),
              -1);
    // The failure kind must be LibraryError, not just any failure, and no segment file may be
    // left.
    EXPECT_EQ(outcome.failure, EncodeOutcome::Failure::LibraryError);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"track.wav"});
}

TEST_F(SegmentedEncode, Mp3valFindsNoProblemInJoinedFiles) {
    // Unlike the decoders, mp3val is required here: its absence fails the test.
    ASSERT_TRUE(toolInstalled("mp3val")) << "mp3val is not installed";
    for (const Mode& mode : {kCbr, kVbr}) {
        const std::string base = dir_->file(std::string("checked") + mode.name);
        copyWav(base);
        EncodeOutcome outcome;
        std::vector<std::string> paths;
        ASSERT_EQ(
            encodeInSegments(paramsFor(base, mode, &outcome), planSegments(kPairs, 3), &paths), 0)
            << outcome.describe();
        const std::string report = base + ".mp3val.txt";
        // mp3val's stdout and stderr go to one report file; a nonzero exit fails the test before
        // the report is read.
        ASSERT_EQ(std::system(("mp3val '" + base + ".mp3' >'" + report + "' 2>&1").c_str()), 0);
        const std::vector<uint8_t> text = readFileBytes(report);
        // A file without an ID3 tag is told as one: no fault of the frames.
        std::string said;
        std::istringstream lines(std::string(text.begin(), text.end()));
        for (std::string line; std::getline(lines, line);) {
            // Tags are not set here, so the no-tag notice is dropped before the report is searched
            // for warnings and errors.
            if (line.find("No supported tags in the file") == std::string::npos) {
                said += line + "\n";
            }
        }
        // The summary line shows mp3val parsed the file as MPEG-1 Layer III frames; without it, an
        // empty report would also pass the two checks below.
        EXPECT_NE(said.find("MPEG frames (MPEG 1 Layer III)"), std::string::npos) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    }
}

}  // namespace
