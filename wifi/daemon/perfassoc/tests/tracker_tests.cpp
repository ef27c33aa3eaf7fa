// The tracker: creation and its gate, association indications, the times
// of an association, and its inputs (link quality, scans, location,
// active use and the polls of the instant scorecard).
#include <time.h>

#include "platform/diagconsent/diagconsent.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/perfassoc/tests/perfassoc_support.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace perfassoc_test {
namespace {

namespace feed = tessel::malaisefeed;

// Gives the epoch seconds of a wall clock time in the machine's own time zone. The expected values
// below are built the same way, so they follow the zone the tests run in.
double localTime(int year, int month, int day, int hour, int minute) {
    struct tm parts {};
    // struct tm counts years from 1900 and months from 0, so June 2026 is stored as 126 and 5.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // A negative value makes mktime work out whether summer time applies. With the 0 left by the
    // initialiser, June times could be an hour off in zones that observe it.
    parts.tm_isdst = -1;
    return static_cast<double>(mktime(&parts));
}

// ---- Creation -----------------------------------------------------------------------------

// Consent is read once per process, authorisation on every call.
TEST(TrackerGateTest, OnlyConsentAndLocationAuthorisationMakeTheTracker) {
    // The shared tracker and its remembered answers outlive a test, so each stage that needs a
    // fresh decision starts with this reset.
    WiFiPerfPerAssoc::resetSharedForTesting();
    // Consent is off while location is authorised, so the refusal below can only come from
    // consent.
    ASSERT_TRUE(tessel::diagconsent::setDiagnosticLogSubmissionEnabled(false));
    WiFiLocationTestAuthorize(true);
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), nullptr);
    EXPECT_TRUE(logHas("collection disabled as DNU switch is OFF"));
    ASSERT_TRUE(tessel::diagconsent::setDiagnosticLogSubmissionEnabled(true));
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), nullptr) << "the answer is kept for the process";

    // Consent is on by now, but the earlier refusal is remembered until this reset. After it, only
    // the missing location authorisation stands in the way.
    WiFiPerfPerAssoc::resetSharedForTesting();
    WiFiLocationTestAuthorize(false);
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), nullptr);
    // There is no reset before this step. The next call must succeed simply because authorisation
    // is checked again.
    WiFiLocationTestAuthorize(true);
    // Read just before the creation, so that the difference of one belongs to the tracker alone.
    const int64_t transactions = WiFiProcessTransactionCount();
    auto* tracker = WiFiPerfPerAssoc::sharedInstance();
    ASSERT_NE(tracker, nullptr);
    EXPECT_TRUE(tracker->initialized.load());
    EXPECT_EQ(WiFiProcessTransactionCount(), transactions + 1) << "the tracker keeps the process running";
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), tracker);
    // Withdrawing authorisation hides the tracker but does not destroy it: once it is granted
    // again, the same pointer comes back.
    WiFiLocationTestAuthorize(false);
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), nullptr) << "a refusal is not cached";
    WiFiLocationTestAuthorize(true);
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), tracker);

    // A creation that failed is not tried again.
    WiFiPerfPerAssoc::resetSharedForTesting();
    // Consent and authorisation are both given here, so the creation gets as far as the feed and
    // fails there.
    feed::setServiceAvailableForTesting(false);
    WiFiLoggingResetBuffer();
    // Taken after the reset, so the comparison covers only the failed creation and not what the
    // reset did to the count.
    const int64_t before = WiFiProcessTransactionCount();
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), nullptr);
    EXPECT_EQ(WiFiProcessTransactionCount(), before) << "a failed creation holds no transaction";
    EXPECT_TRUE(logHas("Couldn't [AnalyticsWorkspace initWorkspaceWithService:]"));
    // The service is back, yet the next call must still give nullptr, because the failed attempt
    // is remembered until a reset.
    feed::setServiceAvailableForTesting(true);
    EXPECT_EQ(WiFiPerfPerAssoc::sharedInstance(), nullptr);
    EXPECT_TRUE(logHas("WiFiPerfPerAssoc not enabled, returning nil."));
    // Drops the remembered failure and the authorisation, so the tests that follow in this process
    // do not inherit them.
    WiFiPerfPerAssoc::resetSharedForTesting();
    WiFiLocationTestAuthorize(false);
}

// ---- Times ------------------------------------------------------------------------------------

TEST(TrackerTimesTest, TheMidpointIsRoundedToThreeHours) {
    struct Case {
        int hour, minute;
        int wantDay, wantHour;
    };
    // Halfway points go up: 1:29 is 89 minutes past midnight and returns to 0:00, while 1:30 is
    // exactly halfway and gives 3:00. 22:40 lies past 22:30, so it moves to midnight of the next
    // day, the 11th. 4:31 is just past the middle of 3:00 and 6:00.
    const Case cases[] = {{1, 29, 10, 0}, {1, 30, 10, 3}, {2, 0, 10, 3}, {22, 40, 11, 0}, {4, 31, 10, 6}, {0, 0, 10, 0}};
    for (const auto& c : cases) {
        const double t = localTime(2026, 6, 10, c.hour, c.minute);
        // The times are whole seconds held in a double, so they can be compared exactly.
        EXPECT_EQ(WiFiPerfPerAssoc::_roundTimeIntervalToNearestNumberOfHours(t, 3),
                  localTime(2026, 6, c.wantDay, c.wantHour, 0))
            << c.hour << ":" << c.minute;
    }
}

TEST_F(TrackerTest, TheAssociationLengthFallsIntoItsBucket) {
    struct Case {
        double epoch, now;
        uint64_t bucket;
    };
    const double base = localTime(2026, 6, 10, 1, 0);
    // The buckets change at 60, 300 and 1200 seconds, and the limit itself belongs to the higher
    // bucket: 59 gives 1 and 60 gives 2. 3600 seconds fall into 5. The last case has no start
    // time, so the length is counted from 0 and also lands in 5.
    const Case cases[] = {{base, base + 59, 1}, {base, base + 60, 2},  {base, base + 299, 2}, {base, base + 300, 3},
                          {base, base + 1199, 3}, {base, base + 1200, 4}, {base, base + 3600, 5}, {0, base, 5}};
    for (const auto& c : cases) {
        // The clock has to be in place before _calculateTimes() runs, since the length is measured
        // from epochAtAssoc to the time it returns.
        WiFiPerfPerAssoc::setClockForTesting([&] { return c.now; });
        onQueue([&](WiFiPerfPerAssoc& t) {
            t.epochAtAssoc = c.epoch;
            t._calculateTimes();
            EXPECT_EQ(t.associatedTime, c.bucket) << c.now - c.epoch;
            // With no start time the midpoint is the current time itself, 1:00, which rounds down
            // to 0:00. Averaging it with 0 would give a date in 1998.
            if (c.epoch == 0) EXPECT_EQ(t.timeOfDay, static_cast<uint64_t>(localTime(2026, 6, 10, 0, 0)));
        });
    }
    EXPECT_TRUE(logHas("epochAtAssoc is invalid, using current date for midpoint"));
}

// ---- Association indications --------------------------------------------------------------

TEST_F(TrackerTest, AnAssociationAndItsEndGiveOneReportOfTheDelta) {
    // Scorecards are filed under the network name and BSSID joined by a dash. This one must be
    // stored before the association, because the tracker picks up its start values then.
    feed::setHistoricalScorecard("Home-0:1:2:3:4:5", prim::dict({{"bytesIn", 1000000}, {"identifier", "Home-0:1:2:3:4:5"}}).get());
    auto home = network("Home", "0:1:2:3:4:5");
    // The macro stops the test if an assertion inside associate() fails; otherwise the checks
    // below would run without an association.
    ASSERT_NO_FATAL_FAILURE(associate(home.get(), 7));
    onQueue([](WiFiPerfPerAssoc& t) {
        EXPECT_EQ(t.connectedBSSID, "0:1:2:3:4:5");
        EXPECT_EQ(t.connectedSSID, "Home");
        EXPECT_EQ(t.assocReason, 7u);
        ASSERT_TRUE(t.historicalScorecardAtAssoc);
        EXPECT_NE(t.epochAtAssoc, 0);
    });
    // Replaces the start values before the disassociation, so the report finds these as the end
    // scorecard. The difference is 45000000 bytes, reported as 40.
    feed::setHistoricalScorecard("Home-0:1:2:3:4:5", prim::dict({{"bytesIn", 46000000}, {"identifier", "Home-0:1:2:3:4:5"}}).get());
    // A disassociation is not handled at once but opens a window. Reason 8 must reach the report,
    // and the 9 that arrives within the window must not overwrite it.
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(false, home.get(), 8);
    // A second disassociation within the window is ignored.
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(false, home.get(), 9);
    // The report is only sent once the window has passed, so the test waits for it instead of
    // checking straight away.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return reports().size() == 1; }, 20s));
    tracker_->settleForTesting();
    auto r = reports()[0];
    EXPECT_EQ(r->getInt("bytesIn"), 40);
    EXPECT_EQ(r->getInt("ppaDisassocReason"), 8);
    EXPECT_EQ(r->getInt("ppaAssocReason"), 7);
    EXPECT_EQ(r->getString("ppaBSSIDConnected"), "0:1:2:3:4:5");
    EXPECT_TRUE(logHas("there's already a disassoc pending"));
    EXPECT_FALSE(tracker_->deviceIsAssociated.load());
    // The flag must be down again, or later associations would go on waiting for a disassociation
    // that has already been handled.
    onQueue([](WiFiPerfPerAssoc& t) { EXPECT_FALSE(t.disassocActionPending); });
}

TEST_F(TrackerTest, IndicationsThatCannotBeTakenInAreDropped) {
    // No association was made before, so there is nothing this disassociation could end.
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(false, network("Home", "0:1:2:3:4:5").get(), 1);
    // An empty name counts as a hidden network. The null record after it must be turned away as
    // well, and neither may mark the device as associated.
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(true, network("", "0:1:2:3:4:6").get(), 1);
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(true, nullptr, 1);
    tracker_->settleForTesting();
    EXPECT_TRUE(logHas("Received disassoc indication without having ingested the current network"));
    EXPECT_TRUE(logHas("ignoring hidden network"));
    EXPECT_TRUE(logHas("network not suitable for collection"));
    EXPECT_FALSE(tracker_->deviceIsAssociated.load());
    EXPECT_TRUE(reports().empty());
}

// A disassociation without its network record is not taken in: the
// association goes on as it was.
TEST_F(TrackerTest, ADisassociationWithoutItsRecordIsDropped) {
    ASSERT_NO_FATAL_FAILURE(associate(network("Home", "0:1:2:3:4:5").get()));
    // Clears the messages of the association, so the checks below see only what the missing record
    // caused.
    WiFiLoggingResetBuffer();
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(false, nullptr, 5);
    tracker_->settleForTesting();
    // A null record leaves both messages: it is taken for a nameless network first and then
    // refused.
    EXPECT_TRUE(logHas("ignoring hidden network"));
    EXPECT_TRUE(logHas("network not suitable for collection"));
    // The refused indication must not open the window, as that would end the association and hold
    // back the next one.
    onQueue([](WiFiPerfPerAssoc& t) { EXPECT_FALSE(t.disassocActionPending); });
    EXPECT_TRUE(tracker_->deviceIsAssociated.load());
}

// Associations during the disassociation window are offered again until
// it has been processed; of two, only the newer is taken in.
TEST_F(TrackerTest, AssociationsDuringTheDisassociationWindowWaitForItsReport) {
    auto home = network("Home", "0:1:2:3:4:5");
    ASSERT_NO_FATAL_FAILURE(associate(home.get()));
    // An end scorecard must exist, since without one the disassociation would be reset without a
    // report and the count below would be 0.
    feed::setHistoricalScorecard("Home-0:1:2:3:4:5", prim::dict({{"bytesIn", 5}}).get());
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(false, home.get(), 1);
    // Both associations arrive while the window is open, so neither can be taken in yet. Each is
    // put off and tried again later, and by then the first has been overtaken by the second.
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(true, network("Cafe", "0:1:2:3:4:7").get(), 2);
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(true, network("Work", "0:1:2:3:4:8").get(), 3);
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            std::optional<std::string> b;
            // The flag and the BSSID are read together on the serial queue, so they belong to the
            // same moment. While the device is not associated the result stays empty and the wait
            // goes on.
            tracker_->wifiPPASerialQ->sync([&] { b = tracker_->deviceIsAssociated ? tracker_->connectedBSSID : std::nullopt; });
            return b == "0:1:2:3:4:8";
        },
        20s));
    EXPECT_EQ(reports().size(), 1u) << "the disassociation was reported first";
    EXPECT_EQ(reports()[0]->getString("ppaBSSIDConnected"), "0:1:2:3:4:5");
    EXPECT_TRUE(logHas("disassocActionPending, dispatch_after to repeat selector for assoc indication"));
    // The older indication may come round again only after the newer one was taken in, so its
    // rejection needs a wait of its own.
    EXPECT_TRUE(tessel::testing::waitFor([] { return logHas("Received an out of date (irrelevant) assoc block"); }, 10s));
    // Reason 3 came with the newer network; 2 would mean that the older one had got through.
    onQueue([](WiFiPerfPerAssoc& t) { EXPECT_EQ(t.assocReason, 3u); });
}

// ---- Link quality, scans, location ----------------------------------------------------------

TEST_F(TrackerTest, LinkQualityUpdatesKeepRunningAverages) {
    struct Step {
        Ref<prim::Dictionary> update;
        int64_t cca, rssi, snr;
    };
    // A new reading counts for half: the old average and the reading are added and halved, with
    // the fraction cut toward zero. In the second step CCA goes from 40 to 20 because 0 is a real
    // reading there, RSSI gives -72.5 and so -72, and an SNR of 0 is skipped. RSSI 0 is skipped
    // too, and missing keys change nothing. The last step gives 12, -71 and 27.
    const Step steps[] = {
        {prim::dict({{"CCA", 40}, {"RSSI", -70}, {"SNR", 30}}), 40, -70, 30},
        {prim::dict({{"CCA", 0}, {"RSSI", -75}, {"SNR", 0}}), 20, -72, 30},
        {prim::dict({{"RSSI", 0}}), 20, -72, 30},
        {prim::dict({{"CCA", 5}, {"RSSI", -71}, {"SNR", 25}}), 12, -71, 27},
    };
    // The steps build on one another: each expected average starts from the one before, so their
    // order cannot be changed.
    for (const auto& s : steps) {
        tracker_->ingestLQMUpdate(s.update.get());
        onQueue([&](WiFiPerfPerAssoc& t) {
            EXPECT_EQ(t.ccaAverage, s.cca) << s.update->description();
            EXPECT_EQ(t.rssiAverage, s.rssi) << s.update->description();
            EXPECT_EQ(t.snrAverage, s.snr) << s.update->description();
        });
    }
    // The roam cache's access points join the neighbours, named after the network.
    auto roam = prim::dict({{"ROAM_STATE", prim::dict({{"ROAM_CACHE", prim::array({
        prim::dict({{"BSSID", "0:1:2:3:4:9"}, {"RSSI", -66}, {"CHANNEL", 6}}),
        prim::dict({{"BSSID", "0:1:2:3:4:a"}, {"RSSI", -66}}),
    })}})}});
    // Roam cache entries carry no network name of their own, so without a connected name they
    // cannot be filed and are dropped with a message.
    tracker_->ingestLQMUpdate(roam.get());
    tracker_->settleForTesting();
    EXPECT_TRUE(logHas("roam cache update with no connectedSSID"));
    onQueue([](WiFiPerfPerAssoc& t) { t.connectedSSID = "Home"; });
    tracker_->ingestLQMUpdate(roam.get());
    onQueue([](WiFiPerfPerAssoc& t) {
        // There is one record, not two: the second entry has no channel, and the first delivery,
        // without a name, added nothing.
        ASSERT_EQ(t.scanResults->size(), 1u);
        EXPECT_EQ(t.scanResults->get<prim::Dictionary>(0)->getString("SSID_STR"), "Home");
    });
}

TEST_F(TrackerTest, ScanResultsSkipTheConnectedBSSIDAndNamelessEntries) {
    onQueue([](WiFiPerfPerAssoc& t) {
        t.connectedBSSID = "0:1:2:3:4:5";
        t.connectedSSID = "Home";
    });
    auto entry = [](const char* ssid, const char* bssid) {
        return prim::dict({{"SSID_STR", ssid}, {"BSSID", bssid}, {"RSSI", -60}, {"CHANNEL", 11}});
    };
    // Six entries, of which three may stay. The first is the connected access point, the second
    // has no name, and the fifth lacks signal strength and channel. The last is a WiFiNetwork
    // object instead of a dictionary, and it must be read just the same.
    auto list = prim::array({entry("Home", "0:1:2:3:4:5"), entry("", "0:1:2:3:4:6"), entry("Home", "0:1:2:3:4:7"),
                             entry("Cafe", "0:1:2:3:4:8"), prim::dict({{"SSID_STR", "NoRSSI"}, {"BSSID", "0:0:0:0:0:1"}}),
                             Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, entry("Shop", "0:1:2:3:4:9").get()))});
    // The replies count through a reference to this local, so the tracker is settled before the
    // number is read and before the function ends.
    int replies = 0;
    // The three calls cover a name that differs from the connected one, a missing list and a
    // missing name. None of them may swallow its reply, or the caller would wait for ever.
    tracker_->ingestScanResultsCurrentSSIDAndReply(list.get(), prim::String::make("Other").get(), [&] { ++replies; });
    tracker_->ingestScanResultsCurrentSSIDAndReply(nullptr, prim::String::make("Home").get(), [&] { ++replies; });
    tracker_->ingestScanResultsCurrentSSIDAndReply(list.get(), nullptr, [&] { ++replies; });
    tracker_->settleForTesting();
    EXPECT_EQ(replies, 3) << "each reply once, also without a list or a name";
    EXPECT_TRUE(logHas("provided current SSID Other is different then expected SSID Home"));
    EXPECT_TRUE(logHas("skipping 0:1:2:3:4:5 from inclusion as it's the connected BSSID"));
    onQueue([](WiFiPerfPerAssoc& t) {
        // The list was handed over twice, but each usable entry is held once and in list order,
        // with Cafe between the two checked here.
        ASSERT_EQ(t.scanResults->size(), 3u);
        EXPECT_EQ(t.scanResults->get<prim::Dictionary>(0)->getString("BSSID"), "0:1:2:3:4:7");
        EXPECT_EQ(t.scanResults->get<prim::Dictionary>(2)->getString("SSID_STR"), "Shop");
    });
}

TEST_F(TrackerTest, OnlyTheFirstUsableLocationOfAnAssociationIsKept) {
    struct Case {
        bool associated;
        double lat, lon, accuracy;
        bool accepted;
        const char* logged;
    };
    // The order matters. Without an association a reading is refused silently; then a latitude of
    // 0, an accuracy of 0 and one above 100 are refused with a message. Exactly 100.0 is still
    // accepted. The last reading is more accurate but comes too late, because the first accepted
    // one is kept.
    const Case cases[] = {
        {false, 48.1, 11.5, 10, false, nullptr},
        {true, 0, 11.5, 10, false, "invalid location (lat: 0.000000, lng: 11.500000) or accuracy (10.000000)"},
        {true, 48.1, 11.5, 0, false, "or accuracy (0.000000)"},
        {true, 48.1, 11.5, 100.1, false, "invalid location accuracy 100.1"},
        {true, 48.1, 11.5, 100.0, true, nullptr},
        {true, 48.2, 11.6, 5, false, nullptr}, // one reading is already held
    };
    for (const auto& c : cases) {
        // Set directly, so the location test can be tried without going through an association.
        tracker_->deviceIsAssociated = c.associated;
        EXPECT_EQ(tracker_->ingestLocationUpdateWithLatAndLonAndAccuracy(c.lat, c.lon, c.accuracy), c.accepted)
            << c.lat << " " << c.accuracy;
        tracker_->settleForTesting();
        if (c.logged) EXPECT_TRUE(logHas(c.logged)) << WiFiLoggingCopyBufferText();
    }
    onQueue([](WiFiPerfPerAssoc& t) {
        EXPECT_EQ(t.bestLatitudeReading.load(), 48.1);
        EXPECT_EQ(t.accuracyOfBestReading, 100.0);
    });
    // The location notification goes through the same test.
    tracker_->settleForTesting();
    // A latitude of 0 means that no reading is held, so this opens the place for the next one. The
    // device still counts as associated from the last case above.
    onQueue([](WiFiPerfPerAssoc& t) { t.bestLatitudeReading = 0; });
    auto here = Ref<WiFiLocation>::adopt(WiFiLocationCreate(47.0, 8.0, 50, nullptr));
    tracker_->_locationUpdateNotificationHandler(here.get());
    tracker_->settleForTesting();
    onQueue([](WiFiPerfPerAssoc& t) {
        // The handler also keeps the location object itself, besides passing its coordinates on.
        ASSERT_TRUE(t.lastLocation);
        EXPECT_EQ(t.bestLatitudeReading.load(), 47.0);
    });
}

// ---- Active use and polls ----------------------------------------------------------------------

prim::Ref<prim::Array> instant(const char* id, uint64_t in, uint64_t out, double avg, double min, double var) {
    // Builds the reply in the shape the tracker reads: an array of entries, one for each
    // attachment. The identifier has to be the connected name and BSSID joined by a dash for the
    // entry to count.
    return prim::array({prim::dict({{"identifier", id}, {"bytesIn", in}, {"bytesOut", out}, {"rttAvg", avg},
                                    {"rttMin", min}, {"rttVar", var}})});
}

TEST_F(TrackerTest, ActiveUseMeasuresBytesAndRoundTripsOfTheAttachment) {
    ASSERT_NO_FATAL_FAILURE(associate(network("Home", "0:1:2:3:4:5").get()));
    // The start values must be available before the layout arrives, because the start of active
    // use reads them.
    ASSERT_TRUE(feed::setInstantScorecard(instant("Home-0:1:2:3:4:5", 1000, 500, 20, 10, 4).get()));
    tessel::foredeck::DisplayLayout layout{0, {{"com.corvex.maps"}}};
    tracker_->_fbsDisplayLayoutHandler(&layout);
    tracker_->settleForTesting();
    onQueue([](WiFiPerfPerAssoc& t) {
        EXPECT_TRUE(t.deviceUnderActiveUse.load());
        EXPECT_TRUE(t.activeUseBeingTracked.load());
        // The entry found at the start is kept apart from the totals, which are filled in when use
        // ends.
        EXPECT_EQ(t.bytesInAtBeginActiveUsageSession, 1000u);
        EXPECT_EQ(t.rttMinAtBeginActiveSession, 10);
    });
    // A second application changes nothing while measuring.
    tracker_->_fbsDisplayLayoutHandler(&layout);
    // Changed only after use began, so the values read at the end differ from those noted at the
    // start.
    ASSERT_TRUE(feed::setInstantScorecard(instant("Home-0:1:2:3:4:5", 4000, 1500, 30, 8, 6).get()));
    tracker_->_endActiveUsage();
    tracker_->settleForTesting();
    onQueue([](WiFiPerfPerAssoc& t) {
        EXPECT_FALSE(t.deviceUnderActiveUse.load());
        EXPECT_FALSE(t.activeUseBeingTracked.load());
        // The byte totals are the counters of the entry read at the end. The minimum 8 and the
        // variance 6 are also that entry's, being lower than the first minimum of 10 and higher
        // than the first variance of 4.
        EXPECT_EQ(t.bytesInTotalActiveUsageSession, 4000u);
        EXPECT_EQ(t.bytesOutTotalActiveUsageSession, 1500u);
        EXPECT_EQ(t.rttAverageActiveSession, 25); // (30 + 20) / 2
        EXPECT_EQ(t.rttMinActiveSession, 8);
        EXPECT_EQ(t.rttVarianceActiveSession, 6);
        // The start values are cleared once they are used, so they cannot leak into the next
        // period of use.
        EXPECT_EQ(t.bytesInAtBeginActiveUsageSession, 0u);
        EXPECT_EQ(t.rttMinAtBeginActiveSession, 0);
    });
    // An entry of another attachment is not this association's.
    onQueue([](WiFiPerfPerAssoc& t) {
        // The identifier does not match the connected network, so the totals must stay as they
        // are. The same holds for a missing scorecard below.
        t._accumulateActiveUsageWithScorecard(prim::dict({{"instant", instant("Cafe-0:9:9:9:9:9", 9, 9, 9, 9, 9)}}).get());
        EXPECT_EQ(t.bytesInTotalActiveUsageSession, 4000u);
        t._accumulateActiveUsageWithScorecard(nullptr);
        EXPECT_EQ(t.bytesInTotalActiveUsageSession, 4000u);
    });
}

// The report of an association that ends while the device is in use is
// built first; the end of use comes after it and does not reach it.
TEST_F(TrackerTest, ADisassociationDuringActiveUseReportsBeforeUseEnds) {
    // Stored up front because a report is only built when there is an end scorecard.
    feed::setHistoricalScorecard("Home-0:1:2:3:4:5", prim::dict({{"bytesIn", 1}}).get());
    tessel::foredeck::DisplayLayout app{0, {{"com.corvex.maps"}}};
    // Use begins before any association, so the device counts as in use while measuring has to
    // wait.
    tracker_->_fbsDisplayLayoutHandler(&app);
    tracker_->settleForTesting();
    ASSERT_TRUE(tracker_->deviceUnderActiveUse.load());
    EXPECT_FALSE(tracker_->activeUseBeingTracked.load()) << "nothing to measure before an association";
    // Must be set before the association, which starts measuring at once and reads these values as
    // its start.
    ASSERT_TRUE(feed::setInstantScorecard(instant("Home-0:1:2:3:4:5", 1000, 500, 20, 10, 4).get()));
    auto home = network("Home", "0:1:2:3:4:5");
    ASSERT_NO_FATAL_FAILURE(associate(home.get()));
    tracker_->settleForTesting();
    EXPECT_TRUE(tracker_->activeUseBeingTracked.load()) << "an association while in use starts measuring";
    // If the end of use were counted before the report, these 9000000 bytes would appear in it as
    // 9. The missing key below shows the order.
    ASSERT_TRUE(feed::setInstantScorecard(instant("Home-0:1:2:3:4:5", 9000000, 500, 20, 10, 4).get()));
    tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(false, home.get(), 3);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return reports().size() == 1; }, 20s));
    EXPECT_FALSE(reports()[0]->contains("ppaActiveUseBytesIn"));
    // The flag falls in a later step than the report, so seeing the report does not yet mean that
    // use has ended.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !tracker_->deviceUnderActiveUse.load(); }, 20s));
}

// Locking the device (state 1) or the display going off (state 0) ends
// active use, each through its notification.
TEST_F(TrackerTest, LockingOrTheDisplayGoingOffEndsActiveUse) {
    ASSERT_NO_FATAL_FAILURE(associate(network("Home", "0:1:2:3:4:5").get()));
    // A layout can have an entry whose application name is empty; it must not count as use.
    tessel::foredeck::DisplayLayout empty{0, {{""}}};
    tracker_->_fbsDisplayLayoutHandler(&empty);
    tracker_->settleForTesting();
    EXPECT_FALSE(tracker_->deviceUnderActiveUse.load()) << "a layout without applications changes nothing";
    // The two notifications have opposite meanings: state 1 ends use for the lock and state 0 ends
    // it for the display.
    const std::pair<const char*, uint64_t> cases[] = {
        {tessel::lockvault::kLockStateNotification, 1},
        {tessel::foredeck::kDisplayStatusNotification, 0},
    };
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        tessel::foredeck::DisplayLayout app{0, {{"com.corvex.maps"}}};
        tracker_->_fbsDisplayLayoutHandler(&app);
        tracker_->settleForTesting();
        ASSERT_TRUE(tracker_->deviceUnderActiveUse.load());
        // Counted after the start of use has settled, so any further query comes from its end.
        const uint64_t asked = tessel::malaisefeed::queryCountForTesting();
        int token = -1;
        // A state can only be set through a token, so the test registers the name for itself,
        // beside the tracker's own registration.
        ASSERT_EQ(tessel::notify::registerCheck(name, &token), tessel::notify::kOK);
        // The state goes in before the post, because the notification carries no value and its
        // receiver has to look the state up.
        ASSERT_EQ(tessel::notify::setState(token, state), tessel::notify::kOK);
        ASSERT_EQ(tessel::notify::post(name), tessel::notify::kOK);
        EXPECT_TRUE(tessel::testing::waitFor([&] { return !tracker_->deviceUnderActiveUse.load(); }, 20s));
        tracker_->settleForTesting();
        EXPECT_GT(tessel::malaisefeed::queryCountForTesting(), asked) << "the end of use asks for the instant scorecard";
        // Back to unlocked and display on for what follows.
        tessel::notify::setState(token, 1 - state);
        // Given back last, since restoring the state still needs the token.
        tessel::notify::cancel(token);
    }
}

TEST_F(TrackerTest, APollTakesTheInstantRoundTripsOfTheSameAssociationOnly) {
    ASSERT_NO_FATAL_FAILURE(associate(network("Home", "0:1:2:3:4:5").get()));
    ASSERT_TRUE(feed::setInstantScorecard(instant("Home-0:1:2:3:4:5", 10, 10, 12, 0, 3).get()));
    // Asks for a poll directly instead of waiting for the scheduled one.
    onQueue([](WiFiPerfPerAssoc& t) { t._pollInstantaenousAndUpdateValues(); });
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            // The reply comes in later on another queue, so the value is read on the serial queue
            // again and again until it is 12.
            double v = 0;
            tracker_->wifiPPASerialQ->sync([&] { v = tracker_->rttAverageAsPolledViaInstantaneousScorecard; });
            return v == 12;
        },
        20s));
    // A reply after the connected BSSID changed, before polling restarted, does nothing.
    ASSERT_TRUE(feed::setInstantScorecard(instant("Home-0:1:2:3:4:5", 10, 10, 50, 0, 3).get()));
    // The growing count proves that the query went out. The unchanged average further down then
    // means that its reply was dropped, not that nobody asked.
    const uint64_t asked = feed::queryCountForTesting();
    onQueue([](WiFiPerfPerAssoc& t) {
        // Only the connected BSSID moves; the one noted when polling started stays behind. That
        // mismatch is what makes the reply stale, and an average of 50 would show that it had been
        // used.
        t.connectedBSSID = "0:1:2:3:4:6";
        t._pollInstantaenousAndUpdateValues();
    });
    ASSERT_GT(feed::queryCountForTesting(), asked);
    // The reply runs on the reply queue, then its change on the serial queue.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            // The order follows the path of a reply: emptying the reply queue first makes sure its
            // change is already waiting on the serial queue when that one is settled.
            tracker_->malaiseReplyQueue->sync([] {});
            tracker_->settleForTesting();
            return true;
        },
        5s));
    onQueue([](WiFiPerfPerAssoc& t) { EXPECT_EQ(t.rttAverageAsPolledViaInstantaneousScorecard, 12); });
    // No attachment: the reply carries no scorecard and sets both to 0.
    ASSERT_TRUE(feed::setInstantScorecard(nullptr));
    onQueue([](WiFiPerfPerAssoc& t) {
        // Starting again notes the present BSSID, so the next reply counts as belonging to this
        // association and may overwrite the 12.
        t._beginPollingForInstantaenousScorecards();
        t._pollInstantaenousAndUpdateValues();
    });
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            // Begins at -1, so that only a 0 really read from the tracker can end the wait.
            double v = -1;
            tracker_->wifiPPASerialQ->sync([&] { v = tracker_->rttAverageAsPolledViaInstantaneousScorecard; });
            return v == 0;
        },
        20s));
    onQueue([](WiFiPerfPerAssoc& t) {
        EXPECT_EQ(t.bssidAtPollingStart, "0:1:2:3:4:6");
        // Stopping must also drop the poll already scheduled, or it would still fire after the
        // association it was meant for.
        t._stopPollingForInstantaneousScorecards();
        EXPECT_FALSE(t.scheduledPoll);
    });
}

} // namespace
} // namespace perfassoc_test
