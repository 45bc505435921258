/*
 * Formats trace events and byte dumps into single lines and appends them to one process-wide
 * stream. Opening, switching and closing all go through Open, which swaps the stream and its start
 * time under the mutex that Write also takes. Callers first test an atomic flag without the mutex,
 * format their text outside it, and hold it just for the output, so lines from several threads do
 * not mix.
 */
#include "trace/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "platform/os.h"

namespace quelto {

namespace {
std::atomic<bool> on{false};
std::mutex lock;
std::FILE *out = nullptr;
// False for stderr, which Open must not close when the trace moves or stops.
bool ownFile = false;
std::uint64_t startNs = 0;

// False when no trace file could be opened for the path given; error then
// holds the system's number.
bool Open(char const *path, std::uint32_t *error = nullptr) {
    std::lock_guard<std::mutex> const hold(lock);
    if (out != nullptr && ownFile) std::fclose(out);
    out = nullptr;
    ownFile = false;
    on.store(false);
    // A null or empty path leaves tracing off and counts as success, so an unset QUELTO_TRACE is
    // not reported.
    if (path == nullptr || *path == 0) return true;
    if (std::strcmp(path, "stderr") == 0) {
        out = stderr;
    } else {
        out = std::fopen(path, "a");
        if (out == nullptr) {
            if (error != nullptr) *error = os::LastError();
            return false;
        }
        ownFile = true;
    }
    // Each open restarts the clock; as the file is appended to, times after a new header line
    // count from zero again.
    startNs = os::MonotonicNs();
    std::time_t const now = std::time(nullptr);
    char when[64] = "";
    if (std::tm const *utc = std::gmtime(&now)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", utc);
    std::fprintf(out, "# quelto trace, started %s; times are monotonic seconds since then\n", when);
    std::fflush(out);
    on.store(true);
    return true;
}

void Write(void const *handle, char const *topic, char const *text) {
    std::lock_guard<std::mutex> const hold(lock);
    // A stop can come between the caller's flag test and this lock, so the stream is tested again
    // here.
    if (out == nullptr) return;
    double const t = static_cast<double>(os::MonotonicNs() - startNs) / 1e9;
    std::fprintf(out, "%.6f %p %s %s\n", t, handle, topic, text);
    std::fflush(out);
}
}  // namespace

// Someone set QUELTO_TRACE to see what goes on: a file that cannot be opened
// is told, once in the process, with the system's words.
void TraceStart() {
    char const *const path = std::getenv("QUELTO_TRACE");
    std::uint32_t error = 0;
    if (Open(path, &error)) return;
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    char why[256];
    os::ErrorText(error, why, sizeof why);
    char line[1024];
    std::snprintf(line, sizeof line, "QueltoDll: no trace: QUELTO_TRACE names %s, which cannot be opened: %s", path,
                  why);
    os::TellUser(line);
}
void TraceStop() { Open(nullptr); }
bool TraceOn() { return on.load(std::memory_order_relaxed); }
void TraceTo(char const *path) { Open(path); }

void TraceEvent(void const *handle, char const *topic, char const *format, ...) {
    if (!TraceOn()) return;
    char text[1024];
    std::va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters and still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Write(handle, topic, text);
}

void TraceBytes(void const *handle, TraceDirection direction, std::uint8_t const *bytes, std::size_t count,
                char const *meaning) {
    if (!TraceOn()) return;
    // A line shows every byte up to a bound, so that a long raw transfer is
    // in the trace (and its capture) whole, and a huge one costs no more.
    std::size_t constexpr kShownMax = 65536;
    std::size_t const shown = count < kShownMax ? count : kShownMax;
    std::size_t const meaningLength = meaning != nullptr ? std::strlen(meaning) : 0;
    // Direction word, two hex digits and one printable character per byte, a space and two quotes,
    // then 48 for the meaning's space, the count of unshown bytes and the zero. Two bytes without
    // a meaning get 4 + 6 + 3 + 48 = 61.
    std::size_t const room = 4 + 3 * shown + 3 + meaningLength + 48;
    char *const text = static_cast<char *>(std::malloc(room));
    if (text == nullptr) {
        TraceEvent(handle, "bytes", "%s %u bytes not shown (no memory)",
                   direction == TraceDirection::Out ? "out" : "in", static_cast<unsigned>(count));
        return;
    }
    std::string_view constexpr kDigits = "0123456789abcdef";
    std::size_t n = 0;
    auto put = [&](char ch) {
        if (n + 1 < room) text[n++] = ch;
    };
    for (char const ch : std::string_view(direction == TraceDirection::Out ? "out " : "in ")) put(ch);
    for (std::size_t i = 0; i < shown; ++i) {
        // High half first: 1b 41 going out gives out 1b41 ".A".
        put(kDigits[bytes[i] >> 4]);
        put(kDigits[bytes[i] & 15]);
    }
    put(' ');
    put('"');
    for (std::size_t i = 0; i < shown; ++i)
        put(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
    put('"');
    if (meaningLength != 0) {
        put(' ');
        for (char const *p = meaning; *p != 0; ++p) put(*p);
    }
    if (shown < count) {
        char more[48];
        std::snprintf(more, sizeof more, " (%u more bytes not shown)", static_cast<unsigned>(count - shown));
        for (char const *p = more; *p != 0; ++p) put(*p);
    }
    text[n] = 0;
    // Straight to Write, as TraceEvent's buffer would cut a long dump.
    Write(handle, "bytes", text);
    std::free(text);
}

}  // namespace quelto
