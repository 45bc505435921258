/*
 * Plays the modem's side of a dialogue on a clock that moves only when the code under test pauses.
 * The functions in the I/O table carry no object, so they reach the script through one global
 * pointer, set while a ScriptedModem lives. Each written byte may cause an echo and a scripted
 * answer, which wait in a list sorted by arrival time; reading, counting and purging see only what
 * is due by now. Nothing is locked, so the test and the modem calls must not run at the same time.
 */
#include "tests/unit/scripted_modem.h"

#include <algorithm>
#include <cassert>

#include "platform/os.h"

namespace scripted {

using namespace quelto;

namespace {
ScriptedModem *active = nullptr;

// Line ends are spelled out so that a trace stays on one line.
std::string Shown(std::uint8_t b) {
    if (b == '\r') return "\\r";
    if (b == '\n') return "\\n";
    return std::string(1, static_cast<char>(b));
}
}  // namespace

ScriptedModem::ScriptedModem() {
    // A second modem would take over the pointer and the table of the first, so only one may exist
    // at a time.
    assert(active == nullptr);
    active = this;
    // The entries go by position and must keep the order that ModemIo expects.
    io_ = {WriteAll, Read, Queued, Unread, Purge, Pause, Show};
    SetModemIoForTests(&io_);
}

ScriptedModem::~ScriptedModem() {
    // The table is withdrawn before the pointer is cleared, so that no call through it meets a
    // null pointer.
    SetModemIoForTests(nullptr);
    active = nullptr;
}

ScriptedModem &ScriptedModem::Active() { return *active; }

void ScriptedModem::On(std::string written, std::vector<Text> pieces) {
    rules_.push_back({std::move(written), std::move(pieces)});
}

void ScriptedModem::Arrive(std::string bytes, std::uint32_t afterMs) { Schedule(now_, {{afterMs, std::move(bytes)}}); }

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

std::int32_t ScriptedModem::WriteAll(LinkContext &, std::uint8_t const *bytes, std::uint32_t count) {
    ScriptedModem &m = Active();
    if (m.takeNothing_) {
        m.Log("write failed");
        return 0;
    }
    // Going byte by byte lets a rule answer in the middle of a write, as soon as its text is
    // complete.
    for (std::uint32_t i = 0; i < count; ++i) {
        m.Log("write " + scripted::Shown(bytes[i]));
        m.written_ += static_cast<char>(bytes[i]);
        // Scheduled before the rules are tried, so the echo comes ahead of an answer due at the
        // same time.
        if (m.echo_) m.Schedule(m.now_, {{0, std::string(1, static_cast<char>(bytes[i]))}});
        // The first rule whose text the written bytes now end with answers.
        for (auto rule = m.rules_.begin(); rule != m.rules_.end(); ++rule) {
            if (m.written_.ends_with(rule->written)) {
                m.Schedule(m.now_, rule->pieces);
                // Each rule answers once. Erasing it invalidates the iterator, so the search ends
                // and the next byte starts a new one.
                m.rules_.erase(rule);
                break;
            }
        }
    }
    return static_cast<std::int32_t>(count);
}

std::uint32_t ScriptedModem::Queued(LinkContext &) { return static_cast<std::uint32_t>(Active().Waiting()); }

std::size_t ScriptedModem::Waiting() const {
    auto const arrived = std::count_if(due_.begin(), due_.end(), [&](Due const &d) { return d.at <= now_; });
    // A byte that was put back counts as waiting, although it is no longer in the list.
    return static_cast<std::size_t>(arrived) + (held_ >= 0 ? 1u : 0u);
}

std::int32_t ScriptedModem::Read(LinkContext &, std::uint8_t *buffer, std::uint32_t room) {
    ScriptedModem &m = Active();
    std::uint32_t n = 0;
    // The byte put back was read before those still in the list, so it goes out first.
    if (room > 0 && m.held_ >= 0) {
        buffer[n++] = static_cast<std::uint8_t>(m.held_);
        m.held_ = -1;
    }
    // The list is in order of time, so the first byte still to come ends the loop. With nothing
    // due the result is 0, without waiting.
    while (n < room && !m.due_.empty() && m.due_.front().at <= m.now_) {
        buffer[n++] = m.due_.front().byte;
        m.due_.erase(m.due_.begin());
    }
    return static_cast<std::int32_t>(n);
}

void ScriptedModem::Unread(LinkContext &, std::uint8_t byte) {
    ScriptedModem &m = Active();
    // There is room for one byte only; it must be read or purged before another is put back.
    assert(m.held_ < 0);
    m.held_ = byte;
}

// What has arrived is gone; what is still on its way is not.
void ScriptedModem::Purge(LinkContext &) {
    ScriptedModem &m = Active();
    m.Log("purge");
    m.held_ = -1;
    std::erase_if(m.due_, [&](Due const &d) { return d.at <= m.now_; });
}

void ScriptedModem::Pause(std::uint32_t ms) {
    ScriptedModem &m = Active();
    // Logged before the clock moves, so the event bears the time the pause began: after a first
    // pause of 125 the next event stands at 125.
    m.Log("pause " + std::to_string(ms));
    m.now_ += ms;
    os::SetTickCount(os::TickCount() + ms);
}

void ScriptedModem::Show(os::ListBox, char const *text) {
    ScriptedModem &m = Active();
    m.Log(std::string("show ") + text);
    m.shown_.emplace_back(text);
}

std::string ScriptedModem::Trace() const {
    std::string t;
    for (Event const &e : events_) {
        if (!t.empty()) t += " | ";
        t += e.what;
    }
    return t;
}

std::string ScriptedModem::Timed(std::size_t from) const {
    std::string t;
    for (std::size_t i = from; i < events_.size(); ++i) {
        if (!t.empty()) t += " | ";
        t += std::to_string(events_[i].ms) + " " + events_[i].what;
    }
    return t;
}

std::size_t ScriptedModem::Pauses(std::uint32_t ms) const {
    // The whole text is compared, so a search for 12 does not count a pause of 125.
    std::string const want = "pause " + std::to_string(ms);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](Event const &e) { return e.what == want; }));
}

}  // namespace scripted
