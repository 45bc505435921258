// What both systems' host-file backends share for an upload's replacement:
// the name of the new file beside the target, and the fall-back to writing
// in place. No OS header here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

namespace quelto::os {

// Copies text into out when it fits with its terminator.
bool CopyPath(char *out, std::size_t room, char const *text);
// No replacement: the target itself, opened or made.
File InPlace(char const *path, Replacement &r);
// A name for the new file beside r.target, into r.temporary ("TARGET.upload-
// xxxxxx", different for each call and each process); false when it does
// not fit.
bool NameReplacement(Replacement &r, std::uint64_t process);

}  // namespace quelto::os
