// The mach_port_* calls over the port space.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/mach/space.h"

namespace tessel::mach {
using namespace detail;

namespace {

// Runs the callbacks a call collected once the space is unlocked.
class Locked {
public:
    Locked() : sp(Space::instance()), lock(sp.mu) {}
    ~Locked() {
        sp.drainDeferredLocked();
        lock.unlock();
        for (auto& cb : after) cb();
    }
    Space& sp;
    std::unique_lock<std::mutex> lock;
    Callbacks after;
};

KernReturn addSendRefs(Slot* s, int64_t delta) {
    int64_t next = int64_t(s->refs) + delta;
    if (next < 0) return kInvalidValue;
    if (next > int64_t(kMaxUrefs)) return kUrefsOverflow;
    s->refs = uint32_t(next);
    return kSuccess;
}

} // namespace

KernReturn portAllocate(PortRight right, PortName* name) {
    if (!name) return kInvalidArgument;
    *name = kPortNull;
    if (right == kRightReceive) {
        UniqueFd loopback;
        auto r = makeReceiver(newPortId(), &loopback);
        if (!r) return kResourceShortage;
        Locked l;
        *name = l.sp.insertReceiveLocked(std::move(r), std::move(loopback));
        return *name ? kSuccess : kNoSpace;
    }
    if (right == kRightDeadName) {
        Locked l;
        Slot* s = l.sp.allocateLocked();
        if (!s) return kNoSpace;
        s->refs = 1;
        *name = l.sp.publishLocked(s, kPortTypeDeadName);
        return kSuccess;
    }
    return kInvalidValue;
}

KernReturn portAllocateWithSend(PortName* name) {
    KernReturn kr = portAllocate(kRightReceive, name);
    if (kr != kSuccess) return kr;
    kr = portInsertRight(*name, *name, kMakeSend);
    if (kr != kSuccess) {
        portDestroy(*name);
        *name = kPortNull;
    }
    return kr;
}

KernReturn portInsertRight(PortName name, PortName poly, Disposition disposition) {
    if (!portValid(name)) return kInvalidName;
    if (poly != name) return kInvalidValue;
    Locked l;
    Slot* s = l.sp.find(name);
    if (!s) return kInvalidName;
    l.sp.refreshLocked(s, l.after);
    uint32_t t = s->type.load();
    if (disposition == kMakeSend) {
        if (!(t & kPortTypeReceive)) return kInvalidRight;
        if (t & kPortTypeSend) {
            if (KernReturn kr = addSendRefs(s, 1); kr != kSuccess) return kr;
        } else {
            l.sp.addLoopbackSendLocked(s);
        }
        std::lock_guard<std::mutex> rl(s->receiver->mu);
        ++s->receiver->mscount;
        return kSuccess;
    }
    if (disposition == kCopySend) {
        if (!(t & kPortTypeSend)) return (t & kPortTypeDeadName) ? kInvalidCapability : kInvalidRight;
        return addSendRefs(s, 1);
    }
    return kInvalidValue;
}

KernReturn portModRefs(PortName name, PortRight right, int32_t delta) {
    if (!portValid(name)) return name == kPortDead && right == kRightDeadName ? kSuccess : kInvalidName;
    Locked l;
    Slot* s = l.sp.find(name);
    if (!s) return kInvalidName;
    l.sp.refreshLocked(s, l.after);
    uint32_t t = s->type.load();
    switch (right) {
    case kRightSend: {
        if (!(t & kPortTypeSend)) return kInvalidRight;
        if (KernReturn kr = addSendRefs(s, delta); kr != kSuccess) return kr;
        if (s->refs == 0) {
            s->refs = 1; // dropSendLocked clears it
            l.sp.dropSendLocked(s, true);
        }
        return kSuccess;
    }
    case kRightDeadName: {
        if (!(t & kPortTypeDeadName)) return kInvalidRight;
        if (KernReturn kr = addSendRefs(s, delta); kr != kSuccess) return kr;
        if (s->refs == 0) {
            s->type.store(t & ~kPortTypeDeadName);
            l.sp.releaseIfEmptyLocked(s);
        }
        return kSuccess;
    }
    case kRightReceive:
        if (!(t & kPortTypeReceive)) return kInvalidRight;
        if (delta == 0) return kSuccess;
        if (delta != -1) return kInvalidValue;
        l.sp.destroyReceiveLocked(s);
        return kSuccess;
    case kRightSendOnce:
        if (!(t & kPortTypeSendOnce)) return kInvalidRight;
        if (delta == 0) return kSuccess;
        if (delta != -1) return kInvalidValue;
        l.sp.dropSendLocked(s, true);
        return kSuccess;
    default:
        return kInvalidValue;
    }
}

KernReturn portGetRefs(PortName name, PortRight right, uint32_t* refs) {
    if (!refs) return kInvalidArgument;
    *refs = 0;
    if (!portValid(name)) return kInvalidName;
    Locked l;
    Slot* s = l.sp.find(name);
    if (!s) return kInvalidName;
    l.sp.refreshLocked(s, l.after);
    uint32_t t = s->type.load();
    switch (right) {
    case kRightSend: *refs = (t & kPortTypeSend) ? s->refs : 0; return kSuccess;
    case kRightDeadName: *refs = (t & kPortTypeDeadName) ? s->refs : 0; return kSuccess;
    case kRightReceive: *refs = (t & kPortTypeReceive) ? 1 : 0; return kSuccess;
    case kRightSendOnce: *refs = (t & kPortTypeSendOnce) ? 1 : 0; return kSuccess;
    default: return kInvalidValue;
    }
}

KernReturn portDeallocate(PortName name) {
    if (!portValid(name)) return kSuccess; // null and dead need nothing
    Locked l;
    Slot* s = l.sp.find(name);
    if (!s) return kInvalidName;
    l.sp.refreshLocked(s, l.after);
    uint32_t t = s->type.load();
    if (t & kPortTypeSendOnce) {
        l.sp.dropSendLocked(s, true);
        return kSuccess;
    }
    if (t & (kPortTypeSend | kPortTypeDeadName)) {
        if (--s->refs == 0) {
            if (t & kPortTypeSend) {
                s->refs = 1;
                l.sp.dropSendLocked(s, true);
            } else {
                s->type.store(t & ~kPortTypeDeadName);
                l.sp.releaseIfEmptyLocked(s);
            }
        }
        return kSuccess;
    }
    return kInvalidRight;
}

KernReturn portDestroy(PortName name) {
    if (!portValid(name)) return kSuccess;
    Locked l;
    Slot* s = l.sp.find(name);
    if (!s) return kInvalidName;
    l.sp.destroyNameLocked(s);
    return kSuccess;
}

KernReturn portGetType(PortName name, PortType* type) {
    if (!type) return kInvalidArgument;
    *type = kPortTypeNone;
    if (!portValid(name)) return kInvalidName;
    Locked l;
    Slot* s = l.sp.find(name);
    if (!s) return kInvalidName;
    l.sp.refreshLocked(s, l.after);
    *type = s->type.load() | (s->deadRequested ? kPortTypeDeadNameRequest : 0);
    return kSuccess;
}

KernReturn portRequestNotification(PortName name, MsgId variant, uint32_t sync, PortName notify,
                                   Disposition notifyDisposition, PortName* previous) {
    if (previous) *previous = kPortNull;
    if (!portValid(name)) return kInvalidName;
    if (variant != kNotifyNoSenders && variant != kNotifyDeadName) return kInvalidValue;
    Locked l;
    Slot* s = l.sp.find(name);
    if (!s) return kInvalidName;
    l.sp.refreshLocked(s, l.after);
    uint32_t t = s->type.load();
    if (variant == kNotifyNoSenders && !(t & kPortTypeReceive)) return kInvalidRight;
    if (variant == kNotifyDeadName && !(t & (kPortTypeSend | kPortTypeSendOnce | kPortTypeDeadName)))
        return kInvalidRight;

    SendOnceTarget target;
    if (portValid(notify)) {
        if (KernReturn kr = l.sp.makeNotifyTargetLocked(notify, notifyDisposition, &target); kr != kSuccess)
            return kr;
        // Taking a send-once right may have freed or changed the name.
        s = l.sp.find(name);
        if (!s) return kInvalidName;
        t = s->type.load();
    }

    SendOnceTarget old;
    if (variant == kNotifyNoSenders) {
        std::lock_guard<std::mutex> rl(s->receiver->mu);
        Receiver& r = *s->receiver;
        old = std::move(r.noSendersTarget);
        r.noSendersArmed = static_cast<bool>(target);
        r.noSendersSync = sync;
        r.noSendersTarget = std::move(target);
        r.reapHangupsLocked();
        r.checkNoSendersLocked();
    } else if (t & kPortTypeDeadName) {
        // Already dead: the notification goes out now.
        if (target) {
            struct {
                NDRRecord ndr;
                PortName name;
            } body{kNDRRecord, name};
            if (sendNotification(target, kNotifyDeadName, &body, sizeof body) && s->refs < kMaxUrefs)
                ++s->refs;
        }
    } else {
        old = std::move(s->deadTarget);
        s->deadRequested = static_cast<bool>(target);
        s->deadTarget = std::move(target);
        if (s->deadRequested)
            l.sp.watchLocked(s);
        else if (s->deathCallbacks.empty())
            l.sp.unwatchLocked(s);
    }
    if (old && previous) {
        *previous = l.sp.insertSendOnceLocked(std::move(old), 0);
    }
    return kSuccess;
}

KernReturn portGetStatus(PortName name, PortStatus* status) {
    if (!status) return kInvalidArgument;
    *status = PortStatus{};
    if (!portValid(name)) return kInvalidName;
    std::shared_ptr<Receiver> r = receiverOf(name);
    if (!r) {
        Locked l;
        return l.sp.find(name) ? kInvalidRight : kInvalidName;
    }
    std::lock_guard<std::mutex> rl(r->mu);
    r->acceptPendingLocked();
    r->reapHangupsLocked();
    status->seqno = r->seqno;
    status->mscount = r->mscount;
    status->hasSendRights = r->counted > 0 || r->selfSend.load();
    status->sendOnceRights = r->sendOnceCount;
    status->noSendersRequested = r->noSendersArmed;
    status->hasListener = static_cast<bool>(r->listener);
    return kSuccess;
}

size_t portNameCount() {
    Locked l;
    return l.sp.usedLocked();
}

// ---------------------------------------------------------------- memory

namespace {
uint64_t pageRound(uint64_t size) {
    static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) & ~(page - 1);
}
} // namespace

KernReturn vmAllocate(uint64_t* address, uint64_t size) {
    if (!address) return kInvalidArgument;
    *address = 0;
    if (size == 0) return kSuccess;
    void* p = ::mmap(nullptr, pageRound(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return kResourceShortage;
    *address = reinterpret_cast<uint64_t>(p);
    return kSuccess;
}

KernReturn vmDeallocate(uint64_t address, uint64_t size) {
    if (address == 0 || size == 0) return kSuccess;
    static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    if (address & (page - 1)) return kInvalidAddress;
    if (detail::keepReleasedRegion(address, size)) return kSuccess; // a receive region, kept for the next
    return ::munmap(reinterpret_cast<void*>(address), pageRound(size)) == 0 ? kSuccess : kInvalidAddress;
}

const char* errorString(KernReturn code) {
    switch (code) {
    case kSuccess: return "(os/kern) successful";
    case kInvalidAddress: return "(os/kern) invalid address";
    case kNoSpace: return "(os/kern) no space available";
    case kInvalidArgument: return "(os/kern) invalid argument";
    case kFailure: return "(os/kern) failure";
    case kResourceShortage: return "(os/kern) resource shortage";
    case kInvalidName: return "(os/kern) invalid name";
    case kInvalidRight: return "(os/kern) invalid right";
    case kInvalidValue: return "(os/kern) invalid value";
    case kUrefsOverflow: return "(os/kern) urefs overflow";
    case kInvalidCapability: return "(os/kern) invalid capability";
    case kSendInvalidData: return "(ipc/send) invalid data";
    case kSendInvalidDest: return "(ipc/send) invalid destination port";
    case kSendTimedOut: return "(ipc/send) timed out";
    case kSendInvalidRight: return "(ipc/send) invalid port right";
    case kSendMsgTooSmall: return "(ipc/send) message size changed while being copied";
    case kSendInvalidReply: return "(ipc/send) invalid reply port";
    case kSendTooLarge: return "(ipc/send) message is too large";
    case kSendInvalidMemory: return "(ipc/send) invalid out-of-line memory";
    case kSendNoBuffer: return "(ipc/send) out of memory";
    case kSendInvalidType: return "(ipc/send) invalid type";
    case kSendInvalidHeader: return "(ipc/send) invalid header";
    case kRcvInvalidName: return "(ipc/rcv) invalid name";
    case kRcvTimedOut: return "(ipc/rcv) timed out";
    case kRcvTooLarge: return "(ipc/rcv) too large";
    case kRcvInvalidData: return "(ipc/rcv) invalid data";
    case kRcvPortDied: return "(ipc/rcv) port died";
    case kRcvInvalidTrailer: return "(ipc/rcv) invalid trailer";
    case kMigTypeError: return "(ipc/mig) type check error";
    case kMigReplyMismatch: return "(ipc/mig) wrong reply message ID";
    case kMigRemoteError: return "(ipc/mig) server detected error";
    case kMigBadId: return "(ipc/mig) bad request message ID";
    case kMigBadArguments: return "(ipc/mig) server found wrong arguments";
    case kMigNoReply: return "(ipc/mig) no reply should be sent";
    case kMigException: return "(ipc/mig) server raised exception";
    case kMigArrayTooLarge: return "(ipc/mig) array not large enough";
    case kMigServerDied: return "(ipc/mig) server died";
    case kMigTrailerError: return "(ipc/mig) trailer has an unknown format";
    default: return "unknown error code";
    }
}

} // namespace tessel::mach
