// The one writer: takes every record waiting from all lines into one
// transaction (group commit), and only then lets their ACKs go. No record
// waits for others when few come; many share one fsync.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service.h"
#include "status.h"
#include "store.h"

namespace collector {

class Writer {
public:
    // terminals: every (line, address) whose last record the lines will ask for.
    // final: called from the writer's thread when the store refuses this
    // collector for good (Store::Final); the writer has then ended.
    // lines: how many lines hand records in (Keep's line is below it).
    Writer(Store &store, StatusBoard &board, Stopper &stopper, std::size_t lines,
           std::vector<std::pair<std::string, std::uint8_t>> terminals, std::function<void()> final = {});
    // The writer thread's body: until Finish(), once nothing waits; or until
    // the store refuses this collector for good.
    void Run();
    // Why the store refused this collector for good; empty while it has not.
    std::string FinalReason();
    // After every line has ended.
    void Finish();

    // Line threads. Waits until the store is usable (open, last records read);
    // false when the service stops first.
    bool WaitUsable();
    // The last record kept from (line, address), as the store has it: read
    // at start and again after a commit that failed (it may have been kept
    // all the same), and followed through every commit. false when none.
    bool LastOf(std::string const &line, std::uint8_t address, std::vector<std::uint8_t> &data);
    // Hands the record in and waits for its commit: true once it is durable.
    bool Keep(std::size_t line, Record &record, std::string &why);
    // When the writer last went round, for the watchdog.
    std::chrono::steady_clock::time_point Heartbeat();

private:
    struct Pending {
        Record *record;
        std::size_t line;
        bool done = false;
        bool kept = false;
        std::string why;
    };
    bool OpenStore();
    void SetUsable(bool usable, std::string const &reason);

    Store &store_;
    StatusBoard &board_;
    Stopper &stopper_;
    std::vector<std::pair<std::string, std::uint8_t>> terminals_;
    std::function<void()> final_;
    using Key = std::pair<std::string, std::uint8_t>;
    std::map<Key, std::vector<std::uint8_t>> last_;
    std::set<Key> unsure_;             // in a commit that failed: read again before the next

    std::mutex mutex_;
    std::condition_variable work_;     // the writer: records wait, or finish
    std::condition_variable usable_;   // the lines: the store can take records again
    std::vector<Pending *> waiting_;   // handed in, not yet taken
    std::vector<std::condition_variable> wakes_;  // a line's: its record is done
    bool open_ = false;                // open and last_ the store's
    bool everPrimed_ = false;          // last_ read once
    bool finish_ = false;
    bool everOpen_ = false;            // the writer's own
    std::string reason_;               // why the store is not usable
    std::string finalReason_;
    std::chrono::steady_clock::time_point heartbeat_ = std::chrono::steady_clock::now();
};

}  // namespace collector
