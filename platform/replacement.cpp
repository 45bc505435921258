// The parts of an upload's replacement that are the same on every system.
#include "platform/replacement.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace quelto::os {
namespace {
std::atomic<std::uint32_t> replacementsMade{0};
}  // namespace

bool CopyPath(char *out, std::size_t room, char const *text) {
    std::size_t const n = std::strlen(text);
    if (n >= room) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

File InPlace(char const *path, Replacement &r) {
    r.temporary[0] = 0;
    r.target[0] = 0;
    File const file = FileOpenReadWrite(path);
    return file != kNoFile ? file : FileCreate(path);
}

bool NameReplacement(Replacement &r, std::uint64_t process) {
    std::uint64_t const tag =
        MonotonicNs() ^ (process << 24) ^ (static_cast<std::uint64_t>(replacementsMade++) << 40);
    int const n = std::snprintf(r.temporary, sizeof r.temporary, "%s.upload-%06x", r.target,
                                static_cast<unsigned>((tag ^ (tag >> 24) ^ (tag >> 48)) & 0xFFFFFF));
    return n >= 0 && static_cast<std::size_t>(n) < sizeof r.temporary;
}

}  // namespace quelto::os
