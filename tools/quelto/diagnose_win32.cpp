// Windows: what only the tool can add to a failure the library reports
// (where a port is under Wine), whether an adapter can be reached, the COM
// ports there are, and a run with a trace.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <devguid.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tool.h"

namespace quelto_tool {
namespace {
// Repeats a failed open or connect with plain Win32 and Winsock calls and turns the error that
// comes back into a sentence. The serial and the TCP/IP probe each close what they opened before
// they return, and both take the system's wording from ErrorText. ListPorts gathers the ports from
// two sources into one map keyed by COM number, the second source overwriting the first.
// RunWithTrace stands apart: it rebuilds a command line, starts the same program again, waits for
// it and hands on its exit code.
std::string ErrorText(DWORD error) {
    char text[256] = "";
    DWORD const n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    // When the system has no text for the code, n is 0 and s stays empty, which leads to "unknown
    // error". Otherwise the closing full stop and line break are cut so that the text fits inside
    // a sentence: "Access is denied." becomes "Access is denied (error 5)".
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    if (s.empty()) s = "unknown error";
    return s + " (error " + std::to_string(error) + ")";
}

// Wine's own ntdll exports wine_get_version and the one of Windows does not, so finding the export
// is the test.
bool UnderWine() {
    HMODULE const ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string WhereComIs(unsigned com) {
    return UnderWine() ? "under Wine, COM" + std::to_string(com) + " is $WINEPREFIX/dosdevices/com" +
                             std::to_string(com) + ", a link to the device; 'quelto ports' lists the ports there are"
                       : "'quelto ports' lists the ports there are";
}
}  // namespace

std::string SystemErrorText(std::uint32_t error) { return ErrorText(error); }

std::string SerialHint(unsigned com, std::uint32_t error) {
    std::string const port = "COM" + std::to_string(com);
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        return "the port is already open: another program has " + port;
    }
    return WhereComIs(com);
}

std::string TcpHint(std::string const &peer, std::uint32_t error) {
    switch (error) {
        case 0:  // the library's own wait ended
        case WSAETIMEDOUT:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH: return "is the adapter on, and on this network? is " + peer + " its address and TCP port?";
        case WSAECONNREFUSED: return "nothing listens there: is " + peer + " the adapter's address and TCP port?";
        default: return {};
    }
}

std::string WhyUnreachable(std::string const &host, std::string const &port, std::uint32_t timeoutMs) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "the socket library did not start";
    struct Cleanup {
        ~Cleanup() { WSACleanup(); }
    } const cleanup;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return "host not found: '" + host + "': " + ErrorText(static_cast<DWORD>(WSAGetLastError()));
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    if (port.empty()) return {};
    address.sin_port = htons(static_cast<u_short>(std::strtoul(port.c_str(), nullptr, 10)));
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return "no socket: " + ErrorText(static_cast<DWORD>(WSAGetLastError()));
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    int error = 0;
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            std::uint32_t const wait = std::clamp<std::uint32_t>(timeoutMs, 1000, 10000);
            timeval tv{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000 * 1000)};
            int const r = select(0, nullptr, &writable, &failed, &tv);
            if (r == 0) {
                error = WSAETIMEDOUT;
            } else {
                int length = sizeof error;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
            }
        }
    }
    closesocket(s);
    std::string const where = host + ":" + port;
    switch (error) {
        case 0: return {};
        case WSAECONNREFUSED: return "connection refused: nothing listens on " + where;
        case WSAETIMEDOUT:
            return "connection timed out: " + where + " did not answer (is the adapter on this network?)";
        default: return "cannot connect to " + where + ": " + ErrorText(static_cast<DWORD>(error));
    }
}

int ListPorts() {
    // The map sorts the ports by number and holds one text for each, so a friendly name found
    // later replaces the device path.
    std::map<unsigned, std::string> coms;
    // The ports the system has, from the serial device map.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char device[256];
            char port[64];
            // Both sizes are set anew on each pass, because the call overwrites them with the
            // lengths it stored.
            DWORD deviceSize = sizeof device;
            DWORD portSize = sizeof port;
            DWORD type = 0;
            if (RegEnumValueA(key, i, device, &deviceSize, nullptr, &type, reinterpret_cast<BYTE *>(port), &portSize) !=
                ERROR_SUCCESS) {
                break;
            }
            if (type != REG_SZ) continue;
            // Registry strings need not end in a null, so one is written here. The index is held
            // to 63, the last place in the buffer.
            port[std::min<DWORD>(portSize, sizeof port - 1)] = 0;
            unsigned n = 0;
            if (std::sscanf(port, "COM%u", &n) == 1) coms[n] = device;
        }
        RegCloseKey(key);
    }
    // Friendly names, where the system has them.
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            char friendly[256] = "";
            if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                                   reinterpret_cast<BYTE *>(friendly), sizeof friendly, nullptr)) {
                // A device without a friendly name keeps the device path from the first pass, if
                // it had one.
                continue;
            }
            HKEY device = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            // This call reports failure with INVALID_HANDLE_VALUE, not with null.
            if (device == INVALID_HANDLE_VALUE) continue;
            char port[64] = "";
            // One byte less than the zero-filled buffer, so the text stays terminated whatever the
            // registry holds.
            DWORD size = sizeof port - 1;
            DWORD type = 0;
            if (RegQueryValueExA(device, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(port), &size) ==
                ERROR_SUCCESS) {
                unsigned n = 0;
                // The device class also covers printer ports; a name such as LPT1 does not match
                // and is passed over.
                if (std::sscanf(port, "COM%u", &n) == 1) coms[n] = friendly;
            }
            RegCloseKey(device);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    if (coms.empty()) std::printf("no COM port found\n");
    for (auto const &[n, text] : coms) std::printf("COM%-4u %s\n", n, text.c_str());
    if (UnderWine()) std::printf("under Wine: COMn is $WINEPREFIX/dosdevices/comN, a link to a device\n");
    return kExitOk;
}

int RunWithTrace(std::string const &path, std::vector<std::string> const &rest) {
    // The library reads QUELTO_TRACE when it is loaded: run again with it set.
    if (!SetEnvironmentVariableA("QUELTO_TRACE", path.c_str())) {
        std::fprintf(stderr, "quelto: cannot set QUELTO_TRACE\n");
        return kExitUsage;
    }
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string line = "\"" + std::string(self) + "\"";
    for (std::string const &word : rest) {
        std::string quoted = "\"";
        // Counts the backslashes just before the current character. The usual Windows argument
        // rules treat them as escapes only in front of a quote, so a\"b is written a\\\"b, while
        // the backslashes inside C:\dir stay single.
        std::size_t slashes = 0;
        for (char const c : word) {
            if (c == '\\') {
                ++slashes;
            } else if (c == '"') {
                quoted.append(slashes + 1, '\\');
                slashes = 0;
            } else {
                slashes = 0;
            }
            quoted += c;
        }
        quoted.append(slashes, '\\');
        line += " " + quoted + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The null environment makes the child inherit this process's own, with the variable set
    // above.
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "quelto: cannot run again with the trace: %s\n", ErrorText(GetLastError()).c_str());
        return kExitUsage;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays the result if the child's exit code cannot be read.
    DWORD code = kExitUsage;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace quelto_tool
