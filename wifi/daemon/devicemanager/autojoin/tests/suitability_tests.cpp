// Whether a known network may be auto-joined now: the refusals in their
// order, the missing-password list, problematic networks let back by a
// triggered-disconnect judgement, an improved signal or an overdue
// disabling, and the counters of refused blacklisted networks.
#include "wifi/daemon/devicemanager/autojoin/tests/histories_support.h"

namespace {

using namespace histtest;

// Builds a network with both records that being fully loaded takes in these tests: transition
// management in EXT_CAPS and a load element. A table case below with EXT_CAPS alone is accepted in
// both uses.
Ref<WiFiNetwork> fullyLoaded(const std::string& ssid) {
    auto n = network(ssid);
    with(n, "EXT_CAPS", prim::dict({{"BSS_TRANS_MGMT", 1}}));
    return with(n, "QBSS_LOAD_IE", prim::dict({{"QBSS_CHAN_UTIL", 200}, {"QBSS_STA_COUNT", -1}}));
}

// Each case runs the check once per use and compares the verdict and the logged reason. The order
// of the refusals shows in the case that has two reasons at once.
TEST(Suitability, RefusalsInOrderForBothUses) {
    struct Case {
        const char* name;
        Ref<WiFiNetwork> network;
        bool cancelled, missingPassword;
        bool judging, filtering; // suitable when judging one network, when filtering the lists
        // Part of the refusal line to look for; it is searched only for a use that should refuse,
        // and null skips the search.
        const char* line;
    } cases[] = {
        {"an ordinary known network", network("N"), false, false, true, true, nullptr},
        {"cancelled and missing a password: the cancel line only", network("N"), true, true, false, false,
         "user canceled network N, isFilteringAJCandidates"},
        {"switched off", with(network("N"), "enabled", prim::boolean(false)), false, false, false, false,
         "disabled network N"},
        {"not before the first user join",
         with(network("N"), "DisableWiFiAutoJoinUntilFirstUserJoin", prim::boolean(true)), false, false, false, false,
         "disabled for Fully Loaded Network N isFilteringAJCandidates"},
        {"fully loaded: refused when found, kept in the scan lists", fullyLoaded("N"), false, false, false, true,
         "disabled for Fully Loaded Network N isFilteringAJCandidates 0"},
        {"transition management without a load element: not fully loaded",
         with(network("N"), "EXT_CAPS", prim::dict({{"BSS_TRANS_MGMT", 1}})), false, false, true, true, nullptr},
        {"missing a password", network("N"), false, true, false, false,
         "disabled for missing password Network N isFilteringAJCandidates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager per use keeps list entries left or removed by one check from affecting the
        // next.
        for (bool filtering : {false, true}) {
            Manager dm;
            if (c.cancelled) dm->userCanceledNetworks->append(network("N"));
            if (c.missingPassword) __WiFiDeviceManagerManageMissingPasswordList(dm.get(), network("N").get(), true);
            // Emptied after the setup, so that the searches below see just what the check itself
            // logs.
            WiFiLoggingResetBuffer();
            EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm.get(), c.network.get(), filtering),
                      filtering ? c.filtering : c.judging)
                << "filtering " << filtering;
            // The fully loaded case needs this condition: it logs its refusal when judging, and is
            // accepted when filtering.
            if (c.line && !(filtering ? c.filtering : c.judging)) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
            // The cancelled network is also on the missing-password list, so the absence of that
            // line proves that the cancel test comes first and ends the check.
            if (c.cancelled) EXPECT_FALSE(logHas("missing password"));
        }
    }
    Manager dm;
    EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm.get(), nullptr, true), 0);
    EXPECT_TRUE(logHas("null network,  isFilteringAJCandidates 1"));
}

// Entries are written straight into the list with a backdated time, because adding through the
// manager function would start the day now.
TEST(Suitability, MissingPasswordRefusesForADayFromTheFirstFailure) {
    struct Case {
        double age;
        // A day is 86400 s, so the last two ages lie 10 s inside and 10 s past the limit. The
        // margin absorbs the time that passes between setting the entry and checking it.
        bool refused;
    } cases[] = {{10, true}, {86390, true}, {86410, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        Manager dm;
        dm->missingPasswordNetworks->set("N", now() - c.age);
        EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm.get(), network("N").get(), false), !c.refused);
        // The check also cleans up: at 86410 s it accepts the network and drops the entry, while a
        // refusal leaves the entry in place.
        EXPECT_EQ(dm->missingPasswordNetworks->get("N") != nullptr, c.refused) << "an expired entry is removed";
    }
    // A second failure keeps the first time; the user's join removes it.
    Manager dm;
    // Starts from a failure 80000 s old, still within the day, so the next call meets an existing
    // entry.
    dm->missingPasswordNetworks->set("N", now() - 80000);
    __WiFiDeviceManagerManageMissingPasswordList(dm.get(), network("N").get(), true);
    // Had the second failure replaced the time, the stored value would be close to now and this
    // would fail. The 1000 s of slack covers the run time of the test.
    EXPECT_LT(*dm->missingPasswordNetworks->getDouble("N"), now() - 79000);
    __WiFiDeviceManagerManageMissingPasswordList(dm.get(), network("N").get(), false);
    EXPECT_FALSE(dm->missingPasswordNetworks->get("N"));
    EXPECT_TRUE(logHas("__WiFiDeviceManagerManageMissingPasswordList: Remove N, added at"));
    // A stored value that is not a time refuses nothing and goes.
    dm->missingPasswordNetworks->set("N", prim::str("soon"));
    // The text value must neither block the network nor stay in the list, where it could never
    // expire.
    EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm.get(), network("N").get(), false), 1);
    EXPECT_FALSE(dm->missingPasswordNetworks->get("N"));
}

// Problematic networks: the stored copy carries the entries and the RSSI
// at blacklisting; the scanned network its RSSI now.
TEST(Suitability, ProblematicNetworksLetBack) {
    // Reasons and ages in seconds come from the entries. With gating, ages {60, 3700} count as
    // 3700 s since the newest disabling, because the last element is taken as the newest, and 3700
    // is past 3600. Reversed, the age is 60 s and the network stays held.
    struct Case {
        const char* name;
        std::initializer_list<int> capabilities;
        int32_t wakeMode;
        Ref<Array> entries;
        // An RSSI of 0 means none was measured. On the blacklisted side that waives the 10 dB
        // improvement; on the scanned side it refuses when judging.
        int blacklistedRssi, scannedRssi;
        // The two verdicts differ where signal matters: filtering happens before a scan, so a weak
        // network may stay in the scan lists and still be refused once found.
        bool judging, filtering;
        const char* line;
    } cases[] = {
        // Barred at -85: let back from -75 on (the link-quality manager's rule).
        {"triggered disconnect, the link-quality manager refuses", {}, 1, prim::array({entry(7, 60, -85)}), -85, -76,
         false, true, "Skipping TriggerDisconnected network N for auto-join, RSSI: -76, Thres: -75"},
        {"triggered disconnect, the link-quality manager allows", {}, 1, prim::array({entry(7, 60, -85)}), -85, -75, true,
         true, "Allowed TriggerDisconnected network N for auto-join, RSSI: -75, Thres: -75"},
        {"wake mode 1: never admitted", {}, 1, prim::array({entry(5, 60), entry(5, 50), entry(5, 40)}), -80, -60,
         false, false, "disabled for non-TD, non-onDemand problematic Network N"},
        {"wake mode 2, 10 dB better", {}, 2, prim::array({entry(5, 600)}), -80, -70, true, true,
         "allow problematic network N for auto-join (rssi: -70(-80))"},
        {"wake mode 2, no RSSI at blacklisting", {}, 2, prim::array({entry(5, 600)}), 0, -78, true, true, nullptr},
        {"wake mode 2, only 8 dB better", {}, 2, prim::array({entry(5, 600)}), -70, -62, false, true, nullptr},
        {"wake mode 2, below the auto-join threshold", {}, 2, prim::array({entry(5, 600)}), 0, -81, false, true,
         "scannedRssi (-81) below threshold"},
        {"wake mode 2, not measured", {}, 2, prim::array({entry(5, 600)}), -80, 0, false, true,
         "invalid scannedRssi 0"},
        // RSSI gating: a temporarily disabled network at a good signal is
        // let back after an hour since its newest disabling (array order).
        {"gating, disabled, overdue", {68}, 2, prim::array({entry(0, 60), entry(0, 3700)}), -70, -62, true, true,
         "allow overdue disabled network N for auto-join (rssi: -62(-70))"},
        {"gating, disabled, not due", {68}, 2, prim::array({entry(0, 3700), entry(0, 60)}), -70, -62, false, false,
         "is not due for unblacklisting (time left:"},
        {"gating, disabled, overdue but weak now", {68}, 2, prim::array({entry(0, 60), entry(0, 3700)}), -70, -77,
         false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Collects the log of both uses, since a case's line may come from just one of them, as
        // the triggered-disconnect refusal does when judging.
        std::string text;
        for (bool filtering : {false, true}) {
            Manager dm(c.capabilities);
            dm->wakeMode = c.wakeMode;
            dm->problematicNetworks->append(network("N", c.entries, c.blacklistedRssi));
            WiFiLoggingResetBuffer();
            // The scanned network is given no entries, so the check has to find the stored member
            // for the history and the RSSI at blacklisting.
            EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm.get(), network("N", nullptr, c.scannedRssi).get(),
                                                                      filtering),
                      filtering ? c.filtering : c.judging)
                << "filtering " << filtering << "\n"
                << WiFiLoggingCopyBufferText();
            text += WiFiLoggingCopyBufferText();
        }
        if (c.line) EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

// The window is 300 s when blacklisted below -75 dBm or without an RSSI, and 3600 s from -75 up.
// At 310 s a network barred at -76 is due and one barred at -75 is not, which pins the boundary.
TEST(Suitability, DisablingWindowsByRssiAtBlacklisting) {
    struct Case {
        int blacklistedRssi;
        double age;
        bool due;
    } cases[] = {{-76, 310, true}, {-76, 290, false}, {0, 310, true}, {-75, 310, false}, {-75, 3590, false},
                 {-60, 3590, false}};
    for (const auto& c : cases) {
        // Both values are needed in the trace, as several cases share an RSSI.
        SCOPED_TRACE(testing::Message() << c.blacklistedRssi << " dBm, " << c.age << " s");
        Manager dm({68});
        // Reason 0 is the temporary disabling; the RSSI that picks the window belongs to this
        // stored copy and is not on the network passed in below.
        dm->problematicNetworks->append(network("N", prim::array({entry(0, c.age)}), c.blacklistedRssi));
        EXPECT_EQ(__WiFiDeviceManagerIsNetworkAndRssiDueForAutoJoinUnblacklisting(dm.get(), network("N").get()), c.due);
    }
    // Without RSSI gating, or not disabled, nothing holds it.
    Manager plain;
    // Only 10 s old and at -60, this entry would be held for the long window on a gating device.
    plain->problematicNetworks->append(network("N", prim::array({entry(0, 10)}), -60));
    EXPECT_TRUE(__WiFiDeviceManagerIsNetworkAndRssiDueForAutoJoinUnblacklisting(plain.get(), network("N").get()));
}

TEST(Suitability, RefusedBlacklistedNetworksAreCounted) {
    // As the location stage and the scan results do: with the check's verdict.
    auto track = [](WiFiDeviceManager* dm, WiFiNetwork* scanned) {
        // The verdict is computed first and passed in, as the counter does not run the check
        // again.
        __WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin(
            dm, scanned, __WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, scanned, false));
    };
    struct Case {
        Ref<Array> entries;
        int scannedRssi;
        // Index 0 is reason 1, so {0, 0, 1, 0, 1, 0, 0} stands for reasons 3 and 5. Two entries of
        // reason 3 count once, and the element that is not an entry is skipped.
        std::vector<uint16_t> perReason; // reasons 1..7
        // One bit for the scanned RSSI of a triggered disconnect, higher bits for stronger
        // signals: -71 sets 0x20 and -70 sets 0x40, the two sides of an edge. Without reason 7 it
        // stays 0.
        uint32_t buckets;
    } cases[] = {
        {prim::array({entry(3, 60), entry(3, 50), entry(5, 40), "x"}), -60, {0, 0, 1, 0, 1, 0, 0}, 0},
        {prim::array({entry(7, 60, -90)}), -96, {0, 0, 0, 0, 0, 0, 1}, 0x01},
        {prim::array({entry(7, 60, -90)}), -71, {0, 0, 0, 0, 0, 0, 1}, 0x20},
        {prim::array({entry(7, 60, -90)}), -70, {0, 0, 0, 0, 0, 0, 1}, 0x40},
        {prim::array({entry(7, 60, -90)}), -91, {0, 0, 0, 0, 0, 0, 1}, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scannedRssi);
        Manager dm;
        // Triggered disconnects come back only from -60 dBm (-90 + 30): none here.
        dm->lqaManager->ajRssi = 30;
        dm->problematicNetworks->append(network("N", c.entries, -90));
        track(dm.get(), network("N", nullptr, c.scannedRssi).get());
        for (size_t r = 0; r < 7; ++r) EXPECT_EQ(dm->aj.metrics.excludedPerReason[r], c.perReason[r]) << "reason " << r + 1;
        EXPECT_EQ(dm->aj.metrics.triggeredDisconnectRssiBuckets, c.buckets);
    }
    // A suitable network counts nothing.
    Manager dm;
    // Nothing is in the problematic set here, so the verdict is 1 and the counter must leave the
    // metrics alone.
    track(dm.get(), network("N", nullptr, -60).get());
    EXPECT_EQ(dm->aj.metrics.excludedPerReason[2], 0);
}

} // namespace
