// The LE server endpoint against the test service "com.corvex.Kelpserv.le"
// (kelpserv-le-test) over real Hopwire: every message the endpoint sends
// arrives as the service records it, and every message the service sends
// reaches the managers or is answered; the edge cases of the received
// requests; what is sent again after the service restarted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/clients/testclient/hopwire_text.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;

const DeviceAddress kBuds = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0xE0};
const char* kBudsText = "00:1B:DC:07:32:E0";
const LePeerId kPeer = {0xA1, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
const LePeerId kOther = {0xA2, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 2};
const char* kPeerText = "uuid(A1000000-0000-4000-8000-000000000001)";
const char* kOtherText = "uuid(A2000000-0000-4000-8000-000000000002)";

std::string hex(const std::array<uint8_t, 16>& key) {
    std::string out;
    char b[3];
    for (uint8_t k : key) {
        std::snprintf(b, sizeof b, "%02x", k);
        out += b;
    }
    return out;
}

std::string peerText(const LePeerId& p) { return leclient::hopwireText(hw::UUID::make(p)); }

// Records every call as a line; the classic device kBuds is known, paired,
// connected and holds a link key unless a test says otherwise.
class RecordingManagers : public LeServerEndpointManagers {
public:
    std::mutex mu;
    std::vector<std::string> calls;
    int power = 1;
    bool paired = true, connected = true, known = true, stores = true;
    std::string name = "Buds";

    void record(std::string line) {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(std::move(line));
    }
    bool saw(const std::string& line) {
        std::lock_guard<std::mutex> lock(mu);
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu);
        return std::exchange(calls, {});
    }
    static std::string a(const DeviceAddress& address) { return BDAddrToString(address); }

    int getPowerState() override { return power; }
    bool getDevice(const DeviceAddress& d, bool create) override {
        record("getDevice " + a(d) + (create ? " create" : ""));
        return known || create;
    }
    std::string getName(const DeviceAddress&) override { return name; }
    void setName(const DeviceAddress& d, const std::string& n) override { record("setName " + a(d) + " " + n); }
    void setUserName(const DeviceAddress& d, const std::string& n) override { record("setUserName " + a(d) + " " + n); }
    void setWeaveDeviceName(const DeviceAddress& d, const std::string& n) override {
        record("setWeaveDeviceName " + a(d) + " " + n);
    }
    bool isPaired(const DeviceAddress&) override { return paired; }
    bool isFeatureSupported(const DeviceAddress&, int feature) override { return feature == 22; }
    bool isGattServiceCached(const LePeerId& peer, const std::vector<UuidValue>& services) override {
        return GattGateway::instance()->isServiceCached(peer, services);
    }
    void setClassOfDevice(const DeviceAddress& d, uint32_t c) override {
        record("setClassOfDevice " + a(d) + " " + std::to_string(c));
    }
    void setServiceSupport(const DeviceAddress& d, uint32_t mask, int state) override {
        record("setServiceSupport " + a(d) + " " + std::to_string(mask) + " " + std::to_string(state));
    }
    bool hasLinkKey(const DeviceAddress&) override { return paired; }
    bool storeLinkKey(const DeviceAddress& d, const std::array<uint8_t, 16>& key, int type) override {
        record("storeLinkKey " + a(d) + " " + hex(key) + " " + std::to_string(type));
        return stores;
    }
    void unpairDevice(const DeviceAddress& d) override { record("unpairDevice " + a(d)); }
    void setUnpairRequestedByPeer(bool on) override { record(std::string("unpairRequestedByPeer ") + (on ? "1" : "0")); }
    bool isDeviceConnected(const DeviceAddress&) override { return connected; }
    std::vector<DeviceAddress> getConnectedDevices() override {
        return connected ? std::vector<DeviceAddress>{kBuds} : std::vector<DeviceAddress>{};
    }
    void connectServices(const DeviceAddress& d, uint32_t s) override {
        record("connectServices " + a(d) + " " + std::to_string(s));
    }
    void delayedConnectServices(const DeviceAddress& d) override { record("delayedConnectServices " + a(d)); }
    void disconnectServices(const DeviceAddress& d, uint32_t s) override {
        record("disconnectServices " + a(d) + " " + std::to_string(s));
    }
    void forwardPairState(const DeviceAddress& d, uint8_t s) override {
        record("forwardPairState " + a(d) + " " + std::to_string(s));
    }
    void forwardLinkKeyResult(const DeviceAddress& d, uint8_t r) override {
        record("forwardLinkKeyResult " + a(d) + " " + std::to_string(r));
    }
    void setInEarDetection(const DeviceAddress& d, bool on) override {
        record("setInEarDetection " + a(d) + " " + (on ? "1" : "0"));
    }
    void setMicMode(const DeviceAddress& d, uint64_t m) override { record("setMicMode " + a(d) + " " + std::to_string(m)); }
    void setDoubleTapMode(const DeviceAddress& d, uint64_t m) override {
        record("setDoubleTapMode " + a(d) + " " + std::to_string(m));
    }
    void handlePrimaryBudSide(const DeviceAddress& d, uint8_t s) override {
        record("handlePrimaryBudSide " + a(d) + " " + std::to_string(s));
    }
    void brindleLinkConnected(const LePeerId& p) override { record("brindleLinkConnected " + peerText(p)); }
    void brindleLinkDisconnected(const LePeerId& p) override { record("brindleLinkDisconnected " + peerText(p)); }
    void setDeviceManagementPipeConnected(bool on) override {
        record(std::string("deviceManagementPipe ") + (on ? "1" : "0"));
    }
    void setBtSync(const LePeerId& p, uint16_t period) override {
        record("setBtSync " + peerText(p) + " " + std::to_string(period));
    }
    void setMaximumConnectionUpdateInstant(const LePeerId& p, int n) override {
        record("setMaximumConnectionUpdateInstant " + peerText(p) + " " + std::to_string(n));
    }
};

class LeServerEndpointSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        LeServerEndpoint::setManagers(&managers);
        // The peers the test service names, as devices the LE device manager holds.
        uint64_t address = 0x00'0A1B'2C3D'4E01ull;
        for (const LePeerId& peer : {kPeer, kOther}) {
            LeDevice device;
            device.uuid = peer;
            device.address = address++;
            LeDeviceManager::instance()->enterDeviceForTesting(device);
        }
        service.emplace("kelpserv-le-test", "kelpserv");
        ASSERT_TRUE(service->valid());
        ASSERT_EQ(service->lineStartingWith("ready"), "ready");
        endpoint.emplace(tessel::dispatch::Queue::create("shoalkit"));
    }
    void TearDown() override {
        endpoint.reset();
        if (service) EXPECT_EQ(service->finish(), 0);
        LeServerEndpoint::setManagers(nullptr);
    }
    // What the service records next of `name`.
    std::string received(const std::string& name) {
        const std::string line = service->lineStartingWith("received " + name + " ");
        return line.empty() ? line : line.substr(std::string("received " + name + " ").size());
    }
    // The service sends `name` with `args`; true once it went out.
    bool serviceSends(const std::string& name, const std::string& args) {
        return service->command("send " + name + " " + args) && service->lineStartingWith("sent") == "sent " + name;
    }
    bool called(const std::string& line) {
        return waitFor([&] { return managers.saw(line); }, 20s);
    }
    // The endpoint answers in order on its queue: the answer to a pair
    // state request fences whatever came before it.
    void fence() {
        ASSERT_TRUE(serviceSends("ClassicPairStateRequest", std::string("{kDeviceAddress: \"") + kBudsText + "\"}"));
        ASSERT_FALSE(received("ClassicPairStateResponse").empty());
    }

    RecordingManagers managers;
    std::optional<leclient::CommandedProgram> service;
    std::optional<LeServerEndpoint> endpoint;
};

TEST_F(LeServerEndpointSystemTest, EveryMessageTheEndpointSendsArrives) {
    const std::array<uint8_t, 16> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string address = std::string("kDeviceAddress: \"") + kBudsText + "\"";
    const std::string keyData = "kDeviceLinkKey: <" + hex(key) + ">";
    endpoint->connectOnce(kPeer);
    ASSERT_EQ(service->lineStartingWith("connected"), "connected");
    EXPECT_EQ(received("ConnectOnce"), std::string("{kPeerIdentifier: ") + kPeerText + "}");
    endpoint->connectAlways({kPeer, kOther});
    EXPECT_EQ(received("ConnectAlways"), std::string("{kPeerIdentifiers: [") + kPeerText + ", " + kOtherText + "]}");
    endpoint->notifyPiconetClock(0x12345678, 0xFFFFFFFF);
    EXPECT_EQ(received("NotifyPiconetClock"), "{kPiconetClock: 305419896u, kPiconetPhaseClock: 4294967295u}");
    endpoint->doapDeviceConnected(kOther);
    EXPECT_EQ(received("DOAPDeviceConnected"), std::string("{kPeerIdentifier: ") + kOtherText + "}");
    endpoint->classicPairStateRequest(kBuds);
    EXPECT_EQ(received("ClassicPairStateRequest"), "{" + address + "}");
    endpoint->storeClassicLinkKeyRequest(kBuds, "Buds", key);
    EXPECT_EQ(received("StoreClassicLinkKeyRequest"), "{" + address + ", " + keyData + ", kDeviceName: \"Buds\"}");
    endpoint->storeClassicLinkKeyRequestExtended(kBuds, "Buds", key, 0x80, 0x240404);
    EXPECT_EQ(received("StoreClassicLinkKeyRequestExtended"),
              "{kClassOfDeviceMask: 2360324u, " + address + ", " + keyData +
                  ", kDeviceName: \"Buds\", kDeviceServiceMask: 128u}");
    endpoint->storeClassicDeviceSettings(kBuds, 1, 1, 2, "Buds");
    EXPECT_EQ(received("StoreClassicDeviceSettings"),
              "{kClassicDeviceDoubleTapMode: 2u, kClassicDeviceInEarEnable: 1u, kClassicDeviceMicMode: 1u, " + address +
                  ", kDeviceName: \"Buds\"}");
    endpoint->connectClassicDevice(kBuds, true);
    EXPECT_EQ(received("ConnectClassicDevice"), "{" + address + ", kQuickDisconnectEnabled: 1u}");
    endpoint->classicDeviceUnexpectedDisconnection(kBuds);
    EXPECT_EQ(received("ClassicDeviceUnexpectedDisconnection"), "{" + address + "}");
    endpoint->notifyPrimaryBudSide(kBuds, 1);
    EXPECT_EQ(received("NotifyPrimaryBudSide"), "{" + address + ", kPrimaryBudSide: 1u}");
    endpoint->preWarmAccessoryAuth();
    EXPECT_EQ(received("PreWarmCertaccAccessoryAuth"), "{}");
    endpoint->accessoryAuth(kPeer);
    EXPECT_EQ(received("CertaccAccessoryAuth"), std::string("{kPeerIdentifier: ") + kPeerText + "}");
    // A link report: no LE link is held, so nothing is to persist.
    static_cast<LeConnectionListener&>(*endpoint).leDeviceConnected(kPeer);
    EXPECT_EQ(received("PersistServerServices"), "{kPersist: false}");
}

TEST_F(LeServerEndpointSystemTest, EveryMessageTheServiceSendsReachesTheManagersOrIsAnswered) {
    const std::string address = std::string("kDeviceAddress: \"") + kBudsText + "\"";
    const std::string peer = std::string("kPeerIdentifier: ") + kPeerText;
    const std::string a = kBudsText;
    endpoint->preWarmAccessoryAuth(); // connects
    ASSERT_EQ(service->lineStartingWith("connected"), "connected");

    ASSERT_TRUE(serviceSends("SetConnectionParameters",
                             "{" + peer +
                                 ", kMinInterval: 15.0, kPreferredInterval: 30.0, kMaxInterval: 45.0, kPairs: 2u, "
                                 "kPreferredSlaveLatency: 1u, kMaxSlaveLatency: 4u, kTimeout: 720u, kMaxDeferment: 258u}"));
    ASSERT_TRUE(serviceSends("AuthenticationDidSucceed", "{" + peer + ", kCertClass: 2147483647u}"));
    ASSERT_TRUE(serviceSends("AuthenticationDidSucceed", "{" + peer + ", kCertClass: 0x11Au}"));
    ASSERT_TRUE(serviceSends("AuthenticationDidFail", "{" + peer + "}"));
    ASSERT_TRUE(serviceSends("PeerIsUsingBuiltinService", "{" + peer + "}"));
    ASSERT_TRUE(serviceSends("PeerIsUsingBuiltinService", std::string("{kPeerIdentifier: ") + kOtherText + "}"));
    ASSERT_TRUE(serviceSends("PeerIsNotUsingBuiltinService", std::string("{kPeerIdentifier: ") + kOtherText + "}"));
    ASSERT_TRUE(serviceSends("DisconnectClassicDevice", "{" + address + "}"));
    ASSERT_TRUE(serviceSends("EnableBTSync", "{" + peer + ", kPeriod: 0x10064u}"));
    ASSERT_TRUE(serviceSends("DevMgmtPipeConnected", "{" + peer + "}"));
    ASSERT_TRUE(serviceSends("DevMgmtPipeDisconnected", "{" + peer + "}"));
    ASSERT_TRUE(serviceSends("ClassicPairStateResponse", "{" + address + ", kDevicePairState: 2u}"));
    ASSERT_TRUE(serviceSends("StoreClassicLinkKeyResponse", "{" + address + ", kStoreClassicLinkKeyResult: 1u}"));
    ASSERT_TRUE(serviceSends("StoreClassicDeviceSettings",
                             "{" + address +
                                 ", kClassicDeviceMicMode: 2u, kClassicDeviceInEarEnable: 1u, "
                                 "kClassicDeviceDoubleTapMode: 3u, kDeviceName: \"Buds Pro\"}"));
    ASSERT_TRUE(serviceSends("ConnectClassicDevice", "{" + address + ", kQuickDisconnectEnabled: 1u}"));
    ASSERT_TRUE(serviceSends("NotifyPrimaryBudSide", "{" + address + ", kPrimaryBudSide: 0x102u}"));
    // The requests with answers.
    ASSERT_TRUE(serviceSends("ClassicPairStateRequest", "{" + address + "}"));
    EXPECT_EQ(received("ClassicPairStateResponse"), "{" + address + ", kDevicePairState: 2u}");
    ASSERT_TRUE(serviceSends("StoreClassicLinkKeyRequest",
                             "{" + address + ", kDeviceName: \"Buds\", kDeviceLinkKey: [1, 2, 3, 4, 5, 6, 7, 8, 9, "
                                             "10, 11, 12, 13, 14, 15, 0x110]}"));
    EXPECT_EQ(received("StoreClassicLinkKeyResponse"), "{" + address + ", kStoreClassicLinkKeyResult: 0u}");
    ASSERT_TRUE(serviceSends("StoreClassicLinkKeyRequestExtended",
                             "{" + address + ", kDeviceName: \"Buds\", kDeviceLinkKey: [16, 15, 14, 13, 12, 11, 10, 9, "
                                             "8, 7, 6, 5, 4, 3, 2, 1], kDeviceServiceMask: 0x100000005u, "
                                             "kClassOfDeviceMask: 0x240404u}"));
    EXPECT_EQ(received("StoreClassicLinkKeyResponse"), "{" + address + ", kStoreClassicLinkKeyResult: 0u}");
    ASSERT_TRUE(serviceSends("ClassicDeviceUnexpectedDisconnection", "{" + address + "}"));
    EXPECT_EQ(received("ConnectClassicDevice"), "{" + address + ", kQuickDisconnectEnabled: 0u}");
    ASSERT_NO_FATAL_FAILURE(fence());

    auto params = LeConnectionManager::instance()->requestedConnectionParameters(kPeer);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->minInterval, 15.0);
    EXPECT_EQ(params->preferredInterval, 30.0);
    EXPECT_EQ(params->maxInterval, 45.0);
    EXPECT_EQ(params->pairs, 2u);
    EXPECT_EQ(params->preferredSlaveLatency, 1u);
    EXPECT_EQ(params->maxSlaveLatency, 4u);
    EXPECT_EQ(params->timeout, 720u);
    EXPECT_EQ(params->maxDeferment, 2u) << "8 bits of the deferment";
    auto* le = LeDeviceManager::instance();
    EXPECT_FALSE(le->hasTag(kPeer, "IsCertaccAuthenticated")) << "the failure removes it";
    EXPECT_TRUE(le->hasTag(kPeer, "IsCertaccAuthenticated_CertClass1A")) << "the class-specific tag stays";
    EXPECT_TRUE(le->hasTag(kPeer, "HasBuiltinServices"));
    EXPECT_FALSE(le->hasTag(kOther, "HasBuiltinServices"));

    const std::vector<std::string> expected = {
        "disconnectServices " + a + " 4294967295",
        "setBtSync " + std::string(kPeerText) + " 100",
        "setMaximumConnectionUpdateInstant " + std::string(kPeerText) + " 6",
        "deviceManagementPipe 1",
        "brindleLinkConnected " + std::string(kPeerText),
        "deviceManagementPipe 0",
        "brindleLinkDisconnected " + std::string(kPeerText),
        "forwardPairState " + a + " 2",
        "forwardLinkKeyResult " + a + " 1",
        "setInEarDetection " + a + " 1",
        "setMicMode " + a + " 2",
        "setDoubleTapMode " + a + " 3",
        "setUserName " + a + " Buds Pro",
        "setWeaveDeviceName " + a + " Buds Pro",
        "delayedConnectServices " + a,
        "handlePrimaryBudSide " + a + " 2",
        "storeLinkKey " + a + " 0102030405060708090a0b0c0d0e0f10 5",
        "setName " + a + " Buds",
        "setClassOfDevice " + a + " 2360324",
        "setServiceSupport " + a + " 1 4",
        "setServiceSupport " + a + " 4 4",
        "storeLinkKey " + a + " 100f0e0d0c0b0a090807060504030201 5",
        "setName " + a + " Buds",
    };
    std::vector<std::string> calls;
    for (auto& c : managers.take())
        if (!c.starts_with("getDevice")) calls.push_back(c);
    EXPECT_EQ(calls, expected) << "in the order the service sent them; the mask's bit 32 is past 32 bits";
}

// The received requests' edge cases, each with what the managers and the
// service see.
TEST_F(LeServerEndpointSystemTest, RequestsThatAreRefusedIgnoredOrAnsweredWithoutEffect) {
    const std::string address = std::string("kDeviceAddress: \"") + kBudsText + "\"";
    const std::string a = kBudsText;
    endpoint->preWarmAccessoryAuth();
    ASSERT_EQ(service->lineStartingWith("connected"), "connected");

    // A 15-byte key: result 1, and the device is not looked at.
    ASSERT_TRUE(serviceSends("StoreClassicLinkKeyRequest",
                             "{" + address + ", kDeviceName: \"Buds\", kDeviceLinkKey: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
                                             "11, 12, 13, 14, 15]}"));
    EXPECT_EQ(received("StoreClassicLinkKeyResponse"), "{" + address + ", kStoreClassicLinkKeyResult: 1u}");
    // A key as data rather than an array, and an address that is no address.
    ASSERT_TRUE(serviceSends("StoreClassicLinkKeyRequest",
                             "{" + address + ", kDeviceLinkKey: <0102030405060708090a0b0c0d0e0f10>}"));
    EXPECT_EQ(received("StoreClassicLinkKeyResponse"), "{" + address + ", kStoreClassicLinkKeyResult: 1u}");
    ASSERT_TRUE(serviceSends("StoreClassicLinkKeyRequest", "{kDeviceAddress: \"00:1B:DC:07:32\"}"));
    EXPECT_EQ(received("StoreClassicLinkKeyResponse"),
              "{kDeviceAddress: \"00:1B:DC:07:32\", kStoreClassicLinkKeyResult: 1u}");
    ASSERT_NO_FATAL_FAILURE(fence());
    EXPECT_EQ(managers.take(), (std::vector<std::string>{"getDevice " + a})) << "only the fence's lookup";

    // An all-zero key of a paired device unpairs it, without an answer.
    ASSERT_TRUE(serviceSends("StoreClassicLinkKeyRequest",
                             "{" + address + ", kDeviceName: \"Buds\", kDeviceLinkKey: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                                             "0, 0, 0, 0, 0, 0x100]}"));
    ASSERT_NO_FATAL_FAILURE(fence());
    EXPECT_EQ(managers.take(), (std::vector<std::string>{"getDevice " + a + " create", "unpairRequestedByPeer 1",
                                                          "unpairDevice " + a, "getDevice " + a}));

    // A pair state request for an address never seen: state 1, no record.
    managers.known = false;
    ASSERT_TRUE(serviceSends("ClassicPairStateRequest", "{kDeviceAddress: \"11:22:33:44:55:66\"}"));
    EXPECT_EQ(received("ClassicPairStateResponse"), "{kDeviceAddress: \"11:22:33:44:55:66\", kDevicePairState: 1u}");
    EXPECT_EQ(managers.take(), (std::vector<std::string>{"getDevice 11:22:33:44:55:66"}));
    managers.known = true;

    // A connected device without quick disconnect, an unpaired device, a
    // blank maximum interval, a message without its peer and an unknown
    // name change nothing.
    ASSERT_TRUE(serviceSends("ConnectClassicDevice", "{" + address + ", kQuickDisconnectEnabled: 0u}"));
    ASSERT_TRUE(serviceSends("SetConnectionParameters",
                             std::string("{kPeerIdentifier: ") + kOtherText +
                                 ", kMinInterval: 15.0, kMaxInterval: 0.0, kTimeout: 720u}"));
    ASSERT_TRUE(serviceSends("AuthenticationDidSucceed", "{kPeerIdentifier: \"A2\", kCertClass: 1u}"));
    ASSERT_TRUE(serviceSends("EnableBTSync", "{kPeriod: 100u}"));
    ASSERT_TRUE(serviceSends("DisconnectClassicDevice", "{kDeviceAddress: 7}"));
    ASSERT_TRUE(serviceSends("NoSuchMessage", "{" + address + "}"));
    ASSERT_TRUE(serviceSends("ConnectClassicDevice", ""));
    ASSERT_NO_FATAL_FAILURE(fence());
    managers.paired = false;
    ASSERT_TRUE(serviceSends("StoreClassicDeviceSettings", "{" + address + ", kDeviceName: \"Other\"}"));
    ASSERT_TRUE(serviceSends("ClassicDeviceUnexpectedDisconnection", "{" + address + "}"));
    ASSERT_TRUE(serviceSends("ConnectClassicDevice", "{" + address + ", kQuickDisconnectEnabled: 1u}"));
    ASSERT_NO_FATAL_FAILURE(fence());
    std::vector<std::string> calls;
    for (auto& c : managers.take())
        if (!c.starts_with("getDevice")) calls.push_back(c);
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_FALSE(LeConnectionManager::instance()->requestedConnectionParameters(kOther));
    EXPECT_TRUE(LeDeviceManager::instance()->getDevicesWithTag("IsCertaccAuthenticated_CertClass01").empty());

    // Not connected: connects every service, unless blacklisting is on.
    managers.paired = true;
    managers.connected = false;
    ASSERT_TRUE(serviceSends("ConnectClassicDevice", "{" + address + ", kQuickDisconnectEnabled: 1u}"));
    EXPECT_TRUE(called("connectServices " + a + " 4294967295"));
    ASSERT_TRUE(serviceSends("DisconnectClassicDevice", "{" + address + "}"));
    ASSERT_NO_FATAL_FAILURE(fence());
    EXPECT_FALSE(managers.saw("disconnectServices " + a + " 4294967295")) << "not connected";
}

TEST_F(LeServerEndpointSystemTest, AfterAnInterruptionTheStateIsSentAgainWhenPoweredOn) {
    endpoint->preWarmAccessoryAuth();
    ASSERT_EQ(service->lineStartingWith("connected"), "connected");
    // An accessory device: connected, feature 22, its LE identity's GATT
    // database caches the accessory service.
    const uint8_t typed[6] = {kBuds[0], kBuds[1], kBuds[2], kBuds[3], kBuds[4], kBuds[5]};
    const LePeerId doap = LeDeviceManager::instance()->trackAddress(typed, 0);
    GetShoalkitQueue()->sync([&] {
        GattResults services;
        auto service = std::make_unique<GattServiceDecl>(true);
        service->setHandle(0x01);
        service->setGroupEnd(0x0F);
        service->uuid = UuidValue::from128(LeServerEndpoint::kDoapService);
        services.push_back(std::move(service));
        GattGateway::instance()->getDatabase(doap, true)->addPrimaryServices(nullptr, services);
    });
    LeDeviceManager::instance()->addTag(kPeer, "HasBuiltinServices");
    LeDeviceManager::instance()->addTag(kOther, "HasBuiltinServices");

    managers.power = 0;
    endpoint->connectionInterrupted(); // powered off: nothing
    managers.power = 1;
    endpoint->connectionInterrupted();
    EXPECT_EQ(received("ConnectAlways"), std::string("{kPeerIdentifiers: [") + kPeerText + ", " + kOtherText + "]}");
    EXPECT_EQ(received("DOAPDeviceConnected"), "{kPeerIdentifier: " + peerText(doap) + "}");
    endpoint->preWarmAccessoryAuth();
    EXPECT_EQ(received("PreWarmCertaccAccessoryAuth"), "{}") << "one round only, none while off";
    EXPECT_EQ(endpoint->findDoapDevice(), doap);
    managers.connected = false;
    EXPECT_FALSE(endpoint->findDoapDevice());
}

TEST(DeviceAddressTextTest, ParsesSixHexPairsAndPrintsUpperCase) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"00:1B:dc:07:32:E0", true}, {"00 1B DC 07 32 E0", true}, {" 001BDC0732E0 ", true},
        {"00:1B:DC:07:32", false},   {"00:1B:DC:07:32:E0:", false}, {"00:1B:DC:07:32:E0:11", false},
        {"00:1B:DC:07:32:E", false}, {"0x:1B:DC:07:32:E0", false}, {"", false}, {"::", false},
    };
    for (const auto& c : cases) {
        DeviceAddress address{};
        EXPECT_EQ(BDAddrFromString(c.text, &address), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(BDAddrToString(address), kBudsText) << c.text;
    }
    EXPECT_FALSE(BDAddrFromString(nullptr, nullptr));
}

} // namespace
} // namespace kelp
