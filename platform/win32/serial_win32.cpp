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
HANDLE AsHandle(Port port) { return static_cast<HANDLE>(port); }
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
}  // namespace

Port SerialOpen(const char *name) {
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
    // Input waits are WaitCommEvent on arriving characters.
    SetCommMask(h, EV_RXCHAR);
    return h;
}

void SerialClose(Port port) { CloseHandle(AsHandle(port)); }

bool SerialSetQueues(Port port, std::uint32_t inBytes, std::uint32_t outBytes) {
    return SetupComm(AsHandle(port), inBytes, outBytes) != 0;
}

bool SerialPurge(Port port, std::uint32_t flags) {
    // Written bytes are never discarded: a driver may still hold some of a
    // completed write (Wine on a pty flushes its unsent output), and the
    // request would go out cut short. Only input is aborted and cleared.
    return PurgeComm(AsHandle(port), flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
}

bool SerialSetImmediateTimeouts(Port port) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    return SetCommTimeouts(AsHandle(port), &t) != 0;
}

bool SerialSetState(Port port, LineSettings const &settings) {
    DCB dcb;
    std::memcpy(&dcb, &settings, sizeof dcb);
    return SetCommState(AsHandle(port), &dcb) != 0;
}

bool SerialSignal(Port port, LineSignal signal) {
    DWORD function = SETDTR;
    switch (signal) {
        case LineSignal::SetDtr: function = SETDTR; break;
        case LineSignal::ClearDtr: function = CLRDTR; break;
        case LineSignal::SetRts: function = SETRTS; break;
        case LineSignal::ClearRts: function = CLRRTS; break;
    }
    return EscapeCommFunction(AsHandle(port), function) != 0;
}

bool SerialQueues(Port port, std::uint32_t *inBytes, std::uint32_t *outBytes) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(AsHandle(port), &errors, &status)) {
        return false;
    }
    if (inBytes != nullptr) *inBytes = status.cbInQue;
    if (outBytes != nullptr) *outBytes = status.cbOutQue;
    return true;
}

std::int32_t SerialWrite(Port port, Overlapped &overlapped, void const *bytes, std::uint32_t count) {
    HANDLE h = AsHandle(port);
    OVERLAPPED *o = AsOverlapped(overlapped);
    DWORD done = 0;
    BOOL const started = WriteFile(h, bytes, count, &done, o);
    return Complete(h, o, started, done);
}

std::int32_t SerialRead(Port port, Overlapped &overlapped, void *buffer, std::uint32_t count) {
    HANDLE h = AsHandle(port);
    OVERLAPPED *o = AsOverlapped(overlapped);
    DWORD done = 0;
    BOOL const started = ReadFile(h, buffer, count, &done, o);
    return Complete(h, o, started, done);
}

bool SerialWaitInput(Port port, Overlapped &overlapped, std::uint32_t waitMs) {
    HANDLE h = AsHandle(port);
    std::uint32_t queued = 0;
    if (!SerialQueues(port, &queued, nullptr)) {
        return false;
    }
    if (queued > 0 || waitMs == 0) {
        return queued > 0;
    }
    OVERLAPPED *o = AsOverlapped(overlapped);
    ResetEvent(o->hEvent);
    DWORD mask = 0;
    if (WaitCommEvent(h, &mask, o)) {
        return SerialQueues(port, &queued, nullptr) && queued > 0;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        // No event wait on this port: pause briefly rather than spin.
        Sleep(waitMs < 5 ? waitMs : 5);
        return SerialQueues(port, &queued, nullptr) && queued > 0;
    }
    // Bytes that arrived just before the wait began raise no event.
    if (!(SerialQueues(port, &queued, nullptr) && queued > 0)) {
        WaitForSingleObject(o->hEvent, waitMs);
    }
    // Setting the mask again ends a wait that is still pending.
    SetCommMask(h, EV_RXCHAR);
    DWORD ignored = 0;
    GetOverlappedResult(h, o, &ignored, TRUE);
    return SerialQueues(port, &queued, nullptr) && queued > 0;
}

}  // namespace quelto::os
