// POSIX backend: host files, and the new file beside one that takes its
// place at the end of an upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>

#include "platform/os.h"
#include "platform/replacement.h"

namespace quelto::os {

namespace {
File OpenFile(char const *path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // A descriptor that does not fit the 32-bit file number is of no use.
    return fd < 0 ? kNoFile : static_cast<File>(fd);
}
}  // namespace

// A directory opens for reading but reads nothing: refused as the system
// refuses a write to one.
File FileOpenRead(char const *path) {
    File const file = OpenFile(path, O_RDONLY);
    struct stat st;
    if (file != kNoFile && ::fstat(file, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(file);
        errno = EISDIR;
        return kNoFile;
    }
    return file;
}
File FileOpenReadWrite(char const *path) { return OpenFile(path, O_RDWR); }
File FileCreate(char const *path) { return OpenFile(path, O_RDWR | O_CREAT | O_TRUNC); }

std::uint32_t FileSeek(File file, std::int32_t offset, SeekFrom from) {
    int const whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t const at = ::lseek(file, offset, whence);
    // The caller takes positions as the Windows call gives them: up to 2^31 - 1.
    if (at < 0 || at > static_cast<off_t>(0x7FFFFFFF)) return kFileError;
    return static_cast<std::uint32_t>(at);
}

std::uint32_t FileRead(File file, void *buffer, std::uint32_t count) {
    auto *at = static_cast<unsigned char *>(buffer);
    std::uint32_t total = 0;
    while (total < count) {
        ssize_t const got = ::read(file, at + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return kFileError;
        if (got == 0) break;
        total += static_cast<std::uint32_t>(got);
    }
    return total;
}

std::uint32_t FileWrite(File file, void const *bytes, std::uint32_t count) {
    auto const *at = static_cast<unsigned char const *>(bytes);
    std::uint32_t total = 0;
    while (total < count) {
        ssize_t const put = ::write(file, at + total, count - total);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return total == 0 ? kFileError : total;
        total += static_cast<std::uint32_t>(put);
    }
    return total;
}

bool FileSetLength(File file, std::uint32_t length) { return ::ftruncate(file, static_cast<off_t>(length)) == 0; }

bool FileIsRegular(File file) {
    struct stat st;
    return ::fstat(file, &st) == 0 && S_ISREG(st.st_mode);
}

void FileClose(File file) {
    if (file != kNoFile) ::close(file);
}

namespace {
// A file's new name is on the disk only once its folder is.
void SyncFolderOf(char const *path) {
    char folder[kReplacementPathRoom];
    if (!CopyPath(folder, sizeof folder, path)) return;
    char *const cut = std::strrchr(folder, '/');
    if (cut == nullptr) {
        CopyPath(folder, sizeof folder, ".");
    } else {
        cut[cut == folder ? 1 : 0] = 0;
    }
    int const fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

File FileOpenReplacement(char const *path, Replacement &r) {
    r.temporary[0] = 0;
    r.target[0] = 0;
    struct stat st {};
    bool existed = false;
    if (::lstat(path, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // The file the link leads to is replaced; the link stays.
            char *const real = ::realpath(path, nullptr);
            bool const fits = real != nullptr && CopyPath(r.target, sizeof r.target, real);
            std::free(real);
            if (!fits || ::stat(r.target, &st) != 0) return InPlace(path, r);
        } else if (!CopyPath(r.target, sizeof r.target, path)) {
            return InPlace(path, r);
        }
        // Only a regular file this process may write: any other is refused or
        // written as before.
        if (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, r.target, W_OK, AT_EACCESS) != 0) return InPlace(path, r);
        existed = true;
    } else if (errno != ENOENT || !CopyPath(r.target, sizeof r.target, path)) {
        return InPlace(path, r);
    }
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        if (!NameReplacement(r, static_cast<std::uint64_t>(::getpid()))) break;
        do {
            fd = ::open(r.temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST) break;
    }
    // No new file can be made there (a folder this process may not write, a
    // name too long): the target itself, as before.
    if (fd < 0) return InPlace(path, r);
    if (existed) {
        // The old file's owner where allowed, and its permissions.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
        ::fchmod(fd, st.st_mode & 07777);
    }
    return static_cast<File>(fd);
}

bool FileReplace(File file, Replacement &r) {
    int error = 0;
    if (::fsync(file) != 0) error = errno;
    if (::close(file) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(r.temporary, r.target) != 0) error = errno;
    if (error == 0) {
        SyncFolderOf(r.target);
    } else {
        ::unlink(r.temporary);
    }
    r.temporary[0] = 0;
    r.target[0] = 0;
    errno = error;
    return error == 0;
}

void FileCloseReplacement(File file, Replacement &r) {
    FileClose(file);
    if (r.temporary[0] != 0) ::unlink(r.temporary);
    r.temporary[0] = 0;
    r.target[0] = 0;
}

}  // namespace quelto::os
