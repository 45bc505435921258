// Linux: the shared object that the dynamic linker actually bound, told by
// the address of one of its calls; its version is the marker the library
// carries in its file, its bitness the ELF class.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "tool.h"

namespace quelto_tool {

LoadedLibrary FindLoadedLibrary() {
    LoadedLibrary found;
    Dl_info info{};
    void *const call = ::dlsym(RTLD_DEFAULT, "Quelto_Create");
    if (call == nullptr || ::dladdr(call, &info) == 0 || info.dli_fname == nullptr) return found;
    char real[PATH_MAX];
    found.path = ::realpath(info.dli_fname, real) != nullptr ? real : info.dli_fname;

    std::ifstream file(found.path, std::ios::binary);
    std::string const bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() > 4 && bytes.compare(0, 4,
                                          "\x7f"
                                          "ELF") == 0) {
        found.bits = bytes[4] == 1 ? 32 : bytes[4] == 2 ? 64 : 0;
    }
    found.version = VersionAfterMarker(bytes);
    return found;
}

}  // namespace quelto_tool
