// The library's version as text inside the file itself, so that a program
// (quelto --version) or a person (strings) can tell which build a copy of the
// shared object is. The DLL carries a version resource as well.
#include "include/quelto.h"

namespace {
// Kept although nothing refers to it: readers look for the marker in the file.
[[gnu::used]] char const kLibraryIdentity[] = "@(#)QueltoDll " QUELTO_VERSION_STRING;
}  // namespace
