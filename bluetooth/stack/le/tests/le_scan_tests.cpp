// The LE scan's start, stop and restart sequences, reports with resolved
// identities, GAP discovery with limited filtering, and the advertising
// data elements (Core Specification Supplement Part A) with truncated and
// over-long forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/le/tests/le_link_fixture.h"

using namespace le_link_test;

namespace {

constexpr uint16_t kScanParameters = 0x200B;
constexpr uint16_t kScanEnable = 0x200C;

std::string g_calls;
void started(void*) { g_calls += "s"; }
void reported(const LE_AdvertisingReport*, void*) { g_calls += "r"; }
void stopped(ZB_STATUS status, void*) { g_calls += "x" + std::to_string(status); }

std::vector<LE_GAP_DiscoveredDevice> g_found;
void found(const LE_GAP_DiscoveredDevice* d, void*) { g_found.push_back(*d); }
const LE_GAP_DiscoveryCallbacks kDiscovery = {started, found, stopped};

class LeScan : public LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        g_calls.clear();
        g_found.clear();
    }
    void TearDown() override {
        LE_ResetScanState();
        LeLinkFixture::TearDown();
    }
    void up() {
        ASSERT_EQ(LE_StartScan(1, 0x60, 0x30, 0, 1, started, reported, stopped, nullptr), ZB_OK);
        commandComplete(kScanParameters, {0x00});
        commandComplete(kScanEnable, {0x00});
        takeCommands();
    }
    static void report(uint8_t addrType, uint8_t first, const Bytes& data) {
        Bytes b = {1, 0x00, addrType, 0x66, 0x55, 0x44, 0x33, 0x22, first, uint8_t(data.size())};
        b.insert(b.end(), data.begin(), data.end());
        b.push_back(0xC4);
        deliverMeta(0x02, b);
    }
};

TEST_F(LeScan, StartStopAndRestartSequences) {
    EXPECT_EQ(LE_StartScan(2, 0x60, 0x30, 0, 0, started, reported, stopped, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_StartScan(1, 3, 0x30, 0, 0, started, reported, stopped, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_StartScan(1, 0x60, 0x30, 0, 0, started, nullptr, stopped, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(takeCommands().empty());

    ASSERT_EQ(LE_StartScan(1, 0x60, 0x30, 0, 1, started, reported, stopped, nullptr), ZB_OK);
    auto sent = takeCommands();
    ASSERT_EQ(countOpcode(sent, kScanParameters), 1u);
    EXPECT_EQ(sent[0].payload, (Bytes{0x01, 0x60, 0x00, 0x30, 0x00, 0x00, 0x00}));
    EXPECT_EQ(LE_StartScan(1, 0x60, 0x30, 0, 1, started, reported, stopped, nullptr), ZB_BUSY_FAIL);
    EXPECT_EQ(LE_StopScan(), ZB_BUSY_FAIL) << "still starting";
    commandComplete(kScanParameters, {0x00});
    sent = takeCommands();
    ASSERT_EQ(countOpcode(sent, kScanEnable), 1u);
    EXPECT_EQ(sent[0].payload, (Bytes{0x01, 0x01}));
    commandComplete(kScanEnable, {0x00});
    EXPECT_EQ(g_calls, "s");

    EXPECT_EQ(LE_RestartScan(1), ZB_OK);
    EXPECT_TRUE(takeCommands().empty()) << "a white-list change leaves a scan of everything alone";
    ASSERT_EQ(LE_RestartScan(0), ZB_OK);
    commandComplete(kScanEnable, {0x00});
    EXPECT_EQ(countOpcode(takeCommands(), kScanParameters), 1u) << "parameters again with the current address";
    commandComplete(kScanParameters, {0x00});
    commandComplete(kScanEnable, {0x00});
    EXPECT_EQ(g_calls, "ss");

    ASSERT_EQ(LE_StopScan(), ZB_OK);
    EXPECT_EQ(takeCommands().back().payload, (Bytes{0x00, 0x01}));
    commandComplete(kScanEnable, {0x00});
    EXPECT_EQ(g_calls, "ssx0");
    EXPECT_FALSE(LE_IsScanning());
}

TEST_F(LeScan, FailedEnableEndsWithStopped) {
    ASSERT_EQ(LE_StartScan(0, 0x60, 0x30, 0, 0, started, reported, stopped, nullptr), ZB_OK);
    commandComplete(kScanParameters, {0x00});
    commandComplete(kScanEnable, {0x0C});
    EXPECT_EQ(g_calls, "x" + std::to_string(ZB_HCIERR_COMMAND_DISALLOWED));
    EXPECT_FALSE(LE_IsScanning());
}

TEST_F(LeScan, ReportsCarryResolvedIdentities) {
    static LE_AdvertisingReport last;
    ASSERT_EQ(LE_StartScan(0, 0x60, 0x30, 0, 0, started,
                           [](const LE_AdvertisingReport* r, void*) { last = *r; }, stopped, nullptr),
              ZB_OK);
    commandComplete(kScanParameters, {0x00});
    commandComplete(kScanEnable, {0x00});
    const uint8_t irk[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                             0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
    ASSERT_EQ(ZB_SMP_AddIdentityKey(kPeer, irk), ZB_OK);
    deliverMeta(0x02, {1, 0x00, 0x01, 0xaa, 0xfb, 0x0d, 0x94, 0x81, 0x70, 0, 0xC4});
    EXPECT_EQ(std::memcmp(last.address, kPeer, 7), 0) << "the identity of 70:81:94:0D:FB:AA";
    deliverMeta(0x02, {1, 0x00, 0x01, 0xab, 0xfb, 0x0d, 0x94, 0x81, 0x70, 0, 0xC4});
    EXPECT_EQ(last.address[6], 0xab) << "another address stays as it was";
}

TEST_F(LeScan, DiscoveryChecksAndDefaults) {
    const LE_GAP_DiscoveryParams params = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(LE_GAP_StartDiscovery(&params, &kDiscovery, nullptr), ZB_DEVMGR_NO_SUPPORT);
    const uint8_t states[8] = {0x20, 0, 0, 0, 0, 0, 0, 0};
    LE_GAP_SetSupportedStates(states);
    EXPECT_EQ(LE_GAP_StartDiscovery(&params, &kDiscovery, nullptr), ZB_STATUS_INVALID_ROLE);
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_OBSERVER), ZB_OK);
    const LE_GAP_DiscoveryCallbacks partial = {started, nullptr, stopped};
    EXPECT_EQ(LE_GAP_StartDiscovery(&params, &partial, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(LE_GAP_StartDiscovery(&params, &kDiscovery, nullptr), ZB_OK);
    EXPECT_EQ(takeCommands().at(0).payload, (Bytes{0x01, 0x00, 0x08, 0x12, 0x00, 0x00, 0x00})) << "2048 and 18";
    EXPECT_EQ(LE_GAP_StartDiscovery(&params, &kDiscovery, nullptr), LE_GAP_DISCOVERY_ALREADY_SCANNING);
    EXPECT_EQ(LE_GAP_GetDiscoveryType(), 2);
}

TEST_F(LeScan, LimitedDiscoveryKeepsOnlyLimitedDevices) {
    const uint8_t states[8] = {0x20, 0, 0, 0, 0, 0, 0, 0};
    LE_GAP_SetSupportedStates(states);
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_OK);
    const LE_GAP_DiscoveryParams params = {1, 1, 0, 0, 0x60, 0x30};
    ASSERT_EQ(LE_GAP_StartDiscovery(&params, &kDiscovery, nullptr), ZB_OK);
    commandComplete(kScanParameters, {0x00});
    commandComplete(kScanEnable, {0x00});
    report(0, 1, {});                       // no data
    report(0, 2, {0x02, 0x01, 0x06});       // general
    report(0, 3, {0x02, 0x01, 0x05});       // limited
    ASSERT_EQ(g_found.size(), 1u);
    EXPECT_EQ(g_found[0].flags, 0x05);

    // Stopping clears the discovery before its stopped callback.
    ASSERT_EQ(LE_GAP_StopDiscovery(), ZB_OK);
    commandComplete(kScanEnable, {0x00});
    EXPECT_EQ(g_calls, "sx0");
    EXPECT_EQ(LE_GAP_GetDiscoveryType(), 0);
}

// ---- Advertising data ------------------------------------------------------------------------

ZB_STATUS parse(const Bytes& data, LE_GAP_DiscoveredDevice* d) {
    LE_AdvertisingReport r{};
    r.eventType = 0x13;
    r.address[0] = 0;
    r.dataLength = uint8_t(data.size());
    r.data = data.data();
    return LE_GAP_ParseAdvertisingData(&r, d);
}

TEST(LeAdvertisingData, ElementsOfEachType) {
    LE_GAP_DiscoveredDevice d;
    const Bytes data = {0x02, 0x01, 0x1A,                         // flags
                        0x05, 0x03, 0x0D, 0x18, 0x0F, 0x18,       // 16-bit UUIDs 180D, 180F
                        0x06, 0x09, 'P', 'e', 'e', 'r', '1',      // complete name
                        0x02, 0x0A, 0xF4,                         // Tx power -12
                        0x03, 0x19, 0x40, 0x03,                   // appearance 0x0340
                        0x05, 0xFF, 0x4C, 0x00, 0x01, 0x02};      // manufacturer data
    ASSERT_EQ(parse(data, &d), ZB_OK);
    EXPECT_EQ(d.eventType, 0x03);
    EXPECT_EQ(d.eventTypeHigh, 0x01);
    EXPECT_EQ(d.flags, 0x1A);
    EXPECT_TRUE(LE_GAP_IsDualModeFlags(d.flags));
    ASSERT_EQ(d.serviceUuidCount, 2);
    EXPECT_EQ(d.serviceUuids[0].value.uuid16, 0x180D);
    EXPECT_EQ(d.serviceUuids[1].value.uuid16, 0x180F);
    EXPECT_STREQ(d.localName, "Peer1");
    EXPECT_EQ(d.nameKind, 2);
    EXPECT_EQ(d.txPowerPresent, 1);
    EXPECT_EQ(d.txPower, -12);
    EXPECT_EQ(d.appearance, 0x0340);
    EXPECT_EQ(d.manufacturerDataLength, 4);

    const Bytes more = {0x05, 0x12, 0x06, 0x00, 0x80, 0x0C,                   // slave interval range
                        0x05, 0x16, 0x0F, 0x18, 0x64, 0x01,                   // service data 180F
                        0x08, 0x1B, 0x0C, 0x0B, 0x0A, 0xDC, 0x1B, 0x00, 0x00, // LE device address
                        0x03, 0x14, 0x0A, 0x18};                              // solicitation 180A
    ASSERT_EQ(parse(more, &d), ZB_OK);
    EXPECT_EQ(d.slaveIntervalMin, 6);
    EXPECT_EQ(d.slaveIntervalMax, 0x0C80);
    ASSERT_EQ(d.serviceDataCount, 1);
    EXPECT_EQ(d.serviceData[0].uuid.value.uuid16, 0x180F);
    EXPECT_EQ(d.serviceData[0].length, 2);
    EXPECT_EQ(d.leAddressPresent, 1);
    EXPECT_EQ(std::memcmp(d.leAddress, kPeer, 7), 0);
    ASSERT_EQ(d.solicitedUuidCount, 1);
    EXPECT_EQ(d.solicitedUuids[0].value.uuid16, 0x180A);
}

TEST(LeAdvertisingData, MalformedElementsDropTheReport) {
    Bytes name29 = {0x1E, 0x09};
    name29.insert(name29.end(), 29, 'n');
    struct Case {
        const char* name;
        Bytes data;
        ZB_STATUS status;
    } cases[] = {
        {"element of length 1", {0x01, 0x01}, LE_GAP_PARSE_AD_RSP_SIZE_ERROR},
        {"element past the data", {0x05, 0x09, 'a', 'b'}, LE_GAP_PARSE_AD_RSP_SIZE_ERROR},
        {"UUID list of odd length", {0x04, 0x03, 0x0D, 0x18, 0x0F}, LE_GAP_PARSE_UUID_ERROR},
        {"service data shorter than its UUID", {0x02, 0x16, 0x0F}, LE_GAP_PARSE_ADSERVICE_ERROR},
        {"zero length ends the walk", {0x02, 0x01, 0x06, 0x00, 0x05, 0x09}, ZB_OK},
        {"name of 29 bytes", name29, ZB_OK},
        {"address element of the wrong size is skipped", {0x03, 0x1B, 0x01, 0x02}, ZB_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LE_GAP_DiscoveredDevice d;
        EXPECT_EQ(parse(c.data, &d), c.status);
        if (c.data == name29) {
            EXPECT_EQ(std::strlen(d.localName), 29u);
            EXPECT_EQ(d.localName[29], '\0');
        }
    }
}

} // namespace
