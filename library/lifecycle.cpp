// The handle's lifecycle: allocate, initialise, finalise, release.
#include "library/lifecycle.h"

#include <cstring>

#include "include/quelto.h"
#include "library/handle_gate.h"
#include "library/shield.h"
#include "link/link_setup.h"
#include "link/tcp_link.h"
#include "platform/os.h"
#include "records/link_context.h"
#include "transfer/transfer_job.h"

namespace quelto {
namespace {

QueltoHandle Alloc(QueltoMemHandle *memoryHandle) {
    *memoryHandle = nullptr;
    os::MemHandle block = nullptr;
    auto *c = static_cast<LinkContext *>(os::MemTake(sizeof(LinkContext), &block));
    if (c == nullptr) return nullptr;
    c->memoryHandle = block;
    if (!JoinLive(*c)) {
        os::MemGiveBack(block);
        return nullptr;
    }
    *memoryHandle = block;
    return HandleOf(c);
}

// What a finalisation lets go of: the worker and its record once the control
// calls inside have left, the link, the socket library, the events, the mutex.
void Finalise(LinkContext &c) {
    StLoad(c, 1, nullptr, nullptr);
    AwaitControlsOut(c);
    FreeTransferJob(c);
    ShutLink(c);
    CloseLinkEvents(c);
    os::HandleClose(c.transferMutex);
    c.transferMutex = nullptr;
}

// A Done counted in: one finalises, the others wait for it, and nothing is
// closed under a caller.
void Done(LinkContext &c) {
    bool const mine = BeginFinalise(c);
    if (mine) Finalise(c);
    EndFinalise(c, mine);
}

// On a record counted in as a Done: a live handle lets go of what it holds
// first, so that nothing leaks and the result is that of a new one.
std::uint16_t Init(LinkContext &c) {
    Done(c);
    os::MemHandle const block = c.memoryHandle;
    ControlGate const gate = c.gate;
    std::memset(&c, 0, sizeof c);
    c.memoryHandle = block;
    c.gate = gate;
    c.connected = 0;
    c.comPort = 1;
    bool const events = OpenLinkEvents(c);
    c.transferMutex = os::MutexCreate();
    if (!events || c.transferMutex == nullptr) {
        CloseLinkEvents(c);
        if (c.transferMutex != nullptr) os::HandleClose(c.transferMutex);
        c.transferMutex = nullptr;
        return 0;
    }
    c.tcpMode = 0;
    BindSocketLibrary(c);
    return 1;
}

std::uint16_t InitHandle(QueltoHandle handle) {
    if (!JoinFinalisers(handle, true)) return 0;
    return Init(*Context(handle));
}

// A record claimed for its release: finalised (a Done that another thread
// began is waited for), out of the table once every other call has left,
// then its memory goes.
QueltoMemHandle ReleaseRecord(LinkContext &c) {
    Done(c);
    LeaveLive(c);
    os::MemHandle const block = c.memoryHandle;
    return os::MemGiveBack(block);
}

}  // namespace

QueltoHandle CreateHandle() {
    QueltoMemHandle block = nullptr;
    QueltoHandle const handle = Alloc(&block);
    if (handle == nullptr) return nullptr;
    if (InitHandle(handle) == 0) {
        if (ClaimRelease(handle)) ReleaseRecord(*Context(handle));
        return nullptr;
    }
    return handle;
}

void DestroyHandle(QueltoHandle handle) {
    if (ClaimRelease(handle)) ReleaseRecord(*Context(handle));
}

}  // namespace quelto

using namespace quelto;

extern "C" {

// The calls that free the memory note nothing: the record may be gone.
QueltoHandle QUELTO_CALL Quelto_Alloc(QueltoMemHandle *memoryHandle) {
    return Shielded("Quelto_Alloc", nullptr, QueltoHandle{nullptr},
                    [&] { return memoryHandle != nullptr ? Alloc(memoryHandle) : nullptr; });
}

QueltoMemHandle QUELTO_CALL Quelto_Release(QueltoMemHandle *memoryHandle) {
    return Shielded("Quelto_Release", nullptr, QueltoMemHandle{nullptr}, [&]() -> QueltoMemHandle {
        if (memoryHandle == nullptr || *memoryHandle == nullptr) return nullptr;
        LinkContext *const c = ClaimRelease(*memoryHandle);
        // Not a live record's block (released already): nothing is freed.
        return c != nullptr ? ReleaseRecord(*c) : *memoryHandle;
    });
}

// No handle to note an abort on: these may meet one that is gone.
uint16_t QUELTO_CALL Quelto_Init(QueltoHandle handle) {
    return Shielded("Quelto_Init", nullptr, uint16_t{0}, [&] { return InitHandle(handle); });
}

void QUELTO_CALL Quelto_Done(QueltoHandle handle) {
    Shielded("Quelto_Done", nullptr, [&] {
        if (JoinFinalisers(handle)) Done(*Context(handle));
    });
}

QueltoHandle QUELTO_CALL Quelto_Create(void) {
    return Shielded("Quelto_Create", nullptr, QueltoHandle{nullptr}, [] { return CreateHandle(); });
}

void QUELTO_CALL Quelto_Destroy(QueltoHandle handle) {
    Shielded("Quelto_Destroy", nullptr, [&] { DestroyHandle(handle); });
}

}  // extern "C"
