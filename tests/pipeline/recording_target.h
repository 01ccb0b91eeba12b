// A message target for the tests: keeps every posted message in order and
// lets a test wait until a given message has arrived. Safe to post to from
// any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "pipeline/message_target.h"

struct Posted {
    uint32_t message;
    uint32_t wParam;
    uint32_t lParam;
    bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Posted& p) {
    return out << "{" << p.message << ", 0x" << std::hex << p.wParam << ", 0x" << p.lParam
               << std::dec << "}";
}

class RecordingTarget final : public tonvale::pipeline::MessageTarget {
  public:
    // Called with every message as it is posted, on the posting thread,
    // before it is recorded. Lets a test hold a worker at an exact point.
    // Set it before the worker starts.
    std::function<void(const Posted&)> onPost;

    void post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept override {
        if (onPost) {
            onPost({message, wParam, lParam});
        }
        std::lock_guard guard(lock_);
        messages_.push_back({message, wParam, lParam});
        arrived_.notify_all();
    }

    std::vector<Posted> messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }

    // Only the messages with number `message`, in order.
    std::vector<Posted> only(uint32_t message) const {
        std::vector<Posted> out;
        for (const Posted& p : messages()) {
            if (p.message == message) {
                out.push_back(p);
            }
        }
        return out;
    }

    // Waits until `wanted` has been posted; false after the timeout.
    bool waitFor(const Posted& wanted,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, timeout, [&] {
            for (const Posted& p : messages_) {
                if (p == wanted) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Posted> messages_;
};
