// POSIX: the library hands each line of the modem's dialogue to a
// QueltoListBox record; this one prints it.
#include <cstdio>

#include "tool.h"

namespace quelto_tool {

namespace {
QueltoListBox printing{[](void *, char const *text) {
                           std::printf("%s\n", text);
                           std::fflush(stdout);
                       },
                       nullptr};
}  // namespace

DialogueBox::DialogueBox() : handle_(&printing) {}

DialogueBox::~DialogueBox() = default;

}  // namespace quelto_tool
