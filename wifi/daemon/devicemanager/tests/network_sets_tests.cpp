// The device manager's network sets (problematic, user-cancelled,
// background-scan blacklists) and its known-network look-ups hold
// networks, not names: an open namesake of a secured member is another
// network, while a known network stored without "AP_MODE" is the same
// network as the infrastructure scan result of its name and security.
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;
using prim::Array;
using prim::Ref;

Ref<WiFiNetwork> securedHome() {
    return known("Home", prim::dict({{"AP_MODE", 2},
                                     {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}));
}
Ref<WiFiNetwork> openHome() { return known("Home", prim::dict({{"AP_MODE", 2}})); }

size_t entries(const WiFiNetwork* member) {
    auto* list = member ? dynamic_cast<Array*>(WiFiNetworkGetProperty(member, "problematicState")) : nullptr;
    return list ? list->size() : 0;
}

class NetworkSetsTest : public DeviceManagerTest {};

TEST_F(NetworkSetsTest, AnOpenNamesakeIsNotTheProblematicSecuredNetwork) {
    auto secured = securedHome(), open = openHome();
    // A failed primary check blacklists the secured network at once.
    __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), secured.get(), true, 1, 0);
    ASSERT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), secured.get()));
    EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), open.get()));
    EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm_.get(), secured.get(), false), 0);
    EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm_.get(), open.get(), false), 1);

    // The open one's trouble is filed on a copy of its own.
    __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), open.get(), true, 4, 0);
    EXPECT_EQ(entries(__WiFiDeviceManagerSetMemberOf(dm_->problematicNetworks.get(), secured.get())), 1u);
    auto* potential = __WiFiDeviceManagerSetMemberOf(dm_->potentiallyProblematicNetworks.get(), open.get());
    ASSERT_TRUE(potential);
    EXPECT_FALSE(WiFiNetworkIsWPA(potential));
    EXPECT_EQ(entries(potential), 1u);
    // And its removal leaves the secured one blacklisted.
    __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), open.get(), false, 0, 0);
    EXPECT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), secured.get()));
}

TEST_F(NetworkSetsTest, AnOpenNamesakeIsNotTheUserCancelledSecuredNetwork) {
    auto secured = securedHome(), open = openHome();
    __WiFiDeviceManagerSetAddNetwork(dm_->userCanceledNetworks.get(), secured.get());
    __WiFiDeviceManagerSetAddNetwork(dm_->userCanceledNetworks.get(), open.get());
    EXPECT_EQ(dm_->userCanceledNetworks->size(), 2u) << "two networks, one name";
    __WiFiDeviceManagerSetRemoveNetwork(dm_->userCanceledNetworks.get(), open.get());
    ASSERT_EQ(dm_->userCanceledNetworks->size(), 1u);
    EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm_.get(), secured.get(), false), 0);
    EXPECT_TRUE(logHas("user canceled network Home"));
    EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm_.get(), open.get(), false), 1);
}

TEST_F(NetworkSetsTest, AnOpenNamesakeOfABackgroundScanBlacklistedNetworkIsStillScannedFor) {
    readyForBackgroundScan();
    WiFiDeviceManagerSetBGScanBlacklistThresholds(dm_.get());
    auto secured = securedHome(), open = openHome();
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), secured.get(), true, 4, 0, nullptr);
    ASSERT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), secured.get()));
    EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), open.get()));
    // The open network is known and goes into the driver's background scan.
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({open}).get());
    EXPECT_NE(driverStatus().find(" [Home]"), std::string::npos) << driverStatus();
    // A join of the open one unblacklists nothing of the secured one.
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), open.get(), false, 9, 0, nullptr);
    EXPECT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), secured.get()));
    // The secured one known instead is left out.
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({secured}).get());
    EXPECT_NE(driverStatus().find(" []"), std::string::npos) << driverStatus();
}

TEST_F(NetworkSetsTest, KnownListsMatchByNameModeAndSecurity) {
    // Stored without "AP_MODE": the scan result of its name and security is it.
    auto stored = known("Home", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}));
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({stored}).get());
    auto merged = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMergedKnownNetwork(dm_.get(), securedHome().get()));
    ASSERT_TRUE(merged);
    EXPECT_TRUE(WiFiNetworkIsWPA(merged.get()));
    EXPECT_FALSE(Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMergedKnownNetwork(dm_.get(), openHome().get())));
    auto adHoc = known("Home", prim::dict({{"AP_MODE", 1},
                                           {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}));
    EXPECT_FALSE(Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMergedKnownNetwork(dm_.get(), adHoc.get())));
    // The matching known record (the interface rank, the enterprise policy)
    // is found the same way.
    auto matching = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMatchingKnownNetwork(dm_.get(), securedHome().get()));
    ASSERT_TRUE(matching);
    EXPECT_TRUE(WiFiNetworkIsWPA(matching.get()));
    EXPECT_FALSE(Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMatchingKnownNetwork(dm_.get(), openHome().get())));

    // A scanned network made problematic is the stored one to the check.
    __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), securedHome().get(), true, 1, 0);
    EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm_.get(), stored.get(), false), 0);
}

} // namespace
