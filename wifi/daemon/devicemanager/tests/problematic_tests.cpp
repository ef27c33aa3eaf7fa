// The problematic-network list: which entries make a network problematic,
// the triggered-disconnect test, adding and removing, and unblacklisting
// by mode and kind.
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// An entry `age` seconds old.
Ref<prim::Value> entry(int reason, double age, int data = 0) {
    return prim::dict({{"problematicStateEntryReason", reason},
                       {"problematicStateEntryReasonData", data},
                       {"problematicStateEntryTimestamp", now() - age}});
}

Ref<WiFiNetwork> withEntries(const std::string& ssid, Ref<Array> entries) {
    auto n = known(ssid);
    WiFiNetworkSetProperty(n.get(), "problematicState", entries.get());
    return n;
}

TEST(ProblematicState, EntriesDecideByReasonCountAndAge) {
    struct Case {
        const char* name;
        Ref<Array> entries;
        bool problematic;
        int32_t reason;
    } cases[] = {
        {"two recent deauthentications", prim::array({entry(4, 10), entry(4, 20)}), false, 0},
        {"three recent deauthentications", prim::array({entry(4, 10), entry(4, 20), entry(4, 30)}), true, 4},
        {"three deauthentications over 20 minutes", prim::array({entry(4, 1200), entry(4, 600), entry(4, 10)}), false, 0},
        {"three old association failures", prim::array({entry(5, 9000), entry(5, 8000), entry(5, 7000)}), true, 5},
        {"one triggered disconnect", prim::array({entry(7, 10, -80)}), true, 7},
        {"one decryption failure", prim::array({entry(3, 5000)}), true, 3},
        {"user-forced disassociations are ignored", prim::array({entry(6, 1), entry(6, 1), entry(6, 1)}), false, 0},
        {"unknown reasons are ignored", prim::array({entry(9, 1)}), false, 0},
        // Stored histories may hold anything: such entries are skipped one by one.
        {"wrong types are skipped", prim::array({"x", prim::dict({{"problematicStateEntryReason", "4"}}), entry(1, 1)}),
         true, 1},
        {"no entries", Array::make(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t reason = -1;
        EXPECT_EQ(__WiFiDeviceManagerIsNetworkProblematic(withEntries("N", c.entries).get(), &reason), c.problematic);
        EXPECT_EQ(reason, c.reason);
    }
    int32_t untouched = -1;
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkProblematic(known("N").get(), &untouched));
    EXPECT_EQ(untouched, -1);
}

class ProblematicListTest : public DeviceManagerTest {};

TEST_F(ProblematicListTest, TriggeredDisconnectOnlyUntilSomethingElseDecides) {
    struct Case {
        const char* name;
        Ref<Array> entries;
        bool only;
    } cases[] = {
        {"triggered disconnect", prim::array({entry(7, 10, -80)}), true},
        {"and one recent deauthentication", prim::array({entry(7, 10, -80), entry(4, 5)}), true},
        {"and three recent deauthentications", prim::array({entry(7, 10, -80), entry(4, 5), entry(4, 4), entry(4, 3)}),
         false},
        {"after an older primary check failure", prim::array({entry(1, 100), entry(7, 10, -80)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = withEntries("N", c.entries);
        dm_->problematicNetworks = prim::array({n});
        int32_t rssi = 0;
        double at = 0;
        WiFiLoggingResetBuffer();
        EXPECT_EQ(__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm_.get(), n.get(), &rssi, &at),
                  c.only);
        if (c.only) EXPECT_EQ(rssi, -80);
        EXPECT_EQ(logHas("N Problematic only with triggerdisconnect"), c.only);
    }
}

// Failures of these reads are copied to the system log as well (where the
// function's name is redacted).
TEST_F(ProblematicListTest, BrokenArgumentsAndEntriesAreReportedInTheSystemLog) {
    struct Line {
        std::string text;
        size_t before;
    } lines[] = {{"network is NULL", 0},    {"probState is NULL", 0},      {"probReason is NULL", 0},
                 {"reasonData is NULL", 0}, {"probStates is NULL", 0},     {"manager object is NULL", 0},
                 {"network object is NULL", 0}};
    for (auto& l : lines) l.before = systemLogCount(l.text);

    auto broken = withEntries("Broken", prim::array({prim::str("not an entry"),
                                                      prim::dict({{"problematicStateEntryTimestamp", now()}}),
                                                      prim::dict({{"problematicStateEntryReason", 7},
                                                                  {"problematicStateEntryTimestamp", now()}})}));
    auto bare = known("Bare");
    dm_->problematicNetworks = prim::array({broken, bare});
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm_.get(), nullptr, nullptr,
                                                                                        nullptr));
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm_.get(), broken.get(),
                                                                                        nullptr, nullptr));
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm_.get(), bare.get(),
                                                                                        nullptr, nullptr));
    __WiFiDeviceManagerManageProblematicNetworks(nullptr, bare.get(), true, 1, 0);
    __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), nullptr, true, 1, 0);
    for (const auto& l : lines) EXPECT_EQ(systemLogCount(l.text), l.before + 1) << l.text;
}

TEST_F(ProblematicListTest, AddingFilesACopyAndKeepsTheSixteenNewestEntries) {
    auto network = known("Cafe");
    for (int i = 0; i < 2; ++i) __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), network.get(), true, 4, 15);
    EXPECT_FALSE(WiFiNetworkGetProperty(network.get(), "problematicState")) << "the caller's record is left alone";
    EXPECT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->potentiallyProblematicNetworks.get(), network.get()));
    EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), network.get()));
    __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), network.get(), true, 4, 15);
    EXPECT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), network.get()));
    EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(dm_->potentiallyProblematicNetworks.get(), network.get()));
    EXPECT_TRUE(logHas("Blacklisting and adding Cafe to list of problematic networks for reason: Deauthentication"));
    for (int i = 0; i < 14; ++i) __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), network.get(), true, 5, i);
    auto* held = dynamic_cast<WiFiNetwork*>(dm_->problematicNetworks->at(0).get());
    auto* entries = dynamic_cast<Array*>(WiFiNetworkGetProperty(held, "problematicState"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 16u);
    EXPECT_EQ(prim::cast<Dictionary>(entries->at(0))->getInt("problematicStateEntryReason"), 4)
        << "the first of three deauthentications went";
    EXPECT_EQ(prim::cast<Dictionary>(entries->at(15))->getInt("problematicStateEntryReasonData"), 13);

    // Switched off: nothing changes, nothing is logged.
    dm_->blacklistingDisabled = true;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), known("Other").get(), true, 1, 0);
    EXPECT_EQ(dm_->problematicNetworks->size(), 1u);
    EXPECT_FALSE(logHas("problematic state for Other"));
}

TEST_F(ProblematicListTest, RemovingKeepsOnlyRecentDeauthenticationsOfPotentialNetworks) {
    struct Case {
        double age;
        bool stays;
    } cases[] = {{100, true}, {400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        auto n = withEntries("N", prim::array({entry(5, 10), entry(4, c.age)}));
        dm_->potentiallyProblematicNetworks = prim::array({n});
        __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), known("N").get(), false, 0, 0);
        EXPECT_EQ(__WiFiDeviceManagerSetContainsNetwork(dm_->potentiallyProblematicNetworks.get(), n.get()), c.stays);
        if (c.stays)
            EXPECT_EQ(dynamic_cast<Array*>(WiFiNetworkGetProperty(n.get(), "problematicState"))->size(), 1u);
    }
}

TEST_F(ProblematicListTest, UnblacklistingByModeAndKind) {
    auto failures = [](double newestAge) {
        return withEntries("Failing", prim::array({entry(5, 900), entry(5, 600), entry(5, newestAge)}));
    };
    struct Case {
        const char* name;
        int32_t kind;
        Ref<WiFiNetwork> network;
        bool released;
    } cases[] = {
        {"kind 4 (mode 2), newest 299 s ago", 4, failures(299), false},
        {"kind 4 (mode 2), newest 301 s ago", 4, failures(301), true},
        {"kind 3 (mode 1) keeps a triggered disconnect", 3, withEntries("TD", prim::array({entry(7, 1000, -85)})), false},
        {"kind 1 (mode 0) releases it", 1, withEntries("TD", prim::array({entry(7, 1000, -85)})), true},
        {"disabled for over an hour is released", 4, withEntries("Off", prim::array({entry(0, 4000)})), true},
        {"other kinds do nothing", 2, failures(1000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->problematicNetworks = prim::array({c.network});
        dm_->userCanceledNetworks = prim::array({known("Canceled")});
        dm_->bgScanBlacklist = prim::array({known("Blacklisted")});
        dm_->potentialBgScanBlacklist = prim::array({known("Potential")});
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerUnblacklist(dm_.get(), c.kind);
        EXPECT_EQ(dm_->problematicNetworks->empty(), c.released);
        EXPECT_EQ(dm_->userCanceledNetworks->empty(), c.kind == 1);
        const bool bgScanListsGo = c.kind == 1 || c.kind == 3;
        EXPECT_EQ(dm_->bgScanBlacklist->empty(), bgScanListsGo);
        EXPECT_EQ(dm_->potentialBgScanBlacklist->empty(), bgScanListsGo);
        // Through the background-scan blacklist's own remove-all.
        EXPECT_EQ(logHas("Unblacklisting all networks from bgScanBlacklisted networks list"), bgScanListsGo);
    }
}

} // namespace
