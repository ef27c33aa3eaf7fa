// MetricsReporter::submitEvent: one metric message per event type.
#include "bluetooth/server/core/metric_events.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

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

// Fills the numbered fields of `m` from the event: "u<N>" from u[N-1], cut
// to the field's width (and to 8 bits where bit N-1 of `byteWide` is set),
// "text<N>" from text[N-1] and a lone "text" from text[0]. Other fields are
// left to the caller.
void fillNumbered(google::protobuf::Message& m, const MetricsEvent& e, uint32_t byteWide = 0) {
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Descriptor* descriptor = m.GetDescriptor();
    const google::protobuf::Reflection* reflection = m.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->is_repeated()) continue;
        const std::string& name = field->name();
        if (name == "text" && field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
            reflection->SetString(&m, field, e.text[0]);
            continue;
        }
        size_t prefix = name.rfind("text", 0) == 0 ? 4 : name.rfind("u", 0) == 0 ? 1 : 0;
        if (prefix == 0 || name.size() != prefix + 1 || name[prefix] < '1' || name[prefix] > '8') continue;
        size_t index = static_cast<size_t>(name[prefix] - '1');
        if (prefix == 4) {
            if (index < 4 && field->cpp_type() == FieldDescriptor::CPPTYPE_STRING)
                reflection->SetString(&m, field, e.text[index]);
            continue;
        }
        uint64_t value = (byteWide >> index) & 1 ? static_cast<uint8_t>(e.u[index]) : e.u[index];
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_UINT64)
            reflection->SetUInt64(&m, field, value);
        else if (field->cpp_type() == FieldDescriptor::CPPTYPE_UINT32)
            reflection->SetUInt32(&m, field, u32(value));
    }
}

// The events that are nothing but numbered fields: message, identifier and
// the u fields that are 8 bits wide (bit N-1 for "u<N>").
struct NumberedEvent {
    uint32_t type;
    const google::protobuf::Message* prototype;
    uint32_t identifier;
    uint32_t byteWide;
};

const NumberedEvent* numberedEvent(uint32_t type) {
    static const NumberedEvent kEvents[] = {
        {kMetricsEventBrindleConnection, &pb::BluetoothBrindleConnection::default_instance(), 0x21, 0},
        {kMetricsEventBrindleDisconnection, &pb::BluetoothBrindleDisconnection::default_instance(), 0x22, 0},
        {kMetricsEventBrindleUpgrade, &pb::BluetoothBrindleUpgrade::default_instance(), 0x23, 1u << 1},
        {kMetricsEventBrindleGenericError, &pb::BluetoothBrindleGenericError::default_instance(), 0x24, 0},
        {kMetricsEventBrindleState, &pb::BluetoothBrindleState::default_instance(), 0x25, 1u << 0},
        {kMetricsEventCloudPairingInitiated, &pb::BluetoothCloudPairingInitiated::default_instance(), 0x35, 0},
        {kMetricsEventCloudPairingSendFailure, &pb::BluetoothCloudPairingSendFailure::default_instance(), 0x27, 0},
        {kMetricsEventCloudPairingReceiveFailure, &pb::BluetoothCloudPairingReceiveFailure::default_instance(), 0x28,
         0},
        {kMetricsEventCloudPairingRoleFailure, &pb::BluetoothCloudPairingRoleFailure::default_instance(), 0x29,
         1u << 0},
        {kMetricsEventCloudPairingPairFailure, &pb::BluetoothCloudPairingPairFailure::default_instance(), 0x2A,
         1u << 0},
    };
    for (const NumberedEvent& event : kEvents)
        if (event.type == type) return &event;
    return nullptr;
}

} // namespace

MetricsEvent MetricsEvent::hardwareError(uint32_t code) {
    MetricsEvent e(kMetricsEventBrindleGenericError);
    e.u[0] = kMetricsHardwareErrorDomain;
    e.u[1] = kMetricsHardwareErrorSubcode;
    e.u[2] = code;
    return e;
}

void MetricsReporter::submitEvent(const MetricsEvent& e) {
    if (const NumberedEvent* numbered = numberedEvent(e.type)) {
        std::unique_ptr<google::protobuf::Message> m(numbered->prototype->New());
        fillNumbered(*m, e, numbered->byteWide);
        submit(MetricId(numbered->identifier), std::move(m));
        return;
    }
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
    case kMetricsEventBrindlePhyStats: {
        auto m = std::make_unique<pb::BluetoothBrindlePhyStats>();
        fillNumbered(*m, e);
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
