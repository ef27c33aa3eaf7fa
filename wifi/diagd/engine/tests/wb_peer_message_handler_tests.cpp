// The engine's handling of each peer message type, driven through a test
// transport and a fake engine whose queue runs only when the test says so.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {
namespace {

using prim::Ref;

// Keeps the requests instead of sending them. Nothing is acknowledged or fails by itself; tests
// call the request's callbacks by hand.
struct TestTransport final : WBPeerTransport {
    void addRequest(const WBPeerRequestRef& request) override { sent.push_back(request); }
    std::vector<WBPeerRequestRef> sent;
};

// The usual order in a test is to set the hooks, pass a message to handler(), let the reply hooks
// answer, call runQueue(), and then look at transport.sent. Work that the handler posts to the
// engine queue does nothing until runQueue().
class WBPeerMessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = testing::testRoot() / ("tmp-" + std::to_string(++counter_));
        std::filesystem::create_directories(scratch_);
        // Posted work is stored, not run, so a test can look at the state between an engine reply
        // and its handling.
        hooks.postToEngineQueue = [this](std::function<void()> work) { queue.push_back(std::move(work)); };
        sender = WBPeer::make();
        sender->setPeerID("peer-a");
    }
    void TearDown() override { std::filesystem::remove_all(scratch_); }

    WBPeerMessageHandler& handler() {
        // Built on first use so that a test can fill in the hooks after SetUp(). Hooks changed
        // later call for handler_.reset() first, as the perf tests do.
        if (!handler_) handler_ = std::make_unique<WBPeerMessageHandler>(&transport, hooks, scratch_);
        return *handler_;
    }
    void runQueue() {
        while (!queue.empty()) {
            // The work is moved out and its slot erased before it runs, because it may post more
            // work and make the vector reallocate. The loop also drains whatever is added that
            // way.
            auto work = std::move(queue.front());
            queue.erase(queue.begin());
            work();
        }
    }
    // Each message asks for a response, so where a test finds none sent, that is the handler's
    // decision. Without `info` the property stays absent, which some tests use as a malformed
    // request.
    WBPeerMessageRef message(int64_t type, Ref<prim::Dictionary> info = nullptr) {
        auto m = WBPeerMessage::make();
        m->setType(type);
        m->setSourcePeerID("peer-a");
        m->setDestinationPeerID("peer-me");
        m->setExpectsResponse(true);
        if (info) m->setInfo(info);
        return m;
    }
    Ref<prim::Dictionary> withUUID(const Ref<prim::UUID>& uuid) {
        auto d = prim::Dictionary::make();
        d->set("uuid", uuid);
        return d;
    }
    // The one response sent: the request's type, peers swapped, to the sender.
    WBPeerRequestRef onlyResponse(const WBPeerMessage& request) {
        EXPECT_EQ(transport.sent.size(), 1u);
        // An EXPECT does not end the helper, so an empty list has to be caught before back().
        // Callers assert on the null result.
        if (transport.sent.empty()) return nullptr;
        auto r = transport.sent.back();
        EXPECT_EQ(r->peerID(), "peer-a");
        EXPECT_EQ(r->message()->type(), request.type());
        // The response names the UUID of the request it answers, which lets the requester pair the
        // two.
        EXPECT_TRUE(r->message()->responseUUID() && r->message()->responseUUID()->isEqual(*request.uuid()));
        EXPECT_EQ(r->message()->sourcePeerID(), "peer-me");
        EXPECT_EQ(r->message()->destinationPeerID(), "peer-a");
        return r;
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& body) {
        auto p = scratch_ / name;
        std::ofstream(p) << body;
        return p;
    }
    // Null both when the message has no info and when the info has no error entry, so a test can
    // use it to tell success from failure.
    static Ref<gnd::GndErrorValue> errorOf(const WBPeerRequestRef& r) {
        return r->message()->info() ? r->message()->info()->get<gnd::GndErrorValue>("error") : nullptr;
    }

    WBPeerEngineHooks hooks;
    TestTransport transport;
    std::vector<std::function<void()>> queue;
    WBPeerRef sender;
    std::filesystem::path scratch_;
    // Declared after the transport, the hooks and the queue, and so destroyed before them: the
    // handler holds a pointer to the transport, which must outlive it.
    std::unique_ptr<WBPeerMessageHandler> handler_;
    static inline int counter_ = 0;
};

TEST_F(WBPeerMessageHandlerTest, TypesWithoutAHandlerAreIgnored) {
    bool touched = false;
    hooks.status = [&] {
        touched = true;
        return WBStatus::make();
    };
    // Covers zero, a negative number, and values between and beyond the handled types. None of
    // them may reach a hook, leave a record or send an answer.
    for (int64_t type : {0, 1, 2, 16, 99, -1}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(handler().receivedMessage(message(type), sender));
    }
    // An answer that was merely posted would still be waiting, so the queue is run before checking
    // that nothing was sent.
    runQueue();
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_FALSE(touched);
    EXPECT_TRUE(handler().activePeerRequests().empty());
}

TEST_F(WBPeerMessageHandlerTest, AMalformedArchiveIsDroppedAndLogged) {
    hooks.status = [] { return WBStatus::make(); };
    auto good = message(kWBPeerMessageQueryStatus)->archivedData();
    ASSERT_TRUE(good);
    // Drops the last 9 bytes of a valid archive, so the start still looks right and the decoder
    // has to notice the missing end.
    std::vector<uint8_t> cut(good->begin(), good->begin() + good->size() - 9);
    EXPECT_FALSE(handler().receivedArchivedMessage(cut, sender));
    EXPECT_TRUE(transport.sent.empty());
    // The log file may be written a little later than the call returns, so the text is polled for,
    // up to ten seconds.
    EXPECT_TRUE(testing::waitFor(
        [] {
            std::ifstream in(log::logFilePath());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            return text.find("Dropped a malformed message from peer peer-a") != std::string::npos;
        },
        std::chrono::seconds(10)));
    // The handler stays usable: a good archive is answered.
    EXPECT_TRUE(handler().receivedArchivedMessage(*good, sender));
    // The queue was not run: a status query is answered during the call itself, unlike the
    // requests that wait for an engine reply.
    EXPECT_EQ(transport.sent.size(), 1u);
}

TEST_F(WBPeerMessageHandlerTest, QueryStatusLeavesOutScanCacheAndPeerDatabase) {
    auto status = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    wifi->setSsidString("Lab");
    // An empty array still counts as present, so its absence in the response shows that it was
    // taken out, not that there was nothing to send.
    wifi->setCachedScanResults(prim::Array::make());
    auto pairlane = WBPairlaneStatus::make();
    pairlane->setInterfaceName("pl0");
    pairlane->setPairlanePeerDatabase(prim::Dictionary::make());
    status->setWifi(wifi);
    status->setPairlane(pairlane);
    // The hook hands out the very object the test holds. The handler must strip a copy, or the
    // engine would lose its scan results and peer database on the first query; the last two checks
    // would catch that.
    hooks.status = [&] { return status; };
    auto m = message(kWBPeerMessageQueryStatus);
    EXPECT_TRUE(handler().receivedMessage(m, sender));
    auto r = onlyResponse(*m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->responseTimeout(), 40.0);
    auto sent = r->message()->info()->get<WBStatus>("status");
    ASSERT_TRUE(sent && sent->wifi() && sent->pairlane());
    EXPECT_EQ(sent->wifi()->ssidString(), "Lab");
    EXPECT_FALSE(sent->wifi()->cachedScanResults());
    EXPECT_FALSE(sent->pairlane()->pairlanePeerDatabase());
    EXPECT_EQ(sent->pairlane()->interfaceName(), "pl0");
    // The engine's own snapshot keeps them.
    EXPECT_TRUE(wifi->cachedScanResults());
    EXPECT_TRUE(pairlane->pairlanePeerDatabase());
}

TEST_F(WBPeerMessageHandlerTest, QueryStatusWithoutASnapshotAnswersNoInfo) {
    // Having no snapshot is not an error: the peer still gets its answer, so it does not wait for
    // the timeout, and the answer simply carries no info.
    hooks.status = [] { return WBStatusRef(); };
    auto m = message(kWBPeerMessageQueryStatus);
    handler().receivedMessage(m, sender);
    auto r = onlyResponse(*m);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->message()->info());
}

TEST_F(WBPeerMessageHandlerTest, RunDiagnosticsIsRecordedUntilItReplies) {
    auto uuid = prim::UUID::random();
    std::function<void(Ref<prim::Error>, Ref<prim::Array>)> reply;
    Ref<prim::Array> gotTests;
    hooks.runDiagnosticsTests = [&](Ref<prim::Array> tests, Ref<prim::UUID> u, auto r) {
        EXPECT_TRUE(u && u->isEqual(*uuid));
        gotTests = tests;
        // The reply is kept and called later, which leaves the request outstanding while its
        // record is examined.
        reply = r;
    };
    auto info = withUUID(uuid);
    auto tests = prim::Array::make();
    tests->append(WBDiagnosticsTestRequest::make());
    info->set("tests", tests);
    auto m = message(kWBPeerMessageRunDiagnostics, info);
    handler().receivedMessage(m, sender);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(gotTests);
    EXPECT_EQ(gotTests->size(), 1u);
    // The record belongs to the handler and goes away when the request is answered, so this
    // pointer must not be used after runQueue() below.
    const auto* record = handler().activeRequestWithUUID(uuid);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->peerID, "peer-a");
    EXPECT_EQ(record->type, kWBActiveRequestRunDiagnostics);
    EXPECT_EQ(record->sourcePeerID, "peer-a");
    EXPECT_EQ(record->destinationPeerID, "peer-me");
    auto results = prim::Array::make();
    auto result = WBDiagnosticsTestResult::make();
    result->setDidPass(true);
    results->append(result);
    // Replying does not answer the peer directly. The handler posts the rest to the engine queue,
    // and there the record is removed and the response sent.
    reply(nullptr, results);
    // The answer waits for the engine queue.
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(handler().activeRequestWithUUID(uuid));
    runQueue();
    EXPECT_FALSE(handler().activeRequestWithUUID(uuid));
    auto r = onlyResponse(*m);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->message()->info()->getArray("results")->isEqual(*results));
}

TEST_F(WBPeerMessageHandlerTest, FailedWorkIsAnsweredWithItsError) {
    // These hooks reply before they return, so the handler must already have recorded the request
    // when it calls them.
    hooks.runDiagnosticsTests = [](auto, auto, auto reply) { reply(WBMakeError(6), nullptr); };
    hooks.queryDebugConfiguration = [](auto reply) { reply(WBMakeError(2), nullptr); };
    hooks.setDebugConfiguration = [](auto, auto reply) { reply(WBMakeError(3)); };
    // Pairs of message type and expected error code. The last two types have no hook set, and the
    // handler itself must answer them with code 1 instead of calling an empty function.
    const std::pair<int64_t, int64_t> cases[] = {{kWBPeerMessageRunDiagnostics, 6},
                                                 {kWBPeerMessageQueryDebugConfiguration, 2},
                                                 {kWBPeerMessageSetDebugConfiguration, 3},
                                                 // No engine operation to run it on.
                                                 {kWBPeerMessageCollectLogs, 1},
                                                 {kWBPeerMessageRunWiFiSniffer, 1}};
    for (const auto& [type, code] : cases) {
        SCOPED_TRACE(type);
        // onlyResponse() expects exactly one request, so the answer to the previous type has to go
        // first.
        transport.sent.clear();
        auto m = message(type, withUUID(prim::UUID::random()));
        handler().receivedMessage(m, sender);
        runQueue();
        auto r = onlyResponse(*m);
        ASSERT_TRUE(r);
        auto e = errorOf(r);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->error()->domain(), kWBErrorDomain);
        EXPECT_EQ(e->error()->code(), code);
    }
    // One handler serves all the cases, so this shows that no failure, with or without a hook,
    // left a record behind.
    EXPECT_TRUE(handler().activePeerRequests().empty());
}

TEST_F(WBPeerMessageHandlerTest, DebugConfigurationQueryAndSet) {
    auto config = WBDebugConfiguration::make();
    config->setWifi(3);
    WBDebugConfigurationRef set;
    // The reply takes the error first and the result second; a null error means success.
    hooks.queryDebugConfiguration = [&](auto reply) { reply(nullptr, config); };
    hooks.setDebugConfiguration = [&](WBDebugConfigurationRef c, auto reply) {
        set = c;
        reply(nullptr);
    };
    auto query = message(kWBPeerMessageQueryDebugConfiguration);
    handler().receivedMessage(query, sender);
    runQueue();
    auto r = onlyResponse(*query);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->message()->info()->get<WBDebugConfiguration>("configuration")->isEqual(*config));
    transport.sent.clear();
    auto info = prim::Dictionary::make();
    info->set("configuration", config);
    auto setMessage = message(kWBPeerMessageSetDebugConfiguration, info);
    handler().receivedMessage(setMessage, sender);
    runQueue();
    r = onlyResponse(*setMessage);
    ASSERT_TRUE(r);
    // A successful set has nothing to report, so the missing info is the success signal; a failure
    // would carry an error entry.
    EXPECT_FALSE(r->message()->info());
    ASSERT_TRUE(set);
    EXPECT_EQ(set->wifi(), 3);
}

TEST_F(WBPeerMessageHandlerTest, CancelsComeOnlyFromTheRequesterAndForTheRightKind) {
    std::vector<Ref<prim::UUID>> cancelled;
    // This hook never replies, so the request stays on record and there is something to cancel.
    hooks.runDiagnosticsTests = [](auto, auto, auto) {};
    hooks.cancelDiagnostics = [&](Ref<prim::UUID> u) { cancelled.push_back(u); };
    // Both cancel hooks fill the same list, so a cancel sent to the wrong operation would be
    // noticed too.
    hooks.cancelCollectLogs = [&](Ref<prim::UUID> u) { cancelled.push_back(u); };
    auto uuid = prim::UUID::random();
    handler().receivedMessage(message(kWBPeerMessageRunDiagnostics, withUUID(uuid)), sender);
    ASSERT_TRUE(handler().activeRequestWithUUID(uuid));
    auto stranger = WBPeer::make();
    stranger->setPeerID("peer-z");
    // Another peer, the wrong kind, an unknown UUID: all ignored, no answer.
    handler().receivedMessage(message(kWBPeerMessageCancelDiagnostics, withUUID(uuid)), stranger);
    // The UUID and the peer are right, but the record is for diagnostics, so a cancel for log
    // collection must not touch it.
    handler().receivedMessage(message(kWBPeerMessageCancelCollectLogs, withUUID(uuid)), sender);
    handler().receivedMessage(message(kWBPeerMessageCancelDiagnostics, withUUID(prim::UUID::random())), sender);
    // No info at all, and so no UUID: this has to be ignored without a failure.
    handler().receivedMessage(message(kWBPeerMessageCancelDiagnostics), sender);
    EXPECT_TRUE(cancelled.empty());
    EXPECT_TRUE(handler().activeRequestWithUUID(uuid));
    handler().receivedMessage(message(kWBPeerMessageCancelDiagnostics, withUUID(uuid)), sender);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_TRUE(cancelled[0]->isEqual(*uuid));
    // The record goes during the call, before the queue runs, so a second cancel for this UUID
    // would find nothing.
    EXPECT_FALSE(handler().activeRequestWithUUID(uuid));
    runQueue();
    // Neither the cancel nor the cancelled run is answered, although both messages ask for a
    // response.
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(WBPeerMessageHandlerTest, NotificationsReachTheLocalClientHooks) {
    WBDiagnosticsTestResultRef gotResult;
    WBLogItemReceiptRef gotReceipt;
    // Starts at a value neither notification sends, so a hook that was not called cannot pass for
    // a reported 0.
    double completed = -1;
    hooks.completedDiagnosticsTest = [&](auto result, auto, double c, auto) {
        gotResult = result;
        completed = c;
    };
    hooks.collectedLogItem = [&](auto receipt, auto, double c, auto) {
        gotReceipt = receipt;
        completed = c;
    };
    auto info = withUUID(prim::UUID::random());
    auto result = WBDiagnosticsTestResult::make();
    result->setTestID(5);
    info->set("result", result);
    // Sent as an integer here and as a double in the second message; the hook must receive a
    // double both times, 50.0 and 100.0.
    info->set("completed", 50);
    handler().receivedMessage(message(kWBPeerMessageNotifyDiagnostics, info), sender);
    // The hook has run before the queue does, so notifications go straight through to the client.
    ASSERT_TRUE(gotResult);
    EXPECT_EQ(gotResult->testID(), 5);
    EXPECT_EQ(completed, 50.0);
    auto info2 = withUUID(prim::UUID::random());
    info2->set("collected", WBLogItemReceipt::make());
    info2->set("completed", 100.0);
    handler().receivedMessage(message(kWBPeerMessageNotifyCollectLogs, info2), sender);
    EXPECT_TRUE(gotReceipt);
    EXPECT_EQ(completed, 100.0);
    runQueue();
    // Notifications are one-way: no response goes back even though the message asks for one.
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(WBPeerMessageHandlerTest, CollectLogsSendsTheArchiveAndDeletesItOnAck) {
    auto archive = writeFile("WiFiDiagnostics-X-1.tgz", "archive bytes");
    auto receipts = prim::Array::make();
    receipts->append(WBLogItemReceipt::make());
    bool compress = false;
    // The request has no entry for compression or for additional items, so this checks what the
    // handler fills in: compression on, and no additional items.
    hooks.collectLogItems = [&](auto, bool c, auto additional, auto, auto reply) {
        compress = c;
        EXPECT_FALSE(additional);
        reply(nullptr, gnd::GndURLValue::fileURL(archive.string()), receipts);
    };
    auto uuid = prim::UUID::random();
    auto info = withUUID(uuid);
    info->set("logItems", prim::Array::make());
    auto m = message(kWBPeerMessageCollectLogs, info);
    handler().receivedMessage(m, sender);
    EXPECT_TRUE(compress);
    runQueue();
    auto r = onlyResponse(*m);
    ASSERT_TRUE(r);
    // Log archives get 60 seconds to send, while the sniffer capture in the next test gets 20.
    EXPECT_EQ(r->sendTimeout(), 60.0);
    // The original name travels in the info because the file itself is renamed: in the scratch
    // folder it is called by the request's UUID, which keeps two requests from meeting on one
    // name.
    EXPECT_EQ(r->message()->info()->getString("name"), "WiFiDiagnostics-X-1.tgz");
    EXPECT_TRUE(r->message()->info()->getArray("receipts"));
    ASSERT_TRUE(r->resourceURL());
    const std::filesystem::path moved = r->resourceURL()->path();
    EXPECT_EQ(moved, scratch_ / kWBScratchFolderName / uuid->string());
    // The archive is moved, not copied, so from here on the file in the scratch folder is the one
    // left to clean up.
    EXPECT_FALSE(std::filesystem::exists(archive));
    std::ifstream in(moved);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "archive bytes");
    // The record is gone once the response is handed over; the moved file stays until the peer
    // confirms it.
    EXPECT_FALSE(handler().activeRequestWithUUID(uuid));
    // Stands in for the peer's acknowledgement, which is the point where the file is no longer
    // needed.
    r->didReceiveAckCallback();
    EXPECT_FALSE(std::filesystem::exists(moved));
}

TEST_F(WBPeerMessageHandlerTest, ASendFailureOfCodeSevenIsFollowedByAnErrorAnswer) {
    auto capture = writeFile("dev_ch6_x.pcap", "pcap");
    hooks.runWiFiSniffer = [&](WBWiFiChannelRef channel, double duration, auto, auto reply) {
        EXPECT_TRUE(channel);
        // 12.5 shows that fractions of a second survive on the way to the hook.
        EXPECT_EQ(duration, 12.5);
        reply(nullptr, gnd::GndURLValue::fileURL(capture.string()));
    };
    auto info = withUUID(prim::UUID::random());
    info->set("channel", WBWiFiChannel::make());
    info->set("duration", 12.5);
    auto m = message(kWBPeerMessageRunWiFiSniffer, info);
    handler().receivedMessage(m, sender);
    runQueue();
    auto r = onlyResponse(*m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sendTimeout(), 20.0);
    EXPECT_EQ(r->message()->info()->getString("name"), "dev_ch6_x.pcap");
    const std::filesystem::path moved = r->resourceURL()->path();
    ASSERT_TRUE(std::filesystem::exists(moved));
    // `r` keeps its own reference, so its callbacks can still be called after the list is cleared.
    transport.sent.clear();
    // A failure with another domain and code removes the file but sends nothing more to the peer.
    r->errorOccurredCallback(prim::Error::make("peer", 4, "other failure"));
    EXPECT_FALSE(std::filesystem::exists(moved));
    runQueue();
    EXPECT_TRUE(transport.sent.empty());
    // Called a second time on the same request, when the file is already gone, so the callback
    // also has to cope with a missing file. Code 7 in the engine's own domain is the case that
    // leads to a further answer.
    r->errorOccurredCallback(prim::Error::make(kWBErrorDomain, 7, "send failed"));
    runQueue();
    // The second answer has the same form as the first, to the same request, but carries the error
    // in place of a file.
    auto follow = onlyResponse(*m);
    ASSERT_TRUE(follow);
    ASSERT_TRUE(errorOf(follow));
    EXPECT_EQ(errorOf(follow)->error()->code(), 7);
    EXPECT_FALSE(follow->resourceURL());
}

TEST_F(WBPeerMessageHandlerTest, AFailedMoveIsAnsweredAndLeavesTheFile) {
    // The scratch folder's place is taken by a file, so nothing can go there.
    writeFile(kWBScratchFolderName, "in the way");
    // The file in the way makes the move fail after the engine has succeeded, so the error must
    // come from the handler.
    auto archive = writeFile("logs.tgz", "x");
    hooks.collectLogItems = [&](auto, auto, auto, auto, auto reply) {
        reply(nullptr, gnd::GndURLValue::fileURL(archive.string()), prim::Array::make());
    };
    auto m = message(kWBPeerMessageCollectLogs, withUUID(prim::UUID::random()));
    handler().receivedMessage(m, sender);
    runQueue();
    auto r = onlyResponse(*m);
    ASSERT_TRUE(r);
    EXPECT_TRUE(errorOf(r));
    // The error answer keeps the send timeout of log collection, although no file goes with it.
    EXPECT_EQ(r->sendTimeout(), 60.0);
    EXPECT_FALSE(r->resourceURL());
    // Since the move failed, this is still the one copy of the logs and must not be deleted.
    EXPECT_TRUE(std::filesystem::exists(archive));
}

TEST_F(WBPeerMessageHandlerTest, RunPerfChoosesTheAddressAndKeepsTheServerRecorded) {
    struct Case {
        const char* name;
        bool overPairlane;
        std::vector<std::string> wifi4, wifi6, pairlane6;
        // What the peer should be told to connect to; nullopt means the request must fail with
        // code 7.
        std::optional<std::string> address;
    };
    // Over the peer link, the address gets the interface as its scope, "fe80::1" becoming
    // "fe80::1%pl0", because a link-local address is ambiguous without one. The fourth row has a
    // Wi-Fi address that must not be used as a fallback.
    const Case cases[] = {
        {"Wi-Fi IPv4 first", false, {"192.0.2.5"}, {"2001:db8::5"}, {}, "192.0.2.5"},
        {"Wi-Fi IPv6 without IPv4", false, {}, {"2001:db8::5"}, {}, "2001:db8::5"},
        {"peer link", true, {"192.0.2.5"}, {}, {"fe80::1"}, "fe80::1%pl0"},
        {"peer link without IPv6", true, {"192.0.2.5"}, {}, {}, std::nullopt},
        {"no address at all", false, {}, {}, {}, std::nullopt},
    };
    auto list = [](const std::vector<std::string>& items) {
        auto a = prim::Array::make();
        for (const auto& s : items) a->append(prim::String::make(s));
        return a;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.sent.clear();
        auto status = WBStatus::make();
        auto wifi = WBWiFiStatus::make();
        wifi->setIpv4Addresses(list(c.wifi4));
        wifi->setIpv6Addresses(list(c.wifi6));
        auto pairlane = WBPairlaneStatus::make();
        pairlane->setInterfaceName("pl0");
        pairlane->setIpv6Addresses(list(c.pairlane6));
        status->setWifi(wifi);
        status->setPairlane(pairlane);
        hooks.status = [status] { return status; };
        hooks.reserveMatchingAvailablePort = [](auto, auto, auto reply) { reply(nullptr, 5201); };
        // Stays empty unless the server hook runs, which lets the failing rows show that no server
        // was started.
        std::optional<int64_t> serverPort;
        hooks.runPerfServer = [&](auto, int64_t port, auto, auto reply) {
            serverPort = port;
            reply(nullptr);
        };
        // Makes the next handler() call build a new handler with this row's hooks, and also drops
        // the records of the row before.
        handler_.reset();
        auto config = WBPerfConfiguration::make();
        config->setOverPairlane(c.overPairlane);
        auto uuid = prim::UUID::random();
        auto info = withUUID(uuid);
        info->set("configuration", config);
        info->set("ports", prim::array({5201, 5202}));
        auto m = message(kWBPeerMessageRunPerf, info);
        handler().receivedMessage(m, sender);
        runQueue();
        auto r = onlyResponse(*m);
        ASSERT_TRUE(r);
        if (c.address) {
            EXPECT_EQ(r->message()->info()->getString("ip"), *c.address);
            EXPECT_EQ(r->message()->info()->getInt("port"), 5201);
            // The port offered to the peer and the one the server is started on must be the same,
            // here the 5201 that the reservation returned.
            EXPECT_EQ(serverPort, 5201);
            // Unlike the other requests, this one stays on record after its answer: the server is
            // still running, and a later cancel has to find it by this UUID.
            EXPECT_TRUE(handler().activeRequestWithUUID(uuid));
        } else {
            ASSERT_TRUE(errorOf(r));
            EXPECT_EQ(errorOf(r)->error()->domain(), kWBErrorDomain);
            EXPECT_EQ(errorOf(r)->error()->code(), 7);
            EXPECT_FALSE(serverPort);
            // With no server to stop, keeping the record would make a failed request look active.
            EXPECT_FALSE(handler().activeRequestWithUUID(uuid));
        }
    }
}

TEST_F(WBPeerMessageHandlerTest, RunPerfFailuresRemoveTheRecord) {
    auto status = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    wifi->setIpv4Addresses(prim::array({"192.0.2.5"}));
    status->setWifi(wifi);
    hooks.status = [status] { return status; };
    struct Case {
        const char* name;
        std::optional<int64_t> port;
        int64_t serverError;
        int64_t code;
    };
    // The first row fails at the reservation, the second after it. In the first, the expected 7 is
    // the reservation's code; a 0 would mean that the server hook had been reached.
    const Case cases[] = {{"no port", std::nullopt, 0, 7}, {"server fails", 5201, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.sent.clear();
        hooks.reserveMatchingAvailablePort = [&](auto, auto, auto reply) {
            // Error and port exclude each other: the row without a port replies with code 7, the
            // other with a null error and 5201.
            reply(c.port ? nullptr : WBMakeError(7), c.port);
        };
        hooks.runPerfServer = [&](auto, auto, auto, auto reply) { reply(WBMakeError(c.serverError)); };
        handler_.reset();
        auto uuid = prim::UUID::random();
        // No configuration is sent. The second row still gets as far as the server, so a request
        // without one is treated as a run over Wi-Fi.
        auto m = message(kWBPeerMessageRunPerf, withUUID(uuid));
        handler().receivedMessage(m, sender);
        runQueue();
        auto r = onlyResponse(*m);
        ASSERT_TRUE(r && errorOf(r));
        EXPECT_EQ(errorOf(r)->error()->code(), c.code);
        // The record must go in both rows, whether the request failed before the server was tried
        // or in starting it.
        EXPECT_FALSE(handler().activeRequestWithUUID(uuid));
    }
}

TEST_F(WBPeerMessageHandlerTest, CancelPerfStopsTheServer) {
    auto status = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    wifi->setIpv4Addresses(prim::array({"192.0.2.5"}));
    status->setWifi(wifi);
    hooks.status = [status] { return status; };
    hooks.reserveMatchingAvailablePort = [](auto, auto, auto reply) { reply(nullptr, 5201); };
    hooks.runPerfServer = [](auto, auto, auto, auto reply) { reply(nullptr); };
    Ref<prim::UUID> stopped;
    hooks.cancelPerfServer = [&](Ref<prim::UUID> u) { stopped = u; };
    auto uuid = prim::UUID::random();
    handler().receivedMessage(message(kWBPeerMessageRunPerf, withUUID(uuid)), sender);
    runQueue();
    // The run has been answered by now, and the cancel below depends on its record still being
    // there.
    ASSERT_TRUE(handler().activeRequestWithUUID(uuid));
    handler().receivedMessage(message(kWBPeerMessageCancelPerf, withUUID(uuid)), sender);
    // The engine is told during the call, with the UUID of the run, and the record is dropped in
    // the same step.
    EXPECT_TRUE(stopped && stopped->isEqual(*uuid));
    EXPECT_FALSE(handler().activeRequestWithUUID(uuid));
}

TEST(WBPeerFilesTest, AFileNameFromAPeerIsABareNameInTheRunDirectory) {
    const std::pair<const char*, bool> names[] = {
        {"WiFiDiagnostics-C02-2026.tgz", true}, {"dev_ch6_2026.pcap", true}, {"", false}, {".", false},
        {"..", false}, {"../etc/passwd", false}, {"/etc/passwd", false}, {"a/b", false},
    };
    for (const auto& [name, ok] : names) {
        SCOPED_TRACE(name);
        auto p = WBPeerResponseFilePath(name);
        EXPECT_EQ(p.has_value(), ok);
        // An accepted name must land directly in the run directory, not in a folder below it.
        if (p) EXPECT_EQ(p->parent_path(), paths::runDir());
    }
    // The explicit length keeps the NUL inside the string. Passed as a plain literal it would end
    // after "a", which is an acceptable name, and the case would test nothing.
    EXPECT_FALSE(WBPeerResponseFilePath(std::string("a\0b", 3)));
}

} // namespace
} // namespace tessel::brisance
