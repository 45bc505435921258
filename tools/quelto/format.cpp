// Results in words, data out, and failures reported.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "poll_loop.h"
#include "tool.h"

namespace quelto_tool {
namespace {
bool IsPrintable(std::uint8_t b) { return b >= 0x20 && b < 0x7F; }

std::string Format(const char *format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The answers are small numbers, the failures read best in hex as the header defines them.
std::string Number(unsigned status) { return Format(status < 0x10 ? "%u" : "0x%02x", status); }
}  // namespace

// The range test relies on the answer codes being consecutive in the header.
bool IsAnswer(unsigned status) { return status >= QUELTO_REPLY_RECEIVED && status <= QUELTO_SPECIAL_I; }

std::string ResultWords(std::uint32_t family, std::uint32_t code) {
    char text[160];
    Quelto_ResultText(family, code, text, sizeof text);
    return text;
}

std::string StatusText(unsigned status) {
    return ResultWords(QUELTO_RESULT_STATUS, status) + " (" + Number(status) + ")";
}

std::string StateText(unsigned state) {
    return ResultWords(QUELTO_RESULT_TRANSFER, state) + " (" + Number(state) + ")";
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

std::string Quoted(const std::uint8_t *bytes, std::size_t count) {
    std::string out = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t const b = bytes[i];
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (IsPrintable(b)) {
            out += static_cast<char>(b);
        } else {
            out += Format("\\x%02x", b);
        }
    }
    return out + "\"";
}

namespace {
// Failures noted when the running step began.
std::uint32_t g_stepMark = 0;
}  // namespace

// The collector's engine reads it the same way for its log.
std::string LastFailure(QueltoHandle h) { return collector::FailureOf(h); }

std::uint32_t FailuresNoted(QueltoHandle h) {
    std::uint32_t serial = 0;
    Quelto_FailureKind(h, &serial);
    return serial;
}

std::uint32_t FailureKind(QueltoHandle h) { return Quelto_FailureKind(h, nullptr); }

// By the count, not by the text: the same failure again within a second reads the same.
std::string NewFailure(QueltoHandle h, std::uint32_t before) {
    return FailuresNoted(h) != before ? LastFailure(h) : std::string();
}

void MarkFailures(QueltoHandle h) { g_stepMark = FailuresNoted(h); }

std::string StepFailure(QueltoHandle h) { return NewFailure(h, g_stepMark); }

void Complain(std::string const &what, std::string const &why) {
    std::fflush(stdout);
    std::fprintf(stderr, "quelto: %s: %s\n", what.c_str(), why.c_str());
}

void TraceHint() {
    char const *trace = std::getenv("QUELTO_TRACE");
    // Only a trace that is there: the library opens a file it cannot write without a word.
    std::error_code error;
    bool const there = trace != nullptr && *trace != 0 &&
                       (std::string_view(trace) == "stderr" || std::filesystem::exists(trace, error));
    if (there) {
        std::fprintf(stderr, "quelto: the trace in %s shows what went over the line\n", trace);
    } else {
        std::fprintf(stderr, "quelto: run again with --trace FILE to see what went over the line\n");
    }
}

int Failed(std::string const &what, std::string const &why, bool traceShowsMore) {
    Complain(what, why);
    if (traceShowsMore) TraceHint();
    return kExitFailed;
}

int ExchangeFailed(QueltoHandle h, std::string const &what, unsigned status) {
    // A failing call notes why; a result the library left unexplained is said by its words.
    std::string const record = StepFailure(h);
    std::string const why = !record.empty() ? record + " (" + Number(status) + ")" : StatusText(status);
    return Failed(what, why, status != QUELTO_DATA_TOO_LONG);
}

}  // namespace quelto_tool
