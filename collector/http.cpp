// Read-only HTTP: a page a person reads, the status as JSON, the metrics in
// the Prometheus text format. Each request takes a snapshot of the board and
// writes nothing to it.
#include "http.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "poll_loop.h"

namespace collector {
namespace {

nlohmann::json IsoOrNull(Time const &t) { return t ? nlohmann::json(UtcIso(*t)) : nlohmann::json(nullptr); }

std::string Html(std::string const &text) {
    std::string out;
    for (char const c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// "2027-01-04 17:35:40 UTC"
std::string Shown(Clock::time_point t) {
    std::string iso = UtcIso(t);
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

std::string Ago(Clock::time_point t, Clock::time_point now) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
    if (s < 0) s = 0;
    if (s < 90) return std::to_string(s) + " s ago";
    if (s < 90 * 60) return std::to_string(s / 60) + " min ago";
    if (s < 48 * 3600) return std::to_string(s / 3600) + " h ago";
    return std::to_string(s / 86400) + " days ago";
}

std::string When(Time const &t, Clock::time_point now) {
    if (!t) return "<span class=\"none\">never</span>";
    return "<span title=\"" + UtcIso(*t) + "\">" + Ago(*t, now) + "</span><br><small>" + Shown(*t) + "</small>";
}

// A record's first bytes as text: printable Latin-1 as it is, the rest as dots.
std::string Preview(std::vector<std::uint8_t> const &data) {
    std::string text;
    for (std::uint8_t const b : data) {
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else if (b >= 0xA0) {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        } else {
            text += "\xC2\xB7";
        }
    }
    return text;
}

char const kStyle[] = R"(
:root { --ok: #1f7a3a; --bad: #b3261e; --quiet: #8a5a00; --line: #d8dde3; --muted: #5f6b76; }
* { box-sizing: border-box; }
body { font: 15px/1.45 "DejaVu Sans", system-ui, sans-serif; margin: 0; color: #1c2329; background: #f4f6f8; }
header { background: #1c2b3a; color: #fff; padding: 14px 28px; }
header h1 { margin: 0; font-size: 22px; font-weight: 600; }
header p { margin: 2px 0 0; color: #c5d0da; font-size: 13px; }
main { padding: 18px 28px 28px; max-width: 1200px; }
section { background: #fff; border: 1px solid var(--line); border-radius: 6px; margin: 0 0 16px; padding: 12px 16px; }
h2 { margin: 0 0 2px; font-size: 18px; display: flex; gap: 10px; align-items: center; }
.where, .why { margin: 0 0 8px; color: var(--muted); font-size: 13px; }
.why { color: var(--bad); }
.badge { font-size: 12px; font-weight: 600; padding: 1px 8px; border-radius: 10px; color: #fff; white-space: nowrap; }
.ok .badge, .badge.ok { background: var(--ok); } .badge.bad { background: var(--bad); } .badge.quiet { background: var(--quiet); }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
col.t { width: 8%; } col.s { width: 11%; } col.h { width: 17%; } col.r { width: 24%; } col.n { width: 9%; }
td small { white-space: nowrap; }
th.n { text-align: right; }
th { text-align: left; font-size: 12px; text-transform: uppercase; letter-spacing: .04em; color: var(--muted);
     border-bottom: 2px solid var(--line); padding: 4px 8px; }
td { border-bottom: 1px solid var(--line); padding: 5px 8px; vertical-align: top; }
td small { color: var(--muted); }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.quiet td { background: #fff7e6; }
code { font: 13px "DejaVu Sans Mono", monospace; background: #eef1f4; padding: 0 4px; border-radius: 3px; }
.none { color: var(--muted); }
.failure { color: var(--bad); font-size: 13px; }
.store.bad { border-color: var(--bad); }
)";

void TokenForm(httplib::Response &res, bool wrong) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer realm=\"quelto-collector\"");
    res.set_content(std::string("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>quelto-collector"
                                "</title><style>") +
                        kStyle +
                        "</style></head><body><header><h1>quelto-collector</h1><p>This page needs the collector's "
                        "token</p></header><main><section><form method=\"post\" action=\"/login\"><p>" +
                        (wrong ? "<span class=\"failure\">That is not the token.</span> " : "") +
                        "The token is <code>token</code> under <code>[http]</code> in the collector's "
                        "configuration.</p><p><input type=\"password\" name=\"token\" autofocus size=\"40\"> "
                        "<button>Show the status</button></p></form></section></main></body></html>",
                    "text/html; charset=utf-8");
}

// Equal texts, in a time that does not tell how much of them matched.
bool SameSecret(std::string const &a, std::string const &b) {
    std::size_t const n = std::max(a.size(), b.size());
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char const x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char const y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

std::string RandomHex(std::size_t bytes) {
    std::random_device random;
    static char const kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned const b = random() & 0xFFu;
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string Label(std::string const &text) {
    std::string out;
    for (char const c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string PageOf(Snapshot const &s) {
    std::size_t connected = 0, terminals = 0, quiet = 0;
    for (LineStatus const &line : s.lines) {
        connected += line.connected ? 1 : 0;
        for (TerminalStatus const &t : line.terminals) {
            ++terminals;
            quiet += Quiet(t, line, s) ? 1 : 0;
        }
    }
    std::string out;
    out.reserve(4096 + s.lines.size() * 1024);
    out += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
           "content=\"5\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
    out += Html(s.collector) + " \xC2\xB7 quelto-collector</title><style>" + kStyle + "</style></head><body>";
    out += "<header><h1>" + Html(s.collector) + "</h1><p>quelto-collector \xC2\xB7 " + std::to_string(s.lines.size()) +
           (s.lines.size() == 1 ? " line, " : " lines, ") + std::to_string(connected) + " connected \xC2\xB7 " +
           std::to_string(terminals) + (terminals == 1 ? " terminal, " : " terminals, ") + std::to_string(quiet) +
           " quiet \xC2\xB7 " + Shown(s.taken) + ", refreshed every 5 s</p></header><main>";

    StoreStatus const &st = s.store;
    out += std::string("<section class=\"store ") + (st.ok ? "ok" : "bad") + "\" id=\"store\"><h2>Store <span class=\"badge " +
           (st.ok ? "ok\">keeping records" : "bad\">cannot keep records") + "</span></h2><p class=\"where\">" +
           Html(st.where) + " \xC2\xB7 " + std::to_string(st.records) + " records in " + std::to_string(st.commits) +
           " commits since " + Shown(s.started) + "</p>";
    if (!st.ok) {
        out += "<p class=\"why\">" + Html(st.reason.empty() ? std::string("opening it") : st.reason) +
               (st.since ? " (since " + Shown(*st.since) + ")" : std::string()) +
               ". No record is acknowledged meanwhile: they wait in the terminals.</p>";
    }
    out += "</section>";

    for (LineStatus const &line : s.lines) {
        out += "<section class=\"line\" id=\"line-" + Html(line.name) + "\"><h2>" + Html(line.name) +
               (line.connected ? " <span class=\"badge ok\">connected</span>"
                               : " <span class=\"badge bad\">not connected</span>") +
               "</h2><p class=\"where\">" + Html(line.where);
        if (line.connected && line.connectedAt) out += " \xC2\xB7 connected since " + Shown(*line.connectedAt);
        out += "</p>";
        if (!line.connected && !line.lastFailure.empty()) {
            out += "<p class=\"why\">" + Html(line.lastFailure) +
                   (line.lastFailureAt ? " (" + Ago(*line.lastFailureAt, s.taken) + ")" : std::string()) + "</p>";
        } else if (!line.lastFailure.empty()) {
            out += "<p class=\"where\">last failure: " + Html(line.lastFailure) +
                   (line.lastFailureAt ? " (" + Shown(*line.lastFailureAt) + ")" : std::string()) + "</p>";
        }
        out += "<table><colgroup><col class=\"t\"><col class=\"s\"><col class=\"h\"><col class=\"r\">"
               "<col class=\"n\"><col></colgroup><thead><tr><th>Terminal</th><th>State</th><th>Last heard from</th><th>Last record</th>"
               "<th class=\"n\">Records today</th><th>Last failure</th></tr></thead><tbody>";
        for (TerminalStatus const &t : line.terminals) {
            bool const q = Quiet(t, line, s);
            std::string const a = std::to_string(t.address);
            out += std::string("<tr class=\"terminal") + (q ? " quiet" : "") + "\" id=\"terminal-" + Html(line.name) +
                   "-" + a + "\"><td><b>" + a + "</b></td><td>";
            out += q ? "<span class=\"badge quiet\">quiet</span>"
                     : t.lastSeen ? "<span class=\"badge ok\">answering</span>"
                                  : "<span class=\"none\">not heard yet</span>";
            out += "</td><td>" + When(t.lastSeen, s.taken) + "</td><td>";
            if (t.lastRecord) {
                out += "<code>" + Html(Preview(t.lastData)) + "</code> " + Ago(*t.lastRecord, s.taken) + "<br><small>" +
                       Shown(*t.lastRecord) + "</small>";
            } else {
                out += "<span class=\"none\">none yet</span>";
            }
            out += "</td><td class=\"n\">" + std::to_string(Today(t, s)) + "</td><td>";
            if (t.lastFailure.empty()) {
                out += "<span class=\"none\">none</span>";
            } else {
                out += "<span class=\"failure\">" + Html(t.lastFailure) + "</span>" +
                       (t.lastFailureAt ? "<br><small>" + Shown(*t.lastFailureAt) + "</small>" : std::string());
            }
            out += "</td></tr>";
        }
        out += "</tbody></table></section>";
    }
    out += "</main></body></html>\n";
    return out;
}

std::string StatusJsonOf(Snapshot const &s) {
    nlohmann::json lines = nlohmann::json::array();
    for (LineStatus const &line : s.lines) {
        nlohmann::json terminals = nlohmann::json::array();
        for (TerminalStatus const &t : line.terminals) {
            terminals.push_back({{"address", t.address},
                                 {"last_seen", IsoOrNull(t.lastSeen)},
                                 {"last_record", IsoOrNull(t.lastRecord)},
                                 {"records", t.records},
                                 {"records_today", Today(t, s)},
                                 {"quiet", Quiet(t, line, s)},
                                 {"last_failure", t.lastFailure.empty() ? nlohmann::json(nullptr)
                                                                        : nlohmann::json(t.lastFailure)}});
        }
        lines.push_back({{"name", line.name},
                         {"connected", line.connected},
                         {"last_failure",
                          line.lastFailure.empty() ? nlohmann::json(nullptr) : nlohmann::json(line.lastFailure)},
                         {"terminals", std::move(terminals)}});
    }
    nlohmann::json out = {{"collector", s.collector},
                          {"store",
                           {{"where", s.store.where},
                            {"ok", s.store.ok},
                            {"reason", s.store.ok ? nlohmann::json(nullptr) : nlohmann::json(s.store.reason)},
                            {"commits", s.store.commits},
                            {"records", s.store.records}}},
                          {"lines", std::move(lines)}};
    // Bytes a terminal sent may not be UTF-8: replaced, never refused.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string MetricsOf(Snapshot const &s) {
    std::string out;
    out.reserve(1024 + s.lines.size() * 600);
    auto family = [&](char const *name, char const *type, char const *help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    auto terminalFamily = [&](char const *name, char const *type, char const *help, auto value) {
        family(name, type, help);
        for (LineStatus const &line : s.lines) {
            for (TerminalStatus const &t : line.terminals) {
                std::string const v = value(line, t);
                if (v.empty()) continue;
                out += std::string(name) + "{line=\"" + Label(line.name) + "\",address=\"" +
                       std::to_string(t.address) + "\"} " + v + "\n";
            }
        }
    };
    auto seconds = [](Clock::time_point t) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f",
                      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() / 1000.0);
        return std::string(text);
    };
    terminalFamily("quelto_records_total", "counter", "Records kept from the terminal since the collector started.",
                   [](LineStatus const &, TerminalStatus const &t) { return std::to_string(t.records); });
    terminalFamily("quelto_terminal_last_seen_timestamp_seconds", "gauge",
                   "When the terminal last gave a valid answer, in seconds since 1970 (UTC).",
                   [&](LineStatus const &, TerminalStatus const &t) {
                       return t.lastSeen ? seconds(*t.lastSeen) : std::string();
                   });
    terminalFamily("quelto_terminal_quiet", "gauge", "1 when the terminal has been silent longer than quiet_after_s.",
                   [&](LineStatus const &line, TerminalStatus const &t) {
                       return std::string(Quiet(t, line, s) ? "1" : "0");
                   });
    terminalFamily("quelto_exchange_failures_total", "counter",
                   "Exchanges with the terminal that had no valid reply, or one that did not decode.",
                   [](LineStatus const &, TerminalStatus const &t) { return std::to_string(t.failures); });
    family("quelto_line_connected", "gauge", "1 while the line is connected.");
    for (LineStatus const &line : s.lines) {
        out += "quelto_line_connected{line=\"" + Label(line.name) + "\"} " + (line.connected ? "1" : "0") + "\n";
    }
    family("quelto_line_connects_total", "counter", "Connections made on the line, the first one included.");
    for (LineStatus const &line : s.lines) {
        out += "quelto_line_connects_total{line=\"" + Label(line.name) + "\"} " + std::to_string(line.connects) + "\n";
    }
    family("quelto_commits_total", "counter", "Transactions committed to the store.");
    out += "quelto_commits_total " + std::to_string(s.store.commits) + "\n";
    family("quelto_committed_records_total", "counter", "Records committed to the store, all lines.");
    out += "quelto_committed_records_total " + std::to_string(s.store.records) + "\n";
    family("quelto_store_up", "gauge", "1 while the store takes records; 0 while no record is acknowledged.");
    out += std::string("quelto_store_up ") + (s.store.ok ? "1" : "0") + "\n";
    family("quelto_store_info", "gauge", "The store, and why it cannot take records while it cannot.");
    out += "quelto_store_info{store=\"" + Label(s.store.where) + "\",reason=\"" + Label(s.store.reason) + "\"} 1\n";
    return out;
}

struct StatusServer::Impl {
    Config const &config;
    StatusBoard const &board;
    httplib::Server server;
    std::atomic<bool> ended{false};  // Run has returned
    std::string session = RandomHex(32);  // the cookie a browser gets for the token: never the token itself

    Impl(Config const &c, StatusBoard const &b) : config(c), board(b) {}

    bool Allowed(httplib::Request const &req) const {
        if (config.token.empty()) return true;
        std::string const auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) == 0 && SameSecret(auth.substr(7), config.token)) return true;
        std::string const cookies = req.get_header_value("Cookie");
        std::string const key = "quelto_session=";
        for (std::size_t at = cookies.find(key); at != std::string::npos; at = cookies.find(key, at + 1)) {
            if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
            std::size_t const begin = at + key.size();
            std::size_t const end = cookies.find(';', begin);
            if (SameSecret(cookies.substr(begin, end == std::string::npos ? end : end - begin), session)) return true;
        }
        return false;
    }
};

StatusServer::StatusServer(Config const &config, StatusBoard const &board)
    : impl_(std::make_unique<Impl>(config, board)) {
    Impl &m = *impl_;
    m.server.set_read_timeout(5, 0);
    m.server.set_write_timeout(5, 0);
    m.server.set_keep_alive_max_count(20);
    // Nothing it serves takes a body but the token's form.
    m.server.set_payload_max_length(4096);
    m.server.set_pre_routing_handler([&m](httplib::Request const &req, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (req.path == "/login" && req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
        if (m.Allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
        if (req.path == "/") {
            TokenForm(res, false);
        } else {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Bearer realm=\"quelto-collector\"");
            res.set_content("this collector needs its token: Authorization: Bearer TOKEN\n", "text/plain");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    m.server.Post("/login", [&m](httplib::Request const &req, httplib::Response &res) {
        if (m.config.token.empty() || !SameSecret(req.get_param_value("token"), m.config.token)) {
            TokenForm(res, true);
            return;
        }
        res.set_header("Set-Cookie", "quelto_session=" + m.session + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_redirect("/", 303);
    });
    m.server.Get("/", [&m](httplib::Request const &, httplib::Response &res) {
        res.set_content(PageOf(m.board.Take()), "text/html; charset=utf-8");
    });
    m.server.Get("/api/status", [&m](httplib::Request const &, httplib::Response &res) {
        res.set_content(StatusJsonOf(m.board.Take()), "application/json");
    });
    m.server.Get("/metrics", [&m](httplib::Request const &, httplib::Response &res) {
        res.set_content(MetricsOf(m.board.Take()), "text/plain; version=0.0.4; charset=utf-8");
    });
}

StatusServer::~StatusServer() = default;

bool StatusServer::Bind(std::string &why) {
    errno = 0;
    if (impl_->server.bind_to_port(impl_->config.listenHost.c_str(), impl_->config.listenPort)) return true;
    why = "cannot listen on " + impl_->config.listen + (errno != 0 ? ": " + std::system_category().message(errno) : "");
    return false;
}

void StatusServer::Run() {
    impl_->server.listen_after_bind();
    impl_->ended = true;
}

void StatusServer::Stop() {
    // A stop before the server runs would be lost, and Run would never return.
    while (!impl_->server.is_running() && !impl_->ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server.stop();
}

}  // namespace collector
