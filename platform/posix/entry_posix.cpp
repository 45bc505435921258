// Load and unload hooks of the shared library, in place of a DLL entry point.
#include "platform/os.h"

namespace {
__attribute__((constructor)) void OnLoad() { quelto::ProcessAttach(); }
__attribute__((destructor)) void OnUnload() { quelto::ProcessDetach(); }
}  // namespace
