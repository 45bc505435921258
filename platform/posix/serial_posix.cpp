// POSIX backend: "COMn" is a termios device, $QUELTO_COM_DIR/comN when that
// variable is set (a link, as Wine's dosdevices are), else /dev/ttyS(N-1).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/os.h"
#include "platform/posix/posix_internal.h"

namespace quelto::os {

namespace {
struct PosixPort {
    int fd;
};
// Turns a null or invalid port into -1, so that calls such as tcgetattr, ioctl and read fail with
// an error and no bad pointer is followed.
int Fd(Port port) { return port == nullptr || port == kInvalidHandle ? -1 : static_cast<PosixPort *>(port)->fd; }

// Longest a single write may wait for room in the kernel's buffer.
constexpr int kWriteRoomWaitMs = 2000;

bool DevicePath(const char *name, char *path, std::size_t room) {
    char const *p = name;
    if (std::strncmp(p, "\\\\.\\", 4) == 0) p += 4;
    if (strncasecmp(p, "COM", 3) != 0) return false;
    char *end = nullptr;
    long const number = std::strtol(p + 3, &end, 10);
    if (end == p + 3 || *end != 0 || number < 1 || number > 255) return false;
    if (char const *dir = std::getenv("QUELTO_COM_DIR"); dir != nullptr && *dir != 0) {
        std::snprintf(path, room, "%s/com%ld", dir, number);
    } else {
        std::snprintf(path, room, "/dev/ttyS%ld", number - 1);
    }
    return true;
}

// B0 marks a rate that is not supported. In termios it would mean hanging up the line, so
// PortSetState refuses it before touching the device.
speed_t Speed(std::uint32_t baud) {
    switch (baud) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}
}  // namespace

void PortDescribe(const char *name, char *text, std::size_t room) {
    if (room == 0) return;
    char path[512];
    if (DevicePath(name, path, sizeof path)) {
        std::snprintf(text, room, "%s = %s", name, path);
    } else {
        std::snprintf(text, room, "%s", name);
    }
}

Port PortOpen(const char *name) {
    char path[512];
    if (!DevicePath(name, path, sizeof path)) {
        errno = ENOENT;
        return kInvalidHandle;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier signal. It stays in force afterwards,
    // which is why PortWrite has to handle a full buffer itself. O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    int const fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kInvalidHandle;
    // No sharing, as on Windows: a second open, even from this process, fails.
    int failure = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = EBUSY;
    } else if (!isatty(fd)) {
        failure = ENOTTY;
    }
    auto *port = failure == 0 ? new (std::nothrow) PosixPort{fd} : nullptr;
    if (port == nullptr) {
        ::close(fd);
        // Set after the close, which may itself change errno. No recorded failure at this point
        // means that the allocation gave null.
        errno = failure != 0 ? failure : ENOMEM;
        return kInvalidHandle;
    }
    return port;
}

// Takes only a port that PortOpen returned, as the pointer is used unchecked. Closing the
// descriptor also gives up the lock, so the device can be opened again.
void PortClose(Port port) {
    auto *p = static_cast<PosixPort *>(port);
    ::close(p->fd);
    delete p;
}

bool PortSetQueues(Port, std::uint32_t, std::uint32_t) { return true; }  // the kernel sizes its buffers

bool PortPurge(Port port, std::uint32_t flags) {
    // Written bytes may still wait in the kernel here; discarding them would cut
    // a request short, so only input is thrown away.
    if ((flags & (kPurgeRxAbort | kPurgeRxClear)) != 0) {
        return ::tcflush(Fd(port), TCIFLUSH) == 0;
    }
    return true;
}

// With both values at 0 and the line in raw mode, a read returns at once with whatever has
// arrived, perhaps nothing. Waiting is left to PortWaitInput.
bool PortSetImmediateTimeouts(Port port) {
    termios t;
    if (::tcgetattr(Fd(port), &t) != 0) return false;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(Fd(port), TCSANOW, &t) == 0;
}

// A setting that termios cannot express is refused by no system call: the
// error is then 0, never what an earlier call left.
bool Inexpressible() {
    errno = 0;
    return false;
}

bool PortSetState(Port port, LineSettings const &s) {
    speed_t const speed = Speed(s.BaudRate);
    if (speed == B0 || s.ByteSize < 5 || s.ByteSize > 8) return Inexpressible();
    termios t;
    if (::tcgetattr(Fd(port), &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    static tcflag_t const sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[s.ByteSize - 5];
    switch (s.Parity) {
        case kNoParity: break;
        case kOddParity: t.c_cflag |= PARENB | PARODD; break;
        case kEvenParity: t.c_cflag |= PARENB; break;
        case kMarkParity: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
        default: return Inexpressible();
    }
    if (s.StopBits == kTwoStopBits) {
        t.c_cflag |= CSTOPB;
    } else if (s.StopBits != kOneStopBit) {
        return Inexpressible();  // termios has no 1.5 stop bits
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    return ::tcsetattr(Fd(port), TCSANOW, &t) == 0;
}

// TIOCMBIS and TIOCMBIC change only the bit passed in, so switching DTR leaves RTS alone and the
// other way round.
bool PortSignal(Port port, LineSignal signal) {
    int bits = (signal == LineSignal::SetDtr || signal == LineSignal::ClearDtr) ? TIOCM_DTR : TIOCM_RTS;
    bool const set = signal == LineSignal::SetDtr || signal == LineSignal::SetRts;
    return ::ioctl(Fd(port), set ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// The call fails only if the input count cannot be read. A device that cannot report its output
// queue gives 0 there. Either pointer may be null.
bool PortQueues(Port port, std::uint32_t *inBytes, std::uint32_t *outBytes) {
    int in = 0;
    int out = 0;
    if (::ioctl(Fd(port), FIONREAD, &in) != 0) return false;
    if (outBytes != nullptr && ::ioctl(Fd(port), TIOCOUTQ, &out) != 0) out = 0;
    if (inBytes != nullptr) *inBytes = static_cast<std::uint32_t>(in);
    if (outBytes != nullptr) *outBytes = static_cast<std::uint32_t>(out);
    return true;
}

// Returns the number of bytes the kernel took, which is less than count after an error or when no
// room came in time; the caller must compare.
std::int32_t PortWrite(Port port, Overlapped &, void const *bytes, std::uint32_t count) {
    auto const *p = static_cast<unsigned char const *>(bytes);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t const r = ::write(Fd(port), p + done, count - done);
        if (r > 0) {
            done += static_cast<std::uint32_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN) break;
        // The buffer is full, so wait for room. The limit holds for each wait, not for the whole
        // call: every wait that ends with room is followed by another write.
        pollfd w{Fd(port), POLLOUT, 0};
        if (PollFor(&w, 1, kWriteRoomWaitMs) <= 0 || (w.revents & POLLOUT) == 0) break;
    }
    return static_cast<std::int32_t>(done);
}

// No data and a failed read both give 0. PortWaitInput is what tells a quiet line from one that is
// gone.
std::int32_t PortRead(Port port, Overlapped &, void *buffer, std::uint32_t count) {
    ssize_t r;
    do {
        r = ::read(Fd(port), buffer, count);
    } while (r < 0 && errno == EINTR);
    return r > 0 ? static_cast<std::int32_t>(r) : 0;
}

InputWait PortWaitInput(Port port, Overlapped &, std::uint32_t waitMs) {
    pollfd p{Fd(port), POLLIN, 0};
    // The 32-bit wait is widened and so never equals kPollForever: the wait is always finite here.
    int const r = PollFor(&p, 1, waitMs);
    if (r == 0) return InputWait::TimedOut;
    if (r < 0) return InputWait::Gone;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // A hung-up tty reports itself on every poll, and no byte can come any more;
        // what it may still hold is counted as waiting.
        int held = 0;
        return ::ioctl(Fd(port), FIONREAD, &held) == 0 && held > 0 ? InputWait::Ready : InputWait::Gone;
    }
    return InputWait::Ready;
}

}  // namespace quelto::os
