// Cloud pairing over a real PeerRelay hub: devices of one account in this
// process, each with its own environment (the LE security manager's part
// recorded, the preferences in memory, the main queue's delays held).
#include "bluetooth/server/pairing/cloud_pairing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/pairing/cloud_pairing_manager.h"
#include "bluetooth/server/core/tests/prefs_test_support.h"
#include "bluetooth/server/pairing/cloud_pairing_environment.h"
#include "bluetooth/stack/security/security.h"
#include "platform/base/paths.h"
#include "platform/peerrelay/hub.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;
namespace peerrelay = tessel::peerrelay;
namespace dispatch = tessel::dispatch;
using namespace cloudpairing;

// signIn puts this login into each sign-in it builds, so the devices of a case count as one
// account, and the statedump case expects it back word for word.
constexpr const char* kLogin = "family@cloud.example";
// The device under test, the peer the test plays and the hub's connectedDevices query must all use
// this one name, or they would not find each other.
constexpr const char* kService = "com.corvex.private.quern.nimbrapairing";

// Builds the sign-in of one device. The defaults describe a peer that the pairing filter accepts,
// so a test changes only what it is about. The hub path is a parameter because one case first
// signs in to a hub that is not there.
peerrelay::PeerRelayAccountConfig signIn(const std::filesystem::path& hub, const std::string& id, const std::string& name,
                                         const std::string& model = "Pad1,1") {
    peerrelay::PeerRelayAccountConfig c;
    c.account.loginID = kLogin;
    c.hub = hub;
    // One text serves as both identifiers, so a test can address a message by the same id under
    // which it later looks up the record.
    c.device.uniqueID = c.device.identifier = id;
    c.device.name = name;
    c.device.modelIdentifier = model;
    c.device.productName = "TesselOS";
    c.device.productVersion = "1.0";
    c.device.productBuildVersion = "1A1";
    // Without this flag the filter drops the device, as it does device "3" in
    // TheFilterKeepsOnlyEligiblePeers, and no exchange would start.
    c.device.supportsNimbraPairing = true;
    return c;
}

// One device: its sign-in, what its environment was asked, and its keys.
struct Side {
    std::string id, address;
    // Guards the account, the recorded lists, the preferences and the two settable answers: the
    // environment's functions can run on a queue while the test's thread reads or changes them. It
    // is not recursive, so release it before calling storedCount, eventsOf, count or runDelayed.
    std::mutex mu;
    // Empty means signed out. The service reads this through a function rather than a copy, so a
    // test signs the device in or out by changing it while the service lives.
    std::optional<peerrelay::PeerRelayAccountConfig> account;
    // One entry for each storeCloudPairing call, in call order. Repeated exchanges add entries and
    // do not replace earlier ones.
    std::vector<std::pair<uint64_t, RefPtr<LeKeySet>>> stored;
    std::vector<std::string> unpairedCloud, unpairedDevices;
    std::vector<MetricsEvent> events;
    std::vector<bool> statuses;
    std::vector<std::string> daemonMessages;
    std::map<std::string, prim::Ref<prim::Value>> preferences;
    // The requested delay in milliseconds and its work. Nothing here runs by itself; a test
    // decides with runDelayed when the time has come.
    std::vector<std::pair<uint64_t, std::function<void()>>> delayed;
    // What unpairCloudDevice answers. Setting it to false plays a device that is not known by its
    // cloud identifier, which sends an unpair command on to the lookup by address.
    bool unpairCloudAnswer = true;
    std::string trackedUuid;
    std::atomic<int> requestedAccessoryKeys{0};
    // Atomic because the ticks function reads it without taking mu. It stands still unless a test
    // changes it, so times saved by the code compare as equal until then.
    std::atomic<uint64_t> now{1000}; // the monotonic tick count
    CloudRootKeys root;
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.test.cloudpairing");

    // Derives the root keys from the first letter of the identifier, so a test can predict them:
    // for "A-pad" ('A' is 0x41) the IRK runs from 0x71 to 0x80. Two sides with the same first
    // letter get the same ir, er and irk, and the nonce is the same for each side. The casts wrap
    // at 256. Only the key pair is generated.
    Side(std::string identifier, std::string publicAddress) : id(std::move(identifier)), address(std::move(publicAddress)) {
        for (size_t i = 0; i < 16; ++i) {
            root.ir[i] = uint8_t(id[0] + i);
            root.er[i] = uint8_t(id[0] * 3 + i);
            root.irk[i] = uint8_t(0x30 + id[0] + i);
            root.nonce[i] = uint8_t(0x70 + i);
        }
        EXPECT_EQ(LE_SMP_Crypto_GenerateKeyPair(root.publicKey.data(), root.privateKey.data()), ZB_OK);
    }

    // Builds a fresh environment whose functions write into this Side. They hold a plain pointer
    // to it, so the Side must outlive every CloudPairing made from the result. Tests change single
    // functions of the returned copy before they call init.
    CloudPairingEnvironment environment() {
        CloudPairingEnvironment env;
        env.supportsLe = [] { return true; };
        env.userAssignedDeviceName = [this] { return std::optional<std::string>("Device " + id); };
        // "Pad" is the class that takes both phones and watches as peers, so the default
        // environment does not reject a peer for its model.
        env.deviceClass = [] { return std::optional<std::string>("Pad"); };
        env.isMultiUser = [] { return false; };
        env.readLocalAddress = [this](uint8_t out[6]) {
            auto typed = publicAddressOf(address);
            if (!typed) return false;
            // Writes the 48-bit address from its top byte down: 0x001122334455 is shifted by 40,
            // 32 and so on to 0, which gives 00 11 22 33 44 55. The cast cuts off whatever lies
            // above the byte wanted.
            for (int i = 0; i < 6; ++i) out[i] = uint8_t(*typed >> (40 - 8 * i));
            return true;
        };
        // An answer of false means the setup assistant is done, so registration goes ahead at
        // once. RegistrationWaitsForTheSetupAssistant replaces this with true.
        env.firstRunNeedsToRun = [] { return std::optional<bool>(false); };
        env.makeService = [this] {
            // The inner function hands out the account as it is at the moment of the call, under
            // mu. That is how resetting or replacing the account later reaches a service that
            // already exists.
            return peerrelay::PeerRelayService::initWithAccountServiceFrom(kService, [this] {
                std::lock_guard lock(mu);
                return account;
            });
        };
        env.queue = queue;
        // Keeps the work instead of scheduling it, so no test has to sit through a real delay of
        // many seconds.
        env.afterOnMain = [this](uint64_t ms, std::function<void()> work) {
            std::lock_guard lock(mu);
            delayed.emplace_back(ms, std::move(work));
        };
        env.copyRootKeys = [this](CloudRootKeys* out) {
            out->ir = root.ir;
            out->er = root.er;
            out->irk = root.irk;
            out->nonce = root.nonce;
            out->publicKey = root.publicKey;
            out->privateKey = root.privateKey;
            return true;
        };
        // Answers a made-up UUID that ends in the number of entries stored so far: the entry is
        // added first, so the first call gives a last digit of 1. One character holds the count,
        // which is enough for nine stores.
        env.storeCloudPairing = [this](uint64_t a, const std::string&, const RefPtr<LeKeySet>& keys, const std::string&) {
            std::lock_guard lock(mu);
            stored.emplace_back(a, keys);
            return std::string("00000000-0000-0000-0000-00000000000") + char('0' + stored.size());
        };
        env.unpairCloudDevice = [this](const std::string& cloudId) {
            std::lock_guard lock(mu);
            // The request is recorded before the answer is given, so a refused unpairing is
            // counted as well.
            unpairedCloud.push_back(cloudId);
            return unpairCloudAnswer;
        };
        // Answers the same UUID for whatever address is asked. It is empty unless a test sets it.
        env.trackAddress = [this](uint64_t) {
            std::lock_guard lock(mu);
            return trackedUuid;
        };
        env.unpairDevice = [this](const std::string& uuid) {
            std::lock_guard lock(mu);
            unpairedDevices.push_back(uuid);
        };
        env.setCloudSignInStatus = [this](bool s) {
            std::lock_guard lock(mu);
            statuses.push_back(s);
        };
        // Counts the request and answers true in one step, since the counter is above zero after
        // the increment.
        env.client.requestAccessoryKeys = [this] { return ++requestedAccessoryKeys > 0; };
        env.client.weaveSupported = [] { return true; };
        env.submitEvent = [this](const MetricsEvent& e) {
            std::lock_guard lock(mu);
            events.push_back(e);
        };
        env.readPreference = [this](const std::string& key) -> prim::Ref<prim::Value> {
            std::lock_guard lock(mu);
            auto it = preferences.find(key);
            return it == preferences.end() ? nullptr : it->second;
        };
        // A null value removes the key, as the real environment does. The flush flag has no
        // meaning for a map in memory, and no value is refused here; PreferencesReachTheDomainFile
        // covers both for the real one.
        env.setPreference = [this](const std::string& key, const prim::Ref<prim::Value>& value, bool) {
            std::lock_guard lock(mu);
            if (value)
                preferences[key] = value;
            else
                preferences.erase(key);
            return true;
        };
        env.sendToDaemon = [this](const std::string& msgId, const prim::Ref<prim::Dictionary>&) {
            std::lock_guard lock(mu);
            // Only the message's name is kept. Tests on daemon traffic count messages and do not
            // look at their arguments.
            daemonMessages.push_back(msgId);
            return true;
        };
        env.ticks = [this] { return now.load(); };
        return env;
    }

    // Waits for work already on the queue, because such work may still call functions that write
    // into this object's members.
    ~Side() { queue->sync([] {}); }

    size_t storedCount() {
        std::lock_guard lock(mu);
        return stored.size();
    }
    std::vector<MetricsEvent> eventsOf(uint32_t type) {
        std::lock_guard lock(mu);
        std::vector<MetricsEvent> out;
        for (const auto& e : events)
            if (e.type == type) out.push_back(e);
        return out;
    }
    // Takes one of this object's own lists by reference and reads it under mu, so the caller must
    // not hold the lock.
    size_t count(const std::vector<std::string>& list, const std::string& what) {
        std::lock_guard lock(mu);
        return size_t(std::count(list.begin(), list.end(), what));
    }
    // Runs the main queue's delays of at most `ms`, in order.
    void runDelayed(uint64_t ms) {
        // Due work is first moved out under the lock and then run without it, because such work
        // can ask for another delay, and afterOnMain takes the same lock. Work added that way
        // stays for a later call. The limit is compared with each requested delay, not with time
        // passed: two calls with 2000 do not release a delay of 4000.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mu);
            for (auto it = delayed.begin(); it != delayed.end();)
                if (it->first <= ms) {
                    due.push_back(std::move(it->second));
                    // erase returns the element after the removed one, so the iterator must not be
                    // advanced as well, or the next entry would be skipped.
                    it = delayed.erase(it);
                } else {
                    ++it;
                }
        }
        for (auto& work : due) work();
    }
};

// The test playing a device of the account itself: what it receives.
struct PeerRecorder : peerrelay::PeerRelayServiceDelegate {
    // The service delivers on peerQueue while the test's thread reads, so the list of messages is
    // guarded.
    std::mutex mu;
    std::vector<prim::Ref<prim::Dictionary>> messages;
    std::atomic<size_t> members{0};
    void serviceAccountIncomingDataFromIDContext(peerrelay::PeerRelayService&, const std::string&, std::span<const uint8_t>,
                                                 const std::string&, const prim::Dictionary*) override {}
    void serviceNearbyDevicesChanged(peerrelay::PeerRelayService&, const std::vector<peerrelay::PeerRelayDevice>&) override {}
    void serviceDevicesChanged(peerrelay::PeerRelayService&, const std::vector<peerrelay::PeerRelayDevice>& d) override {
        members = d.size();
    }
    void serviceAccountIdentifierDidSendWithSuccessError(peerrelay::PeerRelayService&, const std::string&,
                                                         const std::string&, bool, const prim::Error*) override {}
    void serviceAccountIncomingMessageFromID(peerrelay::PeerRelayService&, const std::string&,
                                             const prim::Dictionary& message, const std::string&) override {
        std::lock_guard lock(mu);
        // Keeps a deep copy, so what a test inspects later does not depend on what becomes of the
        // message after this call returns.
        messages.push_back(prim::cast<prim::Dictionary>(message.deepCopy()));
    }
    size_t size() {
        std::lock_guard lock(mu);
        return messages.size();
    }
    // The inner messages of `version` received, by type.
    std::vector<prim::Ref<prim::Dictionary>> inner(const char* version, const std::string& type) {
        // A message without a part of this version, or with another type in it, is left out.
        // Matches keep their order of arrival, so [0] is the first received and back() the latest.
        std::lock_guard lock(mu);
        std::vector<prim::Ref<prim::Dictionary>> out;
        for (const auto& m : messages)
            if (auto i = m->getDict(version); i && i->getString(kMessageType) == std::optional<std::string>(type))
                out.push_back(i);
        return out;
    }
};

class CloudPairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The socket path is the same for each case, so one case's hub has to be gone before the
        // next creates its own. TearDown sees to that.
        hubPath = tessel::paths::runDir() / "cloudpairing-test-hub.sock";
        hub = peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);
    }
    void TearDown() override {
        // The devices go first, then what their environments record into.
        peerService.reset();
        hub.reset();
        // With the hub gone, this lets work already on each pairing's queue finish while the
        // pairing is still alive.
        for (auto& p : pairings) p->queue()->sync([] {});
        pairings.clear();
        // Drained once more after the pairings are released, so that work put on the queues in the
        // meantime is done before the sides it records into are destroyed.
        for (auto* side : {&a, &b}) side->queue->sync([] {});
    }

    // Brings up a device: it is signed in first, since the service asks for the account, then
    // created and registered. The two lists belong together by index, a local UUID with the cloud
    // identifier of the peer paired under it. The fixture keeps a reference until TearDown.
    std::shared_ptr<CloudPairing> start(Side& side, const std::vector<std::string>& uuids = {},
                                        const std::vector<std::string>& paired = {}) {
        {
            std::lock_guard lock(side.mu);
            side.account = signIn(hubPath, side.id, "Device " + side.id);
        }
        auto p = CloudPairing::init(side.environment());
        EXPECT_TRUE(p);
        p->registerWithCloudPairedDevicesIdentifiers(uuids, paired);
        pairings.push_back(p);
        return p;
    }
    // The test as a device of the account.
    void startPeer(const std::string& id) {
        // Signs the test itself in as a device and records what it receives. No CloudPairing
        // stands behind this identifier, so it answers nothing by itself and the test sends each
        // message of the exchange.
        peerId = id;
        peerService = peerrelay::PeerRelayService::initWithAccountServiceFrom(
            kService, [this, id] { return std::optional(signIn(hubPath, id, "Peer " + id)); });
        // Deliveries come on a queue of their own, so the recorder goes on filling while the
        // test's thread waits.
        peerService->addDelegateQueue(&peer, peerQueue);
    }
    // Retries until the service takes the message, because the peer's link to the hub may not be
    // up yet. Success means only that it was sent; a test has to wait for the effect on the
    // receiving side. A failed assertion here returns from this helper, not from the test that
    // called it.
    void sendFromPeer(const std::string& to, const prim::Ref<prim::Dictionary>& message) {
        std::string identifier;
        prim::Ref<prim::Error> error;
        ASSERT_TRUE(tessel::testing::waitFor([&] {
            return peerService->sendMessageToDestinationsPriorityOptionsIdentifierError(*message, {to}, 300, nullptr,
                                                                                        &identifier, &error);
        }));
    }
    // What the device shows of a peer: its state text.
    static std::string stateOf(CloudPairing& p, const std::string& id) {
        // "missing" is this helper's own word for a peer without a record. It differs from "none",
        // which is the state text of a record in state 0.
        std::string state = "missing";
        // The records belong to the pairing's queue, so they are read there. Calling this from
        // that same queue would deadlock.
        p.queue()->sync([&] {
            for (const auto& d : p.associatedDevices())
                if (d->peerRelayDevice().uniqueID == id) state = d->stateString();
        });
        return state;
    }
    static ::testing::AssertionResult waitState(CloudPairing& p, const std::string& id, const std::string& state) {
        if (tessel::testing::waitFor([&] { return stateOf(p, id) == state; })) return ::testing::AssertionSuccess();
        // The state is read again for the message, so it can be newer than the one that failed the
        // last comparison.
        return ::testing::AssertionFailure() << id << " is \"" << stateOf(p, id) << "\", not \"" << state << "\"";
    }

    std::filesystem::path hubPath;
    std::unique_ptr<peerrelay::PeerRelayHub> hub;
    // The two devices of a case; "B-phone" > "A-pad".
    Side a{"B-phone", "00:11:22:33:44:55"}, b{"A-pad", "C0:AA:BB:CC:DD:EE"};
    // Declared after the two sides, so even without TearDown these references are dropped before
    // the sides that their environments point to.
    std::vector<std::shared_ptr<CloudPairing>> pairings;
    // Declared before peerService, which delivers into it, so the recorder outlives the service.
    PeerRecorder peer;
    std::string peerId;
    dispatch::QueuePtr peerQueue = dispatch::Queue::create("com.corvex.test.cloudpeer");
    std::shared_ptr<peerrelay::PeerRelayService> peerService;
};

// A key missing from the set gives an empty vector, so a comparison with the expected bytes fails
// cleanly instead of reading through null.
std::vector<uint8_t> keyOf(const RefPtr<LeKeySet>& set, int32_t id) {
    auto b = set->get(id);
    return b ? std::vector<uint8_t>(b->data(), b->data() + b->length()) : std::vector<uint8_t>();
}

// ---- The exchange between two devices -------------------------------------------------------

TEST_F(CloudPairingTest, TwoDevicesOfAnAccountPairWithOneLtk) {
    auto pa = start(a);
    auto pb = start(b);
    // "B-phone" > "A-pad": A is the initiator, B the responder.
    ASSERT_TRUE(waitState(*pa, "A-pad", "paired"));
    ASSERT_TRUE(waitState(*pb, "B-phone", "paired"));
    // The device list may come in while the start-up comparison is queued,
    // so an exchange can run twice; every one derives the same keys.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.storedCount() >= 1 && b.storedCount() >= 1; }));
    // Either side may still be storing a repeated exchange; draining both queues brings in what is
    // already under way before the lists are copied.
    pa->queue()->sync([] {});
    pb->queue()->sync([] {});
    // Copies the list under the lock, so the comparisons below work on a fixed snapshot even if
    // another exchange adds an entry.
    auto storedOf = [](Side& side) {
        std::lock_guard lock(side.mu);
        return side.stored;
    };
    const auto onA = storedOf(a), onB = storedOf(b);
    // The first key A stored is the reference. Its size is checked first, since two missing keys
    // would also compare as equal.
    const auto ltk = keyOf(onA[0].second, kLeKeyRemoteLtk);
    ASSERT_EQ(ltk.size(), 16u);
    // Each set stored on either device must hold this one key both as the remote and as the local
    // LTK, which also covers repeated exchanges.
    for (const auto* stored : {&onA, &onB})
        for (const auto& [address, set] : *stored)
            for (int32_t id : {kLeKeyRemoteLtk, kLeKeyLocalLtk}) EXPECT_EQ(keyOf(set, id), ltk);
    EXPECT_EQ(onA[0].first, *publicAddressOf("C0:AA:BB:CC:DD:EE"));
    EXPECT_EQ(onB[0].first, *publicAddressOf("00:11:22:33:44:55"));
    // A must hold the IRK B started with, the bytes 0x71 to 0x80 derived from the 'A' of "A-pad".
    EXPECT_EQ(keyOf(onA[0].second, kLeKeyRemoteIrk), std::vector<uint8_t>(b.root.irk.begin(), b.root.irk.end()));
    // The statedump shows the roles, the linked UUIDs and the states.
    std::vector<std::string> dump;
    // The dump reads the device records, so it is made on the pairing's queue.
    pa->queue()->sync([&] { dump = pa->printDebug(); });
    const std::vector<std::string> expected = {
        "statedump: ---------- Cloud Pairing Manager ----------",
        std::string("statedump: Nimbra account: ") + kLogin,
        "statedump: PeerRelay identifier: B-phone",
        "statedump: Associated devices:",
        "statedump:    Device A-pad",
        "statedump:       PeerRelay Identifier: A-pad",
        "statedump:       UUID: (a stored pairing's)",
        "statedump:       Role: Initiator",
        "statedump:       State: paired",
    };
    // The UUID the last stored exchange answered.
    ASSERT_EQ(dump.size(), expected.size());
    // rfind with position 0 tests for a prefix. The last digit is left open because it depends on
    // how many exchanges were stored.
    EXPECT_EQ(dump[6].rfind("statedump:       UUID: 00000000-0000-0000-0000-00000000000", 0), 0u) << dump[6];
    // With the UUID line checked on its own, the expected text is put in its place so that the
    // remaining lines can be compared in one go.
    dump[6] = expected[6];
    EXPECT_EQ(dump, expected);
}

TEST_F(CloudPairingTest, APeerThatSignsOutIsUnpaired) {
    auto pa = start(a);
    auto pb = start(b);
    ASSERT_TRUE(waitState(*pa, "A-pad", "paired"));
    {
        std::lock_guard lock(b.mu);
        // The running service asks for the account again and finds none, which is a sign-out
        // without any call on the pairing itself.
        b.account.reset();
    }
    // A hears that B left the account; B that it has no account, no devices.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.count(a.unpairedCloud, "A-pad") == 1; }));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return b.count(b.unpairedCloud, "B-phone") == 1; }));
    // The record itself goes away; it does not fall back to state "none".
    EXPECT_TRUE(waitState(*pa, "A-pad", "missing"));
    // The device reports more than one status over its life, so the wait is for the latest to be
    // false. The list is checked for being empty first, since back() needs an element.
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard lock(b.mu);
        return !b.statuses.empty() && !b.statuses.back();
    }));
}

TEST_F(CloudPairingTest, KnownPeersAreNotPairedAgainAndDepartedOnesAreUnpaired) {
    startPeer("A-pad");
    // The peer has to be in the account before the device compares its lists, or "A-pad" would
    // look departed just like "Z-gone".
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 1; }));
    // A-pad is paired already; "Z-gone" is paired but no longer in the account.
    auto pa = start(a, {"uuid-1", "uuid-2"}, {"A-pad", "Z-gone"});
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.count(a.unpairedCloud, "Z-gone") == 1; }));
    // The unpairing of "Z-gone" shows that the comparison has run. After this drain its other
    // results are in as well, so the checks that nothing happened to "A-pad" mean something.
    pa->queue()->sync([] {});
    EXPECT_EQ(peer.size(), 0u);
    EXPECT_EQ(a.count(a.unpairedCloud, "A-pad"), 0u);
    // The paired peer is linked to its local device again.
    std::string uuid;
    // "A-pad" is the only other device in the account, so the loop visits one record. It must
    // carry "uuid-1", the entry at the same index as "A-pad" in the second list.
    pa->queue()->sync([&] {
        for (const auto& d : pa->associatedDevices()) uuid = d->peerRelayDevice().nsuuid;
    });
    EXPECT_EQ(uuid, "uuid-1");
}

// Registered while the hub is away, the account's devices unknown: the
// start-up comparison waits for them instead of taking the paired peer for
// signed out, then unpairs only the departed one.
TEST_F(CloudPairingTest, TheStartUpComparisonWaitsForTheAccountsDevices) {
    startPeer("A-pad");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->connectedDevices(kService).size() == 1; }));
    // The device's sign-in names a hub that is not there yet.
    {
        std::lock_guard lock(a.mu);
        // The path names a socket that no hub listens on, so the device is signed in but cannot
        // learn who else is in the account.
        a.account = signIn(tessel::paths::runDir() / "cloudpairing-no-hub.sock", a.id, "Device " + a.id);
    }
    // Set up by hand because start() would sign the device in to the real hub.
    auto pa = CloudPairing::init(a.environment());
    ASSERT_TRUE(pa);
    pairings.push_back(pa);
    pa->registerWithCloudPairedDevicesIdentifiers({"uuid-1", "uuid-2"}, {"A-pad", "Z-gone"});
    // Waiting for the pending flag shows that the comparison was reached and put off. Without it,
    // the two checks for zero below could pass merely because nothing had run yet.
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        bool pending = false;
        pa->queue()->sync([&] { pending = pa->startupComparisonPending(); });
        return pending;
    }));
    EXPECT_EQ(a.count(a.unpairedCloud, "A-pad"), 0u);
    EXPECT_EQ(a.count(a.unpairedCloud, "Z-gone"), 0u);

    // Its hub comes: the account's devices with it.
    {
        std::lock_guard lock(a.mu);
        // Only the hub path changes. The running service picks it up by asking for the account
        // again, so no second registration is made.
        a.account = signIn(hubPath, a.id, "Device " + a.id);
    }
    ASSERT_TRUE(tessel::testing::waitFor([&] { return a.count(a.unpairedCloud, "Z-gone") == 1; }));
    pa->queue()->sync([] {});
    EXPECT_EQ(a.count(a.unpairedCloud, "A-pad"), 0u);
    std::string uuid;
    pa->queue()->sync([&] {
        for (const auto& d : pa->associatedDevices()) uuid = d->peerRelayDevice().nsuuid;
    });
    EXPECT_EQ(uuid, "uuid-1");
}

// ---- Messages a responder receives from the test as initiator ---------------------------------

class CloudPairingResponder : public CloudPairingTest {
protected:
    void SetUp() override {
        CloudPairingTest::SetUp();
        // The test is "Z-initiator", greater than the device's identifier.
        startPeer("Z-initiator");
        pairing = start(side);
        // The device opens as responder with a SecurityRequest.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return !peer.inner(kVersion1, kSecurityRequest).empty(); }));
        // Each case of this fixture starts from this known state, which several of them later
        // check to be unchanged.
        ASSERT_TRUE(waitState(*pairing, "Z-initiator", "security request"));
    }
    // Builds a new dictionary on each call, so a case can spoil its copy without touching the next
    // one.
    prim::Ref<prim::Dictionary> request() {
        LocalIdentity me;
        me.deviceName = "Peer";
        me.publicAddress = "0A:0B:0C:0D:0E:0F";
        return openingMessage(kPairingRequest, me);
    }
    void TearDown() override {
        // This reference has to go first. Otherwise the base class would empty its list and the
        // pairing would still be alive.
        pairing.reset();
        CloudPairingTest::TearDown();
        side.queue->sync([] {});
    }
    // The device under test is "A-pad", the smaller identifier, which makes it the responder to
    // "Z-initiator".
    Side& side = b;
    std::shared_ptr<CloudPairing> pairing;
};

TEST_F(CloudPairingResponder, AVersion1ExchangeStoresThePeersAndTheOwnKeys) {
    sendFromPeer("A-pad", envelope(kVersion1, request()));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !peer.inner(kVersion1, kPairingResponse).empty(); }));
    // Kept because the rest of the exchange builds on it: the key distribution is made from this
    // response, and the keys it hands out are compared with those stored.
    auto response = peer.inner(kVersion1, kPairingResponse)[0];
    LocalIdentity peerIdentity;
    peerIdentity.deviceName = "Peer";
    peerIdentity.publicAddress = "0A:0B:0C:0D:0E:0F";
    // nullopt is the answer for a valid message; otherwise validateMessage gives the reason for
    // refusal.
    EXPECT_EQ(validateMessage(*response, peerIdentity), std::nullopt);
    EXPECT_EQ(stateOf(*pairing, "Z-initiator"), "pairing response");
    EXPECT_EQ(side.eventsOf(kMetricsEventCloudPairingInitiated).size(), 1u);
    // The test's own keys, and the device's handed back.
    KeyMaterial mine;
    // Each key is filled with a value of its own, so a mix-up between them would show in the
    // stored set.
    mine.er.fill(9);
    mine.irk.fill(0x22);
    mine.dhk.fill(3);
    auto keys = keyDictionary({kEncryptionKeys, kIdentityKeys}, 16, mine, nullptr);
    sendFromPeer("A-pad", envelope(kVersion1, keyDistribution(peerIdentity, *response, keys)));
    ASSERT_TRUE(waitState(*pairing, "Z-initiator", "paired"));
    ASSERT_EQ(side.storedCount(), 1u);
    const auto& set = side.stored[0].second;
    // Remote entries must be the keys the test sent, local ones those the device itself handed out
    // in its response. Swapping the two would leave both ends with keys that do not match.
    EXPECT_EQ(keyOf(set, kLeKeyRemoteLtk), keys->getData(kLtk)->vector());
    EXPECT_EQ(keyOf(set, kLeKeyRemoteEdiv), keys->getData(kEdiv)->vector());
    EXPECT_EQ(keyOf(set, kLeKeyLocalEdiv), response->getDict(kRequestedKeys)->getData(kEdiv)->vector());
    EXPECT_EQ(keyOf(set, kLeKeyRemoteIrk), std::vector<uint8_t>(16, 0x22));
}

TEST_F(CloudPairingResponder, MalformedRequestsAreRejectedAndChangeNothing) {
    using Edit = std::function<void(prim::Dictionary&)>;
    // Each edit spoils one field of an otherwise valid request, so the reason that comes back can
    // only be about that field.
    struct Case {
        Edit edit;
        std::string reason;
    } cases[] = {
        {[](prim::Dictionary& m) { m.set(kDeviceName, ""); }, "No friendly name specified"},
        {[](prim::Dictionary& m) { m.set(kPublicAddress, "zz"); }, "Invalid public address (zz)"},
        {[](prim::Dictionary& m) { m.set(kEncryptionType, "Plain"); }, "Invalid encryption type (Plain)"},
        {[](prim::Dictionary& m) { m.set(kRequestedKeyLength, 7); }, "Invalid requested key length (7)"},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        auto m = request();
        c.edit(*m);
        sendFromPeer("A-pad", envelope(kVersion1, m));
        ++n;
        // Failures are never removed from the recorder, so the wait is for the running total.
        // Reaching exactly n ties the latest failure to this case.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return peer.inner(kVersion1, kPairingFailure).size() == n; }));
        EXPECT_EQ(peer.inner(kVersion1, kPairingFailure).back()->getString(kFailureReason), std::optional(c.reason));
    }
    EXPECT_EQ(stateOf(*pairing, "Z-initiator"), "security request");
    // Each refusal is also reported as one event, so the count equals the number of cases.
    EXPECT_EQ(side.eventsOf(kMetricsEventCloudPairingPairFailure).size(), n);
    EXPECT_TRUE(peer.inner(kVersion1, kPairingResponse).empty());
}

TEST_F(CloudPairingResponder, MessagesOfTheWrongRoleStateOrVersionAreDropped) {
    // The device's answers to the peer (the SecurityRequest it opened with,
    // which it may send again, is none).
    auto answers = [&] {
        // Adds up three answer types in two versions. SecurityRequest is left out because the
        // device may send it unasked.
        size_t n = 0;
        for (const char* version : {kVersion1, kVersion2})
            for (const char* type : {kPairingResponse, kPairingFailure, kKeyDistribution})
                n += peer.inner(version, type).size();
        return n;
    };
    // The drain covers only what has reached the queue by now, so a message still on its way is
    // not judged here. The count at the end of the test, after a request that is answered, settles
    // it for all of them.
    auto dropped = [&](const prim::Ref<prim::Dictionary>& envelopeToSend) {
        sendFromPeer("A-pad", envelopeToSend);
        pairing->queue()->sync([] {});
        return answers() == 0;
    };
    // A responder never answers a SecurityRequest or a PairingResponse.
    EXPECT_TRUE(dropped(envelope(kVersion1, openingMessage(kSecurityRequest, LocalIdentity{"Peer", "0A:0B:0C:0D:0E:0F"}))));
    // Version 2 of another type hides a valid version 1 part.
    auto both = envelope(kVersion1, request());
    // With both parts present the version 2 part is the one looked at. A responder has no answer
    // to a PairingFailure, and the good request beside it is not used as a fallback.
    both->set(kVersion2, pairingFailure("x"));
    EXPECT_TRUE(dropped(both));
    auto none = prim::Dictionary::make();
    // The outer type is right, but there is no part of either version to read.
    none->set(kMessageType, kCloudPairing);
    EXPECT_TRUE(dropped(none));
    auto foreign = envelope(kVersion1, request());
    // The content is a valid request, but the outer type does not belong to cloud pairing.
    foreign->set(kMessageType, "Chat");
    EXPECT_TRUE(dropped(foreign));
    // A valid KeyDistribution outside state 3 is dropped (an invalid one is
    // refused first: the message is validated before the state is looked at).
    KeyMaterial keys;
    // Real key values make the message pass validation, so it is the state that gets it dropped.
    // The request stands in for a response, which the device has not sent in this state.
    keys.er.fill(9);
    keys.irk.fill(0x22);
    keys.dhk.fill(3);
    EXPECT_TRUE(dropped(envelope(kVersion1, keyDistribution(LocalIdentity{"Peer", "0A:0B:0C:0D:0E:0F"}, *request(),
                                                            keyDictionary({kEncryptionKeys, kIdentityKeys}, 16, keys,
                                                                          nullptr)))));
    EXPECT_EQ(stateOf(*pairing, "Z-initiator"), "security request");
    // A later valid request still gets its answer: nothing was stuck. By
    // then the messages before it have come, and none was answered.
    sendFromPeer("A-pad", envelope(kVersion1, request()));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !peer.inner(kVersion1, kPairingResponse).empty(); }));
    pairing->queue()->sync([] {});
    // Exactly one answer, the one to the last request: a late reply to an earlier message would
    // make it two.
    EXPECT_EQ(answers(), 1u) << "a message that should be dropped was answered";
}

TEST_F(CloudPairingResponder, AnUnpairCommandUnpairsByCloudIdentifierElseByAddress) {
    auto unpair = prim::Dictionary::make();
    unpair->set(kMessageType, kUnpairCommand);
    unpair->set(kDeviceName, "Peer");
    unpair->set(kPublicAddress, "0A:0B:0C:0D:0E:0F");
    sendFromPeer("A-pad", envelope(kVersion1, unpair));
    // Found by its cloud identifier, so the address is not needed, and the record's state stays as
    // it was.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return side.count(side.unpairedCloud, "Z-initiator") == 1; }));
    EXPECT_EQ(stateOf(*pairing, "Z-initiator"), "security request");
    // Not found by identifier: by address, and the state goes back to none.
    {
        std::lock_guard lock(side.mu);
        // From here the cloud identifier is unknown and the address leads to a UUID, so the same
        // command has to take the second way.
        side.unpairCloudAnswer = false;
        side.trackedUuid = "uuid-of-peer";
    }
    sendFromPeer("A-pad", envelope(kVersion1, unpair));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return side.count(side.unpairedDevices, "uuid-of-peer") == 1; }));
    EXPECT_TRUE(waitState(*pairing, "Z-initiator", "none"));
    // Without a name it is refused.
    unpair->set(kDeviceName, "");
    sendFromPeer("A-pad", envelope(kVersion1, unpair));
    // No failure was received before this, so the first one in the list belongs to the command
    // without a name.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !peer.inner(kVersion1, kPairingFailure).empty(); }));
    EXPECT_EQ(peer.inner(kVersion1, kPairingFailure)[0]->getString(kFailureReason),
              std::optional<std::string>("No friendly name specified"));
}

TEST_F(CloudPairingResponder, AShortKeyInInitiatorKeysStoresNothing) {
    LocalIdentity me{"Peer", "0A:0B:0C:0D:0E:0F"};
    auto keys = prim::Dictionary::make();
    // One byte short of a full public key. The nonce and the IRK have their full 16 bytes, so only
    // this key can be what stops the pairing.
    keys->set(kCloudPublicKey, prim::Data::make(std::vector<uint8_t>(63, 1)));
    keys->set(kCloudNonce, prim::Data::make(std::vector<uint8_t>(16, 2)));
    keys->set(kIrk, prim::Data::make(std::vector<uint8_t>(16, 3)));
    sendFromPeer("A-pad", envelope(kVersion2, version2Message(kInitiatorPairingKeys, me, "1", keys)));
    // The responder answers with its own keys, but stores nothing.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !peer.inner(kVersion2, kResponderPairingKeys).empty(); }));
    // Keys are stored after the answer goes out, so the queue is drained before concluding that
    // nothing was stored.
    pairing->queue()->sync([] {});
    EXPECT_EQ(side.storedCount(), 0u);
    // The device got as far as its answer and stays there; it does not become "paired" with keys
    // it could not use.
    EXPECT_EQ(stateOf(*pairing, "Z-initiator"), "pairing response");
}

TEST_F(CloudPairingResponder, InitiatorKeysOlderThanTheLastExchangeAreDropped) {
    LocalIdentity me{"Peer", "0A:0B:0C:0D:0E:0F"};
    KeyMaterial mine;
    // A real key pair is needed here: the device derives keys from the public half, and made-up
    // bytes need not be a valid point.
    ASSERT_EQ(LE_SMP_Crypto_GenerateKeyPair(mine.publicKey.data(), mine.privateKey.data()), ZB_OK);
    auto keys = keyDictionary({kPublicKeys, kIdentityKeys}, 16, mine, nullptr);
    // The same message is sent three times, so what differs between the attempts is the device's
    // clock alone.
    auto ipk = envelope(kVersion2, version2Message(kInitiatorPairingKeys, me, "1", keys));
    sendFromPeer("A-pad", ipk);
    ASSERT_TRUE(waitState(*pairing, "Z-initiator", "paired"));
    // Again in the same run: the saved time is not newer, it passes.
    sendFromPeer("A-pad", ipk);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return peer.inner(kVersion2, kResponderPairingKeys).size() == 2; }));
    // The keys are stored after the answer is sent.
    pairing->queue()->sync([] {});
    EXPECT_EQ(side.storedCount(), 2u);
    // A saved time after the current one: dropped, nothing answered or stored.
    side.now = 10;
    // The exchanges above were saved at tick 1000. On the second send 1000 was not later than
    // 1000, so it passed; now the clock says 10, the saved 1000 lies ahead of it, and the message
    // is dropped.
    sendFromPeer("A-pad", ipk);
    // A message after it, which the device answers: the two arrive in order.
    auto unnamed = prim::Dictionary::make();
    // An unpair command without a device name is refused with a PairingFailure. That reply marks
    // the point at which the dropped message must have been handled.
    unnamed->set(kMessageType, kUnpairCommand);
    sendFromPeer("A-pad", envelope(kVersion1, unnamed));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !peer.inner(kVersion1, kPairingFailure).empty(); }));
    EXPECT_EQ(peer.inner(kVersion2, kResponderPairingKeys).size(), 2u);
    EXPECT_EQ(side.storedCount(), 2u);
}

// ---- Accounts and devices ---------------------------------------------------------------------

peerrelay::PeerRelayDevice device(const std::string& id, const std::string& model, bool nimbra = true,
                                  bool defaultPaired = false) {
    // The defaults give a peer the filter accepts. The last two parameters each make it ineligible
    // in one way.
    peerrelay::PeerRelayDevice d;
    d.identifier = d.uniqueID = id;
    d.name = "Device " + id;
    d.modelIdentifier = model;
    d.supportsNimbraPairing = nimbra;
    d.isDefaultPairedDevice = defaultPaired;
    return d;
}

TEST(CloudPairingDevices, TheFilterKeepsOnlyEligiblePeers) {
    // Device "3" does not support the pairing, "4" is a default paired device and the fifth has no
    // identifier, so these are kept for no class. "6" shows that a model counts as a phone by the
    // word within it, in lower case too: like "1" it is dropped on a watch.
    const std::vector<peerrelay::PeerRelayDevice> devices = {
        device("1", "KestrelPhone9,1"), device("2", "Watch5,2"),       device("3", "Pad1,1", false),
        device("4", "Pad1,1", true, true), device("", "Pad1,1"),        device("6", "smartphone-like"),
    };
    struct Case {
        const char* deviceClass;
        std::vector<std::string> kept;
    } cases[] = {
        {"Watch", {"2"}},         // phones are never associated on a watch
        {"Kestrel", {"1", "6"}},  // watches never on a phone
        {"Pad", {"1", "2", "6"}}, // other classes take both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceClass);
        Side side("A", "00:11:22:33:44:55");
        auto env = side.environment();
        const std::string cls = c.deviceClass;
        // The text is captured by value, so the function does not depend on a variable of the
        // loop.
        env.deviceClass = [cls] { return std::optional<std::string>(cls); };
        auto p = CloudPairing::init(env);
        ASSERT_TRUE(p);
        std::vector<std::string> kept;
        // The filter works on an object that is only initialised; no service or registration is
        // needed. Its result keeps the order of the input.
        for (const auto& d : p->filteredDevicesForPeerRelayDevices(devices)) kept.push_back(d->peerRelayDevice().uniqueID);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(CloudPairingDevices, InitIsRefusedWithoutLeOrAddressAndNamesTheDevice) {
    Side side("A", "00:11:22:33:44:55");
    auto env = side.environment();
    env.supportsLe = [] { return false; };
    EXPECT_FALSE(CloudPairing::init(env));
    // Each part starts from a fresh environment, so one thing is missing at a time and an earlier
    // change cannot be the cause of the refusal.
    env = side.environment();
    env.readLocalAddress = [](uint8_t*) { return false; };
    EXPECT_FALSE(CloudPairing::init(env));
    env = side.environment();
    env.userAssignedDeviceName = [] { return std::optional<std::string>(); };
    auto p = CloudPairing::init(env);
    ASSERT_TRUE(p);
    // Without a name given by the user the device falls back to this one; a missing name is no
    // reason to refuse.
    EXPECT_EQ(p->localDeviceName(), "Tessel Device");
    EXPECT_EQ(p->publicAddress(), "00:11:22:33:44:55");
    // A manager whose object was refused does nothing.
    env.supportsLe = [] { return false; };
    // The manager is still built, but holds no pairing object. Its calls must cope with that, and
    // the account status reads as false.
    CloudPairingManager off(env);
    EXPECT_FALSE(off.cloudPairing());
    off.registerPairedDevices({{"u", "i"}});
    off.statedump();
    EXPECT_FALSE(off.getAccountStatus());
}

TEST(CloudPairingDevices, RecordsSurviveWhileTheirPeerStays) {
    Side side("A", "00:11:22:33:44:55");
    auto p = CloudPairing::init(side.environment());
    ASSERT_TRUE(p);
    // Creating a record here does not add it to the associated devices, which is why the lookup
    // without creation below finds nothing.
    auto first = p->deviceForPeerRelayDeviceCreateNew(device("P", "Pad1,1"), true);
    EXPECT_FALSE(p->deviceForPeerRelayDeviceCreateNew(device("P", "Pad1,1"), false)); // not in any list
    p->serviceDevicesChanged({device("P", "Pad1,1")});
    auto kept = p->associatedDevices().at(0);
    kept->setState(kCloudStatePaired);
    // A new device list must reuse the record of a peer that is still in it. Otherwise each change
    // in the account would lose the peer's state and pair it again.
    p->serviceDevicesChanged({device("P", "Pad1,1"), device("Q", "Pad1,1")});
    EXPECT_EQ(p->associatedDevices().at(0), kept);
    EXPECT_EQ(p->associatedDevices().at(0)->stateString(), "paired");
    // Gone and back: a new record in state 0.
    p->serviceDevicesChanged({device("Q", "Pad1,1")});
    p->serviceDevicesChanged({device("P", "Pad1,1"), device("Q", "Pad1,1")});
    EXPECT_EQ(p->associatedDevices().at(0)->stateString(), "none");
    // The test still holds the old record, so its memory cannot have been reused, and a different
    // pointer really means a new record.
    EXPECT_NE(p->associatedDevices().at(0), kept);
    (void)first;
}

TEST(CloudPairingDevices, TheAccountChoiceFollowsTheReportedAccounts) {
    Side side("A", "00:11:22:33:44:55");
    auto p = CloudPairing::init(side.environment());
    ASSERT_TRUE(p);
    auto make = [](const char* login, bool active, bool canSend) {
        auto a = std::make_shared<peerrelay::PeerRelayAccount>();
        a->loginID = login;
        a->isActive = active;
        a->canSend = canSend;
        return peerrelay::PeerRelayAccountRef(a);
    };
    auto one = make("one", true, true), two = make("two", true, true);
    // "off" is not active and "mute" cannot send, which leaves "one" and "two". The later one
    // wins.
    p->updateActiveAccount({make("off", false, true), one, make("mute", true, false), two});
    EXPECT_EQ(p->account(), two); // the last active sending account
    // Only the change from here on matters, so the number of reports is taken as the base rather
    // than checked against a fixed value.
    const size_t reports = side.statuses.size();
    p->updateActiveAccount({two});
    EXPECT_EQ(side.statuses.size(), reports); // the same object: nothing reported
    // No account left: the uploaded-keys record is forgotten and false reported.
    side.preferences[kCloudUploadedKeysPreference] = prim::String::make("");
    p->updateActiveAccount({});
    EXPECT_FALSE(p->account());
    EXPECT_EQ(side.preferences.count(kCloudUploadedKeysPreference), 0u);
    ASSERT_FALSE(side.statuses.empty());
    EXPECT_FALSE(side.statuses.back());
}

TEST(CloudPairingDevices, RegistrationWaitsForTheSetupAssistant) {
    Side side("A", "00:11:22:33:44:55");
    auto env = side.environment();
    // These variables are captured by reference and declared before the pairing, so they outlive
    // the object that calls into them.
    std::function<void()> finished;
    std::atomic<int> services{0};
    env.firstRunNeedsToRun = [] { return std::optional<bool>(true); };
    env.watchFirstRunFinished = [&](std::function<void()> f) { finished = std::move(f); };
    // The original function is kept and called from the new one, so creations are counted while
    // the service still works.
    auto make = env.makeService;
    env.makeService = [&services, make] {
        ++services;
        return make();
    };
    auto p = CloudPairing::init(env);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->buddyComplete());
    p->registerWithCloudPairedDevicesIdentifiers({"u1"}, {"i1"});
    // A second registration during the wait replaces the first one; the two are not merged.
    p->registerWithCloudPairedDevicesIdentifiers({"u2"}, {"i2"});
    p->queue()->sync([] {});
    // Not even a service may be made while the setup assistant is still to run.
    EXPECT_EQ(services.load(), 0);
    ASSERT_TRUE(finished);
    finished();
    // The last pair of lists is registered once: "i2" is not in the account.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return side.count(side.unpairedCloud, "i2") == 1; }));
    // "i1" is in no account either, so it would have been unpaired too if the first lists had been
    // kept.
    EXPECT_EQ(side.count(side.unpairedCloud, "i1"), 0u);
    EXPECT_TRUE(p->buddyComplete());
}

TEST(CloudPairingDevices, MultiUserModeRegistersNothing) {
    Side side("A", "00:11:22:33:44:55");
    auto env = side.environment();
    std::atomic<int> services{0};
    env.isMultiUser = [] { return true; };
    // A null service is enough here, because the test demands that this function is never called.
    env.makeService = [&services] {
        ++services;
        return std::shared_ptr<peerrelay::PeerRelayService>();
    };
    CloudPairingManager manager(env);
    manager.registerPairedDevices({{"uuid", "id"}});
    manager.cloudPairing()->queue()->sync([] {});
    EXPECT_EQ(services.load(), 0);
    std::vector<std::string> dump;
    manager.cloudPairing()->queue()->sync([&] { dump = manager.cloudPairing()->printDebug(); });
    // Without a service there is no account and no identifier, so both read "none", and no device
    // lines follow the heading.
    EXPECT_EQ(dump, (std::vector<std::string>{"statedump: ---------- Cloud Pairing Manager ----------",
                                              "statedump: Nimbra account: none", "statedump: PeerRelay identifier: none",
                                              "statedump: Associated devices:"}));
}

TEST(CloudPairingDevices, ReachabilityReachesTheClientUntilTheNotifierStops) {
    Side side("A", "00:11:22:33:44:55");
    auto env = side.environment();
    std::function<void(bool)> report;
    int stopped = 0;
    std::vector<bool> heard;
    // Keeps the function the pairing passes in, so the test can play the network monitor and
    // report changes itself.
    env.startReachability = [&](std::function<void(bool)> changed) {
        report = std::move(changed);
        return true;
    };
    env.stopReachability = [&] { ++stopped; };
    env.client.reachabilityChanged = [&](bool reachable) { heard.push_back(reachable); };
    auto p = CloudPairing::init(env);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->startNotifier());
    ASSERT_TRUE(report);
    report(true);
    report(false);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    p->stopNotifier();
    p->stopNotifier(); // once only: there is no monitor now
    EXPECT_EQ(stopped, 1);
    // Without a monitor the notifier answers false.
    env.startReachability = [](std::function<void(bool)>) { return false; };
    // The pairing lives only for this expression, which is enough, as the answer comes straight
    // back.
    EXPECT_FALSE(CloudPairing::init(env)->startNotifier());
}

// ---- The cloud database -----------------------------------------------------------------------

TEST(CloudPairingDatabase, PublicKeysAreUploadedOncePerRunAndIdentifier) {
    Side side("A", "00:11:22:33:44:55");
    auto p = CloudPairing::init(side.environment());
    ASSERT_TRUE(p);
    // Builds the argument of the daemon's message, which says whether encryption can be used. The
    // keys go up only when it is true.
    auto support = [](bool on) {
        auto args = prim::Dictionary::make();
        args->set("kEncryptionSupport", on);
        return args;
    };
    p->handleDaemonMessage("EncryptionSupport", support(false));
    EXPECT_EQ(side.count(side.daemonMessages, "uploadPeerRelayKeys"), 0u);
    p->handleDaemonMessage("EncryptionSupport", support(true));
    EXPECT_EQ(side.count(side.daemonMessages, "uploadPeerRelayKeys"), 1u);
    // Again, unconfirmed: nothing more.
    p->handleDaemonMessage("EncryptionSupport", support(true));
    // Asking is remembered within the run even before the upload is confirmed, so a repeated
    // message does not send the keys twice.
    EXPECT_EQ(side.count(side.daemonMessages, "uploadPeerRelayKeys"), 1u);
    // The confirmation marks it across runs and reads the accessory zone later.
    p->handleDaemonMessage("uuidUploaded", nullptr);
    // Only the confirmation writes the preference, so an upload that was never confirmed is tried
    // again in the next run.
    ASSERT_TRUE(prim::cast<prim::String>(side.preferences[kCloudUploadedKeysPreference]));
    // The read of the zone was put off, not done at once; this releases the delays of up to 39000
    // ms.
    side.runDelayed(39000);
    p->queue()->sync([] {});
    EXPECT_EQ(side.count(side.daemonMessages, "readSecuredAccessoryZone"), 1u);
    // Zone lost clears both marks; the next support uploads again.
    p->handleDaemonMessage(kCloudZoneLost, nullptr);
    EXPECT_EQ(side.preferences.count(kCloudUploadedKeysPreference), 0u);
    p->handleDaemonMessage("EncryptionSupport", support(true));
    EXPECT_EQ(side.count(side.daemonMessages, "uploadPeerRelayKeys"), 2u);
    // A mark of another run with this identifier: nothing is sent.
    Side next("A", "00:11:22:33:44:55");
    next.preferences[kCloudUploadedKeysPreference] = prim::String::make("");
    // A second Side with the same identifier plays a later start: nothing is remembered in memory,
    // and only the preference says that the keys were uploaded.
    auto q = CloudPairing::init(next.environment());
    q->handleDaemonMessage("EncryptionSupport", support(true));
    EXPECT_EQ(next.count(next.daemonMessages, "uploadPeerRelayKeys"), 0u);
}

TEST(CloudPairingDatabase, AccessoryKeyFetchesAreHeldToOnePer20Seconds) {
    Side side("A", "00:11:22:33:44:55");
    auto p = CloudPairing::init(side.environment());
    ASSERT_TRUE(p);
    p->handleArkletFetch();
    // The fetch itself is delayed. The limit of 2000 releases it but leaves the reset, which has
    // the longer delay, in the list.
    side.runDelayed(2000);
    p->queue()->sync([] {});
    p->handleArkletFetch(); // 5 s later: the first is still being processed
    side.runDelayed(2000);
    p->queue()->sync([] {});
    // The second call came before the reset had run, so it added no request.
    EXPECT_EQ(side.requestedAccessoryKeys.load(), 1);
    // The tick count never moves in this test, so it is this delayed work, not a look at the
    // clock, that allows the next fetch.
    side.runDelayed(20000); // the reset
    p->queue()->sync([] {});
    p->handleArkletFetch();
    side.runDelayed(2000);
    p->queue()->sync([] {});
    EXPECT_EQ(side.requestedAccessoryKeys.load(), 2);
}

TEST(CloudPairingDatabase, DaemonMessagesActOnlyWithTheirArguments) {
    Side side("A", "00:11:22:33:44:55");
    auto env = side.environment();
    int missing = 0, signIn = 0;
    env.client.masterKeysMissing = [&] { ++missing; };
    env.client.signInStatusChanged = [&](bool) { ++signIn; };
    auto p = CloudPairing::init(env);
    ASSERT_TRUE(p);
    // Three ways to have nothing to act on: a dictionary without the needed key, no dictionary at
    // all, and a message name that is not known. None may reach the client.
    p->handleDaemonMessage("MasterKeysNotAvailable", prim::Dictionary::make());
    p->handleDaemonMessage("SignInStatusChanged", nullptr);
    p->handleDaemonMessage("Unknown", nullptr);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(signIn, 0);
    auto args = prim::Dictionary::make();
    // One dictionary carries both arguments. Each message picks out its own key, so each callback
    // is called once.
    args->set("kMasterKeyBlob", prim::Data::make(std::vector<uint8_t>{2}));
    args->set("kSignInStatus", true);
    p->handleDaemonMessage("MasterKeysNotAvailable", args);
    p->handleDaemonMessage("SignInStatusChanged", args);
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(signIn, 1);
}

// The daemon's own environment keeps the uploaded-keys mark in the cloud
// preference domain: what it sets it reads back, a flushed value is in the
// domain's file for the next start, a value the file cannot hold is refused,
// and a removal takes it out of both.
TEST(CloudPairingSystemEnvironment, PreferencesReachTheDomainFile) {
    // This case works on a real preference file, so values left from an earlier run are removed
    // first; the check for an unset value below depends on it.
    ASSERT_NO_FATAL_FAILURE(testing::removeAllKeys("com.corvex.Shoalkit.cloud"));
    const auto file = tessel::paths::prefsDir() / "com.corvex.Shoalkit.cloud.plist";
    // Reads the file directly and not through the environment, which could answer from memory. A
    // file that is missing or unreadable, or holds no dictionary, counts as having no value.
    auto onDisk = [&]() -> std::optional<std::string> {
        auto read = prim::readPlistFile(file);
        auto dict = read ? prim::cast<prim::Dictionary>(*read) : nullptr;
        return dict ? dict->getString(kCloudUploadedKeysPreference) : std::nullopt;
    };
    auto readBack = [](const CloudPairingEnvironment& env) -> std::optional<std::string> {
        auto text = prim::cast<prim::String>(env.readPreference(kCloudUploadedKeysPreference));
        return text ? std::optional<std::string>(text->value()) : std::nullopt;
    };
    // The real environment, unlike the one of Side that keeps its preferences in a map.
    const CloudPairingEnvironment env = CloudPairingEnvironment::system();
    ASSERT_TRUE(env.readPreference && env.setPreference);
    EXPECT_EQ(readBack(env), std::nullopt);

    ASSERT_TRUE(env.setPreference(kCloudUploadedKeysPreference, prim::String::make("cloud-1"), true));
    EXPECT_EQ(readBack(env), "cloud-1");
    EXPECT_EQ(onDisk(), "cloud-1") << "a flushed value is in the file";

    // Set without a flush. The file is not checked here; the check after the refused value shows
    // it still at "cloud-1".
    ASSERT_TRUE(env.setPreference(kCloudUploadedKeysPreference, prim::String::make("cloud-2"), false));
    EXPECT_EQ(readBack(env), "cloud-2") << "the process sees its change before the flush";

    // A value no property list can hold is refused, and the last one stays.
    EXPECT_FALSE(env.setPreference(kCloudUploadedKeysPreference, prim::String::make(std::string("bad\0id", 6)), true));
    // The string was built with an explicit length of 6, or it would have ended at the zero byte
    // as a plain "bad". The refusal leaves the unflushed "cloud-2" in place.
    EXPECT_EQ(readBack(env), "cloud-2");
    // Though the refused call asked for a flush, it did not write the waiting "cloud-2" either.
    EXPECT_EQ(onDisk(), "cloud-1") << "nothing of the refused value was written";

    // A null value removes the key, and the flush carries the removal to the file, where the old
    // "cloud-1" would otherwise come back at the next start.
    ASSERT_TRUE(env.setPreference(kCloudUploadedKeysPreference, nullptr, true));
    EXPECT_EQ(readBack(env), std::nullopt);
    EXPECT_EQ(onDisk(), std::nullopt) << "a flushed removal leaves the file without it";
}

} // namespace
} // namespace kelp
