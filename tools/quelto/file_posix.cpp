// Linux: host files made new, put in place in one step, and records synced
// to the disk before they are acknowledged.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tool.h"

namespace quelto_tool {
namespace {
std::string Why(std::string const &what, int error) { return what + ": " + SystemErrorText(error); }

std::string Folder(std::string const &path) {
    std::size_t const cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// A file's name is on the disk only once its folder is synced.
void SyncFolder(std::string const &path) {
    int const fd = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int Fd(std::intptr_t file) { return static_cast<int>(file); }
}  // namespace

int CreateNewFile(std::string const &path, std::string &why) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return 0;
        why = Why("cannot create " + path, errno);
        return -1;
    }
    ::close(fd);
    return 1;
}

bool CanAppendTo(std::string const &path, std::string &why) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = SystemErrorText(static_cast<std::uint32_t>(errno));
        return false;
    }
    ::close(fd);
    return true;
}

bool MoveIntoPlace(std::string const &from, std::string const &to, std::string &why) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        why = Why("cannot rename " + from + " to " + to, errno);
        return false;
    }
    SyncFolder(to);
    return true;
}

RecordFile::~RecordFile() {
    if (own_) ::close(Fd(file_));
}

bool RecordFile::Open(std::string const &path, std::string &why) {
    // A reader that goes away is a failed write, told as one, not the end of the tool.
    ::signal(SIGPIPE, SIG_IGN);
    int fd = STDOUT_FILENO;
    if (!path.empty()) {
        bool const existed = ::access(path.c_str(), F_OK) == 0;
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
            // Opening a FIFO waits for its reader: say so, and let Ctrl-C end the wait.
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENXIO) {
                std::fprintf(stderr, "quelto: no process reads the FIFO %s yet: waiting for one (Ctrl-C stops)\n",
                             path.c_str());
                fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0 && errno == EINTR) {
                    why = "stopped while waiting for a process to read the FIFO " + path;
                    return false;
                }
            } else if (fd >= 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            }
        } else {
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        }
        if (fd < 0) {
            why = Why("cannot open " + path, errno);
            return false;
        }
        own_ = true;
        if (!existed) SyncFolder(path);
    }
    struct stat st {};
    syncs_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    file_ = fd;
    return true;
}

bool RecordFile::Append(std::string const &text, std::string &why) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t const n = ::write(Fd(file_), text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = Why("cannot write", n < 0 ? errno : EIO);
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    if (syncs_ && ::fsync(Fd(file_)) != 0) {
        why = Why("cannot sync", errno);
        return false;
    }
    return true;
}

bool RecordFile::Cut(std::uint64_t size, std::string &why) {
    if (::ftruncate(Fd(file_), static_cast<off_t>(size)) != 0 || (syncs_ && ::fsync(Fd(file_)) != 0)) {
        why = Why("cannot cut", errno);
        return false;
    }
    return true;
}

}  // namespace quelto_tool
