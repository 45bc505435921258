// Win32 backend of the list box: window messages to the host's list box.
// The user library is loaded by name on first use, so that the DLL imports
// only the kernel and the C runtime, and a host without windows never loads it.
#include <windows.h>

#include <cstring>

#include "platform/os.h"

namespace quelto::os {

namespace {
using SendMessageFn = LRESULT(WINAPI *)(HWND, UINT, WPARAM, LPARAM);
using UpdateWindowFn = BOOL(WINAPI *)(HWND);

struct User32 {
    SendMessageFn sendMessage = nullptr;
    UpdateWindowFn updateWindow = nullptr;
};

template <typename Fn>
Fn Bind(Module module, char const *name) {
    void *entry = ModuleSymbol(module, name);
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof entry);
    std::memcpy(&fn, &entry, sizeof fn);
    return fn;
}

// Kept for the life of the process: a system library, loaded once.
User32 const &Api() {
    static User32 const api = [] {
        User32 a;
        if (Module const user = ModuleLoad("user32.dll"); user != nullptr) {
            a.sendMessage = Bind<SendMessageFn>(user, "SendMessageA");
            a.updateWindow = Bind<UpdateWindowFn>(user, "UpdateWindow");
        }
        return a;
    }();
    return api;
}

HWND Window(ListBox box) { return static_cast<HWND>(box); }
}  // namespace

std::int32_t ListBoxAdd(ListBox box, char const *text) {
    User32 const &u = Api();
    if (u.sendMessage == nullptr) return 0;
    u.sendMessage(Window(box), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    LRESULT const count = u.sendMessage(Window(box), LB_GETCOUNT, 0, 0);
    return count > 0 ? static_cast<std::int32_t>(count) : 0;
}

void ListBoxSelect(ListBox box, std::int32_t index) {
    User32 const &u = Api();
    if (u.sendMessage != nullptr) u.sendMessage(Window(box), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void ListBoxRedraw(ListBox box) {
    User32 const &u = Api();
    if (u.updateWindow != nullptr) u.updateWindow(Window(box));
}

}  // namespace quelto::os
