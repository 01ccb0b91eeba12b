// The services' stand-in (service_stand_in.py) run for a test: started on
// 127.0.0.1 with a table of routes, asked for its port, stopped with the
// object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/fakes/scratch_dir.h"

class StandInServer {
  public:
    // `routesJson`: the list of routes (see service_stand_in.py). `port` 0:
    // any free port. Fails the test (and port() is 0) when it does not start.
    explicit StandInServer(const std::string& routesJson, int port = 0);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string url(const std::string& path) const;
    // The folder the routes file lies in: "body_file"s are found there.
    const ScratchDir& folder() const { return folder_; }
    // One line per request so far: "GET /path?query User-Agent".
    std::vector<std::string> requests() const;
    // Stops it now (SIGTERM); the destructor then does nothing more.
    void stop();

  private:
    ScratchDir folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};
