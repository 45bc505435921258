#include "tests/unit/scripted_modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>

#include "platform/os.h"
#include "tests/unit/scripted_link.h"

namespace scripted {

using namespace quelto;

namespace {
// The modem whose clock runs: the one the sleeps are told to.
ScriptedModem *active = nullptr;

// Line ends are spelled out so that a trace stays on one line.
std::string Shown(std::uint8_t b) {
    if (b == '\r') return "\\r";
    if (b == '\n') return "\\n";
    return std::string(1, static_cast<char>(b));
}
}  // namespace

ScriptedModem::ScriptedModem(LinkContext &c)
    : c_(c),
      transport_(StandIn(kSerialTransport, "scripted modem", {Clear, WriteAll, ReadUntil, Queued, Unread})),
      startTick_(os::TickCount()) {
    assert(active == nullptr);
    active = this;
    EXPECT_NE(box_.Handle(), nullptr) << "no list box window (under Wine the tests need a display: xvfb-run)";
    SetTestTransport(c, &transport_, this);
    os::ObserveSleepsForTests(Slept);
}

ScriptedModem::~ScriptedModem() {
    os::ObserveSleepsForTests(nullptr);
    SetTestTransport(c_, nullptr, nullptr);
    active = nullptr;
}

ScriptedModem &ScriptedModem::Of(LinkContext const &c) { return *static_cast<ScriptedModem *>(c.testTransportState); }

std::uint64_t ScriptedModem::Now() const { return static_cast<std::uint32_t>(os::TickCount() - startTick_); }

void ScriptedModem::On(std::string written, std::vector<Text> pieces) {
    rules_.push_back({std::move(written), std::move(pieces)});
}

void ScriptedModem::Arrive(std::string bytes, std::uint32_t afterMs) { Schedule(Now(), {{afterMs, std::move(bytes)}}); }

void ScriptedModem::Schedule(std::uint64_t at, std::vector<Text> const &pieces) {
    for (Text const &t : pieces) {
        at += t.afterMs;
        // All bytes of a piece share one arrival time.
        for (char const ch : t.bytes) due_.push_back({at, static_cast<std::uint8_t>(ch)});
    }
    // The sort must be stable, or bytes with the same time, such as those of "OK", could change
    // places.
    std::stable_sort(due_.begin(), due_.end(), [](Due const &a, Due const &b) { return a.at < b.at; });
}

void ScriptedModem::TakeShown() {
    std::vector<std::string> const shown = box_.Entries();
    for (; shownLogged_ < shown.size(); ++shownLogged_) {
        events_.push_back({Now(), "show " + shown[shownLogged_]});
    }
}

void ScriptedModem::Log(std::string what) {
    TakeShown();
    events_.push_back({Now(), std::move(what)});
}

std::int32_t ScriptedModem::WriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                                     std::optional<std::uint32_t>) {
    ScriptedModem &m = Of(c);
    if (m.takeNothing_) {
        m.Log("write failed");
        return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        m.Log("write " + scripted::Shown(bytes[i]));
        m.written_ += static_cast<char>(bytes[i]);
        if (m.echo_) m.Schedule(m.Now(), {{0, std::string(1, static_cast<char>(bytes[i]))}});
        // The first rule whose text the written bytes now end with answers.
        for (auto rule = m.rules_.begin(); rule != m.rules_.end(); ++rule) {
            if (m.written_.ends_with(rule->written)) {
                m.Schedule(m.Now(), rule->pieces);
                m.rules_.erase(rule);
                break;
            }
        }
    }
    return static_cast<std::int32_t>(count);
}

std::uint32_t ScriptedModem::Queued(LinkContext &c) { return static_cast<std::uint32_t>(Of(c).Waiting()); }

std::size_t ScriptedModem::Waiting() const {
    std::uint64_t const now = Now();
    auto const arrived = std::count_if(due_.begin(), due_.end(), [&](Due const &d) { return d.at <= now; });
    return static_cast<std::size_t>(arrived) + (held_ >= 0 ? 1u : 0u);
}

// What has arrived; when nothing has, waits on the virtual clock for the next
// byte, until the timer expires (the modem's reads never wait).
std::int32_t ScriptedModem::ReadUntil(LinkContext &c, std::uint8_t *buffer, std::uint32_t room, TickTimer &timer) {
    ScriptedModem &m = Of(c);
    for (;;) {
        std::uint64_t const now = m.Now();
        std::uint32_t n = 0;
        if (room > 0 && m.held_ >= 0) {
            buffer[n++] = static_cast<std::uint8_t>(m.held_);
            m.held_ = -1;
        }
        while (n < room && !m.due_.empty() && m.due_.front().at <= now) {
            buffer[n++] = m.due_.front().byte;
            m.due_.erase(m.due_.begin());
        }
        if (n > 0 || room == 0) return static_cast<std::int32_t>(n);
        std::uint32_t const left = timer.Remaining();
        if (left == 0) return kReadTimedOut;
        std::uint32_t wait = left;
        if (!m.due_.empty() && m.due_.front().at - now < wait)
            wait = static_cast<std::uint32_t>(m.due_.front().at - now);
        os::SleepMs(wait);
    }
}

void ScriptedModem::Unread(LinkContext &c, std::uint8_t byte) {
    ScriptedModem &m = Of(c);
    assert(m.held_ < 0);
    m.held_ = byte;
}

// What has arrived is gone; what is still on its way is not.
void ScriptedModem::Clear(LinkContext &c) {
    ScriptedModem &m = Of(c);
    m.Log("purge");
    m.held_ = -1;
    std::uint64_t const now = m.Now();
    std::erase_if(m.due_, [&](Due const &d) { return d.at <= now; });
}

// Told before the virtual clock moves on.
void ScriptedModem::Slept(std::uint32_t ms) { active->Log("pause " + std::to_string(ms)); }

std::string ScriptedModem::Trace() {
    TakeShown();
    std::string t;
    for (Event const &e : events_) {
        if (!t.empty()) t += " | ";
        t += e.what;
    }
    return t;
}

std::string ScriptedModem::Timed(std::size_t from) {
    TakeShown();
    std::string t;
    for (std::size_t i = from; i < events_.size(); ++i) {
        if (!t.empty()) t += " | ";
        t += std::to_string(events_[i].ms) + " " + events_[i].what;
    }
    return t;
}

std::size_t ScriptedModem::Pauses(std::uint32_t ms) {
    std::string const want = "pause " + std::to_string(ms);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](Event const &e) { return e.what == want; }));
}

}  // namespace scripted
