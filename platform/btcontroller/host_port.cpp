#include "platform/btcontroller/host_port.h"

#include <algorithm>

#include "platform/btcontroller/hci.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace ev = hci::event;

namespace {
const log::Logger kLog("com.corvex.btcontroller", "Core");
}

HostPort::HostPort(const ControllerConfig& cfg, const Faults& faults, Core::HostSink toHost)
    : cfg_(cfg), faults_(faults), toHost_(std::move(toHost)) {}

void HostPort::reset() {
    eventMask_ = kDefaultEventMask;
    leEventMask_ = kDefaultLeEventMask;
    flowControl_ = 0;
    aclCredits_ = aclTotal_ = 0;
    held_.clear();
}

void HostPort::send(uint8_t type, std::span<const uint8_t> packet) {
    if (faults_.stall) return;
    toHost_(type, packet);
}

bool HostPort::eventEnabled(uint8_t code) const {
    if (code == ev::kCommandComplete || code == ev::kCommandStatus || code == ev::kNumberOfCompletedPackets)
        return true;
    if (code >= 1 && code <= 64) return (eventMask_ >> (code - 1)) & 1;
    return true;
}

void HostPort::event(uint8_t code, std::span<const uint8_t> params) {
    if (!eventEnabled(code)) return;
    Bytes pkt;
    pkt.reserve(params.size() + 2);
    pkt.push_back(code);
    pkt.push_back(static_cast<uint8_t>(params.size()));
    pkt.insert(pkt.end(), params.begin(), params.end());
    send(hci::kEvent, pkt);
}
void HostPort::event(uint8_t code, const Writer& w) { event(code, w.data()); }

void HostPort::leEvent(uint8_t sub, std::span<const uint8_t> params) {
    if (!cfg_.le || !eventEnabled(ev::kLeMeta)) return;
    if (sub >= 1 && sub <= 64 && !((leEventMask_ >> (sub - 1)) & 1)) return;
    Bytes p;
    p.push_back(sub);
    p.insert(p.end(), params.begin(), params.end());
    event(ev::kLeMeta, p);
}
void HostPort::leEvent(uint8_t sub, const Writer& w) { leEvent(sub, w.data()); }

void HostPort::complete(uint16_t opc, std::span<const uint8_t> ret) {
    Writer w;
    w.u8(1).u16(opc).bytes(ret);
    event(ev::kCommandComplete, w);
}
void HostPort::complete(uint16_t opc, const Writer& w) { complete(opc, w.data()); }
void HostPort::completeStatus(uint16_t opc, uint8_t s) {
    uint8_t b = s;
    complete(opc, std::span<const uint8_t>(&b, 1));
}
void HostPort::completeSuccess(uint16_t opc, const Writer& rest) {
    Writer w;
    w.u8(hci::status::kSuccess).bytes(rest.data());
    complete(opc, w);
}
void HostPort::commandStatus(uint16_t opc, uint8_t s) {
    Writer w;
    w.u8(s).u8(1).u16(opc);
    event(ev::kCommandStatus, w);
}
void HostPort::numberOfCompleted(uint16_t handle, uint16_t count) {
    Writer w;
    w.u8(1).u16(handle).u16(count);
    event(ev::kNumberOfCompletedPackets, w);
}
void HostPort::hardwareError(uint8_t code) {
    Bytes e{ev::kHardwareError, 0x01, code};
    send(hci::kEvent, e);
}

void HostPort::deliverAcl(uint16_t handle, uint8_t pb, std::span<const uint8_t> data) {
    // Controller to host, a first fragment is always "automatically
    // flushable"; a complete packet (LE audio data without an L2CAP
    // header) stays complete.
    const uint16_t flag = pb == 0x01 || pb == 0x03 ? pb : 0x02;
    uint16_t hf = handle | uint16_t(flag << 12);
    Writer w;
    w.u16(hf).u16(static_cast<uint16_t>(data.size())).bytes(data);
    if (flowControl_ & 0x01) {
        if (aclCredits_ == 0) {
            if (held_.size() < 256) held_.push_back(w.take());
            else kLog.error("host flow control: held ACL queue full; packet dropped");
            return;
        }
        --aclCredits_;
    }
    send(hci::kAcl, w.data());
}

void HostPort::deliverSco(uint16_t handle, std::span<const uint8_t> data) {
    Writer w;
    w.u16(handle).u8(static_cast<uint8_t>(data.size())).bytes(data);
    send(hci::kSco, w.data());
}

void HostPort::setFlowControl(uint8_t mode) {
    flowControl_ = mode;
    aclCredits_ = aclTotal_;
}
void HostPort::setHostAclBuffers(uint16_t count) { aclTotal_ = aclCredits_ = count; }
void HostPort::hostCompleted(uint16_t count) {
    uint32_t c = aclCredits_ + count;
    aclCredits_ = static_cast<uint16_t>(std::min<uint32_t>(c, aclTotal_));
}

void HostPort::flushHeld() {
    while (!held_.empty() && (aclCredits_ > 0 || !(flowControl_ & 1))) {
        Bytes pkt = std::move(held_.front());
        held_.erase(held_.begin());
        if (flowControl_ & 1) --aclCredits_;
        send(hci::kAcl, pkt);
    }
}

} // namespace tessel::btc
