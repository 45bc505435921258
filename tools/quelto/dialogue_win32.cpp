// Windows: the library adds each line of the modem's dialogue to a list box
// window; this one, never shown, prints every line added to it.
#include <windows.h>

#include <cstdio>

#include "tool.h"

namespace quelto_tool {

namespace {
WNDPROC listBoxProcedure = nullptr;

LRESULT CALLBACK Printing(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == LB_ADDSTRING && l != 0) {
        std::printf("%s\n", reinterpret_cast<char const *>(l));
        std::fflush(stdout);
    }
    return CallWindowProcA(listBoxProcedure, window, message, w, l);
}
}  // namespace

DialogueBox::DialogueBox() {
    HWND const window = CreateWindowExA(0, "LISTBOX", "quelto", WS_OVERLAPPEDWINDOW | LBS_HASSTRINGS, 0, 0, 320, 240,
                                        nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "quelto: no window for the modem's dialogue (no display?): it is not shown\n");
        return;
    }
    listBoxProcedure =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Printing)));
    handle_ = window;
}

DialogueBox::~DialogueBox() {
    if (handle_ != nullptr) DestroyWindow(static_cast<HWND>(handle_));
}

}  // namespace quelto_tool
