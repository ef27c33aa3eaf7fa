// Multi-advertising instances on the air: each sends the same Advertise
// frames as the controller's own advertising, with its own address and
// data in the payload, and answers scan requests for that address.
#include <algorithm>

#include "platform/btcontroller/commands_vendor.h"
#include "platform/btcontroller/core_impl.h"
#include "platform/btcontroller/vendor_state.h"

namespace tessel::btc {

std::optional<uint8_t> AdvInstances::create(uint8_t addressType, const BdAddr& address) {
    for (uint8_t id = 1; id <= kMaxInstances; ++id) {
        if (instances_.count(id)) continue;
        AdvInstance& in = instances_[id];
        in.addressType = addressType & 1;
        in.address = address;
        return id;
    }
    return std::nullopt;
}

bool AdvInstances::remove(uint8_t id) {
    auto it = instances_.find(id);
    if (it == instances_.end()) return false;
    timers_.cancel(it->second.timer);
    instances_.erase(it);
    return true;
}

AdvInstance* AdvInstances::find(uint8_t id) {
    auto it = instances_.find(id);
    return it == instances_.end() ? nullptr : &it->second;
}

void AdvInstances::setEnabled(uint8_t id, bool on) {
    AdvInstance* in = find(id);
    if (!in || in->enabled == on) return;
    in->enabled = on;
    if (on) advertise(id);
    else timers_.cancel(in->timer);
}

void AdvInstances::advertise(uint8_t id) {
    AdvInstance* in = find(id);
    if (!in) return;
    in->timer = 0;
    if (!in->enabled) return;
    // No peer address: an instance advertises undirected only.
    Writer w;
    w.u8(in->type).u8(in->addressType).bytes(in->address).u8(0).zeros(6);
    w.u8(static_cast<uint8_t>(in->data.size())).bytes(in->data);
    air_.send(AirType::Advertise, kBroadcast, w);
    ++counters_.advertisingEvents;
    const uint64_t interval = std::max<uint64_t>(20, uint64_t(in->intervalMin) * 625 / 1000);
    in->timer = timers_.schedule(interval, [this, id] { advertise(id); });
}

bool AdvInstances::scanRequestHeard(const AirFrame& f) {
    Reader r(f.payload);
    r.bytes(7); // the scanner's type and address
    const uint8_t targetType = r.u8();
    const BdAddr target = r.array<6>();
    if (!r.ok()) return false;
    for (auto& [id, in] : instances_) {
        if (in.address != target || in.addressType != (targetType & 1)) continue;
        if (in.enabled && (in.type == 0 || in.type == 2)) {
            Writer w;
            w.u8(in.addressType).bytes(in.address).u8(static_cast<uint8_t>(in.scanResponse.size()));
            w.bytes(in.scanResponse);
            air_.send(AirType::ScanResponse, f.src, w);
        }
        return true;
    }
    return false;
}

void AdvInstances::clear() {
    for (auto& [id, in] : instances_) timers_.cancel(in.timer);
    instances_.clear();
}

} // namespace tessel::btc

// ---- the commands -------------------------------------------------------------------------------

namespace tessel::btc::vendor {

namespace {

// The instance a command names (its first parameter byte), or null with
// the command answered.
AdvInstance* instanceOf(Core::Impl& c, const Command& cmd, size_t want) {
    if (!length(c, cmd, want)) return nullptr;
    AdvInstance* in = c.vendor.adv.find(cmd.params[0]);
    if (!in) fail(c, cmd, AdvInstances::kUnknownInstance);
    return in;
}

void setData(Core::Impl& c, const Command& cmd, Bytes AdvInstance::*field) {
    AdvInstance* in = instanceOf(c, cmd, 33);
    if (!in) return;
    const uint8_t n = cmd.params[1];
    if (n > 31) return fail(c, cmd, hci::status::kInvalidParameters);
    auto bytes = cmd.params.subspan(2, n);
    (in->*field).assign(bytes.begin(), bytes.end());
    ok(c, cmd);
}

} // namespace

void advCreate(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 7)) return;
    Reader r(cmd.params);
    const uint8_t type = r.u8();
    const auto id = c.vendor.adv.create(type, r.array<6>());
    // The answer always carries the instance byte: 0 when none is free.
    if (!id) return c.host.complete(cmd.opcode, Writer().u8(hci::status::kMemoryCapacityExceeded).u8(0));
    ok(c, cmd, Writer().u8(*id));
}

void advRemove(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 1)) return;
    if (!c.vendor.adv.remove(cmd.params[0])) return fail(c, cmd, AdvInstances::kUnknownInstance);
    ok(c, cmd);
}

void advParams(Core::Impl& c, const Command& cmd) {
    AdvInstance* in = instanceOf(c, cmd, 8);
    if (!in) return;
    Reader r(cmd.params.subspan(1));
    const uint16_t min = r.u16(), max = r.u16();
    const uint8_t type = r.u8();
    if (min < 0x0020 || min > max || type > 4) return fail(c, cmd, hci::status::kInvalidParameters);
    in->intervalMin = min;
    in->type = type;
    ok(c, cmd);
}

void advData(Core::Impl& c, const Command& cmd) { setData(c, cmd, &AdvInstance::data); }
void advScanResponse(Core::Impl& c, const Command& cmd) { setData(c, cmd, &AdvInstance::scanResponse); }

void advEnable(Core::Impl& c, const Command& cmd) {
    if (!instanceOf(c, cmd, 7)) return;
    c.vendor.adv.setEnabled(cmd.params[0], cmd.params[1] != 0);
    ok(c, cmd);
}

void advAddress(Core::Impl& c, const Command& cmd) {
    AdvInstance* in = instanceOf(c, cmd, 8);
    if (!in) return;
    Reader r(cmd.params.subspan(1));
    in->addressType = r.u8() & 1;
    in->address = r.array<6>();
    ok(c, cmd);
}

} // namespace tessel::btc::vendor
