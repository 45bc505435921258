// Win32 backend: the COM port, opened for overlapped I/O; every operation
// waits for its own completion.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/os.h"

namespace quelto::os {

static_assert(sizeof(LineSettings) == sizeof(DCB));
static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED));
static_assert(offsetof(Overlapped, hEvent) == offsetof(OVERLAPPED, hEvent));

namespace {
// The port, and the one byte that a wait for input may have read already.
struct Win32Port {
    HANDLE h;
    int heldByte;  // -1: none
};
Win32Port *AsPort(Port port) {
    return port == nullptr || port == kInvalidHandle ? nullptr : static_cast<Win32Port *>(port);
}
HANDLE AsHandle(Port port) {
    Win32Port *p = AsPort(port);
    return p != nullptr ? p->h : INVALID_HANDLE_VALUE;
}
OVERLAPPED *AsOverlapped(Overlapped &o) { return reinterpret_cast<OVERLAPPED *>(&o); }

void ClearErrors(HANDLE h) {
    DWORD errors = 0;
    COMSTAT status;
    ClearCommError(h, &errors, &status);
}

// Completes an overlapped read or write that WriteFile/ReadFile began.
std::int32_t Complete(HANDLE h, OVERLAPPED *o, BOOL started, DWORD done) {
    if (started) {
        return static_cast<std::int32_t>(done);
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        ClearErrors(h);
        return 0;
    }
    for (;;) {
        if (GetOverlappedResult(h, o, &done, TRUE)) {
            return static_cast<std::int32_t>(done);
        }
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            ClearErrors(h);
            return static_cast<std::int32_t>(done);
        }
    }
}

bool SetTimeouts(HANDLE h, DWORD interval, DWORD total) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutConstant = total;
    return SetCommTimeouts(h, &t) != 0;
}
}  // namespace

void PortDescribe(const char *name, char *text, std::size_t room) {
    if (room != 0) lstrcpynA(text, name, static_cast<int>(room));
}

Port PortOpen(const char *name) {
    // Ports from COM10 up exist only in the device namespace; the prefix is
    // harmless for the lower ones but kept to the names that need it.
    char device[32];
    int number = 0;
    if (std::sscanf(name, "COM%d", &number) == 1 && number >= 10) {
        std::snprintf(device, sizeof device, "\\\\.\\%s", name);
    } else {
        lstrcpynA(device, name, sizeof device);
    }
    HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return kInvalidHandle;
    }
    auto *port = static_cast<Win32Port *>(HeapAlloc(GetProcessHeap(), 0, sizeof(Win32Port)));
    if (port == nullptr) {
        CloseHandle(h);
        return kInvalidHandle;
    }
    *port = Win32Port{h, -1};
    return port;
}

void PortClose(Port port) {
    if (Win32Port *p = AsPort(port)) {
        CloseHandle(p->h);
        HeapFree(GetProcessHeap(), 0, p);
    }
}

bool PortSetQueues(Port port, std::uint32_t inBytes, std::uint32_t outBytes) {
    return SetupComm(AsHandle(port), inBytes, outBytes) != 0;
}

bool PortPurge(Port port, std::uint32_t flags) {
    // Written bytes are never discarded: a driver may still hold some of a
    // completed write (Wine on a pty flushes its unsent output), and the
    // request would go out cut short. Only input is aborted and cleared.
    Win32Port *p = AsPort(port);
    if (p == nullptr) return false;
    if ((flags & PURGE_RXCLEAR) != 0) p->heldByte = -1;
    return PurgeComm(p->h, flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
}

bool PortSetImmediateTimeouts(Port port) { return SetTimeouts(AsHandle(port), MAXDWORD, 0); }

bool PortSetState(Port port, LineSettings const &settings) {
    DCB dcb;
    std::memcpy(&dcb, &settings, sizeof dcb);
    return SetCommState(AsHandle(port), &dcb) != 0;
}

bool PortSignal(Port port, LineSignal signal) {
    DWORD function = SETDTR;
    switch (signal) {
        case LineSignal::SetDtr: function = SETDTR; break;
        case LineSignal::ClearDtr: function = CLRDTR; break;
        case LineSignal::SetRts: function = SETRTS; break;
        case LineSignal::ClearRts: function = CLRRTS; break;
    }
    return EscapeCommFunction(AsHandle(port), function) != 0;
}

bool PortQueues(Port port, std::uint32_t *inBytes, std::uint32_t *outBytes) {
    Win32Port *p = AsPort(port);
    DWORD errors = 0;
    COMSTAT status{};
    if (p == nullptr || !ClearCommError(p->h, &errors, &status)) {
        return false;
    }
    if (inBytes != nullptr) *inBytes = status.cbInQue + (p->heldByte >= 0 ? 1u : 0u);
    if (outBytes != nullptr) *outBytes = status.cbOutQue;
    return true;
}

std::int32_t PortWrite(Port port, Overlapped &overlapped, void const *bytes, std::uint32_t count) {
    HANDLE h = AsHandle(port);
    OVERLAPPED *o = AsOverlapped(overlapped);
    DWORD done = 0;
    BOOL const started = WriteFile(h, bytes, count, &done, o);
    return Complete(h, o, started, done);
}

std::int32_t PortRead(Port port, Overlapped &overlapped, void *buffer, std::uint32_t count) {
    Win32Port *p = AsPort(port);
    if (p == nullptr || count == 0) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    std::int32_t held = 0;
    if (p->heldByte >= 0) {
        out[0] = static_cast<unsigned char>(p->heldByte);
        p->heldByte = -1;
        held = 1;
        if (--count == 0) return held;
        std::uint32_t waiting = 0;
        if (!PortQueues(port, &waiting, nullptr) || waiting == 0) return held;
        if (waiting < count) count = waiting;
    }
    OVERLAPPED *o = AsOverlapped(overlapped);
    DWORD done = 0;
    BOOL const started = ReadFile(p->h, out + held, count, &done, o);
    return held + Complete(p->h, o, started, done);
}

InputWait PortWaitInput(Port port, Overlapped &overlapped, std::uint32_t waitMs) {
    Win32Port *p = AsPort(port);
    std::uint32_t queued = 0;
    // The driver no longer answers for a device that has gone away.
    if (p == nullptr || !PortQueues(port, &queued, nullptr)) return InputWait::Gone;
    if (queued > 0) return InputWait::Ready;
    if (waitMs == 0) return InputWait::TimedOut;
    // A read of one byte with a total time-out blocks in the driver until a
    // byte arrives or the time is up; the byte is held for the next read.
    // (Waiting on EV_RXCHAR would serve too, but Wine completes such a wait
    // at once on a pty.)
    if (!SetTimeouts(p->h, 0, waitMs < MAXDWORD ? waitMs : MAXDWORD - 1)) return InputWait::Gone;
    unsigned char byte = 0;
    OVERLAPPED *o = AsOverlapped(overlapped);
    DWORD done = 0;
    BOOL const started = ReadFile(p->h, &byte, 1, &done, o);
    std::int32_t const got = Complete(p->h, o, started, done);
    SetTimeouts(p->h, MAXDWORD, 0);
    if (got == 1) {
        p->heldByte = byte;
        return InputWait::Ready;
    }
    return PortQueues(port, &queued, nullptr) ? InputWait::TimedOut : InputWait::Gone;
}

}  // namespace quelto::os
