#include "rip_settings.h"

#include <algorithm>
#include <thread>

namespace {

// A disc has at most 99 tracks: more encoders than that would never work.
constexpr int kMostEncodeWorkers = 99;

}  // namespace

int encodeWorkerCount(int encodeJobs) {
    if (encodeJobs <= 0) {
        encodeJobs = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::clamp(encodeJobs, 1, kMostEncodeWorkers);
}
