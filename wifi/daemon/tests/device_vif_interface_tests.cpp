// WiFiVirtualInterface without a driver: the assisted-discovery policy's
// channel choice, creation failures, identity and the argument checks.
// Objects are built directly; their session is null, so every driver read
// answers -3900 (no supported channels, no peer-link information).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_virtual_interface.h"

namespace prim = tessel::prim;
using prim::Data;
using prim::Dictionary;
using prim::Ref;

namespace {

const uint8_t kOwnMac[6] = {0x02, 0x00, 0x0a, 0xbc, 0x00, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

Data* fixedMac(const char* name) {
    if (std::strcmp(name, "plx0") != 0) return nullptr;
    return Data::make(kOwnMac, sizeof kOwnMac).detach();
}

Ref<Data> channelExt(uint16_t channel) { return Data::make(&channel, sizeof channel); }

class VirtualInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        WiFiVirtualInterfaceSetMACLookupForTesting(fixedMac);
        WiFiDeviceSetRetrySleepForTesting([](double) {});
        device = Ref<WiFiDevice>::adopt(new WiFiDevice);
        device->bsdName = prim::str("en0");
        device->interfaces = prim::dict({{"en0", prim::null()}});
        vif = prim::make<WiFiVirtualInterface>();
        vif->device = device.get();
        vif->parameters = prim::dict({{"VIRT_IF_NAME", "plx0"}, {"VIRT_IF_ROLE", 4}});
        vif->name = vif->parameters->get<prim::String>("VIRT_IF_NAME").get();
    }
    void TearDown() override {
        WiFiVirtualInterfaceSetMACLookupForTesting(nullptr);
        WiFiDeviceSetRetrySleepForTesting(nullptr);
    }

    Ref<Dictionary> policy(const Ref<Dictionary>& request, bool active = true) {
        return Ref<Dictionary>::adopt(
            WiFiVirtualInterfaceCreateAssistedDiscoveryPolicyForTesting(vif.get(), vif->name, request.get(), active));
    }
    static int64_t channel(const Ref<Dictionary>& p) { return p->getInt("PAIRLANE_TR_CHANNEL").value_or(-1); }
    static int64_t secondary(const Ref<Dictionary>& p) { return p->getInt("PAIRLANE_TR_SEC_CHANNEL").value_or(-1); }
    static Ref<Dictionary> peerContext(const Ref<Dictionary>& p) {
        auto contexts = p->getArray("TR_PEER_CONTEXTS");
        return contexts ? contexts->get<Dictionary>(0) : nullptr;
    }

    Ref<WiFiDevice> device;
    Ref<WiFiVirtualInterface> vif;
};

// ---- Assisted-discovery policy ---------------------------------------------------------

struct ChannelCase {
    const char* what;
    int metric;               // peer metric, -1 = absent
    int selfPreferred, selfMaster;
    int peerPreferred, peerMaster;
    int peerExt;              // -1 absent, -2 present but 3 bytes long
    bool multiChannel;        // ranging capabilities without bit 0
    int64_t peerFlags;        // -1 absent
    int expectC, expectD;
};

class PolicyChannelTest : public VirtualInterfaceTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(PolicyChannelTest, ChoosesDiscoveryAndSecondaryChannels) {
    const auto& c = GetParam();
    device->vif.rangingCapabilities = prim::dict({{"RANGING_FEATURES", c.multiChannel ? 0 : 1}});
    auto self = prim::dict({{"PAIRLANE_INFO_PREFERRED_CHANNEL", c.selfPreferred},
                            {"PAIRLANE_INFO_PEER_MASTER_CHANNEL", c.selfMaster}});
    auto request = prim::dict({{"PAIRLANE_INFO_SELF", self},
                               {"PAIRLANE_INFO_PREFERRED_CHANNEL", c.peerPreferred},
                               {"PAIRLANE_INFO_PEER_MASTER_CHANNEL", c.peerMaster},
                               {"PAIRLANE_IF_MAC_ADDRESS", Data::make(kPeerMac, sizeof kPeerMac)}});
    if (c.metric >= 0) request->set("PAIRLANE_INFO_ASSISTED_DISCOVERY_METRIC", c.metric);
    if (c.peerExt >= 0) request->set("PAIRLANE_INFO_EXT", channelExt(static_cast<uint16_t>(c.peerExt)));
    if (c.peerExt == -2) request->set("PAIRLANE_INFO_EXT", Data::make(std::vector<uint8_t>{1, 2, 3}));
    if (c.peerFlags >= 0) request->set("PAIRLANE_INFO_SUPPORTED_CHANNEL_FLAGS", c.peerFlags);

    auto p = policy(request);
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(channel(p), c.expectC) << c.what;
    EXPECT_EQ(secondary(p), c.expectD) << c.what;
    EXPECT_EQ(p->getString("TR_SRV_NAME"), "skeind-assisted-discovery");
    EXPECT_EQ(p->getBool("TR_ACTIVE"), true);
    EXPECT_EQ(p->getInt("TR_SESSION_FLAGS"), 1);
}

// Our own supported-channel flags are 0 here (no driver), so every channel of
// 15 or more fails the band test and falls back to 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyChannelTest,
    ::testing::Values(
        ChannelCase{"peer leads, its preferred channel first", 3, 1, 1, 11, 6, -1, true, -1, 11, 11},
        ChannelCase{"device leads at equal metric", 2, 1, 6, 11, 6, -1, true, -1, 1, 1},
        ChannelCase{"band reset zeroes a lone 5 GHz master", 0, 0, 149, 0, 6, -1, true, -1, 6, 6},
        ChannelCase{"all channels zero, short peer extension", 0, 0, 0, 0, 0, -2, true, -1, 0, 11},
        ChannelCase{"fallback table for channel 1", 0, 0, 0, 1, 0, -2, true, -1, 1, 6},
        ChannelCase{"fallback table for channel 9", 0, 0, 0, 9, 0, -2, true, -1, 9, 1},
        ChannelCase{"own preferred channel as own secondary", 0, 1, 0, 0, 0, -2, true, -1, 1, 1},
        ChannelCase{"peer secondary used when the peer leads", 3, 1, 1, 6, 1, 11, true, -1, 6, 11},
        ChannelCase{"peer extension ignored without multi-channel ranging", 3, 1, 1, 6, 1, 11, false, -1, 6, 6},
        ChannelCase{"zero peer extension means its preferred channel", 3, 1, 1, 6, 1, 0, true, -1, 6, 6},
        ChannelCase{"5 GHz kept when both masters are 5 GHz, unsupported: 6", 0, 52, 149, 0, 149, -1, true, 0xFF,
                    6, 6}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

TEST_F(VirtualInterfaceTest, DeviceLeadingUsesOwnAddressAndPeerLeadingThePeers) {
    auto request = prim::dict({{"PAIRLANE_INFO_ASSISTED_DISCOVERY_METRIC", 2},
                               {"PAIRLANE_IF_MAC_ADDRESS", Data::make(kPeerMac, sizeof kPeerMac)}});
    auto own = peerContext(policy(request))->getData("TR_PEER_ADDRESS");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isEqual(*Data::make(kOwnMac, sizeof kOwnMac)));

    request->set("PAIRLANE_INFO_ASSISTED_DISCOVERY_METRIC", 3);
    auto peer = peerContext(policy(request))->getData("TR_PEER_ADDRESS");
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->isEqual(*Data::make(kPeerMac, sizeof kPeerMac)));
    EXPECT_EQ(peerContext(policy(request))->getString("TR_IFNAME"), "plx0");
}

TEST_F(VirtualInterfaceTest, WithdrawingPolicyHasNoChannels) {
    auto p = policy(nullptr, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getBool("TR_ACTIVE"), false);
    EXPECT_FALSE(p->contains("PAIRLANE_TR_CHANNEL"));
    EXPECT_FALSE(p->contains("TR_SESSION_FLAGS"));
    EXPECT_EQ(peerContext(p)->getString("TR_IFNAME"), "plx0");
    EXPECT_NE(WiFiLoggingCopyBufferText().find("no Pairlane request"), std::string::npos);
}

TEST_F(VirtualInterfaceTest, PolicyNeedsObjectAndName) {
    EXPECT_EQ(WiFiVirtualInterfaceCreateAssistedDiscoveryPolicyForTesting(nullptr, vif->name, nullptr, true), nullptr);
    EXPECT_EQ(WiFiVirtualInterfaceCreateAssistedDiscoveryPolicyForTesting(vif.get(), nullptr, nullptr, true), nullptr);
    auto text = WiFiLoggingCopyBufferText();
    EXPECT_NE(text.find("null Pairlane interface."), std::string::npos);
    EXPECT_NE(text.find("null ifname."), std::string::npos);
}

// ---- Creation, identity, argument checks ---------------------------------------------

TEST_F(VirtualInterfaceTest, CreationFailsWithoutDictionaryDeviceOrName) {
    EXPECT_EQ(WiFiVirtualInterfaceCreate(device.get(), nullptr, nullptr, nullptr), nullptr);
    auto dict = prim::dict({{"VIRT_IF_ROLE", 4}});
    EXPECT_EQ(WiFiVirtualInterfaceCreate(nullptr, nullptr, dict.get(), nullptr), nullptr);
    EXPECT_EQ(WiFiVirtualInterfaceCreate(device.get(), nullptr, dict.get(), nullptr), nullptr);
    auto text = WiFiLoggingCopyBufferText();
    EXPECT_NE(text.find("null intfDictionary."), std::string::npos);
    EXPECT_NE(text.find("null device."), std::string::npos);
    EXPECT_NE(text.find("No virtual interface name returned."), std::string::npos);
}

TEST_F(VirtualInterfaceTest, DescriptionEqualityAndHash) {
    EXPECT_EQ(vif->description(), std::string("plx0") + std::string(36, ' ') + ": ROLE: 4");
    auto twin = prim::make<WiFiVirtualInterface>();
    twin->parameters = prim::deepCopy(vif->parameters);
    twin->name = twin->parameters->get<prim::String>("VIRT_IF_NAME").get();
    EXPECT_TRUE(vif->isEqual(*twin));
    EXPECT_EQ(vif->hash(), twin->hash());
    twin->parameters->set("VIRT_IF_ROLE", 3);
    EXPECT_FALSE(vif->isEqual(*twin));
    // No link-level address: equal to nothing, itself included.
    twin->parameters->set("VIRT_IF_ROLE", 4);
    twin->parameters->set("VIRT_IF_NAME", "plx9");
    twin->name = twin->parameters->get<prim::String>("VIRT_IF_NAME").get();
    EXPECT_FALSE(twin->isEqual(*twin));
}

TEST_F(VirtualInterfaceTest, SyntheticCurrentNetworkOfThePairlaneInterface) {
    Dictionary* raw = nullptr;
    ASSERT_EQ(WiFiVirtualInterfaceCopyCurrentNetwork(vif.get(), &raw), 0);
    auto network = Ref<Dictionary>::adopt(raw);
    EXPECT_EQ(network->getString("BSSID"), "2:0:a:bc:0:1");
    EXPECT_EQ(network->getString("SSID_STR"), "");
    ASSERT_TRUE(network->getData("SSID"));
    EXPECT_EQ(network->getData("SSID")->size(), 32u);
    EXPECT_TRUE(network->getData("STATION_MAC")->isEqual(*Data::make(kOwnMac, sizeof kOwnMac)));
}

TEST_F(VirtualInterfaceTest, LinkChangedInfoOnlyForThePairlaneRole) {
    Dictionary* raw = nullptr;
    EXPECT_EQ(WiFiVirtualInterfaceCopyLinkChangedInfo(nullptr, &raw), -3900);
    EXPECT_EQ(WiFiVirtualInterfaceCopyLinkChangedInfo(vif.get(), nullptr), -3900);
    vif->parameters->set("VIRT_IF_ROLE", 3);
    EXPECT_EQ(WiFiVirtualInterfaceCopyLinkChangedInfo(vif.get(), &raw), -3903);
    vif->parameters->remove("VIRT_IF_ROLE");
    EXPECT_EQ(WiFiVirtualInterfaceCopyLinkChangedInfo(vif.get(), &raw), -3903);
    EXPECT_EQ(raw, nullptr);

    vif->parameters->set("VIRT_IF_ROLE", 4);
    ASSERT_EQ(WiFiVirtualInterfaceCopyLinkChangedInfo(vif.get(), &raw), 0);
    auto info = Ref<Dictionary>::adopt(raw);
    EXPECT_EQ(info->getBool("LINK_CHANGED_IS_AVAILABLE"), false);
    EXPECT_EQ(info->getBool("LINK_CHANGED_IS_LINKDOWN"), true);
    auto own = info->getDict("PAIRLANE_INFO");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->getInt("PAIRLANE_INFO_ASSISTED_DISCOVERY_METRIC"), 2);
    EXPECT_TRUE(own->getData("PAIRLANE_IF_MAC_ADDRESS"));
}

TEST_F(VirtualInterfaceTest, SetPropertyChecksItsArguments) {
    struct Case {
        WiFiVirtualInterface* object;
        Ref<prim::Value> key, value;
        int32_t expect;
        const char* log;
    } cases[] = {
        {nullptr, prim::num(5), prim::num(1), -3900, "null virtInf."},
        {vif.get(), nullptr, prim::num(1), -3900, "null key."},
        {vif.get(), prim::num(5), nullptr, -3900, "null property."},
        {vif.get(), prim::str("5"), prim::num(1), -3903, "unsupported key type for key 5"},
        {vif.get(), prim::num(-1), prim::num(1), -3900, nullptr},
        {vif.get(), prim::num(2.5), prim::num(1), -3900, nullptr},
    };
    for (const auto& c : cases) {
        WiFiLoggingResetBuffer();
        EXPECT_EQ(WiFiVirtualInterfaceSetProperty(c.object, c.key.get(), c.value.get()), c.expect);
        if (c.log) EXPECT_NE(WiFiLoggingCopyBufferText().find(c.log), std::string::npos) << c.log;
    }
}

TEST_F(VirtualInterfaceTest, SupportedChannelFlagsCarrySoftwareCorrection) {
    EXPECT_EQ(WiFiVirtualInterfaceGetSupportedChannelFlags(vif.get()), 0u);
    device->vif.rangingCapabilities = prim::dict({{"RANGING_FEATURES", 2}});
    EXPECT_EQ(WiFiVirtualInterfaceGetSupportedChannelFlags(vif.get()), 0x20000u);
}

} // namespace

namespace {

struct Completions {
    int count = 0;
    int32_t status = 1234;
    bool gotNetworks = true;
};

TEST_F(VirtualInterfaceTest, FailedStartsRunTheirCompletionsAtOnce) {
    Completions hosted;
    EXPECT_EQ(WiFiVirtualInterfaceStartHostedNetwork(
                  vif.get(), vif->name, prim::dict().get(),
                  [](WiFiDevice*, prim::String*, int32_t status, void* context) {
                      auto* c = static_cast<Completions*>(context);
                      ++c->count;
                      c->status = status;
                  },
                  &hosted),
              -3900);
    EXPECT_EQ(hosted.count, 1);
    EXPECT_EQ(hosted.status, -3900);
    EXPECT_FALSE(vif->hostedNetworkCompletion);

    Completions scan;
    EXPECT_EQ(WiFiVirtualInterfaceScanAsync(
                  vif.get(), nullptr,
                  [](WiFiDevice*, prim::String*, prim::Array* networks, int32_t status, void* context) {
                      auto* c = static_cast<Completions*>(context);
                      ++c->count;
                      c->status = status;
                      c->gotNetworks = networks != nullptr;
                  },
                  &scan),
              -3900);
    EXPECT_EQ(scan.count, 1);
    EXPECT_EQ(scan.status, -3900);
    EXPECT_FALSE(scan.gotNetworks);
    EXPECT_FALSE(vif->scanCompletion);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("Completed Corvex80211ScanAsync on plx0 (0xfffff0c4)"),
              std::string::npos);
}

} // namespace

namespace {

TEST(VirtualInterfaceChannelFlags, BandBitsOfSupportedChannels) {
    struct Case {
        std::vector<int> channels;
        uint32_t flags;
    } cases[] = {
        {{11}, 0},        {{50}, 0x3},  {{144}, 0xC},  {{138}, 0xC}, {{36, 64}, 0x3},
        {{100}, 0x4},     {{165}, 0x8}, {{166}, 0},    {{14, 15}, 0}, {{}, 0},
    };
    for (const auto& c : cases) {
        auto list = prim::Array::make();
        for (int channel : c.channels) list->append(prim::dict({{"SUP_CHANNEL", channel}}));
        list->append(prim::dict({{"CHANNEL_FLAGS", 18}})); // no channel: ignored
        EXPECT_EQ(WiFiVirtualInterfaceChannelFlagsForTesting(list.get()), c.flags)
            << (c.channels.empty() ? -1 : c.channels.front());
    }
    EXPECT_EQ(WiFiVirtualInterfaceChannelFlagsForTesting(nullptr), 0u);
}

} // namespace
