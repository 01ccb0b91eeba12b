// Paranoia over a frame source of our own: what it verifies comes back
// exact, and what stays unreliable is told frame for frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/paranoia/secure_reader.h"
#include "tests/fakes/scripted_drive.h"

namespace {

constexpr uint32_t kFrameBytes = SecureReader::kFrameBytes;
constexpr int kNever = 1 << 30;

// Frames of fake::fillFrame audio; some fail a number of reads, some come
// back different on every read.
class Source {
  public:
    Source(std::map<uint32_t, int> failing, std::set<uint32_t> noisy)
        : failing_(std::move(failing)), noisy_(std::move(noisy)) {}

    FrameSource function() {
        return [this](uint32_t frame, uint32_t count, uint8_t* out) {
            return read(frame, count, out);
        };
    }

    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int failedReads() const {
        std::lock_guard lock(mutex_);
        return failedReads_;
    }

  private:
    bool read(uint32_t frame, uint32_t count, uint8_t* out) {
        std::lock_guard lock(mutex_);
        ++reads_;
        bool fails = false;
        for (auto f = failing_.lower_bound(frame);
             f != failing_.end() && f->first < uint64_t{frame} + count; ++f) {
            if (f->second > 0) {
                --f->second;
                fails = true;
            }
        }
        if (fails) {
            ++failedReads_;
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* at = out + size_t{i} * kFrameBytes;
            fake::fillFrame(frame + i, at);
            if (noisy_.count(frame + i) != 0) {
                ++noise_;
                for (uint32_t k = 0; k < kFrameBytes; k += 2) {
                    at[k] = static_cast<uint8_t>(at[k] + noise_ + k);
                }
            }
        }
        return true;
    }

    mutable std::mutex mutex_;
    std::map<uint32_t, int> failing_;
    std::set<uint32_t> noisy_;
    uint32_t noise_ = 0;
    int reads_ = 0;
    int failedReads_ = 0;
};

std::set<uint32_t> framesOf(const std::vector<FrameRun>& runs) {
    std::set<uint32_t> frames;
    for (const FrameRun& run : runs) {
        for (uint32_t f = run.first; f < run.first + run.count; ++f) {
            frames.insert(f);
        }
    }
    return frames;
}

struct ReaderCase {
    const char* name;
    uint32_t first, end;
    std::map<uint32_t, int> failing;  // frame -> reads that fail
    std::set<uint32_t> noisy;
    std::vector<std::pair<uint32_t, uint32_t>> unreliable;  // first frame, count
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class SecureReaderTable : public ::testing::TestWithParam<ReaderCase> {};

std::map<uint32_t, int> never(uint32_t first, uint32_t count) {
    std::map<uint32_t, int> frames;
    for (uint32_t f = first; f < first + count; ++f) {
        frames[f] = kNever;
    }
    return frames;
}

// The range is read in chunks of 26 frames, each ending one frame into the
// next, as a rip with a read offset asks for them.
TEST_P(SecureReaderTable, VerifiedFramesAreExactAndTheRestIsTold) {
    const ReaderCase& c = GetParam();
    Source source(c.failing, c.noisy);
    SecureReader reader(source.function(), c.first, c.end);
    std::vector<uint8_t> got(size_t{c.end - c.first} * kFrameBytes);
    std::vector<FrameRun> runs;
    for (uint32_t at = c.first; at < c.end; at += 26) {
        const uint32_t count = std::min<uint32_t>(27, c.end - at);
        std::vector<uint8_t> chunk(size_t{count} * kFrameBytes);
        for (const FrameRun& run : reader.read(at, count, chunk.data())) {
            if (run.first + run.count > at + 26 && run.first + run.count == at + count) {
                // The frame the next chunk starts with is told there.
                if (run.count > 1) {
                    runs.push_back({run.first, run.count - 1});
                }
                continue;
            }
            runs.push_back(run);
        }
        std::copy(chunk.begin(), chunk.begin() + std::min<uint32_t>(26, count) * kFrameBytes,
                  got.begin() + size_t{at - c.first} * kFrameBytes);
    }
    std::set<uint32_t> expected;
    for (const auto& [first, count] : c.unreliable) {
        for (uint32_t f = first; f < first + count; ++f) {
            expected.insert(f);
        }
    }
    EXPECT_EQ(framesOf(runs), expected);

    std::vector<uint8_t> frame(kFrameBytes);
    for (uint32_t f = c.first; f < c.end; ++f) {
        const uint8_t* written = got.data() + size_t{f - c.first} * kFrameBytes;
        if (expected.count(f) == 0) {
            fake::fillFrame(f, frame.data());
            ASSERT_TRUE(std::equal(frame.begin(), frame.end(), written)) << "frame " << f;
        } else if (c.failing.count(f) != 0) {
            ASSERT_TRUE(
                std::all_of(written, written + kFrameBytes, [](uint8_t b) { return b == 0; }))
                << "unreadable frame " << f << " is not silence";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SecureReaderTable,
    ::testing::Values(
        ReaderCase{"Clean", 100, 700, {}, {}, {}},
        ReaderCase{"OneFrameNeverReads", 100, 700, never(300, 1), {}, {{300, 1}}},
        ReaderCase{"RunsThatNeverRead",
                   100,
                   700,
                   [] {
                       auto f = never(300, 3);
                       f.merge(never(500, 1));
                       f.merge(never(640, 30));
                       return f;
                   }(),
                   {},
                   {{300, 3}, {500, 1}, {640, 30}}},
        ReaderCase{"FirstFrameNeverReads", 100, 700, never(100, 1), {}, {{100, 1}}},
        ReaderCase{"FirstFramesNeverRead", 100, 700, never(100, 5), {}, {{100, 5}}},
        ReaderCase{"LastFrameNeverReads", 100, 700, never(699, 1), {}, {{699, 1}}},
        ReaderCase{"NothingReads", 100, 160, never(100, 60), {}, {{100, 60}}},
        // Paranoia skips past the range's end here and hands the frame out
        // as the silence its failed read left.
        ReaderCase{"ShortRangeLastFrameNeverReads", 100, 102, never(101, 1), {}, {{101, 1}}},
        ReaderCase{"ReadsOnRetry", 100, 700, {{300, 3}, {301, 5}, {520, 8}, {100, 2}}, {}, {}},
        ReaderCase{"Noisy", 100, 700, {}, {300, 301, 302, 450}, {{300, 3}, {450, 1}}},
        ReaderCase{"NoisyFirstFrame", 100, 700, {}, {100}, {{100, 1}}},
        ReaderCase{"NoisyLastFrames", 100, 700, {}, {698, 699}, {{698, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BudgetCase {
    uint32_t badFrames;
    int cdParanoiaFailedReads;  // what cd-paranoia spends on the same stretch
};

class SecureReaderBudget : public ::testing::TestWithParam<BudgetCase> {};

// A stretch that never reads costs no more failed reads than cd-paranoia
// spends on it, and about maxRetries + 1 a frame with fewer retries; it is
// told exactly either way.
TEST_P(SecureReaderBudget, AnUnreadableStretchCostsItsRetries) {
    const BudgetCase& c = GetParam();
    constexpr uint32_t kFirst = 1000, kEnd = 1800, kBad = 1200;
    for (const int retries : {FrameLedger::kDefaultMaxRetries, 2, 0}) {
        SCOPED_TRACE("max retries " + std::to_string(retries));
        Source source(never(kBad, c.badFrames), {});
        SecureReadLimits limits;
        limits.maxRetries = retries;
        SecureReader reader(source.function(), kFirst, kEnd, limits);
        std::vector<uint8_t> chunk(26 * kFrameBytes);
        std::vector<FrameRun> runs;
        for (uint32_t at = kFirst; at < kEnd; at += 26) {
            for (const FrameRun& run :
                 reader.read(at, std::min<uint32_t>(26, kEnd - at), chunk.data())) {
                runs.push_back(run);
            }
        }
        const std::set<uint32_t> told = framesOf(runs);
        EXPECT_EQ(told, framesOf({{kBad, c.badFrames}}))
            << "told " << told.size() << " frames from " << *told.begin() << " to "
            << *told.rbegin();
        EXPECT_LE(source.failedReads(), c.cdParanoiaFailedReads);
        // Finding where a stretch starts may take a few reads more.
        EXPECT_LE(source.failedReads(), int(c.badFrames) * (retries + 1) + 8);
    }
}

// Failed reads of cd-paranoia over the same stretches of a drive.
INSTANTIATE_TEST_SUITE_P(Stretches, SecureReaderBudget,
                         ::testing::Values(BudgetCase{20, 375}, BudgetCase{50, 672},
                                           BudgetCase{100, 1140}, BudgetCase{200, 2076},
                                           BudgetCase{300, 3012}),
                         [](const auto& info) {
                             return std::to_string(info.param.badFrames) + "Frames";
                         });

// A stop asked for inside a bad stretch ends the drive's reads at once:
// nothing more is read, and what is asked for afterwards comes back as
// unreliable silence.
TEST(SecureReader, AStopEndsTheReadsAtOnce) {
    Source source(never(300, 100), {});
    int readsAtStop = -1;
    SecureReadLimits limits;
    limits.stopRequested = [&] {
        if (readsAtStop < 0 && source.failedReads() >= 50) {
            readsAtStop = source.reads();
        }
        return readsAtStop >= 0;
    };
    SecureReader reader(source.function(), 0, 600, limits);
    std::vector<uint8_t> chunk(26 * kFrameBytes);
    std::vector<FrameRun> runs;
    for (uint32_t at = 0; at < 600; at += 26) {
        for (const FrameRun& run :
             reader.read(at, std::min<uint32_t>(26, 600 - at), chunk.data())) {
            runs.push_back(run);
        }
    }
    ASSERT_GE(readsAtStop, 0);
    EXPECT_EQ(source.reads(), readsAtStop);
    EXPECT_EQ(framesOf(runs).count(599), 1u);
    EXPECT_TRUE(std::all_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b == 0; }));
}

// Frames asked for again, or out of order, come back the same.
TEST(SecureReader, AnyOrderGivesTheSameFrames) {
    Source source({}, {});
    SecureReader reader(source.function(), 0, 400);
    std::vector<uint8_t> got(10 * kFrameBytes);
    std::vector<uint8_t> expected(kFrameBytes);
    for (uint32_t at : {0u, 9u, 9u, 300u, 5u, 390u}) {
        EXPECT_TRUE(reader.read(at, 10, got.data()).empty()) << at;
        for (uint32_t i = 0; i < 10; ++i) {
            fake::fillFrame(at + i, expected.data());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + i * kFrameBytes))
                << at + i;
        }
    }
    // The last frame again, then outside the range: silence, unreliable,
    // nothing read for it.
    const int reads = source.reads();
    const std::vector<FrameRun> outside = reader.read(399, 3, got.data());
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].first, 400u);
    EXPECT_EQ(outside[0].count, 2u);
    EXPECT_EQ(source.reads(), reads);
}

// Two rips at once, each on its own thread: paranoia's skips reach the reader
// of the thread they happen on.
TEST(SecureReader, ReadersOnTwoThreadsKeepTheirOwnSkips) {
    std::vector<FrameRun> runs[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([t, &runs] {
            const uint32_t noisy = t == 0 ? 250 : 420;
            Source source({}, {noisy, noisy + 1});
            SecureReader reader(source.function(), 100, 600);
            std::vector<uint8_t> chunk(26 * kFrameBytes);
            for (uint32_t at = 100; at < 600; at += 26) {
                const uint32_t count = std::min<uint32_t>(26, 600 - at);
                for (const FrameRun& run : reader.read(at, count, chunk.data())) {
                    runs[t].push_back(run);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(framesOf(runs[0]), (std::set<uint32_t>{250, 251}));
    EXPECT_EQ(framesOf(runs[1]), (std::set<uint32_t>{420, 421}));
}

}  // namespace
