/*
 * Writes log lines to standard error and lets a stop cut a sleep short.
 */
#include "service.h"

#include <cstdio>
#include <cstdlib>

#include "poll_loop.h"

namespace collector {

void Log(std::string const &text) {
    // The journal stamps each line itself.
    static bool const journal = std::getenv("JOURNAL_STREAM") != nullptr;
    std::string const line =
        (journal ? std::string() : UtcIso(std::chrono::system_clock::now()) + " ") + text + "\n";
    std::fputs(line.c_str(), stderr);
}

void Stopper::Stop() {
    {
        // Without the lock, a Stop between Sleep's test of the flag and its wait would go unheard
        // until the time ran out.
        std::lock_guard lock(mutex_);
        stopped_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

bool Stopper::Sleep(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, time, [&] { return Stopped(); });
}

}  // namespace collector
