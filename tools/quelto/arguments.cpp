// The arguments of the command line, one parser per kind: each error names
// the argument, what was given and what would be valid.
#include <algorithm>

#include "tool.h"

namespace quelto_tool {

// The rules are the help's "Numbers" section, which the bindings follow too:
// change both together.
NumberKind const kComPort{"a COM port number", 1, 255, nullptr};
NumberKind const kAddress{"a terminal address", 0, 255, nullptr};
NumberKind const kByteValue{"a byte value", 0, 255, nullptr};
NumberKind const kTcpPort{"a TCP port", 1, 65535, nullptr};
// A wait for an answer: 0 would give up before anything could come.
NumberKind const kWaitMs{"a wait in milliseconds", 1, 0xFFFFFFFFu, nullptr};
// A wait where 0 asks for the default one.
NumberKind const kWaitOrDefaultMs{"a wait in milliseconds (0: the default)", 0, 0xFFFFFFFFu, nullptr};
NumberKind const kPauseMs{"a pause in milliseconds", 0, 0xFFFFFFFFu, nullptr};
// The library counts tries and retries in 16 bits; a dial of 0 tries would be none.
NumberKind const kTries{"a number of tries", 1, 0xFFFF, nullptr};
NumberKind const kRetries{"a number of further tries", 0, 0xFFFF, nullptr};
// Raw bytes to read: the call's count is 16 bits.
NumberKind const kRawCount{"a count of bytes", 1, 0xFFFF, nullptr};
// ESC T's read: the reply's data, whose length is one byte.
NumberKind const kEscReadCount{"a count of bytes for ESC T", 1, 255, nullptr};

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool HexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// "--com 'COM1'": the argument and what was given, quoted when it could be misread.
std::string Given(std::string_view what, std::string_view text) {
    bool const plain = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) { return c == ' '; });
    return std::string(what) + " " + (plain ? std::string(text) : "'" + std::string(text) + "'");
}

// A number as written: decimal or 0x-hex, a minus sign before it taken as
// below every range; past 64 bits it stays above every range.
struct Written {
    bool negative = false;
    std::uint64_t value = 0;
};

std::optional<Written> Number(std::string_view text) {
    Written out;
    if (text.starts_with("-")) {
        out.negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (HexPrefix(text)) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kHuge = ~std::uint64_t{0};
    for (char const c : text) {
        int const d = HexDigit(c);
        if (d < 0 || d >= base) return std::nullopt;
        out.value = out.value > (kHuge - d) / base ? kHuge : out.value * base + d;
    }
    if (out.value == 0) out.negative = false;  // -0 is 0
    return out;
}

bool Within(std::optional<Written> const &n, std::uint64_t min, std::uint64_t max) {
    return n && !n->negative && n->value >= min && n->value <= max;
}

constexpr std::uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}  // namespace

std::uint32_t ParseNumber(std::string_view text, NumberKind const &kind, std::string_view what) {
    std::optional<Written> const value = Number(text);
    if (Within(value, kind.min, kind.max)) return static_cast<std::uint32_t>(value->value);
    std::string const range =
        kind.valid != nullptr ? std::string(kind.valid) : std::to_string(kind.min) + " to " + std::to_string(kind.max);
    std::string why = Given(what, text) + ": " + (value ? "out of range" : "not a number") + "; " + kind.noun + " is " +
                      range + " (decimal, or hex as 0x..)";
    // "COM1", "com1": the port's name where its number is wanted.
    if (&kind == &kComPort && text.size() > 3) {
        std::string head(text.substr(0, 3));
        std::transform(head.begin(), head.end(), head.begin(), [](char c) { return static_cast<char>(c & ~0x20); });
        if (head == "COM" && Within(Number(text.substr(3)), kind.min, kind.max)) {
            why += "; for " + std::string(text) + " write " + std::string(what) + " " + std::string(text.substr(3));
        }
    }
    throw UsageError(why);
}

void NotOneOf(std::string_view what, std::string_view given, std::string_view valid) {
    throw UsageError(Given(what, given) + ": not one of " + std::string(valid));
}

std::uint32_t ParseBaud(std::string_view text) {
    std::optional<Written> const value = Number(text);
    if (value && !value->negative && std::find(std::begin(kRates), std::end(kRates), value->value) != std::end(kRates)) {
        return static_cast<std::uint32_t>(value->value);
    }
    std::string rates;
    for (std::uint32_t const r : kRates) rates += (rates.empty() ? "" : " ") + std::to_string(r);
    throw UsageError(Given("--baud", text) + ": " + (value ? "not a rate the line takes" : "not a number") +
                     "; the rates are " + rates + " (bit/s)");
}

Bytes ParseData(std::string_view text) {
    if (text.starts_with("text:")) {
        text.remove_prefix(5);
        return Bytes(text.begin(), text.end());
    }
    std::string_view const original = text;
    if (text.starts_with("hex:")) {
        text.remove_prefix(4);
    } else if (HexPrefix(text)) {
        text.remove_prefix(2);  // as a number argument takes it
    }
    Bytes out;
    int high = -1;
    for (char const c : text) {
        if (c == ' ' || c == ':') continue;  // 41 42 43 and 41:42:43 read as 414243
        int const d = HexDigit(c);
        if (d < 0) {
            throw UsageError(Given("DATA", original) +
                             ": not hex; DATA is hex (hex:414243, 0x414243 or 414243) or text (text:abc)");
        }
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) {
        throw UsageError(Given("DATA", original) + ": an odd number of hex digits; hex DATA is two digits a byte");
    }
    return out;
}

std::vector<std::uint32_t> ParseAddresses(std::string_view text) {
    std::vector<std::uint32_t> out;
    std::string_view rest = text;
    while (!rest.empty() || out.empty()) {
        std::size_t const comma = rest.find(',');
        std::string_view const item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::size_t const dash = item.find('-');
        std::uint32_t const first = ParseNumber(item.substr(0, dash), kAddress, "ADDRESSES");
        std::uint32_t const last =
            dash == std::string_view::npos ? first : ParseNumber(item.substr(dash + 1), kAddress, "ADDRESSES");
        if (last < first) throw UsageError(Given("ADDRESSES", item) + ": a range runs from the lower address up");
        for (std::uint32_t a = first; a <= last; ++a) {
            if (std::find(out.begin(), out.end(), a) != out.end()) {
                throw UsageError(Given("ADDRESSES", text) + ": address " + std::to_string(a) + " twice");
            }
            out.push_back(a);
        }
        if (comma == std::string_view::npos) break;
        if (rest.empty()) throw UsageError(Given("ADDRESSES", text) + ": an address is missing after ','");
    }
    return out;
}

}  // namespace quelto_tool
