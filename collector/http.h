// The status page, the API and the metrics, read-only, from snapshots of the
// status board. A listen address that is not loopback needs the token.
#pragma once

#include <memory>
#include <string>

#include "config.h"
#include "status.h"

namespace collector {

// Texts of a snapshot, apart from the server so that each can be checked alone.
std::string PageOf(Snapshot const &s);
std::string StatusJsonOf(Snapshot const &s);
std::string MetricsOf(Snapshot const &s);

class StatusServer {
public:
    StatusServer(Config const &config, StatusBoard const &board);
    ~StatusServer();
    // Binds the listen address; false with the system's words.
    bool Bind(std::string &why);
    // Serves until Stop(); in its own thread.
    void Run();
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace collector
