// The question which release a disc is, asked on the lookup's thread and
// answered on the window's: the answer, a stop or the window closing end the
// wait; a choice remembered for the disc is taken without asking; and the
// coordinator's Stop and shutdown end a run's lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "app/coordination/release_choice.h"
#include "app/coordination/rip_settings.h"
#include "coordination_test_support.h"

using namespace std::chrono_literals;
using tonvale::coordination::ReleaseChoice;
using tonvale::lookup::Release;

namespace {

std::vector<Release> threeReleases() {
    std::vector<Release> releases(3);
    releases[0].id = "11111111-1111-4111-8111-111111111111";
    releases[1].id = "22222222-2222-4222-8222-222222222222";
    releases[2].id = "33333333-3333-4333-8333-333333333333";
    return releases;
}

// A window that records what it is asked and withdrawn, on the asking thread.
struct RecordingWindow {
    std::mutex mutex;
    std::promise<uint64_t> askedTicket;
    std::vector<uint64_t> withdrawn;
    int asked = 0;

    ReleaseChoice::Window window() {
        return {[this](uint64_t ticket, const std::string&, const std::vector<Release>&) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (asked++ == 0) {
                        askedTicket.set_value(ticket);
                    }
                },
                [this](uint64_t ticket) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    withdrawn.push_back(ticket);
                }};
    }
    int askedCount() {
        const std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }
};

TEST(ReleaseChoice, TheWindowsAnswerReachesTheAskingThread) {
    struct Case {
        int answer;
        int expected;
    };
    // An answer the question had no room for is none.
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{-1, -1}, Case{3, -1}, Case{-7, -1}}) {
        RecordingWindow recorder;
        auto choice = ReleaseChoice::create(recorder.window());
        std::future<int> asked = std::async(std::launch::async, [&] {
            return choice->ask("disc", threeReleases(), [] { return false; });
        });
        const uint64_t ticket = recorder.askedTicket.get_future().get();
        choice->answer(ticket + 1, 1);  // no such question: dropped
        EXPECT_EQ(asked.wait_for(100ms), std::future_status::timeout);
        choice->answer(ticket, c.answer);
        choice->answer(ticket, 1);  // answered already
        EXPECT_EQ(asked.get(), c.expected) << c.answer;
        EXPECT_TRUE(recorder.withdrawn.empty()) << "an answered question stays with the window";
        choice->answer(ticket, 1);  // too late: nothing waits
    }
}

// Stop, and the window going away, end the wait at once: the thread that
// waits is joined right after.
TEST(ReleaseChoice, AStopOrTheWindowClosingEndsTheWaitAtOnce) {
    for (const bool byClosing : {false, true}) {
        RecordingWindow recorder;
        auto choice = ReleaseChoice::create(recorder.window());
        std::atomic<bool> stopped{false};
        std::future<int> asked = std::async(std::launch::async, [&] {
            return choice->ask("disc", threeReleases(), [&] { return stopped.load(); });
        });
        const uint64_t ticket = recorder.askedTicket.get_future().get();
        const auto start = std::chrono::steady_clock::now();
        if (byClosing) {
            choice->close();
        } else {
            stopped = true;
        }
        ASSERT_EQ(asked.wait_for(2s), std::future_status::ready) << byClosing;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        EXPECT_EQ(asked.get(), -1);
        choice->answer(ticket, 0);  // the chooser answers after all: nothing waits
        // A stopped run's question comes off the screen; a closing window
        // takes its chooser with it.
        EXPECT_EQ(recorder.withdrawn,
                  byClosing ? std::vector<uint64_t>{} : std::vector<uint64_t>{ticket});
        if (byClosing) {
            EXPECT_EQ(choice->ask("disc", threeReleases(), {}), -1) << "closed: asks no more";
            EXPECT_EQ(recorder.askedCount(), 1);
        }
    }
}

TEST(ReleaseChoice, WhatIsNeverAsked) {
    RecordingWindow recorder;
    auto choice = ReleaseChoice::create(recorder.window());
    EXPECT_EQ(choice->ask("disc", {}, {}), -1) << "no releases";
    EXPECT_EQ(choice->ask("disc", threeReleases(), [] { return true; }), -1) << "stopped already";
    EXPECT_EQ(recorder.askedCount(), 0);

    // A second question while one waits gets none at once: one chooser.
    std::atomic<bool> stopped{false};
    std::future<int> first = std::async(std::launch::async, [&] {
        return choice->ask("disc", threeReleases(), [&] { return stopped.load(); });
    });
    const uint64_t ticket = recorder.askedTicket.get_future().get();
    EXPECT_EQ(choice->ask("other", threeReleases(), {}), -1);
    EXPECT_EQ(recorder.askedCount(), 1);
    choice->answer(ticket, 1);
    EXPECT_EQ(first.get(), 1);

    // A question that cannot be posted is none, and the next is asked.
    int posts = 0;
    auto failing =
        ReleaseChoice::create({[&](uint64_t, const std::string&, const std::vector<Release>&) {
                                   if (posts++ == 0) {
                                       throw std::bad_alloc();
                                   }
                               },
                               [](uint64_t) {}});
    EXPECT_EQ(failing->ask("disc", threeReleases(), {}), -1);
    std::atomic<bool> stop{false};
    std::future<int> next = std::async(std::launch::async, [&] {
        return failing->ask("disc", threeReleases(), [&] { return stop.load(); });
    });
    EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout) << "asked, and waiting";
    stop = true;
    EXPECT_EQ(next.get(), -1);
    EXPECT_EQ(posts, 2);
}

TEST(ReleaseChoice, ARememberedReleaseIsTakenWhenTheAnswerStillHasIt) {
    const std::map<std::string, std::string> remembered = {
        {"disc", "33333333-3333-4333-8333-333333333333"},
        {"gone", "99999999-9999-4999-8999-999999999999"},
    };
    struct Case {
        std::string discId;
        int expected;
    };
    for (const Case& c : {Case{"disc", 2}, Case{"gone", -1}, Case{"unknown", -1}, Case{"", -1}}) {
        EXPECT_EQ(tonvale::coordination::rememberedRelease(remembered, c.discId, threeReleases()),
                  c.expected)
            << c.discId;
    }

    // The request's chooser asks only when nothing is remembered, and hands
    // the asker the run's stop.
    tonvale::coordination::RipSettings settings;
    settings.rememberedReleases = remembered;
    int asks = 0;
    bool stopSeen = false;
    settings.askRelease = [&](const std::string&, const std::vector<Release>&,
                              const std::function<bool()>& cancelled) {
        ++asks;
        stopSeen = cancelled && cancelled();
        return 1;
    };
    const tonvale::pipeline::RipRequest request =
        tonvale::coordination::ripRequestOf(settings, 0, [] { return true; });
    ASSERT_TRUE(request.lookup.chooseRelease);
    EXPECT_TRUE(request.lookup.cancelled());
    EXPECT_EQ(request.lookup.chooseRelease("disc", threeReleases()), 2);
    EXPECT_EQ(asks, 0);
    EXPECT_EQ(request.lookup.chooseRelease("gone", threeReleases()), 1);
    EXPECT_EQ(asks, 1);
    EXPECT_TRUE(stopSeen);

    // Without an asker (the batch mode) the lookup takes its own default.
    settings.askRelease = nullptr;
    EXPECT_FALSE(tonvale::coordination::ripRequestOf(settings, 0).lookup.chooseRelease);
}

using coordination_test::CoordinatorTest;

// Each run's lookup has a stop of its own: Stop while the disc is opened and
// the shutdown set it; a run that goes on keeps it clear, and the next run
// starts with a fresh one.
TEST_F(CoordinatorTest, StopWhileOpeningAndShutdownEndTheRunsLookup) {
    std::promise<void> tocAnswered;
    std::shared_future<void> tocMayAnswer = tocAnswered.get_future().share();
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(2, 300);
    script.onTocRead = [tocMayAnswer] { tocMayAnswer.wait(); };
    script.readDelayMicros = 20000;
    makeScripted(std::move(script));

    coordinator->startClicked();
    ASSERT_TRUE(coordinator->isOpening());
    coordinator->startClicked();  // Stop, while the disc is being opened
    tocAnswered.set_value();
    ASSERT_TRUE(pumpToIdle());
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].lookup.cancelled);
    EXPECT_TRUE(requests[0].lookup.cancelled());

    drive->script().onTocRead = nullptr;
    drive->script().readDelayMicros = 200000;
    ASSERT_TRUE(startAndOpen());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].lookup.cancelled()) << "a fresh stop for the new run";
    EXPECT_TRUE(requests[0].lookup.cancelled());
    coordinator->shutdown();
    EXPECT_TRUE(requests[1].lookup.cancelled());
}

}  // namespace
