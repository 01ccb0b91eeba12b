#include "worker_factory.h"

#include "previews/preview_maker.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::rip;

namespace tonvale::coordination {

// The rip worker makes each track's previews through its aftercare.
std::unique_ptr<RipWorker> WorkerFactory::makeRipWorker() {
    return std::make_unique<RipWorker>(cdromLibraryApi(), std::make_unique<PreviewMaker>());
}

std::unique_ptr<EncodeWorker> WorkerFactory::makeEncodeWorker() {
    encoder_.loadLibrary();
    return std::make_unique<EncodeWorker>(encoder_);
}

}  // namespace tonvale::coordination
