#include "tests/unit/scripted_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/os.h"

namespace scripted {

using namespace quelto;

// Works on pairs of digits, so a single digit left at the end is ignored: "02818" gives 02 81.
Bytes Hex(std::string const &hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(Bytes const &bytes) {
    std::string s;
    // Room for two digits and the terminating zero that snprintf adds.
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

namespace {
// The signed difference stays right when the tick count wraps: for a piece due at 0xFFFFFFFE and a
// count of 3 it is 5, so the piece has arrived. This holds for distances below 2^31 ms.
bool Arrived(std::uint32_t atTick) { return static_cast<std::int32_t>(os::TickCount() - atTick) >= 0; }
}  // namespace

Transport StandIn(Transport const &base, char const *name, LineOps const &ops) {
    Transport t = base;
    t.name = name;
    t.connect = [](LinkContext &l) -> std::uint16_t {
        l.connected = 1;
        return 1;
    };
    t.close = [](LinkContext &) {};
    t.usable = [](LinkContext const &) { return true; };
    t.clearInput = ops.clearInput;
    t.writeAll = ops.writeAll;
    t.outputDrained = [](LinkContext &, std::uint32_t) { return true; };
    t.readUntil = ops.readUntil;
    t.inputQueued = ops.inputQueued;
    t.unread = ops.unread;
    return t;
}

ScriptedLink::ScriptedLink(LinkContext &c, Like like)
    : c_(c),
      transport_(StandIn(like == Like::Tcp ? kTcpTransport : kSerialTransport, "scripted",
                         {Clear, Write, Read, Queued, Unread})),
      startTick_(os::TickCount()) {
    SetTestTransport(c, &transport_, this);
}

ScriptedLink::~ScriptedLink() {
    if (!forgotten_) SetTestTransport(c_, nullptr, nullptr);
}

ScriptedLink &ScriptedLink::Of(LinkContext const &c) { return *static_cast<ScriptedLink *>(c.testTransportState); }

void ScriptedLink::On(Bytes request, std::vector<Piece> reply) {
    std::lock_guard<std::mutex> hold(m_);
    // Rules are tried in the order they were added, so the same request given twice gets the first
    // reply and then the second.
    rules_.push_back({std::move(request), std::move(reply)});
}

void ScriptedLink::Arrive(std::vector<Piece> pieces) {
    std::lock_guard<std::mutex> hold(m_);
    std::uint32_t at = os::TickCount();
    for (Piece &p : pieces) {
        at += p.afterMs;
        // In order of arrival among what is already on its way.
        auto const later = std::find_if(due_.begin(), due_.end(),
                                        [&](Due const &d) { return static_cast<std::int32_t>(d.atTick - at) > 0; });
        due_.insert(later, {at, std::move(p)});
    }
}

// Takes no lock itself: the callers already hold the mutex, which cannot be locked twice by one
// thread.
void ScriptedLink::Log(std::string what) {
    events_.push_back({static_cast<double>(os::TickCount() - startTick_), std::move(what)});
}

std::int32_t ScriptedLink::Write(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                                 std::optional<std::uint32_t>) {
    ScriptedLink &s = Of(c);
    std::lock_guard<std::mutex> hold(s.m_);
    // Counted before the check, so a limit of 1 fails the very first write, while 0 means no
    // limit. A failed write adds nothing to the written bytes and triggers no rule.
    ++s.writes_;
    if (s.failFrom_ != 0 && s.writes_ >= s.failFrom_) {
        s.Log("write failed");
        return 0;
    }
    Bytes const part(bytes, bytes + count);
    s.Log("write " + ToHex(part));
    // Matching against everything written so far lets a request that is split over several writes
    // match on its last part.
    s.written_.insert(s.written_.end(), part.begin(), part.end());
    // The first rule whose request the written bytes now end with answers.
    for (auto rule = s.rules_.begin(); rule != s.rules_.end(); ++rule) {
        Bytes const &r = rule->request;
        if (s.written_.size() >= r.size() && std::equal(r.begin(), r.end(), s.written_.end() - r.size())) {
            std::uint32_t at = os::TickCount();
            for (Piece const &p : rule->reply) {
                // Delays add up: pieces with 10 and 5 ms arrive 10 and 15 ms after the write.
                at += p.afterMs;
                s.due_.push_back({at, p});
            }
            // Erasing invalidates the iterator and the request reference, so the loop has to end
            // here. It also limits a write to one answer.
            if (!rule->always) s.rules_.erase(rule);
            break;
        }
    }
    return static_cast<std::int32_t>(count);
}

// What has arrived is gone; what is still on its way is not.
void ScriptedLink::Clear(LinkContext &c) {
    ScriptedLink &s = Of(c);
    std::lock_guard<std::mutex> hold(s.m_);
    s.Log("clear");
    s.held_ = -1;
    while (!s.due_.empty() && Arrived(s.due_.front().atTick)) s.due_.pop_front();
}

// The byte given back, and the bytes of the pieces that have arrived, up to
// an end of the line: what reads now would bring.
std::uint32_t ScriptedLink::Queued(LinkContext &c) {
    ScriptedLink &s = Of(c);
    std::lock_guard<std::mutex> hold(s.m_);
    std::uint32_t n = s.held_ >= 0 ? 1u : 0u;
    for (Due const &d : s.due_) {
        if (!Arrived(d.atTick) || d.piece.end != 0) break;
        n += static_cast<std::uint32_t>(d.piece.bytes.size());
    }
    return n;
}

void ScriptedLink::Unread(LinkContext &c, std::uint8_t byte) {
    ScriptedLink &s = Of(c);
    std::lock_guard<std::mutex> hold(s.m_);
    s.held_ = byte;
}

std::int32_t ScriptedLink::Read(LinkContext &c, std::uint8_t *buffer, std::uint32_t room, TickTimer &timer) {
    ScriptedLink &s = Of(c);
    std::unique_lock<std::mutex> hold(s.m_);
    if (room > 0 && s.held_ >= 0) {
        buffer[0] = static_cast<std::uint8_t>(s.held_);
        s.held_ = -1;
        s.Log("read " + ToHex(Bytes{buffer[0]}));
        return 1;
    }
    for (;;) {
        if (!s.due_.empty() && Arrived(s.due_.front().atTick)) {
            Piece &p = s.due_.front().piece;
            if (p.end != 0) {
                s.due_.pop_front();
                s.Log(p.end == kReadClosed ? "read closed" : "read failed");
                return p.end;
            }
            std::size_t const n = std::min<std::size_t>(room, p.bytes.size());
            std::memcpy(buffer, p.bytes.data(), n);
            s.Log("read " + ToHex(Bytes(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(n))));
            p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (p.bytes.empty()) s.due_.pop_front();
            return static_cast<std::int32_t>(n);
        }
        std::uint32_t const left = timer.Remaining();
        if (left == 0) return kReadTimedOut;
        std::uint32_t wait = left;
        if (!s.due_.empty()) {
            std::uint32_t const dueMs = s.due_.front().atTick - os::TickCount();
            if (dueMs < wait) wait = dueMs;
        }
        hold.unlock();
        os::SleepMs(wait);
        hold.lock();
    }
}

std::string ScriptedLink::Trace() const {
    std::lock_guard<std::mutex> hold(m_);
    std::string t;
    for (Event const &e : events_) {
        if (!t.empty()) t += " | ";
        t += e.what;
    }
    return t;
}

double ScriptedLink::Gap(std::string const &a, std::string const &b) const {
    std::lock_guard<std::mutex> hold(m_);
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].what != a) continue;
        for (std::size_t j = i + 1; j < events_.size(); ++j) {
            // The later event need only begin with b, so "read" finds "read 06", whereas a must
            // match in full. Without such a pair the result is -1.
            if (events_[j].what.rfind(b, 0) == 0) return events_[j].ms - events_[i].ms;
        }
    }
    return -1;
}

}  // namespace scripted
