// Windows names its ports itself: there is nothing to point.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "tool.h"

namespace quelto_tool {

bool PointComAt(unsigned, std::string const &, std::string &why) {
    why = "not on Windows; name the port with --com (under Wine, link $WINEPREFIX/dosdevices/comN to the device)";
    return false;
}

void UnpointCom() {}

namespace {
volatile int *g_flag = nullptr;
BOOL WINAPI NoteInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    *g_flag = 1;
    return TRUE;
}
}  // namespace

bool OutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void CatchInterrupt(volatile int *flag) {
    g_flag = flag;
    SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

}  // namespace quelto_tool
