#include "platform/btcontroller/air_state.h"

#include <algorithm>

#include "platform/btcontroller/hci.h"

namespace tessel::btc {

namespace op = hci::opcode;
namespace ev = hci::event;
namespace st = hci::status;

void Air::reset() {
    nameRequests_.clear();
    inquiry_ = {};
}

void Air::send(AirType type, const BdAddr& dst, std::span<const uint8_t> payload) {
    toAir_(encodeAirFrame(type, cfg_.address, dst, payload));
}

// ---- inquiry ------------------------------------------------------------------------

void Air::startInquiry(uint32_t lap, uint8_t length, uint8_t maxResp) {
    inquiry_.active = true;
    inquiry_.lap = lap;
    inquiry_.maxResponses = maxResp;
    inquiry_.responded.clear();
    inquiry_.endTimer = timers_.schedule(uint64_t(length) * 1280, [this] {
        inquiry_.endTimer = 0;
        finishInquiry();
    });
    broadcastInquiry();
}

void Air::broadcastInquiry() {
    Writer w;
    w.u24(inquiry_.lap);
    send(AirType::Inquiry, kBroadcast, w);
    // Scanners that turn on later still hear the next train.
    inquiry_.repeatTimer = timers_.schedule(1280, [this] {
        inquiry_.repeatTimer = 0;
        if (inquiry_.active) broadcastInquiry();
    });
}

void Air::stopInquiry() {
    inquiry_.active = false;
    timers_.cancel(inquiry_.endTimer);
    timers_.cancel(inquiry_.repeatTimer);
}

void Air::finishInquiry() {
    stopInquiry();
    Writer w;
    w.u8(st::kSuccess);
    host_.event(ev::kInquiryComplete, w);
}

void Air::inquiryHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint32_t lap = r.u24();
    if (!cfg_.bredr || !(settings_.scanEnable() & 0x01)) return;
    auto& laps = settings_.iacLaps;
    if (std::find(laps.begin(), laps.end(), lap) == laps.end()) return;
    Writer w;
    w.u24(settings_.classOfDevice()).u8(0x01).u16(0x1234).s8(-50);
    auto& eir = settings_.get(op::kReadExtendedInquiryResponse);
    size_t eirLen = 0;
    // Only the significant part of the EIR goes on the air.
    for (size_t i = 1; i < eir.size();) {
        uint8_t n = eir[i];
        if (n == 0 || i + 1 + n > eir.size()) break;
        i += 1 + n;
        eirLen = i - 1;
    }
    w.bytes(std::span<const uint8_t>(eir).subspan(1, eirLen));
    send(AirType::InquiryResponse, f.src, w);
}

void Air::inquiryResponseHeard(const AirFrame& f) {
    if (!inquiry_.active || inquiry_.responded.count(f.src)) return;
    inquiry_.responded.insert(f.src);
    Reader r(f.payload);
    uint32_t cod = r.u24();
    uint8_t psrm = r.u8();
    uint16_t clockOffset = r.u16();
    int8_t rssi = r.s8();
    auto eir = r.rest();
    uint8_t mode = settings_.get(op::kReadInquiryMode)[0];
    Writer w;
    if (mode == 0) {
        w.u8(1).bytes(f.src).u8(psrm).u8(0).u8(0).u24(cod).u16(clockOffset);
        host_.event(ev::kInquiryResult, w);
    } else if (mode == 1 || eir.empty()) {
        w.u8(1).bytes(f.src).u8(psrm).u8(0).u24(cod).u16(clockOffset).s8(rssi);
        host_.event(ev::kInquiryResultWithRssi, w);
    } else {
        w.u8(1).bytes(f.src).u8(psrm).u8(0).u24(cod).u16(clockOffset).s8(rssi).bytes(eir).zeros(240 - eir.size());
        host_.event(ev::kExtendedInquiryResult, w);
    }
    if (inquiry_.maxResponses && inquiry_.responded.size() >= inquiry_.maxResponses) finishInquiry();
}

// ---- names ----------------------------------------------------------------------------

void Air::requestName(const BdAddr& a) {
    nameRequests_[a] =
        timers_.schedule(settings_.pageTimeoutMs(), [this, a] { nameRequestDone(a, st::kPageTimeout, {}); });
    send(AirType::NameRequest, a);
}

void Air::nameRequestDone(const BdAddr& a, uint8_t s, std::span<const uint8_t> name) {
    auto it = nameRequests_.find(a);
    if (it == nameRequests_.end()) return;
    timers_.cancel(it->second);
    nameRequests_.erase(it);
    Writer w;
    w.u8(s).bytes(a).bytes(name).zeros(248 - name.size());
    host_.event(ev::kRemoteNameRequestComplete, w);
}

void Air::nameRequestHeard(const AirFrame& f, bool linked) {
    if (!(settings_.scanEnable() & 0x02) && !linked) return;
    send(AirType::NameResponse, f.src, settings_.get(op::kReadLocalName));
}

} // namespace tessel::btc
