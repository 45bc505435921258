// POSIX backend of the list box: the host's QueltoListBox record, whose add
// callback takes each line. It keeps no entries, so it has none to count,
// select or redraw.
#include "include/quelto.h"
#include "platform/os.h"

namespace quelto::os {

std::int32_t ListBoxAdd(ListBox box, char const *text) {
    auto const *record = static_cast<QueltoListBox const *>(box);
    if (record->add != nullptr) record->add(record->context, text);
    return 0;
}

void ListBoxSelect(ListBox, std::int32_t) {}

void ListBoxRedraw(ListBox) {}

}  // namespace quelto::os
