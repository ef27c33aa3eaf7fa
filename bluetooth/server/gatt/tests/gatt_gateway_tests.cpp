// The gateway's device records and command queue with scripted commands:
// what starts when, what a client hears, and what is dropped.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/gatt/gatt_sequences.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

// Each helper and test in this fixture addresses this one peer, so the gateway under test holds at
// most one device record at a time.
constexpr LePeerId kDevice = {0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A command that starts and waits for the test to finish it.
class ScriptedCommand final : public GattCommand {
public:
    // `started` is borrowed, not copied: the vector has to outlive the command, which may still
    // sit in the gateway's queue when the test body ends.
    ScriptedCommand(GattCommandOwner* owner, std::string name, std::vector<std::string>* started)
        : GattCommand(owner), name_(std::move(name)), started_(started) {}
    // Ends the command by hand, as an answer from the stack would. The attributes carry no value
    // because the tests only count them: `results` = 2 hands over a vector of two, which Client
    // records as 2. Call it on the Shoalkit queue, as the fixture's finish() does.
    void finishNow(ZB_STATUS status, size_t results = 0) {
        GattResults out;
        for (size_t i = 0; i < results; ++i) out.push_back(std::make_unique<GattAttribute>(0, RefPtr<ByteBuffer>()));
        finish(status, std::move(out));
    }

protected:
    // Returning ZB_OK without calling finish() leaves the command active, so the queue stands
    // still until the test calls finishNow(). The names pushed here give the exact order of
    // starts.
    ZB_STATUS run() override {
        started_->push_back(name_);
        return ZB_OK;
    }

private:
    std::string name_;
    std::vector<std::string>* started_;
};

struct Completion {
    int32_t status;
    size_t results;
    uintptr_t context;
};

class Client final : public GattGatewayClient {
public:
    // Keeps the number of results and not the pointers, so that no test depends on how long the
    // attributes live.
    void commandCompleted(const LePeerId&, void*, int32_t status, const std::vector<GattAttribute*>& results,
                          uintptr_t context) override {
        done.push_back({status, results.size(), context});
    }
    std::vector<Completion> done;
};

class GattGatewayQueue : public ::testing::Test {
protected:
    void SetUp() override {
        GattGatewayPeers peers;
        peers.disconnect = [this](const LePeerId&) {
            ++disconnects_;
            return 0;
        };
        peers.nameOrigin = [](const LePeerId&, int32_t*) { return false; };
        peers.isPaired = [](const LePeerId&) { return false; };
        peers.identityAddress = [](const LePeerId&) { return uint64_t(0); };
        peers.submitMetric = [](const MetricsEvent&) {};
        // Notes the MTU the gateway passes on and hands it a scripted command in place of the real
        // init sequence. The fixture keeps its own reference in init_, so a test decides when the
        // sequence ends. A second ready link overwrites init_ with its own command.
        peers.makeInitSequence = [this](GattCommandOwner* owner, uint16_t mtu, bool) {
            initMtus_.push_back(mtu);
            auto command = make("init", owner);
            init_ = command;
            return RefPtr<GattCommand>(command);
        };
        // Short ticks let the delayed-command tests see a promotion soon; their waits allow up to
        // 10 s for it.
        peers.delayedTickMs = 100;
        gateway_ = GattGateway::createForTesting(std::move(peers));
    }
    // The record goes first, on the queue, and the empty item after it waits for work posted until
    // then, all while the members the hooks capture still exist.
    void TearDown() override {
        onQueue([&] { gateway_->deviceDisconnected(kDevice); });
        // Ticks still scheduled find no record and stop.
        GetShoalkitQueue()->sync([] {});
    }

    // Waits until the work has run, which is why callers can capture locals by reference and read
    // them on the next line.
    void onQueue(const std::function<void()>& work) { GetShoalkitQueue()->sync(work); }
    // With no owner given the gateway is the owner, so finishing the command reports to it.
    // adopt() takes over the reference that `new` creates; the disconnection test relies on this
    // when it expects a retain count of 1.
    RefPtr<ScriptedCommand> make(const std::string& name, GattCommandOwner* owner = nullptr) {
        return RefPtr<ScriptedCommand>::adopt(new ScriptedCommand(owner ? owner : gateway_.get(), name, &started_));
    }
    int32_t enqueue(const RefPtr<ScriptedCommand>& command, bool priority = false, uintptr_t context = 0) {
        int32_t result = -1;
        onQueue([&] { result = gateway_->enqueueCommand(kDevice, {&client_, nullptr, context, command}, priority); });
        return result;
    }
    // Finishes the command and lets the completion run.
    void finish(const RefPtr<ScriptedCommand>& command, ZB_STATUS status, size_t results = 0) {
        onQueue([&] { command->finishNow(status, results); });
        // The completion is posted behind the work above, so a second round trip is needed before
        // the client's list can be checked.
        onQueue([] {});
    }
    // Leaves the init sequence running. Commands queued after this wait until the test finishes
    // init_.
    void connectAndReady(uint16_t link = 0x41) {
        onQueue([&] {
            gateway_->deviceConnected(kDevice, link);
            gateway_->deviceReady(kDevice, true, 185);
        });
    }
    // Takes a snapshot on the queue and fails the test if there is no record. The queue's command
    // pointers are borrowed, good for comparing while the gateway or the test still holds the
    // commands.
    GattGateway::DeviceState state() {
        GattGateway::DeviceState s;
        onQueue([&] { EXPECT_TRUE(gateway_->deviceStateForTesting(kDevice, &s)); });
        return s;
    }

    std::unique_ptr<GattGateway> gateway_;
    Client client_;
    std::vector<std::string> started_;
    std::vector<uint16_t> initMtus_;
    RefPtr<ScriptedCommand> init_;
    int disconnects_ = 0;
};

TEST_F(GattGatewayQueue, WithoutALinkNothingIsQueued) {
    EXPECT_EQ(enqueue(make("read")), kGattNoLinkRecord);
    int32_t delayed = -1;
    onQueue([&] { delayed = gateway_->enqueueDelayedCommand(kDevice, {nullptr, nullptr, 0, make("name")}); });
    EXPECT_EQ(delayed, kGattNoLinkRecord);
    GattGateway::DeviceState s;
    onQueue([&] { EXPECT_FALSE(gateway_->deviceStateForTesting(kDevice, &s)); });
    EXPECT_TRUE(started_.empty());
}

// Order of starts: a and b wait in the frozen record, readiness puts the init sequence in front of
// both, and each finish lets exactly one more start, giving init, a, b.
TEST_F(GattGatewayQueue, CommandsQueuedBeforeReadyStartAfterTheInitSequenceInOrder) {
    onQueue([&] { gateway_->deviceConnected(kDevice, 0x41); });
    auto a = make("a"), b = make("b");
    EXPECT_EQ(enqueue(a), 0);
    EXPECT_EQ(enqueue(b), 0);
    EXPECT_TRUE(started_.empty()) << "frozen until the link is ready";
    EXPECT_FALSE(state().flowing);
    onQueue([&] { gateway_->deviceReady(kDevice, true, 185); });
    EXPECT_EQ(started_, (std::vector<std::string>{"init"}));
    EXPECT_EQ(initMtus_, (std::vector<uint16_t>{185}));
    finish(init_, 0);
    EXPECT_EQ(started_, (std::vector<std::string>{"init", "a"}));
    finish(a, 0);
    finish(b, 0);
    EXPECT_EQ(started_, (std::vector<std::string>{"init", "a", "b"}));
    ASSERT_EQ(client_.done.size(), 2u) << "the init sequence has no client";
    EXPECT_FALSE(state().active);
}

// With `running` active at place 0 and `waiting` at 1, the priority entry goes in at 1 and pushes
// `waiting` to 2. Place 0 has to stay, since it belongs to the command whose completion is still
// to come.
TEST_F(GattGatewayQueue, APriorityEntryNeverDisplacesTheRunningCommand) {
    connectAndReady();
    finish(init_, 0);
    auto running = make("running"), waiting = make("waiting"), urgent = make("urgent");
    enqueue(running);
    enqueue(waiting);
    enqueue(urgent, true);
    GattGateway::DeviceState s = state();
    ASSERT_EQ(s.queue.size(), 3u);
    EXPECT_EQ(s.queue[0], running.get());
    EXPECT_EQ(s.queue[1], urgent.get()) << "second place, behind the active one";
    EXPECT_EQ(s.queue[2], waiting.get());

    // With none active (frozen record), a priority entry goes first.
    onQueue([&] { gateway_->deviceDisconnected(kDevice); });
    // The new record is connected but not ready, so no command is active and place 0 is free for a
    // priority entry.
    onQueue([&] { gateway_->deviceConnected(kDevice, 0x42); });
    auto first = make("first"), front = make("front");
    enqueue(first);
    enqueue(front, true);
    s = state();
    ASSERT_EQ(s.queue.size(), 2u);
    EXPECT_EQ(s.queue[0], front.get());
}

TEST_F(GattGatewayQueue, StackStatusesReachTheClientMapped) {
    struct Case {
        ZB_STATUS stack;
        int32_t client;
    };
    // Zero stays zero and 1 to 255 gain 1000, so 5 becomes 1005. Anything above one byte becomes
    // plain 1: 0x0101 is 257 and gives 1, not the 1001 its low byte alone would give.
    const Case cases[] = {{0, 0}, {1, 1001}, {5, 1005}, {255, 1255}, {256, 1}, {0x0101, 1}};
    connectAndReady();
    finish(init_, 0);
    for (const Case& c : cases) {
        auto command = make("c");
        // The status doubles as the context, which ties each completion to the case that caused
        // it.
        enqueue(command, false, uintptr_t(c.stack));
        finish(command, c.stack, 2);
        ASSERT_FALSE(client_.done.empty());
        EXPECT_EQ(client_.done.back().status, c.client) << "stack status " << c.stack;
        EXPECT_EQ(client_.done.back().results, 2u);
        EXPECT_EQ(client_.done.back().context, uintptr_t(c.stack));
    }
    EXPECT_EQ(client_.done.size(), std::size(cases));
}

// The test's own reference keeps `old` alive after the disconnection, so it can still answer. The
// gateway has to tell that answer from one of the new link's commands, or it would take the
// running init sequence off the queue.
TEST_F(GattGatewayQueue, ACompletionFromAnEarlierLinkIsIgnored) {
    connectAndReady(0x41);
    finish(init_, 0);
    auto old = make("old");
    enqueue(old);
    // Reconnected with another handle before the old command answered.
    onQueue([&] {
        gateway_->deviceDisconnected(kDevice);
        gateway_->deviceConnected(kDevice, 0x55);
        gateway_->deviceReady(kDevice, true, 23);
    });
    auto fresh = make("fresh");
    enqueue(fresh);
    finish(old, 0);
    EXPECT_TRUE(client_.done.empty());
    GattGateway::DeviceState s = state();
    EXPECT_EQ(s.linkHandle, 0x55);
    ASSERT_EQ(s.queue.size(), 2u) << "the new link's init and its command are untouched";
    EXPECT_EQ(s.queue[0], init_.get());
    EXPECT_TRUE(s.active);
}

TEST_F(GattGatewayQueue, DisconnectionReleasesQueuedCommandsWithoutCompletion) {
    connectAndReady();
    auto a = make("a"), b = make("b");
    enqueue(a);
    enqueue(b);
    onQueue([&] { gateway_->deviceDisconnected(kDevice); });
    // Of the three commands on the queue, init was running and a and b were waiting. Dropping the
    // record gives up the queue's references and tells the client nothing.
    EXPECT_EQ(a->retainCount(), 1) << "only the test holds it";
    finish(init_, 0);
    EXPECT_TRUE(client_.done.empty());
}

// The security manager's hooks: a delete-bond sequence queued with
// priority finishes its unpairing when it ends, or when the link goes
// before; without a link the manager finishes it itself. The name update
// waits as a delayed command.
TEST_F(GattGatewayQueue, TheSecurityManagersSequencesFinishTheUnpairingWhenTheyEndOrTheLinkGoes) {
    const LeGattSequenceHooks hooks = gateway_->securitySequenceHooks();
    // Atomic because the callback counts on the queue's thread while the test reads from its own.
    std::atomic<int> finished{0};
    auto deleteBond = [&] {
        int32_t result = -1;
        onQueue([&] { result = hooks.beginDeleteBond(kDevice, [&] { ++finished; }); });
        return result;
    };
    EXPECT_EQ(deleteBond(), kGattNoLinkRecord);
    EXPECT_EQ(finished.load(), 0) << "left to the security manager";

    connectAndReady();
    auto waiting = make("waiting");
    enqueue(waiting);
    EXPECT_EQ(deleteBond(), 0);
    GattGateway::DeviceState s = state();
    ASSERT_EQ(s.queue.size(), 3u);
    // A borrowed pointer: the gateway's queue holds the sequence until its end is reported below.
    GattCommand* sequence = s.queue[1];
    EXPECT_NE(dynamic_cast<DeleteBondCommand*>(sequence), nullptr) << "with priority, behind the running one";
    onQueue([&] { hooks.beginGapNameUpdate(kDevice); });
    EXPECT_EQ(state().delayedCommands, 1u);
    finish(init_, 0);
    ASSERT_EQ(state().queue.front(), sequence);
    EXPECT_EQ(finished.load(), 0) << "running";
    // The sequence ends (as it reports every end: 0).
    onQueue([&] { gateway_->commandFinished(sequence, ZB_OK, {}); });
    onQueue([] {});
    EXPECT_EQ(finished.load(), 1);
    // The name update's tick holds the gateway: let it promote the command.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return state().delayedCommands == 0; }, 10s));

    EXPECT_EQ(deleteBond(), 0); // behind `waiting`, which never ends
    EXPECT_EQ(finished.load(), 1);
    onQueue([&] { gateway_->deviceDisconnected(kDevice); });
    EXPECT_EQ(finished.load(), 2) << "the link went first";
    // The first disconnection used up the callback together with the record, so a second one finds
    // nothing to call.
    onQueue([&] { gateway_->deviceDisconnected(kDevice); });
    EXPECT_EQ(finished.load(), 2) << "once";
}

TEST_F(GattGatewayQueue, ReadyLinks) {
    // Without a record the device is disconnected; nothing starts.
    onQueue([&] { gateway_->deviceReady(kDevice, true, 100); });
    EXPECT_EQ(disconnects_, 1);
    EXPECT_TRUE(started_.empty());
    // Without a GATT link handle the record stays frozen.
    onQueue([&] {
        gateway_->deviceConnected(kDevice, 0);
        gateway_->deviceReady(kDevice, true, 100);
    });
    EXPECT_FALSE(state().flowing);
    EXPECT_TRUE(started_.empty());
    // The responder asks for no MTU.
    onQueue([&] {
        // Connecting again without a disconnection gives the existing record a usable handle.
        gateway_->deviceConnected(kDevice, 0x41);
        gateway_->deviceReady(kDevice, false, 100);
    });
    // One entry proves that the two earlier ready calls made no init sequence. It is 0 although
    // 100 was passed, because the second argument was false.
    EXPECT_EQ(initMtus_, (std::vector<uint16_t>{0}));
    EXPECT_TRUE(state().flowing);
}

TEST_F(GattGatewayQueue, ADelayedCommandWaitsForAnIdleTick) {
    connectAndReady();
    finish(init_, 0);
    auto delayed = make("delayed");
    auto busy = make("busy");
    // Both calls share one queue item, so no tick can run between them and find the device idle.
    onQueue([&] {
        EXPECT_EQ(gateway_->enqueueDelayedCommand(kDevice, {&client_, nullptr, 7, delayed}), 0);
        // A start after the timer was armed: the first tick may not promote.
        EXPECT_EQ(gateway_->enqueueCommand(kDevice, {&client_, nullptr, 1, busy}, false), 0);
    });
    EXPECT_EQ(state().delayedCommands, 1u);
    finish(busy, 0);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return state().delayedCommands == 0; }, 10s));
    EXPECT_EQ(started_, (std::vector<std::string>{"init", "busy", "delayed"}));
    finish(delayed, 0);
    ASSERT_EQ(client_.done.size(), 2u);
    // The delayed command completes like any other: its client is called last, with the context 7
    // it was queued with.
    EXPECT_EQ(client_.done.back().context, 7u);
}

} // namespace
} // namespace kelp
