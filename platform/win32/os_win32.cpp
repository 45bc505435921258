// Win32 backend: memory, synchronisation, time, and modules.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/test_hooks.h"

namespace quelto::os {

static_assert(sizeof(LONG) == sizeof(std::int32_t));

MemHandle MemAlloc(std::size_t bytes) {
    // Asked before GlobalAlloc, so a planned failure gives the same null as a real one and leaves
    // the block count as it was.
    if (AllocationPlannedToFail()) return nullptr;
    // The handle of a moveable block is no address: MemLock turns it into one, and the bytes start
    // as zero.
    MemHandle const block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (block != nullptr) CountBlockTaken();
    return block;
}
void *MemLock(MemHandle block) { return GlobalLock(block); }
// True means that another MemLock still holds the block; the unlock that brings the lock count to
// zero returns false, as a failed one does.
bool MemUnlock(MemHandle block) { return GlobalUnlock(block) != 0; }
MemHandle MemFree(MemHandle block) {
    // GlobalFree returns null on success and the handle itself on failure, so null counts a block
    // down unless null was passed in.
    MemHandle const left = GlobalFree(block);
    if (block != nullptr && left == nullptr) CountBlockFreed();
    return left;
}

void TellUser(char const *line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    char text[1024];
    std::snprintf(text, sizeof text, "%s\n", line);
    OutputDebugStringA(text);
}

std::uint32_t LastError() { return GetLastError(); }

void ErrorText(std::uint32_t code, char *text, std::size_t room) {
    if (room == 0) return;
    // Inserts are ignored because no arguments are passed for them. The length n leaves out the
    // terminator, so text[end] stays inside the buffer; "Access is denied.\r\n" ends up as "Access
    // is denied".
    DWORD const n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   static_cast<DWORD>(room), nullptr);
    std::size_t end = n;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.'))
        --end;
    if (n == 0) {
        lstrcpynA(text, "unknown error", static_cast<int>(room));
    } else {
        text[end] = 0;
    }
}

void UtcNowText(char *text, std::size_t room) {
    if (room == 0) return;
    SYSTEMTIME t;
    GetSystemTime(&t);
    char buffer[32];
    wsprintfA(buffer, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    lstrcpynA(text, buffer, static_cast<int>(room));
}

// Manual reset, unset at first: once set, the event lets every waiter through until EventReset.
Handle EventCreate() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
void EventSet(Handle event) { SetEvent(event); }
void EventReset(Handle event) { ResetEvent(event); }
bool EventWait(Handle event, std::uint32_t waitMs) { return WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0; }
Handle MutexCreate() { return CreateMutexA(nullptr, FALSE, nullptr); }
bool MutexLock(Handle mutex, std::uint32_t waitMs) {
    DWORD const r = WaitForSingleObject(mutex, waitMs);
    // An abandoned mutex, whose owner ended without releasing it, now belongs to the caller as
    // well, so it counts as locked and needs its MutexUnlock.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}
void MutexUnlock(Handle mutex) { ReleaseMutex(mutex); }
void HandleClose(Handle handle) { CloseHandle(handle); }

namespace {
SRWLOCK monitorLock = SRWLOCK_INIT;
CONDITION_VARIABLE monitorCondition = CONDITION_VARIABLE_INIT;
}  // namespace

void MonitorEnter() { AcquireSRWLockExclusive(&monitorLock); }
void MonitorExit() { ReleaseSRWLockExclusive(&monitorLock); }
void MonitorWait() { SleepConditionVariableSRW(&monitorCondition, &monitorLock, INFINITE, 0); }
void MonitorWakeAll() { WakeAllConditionVariable(&monitorCondition); }

namespace {
// Shared by the creator and the new thread. It must outlive the thread, so ThreadJoin frees it
// only after the wait.
struct ThreadRecord {
    HANDLE h;
    ThreadMain main;
    void *argument;
    bool discarded;
};

DWORD WINAPI ThreadStart(LPVOID p) {
    auto *t = static_cast<ThreadRecord *>(p);
    if (!t->discarded) t->main(t->argument);
    return 0;
}
}  // namespace

Thread ThreadCreate(ThreadMain main, void *argument) {
    if (ThreadCreationPlannedToFail()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto *t = static_cast<ThreadRecord *>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadRecord)));
    if (t == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // HeapAlloc sets none
        return nullptr;
    }
    *t = ThreadRecord{nullptr, main, argument, false};
    t->h = CreateThread(nullptr, 0, ThreadStart, t, CREATE_SUSPENDED, nullptr);
    if (t->h == nullptr) {
        HeapFree(GetProcessHeap(), 0, t);
        return nullptr;
    }
    return t;
}
void ThreadRelease(Thread thread) { ResumeThread(static_cast<ThreadRecord *>(thread)->h); }
void ThreadJoin(Thread thread) {
    auto *t = static_cast<ThreadRecord *>(thread);
    WaitForSingleObject(t->h, INFINITE);
    CloseHandle(t->h);
    HeapFree(GetProcessHeap(), 0, t);
}
void ThreadDiscard(Thread thread) {
    auto *t = static_cast<ThreadRecord *>(thread);
    t->discarded = true;  // read by the thread only once it is resumed
    ResumeThread(t->h);
    ThreadJoin(thread);
}

std::int32_t AtomicIncrement(std::int32_t volatile *value) {
    return InterlockedIncrement(reinterpret_cast<LONG volatile *>(value));
}
std::int32_t AtomicDecrement(std::int32_t volatile *value) {
    return InterlockedDecrement(reinterpret_cast<LONG volatile *>(value));
}

std::uint32_t MonotonicMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; compare two
    // readings by their unsigned difference.
    return static_cast<std::uint32_t>(static_cast<ULONGLONG>(now.QuadPart) * 1000u /
                                      static_cast<ULONGLONG>(frequency.QuadPart));
}

std::uint32_t TickCount() { return TickCountFrom(MonotonicMs()); }

std::uint64_t MonotonicNs() {
    LARGE_INTEGER f, now;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&now);
    auto const ticks = static_cast<ULONGLONG>(now.QuadPart);
    auto const perSecond = static_cast<ULONGLONG>(f.QuadPart);
    // Whole seconds and the rest are scaled apart, since ticks times 10^9 would overflow 64 bits
    // within about half an hour at 10 MHz. At that rate 25,000,003 ticks give 2 s plus 500,000,300
    // ns.
    return ticks / perSecond * 1000000000u + ticks % perSecond * 1000000000u / perSecond;
}

std::uint64_t ProcessCpuNs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto const join = [](FILETIME t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    return (join(kernel) + join(user)) * 100u;  // 100 ns units
}

std::uint64_t ResidentBytes() {
    // Bound by name: older import libraries know it only in psapi.dll.
    using Query = BOOL(WINAPI *)(HANDLE, PROCESS_MEMORY_COUNTERS *, DWORD);
    Query query = nullptr;
    if (FARPROC const f = GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo")) {
        std::memcpy(&query, &f, sizeof query);
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (query == nullptr || !query(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

std::uint32_t OpenDescriptors() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

std::uint64_t RaiseDescriptorLimit(std::uint64_t wanted) { return wanted; }  // no such limit

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {
// Idle high-resolution timers, for the pauses of any thread.
std::atomic<HANDLE> sleepTimers[64];

// The exchange empties the slot in one step, so two threads can't take the same timer. The result
// is null when no timer is idle and the system can't make one, and SleepMs then falls back to
// Sleep.
HANDLE TakeSleepTimer() {
    for (std::atomic<HANDLE> &slot : sleepTimers) {
        if (HANDLE const h = slot.exchange(nullptr)) return h;
    }
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

// Call it once the wait is over, as the next taker sets the timer anew. With all 64 slots full the
// timer is closed instead.
void GiveBackSleepTimer(HANDLE timer) {
    for (std::atomic<HANDLE> &slot : sleepTimers) {
        HANDLE none = nullptr;
        if (slot.compare_exchange_strong(none, timer)) return;
    }
    CloseHandle(timer);
}
}  // namespace

void SleepMs(std::uint32_t ms) {
    if (SleptOnVirtualClock(ms)) return;
    if (ms == 0) {
        return;
    }
    // Sleep() on Windows moves in steps of the system timer (often 15.6 ms);
    // a high-resolution timer keeps short pauses close to their length.
    // Timers are kept for the next pause rather than made for each one: every
    // making and closing is a call into the system.
    HANDLE timer = TakeSleepTimer();
    if (timer != nullptr) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
        bool const set = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
        if (set) WaitForSingleObject(timer, INFINITE);
        GiveBackSleepTimer(timer);
        if (set) return;
    }
    Sleep(ms);
}

void ReleaseSleepTimers() {
    for (std::atomic<HANDLE> &slot : sleepTimers) {
        if (HANDLE const h = slot.exchange(nullptr)) CloseHandle(h);
    }
}

void YieldSlice() { SwitchToThread(); }
namespace {
std::atomic<char const *> hiddenModule{nullptr};
}

Module ModuleLoad(const char *name) {
    // The comparison ignores case, and a hidden module gives the same null as a failed load.
    if (char const *hidden = hiddenModule.load(); hidden != nullptr && lstrcmpiA(hidden, name) == 0) {
        return nullptr;
    }
    return LoadLibraryA(name);
}
void *ModuleSymbol(Module module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void ModuleFree(Module module) { FreeLibrary(static_cast<HMODULE>(module)); }
// Keeps the pointer and not a copy, so the string must outlive its use here; null ends the hiding.
void HideModuleForTests(char const *name) { hiddenModule.store(name); }

}  // namespace quelto::os
