// The daemons' peer transport over a PeerRelay hub the test runs, with two
// devices of one account in this process: a request meets its response,
// a file travels with a response, a response that comes after its time-out
// is dropped, and what cannot be sent fails at once.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/peerrelay/hub.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_peer_manager.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prim::Ref;

// What one side's callbacks saw, read from the test thread.
struct Seen {
    // Guards the fields below. The callbacks fill them while the test thread polls, so both sides
    // go through read().
    std::mutex mu;
    std::vector<WBPeerMessageRef> received;
    std::vector<WBPeerMessageRef> responses;
    std::vector<Ref<prim::Error>> errors;
    Ref<gnd::GndURLValue> file;
    int acks = 0;
    // Runs f under the lock and returns its result by value, so what leaves is a copy: a count, or
    // a Ref that stays valid after the lock is gone. The mutex is not recursive, so f must not
    // call read() on the same Seen.
    template <class F>
    auto read(F f) {
        std::lock_guard lock(mu);
        return f();
    }
};

// One hub and two managers, each manager with its own queue. Once set up, a manager is used only
// from blocks on its queue, while the test thread waits on the Seen records.
class PeerTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub = peerrelay::PeerRelayHub::create(paths::runDir() / "transport-hub.sock");
        ASSERT_TRUE(hub);
        phone = make("phone", phoneQueue, phoneSeen);
        bench = make("bench", benchQueue, benchSeen);
        ASSERT_TRUE(phone && bench);
        // Two waits, because the hub counting both devices does not show that the phone's manager
        // has recorded its peer. The cases start only when the phone's cache holds one entry, the
        // bench.
        ASSERT_TRUE(testing::waitFor([&] { return hub->connectedDevices(kWBPeerRelayService).size() == 2; }, 20s));
        ASSERT_TRUE(testing::waitFor([&] { return phoneCache() == 1; }, 20s));
    }
    void TearDown() override {
        // A block the case queued can still be inside a manager when its
        // wait is met (a send reaches the peer before addRequest returns).
        if (phoneQueue) phoneQueue->sync([] {});
        // The queue is null when SetUp stopped at an assertion before make() ran, as TearDown runs
        // even then.
        if (benchQueue) benchQueue->sync([] {});
        phone.reset();
        bench.reset();
        hub.reset();
    }

    // Fills `queue` as well as returning the manager. The callback keeps a reference to `seen`,
    // which must therefore outlive the manager.
    std::shared_ptr<WBPeerManager> make(const std::string& id, dispatch::QueuePtr& queue, Seen& seen) {
        peerrelay::PeerRelayAccountConfig config;
        // Both devices use the same login, which makes them peers. The id given here is the name
        // that setPeerID() later addresses.
        config.account.loginID = "transport@example.com";
        config.hub = paths::runDir() / "transport-hub.sock";
        config.device.uniqueID = config.device.identifier = id;
        config.device.name = id;
        queue = dispatch::Queue::create("transport." + id);
        auto manager = WBMakePeerRelayPeerManager(queue, [config] { return std::optional(config); });
        if (!manager) return nullptr;
        manager->setReceivedMessageCallback([&seen](WBPeerMessageRef m, WBPeerRef) {
            seen.read([&] {
                seen.received.push_back(m);
                return 0;
            });
        });
        return manager;
    }
    // Reads the cache on the phone's own queue and waits for the answer, so it must not be called
    // from a block already on that queue.
    size_t phoneCache() {
        size_t n = 0;
        phoneQueue->sync([&] { n = phone->peerCache()->size(); });
        return n;
    }

    // A request from the phone to the bench that records what becomes of it.
    WBPeerRequestRef request(int64_t type, bool expectsResponse, Seen& seen) {
        auto message = WBPeerMessage::make();
        message->setType(type);
        message->setExpectsResponse(expectsResponse);
        auto r = WBPeerRequest::make();
        r->setPeerID("bench");
        r->setMessage(message);
        // A plain pointer, because a Ref captured here would make the request own itself through
        // its callback and never be freed. It is valid inside the callback, which belongs to the
        // request.
        WBPeerRequest* raw = r.get();
        r->didReceiveAckCallback = [&seen] { seen.read([&] { return ++seen.acks; }); };
        r->didReceiveResponseCallback = [&seen, raw](const WBPeerMessageRef& m) {
            seen.read([&] {
                seen.responses.push_back(m);
                seen.file = raw->responseResourceURL();
                return 0;
            });
        };
        r->errorOccurredCallback = [&seen](const Ref<prim::Error>& e) {
            seen.read([&] {
                seen.errors.push_back(e);
                return 0;
            });
        };
        return r;
    }
    // The bench's answer to `message`, with `file` as its resource when given.
    void answer(const WBPeerMessageRef& message, const fs::path& file = {}) {
        auto response = WBPeerMessage::make();
        response->setType(message->type());
        // The asking message's uuid is what ties this response to the waiting request.
        response->setResponseUUID(message->uuid());
        response->setInfo(prim::dict({{"name", "capture.pcap"}}));
        auto r = WBPeerRequest::make();
        r->setPeerID("phone");
        r->setMessage(response);
        if (!file.empty()) r->setResourceURL(gnd::GndURLValue::fileURL(file.string()));
        r->errorOccurredCallback = [this](const Ref<prim::Error>& e) {
            benchSeen.read([&] {
                benchSeen.errors.push_back(e);
                return 0;
            });
        };
        // The block holds its own Ref to r, so the request lives on after answer() returns.
        benchQueue->async([this, r] { bench->addRequest(r); });
    }
    static fs::path writeFile(const std::string& name, size_t size) {
        const fs::path path = testing::testRoot() / name;
        std::ofstream out(path, std::ofstream::binary);
        // The alphabet over and over, so lost or shifted bytes show up in a comparison: 5000 bytes
        // are 192 full rounds and then "a" to "h".
        for (size_t i = 0; i < size; ++i) out.put(char('a' + i % 26));
        return path;
    }

    // Members are destroyed in reverse order, so the managers go before the records their
    // callbacks write to, the queues and the hub.
    std::unique_ptr<peerrelay::PeerRelayHub> hub;
    dispatch::QueuePtr phoneQueue, benchQueue;
    Seen phoneSeen, benchSeen;
    std::shared_ptr<WBPeerManager> phone, bench;
};

TEST_F(PeerTransportTest, ResponseMeetsItsRequestWithTheFileItBrought) {
    auto r = request(kWBPeerMessageRunWiFiSniffer, true, phoneSeen);
    phoneQueue->async([this, r] { phone->addRequest(r); });
    ASSERT_TRUE(testing::waitFor([&] { return benchSeen.read([&] { return benchSeen.received.size(); }) == 1; }, 20s));
    auto asked = benchSeen.read([&] { return benchSeen.received[0]; });
    EXPECT_EQ(asked->type(), kWBPeerMessageRunWiFiSniffer);
    EXPECT_TRUE(asked->uuid()->isEqual(*r->message()->uuid()));
    ASSERT_TRUE(testing::waitFor([&] { return phoneSeen.read([&] { return phoneSeen.acks; }) == 1; }, 20s));

    answer(asked, writeFile("small.pcap", 5000));
    ASSERT_TRUE(testing::waitFor([&] { return phoneSeen.read([&] { return phoneSeen.responses.size(); }) == 1; }, 20s));
    auto file = phoneSeen.read([&] { return phoneSeen.file; });
    ASSERT_TRUE(file);
    // Compares contents, not paths, as the received file may lie elsewhere.
    EXPECT_EQ(testing::readFile(file->path()), testing::readFile(testing::testRoot() / "small.pcap"));
    // The response went to the request, not to the phone's handlers.
    EXPECT_TRUE(phoneSeen.read([&] { return phoneSeen.received.empty(); }));
    EXPECT_TRUE(phoneSeen.read([&] { return phoneSeen.errors.empty(); }));
}

TEST_F(PeerTransportTest, ResponseAfterItsTimeOutIsDroppedNotTakenForARequest) {
    auto r = request(kWBPeerMessageQueryStatus, true, phoneSeen);
    r->setResponseTimeout(0.2);
    phoneQueue->async([this, r] { phone->addRequest(r); });
    ASSERT_TRUE(testing::waitFor([&] { return phoneSeen.read([&] { return phoneSeen.errors.size(); }) == 1; }, 20s));
    EXPECT_EQ(phoneSeen.read([&] { return phoneSeen.errors[0]->code(); }), 60);
    // The time-out does not call the request back: the bench still gets it. It answers only now,
    // after the phone has reported the error, so the response is late however fast the machine is.
    ASSERT_TRUE(testing::waitFor([&] { return benchSeen.read([&] { return benchSeen.received.size(); }) == 1; }, 20s));

    answer(benchSeen.read([&] { return benchSeen.received[0]; }));
    // The two deliveries are the request and the late response.
    ASSERT_TRUE(testing::waitFor([&] { return hub->deliveries().size() == 2; }, 20s));
    // Delivered, and then nothing: a later message proves the phone got past it.
    auto later = request(kWBPeerMessageHeartbeat, false, benchSeen);
    later->setPeerID("phone");
    benchQueue->async([this, later] { bench->addRequest(later); });
    ASSERT_TRUE(testing::waitFor([&] { return phoneSeen.read([&] { return phoneSeen.received.size(); }) == 1; }, 20s));
    // Had the late response been taken for a request, it would stand first here with the type
    // kWBPeerMessageQueryStatus.
    EXPECT_EQ(phoneSeen.read([&] { return phoneSeen.received[0]->type(); }), kWBPeerMessageHeartbeat);
    EXPECT_TRUE(phoneSeen.read([&] { return phoneSeen.responses.empty(); }));
    EXPECT_EQ(phoneSeen.read([&] { return phoneSeen.errors.size(); }), 1u);
}

TEST_F(PeerTransportTest, WhatCannotBeSentFailsAtOnce) {
    struct Case {
        const char* what;
        const char* to;
        size_t fileSize; // 0: no file
        const char* domain;
        int64_t code;
    };
    const Case cases[] = {
        {"a device outside the account", "stranger", 0, peerrelay::kPeerRelayErrorDomain, peerrelay::kPeerRelayInvalidDestination},
        {"a file larger than one relay message", "bench", peerrelay::kPeerRelayMaxPayload, kWBErrorDomain, 7},
    };
    // phoneSeen is kept across the cases, so the wait is for a running total: 1 error after the
    // first case, 2 after the second, with the newest at the back.
    size_t failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = request(kWBPeerMessageCollectLogs, false, phoneSeen);
        r->setPeerID(c.to);
        if (c.fileSize) r->setResourceURL(gnd::GndURLValue::fileURL(writeFile("large.tgz", c.fileSize).string()));
        phoneQueue->async([this, r] { phone->addRequest(r); });
        ++failures;
        ASSERT_TRUE(testing::waitFor([&] { return phoneSeen.read([&] { return phoneSeen.errors.size(); }) == failures; }, 5s));
        auto error = phoneSeen.read([&] { return phoneSeen.errors.back(); });
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
    }
    // Both requests were refused on the phone's side, before the hub counted a send.
    EXPECT_EQ(hub->sendCount(), 0u);
}

} // namespace
} // namespace tessel::brisance
