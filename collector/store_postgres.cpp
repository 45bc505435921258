// A site's PostgreSQL database as the store, through libpq: the records of
// every collector of the site in one table, each under its name, which an
// advisory lock keeps to one collector at a time.
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store.h"

namespace collector {
namespace {

constexpr char kCreate[] =
    "CREATE TABLE records ("
    " id bigserial PRIMARY KEY,"
    " received_at timestamptz NOT NULL,"
    " collector text NOT NULL,"
    " line text NOT NULL,"
    " address smallint NOT NULL,"
    " data bytea NOT NULL,"
    " maybe_repeat boolean NOT NULL DEFAULT false);"
    "CREATE INDEX records_terminal ON records (collector, line, address, id)";

// Advisory locks, ours by their first key among whatever else the site's
// database locks. A collector's name is held by (key, the name's hash) for
// as long as its session lives; the table is made under the key alone (a
// lock of another space), so that two collectors starting at once do not
// both make it.
constexpr char kLock[] = "SELECT pg_advisory_lock(1364542548, hashtext($1))";
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(1364542548)";

// Without them an unreachable server holds the writer for minutes: a
// connect without an answer, a commit sent to a host that has gone.
constexpr std::pair<char const *, char const *> kClientDefaults[] = {
    {"connect_timeout", "10"},
    {"keepalives", "1"},
    {"keepalives_idle", "10"},
    {"keepalives_interval", "5"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "30000"},
    {"application_name", "quelto-collector"},
};

// libpq's messages end with a newline and may run over several lines.
std::string OneLine(char const *message) {
    std::string s = message != nullptr ? message : "";
    for (char &ch : s)
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.empty() ? "no message from the server" : s;
}

// A field of COPY's text format: backslash, tab and line ends escaped.
void AppendCopyText(std::string &out, std::string const &text) {
    for (char ch : text) {
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += ch;
        }
    }
}

// A connection text as libpq takes it: "KEY=VALUE ...", a postgresql:// URI,
// or a bare database name.
bool IsDbnameOnly(std::string const &conninfo) {
    return conninfo.find('=') == std::string::npos && conninfo.rfind("postgresql://", 0) != 0 &&
           conninfo.rfind("postgres://", 0) != 0;
}

// Where the store is, from the settings that say it and never a secret; a
// database name that is itself a connection text could hold one.
std::string DescribeConninfo(std::string const &conninfo) {
    std::string out = "postgres";
    auto const hidden = [](char const *v) { return std::strchr(v, '=') != nullptr || std::strstr(v, "://") != nullptr; };
    if (IsDbnameOnly(conninfo)) return hidden(conninfo.c_str()) ? out : out + " dbname=" + conninfo;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), nullptr);
    if (options == nullptr) return out + " (a connection text libpq cannot read)";
    static constexpr char const *kShown[] = {"host", "hostaddr", "port", "dbname", "user"};
    for (char const *key : kShown) {
        for (PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
            if (std::strcmp(o->keyword, key) != 0 || o->val == nullptr || *o->val == '\0') continue;
            if (std::strcmp(key, "dbname") == 0 && hidden(o->val)) continue;
            out += ' ';
            out += key;
            out += '=';
            out += o->val;
        }
    }
    PQconninfoFree(options);
    return out;
}

class PostgresStore final : public Store {
public:
    PostgresStore(std::string conninfo, std::string name) : conninfo_(std::move(conninfo)), name_(std::move(name)) {}
    ~PostgresStore() override { Drop(); }

    bool Open(std::string &why) override {
        final_ = false;
        Drop();
        // Our defaults first: whatever the connection text says wins over them.
        std::vector<char const *> keys, values;
        for (auto const &[key, value] : kClientDefaults) {
            keys.push_back(key);
            values.push_back(value);
        }
        keys.push_back("dbname");
        values.push_back(conninfo_.c_str());
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
        if (conn_ == nullptr) {
            why = "cannot connect: out of memory";
            return false;
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            why = "cannot connect: " + OneLine(PQerrorMessage(conn_));
            Drop();
            return false;
        }
        // The server's notices are no news; its errors in one line, without
        // the row they were about.
        PQsetNoticeProcessor(conn_, [](void *, char const *) {}, nullptr);
        PQsetErrorVerbosity(conn_, PQERRORS_TERSE);
        // Every commit waits for the server's own durable write, whatever the
        // database's default says. The server finds a vanished collector's
        // connection within half a minute, and with it lets its name go.
        if (!Command("SET synchronous_commit = on; SET tcp_keepalives_idle = 10; SET tcp_keepalives_interval = 5;"
                     " SET tcp_keepalives_count = 3; SET lock_timeout = '5s'",
                     why)) {
            why = "cannot set the session up: " + why;
            return Fail(why);
        }
        if (!TakeName(why) || !MakeTable(why)) return Fail(why);
        opened_ = true;
        return true;
    }

    bool Final() const override { return final_; }

    // The name is this collector's while its session lives. Taken within
    // lock_timeout, or not: at start another collector has it (final); later
    // it may still be held by this collector's own connection that was lost,
    // until the server sees that one closed, and until then the records wait.
    // Once taken, whatever that connection was committing is settled, so the
    // last records read next are the truth.
    bool TakeName(std::string &why) {
        char const *values[1] = {name_.c_str()};
        PGresult *r = PQexecParams(conn_, kLock, 1, nullptr, values, nullptr, nullptr, 0);
        bool const got = PQresultStatus(r) == PGRES_TUPLES_OK;
        char const *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        bool const held = !got && state != nullptr && std::strcmp(state, "55P03") == 0;
        if (!got && !held) why = "cannot take this collector's lock: " + ErrorOf(r);
        PQclear(r);
        if (got) return true;
        if (!held) return false;
        if (!opened_) {
            why = "another collector named '" + name_ + "' is connected to this database (two would poll the same lines): give this one another name";
            final_ = true;
        } else {
            why = "the name '" + name_ + "' is still held in this database (by this collector's lost connection until the server sees it closed, or by another collector of "
                  "that name)";
        }
        return false;
    }

    // The table and its index, made by the first collector that finds them
    // missing; a table made beforehand by the site (the collector then needs
    // only INSERT and SELECT on it and USAGE on its sequence) is used as it is.
    bool MakeTable(std::string &why) {
        if (!Command("BEGIN", why) || !Command(kSchemaLock, why, PGRES_TUPLES_OK)) return Abandon(Say(why, "make the table"));
        PGresult *r = PQexec(conn_, "SELECT to_regclass('records') IS NULL");
        bool const ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        bool const missing = ok && std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
        if (!ok) why = ErrorOf(r);
        PQclear(r);
        if (!ok || (missing && !Command(kCreate, why)) || !Command("COMMIT", why)) {
            return Abandon(Say(why, "make the table"));
        }
        return true;
    }

    bool Commit(std::vector<Record> const &records, std::string &why) override {
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            why = "not connected";
            return false;
        }
        if (records.empty()) return true;
        if (!Command("BEGIN", why)) return Fail(why);
        PGresult *r = PQexec(conn_,
                             "COPY records (received_at, collector, line, address, data, maybe_repeat) FROM STDIN");
        bool const copying = PQresultStatus(r) == PGRES_COPY_IN;
        if (!copying) why = "cannot store the records: " + ErrorOf(r);
        PQclear(r);
        if (!copying) return Abandon(why);
        std::string rows;
        rows.reserve(records.size() * 96);
        static char const hex[] = "0123456789abcdef";
        for (Record const &rec : records) {
            AppendCopyText(rows, rec.receivedAt);
            rows += '\t';
            AppendCopyText(rows, name_);
            rows += '\t';
            AppendCopyText(rows, rec.line);
            rows += '\t';
            rows += std::to_string(rec.address);
            rows += "\t\\\\x";  // bytea's hex form, its backslash escaped for COPY
            for (std::uint8_t b : rec.data) {
                rows += hex[b >> 4];
                rows += hex[b & 15];
            }
            rows += rec.maybeRepeat ? "\tt\n" : "\tf\n";
        }
        if (PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) != 1 || PQputCopyEnd(conn_, nullptr) != 1) {
            why = "cannot store the records: " + OneLine(PQerrorMessage(conn_));
            return Abandon(why);
        }
        bool stored = true;
        while ((r = PQgetResult(conn_)) != nullptr) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                if (stored) why = "cannot store the records: " + ErrorOf(r);
                stored = false;
            }
            PQclear(r);
        }
        if (!stored) return Abandon(why);
        // The transaction is durable once COMMIT has returned: only then may
        // a terminal hear its ACK.
        if (!Command("COMMIT", why)) return Fail(why);
        return true;
    }

    bool LastData(std::string const &line, std::uint8_t address, std::vector<std::uint8_t> &data, bool &found,
                  std::string &why) override {
        found = false;
        data.clear();
        if (conn_ == nullptr) {
            why = "not connected";
            return false;
        }
        std::string const addressText = std::to_string(address);
        char const *values[3] = {name_.c_str(), line.c_str(), addressText.c_str()};
        PGresult *r = PQexecParams(conn_,
                                   "SELECT data FROM records WHERE collector = $1 AND line = $2 AND address = $3"
                                   " ORDER BY id DESC LIMIT 1",
                                   3, nullptr, values, nullptr, nullptr, 1);
        bool const ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) {
            why = "cannot read the last record: " + ErrorOf(r);
        } else if (PQntuples(r) == 1) {
            auto const *bytes = reinterpret_cast<std::uint8_t const *>(PQgetvalue(r, 0, 0));
            data.assign(bytes, bytes + PQgetlength(r, 0, 0));
            found = true;
        }
        PQclear(r);
        return ok;
    }

    // The connection's settings without its password.
    std::string Describe() const override { return DescribeConninfo(conninfo_); }

private:
    // A connection the server closed has its reason (a FATAL message before
    // the close) in the connection's message, not in the result's.
    std::string ErrorOf(PGresult const *r) const {
        if (PQstatus(conn_) == CONNECTION_BAD) return OneLine(PQerrorMessage(conn_));
        return OneLine(r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    }

    std::string &Say(std::string &why, char const *what) const {
        why = std::string("cannot ") + what + ": " + why;
        return why;
    }

    bool Command(char const *sql, std::string &why, ExecStatusType expected = PGRES_COMMAND_OK) {
        PGresult *r = PQexec(conn_, sql);
        bool const ok = PQresultStatus(r) == expected;
        if (!ok) why = ErrorOf(r);
        PQclear(r);
        return ok;
    }

    // A transaction that cannot go on: rolled back where the connection
    // still stands; nothing of it is kept.
    bool Abandon(std::string &why) {
        if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) {
            PGresult *r = PQexec(conn_, "ROLLBACK");
            PQclear(r);
        }
        return Fail(why);
    }

    // Any failure drops the connection: the writer opens the store again,
    // which takes the lock again, after its back-off.
    bool Fail(std::string const &) {
        Drop();
        return false;
    }

    void Drop() {
        if (conn_ != nullptr) PQfinish(conn_);
        conn_ = nullptr;
    }

    std::string conninfo_;
    std::string name_;
    PGconn *conn_ = nullptr;
    bool final_ = false;
    bool opened_ = false;  // once in this run
};

}  // namespace

std::string PostgresConninfoFault(std::string const &conninfo) {
    if (IsDbnameOnly(conninfo)) return {};
    char *message = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &message);
    // libpq's words quote the text around the fault, which may be a password.
    PQfreemem(message);
    if (options == nullptr) return "is not a connection string libpq reads; valid: KEY=VALUE pairs (\"host=db.example dbname=records user=quelto\") or a postgresql:// URI";
    PQconninfoFree(options);
    return {};
}

std::unique_ptr<Store> MakePostgresStore(std::string const &conninfo, std::string const &collector) {
    return std::make_unique<PostgresStore>(conninfo, collector);
}

}  // namespace collector
