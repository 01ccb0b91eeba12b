/*
 * Turns a worker's numbered message and its packed parameters into the typed event the coordinator
 * handles, or into nothing for an unknown number. Status messages go through classifyStatus and
 * become finish or status-change events tagged with the rip or encode stage, while progress
 * messages carry done and total straight through.
 */
#include "coordination_events.h"

#include <algorithm>

#include "pipeline/notifications.h"
#include "tagged_message_queue.h"

using namespace tonvale::pipeline;

namespace tonvale::coordination {

namespace {

CoordinatorEvent statusEventOf(Stage stage, uint32_t wParam, uint32_t lParam) {
    const StatusMessage status = classifyStatus(wParam, lParam);
    switch (status.event) {
        case StatusEvent::AllFinished:
            return AllFinished{stage, status.number};
        case StatusEvent::TrackFinished: {
            // For a finished track, the request and track indices are unpacked from wParam.
            const JobIdentity job = JobIdentity::unpack(wParam);
            return TrackFinished{stage, job.request, job.track};
        }
        case StatusEvent::StatusChange:
            break;
    }
    return StatusChanged{stage, status.word, status.number};
}

}  // namespace

int Progress::barPosition() const {
    return progressBarPosition(done, total);
}

double Progress::fraction() const {
    // A bar position of 0 gives 0.0 outright; otherwise the share is capped at 1, so done 150 of
    // total 100 gives 1.0.
    return barPosition() == 0 ? 0.0 : std::min(1.0, double(done) / double(total));
}

std::optional<CoordinatorEvent> workerEventOf(uint32_t message, uint32_t wParam, uint32_t lParam) {
    switch (message) {
        case MSG_RIP_STATUS:
            return statusEventOf(Stage::Rip, wParam, lParam);
        case MSG_ENCODE_STATUS:
            return statusEventOf(Stage::Encode, wParam, lParam);
        case MSG_RIP_PROGRESS:
            return Progress{Stage::Rip, wParam, static_cast<int32_t>(lParam)};
        case MSG_ENCODE_PROGRESS:
            return Progress{Stage::Encode, wParam, static_cast<int32_t>(lParam)};
        case MSG_WORKER_ENDED:
            return WorkerEnded{};
        case MSG_REFRESH_TITLE:
            return TitleDue{};
        default:
            return std::nullopt;
    }
}

}  // namespace tonvale::coordination
