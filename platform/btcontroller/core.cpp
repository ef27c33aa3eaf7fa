// The controller core. Commands are answered as the Bluetooth Core
// Specification (Vol 4, Part E) lays them out, by the tables of their
// command groups (commands_*.cpp); link-layer behaviour is a simulation
// over the air hub (see air.h), quick rather than timed like a radio,
// except where the host can see the time (inquiry length, page timeout,
// connection accept timeout, advertising interval).
#include "platform/btcontroller/core.h"

#include "platform/btcontroller/commands_vendor.h"
#include "platform/btcontroller/core_impl.h"
#include "platform/btcontroller/hci.h"
#include "platform/log/log.h"

namespace tessel::btc {

using namespace hci;
namespace ev = hci::event;
namespace st = hci::status;

namespace {
const log::Logger kLog("com.corvex.btcontroller", "Core");
}

Core::Impl::Impl(ControllerConfig c, HostSink h, AirSink a)
    : cfg(std::move(c)),
      host(cfg, faults, std::move(h)),
      settings(cfg),
      air(cfg, std::move(a), timers, host, settings),
      links(cfg, timers, host, settings, air),
      le(cfg, timers, host, settings, air, links),
      dtm(timers, air),
      vendor(timers, air) {
    commands.add(kLinkControlCommands);
    commands.add(kLinkPolicyCommands);
    commands.add(kBasebandCommands);
    commands.add(kInformationalCommands);
    commands.add(kStatusCommands);
    commands.add(kTestingCommands);
    if (cfg.le) commands.add(kLeCommands);
    if (vendor::family(cfg) == 1) commands.add(kFirstFamilyVendorCommands);
    if (vendor::family(cfg) == 2) commands.add(kSecondFamilyVendorCommands);
    commands.withholdLaterThan(cfg.coreVersion);
    for (uint16_t opcode : cfg.lacking) commands.withhold(opcode);
    resetState();
}

void Core::Impl::resetState() {
    timers.clear();
    host.reset();
    settings.reset();
    air.reset();
    links.reset();
    le.reset();
    dtm.reset();
    vendor.adv.clear();
    vendor.audio = {};
}

void Core::Impl::resetForHost() {
    links.announceReset();
    resetState();
}

// ---- host input ----------------------------------------------------------------

void Core::Impl::fromHost(uint8_t type, std::span<const uint8_t> pkt) {
    if (faults.stall) {
        kLog.debug("stalled: host packet of type %u ignored", type);
        return;
    }
    switch (type) {
    case kCommand: {
        Reader r(pkt);
        uint16_t opc = r.u16();
        uint8_t len = r.u8();
        if (!r.ok() || r.remaining() != len) {
            kLog.error("malformed command packet (%zu bytes)", pkt.size());
            return;
        }
        command(opc, r.rest());
        return;
    }
    case kAcl: hostAcl(pkt); return;
    case kSco: hostSco(pkt); return;
    default: kLog.error("host packet of type %u dropped", type); return;
    }
}

void Core::Impl::hostAcl(std::span<const uint8_t> pkt) {
    Reader r(pkt);
    uint16_t hf = r.u16();
    uint16_t len = r.u16();
    if (!r.ok() || r.remaining() != len) {
        kLog.error("malformed ACL packet (%zu bytes)", pkt.size());
        return;
    }
    uint16_t handle = hf & 0x0FFF;
    uint8_t pb = (hf >> 12) & 0x3;
    Link* l = links.byHandle(handle);
    if (!l || l->transport == Transport::Sco) {
        kLog.error("ACL data for unknown handle 0x%04x dropped", handle);
        return;
    }
    uint16_t limit = l->transport == Transport::Le ? cfg.leLength : cfg.aclLength;
    if (len > limit || len > 1024) {
        kLog.error("ACL packet of %u bytes exceeds the buffer size %u; dropped", len, limit);
        return;
    }
    air.send(AirType::AclData, l->peer, links.aclOut(*l, pb, r.rest()));
    vendor.traffic.sent(l->transport, len);
    host.numberOfCompleted(handle, 1);
    vendor::audioPacketSent(*this, handle);
}

void Core::Impl::hostSco(std::span<const uint8_t> pkt) {
    Reader r(pkt);
    uint16_t hf = r.u16();
    uint8_t len = r.u8();
    if (!r.ok() || r.remaining() != len) {
        kLog.error("malformed SCO packet (%zu bytes)", pkt.size());
        return;
    }
    uint16_t handle = hf & 0x0FFF;
    Link* l = links.byHandle(handle);
    if (!l || l->transport != Transport::Sco) {
        kLog.error("SCO data for unknown handle 0x%04x dropped", handle);
        return;
    }
    air.send(AirType::SyncData, l->peer, r.rest());
    vendor.traffic.sent(Transport::Sco, len);
    if (settings.get(opcode::kReadSynchronousFlowControlEnable)[0]) host.numberOfCompleted(handle, 1);
}

// True when a fault set for the opcode answers it instead.
bool Core::Impl::faultAnswers(uint16_t opc) {
    if (faults.drop.count(opc)) {
        kLog.notice("fault: command 0x%04x dropped", opc);
        return true;
    }
    if (auto it = faults.hwErrorOn.find(opc); it != faults.hwErrorOn.end()) {
        kLog.notice("fault: command 0x%04x answered by a hardware error", opc);
        host.hardwareError(it->second);
        return true;
    }
    if (auto it = faults.malformedOn.find(opc); it != faults.malformedOn.end()) {
        kLog.notice("fault: command 0x%04x answered by a malformed event", opc);
        if (it->second == Faults::Malformed::Short) {
            // Num_HCI_Command_Packets and half of the opcode only.
            Bytes e{ev::kCommandComplete, 0x02, 0x01, uint8_t(opc & 0xFF)};
            host.send(kEvent, e);
        } else {
            // The opcode and a status, none of the return parameters.
            Bytes e{ev::kCommandComplete, 0x04, 0x01, uint8_t(opc & 0xFF), uint8_t(opc >> 8), 0x00};
            host.send(kEvent, e);
        }
        return true;
    }
    return false;
}

void Core::Impl::command(uint16_t opc, std::span<const uint8_t> p) {
    if (faultAnswers(opc)) return;
    if (bringupCommand(*this, Command{opc, p}) || bringupSecondCommand(*this, Command{opc, p})) return;
    CommandHandler handler = commands.handler(opc);
    if (!handler) {
        kLog.info("unknown command 0x%04x", opc);
        host.completeStatus(opc, st::kUnknownCommand);
        return;
    }
    handler(*this, Command{opc, p});
}

// ---- air input ---------------------------------------------------------------------------------

void Core::Impl::fromAir(std::span<const uint8_t> bytes) {
    auto frame = decodeAirFrame(bytes);
    if (!frame) {
        kLog.error("malformed air frame (%zu bytes) dropped", bytes.size());
        return;
    }
    const AirFrame& f = *frame;
    if (f.src == cfg.address) return;
    if (f.dst != cfg.address && f.dst != kBroadcast) return;
    vendor::countHeard(*this, f);
    switch (f.type) {
    case AirType::Hello: return;
    case AirType::PeerGone: return links.peerGone(f.src);
    case AirType::Inquiry: return air.inquiryHeard(f);
    case AirType::InquiryResponse: return air.inquiryResponseHeard(f);
    case AirType::Page: return links.pageHeard(f);
    case AirType::PageAccept: return links.pageAccepted(f);
    case AirType::PageReject: return links.pageRejected(f);
    case AirType::PageCancel: return links.pageCancelled(f);
    case AirType::Disconnect: return links.disconnectHeard(f);
    case AirType::AclData: return links.aclHeard(f);
    case AirType::SyncData: return links.syncDataHeard(f);
    case AirType::NameRequest: return air.nameRequestHeard(f, links.acl(f.src) != nullptr);
    case AirType::NameResponse: return air.nameRequestDone(f.src, st::kSuccess, f.payload);
    case AirType::Advertise: return le.advertisementHeard(f);
    case AirType::ScanRequest:
        if (vendor.adv.scanRequestHeard(f)) return;
        return le.scanRequestHeard(f);
    case AirType::ScanResponse: return le.scanResponseHeard(f);
    case AirType::LeConnect: return le.connectHeard(f);
    case AirType::LeConnectResponse: return le.connectResponseHeard(f);
    case AirType::AuthChallenge: return links.authChallengeHeard(f);
    case AirType::AuthResponse: return links.authResponseHeard(f);
    case AirType::EncryptionDone: return links.encryptionDoneHeard(f);
    case AirType::SyncConnect: return links.syncHeard(f);
    case AirType::SyncAccept: return links.syncAccepted(f);
    case AirType::SyncReject: return links.syncRejected(f);
    case AirType::RoleSwitch: return links.roleSwitchHeard(f);
    case AirType::ModeChange: return links.modeChangeHeard(f);
    case AirType::LeConnectionUpdate: return le.connectionUpdateHeard(f);
    case AirType::PairIoCapability: return links.pairIoCapabilityHeard(f);
    case AirType::PairConfirm: return links.pairConfirmHeard(f);
    case AirType::PairComplete: return links.pairCompleteHeard(f);
    case AirType::TestPackets: return dtm.packetsHeard(f);
    case AirType::SecurityPdu: return links.securityPduHeard(f);
    }
}

// ---- Core ----------------------------------------------------------------------------------------

Core::Core(ControllerConfig config, HostSink toHost, AirSink toAir)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(toHost), std::move(toAir))) {}
Core::~Core() = default;

void Core::fromHost(uint8_t type, std::span<const uint8_t> packet) { impl_->fromHost(type, packet); }
void Core::fromAir(std::span<const uint8_t> frame) { impl_->fromAir(frame); }
void Core::advanceTo(uint64_t nowMs) { impl_->timers.advanceTo(nowMs); }
uint64_t Core::now() const { return impl_->timers.now(); }
std::optional<uint64_t> Core::nextDeadline() const { return impl_->timers.nextDeadline(); }
Bytes Core::helloFrame() const { return encodeAirFrame(AirType::Hello, impl_->cfg.address, kBroadcast, {}); }
Faults& Core::faults() { return impl_->faults; }
void Core::sendHardwareError(uint8_t code) { impl_->host.hardwareError(code); }
void Core::sendMalformedEvent() {
    Bytes e{ev::kCommandComplete, 0x01, 0x01};
    impl_->host.send(kEvent, e);
}
const ControllerConfig& Core::config() const { return impl_->cfg; }
std::string Core::vendorEvent(const std::vector<std::string>& words) { return vendor::control(*impl_, words); }

std::string Core::bringupStatus() const { return btc::bringupStatus(*impl_); }
std::string Core::audioStatus() const { return vendor::audioStatus(*impl_); }

} // namespace tessel::btc
