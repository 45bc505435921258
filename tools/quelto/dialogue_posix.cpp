// POSIX: the library hands each line of the modem's dialogue to a
// QueltoListBox record; this one shows it.
#include "tool.h"

namespace quelto_tool {

namespace {
QueltoListBox printing{[](void *, char const *text) { ShowDialogueLine(text); }, nullptr};
}  // namespace

DialogueBox::DialogueBox() : handle_(&printing) {}

DialogueBox::~DialogueBox() = default;

}  // namespace quelto_tool
