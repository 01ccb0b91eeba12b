// Makes the workers of a run; tests put slow or failing ones in their place.
#pragma once

#include <memory>
#include <utility>

#include "encode/mp3_encoder.h"
#include "pipeline/encode_worker.h"
#include "pipeline/rip_worker.h"

namespace tonvale::coordination {

class WorkerFactory {
  public:
    // `encoder`: what every encode worker encodes with.
    explicit WorkerFactory(tonvale::encode::Mp3Encoder encoder = tonvale::encode::Mp3Encoder())
        : encoder_(std::move(encoder)) {}
    virtual ~WorkerFactory() = default;
    virtual std::unique_ptr<tonvale::pipeline::RipWorker> makeRipWorker();
    virtual std::unique_ptr<tonvale::pipeline::EncodeWorker> makeEncodeWorker();

  private:
    // Every encode worker shares this encoder's library, loaded once for the
    // factory's lifetime: unloaded whenever the last worker went and loaded
    // again by the next, it would run its static destructors and
    // constructors each time, on whichever threads those were.
    tonvale::encode::Mp3Encoder encoder_;
};

}  // namespace tonvale::coordination
