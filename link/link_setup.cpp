/*
 * Creates and closes the two overlapped events as a pair, so that a half-made pair is not kept,
 * and shuts the link at tear-down.
 */
#include "link/link_setup.h"

#include "link/tcp_link.h"
#include "link/transport.h"

namespace quelto {

namespace {
void CloseIfSet(os::Handle &h) {
    if (h != nullptr) os::HandleClose(h);
    h = nullptr;
}
}  // namespace

bool OpenLinkEvents(LinkContext &c) {
    c.readOverlapped.hEvent = os::EventCreate();
    c.writeOverlapped.hEvent = os::EventCreate();
    c.comHandle = os::kInvalidHandle;
    c.tcpSocket = os::kInvalidSocket;
    if (c.readOverlapped.hEvent == nullptr || c.writeOverlapped.hEvent == nullptr) {
        CloseLinkEvents(c);
        return false;
    }
    return true;
}

void CloseLinkEvents(LinkContext &c) {
    CloseIfSet(c.readOverlapped.hEvent);
    CloseIfSet(c.writeOverlapped.hEvent);
}

void ShutLink(LinkContext &c) {
    // tcpMode must still name the link in use here, so it is cleared only after the disconnect.
    if (c.connected) LinkDisconnect(c);
    c.tcpMode = 0;
    ReleaseSocketLibrary(c);
}

}  // namespace quelto
