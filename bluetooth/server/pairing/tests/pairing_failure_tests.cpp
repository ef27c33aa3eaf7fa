// Failed pairings: what the pairing manager completes, cancels and keeps.
// Braille displays of the older kind ask for the PIN they were paired with
// at every connection, so theirs survives a failure.
#include "bluetooth/server/pairing/pairing_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/server/pairing/tests/stack_replies.h"

namespace kelp {
namespace {
using namespace pairing_test;

// An agent that asks nobody: requests stay pending until answered.
struct SilentAgent : PairingAgent {
    // Each status of 0 tells the manager that the agent did its part. For the request methods this
    // leaves the pairing pending with no reply sent, which the tests below need before they report
    // a failure.
    int32_t unregisterCallbacks(uint64_t) override { return 0; }
    int32_t attemptStarted(Device*) override { return 0; }
    int32_t attemptComplete(int32_t) override { return 0; }
    int32_t requestPinCode() override { return 0; }
    int32_t requestUserConfirmation(int32_t, bool) override { return 0; }
    int32_t requestPasskeyDisplay(uint32_t) override { return 0; }
    // A non-zero status means that no PIN is cached and `PinCode` is left untouched, so a PIN
    // request goes on to requestPinCode instead of being answered by itself.
    int32_t getCachedPinCode(Device*, PinCode*) override { return 1; }
    uint32_t getPinCodeTries(Device*, const PinCode&) override { return 0; }
    void countPinCodeTry(Device*, const PinCode&) override {}
    std::string statedump() override { return ""; }
};

// Stands in for the sessions. Handles start at 0x20001, one above the owner 0x20000 that makeAgent
// passes to createAgent, and are never 0, which the fixture reads as "no agent".
struct SilentHost : PairingAgentHost {
    uint64_t next = 0x20001;
    std::unique_ptr<PairingAgent> makeAgent() override { return std::make_unique<SilentAgent>(); }
    uint64_t createHandle(uint64_t) override { return next++; }
    void releaseHandle(uint64_t) override {}
    uint64_t ownerOf(uint64_t) override { return 0x20000; }
    std::string sessionName(uint64_t) override { return "braille"; }
};

// Keeps device and status in the order they are reported. The tests read the vector without the
// lock, so they do it only after the call or flush that reports has returned.
struct Completions : PairingListener {
    std::mutex m;
    std::vector<std::pair<Device*, uint32_t>> completed;
    void pairingCompleted(Device* d, uint32_t status) override {
        std::lock_guard<std::mutex> g(m);
        completed.emplace_back(d, status);
    }
    void deviceUnpaired(Device*, uint32_t) override {}
};

class PairingFailures : public StackRepliesFixture {
protected:
    // The manager is a singleton that outlives each test, so the host, the hooks and the listener
    // are set anew here. Host and hooks are in place before start, so nothing runs with those of
    // an earlier test.
    void SetUp() override {
        StackRepliesFixture::SetUp();
        manager = PairingManager::instance();
        manager->setAgentHost(&host);
        // The pairing notification stays in the test.
        PairingManager::Hooks hooks;
        hooks.setPairingState = [](uint64_t) {};
        manager->setHooks(hooks);
        manager->start();
        manager->stackDidStart();
        manager->addListener(&listener);
        // Drops whatever commands the start sent, so that the first opcodes() of a test shows only
        // the replies to its own requests.
        sent();
    }
    // Undoes SetUp while the fixture's members still exist: the manager holds pointers to
    // `listener` and `host`, so both must be taken back before they are destroyed.
    void TearDown() override {
        manager->removeListener(&listener);
        if (agentHandle) manager->destroyAgent(agentHandle);
        manager->stackWillStop();
        manager->stop();
        manager->setAgentHost(nullptr);
        // Notices posted to the root queue still name this case's hooks.
        GetRootQueue()->sync([] {});
        // Comes after the root queue has run dry, because a notice still waiting there would
        // otherwise find its hook gone.
        manager->setHooks({});
        StackRepliesFixture::TearDown();
    }
    // A device of the given services and name, not paired.
    Device* displayNamed(uint8_t last, uint32_t services, const char* name) {
        // Only the last byte of the address varies, so each value of `last` names a device of its
        // own with its own PIN, services and database entries.
        Device* d = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x63, 0x00, last}, true);
        d->setName(name, CurrentTime());
        // The bit moves up from 1 to 0x80000000 and the next shift makes it 0, which ends the
        // loop. Services 0x2000 thus mark one service as supported, and 0x30 would mark two.
        for (uint32_t bit = 1; bit != 0; bit <<= 1)
            if (services & bit) d->setServiceSupport(bit, kServiceSupportSupported, CurrentTime());
        return d;
    }
    static std::string storedPin(Device* d) {
        PinCode pin;
        return SecurityManager::instance()->getPinCode(d, &pin) == 0 ? pin.toString() : std::string("<none>");
    }

    // A PIN code request the agent holds pending.
    void pending(Device* d) {
        // The request is only queued by this call. The flush waits until the manager has worked on
        // it, and without it isPending could be asked too early.
        manager->pinCodeRequest(d->getAddress().data(), 0);
        manager->flushForTesting();
        ASSERT_TRUE(manager->isPending(d));
    }
    // ASSERT_EQ can only be used in a function that returns void, so the handle leaves through the
    // member, where TearDown finds it.
    void makeAgent() {
        PairingAgent* agent = nullptr;
        ASSERT_EQ(manager->createAgent(0x20000, &agent, &agentHandle), 0);
    }

    PairingManager* manager = nullptr;
    SilentHost host;
    Completions listener;
    uint64_t agentHandle = 0;
};

// A failure ends the pairing of its device with the reported result; a
// device whose database entry says so (quirk 1 known false, quirk 2 known
// true) cancels every pending pairing instead.
TEST_F(PairingFailures, AFailureCompletesItsDeviceOrCancelsEveryPendingOne) {
    struct Case {
        const char* what;
        bool cancelsAll;
    };
    const Case cases[] = {{"a plain device", false}, {"quirks 1 false and 2 true", true}};
    // Each case takes two addresses, 0x30 and 0x31 and then 0x32 and 0x33, so a database entry
    // added for one case does not touch the next.
    uint8_t last = 0x30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener.completed.clear();
        makeAgent();
        Device* failing = displayNamed(last++, 0x10, "Speaker");
        Device* other = displayNamed(last++, 0x10, "Headset");
        failing->clearDeviceDatabaseEntries();
        if (c.cancelsAll) {
            DeviceDatabaseEntry entry;
            // In each pair the first value says whether the quirk is known and the second what it
            // is: {true, false} is known false, {true, true} is known true.
            entry.quirk1 = {true, false};
            entry.quirk2 = {true, true};
            failing->addDeviceDatabaseEntry(entry);
        }
        pending(failing);
        pending(other);
        sent();
        // The result 10005 reaches the listener unchanged for the plain device. Where everything
        // is cancelled, the failing device is reported with kPairingTimedOut like the other one,
        // and 10005 is not passed on.
        manager->pairingFailed(failing, 10005);
        EXPECT_FALSE(manager->isPending(failing));
        if (c.cancelsAll) {
            EXPECT_FALSE(manager->isPending(other));
            EXPECT_EQ(opcodes(), (std::vector<uint16_t>{kPinNegativeReply, kPinNegativeReply}))
                << "both held requests refused";
            EXPECT_EQ(listener.completed, (std::vector<std::pair<Device*, uint32_t>>{
                                              {failing, kPairingTimedOut}, {other, kPairingTimedOut}}));
        } else {
            EXPECT_TRUE(manager->isPending(other)) << "the other pairing goes on";
            EXPECT_EQ(listener.completed, (std::vector<std::pair<Device*, uint32_t>>{{failing, 10005u}}));
        }
        manager->pairingFailed(failing, 10005);
        EXPECT_EQ(listener.completed.size(), c.cancelsAll ? 2u : 1u) << "no longer pending: nothing more";
        // In the plain case the other device is still pending. It is cancelled and its refusal
        // drained here, so that neither shows up in the next case.
        manager->cancelPendingAttempts();
        sent();
        manager->destroyAgent(agentHandle);
        // Zero keeps TearDown from destroying the same handle a second time.
        agentHandle = 0;
    }
}

// A request nobody can answer completes as failed; only an older Braille
// display keeps its stored PIN through that.
TEST_F(PairingFailures, AFailedPairingKeepsTheStoredPinOfAnOlderBrailleDisplayOnly) {
    struct Case {
        const char* name;
        uint32_t services;
        bool keeps;
    };
    // Each service appears once with a name that keeps its PIN and once with a name that loses it,
    // so the service alone does not decide: 0x20 keeps for "Focus 40 Blue" but not for "Focus 14".
    const Case cases[] = {
        {"ALVA BC640", 0x2000, true},
        {"Focus 40 Blue", 0x20, true},
        {"Braille Note", 0x2000, false},
        {"Focus 14", 0x20, false},
    };
    uint8_t last = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device* d = displayNamed(last++, c.services, c.name);
        // The device gets a PIN but no link key. It therefore does not count as paired, and the
        // stored PIN is not sent as an automatic answer, so the request fails as the test needs.
        ASSERT_EQ(SecurityManager::instance()->setPinCode(d, PinCode("8642")), 0);
        manager->pinCodeRequest(d->getAddress().data(), 0);
        manager->flushForTesting();
        EXPECT_EQ(opcodes(), std::vector<uint16_t>{kPinNegativeReply}) << "no agent: refused";
        EXPECT_FALSE(manager->isPending(d));
        EXPECT_EQ(storedPin(d), c.keeps ? "8642" : "<none>");
    }
}

TEST_F(PairingFailures, TheClientsPinOfAnOlderBrailleDisplayIsStoredAtOnce) {
    makeAgent();
    Device* older = displayNamed(0x20, 0x2000, "ALVA BC640");
    Device* other = displayNamed(0x21, 0x2000, "Braille Note");
    for (Device* d : {older, other}) {
        pending(d);
        EXPECT_EQ(manager->setPincode(d, PinCode("97531")), 0);
        EXPECT_EQ(opcodes(), std::vector<uint16_t>{kPinReply});
    }
    // No pairing has been reported as complete at this point, so the PIN found here was stored by
    // setPincode itself. The other display got the same kPinReply, yet nothing was stored for it.
    EXPECT_EQ(storedPin(older), "97531");
    EXPECT_EQ(storedPin(other), "<none>");
}

} // namespace
} // namespace kelp
