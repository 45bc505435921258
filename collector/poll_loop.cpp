// One line's terminals polled in turn: nothing is acknowledged before the
// sink has kept it, and a reply that did not come whole is NAKed so that the
// terminal sends its record again.
#include "poll_loop.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace collector {

PollLoop::PollLoop(QueltoHandle handle, std::vector<std::uint8_t> addresses, Sink &sink, Watch &watch,
                   std::function<bool()> stop)
    : handle_(handle),
      addresses_(std::move(addresses)),
      sink_(sink),
      watch_(watch),
      stop_(std::move(stop)),
      last_(256),
      haveLast_(256, false) {}

void PollLoop::SetLast(std::uint8_t address, Bytes data) {
    last_[address] = std::move(data);
    haveLast_[address] = true;
}

RoundEnd PollLoop::Round() {
    bool sent = false;
    for (std::uint8_t const a : addresses_) {
        if (stop_()) return RoundEnd::kStopped;
        std::array<std::uint8_t, 256> data{};
        std::uint8_t length = 0;
        unsigned const status = Quelto_POLL(handle_, a, data.data(), &length) & 0xFFu;
        if (status == QUELTO_REPLY_RECEIVED) {
            watch_.Answered(a);
            sent = true;
            std::span<std::uint8_t const> const record(data.data(), length);
            bool const maybeRepeat = haveLast_[a] && std::ranges::equal(last_[a], record);
            // Kept first: only then may the terminal let the record go.
            if (!sink_.Keep(a, record, maybeRepeat, why_)) {
                Quelto_NAK(handle_, a);
                return RoundEnd::kNotKept;
            }
            Quelto_ACK(handle_, a);
            last_[a].assign(record.begin(), record.end());
            haveLast_[a] = true;
            watch_.Kept(a, record, maybeRepeat);
        } else if (status == QUELTO_NOTHING_TO_SEND) {
            watch_.Answered(a);
        } else if (status == QUELTO_BAD_REPLY) {
            Quelto_NAK(handle_, a);
            sent = true;
            watch_.Damaged(a, FailureOf(handle_));
        } else if (status == QUELTO_NO_REPLY && Quelto_LastFailure(handle_, nullptr, 0) == 0) {
            // A damaged frame is no reply to the library: the NAK has it sent again.
            Quelto_NAK(handle_, a);
            watch_.Silent(a, FailureOf(handle_));
        } else {
            // A failure of the system's (the port gone, the socket closed) is the line's, not the terminal's.
            lostStatus_ = status;
            why_ = FailureOf(handle_);
            if (why_.empty()) {
                char words[128];
                Quelto_ResultText(QUELTO_RESULT_STATUS, status, words, sizeof words);
                why_ = words;
            }
            return RoundEnd::kLineLost;
        }
    }
    return sent ? RoundEnd::kSent : RoundEnd::kNothing;
}

std::string FailureOf(QueltoHandle handle) {
    char text[256] = {};
    Quelto_LastFailure(handle, text, sizeof text);
    std::string line = text;
    // The record ends " at YYYY-MM-DD HH:MM:SS UTC".
    constexpr std::size_t kTime = sizeof " at 2027-01-02 13:15:40 UTC" - 1;
    if (line.size() > kTime && line.ends_with(" UTC") && line.compare(line.size() - kTime, 4, " at ") == 0) {
        line.resize(line.size() - kTime);
    }
    return line;
}

std::string UtcIso(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto const now = floor<milliseconds>(when);
    auto const day = floor<days>(now);
    year_month_day const date{day};
    hh_mm_ss const time{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace collector
