// The embedded store: one SQLite file in WAL mode, each commit synced
// (synchronous=FULL) before it returns, so that an acknowledged record
// survives a kill or a power cut.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store.h"

namespace collector {
namespace {

// Run at each open, hence IF NOT EXISTS. The index holds the three columns LastData matches and
// then id, so the newest record of a terminal is found without a scan.
char const kSchema[] =
    "CREATE TABLE IF NOT EXISTS records ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " received_at TEXT NOT NULL,"   // UTC, ISO 8601
    " collector TEXT NOT NULL,"
    " line TEXT NOT NULL,"
    " address INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " maybe_repeat INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS records_by_terminal ON records (collector, line, address, id);";

// Open may be called again after a failure: it renews the connection and both statements but keeps
// the file lock, which lasts as long as the object.
class SqliteStore : public Store {
public:
    SqliteStore(std::string path, std::string collector) : path_(std::move(path)), collector_(std::move(collector)) {}
    // The database is closed before the lock goes, so that no other collector gets in while this
    // one still has the file open.
    ~SqliteStore() override {
        Close();
        if (lock_ >= 0) ::close(lock_);
    }

    bool Open(std::string &why) override {
        Close();
        // One collector per file: a second would make its own idea of the last records.
        if (lock_ < 0) {
            std::string const lockPath = path_ + ".lock";
            int const fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return Failed(why, "cannot open " + lockPath + ": " + std::system_category().message(errno));
            // LOCK_NB refuses at once instead of holding up the writer thread. The kernel drops
            // the lock when the process ends, so a .lock file left behind by a kill blocks nobody.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return Failed(why, "another collector uses " + path_ + " (it holds " + lockPath + ")");
            }
            lock_ = fd;
        }
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite mostly leaves a handle even when the open failed, and the reason is read from
            // it; the next Close frees it.
            return Failed(why, "cannot open " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
        }
        // Waits up to 5 s for another connection's lock on the file before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 5000);
        // synchronous belongs to the connection, not the file, so it is set at every open. The
        // table must exist before the statements below can be prepared.
        if (!Exec("PRAGMA journal_mode=WAL", why) || !Exec("PRAGMA synchronous=FULL", why) || !Exec(kSchema, why)) {
            Close();
            return false;
        }
        if (sqlite3_prepare_v3(db_,
                               "INSERT INTO records (received_at, collector, line, address, data, maybe_repeat) "
                               "VALUES (?, ?, ?, ?, ?, ?)",
                               -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(db_,
                               "SELECT data FROM records WHERE collector = ? AND line = ? AND address = ? "
                               "ORDER BY id DESC LIMIT 1",
                               -1, SQLITE_PREPARE_PERSISTENT, &last_, nullptr) != SQLITE_OK) {
            why = Where() + sqlite3_errmsg(db_);
            Close();
            return false;
        }
        return true;
    }

    bool Commit(std::vector<Record> const &records, std::string &why) override {
        if (db_ == nullptr) return Failed(why, Where() + "not open");
        // IMMEDIATE takes the write lock now, so a busy file shows before the first insert; a
        // failure here leaves no transaction to roll back.
        if (!Exec("BEGIN IMMEDIATE", why)) return false;
        for (Record const &r : records) {
            // SQLITE_STATIC makes no copy: records and collector_ stay unchanged until the step is
            // done. Each round binds all six values anew, as a reset does not clear them.
            sqlite3_bind_text(insert_, 1, r.receivedAt.data(), static_cast<int>(r.receivedAt.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 2, collector_.data(), static_cast<int>(collector_.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 3, r.line.data(), static_cast<int>(r.line.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert_, 4, r.address);
            sqlite3_bind_blob(insert_, 5, r.data.data(), static_cast<int>(r.data.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert_, 6, r.maybeRepeat ? 1 : 0);
            int const rc = sqlite3_step(insert_);
            sqlite3_reset(insert_);
            if (rc != SQLITE_DONE) {
                why = Where() + sqlite3_errmsg(db_);
                // The rollback's own message is thrown away so that why keeps the insert's.
                std::string ignored;
                Exec("ROLLBACK", ignored);
                return false;
            }
        }
        if (!Exec("COMMIT", why)) {
            // A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would
            // then fail too.
            std::string ignored;
            Exec("ROLLBACK", ignored);
            return false;
        }
        return true;
    }

    bool LastData(std::string const &line, std::uint8_t address, std::vector<std::uint8_t> &data, bool &found,
                  std::string &why) override {
        found = false;
        if (db_ == nullptr) return Failed(why, Where() + "not open");
        sqlite3_bind_text(last_, 1, collector_.data(), static_cast<int>(collector_.size()), SQLITE_STATIC);
        sqlite3_bind_text(last_, 2, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
        sqlite3_bind_int(last_, 3, address);
        int const rc = sqlite3_step(last_);
        if (rc == SQLITE_ROW) {
            auto const *bytes = static_cast<std::uint8_t const *>(sqlite3_column_blob(last_, 0));
            data.assign(bytes, bytes + sqlite3_column_bytes(last_, 0));
            found = true;
        }
        // The blob's memory is SQLite's and ends with the reset, hence the copy above.
        sqlite3_reset(last_);
        // SQLITE_DONE means no record yet: true is returned with found false.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failed(why, Where() + sqlite3_errmsg(db_));
        return true;
    }

    std::string Describe() const override { return "sqlite " + path_; }

private:
    std::string Where() const { return path_ + ": "; }
    static bool Failed(std::string &why, std::string const &text) {
        why = text;
        return false;
    }
    bool Exec(char const *sql, std::string &why) {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        why = Where() + (message != nullptr ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        return false;
    }
    // Harmless when nothing is open, since SQLite accepts null statements; the pointers are nulled
    // so that a second call does nothing.
    void Close() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(last_);
        insert_ = last_ = nullptr;
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    std::string path_, collector_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *last_ = nullptr;
    int lock_ = -1;
};

}  // namespace

std::unique_ptr<Store> MakeSqliteStore(std::string const &path, std::string const &collector) {
    return std::make_unique<SqliteStore>(path, collector);
}

}  // namespace collector
