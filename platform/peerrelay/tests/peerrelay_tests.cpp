// Two paired devices of one service meet at a hub: sends are delivered and
// reported once, the hub can hold, drop or fail them, and the nearby list
// follows who is connected.
#include "platform/peerrelay/peerrelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/peerrelay/hub.h"
#include "platform/testing/testing.h"

using namespace tessel;
using peerrelay::DeliveryMode;
using peerrelay::PeerRelayDevice;
using peerrelay::PeerRelayService;

namespace {

constexpr const char* kService = "com.corvex.test.relay";

struct Recorder : peerrelay::PeerRelayServiceDelegate {
    std::mutex mu;
    std::vector<std::string> received;
    std::vector<std::pair<std::string, bool>> results;
    std::vector<int64_t> errorCodes;
    std::atomic<size_t> nearby{0};
    std::atomic<int> devicesReports{0};

    void serviceAccountIncomingDataFromIDContext(PeerRelayService&, const std::string&, std::span<const uint8_t> data,
                                                 const std::string& from, const prim::Dictionary*) override {
        std::lock_guard lock(mu);
        received.push_back(from + ":" + std::string(data.begin(), data.end()));
    }
    void serviceNearbyDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>& d) override { nearby = d.size(); }
    void serviceDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>&) override { ++devicesReports; }
    void serviceAccountIdentifierDidSendWithSuccessError(PeerRelayService&, const std::string&, const std::string& id,
                                                         bool success, const prim::Error* error) override {
        std::lock_guard lock(mu);
        results.emplace_back(id, success);
        errorCodes.push_back(error ? error->code() : 0);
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

class PeerRelay : public ::testing::Test {
protected:
    void SetUp() override {
        hubPath = paths::runDir() / "peerrelay-test-hub.sock";
        hub = peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);
        phone = PeerRelayService::initWithServiceForPairing(kService, bangleregistry::Pairing{"phone", "watch", hubPath});
        watch = PeerRelayService::initWithServiceForPairing(kService, bangleregistry::Pairing{"watch", "phone", hubPath});
        phone->addDelegateQueue(&phoneSide, queue);
        watch->addDelegateQueue(&watchSide, queue);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 1 && watchSide.nearby == 1; }));
    }
    void TearDown() override {
        phone.reset();
        watch.reset();
        hub.reset();
        queue->sync([] {});
    }
    bool send(const std::string& text, std::string* id) {
        prim::Ref<prim::Error> error;
        return phone->sendDataToDestinationsPriorityOptionsIdentifierError(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), {"watch"}, 200, nullptr, id, &error);
    }

    std::filesystem::path hubPath;
    std::unique_ptr<peerrelay::PeerRelayHub> hub;
    dispatch::QueuePtr queue = dispatch::Queue::create("peerrelay.test");
    Recorder phoneSide, watchSide;
    std::shared_ptr<PeerRelayService> phone, watch;
};

TEST_F(PeerRelay, DeliveredAndReportedOnce) {
    EXPECT_EQ(phone->devices().size(), 1u);
    EXPECT_EQ(peerrelay::PeerRelayCopyIDForDevice(phone->devices()[0]), "watch");
    std::string id;
    ASSERT_TRUE(send("hello", &id));
    EXPECT_FALSE(id.empty());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1 && watchSide.receivedCount() == 1; }));
    EXPECT_EQ(phoneSide.results[0], std::make_pair(id, true));
    EXPECT_EQ(watchSide.received[0], "phone:hello");
    EXPECT_EQ(hub->deliveries().size(), 1u);
}

TEST_F(PeerRelay, HeldDroppedAndFailedSends) {
    std::string held, dropped, failed;
    hub->setDeliveryMode(DeliveryMode::Hold);
    ASSERT_TRUE(send("held", &held));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->heldCount() == 1; }));
    hub->setDeliveryMode(DeliveryMode::Drop);
    ASSERT_TRUE(send("dropped", &dropped));
    // The mode applies when the hub reads the send.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->sendCount() == 2; }));
    hub->setDeliveryMode(DeliveryMode::Fail, 27);
    ASSERT_TRUE(send("failed", &failed));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1; }));
    EXPECT_EQ(phoneSide.results[0], std::make_pair(failed, false));
    EXPECT_EQ(phoneSide.errorCodes[0], 27);
    EXPECT_EQ(watchSide.receivedCount(), 0u);
    hub->releaseHeld();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 2 && watchSide.receivedCount() == 1; }));
    EXPECT_EQ(phoneSide.results[1], std::make_pair(held, true));
    EXPECT_EQ(hub->sendCount(), 3u);
}

TEST_F(PeerRelay, RefusedSendsAndAPeerThatLeaves) {
    std::string id = "x";
    prim::Ref<prim::Error> error;
    const uint8_t byte = 1;
    EXPECT_FALSE(phone->sendDataToDestinationsPriorityOptionsIdentifierError(std::span(&byte, 1), {"stranger"}, 200,
                                                                              nullptr, &id, &error));
    EXPECT_TRUE(id.empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), peerrelay::kPeerRelayInvalidDestination);
    watch.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    ASSERT_TRUE(send("nobody", &id));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1; }));
    EXPECT_FALSE(phoneSide.results[0].second);
    EXPECT_EQ(phoneSide.errorCodes[0], peerrelay::kPeerRelayDestinationUnreachable);
}

// The service connects as soon as it is made, so a delegate can only be
// added after the reports of the connection may have gone out: it hears
// the current state then, and later changes as they come.
TEST_F(PeerRelay, ADelegateAddedAfterTheConnectionHearsItsState) {
    // Not connected when added: only the connection's own reports.
    hub.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    Recorder early;
    phone->addDelegateQueue(&early, queue);
    queue->sync([] {});
    EXPECT_EQ(early.devicesReports, 0);
    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return early.devicesReports == 1 && phoneSide.nearby == 1; }));
    phone->removeDelegate(&early);

    Recorder late;
    phone->addDelegateQueue(&late, queue);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return late.nearby == 1 && late.devicesReports == 1; }));
    watch.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return late.nearby == 0; }));
    phone->removeDelegate(&late);
    queue->sync([] {});
}

TEST_F(PeerRelay, ReconnectsWhenTheHubComesBack) {
    hub.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    std::string id;
    EXPECT_FALSE(send("no hub", &id));
    const int before = phoneSide.devicesReports;
    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 1 && phoneSide.devicesReports > before; }));
    EXPECT_TRUE(send("again", &id));
}

// ---- Devices of an account ----------------------------------------------------------------

struct AccountRecorder : Recorder {
    std::vector<std::pair<std::string, prim::Ref<prim::Dictionary>>> messages;
    std::vector<std::vector<std::string>> memberReports;
    std::atomic<int> accountReports{0};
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
        return memberReports.empty() ? std::vector<std::string>{"(none)"} : memberReports.back();
    }
    size_t messageCount() {
        std::lock_guard lock(mu);
        return messages.size();
    }
};

class PeerRelayAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        hubPath = paths::runDir() / "peerrelay-account-hub.sock";
        hub = peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);
    }
    void TearDown() override {
        services.clear();
        hub.reset();
        queue->sync([] {});
    }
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
        auto c = std::make_shared<std::optional<peerrelay::PeerRelayAccountConfig>>(config(login, id));
        signIns[id] = c;
        auto s = PeerRelayService::initWithAccountServiceFrom(kService, [this, id] {
            std::lock_guard lock(mu);
            return *signIns[id];
        });
        s->addDelegateQueue(&recorder, queue);
        services.push_back(s);
        if (waitForList) EXPECT_TRUE(s->waitForDevices(std::chrono::seconds(30)));
        return s;
    }
    void signOut(const std::string& id) {
        std::lock_guard lock(mu);
        signIns[id]->reset();
    }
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
    EXPECT_EQ(other.lastMembers(), std::vector<std::string>{});
}

// A device's messages that come in before its client listens wait for the
// client's first delegate, in their order, after the account's members.
TEST_F(PeerRelayAccounts, MessagesBeforeTheFirstDelegateWaitForIt) {
    auto sa = device("one@cloud", "A", a);
    signIns["B"] = std::make_shared<std::optional<peerrelay::PeerRelayAccountConfig>>(config("one@cloud", "B"));
    auto sb = PeerRelayService::initWithAccountServiceFrom(kService, [this] {
        std::lock_guard lock(mu);
        return *signIns["B"];
    });
    services.push_back(sb);
    ASSERT_TRUE(sb->waitForDevices(std::chrono::seconds(30)));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.lastMembers() == std::vector<std::string>{"B/Name B/ModelB"}; }));
    ASSERT_TRUE(sendTo(*sa, "B", "first"));
    ASSERT_TRUE(sendTo(*sa, "B", "second"));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.resultCount() == 2; }));
    // A member report sent after the messages: once B has it, it has read them.
    auto sc = device("one@cloud", "C", other);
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
    EXPECT_EQ(late.messageCount(), 0u);
    sb->removeDelegate(&late);
}

TEST_F(PeerRelayAccounts, AMemberAwayStaysUntilItSignsOut) {
    auto sa = device("one@cloud", "A", a);
    auto sb = device("one@cloud", "B", b);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.lastMembers().size() == 1 && a.lastMembers()[0][0] == 'B'; }));
    // B's process goes: it is away, still a member; a send to it fails later.
    services.erase(std::find(services.begin(), services.end(), sb));
    sb.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 1; }));
    EXPECT_EQ(sa->devices().size(), 1u);
    ASSERT_TRUE(sendTo(*sa, "B", "away"));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.resultCount() == 1; }));
    EXPECT_EQ(a.errorCodes[0], peerrelay::kPeerRelayDestinationUnreachable);
    // Back, and signed out: the others hear it has gone; it hears it has no account.
    auto sb2 = device("one@cloud", "B", again);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return again.lastMembers().size() == 1; }));
    const int before = again.accountReports;
    signOut("B");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.lastMembers().empty(); }));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return again.accountReports > before && again.lastMembers().empty(); }));
    EXPECT_TRUE(sb2->accounts().empty());
    int64_t code = 0;
    EXPECT_FALSE(sendTo(*sb2, "A", "gone", &code));
    EXPECT_EQ(code, peerrelay::kPeerRelayNotConnected);
}

// Making a service never waits for the hub: without one the device list is
// not known (and empty) and a wait for it gives up; with the hub it comes.
TEST_F(PeerRelayAccounts, MakingTheServiceNeverWaitsForTheFirstDeviceList) {
    hub.reset();
    const auto before = std::chrono::steady_clock::now();
    auto lone = device("one@cloud", "A", a, /*waitForList=*/false);
    // It used to hold its caller 2 s when no hub answered.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(lone->devicesKnown());
    EXPECT_TRUE(lone->devices().empty());
    EXPECT_EQ(lone->accounts().size(), 1u); // the sign-in is known at once
    EXPECT_FALSE(lone->waitForDevices(std::chrono::milliseconds(50)));

    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    auto sb = device("one@cloud", "B", b);
    ASSERT_TRUE(sb->waitForDevices(std::chrono::seconds(30)));
    EXPECT_TRUE(sb->devicesKnown());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sb->devices().size() == 1; }));
    EXPECT_EQ(sb->devices()[0].uniqueID, "A");
}

TEST_F(PeerRelayAccounts, TheSignInFileRoundTrips) {
    auto c = config("one@cloud", "A");
    c.device.productName = "TesselOS";
    c.device.supportsNimbraPairing = true;
    ASSERT_TRUE(peerrelay::writeAccountConfig(c));
    auto back = peerrelay::copyAccountConfig();
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == c);
    EXPECT_EQ(std::filesystem::status(paths::resolve("Library/PeerRelay/Account.plist")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(peerrelay::removeAccountConfig());
    EXPECT_FALSE(peerrelay::copyAccountConfig());
}

} // namespace
