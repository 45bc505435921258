/*
 * Judges quiet and today's count by a snapshot's own time, and builds that snapshot under one lock
 * at a time, so each line is whole in itself but two lines may differ by a moment.
 */
#include "status.h"

namespace collector {

std::int64_t DayOf(Clock::time_point when) {
    return std::chrono::floor<std::chrono::days>(when).time_since_epoch().count();
}

bool Quiet(TerminalStatus const &t, LineStatus const &line, Snapshot const &s) {
    Clock::time_point const since = t.lastSeen.value_or(s.started);
    return s.taken - since > std::chrono::seconds(line.quietAfterS);
}

// A count from an earlier day reads as 0: 5 records with day 20000 are 0 on day 20001.
std::uint64_t Today(TerminalStatus const &t, Snapshot const &s) { return t.day == DayOf(s.taken) ? t.today : 0; }

StatusBoard::StatusBoard(std::string collector, std::vector<LineStatus> lines)
    : collector_(std::move(collector)), started_(Clock::now()) {
    for (LineStatus &line : lines) {
        // Slots are held by pointer because a mutex cannot be moved.
        lines_.push_back(std::make_unique<Slot>());
        lines_.back()->status = std::move(line);
    }
}

Snapshot StatusBoard::Take() const {
    Snapshot s;
    s.collector = collector_;
    s.started = started_;
    s.taken = Clock::now();
    {
        std::lock_guard lock(storeMutex_);
        s.store = store_;
    }
    s.lines.reserve(lines_.size());
    for (auto const &slot : lines_) {
        std::lock_guard lock(slot->mutex);
        s.lines.push_back(slot->status);
    }
    return s;
}

}  // namespace collector
