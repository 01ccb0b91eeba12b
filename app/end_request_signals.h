// The signals by which the system asks a program to end: SIGTERM (a session
// manager at logout, `kill`) and SIGHUP (the terminal or the session went
// away). Instead of letting them end the process where it stands, they are
// turned into a call on the GUI thread, so the program can close as the user
// would close it.
//
// The handler only writes one byte to a pipe; a socket notifier on the other
// end makes the call from the event loop. The handlers are in place from
// construction: a signal that comes before `watch` waits in the pipe.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class EndRequestSignals {
  public:
    // Installs the handlers. Only one object may exist at a time; when the
    // pipe cannot be made, the signals keep what they had.
    EndRequestSignals();
    // Puts back the handlers that were there before.
    ~EndRequestSignals();
    EndRequestSignals(const EndRequestSignals&) = delete;
    EndRequestSignals& operator=(const EndRequestSignals&) = delete;

    // From now on, each time one or more of the signals have come, calls
    // `onRequest` from the event loop. Needs the application object.
    void watch(std::function<void()> onRequest);

  private:
    bool installed_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onRequest_;
};
