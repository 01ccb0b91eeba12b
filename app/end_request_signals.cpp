/*
 * Turns SIGTERM and SIGHUP into one byte written to a non-blocking pipe kept in file-scope
 * variables. A socket notifier then makes a call from the event loop when the read end becomes
 * readable. The constructor installs the handlers and saves the previous ones, watch attaches the
 * notifier, and the destructor restores the old handlers before closing the pipe.
 */
#include "end_request_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <iterator>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

int readEnd = -1;
int writeEnd = -1;
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

void onSignal(int) {
    // errno is saved and put back so the interrupted code never sees the write's error.
    const int savedErrno = errno;
    const char byte = 1;
    // Non-blocking: when the pipe is full, a request is already waiting.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

EndRequestSignals::EndRequestSignals() {
    int ends[2];
    // An already open pipe means another object holds the handlers, so this one stays inactive.
    if (readEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &previous[i]);
    }
    installed_ = true;
}

EndRequestSignals::~EndRequestSignals() {
    if (!installed_) {
        return;
    }
    // A signal from here on is handled as it was before.
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &previous[i], nullptr);
    }
    notifier_.reset();
    ::close(readEnd);
    ::close(writeEnd);
    readEnd = writeEnd = -1;
}

void EndRequestSignals::watch(std::function<void()> onRequest) {
    if (!installed_ || notifier_) {
        return;
    }
    onRequest_ = std::move(onRequest);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        char bytes[64];
        // Draining every byte makes several signals give one call and keeps the notifier from
        // firing again for old bytes.
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        onRequest_();
    });
}
