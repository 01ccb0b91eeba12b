// The coordination's test fixture: real workers over a scripted drive or a
// generated disc image, a view that records what it is told, and a message
// queue that the test pumps as the window's event loop would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/coordination/coordinator.h"
#include "app/coordination/message_queue.h"
#include "pipeline/notifications.h"
#include "platform/cdrom/cdrom.h"
#include "previews/preview_maker.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"

namespace coordination_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingView final : public tonvale::coordination::CoordinatorView {
  public:
    std::vector<std::string> ripStatuses;
    std::vector<std::string> encodeStatuses;
    std::vector<std::string> startTexts;
    std::vector<bool> stopEncodeShown;
    std::vector<std::string> titles;
    std::vector<std::string> problems;
    int ripBar = -1;
    int encodeBar = -1;
    std::vector<int> encodeBars;  // every position the encode bar was set to
    struct TrackEvent {
        tonvale::coordination::Stage stage;
        int32_t track;
        double done;
        bool ended;
    };
    std::vector<TrackEvent> trackEvents;
    bool minimised = false;
    // What Start takes; the lookups off, so that no test asks the network.
    tonvale::coordination::RipSettings settings = [] {
        tonvale::coordination::RipSettings offline;
        offline.lookup = false;
        return offline;
    }();

    void setStartText(const std::string& text) override { startTexts.push_back(text); }
    void setStopEncodeVisible(bool visible) override { stopEncodeShown.push_back(visible); }
    void setRipStatus(const std::string& text) override { ripStatuses.push_back(text); }
    void setRipProgress(int position) override { ripBar = position; }
    void setEncodeStatus(const std::string& text) override { encodeStatuses.push_back(text); }
    void setEncodeProgress(int position) override {
        encodeBar = position;
        encodeBars.push_back(position);
    }
    void setTitle(const std::string& title) override { titles.push_back(title); }
    bool isMinimised() const override { return minimised; }
    tonvale::coordination::RipSettings takeRipSettings() override { return settings; }
    void showProblem(const std::string& text) override { problems.push_back(text); }
    void trackProgress(tonvale::coordination::Stage stage, int32_t track, double done,
                       bool ended) override {
        trackEvents.push_back({stage, track, done, ended});
    }

    std::string startText() const { return startTexts.empty() ? "Start &It!" : startTexts.back(); }
    bool stopEncodeVisible() const { return !stopEncodeShown.empty() && stopEncodeShown.back(); }
    static bool has(const std::vector<std::string>& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

// Workers over the scripted drive and a chosen encoder library.
// `ripWorkerGone`, when set, runs as each rip worker is destroyed, after its
// thread was joined, on the thread that disposes of it: a test may hold it
// there to keep a run's end under way for as long as it needs.
class ScriptedFactory final : public tonvale::coordination::WorkerFactory {
  public:
    ScriptedFactory(const tonvale::rip::CdromApi& api, std::string encoderLibrary,
                    std::function<void()> ripWorkerGone = nullptr)
        : tonvale::coordination::WorkerFactory(
              tonvale::encode::Mp3Encoder(std::move(encoderLibrary))),
          api_(api),
          ripWorkerGone_(std::move(ripWorkerGone)) {}
    std::unique_ptr<tonvale::pipeline::RipWorker> makeRipWorker() override {
        if (!ripWorkerGone_) {
            return std::make_unique<tonvale::pipeline::RipWorker>(
                api_, std::make_unique<tonvale::previews::PreviewMaker>());
        }
        return std::make_unique<WatchedRipWorker>(api_, ripWorkerGone_);
    }

  private:
    class WatchedRipWorker final : public tonvale::pipeline::RipWorker {
      public:
        WatchedRipWorker(const tonvale::rip::CdromApi& api, std::function<void()> gone)
            : tonvale::pipeline::RipWorker(api,
                                           std::make_unique<tonvale::previews::PreviewMaker>()),
              gone_(std::move(gone)) {}
        ~WatchedRipWorker() override { gone_(); }

      private:
        std::function<void()> gone_;
    };

    const tonvale::rip::CdromApi& api_;
    std::function<void()> ripWorkerGone_;
};

constexpr const char* kSlowEncoder = "libfake_enc_slow.so";

class CoordinatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view.settings.beginDir = folder.path().string();
        view.settings.prefix = "Track";
        view.settings.sample = "30";
        view.settings.fade = "5";
        view.settings.bitrate = "128";
        view.settings.maxRate = "128";
        view.settings.fullTrack = true;
    }
    void TearDown() override {
        coordinator.reset();
        ClearCDDevices();
    }

    void make(std::unique_ptr<tonvale::coordination::WorkerFactory> factory =
                  std::make_unique<tonvale::coordination::WorkerFactory>()) {
        coordinator = std::make_unique<tonvale::coordination::Coordinator>(view, queue, requests,
                                                                           std::move(factory));
    }
    // A scripted drive that outlives the coordinator and its workers.
    fake::ScriptedDrive& makeScripted(fake::DriveScript script,
                                      const std::string& encoder = "liblame_enc.so",
                                      std::function<void()> ripWorkerGone = nullptr) {
        coordinator.reset();
        drive.reset();
        drive = std::make_unique<fake::ScriptedDrive>(std::move(script));
        make(std::make_unique<ScriptedFactory>(drive->api(), encoder, std::move(ripWorkerGone)));
        return *drive;
    }

    void handle(const tonvale::coordination::TaggedMessage& m) {
        handled.push_back(m);
        coordinator->handleMessage(m.sender, m.message, m.wParam, m.lParam);
    }
    // Handles queued messages, as the event loop would, until `done` holds.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (auto message = queue.take(20ms)) {
                handle(*message);
            }
        }
        return true;
    }
    bool idle() const { return coordinator->isIdle(); }
    // The names in the output folder, sorted.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Presses Start and waits until the disc has been opened, off this thread.
    bool startAndOpen() {
        coordinator->startClicked();
        return pumpUntil([&] { return !coordinator->isOpening(); });
    }
    // Waits for idle, then handles whatever the workers posted last.
    bool pumpToIdle() {
        const bool reached = pumpUntil([&] { return idle(); });
        while (auto message = queue.take(50ms)) {
            handle(*message);
        }
        return reached && idle();
    }

    std::string base(int track) const { return folder.file("Track" + std::to_string(track)); }
    bool exists(const std::string& path) const { return fs::exists(path); }

    // A request of `tracks` whole-track jobs whose WAV files hold `seconds`
    // of audio, put into the request list as a started rip would.
    void addRippedRequest(int tracks, double seconds) {
        tonvale::pipeline::RipRequest request;
        request.lookup.enabled = false;
        request.set(static_cast<int32_t>(requests.size()), folder.file("Track"), true, 30, 5, 128,
                    128, false, false);
        for (int i = 0; i < tracks; ++i) {
            request.jobs.push_back(request.jobForTrack(i));
            writeWav(request.jobs.back().basePath + ".wav", seconds);
        }
        requests.push_back(request);
    }
    static void writeWav(const std::string& path, double seconds) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const auto values = static_cast<size_t>(seconds * 44100) * 2;
        tonvale::rip::writeWavHeader(file, static_cast<uint32_t>(values * 2));
        std::vector<int16_t> samples(values);
        for (size_t i = 0; i < values; ++i) {
            samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.031) + (i * 7919 % 301));
        }
        std::fwrite(samples.data(), 2, values, file);
        std::fclose(file);
    }
    // As a rip worker tells a ripped track: its outcome first, then the message.
    void trackFinished(int track) {
        const tonvale::pipeline::TrackJob& job = requests[0].jobs[track];
        tonvale::rip::RipOutcome ripped;
        ripped.result = tonvale::rip::RipOutcome::Result::Whole;
        coordinator->outcomes().recordRip(job.requestIndex, job.trackIndex, ripped);
        coordinator->handleMessage(0, MSG_RIP_STATUS, jobIdentity(job), EVENT_TRACK_FINISHED);
    }

    ScratchDir folder;
    RecordingView view;
    std::vector<tonvale::coordination::TaggedMessage>
        handled;  // every message the test pumped, in order
    tonvale::coordination::BlockingMessageQueue queue;
    tonvale::pipeline::RequestList requests;
    std::unique_ptr<fake::ScriptedDrive> drive;
    std::unique_ptr<tonvale::coordination::Coordinator> coordinator;  // destroyed before the drive
};

}  // namespace coordination_test
