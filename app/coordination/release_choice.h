// The window's answer to "which of these releases is the disc?", fetched for
// the thread that looks the disc up. That thread asks and waits; the question
// goes to the window's thread through the front end's two callbacks, and the
// window answers from there. The wait ends as soon as the run is stopped or
// the window closes, so it never keeps a join waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lookup/musicbrainz_answer.h"

namespace tonvale::coordination {

// Asks which of `releases` carries disc `discId`: an index, or -1 for none.
// Called on the lookup's thread; returns -1 once `cancelled()` says true.
using ReleaseAsker =
    std::function<int(const std::string& discId, const std::vector<tonvale::lookup::Release>&,
                      const std::function<bool()>& cancelled)>;

// The index of the release remembered for `discId` (disc ID -> release MBID)
// among `releases`; -1 when none is remembered or the disc's answer no
// longer has it.
int rememberedRelease(const std::map<std::string, std::string>& remembered,
                      const std::string& discId,
                      const std::vector<tonvale::lookup::Release>& releases);

class ReleaseChoice : public std::enable_shared_from_this<ReleaseChoice> {
  public:
    // How a question reaches the window. Both are called on the asking
    // thread and must not wait for the window: they post to it.
    struct Window {
        // Show the question; answer it with answer(ticket, index).
        std::function<void(uint64_t ticket, const std::string& discId,
                           const std::vector<tonvale::lookup::Release>& releases)>
            ask;
        // The question `ticket` is over without an answer (the run was
        // stopped): take it off the screen.
        std::function<void(uint64_t ticket)> withdraw;
    };

    // How often the wait looks at whether the run was stopped.
    static constexpr int kCancelCheckMillis = 20;

    static std::shared_ptr<ReleaseChoice> create(Window window);

    // Posts the question and waits for the window's answer: an index into
    // `releases`, or -1 for none, also when the answer is out of range, when
    // `cancelled` (may be empty) says true, or once `close` was called.
    int ask(const std::string& discId, const std::vector<tonvale::lookup::Release>& releases,
            const std::function<bool()>& cancelled);
    // The window's answer to question `ticket`; one that is no longer asked
    // is dropped. Any thread.
    void answer(uint64_t ticket, int index);
    // Ends any wait with -1 and answers every later question with -1 at
    // once, without asking: the window is going away.
    void close();

    // `ask` as a ReleaseAsker that keeps this object alive.
    ReleaseAsker asker();

  private:
    explicit ReleaseChoice(Window window) : window_(std::move(window)) {}

    Window window_;
    std::mutex mutex_;
    std::condition_variable answered_;
    uint64_t lastTicket_ = 0;
    uint64_t asked_ = 0;  // the question waiting for its answer; 0: none
    std::optional<int> answer_;
    bool closed_ = false;
};

}  // namespace tonvale::coordination
