// Library start-up: what the entry point does on process attach and detach.
#include "library/startup.h"

#include <atomic>

#include "platform/os.h"
#include "trace/trace.h"

namespace quelto {

namespace {
// This process's own: nothing of the library is shared between processes.
std::atomic<std::int32_t> attachCount{0};
}  // namespace

void ProcessAttach() {
    TraceStart();
    ++attachCount;
}

void ProcessDetach() {
    --attachCount;
    os::ReleaseSleepTimers();
    TraceStop();
}

std::int32_t AttachCount() { return attachCount.load(); }

}  // namespace quelto
