/*
 * Counts attached processes in shared data, filling the command class table there while the count
 * is still zero, and carries a handle from allocation to release. Create chains Alloc and Init and
 * gives the block back if Init fails; Destroy chains Done and Release. The handle is the address
 * of the locked block's contents, and the record keeps the block's own handle so that Destroy can
 * find it.
 */
#include "link/lifecycle.h"

#include <cstring>

#include "include/quelto.h"
#include "link/link_context.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "platform/os.h"
#include "protocol/command_table.h"

namespace quelto {

void ProcessAttach() {
    os::SharedData &shared = os::Shared();
    if (shared.attachCount == 0) {
        FillCommandClassTable(shared.commandClassTable);
    }
    os::AtomicIncrement(&shared.attachCount);
}

void ProcessDetach() { os::AtomicDecrement(&os::Shared().attachCount); }

namespace {
// Nulling the handle makes a second close do nothing and lets Uninitialised recognise a finalised
// record.
void CloseIfSet(os::Handle &h) {
    if (h != nullptr) os::HandleClose(h);
    h = nullptr;
}
}  // namespace

}  // namespace quelto

using namespace quelto;

extern "C" {

QueltoHandle QUELTO_CALL Quelto_Alloc(QueltoMemHandle *memoryHandle) {
    *memoryHandle = nullptr;
    os::MemHandle const block = os::MemAlloc(sizeof(LinkContext));
    if (block == nullptr) return nullptr;
    auto *c = static_cast<LinkContext *>(os::MemLock(block));
    if (c == nullptr) {
        os::MemFree(block);
        return nullptr;
    }
    c->memoryHandle = block;
    *memoryHandle = block;
    return HandleOf(c);
}

QueltoMemHandle QUELTO_CALL Quelto_Release(QueltoMemHandle *memoryHandle) {
    os::MemUnlock(*memoryHandle);
    return os::MemFree(*memoryHandle);
}

uint16_t QUELTO_CALL Quelto_Init(QueltoHandle handle) {
    LinkContext &c = *Context(handle);
    os::MemHandle const block = c.memoryHandle;
    std::memset(&c, 0, sizeof c);
    c.memoryHandle = block;
    c.connected = 0;
    c.comPort = 1;
    c.readOverlapped.hEvent = os::EventCreate();
    c.writeOverlapped.hEvent = os::EventCreate();
    c.transferMutex = os::MutexCreate();
    c.comHandle = os::kInvalidHandle;
    // One missing object fails the whole call, and those that were created are closed so that none
    // is left behind.
    if (c.readOverlapped.hEvent == nullptr || c.writeOverlapped.hEvent == nullptr || c.transferMutex == nullptr) {
        CloseIfSet(c.readOverlapped.hEvent);
        CloseIfSet(c.writeOverlapped.hEvent);
        CloseIfSet(c.transferMutex);
        return 0;
    }
    c.tcpMode = 0;
    BindSocketLibrary(c);
    return 1;
}

void QUELTO_CALL Quelto_Done(QueltoHandle handle) {
    LinkContext &c = *Context(handle);
    // Disconnecting comes before tcpMode is cleared, since that field says which link the line
    // uses, and before the events and the socket library go.
    if (c.connected) Quelto_Disconnect(handle);
    c.tcpMode = 0;
    ReleaseSocketLibrary(c);
    CloseIfSet(c.readOverlapped.hEvent);
    CloseIfSet(c.writeOverlapped.hEvent);
    CloseIfSet(c.transferMutex);
}

QueltoHandle QUELTO_CALL Quelto_Create(void) {
    QueltoMemHandle block = nullptr;
    QueltoHandle const handle = Quelto_Alloc(&block);
    if (handle == nullptr) return nullptr;
    if (Quelto_Init(handle) == 0) {
        Quelto_Release(&block);
        return nullptr;
    }
    Context(handle)->memoryHandle = block;
    return handle;
}

void QUELTO_CALL Quelto_Destroy(QueltoHandle handle) {
    if (handle == nullptr) return;
    QueltoMemHandle block = Context(handle)->memoryHandle;
    Quelto_Done(handle);
    if (block != nullptr) Quelto_Release(&block);
}

}  // extern "C"
