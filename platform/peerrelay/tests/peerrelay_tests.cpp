// Two paired devices of one service meet at a hub: sends are delivered and
// reported once, the hub can hold, drop or fail them, and the nearby list
// follows who is connected.
#include "platform/peerrelay/peerrelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/peerrelay/hub.h"
#include "platform/peerrelay/wire.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

using namespace tessel;
using peerrelay::DeliveryMode;
using peerrelay::PeerRelayDevice;
using peerrelay::PeerRelayService;

namespace {

// The services and raw devices below share this one name, so hub->connectedDevices(kService)
// counts them together, whether they belong to the pairing or to an account.
constexpr const char* kService = "com.corvex.test.relay";

// Callbacks write here on the delegate queue while the test thread polls, so the vectors are
// guarded by `mu` and the plain counters are atomic. The count methods take the lock themselves
// and must not be called with `mu` held.
struct Recorder : peerrelay::PeerRelayServiceDelegate {
    std::mutex mu;
    std::vector<std::string> received;
    // `results`, `errorCodes` and `errorGiven` grow together under one lock, so the same index in
    // all three describes one delivery report.
    std::vector<std::pair<std::string, bool>> results;
    std::vector<int64_t> errorCodes;
    // Kept beside the code because a missing error is recorded as code 0; this tells "no error
    // object" apart from an error whose code is 0.
    std::vector<bool> errorGiven;
    // The size of the latest nearby list, not a running total. It reads 0 both before the first
    // report and after the peer has left.
    std::atomic<size_t> nearby{0};
    std::atomic<int> devicesReports{0};

    void serviceAccountIncomingDataFromIDContext(PeerRelayService&, const std::string&, std::span<const uint8_t> data,
                                                 const std::string& from, const prim::Dictionary*) override {
        std::lock_guard lock(mu);
        // Sender and text are joined into one string, so a test checks both at once: "hello" sent
        // by the phone is recorded as "phone:hello".
        received.push_back(from + ":" + std::string(data.begin(), data.end()));
    }
    void serviceNearbyDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>& d) override { nearby = d.size(); }
    void serviceDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>&) override { ++devicesReports; }
    void serviceAccountIdentifierDidSendWithSuccessError(PeerRelayService&, const std::string&, const std::string& id,
                                                         bool success, const prim::Error* error) override {
        std::lock_guard lock(mu);
        results.emplace_back(id, success);
        errorCodes.push_back(error ? error->code() : 0);
        errorGiven.push_back(error != nullptr);
    }
    size_t resultCount() {
        std::lock_guard lock(mu);
        return results.size();
    }
    size_t receivedCount() {
        std::lock_guard lock(mu);
        return received.size();
    }
};

// Runs a hub and both ends of a pairing in one process. The two services get mirrored pairings,
// own name first and peer second, so the phone's only destination is "watch" and the other way
// round.
class PeerRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept as a member because some cases destroy the hub and create it again at the same
        // path, where the services look for it when they reconnect.
        hubPath = paths::runDir() / "peerrelay-test-hub.sock";
        hub = peerrelay::PeerRelayHub::create(hubPath);
        // A fatal failure in SetUp skips the test body, but TearDown still runs, so TearDown has
        // to cope with services that were never made.
        ASSERT_TRUE(hub);
        phone = PeerRelayService::initWithServiceForPairing(kService, bangleregistry::Pairing{"phone", "watch", hubPath});
        watch = PeerRelayService::initWithServiceForPairing(kService, bangleregistry::Pairing{"watch", "phone", hubPath});
        phone->addDelegateQueue(&phoneSide, queue);
        watch->addDelegateQueue(&watchSide, queue);
        // Both ends must have seen each other before a case starts. Without this wait a send could
        // be refused for want of a hub connection, or be reported as unreachable because the watch
        // had not joined yet.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 1 && watchSide.nearby == 1; }));
    }
    // The services go first, then the hub, and the empty block then waits behind callbacks already
    // on the queue. Those callbacks use the recorders, which are destroyed only after TearDown.
    void TearDown() override {
        phone.reset();
        watch.reset();
        hub.reset();
        queue->sync([] {});
    }
    // Always sends from the phone to the watch and discards the error. Cases that check a refusal
    // code call the service directly.
    bool send(const std::string& text, std::string* id) {
        prim::Ref<prim::Error> error;
        return phone->sendDataToDestinationsPriorityOptionsIdentifierError(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), {"watch"}, 200, nullptr, id, &error);
    }

    std::filesystem::path hubPath;
    std::unique_ptr<peerrelay::PeerRelayHub> hub;
    // The queue and the recorders are declared before the services, so by reverse destruction
    // order they outlive them.
    dispatch::QueuePtr queue = dispatch::Queue::create("peerrelay.test");
    Recorder phoneSide, watchSide;
    std::shared_ptr<PeerRelayService> phone, watch;
};

TEST_F(PeerRelay, DeliveredAndReportedOnce) {
    EXPECT_EQ(phone->devices().size(), 1u);
    EXPECT_EQ(peerrelay::PeerRelayCopyIDForDevice(phone->devices()[0]), "watch");
    std::string id;
    // True means accepted only. The outcome comes later through the delegate, and `id` is what
    // ties that report to this send.
    ASSERT_TRUE(send("hello", &id));
    EXPECT_FALSE(id.empty());
    // The report to the sender and the data to the receiver arrive independently, so both are
    // awaited before either is checked.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1 && watchSide.receivedCount() == 1; }));
    EXPECT_EQ(phoneSide.results[0], std::make_pair(id, true));
    EXPECT_FALSE(phoneSide.errorGiven[0]) << "a delivered send carries no error";
    EXPECT_EQ(watchSide.received[0], "phone:hello");
    EXPECT_EQ(hub->deliveries().size(), 1u);
}

// Three sends meet three hub modes. The failed one is reported first, the held one only after its
// release, and the dropped one not at all, which is why three sends end with two results.
TEST_F(PeerRelay, HeldDroppedAndFailedSends) {
    std::string held, dropped, failed;
    hub->setDeliveryMode(DeliveryMode::Hold);
    ASSERT_TRUE(send("held", &held));
    // The hub must have taken this send in before the mode changes; otherwise it could read the
    // send under Drop and nothing would be held.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->heldCount() == 1; }));
    hub->setDeliveryMode(DeliveryMode::Drop);
    ASSERT_TRUE(send("dropped", &dropped));
    // The mode applies when the hub reads the send.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->sendCount() == 2; }));
    // The number given here is the code the sender's error carries, so 27 comes back as
    // errorCodes[0] below.
    hub->setDeliveryMode(DeliveryMode::Fail, 27);
    ASSERT_TRUE(send("failed", &failed));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1; }));
    EXPECT_EQ(phoneSide.results[0], std::make_pair(failed, false));
    EXPECT_EQ(phoneSide.errorCodes[0], 27);
    // The watch has nothing yet: one send is still held, one was dropped and one failed.
    EXPECT_EQ(watchSide.receivedCount(), 0u);
    // The mode is still Fail at this point, yet the held send is delivered and reported as a
    // success. Releasing does not put it through the current mode again.
    hub->releaseHeld();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 2 && watchSide.receivedCount() == 1; }));
    EXPECT_EQ(phoneSide.results[1], std::make_pair(held, true));
    // The hub counts a send when it reads it, whatever becomes of it, so the dropped and failed
    // ones are included.
    EXPECT_EQ(hub->sendCount(), 3u);
}

TEST_F(PeerRelay, RefusedSendsAndAPeerThatLeaves) {
    // Starts non-empty so that the check below shows a refused send clears the identifier instead
    // of leaving it untouched.
    std::string id = "x";
    prim::Ref<prim::Error> error;
    const uint8_t byte = 1;
    // A wrong destination is refused at once, with the error handed back through the call and no
    // later report.
    EXPECT_FALSE(phone->sendDataToDestinationsPriorityOptionsIdentifierError(std::span(&byte, 1), {"stranger"}, 200,
                                                                              nullptr, &id, &error));
    EXPECT_TRUE(id.empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), peerrelay::kPeerRelayInvalidDestination);
    // This was the only reference to the watch's service, so it disconnects here and the hub tells
    // the phone that nobody is nearby.
    watch.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    // Still accepted: "watch" remains the paired device and the hub is connected. That it is away
    // shows only in the report, as a failure with the unreachable code.
    ASSERT_TRUE(send("nobody", &id));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1; }));
    EXPECT_FALSE(phoneSide.results[0].second);
    EXPECT_EQ(phoneSide.errorCodes[0], peerrelay::kPeerRelayDestinationUnreachable);
}

// Checks both sides of the size limit and the rule that the destination set is exactly the paired
// device. The limit is 1 << 20 = 1048576 bytes, so 1048576 is accepted and 1048577 refused.
TEST_F(PeerRelay, APayloadUpToTheLimitGoesToTheOnePairedDeviceAlone) {
    struct Case {
        const char* name;
        size_t size;
        std::set<std::string> to;
        int64_t refusal; // 0: accepted
    } cases[] = {
        {"at the limit", peerrelay::kPeerRelayMaxPayload, {"watch"}, 0},
        {"a byte over", peerrelay::kPeerRelayMaxPayload + 1, {"watch"}, peerrelay::kPeerRelayMessageTooLarge},
        {"the paired device and another", 1, {"watch", "yonder"}, peerrelay::kPeerRelayInvalidDestination},
        {"nobody", 1, {}, peerrelay::kPeerRelayInvalidDestination},
    };
    // The four cases share one connection. Only the first is accepted, so one arrival at the watch
    // is expected after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> payload(c.size, 7);
        std::string id = "x";
        prim::Ref<prim::Error> error;
        const bool sent = phone->sendDataToDestinationsPriorityOptionsIdentifierError(payload, c.to, 200, nullptr,
                                                                                       &id, &error);
        EXPECT_EQ(sent, c.refusal == 0);
        // A null error counts as 0, which lets the accepted case and the refusals share one
        // comparison.
        EXPECT_EQ(error ? error->code() : 0, c.refusal);
        EXPECT_EQ(id.empty(), c.refusal != 0);
    }
    ASSERT_TRUE(tessel::testing::waitFor([&] { return watchSide.receivedCount() == 1; }));
    // The delivery has the full size, so a payload at the limit is neither cut nor split on its
    // way through the hub.
    EXPECT_EQ(hub->deliveries().at(0).data.size(), peerrelay::kPeerRelayMaxPayload);
}

// The service connects as soon as it is made, so a delegate can only be
// added after the reports of the connection may have gone out: it hears
// the current state then, and later changes as they come.
TEST_F(PeerRelay, ADelegateAddedAfterTheConnectionHearsItsState) {
    // Not connected when added: only the connection's own reports.
    hub.reset();
    // The phone must have noticed the loss before the delegate is added; otherwise the delegate
    // would be told of a connection that is about to end.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    Recorder early;
    phone->addDelegateQueue(&early, queue);
    // Lets anything already queued for the new delegate run, so the zero below means no report was
    // made and not that one was still waiting.
    queue->sync([] {});
    EXPECT_EQ(early.devicesReports, 0);
    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    // The new connection gives exactly one devices report. The nearby condition also waits for the
    // watch to be back, since the next part starts from a complete connection.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return early.devicesReports == 1 && phoneSide.nearby == 1; }));
    phone->removeDelegate(&early);

    Recorder late;
    phone->addDelegateQueue(&late, queue);
    // This delegate joins an established connection and gets one report of each kind, without
    // anything having changed at the hub.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return late.nearby == 1 && late.devicesReports == 1; }));
    watch.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return late.nearby == 0; }));
    phone->removeDelegate(&late);
    // Removal stops new callbacks from starting, and the empty block waits for what was already
    // queued. Both matter because `early` and `late` are locals that end with this scope.
    queue->sync([] {});
}

TEST_F(PeerRelay, ReconnectsWhenTheHubComesBack) {
    hub.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    std::string id;
    // With no hub the send is refused at once, so no identifier is issued and no report will
    // follow.
    EXPECT_FALSE(send("no hub", &id));
    // The recorder has already counted the reports from SetUp's connection, so the reconnection is
    // recognised by growth past this value and not by a fixed number.
    const int before = phoneSide.devicesReports;
    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    // The phone sees one nearby device only when the watch has reconnected too. Neither service is
    // told to do so; both find the new hub at the old path by themselves.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 1 && phoneSide.devicesReports > before; }));
    EXPECT_TRUE(send("again", &id));
}

// ---- The hub as any process of the user may speak to it ---------------------------------

// A device speaking the hub's messages itself, so a case can say what the
// library never would.
struct RawDevice {
    // Speaks to the hub over a raw socket. The handler is installed before the connection is
    // resumed, so events have a receiver from the start. They run on this device's own queue,
    // while the accessors below are called from the test thread.
    explicit RawDevice(const std::filesystem::path& hub) {
        connection = hopwire::Connection::createWithSocket(net::connectSeqpacket(hub), queue);
        connection->setEventHandler([this](const hopwire::Ref<hopwire::Object>& event) {
            std::lock_guard lock(mu);
            // Dictionaries are kept as messages, and an event of another kind is taken as the end
            // of the connection.
            if (auto m = prim::cast<hopwire::Dictionary>(event))
                messages.push_back(m);
            else
                closed = true;
        });
        connection->resume();
    }
    // The handler captures `this`. Cancelling and then waiting on the queue lets handlers already
    // queued finish before the members they use are destroyed.
    ~RawDevice() {
        connection->cancel();
        queue->sync([] {});
    }
    // Sends the fields exactly as given, with no check for missing or empty ones, so that a case
    // can build an incomplete message. It carries strings only; send() below adds the data field.
    void say(std::initializer_list<std::pair<const char*, std::string>> fields) {
        auto m = hopwire::Dictionary::make();
        for (const auto& [key, value] : fields) m->setString(key, value);
        connection->send(m);
    }
    void hello(const std::string& device, const std::string& account = "") {
        // Without an account the key is left out altogether, which makes this a device of a
        // pairing. An empty device name, by contrast, is sent as it is.
        if (account.empty())
            say({{peerrelay::wire::kOp, peerrelay::wire::kOpHello}, {peerrelay::wire::kService, kService},
                 {peerrelay::wire::kDevice, device}});
        else
            say({{peerrelay::wire::kOp, peerrelay::wire::kOpHello}, {peerrelay::wire::kService, kService},
                 {peerrelay::wire::kDevice, device}, {peerrelay::wire::kAccount, account}});
    }
    // Returns nothing about the outcome. The hub's answer arrives as a result message with the
    // same id, to be looked up with resultCode().
    void send(const std::string& id, const std::string& to, std::span<const uint8_t> data = {}) {
        auto m = hopwire::Dictionary::make();
        m->setString(peerrelay::wire::kOp, peerrelay::wire::kOpSend);
        m->setString(peerrelay::wire::kId, id);
        m->setString(peerrelay::wire::kTo, to);
        m->setData(peerrelay::wire::kData, data);
        connection->send(m);
    }
    // The messages of one op, oldest first.
    std::vector<hopwire::Ref<hopwire::Dictionary>> of(const char* op) {
        // The result is a copy made under the lock, so callers can walk it while new messages
        // arrive. The mutex is not recursive: resultCode() and lastNearby() rely on this lock and
        // take none themselves.
        std::lock_guard lock(mu);
        std::vector<hopwire::Ref<hopwire::Dictionary>> out;
        for (const auto& m : messages)
            if (const char* o = m->getString(peerrelay::wire::kOp); o && std::string(o) == op) out.push_back(m);
        return out;
    }
    // The code of the result for `id`; -1 while none came.
    int64_t resultCode(const std::string& id) {
        // Takes the first result with this id, so a case that sends several messages needs a
        // different id for each. A delivered send has code 0, which is why "no answer yet" is -1.
        for (const auto& m : of(peerrelay::wire::kOpResult))
            if (const char* i = m->getString(peerrelay::wire::kId); i && id == i) return m->getInt64(peerrelay::wire::kCode);
        return -1;
    }
    std::vector<std::string> lastNearby() {
        auto all = of(peerrelay::wire::kOpNearby);
        // "(none)" means that no nearby message has come, while an empty vector means that one
        // came and named nobody.
        std::vector<std::string> out{"(none)"};
        if (all.empty()) return out;
        out.clear();
        // Each nearby message carries the whole list, so only the latest one counts. An entry that
        // is not a string shows as "?" and makes a comparison fail visibly.
        if (auto list = all.back()->getArray(peerrelay::wire::kDevices))
            for (size_t k = 0; k < list->count(); ++k) out.push_back(list->getString(k) ? list->getString(k) : "?");
        return out;
    }
    bool isClosed() {
        std::lock_guard lock(mu);
        return closed;
    }

    dispatch::QueuePtr queue = dispatch::Queue::create("peerrelay.test.raw");
    hopwire::ConnectionPtr connection;
    std::mutex mu;
    std::vector<hopwire::Ref<hopwire::Dictionary>> messages;
    bool closed = false;
};

// For comparing device lists as sets, so that the cases do not depend on the order in which the
// hub lists its devices.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Sends valid and invalid messages over one connection, where they are read in order. The answer
// to "late" therefore shows that the hub has dealt with all those before it, and the missing
// answers can be checked without a delay.
TEST_F(PeerRelay, TheHubTakesOneWholeHelloAndNothingBeforeIt) {
    RawDevice raw(hubPath);
    raw.send("early", "watch"); // before any hello: nobody to send as
    // A hello with an empty device name, and the next one with an empty service, are not accepted
    // and do not use up the one hello: "tablet" is still taken afterwards.
    raw.hello("");
    raw.say({{peerrelay::wire::kOp, peerrelay::wire::kOpHello}, {peerrelay::wire::kService, ""},
             {peerrelay::wire::kDevice, "tablet"}});
    raw.hello("tablet");
    raw.hello("impostor"); // a device says who it is once
    // Three devices are the phone, the watch and the tablet. The rejected hellos add none.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 3; }));
    // Has an id but no destination field; the hub neither answers nor counts it.
    raw.say({{peerrelay::wire::kOp, peerrelay::wire::kOpSend}, {peerrelay::wire::kId, "nowhere"}});
    raw.send("late", "watch");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return raw.resultCode("late") == 0; }));
    EXPECT_EQ(raw.resultCode("early"), -1) << "a send before the hello gets no answer";
    EXPECT_EQ(raw.resultCode("nowhere"), -1) << "nor one without a destination";
    EXPECT_EQ(sorted(hub->connectedDevices(kService)), (std::vector<std::string>{"phone", "tablet", "watch"}));
    ASSERT_EQ(hub->deliveries().size(), 1u);
    EXPECT_EQ(hub->deliveries()[0].from, "tablet") << "sent as the name of its one hello";
    EXPECT_EQ(hub->sendCount(), 1u);
    queue->sync([] {});
    // The hub did deliver "late" to the watch's connection with code 0. It is the watch's service
    // that discards it, because the sender is not its paired device "phone".
    EXPECT_EQ(watchSide.receivedCount(), 0u) << "the watch takes data from its paired device only";
}

TEST_F(PeerRelay, TheNearbyListNamesTheOtherDevicesOfThePairingOnly) {
    RawDevice tablet(hubPath), member(hubPath);
    tablet.hello("tablet");
    // The tablet must be in before the member joins, so that the member's arrival is a separate,
    // later event for it.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 3; }));
    member.hello("A", "one@cloud"); // a device of an account is no device of the pairing
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 4; }));
    // Whatever the hub told the tablet last, after the member came, is what it has now.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return tablet.of(peerrelay::wire::kOpNearby).size() >= 2; }));
    EXPECT_EQ(sorted(tablet.lastNearby()), (std::vector<std::string>{"phone", "watch"}));
    // The member hears of the account's members instead, and of no pairing's device.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !member.of(peerrelay::wire::kOpMembers).empty(); }));
    // A device is told either of nearby devices or of members, depending on whether its hello
    // named an account.
    EXPECT_TRUE(member.of(peerrelay::wire::kOpNearby).empty());
}

// Two connections give the same name. The hub keeps the newer one, closes the older one and still
// lists the device once.
TEST_F(PeerRelay, ADeviceThatConnectsAgainTakesThePlaceOfItsOldConnection) {
    RawDevice first(hubPath), second(hubPath);
    first.hello("tablet");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 3; }));
    second.hello("tablet");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return first.isClosed(); })) << "the old connection ends";
    EXPECT_EQ(sorted(hub->connectedDevices(kService)), (std::vector<std::string>{"phone", "tablet", "watch"}));
    std::string id;
    prim::Ref<prim::Error> error;
    const uint8_t byte = 'x';
    // Only the paired device is a destination of the library; the hub's own
    // routing is seen through the raw device's send.
    second.send("to-watch", "watch");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return second.resultCode("to-watch") == 0; }));
    ASSERT_TRUE(watch->sendDataToDestinationsPriorityOptionsIdentifierError(std::span(&byte, 1), {"phone"}, 200,
                                                                             nullptr, &id, &error));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.receivedCount() == 1; }));
    // The replaced connection received no data from either of the sends above.
    EXPECT_TRUE(first.of(peerrelay::wire::kOpIncoming).empty());
}

TEST_F(PeerRelay, SendsCrossNoAccountsBorder) {
    RawDevice pairing(hubPath), member(hubPath), otherAccount(hubPath);
    pairing.hello("tablet");
    member.hello("A", "one@cloud");
    otherAccount.hello("O", "two@cloud");
    // Five devices are the phone and the watch of the fixture, the tablet, and one member of each
    // account.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 5; }));
    struct Case {
        RawDevice* from;
        const char* to;
        // The code depends on the sender: a pairing's device is told that a member is unreachable,
        // while a member is told that a device outside its account is no valid destination.
        int64_t code;
    } cases[] = {
        {&pairing, "A", peerrelay::kPeerRelayDestinationUnreachable}, // a member, of no pairing
        {&member, "watch", peerrelay::kPeerRelayInvalidDestination},  // a pairing's device, of no account
        {&member, "O", peerrelay::kPeerRelayInvalidDestination},      // a member of another account
        {&otherAccount, "A", peerrelay::kPeerRelayInvalidDestination},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "send-" + std::to_string(++n);
        SCOPED_TRACE(id + " to " + c.to);
        c.from->send(id, c.to);
        // Waits for an answer of any code, so that a wrong code fails at the comparison below with
        // both values shown and not as a timeout.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return c.from->resultCode(id) != -1; })) << "no result";
        EXPECT_EQ(c.from->resultCode(id), c.code);
    }
    // A refused send leaves no entry among the deliveries, so an empty list shows that nothing
    // crossed over.
    EXPECT_TRUE(hub->deliveries().empty());
    EXPECT_TRUE(member.of(peerrelay::wire::kOpIncoming).empty());
    EXPECT_TRUE(otherAccount.of(peerrelay::wire::kOpIncoming).empty());
    EXPECT_EQ(watchSide.receivedCount(), 0u);
}

TEST_F(PeerRelay, HeldSendsOfADeviceThatWentAreDroppedWithIt) {
    hub->setDeliveryMode(DeliveryMode::Hold);
    {
        // Lives only in this block. Its destructor ends the connection, which is how the sender
        // leaves while its message is still held.
        RawDevice tablet(hubPath);
        tablet.hello("tablet");
        tablet.send("held", "watch");
        ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->heldCount() == 1; }));
    }
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->heldCount() == 0; })) << "dropped when the sender went";
    std::string id;
    ASSERT_TRUE(send("kept", &id));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->heldCount() == 1; }));
    // Only the phone's send is left to release. Had the tablet's survived, the hub would show two
    // deliveries at the end.
    hub->releaseHeld();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return watchSide.receivedCount() == 1; }));
    EXPECT_EQ(watchSide.received[0], "phone:kept");
    ASSERT_EQ(hub->deliveries().size(), 1u);
}

// ---- Devices of an account ----------------------------------------------------------------

struct AccountRecorder : Recorder {
    // Each entry has the form "account:sender", for instance "one@cloud:A", with a deep copy of
    // the message, so the record does not depend on the object passed to the callback.
    std::vector<std::pair<std::string, prim::Ref<prim::Dictionary>>> messages;
    std::vector<std::vector<std::string>> memberReports;
    std::atomic<int> accountReports{0};
    // Replaces the base class's counter with the full list, so `devicesReports` stays 0 for this
    // recorder. An entry reads "B/Name B/ModelB", built from the values that config() sets.
    void serviceDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>& d) override {
        std::lock_guard lock(mu);
        std::vector<std::string> ids;
        for (const auto& device : d) ids.push_back(device.uniqueID + "/" + device.name + "/" + device.modelIdentifier);
        memberReports.push_back(ids);
    }
    void serviceAccountIncomingMessageFromID(PeerRelayService&, const std::string& account,
                                             const prim::Dictionary& message, const std::string& from) override {
        std::lock_guard lock(mu);
        messages.emplace_back(account + ":" + from, prim::cast<prim::Dictionary>(message.deepCopy()));
    }
    void serviceActiveAccountsChanged(PeerRelayService&, const std::vector<peerrelay::PeerRelayAccountRef>&) override {
        ++accountReports;
    }
    std::vector<std::string> lastMembers() {
        std::lock_guard lock(mu);
        // As for the raw device, "(none)" stands for no report so far and an empty list for a
        // report without members. The sign-out cases depend on the difference.
        return memberReports.empty() ? std::vector<std::string>{"(none)"} : memberReports.back();
    }
    size_t messageCount() {
        std::lock_guard lock(mu);
        return messages.size();
    }
};

// Starts a hub only. Each case signs in the devices it needs through make(), which keeps the
// sign-ins where the case can change them later.
class PeerRelayAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        hubPath = paths::runDir() / "peerrelay-account-hub.sock";
        hub = peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);
    }
    void TearDown() override {
        // The cases' own pointers have ended with the test body, so clearing this list releases
        // the last references and ends the services before the hub.
        services.clear();
        hub.reset();
        queue->sync([] {});
    }
    // The hub identifier is also the destination identifier, and name and model are derived from
    // it, so "B" gives "Name B" and "ModelB".
    peerrelay::PeerRelayAccountConfig config(const std::string& login, const std::string& id) {
        peerrelay::PeerRelayAccountConfig c;
        c.account.loginID = login;
        c.hub = hubPath;
        c.device.uniqueID = c.device.identifier = id;
        c.device.name = "Name " + id;
        c.device.modelIdentifier = "Model" + id;
        return c;
    }
    // Signed in and, unless told not to, the hub's first report come.
    std::shared_ptr<PeerRelayService> device(const std::string& login, const std::string& id, AccountRecorder& recorder,
                                             bool waitForList = true) {
        return make(login, id, &recorder, waitForList);
    }
    // Signed in with no delegate yet, its first report come.
    std::shared_ptr<PeerRelayService> unheardDevice(const std::string& login, const std::string& id) {
        return make(login, id, nullptr, true);
    }
    std::shared_ptr<PeerRelayService> make(const std::string& login, const std::string& id, AccountRecorder* recorder,
                                           bool waitForList) {
        auto c = std::make_shared<std::optional<peerrelay::PeerRelayAccountConfig>>(config(login, id));
        // Replaces the sign-in of an earlier device with the same id. A service still running
        // under that id would read the new entry, so the old one should be gone first.
        signIns[id] = c;
        // The service calls this repeatedly to learn of changes, outside the test thread, hence
        // the lock. It captures the fixture, so the services must end before the fixture does.
        auto s = PeerRelayService::initWithAccountServiceFrom(kService, [this, id] {
            std::lock_guard lock(mu);
            return *signIns[id];
        });
        // Added before the wait, so the recorder also hears the first reports. With no recorder
        // the service runs unheard and holds incoming messages.
        if (recorder) s->addDelegateQueue(recorder, queue);
        services.push_back(s);
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used
        // in a function that returns one.
        if (waitForList) EXPECT_TRUE(s->waitForDevices(std::chrono::seconds(30)));
        return s;
    }
    // Empties the optional that the source reads and keeps the map entry, so the service sees
    // "signed out" at its next reading and not at once. The id must be one that make() has
    // registered.
    void signOut(const std::string& id) {
        std::lock_guard lock(mu);
        signIns[id]->reset();
    }
    // Sends one text and one data value, so the receiving side can check that both types survive
    // the property list. `code` is set to 0 when the send is accepted.
    bool sendTo(PeerRelayService& s, const std::string& to, const char* text, int64_t* code = nullptr) {
        auto m = prim::Dictionary::make();
        m->set("Text", text);
        m->set("Key", prim::Data::make(std::vector<uint8_t>{1, 2, 3}));
        std::string id;
        prim::Ref<prim::Error> error;
        const bool ok = s.sendMessageToDestinationsPriorityOptionsIdentifierError(*m, {to}, 300, nullptr, &id, &error);
        if (code) *code = error ? error->code() : 0;
        return ok;
    }

    std::filesystem::path hubPath;
    std::unique_ptr<peerrelay::PeerRelayHub> hub;
    dispatch::QueuePtr queue = dispatch::Queue::create("peerrelay.account.test");
    std::mutex mu;
    std::map<std::string, std::shared_ptr<std::optional<peerrelay::PeerRelayAccountConfig>>> signIns;
    // The cases' delegates outlive the services (cleared in TearDown).
    AccountRecorder a, b, other, again;
    std::vector<std::shared_ptr<PeerRelayService>> services;
};

TEST_F(PeerRelayAccounts, MembersOfOneAccountSeeAndMessageEachOther) {
    auto sa = device("one@cloud", "A", a);
    auto sb = device("one@cloud", "B", b);
    auto so = device("two@cloud", "O", other);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.lastMembers() == std::vector<std::string>{"B/Name B/ModelB"}; }));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return b.lastMembers() == std::vector<std::string>{"A/Name A/ModelA"}; }));
    EXPECT_EQ(sa->localDeviceUniqueID(), "A");
    ASSERT_EQ(sa->accounts().size(), 1u);
    EXPECT_EQ(sa->accounts()[0]->loginID, "one@cloud");
    EXPECT_EQ(sa->accounts()[0], sa->accounts()[0]); // one object while unchanged
    // The account's other devices can be looked up by their identifier, while one of another
    // account on the same hub is unknown here.
    ASSERT_TRUE(sa->deviceForFromID("B"));
    EXPECT_FALSE(sa->deviceForFromID("O"));
    ASSERT_TRUE(sendTo(*sa, "B", "hi"));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return b.messageCount() == 1; }));
    EXPECT_EQ(b.messages[0].first, "one@cloud:A");
    EXPECT_EQ(b.messages[0].second->getString("Text"), std::optional<std::string>("hi"));
    EXPECT_EQ(b.messages[0].second->getData("Key")->vector(), (std::vector<uint8_t>{1, 2, 3}));
    // Another account's device is no destination.
    int64_t code = 0;
    EXPECT_FALSE(sendTo(*sa, "O", "no", &code));
    EXPECT_EQ(code, peerrelay::kPeerRelayInvalidDestination);
    // An empty list and not "(none)": O was given a report, and it named neither A nor B.
    EXPECT_EQ(other.lastMembers(), std::vector<std::string>{});
}

// A device's messages that come in before its client listens wait for the
// client's first delegate, in their order, after the account's members.
TEST_F(PeerRelayAccounts, MessagesBeforeTheFirstDelegateWaitForIt) {
    auto sa = device("one@cloud", "A", a);
    auto sb = unheardDevice("one@cloud", "B");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.lastMembers() == std::vector<std::string>{"B/Name B/ModelB"}; }));
    ASSERT_TRUE(sendTo(*sa, "B", "first"));
    ASSERT_TRUE(sendTo(*sa, "B", "second"));
    // Shows that the hub has delivered both, but not that B has read them. The next step settles
    // that.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.resultCount() == 2; }));
    // A member report sent after the messages: once B has it, it has read them.
    auto sc = device("one@cloud", "C", other);
    // The two devices are A and C. B learns of C on the connection that brought the messages, so
    // these have been read by then.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sb->devices().size() == 2; }));
    EXPECT_EQ(b.messageCount(), 0u);

    sb->addDelegateQueue(&b, queue);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return b.messageCount() == 2; }));
    queue->sync([] {});
    {
        std::lock_guard lock(b.mu);
        EXPECT_EQ(b.messages[0].second->getString("Text"), std::optional<std::string>("first"));
        EXPECT_EQ(b.messages[1].second->getString("Text"), std::optional<std::string>("second"));
        ASSERT_FALSE(b.memberReports.empty()) << "the members come before the messages";
    }
    // Later ones go straight to the delegate, and the held ones only once.
    ASSERT_TRUE(sendTo(*sa, "B", "third"));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return b.messageCount() == 3; }));
    AccountRecorder late;
    sb->addDelegateQueue(&late, queue);
    queue->sync([] {});
    // The held messages went to the first delegate and are not repeated for a second one.
    EXPECT_EQ(late.messageCount(), 0u);
    sb->removeDelegate(&late);
}

// What a member sends is a dictionary as a property list; anything else
// from it is dropped, and the messages after it still come.
TEST_F(PeerRelayAccounts, OnlyDictionariesComeInAsMessages) {
    auto sa = device("one@cloud", "A", a);
    RawDevice raw(hubPath);
    raw.hello("X", "one@cloud");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sa->devices().size() == 1; }));
    // A valid property list whose top level is an array, so it gets past parsing and must be
    // rejected by its type.
    auto array = prim::writePlist(*prim::Array::make(), prim::PlistFormat::Binary);
    ASSERT_TRUE(array);
    auto dictionary = prim::Dictionary::make();
    dictionary->set("Text", "after");
    auto good = prim::writePlist(*dictionary, prim::PlistFormat::Binary);
    ASSERT_TRUE(good);
    const std::vector<uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'};
    // The three go over one connection in order. Once the dictionary has arrived, the two before
    // it have been handled, and a count of one shows that they were dropped.
    raw.send("garbage", "A", garbage);
    raw.send("array", "A", *array);
    raw.send("good", "A", *good);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.messageCount() == 1; }));
    queue->sync([] {});
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0].first, "one@cloud:X");
    EXPECT_EQ(a.messages[0].second->getString("Text"), std::optional<std::string>("after"));
}

// Until the first delegate, the last 64 messages are kept; older ones go.
TEST_F(PeerRelayAccounts, TheLast64MessagesWaitForTheFirstDelegate) {
    auto sa = device("one@cloud", "A", a);
    auto sb = unheardDevice("one@cloud", "B");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sa->devices().size() == 1; }));
    // Sends the texts "0" to "65", 66 messages. With room for 64 the two oldest, "0" and "1", are
    // lost, so the first one kept is "2" and the last is "65".
    for (int k = 0; k < 66; ++k) ASSERT_TRUE(sendTo(*sa, "B", std::to_string(k).c_str()));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.resultCount() == 66; }));
    // A member report sent after the messages: once B has it, it has read them.
    auto sc = device("one@cloud", "C", other);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sb->devices().size() == 2; }));
    sb->addDelegateQueue(&b, queue);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return b.messageCount() == 64; }));
    queue->sync([] {});
    std::lock_guard lock(b.mu);
    ASSERT_EQ(b.messages.size(), 64u);
    EXPECT_EQ(b.messages.front().second->getString("Text"), std::optional<std::string>("2"));
    EXPECT_EQ(b.messages.back().second->getString("Text"), std::optional<std::string>("65"));
}

TEST_F(PeerRelayAccounts, AMessageGoesToOneMemberAtATimeUpToTheLimit) {
    auto sa = device("one@cloud", "A", a);
    auto sb = device("one@cloud", "B", b);
    auto sc = device("one@cloud", "C", other);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sa->devices().size() == 2; }));
    const auto message = [](size_t bytes) {
        auto m = prim::Dictionary::make();
        m->set("Blob", prim::Data::make(std::vector<uint8_t>(bytes, 1)));
        return m;
    };
    // The binary property list of one data value: its size beside the bytes.
    const size_t overhead = prim::writePlist(*message(0x20000), prim::PlistFormat::Binary)->size() - 0x20000;
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> message;
        std::set<std::string> to;
        int64_t refusal;
    } cases[] = {
        {"two members", message(1), {"B", "C"}, peerrelay::kPeerRelayInvalidDestination},
        {"nobody", message(1), {}, peerrelay::kPeerRelayInvalidDestination},
        {"at the limit", message(peerrelay::kPeerRelayMaxPayload - overhead), {"B"}, 0},
        {"a byte over", message(peerrelay::kPeerRelayMaxPayload - overhead + 1), {"B"},
         peerrelay::kPeerRelayMessageTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "x";
        prim::Ref<prim::Error> error;
        const bool sent =
            sa->sendMessageToDestinationsPriorityOptionsIdentifierError(*c.message, c.to, 300, nullptr, &id, &error);
        EXPECT_EQ(sent, c.refusal == 0);
        EXPECT_EQ(error ? error->code() : 0, c.refusal);
    }
    ASSERT_TRUE(tessel::testing::waitFor([&] { return b.messageCount() == 1; }));
    queue->sync([] {});
    // C was named only in the case with two destinations. It got nothing, so that send was refused
    // as a whole and not delivered to part of the set.
    EXPECT_EQ(other.messageCount(), 0u);
}

TEST_F(PeerRelayAccounts, AMemberAwayStaysUntilItSignsOut) {
    auto sa = device("one@cloud", "A", a);
    auto sb = device("one@cloud", "B", b);
    // The size is tested first so that the first entry is read only when there is one.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.lastMembers().size() == 1 && a.lastMembers()[0][0] == 'B'; }));
    // B's process goes: it is away, still a member; a send to it fails later.
    services.erase(std::find(services.begin(), services.end(), sb));
    // The fixture's list holds a reference too. Only with both gone does the service end and leave
    // the hub.
    sb.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 1; }));
    // Leaving the hub does not end membership, so B stays in the list and a send to it is still
    // accepted, to fail in the report.
    EXPECT_EQ(sa->devices().size(), 1u);
    ASSERT_TRUE(sendTo(*sa, "B", "away"));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.resultCount() == 1; }));
    EXPECT_EQ(a.errorCodes[0], peerrelay::kPeerRelayDestinationUnreachable);
    // Back, and signed out: the others hear it has gone; it hears it has no account.
    auto sb2 = device("one@cloud", "B", again);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return again.lastMembers().size() == 1; }));
    // Joining has already caused account reports, so the one for the sign-out is recognised as an
    // increase over this value.
    const int before = again.accountReports;
    signOut("B");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.lastMembers().empty(); }));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return again.accountReports > before && again.lastMembers().empty(); }));
    EXPECT_TRUE(sb2->accounts().empty());
    int64_t code = 0;
    // A signed-out device has no hub to send through, so the refusal is "not connected" even
    // though A is still there.
    EXPECT_FALSE(sendTo(*sb2, "A", "gone", &code));
    EXPECT_EQ(code, peerrelay::kPeerRelayNotConnected);
}

// Making a service never waits for the hub: without one the device list is
// not known (and empty) and a wait for it gives up; with the hub it comes.
TEST_F(PeerRelayAccounts, MakingTheServiceNeverWaitsForTheFirstDeviceList) {
    hub.reset();
    const auto before = std::chrono::steady_clock::now();
    // Skips the wait in make(), which without a hub would use up its 30 seconds and fail.
    auto lone = device("one@cloud", "A", a, /*waitForList=*/false);
    // It used to hold its caller 2 s when no hub answered.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(lone->devicesKnown());
    EXPECT_TRUE(lone->devices().empty());
    EXPECT_EQ(lone->accounts().size(), 1u); // the sign-in is known at once
    // False means the time ran out with the list still unknown. The empty devices() above
    // therefore does not say that the account has no other devices.
    EXPECT_FALSE(lone->waitForDevices(std::chrono::milliseconds(50)));

    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    auto sb = device("one@cloud", "B", b);
    ASSERT_TRUE(sb->waitForDevices(std::chrono::seconds(30)));
    EXPECT_TRUE(sb->devicesKnown());
    // B's first list may come before A has found the new hub, so A's arrival is awaited
    // separately. It also shows that the service made without a hub connects later by itself.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sb->devices().size() == 1; }));
    EXPECT_EQ(sb->devices()[0].uniqueID, "A");
}

TEST_F(PeerRelayAccounts, TheSignInFileRoundTrips) {
    auto c = config("one@cloud", "A");
    // Changes fields that config() leaves at their defaults, so that losing them in the file would
    // make the comparison fail.
    c.device.productName = "TesselOS";
    c.device.supportsNimbraPairing = true;
    ASSERT_TRUE(peerrelay::writeAccountConfig(c));
    auto back = peerrelay::copyAccountConfig();
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == c);
    // The mode is compared exactly after masking: the owner may read and write, and a bit for
    // group or others, or an execute bit, fails the check.
    EXPECT_EQ(std::filesystem::status(paths::resolve("Library/PeerRelay/Account.plist")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Also leaves this root signed out for whatever runs after this case.
    ASSERT_TRUE(peerrelay::removeAccountConfig());
    EXPECT_FALSE(peerrelay::copyAccountConfig());
}

} // namespace
