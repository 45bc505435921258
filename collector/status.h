// The collector's status: a record per line and terminal that each line's
// thread and the writer keep, and that the HTTP side copies as a snapshot
// (one short lock per line) and never writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace collector {

using Clock = std::chrono::system_clock;
using Time = std::optional<Clock::time_point>;

struct TerminalStatus {
    std::uint8_t address = 0;
    Time lastSeen;    // its last valid answer, a record or nothing to send
    Time lastRecord;  // its last record kept
    std::vector<std::uint8_t> lastData;  // the first bytes of that record
    std::uint64_t records = 0;           // kept since the collector started
    std::uint64_t today = 0;             // kept on the UTC day `day`
    std::int64_t day = 0;
    std::uint64_t failures = 0;  // exchanges without a valid reply
    bool silent = false;         // its last exchange had no valid reply
    std::string lastFailure;
    Time lastFailureAt;
};

struct LineStatus {
    std::string name, where;
    unsigned quietAfterS = 600;
    bool connected = false;
    std::string lastFailure;  // why it is not connected, or its last loss
    Time lastFailureAt;
    Time connectedAt;
    std::uint64_t connects = 0;
    std::vector<TerminalStatus> terminals;
};

struct StoreStatus {
    std::string where;  // Store::Describe()
    bool ok = false;
    std::string reason;  // why it cannot commit, while it cannot
    Time since;          // of the present state
    std::uint64_t commits = 0;
    std::uint64_t records = 0;
};

struct Snapshot {
    std::string collector;
    Clock::time_point started, taken;
    StoreStatus store;
    std::vector<LineStatus> lines;
};

// Quiet: silent for longer than quiet_after_s (counted from the start when never heard).
bool Quiet(TerminalStatus const &t, LineStatus const &line, Snapshot const &s);
// Records on the snapshot's UTC day.
std::uint64_t Today(TerminalStatus const &t, Snapshot const &s);
std::int64_t DayOf(Clock::time_point when);

class StatusBoard {
public:
    StatusBoard(std::string collector, std::vector<LineStatus> lines);
    // Changes line i under its own lock.
    template <class F>
    void Line(std::size_t i, F &&change) {
        std::lock_guard lock(lines_[i]->mutex);
        change(lines_[i]->status);
    }
    template <class F>
    void Store(F &&change) {
        std::lock_guard lock(storeMutex_);
        change(store_);
    }
    Snapshot Take() const;

private:
    struct Slot {
        mutable std::mutex mutex;
        LineStatus status;
    };
    std::string collector_;
    Clock::time_point started_;
    std::vector<std::unique_ptr<Slot>> lines_;
    mutable std::mutex storeMutex_;
    StoreStatus store_;
};

}  // namespace collector
