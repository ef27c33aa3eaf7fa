#include "bluetooth/server/core/session_client.h"

#include <algorithm>
#include <cstring>

#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"

namespace kelp {

using namespace tessel::mach;

// ---- Requests ------------------------------------------------------------------------------

SessionRequest::SessionRequest(MsgId id) : id_(id) {}

SessionRequest& SessionRequest::u64(uint64_t v) {
    wire::Writer(fields_).u64(v);
    return *this;
}
SessionRequest& SessionRequest::u32(uint32_t v) {
    wire::Writer(fields_).u32(v);
    return *this;
}
SessionRequest& SessionRequest::u16(uint16_t v) { return u32(v); }
SessionRequest& SessionRequest::u8(uint8_t v) { return u32(v); }
SessionRequest& SessionRequest::bytes(const void* p, size_t n, size_t slot) {
    wire::Writer(fields_).bytes(p, n, slot);
    return *this;
}
SessionRequest& SessionRequest::text(std::string_view s) {
    wire::Writer(fields_).text(s);
    return *this;
}
SessionRequest& SessionRequest::rawText(const void* p, uint32_t count, uint32_t padTo) {
    wire::Writer w(fields_);
    w.u32(0).u32(count);
    w.bytes(p, count, padTo);
    return *this;
}
SessionRequest& SessionRequest::ool(const void* p, uint32_t size) {
    Desc d{false, 0, 0, {}};
    d.data.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
    descriptors_.push_back(std::move(d));
    return *this;
}
SessionRequest& SessionRequest::port(PortName port, Disposition disposition) {
    descriptors_.push_back(Desc{true, port, disposition, {}});
    return *this;
}

std::vector<uint8_t> SessionRequest::build() const {
    std::vector<uint8_t> m(wire::kHeaderSize, 0);
    auto header = [&]() { return reinterpret_cast<MessageHeader*>(m.data()); };
    if (!descriptors_.empty()) {
        wire::Writer(m).u32(uint32_t(descriptors_.size()));
        for (const Desc& d : descriptors_) {
            if (d.isPort) {
                PortDescriptor p{};
                p.name = d.port;
                p.disposition = uint8_t(d.disposition);
                p.type = kPortDescriptor;
                wire::Writer(m).bytes(&p, sizeof p, sizeof p);
            } else {
                OOLDescriptor o{};
                o.address = d.data.empty() ? 0 : uint64_t(uintptr_t(d.data.data()));
                o.copy = kVirtualCopy;
                o.type = kOOLDescriptor;
                o.size = uint32_t(d.data.size());
                wire::Writer(m).bytes(&o, sizeof o, sizeof o);
            }
        }
    }
    wire::Writer(m).bytes(&kNDRRecord, sizeof kNDRRecord, sizeof kNDRRecord);
    m.insert(m.end(), fields_.begin(), fields_.end());
    header()->bits = descriptors_.empty() ? 0 : kMsgBitsComplex;
    header()->size = MsgSize(m.size());
    header()->id = id_;
    return m;
}

// ---- Replies ---------------------------------------------------------------------------------

SessionReply::~SessionReply() {
    if (owns_) msgDestroy(header());
}
const MessageHeader* SessionReply::header() const { return reinterpret_cast<const MessageHeader*>(storage_.data()); }
MsgId SessionReply::id() const { return storage_.empty() ? 0 : header()->id; }
uint32_t SessionReply::size() const { return storage_.empty() ? 0 : header()->size; }
bool SessionReply::isComplex() const { return !storage_.empty() && tessel::mach::isComplex(header()->bits); }
int32_t SessionReply::returnCode() const {
    if (storage_.empty() || isComplex() || size() < wire::kReplyBase) return isComplex() ? 0 : -1;
    return wire::get<int32_t>(storage_.data(), 32);
}
uint64_t SessionReply::u64(size_t offset) const {
    return offset + 8 <= size() ? wire::get<uint64_t>(storage_.data(), offset) : 0;
}
uint32_t SessionReply::u32(size_t offset) const {
    return offset + 4 <= size() ? wire::get<uint32_t>(storage_.data(), offset) : 0;
}
std::string SessionReply::text(size_t offset, size_t* next) const {
    if (offset + 8 > size()) return {};
    uint32_t count = u32(offset + 4);
    if (offset + 8 + count > size()) return {};
    const char* p = reinterpret_cast<const char*>(storage_.data()) + offset + 8;
    if (next) *next = offset + 8 + wire::padded(count);
    return std::string(p, strnlen(p, count));
}
std::vector<uint8_t> SessionReply::region() const {
    if (!isComplex() || size() < 44) return {};
    auto d = wire::get<OOLDescriptor>(storage_.data(), 28);
    if (d.type != kOOLDescriptor || !d.address) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(d.address));
    return std::vector<uint8_t>(p, p + d.size);
}

SessionCallback::~SessionCallback() = default;

// ---- Client ------------------------------------------------------------------------------------

std::unique_ptr<SessionClient> SessionClient::connect(std::string_view service) {
    PortName server = kPortNull;
    if (bootstrapLookUp(service, &server) != kSuccess) return nullptr;
    return withServerPort(server);
}

std::unique_ptr<SessionClient> SessionClient::withServerPort(PortName server) {
    auto c = std::unique_ptr<SessionClient>(new SessionClient(server));
    if (portAllocate(kRightReceive, &c->reply_) != kSuccess) return nullptr;
    return c;
}

SessionClient::~SessionClient() {
    if (callback_) portDestroy(callback_);
    if (reply_) portDestroy(reply_);
    if (liveness_) portDeallocate(liveness_);
    if (server_) portDeallocate(server_);
}

KernReturn SessionClient::callRaw(std::vector<uint8_t> message, SessionReply& reply, MsgTimeout timeoutMs) {
    // One msg() sends and waits, in a buffer that holds either: a call that
    // times out then makes the reply port forget its right, so the server's
    // late answer is dropped instead of answering this client's next call.
    const size_t words = std::max<size_t>(message.size(), wire::kMaxMessageSize + kMaxTrailerSize) / 8 + 1;
    std::vector<uint64_t> buffer(words, 0);
    std::memcpy(buffer.data(), message.data(), message.size());
    auto* h = reinterpret_cast<MessageHeader*>(buffer.data());
    h->bits = (h->bits & ~kMsgBitsPortsMask) | msgBits(kCopySend, kMakeSendOnce);
    h->remotePort = server_;
    h->localPort = reply_;
    KernReturn kr = msg(h, kSendMsg | kRcvMsg | kRcvTimeout | kRcvTrailerAudit, MsgSize(message.size()),
                        MsgSize(buffer.size() * 8), reply_, timeoutMs);
    if (isSendError(kr)) return kr; // nothing was sent: the reply holds what it held
    if (reply.owns_) msgDestroy(reply.header());
    reply.owns_ = kr == kSuccess;
    if (kr == kSuccess) reply.storage_ = std::move(buffer);
    else reply.storage_.clear();
    return kr;
}

KernReturn SessionClient::call(const SessionRequest& request, SessionReply& reply, MsgTimeout timeoutMs) {
    return callRaw(request.build(), reply, timeoutMs);
}

int32_t SessionClient::attach(std::string_view name, uint64_t value) {
    if (!callback_ && portAllocateWithSend(&callback_) != kSuccess) return -1;
    // The request moves one send right; keep ours for later attaches.
    portInsertRight(callback_, callback_, kMakeSend);
    SessionRequest r(wire::kAttach);
    r.port(callback_, kMoveSend).text(name).u64(value).u64(0);
    SessionReply reply;
    KernReturn kr = call(r, reply);
    if (kr != kSuccess) return kr;
    if (!reply.isComplex()) return reply.returnCode();
    auto d = wire::get<PortDescriptor>(reply.storage().data(), 28);
    if (liveness_) portDeallocate(liveness_);
    liveness_ = d.name;
    reply.owns_ = false; // the liveness right is ours now
    attachValue_ = reply.u64(48);
    session_ = reply.u64(56);
    return 0;
}

int32_t SessionClient::detach() {
    SessionRequest r(wire::kDetach);
    r.u64(session_);
    SessionReply reply;
    KernReturn kr = call(r, reply);
    session_ = 0;
    return kr != kSuccess ? kr : reply.returnCode();
}

KernReturn SessionClient::receiveCallback(SessionCallback& cb, MsgTimeout timeoutMs) {
    if (!callback_) return kRcvInvalidName;
    std::vector<uint64_t> buffer((wire::kMaxMessageSize + kMaxTrailerSize) / 8 + 1);
    auto* h = reinterpret_cast<MessageHeader*>(buffer.data());
    KernReturn kr = msg(h, kRcvMsg | kRcvTimeout, 0, MsgSize(buffer.size() * 8), callback_, timeoutMs);
    if (kr != kSuccess) return kr;
    cb.id = h->id;
    cb.size = h->size;
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
    cb.bytes.assign(p, p + h->size);
    cb.data.clear();
    if (isComplex(h->bits) && h->size >= 44) {
        auto d = wire::get<OOLDescriptor>(p, 28);
        if (d.type == kOOLDescriptor && d.address) {
            const auto* q = reinterpret_cast<const uint8_t*>(uintptr_t(d.address));
            cb.data.assign(q, q + d.size);
        }
    }
    msgDestroy(h);
    return kSuccess;
}

} // namespace kelp
