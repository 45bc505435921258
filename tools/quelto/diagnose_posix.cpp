// Linux: what only the tool can add to a failure the library reports (where
// a port was looked for, the group a user needs), whether an adapter can be
// reached, the COM ports there are, and a run with a trace.
#include <dirent.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "tool.h"

namespace quelto_tool {
namespace {
// What the library opens for COMn.
std::string ComPath(unsigned com, std::string &how) {
    char const *dir = std::getenv("QUELTO_COM_DIR");
    // An empty variable counts as unset. COM3 becomes $QUELTO_COM_DIR/com3 when a directory is
    // given, but /dev/ttyS2 otherwise, since ttyS numbers start at 0. The text in how has no final
    // period; callers add it.
    if (dir != nullptr && *dir != 0) {
        how = "COM" + std::to_string(com) + " is $QUELTO_COM_DIR/com" + std::to_string(com) +
              " (QUELTO_COM_DIR=" + dir + ")";
        return std::string(dir) + "/com" + std::to_string(com);
    }
    how = "COM" + std::to_string(com) + " is /dev/ttyS" + std::to_string(com - 1) +
          " (QUELTO_COM_DIR is not set; set it to a directory of comN links to name other devices)";
    return "/dev/ttyS" + std::to_string(com - 1);
}

// A file that cannot be opened gives an empty string, just as an empty one does. Callers rely on
// this to test whether a sysfs attribute is there.
std::string ReadLine(std::string const &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// realpath fails when any part of the path is missing, so a dangling link gives an empty string.
std::string Resolved(std::string const &path) {
    char target[PATH_MAX];
    return ::realpath(path.c_str(), target) != nullptr ? std::string(target) : std::string();
}

// "USB serial adapter 0403:6001 FTDI FT232R USB UART" from sysfs, or "".
std::string UsbDescription(std::string const &tty) {
    // Follows the sysfs link to the real device directory, because the parents walked below exist
    // only on the resolved path. A tty without a device entry leaves this empty and skips the
    // loop.
    std::string device = Resolved("/sys/class/tty/" + tty + "/device");
    // Walk up to the USB device that carries the idVendor file.
    for (int up = 0; up < 4 && !device.empty(); ++up) {
        std::string const vendor = ReadLine(device + "/idVendor");
        if (!vendor.empty()) {
            std::string text = "USB " + vendor + ":" + ReadLine(device + "/idProduct");
            for (char const *field : {"/manufacturer", "/product"}) {
                std::string const value = ReadLine(device + field);
                if (!value.empty()) text += " " + value;
            }
            return text;
        }
        // Drops the last path component: .../1-2/1-2:1.0/ttyUSB0 becomes .../1-2/1-2:1.0, and the
        // next round reaches .../1-2.
        device = device.substr(0, device.rfind('/'));
    }
    return "";
}

// A ttyS that has a UART behind it (the kernel makes the nodes for every
// possible port; the type is 0 when nothing answers).
bool RealSerialPort(std::string const &tty) {
    std::string const type = ReadLine("/sys/class/tty/" + tty + "/type");
    return !type.empty() && type != "0";
}
}  // namespace

std::string SystemErrorText(std::uint32_t error) {
    return std::string(std::strerror(static_cast<int>(error))) + " (error " + std::to_string(error) + ")";
}

std::string SerialHint(unsigned com, std::uint32_t error) {
    std::string how;
    std::string const path = ComPath(com, how);
    switch (error) {
        case ENOENT:
        case ENOTDIR: return how + "; 'quelto ports' lists the ports there are";
        case EACCES:
        case EPERM: {
            struct stat st {};
            std::string group;
            if (::stat(path.c_str(), &st) == 0) group = " (group id " + std::to_string(st.st_gid) + ")";
            return "the user needs to be in the group that owns " + path + group +
                   ", usually dialout: sudo usermod -aG dialout $USER, then log in again; " + how;
        }
        case EBUSY: return "the port is already open: another program (or another handle of this one) has " + path;
        case ENOTTY: return path + " is not a serial device; " + how;
        default: return how;
    }
}

std::string TcpHint(std::string const &peer, std::uint32_t error) {
    switch (error) {
        case 0:  // the library's own wait ended
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH: return "is the adapter on, and on this network? is " + peer + " its address and TCP port?";
        case ECONNREFUSED: return "nothing listens there: is " + peer + " the adapter's address and TCP port?";
        default: return {};
    }
}

std::string WhyUnreachable(std::string const &host, std::string const &port, std::uint32_t timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (int const r = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); r != 0 || found == nullptr) {
        return "host not found: '" + host + "': " + ::gai_strerror(r);
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    ::freeaddrinfo(found);
    if (port.empty()) return {};
    address.sin_port = htons(static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10)));
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket: " + SystemErrorText(errno);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int const wait = static_cast<int>(std::clamp<std::uint32_t>(timeoutMs, 1000, 10000));
            if (::poll(&p, 1, wait) == 1) {
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            } else {
                error = ETIMEDOUT;
            }
        }
    }
    ::close(fd);
    std::string const where = host + ":" + port;
    switch (error) {
        case 0: return {};
        case ECONNREFUSED: return "connection refused: nothing listens on " + where;
        case ETIMEDOUT: return "connection timed out: " + where + " did not answer (is the adapter on this network?)";
        default: return "cannot connect to " + where + ": " + SystemErrorText(static_cast<std::uint32_t>(error));
    }
}

int ListPorts() {
    // Keyed by number so the ports print in order, whatever order readdir gives.
    std::map<unsigned, std::string> coms;
    std::string how;
    char const *dir = std::getenv("QUELTO_COM_DIR");
    if (dir != nullptr && *dir != 0) {
        std::printf("QUELTO_COM_DIR=%s: COMn is %s/comN\n", dir, dir);
        if (DIR *d = ::opendir(dir)) {
            while (dirent const *e = ::readdir(d)) {
                unsigned n = 0;
                char tail = 0;
                // The %c catches trailing characters: com3 converts one field and is kept, com3x
                // converts two and is skipped, and a name with no number converts none.
                if (std::sscanf(e->d_name, "com%u%c", &n, &tail) != 1 || n < 1 || n > 255) continue;
                std::string const link = std::string(dir) + "/" + e->d_name;
                std::string const target = Resolved(link);
                std::string text = target.empty() ? "(a link to nothing)" : target;
                // For /dev/ttyUSB0 this is ttyUSB0. With an empty target rfind gives npos, npos +
                // 1 wraps to 0, and tty is empty, which yields no USB description.
                std::string const tty = target.substr(target.rfind('/') + 1);
                if (std::string const usb = UsbDescription(tty); !usb.empty()) text += "  " + usb;
                coms[n] = text;
            }
            ::closedir(d);
        }
    } else {
        std::printf("QUELTO_COM_DIR is not set: COMn is /dev/ttyS(n-1)\n");
        for (unsigned n = 1; n <= 255; ++n) {
            std::string const tty = "ttyS" + std::to_string(n - 1);
            // The node must exist and have a UART type in sysfs; the node alone proves little.
            if (::access(("/dev/" + tty).c_str(), F_OK) == 0 && RealSerialPort(tty))
                coms[n] = "/dev/" + tty + "  serial port";
        }
    }
    if (coms.empty()) std::printf("no COM port found\n");
    for (auto const &[n, text] : coms) std::printf("COM%-4u %s\n", n, text.c_str());

    // USB adapters, which are COM ports once a comN link names them.
    bool any = false;
    if (DIR *d = ::opendir("/dev/serial/by-id")) {
        while (dirent const *e = ::readdir(d)) {
            // Skips the . and .. entries.
            if (e->d_name[0] == '.') continue;
            // The heading is printed once, before the first adapter, so an empty directory shows
            // only the line below.
            if (!any) std::printf("USB serial adapters (link one as $QUELTO_COM_DIR/comN, or use --device):\n");
            any = true;
            std::string const target = Resolved(std::string("/dev/serial/by-id/") + e->d_name);
            std::string const tty = target.substr(target.rfind('/') + 1);
            std::printf("  %s -> %s  %s\n", e->d_name, target.c_str(), UsbDescription(tty).c_str());
        }
        ::closedir(d);
    }
    if (!any) std::printf("no USB serial adapter found\n");
    // Finding no ports is still a successful listing.
    return kExitOk;
}

// On success this does not return, as execv replaces the process; the return values cover failures
// only.
int RunWithTrace(std::string const &path, std::vector<std::string> const &rest) {
    if (::setenv("QUELTO_TRACE", path.c_str(), 1) != 0) {
        std::fprintf(stderr, "quelto: cannot set QUELTO_TRACE: %s\n", std::strerror(errno));
        return kExitUsage;
    }
    std::vector<char *> argv;
    std::string self = "quelto";
    argv.push_back(self.data());
    // execv takes pointers to non-const characters, so the words are copied. The copy must stay
    // unchanged and alive until the call, because argv points into its strings.
    std::vector<std::string> words = rest;
    for (std::string &w : words) argv.push_back(w.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // The library reads QUELTO_TRACE when it is loaded: run again with it set.
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "quelto: cannot run again with the trace: %s\n", std::strerror(errno));
    return kExitUsage;
}

}  // namespace quelto_tool
