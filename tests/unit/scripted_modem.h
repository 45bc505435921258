// A test-only modem on the link's seam, in virtual time: it stands in for a
// handle's line (SetTestTransport), as the scripted link does for exchanges,
// and runs the virtual clock, so that a dialogue of minutes, with its
// pacing, guard times and rests, is checked in milliseconds. It logs every
// clear of the input, write and pause (each sleep on the virtual clock) with
// the virtual time, and every line the modem calls add to its list box (a
// real one: a window on Windows, so the unit tests there need a display).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/transport.h"
#include "records/link_context.h"
#include "tests/list_box.h"
#include "tests/unit/scripted_link.h"

namespace scripted {

// Bytes that arrive after a delay (from the write that brought them, or
// from the piece before).
struct Text {
    std::uint32_t afterMs;
    std::string bytes;
};

class ScriptedModem {
public:
    // Plays the modem on the line of c until destroyed; c outlives it.
    explicit ScriptedModem(quelto::LinkContext &c);
    ~ScriptedModem();
    ScriptedModem(ScriptedModem const &) = delete;
    ScriptedModem &operator=(ScriptedModem const &) = delete;

    // When the text written so far ends with written, the pieces follow.
    void On(std::string written, std::vector<Text> pieces);
    void On(std::string written, std::string bytes, std::uint32_t afterMs = 0) {
        On(std::move(written), {{afterMs, std::move(bytes)}});
    }
    // Bytes that arrive afterMs from now, whatever is written.
    void Arrive(std::string bytes, std::uint32_t afterMs = 0);
    // Every byte written comes straight back.
    void Echo(bool on) { echo_ = on; }
    // Writes take nothing, as on a port that is not open.
    void TakeNothing() { takeNothing_ = true; }

    // The list box to give the modem calls.
    void *Box() { return box_.Handle(); }

    // Milliseconds of virtual time since the modem was made.
    std::uint64_t Now() const;
    std::string const &Written() const { return written_; }
    // The lines in the list box, in order.
    std::vector<std::string> Shown() const { return box_.Entries(); }
    // Bytes that have arrived and not been read.
    std::size_t Waiting() const;
    // The events joined by " | ": "purge", "write A", "write \r", "write failed", "pause 125", "show OK".
    std::string Trace();
    // The events from the nth on (counting from 0) with their times: "0 purge | 0 write A | ...".
    std::string Timed(std::size_t from = 0);
    // How many pauses of ms were made.
    std::size_t Pauses(std::uint32_t ms);

private:
    struct Rule {
        std::string written;
        std::vector<Text> pieces;
    };
    struct Due {
        std::uint64_t at;
        std::uint8_t byte;
    };
    struct Event {
        std::uint64_t ms;
        std::string what;
    };
    static ScriptedModem &Of(quelto::LinkContext const &c);
    static std::int32_t WriteAll(quelto::LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                                 std::optional<std::uint32_t>);
    static std::int32_t ReadUntil(quelto::LinkContext &c, std::uint8_t *buffer, std::uint32_t room,
                                  quelto::TickTimer &timer);
    static std::uint32_t Queued(quelto::LinkContext &c);
    static void Unread(quelto::LinkContext &c, std::uint8_t byte);
    static void Clear(quelto::LinkContext &c);
    static void Slept(std::uint32_t ms);
    void Schedule(std::uint64_t at, std::vector<Text> const &pieces);
    // The list box's new lines, as shown before what comes now.
    void TakeShown();
    void Log(std::string what);

    quelto::LinkContext &c_;
    quelto::Transport transport_;
    VirtualClock clock_;
    std::uint32_t startTick_;
    list_box::ListBox box_;
    std::size_t shownLogged_ = 0;
    std::vector<Rule> rules_;
    std::vector<Due> due_;  // in order of arrival
    int held_ = -1;
    bool echo_ = false;
    bool takeNothing_ = false;
    std::string written_;
    std::vector<Event> events_;
};

}  // namespace scripted
