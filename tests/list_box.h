// A list box for the modem calls' dialogue, as a host gives one: on Windows
// a real LISTBOX window (Wine needs a display for it: the tests that use it,
// unit and end-to-end, run under Xvfb), read back with its own messages; on
// POSIX a QueltoListBox record that keeps the lines.
#pragma once

#include <string>
#include <vector>

#include "include/quelto.h"

namespace list_box {

class ListBox {
public:
    ListBox();
    ~ListBox();
    ListBox(ListBox const &) = delete;
    ListBox &operator=(ListBox const &) = delete;

    // What the modem calls take; null when no window could be made.
    void *Handle();
    std::vector<std::string> Entries() const;
    // The selected entry; -1 for none, or where the list box cannot say (POSIX).
    int Selected() const;
    static bool Selects();  // true where a selection exists (Windows)

private:
#if defined(_WIN32)
    void *window_ = nullptr;
#else
    QueltoListBox record_{};
    std::vector<std::string> lines_;
#endif
};

}  // namespace list_box
