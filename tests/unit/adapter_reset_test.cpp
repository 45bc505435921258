// The reset call's own results, before any text is exchanged: no memory, a
// refused setting, a port of neither kind, no connection; and on each path
// every block it allocated is freed again.
#include <gtest/gtest.h>

#include "include/quelto.h"
#include "library/lifecycle.h"
#include "library/reset_adapter.h"
#include "platform/os.h"

using namespace quelto;

namespace {
// Nobody listens on this loopback address: a connection is refused at once.
constexpr char kNobody[] = "127.0.0.253";

// Allocations planned to fail are forgotten after each test.
struct PlannedFailure {
    explicit PlannedFailure(std::uint32_t nth) { os::FailMemAllocForTests(nth); }
    ~PlannedFailure() { os::FailMemAllocForTests(0); }
};

// How many blocks making a handle takes.
std::uint32_t BlocksOfAHandle() {
    std::int32_t const before = os::MemBlocksHeldForTests();
    QueltoHandle const h = CreateHandle();
    std::int32_t const held = os::MemBlocksHeldForTests() - before;
    DestroyHandle(h);
    return static_cast<std::uint32_t>(held);
}
}  // namespace

TEST(AdapterReset, EachFailedAllocationGivesOneAndFreesTheRest) {
    std::uint32_t const handle = BlocksOfAHandle();
    ASSERT_GE(handle, 1u);
    struct Case {
        char const *what;
        char const *port;
        std::uint32_t failing;  // the nth allocation of the call
    };
    Case const cases[] = {
        {"the handle", "23", 1},
        {"the text buffer", "23", handle + 1},
        {"the page buffer", "80", handle + 1},
        {"the form buffer", "80", handle + 2},
    };
    for (Case const &c : cases) {
        std::int32_t const before = os::MemBlocksHeldForTests();
        PlannedFailure const planned(c.failing);
        EXPECT_EQ(static_cast<int>(ResetAdapter(kNobody, c.port, "100")), QUELTO_RESET_NO_RESOURCES) << c.what;
        EXPECT_EQ(os::MemBlocksHeldForTests(), before) << c.what;
    }
}

TEST(AdapterReset, SettingsPortAndConnectionAreCheckedInTurn) {
    struct Case {
        char const *host;
        char const *port;
        char const *timeout;
        int result;
    };
    Case const cases[] = {
        {kNobody, "x", "100", QUELTO_RESET_BAD_SETTINGS},
        {kNobody, "23", "", QUELTO_RESET_BAD_SETTINGS},
        {kNobody, nullptr, "100", QUELTO_RESET_BAD_SETTINGS},
        {nullptr, "23", "100", QUELTO_RESET_BAD_SETTINGS},
        {"no-such-host.invalid", "80", "100", QUELTO_RESET_BAD_SETTINGS},
        {kNobody, "21", "100", QUELTO_RESET_BAD_PORT},
        {kNobody, "8023", "100", QUELTO_RESET_BAD_PORT},         // the port's low 16 bits: 8023, not 23
        {kNobody, "65559", "100", QUELTO_RESET_CONNECT_FAILED},  // 65559 is 23 in 16 bits
        {kNobody, "23", "100", QUELTO_RESET_CONNECT_FAILED},
        {kNobody, "80", "100", QUELTO_RESET_CONNECT_FAILED},
    };
    for (Case const &c : cases) {
        std::int32_t const before = os::MemBlocksHeldForTests();
        EXPECT_EQ(Quelto_ResetKS090(c.host, c.port, c.timeout), c.result)
            << (c.host ? c.host : "null") << " " << (c.port ? c.port : "null") << " " << c.timeout;
        EXPECT_EQ(os::MemBlocksHeldForTests(), before);
    }
    // Without the socket library the settings cannot be taken either.
    os::HideModuleForTests(os::kSocketLibraryName);
    std::int32_t const before = os::MemBlocksHeldForTests();
    EXPECT_EQ(Quelto_ResetKS090(kNobody, "23", "100"), QUELTO_RESET_BAD_SETTINGS);
    os::HideModuleForTests(nullptr);
    EXPECT_EQ(os::MemBlocksHeldForTests(), before);
}
