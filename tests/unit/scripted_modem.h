// A test-only modem on the modem calls' own seam, in virtual time: their
// pauses move a clock on (and the tick count with it) instead of sleeping,
// so that a dialogue of minutes, with its pacing, guard times and rests, is
// checked in milliseconds. It logs every purge, write, pause and list box
// line with the virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "modem/modem_io.h"

namespace scripted {

// Bytes that arrive after a delay (from the write that brought them, or
// from the piece before).
struct Text {
    std::uint32_t afterMs;
    std::string bytes;
};

class ScriptedModem {
public:
    ScriptedModem();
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

    std::uint64_t Now() const { return now_; }
    std::string const &Written() const { return written_; }
    std::vector<std::string> const &Shown() const { return shown_; }
    // Bytes that have arrived and not been read.
    std::size_t Waiting() const;
    // The events joined by " | ": "purge", "write A", "write \r", "write failed", "pause 125", "show OK".
    std::string Trace() const;
    // The events from the nth on (counting from 0) with their times: "0 purge | 0 write A | ...".
    std::string Timed(std::size_t from = 0) const;
    std::size_t Events() const { return events_.size(); }
    // How many pauses of ms were made.
    std::size_t Pauses(std::uint32_t ms) const;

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
    static ScriptedModem &Active();
    static std::int32_t WriteAll(quelto::LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
    static std::int32_t Read(quelto::LinkContext &c, std::uint8_t *buffer, std::uint32_t room);
    static std::uint32_t Queued(quelto::LinkContext &c);
    static void Unread(quelto::LinkContext &c, std::uint8_t byte);
    static void Purge(quelto::LinkContext &c);
    static void Pause(std::uint32_t ms);
    static void Show(quelto::os::ListBox box, char const *text);
    void Schedule(std::uint64_t at, std::vector<Text> const &pieces);
    void Log(std::string what) { events_.push_back({now_, std::move(what)}); }

    quelto::ModemIo io_;
    std::uint64_t now_ = 0;
    std::deque<Rule> rules_;
    std::vector<Due> due_;  // in order of arrival
    int held_ = -1;
    bool echo_ = false;
    bool takeNothing_ = false;
    std::string written_;
    std::vector<std::string> shown_;
    std::vector<Event> events_;
};

}  // namespace scripted
