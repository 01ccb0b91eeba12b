/*
 * Carries one release question at a time from the lookup's thread to the window and back. ask
 * takes a new ticket under the mutex, posts the question through the window's callbacks, and then
 * waits on the condition variable in short slices, checking cancelled between them. answer stores
 * an index only for the ticket being asked, and close ends every wait. Tickets let a late answer
 * to a withdrawn question be dropped. rememberedRelease is a plain search that lets a known choice
 * skip the question.
 */
#include "release_choice.h"

#include <chrono>
#include <utility>

using tonvale::lookup::Release;

namespace tonvale::coordination {

// Example: if the disc's ID maps to the id of releases[2], the result is 2; an empty disc ID or an
// empty remembered value gives -1.
int rememberedRelease(const std::map<std::string, std::string>& remembered,
                      const std::string& discId, const std::vector<Release>& releases) {
    const auto found = remembered.find(discId);
    if (discId.empty() || found == remembered.end() || found->second.empty()) {
        return -1;
    }
    for (size_t i = 0; i < releases.size(); ++i) {
        if (releases[i].id == found->second) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::shared_ptr<ReleaseChoice> ReleaseChoice::create(Window window) {
    return std::shared_ptr<ReleaseChoice>(new ReleaseChoice(std::move(window)));
}

int ReleaseChoice::ask(const std::string& discId, const std::vector<Release>& releases,
                       const std::function<bool()>& cancelled) {
    if (releases.empty() || (cancelled && cancelled())) {
        return -1;
    }
    uint64_t ticket = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // One question at a time: the window shows one chooser.
        if (closed_ || asked_ != 0) {
            return -1;
        }
        // Tickets start at 1, so asked_ can use 0 for no question and answer ignores ticket 0.
        ticket = ++lastTicket_;
        asked_ = ticket;
        answer_.reset();
    }
    try {
        // The callback runs outside the lock, so answer, called from the window's thread, can take
        // the lock without waiting on it.
        window_.ask(ticket, discId, releases);
    } catch (...) {
        // The question could not be posted (out of memory): none is taken,
        // and the next question may still be asked.
        const std::lock_guard<std::mutex> lock(mutex_);
        asked_ = 0;
        return -1;
    }

    std::unique_lock<std::mutex> lock(mutex_);
    while (!answer_ && !closed_) {
        // The stop is a flag, not a notification: looked at between short
        // waits.
        if (answered_.wait_for(lock, std::chrono::milliseconds(kCancelCheckMillis),
                               [this] { return answer_.has_value() || closed_; })) {
            break;
        }
        if (cancelled) {
            // cancelled runs without the lock, so it holds up neither answer nor close.
            lock.unlock();
            const bool stop = cancelled();
            lock.lock();
            if (stop) {
                break;
            }
        }
    }
    // The answer is read and asked_ is cleared under the lock, so an answer that arrives later
    // finds no ticket and is dropped.
    const std::optional<int> answer = answer_;
    asked_ = 0;
    answer_.reset();
    // The question is withdrawn only when the wait ended without an answer and not through close,
    // since after close the window is going away.
    const bool withdraw = !answer && !closed_;
    lock.unlock();
    if (withdraw) {
        try {
            window_.withdraw(ticket);
        } catch (...) {
            // Left on the screen: its late answer finds nothing waiting.
        }
    }
    // An index from the window that is out of range, such as 5 for three releases, counts as no
    // choice.
    if (!answer || *answer < 0 || static_cast<size_t>(*answer) >= releases.size()) {
        return -1;
    }
    return *answer;
}

void ReleaseChoice::answer(uint64_t ticket, int index) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ticket == 0 || ticket != asked_ || answer_) {
            return;
        }
        answer_ = index;
    }
    answered_.notify_all();
}

void ReleaseChoice::close() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    answered_.notify_all();
}

// The lambda holds a shared_ptr to this object, so the lookup can still call it after others drop
// theirs; shared_from_this needs shared ownership, which create provides.
ReleaseAsker ReleaseChoice::asker() {
    return
        [self = shared_from_this()](const std::string& discId, const std::vector<Release>& releases,
                                    const std::function<bool()>& cancelled) {
            return self->ask(discId, releases, cancelled);
        };
}

}  // namespace tonvale::coordination
