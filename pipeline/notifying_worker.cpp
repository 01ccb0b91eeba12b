/*
 * Callbacks handed to the rip and the encoder recover the worker from userData; a null userData
 * never stops the caller, and progress is then neither posted nor checked.
 */
#include "notifying_worker.h"

namespace tonvale::pipeline {

bool NotifyingWorker::progressCallback(uint32_t done, int32_t total, void* userData) {
    if (userData == nullptr) {
        return true;
    }
    auto* self = static_cast<NotifyingWorker*>(userData);
    if (self->isStopRequested()) {
        return false;
    }
    self->notifier_.progress(done, total);
    return true;
}

bool NotifyingWorker::stopCallback(uint32_t, int32_t, void* userData) {
    return userData == nullptr || !static_cast<NotifyingWorker*>(userData)->isStopRequested();
}

}  // namespace tonvale::pipeline
