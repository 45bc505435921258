// Windows: the QueltoDll.dll that the loader actually mapped into this
// process (the one beside the program, or wherever the search found it), with
// the version and description of its version resource and the bitness of its
// PE header.
#include <windows.h>

#include <vector>

#include "tool.h"

namespace quelto_tool {
namespace {
// Finds the library among the modules already loaded and fills in a LoadedLibrary step by step:
// path, bitness, version, description. The bitness is read from the headers of the mapped image,
// the rest of the details from the version resource of the file at that path. A step that fails
// ends the search or leaves its field empty, and what was found before it is still returned.
unsigned BitsOf(HMODULE module) {
    auto const *base = reinterpret_cast<unsigned char const *>(module);
    auto const *dos = reinterpret_cast<IMAGE_DOS_HEADER const *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    auto const *nt = reinterpret_cast<IMAGE_NT_HEADERS const *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    switch (nt->OptionalHeader.Magic) {
        case IMAGE_NT_OPTIONAL_HDR32_MAGIC: return 32;
        case IMAGE_NT_OPTIONAL_HDR64_MAGIC: return 64;
        default: return 0;
    }
}
}  // namespace

LoadedLibrary FindLoadedLibrary() {
    LoadedLibrary found;
    HMODULE const module = GetModuleHandleA("QueltoDll.dll");
    if (module == nullptr) return found;
    char path[MAX_PATH];
    DWORD const n = GetModuleFileNameA(module, path, sizeof path);
    // A length equal to the buffer size means that the path was cut, so it is not used.
    if (n == 0 || n == sizeof path) return found;
    found.path.assign(path, n);
    found.bits = BitsOf(module);

    DWORD ignored = 0;
    DWORD const size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return found;
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(path, 0, size, info.data())) return found;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The pointer leads into info, so it is not freed and its values are copied out here. A high
    // part of 0x00020005 reads as "2.5"; the lowest word is left off.
    if (VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length) && fixed != nullptr) {
        found.version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(fixed->dwFileVersionLS));
    }
    struct Translation {
        WORD language;
        WORD codePage;
    } *translation = nullptr;
    if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length) &&
        length >= sizeof *translation) {
        char key[64];
        // Strings are filed under language and code page as eight hex digits, such as 040904b0.
        // The first translation listed is the one used.
        wsprintfA(key, "\\StringFileInfo\\%04x%04x\\FileDescription", translation->language, translation->codePage);
        char *text = nullptr;
        if (VerQueryValueA(info.data(), key, reinterpret_cast<void **>(&text), &length) && text != nullptr) {
            found.description = text;
        }
    }
    return found;
}

}  // namespace quelto_tool
