// Library start-up: what the entry point does on process attach and detach.
#include "platform/os.h"
#include "protocol/command_table.h"
#include "trace/trace.h"

namespace quelto {

void ProcessAttach() {
    TraceStart();
    os::SharedData &shared = os::Shared();
    if (shared.attachCount == 0) {
        FillCommandClassTable(shared.commandClassTable);
    }
    os::AtomicIncrement(&shared.attachCount);
}

void ProcessDetach() {
    os::AtomicDecrement(&os::Shared().attachCount);
    os::ReleaseSleepTimers();
    TraceStop();
}

}  // namespace quelto
