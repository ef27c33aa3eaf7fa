// Hotspot 2.0 home operator and provisioning: ANQP answers as an access
// point sends them (IEEE 802.11u elements: domain names, 3GPP cellular
// networks, NAI realms, roaming consortiums), decoded by the driver-access
// layer and matched against the known accounts; and a GAS query over the
// simulated driver whose answer marks the network.
#include <initializer_list>
#include <string>
#include <vector>

#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/driverapi/corvex80211_queries.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using Bytes = std::vector<uint8_t>;

// ---- ANQP elements: info id and length (little-endian), then the body ----
Bytes element(uint16_t id, const Bytes& body) {
    Bytes e{uint8_t(id), uint8_t(id >> 8), uint8_t(body.size()), uint8_t(body.size() >> 8)};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
Bytes domainNames(std::initializer_list<std::string> names) {
    Bytes body;
    for (const auto& n : names) {
        body.push_back(uint8_t(n.size()));
        body.insert(body.end(), n.begin(), n.end());
    }
    return element(268, body);
}
// PLMNs as (MCC, MNC) digit texts, packed as 3GPP TS 24.008 does.
Bytes cellularNetworks(std::initializer_list<std::pair<std::string, std::string>> plmns) {
    Bytes list;
    for (const auto& [mcc, mnc] : plmns) {
        auto d = [](char c) { return uint8_t(c - '0'); };
        list.push_back(uint8_t(d(mcc[0]) | d(mcc[1]) << 4));
        list.push_back(uint8_t(d(mcc[2]) | (mnc.size() == 3 ? d(mnc[2]) : 0xF) << 4));
        list.push_back(uint8_t(d(mnc[0]) | d(mnc[1]) << 4));
    }
    const auto n = uint8_t(plmns.size());
    Bytes body{0, uint8_t(3 + 3 * n), 0, uint8_t(1 + 3 * n), n};
    body.insert(body.end(), list.begin(), list.end());
    return element(264, body);
}
Bytes naiRealms(std::initializer_list<std::string> realms) {
    Bytes body{uint8_t(realms.size()), 0};
    for (const auto& r : realms) {
        const size_t field = 1 + 1 + r.size() + 1; // encoding, length, realm, no EAP methods
        body.insert(body.end(), {uint8_t(field), uint8_t(field >> 8), 0, uint8_t(r.size())});
        body.insert(body.end(), r.begin(), r.end());
        body.push_back(0);
    }
    return element(263, body);
}
Bytes roamingConsortiums(std::initializer_list<Bytes> ois) {
    Bytes body;
    for (const auto& oi : ois) {
        body.push_back(uint8_t(oi.size()));
        body.insert(body.end(), oi.begin(), oi.end());
    }
    return element(261, body);
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A scanned network whose GAS answer is these elements (none: no answer).
Ref<WiFiNetwork> answering(const char* ssid, const Bytes* anqp) {
    auto network = known(ssid);
    if (anqp) {
        auto response = Dictionary::make();
        _parseAnqpElements(anqp->data(), anqp->size(), response.get());
        WiFiNetworkSetHS20GasResponse(network.get(), response.get());
    }
    return network;
}

Ref<WiFiNetwork> account(const char* name, Ref<Dictionary> properties) {
    auto a = known(name, properties);
    WiFiNetworkSetProperty(a.get(), "EnterpriseProfile",
                           prim::dict({{"EAPClientConfiguration", prim::dict({{"UserName", name}})}}).get());
    return a;
}

// -1 absent, 0 false, 1 true.
int flag(const WiFiNetwork* network, const char* key) {
    auto* b = dynamic_cast<prim::Boolean*>(WiFiNetworkGetProperty(network, key));
    return b ? (b->value() ? 1 : 0) : -1;
}

std::string profileUser(const WiFiNetwork* network) {
    auto* profile = dynamic_cast<Dictionary*>(WiFiNetworkGetProperty(network, "EnterpriseProfile"));
    auto eap = profile ? profile->getDict("EAPClientConfiguration") : nullptr;
    return eap ? eap->getString("UserName").value_or("") : "";
}

struct GasDone {
    int calls = 0;
    int32_t status = -1;
    Ref<Array> networks;
};
void onGas(WiFiDeviceManager*, prim::String*, Array* networks, int32_t status, void* context) {
    auto* done = static_cast<GasDone*>(context);
    ++done->calls;
    done->status = status;
    done->networks = Ref<Array>::retain(networks);
}

using HotspotTest = DeviceManagerTest;

TEST_F(HotspotTest, AnswersMarkHomeOperatorAndProvisionedNetworksFromTheAccounts) {
    const Bytes home = domainNames({"other.net", "operator.example"});
    const Bytes upperCase = domainNames({"Operator.Example"});
    const Bytes realmOnly = naiRealms({"roam.example", "realm.example"});
    const Bytes cellOnly = cellularNetworks({{"310", "260"}, {"234", "015"}});
    const Bytes consortiumOnly = roamingConsortiums({{0x00, 0x1B, 0xC5, 0x04, 0xBD}, {0x50, 0x6F, 0x9A}});
    const Bytes realmAndCell = concat({naiRealms({"realm.example"}), cellularNetworks({{"234", "015"}})});
    const Bytes nothingKnown = concat({domainNames({"stranger.example"}), naiRealms({"nobody.example"})});

    auto byDomain = account("ByDomain", prim::dict({{"DomainName", "operator.example"}}));
    auto byRealm = account("ByRealm", prim::dict({{"NaiRealmName", prim::array({"realm.example"})}}));
    auto byRealmToo = account("ByRealmToo", prim::dict({{"NaiRealmName", prim::array({"realm.example"})}}));
    auto byCell = account("ByCell", prim::dict({{"MCCandMNC", prim::array({"234015"})}}));
    auto byConsortium = account("ByConsortium", prim::dict({{"RoamingConsortiumOIs", prim::array({"506F9A"})}}));
    auto noRoaming = account("NoRoaming", prim::dict({{"DomainName", "operator.example"},
                                                      {"NaiRealmName", prim::array({"roam.example"})},
                                                      {"SPRoaming", false}}));
    // Wrongly typed account properties fail their test and stop nothing.
    auto garbled = account("Garbled", prim::dict({{"DomainName", 7},
                                                  {"MCCandMNC", "310260"},
                                                  {"NaiRealmName", prim::array({5, Dictionary::make()})},
                                                  {"RoamingConsortiumOIs", "506F9A"}}));
    struct Case {
        const char* name;
        std::vector<Ref<WiFiNetwork>> enabled, disabled;
        const Bytes* answer;
        bool wasProvisioned;
        int homeOperator, provisioned; // -1 absent, 0 false, 1 true
        const char* settingsOf;        // whose enterprise profile it ends with ("" none)
    } cases[] = {
        {"domain of an enabled account", {byDomain}, {}, &home, false, 1, 1, "ByDomain"},
        {"domain of a disabled account", {}, {byDomain}, &home, false, 1, 1, "ByDomain"},
        {"domain in another letter case", {byDomain}, {}, &upperCase, false, 0, -1, ""},
        {"no roaming: home operator all the same", {noRoaming}, {}, &home, false, 1, 1, "NoRoaming"},
        {"no roaming: never provisions by realm", {noRoaming}, {}, &realmOnly, false, 0, -1, ""},
        {"realm", {byRealm}, {}, &realmOnly, false, 0, 1, "ByRealm"},
        {"cellular network", {byCell}, {}, &cellOnly, false, 0, 1, "ByCell"},
        {"roaming consortium", {byConsortium}, {}, &consortiumOnly, false, 0, 1, "ByConsortium"},
        {"realm of the first, cellular of the second", {byRealm, byCell}, {}, &realmAndCell, false, 0, 1, "ByCell"},
        {"a realm match keeps later accounts' realms out", {byRealm, byRealmToo}, {}, &realmOnly, false, 0, 1,
         "ByRealm"},
        {"nothing the accounts know", {byDomain, byRealm, byCell}, {}, &nothingKnown, false, 0, -1, ""},
        {"no answer", {byDomain}, {}, nullptr, false, 0, -1, ""},
        {"already provisioned skips the second pass", {byRealm}, {}, &realmOnly, true, 0, 1, ""},
        {"garbled account", {garbled}, {byRealm}, &realmOnly, false, 0, 1, "ByRealm"},
        {"no accounts: nothing touched", {}, {}, &home, false, -1, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->hs20EnabledAccounts = Array::make();
        dm_->hs20DisabledAccounts = Array::make();
        for (const auto& a : c.enabled) dm_->hs20EnabledAccounts->append(a);
        for (const auto& a : c.disabled) dm_->hs20DisabledAccounts->append(a);
        auto network = answering("Hotspot", c.answer);
        if (c.wasProvisioned) WiFiNetworkSetProperty(network.get(), "HS20ProvisionedNetwork", prim::boolean(true).get());
        // A stale home-operator mark is recomputed.
        if (!c.enabled.empty() || !c.disabled.empty())
            WiFiNetworkSetProperty(network.get(), "HS20HomeOperatorNetwork", prim::boolean(true).get());
        auto networks = prim::array({network});
        GasDone done;
        __WiFiDeviceManagerSetHS20HomeOperatorNetwork(device_.get(), en0_.get(), networks.get(), 3,
                                                      new WiFiDeviceManagerGasRequest{dm_.get(), onGas, &done});
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.status, 3);
        EXPECT_EQ(done.networks.get(), networks.get()) << "the same array is handed on";
        EXPECT_EQ(flag(network.get(), "HS20HomeOperatorNetwork"), c.homeOperator);
        EXPECT_EQ(flag(network.get(), "HS20ProvisionedNetwork"), c.provisioned);
        EXPECT_EQ(profileUser(network.get()), c.settingsOf);
    }
}

TEST_F(HotspotTest, CompletionRunsOnceWithoutNetworksOrCallerAndTheRecordIsFreed) {
    dm_->hs20EnabledAccounts = prim::array({account("ByDomain", prim::dict({{"DomainName", "operator.example"}}))});
    for (auto networks : {Ref<Array>(), Array::make()}) {
        GasDone done;
        __WiFiDeviceManagerSetHS20HomeOperatorNetwork(device_.get(), en0_.get(), networks.get(), 0,
                                                      new WiFiDeviceManagerGasRequest{dm_.get(), onGas, &done});
        EXPECT_EQ(done.calls, 1);
    }
    // No caller's completion, no record: nothing to call, nothing leaks.
    const Bytes home = domainNames({"operator.example"});
    auto network = answering("Hotspot", &home);
    __WiFiDeviceManagerSetHS20HomeOperatorNetwork(device_.get(), en0_.get(), prim::array({network}).get(), 0,
                                                  new WiFiDeviceManagerGasRequest{dm_.get(), nullptr, nullptr});
    EXPECT_EQ(flag(network.get(), "HS20HomeOperatorNetwork"), 1);
    __WiFiDeviceManagerSetHS20HomeOperatorNetwork(device_.get(), en0_.get(), prim::array({network}).get(), 0, nullptr);

    // The answer of a query whose manager is gone marks nothing and tells the
    // caller without a manager.
    auto gone = std::make_shared<WiFiDeviceManagerHandle>();
    auto later = answering("Hotspot", &home);
    WiFiDeviceManager* heardManager = dm_.get();
    __WiFiDeviceManagerSetHS20HomeOperatorNetwork(
        device_.get(), en0_.get(), prim::array({later}).get(), 0,
        new WiFiDeviceManagerGasRequest{dm_.get(),
                                        [](WiFiDeviceManager* m, prim::String*, Array*, int32_t, void* ctx) {
                                            *static_cast<WiFiDeviceManager**>(ctx) = m;
                                        },
                                        &heardManager, gone});
    EXPECT_EQ(heardManager, nullptr);
    EXPECT_EQ(flag(later.get(), "HS20HomeOperatorNetwork"), -1);
}

TEST_F(HotspotTest, GasQueryOverTheDriverMarksTheHomeOperatorsNetwork) {
    openAndSchedule();
    auto passpoint = scanned("Passpoint");
    ASSERT_TRUE(passpoint);
    dm_->hs20EnabledAccounts = prim::array({account("Operator", prim::dict({{"DomainName", "example.com"}}))});
    auto query = prim::dict({{"GAS_NETWORKS", prim::array({passpoint})}, {"GAS_QUERY", prim::array({268})},
                             {"GAS_PROTOCOL", 0}});
    GasDone done;
    ASSERT_EQ(WiFiDeviceManagerGasStartAsync(dm_.get(), en0_.get(), query.get(), onGas, &done), 0);
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    settle();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.status, 0);
    ASSERT_TRUE(done.networks);
    ASSERT_EQ(done.networks->size(), 1u);
    auto* marked = WiFiNetworkFromValue(done.networks->at(0).get());
    ASSERT_TRUE(marked);
    EXPECT_EQ(flag(marked, "HS20HomeOperatorNetwork"), 1);
    EXPECT_TRUE(WiFiNetworkIsHS20Provisioned(marked));
    EXPECT_EQ(profileUser(marked), "Operator");
    EXPECT_TRUE(logHas("found response from home operator example.com, marking Passpoint provisioned"));
}

} // namespace
