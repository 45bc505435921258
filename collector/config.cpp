// Every fault of the file is found before anything starts, each with its
// line and what would be valid; unknown keys are faults, so that a typing
// error cannot pass for a default.
#include "config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <arpa/inet.h>
#include <map>
#include <set>
#include <toml++/toml.h>

namespace collector {
namespace {

// Gathers faults instead of stopping at the first. Text and Number return nullopt both for a
// missing key and for a faulted one, so a caller that must tell these apart asks the table itself
// with contains.
class Checker {
public:
    Checker(std::string path, std::vector<std::string> &errors) : path_(std::move(path)), errors_(errors) {}

    // LoadConfig sorts by the line number that stands right after "path:", so a change to this
    // format has to be made in lineOf there too.
    void Fault(toml::source_region const &where, std::string const &what) {
        errors_.push_back(path_ + ":" + std::to_string(where.begin.line) + ": " + what);
    }

    // Faults each key of t that is not one of known.
    void OnlyKnown(toml::table const &t, std::string const &in, std::set<std::string> const &known) {
        for (auto const &[key, value] : t) {
            if (known.contains(std::string(key.str()))) continue;
            std::string valid;
            // A std::set iterates in sorted order, so the valid keys are listed alphabetically
            // whatever order the caller wrote them in.
            for (auto const &k : known) valid += (valid.empty() ? "" : ", ") + k;
            Fault(key.source(), "unknown key \"" + std::string(key.str()) + "\"" + in + "; valid: " + valid);
        }
    }

    // A missing key is no fault here; whether it is required is left to the caller. An empty text
    // is returned as it is, so callers that need content test for it themselves.
    std::optional<std::string> Text(toml::table const &t, char const *key, std::string const &in) {
        toml::node const *node = t.get(key);
        if (node == nullptr) return std::nullopt;
        if (auto const *s = node->as_string()) return s->get();
        Fault(node->source(), std::string(key) + in + " must be a text in double quotes");
        return std::nullopt;
    }

    // An integer in [min, max]; text digits are taken too ("9600").
    std::optional<std::int64_t> Number(toml::table const &t, char const *key, std::string const &in,
                                       std::int64_t min, std::int64_t max, std::string const &valid = {}) {
        toml::node const *node = t.get(key);
        if (node == nullptr) return std::nullopt;
        std::optional<std::int64_t> value;
        if (auto const *i = node->as_integer()) {
            value = i->get();
        } else if (auto const *s = node->as_string()) {
            std::string const &text = s->get();
            // Fewer than 12 characters, all digits, fit a 64-bit integer, so stoll cannot throw. A
            // sign is not a digit: "-5" in quotes ends as "must be a number", while a bare -5 goes
            // on to the range check.
            if (!text.empty() && text.size() < 12 && std::all_of(text.begin(), text.end(), ::isdigit)) {
                value = std::stoll(text);
            }
        }
        // A caller passes valid where min to max would mislead, as for baud, where most numbers
        // between the two ends are no rate.
        std::string const range = valid.empty() ? std::to_string(min) + " to " + std::to_string(max) : valid;
        if (!value) {
            Fault(node->source(), std::string(key) + in + " must be a number; valid: " + range);
            return std::nullopt;
        }
        if (*value < min || *value > max) {
            Fault(node->source(), std::string(key) + " " + std::to_string(*value) + in + " is out of range; valid: " +
                                      range);
            return std::nullopt;
        }
        return value;
    }

    std::string path_;
    std::vector<std::string> &errors_;
};

// "host:port" split at its last colon; "[::1]:80" too.
bool SplitHostPort(std::string const &text, std::string &host, std::string &port) {
    std::size_t const colon = text.rfind(':');
    // Refuses a text without a colon, one with nothing before it (":80") and one with nothing
    // after it ("host:").
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The brackets go, so "[::1]:80" gives host "::1" and port "80". The size test leaves a bare
    // "[]" as it is instead of making an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // host and port are already written when this returns false. At most five digits keeps the
    // callers' stol from overflowing, but 0 and 99999 still pass, so each caller checks 1 to 65535
    // itself.
    return std::all_of(port.begin(), port.end(), ::isdigit) && port.size() <= 5;
}

// Judges the text alone and looks no name up: a host name other than "localhost" counts as not
// loopback, even if it resolves to 127.0.0.1.
bool IsLoopback(std::string const &host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string HostName() {
    // Zero-filled and offered one byte short, so the name is terminated even if gethostname cuts
    // it off.
    char name[256] = {};
    // The result is never empty; LoadConfig relies on that when it checks the name.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "collector";
    return name;
}

}  // namespace

// For messages, such as "COM3 at 9600 bit/s, 8N1" for com 3, parity N and one stop bit.
std::string LineConfig::Where() const {
    if (Tcp()) return "tcp " + host + ":" + port;
    return "COM" + std::to_string(com) + " at " + std::to_string(baud) + " bit/s, 8" + parity +
           std::to_string(stopBits);
}

// Returns true only if this call added no fault. Syntax errors end it at once; after a successful
// parse it goes on past each fault, so one run reports them together. On false, config may be
// partly filled and is not to be used.
bool LoadConfig(std::string const &path, Config &config, std::vector<std::string> &errors) {
    // errors may already hold entries from the caller; those are neither counted nor sorted below.
    std::size_t const before = errors.size();
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (toml::parse_error const &e) {
        errors.push_back(path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
        return false;
    } catch (std::exception const &e) {
        errors.push_back(path + ": " + e.what());
        return false;
    }
    Checker c(path, errors);
    toml::source_region const top{{1, 1}, {1, 1}, nullptr};
    c.OnlyKnown(root, " at the top", {"name", "store", "http", "line"});
    config.name = c.Text(root, "name", "").value_or(HostName());
    // HostName is never empty, so an empty name can only have come from the file, and the key is
    // there to be dereferenced.
    if (config.name.empty()) c.Fault(root.get("name")->source(), "name is empty; valid: this collector's name");

    // [store]
    config.sqlite = "/var/lib/quelto/records.db";
    if (toml::node const *node = root.get("store")) {
        if (toml::table const *store = node->as_table()) {
            c.OnlyKnown(*store, " in [store]", {"postgres", "sqlite"});
            auto sqlite = c.Text(*store, "sqlite", " in [store]");
            auto postgres = c.Text(*store, "postgres", " in [store]");
            if (sqlite && postgres) {
                c.Fault(store->get("postgres")->source(),
                        "[store] has both sqlite and postgres; valid: one of them");
            } else if (postgres) {
                // The default path was set above; it is cleared so that only one of the two stores
                // is set.
                config.sqlite.clear();
                config.postgres = *postgres;
                if (postgres->empty()) {
                    c.Fault(store->get("postgres")->source(),
                            "postgres in [store] is empty; valid: a connection string (\"host=... dbname=...\")");
                }
            } else if (sqlite) {
                config.sqlite = *sqlite;
                if (sqlite->empty()) {
                    c.Fault(store->get("sqlite")->source(), "sqlite in [store] is empty; valid: a file's path");
                }
            }
        } else {
            c.Fault(node->source(), "store must be a table ([store])");
        }
    }

    // [http]
    if (toml::node const *node = root.get("http")) {
        if (toml::table const *http = node->as_table()) {
            c.OnlyKnown(*http, " in [http]", {"listen", "token"});
            if (auto listen = c.Text(*http, "listen", " in [http]")) {
                // Split into locals, so config keeps its previous listen, host and port together
                // unless the whole address is valid.
                std::string host, port;
                auto const where = http->get("listen")->source();
                if (!SplitHostPort(*listen, host, port)) {
                    c.Fault(where, "listen \"" + *listen + "\" in [http] is not ADDRESS:PORT; valid: \"127.0.0.1:8470\"");
                } else if (std::stol(port) < 1 || std::stol(port) > 65535) {
                    c.Fault(where, "listen port " + port + " in [http] is out of range; valid: 1 to 65535");
                } else {
                    config.listen = *listen;
                    config.listenHost = host;
                    config.listenPort = static_cast<int>(std::stol(port));
                }
            }
            if (auto token = c.Text(*http, "token", " in [http]")) {
                // Stored even when too short, so that the check for a missing token below does not
                // report the same token again.
                config.token = *token;
                if (token->size() < 16) {
                    c.Fault(http->get("token")->source(),
                            "token in [http] is too short to keep anyone out; valid: 16 characters or more");
                }
            }
        } else {
            c.Fault(node->source(), "http must be a table ([http])");
        }
    }
    // Has to follow the [http] section, which may change listenHost. It runs without that section
    // too, so the listen address config came with is held to the same rule.
    config.loopback = IsLoopback(config.listenHost);
    if (!config.loopback && config.token.empty()) {
        c.Fault(root.get("http") ? root.get("http")->source() : top,
                "listen \"" + config.listen +
                    "\" in [http] is not a loopback address, and there is no token: anyone who reaches it would "
                    "see the lines; valid: a loopback address (127.0.0.1), or token = \"...\" under [http]");
    }

    // [[line]]
    toml::node const *lines = root.get("line");
    toml::array const *array = lines != nullptr ? lines->as_array() : nullptr;
    if (lines != nullptr && (array == nullptr || !array->is_array_of_tables())) {
        c.Fault(lines->source(), "line must be tables ([[line]]), one per line");
        // Makes the loop below skip a value of the wrong shape; the loop dereferences as_table()
        // untested and relies on every element being a table.
        array = nullptr;
    }
    if (array == nullptr || array->empty()) {
        // Only a missing key is reported here; a line key of the wrong kind has had its fault
        // above.
        if (lines == nullptr) c.Fault(top, "no [[line]]; valid: at least one, with name, tcp or com, and terminals");
    }
    std::map<std::string, unsigned> names, ports;  // to the line of the file that has them first
    if (array != nullptr) {
        for (toml::node const &node : *array) {
            toml::table const &t = *node.as_table();
            auto const at = t.source();
            LineConfig line;
            // Used until the name is known; later messages name the line instead.
            std::string const in0 = " in a [[line]]";
            c.OnlyKnown(t, in0, {"baud", "com", "interval_ms", "name", "parity", "quiet_after_s", "reply_timeout_ms",
                                 "stop_bits", "tcp", "terminals"});
            line.name = c.Text(t, "name", in0).value_or("");
            if (line.name.empty()) {
                c.Fault(at, "a [[line]] without a name; valid: name = \"hall\"");
                // Without a name the later messages could not say which line they mean, so the
                // rest of this table is neither checked nor added.
                continue;
            }
            std::string const in = " of line \"" + line.name + "\"";
            // emplace leaves an existing entry alone, so a third line of the same name is also
            // told where the first one is.
            if (auto [it, fresh] = names.emplace(line.name, at.begin.line); !fresh) {
                c.Fault(t.get("name")->source(), "a second line named \"" + line.name + "\" (the first is on line " +
                                                     std::to_string(it->second) + "); valid: a name of its own");
            }
            auto tcp = c.Text(t, "tcp", in);
            auto com = c.Number(t, "com", in, 1, 255);
            // Asks the table and not com, which is empty when its number was faulty; tcp beside an
            // out-of-range com is still both. Neither is taken then, so the line has no port for
            // the duplicate check.
            if (tcp && t.contains("com")) {
                c.Fault(t.get("com")->source(), "line \"" + line.name + "\" has both tcp and com; valid: one of them");
            } else if (tcp) {
                auto const where = t.get("tcp")->source();
                if (!SplitHostPort(*tcp, line.host, line.port)) {
                    c.Fault(where, "tcp \"" + *tcp + "\"" + in + " is not ADDRESS:PORT; valid: \"10.0.0.5:4001\"");
                } else if (std::stol(line.port) < 1 || std::stol(line.port) > 65535) {
                    c.Fault(where, "tcp port " + line.port + in + " is out of range; valid: 1 to 65535");
                } else {
                    line.port = std::to_string(std::stol(line.port));
                }
                for (char const *serialOnly : {"baud", "stop_bits", "parity"}) {
                    if (t.contains(serialOnly)) {
                        c.Fault(t.get(serialOnly)->source(),
                                std::string(serialOnly) + in + " is for a COM line; a tcp line's adapter sets its own");
                    }
                }
            } else if (com) {
                line.com = static_cast<unsigned>(*com);
            } else if (!t.contains("com")) {
                c.Fault(at, "line \"" + line.name + "\" has no port; valid: tcp = \"ADDRESS:PORT\" or com = N");
            }
            std::string const port = line.Tcp() ? "tcp " + line.host + ":" + line.port
                                     : line.com != 0 ? "COM" + std::to_string(line.com)
                                                     : std::string();
            // Empty when neither tcp nor com was taken; such lines must not count as sharing a
            // port.
            if (!port.empty()) {
                unsigned const portLine = t.get(line.Tcp() ? "tcp" : "com")->source().begin.line;
                if (auto [it, fresh] = ports.emplace(port, portLine); !fresh) {
                    c.Fault(t.get(line.Tcp() ? "tcp" : "com")->source(),
                            "line \"" + line.name + "\" is on " + port + ", as the line on line " +
                                std::to_string(it->second) + " is; valid: one line per port");
                }
            }
            if (auto baud = c.Number(t, "baud", in, 300, 115200,
                                     "300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200")) {
                static constexpr unsigned kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
                // The range check lets 9601 through, as it lies between 300 and 115200; this list
                // refuses it.
                if (std::find(std::begin(kRates), std::end(kRates), *baud) == std::end(kRates)) {
                    c.Fault(t.get("baud")->source(),
                            "baud " + std::to_string(*baud) + in +
                                " is not a rate the library sets; valid: 300, 600, 1200, 2400, 4800, 9600, 19200, "
                                "38400, 57600, 115200");
                } else {
                    line.baud = static_cast<unsigned>(*baud);
                }
            }
            if (auto stop = c.Number(t, "stop_bits", in, 1, 2, "1 or 2")) line.stopBits = static_cast<unsigned>(*stop);
            if (auto parity = c.Text(t, "parity", in)) {
                // The length test is needed beside find, which looks for substrings: "" and "NE"
                // would both be found in "NEOS". Lower case is refused.
                if (parity->size() != 1 || std::string("NEOS").find(*parity) == std::string::npos) {
                    c.Fault(t.get("parity")->source(), "parity \"" + *parity + "\"" + in +
                                                           " is not one the library sets; valid: \"N\", \"E\", \"O\", \"S\"");
                } else {
                    line.parity = (*parity)[0];
                }
            }
            if (auto ms = c.Number(t, "reply_timeout_ms", in, 1, 60000)) line.replyTimeoutMs = static_cast<unsigned>(*ms);
            // Up to 31 days, 2678400 seconds, which fits an unsigned. Unlike this and the reply
            // timeout, interval_ms may be 0.
            if (auto s = c.Number(t, "quiet_after_s", in, 1, 31 * 86400)) line.quietAfterS = static_cast<unsigned>(*s);
            if (auto ms = c.Number(t, "interval_ms", in, 0, 3600000)) line.intervalMs = static_cast<unsigned>(*ms);

            toml::node const *terminals = t.get("terminals");
            if (terminals == nullptr) {
                c.Fault(at, "line \"" + line.name + "\" has no terminals; valid: terminals = [1, 2, 3]");
            } else if (toml::array const *list = terminals->as_array(); list == nullptr || list->empty()) {
                c.Fault(terminals->source(), "terminals" + in + " must be a list of addresses; valid: [1, 2, 3]");
            } else {
                // Fresh for each line, so the same address may occur on two lines but not twice on
                // one.
                std::set<std::int64_t> seen;
                for (toml::node const &item : *list) {
                    auto const *value = item.as_integer();
                    if (value == nullptr) {
                        c.Fault(item.source(), "terminals" + in + " holds something that is not an address; valid: 0 to 127");
                    } else if (value->get() < 0 || value->get() > 127) {
                        c.Fault(item.source(), "address " + std::to_string(value->get()) + in +
                                                   " is out of range; valid: 0 to 127");
                    } else if (!seen.insert(value->get()).second) {
                        c.Fault(item.source(), "address " + std::to_string(value->get()) + " twice" + in +
                                                   "; valid: each terminal once");
                    } else {
                        // Kept in the order of the file. The value is 0 to 127 by now, so the cast
                        // loses nothing.
                        line.terminals.push_back(static_cast<std::uint8_t>(value->get()));
                    }
                }
            }
            // Added even if it had faults, which is why the lines may be used only after a true
            // return.
            config.lines.push_back(std::move(line));
        }
    }
    // In the file's order.
    auto const lineOf = [&](std::string const &e) { return std::atoi(e.c_str() + path.size() + 1); };
    // The checks run section by section, not down the file, hence the sort. It is stable, so
    // faults on the same line stay in the order they were found.
    std::stable_sort(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end(),
                     [&](std::string const &a, std::string const &b) { return lineOf(a) < lineOf(b); });
    return errors.size() == before;
}

}  // namespace collector
