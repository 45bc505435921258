#include "tests/list_box.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#endif

namespace list_box {

#if defined(_WIN32)

namespace {
// Under Wine the default desktop of a prefix belongs to the first process
// that loads the user library (the socket library does), and has no windows
// at all when that process had no display: a test without one running at
// the same time. So the list box lives on a desktop of this process's own,
// which is made with this process's display.
struct User32 {
    HWND(WINAPI *createWindowExA)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    BOOL(WINAPI *destroyWindow)(HWND);
    LRESULT(WINAPI *sendMessageA)(HWND, UINT, WPARAM, LPARAM);
    HDESK(WINAPI *createDesktopA)(LPCSTR, LPCSTR, DEVMODEA *, DWORD, ACCESS_MASK, LPSECURITY_ATTRIBUTES);
    BOOL(WINAPI *setThreadDesktop)(HDESK);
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
            Bind(user, "SendMessageA", a.sendMessageA);
            Bind(user, "CreateDesktopA", a.createDesktopA);
            Bind(user, "SetThreadDesktop", a.setThreadDesktop);
        }
        return a;
    }();
    return api;
}

// Once, before this thread makes its first window.
bool OnOwnDesktop() {
    static bool const done = [] {
        User32 const &u = Api();
        if (u.createDesktopA == nullptr || u.setThreadDesktop == nullptr) return false;
        char name[64];
        std::snprintf(name, sizeof name, "quelto-tests-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
        HDESK const desktop = u.createDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        return desktop != nullptr && u.setThreadDesktop(desktop);
    }();
    return done;
}

LRESULT Send(void *window, UINT message, WPARAM w, LPARAM l) {
    return Api().sendMessageA(static_cast<HWND>(window), message, w, l);
}
}  // namespace

// Not sorted: the entries must stay in the order they were added.
ListBox::ListBox() {
    if (Api().createWindowExA == nullptr || Api().sendMessageA == nullptr || !OnOwnDesktop()) return;
    window_ =
        Api().createWindowExA(0, "LISTBOX", "modem", WS_OVERLAPPEDWINDOW | WS_VSCROLL | LBS_HASSTRINGS | LBS_NOTIFY, 0,
                              0, 320, 240, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

ListBox::~ListBox() {
    if (window_ != nullptr) Api().destroyWindow(static_cast<HWND>(window_));
}

void *ListBox::Handle() { return window_; }

std::vector<std::string> ListBox::Entries() const {
    std::vector<std::string> out;
    if (window_ == nullptr) return out;
    LRESULT const count = Send(window_, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT const length = Send(window_, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::size_t const n = length > 0 ? static_cast<std::size_t>(length) : 0;
        std::string text(n + 1, '\0');
        Send(window_, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(n);
        out.push_back(text);
    }
    return out;
}

int ListBox::Selected() const { return window_ != nullptr ? static_cast<int>(Send(window_, LB_GETCURSEL, 0, 0)) : -1; }

bool ListBox::Selects() { return true; }

#else

ListBox::ListBox() {
    record_.add = [](void *context, char const *text) { static_cast<ListBox *>(context)->lines_.emplace_back(text); };
    record_.context = this;
}

ListBox::~ListBox() = default;

void *ListBox::Handle() { return &record_; }

std::vector<std::string> ListBox::Entries() const { return lines_; }

int ListBox::Selected() const { return -1; }

bool ListBox::Selects() { return false; }

#endif

}  // namespace list_box
