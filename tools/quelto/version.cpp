// quelto --version: what a host developer asks first when a program misbehaves
// in the field: which copy of the library did it load?
#include <cstdio>

#include "tool.h"

namespace quelto_tool {

// Takes the run of digits and dots right after the first marker, at most 32 characters. The marker
// ends in a space, so "@(#)QueltoDll 1.20.3 x" yields "1.20.3". The result is empty when the
// marker is missing or something else follows it directly.
std::string VersionAfterMarker(std::string_view bytes) {
    constexpr std::string_view kMarker = "@(#)QueltoDll ";
    std::size_t const at = bytes.find(kMarker);
    if (at == std::string_view::npos) return {};
    std::size_t const from = at + kMarker.size();
    std::size_t to = from;
    while (to < bytes.size() && to - from < 32 && (bytes[to] == '.' || (bytes[to] >= '0' && bytes[to] <= '9'))) ++to;
    return std::string(bytes.substr(from, to - from));
}

int PrintVersion() {
    std::printf("quelto %s\n", QUELTO_VERSION_STRING);
    LoadedLibrary const lib = FindLoadedLibrary();
    if (lib.path.empty()) {
        std::printf("library: not found in this process\n");
        return kExitFailed;
    }
    std::printf("library: %s\n", lib.path.c_str());
    std::string const bits = lib.bits != 0 ? std::to_string(lib.bits) + "-bit" : "bitness unknown";
    std::printf("library version: %s, %s\n", lib.version.empty() ? "unknown" : lib.version.c_str(), bits.c_str());
    if (!lib.description.empty()) std::printf("library description: %s\n", lib.description.c_str());
    // An empty library version differs too, so the note also appears after "unknown". A mismatch
    // is only reported: the exit code stays kExitOk.
    if (lib.version != QUELTO_VERSION_STRING) {
        std::printf("note: the tool was built with the header of version %s\n", QUELTO_VERSION_STRING);
    }
    return kExitOk;
}

}  // namespace quelto_tool
