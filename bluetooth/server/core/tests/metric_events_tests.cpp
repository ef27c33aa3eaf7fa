#include "bluetooth/server/core/metric_events.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/tests/metrics_reporter_test_support.h"

namespace kelp::testing {
namespace {

namespace pb = qrm::metrics;

const LePeerId kPeer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class MetricEventsTest : public MetricsFixture {
protected:
    void SetUp() override {
        MetricsFixture::SetUp();
        // Random address (type 1) C0:11:22:33:44:55, least significant first.
        MetricsReporter::PeerInfo info;
        info.typedAddress = 0x0000C01122334455ull | (1ull << 48);
        info.name = "Band";
        info.cloudIdentifier = "cloud-7";
        peers[kPeer] = info;
        reporter.start();
    }
};

TEST_F(MetricEventsTest, ScanStartServicesAndFlags) {
    MetricsEvent e(kMetricsEventLeScanStart);
    e.sessionName = "com.example.app";
    e.valueA = 4;
    e.flag1 = true;
    e.flag2 = true;
    reporter.submitEvent(e); // null service list
    const std::vector<UuidValue> services{UuidValue::from16(0x180F), UuidValue::from32(0x12345678),
                                          UuidValue::from128({0x00, 0x00, 0xFE, 0xED, 0, 0, 0x10, 0, 0x80, 0, 0,
                                                              0x80, 0x5F, 0x9B, 0x34, 0xFB})};
    e.services = &services;
    e.flag2 = false;
    reporter.submitEvent(e);

    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothLeSessionScanStart bare, listed;
    ASSERT_TRUE(bare.ParseFromString(all[0].payload));
    ASSERT_TRUE(listed.ParseFromString(all[1].payload));
    EXPECT_EQ(all[0].identifier, 0xB0015u);
    EXPECT_EQ(bare.services_size(), 0);
    EXPECT_TRUE(bare.flag1());
    EXPECT_TRUE(bare.flag2());
    ASSERT_EQ(listed.services_size(), 3);
    EXPECT_EQ(listed.services(0), "0x180F");
    EXPECT_EQ(listed.services(1), "0x12345678");
    EXPECT_EQ(listed.services(2), "0000FEED-0000-1000-8000-00805F9B34FB");
    EXPECT_FALSE(listed.flag2());
}

TEST_F(MetricEventsTest, TypeOutsideRangeIsIgnored) {
    reporter.submitEvent(MetricsEvent(23));
    reporter.submitEvent(MetricsEvent(0xFFFFFFFF));
    EXPECT_TRUE(records().empty());
}

TEST_F(MetricEventsTest, HardwareErrorBecomesGenericError) {
    reporter.submitEvent(MetricsEvent::hardwareError(0x42));
    auto m = only<pb::BluetoothBrindleGenericError>(0xB0024);
    EXPECT_EQ(m.u1(), 58u);
    EXPECT_EQ(m.u2(), 1813u);
    EXPECT_EQ(m.u3(), 0x42u);
}

TEST_F(MetricEventsTest, ConnectionResultHoldsResultBetweenOuiAndPublicFlag) {
    // The schema's field order is the order the fields are set in.
    const auto* result = pb::BluetoothLeSessionDeviceConnectionResult::descriptor();
    EXPECT_LT(result->FindFieldByName("oui")->number(), result->FindFieldByName("result")->number());
    EXPECT_LT(result->FindFieldByName("result")->number(), result->FindFieldByName("public_address")->number());
    EXPECT_EQ(pb::BluetoothLeSessionDeviceConnectionRequest::descriptor()->FindFieldByName("result"), nullptr);

    MetricsEvent e(kMetricsEventLeConnectionResult);
    e.sessionName = "s";
    e.valueA = 2;
    e.peer = kPeer;
    e.result = -3;
    reporter.submitEvent(e);
    e.type = kMetricsEventLeConnectionRequest;
    reporter.submitEvent(e);
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothLeSessionDeviceConnectionResult r;
    pb::BluetoothLeSessionDeviceConnectionRequest q;
    ASSERT_TRUE(r.ParseFromString(all[0].payload));
    ASSERT_TRUE(q.ParseFromString(all[1].payload));
    EXPECT_EQ(all[0].identifier, 0xB0018u);
    EXPECT_EQ(all[1].identifier, 0xB0017u);
    EXPECT_EQ(r.result(), -3);
    EXPECT_EQ(r.oui(), bytes({0xC0, 0x11, 0x22}));
    EXPECT_EQ(r.address(), bytes({0xC0, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_FALSE(r.public_address());
    EXPECT_EQ(q.peer_name(), "Band");
}

TEST_F(MetricEventsTest, UnknownPeerGivesZeroPublicAddress) {
    // The daemon's LE device manager, which holds no peer.
    MetricsReporter::Sources s = reporter.sources();
    s.peer = MetricsReporter::defaultSources().peer;
    reporter.setSourcesForTesting(s);
    MetricsEvent e(kMetricsEventLeServicesDiscovered);
    e.peer = kPeer;
    reporter.submitEvent(e);
    auto m = only<pb::BluetoothLeDeviceServicesDiscovered>(0xB001C);
    EXPECT_EQ(m.address(), std::string(6, '\0'));
    EXPECT_EQ(m.oui(), std::string(3, '\0'));
    EXPECT_TRUE(m.public_address());
    EXPECT_EQ(m.peer_name(), "");
}

TEST_F(MetricEventsTest, PairedPeerCarriesCloudIdentifier) {
    MetricsEvent e(kMetricsEventLeDevicePaired);
    e.peer = kPeer;
    e.valueA = 7;
    e.valueB = 0x1FF; // 8-bit value
    reporter.submitEvent(e);
    auto m = only<pb::BluetoothLeDevicePaired>(0xB0033);
    EXPECT_EQ(m.value_a(), 7u);
    EXPECT_EQ(m.value_b(), 0xFFu);
    EXPECT_EQ(m.cloud_identifier(), "cloud-7");
}

TEST_F(MetricEventsTest, CompanionLinkValuesKeepTheirWidths) {
    MetricsEvent c(kMetricsEventBrindleConnection);
    c.u[0] = 0x100000005ull; // 32-bit
    c.u[1] = 0x100000005ull;
    reporter.submitEvent(c);
    MetricsEvent up(kMetricsEventBrindleUpgrade);
    for (int i = 0; i < 8; ++i) up.u[i] = 0x1000000000ull + i;
    reporter.submitEvent(up);
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothBrindleConnection conn;
    pb::BluetoothBrindleUpgrade upgrade;
    ASSERT_TRUE(conn.ParseFromString(all[0].payload));
    ASSERT_TRUE(upgrade.ParseFromString(all[1].payload));
    EXPECT_EQ(conn.u1(), 5u);
    EXPECT_EQ(conn.u2(), 0x100000005ull);
    EXPECT_EQ(upgrade.u1(), 0x1000000000ull);
    EXPECT_EQ(upgrade.u2(), 1u); // low byte
    EXPECT_EQ(upgrade.u6(), 5u); // low 32 bits
    EXPECT_EQ(upgrade.u8(), 0x1000000007ull);
}

TEST_F(MetricEventsTest, PhyStatsLists) {
    MetricsEvent e(kMetricsEventBrindlePhyStats);
    for (int i = 0; i < 5; ++i) e.u[i] = 10 + i;
    e.l1 = {MetricsPerVsRssi{{1, 2, 3}}};
    e.l2 = {};
    e.l5 = {MetricsPerVsRssi{{4, 5, 6}}, MetricsPerVsRssi{{7, 8, 9}}};
    e.l3 = {-1, -2};
    e.l7 = {-7};
    e.l4 = {4};
    e.l8 = {8, 88};
    reporter.submitEvent(e);
    auto m = only<pb::BluetoothBrindlePhyStats>(0xB0049);
    EXPECT_EQ(m.u5(), 14u);
    ASSERT_EQ(m.per_vs_rssi_1_size(), 1);
    EXPECT_EQ(m.per_vs_rssi_1(0).value3(), 3u);
    EXPECT_EQ(m.per_vs_rssi_2_size(), 0);
    ASSERT_EQ(m.per_vs_rssi_5_size(), 2);
    EXPECT_EQ(m.per_vs_rssi_5(1).value1(), 7u);
    EXPECT_EQ(m.signed_3(1), -2);
    EXPECT_EQ(m.signed_7(0), -7);
    EXPECT_EQ(m.unsigned_8(1), 88u);
}

TEST_F(MetricEventsTest, CloudPairingEvents) {
    MetricsEvent send(kMetricsEventCloudPairingSendFailure);
    send.u[0] = 2;
    send.text[0] = "timeout";
    send.u[1] = 1ull << 40;
    reporter.submitEvent(send);
    MetricsEvent pair(kMetricsEventCloudPairingPairFailure);
    pair.u[0] = 0x301;
    pair.text[0] = "a";
    pair.text[1] = "b";
    reporter.submitEvent(pair);
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothCloudPairingSendFailure s;
    pb::BluetoothCloudPairingPairFailure p;
    ASSERT_TRUE(s.ParseFromString(all[0].payload));
    ASSERT_TRUE(p.ParseFromString(all[1].payload));
    EXPECT_EQ(all[0].identifier, 0xB0027u);
    EXPECT_EQ(s.u2(), 1ull << 40);
    EXPECT_EQ(s.text(), "timeout");
    EXPECT_EQ(all[1].identifier, 0xB002Au);
    EXPECT_EQ(p.u1(), 1u);
    EXPECT_EQ(p.text2(), "b");
}

// The numbered events without a case above: each u<N> field carries u[N-1]
// cut to its width (0: the message has no such field), each text field its text.
TEST_F(MetricEventsTest, NumberedFieldsCarryTheirValuesAtTheirWidths) {
    struct Case {
        uint32_t type;
        uint32_t identifier;
        const char* message;
        int widths[8];
        int texts; // text1..textN; -1: one field "text"
    };
    const Case cases[] = {
        {kMetricsEventBrindleDisconnection, 0xB0022, "BluetoothBrindleDisconnection",
         {32, 64, 64, 64, 64, 32, 64, 64}, 0},
        {kMetricsEventBrindleState, 0xB0025, "BluetoothBrindleState", {8, 64, 64, 64, 32, 64, 64, 64}, 0},
        {kMetricsEventBrindleGenericError, 0xB0024, "BluetoothBrindleGenericError", {32, 32, 32}, 0},
        {kMetricsEventCloudPairingInitiated, 0xB0035, "BluetoothCloudPairingInitiated", {}, 4},
        {kMetricsEventCloudPairingReceiveFailure, 0xB0028, "BluetoothCloudPairingReceiveFailure", {}, -1},
        {kMetricsEventCloudPairingRoleFailure, 0xB0029, "BluetoothCloudPairingRoleFailure", {8}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MetricsEvent e(c.type);
        for (uint64_t i = 0; i < 8; ++i) e.u[i] = 0xA000000000000000ull | ((i + 1) << 32) | ((i + 1) << 8) | (i + 1);
        for (int i = 0; i < 4; ++i) e.text[i] = "t" + std::to_string(i + 1);
        size_t before = records().size();
        reporter.submitEvent(e);
        auto all = records();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().identifier, c.identifier);

        const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
            std::string("qrm.metrics.") + c.message);
        ASSERT_NE(descriptor, nullptr);
        std::unique_ptr<google::protobuf::Message> m(
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
        ASSERT_TRUE(m->ParseFromString(all.back().payload));
        const auto* reflection = m->GetReflection();
        int expected = 0;
        for (int i = 0; i < 8; ++i) {
            if (c.widths[i] == 0) continue;
            ++expected;
            const auto* field = descriptor->FindFieldByName("u" + std::to_string(i + 1));
            ASSERT_NE(field, nullptr);
            ASSERT_TRUE(reflection->HasField(*m, field)) << field->name();
            uint64_t want = c.widths[i] == 64 ? e.u[i] : e.u[i] & ((1ull << c.widths[i]) - 1);
            uint64_t got = field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_UINT64
                               ? reflection->GetUInt64(*m, field)
                               : reflection->GetUInt32(*m, field);
            EXPECT_EQ(got, want) << field->name();
        }
        for (int i = 0; i < (c.texts < 0 ? 1 : c.texts); ++i) {
            ++expected;
            const auto* field = descriptor->FindFieldByName(c.texts < 0 ? "text" : "text" + std::to_string(i + 1));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(reflection->GetString(*m, field), e.text[i]);
        }
        std::vector<const google::protobuf::FieldDescriptor*> present;
        reflection->ListFields(*m, &present);
        const auto* timestamp = descriptor->FindFieldByName("timestamp");
        int stamped = timestamp && reflection->HasField(*m, timestamp) ? 1 : 0;
        EXPECT_EQ(static_cast<int>(present.size()) - stamped, expected);
    }
}

} // namespace
} // namespace kelp::testing
