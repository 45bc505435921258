/*
 * Collects the records of all lines into batches and commits each batch in one transaction on a
 * single thread. A line hands in a pointer to its own Pending through Keep and sleeps; Run takes
 * the waiting list, commits it with the lock released, marks each entry and wakes its line. mutex_
 * guards the list, the last records and the open state that the lines read. A failed commit closes
 * the store to Keep until OpenStore has opened it again and read back the records in doubt. Finish
 * is to be called once the lines have ended.
 */
#include "writer.h"

#include <optional>

namespace collector {
namespace {
// Least time between the starts of two commits when the earlier one took more than one record: if
// that took 0.3 ms, the next waits until 1 ms; if it took 5 ms, the next goes at once.
constexpr auto kSpacing = std::chrono::milliseconds(1);
}  // namespace

Writer::Writer(Store &store, StatusBoard &board, Stopper &stopper, std::size_t lines,
               std::vector<std::pair<std::string, std::uint8_t>> terminals, std::function<void()> final)
    : store_(store),
      board_(board),
      stopper_(stopper),
      terminals_(std::move(terminals)),
      final_(std::move(final)),
      wakes_(lines) {
    board_.Store([&](StoreStatus &s) { s.where = store_.Describe(); });
}

bool Writer::OpenStore() {
    std::string why;
    bool ok = store_.Open(why);
    if (ok) {
        // All at the first open; later those of a commit that failed, whose
        // records may be kept all the same (a connection lost during COMMIT):
        // a terminal sends such a record again, and it is then a repeat.
        std::vector<Key> keys;
        {
            std::lock_guard lock(mutex_);
            if (everPrimed_) {
                keys.assign(unsure_.begin(), unsure_.end());
            } else {
                keys = terminals_;
            }
        }
        // Read with the lock released and put into last_ only when every read worked; after a
        // failure last_ and unsure_ are as before, and the next open asks for the same keys.
        std::vector<std::pair<Key, std::optional<std::vector<std::uint8_t>>>> read;
        for (Key const &key : keys) {
            std::vector<std::uint8_t> data;
            bool found = false;
            if (!store_.LastData(key.first, key.second, data, found, why)) {
                ok = false;
                break;
            }
            read.emplace_back(key, found ? std::optional(std::move(data)) : std::nullopt);
        }
        if (ok) {
            std::lock_guard lock(mutex_);
            for (auto &[key, data] : read) {
                if (data) {
                    last_[key] = std::move(*data);
                } else {
                    last_.erase(key);
                }
            }
            unsure_.clear();
            everPrimed_ = true;
        }
    }
    // Comes after last_ is filled, so a line let through by WaitUsable finds the last records in
    // place.
    SetUsable(ok, why);
    return ok;
}

void Writer::SetUsable(bool usable, std::string const &reason) {
    {
        std::lock_guard lock(mutex_);
        open_ = usable;
        reason_ = usable ? std::string() : reason;
    }
    bool changed = false;
    board_.Store([&](StoreStatus &s) {
        changed = s.ok != usable || s.reason != reason_ || !s.since;
        // since moves only when ok flips or at the first call; a new reason for the same outage
        // keeps the time it began.
        if (s.ok != usable || !s.since) s.since = Clock::now();
        s.ok = usable;
        s.reason = usable ? std::string() : reason;
    });
    if (usable && changed) {
        Log("store " + store_.Describe() +
            (everOpen_ ? ": open again; its next commit shows whether it can keep records"
                       : ": open, records are kept and acknowledged"));
        everOpen_ = true;
    }
    if (usable) usable_.notify_all();
}

void Writer::Run() {
    Backoff backoff;
    std::vector<Pending *> batch;
    std::vector<Record> records;
    std::vector<std::size_t> woken;
    std::size_t shared = 0;  // records in the last commit
    auto lastStart = std::chrono::steady_clock::now();
    for (;;) {
        // open_ is read without the lock because only this thread writes it.
        if (!open_ && !OpenStore()) {
            if (store_.Final()) {
                Log("store " + store_.Describe() + ": " + reason_ + "; the collector stops");
                {
                    std::lock_guard lock(mutex_);
                    finalReason_ = reason_;
                    finish_ = true;
                    // kept is still false in each entry, so Keep returns false with the reason.
                    for (Pending *p : waiting_) {
                        p->done = true;
                        p->why = "not kept: " + reason_;
                        woken.push_back(p->line);
                    }
                    waiting_.clear();
                }
                for (std::size_t const line : woken) wakes_[line].notify_one();
                if (final_) final_();
                return;
            }
            auto const wait = backoff.Next();
            Log("store " + store_.Describe() + ": " + reason_ + "; no record is acknowledged until it can keep them; " +
                "trying again in " + std::to_string(wait.count()) + " s");
            std::unique_lock lock(mutex_);
            if (work_.wait_for(lock, wait, [&] { return finish_; })) return;
            heartbeat_ = std::chrono::steady_clock::now();
            continue;
        }
        {
            std::unique_lock lock(mutex_);
            // The wait ends after 1 s at the latest, so the heartbeat stays fresh while no line
            // sends.
            work_.wait_for(lock, std::chrono::seconds(1), [&] { return !waiting_.empty() || finish_; });
            heartbeat_ = std::chrono::steady_clock::now();
            if (waiting_.empty()) {
                // Ends only with nothing waiting: records handed in before finish_ are committed
                // first.
                if (finish_) return;
                continue;
            }
            // Many lines keeping records: commits no closer than kSpacing, so that each takes many and a
            // fast disk does not mean an fsync for every few. A lone record never waits.
            if (shared > 1) work_.wait_until(lock, lastStart + kSpacing, [&] { return finish_; });
            batch.swap(waiting_);
        }
        lastStart = std::chrono::steady_clock::now();
        shared = batch.size();
        // Outside the lock: the lines hand in their next records meanwhile.
        records.clear();
        // Needs no lock: each line sleeps in Keep until done, so its record stays in place. The
        // bytes are moved out even if the commit then fails.
        for (Pending *p : batch) records.push_back(std::move(*p->record));
        std::string why;
        bool const kept = store_.Commit(records, why);
        if (kept) {
            // Reset by a commit, not by an open: a store that opens but cannot commit still waits
            // 1, 2, 4, 8, 16, 32 and then 60 s.
            backoff.Reset();
            board_.Store([&](StoreStatus &s) {
                ++s.commits;
                s.records += records.size();
            });
        } else {
            {
                std::lock_guard lock(mutex_);
                for (Record const &r : records) unsure_.emplace(r.line, r.address);
            }
            // Shut before the lines are woken, so a line that comes straight back is refused
            // instead of queued.
            SetUsable(false, why);
        }
        woken.clear();
        {
            std::lock_guard lock(mutex_);
            if (kept) {
                // Written before any line is woken, so LastOf already gives the new record when
                // Keep returns.
                for (Record &r : records) last_[{r.line, r.address}] = std::move(r.data);
            }
            for (Pending *p : batch) {
                p->done = true;
                p->kept = kept;
                if (!kept) p->why = "not kept: " + why;
                // Copied while the lock is held: once done is seen, Keep returns and its Pending
                // is gone.
                woken.push_back(p->line);
            }
        }
        // Outside the lock, so that a line woken does not wait for it; the
        // wakes are the writer's own, and outlive every line.
        for (std::size_t const line : woken) wakes_[line].notify_one();
        batch.clear();
        if (!kept) {
            auto const wait = backoff.Next();
            Log("store " + store_.Describe() + ": cannot commit " + std::to_string(records.size()) +
                (records.size() == 1 ? " record: " : " records: ") + why +
                "; none is acknowledged, they stay in the terminals; trying again in " +
                std::to_string(wait.count()) + " s");
            std::unique_lock lock(mutex_);
            if (work_.wait_for(lock, wait, [&] { return finish_; })) return;
        }
    }
}

std::string Writer::FinalReason() {
    std::lock_guard lock(mutex_);
    return finalReason_;
}

void Writer::Finish() {
    std::lock_guard lock(mutex_);
    finish_ = true;
    work_.notify_all();
}

bool Writer::WaitUsable() {
    std::unique_lock lock(mutex_);
    while (!open_) {
        if (stopper_.Stopped() || !finalReason_.empty()) return false;
        // Stop does not notify usable_, so the stop flag is looked at every 100 ms.
        usable_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

bool Writer::LastOf(std::string const &line, std::uint8_t address, std::vector<std::uint8_t> &data) {
    std::lock_guard lock(mutex_);
    auto const it = last_.find({line, address});
    if (it == last_.end()) return false;
    data = it->second;
    return true;
}

bool Writer::Keep(std::size_t line, Record &record, std::string &why) {
    // Lives on this stack while the writer holds a pointer to it; the wait below therefore has no
    // time limit and ignores a stop.
    Pending pending{&record, line, false, false, {}};
    std::unique_lock lock(mutex_);
    if (!open_) {
        why = "not kept: " + reason_;
        return false;
    }
    // The writer waits for the first record of a batch; the others find it
    // busy with the commit before, or spacing commits, and are taken next.
    if (waiting_.empty()) work_.notify_one();
    waiting_.push_back(&pending);
    wakes_[line].wait(lock, [&] { return pending.done; });
    why = std::move(pending.why);
    return pending.kept;
}

std::chrono::steady_clock::time_point Writer::Heartbeat() {
    std::lock_guard lock(mutex_);
    return heartbeat_;
}

}  // namespace collector
