/*
 * Keeps the latest failure of each link as a structured record and puts it into words only when a
 * line is asked for or the trace is on. Both noting functions fill a record and hand it to one
 * store step, which replaces the record and raises the link's count inside the monitor. Readers
 * copy the record out under the same monitor and format the copy outside it. The count lets a
 * caller tell whether its own attempt noted anything new. A per-thread chain of context objects
 * supplies the text put before the failure's own words.
 */
#include "trace/failure.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "include/quelto.h"
#include "platform/compiler.h"
#include "platform/os.h"
#include "trace/trace.h"

namespace quelto {

namespace {
// What failed (with the subject) and, where it is not the system's words
// alone, why.
struct Words {
    char doing[200];
    // Points at a literal, at the record's subject or at whyBuffer, so it is valid only while both
    // the record and this object live. A copied Words would still point into the first one's
    // buffer.
    char const *why;  // may be null or empty
    char whyBuffer[64];
};

// Declared apart from its definition to carry the format check. 3 and 4 are the positions, counted
// from 1, of format and of the first argument it consumes; they must follow any change to the
// parameters.
void Put(char *out, std::size_t room, char const *format, ...) QUELTO_PRINTF(3, 4);
void Put(char *out, std::size_t room, char const *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(out, room, format, args);
    va_end(args);
}

// Splits a record into what was attempted and why it failed. The meaning of detail depends on the
// step: a flag, milliseconds, a byte position, a size, a result code or a number of tries. So
// whoever notes a step must pass the detail that its case here expects. Where why stays null, the
// system's error text, added by Format, is the only reason shown.
void Describe(FailureRecord const &r, Words &w) {
    char const *s = r.subject;
    char *const doing = w.doing;
    std::size_t const room = sizeof w.doing;
    char *const why = w.whyBuffer;
    std::size_t const whyRoom = sizeof w.whyBuffer;
    w.why = nullptr;
    doing[0] = 0;
    switch (r.step) {
        case FailedStep::None: break;
        case FailedStep::CallAborted:
            Put(doing, room, "%s", s), w.why = r.detail != 0 ? "out of memory" : "an error inside the library";
            break;
        // Here the subject is the reason and not the thing acted on, so it goes into why and the
        // action is a fixed phrase.
        case FailedStep::SetupRefused: Put(doing, room, "set up the line"), w.why = s; break;
        case FailedStep::OpenPort: Put(doing, room, "open %s", s); break;
        case FailedStep::PortSettings:
            Put(doing, room, "set up %s", s), w.why = "the driver refused the line settings";
            break;
        case FailedStep::SocketLibrary:
            Put(doing, room, "load the socket library %s", s), w.why = "missing, or it did not start";
            break;
        case FailedStep::ResolveHost: Put(doing, room, "look up the host %s", s), w.why = "host not found"; break;
        case FailedStep::CreateSocket: Put(doing, room, "make a socket"); break;
        case FailedStep::ConnectSocket:
            Put(doing, room, "connect to %s", s);
            // The timeout is given as the reason only when the system reported no error. With
            // osError 0 and detail 3000 the reason reads "no answer within 3000 ms"; otherwise the
            // system's own words stand alone.
            if (r.osError == 0) Put(why, whyRoom, "no answer within %u ms", r.detail), w.why = why;
            break;
        case FailedStep::NotSetUp: Put(doing, room, "connect"), w.why = s; break;
        case FailedStep::WriteRequest:
            Put(doing, room, "send %s", s);
            w.why = r.detail != 0 ? "the line is not connected" : "the line did not take the whole request";
            break;
        case FailedStep::NoReply:
            Put(doing, room, "%s", s), Put(why, whyRoom, "no valid reply within %u ms", r.detail), w.why = why;
            break;
        case FailedStep::SocketFailed:
            Put(doing, room, "%s", s), w.why = r.detail != 0 ? "the line is not connected" : "the socket failed";
            break;
        case FailedStep::PeerClosed: Put(doing, room, "%s", s), w.why = "the adapter closed the connection"; break;
        case FailedStep::NoSocketLink:
            Put(doing, room, "%s", s), w.why = "no socket library for the TCP/IP link";
            break;
        case FailedStep::RequestRefused:
            Put(doing, room, "%s", s);
            w.why = "refused before anything was sent: a null area, a count past its limit, or no transfer open";
            break;
        case FailedStep::DataTooLong:
            Put(doing, room, "%s", s), w.why = "the data does not fit in one frame: nothing was sent";
            break;
        case FailedStep::ReplyUnfit: Put(doing, room, "%s", s), w.why = "the reply did not fit the command"; break;
        case FailedStep::NotStarted: Put(doing, room, "start the transfer"), w.why = s; break;
        case FailedStep::HostFileOpen: Put(doing, room, "open the host file %s", s); break;
        case FailedStep::HostFileCreate: Put(doing, room, "open or create the host file %s", s); break;
        case FailedStep::HostFileRead:
            Put(doing, room, "read the host file %s at byte %u", s, r.detail);
            // A short read is not a system error, so osError 0 is what marks it. With detail 1024
            // the line says "at byte 1024" and then this reason.
            if (r.osError == 0) w.why = "it ended before the block did";
            break;
        case FailedStep::HostFileWrite:
            Put(doing, room, "write the host file %s at byte %u", s, r.detail);
            if (r.osError == 0) w.why = "only part of the block was written";
            break;
        case FailedStep::HostFileCut: Put(doing, room, "cut the host file %s to %u bytes", s, r.detail); break;
        case FailedStep::HostFileReplace:
            Put(doing, room, "put the %u bytes received in place of the host file %s", r.detail, s);
            break;
        case FailedStep::MemoryFull:
            Put(doing, room, "store %s", s);
            Put(why, whyRoom, "the memory block of %u bytes is full", r.detail), w.why = why;
            break;
        case FailedStep::TransferRefused:
            Put(doing, room, "%s", s);
            if (r.detail == QUELTO_REFUSED) {
                w.why = "the terminal refused it (NAK)";
            } else if (r.detail == QUELTO_BAD_REPLY) {
                w.why = "the reply did not fit the command";
            } else {
                // Any other result is shown as a number, padded to two hex digits: 10 gives
                // "result 0x0a".
                Put(why, whyRoom, "result 0x%02x", r.detail), w.why = why;
            }
            break;
        case FailedStep::RetriesExhausted:
            Put(doing, room, "%s", s), Put(why, whyRoom, "not taken in %u tries in a row", r.detail), w.why = why;
            break;
        case FailedStep::ModemAnswer: Put(doing, room, "%s", s); break;
        case FailedStep::ModemSilent:
            Put(doing, room, "%s", s), Put(why, whyRoom, "no result word within %u ms", r.detail), w.why = why;
            break;
        case FailedStep::EndUnconfirmed:
            Put(doing, room, "%s", s), w.why = "no answer: the terminal did not confirm the end of the file";
            break;
    }
}

// Gives the kind that follows from the step; detail matters only for TransferRefused. There is no
// default label, so a compiler that checks enum switches can point out a step added without a
// kind.
FailureKind KindOf(FailedStep step, std::uint32_t detail) {
    switch (step) {
        case FailedStep::None: return FailureKind::None;
        // No kind of its own yet (it came with the shield, beside this list): the call's result says it failed.
        case FailedStep::SetupRefused:
        case FailedStep::PortSettings:
        case FailedStep::NotSetUp: return FailureKind::Setup;
        case FailedStep::OpenPort:
        case FailedStep::SocketLibrary:
        case FailedStep::ResolveHost:
        case FailedStep::CreateSocket:
        case FailedStep::ConnectSocket:
        case FailedStep::WriteRequest:
        case FailedStep::SocketFailed:
        case FailedStep::PeerClosed:
        case FailedStep::NoSocketLink: return FailureKind::Link;
        case FailedStep::NoReply:
        case FailedStep::ModemSilent: return FailureKind::NoReply;
        case FailedStep::RequestRefused:
        case FailedStep::DataTooLong:
        case FailedStep::ReplyUnfit:
        case FailedStep::NotStarted:
        case FailedStep::CallAborted: return FailureKind::Request;  // the call could not be carried out
        case FailedStep::HostFileOpen:
        case FailedStep::HostFileCreate:
        case FailedStep::HostFileRead:
        case FailedStep::HostFileWrite:
        case FailedStep::HostFileCut:
        case FailedStep::HostFileReplace:
        case FailedStep::MemoryFull: return FailureKind::Host;
        case FailedStep::TransferRefused:
            // A reply that did not fit is classed like ReplyUnfit; every other result counts as a
            // refusal, including those Describe shows only as a number.
            return detail == QUELTO_BAD_REPLY ? FailureKind::Request : FailureKind::Refused;
        case FailedStep::RetriesExhausted: return FailureKind::NoReply;  // the workers give the kind themselves
        case FailedStep::ModemAnswer: return FailureKind::Modem;
        case FailedStep::EndUnconfirmed: return FailureKind::Unconfirmed;
    }
    return FailureKind::None;
}

// Builds the line and returns the system error number, 0 when there was none. With no room nothing
// is written, not even a terminator; with no failure the text is empty.
std::uint32_t Format(FailureRecord const &r, char *text, std::size_t room) {
    if (room == 0) return r.osError;
    if (r.step == FailedStep::None) {
        text[0] = 0;
        return 0;
    }
    Words w;
    Describe(r, w);
    char system[160] = "";
    if (r.osError != 0) os::ErrorText(r.osError, system, sizeof system);
    bool const why = w.why != nullptr && w.why[0] != 0;
    char number[48] = "";
    if (r.osError != 0) std::snprintf(number, sizeof number, " (error %u)", r.osError);
    // Cut where the room ends, the time last.
    std::size_t used = 0;
    // Stops one short of room to leave space for the terminator, so a room of 8 takes 7
    // characters. The second limit means a buffer of kFailureLineMax + 1 always holds the whole
    // line, which Store relies on.
    auto add = [&](char const *piece) {
        while (*piece != 0 && used + 1 < room && used < kFailureLineMax) text[used++] = *piece++;
    };
    if (r.context[0] != 0) {
        add(r.context);
        add(": ");
    }
    add(w.doing);
    // A separator goes in only if some words follow it. If the system has no text for error 5,
    // OpenPort with subject COM3 gives "open COM3 (error 5) at ...", since the number brings its
    // own leading space.
    if (why || system[0] != 0) add(": ");
    if (why) add(w.why);
    if (why && system[0] != 0) add(": ");
    add(system);
    add(number);
    add(" at ");
    add(r.when);
    add(" UTC");
    text[used] = 0;
    return r.osError;
}
}  // namespace

namespace {
// Record and count change together under the monitor, so a reader holding it never sees one
// without the other. The trace line is made after leaving it, from r and not from c.failure, so a
// failure stored meanwhile by another thread cannot alter it.
void Store(LinkContext &c, FailureRecord const &r) {
    os::MonitorEnter();
    c.failure = r;
    // Atomic although the monitor is held, because FailuresNoted reads the count without it.
    // Relaxed order is enough: the record itself is read only under the monitor.
    std::atomic_ref<std::uint32_t>(c.failuresNoted).fetch_add(1, std::memory_order_relaxed);
    os::MonitorExit();
    if (TraceOn()) {
        char line[kFailureLineMax + 1];
        Format(r, line, sizeof line);
        TraceEvent(&c, "fail", "%s", line);
    }
}

void Note(LinkContext &c, FailureKind kind, FailedStep step, std::uint32_t osError, std::uint32_t detail,
          char const *format, std::va_list args) {
    // Zeroed first, so context stays empty when no FailureContext applies and Format leaves the
    // prefix out.
    FailureRecord r{};
    r.step = step;
    r.kind = kind;
    r.osError = osError;
    r.detail = detail;
    std::vsnprintf(r.subject, sizeof r.subject, format, args);
    os::UtcNowText(r.when, sizeof r.when);
    // The text is copied into the record, which may outlive the context object. It passes through
    // "%s" so that a percent sign in it is not taken as a format.
    if (char const *const context = FailureContext::Of(c)) std::snprintf(r.context, sizeof r.context, "%s", context);
    Store(c, r);
}
}  // namespace

void NoteFailure(LinkContext &c, FailedStep step, std::uint32_t osError, std::uint32_t detail, char const *format,
                 ...) {
    std::va_list args;
    va_start(args, format);
    Note(c, KindOf(step, detail), step, osError, detail, format, args);
    va_end(args);
}

// For callers that know the kind better than the step tells it, such as workers whose retries ran
// out for a reason other than silence.
void NoteFailureOfKind(LinkContext &c, FailureKind kind, FailedStep step, std::uint32_t osError, std::uint32_t detail,
                       char const *format, ...) {
    std::va_list args;
    va_start(args, format);
    Note(c, kind, step, osError, detail, format, args);
    va_end(args);
}

// Tells why a try failed. notedBefore must be the count read before the try: if it was 4 and is
// now 5, the noted record's kind is used; if still 4, the status decides. Any status not listed,
// even a success, comes out as NoReply, so ask only after a failed try.
FailureKind KindOfTry(LinkContext const &c, std::uint32_t notedBefore, std::uint32_t status) {
    // Compared for inequality, not order, so the count may wrap round to 0.
    if (FailuresNoted(c) != notedBefore) return LastFailureKind(c, nullptr);
    switch (status) {
        case QUELTO_REFUSED: return FailureKind::Refused;
        case QUELTO_BAD_REPLY:
        case QUELTO_DATA_TOO_LONG: return FailureKind::Request;
        case QUELTO_SOCKET_ERROR: return FailureKind::Link;
        default: return FailureKind::NoReply;
    }
}

// When noted is given, it receives the count that belongs to this very kind, as both are read in
// one stay in the monitor.
FailureKind LastFailureKind(LinkContext const &c, std::uint32_t *noted) {
    os::MonitorEnter();
    FailureKind const kind = c.failure.kind;
    if (noted != nullptr) *noted = FailuresNoted(c);
    os::MonitorExit();
    return kind;
}

FailureRecord SavedFailure(LinkContext const &c) {
    os::MonitorEnter();
    FailureRecord const r = c.failure;
    os::MonitorExit();
    return r;
}

// Makes a saved record the latest again, with its first time and context. It raises the count and
// is traced like a new failure, so a count read earlier no longer matches.
void RenoteFailure(LinkContext &c, FailureRecord const &r) { Store(c, r); }

// No lock: an exchange asks it before and after, on its hot path.
std::uint32_t FailuresNoted(LinkContext const &c) {
    // The cast is there because atomic_ref is used on a non-const type; the count is only loaded.
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t &>(c.failuresNoted)).load(std::memory_order_relaxed);
}

namespace {
// Head of this thread's chain of live contexts. Being per thread, it keeps one thread's context
// off failures noted by another, even on the same link.
thread_local FailureContext *innermost = nullptr;
}  // namespace

// Keeps pointers only: the link and the text must outlive this object. Contexts must end in
// reverse order on the thread that made them, as locals do, or the chain would lead to a dead
// object.
FailureContext::FailureContext(LinkContext const &c, char const *text) : c_(&c), text_(text), outer_(innermost) {
    innermost = this;
}

FailureContext::~FailureContext() { innermost = outer_; }

// Searches from the innermost outward and matches the link by address. With a context for link A
// and inside it one for link B, a failure on A still gets A's text.
char const *FailureContext::Of(LinkContext const &c) {
    for (FailureContext const *f = innermost; f != nullptr; f = f->outer_) {
        if (f->c_ == &c) return f->text_;
    }
    return nullptr;
}

std::uint32_t FailureLine(LinkContext const &c, char *text, std::size_t room) {
    os::MonitorEnter();
    FailureRecord const r = c.failure;
    os::MonitorExit();
    return Format(r, text, room);
}

}  // namespace quelto
