// POSIX backend: memory, synchronisation, time, and modules.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/stat.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/os.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/wait_math.h"
#include "platform/test_hooks.h"

namespace quelto::os {

namespace {
// A moveable block: the handle is the header, the lock gives the data.
struct Block {
    std::size_t size;
    // The allocation runs on past this one declared byte. The alignment fixes where the data
    // starts, so the pointer from MemLock suits any ordinary type. Where max_align_t is aligned to
    // 16, data sits at offset 16 and a request for 100 bytes takes 116.
    alignas(std::max_align_t) unsigned char data[1];
};

// A Handle is a bare pointer, so the tag is how HandleClose learns the real type. Object has no
// virtual destructor, so the delete has to go through the exact derived type.
enum class Kind { Event, Mutex };
struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
};
// A manual-reset event, as on Windows.
struct EventObject : Object {
    EventObject() : Object(Kind::Event) {}
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
};
struct MutexObject : Object {
    MutexObject() : Object(Kind::Mutex) {}
    std::recursive_timed_mutex mutex;  // a Win32 mutex may be re-entered by its owner
};

EventObject *AsEvent(Handle h) { return static_cast<EventObject *>(h); }
}  // namespace

MemHandle MemAlloc(std::size_t bytes) {
    if (AllocationPlannedToFail()) return nullptr;
    // calloc gives the zero fill that the header promises. A request for 0 bytes still gets a
    // header, and so a handle that is not null.
    auto *block = static_cast<Block *>(std::calloc(1, offsetof(Block, data) + bytes));
    if (block != nullptr) {
        block->size = bytes;
        CountBlockTaken();
    }
    return block;
}
void *MemLock(MemHandle block) { return block == nullptr ? nullptr : static_cast<Block *>(block)->data; }
bool MemUnlock(MemHandle block) { return block != nullptr; }
MemHandle MemFree(MemHandle block) {
    // A null handle was never counted as taken, so it is not counted as freed either.
    if (block != nullptr) CountBlockFreed();
    std::free(block);
    return nullptr;
}

std::uint32_t LastError() { return static_cast<std::uint32_t>(errno); }

namespace {
// strerror_r, callable from any thread: the GNU one gives its text, the
// POSIX one fills the buffer and says whether it did.
[[maybe_unused]] char const *ErrorWords(char const *text, char const *) { return text; }
// The return type of strerror_r picks the overload: int here, a char pointer above. One of the two
// is therefore unused in any given build.
[[maybe_unused]] char const *ErrorWords(int failed, char const *buffer) { return failed == 0 ? buffer : "unknown error"; }
}  // namespace

void ErrorText(std::uint32_t code, char *text, std::size_t room) {
    if (room == 0) return;
    char words[160] = "";
    std::snprintf(text, room, "%s", ErrorWords(::strerror_r(static_cast<int>(code), words, sizeof words), words));
}

void TellUser(char const *line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

void UtcNowText(char *text, std::size_t room) {
    if (room == 0) return;
    std::time_t const now = std::time(nullptr);
    std::tm utc{};
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it is
    // emptied. The full form needs 20 bytes with its terminator.
    if (::gmtime_r(&now, &utc) == nullptr || std::strftime(text, room, "%Y-%m-%d %H:%M:%S", &utc) == 0) text[0] = 0;
}

Handle EventCreate() { return new (std::nothrow) EventObject; }
void EventSet(Handle event) {
    EventObject *e = AsEvent(event);
    {
        // The flag changes under the lock, so a waiter cannot test it, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> const hold(e->lock);
        e->signalled = true;
    }
    e->changed.notify_all();
}
void EventReset(Handle event) {
    EventObject *e = AsEvent(event);
    std::lock_guard<std::mutex> const hold(e->lock);
    e->signalled = false;
}
bool EventWait(Handle event, std::uint32_t waitMs) {
    EventObject *e = AsEvent(event);
    std::unique_lock<std::mutex> hold(e->lock);
    if (waitMs == kWaitForever) {
        // The predicate covers false wake-ups and an event that was set before the wait began.
        // Waiting does not clear the flag; that is left to EventReset.
        e->changed.wait(hold, [e] { return e->signalled; });
        return true;
    }
    // Gives the flag's state when the wait ends, so waitMs 0 simply asks whether the event is set.
    return e->changed.wait_for(hold, std::chrono::milliseconds(waitMs), [e] { return e->signalled; });
}

Handle MutexCreate() { return new (std::nothrow) MutexObject; }
bool MutexLock(Handle mutex, std::uint32_t waitMs) {
    auto *m = static_cast<MutexObject *>(mutex);
    if (waitMs == kWaitForever) {
        // The owner gets through again at once, but each successful lock needs an unlock of its
        // own.
        m->mutex.lock();
        return true;
    }
    if (waitMs == 0) return m->mutex.try_lock();
    return m->mutex.try_lock_for(std::chrono::milliseconds(waitMs));
}
void MutexUnlock(Handle mutex) { static_cast<MutexObject *>(mutex)->mutex.unlock(); }
void HandleClose(Handle handle) {
    auto *o = static_cast<Object *>(handle);
    if (o == nullptr) return;
    if (o->kind == Kind::Event) {
        delete static_cast<EventObject *>(o);
    } else {
        delete static_cast<MutexObject *>(o);
    }
}

namespace {
// Built on first use, which the language makes safe between threads, so code that runs during
// static initialisation can use it too.
std::mutex &MonitorLock() {
    static std::mutex lock;
    return lock;
}
std::condition_variable &MonitorCondition() {
    static std::condition_variable condition;
    return condition;
}
}  // namespace

void MonitorEnter() { MonitorLock().lock(); }
void MonitorExit() { MonitorLock().unlock(); }
void MonitorWait() {
    // Adopts the mutex that MonitorEnter locked; release() below then drops ownership without
    // unlocking. Otherwise the destructor would unlock it and the caller's MonitorExit would do so
    // a second time. There is no predicate here, so callers must test their own condition again
    // after each return.
    std::unique_lock<std::mutex> held(MonitorLock(), std::adopt_lock);
    MonitorCondition().wait(held);
    held.release();
}
void MonitorWakeAll() { MonitorCondition().notify_all(); }

namespace {
// A thread waits at its gate until it is released (or discarded).
struct ThreadObject {
    ThreadMain main;
    void *argument;
    pthread_t id;
    std::mutex lock;
    std::condition_variable opened;
    // True once the gate is open, for a discard as well; discarded then tells the thread whether
    // to run. Both are guarded by lock.
    bool released = false;
    bool discarded = false;
};

void *ThreadStart(void *p) {
    auto *t = static_cast<ThreadObject *>(p);
    {
        std::unique_lock<std::mutex> hold(t->lock);
        t->opened.wait(hold, [t] { return t->released; });
        if (t->discarded) return nullptr;
    }
#if defined(__linux__)
    // A worker paces the line with short sleeps; the default slack of 50 us
    // would add to every one of them.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    t->main(t->argument);
    return nullptr;
}

void OpenGate(ThreadObject *t, bool discard) {
    {
        // Both flags are set under one lock, so a thread that sees the gate open also sees whether
        // it was discarded.
        std::lock_guard<std::mutex> const hold(t->lock);
        t->released = true;
        t->discarded = discard;
    }
    t->opened.notify_all();
}
}  // namespace

// pthread_create gives its error and leaves errno alone: the caller reads LastError().
Thread ThreadCreate(ThreadMain main, void *argument) {
    if (ThreadCreationPlannedToFail()) {
        errno = EAGAIN;
        return nullptr;
    }
    auto *t = new (std::nothrow) ThreadObject;
    if (t == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    t->main = main;
    t->argument = argument;
    if (int const failed = ::pthread_create(&t->id, nullptr, ThreadStart, t); failed != 0) {
        // No thread was started, so nothing else can be using t. errno is set after the delete,
        // which might otherwise disturb it.
        delete t;
        errno = failed;
        return nullptr;
    }
    return t;
}
void ThreadRelease(Thread thread) { OpenGate(static_cast<ThreadObject *>(thread), false); }
void ThreadJoin(Thread thread) {
    auto *t = static_cast<ThreadObject *>(thread);
    ::pthread_join(t->id, nullptr);
    // Only after the join: until it ends, the thread may still use the lock and condition inside
    // t.
    delete t;
}
void ThreadDiscard(Thread thread) {
    // The gate has to open first, or the join would wait forever.
    OpenGate(static_cast<ThreadObject *>(thread), true);
    ThreadJoin(thread);
}

std::int32_t AtomicIncrement(std::int32_t volatile *value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
std::int32_t AtomicDecrement(std::int32_t volatile *value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

std::uint32_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits and then cut to 32, which gives the wrap: 4294968 s is 4294968000 ms and
    // comes out as 704.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

std::uint32_t TickCount() { return TickCountFrom(MonotonicMs()); }

std::uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t ProcessCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t ResidentBytes() {
    // The second field of statm: resident pages.
    unsigned long long size = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    int const got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

std::uint32_t OpenDescriptors() {
    DIR *d = ::opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    std::uint32_t n = 0;
    while (dirent const *e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    // With descriptors 0, 1 and 2 open, the listing also shows the one opendir holds: 4 counted, 3
    // returned.
    return n - 1;  // less the directory's own
}

std::uint64_t RaiseDescriptorLimit(std::uint64_t wanted) {
    rlimit r;
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < wanted) {
        rlimit raised = r;
        // Capped at the hard limit: with 1024 soft and 4096 hard, wanting 10000 gives 4096 and
        // wanting 2000 gives 2000. If setrlimit refuses, r keeps the old limit, which is what gets
        // reported.
        raised.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max >= wanted ? wanted : r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    return r.rlim_cur == RLIM_INFINITY ? ~std::uint64_t{0} : static_cast<std::uint64_t>(r.rlim_cur);
}

int PollFor(pollfd *fds, nfds_t count, std::uint64_t waitMs) {
    if (waitMs == kPollForever) {
        int r;
        do {
            r = ::poll(fds, count, -1);
        } while (r < 0 && errno == EINTR);
        return r;
    }
    // A fixed deadline, so polls restarted after a signal do not lengthen the wait.
    std::uint64_t const deadline = MonotonicNs() + waitMs * 1000000u;
    for (;;) {
        std::uint64_t const now = MonotonicNs();
        // Once the deadline has passed this still polls with 0, so waitMs 0 checks the descriptors
        // once.
        int const r = ::poll(fds, count, now < deadline ? PollSliceMs(deadline - now) : 0);
        if (r > 0 || (r < 0 && errno != EINTR)) return r;
        // An empty slice is a time-out only when the deadline has been reached; otherwise the loop
        // goes round again.
        if (r == 0 && MonotonicNs() >= deadline) return 0;
    }
}

void ReleaseSleepTimers() {}  // a sleep here needs no object

void SleepMs(std::uint32_t ms) {
    if (SleptOnVirtualClock(ms)) return;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Carries into the seconds: 1500 ms from 10.7 s gives 11 s and 1200000000 ns, which becomes
    // 12.2 s.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // clock_nanosleep returns its error instead of setting errno. The end time is absolute, so
    // resuming after a signal adds nothing to the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void YieldSlice() { sched_yield(); }
namespace {
std::atomic<char const *> hiddenModule{nullptr};
// The built-in socket library stands for the system's socket library.
char builtinSocketLibrary;
}  // namespace

Module ModuleLoad(const char *name) {
    // Tested before the built-in library, so that one can be hidden too.
    if (char const *hidden = hiddenModule.load(); hidden != nullptr && strcasecmp(hidden, name) == 0) {
        return nullptr;
    }
    if (strcasecmp(name, kSocketLibraryName) == 0) {
        // Only the address matters: it is a handle that ModuleSymbol and ModuleFree recognise, and
        // it must not reach dlsym or dlclose.
        return &builtinSocketLibrary;
    }
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}
void *ModuleSymbol(Module module, const char *name) {
    if (module == &builtinSocketLibrary) {
        return SocketEntryPoint(name);
    }
    return dlsym(module, name);
}
void ModuleFree(Module module) {
    if (module != nullptr && module != &builtinSocketLibrary) {
        dlclose(module);
    }
}
// Stores the pointer, not a copy, so the string must stay valid until another name or null
// replaces it.
void HideModuleForTests(char const *name) { hiddenModule.store(name); }

}  // namespace quelto::os
