// The product library as a host application sees it: loaded by its path and
// every export resolved by its plain name.
#pragma once

#include <string>

#include "include/quelto.h"

namespace e2e {

struct Product {
#define QUELTO_EXPORT_NAME(name) decltype(&::name) name = nullptr;
#include "quelto_exports.inc"
#undef QUELTO_EXPORT_NAME
};

// Loads the library once (path from QUELTO_E2E_LIB); fails the process when
// it or any export is missing.
Product const &Lib();

}  // namespace e2e
