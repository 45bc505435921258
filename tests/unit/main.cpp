#include <gtest/gtest.h>

#include "platform/os.h"

int main(int argc, char **argv) {
    // The library's entry point is not linked into the tests: attach as it would.
    quelto::ProcessAttach();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
