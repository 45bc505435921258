// No exception crosses the C boundary: each allocation a call makes fails in
// turn, and the call returns its failure result, with the reason noted on
// the handle, instead of throwing into the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "include/quelto.h"
#include "link/serial_link.h"
#include "tests/unit/failing_new.h"
#include "tests/unit/handle.h"
#include "tests/unit/scripted_link.h"
#include "tests/unit/scripted_modem.h"

using scripted::Hex;
using scripted::ScriptedLink;
using scripted::ScriptedModem;

namespace {
std::string LastFailure(QueltoHandle h) {
    char text[256];
    Quelto_LastFailure(h, text, sizeof text);
    return text;
}

// Fails the 1st, the 2nd, ... allocation from the call's start, until the
// call makes fewer than planned: each failing round gives failure and notes
// "<named>: out of memory"; the round that completes gives done. Returns
// how many allocations the call made.
// script, before the plan, sets the round's line up.
using Script = std::function<void(ScriptedLink *, ScriptedModem *)>;
using Call = std::function<std::uint32_t(TestHandle &, ScriptedModem *)>;
std::uint32_t EachAllocationFails(Script const &script, Call const &call, bool modem, std::uint32_t failure,
                                  std::uint32_t done, char const *named) {
    for (std::uint32_t nth = 1; nth < 20000; ++nth) {
        TestHandle h;
        std::uint32_t r = 0;
        bool pending = false;
        {
            std::optional<ScriptedLink> link;
            std::optional<ScriptedModem> m;
            if (modem) {
                m.emplace(h.c());
            } else {
                Quelto_Setup(h.h, '1', '7', '1', 'N');
                link.emplace(h.c(), ScriptedLink::Like::Serial);
            }
            script(link ? &*link : nullptr, m ? &*m : nullptr);
            failing_new::ThrowOnAllocation(nth);
            r = call(h, m ? &*m : nullptr);
            pending = failing_new::Pending();
            failing_new::ThrowOnAllocation(0);
        }
        if (pending) {
            EXPECT_EQ(r, done) << named << ": the call that makes no more than " << nth - 1 << " allocations";
            return nth - 1;
        }
        EXPECT_EQ(r, failure) << named << ", allocation " << nth;
        EXPECT_NE(LastFailure(h.h).find(std::string(named) + ": out of memory"), std::string::npos)
            << named << ", allocation " << nth << ": " << LastFailure(h.h);
    }
    ADD_FAILURE() << named << " allocates without end";
    return 0;
}
}  // namespace

TEST(Shield, ACallWhoseAllocationFailsReturnsItsFailureResult) {
    // A modem command longer than a string keeps in place: the dialogue
    // allocates in the library itself, besides what the scripted modem does.
    std::string const command = "AT&F&C1&D2S0=0X4E0V1Q0";
    Call const init = [&](TestHandle &h, ScriptedModem *m) -> std::uint32_t {
        char line[64];
        return Quelto_ModemInit(h.h, 2000, m->Box(), line, sizeof line, command.c_str());
    };
    EXPECT_GT(EachAllocationFails([&](ScriptedLink *, ScriptedModem *m) { m->On(command + "\r", "\r\nOK\r\n", 10); },
                                  init, true, 0, 1, "Quelto_ModemInit"),
              0u);
    // A failure the dialogue notes itself builds its text too.
    EXPECT_GT(EachAllocationFails([&](ScriptedLink *, ScriptedModem *m) { m->On(command + "\r", "\r\nERROR\r\n", 10); },
                                  init, true, 0, 0, "Quelto_ModemInit"),
              0u);
    // An exchange through the line: the result is 0x80, explained as the shield's.
    EXPECT_GT(EachAllocationFails([](ScriptedLink *link, ScriptedModem *) { link->On(Hex("0281"), Hex("04")); },
                                  [](TestHandle &h, ScriptedModem *) -> std::uint32_t {
                                      std::uint8_t data[256];
                                      std::uint8_t length = 0;
                                      return Quelto_POLL(h.h, 1, data, &length);
                                  },
                                  false, QUELTO_BAD_REPLY, QUELTO_NOTHING_TO_SEND, "poll"),
              0u);
}
