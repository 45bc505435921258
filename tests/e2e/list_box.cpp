/*
 * Gives the modem calls a list box to write to and lets tests read back what it holds. On Windows
 * it is a real LISTBOX window queried by messages; elsewhere Handle() yields a callback record
 * that appends to lines_.
 */
#include "tests/e2e/list_box.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace e2e {

#if defined(_WIN32)

namespace {
HWND Window(void *w) { return static_cast<HWND>(w); }
}  // namespace

// Not sorted: the entries must stay in the order they were added.
ListBox::ListBox()
    : window_(CreateWindowExA(0, "LISTBOX", "modem", WS_OVERLAPPEDWINDOW | WS_VSCROLL | LBS_HASSTRINGS | LBS_NOTIFY, 0,
                              0, 320, 240, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr)) {}

// DestroyWindow works only on the thread that created the window.
ListBox::~ListBox() {
    if (window_ != nullptr) DestroyWindow(Window(window_));
}

void *ListBox::Handle() { return window_; }

std::vector<std::string> ListBox::Entries() const {
    std::vector<std::string> out;
    LRESULT const count = SendMessageA(Window(window_), LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT const length = SendMessageA(Window(window_), LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // The extra byte takes the terminator LB_GETTEXT writes: "OK" has length 2, needs 3 bytes
        // and is cut back to 2. An error length, being negative, yields an empty entry.
        std::string text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, '\0');
        SendMessageA(Window(window_), LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
        out.push_back(text);
    }
    return out;
}

int ListBox::Selected() const { return static_cast<int>(SendMessageA(Window(window_), LB_GETCURSEL, 0, 0)); }

bool ListBox::Selects() { return true; }

#else

ListBox::ListBox() {
    record_.add = [](void *context, char const *text) { static_cast<ListBox *>(context)->lines_.emplace_back(text); };
    // The record points back at this object, so the box must keep its address while the handle is
    // in use.
    record_.context = this;
}

ListBox::~ListBox() = default;

void *ListBox::Handle() { return &record_; }

std::vector<std::string> ListBox::Entries() const { return lines_; }

int ListBox::Selected() const { return -1; }

// False tells tests to skip Selected(), which is a fixed -1 here.
bool ListBox::Selects() { return false; }

#endif

}  // namespace e2e
