// Counting, rate limit, the prompt on internal builds, mitigation and the
// soft-error metric.
#include <filesystem>

#include "softerror_support.h"

namespace softerror_test {
namespace {

// Drains the metrics manager first, so that records still on their way are written before the file
// is read. Records with another identifier are skipped, and each remaining payload must parse as a
// soft-error metric.
std::vector<qrm::wifi::QRMWiFiMetricsManagerSoftError> softErrorMetrics() {
    WiFiQRMManagerDrainForTesting();
    std::vector<qrm::MetricRecord> records;
    EXPECT_TRUE(qrm::ReadMetricRecords(9, &records));
    std::vector<qrm::wifi::QRMWiFiMetricsManagerSoftError> out;
    for (const auto& r : records) {
        if (r.identifier != 0x90053) continue;
        out.emplace_back();
        EXPECT_TRUE(out.back().ParseFromString(r.payload));
    }
    return out;
}

// Removes the stored records before connecting, so that the metric counts start from zero, and
// releases the connection before the base fixture is torn down.
class Reporting : public SoftErrorTest {
protected:
    void SetUp() override {
        SoftErrorTest::SetUp();
        std::filesystem::remove(qrm::MetricRecordsPath(9));
        WiFiQRMManagerCreateServerConnection();
    }
    void TearDown() override {
        WiFiQRMManagerReleaseServerConnection();
        SoftErrorTest::TearDown();
    }
    // Four empty scans within 3 s, the smallest number that is detected as no networks found; the
    // detection falls on the fourth, at t + 3.
    void noNetworks(double t) {
        for (double d : {0.0, 1.0, 2.0, 3.0}) event(t + d, 2);
    }
};

// Counting, prompting, mitigation and submission are decided separately, and every case is counted
// once. A prompt here needs an internal build, an interactive user and reporting enabled, and
// hands-free use suppresses it for the slow auto-join. The chip reset for no networks runs in all
// four of its cases, prompted or not. Toggles and missing networks send a metric; the slow
// auto-join and the receive stall do not.
TEST_F(Reporting, WhoIsPromptedCountedMitigatedAndSubmitted) {
    struct Case {
        const char* name;
        bool internal;
        int32_t interaction;
        bool disabled;
        bool handsfree;
        int32_t type; // which detection runs
        bool prompted;
        bool mitigated;
        bool submitted;
    };
    const Case cases[] = {
        {"no networks, not internal", false, 1, false, false, 2, false, true, true},
        {"no networks, internal", true, 1, false, false, 2, true, true, true},
        {"no networks, internal, reporting disabled", true, 1, true, false, 2, false, true, true},
        {"no networks, internal, not interactive", true, 0, false, false, 2, false, true, true},
        {"toggle, internal", true, 1, false, false, 1, false, false, true},
        {"slow auto-join, internal", true, 1, false, false, 4, true, false, false},
        {"slow auto-join, internal, hands-free", true, 1, false, true, 4, false, false, false},
        {"rx stall, internal", true, 1, false, false, 16, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(qrm::MetricRecordsPath(9));
        makeManager(c.internal);
        manager_->userInteractionMode = c.interaction;
        reportingDisabled_ = c.disabled;
        WiFiDeviceManagerSetBluetoothState(dm_.get(), c.handsfree ? 102 : 0, c.handsfree ? 1 : 0);
        prompts_.clear();
        WiFiLoggingResetBuffer();
        now_ = 5000;
        switch (c.type) {
        case 1: event(5000, 0), event(5001, 1); break;
        case 2: noNetworks(5000); break;
        case 4: event(5000, 3); break;
        case 16: event(5000, 5, prim::num(int64_t(7)).get()); break;
        }
        EXPECT_EQ(*counters().instanceCounter(WiFiSoftErrorTypeIndex(c.type)), 1u);
        EXPECT_EQ(prompts_.size(), c.prompted ? 1u : 0u);
        EXPECT_EQ(logHas("Perform mitigation action: for Event:"), c.mitigated);
        EXPECT_EQ(softErrorMetrics().size(), c.submitted ? 1u : 0u);
        // The report time moves for everything but a toggle.
        EXPECT_EQ(softErrors_->lastReportedSoftErrorTs, c.type == 1 ? 0 : now_);
    }
}

// Agreeing to the prompt sets the feedback to 1, raises the confirmation count and opens one
// report; declining leaves all three at zero. The question differs by type, which the no-networks
// detection at the end shows.
TEST_F(Reporting, ThePromptsAnswerSetsTheFeedbackAndOpensTheReport) {
    struct Case {
        bool answer;
        int32_t feedback;
        uint32_t confirmed;
        size_t opened;
    };
    for (const Case& c : {Case{true, 1, 1, 1}, Case{false, 0, 0, 0}}) {
        SCOPED_TRACE(c.answer);
        makeManager(true);
        answer_ = c.answer;
        opened_.clear();
        prompts_.clear();
        event(5000, 3);
        ASSERT_EQ(prompts_.size(), 1u);
        EXPECT_EQ(prompts_[0], "Did you manually disconnect from this network?|If not, please file a bugdesk.");
        EXPECT_EQ(counters().lastSoftErrorUserFeedbk, c.feedback);
        EXPECT_EQ(counters().slowAutoJoinErrorUserConfirmCount, c.confirmed);
        ASSERT_EQ(opened_.size(), c.opened);
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the rest of the address open.
        if (c.opened) EXPECT_EQ(opened_[0].rfind("tap-to-bugdesk://new?Title=WiFi%20Slow%20Auto-Join", 0), 0u);
    }
    makeManager(true);
    prompts_.clear();
    noNetworks(5000);
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0], "Seeing WiFi Problems?|File a bugdesk now?");
}

// The limit applies to the prompt and not to the count: the second detection always raises the
// counter to 2. A preference of 0 stands for the default of 3600 s, so a gap of 600 s is silent
// and 3601 s prompts again; with a preference of 60 s the gaps of 59 s and 61 s behave the same
// way.
TEST_F(Reporting, OneReportTimeRateLimitsEveryType) {
    struct Case {
        const char* name;
        double timeoutPreference;
        double secondGap;
        bool secondPrompted;
    };
    const Case cases[] = {
        {"default hour, 10 minutes later", 0, 600, false},
        {"default hour, just over an hour later", 0, 3601, true},
        {"a minute, 61 s later", 60, 61, true},
        {"a minute, 59 s later", 60, 59, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeManager(true);
        timeoutPreference_ = c.timeoutPreference;
        prompts_.clear();
        event(5000, 3); // a reported slow auto-join
        ASSERT_EQ(prompts_.size(), 1u);
        event(5000 + c.secondGap, 3); // processing bit was cleared at once
        EXPECT_EQ(counters().slowAutoJoinErrorCount, 2u);
        EXPECT_EQ(prompts_.size(), c.secondPrompted ? 2u : 1u);
        EXPECT_EQ(softErrors_->reportingTimeout.load(), c.timeoutPreference ? c.timeoutPreference : 3600);
    }
}

TEST_F(Reporting, AtMostOneChipResetUntilWiFiIsTurnedOnFromSettings) {
    makeManager(false);
    noNetworks(5000);
    EXPECT_EQ(logCount("Perform mitigation action: for Event:2"), 1u);
    EXPECT_EQ(softErrors_->mitigationInfo.mitigationAttemptCount[1].load(), 1u);
    // Without this event bit 2 would stay set and the next scans would be dropped before they
    // reach their detector.
    event(5010, 10); // the driver is back after the reset
    WiFiLoggingResetBuffer();
    // Detected at 5603, 600 s after the first detection at 5003. It is still counted and its
    // metric sent, but no second reset follows, and the processing bit is cleared at once because
    // no driver event would come to clear it.
    noNetworks(5600);
    EXPECT_EQ(counters().noNetworksFoundErrorCount, 2u);
    EXPECT_TRUE(logHas("Rate-Limiting-dropping this(2) SoftError. TimeDelta:(600."));
    EXPECT_TRUE(logHas("mitigation is supressed for SoftError:2"));
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 0u);
    EXPECT_EQ(softErrorMetrics().size(), 2u);
    // Wi-Fi on from the settings application allows one more.
    event(5700, 1);
    WiFiLoggingResetBuffer();
    noNetworks(5800);
    EXPECT_TRUE(logHas("Perform mitigation action: for Event:2"));
    EXPECT_EQ(softErrors_->mitigationInfo.mitigationAttemptCount[1].load(), 2u);
}

// Type 32 raises its counter but gives no prompt and leaves the report time alone, so it cannot
// hold back the report of another type. A disconnect by the user has its own counter and is handed
// to its handler directly here.
TEST_F(Reporting, TriggerDisconnectIsOnlyCounted) {
    makeManager(true);
    event(5000, 6, prim::str("poor link").get());
    EXPECT_EQ(counters().triggerDisconnectCount, 1u);
    EXPECT_TRUE(prompts_.empty());
    EXPECT_EQ(softErrors_->lastReportedSoftErrorTs, 0);
    EXPECT_TRUE(logHas("Suppressing softerror (32) reporting"));
    softErrors_->wifiSoftErrorUserDisconnectEventHandler(dm_.get());
    EXPECT_EQ(counters().userDisconnectCount, 1u);
}

// Types are single bits, so 3 and 5 are refused as well as 128. Type 8 has a mitigation, while 4
// is a valid type without one.
TEST_F(Reporting, CountersAndMitigationBookkeepingRefuseUnknownTypes) {
    WiFiLoggingResetBuffer();
    softErrors_->wifiSoftErrorCounterUpdate(3);
    softErrors_->wifiSoftErrorUserConfirmationUpdate(128);
    EXPECT_EQ(logCount("invalid softErrorType:"), 2u);
    EXPECT_EQ(counters().lastSoftErrorUserFeedbk, 1); // set before the type is checked
    EXPECT_FALSE(softErrors_->isEventMitigationEnabled(5));
    EXPECT_TRUE(logHas("Invalid softError Type"));
    EXPECT_TRUE(softErrors_->isEventMitigationEnabled(8));
    softErrors_->supressSoftErrorMitigation(8);
    EXPECT_TRUE(softErrors_->isEventMitigationEnabled(8)); // never switched off
    EXPECT_FALSE(softErrors_->isEventMitigationEnabled(4));
    WiFiLoggingResetBuffer();
    softErrors_->WiFiSoftErrorReportingDeviceContextDisplayString(128, dm_.get(), nullptr);
    EXPECT_TRUE(logHas("errorType Not Handled"));
    // The counters record is the 0x90054 payload as it stands.
    static_assert(offsetof(WiFiSoftErrorCounters, wifiToggleErrorUserConfirmCount) == 7 * sizeof(uint32_t));
    // The payload is read by position: the confirmation counts begin at word 7 and the feedback is
    // at word 14. A field added or moved before them would change the payload, and these checks
    // then stop the build.
    static_assert(offsetof(WiFiSoftErrorCounters, lastSoftErrorUserFeedbk) == 14 * sizeof(uint32_t));
}

// The toggle metric compares the snapshot at the off-event with the one at
// the on-event.
TEST_F(Reporting, TheToggleMetricCarriesBothMomentsAndTheCounterDifferences) {
    // Each snapshot advances the count by 50, so the off-event sees 100 and the on-event 150. The
    // differences are therefore 50 frames, 15 - 10 = 5 null frames, 300 - 200 = 100 antenna grants
    // and 50 state changes.
    int64_t frames = 100;
    WiFiSoftErrorCounterSource source;
    source.copy = [&frames](qrm::wifi::QRMWiFiMetricsManagerChipCounters* chip,
                            qrm::wifi::QRMWiFiMetricsManagerBTCoexStats* coex) {
        chip->mutable_txgeneralstats()->set_txframe(frames);
        chip->mutable_framecounters()->mutable_txdata()->set_null(frames / 10);
        coex->set_antennagrants(frames * 2);
        coex->mutable_tdmstateon()->set_statechanges(uint32_t(frames));
        frames += 50;
        return WiFiSoftErrorCounterSource::Result{true, true, true, true};
    };
    WiFiSoftErrorSetCounterSource(source);
    makeManager(false);
    manager_->batteryLevel = 42;
    manager_->motionState = 3;
    // The link quality report before each toggle event supplies the radio values of that event's
    // snapshot, which is how the two samples come to differ.
    lqm(5000, 10, 1);
    event(5000, 0);
    event(5001, 12, prim::dict({{"RSSI", -61}, {"SNR", 20}, {"CCA", 33}}).get());
    event(5002.5, 1);
    // The source refers to the local frame count, so it is removed before that variable goes out
    // of scope.
    WiFiSoftErrorSetCounterSource({});
    auto metrics = softErrorMetrics();
    ASSERT_EQ(metrics.size(), 1u);
    const auto& m = metrics[0];
    EXPECT_EQ(m.soft_error_type(), 1u);
    EXPECT_EQ(m.chip_counters().txgeneralstats().txframe(), 50);
    EXPECT_EQ(m.chip_counters().framecounters().txdata().null(), 5);
    EXPECT_FALSE(m.chip_counters().has_rxgeneralstats());
    EXPECT_EQ(m.bt_coex_stats().antennagrants(), 100);
    EXPECT_EQ(m.bt_coex_stats().tdmstateon().statechanges(), 50u);
    EXPECT_TRUE(m.bt_coex_stats().has_hybridstateoff()); // made, left empty
    EXPECT_EQ(m.sample1_rssi(), -50);
    EXPECT_EQ(m.sample2_rssi(), -61);
    EXPECT_EQ(m.sample2_cca(), 33);
    EXPECT_EQ(m.sample1_time_stamp(), 5000u);
    // The metric carries whole seconds, and 5002.5 is cut to 5002 and not rounded up.
    EXPECT_EQ(m.sample2_time_stamp(), 5002u);
    EXPECT_EQ(m.battery_charge_level(), 42);
    EXPECT_EQ(m.motion_state(), 3);
    EXPECT_FALSE(m.in_car());
    EXPECT_EQ(m.last_soft_error_user_feedbk(), 0);
}

} // namespace
} // namespace softerror_test
