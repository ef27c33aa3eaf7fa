// The managers' queues, cancels, teardown and ports; the active-request
// record; the description functions.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_active_request.h"
#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_log_manager.h"
#include "wifi/diagd/engine/wb_perf_manager.h"
#include "wifi/diagd/engine/wb_status_source.h"
#include "wifi/diagd/engine/wb_wifi_sniff_manager.h"

namespace tessel::brisance {
namespace {

using prim::Ref;

// One reply's error, once it came.
struct Slot {
    std::mutex mu;
    std::optional<Ref<prim::Error>> error;
    std::function<void(Ref<prim::Error>)> block() {
        return [this](Ref<prim::Error> e) {
            std::lock_guard lock(mu);
            error = std::move(e);
        };
    }
    bool wait() {
        return testing::waitFor([this] {
            std::lock_guard lock(mu);
            return error.has_value();
        });
    }
    bool came() {
        std::lock_guard lock(mu);
        return error.has_value();
    }
    Ref<prim::Error> get() {
        std::lock_guard lock(mu);
        return error.value_or(nullptr);
    }
};

bool isCode(const Ref<prim::Error>& e, int64_t code) { return e && e->is(kWBErrorDomain, code); }

TEST(WBStatusSourceSeam, TheRegisteredFactoryElseNotReady) {
    EXPECT_FALSE(WBMakeStatusSource()->isReady());
    struct Ready final : WBNotReadyStatusSource {
        bool isReady() const override { return true; }
    };
    auto made = std::make_shared<Ready>();
    WBSetStatusSourceFactory([made] { return made; });
    EXPECT_EQ(WBMakeStatusSource(), made);
    WBSetStatusSourceFactory(nullptr);
    auto fallback = WBMakeStatusSource();
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->isReady());
    EXPECT_EQ(fallback->status(), nullptr);
}

TEST(WBManagers, NeedTheirManagers) {
    EXPECT_FALSE(WBUnavailableDiagnostics::create(nullptr));
    EXPECT_FALSE(WBUnavailableSniffManager::create(nullptr));
    auto status = WBMakeNotReadyStatusSource();
    auto diagnostics = WBUnavailableDiagnostics::create(status);
    ASSERT_TRUE(diagnostics);
    EXPECT_FALSE(WBUnavailableLogManager::create(nullptr, diagnostics.get()));
    EXPECT_FALSE(WBUnavailableLogManager::create(status, nullptr));
    EXPECT_TRUE(WBUnavailableLogManager::create(status, diagnostics.get()));
}

// The three request queues behave alike: a request is answered with the
// unsupported error and no results; a cancel of a pending one answers
// that one with code 6 and the cancel with none; an unknown UUID gets 1;
// teardown drops what waits without a reply.
class WBRequestQueues : public ::testing::Test {
protected:
    void SetUp() override {
        status = WBMakeNotReadyStatusSource();
        diagnostics = WBUnavailableDiagnostics::create(status);
        log = WBUnavailableLogManager::create(status, diagnostics.get());
        sniff = WBUnavailableSniffManager::create(status);
    }

public:
    std::shared_ptr<WBStatusSource> status;
    std::unique_ptr<WBUnavailableDiagnostics> diagnostics;
    std::unique_ptr<WBUnavailableLogManager> log;
    std::unique_ptr<WBUnavailableSniffManager> sniff;
};

struct QueueCase {
    const char* what;
    // Adds a request with the UUID whose reply fills the slot.
    std::function<void(WBRequestQueues&, Ref<prim::UUID>, Slot&)> add;
    std::function<void(WBRequestQueues&, Ref<prim::UUID>, WBErrorReply)> cancel;
    std::function<void(WBRequestQueues&, std::function<void()>)> teardown;
    std::function<dispatch::QueuePtr(WBRequestQueues&)> queue;
};

std::vector<QueueCase> queueCases() {
    return {
        {"diagnostics",
         [](WBRequestQueues& t, Ref<prim::UUID> u, Slot& s) {
             auto r = std::make_shared<WBDiagnosticsTestRequestInternal>();
             r->uuid = u;
             r->reply = [&s](Ref<prim::Error> e, Ref<prim::Array> results) {
                 EXPECT_EQ(results, nullptr);
                 s.block()(e);
             };
             t.diagnostics->addRequest(r);
         },
         [](WBRequestQueues& t, Ref<prim::UUID> u, WBErrorReply r) { t.diagnostics->cancelRequestWithUUID(u, r); },
         [](WBRequestQueues& t, std::function<void()> d) { t.diagnostics->teardownAndNotify(d); },
         [](WBRequestQueues& t) { return t.diagnostics->queue(); }},
        {"log",
         [](WBRequestQueues& t, Ref<prim::UUID> u, Slot& s) {
             auto r = std::make_shared<WBLogItemRequestInternal>();
             r->uuid = u;
             r->reply = [&s](Ref<prim::Error> e, Ref<prim::Array> receipts) {
                 EXPECT_EQ(receipts, nullptr);
                 s.block()(e);
             };
             t.log->addRequest(r);
         },
         [](WBRequestQueues& t, Ref<prim::UUID> u, WBErrorReply r) { t.log->cancelRequestWithUUID(u, r); },
         [](WBRequestQueues& t, std::function<void()> d) { t.log->teardownAndNotify(d); },
         [](WBRequestQueues& t) { return t.log->queue(); }},
        {"capture",
         [](WBRequestQueues& t, Ref<prim::UUID> u, Slot& s) {
             auto r = std::make_shared<WBWiFiSnifferRequest>();
             r->uuid = u;
             r->reply = s.block();
             t.sniff->addRequest(r);
         },
         [](WBRequestQueues& t, Ref<prim::UUID> u, WBErrorReply r) { t.sniff->cancelRequestWithUUID(u, r); },
         [](WBRequestQueues& t, std::function<void()> d) { t.sniff->teardownAndNotify(d); },
         [](WBRequestQueues& t) { return t.sniff->queue(); }},
    };
}

TEST_F(WBRequestQueues, RequestIsAnsweredWithTheUnsupportedError) {
    for (const auto& c : queueCases()) {
        SCOPED_TRACE(c.what);
        Slot s;
        c.add(*this, prim::UUID::random(), s);
        ASSERT_TRUE(s.wait());
        EXPECT_TRUE(isCode(s.get(), 1));
    }
}

TEST_F(WBRequestQueues, CancelPendingRunningAndUnknown) {
    for (const auto& c : queueCases()) {
        SCOPED_TRACE(c.what);
        auto q = c.queue(*this);
        auto first = prim::UUID::random(), second = prim::UUID::random();
        Slot a, b, cancelSecond, cancelFirst, cancelUnknown;
        // Held, so that the first runs and the second waits.
        q->suspend();
        c.add(*this, first, a);
        c.add(*this, second, b);
        c.cancel(*this, second, cancelSecond.block());
        c.cancel(*this, first, cancelFirst.block());
        c.cancel(*this, prim::UUID::random(), cancelUnknown.block());
        q->resume();
        ASSERT_TRUE(a.wait() && b.wait() && cancelSecond.wait() && cancelFirst.wait() && cancelUnknown.wait());
        EXPECT_TRUE(isCode(a.get(), kWBErrorCancelled));
        EXPECT_TRUE(isCode(b.get(), kWBErrorCancelled));
        EXPECT_EQ(cancelSecond.get(), nullptr);
        EXPECT_EQ(cancelFirst.get(), nullptr);
        EXPECT_TRUE(isCode(cancelUnknown.get(), 1));
    }
}

TEST_F(WBRequestQueues, TeardownDropsEveryRequestWithoutAReply) {
    for (const auto& c : queueCases()) {
        SCOPED_TRACE(c.what);
        auto q = c.queue(*this);
        Slot a, b;
        std::atomic<bool> done{false};
        const size_t before = hopwire::processTransactionCount();
        q->suspend();
        c.add(*this, prim::UUID::random(), a);
        c.add(*this, prim::UUID::random(), b);
        c.teardown(*this, [&] { done = true; });
        q->resume();
        ASSERT_TRUE(testing::waitFor([&] { return done.load(); }));
        // Whatever was queued behind the teardown has run too.
        q->sync([] {});
        EXPECT_FALSE(a.came());
        EXPECT_FALSE(b.came());
        EXPECT_EQ(hopwire::processTransactionCount(), before);
    }
}

TEST(WBUnavailablePerfTest, PortsAreReservedMatchedAndRelinquished) {
    auto perf = WBUnavailablePerf::create();
    auto u1 = prim::UUID::random(), u2 = prim::UUID::random();
    std::mutex mu;
    std::vector<int64_t> got;
    std::optional<Ref<prim::Error>> err;
    auto reserve = [&](int64_t n, Ref<prim::UUID> u) {
        err.reset();
        auto done = dispatch::Semaphore::create(0);
        perf->reserveAvailablePorts(n, u, [&, done](Ref<prim::Error> e, std::vector<int64_t> ports) {
            std::lock_guard lock(mu);
            err = e;
            got = std::move(ports);
            done->signal();
        });
        ASSERT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    };
    reserve(4, u1);
    EXPECT_EQ(*err, nullptr);
    EXPECT_EQ(got, (std::vector<int64_t>{5201, 5202, 5203, 5204}));

    // The last offered port that is free.
    std::optional<int64_t> matched;
    auto done = dispatch::Semaphore::create(0);
    perf->reserveMatchingAvailablePort({5201, 5210, 5211, 5202}, u2, [&](Ref<prim::Error> e, std::optional<int64_t> p) {
        err = e;
        matched = p;
        done->signal();
    });
    ASSERT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    EXPECT_EQ(*err, nullptr);
    EXPECT_EQ(matched, 5211);

    // All that is left, then nothing: code 7.
    reserve(100, u2);
    EXPECT_EQ(got.size(), static_cast<size_t>(WBUnavailablePerf::kPortCount - 5));
    reserve(1, u2);
    EXPECT_TRUE(isCode(*err, kWBErrorNoPorts));
    EXPECT_TRUE(got.empty());

    Slot relinquish, unknown;
    perf->relinquishPortsWithUUID(u1, relinquish.block());
    perf->relinquishPortsWithUUID(prim::UUID::random(), unknown.block());
    ASSERT_TRUE(relinquish.wait() && unknown.wait());
    EXPECT_EQ(relinquish.get(), nullptr);
    EXPECT_TRUE(isCode(unknown.get(), 1));
    EXPECT_EQ(perf->availablePorts(), (std::vector<int64_t>{5201, 5202, 5203, 5204}));
}

TEST(WBUnavailablePerfTest, RunsAreUnsupportedAndGiveTheirPortsBack) {
    auto perf = WBUnavailablePerf::create();
    auto u = prim::UUID::random();
    auto done = dispatch::Semaphore::create(0);
    perf->reserveAvailablePorts(2, u, [done](Ref<prim::Error>, std::vector<int64_t>) { done->signal(); });
    ASSERT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    std::optional<Ref<prim::Error>> err;
    Ref<WBPerfResult> result;
    perf->runPerfClientWithConfiguration(nullptr, "192.0.2.1", 5201, u, [&](Ref<prim::Error> e, WBPerfResultRef r) {
        err = e;
        result = r;
        done->signal();
    });
    ASSERT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    EXPECT_TRUE(isCode(*err, 1));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(perf->availablePorts().size(), static_cast<size_t>(WBUnavailablePerf::kPortCount));
    Slot cancel, server;
    perf->cancelPerfClientWithUUID(u, cancel.block());
    perf->runPerfServerWithConfiguration(nullptr, 5201, u, server.block());
    ASSERT_TRUE(cancel.wait() && server.wait());
    EXPECT_TRUE(isCode(cancel.get(), 1));
    EXPECT_TRUE(isCode(server.get(), 1));
}

TEST(WBActiveRequestTest, ArchiveCopyAndDescription) {
    auto r = WBActiveRequest::make();
    r->setType(2);
    r->setUUID(prim::UUID::parse("01234567-89AB-CDEF-0123-456789ABCDEF"));
    r->setPeerID("peer-1");
    r->setSourcePeerID("src");
    r->setDestinationPeerID("dst");
    r->setTimestamp(600000000.5);

    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*r);
    ASSERT_TRUE(bytes);
    auto back = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&WBActiveRequest::secureCodingClass()}, *bytes);
    ASSERT_TRUE(back) << back.error()->description();
    auto decoded = prim::cast<WBActiveRequest>(*back);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*r));
    // Source and destination are neither archived nor copied.
    EXPECT_FALSE(decoded->sourcePeerID());
    auto copy = r->copy();
    EXPECT_TRUE(copy->isEqual(*r));
    EXPECT_FALSE(copy->destinationPeerID());
    EXPECT_NE(copy->uuid().get(), r->uuid().get());

    const std::string d = r->description();
    EXPECT_EQ(d.rfind("UUID: 01234\nPeerID: peer-1\nType: Collect Logs\nTimestamp: ", 0), 0u) << d;
    r->setType(9);
    EXPECT_NE(r->description().find("Type: ? (9)\n"), std::string::npos);
}

TEST(WBActiveRequestTest, ArchiveOfTheWrongKindsIsRefused) {
    auto coder = prim::Dictionary::make();
    coder->set("_peerID", prim::Number::fromInt(3));
    EXPECT_EQ(WBActiveRequest::initWithCoder(*coder), nullptr);
    auto coder2 = prim::Dictionary::make();
    coder2->set("_uuid", prim::String::make("not a uuid"));
    EXPECT_EQ(WBActiveRequest::initWithCoder(*coder2), nullptr);
}

TEST(WBDescriptions, Tables) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {WBDescriptionForRequestType(0), "None"},
        {WBDescriptionForRequestType(1), "Run Diagnostics"},
        {WBDescriptionForRequestType(4), "Run WiFi Sniffer"},
        {WBDescriptionForRequestType(5), "? (5)"},
        {WBDescriptionForRequestType(-1), "? (-1)"},
        {WBDescriptionForTrafficClass(0), "BE"},
        {WBDescriptionForTrafficClass(100), "BK_SYS"},
        {WBDescriptionForTrafficClass(900), "CTL"},
        {WBDescriptionForTrafficClass(150), "<150>"},
        {WBDescriptionForTrafficClass(1000), "<1000>"},
        {WBDescriptionForSpeedTestSize(1), "1MB"},
        {WBDescriptionForSpeedTestSize(6), "16MB"},
        {WBDescriptionForSpeedTestSize(7), "??? (7)"},
        {WBDescriptionForSpeedTestDirection(2), "Download"},
        {WBDescriptionForSpeedTestDirection(3), "??? (3)"},
        {WBDescriptionForLogItemID(0), "None"},
        {WBDescriptionForLogItemID(12), "[strataup]"},
        {WBDescriptionForLogItemID(53), "Multiple"},
        {WBDescriptionForLogItemID(57), "[wifitesttool]"},
        {WBDescriptionForLogItemID(64), "END Wi-Fi Default Route"},
        {WBDescriptionForLogItemID(65), "<65>"},
        {WBDescriptionForLogItemID(-1), "<-1>"},
        {WBDescriptionForDiagnosticsTestID(0), "None"},
        {WBDescriptionForDiagnosticsTestID(1), "Ping LAN"},
        {WBDescriptionForDiagnosticsTestID(38), "No Wi-Fi Security (Open)"},
        {WBDescriptionForDiagnosticsTestID(55), "BEGIN Wi-Fi Default Route"},
        {WBDescriptionForDiagnosticsTestID(58), "Primary IPv6 is Wi-Fi"},
        {WBDescriptionForDiagnosticsTestID(59), "<59>"},
        {WBDescriptionForDiagnosticsTestID(-3), "<-3>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WBDescriptions, ReachabilityFlagsAreNineLines) {
    const std::string d = WBDescriptionForReachabilityFlags(0x2 | 0x40000, "  ");
    EXPECT_EQ(d,
              "  TransientConnection: No\n  Reachable: Yes\n  ConnectionRequired: No\n  ConnectionOnTraffic: No\n"
              "  InterventionRequired: No\n  ConnectionOnDemand: No\n  IsLocalAddress: No\n  IsDirect: No\n"
              "  IsWWAN: Yes");
}

} // namespace
} // namespace tessel::brisance
