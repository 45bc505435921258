// Win32 backend: host files, and the new file beside one that takes its
// place at the end of an upload.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/replacement.h"

namespace quelto::os {

// The old-style file calls, as a host of this library knows them.
File FileOpenRead(char const *path) { return _lopen(path, OF_READ); }
File FileOpenReadWrite(char const *path) { return _lopen(path, OF_READWRITE); }
File FileCreate(char const *path) { return _lcreat(path, 0); }

std::uint32_t FileSeek(File file, std::int32_t offset, SeekFrom from) {
    return static_cast<std::uint32_t>(_llseek(file, offset, static_cast<int>(from)));
}
std::uint32_t FileRead(File file, void *buffer, std::uint32_t count) { return _lread(file, buffer, count); }
std::uint32_t FileWrite(File file, void const *bytes, std::uint32_t count) {
    if (count == 0) return 0;  // a write of nothing would cut the file
    return _lwrite(file, static_cast<LPCCH>(bytes), count);
}
bool FileSetLength(File file, std::uint32_t length) {
    if (_llseek(file, static_cast<LONG>(length), FILE_BEGIN) == HFILE_ERROR) return false;
    // An HFILE is the file's handle.
    return SetEndOfFile(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(file))) != 0;
}
bool FileIsRegular(File file) {
    return GetFileType(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(file))) == FILE_TYPE_DISK;
}
void FileClose(File file) {
    if (file != kNoFile) _lclose(file);
}

namespace {
HANDLE FileHandle(File file) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(file)); }
}  // namespace

File FileOpenReplacement(char const *path, Replacement &r) {
    r.temporary[0] = 0;
    r.target[0] = 0;
    DWORD attributes = 0;
    HANDLE const existing =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND || !CopyPath(r.target, sizeof r.target, path)) {
            return InPlace(path, r);
        }
    } else {
        // Only a file on a disk this process may write is replaced; through
        // a link, the file it leads to.
        BY_HANDLE_FILE_INFORMATION info{};
        bool const disk = GetFileType(existing) == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info) != 0;
        char resolved[kReplacementPathRoom];
        DWORD const n = disk ? GetFinalPathNameByHandleA(existing, resolved, sizeof resolved,
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                             : 0;
        CloseHandle(existing);
        if (n == 0 || n >= sizeof resolved) return InPlace(path, r);
        char const *plain = resolved;
        if (std::strncmp(resolved, "\\\\?\\UNC\\", 8) == 0) {
            plain = resolved + 6;  // \\server\share...
            resolved[6] = '\\';
        } else if (std::strncmp(resolved, "\\\\?\\", 4) == 0) {
            plain = resolved + 4;
        }
        if (!CopyPath(r.target, sizeof r.target, plain)) return InPlace(path, r);
        attributes = info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
    HANDLE made = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && made == INVALID_HANDLE_VALUE; ++attempt) {
        if (!NameReplacement(r, static_cast<std::uint64_t>(GetCurrentProcessId()))) break;
        made = CreateFileA(r.temporary, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    // No new file can be made there (a folder this process may not write, a
    // name too long): the target itself, as before.
    if (made == INVALID_HANDLE_VALUE) return InPlace(path, r);
    return static_cast<File>(reinterpret_cast<LONG_PTR>(made));
}

bool FileReplace(File file, Replacement &r) {
    DWORD error = 0;
    if (FlushFileBuffers(FileHandle(file)) == 0) error = GetLastError();
    CloseHandle(FileHandle(file));
    if (error == 0 && MoveFileExA(r.temporary, r.target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = GetLastError();
    }
    if (error != 0) DeleteFileA(r.temporary);
    r.temporary[0] = 0;
    r.target[0] = 0;
    SetLastError(error);
    return error == 0;
}

void FileCloseReplacement(File file, Replacement &r) {
    FileClose(file);
    if (r.temporary[0] != 0) DeleteFileA(r.temporary);
    r.temporary[0] = 0;
    r.target[0] = 0;
}

}  // namespace quelto::os
