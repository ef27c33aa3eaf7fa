// Client bookkeeping and the power state the client holds give: what the
// manager's sets become and what the device managers are told.
#include "wifi/daemon/tests/fanout_support.h"

#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager_clients.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/wifi_network.h"

namespace fanout_test {
namespace {

namespace prim = tessel::prim;

// The tests here pass clients straight to manager functions and read the outcome in three places:
// the manager's own sets and fields, the recorded device manager commands (count and last take a
// command kind), and the log buffer.
class ClientsPowerTest : public FanoutTest {
protected:
    // Fills in a client record by hand without registering it. It points at the manager, but
    // m->clients does not hold it until a test calls WiFiManagerAddClient. The tests hand over raw
    // pointers, so they keep the returned Ref for as long as the client is in use.
    Ref<WiFiClient> client(const char* name, uint32_t type = kWiFiClientTypeNormal, uint32_t pid = 100) {
        auto c = prim::make<WiFiClient>();
        c->processName = prim::str(name);
        c->clientType = type;
        c->pid = pid;
        c->manager = m.get();
        c->bgScanNetworks = prim::Array::make();
        c->hostedNetworks = prim::Array::make();
        return c;
    }
    static Ref<prim::Array> networks(std::initializer_list<const char*> ssids) {
        auto a = prim::Array::make();
        for (const char* s : ssids)
            a->append(Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", s}}).get())));
        return a;
    }
};

TEST_F(ClientsPowerTest, BackgroundScanNetworksAreOneUnionOfTheClients) {
    addDeviceManager("en0");
    auto a = client("a"), b = client("b");
    // Home is asked for by both clients but counts once: {Home, Work} joined with {Home} gives 2
    // networks, not 3.
    WiFiManagerSetBackgroundScanNetworks(m.get(), a.get(), networks({"Home", "Work"}).get());
    WiFiManagerSetBackgroundScanNetworks(m.get(), b.get(), networks({"Home"}).get());
    EXPECT_EQ(m->bgScanNetworks.count(), 2u);
    // The second call left the union as it was, yet kind 6 was sent for it too.
    EXPECT_EQ(count(6), 2);
    // An empty array keeps the client in the set, with nothing to add.
    WiFiManagerSetBackgroundScanNetworks(m.get(), a.get(), prim::Array::make().get());
    EXPECT_TRUE(m->bgScanClients.contains(a.get()));
    // Work is gone because a no longer asks for it, so the union follows the clients' present
    // lists and does not just grow. Home stays through b.
    EXPECT_EQ(m->bgScanNetworks.count(), 1u);
    EXPECT_TRUE(logContains("a requesting removal of BGScan networks"));
    // None takes it out.
    WiFiManagerSetBackgroundScanNetworks(m.get(), b.get(), nullptr);
    EXPECT_FALSE(m->bgScanClients.contains(b.get()));
    // a is still in the set, but its list is empty, so nothing is left once b goes.
    EXPECT_EQ(m->bgScanNetworks.count(), 0u);
}

TEST_F(ClientsPowerTest, ASecondBackgroundApplicationResetsTheRetries) {
    addDeviceManager("en0");
    m->enable.state = 1;
    auto first = client("first", kWiFiClientTypeBackground), second = client("second", kWiFiClientTypeBackground);
    WiFiManagerAddClient(m.get(), first.get());
    EXPECT_EQ(count(8), 0);
    // Automatic association requested again (the application-state pass
    // decides that); the second application resets the retries.
    m->enable.state = 1;
    WiFiManagerAddClient(m.get(), second.get());
    ASSERT_EQ(count(8), 1);
    EXPECT_EQ(last(8).value, 0);
    EXPECT_EQ(m->clients.count(), 2u);
    EXPECT_EQ(m->backgroundClients.count(), 2u);

    auto names = Ref<prim::Array>::adopt(WiFiManagerCopyClientNames(m.get()));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u);
    // Searching backwards from position 0 can match only at position 0, so a result of 0 means the
    // name starts with this text. The 100 is the helper's default pid.
    EXPECT_EQ(prim::cast<prim::String>(names->at(0))->value().rfind("B: [100]first: {", 0), 0u);
    auto background = Ref<prim::String>::adopt(WiFiManagerCopyBackgroundClientNames(m.get()));
    // Each name is followed by a space, the last one too.
    EXPECT_EQ(background->value(), "first second ");
}

// The holder count runs 0, 1, 2, 1, 0. Power changes only on the steps 0 to 1 and 1 to 0, which is
// why two kind 14 commands are expected at the end and not four.
TEST_F(ClientsPowerTest, QuiesceFromTwoClientsTurnsThePowerOffOnce) {
    addDeviceManager("en0");
    auto a = client("a"), b = client("b");
    ASSERT_EQ(m->powerState, uint32_t(kWiFiPowerStateOn));
    EXPECT_EQ(WiFiManagerSetQuiesceState(m.get(), a.get(), 1), 0);
    EXPECT_EQ(WiFiManagerSetQuiesceState(m.get(), b.get(), 1), 0);
    EXPECT_FALSE(logContains("WiFi is quiesced by 2 Clients")) << "a second holder only counts";
    EXPECT_EQ(count(14), 1);
    EXPECT_EQ(m->powerState, uint32_t(kWiFiPowerStateOff));
    EXPECT_EQ(m->quiesceCount, 2);
    EXPECT_EQ(WiFiManagerSetQuiesceState(m.get(), a.get(), 0), 0);
    EXPECT_TRUE(logContains("WiFi is quiesced by 1 Clients"));
    EXPECT_EQ(m->powerState, uint32_t(kWiFiPowerStateOff));
    // A release from a client that holds nothing counts nothing.
    EXPECT_EQ(WiFiManagerSetQuiesceState(m.get(), a.get(), 0), 0);
    // b still holds its request. If the repeated release from a were counted, the count would
    // reach 0 and power would come back while b wants it off.
    EXPECT_EQ(m->quiesceCount, 1);
    EXPECT_EQ(WiFiManagerSetQuiesceState(m.get(), b.get(), 0), 0);
    EXPECT_EQ(m->powerState, uint32_t(kWiFiPowerStateOn));
    EXPECT_EQ(count(14), 2);
    EXPECT_EQ(WiFiManagerGetQuiesceState(m.get()), 0);
}

TEST_F(ClientsPowerTest, WakeOnWirelessCountsOnlyWhatTheHardwareTook) {
    addDeviceManager("en0"); // no wake-on-wireless capability
    auto a = client("a", kWiFiClientTypeNormal, 41);
    // This stays set to the end of the test, so the later changes of lpasActive come from external
    // power and battery level alone.
    m->lpasEnable = 1;
    m->externalPowerConnected = 1;
    WiFiManagerSetWoWState(m.get(), a.get(), 1, kWiFiWoWCaptiveUnchanged);
    EXPECT_FALSE(m->wowClients.contains(a.get()));
    EXPECT_TRUE(logContains("WoW Disabled, 0 WoW Clients"));
    auto state = Ref<prim::Dictionary>::adopt(WiFiManagerCopyWoWState(m.get()));
    EXPECT_EQ(state->getBool("WoWEnabled"), false);
    // getInt gives an optional, so this also requires the key to be present. The pid list, by
    // contrast, is left out altogether when there are no clients.
    EXPECT_EQ(state->getInt("WoWClientCount"), 0);
    EXPECT_FALSE(state->get("WoWClientPidList"));

    // LPAS: on with external power and no WoW client, off below 10 % on
    // battery, on at 10 %.
    WiFiManagerSetWoWState(m.get(), nullptr, 0, kWiFiWoWCaptiveUnchanged);
    // The call above names no client and enables nothing, so it serves to have lpasActive worked
    // out again from the fields just set. The calls below do the same.
    EXPECT_EQ(m->lpasActive, 1);
    m->externalPowerConnected = 0;
    m->batteryLevel = 9;
    WiFiManagerSetWoWState(m.get(), nullptr, 0, kWiFiWoWCaptiveUnchanged);
    EXPECT_EQ(m->lpasActive, 0);
    m->batteryLevel = 10;
    WiFiManagerSetWoWState(m.get(), nullptr, 0, kWiFiWoWCaptiveUnchanged);
    EXPECT_EQ(m->lpasActive, 1);
}

TEST_F(ClientsPowerTest, PowerToItsCurrentValueSendsNothing) {
    addDeviceManager("en0");
    WiFiManagerSetPowerExt(m.get(), kWiFiPowerStateOn);
    EXPECT_EQ(count(14), 0);
    // The low byte of 0x100 is zero, so narrowing the value to 8 bits before the test would turn
    // power off here.
    WiFiManagerSetPower(m.get(), 0x100, false); // only whether it is non-zero counts
    EXPECT_EQ(m->powerState, uint32_t(kWiFiPowerStateOn));
    WiFiManagerSetPower(m.get(), 0, false);
    EXPECT_EQ(m->powerState, uint32_t(kWiFiPowerStateOff));
    EXPECT_EQ(count(14), 1);
    EXPECT_TRUE(logContains("Turning WiFiManager OFF"));
}

// A discovery change without a manager is a failure of its caller: the
// system log hears of it too, and nothing is sent.
TEST_F(ClientsPowerTest, HotspotDiscoveryWithoutAManagerReachesTheSystemLog) {
    addDeviceManager("en0");
    const char* kLine = "]: <private>: manager is null";
    // The test compares the count before and after, so equal lines logged earlier in the process
    // do not disturb it.
    const size_t before = wifi_core_test::systemLogCount(kLine);
    WiFiManagerSetTHQDiscoveryState(nullptr, nullptr, 1, 0);
    EXPECT_EQ(wifi_core_test::systemLogCount(kLine), before + 1);
    EXPECT_EQ(count(27), 0);
}

} // namespace
} // namespace fanout_test
