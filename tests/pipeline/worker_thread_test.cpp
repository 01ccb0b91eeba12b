#include "pipeline/worker_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace tonvale::pipeline;

namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `condition` holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Works like a worker inside a long track: checks for a stop between small
// steps, and takes a while to wind down once it sees one.
class BusyWorker : public WorkerThread {
  public:
    ~BusyWorker() override { stopAndJoin(); }
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};

  protected:
    void run() override {
        entered = true;
        while (!isStopRequested()) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(50ms);
        returned = true;
    }
};

// Does its whole job in one pass and then says it is done.
class OnePassWorker : public WorkerThread {
  public:
    ~OnePassWorker() override { stopAndJoin(); }
    std::atomic<int> calls{0};
    std::promise<void> done;

  protected:
    void run() override {
        ++calls;
        clearRunning();
        done.set_value();
    }
};

// Counts passes and records the nice value its thread runs at.
class PriorityProbe : public WorkerThread {
  public:
    ~PriorityProbe() override { stopAndJoin(); }
    std::atomic<int> calls{0};
    std::atomic<int> nice{-100};

  protected:
    void run() override {
        nice = getpriority(PRIO_PROCESS, 0);  // the calling thread on Linux
        ++calls;
    }
};

TEST(WorkerThread, StopAndJoinReturnsOnlyAfterRunCameBack) {
    BusyWorker worker;
    worker.setSleepInterval(0);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(eventually([&] { return worker.entered.load(); }));
    worker.stopAndJoin();
    EXPECT_TRUE(worker.returned);
    EXPECT_TRUE(worker.isStopRequested());
}

TEST(WorkerThread, RunThatClearsRunningIsCalledOnce) {
    OnePassWorker worker;
    worker.setSleepInterval(0);
    auto done = worker.done.get_future();
    ASSERT_TRUE(worker.start());
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(20ms);  // a second pass would have come by now
    worker.stopAndJoin();
    EXPECT_EQ(worker.calls, 1);
}

TEST(WorkerThread, RunIsCalledAgainWhileRunningWithTheSleepBetween) {
    PriorityProbe worker;
    worker.setSleepInterval(1);
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(eventually([&] { return worker.calls >= 3; }));
    worker.stopAndJoin();
    const int calls = worker.calls;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(worker.calls, calls);
}

TEST(WorkerThread, StopAndJoinWithoutAThreadReturns) {
    OnePassWorker never;
    never.stopAndJoin();
    EXPECT_TRUE(never.isStopRequested());
    never.stopAndJoin();  // twice is harmless

    OnePassWorker once;
    ASSERT_TRUE(once.start());
    once.stopAndJoin();
    once.stopAndJoin();  // already joined
    EXPECT_FALSE(once.start()) << "a worker is started once";
}

TEST(WorkerThread, DestroyingAStartedWorkerJoinsIt) {
    auto worker = std::make_unique<BusyWorker>();
    worker->setSleepInterval(0);
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(eventually([&] { return worker->entered.load(); }));
    worker.reset();  // would terminate the process if the thread were left joinable
}

TEST(WorkerThread, IdleRequestedBeforeStartAppliesToTheWorkerThreadOnly) {
    const int ownNice = getpriority(PRIO_PROCESS, 0);
    PriorityProbe worker;
    worker.setSleepInterval(1);
    EXPECT_EQ(worker.setPriority(-3, -3), 0) << "nothing to apply to before start";
    EXPECT_EQ(worker.threadPriorityCode(), -3);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(eventually([&] { return worker.calls > 0; }));
    EXPECT_EQ(worker.nice, 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), ownNice) << "the calling thread is not moved";
}

// A worker asked to be nicer is, from its first pass, by the steps asked
// (at most 19); the thread that started it is not moved. No privileges are
// needed, so it holds whatever nice value the tests run at.
TEST(WorkerThread, NiceIncrementMovesTheWorkerAloneFromItsFirstPass) {
    const int ownNice = getpriority(PRIO_PROCESS, 0);
    for (const int steps : {0, 4, 40}) {
        PriorityProbe worker;
        worker.setSleepInterval(1);
        worker.setNiceIncrement(steps);
        ASSERT_TRUE(worker.start());
        ASSERT_TRUE(eventually([&] { return worker.calls > 0; }));
        EXPECT_EQ(worker.nice, std::min(19, ownNice + steps)) << steps;
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), ownNice);
    }
}

TEST(WorkerThread, RejectedPriorityCodesChangeNothing) {
    PriorityProbe worker;
    worker.setSleepInterval(1);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(eventually([&] { return worker.calls > 0; }));
    const int startNice = worker.nice;
    // No valid request yet: the construction values stay out of range.
    EXPECT_EQ(worker.priorityClassCode(), 32);
    EXPECT_EQ(worker.threadPriorityCode(), -15);

    const std::pair<int32_t, int32_t> rejected[] = {{5, 0}, {0, 4}, {-4, -3}, {-3, -4}};
    for (const auto& [classCode, threadCode] : rejected) {
        EXPECT_EQ(worker.setPriority(classCode, threadCode), 0);
        EXPECT_EQ(worker.priorityClassCode(), 32);
        EXPECT_EQ(worker.threadPriorityCode(), -15);
    }
    const int calls = worker.calls;
    ASSERT_TRUE(eventually([&] { return worker.calls > calls + 1; }));
    EXPECT_EQ(worker.nice, startNice);

    EXPECT_NE(worker.setPriority(-3, -3), 0);
    EXPECT_EQ(worker.priorityClassCode(), -3);
    EXPECT_EQ(worker.threadPriorityCode(), -3);
    EXPECT_TRUE(eventually([&] { return worker.nice == 19; }));
}

TEST(WorkerThread, PriorityCodesMapToNiceValues) {
    EXPECT_EQ(WorkerThread::niceValueForCode(-3), 19);
    EXPECT_EQ(WorkerThread::niceValueForCode(0), 0);
    EXPECT_LT(WorkerThread::niceValueForCode(3), WorkerThread::niceValueForCode(2));
    for (int32_t code = -3; code < 3; ++code) {
        EXPECT_GT(WorkerThread::niceValueForCode(code), WorkerThread::niceValueForCode(code + 1));
    }
}

}  // namespace
