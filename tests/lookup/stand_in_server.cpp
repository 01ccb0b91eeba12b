#include "stand_in_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

// libcurl sends requests through the proxy its environment names, and a
// proxy would take the tests' requests off this machine: the lookup tests
// reach 127.0.0.1 directly.
[[maybe_unused]] const bool kNoProxy = [] {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    return true;
}();

// A missing or still empty port file reads as "", which the wait loop takes as not listening yet.
std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

StandInServer::StandInServer(const std::string& routesJson, int port) {
    const std::string routes = folder_.file("routes.json");
    std::ofstream(routes) << routesJson;
    const std::string portFile = folder_.file("port");
    const std::string portText = std::to_string(port);
    std::vector<std::string> args = {
        "python3", SERVICE_STAND_IN, "--routes",          routes,   "--port-file",
        portFile,  "--log",          folder_.file("log"), "--port", portText};
    // argv points into the strings in args, so args must live until posix_spawnp returns; the
    // array ends with nullptr.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // posix_spawnp searches PATH for python3. Passing environ gives the child the environment with
    // the proxy variables already cleared.
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        ADD_FAILURE() << "python3 could not be started";
        return;
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::string text = readWhole(portFile);
        if (!text.empty()) {
            port_ = std::stoi(text);
            return;
        }
        int status = 0;
        // A child that has ended is reaped here, and pid_ = -1 keeps stop() from signalling a pid
        // that is gone.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ADD_FAILURE() << "the stand-in ended before it listened";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child may still be running with pid_ set, so the destructor's stop() still
    // ends it.
    ADD_FAILURE() << "the stand-in did not listen within 10 s";
}

StandInServer::~StandInServer() {
    stop();
}

void StandInServer::stop() {
    // Covers both a child that never started and one already stopped, so stop() may be called any
    // number of times.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Polls every 5 ms. After 5 s it sends SIGKILL and waits blocking, so no unreaped child
    // remains.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

std::string StandInServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> StandInServer::requests() const {
    std::vector<std::string> lines;
    // Read anew on each call, giving an empty list while the log does not exist yet.
    std::ifstream in(folder_.file("log"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
