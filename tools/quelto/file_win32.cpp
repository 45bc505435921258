// Windows: host files made new, put in place in one step, and records
// flushed to the disk before they are acknowledged.
#include <windows.h>

#include <string>

#include "tool.h"

namespace quelto_tool {
namespace {
std::string Why(std::string const &what, DWORD error) { return what + ": " + SystemErrorText(error); }

HANDLE Handle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

int CreateNewFile(std::string const &path, std::string &why) {
    HANDLE const h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD const error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return 0;
        why = Why("cannot create " + path, error);
        return -1;
    }
    CloseHandle(h);
    return 1;
}

bool CanAppendTo(std::string const &path, std::string &why) {
    HANDLE const h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = SystemErrorText(GetLastError());
        return false;
    }
    CloseHandle(h);
    return true;
}

bool MoveIntoPlace(std::string const &from, std::string const &to, std::string &why) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = Why("cannot rename " + from + " to " + to, GetLastError());
        return false;
    }
    return true;
}

RecordFile::~RecordFile() {
    if (own_) CloseHandle(Handle(file_));
}

bool RecordFile::Open(std::string const &path, std::string &why) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!path.empty()) {
        h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            why = Why("cannot open " + path, GetLastError());
            return false;
        }
        own_ = true;
    }
    syncs_ = GetFileType(h) == FILE_TYPE_DISK;
    file_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool RecordFile::Append(std::string const &text, std::string &why) {
    HANDLE const h = Handle(file_);
    if (syncs_) {
        LARGE_INTEGER none{};
        SetFilePointerEx(h, none, nullptr, FILE_END);
    }
    std::size_t at = 0;
    while (at < text.size()) {
        DWORD n = 0;
        if (!WriteFile(h, text.data() + at, static_cast<DWORD>(text.size() - at), &n, nullptr) || n == 0) {
            why = Why("cannot write", GetLastError());
            return false;
        }
        at += n;
    }
    if (syncs_ && !FlushFileBuffers(h)) {
        why = Why("cannot flush", GetLastError());
        return false;
    }
    return true;
}

bool RecordFile::Cut(std::uint64_t size, std::string &why) {
    HANDLE const h = Handle(file_);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h) || !FlushFileBuffers(h)) {
        why = Why("cannot cut", GetLastError());
        return false;
    }
    return true;
}

}  // namespace quelto_tool
