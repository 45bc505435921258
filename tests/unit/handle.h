// A handle of the library's own code for one test, destroyed at its end.
#pragma once

#include "include/quelto.h"
#include "records/link_context.h"

struct TestHandle {
    QueltoHandle h = Quelto_Create();
    ~TestHandle() { Quelto_Destroy(h); }
    TestHandle() = default;
    TestHandle(TestHandle const &) = delete;
    TestHandle &operator=(TestHandle const &) = delete;
    quelto::LinkContext &c() const { return *quelto::Context(h); }
};
