// LE broadcaster: requests kept per session, the advertising state machine
// over the stack's start and stop with their completions, restarts when the
// packed data change, stack restarts, and listeners.
#include "bluetooth/server/le/le_broadcaster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// Stands in for the stack and the system: it records what the broadcaster asks for and answers
// with statuses set by the test. Completions are not sent from here. The test delivers them itself
// and can look at the states in between.
struct FakeEnvironment : LeBroadcaster::Environment {
    bool le = true;
    bool multiple = true;
    bool highDuty = true;
    uint8_t instances = 0;
    ZB_STATUS initStatus = 0, startStatus = 0, stopStatus = 0, overrideStatus = 0;
    int inits = 0, stops = 0, resets = 0, asserts = 0;
    bool lastInitMultiple = false;
    uint8_t lastOwnAddressType = 0xFF;
    // One entry for each start, refused ones included, so its size counts attempts and not
    // successes.
    std::vector<std::vector<LeAdvertisingInstance>> starts;
    std::deque<std::function<void()>> queue;

    bool leEnabled() override { return le; }
    ZB_STATUS initAdvertising(uint8_t type, bool multi, LeBroadcaster*) override {
        ++inits;
        lastOwnAddressType = type;
        lastInitMultiple = multi;
        return initStatus;
    }
    // As the stack: a start with no instance in use is refused.
    ZB_STATUS startAdvertising(const LeAdvertisingInstance* list, uint8_t count, LeBroadcaster*) override {
        // The list is copied, since the pointer belongs to the caller and its contents may change
        // after the call.
        starts.emplace_back(list, list + count);
        bool used = false;
        // One instance below the unused interval is enough. With none, the answer is 101 whatever
        // startStatus says.
        for (uint8_t i = 0; i < count; ++i) used = used || list[i].interval < kLeAdvertisingIntervalUnused;
        return used ? startStatus : ZB_STATUS(101);
    }
    ZB_STATUS stopAdvertising() override {
        ++stops;
        return stopStatus;
    }
    uint8_t numAdvertisingInstances() override { return instances; }
    void resetAdvertising() override { ++resets; }
    ZB_STATUS overrideLocalAddress(uint64_t) override { return overrideStatus; }
    // Posted work waits here until drain, so a test decides when an update runs.
    void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
    bool allowsHighDutyAdvertising() override { return highDuty; }
    bool supportsMultipleAdvertising() override { return multiple; }
    void softAssert() override { ++asserts; }

    void drain() {
        while (!queue.empty()) {
            // The work is taken off the queue before it runs, because it may post more. The loop
            // goes on until that has run as well.
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
    }
};

struct Apps : LeScanApplicationSource {
    std::map<void*, int32_t> states;
    // A session without an entry counts as foreground, so only tests about application states need
    // to fill the map.
    int32_t applicationState(void* s) override { return states.count(s) ? states[s] : kAppStateForegroundRunning; }
    bool supportsBackgrounding(void*) override { return false; }
    std::string sessionName(void*) override { return "client"; }
};

struct Listener : LeAdvertisingListener {
    std::vector<bool> told;
    void advertisingStateChanged(bool on) override { told.push_back(on); }
};

// A connectable request with nothing but a name. It asks for the background interval, so an
// interval of 48 in a test comes from the session's state and not from the request.
RefPtr<LeAdvertisementData> named(const std::string& name) {
    auto r = LeAdvertisementData::create();
    r->connectable = true;
    r->localName = name;
    r->advertisingInterval = kLeBackgroundAdvertisingInterval;
    return r;
}

class LeBroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        broadcaster.setApplicationSource(&apps);
        broadcaster.addListener(&listener);
    }
    // The stack starts and its advertising set-up completes.
    // The first update finds nothing to advertise; the attempt is forgotten.
    void startStack(uint8_t count = 0) {
        env.instances = count;
        broadcaster.stackDidStart();
        broadcaster.initAdvertisingCompleted(0, count);
        env.drain();
        EXPECT_FALSE(broadcaster.isAdvertising());
        // The refused attempt is removed, so the tests can count their own starts from zero.
        env.starts.clear();
    }
    void complete(ZB_STATUS status = 0) {
        // Starts and stops complete through the same call, and the broadcaster's state tells which
        // one it was. The drain then runs the update that may follow.
        broadcaster.advertisingCompleted(status);
        env.drain();
    }
    // The text after `label` on its line of the broadcaster's state dump
    // (private values shown); "" without that line.
    std::string dumped(const std::string& label) {
        tessel::testing::FileMark log(tessel::log::logFilePath());
        // The setting is shared by the whole process, so the old value is kept and put back after
        // the dump.
        const bool shown = tessel::log::showPrivateValues();
        tessel::log::setShowPrivateValues(true);
        broadcaster.statedump();
        tessel::log::setShowPrivateValues(shown);
        const std::string text = log.text();
        const size_t at = text.find("statedump: " + label);
        if (at == std::string::npos) return "";
        // 11 is the length of "statedump: ", which stands before the label in the text searched
        // for, so this is the first character after the label.
        const size_t from = at + label.size() + 11;
        // If the line is the last and has no newline, the count gets very large and substr stops
        // at the end of the text.
        return text.substr(from, text.find('\n', from) - from);
    }
    // "Advertisement state: Name(number)": the number.
    int32_t dumpedState() {
        const std::string text = dumped("Advertisement state: ");
        const size_t open = text.find('(');
        // atoi stops at the closing bracket, so "Name(3)" gives 3. -1 means that the line or its
        // bracket wasn't found.
        return open == std::string::npos ? -1 : std::atoi(text.c_str() + open + 1);
    }
    int32_t dumpedTechnique() {
        const std::string text = dumped("Advertisement tech: ");
        return text.empty() ? -1 : std::atoi(text.c_str());
    }
    // "ON" or "OFF".
    std::string dumpedStack() { return dumped("Stack:"); }
    FakeEnvironment env;
    Apps apps;
    Listener listener;
    // Declared after the environment, sources and listener it points to, so it is destroyed before
    // them.
    LeBroadcaster broadcaster{&env};
    // Only the addresses serve, as session keys. The values are never read.
    int a = 0, b = 0; // two sessions
};

TEST_F(LeBroadcasterTest, AForegroundSessionAdvertisesItsNameAtThirtyMilliseconds) {
    startStack();
    EXPECT_EQ(env.lastOwnAddressType, 3);
    ASSERT_EQ(broadcaster.startAdvertising(&a, named("Lamp")), 0);
    env.drain();
    ASSERT_EQ(env.starts.size(), 1u);
    ASSERT_EQ(env.starts[0].size(), 1u) << "a single instance";
    const LeAdvertisingInstance& i = env.starts[0][0];
    EXPECT_EQ(i.type, 0);
    EXPECT_EQ(i.interval, 48);
    EXPECT_EQ(std::vector<uint8_t>(i.data, i.data + i.dataLength),
              (std::vector<uint8_t>{0x05, 0x09, 'L', 'a', 'm', 'p'}));
    // The stack has accepted the start but not completed it. isAdvertising is already true at this
    // point.
    EXPECT_EQ(dumpedState(), LeBroadcaster::Starting);
    EXPECT_TRUE(broadcaster.isAdvertising());
    complete();
    EXPECT_EQ(dumpedState(), LeBroadcaster::Advertising);
    EXPECT_EQ(listener.told, std::vector<bool>{true});

    // A second start of the same session changes nothing.
    EXPECT_EQ(broadcaster.startAdvertising(&a, named("Other")), kLeBroadcasterAlreadyAdvertising);
    env.drain();
    EXPECT_EQ(env.starts.size(), 1u);
    // The refused second start must not replace the data kept for the session.
    EXPECT_EQ(broadcaster.getAdvertisingData(&a)->localName, "Lamp");
    EXPECT_EQ(broadcaster.stopAdvertising(&b), kLeBroadcasterNotAdvertising);
}

TEST_F(LeBroadcasterTest, StoppingTheLastSessionStopsTheController) {
    startStack();
    broadcaster.startAdvertising(&a, named("Lamp"));
    env.drain();
    complete();
    ASSERT_EQ(broadcaster.stopAdvertising(&a), 0);
    env.drain();
    EXPECT_EQ(env.stops, 1);
    EXPECT_EQ(dumpedState(), LeBroadcaster::Stopping);
    // They are cleared when the stop is requested, before its completion arrives.
    EXPECT_EQ(broadcaster.currentInstances()[0].dataLength, 0) << "the current instances are cleared";
    complete();
    EXPECT_EQ(dumpedState(), LeBroadcaster::Idle);
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));
    // The update after the stop has nothing in use, which the stack refuses.
    ASSERT_EQ(env.starts.size(), 2u);
    EXPECT_EQ(env.starts[1][0].interval, kLeAdvertisingIntervalUnused);
    EXPECT_FALSE(broadcaster.isAdvertising());
    // The stop also removes the session's request, so later updates can't bring it back.
    EXPECT_FALSE(broadcaster.getAdvertisingData(&a));
}

TEST_F(LeBroadcasterTest, ASecondSessionRestartsWithTheNewData) {
    startStack();
    broadcaster.startAdvertising(&a, named("Lamp"));
    env.drain();
    complete();
    // No name here, so the name in the merged data can only come from the first session.
    auto second = LeAdvertisementData::create();
    second->connectable = true;
    second->serviceUuids = {UuidValue::from16(0x180F)};
    broadcaster.startAdvertising(&b, second);
    env.drain();
    // New data needs a stop first. The start with the merged data follows only when the stop has
    // completed.
    EXPECT_EQ(env.stops, 1);
    EXPECT_EQ(dumpedState(), LeBroadcaster::Stopping);
    // An update while stopping waits for the completion.
    broadcaster.updateAdvertisement();
    EXPECT_EQ(env.starts.size(), 1u);
    complete(); // stopped: the update starts again
    EXPECT_EQ(dumpedState(), LeBroadcaster::Starting);
    ASSERT_EQ(env.starts.size(), 2u);
    const LeAdvertisingInstance& i = env.starts[1][0];
    const std::vector<uint8_t> data(i.data, i.data + i.dataLength);
    // Both requests share one instance: 4 bytes of service list and then 6 of name, in the
    // packer's order and not in that of the sessions.
    const std::vector<uint8_t> both{0x03, 0x03, 0x0F, 0x18, 0x05, 0x09, 'L', 'a', 'm', 'p'};
    EXPECT_EQ(data, both);
    complete();
    EXPECT_EQ(dumpedState(), LeBroadcaster::Advertising);
    // The restart is visible to listeners, with a false between the two trues.
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false, true}));
}

TEST_F(LeBroadcasterTest, RequestsBeforeTheStackAreAdvertisedAfterItsSetUp) {
    // startStack isn't used here, as it expects nothing to advertise and clears the recorded
    // starts. The request is accepted and kept although the stack is off.
    ASSERT_EQ(broadcaster.startAdvertising(&a, named("Early")), 0);
    env.drain();
    EXPECT_TRUE(env.starts.empty());
    EXPECT_EQ(dumpedStack(), "OFF");
    env.instances = 2;
    broadcaster.stackDidStart();
    broadcaster.initAdvertisingCompleted(0, 2);
    env.drain();
    EXPECT_EQ(dumpedTechnique(), LeBroadcaster::MultipleInstances);
    EXPECT_EQ(dumpedStack(), "ON");
    // The set-up's completion alone triggers the start, with no further request.
    ASSERT_EQ(env.starts.size(), 1u);
    ASSERT_EQ(env.starts[0].size(), 2u);
    EXPECT_EQ(env.starts[0][1].interval, kLeAdvertisingIntervalUnused) << "instance 1 carries nothing";
}

TEST_F(LeBroadcasterTest, StackStopEndsAdvertisingAndRequestsSurviveTheRestart) {
    startStack();
    broadcaster.startAdvertising(&a, named("Lamp"));
    env.drain();
    complete();
    broadcaster.stackWillStop();
    EXPECT_EQ(env.resets, 1);
    EXPECT_FALSE(broadcaster.isAdvertising());
    EXPECT_EQ(dumpedStack(), "OFF");
    // Listeners hear of the end at once, without waiting for a completion from a stack that is
    // going away.
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));
    // A completion after the stop finds the stack off.
    complete();
    EXPECT_EQ(dumpedState(), LeBroadcaster::Idle);
    broadcaster.stackDidStop();
    // Earlier starts stay in the record, so the restart is measured as one more than this count.
    const size_t before = env.starts.size();
    env.instances = 0;
    broadcaster.stackDidStart();
    broadcaster.initAdvertisingCompleted(0, 0);
    env.drain();
    EXPECT_EQ(env.starts.size(), before + 1) << "advertised again without a new request";
    EXPECT_EQ(dumpedState(), LeBroadcaster::Starting);
}

TEST_F(LeBroadcasterTest, RefusalsOfTheStack) {
    {
        SCOPED_TRACE("a refused set-up leaves the stack off");
        env.initStatus = 4035;
        broadcaster.stackDidStart();
        // The refusal is reported through one soft assert. The failed completion that follows must
        // not turn the stack on either.
        EXPECT_EQ(env.asserts, 1);
        broadcaster.initAdvertisingCompleted(101, 0);
        EXPECT_EQ(dumpedStack(), "OFF");
        env.initStatus = 0;
    }
    startStack();
    {
        SCOPED_TRACE("a refused start stays idle and is tried again with the next request");
        // Refuses even a start that has an instance in use, which the fake would otherwise accept.
        env.startStatus = 101;
        broadcaster.startAdvertising(&a, named("Lamp"));
        env.drain();
        EXPECT_EQ(dumpedState(), LeBroadcaster::Idle);
        EXPECT_EQ(broadcaster.currentInstances()[0].dataLength, 0);
        env.startStatus = 0;
        broadcaster.startAdvertising(&b, named("Other"));
        env.drain();
        // One start was refused and one accepted: a request from another session is enough for a
        // new attempt.
        EXPECT_EQ(env.starts.size(), 2u);
        EXPECT_EQ(dumpedState(), LeBroadcaster::Starting);
    }
    {
        SCOPED_TRACE("a failed completion is idle");
        complete(0x0C);
        // The drain in complete has run by now. A retry would be accepted and show Starting, so
        // Idle means that the failure alone doesn't lead to one.
        EXPECT_EQ(dumpedState(), LeBroadcaster::Idle);
    }
    {
        SCOPED_TRACE("the override's status is answered");
        env.overrideStatus = 408;
        // The argument is a 48-bit address with bit 48 set above it. The fake ignores it, so only
        // the way back of the status is tested.
        EXPECT_EQ(broadcaster.overrideLocalAddress(uint64_t(1) << 48 | 0xC00000000001), 408);
    }
}

TEST_F(LeBroadcasterTest, ASingleInstanceControllerAsksForOne) {
    env.multiple = false;
    broadcaster.initialize();
    broadcaster.shutdown();
    EXPECT_EQ(dumpedTechnique(), LeBroadcaster::SingleInstance);
    broadcaster.stackDidStart();
    EXPECT_FALSE(env.lastInitMultiple);
    // No completion has been delivered, so the technique is settled before the set-up finishes.
    EXPECT_EQ(dumpedTechnique(), LeBroadcaster::SingleInstance);
}

TEST_F(LeBroadcasterTest, ApplicationStatesDecideWhetherToAdvertise) {
    startStack();
    apps.states[&a] = kAppStateSuspended;
    // A suspended session without backgrounding leaves no instance in use:
    // the stack refuses such a start.
    env.startStatus = 101;
    broadcaster.startAdvertising(&a, named("Hidden"));
    env.drain();
    ASSERT_EQ(env.starts.size(), 1u);
    // The session's request is kept but packs to nothing, neither an interval nor its name.
    EXPECT_EQ(env.starts[0][0].interval, kLeAdvertisingIntervalUnused);
    EXPECT_EQ(env.starts[0][0].dataLength, 0);
    EXPECT_FALSE(broadcaster.isAdvertising());
    env.startStatus = 0;
    // The map changes before the notification, so the source and the argument agree whichever of
    // them is read.
    apps.states[&a] = kAppStateForegroundRunning;
    broadcaster.applicationStateChanged(&a, kAppStateForegroundRunning);
    env.drain();
    // No new request was made. The one kept from the suspended time is packed again, now as
    // foreground with 48.
    ASSERT_EQ(env.starts.size(), 2u);
    EXPECT_EQ(env.starts[1][0].interval, 48);
    complete();
    apps.states[&a] = kAppStateSuspended;
    broadcaster.applicationStateChanged(&a, kAppStateSuspended);
    env.drain();
    EXPECT_EQ(env.stops, 1) << "nothing is wanted any more";
}

} // namespace
} // namespace kelp
