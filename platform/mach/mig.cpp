/*
 * Serves typed requests over messages: a request is received, routed by its id to a stub, and
 * answered with the reply that the stub filled in. serveOnce receives into a buffer and hands over
 * to serveRequest, which prepares a zeroed reply, runs the demultiplexer and passes both messages
 * to finishRequest, where leftover rights are released and the reply is sent. Stubs report failure
 * through the return code inside the reply. The check functions let a stub validate the size,
 * descriptors and trailer of a request before it uses them.
 */
#include "platform/mach/mig.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/mach/port.h"

namespace tessel::mach {

void initReply(const MessageHeader* request, MessageHeader* reply) {
    auto* r = reinterpret_cast<MigReplyError*>(reply);
    // A received header names the reply right in its remote half, so that disposition is reused
    // for sending: request bits 0x1112 give reply bits 0x12, a moved send-once right.
    r->header.bits = msgBits(remoteBits(request->bits), 0);
    r->header.size = sizeof(MigReplyError);
    r->header.remotePort = request->remotePort;
    r->header.localPort = kPortNull;
    r->header.voucherPort = kPortNull;
    r->header.id = replyIdFor(request->id);
    r->ndr = kNDRRecord;
    r->retCode = kSuccess;
}

void setReturnCode(MessageHeader* reply, KernReturn code) {
    auto* r = reinterpret_cast<MigReplyError*>(reply);
    // A stub may already have marked the reply complex; left set, the return code would be taken
    // for descriptor bytes.
    r->header.bits &= ~kMsgBitsComplex;
    r->header.size = sizeof(MigReplyError);
    r->ndr = kNDRRecord;
    r->retCode = code;
}

// Meaningful only for a reply that is not complex: offset 32 otherwise lies inside the first
// descriptor, which starts at 28.
KernReturn returnCode(const MessageHeader* reply) {
    return reinterpret_cast<const MigReplyError*>(reply)->retCode;
}

namespace {
// Slot of `id` in a table of `first`..: the difference of two 32-bit ids
// needs 33 bits.
size_t slotOf(MsgId id, MsgId first) { return size_t(int64_t(id) - int64_t(first)); }
} // namespace

RoutineTable::RoutineTable(MsgId first, MsgId last, std::vector<Routine> routines) : first_(first), last_(last) {
    // Both ends are included: ids 100 to 103 make four slots. An inverted range leaves the table
    // empty, and no id then passes the range test in contains.
    if (last_ >= first_) stubs_.resize(slotOf(last_, first_) + 1);
    for (auto& r : routines)
        if (r.id >= first_ && r.id <= last_) stubs_[slotOf(r.id, first_)] = std::move(r.stub);
}

bool RoutineTable::contains(MsgId id) const {
    // The range test must come first, as it keeps the index within the table; an empty slot is a
    // gap in the ids.
    return id >= first_ && id <= last_ && static_cast<bool>(stubs_[slotOf(id, first_)]);
}

bool RoutineTable::demux(MessageHeader* request, MessageHeader* reply) const {
    initReply(request, reply);
    const MsgId id = request->id;
    if (!contains(id)) {
        setReturnCode(reply, kMigBadId);
        return false;
    }
    stubs_[slotOf(id, first_)](request, reply);
    return true;
}

Demux RoutineTable::demuxer() const {
    // The returned callable holds a pointer to this table, which must outlive it and stay in
    // place.
    return [this](MessageHeader* request, MessageHeader* reply) { return demux(request, reply); };
}

// ---------------------------------------------------------------- checks

KernReturn checkSimple(const MessageHeader* request, MsgSize size) {
    return checkSimpleRange(request, size, size);
}

KernReturn checkSimpleRange(const MessageHeader* request, MsgSize min, MsgSize max) {
    if (isComplex(request->bits) || request->size < min || request->size > max) return kMigBadArguments;
    return kSuccess;
}

KernReturn checkComplex(const MessageHeader* request, uint32_t descriptors, MsgSize size) {
    return checkComplexRange(request, descriptors, size, size);
}

KernReturn checkComplexRange(const MessageHeader* request, uint32_t descriptors, MsgSize min, MsgSize max) {
    if (!isComplex(request->bits) || request->size < min || request->size > max) return kMigBadArguments;
    // The caller's minimum may be below 28 bytes, so this guards the read of the descriptor count.
    if (request->size < sizeof(MessageHeader) + sizeof(MessageBody)) return kMigBadArguments;
    auto* body = reinterpret_cast<const MessageBody*>(request + 1);
    if (body->descriptorCount != descriptors) return kMigBadArguments;
    return kSuccess;
}

KernReturn checkPortDescriptor(const MessageHeader* request, MsgSize offset, Disposition disposition) {
    // The offset counts from the start of the message: a first descriptor at 28 needs a size of at
    // least 40.
    if (offset + sizeof(PortDescriptor) > request->size) return kMigBadArguments;
    PortDescriptor d;
    std::memcpy(&d, reinterpret_cast<const uint8_t*>(request) + offset, sizeof d);
    if (d.type != kPortDescriptor || d.disposition != disposition) return kMigTypeError;
    return kSuccess;
}

KernReturn checkOOLDescriptor(const MessageHeader* request, MsgSize offset, std::optional<uint32_t> size) {
    if (offset + sizeof(OOLDescriptor) > request->size) return kMigBadArguments;
    OOLDescriptor d;
    std::memcpy(&d, reinterpret_cast<const uint8_t*>(request) + offset, sizeof d);
    if (d.type != kOOLDescriptor && d.type != kOOLVolatileDescriptor) return kMigTypeError;
    // Without an expected size any region length passes, and the stub has to read it from the
    // descriptor.
    if (size && d.size != *size) return kMigTypeError;
    return kSuccess;
}

KernReturn checkAuditTrailer(const MessageHeader* request, MsgSize minSize) {
    // The trailer lies beyond the request's own size, rounded up to 4 (size 30 puts it at 32), so
    // the request must come from a receive that appended one.
    const TrailerBase* t = trailerOf(request);
    if (t->type != kTrailerFormat0 || t->size < minSize) return kMigTrailerError;
    return kSuccess;
}

AuditToken requestAuditToken(const MessageHeader* request) {
    const TrailerBase* t = trailerOf(request);
    // A short trailer yields a default token rather than an error; checkAuditTrailer is what tells
    // the two apart.
    if (t->type != kTrailerFormat0 || t->size < sizeof(AuditTrailer)) return AuditToken{};
    AuditTrailer a;
    std::memcpy(&a, t, sizeof a);
    return toAuditToken(a.audit);
}

// ---------------------------------------------------------------- serving

namespace {
// A zeroed, 8-byte aligned message buffer of `bytes`: on the stack up to
// kLocalWords words, so that a routine call of usual size allocates
// nothing (a buffer of a few KiB is past malloc's per-thread caches).
class MessageBuffer {
public:
    explicit MessageBuffer(size_t bytes) {
        size_t words = (bytes + 7) / 8;
        if (words > kLocalWords) {
            heap_.reset(new uint64_t[words]());
            data_ = heap_.get();
        } else {
            // Clears just the words in use, not the whole 8 KiB: 36 bytes round up to 5 words.
            std::memset(local_, 0, words * 8);
            data_ = local_;
        }
    }
    MessageHeader* header() { return reinterpret_cast<MessageHeader*>(data_); }

private:
    static constexpr size_t kLocalWords = 1024; // 8 KiB
    uint64_t local_[kLocalWords];
    std::unique_ptr<uint64_t[]> heap_;
    // May point into this very object, so a buffer must not be moved once built.
    uint64_t* data_;
};
} // namespace

void finishRequest(MessageHeader* request, MessageHeader* reply) {
    // A complex reply carries no return code and counts as success, which leaves the request's
    // rights with the routine.
    if (!isComplex(reply->bits)) {
        KernReturn rc = returnCode(reply);
        if (rc == kMigNoReply) return; // the routine answers later, or never
        if (rc != kSuccess) {
            // The request's rights and regions are not the routine's to keep,
            // but its reply right still carries the answer.
            request->remotePort = kPortNull;
            msgDestroy(request);
        }
    }
    if (reply->remotePort == kPortNull) {
        // With nobody to answer, the rights and regions already placed in the reply would
        // otherwise leak.
        if (isComplex(reply->bits)) msgDestroy(reply);
        return;
    }
    MsgOption option = kSendMsg;
    // With a timeout of 0, a client that does not drain its plain send right cannot block the
    // server.
    if (remoteBits(reply->bits) != kMoveSendOnce) option |= kSendTimeout;
    // After a failed send the rights in the reply still belong to this side.
    if (msg(reply, option, reply->size, 0, kPortNull, 0) != kSuccess) msgDestroy(reply);
}

void serveRequest(MessageHeader* request, MsgSize maxReplySize, const Demux& demux) {
    MessageBuffer buffer(std::max<size_t>(maxReplySize, sizeof(MigReplyError)));
    MessageHeader* reply = buffer.header();
    if (!demux(request, reply)) {
        // Not one of its routines: a demultiplexer that said so may not have
        // filled the reply at all.
        initReply(request, reply);
        setReturnCode(reply, kMigBadId);
    }
    finishRequest(request, reply);
}

KernReturn serveOnce(PortName port, MsgSize maxRequestSize, const Demux& demux, MsgTimeout timeoutMs) {
    MessageBuffer buffer(size_t(maxRequestSize) + kMaxTrailerSize);
    MessageHeader* request = buffer.header();
    // The limit includes the 52-byte audit trailer: a maximum of 100 gives a limit of 152 in a
    // 160-byte buffer.
    MsgOption option = kRcvMsg | kRcvTrailerAudit;
    if (timeoutMs != kWaitForever) option |= kRcvTimeout;
    KernReturn kr = msg(request, option, 0, MsgSize(maxRequestSize + sizeof(AuditTrailer)), port,
                        timeoutMs == kWaitForever ? 0 : timeoutMs);
    if (kr != kSuccess) return kr;
    // The request limit also sizes the reply buffer, so stubs served here must keep their replies
    // within it.
    serveRequest(request, maxRequestSize, demux);
    // Success means that a request was taken in; a failed routine or an unsent reply does not show
    // here.
    return kSuccess;
}

} // namespace tessel::mach
