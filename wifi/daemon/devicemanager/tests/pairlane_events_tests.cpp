// Peer-link events handed on to the owner (availability gated by the power
// budget, link and peer-presence reports), the hosted peer-link start and
// stop completions over the simulated driver, active-probe results into
// their metric, the client join's and the test command path's run-loop
// blocks and the auto-join counters report.
#include <cstring>
#include <optional>

#include "devicemanager_support.h"
#include "platform/kdebug/kdebug.h"
#include "platform/thermalbudget/thermalbudget.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "platform/diagconsent/diagconsent.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

// One call of the owner's callback. The event is retained as received, without copying, so tests
// can compare pointers to tell whether the manager passed on the original dictionary or made
// another.
struct PeerEvent {
    std::string interfaceName;
    Ref<Dictionary> event;
};

// The context is the fixture's event vector. A name that is not a string is stored as an empty
// string, and an event that is not a dictionary as null, so readers of the vector may have to
// check for null.
void onPeerEvent(WiFiDeviceManager*, prim::Value* name, prim::Value* event, int32_t, void* context) {
    auto* s = dynamic_cast<prim::String*>(name);
    static_cast<std::vector<PeerEvent>*>(context)->push_back(
        {s ? s->value() : std::string(), Ref<Dictionary>::retain(dynamic_cast<Dictionary*>(event))});
}

// Looks through a copy of all records gathered since the last clear and compares the code alone. A
// test must clear the records first, or an earlier trace point would satisfy it.
bool traced(uint32_t code) {
    for (const auto& r : kdebug::copyRecords())
        if (r.code == code) return true;
    return false;
}

// The device manager on the Pairlane-capable driver with the power budget
// attached; the owner's peer-link callback collects what it hears.
class PairlaneEvents : public DeviceManagerTest {
protected:
    const char* fixture() const override { return "devicemanager_pairlane.plist"; }
    void SetUp() override {
        DeviceManagerTest::SetUp();
        // The budget service is configured before the manager is opened, because opening is what
        // must leave the manager with a budget client, as the assertion after it checks.
        ASSERT_TRUE(thermalbudget::configureService(100));
        openAndSchedule();
        ASSERT_TRUE(dm_->voltraClient);
        // The manager now holds a raw pointer to a member of the fixture. TearDown unregisters the
        // callback while that member is still alive.
        WiFiDeviceManagerRegisterCallback<K::PeerLinkEvent>(dm_.get(), onPeerEvent, &events_);
        // Opening may log and trace by itself; both records are emptied so that tests see only
        // what they cause.
        kdebug::clearRecords();
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        if (dm_) WiFiDeviceManagerRegisterCallback<K::PeerLinkEvent>(dm_.get(), nullptr, nullptr);
        thermalbudget::removeService();
        DeviceManagerTest::TearDown();
    }
    prim::String* pairlane() { return WiFiDeviceGetPairlaneInterfaceName(device_.get()); }
    // The dynamic store reports the peer-link interface's link active.
    void setLinkActive() {
        ASSERT_TRUE(pairlane());
        // The session is kept in a member, so it outlives this helper and is still open while the
        // test waits for the change to arrive. The assertions here end only the helper and not the
        // calling test.
        store_ = netstate::Session::create("pairlane-events-tests");
        ASSERT_TRUE(store_);
        ASSERT_TRUE(store_->setValue(pairlaneLinkKey(), prim::dict({{"Active", true}})).ok());
    }
    std::vector<PeerEvent> events_;
    netstate::SessionPtr store_;
};

TEST_F(PairlaneEvents, AvailabilityReachesClientsOnlyWhileTheBudgetAllows) {
    struct Case {
        const char* name;
        std::optional<bool> reported; // none: the key is absent
        bool budgetAttached;
        uint32_t budget;
        uint32_t refCount;
        // With a value, the owner must get a different dictionary holding that value. With none,
        // it must get the very object that was passed in.
        std::optional<bool> heard;  // none: the received dictionary itself
        uint32_t refCountAfter;
        const char* line;           // null: no availability line
    };
    // The logged value is the reported one and the heard value is the gated one: in the first row
    // TRUE is logged while clients hear false, because the budget is 0. A false report also takes
    // the reference count from 2 to 0. Without a budget client or without the key, neither the
    // event nor the count is touched.
    const Case cases[] = {
        {"true with budget 0", true, true, 0, 0, false, 0, "Pairlane availability changed to TRUE"},
        {"true with budget", true, true, 1, 0, true, 0, "Pairlane availability changed to TRUE"},
        {"false drops the holders", false, true, 1, 2, false, 0, "Pairlane availability changed to FALSE"},
        {"true without budget client", true, false, 0, 1, std::nullopt, 1, "Pairlane availability changed to TRUE"},
        {"no key", std::nullopt, true, 0, 2, std::nullopt, 2, nullptr},
    };
    // Holds a reference to the budget client, so that a row can detach it from the manager and the
    // next can attach the same one again.
    auto budget = dm_->voltraClient;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        WiFiLoggingResetBuffer();
        dm_->voltraClient = c.budgetAttached ? budget : nullptr;
        dm_->voltraAvailability = c.budget;
        dm_->hostingPairlaneSession = c.refCount;
        auto event = prim::dict({{"LINK_CHANGED_PEER_LIST", prim::array({})}});
        if (c.reported) event->set("LINK_CHANGED_IS_AVAILABLE", *c.reported);
        WiFiDeviceManagerPairlaneAvailableCallback(device_.get(), pairlane(), event.get(), 0, dm_.get());
        // The callback is called directly and hands the event on before it returns, so no loop run
        // is needed. Asserting the count first keeps the accesses to the first event below in
        // range.
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].interfaceName, pairlane()->value());
        if (c.heard) {
            // The gated value must go into another dictionary; the one received from the device is
            // left as it was.
            EXPECT_NE(events_[0].event.get(), event.get());
            EXPECT_EQ(events_[0].event->get("LINK_CHANGED_IS_AVAILABLE")->isEqual(*prim::boolean(*c.heard)), true);
            EXPECT_TRUE(events_[0].event->get("LINK_CHANGED_PEER_LIST")); // other keys pass
        } else {
            EXPECT_EQ(events_[0].event.get(), event.get());
        }
        EXPECT_EQ(dm_->hostingPairlaneSession, c.refCountAfter);
        // Checks the common start of the line for presence or absence, so the row without the key
        // also fails if either wording is logged.
        EXPECT_EQ(logHas("Pairlane availability changed to"), c.line != nullptr);
        if (c.line) EXPECT_TRUE(logHas(c.line));
    }
    dm_->voltraClient = budget;
}

TEST_F(PairlaneEvents, LinkAndPeerReportsAreLoggedWhileHeldAndAlwaysHandedOn) {
    using Callback = void (*)(WiFiDevice*, prim::String*, Dictionary*, int32_t, void*);
    struct Case {
        const char* name;
        // Both callbacks share this signature, so one table can drive link reports and
        // peer-presence reports through the same checks.
        Callback callback;
        std::optional<bool> linkDown;
        uint32_t refCount;
        const char* line;   // null: nothing logged
        uint32_t trace;     // 0: no trace point
    };
    // Log lines depend on a nonzero reference count. A held link-down is logged without a trace
    // point, while a held link-up and a held peer report have one each. A link event lacking the
    // key logs nothing even when held, yet it is handed on like the others.
    const Case cases[] = {
        {"link down held", WiFiDeviceManagerPairlaneLinkEventCallback, true, 2,
         "Pairlane link-down received when refCount is 2", 0},
        {"link down unused", WiFiDeviceManagerPairlaneLinkEventCallback, true, 0, nullptr, 0},
        {"link up held", WiFiDeviceManagerPairlaneLinkEventCallback, false, 1, "Pairlane link up, refcount 1",
         0x2B98001C},
        {"link up unused", WiFiDeviceManagerPairlaneLinkEventCallback, false, 0, nullptr, 0},
        {"link event without key", WiFiDeviceManagerPairlaneLinkEventCallback, std::nullopt, 1, nullptr, 0},
        {"peers held", WiFiDeviceManagerPairlanePeerPresenceCallback, std::nullopt, 1, "peer list changed",
         0x2B980020},
        {"peers unused", WiFiDeviceManagerPairlanePeerPresenceCallback, std::nullopt, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        kdebug::clearRecords();
        WiFiLoggingResetBuffer();
        dm_->hostingPairlaneSession = c.refCount;
        auto event = prim::dict({{"LINK_CHANGED_PEER_LIST", prim::array({})}});
        if (c.linkDown) event->set("LINK_CHANGED_IS_LINKDOWN", *c.linkDown);
        c.callback(device_.get(), pairlane(), event.get(), 0, dm_.get());
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].event.get(), event.get());
        // Even a link-down while held leaves the count alone, in contrast to an availability
        // report of false, which sets it to 0.
        EXPECT_EQ(dm_->hostingPairlaneSession, c.refCount);
        // Covers the lines of all rows, not just the expected one, so a row with no line fails if
        // any of the three is logged.
        const bool anyLine = logHas("link-down received") || logHas("link up, refcount") || logHas("peer list changed");
        EXPECT_EQ(anyLine, c.line != nullptr);
        if (c.line) EXPECT_TRUE(logHas(c.line));
        EXPECT_EQ(traced(0x2B98001C) || traced(0x2B980020), c.trace != 0);
        if (c.trace) EXPECT_TRUE(traced(c.trace));
    }
    // Without an event or a manager nothing is heard.
    events_.clear();
    auto event = prim::dict({{"LINK_CHANGED_IS_AVAILABLE", true}});
    // The null event and the null manager are tried separately, each with the other argument
    // valid, so one check cannot hide the absence of the other.
    WiFiDeviceManagerPairlaneAvailableCallback(device_.get(), pairlane(), nullptr, 0, dm_.get());
    WiFiDeviceManagerPairlaneAvailableCallback(device_.get(), pairlane(), event.get(), 0, nullptr);
    WiFiDeviceManagerPairlaneLinkEventCallback(device_.get(), pairlane(), nullptr, 0, dm_.get());
    WiFiDeviceManagerPairlanePeerPresenceCallback(device_.get(), pairlane(), event.get(), 0, nullptr);
    EXPECT_TRUE(events_.empty());
}

TEST_F(PairlaneEvents, TheDevicesLinkChangeReachesTheOwnerAsAvailability) {
    // The budget withdrawn: clients hear the link unavailable.
    dm_->voltraAvailability = 0;
    setLinkActive();
    // Here the event comes through the device and the run loop instead of a direct call. Events
    // without the availability key may arrive first, so the wait looks for the key and not for a
    // first event.
    ASSERT_TRUE(loop().runUntil(
        [&] {
            for (const auto& e : events_)
                if (e.event && e.event->get("LINK_CHANGED_IS_AVAILABLE")) return true;
            return false;
        },
        5s));
    EXPECT_TRUE(logHas("Pairlane availability changed to TRUE"));
    bool heardTrue = false;
    for (const auto& e : events_)
        if (auto v = e.event->get("LINK_CHANGED_IS_AVAILABLE"); v && v->isEqual(*prim::boolean(true))) heardTrue = true;
    // The device reported TRUE, as the log line shows, but with the budget at 0 no event heard by
    // the owner may carry true.
    EXPECT_FALSE(heardTrue);
    dm_->voltraAvailability = 1;
}

// The copied list is owned by the caller and adopted here, so it is released on return. A null
// list counts as no hosted networks.
size_t hostedCount(const WiFiDeviceManager* dm) {
    auto set = Ref<Array>::adopt(WiFiDeviceManagerCopyStartedNetworks(dm));
    return set ? set->size() : 0;
}

TEST_F(PairlaneEvents, AHostedSessionIsListedWithItsRoleUntilItsStopReleasesTheBudget) {
    setLinkActive();
    // The start needs an available link, and setting the store value only triggers that change;
    // the loop has to run until the device has taken it up.
    ASSERT_TRUE(loop().runUntil([&] { return WiFiDeviceGetPairlaneAvailability(device_.get(), pairlane()); }, 5s));
    dm_->thermalIndex = 100;
    dm_->voltraAdmitted = 1;
    WiFiLoggingResetBuffer();

    // The start and stop records live on the stack and are passed as callback contexts, so the
    // test waits for each completion before going on.
    Started started;
    ASSERT_EQ(WiFiDeviceManagerStartPairlane(dm_.get(), pairlane(), nullptr, onStarted, &started), 0);
    ASSERT_TRUE(loop().runUntil([&] { return started.calls > 0; }, 10s));
    // The wait ends at the first completion. Settling afterwards gives a second one the chance to
    // arrive, which the exact count of 1 would then reveal.
    settle();
    EXPECT_EQ(started.calls, 1);
    EXPECT_EQ(started.error, 0);
    EXPECT_EQ(dm_->hostingPairlaneSession, 1u);
    // The session's record is the interface's current network, hosted with
    // the request's role.
    ASSERT_TRUE(started.network);
    EXPECT_EQ(WiFiNetworkGetIntProperty(started.network.get(), "networkRole"), 4);
    EXPECT_EQ(hostedCount(dm_.get()), 1u);

    Stopped stopped;
    WiFiLoggingResetBuffer();
    // The stop is given the network record that the start's completion delivered, which is why
    // that record was asserted to exist above.
    ASSERT_EQ(WiFiDeviceManagerStopPairlane(dm_.get(), pairlane(), started.network.get(), onStopped, &stopped), 0);
    ASSERT_TRUE(loop().runUntil([&] { return stopped.calls > 0; }, 10s));
    settle();
    EXPECT_EQ(stopped.calls, 1);
    EXPECT_EQ(stopped.error, 0);
    EXPECT_EQ(hostedCount(dm_.get()), 0u);
    // The budget client is attached: the stop offers the resource back.
    EXPECT_TRUE(logHas("WiFiDeviceManagerReleaseVoltraResource"));
}

// ---- Active probe ---------------------------------------------------------------------------

struct ProbeSize {
    std::optional<int64_t> sent, failed, average, minimum, maximum;
};

// An unset field leaves its key out of the dictionary instead of storing 0, so the callback's own
// handling of missing keys is what gets tested.
Ref<Dictionary> probeResult(const ProbeSize& s) {
    auto d = Dictionary::make();
    if (s.sent) d->set("kWiFiLqaMgrNumProbesSent", *s.sent);
    if (s.failed) d->set("kWiFiLqaMgrNumProbesFail", *s.failed);
    if (s.average) d->set("kWiFiLqaMgrAverageRTT", *s.average);
    if (s.minimum) d->set("kWiFiLqaMgrMinimumRTT", *s.minimum);
    if (s.maximum) d->set("kWiFiLqaMgrMaximumRTT", *s.maximum);
    return d;
}

// The twelve values of the last probe submission (after its time stamp).
std::vector<uint32_t> lastProbeRecord() {
    uint32_t id = 0;
    std::string payload;
    if (!WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitActiveProbeStats", &id, &payload))
        return {};
    EXPECT_EQ(id, 0x90023u);
    EXPECT_EQ(payload.size(), 8u + 12 * 4);
    std::vector<uint32_t> values;
    // Starts behind the 8-byte time stamp and steps through offsets 8, 12 and so on up to 52 in a
    // 56-byte payload. The bound on the payload size keeps a shorter one from being read past its
    // end, as the size check above does not stop the function.
    for (size_t at = 8; at + 4 <= payload.size(); at += 4) {
        uint32_t v = 0;
        // Builds the value from its lowest byte up. The cast to an unsigned byte comes first,
        // because a signed char such as 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the
        // higher bytes.
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(payload[at + i])) << (8 * i);
        values.push_back(v);
    }
    return values;
}

TEST(ActiveProbeResult, EachSizeFillsItsFieldsOfTheMetric) {
    struct Case {
        const char* name;
        std::vector<ProbeSize> sizes; // small, medium, large, ...
        // avg L M S, max L M S, min L M S, loss L M S
        std::vector<uint32_t> record;
    };
    // Results come in as small, medium, large, but each group of the record runs large, medium,
    // small. Loss is a whole percentage rounded down: 2 of 5 gives 40 and 1 of 3 gives 33. With 0
    // sent and 3 failed the loss is 0, so there is no division by zero, while the round trips of 7
    // are still reported.
    const Case cases[] = {
        {"two sizes leave large at zero",
         {{5, 2, 10, 4, 20}, {3, 1, 30, 25, 40}},
         {0, 30, 10, 0, 40, 20, 0, 25, 4, 0, 33, 40}},
        {"a fourth size is ignored",
         {{4, 0, 1, 1, 1}, {4, 1, 2, 2, 2}, {4, 4, 3, 3, 3}, {4, 2, 99, 99, 99}},
         {3, 2, 1, 3, 2, 1, 3, 2, 1, 100, 25, 0}},
        {"none sent and missing keys count 0",
         {{0, 3, 7, 7, 7}, {{}, {}, {}, {}, {}}, {10, std::nullopt, 8, 8, 8}},
         {8, 0, 7, 8, 0, 7, 8, 0, 7, 0, 0, 0}},
        {"wide round trips are cut to 32 bits",
         {{1, 0, 0x100000005LL, 0, 0}},
         {0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    auto dm = prim::make<WiFiDeviceManager>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto results = Array::make();
        for (const auto& s : c.sizes) results->append(probeResult(s));
        // Any nonzero value would do; it shows that the callback clears the pending probe and does
        // not merely find it at 0.
        dm->pendingActiveProbe = 7;
        WiFiDeviceManagerActiveProbeResultCallback(results.get(), 0, dm.get());
        EXPECT_EQ(dm->pendingActiveProbe, 0u);
        EXPECT_EQ(lastProbeRecord(), c.record);
    }
}

TEST(ActiveProbeResult, FailuresSubmitNothingAndGoToTheSystemLog) {
    auto dm = prim::make<WiFiDeviceManager>();
    auto results = prim::array({probeResult({5, 0, 1, 1, 1})});
    struct Case {
        const char* name;
        Array* results;
        int32_t error;
        WiFiDeviceManager* manager;
        const char* line;
    };
    const Case cases[] = {
        {"null manager", results.get(), 0, nullptr, "Null manager"},
        {"null results", nullptr, 0, dm.get(), "Null probeSizeResultArr"},
        {"probe error", results.get(), 5, dm.get(), "Diagnostic probe failed with 5 error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        dm->pendingActiveProbe = 3;
        // The submission count is not reset between tests, so only the difference across the call
        // means anything.
        const int64_t before = WiFiMetricsSubmissionCount();
        WiFiDeviceManagerActiveProbeResultCallback(c.results, c.error, c.manager);
        EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
        EXPECT_TRUE(logHas(c.line));
        // A null result or an error still ends the pending probe, so the field goes from 3 to 0.
        // With a null manager there is nothing to clear, and the 3 stays.
        EXPECT_EQ(dm->pendingActiveProbe, c.manager ? 0u : 3u);
    }
    WiFiLoggingResetBuffer();
    WiFiMetricsManagerSubmitActiveProbeStats(nullptr);
    EXPECT_TRUE(logHas("WiFiMetricsManagerSubmitActiveProbeStats: null stats"));
}

// ---- Client join blocks -----------------------------------------------------------------------

TEST_F(DeviceManagerTest, AClientJoinHandsThePerAssociationTrackerTheScanCache) {
    // The tracker exists only with diagnostics consent and location authorisation.
    ASSERT_TRUE(tessel::diagconsent::setDiagnosticLogSubmissionEnabled(true));
    // Drops any shared tracker left from earlier, so that the one fetched below was created under
    // the consent and authorisation set here.
    WiFiPerfPerAssoc::resetSharedForTesting();
    WiFiLocationTestAuthorize(true);
    openAndSchedule();
    auto* tracker = WiFiPerfPerAssoc::sharedInstance();
    ASSERT_NE(tracker, nullptr);
    // Taken after opening and before the join, so scans ingested earlier do not count towards the
    // one the join must add.
    const int64_t before = tracker->ingestedScans;
    ASSERT_TRUE(joined("CoffeeShop"));
    EXPECT_EQ(tracker->ingestedScans, before + 1);
    tracker->settleForTesting();
    // The join's scan is in the cache the tracker was given: its access
    // points are the neighbours of the association.
    bool seen = false;
    // The scan results are read on the tracker's own serial queue, so the read cannot overlap with
    // work queued there. The call is synchronous, which makes capturing the local flag by
    // reference sound.
    tracker->wifiPPASerialQ->sync([&] {
        for (const auto& item : *tracker->scanResults)
            if (auto* e = dynamic_cast<const prim::Dictionary*>(item.get()); e && e->getString("SSID_STR"))
                seen = true;
    });
    EXPECT_TRUE(seen);
    // Authorisation and the shared tracker outlive the fixture, so they are put back for the tests
    // that follow.
    WiFiLocationTestAuthorize(false);
    WiFiPerfPerAssoc::resetSharedForTesting();
}

// ---- Known-network update block -------------------------------------------------------------

TEST_F(DeviceManagerTest, TheKnownNetworkUpdateHandsTheOwnerACopyAfterTheRun) {
    openAndSchedule();
    struct Heard {
        int calls = 0;
        Ref<WiFiNetwork> network;
    } heard;
    WiFiDeviceManagerRegisterCallback<K::NetworkChanged>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiNetwork* n, void* ctx) {
            auto* h = static_cast<Heard*>(ctx);
            ++h->calls;
            h->network = Ref<WiFiNetwork>::retain(n);
        },
        &heard);
    auto network = known("HomeNet");
    __WiFiDeviceManagerPerformKnownNetworkUpdate(dm_.get(), network.get());
    // The request only queues the notification. Were the owner called at once, the later change
    // could not show whether the copy is made at request time.
    EXPECT_EQ(heard.calls, 0);
    // A change made after the request does not reach the owner's copy.
    WiFiNetworkSetIntProperty(network.get(), "changedLater", 1);
    ASSERT_TRUE(loop().runUntil([&] { return heard.calls > 0; }, 5s));
    settle();
    EXPECT_EQ(heard.calls, 1);
    ASSERT_TRUE(heard.network);
    EXPECT_NE(heard.network.get(), network.get());
    EXPECT_EQ(WiFiNetworkGetSSID(heard.network.get())->value(), "HomeNet");
    EXPECT_FALSE(WiFiNetworkGetProperty(heard.network.get(), "changedLater"));
    // The context points to a local of this test, so the callback must be removed before the
    // function returns.
    WiFiDeviceManagerRegisterCallback<K::NetworkChanged>(dm_.get(), nullptr, nullptr);
}

// ---- Auto-join counters report ----------------------------------------------------------------

TEST(AutoJoinCountersReport, EveryCounterUnderItsOwnNameInOrder) {
    EXPECT_EQ(WiFiDeviceManagerCopyAutoJoinMetrics(nullptr), nullptr);
    auto dm = prim::make<WiFiDeviceManager>();
    auto& m = dm->aj.metrics;
    // Every group has its own hundred and every index its own last digits, so a counter reported
    // under the wrong name or read from the wrong array gives a visibly wrong number.
    for (uint32_t i = 0; i < 13; ++i) m.kindCount32[i] = 100 + i;
    for (uint32_t i = 0; i < 15; ++i) m.triggerAttempts[i] = 200 + i;
    for (uint32_t i = 0; i < 3; ++i) m.resetAttempts[i] = 300 + i;
    dm->transitionScanCount = 400;
    m.num5GhzOnly = 501;
    m.numDualBand = 502;
    m.num24GhzOnly = 503;
    // Kept hidden, visible, hotspots, Hotspot 2.0, busy.
    for (uint32_t i = 0; i < 5; ++i) m.trigger5Ghz[i] = 600 + i;
    // The 32-bit counter of the same index holds 100, so a 9 in the report would show that the
    // wrong array was read.
    m.kindCount16[0] = 9; // the 16-bit copies are not reported
    // A list of pairs and not a map, so the order of the 40 entries is compared too. The last five
    // run against their array: index 4, holding 604, comes first and index 0, holding 600, last.
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"PrevChannelScan", 100},
        {"MRUChannelScan", 101},
        {"RemChannelScan", 102},
        {"Broadcast24GScan", 103},
        {"Broadcast5GScan", 104},
        {"BroadcastGeoBasedAllBandScan", 105},
        {"BroadcastPeriodicAllBandScan", 106},
        {"BroadcastLegacyAllBandScan", 107},
        {"BroadcastLocnInvalidAllBandScan", 108},
        {"BroadcastFake5GScan", 109},
        {"HiddenNetworkScan", 110},
        {"LocnPrevChannelScan", 111},
        {"LocnMRUChannelScan", 112},
        {"DeviceEnable", 200},
        {"ATJOneShot", 201},
        {"BTStateChange", 202},
        {"PowerStateChange", 203},
        {"LinkStateChange", 204},
        {"DiscoveredKnownNetwork", 205},
        {"WiFiDirectDisabled", 206},
        {"ClientAssociateCallback", 207},
        {"AdhocNetworkStopped", 208},
        {"VoltraResource", 209},
        {"PairlaneBringup", 210},
        {"PairlaneBringdown", 211},
        {"AJDeferralTimer", 212},
        {"THQEvent", 213},
        {"SetNetworkCall", 214},
        {"ResetTypeNone", 300},
        {"ResetTypeModerate", 301},
        {"ResetTypeFull", 302},
        {"NetworkTransitionScan", 400},
        {"AJNum5GhzOnlyNetworks", 501},
        {"AJNumDualBandNetworks", 502},
        {"AJNum24GhzOnlyNetworks", 503},
        {"AJ5GhzTriggerForBusy24GhzBand", 604},
        {"AJ5GhzTriggerForHS20Networks", 603},
        {"AJ5GhzTriggerForLegacyHSNetworks", 602},
        {"AJ5GhzTriggerForNetworks", 601},
        {"AJ5GhzTriggerForHiddenNetworks", 600},
    };
    for (int round = 0; round < 2; ++round) { // building it leaves the counters
        SCOPED_TRACE(round);
        auto report = Ref<Dictionary>::adopt(WiFiDeviceManagerCopyAutoJoinMetrics(dm.get()));
        ASSERT_TRUE(report);
        std::vector<std::pair<std::string, int64_t>> got;
        for (const auto& [key, value] : *report) {
            auto* name = dynamic_cast<const prim::String*>(key.get());
            auto* number = dynamic_cast<const prim::Number*>(value.get());
            ASSERT_TRUE(name && number);
            got.emplace_back(name->value(), number->int64Value());
        }
        EXPECT_EQ(got, expected);
    }
}

} // namespace
} // namespace dmtest
