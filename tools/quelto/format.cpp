// Status names, numbers and data, in and out.
#include <cstdio>

#include "tool.h"

namespace quelto_tool {
namespace {
// Converts between the text of the command line and the values of the library: status codes become
// phrases, arguments become numbers or bytes, and bytes become dumps. HexDigit serves both
// parsers, and IsPrintable decides for both byte printers what is shown as it is. The parsers
// throw UsageError on text they cannot read, whereas a status that is not in the table still gives
// a phrase with its number.
struct StatusName {
    unsigned code;
    const char *text;
};
constexpr StatusName kStatusNames[] = {
    {QUELTO_REPLY_RECEIVED, "reply received"},
    {QUELTO_NOTHING_TO_SEND, "nothing to send"},
    {QUELTO_END_OF_UPLOAD, "end of upload"},
    {QUELTO_ACKNOWLEDGED, "acknowledged"},
    {QUELTO_REFUSED, "refused"},
    {QUELTO_FLAG_0, "flag 0"},
    {QUELTO_FLAG_1, "flag 1"},
    {QUELTO_FLAG_2, "flag 2"},
    {QUELTO_SPECIAL_I, "special reply, data begins with 01"},
    {QUELTO_BAD_REPLY, "bad request or unexpected reply"},
    {QUELTO_DATA_TOO_LONG, "data too long, nothing sent"},
    {QUELTO_NO_REPLY, "no reply in time"},
    {QUELTO_SOCKET_ERROR, "socket error"},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsPrintable(std::uint8_t b) { return b >= 0x20 && b < 0x7F; }

// The format must hold exactly one conversion for an unsigned value; a result past 15 characters
// is cut.
std::string Format(const char *format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
}  // namespace

// The range test relies on the answer codes being consecutive in the header.
bool IsAnswer(unsigned status) { return status >= QUELTO_REPLY_RECEIVED && status <= QUELTO_SPECIAL_I; }

std::string StatusText(unsigned status) {
    // The answers are small numbers, the failures read best in hex as the header defines them.
    std::string const number = Format(status < 0x10 ? "%u" : "0x%02x", status);
    for (auto const &s : kStatusNames) {
        if (s.code == status) return std::string(s.text) + " (" + number + ")";
    }
    return "unknown result (" + number + ")";
}

std::uint32_t ParseNumber(std::string_view text, std::uint32_t max, std::string_view what) {
    int base = 10;
    // "0x" alone is too short for this branch, so it is read as decimal and rejected at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    bool ok = !text.empty();
    for (char const c : text) {
        int const d = HexDigit(c);
        // HexDigit also accepts letters, so the base is checked too: in "1F" without 0x, the F
        // gives 15 and is refused.
        if (d < 0 || d >= base) {
            ok = false;
            break;
        }
        value = value * base + d;
        // Stopping once max is passed keeps the 64-bit value from overflowing, however long the
        // text is. The rest goes unread, since the result is an error anyway.
        if (value > max) break;
    }
    if (!ok || value > max) {
        throw UsageError(std::string(what) + " must be a number from 0 to " + std::to_string(max) +
                         " (decimal, or hex as 0x..)");
    }
    return static_cast<std::uint32_t>(value);
}

Bytes ParseData(std::string_view text) {
    // All that follows the prefix is taken byte for byte, spaces and colons included; "text:"
    // alone gives no bytes.
    if (text.starts_with("text:")) {
        text.remove_prefix(5);
        return Bytes(text.begin(), text.end());
    }
    std::string_view const original = text;
    if (text.starts_with("hex:")) text.remove_prefix(4);
    Bytes out;
    // The first digit of a pair waits here, and -1 means none is waiting. For "A5", 10 waits and
    // then 10 * 16 + 5 gives 165. Separators leave it alone, so "4 1" is one byte.
    int high = -1;
    for (char const c : text) {
        if (c == ' ' || c == ':') continue;  // 41 42 43 and 41:42:43 read as 414243
        int const d = HexDigit(c);
        if (d < 0) {
            throw UsageError("'" + std::string(original) +
                             "' is not hex data; write text as text:..., hex as hex:414243 or 414243");
        }
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) throw UsageError("'" + std::string(original) + "' has an odd number of hex digits");
    return out;
}

std::string HexDump(const std::uint8_t *bytes, std::size_t count) {
    constexpr std::size_t kPerLine = 16;
    std::string out;
    for (std::size_t line = 0; line < count; line += kPerLine) {
        out += "  " + Format("%04x", static_cast<unsigned>(line)) + " ";
        std::string text;
        // Always runs over 16 columns and pads the missing ones, so that the text column lines up.
        // With 18 bytes, the second line starts at 0010 and has 14 blanks.
        for (std::size_t i = line; i < line + kPerLine; ++i) {
            if (i < count) {
                out += Format(" %02x", bytes[i]);
                text += IsPrintable(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
            } else {
                out += "   ";
            }
        }
        out += "  " + text + "\n";
    }
    return out;
}

std::string Printable(const std::uint8_t *bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // A backslash is doubled so that it cannot be mistaken for the start of an escape: byte
        // 0x0A prints as \x0a, a real backslash as two.
        if (IsPrintable(bytes[i]) && bytes[i] != '\\') {
            out += static_cast<char>(bytes[i]);
        } else {
            out += bytes[i] == '\\' ? std::string("\\\\") : Format("\\x%02x", bytes[i]);
        }
    }
    return out;
}

}  // namespace quelto_tool
