// collect: records polled from terminals in turn, each written and synced
// to a file before it is acknowledged, so that none is lost however the tool
// ends. The loop is the collector's engine; this is its file sink.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "poll_loop.h"
#include "tool.h"

namespace quelto_tool {
namespace {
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

using LastRecords = std::map<std::uint8_t, collector::Bytes>;  // address: its last record kept

// The bytes of hex, or false when it is not hex.
bool FromHex(std::string const &hex, collector::Bytes &bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto const [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc() || end != hex.data() + i + 2) return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// Reads the records a file holds already: the last one of each terminal,
// and how many bytes end with a whole line (an unfinished last line was
// cut short as it was written: its record was never acknowledged). A line
// that is not a record (edited by hand, another program's) is counted and
// left as it is.
struct History {
    LastRecords last;
    std::uint64_t whole = 0;
    std::uint64_t unfinished = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t firstUnreadable = 0;  // its line number
};

History ReadHistory(std::string const &path) {
    History h;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::uint64_t number = 0;
    while (std::getline(in, line)) {
        if (in.eof()) {
            h.unfinished = line.size();
            break;
        }
        ++number;
        h.whole += line.size() + 1;
        std::string const address = Field(line, "address");
        unsigned value = 0;
        auto const [end, error] = std::from_chars(address.data(), address.data() + address.size(), value);
        collector::Bytes bytes;
        if (address.empty() || error != std::errc() || end != address.data() + address.size() || value > 127 ||
            !FromHex(Field(line, "hex"), bytes)) {
            if (h.unreadable++ == 0) h.firstUnreadable = number;
            continue;
        }
        h.last[static_cast<std::uint8_t>(value)] = std::move(bytes);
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

// Each record as one JSON line, written and synced before its ACK.
class FileSink : public collector::Sink {
public:
    explicit FileSink(RecordFile &out) : out_(out) {}
    bool Keep(std::uint8_t address, std::span<std::uint8_t const> data, bool maybeRepeat, std::string &why) override {
        std::string const line = "{\"time\":\"" + collector::UtcIso(std::chrono::system_clock::now()) +
                                 "\",\"address\":" + std::to_string(address) + ",\"hex\":\"" +
                                 Hex(data.data(), data.size()) + "\",\"text\":" + JsonText(data.data(), data.size()) +
                                 ",\"maybe_repeat\":" + (maybeRepeat ? "true" : "false") + "}\n";
        address_ = address;
        return out_.Append(line, why);
    }
    std::uint8_t address_ = 0;  // of the record last handed in

private:
    RecordFile &out_;
};

// Tells a terminal that stops answering once, and again when it answers.
class Teller : public collector::Watch {
public:
    void Answered(std::uint8_t a) override {
        if (silent_[a]) Tell("terminal " + std::to_string(a) + " answers again");
        silent_[a] = false;
    }
    void Kept(std::uint8_t, std::span<std::uint8_t const>, bool) override { ++records; }
    void Damaged(std::uint8_t a, std::string const &) override {
        Tell("terminal " + std::to_string(a) + " sent a record that did not decode: NAK");
    }
    void Silent(std::uint8_t a, std::string const &why) override {
        if (silent_[a]) return;
        silent_[a] = true;
        Tell("terminal " + std::to_string(a) + ": " + why + "; NAK sent, polling on");
    }
    unsigned long records = 0;

private:
    std::map<std::uint8_t, bool> silent_;
};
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
            if (history.unreadable > 0) {
                Tell(path + ": " + std::to_string(history.unreadable) +
                     (history.unreadable == 1 ? " line is" : " lines are") + " not a record of this tool (line " +
                     std::to_string(history.firstUnreadable) + " the first), left as " +
                     (history.unreadable == 1 ? "it is" : "they are") + " and not read for repeats");
            }
            if (history.unfinished > 0) {
                if (!out.Cut(history.whole, why)) return Failed("collect", path + ": " + why);
                Tell("cut an unfinished last line of " + std::to_string(history.unfinished) + " bytes from " + path +
                     ": its record was never acknowledged, and comes again");
            }
        }
        std::string const into = path.empty() ? "standard output" : path;
        Tell("polling terminal" + std::string(addresses.size() > 1 ? "s " : " ") + Listed(addresses) + " into " + into +
             "; Ctrl-C stops");
        FileSink sink(out);
        Teller teller;
        std::vector<std::uint8_t> polled(addresses.begin(), addresses.end());
        collector::PollLoop loop(h, polled, sink, teller, [] { return g_interrupted != 0; });
        for (auto &[a, data] : last) loop.SetLast(a, data);
        auto kept = [&] {
            return std::to_string(teller.records) + (teller.records == 1 ? " record" : " records") + " kept in " + into;
        };
        for (;;) {
            collector::RoundEnd const end = loop.Round();
            if (end == collector::RoundEnd::kStopped) break;
            if (end == collector::RoundEnd::kNotKept) {
                return Failed("collect", "the record of terminal " + std::to_string(sink.address_) +
                                             " is not kept, and was not acknowledged: " + into + ": " + loop.Why());
            }
            if (end == collector::RoundEnd::kLineLost) {
                // The line is gone (the adapter closed the connection, the socket failed).
                Tell(kept());
                return ExchangeFailed(h, "collect", loop.LostStatus());
            }
            if (end == collector::RoundEnd::kSent) continue;
            if (drain || g_interrupted != 0) break;
            Pause(interval);
        }
        Tell(kept() + "; " + (g_interrupted != 0 ? "stopped" : "no terminal has more to send"));
        return int{kExitOk};
    };
}

}  // namespace quelto_tool
