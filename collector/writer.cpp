#include "writer.h"

namespace collector {

Writer::Writer(Store &store, StatusBoard &board, Stopper &stopper,
               std::vector<std::pair<std::string, std::uint8_t>> terminals)
    : store_(store), board_(board), stopper_(stopper), terminals_(std::move(terminals)) {
    board_.Store([&](StoreStatus &s) { s.where = store_.Describe(); });
}

bool Writer::OpenStore() {
    std::string why;
    bool ok = store_.Open(why);
    if (ok && !primed_) {
        // Read once: from then on each line remembers what it kept itself.
        for (auto const &key : terminals_) {
            std::vector<std::uint8_t> data;
            bool found = false;
            if (!store_.LastData(key.first, key.second, data, found, why)) {
                ok = false;
                break;
            }
            if (found) last_[key] = std::move(data);
        }
    }
    SetUsable(ok, why);
    return ok;
}

void Writer::SetUsable(bool usable, std::string const &reason) {
    {
        std::lock_guard lock(mutex_);
        open_ = usable;
        if (usable) primed_ = true;
        reason_ = usable ? std::string() : reason;
    }
    bool changed = false;
    board_.Store([&](StoreStatus &s) {
        changed = s.ok != usable || s.reason != reason_ || !s.since;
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
    for (;;) {
        if (!open_ && !OpenStore()) {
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
            work_.wait_for(lock, std::chrono::seconds(1), [&] { return !waiting_.empty() || finish_; });
            heartbeat_ = std::chrono::steady_clock::now();
            if (waiting_.empty()) {
                if (finish_) return;
                continue;
            }
            batch.swap(waiting_);
        }
        // Outside the lock: the lines hand in their next records meanwhile.
        records.clear();
        for (Pending *p : batch) records.push_back(std::move(*p->record));
        std::string why;
        bool const kept = store_.Commit(records, why);
        if (kept) {
            backoff.Reset();
            board_.Store([&](StoreStatus &s) {
                ++s.commits;
                s.records += records.size();
            });
        } else {
            SetUsable(false, why);
        }
        {
            // Notified under the lock: a line that sees its record done may end at once.
            std::lock_guard lock(mutex_);
            for (Pending *p : batch) {
                p->done = true;
                p->kept = kept;
                if (!kept) p->why = "not kept: " + why;
                p->wake->notify_one();
            }
        }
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

void Writer::Finish() {
    std::lock_guard lock(mutex_);
    finish_ = true;
    work_.notify_all();
}

bool Writer::WaitUsable() {
    std::unique_lock lock(mutex_);
    while (!(open_ && primed_)) {
        if (stopper_.Stopped()) return false;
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

bool Writer::Keep(Record &record, std::string &why) {
    thread_local std::condition_variable wake;
    Pending pending{&record, false, false, {}, &wake};
    std::unique_lock lock(mutex_);
    if (!open_) {
        why = "not kept: " + reason_;
        return false;
    }
    waiting_.push_back(&pending);
    work_.notify_one();
    wake.wait(lock, [&] { return pending.done; });
    why = std::move(pending.why);
    return pending.kept;
}

std::chrono::steady_clock::time_point Writer::Heartbeat() {
    std::lock_guard lock(mutex_);
    return heartbeat_;
}

}  // namespace collector
