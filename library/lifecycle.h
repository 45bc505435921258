// The handle's lifecycle for the library's own use: a subsystem that needs a
// private handle makes and frees it here rather than through the exports.
#pragma once

#include "include/quelto.h"

namespace quelto {

// Allocates and initialises a handle; null on failure.
QueltoHandle CreateHandle();
// Finalises and frees a handle; null is ignored.
void DestroyHandle(QueltoHandle handle);

}  // namespace quelto
