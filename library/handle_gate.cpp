/*
 * Keeps a process-wide set of live records and, in each record, counts of the calls inside it. A
 * call enters by a lookup and a count under one monitor hold; Leave or EndFinalise takes the count
 * back and wakes the waiters. A release goes in order: ClaimRelease, the finalisation, then
 * LeaveLive, which returns once the three counts are zero.
 */
#include "library/handle_gate.h"

#include <new>
#include <unordered_set>

#include "platform/os.h"

namespace quelto {
namespace {
// Made once and never destroyed: a handle may be released from another
// object's destructor at the process's end.
std::unordered_set<LinkContext const *> &Live() {
    static auto *const live = new std::unordered_set<LinkContext const *>;
    return *live;
}

// Under the monitor.
LinkContext *LiveRecord(QueltoHandle handle) {
    LinkContext *const c = Context(handle);
    return handle != nullptr && Live().count(c) != 0 ? c : nullptr;
}
}  // namespace

bool JoinLive(LinkContext &c) {
    // Reset before the insert, while no other thread can find the record through the table.
    c.gate = ControlGate{};
    os::MonitorEnter();
    bool joined = true;
    try {
        Live().insert(&c);
    } catch (std::bad_alloc const &) {
        joined = false;
    }
    os::MonitorExit();
    return joined;
}

Entry EnterControl(QueltoHandle handle) {
    os::MonitorEnter();
    LinkContext *const c = LiveRecord(handle);
    Entry entry = Entry::Refused;
    if (c != nullptr && !c->gate.finalising && c->transferMutex != nullptr) {
        ++c->gate.inside;
        entry = Entry::Control;
    } else if (c != nullptr) {
        ++c->gate.readers;
        entry = Entry::Reader;
    }
    os::MonitorExit();
    return entry;
}

bool EnterReader(QueltoHandle handle) {
    os::MonitorEnter();
    LinkContext *const c = LiveRecord(handle);
    if (c != nullptr) ++c->gate.readers;
    os::MonitorExit();
    return c != nullptr;
}

void Leave(LinkContext &c, Entry entry) {
    if (entry == Entry::Refused) return;
    os::MonitorEnter();
    // The entry must be the one the entering call got, or the wrong count falls and a waiter never
    // wakes for good.
    --(entry == Entry::Control ? c.gate.inside : c.gate.readers);
    os::MonitorWakeAll();
    os::MonitorExit();
}

bool JoinFinalisers(QueltoHandle handle, bool toInit) {
    os::MonitorEnter();
    LinkContext *const c = LiveRecord(handle);
    bool const joined = c != nullptr && !(toInit && c->gate.releasing);
    if (joined) ++c->gate.finalisers;
    os::MonitorExit();
    return joined;
}

bool BeginFinalise(LinkContext &c) {
    os::MonitorEnter();
    while (c.gate.finalising) os::MonitorWait();
    // A null mutex after the wait means that another call has finalised already: this one only
    // counts itself out.
    bool const mine = c.transferMutex != nullptr;
    if (mine) c.gate.finalising = true;
    os::MonitorExit();
    return mine;
}

void EndFinalise(LinkContext &c, bool finalised) {
    os::MonitorEnter();
    // A Done that did not finalise leaves the flag alone: after a new Init it may belong to
    // another Done.
    if (finalised) c.gate.finalising = false;
    --c.gate.finalisers;
    os::MonitorWakeAll();
    os::MonitorExit();
}

void AwaitControlsOut(LinkContext &c) {
    os::MonitorEnter();
    while (c.gate.inside != 0) os::MonitorWait();
    os::MonitorExit();
}

namespace {
// Under the monitor.
bool Claim(LinkContext *c) {
    if (c == nullptr || c->gate.releasing) return false;
    c->gate.releasing = true;
    // EndFinalise takes this count back at the end of the release's own Done.
    ++c->gate.finalisers;
    return true;
}
}  // namespace

bool ClaimRelease(QueltoHandle handle) {
    os::MonitorEnter();
    bool const claimed = Claim(LiveRecord(handle));
    os::MonitorExit();
    return claimed;
}

LinkContext *ClaimRelease(QueltoMemHandle block) {
    os::MonitorEnter();
    LinkContext *found = nullptr;
    for (LinkContext const *c : Live()) {
        if (c->memoryHandle == block) found = const_cast<LinkContext *>(c);
    }
    if (!Claim(found)) found = nullptr;
    os::MonitorExit();
    return found;
}

void LeaveLive(LinkContext &c) {
    os::MonitorEnter();
    // Erased first, so that no newcomer is counted in and the counts can only fall while this
    // waits.
    Live().erase(&c);
    while (c.gate.inside != 0 || c.gate.readers != 0 || c.gate.finalisers != 0) os::MonitorWait();
    os::MonitorExit();
}

}  // namespace quelto
