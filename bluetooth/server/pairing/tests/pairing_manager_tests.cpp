// The pairing manager's requests, answers, time-outs, failures and
// cancellation, with a recording agent in place of the sessions' one, over
// the stack's security manager on HCI's fake transport.
#include "bluetooth/server/pairing/pairing_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/pairing/tests/stack_replies.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {
using namespace pairing_test;

// Records what the manager asks; the requests answer `requestStatus`.
struct RecordingAgent : PairingAgent {
    // Points to the fixture's list, so the recorded calls outlast the agent, which the manager may
    // destroy in the middle of a test.
    std::vector<std::string>* calls;
    // Zero leaves the request pending for an answer. Any other value says that the agent could not
    // ask: with 106 the manager refuses the request and completes the pairing with 165.
    int32_t requestStatus = 0;
    PinCode cached;
    bool hasCached = false;
    // Counts by PIN alone and ignores the device. Looking up a PIN that was never tried adds it
    // with 0, which is the right answer for it.
    std::map<PinCode, uint32_t> tries;
    explicit RecordingAgent(std::vector<std::string>* c) : calls(c) {}
    int32_t unregisterCallbacks(uint64_t) override { return 0; }
    int32_t attemptStarted(Device*) override {
        calls->push_back("started");
        return 0;
    }
    int32_t attemptComplete(int32_t result) override {
        calls->push_back("complete " + std::to_string(result));
        return 0;
    }
    int32_t requestPinCode() override {
        calls->push_back("pin");
        return requestStatus;
    }
    int32_t requestUserConfirmation(int32_t value, bool numeric) override {
        calls->push_back("confirm " + std::to_string(value) + (numeric ? " numeric" : ""));
        return requestStatus;
    }
    int32_t requestPasskeyDisplay(uint32_t passkey) override {
        calls->push_back("passkey " + std::to_string(passkey));
        return requestStatus;
    }
    // Without a cached PIN the status is 1 and `out` keeps its value, so the manager has to ask
    // through requestPinCode.
    int32_t getCachedPinCode(Device*, PinCode* out) override {
        if (!hasCached) return 1;
        *out = cached;
        return 0;
    }
    uint32_t getPinCodeTries(Device*, const PinCode& pin) override { return tries[pin]; }
    void countPinCodeTry(Device*, const PinCode& pin) override { ++tries[pin]; }
    // The manager puts this text between the braces of its own status, tabs and newline included;
    // TheStatusText compares the result letter by letter.
    std::string statedump() override { return "\t\tfStarted: YES\n"; }
};

// Makes every agent of these tests with the same call list. Handles count up from 0x10001, so none
// is 0, the fixture's mark for "no agent".
struct Host : PairingAgentHost {
    std::vector<std::string>* calls;
    RecordingAgent* last = nullptr;
    uint64_t next = 0x10001;
    explicit Host(std::vector<std::string>* c) : calls(c) {}
    std::unique_ptr<PairingAgent> makeAgent() override {
        auto agent = std::make_unique<RecordingAgent>(calls);
        last = agent.get();
        return agent;
    }
    uint64_t createHandle(uint64_t) override { return next++; }
    void releaseHandle(uint64_t) override {}
    uint64_t ownerOf(uint64_t) override { return 0x10000; }
    std::string sessionName(uint64_t) override { return "test"; }
};

// Adds a condition variable to the plain record, because time-outs and delayed unpairings are
// reported from another thread, some time after the test's own call has returned.
struct Completions : PairingListener {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<Device*, uint32_t>> completed, unpaired;
    int started = 0;
    void pairingStarted(Device*) override {
        std::lock_guard<std::mutex> g(m);
        ++started;
    }
    void pairingCompleted(Device* d, uint32_t status) override {
        std::lock_guard<std::mutex> g(m);
        completed.emplace_back(d, status);
        changed.notify_all();
    }
    void deviceUnpaired(Device* d, uint32_t result) override {
        std::lock_guard<std::mutex> g(m);
        unpaired.emplace_back(d, result);
        changed.notify_all();
    }
    // Waits for a total, not for n new entries: a completion that came before the call counts as
    // well, so none is missed. After 20 seconds without it the result is false.
    bool waitForCompletions(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return completed.size() >= n; });
    }
    bool waitForUnpaired(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return unpaired.size() >= n; });
    }
};

class PairingManagerTest : public StackRepliesFixture {
protected:
    void SetUp() override {
        StackRepliesFixture::SetUp();
        manager = PairingManager::instance();
        manager->setAgentHost(&host);
        PairingManager::Hooks hooks;
        // The hooks read the fixture's fields at the time of the call, so a test can change
        // `docked` or `outgoing` between two requests without setting the hooks again.
        hooks.isDockedAccessory = [this](Device*) { return docked; };
        hooks.isOutgoingConnection = [this](Device*) { return outgoing; };
        hooks.forceDisconnect = [this](Device*) { ++disconnects; };
        // True means that the accessory took the request, and the manager then puts off the
        // unpairing. False makes it unpair at once.
        hooks.requestEasyUnpair = [this](Device*) {
            ++easyRequests;
            return easyTaken;
        };
        // Runs on the root queue and not on the test's thread, hence the lock. A test syncs with
        // that queue before it reads `states`.
        hooks.setPairingState = [this](uint64_t v) {
            std::lock_guard<std::mutex> g(stateLock);
            states.push_back(v);
        };
        manager->setHooks(hooks);
        manager->start();
        manager->stackDidStart();
        manager->addListener(&listener);
        sent();
    }
    void TearDown() override {
        manager->removeListener(&listener);
        if (agentHandle) manager->destroyAgent(agentHandle);
        manager->stackWillStop();
        manager->stop();
        manager->setHooks({});
        manager->setAgentHost(nullptr);
        // The manager outlives the test, so a delay of 50 or 10 set by one test would otherwise
        // hold for the next. The first value is the time-out of a request, the second the wait of
        // an easy unpairing.
        manager->setDelaysForTesting(30000, 500);
        // Notices posted to the root queue still name this case's hooks.
        GetRootQueue()->sync([] {});
        StackRepliesFixture::TearDown();
    }
    // The cast holds because Host::makeAgent makes nothing but RecordingAgent. The pointer is good
    // until destroyAgent is called with `agentHandle`.
    RecordingAgent* makeAgent() {
        PairingAgent* agent = nullptr;
        EXPECT_EQ(manager->createAgent(0x10000, &agent, &agentHandle), 0);
        return static_cast<RecordingAgent*>(agent);
    }
    // The request goes through the work queue; its answers are then sent.
    std::vector<uint16_t> afterRequest(const std::function<void()>& request) {
        request();
        manager->flushForTesting();
        return opcodes();
    }
    const uint8_t* address() { return device->getAddress().data(); }
    // A PIN code request of the device and what was sent for it.
    void request() {
        manager->pinCodeRequest(address(), 0);
        manager->flushForTesting();
        lastCommands = sent();
    }
    std::vector<Command> lastCommands;

    PairingManager* manager = nullptr;
    std::vector<std::string> calls;
    Host host{&calls};
    Completions listener;
    uint64_t agentHandle = 0;
    bool docked = false, outgoing = false;
    // Atomic because a delayed unpairing disconnects from the manager's queue while the test polls
    // the count.
    std::atomic<int> disconnects{0};
    bool easyTaken = false;
    int easyRequests = 0;
    std::mutex stateLock;
    std::vector<uint64_t> states;
};

// The automatic answers and the ones the agent is asked for, by request.
TEST_F(PairingManagerTest, RequestsAreAnsweredAutomaticallyOrByTheAgent) {
    enum Request { Pin, Confirm, Numeric, Passkey };
    struct Case {
        const char* what;
        bool agent, docked, outgoing;
        Request request;
        int32_t agentStatus;
        std::vector<uint16_t> commands;
        std::vector<std::string> agentCalls;
        std::vector<uint32_t> completions;
    };
    // An empty command list means that the request was left pending for the agent's answer. In the
    // last row the agent returns 106 from requestPinCode: the manager sends the negative reply,
    // tells the agent "complete 165" and gives the listeners 165. Without any agent the result is
    // 162. A docked or outgoing confirmation still tells the agent that a pairing started, but
    // does not ask it.
    const Case cases[] = {
        {"docked PIN: the default PIN", false, true, false, Pin, 0, {kPinReply}, {}, {}},
        {"docked confirmation: accepted", true, true, false, Confirm, 0, {kConfirmReply}, {"started"}, {}},
        {"no agent: PIN refused", false, false, false, Pin, 0, {kPinNegativeReply}, {}, {162}},
        {"no agent: passkey display refused", false, false, false, Passkey, 0, {kPasskeyNegativeReply}, {}, {162}},
        {"outgoing confirmation: accepted", true, false, true, Confirm, 0, {kConfirmReply}, {"started"}, {}},
        {"outgoing numeric comparison: asked", true, false, true, Numeric, 0, {}, {"started", "confirm 123456 numeric"},
         {}},
        {"incoming confirmation: asked", true, false, false, Confirm, 0, {}, {"started", "confirm 123456"}, {}},
        {"PIN: asked", true, false, false, Pin, 0, {}, {"started", "pin"}, {}},
        {"passkey: shown", true, false, false, Passkey, 0, {}, {"started", "passkey 4242"}, {}},
        {"agent cannot ask: refused", true, false, false, Pin, 106, {kPinNegativeReply}, {"started", "pin", "complete 165"},
         {165}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        listener.completed.clear();
        docked = c.docked;
        outgoing = c.outgoing;
        // Set before the request is made, because the manager acts on the status as soon as the
        // agent returns it.
        if (c.agent) makeAgent()->requestStatus = c.agentStatus;
        const std::vector<uint16_t> commands = afterRequest([&] {
            switch (c.request) {
            case Pin: manager->pinCodeRequest(address(), 0); break;
            case Confirm: manager->userConfirmationRequest(address(), 0, 123456, false); break;
            case Numeric: manager->userConfirmationRequest(address(), 0, 123456, true); break;
            case Passkey: manager->passkeyDisplayRequest(address(), 4242); break;
            }
        });
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(calls, c.agentCalls);
        std::vector<uint32_t> results;
        for (auto& [d, r] : listener.completed) results.push_back(r);
        EXPECT_EQ(results, c.completions);
        // All rows use the same device, and a row that was asked leaves it pending. Cancelling
        // ends that record, and sent() drops the refusal that would otherwise count as the next
        // row's command.
        manager->cancelPendingAttempts();
        sent();
        // Rows without an agent leave the handle at 0 and have nothing to destroy.
        if (agentHandle) manager->destroyAgent(agentHandle);
        agentHandle = 0;
    }
}

TEST_F(PairingManagerTest, ADockedAccessoryGetsTheDefaultPinAndIgnoresAClientPin) {
    docked = true;
    request();
    ASSERT_EQ(lastCommands.size(), 1u);
    EXPECT_EQ(lastCommands[0].opcode, kPinReply);
    const std::vector<uint8_t>& params = lastCommands[0].params;
    // The reply holds six bytes of address, one byte of length and then the PIN. A PIN of four
    // digits therefore lies in bytes 7 to 10, and at least 11 bytes are needed.
    ASSERT_GE(params.size(), 7u + 4);
    EXPECT_EQ(params[6], 4) << "the PIN's length";
    EXPECT_EQ(std::string(params.begin() + 7, params.begin() + 11), "7351");
    EXPECT_EQ(manager->setPincode(device, PinCode("0000")), 0);
    EXPECT_TRUE(opcodes().empty()) << "the automatic answer stands";
}

// The docked accessories' PIN comes from the setting while it holds one;
// a value no PIN can be keeps the built-in one.
TEST_F(PairingManagerTest, TheDockedAccessoryPinIsASetting) {
    // The destructor runs even when an ASSERT leaves the test early. The settings are shared by
    // the whole process, so a value left behind would change the PIN in later tests.
    struct Restore {
        ~Restore() { DebugSettings::instance()->setString("PairingManager", "DockedAccessoryPin", ""); }
    } restore;
    docked = true;
    // The PIN is text and not a number, so "0042" keeps its leading zeros. The last setting has 17
    // characters, one more than the 16 a Bluetooth PIN can hold, and the built-in PIN is sent.
    const struct {
        const char* setting;
        const char* answered;
    } cases[] = {
        {"0042", "0042"},
        {"", "7351"},
        {"12345678901234567", "7351"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        DebugSettings::instance()->setString("PairingManager", "DockedAccessoryPin", c.setting);
        request();
        ASSERT_EQ(lastCommands.size(), 1u);
        EXPECT_EQ(lastCommands[0].opcode, kPinReply);
        const std::vector<uint8_t>& params = lastCommands[0].params;
        const size_t length = std::strlen(c.answered);
        ASSERT_GE(params.size(), 7u + length);
        EXPECT_EQ(params[6], length) << "the PIN's length";
        EXPECT_EQ(std::string(params.begin() + 7, params.begin() + 7 + long(length)), c.answered);
    }
}

TEST_F(PairingManagerTest, AClientPinAnswersOnceAndAShortOneIsRefused) {
    RecordingAgent* agent = makeAgent();
    // The cached PIN must be in place before the request, since the manager looks for one before
    // it asks.
    agent->cached = PinCode("2468");
    agent->hasCached = true;
    request();
    ASSERT_EQ(lastCommands.size(), 1u);
    EXPECT_EQ(lastCommands[0].opcode, kPinReply) << "the client's PIN, not yet tried";
    EXPECT_EQ(agent->tries[PinCode("2468")], 1u);
    calls.clear();
    // The first answer raised the count of "2468" to 1. A cached PIN is offered only while it is
    // untried, so a wrong one is not sent again and again.
    request();
    EXPECT_TRUE(lastCommands.empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"started", "pin"})) << "tried once: the agent is asked";

    // Three characters are too few. The client gets the error and the device a negative reply, so
    // the request does not stay open on the remote side.
    EXPECT_EQ(manager->setPincode(device, PinCode("123")), kPairingPinTooShort);
    EXPECT_EQ(opcodes(), std::vector<uint16_t>{kPinNegativeReply});
    agent->cached = PinCode("123");
    // After a PIN that was too short, the reported 10005 is replaced with kPairingShortPinFailed,
    // so that listeners can tell this cause from other failures.
    manager->pairingFailed(device, 10005);
    ASSERT_FALSE(listener.completed.empty());
    EXPECT_EQ(listener.completed.back().second, uint32_t(kPairingShortPinFailed));

    // The short PIN the agent keeps is not offered by itself.
    calls.clear();
    request();
    EXPECT_TRUE(lastCommands.empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"started", "pin"}));
    // The request just made is still waiting for its answer, so this PIN goes out at once. It is
    // counted like one that the manager took from the cache.
    EXPECT_EQ(manager->setPincode(device, PinCode("987654")), 0);
    EXPECT_EQ(opcodes(), std::vector<uint16_t>{kPinReply});
    EXPECT_EQ(agent->tries[PinCode("987654")], 1u) << "a PIN given is counted as tried";
}

TEST_F(PairingManagerTest, SspAnswersNeedAPendingRecord) {
    makeAgent();
    // Two errors are kept apart: kPairingAgentUnreachable when the device has no pending record,
    // and kPairingNothingToAnswer further down, when the record exists but its request was already
    // answered.
    EXPECT_EQ(manager->respondToSsp(device, 0), kPairingAgentUnreachable) << "nothing pending";
    afterRequest([&] { manager->userConfirmationRequest(address(), 0, 1, true); });
    EXPECT_EQ(manager->respondToSsp(device, 0), 0);
    EXPECT_EQ(opcodes(), std::vector<uint16_t>{kConfirmReply});
    EXPECT_EQ(manager->respondToSsp(device, 0), kPairingNothingToAnswer) << "answered already";
    // A new request for the same device opens its record to one more answer.
    afterRequest([&] { manager->userConfirmationRequest(address(), 0, 1, true); });
    // Any status but 0 refuses the pairing, here 7. The call itself returns 0 because the refusal
    // was delivered.
    EXPECT_EQ(manager->respondToSsp(device, 7), 0);
    EXPECT_EQ(opcodes(), std::vector<uint16_t>{kConfirmNegativeReply});
}

TEST_F(PairingManagerTest, AnUnansweredRequestTimesOutWith161) {
    // Set before the request, which starts its time-out with the delay that holds at that moment.
    manager->setDelaysForTesting(50, 500);
    makeAgent();
    afterRequest([&] { manager->userConfirmationRequest(address(), 0, 1, true); });
    ASSERT_TRUE(listener.waitForCompletions(1));
    EXPECT_EQ(listener.completed[0], std::make_pair(device, uint32_t(kPairingTimedOut)));
    // The listener may hear of the time-out before its work on the queue is over. The flush lets
    // that work end, so the negative reply and the removed record can be checked.
    manager->flushForTesting();
    EXPECT_EQ(opcodes(), std::vector<uint16_t>{kConfirmNegativeReply});
    EXPECT_FALSE(manager->isPending(device));
    EXPECT_EQ(manager->respondToSsp(device, 0), kPairingAgentUnreachable) << "gone with its time-out";
    // The notification is posted to the root queue. The sync returns after all that was posted
    // before it has run, and only then is `states` complete.
    GetRootQueue()->sync([] {});
    std::lock_guard<std::mutex> g(stateLock);
    EXPECT_EQ(states, std::vector<uint64_t>{1}) << "the pairing notification after the completion";
}

TEST_F(PairingManagerTest, ATimeOutAfterTheCompletionChangesNothing) {
    manager->setDelaysForTesting(50, 500);
    makeAgent();
    afterRequest([&] { manager->userConfirmationRequest(address(), 0, 1, true); });
    // The second argument tells the kind of keys: with 1 the record stays pending, with 0 it ends
    // and the listeners get status 0.
    manager->devicePaired(device, 1);
    EXPECT_TRUE(manager->isPending(device)) << "keys of the accessory pairing end no pairing";
    manager->devicePaired(device, 0);
    EXPECT_FALSE(manager->isPending(device));
    ASSERT_EQ(listener.completed.size(), 1u);
    EXPECT_EQ(listener.completed[0].second, 0u);
    // A second device's time-out, set later with the same delay, fires after
    // the first one's on the same queue.
    Device* other = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x00, 0x03}, true);
    afterRequest([&] { manager->userConfirmationRequest(other->getAddress().data(), 0, 1, true); });
    ASSERT_TRUE(listener.waitForCompletions(2));
    // By now the first device's time-out has fired too. Had it still acted, there would be an
    // entry for `device` with kPairingTimedOut besides the two expected ones.
    EXPECT_EQ(listener.completed.size(), 2u);
    EXPECT_EQ(listener.completed[1], std::make_pair(other, uint32_t(kPairingTimedOut)));
}

TEST_F(PairingManagerTest, CancellingRejectsEveryPendingDevice) {
    Device* other = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x00, 0x02}, true);
    makeAgent();
    // Both requests are queued before the flush, so two records are pending side by side, each
    // with its own device and reply.
    afterRequest([&] {
        manager->userConfirmationRequest(address(), 0, 1, true);
        manager->userConfirmationRequest(other->getAddress().data(), 0, 2, true);
    });
    EXPECT_EQ(manager->cancelPendingAttempts(), 0);
    EXPECT_EQ(opcodes(), (std::vector<uint16_t>{kConfirmNegativeReply, kConfirmNegativeReply}));
    ASSERT_EQ(listener.completed.size(), 2u);
    EXPECT_EQ(listener.completed[0], std::make_pair(device, uint32_t(kPairingTimedOut)));
    EXPECT_EQ(listener.completed[1], std::make_pair(other, uint32_t(kPairingTimedOut)));
    // The cancelling removed the record, so a failure reported late finds nothing to complete and
    // the count stays at 2.
    manager->pairingFailed(device, 10005);
    EXPECT_EQ(listener.completed.size(), 2u) << "no longer pending";
}

TEST_F(PairingManagerTest, WithTheStackStoppedRequestsAreRefusedAndNothingCompletes) {
    manager->stackWillStop();
    EXPECT_EQ(manager->cancelPendingAttempts(), kPairingNothingToAnswer);
    EXPECT_EQ(manager->finishUnpair(device), kPairingStackNotRunning);
    // While the stack runs, a PIN this short gives kPairingPinTooShort. The 0 shows that the call
    // returns before it looks at the length.
    EXPECT_EQ(manager->setPincode(device, PinCode("12")), 0) << "ignored";
    // No negative reply is sent either: with the stack stopped the request never reaches the work
    // that would answer it.
    manager->pinCodeRequest(address(), 0);
    EXPECT_TRUE(opcodes().empty()) << "dropped without a queue";
    EXPECT_TRUE(listener.completed.empty());
    EXPECT_NE(manager->statedump().find("\tfStackStarted: NO\n"), std::string::npos);
}

TEST_F(PairingManagerTest, StackStopCompletesPendingDevicesWith161) {
    makeAgent();
    afterRequest([&] { manager->userConfirmationRequest(address(), 0, 1, true); });
    manager->stackWillStop();
    // Checked without a wait or flush, since stackWillStop completes the pending devices before it
    // returns.
    ASSERT_EQ(listener.completed.size(), 1u);
    EXPECT_EQ(listener.completed[0].second, uint32_t(kPairingTimedOut));
}

TEST_F(PairingManagerTest, UnpairingRemovesTheKeyTellsListenersAndDisconnects) {
    // The elements that are not named are 0. The value does not matter here, as only the presence
    // of a key makes the device paired.
    const uint8_t key[16] = {5, 5, 5};
    ASSERT_EQ(SecurityManager::instance()->storeLinkKey(address(), LinkKeyRecord(key, 5), false), 0);
    // This device has no accessory-control service, so the unpairing is done within the call and
    // the checks can follow without a wait.
    manager->unpairDevice(device);
    EXPECT_FALSE(SecurityManager::instance()->isDevicePaired(device));
    ASSERT_EQ(listener.unpaired.size(), 1u);
    EXPECT_EQ(listener.unpaired[0], std::make_pair(device, 0u));
    EXPECT_EQ(disconnects, 1);
    // Finishing twice does no harm to the record: the second call succeeds, but the listeners are
    // not told again.
    EXPECT_EQ(manager->finishUnpair(device), 0) << "already unpaired";
    EXPECT_EQ(listener.unpaired.size(), 1u);
}

// A paired HID or Braille device, or one whose database entry has quirk 7,
// is answered with its stored PIN; any other device goes to the agent.
TEST_F(PairingManagerTest, APairedDeviceThatPairsAgainGetsItsStoredPin) {
    struct Case {
        const char* what;
        uint32_t services;
        bool quirk7, paired, storedPin;
        bool automatic;
    };
    // The last four rows each lack one condition of an automatic answer. 0x20 | 0x10 is 0x30: HID
    // has to be the only service, and one more sends the request to the agent.
    const Case cases[] = {
        {"paired HID", 0x20, false, true, true, true},
        {"paired Braille display", 0x2000, false, true, true, true},
        {"paired, quirk 7", 0x10, true, true, true, true},
        {"HID not paired", 0x20, false, false, true, false},
        {"HID and another service", 0x20 | 0x10, false, true, true, false},
        {"paired, neither HID nor quirk 7", 0x10, false, true, true, false},
        {"paired HID without a stored PIN", 0x20, false, true, false, false},
    };
    uint8_t last = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The seven rows use the last bytes 0x40 to 0x46, so services and quirks set on one device
        // do not carry over to another row.
        Device* d = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x01, last++}, true);
        ASSERT_NE(d, nullptr);
        for (uint32_t bit = 0; bit < 32; ++bit)
            if (c.services & (1u << bit)) d->setServiceSupport(1u << bit, kServiceSupportSupported, CurrentTime());
        if (c.quirk7) {
            DeviceDatabaseEntry entry;
            entry.quirk7 = true;
            d->addDeviceDatabaseEntry(entry);
        }
        const uint8_t key[16] = {9, 8, 7};
        if (c.paired) ASSERT_EQ(SecurityManager::instance()->storeLinkKey(d->getAddress().data(), LinkKeyRecord(key, 5), false), 0);
        if (c.storedPin) ASSERT_EQ(SecurityManager::instance()->setPinCode(d, PinCode("1357")), 0);
        makeAgent();
        // The stored key's completion notice has reached the agent.
        GetRootQueue()->sync([] {});
        // The root queue is emptied first and the manager's after it, so work that the one hands
        // to the other is done as well. Only then does clearing `calls` leave a list that shows
        // this row's request alone.
        manager->flushForTesting();
        calls.clear();
        manager->pinCodeRequest(d->getAddress().data(), 0);
        manager->flushForTesting();
        const std::vector<Command> commands = sent();
        if (c.automatic) {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].opcode, kPinReply);
            ASSERT_GE(commands[0].params.size(), 11u);
            EXPECT_EQ(commands[0].params[6], 4) << "the stored PIN's length";
            EXPECT_EQ(std::string(commands[0].params.begin() + 7, commands[0].params.begin() + 11), "1357");
            EXPECT_TRUE(calls.empty()) << "the agent is not involved";
        } else {
            EXPECT_TRUE(commands.empty());
            EXPECT_EQ(calls, (std::vector<std::string>{"started", "pin"}));
        }
        manager->cancelPendingAttempts();
        sent();
        manager->destroyAgent(agentHandle);
        agentHandle = 0;
        // The security manager is shared and keeps its records past the row, so the PIN and the
        // key are taken out again.
        SecurityManager::instance()->deletePinCode(d);
        SecurityManager::instance()->deleteLinkKey(d);
    }
}

// A device whose accessory-control service is supported and whose accessory
// takes the easy-unpair request keeps its pairing until the wait is over.
TEST_F(PairingManagerTest, EasyUnpairingWaitsForTheAccessory) {
    // The daemon's own wait: long enough that the checks right after the
    // request come before it ends.
    manager->setDelaysForTesting(30000, 500);
    const uint8_t key[16] = {5, 5, 5};
    struct Case {
        const char* what;
        uint32_t support;
        bool taken;
        bool asked, waits;
    };
    // Only kServiceSupportSupported leads to a request. "Likely" is treated as unsupported, and in
    // both of those rows `taken` is true to show that the hook's answer plays no part.
    const Case cases[] = {
        {"supported, taken: waits", kServiceSupportSupported, true, true, true},
        {"supported, not taken: at once", kServiceSupportSupported, false, true, false},
        {"unsupported: at once, never asked", kServiceSupportUnsupported, true, false, false},
        {"likely: at once, never asked", kServiceSupportLikely, true, false, false},
    };
    uint8_t last = 0x60;
    // The listener's list is not cleared between the rows, so the count to wait for grows from 1
    // to 4.
    size_t unpaired = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device* d = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x01, last++}, true);
        d->setServiceSupport(0x80000, c.support, CurrentTime());
        ASSERT_EQ(SecurityManager::instance()->storeLinkKey(d->getAddress().data(), LinkKeyRecord(key, 5), false), 0);
        easyTaken = c.taken;
        // Both counters start again for each row, because the checks below expect exactly one
        // request and one disconnection per device.
        easyRequests = 0;
        disconnects = 0;
        manager->unpairDevice(d);
        EXPECT_EQ(easyRequests, c.asked ? 1 : 0);
        // These checks have to run before the wait of 500 is over, since the key is removed and
        // the link dropped after it.
        if (c.waits) {
            EXPECT_TRUE(SecurityManager::instance()->isDevicePaired(d)) << "the link stays up for the accessory";
            EXPECT_EQ(disconnects, 0);
        }
        ASSERT_TRUE(listener.waitForUnpaired(++unpaired));
        // The link goes down after the listeners heard of the unpairing.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return disconnects == 1; }));
        // Lets the manager's remaining work finish before the count is checked again, so a second
        // disconnection would be seen.
        manager->flushForTesting();
        EXPECT_FALSE(SecurityManager::instance()->isDevicePaired(d));
        EXPECT_EQ(listener.unpaired.back(), std::make_pair(d, 0u));
        EXPECT_EQ(disconnects, 1);
    }
}

TEST_F(PairingManagerTest, AnEasyUnpairingAskedWhileTheStackStopsIsNotFinished) {
    // A wait as short as 10 lets a completion that was scheduled by mistake come soon, while the
    // long request time-out stays out of the way.
    manager->setDelaysForTesting(30000, 10);
    const uint8_t key[16] = {5, 5, 5};
    device->setServiceSupport(0x80000, kServiceSupportSupported, CurrentTime());
    ASSERT_EQ(SecurityManager::instance()->storeLinkKey(address(), LinkKeyRecord(key, 5), false), 0);
    easyTaken = true;
    // The order matters: the accessory is still asked after the stack was stopped, but the
    // completion that would follow the wait is not scheduled.
    manager->stackWillStop();
    manager->unpairDevice(device);
    EXPECT_EQ(easyRequests, 1);
    manager->stackDidStart();
    manager->flushForTesting();
    EXPECT_TRUE(SecurityManager::instance()->isDevicePaired(device)) << "the deferred completion was never scheduled";
    EXPECT_TRUE(listener.unpaired.empty());
    // With the stack running again, finishUnpair does what the wait would have done: it removes
    // the key and drops the link.
    EXPECT_EQ(manager->finishUnpair(device), 0) << "the accessory's answer finishes it";
    EXPECT_FALSE(SecurityManager::instance()->isDevicePaired(device));
    EXPECT_EQ(disconnects, 1);
}

// Without an agent the manager writes "(null)" and closes the brace on the same line. With one,
// the agent's text brings its own newline, so the brace starts a new line.
TEST_F(PairingManagerTest, TheStatusText) {
    EXPECT_EQ(manager->statedump(),
              "\nPairingManager STATUS :{\n\tfStackStarted: YES\n\tfAgent : {\n\t\t(null)}\n} END PairingManager STATUS\n\n");
    makeAgent();
    EXPECT_EQ(manager->statedump(), "\nPairingManager STATUS :{\n\tfStackStarted: YES\n\tfAgent : {\n\t\tfStarted: "
                                    "YES\n}\n} END PairingManager STATUS\n\n");
}

} // namespace
} // namespace kelp
