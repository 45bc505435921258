// The DLL entry point: process attach and detach.
#include <windows.h>

#include "platform/os.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        quelto::ProcessAttach();
    } else if (reason == DLL_PROCESS_DETACH) {
        quelto::ProcessDetach();
    }
    return TRUE;
}
