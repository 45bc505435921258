// What the service's threads share: the log, the stop, the back-off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace collector {

// One line per event on standard error, for the journal (which adds the time
// itself; run by hand, each line begins with it).
void Log(std::string const &text);

// Set once by SIGTERM or SIGINT; every wait of the service ends at it.
class Stopper {
public:
    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
    void Stop();
    // Sleeps, or less when stopped; false when stopped.
    bool Sleep(std::chrono::milliseconds time);

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// 1 s, doubling to 60 s; back to 1 s after a success.
class Backoff {
public:
    std::chrono::seconds Next() {
        auto const now = wait_;
        wait_ = std::min(wait_ * 2, std::chrono::seconds(60));
        return now;
    }
    void Reset() { wait_ = std::chrono::seconds(1); }

private:
    std::chrono::seconds wait_{1};
};

}  // namespace collector
