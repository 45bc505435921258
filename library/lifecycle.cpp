// The handle's lifecycle: allocate, initialise, finalise, release.
#include "library/lifecycle.h"

#include <cstring>

#include "include/quelto.h"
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
    *memoryHandle = block;
    return HandleOf(c);
}

QueltoMemHandle Release(QueltoMemHandle *memoryHandle) { return os::MemGiveBack(*memoryHandle); }

std::uint16_t Init(LinkContext &c) {
    os::MemHandle const block = c.memoryHandle;
    std::memset(&c, 0, sizeof c);
    c.memoryHandle = block;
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

// Another thread may be inside a control call, or in Done too: one Done
// finalises, the others wait for it, and nothing is closed under a caller.
void Done(LinkContext &c) {
    bool const mine = BeginFinalise(c);
    if (mine) {
        // The worker has ended before its record goes.
        FreeTransferJob(c);
        ShutLink(c);
        CloseLinkEvents(c);
        os::HandleClose(c.transferMutex);
        c.transferMutex = nullptr;
    }
    EndFinalise(c, mine);
}

}  // namespace

QueltoHandle CreateHandle() {
    QueltoMemHandle block = nullptr;
    QueltoHandle const handle = Alloc(&block);
    if (handle == nullptr) return nullptr;
    if (Init(*Context(handle)) == 0) {
        Release(&block);
        return nullptr;
    }
    Context(handle)->memoryHandle = block;
    return handle;
}

void DestroyHandle(QueltoHandle handle) {
    if (handle == nullptr) return;
    QueltoMemHandle block = Context(handle)->memoryHandle;
    Done(*Context(handle));
    AwaitNoCallers(*Context(handle));
    if (block != nullptr) Release(&block);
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
    return Shielded("Quelto_Release", nullptr, QueltoMemHandle{nullptr}, [&] {
        return memoryHandle != nullptr && *memoryHandle != nullptr ? Release(memoryHandle) : nullptr;
    });
}

uint16_t QUELTO_CALL Quelto_Init(QueltoHandle handle) {
    return Shielded("Quelto_Init", handle, uint16_t{0},
                    [&]() -> uint16_t { return handle != nullptr ? Init(*Context(handle)) : 0; });
}

void QUELTO_CALL Quelto_Done(QueltoHandle handle) {
    Shielded("Quelto_Done", handle, [&] {
        if (handle != nullptr) Done(*Context(handle));
    });
}

QueltoHandle QUELTO_CALL Quelto_Create(void) {
    return Shielded("Quelto_Create", nullptr, QueltoHandle{nullptr}, [] { return CreateHandle(); });
}

void QUELTO_CALL Quelto_Destroy(QueltoHandle handle) {
    Shielded("Quelto_Destroy", nullptr, [&] { DestroyHandle(handle); });
}

}  // extern "C"
