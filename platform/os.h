// The operating-system boundary. Everything outside platform/ reaches the OS
// through this header only; platform/win32 and platform/posix implement it.
// It translates, it does not decide: protocol rules live in link/ and above.
//
// Threads: every function may be called from any thread. A port or a socket
// is used by one thread at a time (the handle's rule); the clocks, events,
// mutexes and threads are safe to share.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define QUELTO_OS_CALL __stdcall
#else
#define QUELTO_OS_CALL
#endif

namespace quelto::os {

// ---- Memory blocks: moveable, zero-filled, locked for their whole life.
using MemHandle = void *;
MemHandle MemAlloc(std::size_t bytes);  // null on failure
void *MemLock(MemHandle block);         // null on failure
bool MemUnlock(MemHandle block);
MemHandle MemFree(MemHandle block);  // null when the block was freed
// Both steps of taking a block: its data, with its handle in *block; null,
// with nothing left allocated, when allocating or locking fails.
inline void *MemTake(std::size_t bytes, MemHandle *block) {
    *block = MemAlloc(bytes);
    if (*block == nullptr) return nullptr;
    void *const data = MemLock(*block);
    if (data == nullptr) {
        MemFree(*block);
        *block = nullptr;
    }
    return data;
}
// And of giving it back: what MemFree returns.
inline MemHandle MemGiveBack(MemHandle block) {
    MemUnlock(block);
    return MemFree(block);
}
// Tests only: makes the nth MemAlloc from now fail (0: none), so that the
// failure paths can be run; and counts the blocks allocated and not yet
// freed, so that a test can show that every path frees what it took.
void FailMemAllocForTests(std::uint32_t nth);
std::int32_t MemBlocksHeldForTests();

// ---- Errors: the system's code of the last failed call on this thread
// (GetLastError, errno), kept to explain a failure, and its text.
std::uint32_t LastError();
void ErrorText(std::uint32_t code, char *text, std::size_t room);
// The time of day now, UTC, as "2027-01-02 13:15:40", for a record a person reads.
void UtcNowText(char *text, std::size_t room);
// One line for the person running the host program, who asked for something
// that cannot be done: on standard error, and on Win32 to the debugger too
// (a program with a window has no standard error to see).
void TellUser(char const *line);

// ---- Events, mutexes, atomics.
using Handle = void *;
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

Handle EventCreate();  // manual reset, not signalled, unnamed; null on failure
void EventSet(Handle event);
void EventReset(Handle event);
bool EventWait(Handle event, std::uint32_t waitMs);  // true when signalled
Handle MutexCreate();                                // unnamed, not owned; null on failure
bool MutexLock(Handle mutex, std::uint32_t waitMs);  // true when taken; the owner may take it again
void MutexUnlock(Handle mutex);
void HandleClose(Handle handle);                             // an event or a mutex
std::int32_t AtomicIncrement(std::int32_t volatile *value);  // returns the new value
std::int32_t AtomicDecrement(std::int32_t volatile *value);

// ---- One lock with a condition for the whole process, for waits on state
// kept in a record rather than in an object of its own: a handle's
// finalisation waits for the calls still inside it before it closes their
// events and mutex. Made statically, usable at any time, never closed.
void MonitorEnter();
void MonitorExit();
void MonitorWait();  // held: lets go, sleeps until woken, takes it again
void MonitorWakeAll();

// ---- Threads, created before they run: a thread starts only when released
// (Win32: created suspended and resumed; POSIX: it waits at a start gate).
using Thread = void *;
using ThreadMain = void (*)(void *argument);
Thread ThreadCreate(ThreadMain main, void *argument);  // null on failure, with LastError() set
// Tests only: makes the nth ThreadCreate from now fail (0: none).
void FailThreadCreateForTests(std::uint32_t nth);
void ThreadRelease(Thread thread);  // lets it run
void ThreadJoin(Thread thread);     // waits until it has ended, then frees it
void ThreadDiscard(Thread thread);  // one never released: it ends without running, and is freed

// ---- Host files, with the meaning of the old-style Win32 file calls
// (_lopen, _lcreat, _llseek, _lread, _lwrite, _lclose). A file is a 32-bit
// number; kNoFile (HFILE_ERROR) when none is open.
using File = std::int32_t;
constexpr File kNoFile = -1;
constexpr std::uint32_t kFileError = 0xFFFFFFFFu;  // what a failed read, write or seek returns
enum class SeekFrom : int { Start = 0, Current = 1, End = 2 };
File FileOpenRead(char const *path);       // an existing file (no directory), for reading only
File FileOpenReadWrite(char const *path);  // an existing file, for reading and writing
File FileCreate(char const *path);         // a new file, or an existing one emptied; read and write
// The new position from the start, or kFileError.
std::uint32_t FileSeek(File file, std::int32_t offset, SeekFrom from);
// Bytes moved (fewer at the end of the file), or kFileError.
std::uint32_t FileRead(File file, void *buffer, std::uint32_t count);
std::uint32_t FileWrite(File file, void const *bytes, std::uint32_t count);
// Cuts the file (or extends it) to length bytes; true when done.
bool FileSetLength(File file, std::uint32_t length);
// A file on a disk, with a length of its own: not a device, a pipe or a FIFO.
bool FileIsRegular(File file);
void FileClose(File file);

// A host file replaced whole: written into a new file beside it, which takes
// its place only once complete, so that a write that does not finish leaves
// the old file as it was. Only a regular file (or a missing one) is replaced
// so; a device, a FIFO, a link that leads nowhere, or a file beside which no
// new one can be made is written in place, as FileOpenReadWrite and then
// FileCreate would.
constexpr std::size_t kReplacementPathRoom = 560;
struct Replacement {
    char temporary[kReplacementPathRoom];  // empty: the target itself is written
    char target[kReplacementPathRoom];     // the file the path names, a link followed
};
// The file to write, with r filled; kNoFile (LastError says why) when even
// the target cannot be opened or created.
File FileOpenReplacement(char const *path, Replacement &r);
// For a file that r names a temporary of: its bytes to the disk, the old
// file's permissions, and into the old file's place. False (LastError says
// why) when it could not: the temporary is removed and the old file stays.
// The file is closed and r emptied either way.
bool FileReplace(File file, Replacement &r);
// Closes the file; a temporary that r names is removed and r emptied.
void FileCloseReplacement(File file, Replacement &r);

// ---- Time. The tick count is a 32-bit millisecond count from a precise
// monotonic clock; it wraps after about 49.7 days like the system's.
std::uint32_t TickCount();
// Shifts the tick count so that it reads `value` now (tests of the wrap).
void SetTickCount(std::uint32_t value);
void SleepMs(std::uint32_t ms);  // blocks for at least ms
void ReleaseSleepTimers();       // at unload: what SleepMs keeps for its next pauses
// Tests and fuzzing: the tick count and SleepMs run on a clock of their own,
// which a sleep moves forward at once (true), or on the system's (false).
// The monotonic clock and the waits for input stay real. One clock for the
// process, the same on every system (platform/test_hooks.cpp).
void UseVirtualClockForTests(bool on);
// Tests: while the virtual clock runs, each SleepMs first calls the observer
// with its length, on the sleeping thread, before the clock moves on (null:
// none). A stand-in of a line sees the pauses between its bytes this way.
using SleepObserver = void (*)(std::uint32_t ms);
void ObserveSleepsForTests(SleepObserver observer);
// Nanoseconds of a monotonic clock, and the CPU time this process has used
// (user and system), for measurements.
std::uint64_t MonotonicNs();
std::uint64_t ProcessCpuNs();
// Also for measurements: the bytes of this process's memory that are
// resident, the descriptors (Win32: handles) it holds, and its limit on
// open descriptors raised to at least wanted where the system has such a
// limit and allows it; the limit in force afterwards (Win32: wanted).
std::uint64_t ResidentBytes();
std::uint32_t OpenDescriptors();
std::uint64_t RaiseDescriptorLimit(std::uint64_t wanted);

// Gives up the rest of this thread's time slice, and no more.
void YieldSlice();

// ---- The list box a host may name for a line's modem dialogue: a window on
// Win32 (its user library is loaded on first use), the QueltoListBox record
// of the public header on POSIX. Each call is one step of the window's own.
using ListBox = void *;
// Appends a line; the number of entries then, or 0 when the list box does not tell.
std::int32_t ListBoxAdd(ListBox box, char const *text);
void ListBoxSelect(ListBox box, std::int32_t index);
void ListBoxRedraw(ListBox box);

// ---- Loadable modules, looked up by name.
using Module = void *;
Module ModuleLoad(const char *name);  // null when missing
void *ModuleSymbol(Module module, const char *name);
void ModuleFree(Module module);
// Makes ModuleLoad fail for this name (null: for none), so that tests can
// show what a handle does without its socket library.
void HideModuleForTests(char const *name);

// ---- Serial port. Records keep the Win32 layouts so that the per-line
// record holds the same fields on every platform.
struct LineSettings {  // layout of the Win32 DCB
    std::uint32_t DCBlength;
    std::uint32_t BaudRate;
    std::uint32_t flags;  // fBinary .. fDummy2 bit fields
    std::uint16_t wReserved;
    std::uint16_t XonLim;
    std::uint16_t XoffLim;
    std::uint8_t ByteSize;
    std::uint8_t Parity;
    std::uint8_t StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    std::uint16_t wReserved1;
};
static_assert(sizeof(LineSettings) == 28);

struct Overlapped {  // layout of the Win32 OVERLAPPED
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    std::uint32_t Offset;
    std::uint32_t OffsetHigh;
    Handle hEvent;
};

// Flag bits of LineSettings::flags, and the values of its byte members.
constexpr std::uint32_t kFlagBinary = 1u << 0;
constexpr std::uint32_t kFlagParity = 1u << 1;
constexpr std::uint32_t kDtrControlEnable = 1u << 4;   // fDtrControl = 1
constexpr std::uint32_t kRtsControlEnable = 1u << 12;  // fRtsControl = 1
constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4;
constexpr std::uint8_t kOneStopBit = 0, kTwoStopBits = 2;

constexpr std::uint32_t kPurgeTxAbort = 1, kPurgeRxAbort = 2, kPurgeTxClear = 4, kPurgeRxClear = 8;
constexpr std::uint32_t kPurgeAll = 15;
enum class LineSignal { SetDtr, ClearDtr, SetRts, ClearRts };

using Port = Handle;  // kInvalidHandle while closed

// Opens "COMn" exclusively for overlapped I/O; kInvalidHandle on failure
// (LastError says why).
Port PortOpen(const char *name);
// What a person knows the port by: "COM7", and on POSIX the device it is
// opened as ("COM7 = /dev/ttyS6").
void PortDescribe(const char *name, char *text, std::size_t room);
void PortClose(Port port);
bool PortSetQueues(Port port, std::uint32_t inBytes, std::uint32_t outBytes);
// Input is discarded; output is never cut short (see PortWrite).
bool PortPurge(Port port, std::uint32_t flags);
// Reads return at once with whatever is held; writes have no time-out.
bool PortSetImmediateTimeouts(Port port);
// On failure LastError() is the system's error, or 0 when the settings are none the driver can take.
bool PortSetState(Port port, LineSettings const &settings);
bool PortSignal(Port port, LineSignal signal);
// Counts of queued input and output bytes; also clears the error state.
bool PortQueues(Port port, std::uint32_t *inBytes, std::uint32_t *outBytes);
// One write that completes; bytes written (0 on failure, error state
// cleared). What "written" means differs: on Windows the bytes have left the
// driver's hands; on POSIX the kernel has accepted them and they may still
// wait in its output queue, so a purge must wait for that queue to empty
// (PortQueues) rather than discard it.
std::int32_t PortWrite(Port port, Overlapped &overlapped, void const *bytes, std::uint32_t count);
// One read of up to count bytes that are already held; 0 on failure.
std::int32_t PortRead(Port port, Overlapped &overlapped, void *buffer, std::uint32_t count);
// Blocks until input is waiting or waitMs has passed. Gone: the device has
// gone away (a USB adapter unplugged, a pty hung up), so nothing will arrive;
// it is reported at once.
enum class InputWait { Ready, TimedOut, Gone };
InputWait PortWaitInput(Port port, Overlapped &overlapped, std::uint32_t waitMs);

// ---- Sockets, through a socket library bound at run time by name. The
// records keep the Windows Sockets layouts; the POSIX backend translates.
using Socket = std::uintptr_t;
constexpr Socket kInvalidSocket = ~Socket{0};
constexpr int kSocketError = -1;

struct SockAddrIn {
    std::uint16_t family;
    std::uint16_t port;     // network byte order
    std::uint32_t address;  // network byte order
    std::uint8_t zero[8];
};
static_assert(sizeof(SockAddrIn) == 16);

struct FdSet {  // layout of the Windows Sockets fd_set
    std::uint32_t count;
    Socket sockets[64];
};
struct TimeVal {
    std::int32_t seconds;
    std::int32_t microseconds;
};
struct HostEnt {  // layout of the Windows Sockets hostent
    char *name;
    char **aliases;
    std::int16_t addressType;
    std::int16_t length;
    char **addresses;
};

constexpr int kAfInet = 2, kSockStream = 1, kIpProtoTcp = 6, kShutdownBoth = 2;
constexpr std::uint32_t kInAddrNone = 0xFFFFFFFFu;

struct SocketApi {
    int(QUELTO_OS_CALL *WSAStartup)(std::uint16_t version, void *data);
    int(QUELTO_OS_CALL *WSACleanup)();
    int(QUELTO_OS_CALL *WSAGetLastError)();
    Socket(QUELTO_OS_CALL *socket)(int family, int type, int protocol);
    int(QUELTO_OS_CALL *closesocket)(Socket s);
    int(QUELTO_OS_CALL *connect)(Socket s, SockAddrIn const *address, int length);
    int(QUELTO_OS_CALL *shutdown)(Socket s, int how);
    int(QUELTO_OS_CALL *select)(int nfds, FdSet *read, FdSet *write, FdSet *except, TimeVal const *wait);
    int(QUELTO_OS_CALL *send)(Socket s, char const *bytes, int count, int flags);
    int(QUELTO_OS_CALL *recv)(Socket s, char *buffer, int count, int flags);
    HostEnt *(QUELTO_OS_CALL *gethostbyname)(char const *name);
    HostEnt *(QUELTO_OS_CALL *gethostbyaddr)(char const *address, int length, int type);
    std::uint16_t(QUELTO_OS_CALL *htons)(std::uint16_t value);
    std::uint32_t(QUELTO_OS_CALL *inet_addr)(char const *text);
};
constexpr std::size_t kSocketApiEntries = 14;
static_assert(sizeof(SocketApi) == kSocketApiEntries * sizeof(void *));
// The entry points' names, in the order of SocketApi.
inline constexpr char const *kSocketEntryNames[kSocketApiEntries] = {
    "WSAStartup", "WSACleanup", "WSAGetLastError", "socket",        "closesocket", "connect",   "shutdown", "select",
    "send",       "recv",       "gethostbyname",   "gethostbyaddr", "htons",       "inet_addr",
};

constexpr char const *kSocketLibraryName = "WSOCK32.DLL";
// Room for the start-up record that WSAStartup fills.
constexpr std::size_t kSocketStartupDataSize = 512;

// One select on one socket, for reading or for writing, waiting waitMs:
// 1 ready, 0 not ready in time, kSocketError on failure.
int SocketWait(SocketApi const &api, Socket s, bool forWrite, std::uint32_t waitMs);
// Connects with a bound on the wait; true when connected. Leaves the socket
// in blocking mode. On failure the socket library's error code is in *error.
bool SocketConnect(SocketApi const &api, Module library, Socket s, SockAddrIn const &address, std::uint32_t waitMs,
                   std::uint32_t *error);
// Tests only: two connected stream sockets of the bound library, so that a
// test can play the peer of a link in its own process. False on failure.
bool SocketPairForTests(SocketApi const &api, Module library, Socket *mine, Socket *peer);

}  // namespace quelto::os

namespace quelto {

// The boundary's one promise upward: the library supplies these two, and
// the entry point of each system calls them when a process loads and
// unloads the library.
void ProcessAttach();
void ProcessDetach();

}  // namespace quelto
