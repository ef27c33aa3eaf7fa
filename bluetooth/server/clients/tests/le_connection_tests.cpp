// Connection and peer messages of the LE attribute service: retrieval
// replies, connect and cancel with their refusals, RSSI reads, and the peer
// events with and without system events.
#include <gtest/gtest.h>

#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using testing::runMainUntil;

// Each case checks in one client without entitlements and then either sends requests through it or
// calls the session's callbacks directly, comparing the events that come back. Event 0 is the
// state event of check-in, so the first event a case causes has index 1. The fixture owns the
// client but only points at the session, which is gone once the client has disconnected.
class LeConnectionTest : public ::testing::Test {
protected:
    // A fatal assertion leaves only this helper, which is why the cases wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void start(bool systemEvents) {
        client = testing::checkedInClient(&session, "com.test.central", {}, systemEvents);
        ASSERT_NE(session, nullptr);
    }
    // The power source sits in a singleton and would otherwise carry over into the next case.
    void TearDown() override { AppManager::instance()->setPowerStateSource(nullptr); }
    hw::Ref<hw::Dictionary> request(int64_t id, hw::Ref<hw::Dictionary> args) { return client->request(id, args); }
    hw::Ref<hw::Dictionary> device(const LePeerId& id) {
        auto d = hw::Dictionary::make();
        d->set(kSHMsgArgDeviceUUID, hw::UUID::make(id));
        return d;
    }
    LeHopwireSession* session = nullptr;
    std::unique_ptr<testing::PairedClient> client;
};

TEST_F(LeConnectionTest, RetrievalRepliesListKnownDevicesOnly) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    // An address never seen becomes a device of its own.
    auto byAddress = hw::Dictionary::make();
    // An address type and six octets make a usable address. The second string below has neither
    // the type nor the sixth octet, and its reply comes without a device array.
    byAddress->setString("kSHMsgArgAddressString", "Random 0A:1B:2C:3D:4E:5F");
    auto reply = request(kSHMsgIdRetrievePeripheralWithAddress, byAddress);
    ASSERT_TRUE(reply);
    auto devices = reply->getArray("kSHMsgArgDevices");
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->count(), 1u);
    const auto* known = prim::cast<hw::Dictionary>(devices->get(0))->getUUID(kSHMsgArgDeviceUUID);
    ASSERT_NE(known, nullptr);
    // Copied out because the pointer came from a reply that is replaced below.
    const LePeerId knownId = *known;

    byAddress->setString("kSHMsgArgAddressString", "0A:1B:2C:3D:4E");
    reply = request(kSHMsgIdRetrievePeripheralWithAddress, byAddress);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->contains("kSHMsgArgDevices")) << "no device for a bad address";

    auto ids = hw::Dictionary::make();
    auto list = hw::Array::make();
    list->append(hw::UUID::make(knownId));
    // An id that was never handed out: two ids are asked for and one device comes back.
    list->append(hw::UUID::make(hw::UUID::Bytes{0xEE}));
    ids->set("kSHMsgArgUUIDs", list);
    reply = request(kSHMsgIdRetrievePeripheralsWithIdentifiers, ids);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getArray("kSHMsgArgDevices")->count(), 1u) << "only the known device";
    reply = request(kSHMsgIdRetrievePeripheralsWithIdentifiers, hw::Dictionary::make());
    EXPECT_EQ(reply->getArray("kSHMsgArgDevices")->count(), 0u) << "the array is always there";

    auto connected = hw::Dictionary::make();
    // Without kSHMsgArgState the request is malformed; adding it below makes it valid. Both
    // replies hold an empty array, so a client can read the count without a null check.
    connected->set("kSHMsgArgUUIDs", hw::Array::make());
    reply = request(kSHMsgIdRetrieveConnectedPeripheralsWithServices, connected);
    EXPECT_EQ(reply->getArray("kSHMsgArgDevices")->count(), 0u) << "a bad request answers an empty list";
    connected->setInt64("kSHMsgArgState", 1);
    reply = request(kSHMsgIdRetrieveConnectedPeripheralsWithServices, connected);
    EXPECT_EQ(reply->getArray("kSHMsgArgDevices")->count(), 0u) << "nothing is connected";
}

TEST_F(LeConnectionTest, ConnectCancelAndRssiRefusalsComeBackAsTheirEvents) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    // This id is never tracked, so no device and no link exist for it throughout the case.
    const LePeerId peer{0xC0, 1};
    client->send(kSHMsgIdConnectPeripheral, device(peer)); // no options
    auto cancel = device(peer);
    client->send(kSHMsgIdCancelPeripheralConnection, cancel); // no state
    client->send(kSHMsgIdPeripheralReadRSSI, device(peer));   // no link: refused
    // One state event from check-in plus three refusals. None of the three messages is dropped
    // silently.
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 4; }));
    auto events = client->received();
    struct Expected {
        int64_t id, result;
    };
    // In the order sent. Result 3 answers a message that lacks a required argument, 312 one that
    // is complete but needs a link.
    const Expected expected[] = {{kSHMsgIdPeripheralConnectionCompleted, 3},
                                 {kSHMsgIdPeripheralDisconnectionCompleted, 3},
                                 {kSHMsgIdPeripheralRSSIUpdated, 312}}; // not connected
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i + 1]->getInt64(kSHMsgId), expected[i].id);
        EXPECT_EQ(events[i + 1]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult), expected[i].result);
    }

    // A good request reaches the connection manager, which knows no such
    // device: it completes at once, refused, with only the device.
    auto connect = device(peer);
    auto options = hw::Dictionary::make();
    // The options dictionary is what the first attempt lacked. A negative delay does not make the
    // request malformed: the result is the manager's unknown device, not 3.
    options->setInt64("kSHConnectOptionStartDelay", -5);
    connect->set("kSHMsgArgOptions", options);
    client->send(kSHMsgIdConnectPeripheral, connect);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 5; }));
    {
        auto completed = client->received()[4];
        EXPECT_EQ(completed->getInt64(kSHMsgId), kSHMsgIdPeripheralConnectionCompleted);
        auto a = completed->getDictionary(kSHMsgArgs);
        EXPECT_EQ(a->getInt64(kSHMsgArgResult), kLeConnectionUnknownDevice);
        ASSERT_TRUE(a->getUUID(kSHMsgArgDeviceUUID));
        EXPECT_EQ(LePeerId(*a->getUUID(kSHMsgArgDeviceUUID)), peer);
        EXPECT_FALSE(a->contains("kSHMsgArgConnectionRole")) << "no link values for a failed connection";
    }
    // Polled rather than checked once, so the log line may reach the file after the event has
    // arrived.
    EXPECT_TRUE(runMainUntil([] {
        return tessel::testing::readFile(tessel::log::logFilePath()).find("Ignoring connection request for unknown device") !=
               std::string::npos;
    }));
    // The refused request was not kept, so a good cancellation finds
    // nothing and says nothing.
    cancel->setInt64("kSHMsgArgState", 0);
    client->send(kSHMsgIdCancelPeripheralConnection, cancel);
    ASSERT_TRUE(client->request(kSHMsgIdPeripheralHasTag)); // handled after the cancellation
    EXPECT_EQ(client->ids().size(), 5u) << "no event for the cancellation";
}

// Runs twice, each time with a new session: first without system events, then with them. The same
// callbacks are made both times, so only the option explains the difference.
TEST_F(LeConnectionTest, PeerEventsFollowTheSystemEventsOption) {
    for (bool systemEvents : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(start(systemEvents));
        const LePeerId peer{0xB0};
        // The order of these calls fixes the indexes used below. With system events the completion
        // is event 1, the host state event 3 and the parameters event 5. Without them the MTU
        // change moves up to 2 and the RSSI to 3.
        LeHopwireSession::onManagerQueue([&] {
            session->connectionCompleted(peer, 0);
            session->connectionStateChanged(peer, true);
            session->hostStateChanged(peer, true);
            session->encryptionChanged(peer, true);
            // Given in the units of the link layer: an interval of 24 steps of 1.25 ms is 30 ms,
            // and a supervision timeout of 72 steps of 10 ms is 720 ms. The event carries
            // milliseconds.
            session->connectionParametersChanged(peer, 24, 0, 72);
            session->mtuChanged(peer);
            session->rssiRead(peer, 0, -55);
        });
        // Completion, MTU and RSSI reach every client, giving 1 + 3 = 4 events. Connection state,
        // host state, encryption and parameters need the option, giving 1 + 7 = 8.
        const size_t expected = 1 + (systemEvents ? 7 : 3);
        ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == expected; })) << systemEvents;
        auto events = client->received();
        auto completed = events[1]->getDictionary(kSHMsgArgs);
        // No link stands behind this completion, so these are fallback values; 23 is the default
        // ATT MTU on LE.
        EXPECT_EQ(completed->getInt64("kSHMsgArgConnectionRole"), 255);
        EXPECT_EQ(completed->getInt64(kSHMsgArgATTMTU), 23);
        EXPECT_EQ(completed->getInt64("kSHMsgArgConnectionTransport"), 1);
        EXPECT_EQ(completed->contains("kSHMsgArgIsLinkEncrypted"), systemEvents);
        EXPECT_FALSE(completed->contains("kSHMsgArgsTransport")) << "no GATT link is tracked";
        if (systemEvents) {
            auto parameters = events[5]->getDictionary(kSHMsgArgs);
            EXPECT_EQ(events[5]->getInt64(kSHMsgId), kSHMsgIdPeerConnectionParametersUpdated);
            EXPECT_DOUBLE_EQ(parameters->getDouble("kSHMsgArgConnectionInterval"), 30.0);
            EXPECT_DOUBLE_EQ(parameters->getDouble("kSHMsgArgSupervisionTimeout"), 720.0);
            EXPECT_EQ(events[3]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgState), 2) << "host active";
        } else {
            EXPECT_EQ(events[2]->getInt64(kSHMsgId), kSHMsgIdPeerMTUChanged);
            EXPECT_EQ(events[3]->getDictionary(kSHMsgArgs)->getInt64("kSHMsgArgData"), -55);
        }
        // Dropping the client ends its session, and the wait makes sure it is gone before the next
        // round checks in. From here until then `session` must not be used.
        client.reset();
        ASSERT_TRUE(runMainUntil([] { return AppManager::instance()->sessionCount() == 0; }));
    }
}

// Hands the session a saved central state directly and checks how it is packed into one event:
// devices in an array, scan settings in the options dictionary.
TEST_F(LeConnectionTest, RestorationCarriesTheDevicesAndTheScan) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    LeCentralRestoration r;
    LeCentralRestoration::Device d;
    d.uuid = LePeerId{0xA0};
    d.connected = true;
    d.subscribedHandles = {0x12, 0x15};
    // Two services go in and one is expected back, since this session was checked in without the
    // right to restricted services.
    auto open = std::make_shared<GattServiceDecl>(), hidden = std::make_shared<GattServiceDecl>();
    open->uuid = UuidValue(uint16_t(0x180F));
    hidden->uuid = UuidValue(uint16_t(0x1812));
    d.services = {open, hidden};
    r.devices.push_back(d);
    // The scan options are optional and must be created before the fields below are set.
    r.scanOptions.emplace();
    r.scanOptions->serviceUuids = {UuidValue(uint16_t(0x180D))};
    r.scanOptions->allowDuplicates = true;
    LeHopwireSession::onManagerQueue([&] { session->restoreCentralState(r); });
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    auto event = client->received()[1];
    EXPECT_EQ(event->getInt64(kSHMsgId), kSHMsgIdRestoringCentralManagerState);
    auto a = event->getDictionary(kSHMsgArgs);
    EXPECT_EQ(a->getDictionary("kSHMsgArgOptions")->getArray("kSHMsgArgUUIDs")->count(), 1u);
    EXPECT_TRUE(a->getDictionary("kSHMsgArgOptions")->getBool("kSHScanOptionAllowDuplicates"));
    EXPECT_FALSE(a->contains("kSHScanOptionSolicitedServiceUUIDs"));
    auto device = prim::cast<hw::Dictionary>(a->getArray("kSHMsgArgDevices")->get(0));
    EXPECT_TRUE(device->getBool(kSHMsgArgState));
    // Both handles come through, unlike the services, which are filtered.
    EXPECT_EQ(device->getArray("kSHMsgArgSubscribedHandles")->count(), 2u);
    EXPECT_EQ(device->getArray("kSHMsgArgServices")->count(), 1u) << "the restricted service is hidden";
}

} // namespace
} // namespace kelp
