// The ledger between paranoia and the drive: how many commands a frame that
// fails costs, and that a stop ends the commands.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/paranoia/frame_ledger.h"
#include "tests/fakes/scripted_drive.h"

namespace {

constexpr uint32_t kFrameBytes = FrameLedger::kFrameBytes;
constexpr int kNever = 1 << 30;

// A drive whose listed frames fail every read that covers them, for as many
// reads as listed; it records every command.
struct Drive {
    explicit Drive(std::map<uint32_t, int> failingFrames) : failing(std::move(failingFrames)) {}

    std::map<uint32_t, int> failing;
    std::vector<std::pair<uint32_t, uint32_t>> commands;
    int failed = 0;

    FrameSource source() {
        return [this](uint32_t frame, uint32_t count, uint8_t* out) {
            commands.emplace_back(frame, count);
            bool fails = false;
            for (auto f = failing.lower_bound(frame);
                 f != failing.end() && f->first < uint64_t{frame} + count; ++f) {
                if (f->second > 0) {
                    --f->second;
                    fails = true;
                }
            }
            if (fails) {
                ++failed;
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                fake::fillFrame(frame + i, out + size_t{i} * kFrameBytes);
            }
            return true;
        };
    }
    // Commands that asked for `frame`.
    int covering(uint32_t frame) const {
        int n = 0;
        for (const auto& [first, count] : commands) {
            n += frame >= first && frame < first + count ? 1 : 0;
        }
        return n;
    }
};

struct LedgerCase {
    const char* name;
    std::map<uint32_t, int> failing;
    int maxRetries;
    uint32_t gotAtLastPass;  // frames the last of 30 reads from frame 100 gives
    int failedCommands;
};

void PrintTo(const LedgerCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameLedgerTable : public ::testing::TestWithParam<LedgerCase> {};

// The same read over and over: a frame that never reads is in maxRetries + 1
// failed commands (more only when halving took more to find it), then is
// never asked for again; one that reads at a later attempt within the limit
// is read.
TEST_P(FrameLedgerTable, AFrameCostsItsRetriesAndNoMore) {
    const LedgerCase& c = GetParam();
    Drive drive{c.failing};
    FrameLedger ledger(drive.source(), c.maxRetries);
    std::vector<uint8_t> out(26 * kFrameBytes);
    uint32_t got = 0;
    for (int pass = 0; pass < 30; ++pass) {
        got = ledger.readPrefix(100, 26, out.data());
    }
    EXPECT_EQ(got, c.gotAtLastPass);
    EXPECT_EQ(drive.failed, c.failedCommands);
    std::vector<uint8_t> frame(kFrameBytes);
    for (uint32_t i = 0; i < got; ++i) {
        fake::fillFrame(100 + i, frame.data());
        ASSERT_EQ(0, std::memcmp(frame.data(), out.data() + size_t{i} * kFrameBytes, kFrameBytes))
            << "frame " << 100 + i;
    }
}

// Halving finds frame 110 in a read of 26 with 3 failed reads, frame 100 with
// 5.
INSTANTIATE_TEST_SUITE_P(
    Faults, FrameLedgerTable,
    ::testing::Values(LedgerCase{"NeverReadsDefault", {{110, kNever}}, 8, 10, 9},
                      LedgerCase{"NeverReadsFourRetries", {{110, kNever}}, 4, 10, 5},
                      LedgerCase{"NeverReadsNoRetryFoundByHalving", {{110, kNever}}, 0, 10, 3},
                      LedgerCase{"FirstFrameNeverReads", {{100, kNever}}, 6, 0, 7},
                      LedgerCase{"ReadsAtTheFourthAttempt", {{110, 3}}, 8, 26, 3},
                      LedgerCase{"ReadsAtTheLastAttemptAllowed", {{110, 8}}, 8, 26, 8},
                      LedgerCase{"ReadsOneAttemptTooLate", {{110, 9}}, 8, 10, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that reaches into a frame given up ends before it without a command;
// the frame after a bad one is read alone, so that its own failure is told
// apart; a frame that read again is read in whole runs again.
TEST(FrameLedger, ReadsAroundKnownBadFrames) {
    Drive drive{{{110, kNever}, {111, 2}}};
    FrameLedger ledger(drive.source(), 1);
    std::vector<uint8_t> out(26 * kFrameBytes);
    for (int pass = 0; pass < 6; ++pass) {
        ledger.readPrefix(100, 26, out.data());
    }
    EXPECT_TRUE(ledger.givenUp(110));
    EXPECT_FALSE(ledger.givenUp(111)) << "the reads it failed in were 110's";
    // Past the frame given up: the 8 frames after it are read alone, then
    // the rest in one run.
    drive.commands.clear();
    EXPECT_EQ(ledger.readPrefix(111, 15, out.data()), 15u);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t f = 111; f < 119; ++f) {
        expected.emplace_back(f, 1);
    }
    expected.emplace_back(119, 7);
    EXPECT_EQ(drive.commands, expected);
    drive.commands.clear();
    EXPECT_EQ(ledger.readPrefix(100, 26, out.data()), 10u);
    EXPECT_EQ(drive.commands, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 10}}));
}

// Once a stop is asked for no command goes out, and what the stop cut short
// counts no failure.
TEST(FrameLedger, AStopEndsTheCommandsAndCountsNoFailure) {
    Drive drive{{{110, kNever}}};
    bool stop = false;
    FrameLedger ledger(
        [&](uint32_t frame, uint32_t count, uint8_t* out) {
            const bool read = drive.source()(frame, count, out);
            stop = drive.commands.size() >= 2;  // during the halving
            return read;
        },
        0, [&] { return stop; });
    std::vector<uint8_t> out(26 * kFrameBytes);
    EXPECT_LT(ledger.readPrefix(100, 26, out.data()), 26u);
    EXPECT_TRUE(ledger.stopped());
    EXPECT_EQ(drive.commands.size(), 2u);
    EXPECT_FALSE(ledger.givenUp(110)) << "a stop is no failure of the frame";
    EXPECT_EQ(ledger.readPrefix(0, 5, out.data()), 0u);
    EXPECT_EQ(drive.commands.size(), 2u);
}

}  // namespace
