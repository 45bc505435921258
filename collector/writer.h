// The one writer: takes every record waiting from all lines into one
// transaction (group commit), and only then lets their ACKs go. No record
// waits for others when few come; many share one fsync.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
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
    Writer(Store &store, StatusBoard &board, Stopper &stopper,
           std::vector<std::pair<std::string, std::uint8_t>> terminals);
    // The writer thread's body: until Finish(), once nothing waits.
    void Run();
    // After every line has ended.
    void Finish();

    // Line threads. Waits until the store is usable (open, last records read);
    // false when the service stops first.
    bool WaitUsable();
    // The last record kept from (line, address) before this run; false when none.
    bool LastOf(std::string const &line, std::uint8_t address, std::vector<std::uint8_t> &data);
    // Hands the record in and waits for its commit: true once it is durable.
    bool Keep(Record &record, std::string &why);
    // When the writer last went round, for the watchdog.
    std::chrono::steady_clock::time_point Heartbeat();

private:
    struct Pending {
        Record *record;
        bool done = false;
        bool kept = false;
        std::string why;
        std::condition_variable *wake;
    };
    bool OpenStore();
    void SetUsable(bool usable, std::string const &reason);

    Store &store_;
    StatusBoard &board_;
    Stopper &stopper_;
    std::vector<std::pair<std::string, std::uint8_t>> terminals_;
    std::map<std::pair<std::string, std::uint8_t>, std::vector<std::uint8_t>> last_;

    std::mutex mutex_;
    std::condition_variable work_;     // the writer: records wait, or finish
    std::condition_variable usable_;   // the lines: the store can take records again
    std::vector<Pending *> waiting_;   // handed in, not yet taken
    bool open_ = false;
    bool primed_ = false;              // last_ is read
    bool finish_ = false;
    bool everOpen_ = false;            // the writer's own
    std::string reason_;               // why the store is not usable
    std::chrono::steady_clock::time_point heartbeat_ = std::chrono::steady_clock::now();
};

}  // namespace collector
