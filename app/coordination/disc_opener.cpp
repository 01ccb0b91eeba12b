#include "disc_opener.h"

#include <utility>

#include "app/resources/string_table.h"
#include "platform/cdrom/cdrom.h"

using namespace tonvale::pipeline;

namespace tonvale::coordination {

DiscOpener::~DiscOpener() {
    abandon();
}

void DiscOpener::open(const WorkerSlot<RipWorker>& slot, RipRequest request,
                      TaggedMessageQueue& queue) {
    abandon();
    result_ = {};
    result_.request = std::move(request);
    thread_ = std::thread(
        [this, &queue, worker = slot.worker, channel = slot.channel, sender = slot.sender] {
            result_.started = worker->startWithRequest(channel.get(), result_.request);
            // Why the drive or image was refused is known on this thread only.
            const char* problem = result_.started ? nullptr : GetCDLastError();
            driveProblem_ = problem != nullptr ? problem : "";
            queue.postTagged(sender, MSG_DISC_OPENED, result_.started ? 1 : 0, 0);
        });
}

DiscOpened DiscOpener::finish() {
    thread_.join();
    if (!result_.started) {
        // Files of the tracks that may not be replaced, a disc image that
        // cannot be read, say so; otherwise there is no drive or no disc.
        const std::vector<std::string>& inTheWay = result_.request.filesInTheWay;
        result_.problem =
            driveProblem_.empty() ? strings::text(strings::IDS_NO_DISC) : driveProblem_;
        if (!inTheWay.empty()) {
            result_.problem = "files in the way: ";
            for (size_t i = 0; i < inTheWay.size(); ++i) {
                result_.problem += (i == 0 ? "" : ", ") + inTheWay[i];
            }
        }
    }
    return std::move(result_);
}

void DiscOpener::abandon() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace tonvale::coordination
