// A site's PostgreSQL database as the store, through libpq: the records of
// every collector of the site in one table, each under its name, which an
// advisory lock keeps to one collector at a time.
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store.h"

namespace collector {
namespace {

constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS records ("
    " id bigserial PRIMARY KEY,"
    " received_at timestamptz NOT NULL,"
    " collector text NOT NULL,"
    " line text NOT NULL,"
    " address smallint NOT NULL,"
    " data bytea NOT NULL,"
    " maybe_repeat boolean NOT NULL DEFAULT false);"
    "CREATE INDEX IF NOT EXISTS records_terminal ON records (collector, line, address, id)";

// The advisory lock's first key: ours among whatever else the site's
// database locks; the second is the name's hash.
constexpr char kLock[] = "SELECT pg_try_advisory_lock(1364542548, hashtext($1))";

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

class PostgresStore final : public Store {
public:
    PostgresStore(std::string conninfo, std::string name) : conninfo_(std::move(conninfo)), name_(std::move(name)) {}
    ~PostgresStore() override { Drop(); }

    bool Open(std::string &why) override {
        final_ = false;
        Drop();
        conn_ = PQconnectdb(conninfo_.c_str());
        if (conn_ == nullptr) {
            why = "cannot connect to " + Describe() + ": out of memory";
            return false;
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            why = "cannot connect to " + Describe() + ": " + OneLine(PQerrorMessage(conn_));
            Drop();
            return false;
        }
        // The server's notices (a table that exists already) are no news.
        PQsetNoticeProcessor(conn_, [](void *, char const *) {}, nullptr);
        // Every commit waits for the server's own durable write, whatever the
        // database's default says.
        if (!Command("SET synchronous_commit = on", why) || !Command(kCreate, why)) return Fail(why);
        char const *values[1] = {name_.c_str()};
        PGresult *r = PQexecParams(conn_, kLock, 1, nullptr, values, nullptr, nullptr, 0);
        bool const ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        bool const got = ok && std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
        if (!ok) why = "cannot take this collector's lock: " + OneLine(PQresultErrorMessage(r));
        PQclear(r);
        if (!ok) return Fail(why);
        if (!got) {
            why = "another collector named '" + name_ + "' is connected to " + Describe() +
                  " (two would poll the same lines): give this one another name";
            final_ = true;
            return Fail(why);
        }
        return true;
    }

    bool Final() const override { return final_; }

    bool Commit(std::vector<Record> const &records, std::string &why) override {
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            why = "not connected to " + Describe();
            return false;
        }
        if (records.empty()) return true;
        if (!Command("BEGIN", why)) return Fail(why);
        PGresult *r = PQexec(conn_,
                             "COPY records (received_at, collector, line, address, data, maybe_repeat) FROM STDIN");
        bool const copying = PQresultStatus(r) == PGRES_COPY_IN;
        if (!copying) why = "cannot store the records: " + OneLine(PQresultErrorMessage(r));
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
                if (stored) why = "cannot store the records: " + OneLine(PQresultErrorMessage(r));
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
            why = "not connected to " + Describe();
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
            why = "cannot read the last record: " + OneLine(PQresultErrorMessage(r));
        } else if (PQntuples(r) == 1) {
            auto const *bytes = reinterpret_cast<std::uint8_t const *>(PQgetvalue(r, 0, 0));
            data.assign(bytes, bytes + PQgetlength(r, 0, 0));
            found = true;
        }
        PQclear(r);
        return ok;
    }

    // The connection's settings without its password.
    std::string Describe() const override {
        std::string out = "postgres";
        PQconninfoOption *options = PQconninfoParse(conninfo_.c_str(), nullptr);
        if (options == nullptr) return out + " (a connection text libpq cannot read)";
        for (PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
            if (o->val == nullptr || *o->val == '\0') continue;
            if (std::strcmp(o->keyword, "password") == 0) continue;
            if (std::strcmp(o->keyword, "host") && std::strcmp(o->keyword, "hostaddr") && std::strcmp(o->keyword, "port") &&
                std::strcmp(o->keyword, "dbname") && std::strcmp(o->keyword, "user"))
                continue;
            out += ' ';
            out += o->keyword;
            out += '=';
            out += o->val;
        }
        PQconninfoFree(options);
        return out;
    }

private:
    bool Command(char const *sql, std::string &why) {
        PGresult *r = PQexec(conn_, sql);
        bool const ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) why = OneLine(PQresultErrorMessage(r));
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
};

}  // namespace

std::unique_ptr<Store> MakePostgresStore(std::string const &conninfo, std::string const &collector) {
    return std::make_unique<PostgresStore>(conninfo, collector);
}

}  // namespace collector
