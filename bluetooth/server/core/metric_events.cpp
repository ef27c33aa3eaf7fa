// MetricsReporter::submitEvent: one metric message per event type.
#include "bluetooth/server/core/metric_events.h"

#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth_metrics.pb.h"

namespace kelp {

namespace {

namespace pb = qrm::metrics;

// The peer's values, from one read of its address.
struct PeerValues {
    std::string oui;
    std::string address;
    bool publicAddress = true;
    std::string name;
    std::string cloudIdentifier;
};

PeerValues peerValues(const MetricsReporter::PeerInfo& info) {
    PeerValues v;
    BdAddr address = MetricsLeAddress(info.typedAddress);
    v.oui = MetricsOuiBytes(address);
    v.address = MetricsAddressBytes(address);
    v.publicAddress = ((info.typedAddress >> 48) & 0xFF) == 0;
    v.name = info.name;
    v.cloudIdentifier = info.cloudIdentifier;
    return v;
}

template <typename Repeated>
void addServices(Repeated* out, const std::vector<UuidValue>* services) {
    if (services == nullptr) return;
    for (const UuidValue& uuid : *services) out->Add(uuid.toString());
}

template <typename M>
std::unique_ptr<M> requestMessage(const MetricsEvent& e, const PeerValues& p) {
    auto m = std::make_unique<M>();
    m->set_session_name(e.sessionName);
    m->set_value_a(e.valueA);
    m->set_oui(p.oui);
    m->set_public_address(p.publicAddress);
    m->set_address(p.address);
    m->set_peer_name(p.name);
    return m;
}

template <typename M>
std::unique_ptr<M> resultMessage(const MetricsEvent& e, const PeerValues& p) {
    auto m = std::make_unique<M>();
    m->set_session_name(e.sessionName);
    m->set_value_a(e.valueA);
    m->set_oui(p.oui);
    m->set_result(e.result);
    m->set_public_address(p.publicAddress);
    m->set_address(p.address);
    m->set_peer_name(p.name);
    return m;
}

template <typename Repeated>
void addPerVsRssi(Repeated* out, const std::vector<MetricsPerVsRssi>& entries) {
    for (const MetricsPerVsRssi& entry : entries) {
        auto* e = out->Add();
        e->set_value1(entry.values[0]);
        e->set_value2(entry.values[1]);
        e->set_value3(entry.values[2]);
    }
}

uint32_t u32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t u8(uint64_t v) { return static_cast<uint8_t>(v); }

} // namespace

MetricsEvent MetricsEvent::hardwareError(uint32_t code) {
    MetricsEvent e(kMetricsEventBrindleGenericError);
    e.u[0] = kMetricsHardwareErrorDomain;
    e.u[1] = kMetricsHardwareErrorSubcode;
    e.u[2] = code;
    return e;
}

void MetricsReporter::submitEvent(const MetricsEvent& e) {
    switch (e.type) {
    case kMetricsEventLeSessionRegister: {
        auto m = std::make_unique<pb::BluetoothLeSessionRegister>();
        m->set_session_name(e.sessionName);
        m->set_value_a(e.valueA);
        m->set_value_b((e.valueB & 0xFF) != 0);
        submit(MetricId(0x13), std::move(m));
        break;
    }
    case kMetricsEventLeSessionUnregister: {
        auto m = std::make_unique<pb::BluetoothLeSessionUnregister>();
        m->set_session_name(e.sessionName);
        m->set_value_a(e.valueA);
        submit(MetricId(0x14), std::move(m));
        break;
    }
    case kMetricsEventLeScanStart: {
        auto m = std::make_unique<pb::BluetoothLeSessionScanStart>();
        m->set_session_name(e.sessionName);
        m->set_value_a(e.valueA);
        addServices(m->mutable_services(), e.services);
        m->set_flag1(e.flag1);
        m->set_flag2(e.flag2);
        submit(MetricId(0x15), std::move(m));
        break;
    }
    case kMetricsEventLeScanStop: {
        auto m = std::make_unique<pb::BluetoothLeSessionScanStop>();
        m->set_session_name(e.sessionName);
        m->set_value_a(e.valueA);
        m->set_value_b(e.valueB);
        submit(MetricId(0x16), std::move(m));
        break;
    }
    case kMetricsEventLeConnectionRequest:
        submit(MetricId(0x17),
               requestMessage<pb::BluetoothLeSessionDeviceConnectionRequest>(e, peerValues(peerInfo(e.peer))));
        break;
    case kMetricsEventLeConnectionResult:
        submit(MetricId(0x18),
               resultMessage<pb::BluetoothLeSessionDeviceConnectionResult>(e, peerValues(peerInfo(e.peer))));
        break;
    case kMetricsEventLeDisconnectionRequest:
        submit(MetricId(0x19), requestMessage<pb::BluetoothLeSessionDeviceDisconnectionRequest>(
                                   e, peerValues(peerInfo(e.peer))));
        break;
    case kMetricsEventLeDisconnectionResult:
        submit(MetricId(0x1A), resultMessage<pb::BluetoothLeSessionDeviceDisconnectionResult>(
                                   e, peerValues(peerInfo(e.peer))));
        break;
    case kMetricsEventLeDiscoverServices: {
        PeerValues p = peerValues(peerInfo(e.peer));
        auto m = std::make_unique<pb::BluetoothLeSessionDeviceDiscoverServices>();
        m->set_session_name(e.sessionName);
        m->set_value_a(e.valueA);
        m->set_oui(p.oui);
        addServices(m->mutable_services(), e.services);
        m->set_public_address(p.publicAddress);
        m->set_address(p.address);
        m->set_peer_name(p.name);
        submit(MetricId(0x1B), std::move(m));
        break;
    }
    case kMetricsEventLeServicesDiscovered: {
        PeerValues p = peerValues(peerInfo(e.peer));
        auto m = std::make_unique<pb::BluetoothLeDeviceServicesDiscovered>();
        m->set_oui(p.oui);
        addServices(m->mutable_services(), e.services);
        m->set_public_address(p.publicAddress);
        m->set_address(p.address);
        m->set_peer_name(p.name);
        submit(MetricId(0x1C), std::move(m));
        break;
    }
    case kMetricsEventLeDevicePaired: {
        PeerValues p = peerValues(peerInfo(e.peer));
        auto m = std::make_unique<pb::BluetoothLeDevicePaired>();
        m->set_value_a(e.valueA);
        m->set_value_b(e.valueB & 0xFF);
        m->set_cloud_identifier(p.cloudIdentifier);
        m->set_address(p.address);
        m->set_peer_name(p.name);
        submit(MetricId(0x33), std::move(m));
        break;
    }
    case kMetricsEventLeDeviceUnpaired: {
        PeerValues p = peerValues(peerInfo(e.peer));
        auto m = std::make_unique<pb::BluetoothLeDeviceUnpaired>();
        m->set_cloud_identifier(p.cloudIdentifier);
        m->set_address(p.address);
        m->set_peer_name(p.name);
        submit(MetricId(0x34), std::move(m));
        break;
    }
    case kMetricsEventBrindleConnection: {
        auto m = std::make_unique<pb::BluetoothBrindleConnection>();
        m->set_u2(e.u[1]);
        m->set_u1(u32(e.u[0]));
        submit(MetricId(0x21), std::move(m));
        break;
    }
    case kMetricsEventBrindleDisconnection: {
        auto m = std::make_unique<pb::BluetoothBrindleDisconnection>();
        m->set_u1(u32(e.u[0]));
        m->set_u2(e.u[1]);
        m->set_u3(e.u[2]);
        m->set_u4(e.u[3]);
        m->set_u5(e.u[4]);
        m->set_u6(u32(e.u[5]));
        m->set_u7(e.u[6]);
        m->set_u8(e.u[7]);
        submit(MetricId(0x22), std::move(m));
        break;
    }
    case kMetricsEventBrindleUpgrade: {
        auto m = std::make_unique<pb::BluetoothBrindleUpgrade>();
        m->set_u1(e.u[0]);
        m->set_u2(u8(e.u[1]));
        m->set_u3(e.u[2]);
        m->set_u4(e.u[3]);
        m->set_u5(e.u[4]);
        m->set_u6(u32(e.u[5]));
        m->set_u7(e.u[6]);
        m->set_u8(e.u[7]);
        submit(MetricId(0x23), std::move(m));
        break;
    }
    case kMetricsEventBrindleGenericError: {
        auto m = std::make_unique<pb::BluetoothBrindleGenericError>();
        m->set_u1(u32(e.u[0]));
        m->set_u2(u32(e.u[1]));
        m->set_u3(u32(e.u[2]));
        submit(MetricId(0x24), std::move(m));
        break;
    }
    case kMetricsEventBrindleState: {
        auto m = std::make_unique<pb::BluetoothBrindleState>();
        m->set_u1(u8(e.u[0]));
        m->set_u2(e.u[1]);
        m->set_u3(e.u[2]);
        m->set_u4(e.u[3]);
        m->set_u5(u32(e.u[4]));
        m->set_u6(e.u[5]);
        m->set_u7(e.u[6]);
        m->set_u8(e.u[7]);
        submit(MetricId(0x25), std::move(m));
        break;
    }
    case kMetricsEventCloudPairingInitiated: {
        auto m = std::make_unique<pb::BluetoothCloudPairingInitiated>();
        m->set_text1(e.text[0]);
        m->set_text2(e.text[1]);
        m->set_text3(e.text[2]);
        m->set_text4(e.text[3]);
        submit(MetricId(0x35), std::move(m));
        break;
    }
    case kMetricsEventCloudPairingSendFailure: {
        auto m = std::make_unique<pb::BluetoothCloudPairingSendFailure>();
        m->set_u1(u32(e.u[0]));
        m->set_text(e.text[0]);
        m->set_u2(e.u[1]);
        submit(MetricId(0x27), std::move(m));
        break;
    }
    case kMetricsEventCloudPairingReceiveFailure: {
        auto m = std::make_unique<pb::BluetoothCloudPairingReceiveFailure>();
        m->set_text(e.text[0]);
        submit(MetricId(0x28), std::move(m));
        break;
    }
    case kMetricsEventCloudPairingRoleFailure: {
        auto m = std::make_unique<pb::BluetoothCloudPairingRoleFailure>();
        m->set_u1(u8(e.u[0]));
        submit(MetricId(0x29), std::move(m));
        break;
    }
    case kMetricsEventCloudPairingPairFailure: {
        auto m = std::make_unique<pb::BluetoothCloudPairingPairFailure>();
        m->set_u1(u8(e.u[0]));
        m->set_text1(e.text[0]);
        m->set_text2(e.text[1]);
        submit(MetricId(0x2A), std::move(m));
        break;
    }
    case kMetricsEventBrindlePhyStats: {
        auto m = std::make_unique<pb::BluetoothBrindlePhyStats>();
        m->set_u1(u32(e.u[0]));
        m->set_u2(u32(e.u[1]));
        m->set_u3(u32(e.u[2]));
        m->set_u4(u32(e.u[3]));
        m->set_u5(u32(e.u[4]));
        addPerVsRssi(m->mutable_per_vs_rssi_1(), e.l1);
        addPerVsRssi(m->mutable_per_vs_rssi_2(), e.l2);
        addPerVsRssi(m->mutable_per_vs_rssi_5(), e.l5);
        addPerVsRssi(m->mutable_per_vs_rssi_6(), e.l6);
        for (int32_t v : e.l3) m->add_signed_3(v);
        for (int32_t v : e.l7) m->add_signed_7(v);
        for (uint32_t v : e.l4) m->add_unsigned_4(v);
        for (uint32_t v : e.l8) m->add_unsigned_8(v);
        submit(MetricId(0x49), std::move(m));
        break;
    }
    default:
        break;
    }
}

} // namespace kelp
