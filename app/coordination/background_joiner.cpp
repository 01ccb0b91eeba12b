/*
 * Runs each job on a thread of its own and keeps that thread with a shared done flag, so busy()
 * can tell running jobs from ended ones without blocking. Each run() first joins the threads whose
 * flag is set, and waitForAll() and the destructor join the rest.
 */
#include "background_joiner.h"

#include <algorithm>
#include <utility>

namespace tonvale::coordination {

BackgroundJoiner::~BackgroundJoiner() {
    waitForAll();
}

void BackgroundJoiner::run(std::function<void()> job, std::function<void()> afterwards) {
    reapEnded();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), afterwards = std::move(afterwards), done] {
        job();
        // Set before `afterwards` runs, so whatever `afterwards` wakes already sees busy() as
        // false for this job.
        done->store(true);
        if (afterwards) {
            afterwards();
        }
    });
    jobs_.push_back({std::move(thread), std::move(done)});
}

void BackgroundJoiner::waitForAll() {
    for (Job& job : jobs_) {
        job.thread.join();
    }
    jobs_.clear();
}

bool BackgroundJoiner::busy() const {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [](const Job& job) { return !job.done->load(); });
}

void BackgroundJoiner::reapEnded() {
    const auto ended = std::partition(jobs_.begin(), jobs_.end(),
                                      [](const Job& job) { return !job.done->load(); });
    for (auto it = ended; it != jobs_.end(); ++it) {
        it->thread.join();
    }
    jobs_.erase(ended, jobs_.end());
}

}  // namespace tonvale::coordination
