// Windows: the library adds each line of the modem's dialogue to a list box
// window; this one, never shown, shows every line added to it. The user
// library is loaded only for a modem step: under Wine, a process without a
// display that loads it leaves the other processes of the prefix without
// windows.
#include <windows.h>

#include <cstdio>

#include "tool.h"

namespace quelto_tool {

namespace {
struct User32 {
    HWND(WINAPI *createWindowExA)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    BOOL(WINAPI *destroyWindow)(HWND);
    LONG_PTR(WINAPI *setWindowLongPtrA)(HWND, int, LONG_PTR);
    LRESULT(WINAPI *callWindowProcA)(WNDPROC, HWND, UINT, WPARAM, LPARAM);
};

template <typename Fn>
void Bind(HMODULE module, char const *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

User32 const &Api() {
    static User32 const api = [] {
        User32 a{};
        if (HMODULE const user = LoadLibraryA("user32.dll"); user != nullptr) {
            Bind(user, "CreateWindowExA", a.createWindowExA);
            Bind(user, "DestroyWindow", a.destroyWindow);
#if defined(_WIN64)
            Bind(user, "SetWindowLongPtrA", a.setWindowLongPtrA);
#else
            Bind(user, "SetWindowLongA", a.setWindowLongPtrA);  // the same call on 32-bit Windows
#endif
            Bind(user, "CallWindowProcA", a.callWindowProcA);
        }
        return a;
    }();
    return api;
}

bool Complete(User32 const &u) {
    return u.createWindowExA != nullptr && u.destroyWindow != nullptr && u.setWindowLongPtrA != nullptr &&
           u.callWindowProcA != nullptr;
}

WNDPROC listBoxProcedure = nullptr;

LRESULT CALLBACK Printing(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == LB_ADDSTRING && l != 0) ShowDialogueLine(reinterpret_cast<char const *>(l));
    return Api().callWindowProcA(listBoxProcedure, window, message, w, l);
}
}  // namespace

DialogueBox::DialogueBox() {
    User32 const &u = Api();
    // A message-only window: it needs no desktop, so it is made under Wine
    // without a display too, and on a service's desktop.
    HWND const window = Complete(u) ? u.createWindowExA(0, "LISTBOX", "quelto", LBS_HASSTRINGS, 0, 0, 320, 240,
                                                        HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr)
                                    : nullptr;
    if (window == nullptr) {
        std::fprintf(stderr, "quelto: no window for the modem's dialogue (no user library?): it is not shown\n");
        return;
    }
    listBoxProcedure =
        reinterpret_cast<WNDPROC>(u.setWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Printing)));
    handle_ = window;
}

DialogueBox::~DialogueBox() {
    if (handle_ != nullptr) Api().destroyWindow(static_cast<HWND>(handle_));
}

}  // namespace quelto_tool
