// The collector's engine: one line's terminals polled in turn, each record
// handed to a sink and acknowledged only once the sink has kept it. Shared by
// the quelto-collector service and `quelto collect`; it needs the standard
// library and quelto.h only, and has no threads of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "quelto.h"

namespace collector {

using Bytes = std::vector<std::uint8_t>;

// Where a record goes before its ACK.
class Sink {
public:
    virtual ~Sink() = default;
    // Keeps the record durably and returns true; false: not kept (it is then
    // NAKed and comes again), why in one line.
    virtual bool Keep(std::uint8_t address, std::span<std::uint8_t const> data, bool maybeRepeat,
                      std::string &why) = 0;
};

// What happened on each exchange, for the host's status and log; all optional.
class Watch {
public:
    virtual ~Watch() = default;
    // A valid answer: a record (then Kept follows) or nothing to send.
    virtual void Answered(std::uint8_t /*address*/) {}
    // Kept and acknowledged.
    virtual void Kept(std::uint8_t /*address*/, std::span<std::uint8_t const> /*data*/, bool /*maybeRepeat*/) {}
    // A reply that did not decode: NAKed, the record comes again.
    virtual void Damaged(std::uint8_t /*address*/, std::string const & /*why*/) {}
    // No valid reply in time (a damaged frame looks the same): NAKed.
    virtual void Silent(std::uint8_t /*address*/, std::string const & /*why*/) {}
};

enum class RoundEnd {
    kNothing,   // every terminal answered it had nothing, or was silent
    kSent,      // some terminal sent a record, whole or damaged: poll again at once
    kStopped,   // the stop flag was seen between two exchanges
    kLineLost,  // the line failed (socket closed, port gone): reconnect
    kNotKept,   // the sink could not keep a record: it was NAKed
};

class PollLoop {
public:
    // stop is asked between exchanges; an exchange once begun is finished,
    // its record kept and acknowledged.
    PollLoop(QueltoHandle handle, std::vector<std::uint8_t> addresses, Sink &sink, Watch &watch,
             std::function<bool()> stop);
    // The last record kept from a terminal before this run (its file, its
    // table): a record equal to it may be a repeat.
    void SetLast(std::uint8_t address, Bytes data);
    // One poll of each terminal in turn.
    RoundEnd Round();
    // Why the last round ended kLineLost or kNotKept.
    std::string const &Why() const { return why_; }
    // The host's own reason for a line it found lost between rounds.
    void SetWhy(std::string why) { why_ = std::move(why); }
    // The exchange status that lost the line.
    unsigned LostStatus() const { return lostStatus_; }
    // Between rounds: the handle may have been connected again.
    void SetHandle(QueltoHandle handle) { handle_ = handle; }

private:
    QueltoHandle handle_;
    std::vector<std::uint8_t> addresses_;
    Sink &sink_;
    Watch &watch_;
    std::function<bool()> stop_;
    std::vector<Bytes> last_;         // by address
    std::vector<bool> haveLast_;      // by address
    std::string why_;
    unsigned lostStatus_ = 0;
};

// The handle's last failure without its time: "connect to ...: Connection refused (error 111)".
std::string FailureOf(QueltoHandle handle);
// "2027-01-04T17:35:40.123Z"
std::string UtcIso(std::chrono::system_clock::time_point when);

}  // namespace collector
