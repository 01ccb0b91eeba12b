#include "console_view.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "string_table.h"

namespace {

constexpr int kBarWidth = 10;

// The track number of a status such as "track 3", or 0.
int trackNumberOf(const std::string& status) {
    const size_t space = status.rfind(' ');
    return space == std::string::npos ? 0 : std::atoi(status.c_str() + space + 1);
}

}  // namespace

ConsoleView::ConsoleView(RipSettings settings, const RequestList& requests, std::FILE* out,
                         bool live)
    : settings_(std::move(settings)), requests_(requests), out_(out), live_(live) {
    rip_.label = strings::text(strings::IDS_RIPPING);
    encode_.label = strings::text(strings::IDS_ENCODING);
}

void ConsoleView::setRipStatus(const std::string& status) {
    changeStatus(rip_, status);
}
void ConsoleView::setEncodeStatus(const std::string& status) {
    changeStatus(encode_, status);
}
void ConsoleView::setRipProgress(int position) {
    rip_.percent = position;
}
void ConsoleView::setEncodeProgress(int position) {
    encode_.percent = position;
}

void ConsoleView::changeStatus(Row& row, const std::string& status) {
    if (status == row.status) {
        return;
    }
    row.status = status;
    if (live_) {
        tick(true);
    } else {
        std::fprintf(out_, "%s %s\n", row.label.c_str(), status.c_str());
        std::fflush(out_);
    }
}

RipSettings ConsoleView::takeRipSettings() {
    return settings_;
}

std::string ConsoleView::row(const std::string& label, const std::string& status, int percent) {
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * kBarWidth / 100;
    return label + " " + status + " [" + std::string(filled, '#') +
           std::string(kBarWidth - filled, ' ') + "] " + std::to_string(percent) + "%";
}

std::string ConsoleView::clock(std::chrono::seconds duration) {
    const long long total = std::max<long long>(0, duration.count());
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    }
    return buffer;
}

size_t ConsoleView::trackCount() const {
    return requests_.empty() ? 0 : requests_.back().jobs.size();
}

double ConsoleView::rowFraction(const Row& row) const {
    const size_t tracks = trackCount();
    if (tracks == 0) {
        return 0.0;
    }
    // "<done>", or "<done: track 3 failed>" after a failure.
    std::string done = strings::text(strings::IDS_DONE);
    done.pop_back();
    if (row.status.starts_with(done)) {
        return 1.0;
    }
    const int track = trackNumberOf(row.status);
    if (track <= 0) {
        return 0.0;
    }
    return std::min(1.0, (track - 1 + row.percent / 100.0) / static_cast<double>(tracks));
}

double ConsoleView::fractionDone() const {
    // Ripping and encoding each count for half the disc's work.
    return (rowFraction(rip_) + rowFraction(encode_)) / 2.0;
}

void ConsoleView::tick(bool force) {
    if (!live_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDrawn_ = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - started_);
    std::string timing = "elapsed " + clock(elapsed);
    const double done = fractionDone();
    if (done > 0.02 && done < 1.0) {
        const auto left = std::chrono::seconds(
            static_cast<long long>(elapsed.count() * (1.0 - done) / done + 0.5));
        timing += ", about " + clock(left) + " left";
    }
    // Back to the first row, then each row cleared and rewritten.
    std::fprintf(out_, "%s\r\033[K%s\n\033[K%s\n\033[K%s", drawn_ ? "\033[2A" : "",
                 row(rip_.label, rip_.status, rip_.percent).c_str(),
                 row(encode_.label, encode_.status, encode_.percent).c_str(), timing.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ConsoleView::finish() {
    if (live_) {
        tick(true);
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}
