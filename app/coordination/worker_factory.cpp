#include "worker_factory.h"

std::unique_ptr<RipWorker> WorkerFactory::makeRipWorker() {
    return std::make_unique<RipWorker>();
}

std::unique_ptr<EncodeWorker> WorkerFactory::makeEncodeWorker() {
    encoder_.loadLibrary();
    return std::make_unique<EncodeWorker>(encoder_);
}
