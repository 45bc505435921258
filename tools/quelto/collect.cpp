// collect: records polled from terminals in turn, each written and synced
// to a file before it is acknowledged, so that none is lost however the tool
// ends.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tool.h"

namespace quelto_tool {
namespace {
// "2027-01-02T13:15:40.123Z"
std::string UtcNow() {
    using namespace std::chrono;
    auto const now = floor<milliseconds>(system_clock::now());
    auto const day = floor<days>(now);
    year_month_day const date{day};
    hh_mm_ss const time{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string Hex(std::uint8_t const *bytes, std::size_t count) {
    static char const kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// The bytes as Latin-1 characters in a JSON string.
std::string JsonText(std::uint8_t const *bytes, std::size_t count) {
    std::string out = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t const b = bytes[i];
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", b);
            out += code;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out + "\"";
}

// The value after "name": in a line the tool wrote, or empty.
std::string Field(std::string const &line, std::string const &name) {
    std::string const key = "\"" + name + "\":";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    if (at < line.size() && line[at] == '"') {
        std::size_t const end = line.find('"', at + 1);
        return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
    }
    std::size_t end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return line.substr(at, end - at);
}

using LastRecords = std::map<std::uint32_t, std::string>;  // address: the hex of its last record kept

// Reads the records a file holds already: the last one of each terminal,
// and how many bytes end with a whole line (an unfinished last line was
// cut short as it was written: its record was never acknowledged).
struct History {
    LastRecords last;
    std::uint64_t whole = 0;
    std::uint64_t unfinished = 0;
};

History ReadHistory(std::string const &path) {
    History h;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) {
            h.unfinished = line.size();
            break;
        }
        h.whole += line.size() + 1;
        std::string const address = Field(line, "address");
        std::string const hex = Field(line, "hex");
        if (!address.empty() && address.size() < 4) h.last[static_cast<std::uint32_t>(std::stoul(address))] = hex;
    }
    return h;
}

void Tell(std::string const &text) {
    std::fflush(stdout);
    std::fprintf(stderr, "quelto: collect: %s\n", text.c_str());
}

std::string Listed(std::vector<std::uint32_t> const &addresses) {
    std::string out;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) out += i + 1 == addresses.size() ? " and " : ", ";
        out += std::to_string(addresses[i]);
    }
    return out;
}

// Sleeps ms, or less when Ctrl-C comes.
void Pause(std::uint32_t ms) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (g_interrupted == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
    }
}
}  // namespace

Action PrepareCollect(Args args, StepOptions const &options) {
    std::vector<std::uint32_t> const addresses = ParseAddresses(args[0]);
    std::string const path = options.output.value_or("");
    std::uint32_t const interval = options.intervalMs;
    bool const drain = options.drain;
    return [=](QueltoHandle h) {
        CatchInterrupt(&g_interrupted);
        RecordFile out;
        std::string why;
        if (!out.Open(path, why)) return Failed("collect", why);
        LastRecords last;
        // A pipe or a device has no history to read, and would not end.
        std::error_code error;
        if (!path.empty() && std::filesystem::is_regular_file(path, error)) {
            History const history = ReadHistory(path);
            last = history.last;
            if (history.unfinished > 0) {
                if (!out.Cut(history.whole, why)) return Failed("collect", path + ": " + why);
                Tell("cut an unfinished last line of " + std::to_string(history.unfinished) + " bytes from " + path +
                     ": its record was never acknowledged, and comes again");
            }
        }
        std::string const into = path.empty() ? "standard output" : path;
        Tell("polling terminal" + std::string(addresses.size() > 1 ? "s " : " ") + Listed(addresses) + " into " + into +
             "; Ctrl-C stops");
        std::map<std::uint32_t, bool> silent;  // told that it does not answer
        auto answered = [&](std::uint32_t a) {
            if (silent[a]) Tell("terminal " + std::to_string(a) + " answers again");
            silent[a] = false;
        };
        unsigned long records = 0;
        while (g_interrupted == 0) {
            bool sent = false;  // a terminal sent a record this round, whole or damaged
            for (std::uint32_t const a : addresses) {
                if (g_interrupted != 0) break;
                std::array<std::uint8_t, 256> data{};
                std::uint8_t length = 0;
                unsigned const status = StatusOf(Quelto_POLL(h, a, data.data(), &length));
                if (status == QUELTO_REPLY_RECEIVED) {
                    answered(a);
                    sent = true;
                    std::string const hex = Hex(data.data(), length);
                    auto const before = last.find(a);
                    bool const maybeRepeat = before != last.end() && before->second == hex;
                    std::string const line = "{\"time\":\"" + UtcNow() + "\",\"address\":" + std::to_string(a) +
                                             ",\"hex\":\"" + hex + "\",\"text\":" + JsonText(data.data(), length) +
                                             ",\"maybe_repeat\":" + (maybeRepeat ? "true" : "false") + "}\n";
                    // On the disk first: only then may the terminal let the record go.
                    if (!out.Append(line, why)) {
                        Quelto_NAK(h, a);
                        return Failed("collect", "the record of terminal " + std::to_string(a) +
                                                     " is not kept, and was not acknowledged: " + into + ": " + why);
                    }
                    Quelto_ACK(h, a);
                    last[a] = hex;
                    ++records;
                } else if (status == QUELTO_NOTHING_TO_SEND) {
                    answered(a);
                } else if (status == QUELTO_BAD_REPLY || status == QUELTO_NO_REPLY) {
                    // A damaged reply is no reply to the library: either way the terminal is told to send again.
                    Quelto_NAK(h, a);
                    if (status == QUELTO_BAD_REPLY) {
                        sent = true;
                        Tell("terminal " + std::to_string(a) + " sent a record that did not decode: NAK");
                    } else if (!silent[a]) {
                        silent[a] = true;
                        Tell("terminal " + std::to_string(a) + ": " + LastFailure(h) + "; NAK sent, polling on");
                    }
                } else {
                    // The line is gone (the adapter closed the connection, the socket failed).
                    Tell(std::to_string(records) + (records == 1 ? " record" : " records") + " kept in " + into);
                    return ExchangeFailed(h, "collect", status);
                }
            }
            if (sent) continue;
            if (drain) break;
            Pause(interval);
        }
        Tell(std::to_string(records) + (records == 1 ? " record" : " records") + " kept in " + into + "; " +
             (g_interrupted != 0 ? "stopped" : "no terminal has more to send"));
        return int{kExitOk};
    };
}

}  // namespace quelto_tool
