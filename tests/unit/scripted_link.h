// A test-only link that plays a script: when the bytes written so far end
// with a scripted request, its reply arrives, in pieces, after the given
// delays. It logs every write, clear and read with its time, so that the
// rules of an exchange (byte order, where input is cleared, the waits) are
// checked in milliseconds, without a port or a socket. It plays a serial or
// a TCP line: the cut of a request, the turnaround and the reply waits are
// those of the real link.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "link/transport.h"
#include "platform/os.h"
#include "records/link_context.h"

namespace scripted {

using Bytes = std::vector<std::uint8_t>;
Bytes Hex(std::string const &hex);
std::string ToHex(Bytes const &bytes);

// One piece of a reply: bytes, or the end of the line, after a delay (from
// the request, or from the piece before).
struct Piece {
    std::uint32_t afterMs;
    Bytes bytes;
    std::int32_t end = 0;  // quelto::kReadFailed or kReadClosed instead of bytes
};

struct Event {
    double ms;         // since the link was made
    std::string what;  // "write 0281", "clear", "read 06"
};

// The tick count and the pauses on the virtual clock while it lives, so that
// the times a test sees do not depend on how busy the machine is.
struct VirtualClock {
    VirtualClock() { quelto::os::UseVirtualClockForTests(true); }
    ~VirtualClock() { quelto::os::UseVirtualClockForTests(false); }
    VirtualClock(VirtualClock const &) = delete;
    VirtualClock &operator=(VirtualClock const &) = delete;
};

// What a stand-in of a link plays itself: everything that touches the line.
struct LineOps {
    void (*clearInput)(quelto::LinkContext &c);
    std::int32_t (*writeAll)(quelto::LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                             std::optional<std::uint32_t> waitMs);
    std::int32_t (*readUntil)(quelto::LinkContext &c, std::uint8_t *buffer, std::uint32_t room,
                              quelto::TickTimer &timer);
    std::uint32_t (*inputQueued)(quelto::LinkContext &c);
    void (*unread)(quelto::LinkContext &c, std::uint8_t byte);
};
// A link of the base's kind (its cut of a request, its turnaround and
// waits) whose line is the stand-in's: connect and close only mark it,
// output has always left.
quelto::Transport StandIn(quelto::Transport const &base, char const *name, LineOps const &ops);

class ScriptedLink {
public:
    enum class Like { Serial, Tcp };
    ScriptedLink(quelto::LinkContext &c, Like like);
    ~ScriptedLink();
    ScriptedLink(ScriptedLink const &) = delete;
    // The handle is gone before the link (a test of Quelto_Destroy): the
    // link no longer gives its place back.
    void Forget() { forgotten_ = true; }
    ScriptedLink &operator=(ScriptedLink const &) = delete;

    // When the written bytes end with request, the pieces follow.
    void On(Bytes request, std::vector<Piece> reply);
    // An empty reply is silence.
    void On(Bytes request, Bytes reply, std::uint32_t afterMs = 0) {
        On(std::move(request), reply.empty() ? std::vector<Piece>{} : std::vector<Piece>{{afterMs, reply}});
    }
    // Pieces that arrive from now, whatever is written (a greeting).
    void Arrive(std::vector<Piece> pieces);
    // The same, answered every time: never used up.
    void Always(Bytes request, Bytes reply) {
        std::lock_guard<std::mutex> hold(m_);
        rules_.push_back({std::move(request), {{0, reply}}, true});
    }
    // Writes from the nth on (counting from 1) move nothing.
    void FailWritesFrom(int n) {
        std::lock_guard<std::mutex> hold(m_);
        failFrom_ = n;
    }

    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> hold(m_);
        return events_;
    }
    // The events without times, joined by " | ".
    std::string Trace() const;
    // Milliseconds between the first event named a and the first after it named b.
    double Gap(std::string const &a, std::string const &b) const;
    Bytes Written() const {
        std::lock_guard<std::mutex> hold(m_);
        return written_;
    }

private:
    struct Rule {
        Bytes request;
        std::vector<Piece> reply;
        bool always = false;
    };
    struct Due {
        std::uint32_t atTick;
        Piece piece;
    };
    static ScriptedLink &Of(quelto::LinkContext const &c);
    static std::int32_t Write(quelto::LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                              std::optional<std::uint32_t>);
    static void Clear(quelto::LinkContext &c);
    static std::int32_t Read(quelto::LinkContext &c, std::uint8_t *buffer, std::uint32_t room,
                             quelto::TickTimer &timer);
    static std::uint32_t Queued(quelto::LinkContext &c);
    static void Unread(quelto::LinkContext &c, std::uint8_t byte);
    void Log(std::string what);

    // A worker thread writes and reads while the test adds to the script.
    mutable std::mutex m_;
    quelto::LinkContext &c_;
    quelto::Transport transport_;
    std::uint32_t startTick_;
    std::deque<Rule> rules_;
    std::deque<Due> due_;
    int held_ = -1;  // a byte given back to the input
    Bytes written_;
    int writes_ = 0;
    int failFrom_ = 0;
    bool forgotten_ = false;
    std::vector<Event> events_;
};

}  // namespace scripted
