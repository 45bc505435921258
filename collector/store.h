// Where the collector keeps records: the embedded SQLite file or a site's
// PostgreSQL database. Only the writer thread calls a store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace collector {

// One record as a terminal sent it, ready to be kept.
struct Record {
    std::string receivedAt;          // UTC, ISO 8601 with milliseconds: "2027-01-04T17:35:40.123Z"
    std::string line;                // the line's name in the configuration
    std::uint8_t address = 0;        // the terminal's address, 0 to 127
    std::vector<std::uint8_t> data;  // the record's bytes as the terminal sent them
    bool maybeRepeat = false;        // equal to the last record kept from the same terminal
};

class Store {
public:
    virtual ~Store() = default;
    // Opens or connects, makes the table if it is missing, and takes what keeps
    // this collector's name to itself. false: not usable now, `why` says why in
    // one line (the store's own words).
    virtual bool Open(std::string &why) = 0;
    // Keeps every record in one transaction, durable once it returns true.
    // false: none is kept and `why` says why; the writer then opens the store
    // again, after its back-off, before the next commit.
    virtual bool Commit(std::vector<Record> const &records, std::string &why) = 0;
    // The data of the last record this collector kept from (line, address);
    // `found` false when there is none.
    virtual bool LastData(std::string const &line, std::uint8_t address, std::vector<std::uint8_t> &data,
                          bool &found, std::string &why) = 0;
    // Where it is, for the log and the page, with no secret in it.
    virtual std::string Describe() const = 0;
};

std::unique_ptr<Store> MakeSqliteStore(std::string const &path, std::string const &collector);
std::unique_ptr<Store> MakePostgresStore(std::string const &conninfo, std::string const &collector);

}  // namespace collector
