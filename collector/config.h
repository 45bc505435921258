// The collector's configuration: read from TOML and checked in one place,
// before anything connects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collector {

struct LineConfig {
    std::string name;
    std::string host, port;  // a TCP line: the adapter's address
    unsigned com = 0;        // a serial line: COMn
    unsigned baud = 9600;
    unsigned stopBits = 1;
    char parity = 'N';
    std::vector<std::uint8_t> terminals;
    std::optional<unsigned> replyTimeoutMs;  // the library's default otherwise
    unsigned quietAfterS = 600;
    unsigned intervalMs = 1000;  // the pause after a round in which no terminal had anything
    bool Tcp() const { return !host.empty(); }
    // "tcp 10.0.0.5:4001" or "COM3 at 9600 bit/s, 8N1"
    std::string Where() const;
};

struct Config {
    std::string name;      // this collector's name in the store
    std::string sqlite;    // one of these two
    std::string postgres;  // a connection string: never logged or shown
    std::string listen = "127.0.0.1:8470";
    std::string listenHost = "127.0.0.1";
    int listenPort = 8470;
    bool loopback = true;
    std::string token;  // needed for a listen address that is not loopback
    std::vector<LineConfig> lines;
};

// Reads and checks the file. false: errors holds one message a fault,
// "PATH:LINE: what is wrong; valid: what is".
bool LoadConfig(std::string const &path, Config &config, std::vector<std::string> &errors);

}  // namespace collector
