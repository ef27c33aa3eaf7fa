// Device tags, clock alignment, the high-priority stream, problem reports,
// the state text and the debug commands of the LE attribute service, with
// their access levels.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/gatt_connection_tracker.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using testing::runMainUntil;

// The log since the running case began: a repeated run must not find the
// lines of an earlier one.
size_t gLogStart = 0;
bool logged(const std::string& text) {
    // The offset is where this case's log begins. A file that has since become shorter gives no
    // match rather than an error.
    return tessel::testing::readFile(tessel::log::logFilePath()).find(text, gLogStart) != std::string::npos;
}

// What the debug hooks were asked, in order.
struct HookRecorder {
    // Guards `calls`, since a hook need not run on the thread that reads the list.
    std::mutex mu;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(std::move(call));
    }
    // Returns a snapshot, so a caller can compare it without holding the lock.
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
};

// Replaces the service's debug hooks with ones that record their calls, then checks in clients
// with different entitlements to see which messages get through. Many of these messages have no
// answer, so the cases follow them with a request that has one: its reply shows that the earlier
// messages were handled. A case that needs a second access level drops its client, waits until no
// session is left and checks in again.
class LeDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before anything else, so that all lines of this case lie behind the offset.
        gLogStart = tessel::testing::readFile(tessel::log::logFilePath()).size();
        LeDebugHooks hooks;
        hooks.describeLocalDevice = [] { return std::string("Name: Kelp Phone, Model: K1"); };
        // The hooks read the fixture's flags when they are called, so a case can flip a flag while
        // its session is open.
        hooks.debugFlag = [this](const char* section, const char* key) {
            return everyoneTags && std::string(section) == "Tags" && std::string(key) == "AllowEveryone";
        };
        hooks.isInternalBuild = [this] { return internalBuild; };
        hooks.fatalError = [this](uint32_t reason, const std::string& text) {
            recorder.add("fatal " + std::to_string(reason) + " '" + text + "'");
        };
        // A bool prints as 1 or 0, so the recorded text reads "remote ap 1".
        hooks.writeRemoteApLocalState = [this](bool s) { recorder.add("remote ap " + std::to_string(s)); };
        hooks.setDefaultAirplaneModePowerState = [this](bool on) { recorder.add("airplane " + std::to_string(on)); };
        hooks.readFirmwareMemoryStatistics = [this] { recorder.add("memory"); };
        hooks.readProfilingStats = [this](uint16_t selector, uint64_t counters[4]) {
            recorder.add("profiling " + std::to_string(selector));
            const uint64_t values[4] = {11, 22, 33, 1ull << 40};
            // The array parameter is really a pointer, so the size has to come from `values`: four
            // counters of 8 bytes, 32 in all.
            std::memcpy(counters, values, sizeof values);
        };
        LeHopwireSession::setDebugHooks(std::move(hooks));
    }
    void TearDown() override {
        // The order matters: the hooks hold `this`, so the client goes first, then the wait lets
        // its session end, and only then are the hooks cleared. A session still alive later could
        // call into a destroyed fixture.
        client.reset();
        EXPECT_TRUE(runMainUntil([] { return AppManager::instance()->sessionCount() == 0; }));
        LeHopwireSession::setDebugHooks({});
        AppManager::instance()->setPowerStateSource(nullptr);
    }
    void start(std::initializer_list<const char*> entitlements) {
        client = testing::checkedInClient(&session, "com.test.debugger", entitlements);
        ASSERT_NE(session, nullptr);
    }
    static hw::Ref<hw::Dictionary> deviceAndTag(const LePeerId& device, const char* tag) {
        auto d = hw::Dictionary::make();
        d->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
        // A null tag leaves the key out altogether, which differs from an empty name.
        if (tag != nullptr) d->setString("kSHMsgArgName", tag);
        return d;
    }
    // A debug command is a message within a message: the outer arguments are a dictionary with its
    // own id and, if a state is given, its own arguments. Without a state the inner arguments are
    // missing, not empty.
    static hw::Ref<hw::Dictionary> debugCommand(int64_t command, std::optional<int64_t> state) {
        auto inner = hw::Dictionary::make();
        inner->setInt64(kSHMsgId, command);
        if (state) {
            auto a = hw::Dictionary::make();
            a->setInt64(kSHMsgArgState, *state);
            inner->set(kSHMsgArgs, a);
        }
        auto outer = hw::Dictionary::make();
        outer->set(kSHMsgArgs, inner);
        return outer;
    }
    // Besides asking, this waits: tagging has no answer, but by the time this reply arrives the
    // tag messages sent before it have been handled. A missing reply fails the test and counts as
    // false.
    bool hasTag(const LePeerId& device, const char* tag) {
        auto reply = client->request(kSHMsgIdPeripheralHasTag, deviceAndTag(device, tag));
        EXPECT_TRUE(reply && reply->contains("kSHMsgArgData"));
        return reply && reply->getBool("kSHMsgArgData");
    }

    // The events other than the state and the advertising address that an
    // entitled session hears at check-in.
    std::vector<int64_t> answers() {
        std::vector<int64_t> out;
        // Filtering by id keeps the result independent of how many such events the entitlements
        // bring. An empty result means that nothing sent so far was answered by an event; replies
        // to requests are not the concern here.
        for (int64_t id : client->ids())
            if (id != kSHMsgIdStateUpdated && id != kSHMsgIdAdvertisingAddressChanged) out.push_back(id);
        return out;
    }

    // Both flags are read through the hooks, not copied into the session.
    bool internalBuild = true;
    bool everyoneTags = false;
    HookRecorder recorder;
    LeHopwireSession* session = nullptr;
    std::unique_ptr<testing::PairedClient> client;
};

TEST_F(LeDebugTest, TagsNeedTheRestrictedServicesRightToChangeButNotToAsk) {
    // Tags belong to devices the LE device manager holds.
    const uint8_t address[6] = {0x00, 0x1B, 0x7A, 0x01, 0x02, 0x03};
    // Tracked before any session exists, and the id stays valid across both sessions below.
    const LePeerId device = LeDeviceManager::instance()->trackAddress(address, 0);
    ASSERT_NO_FATAL_FAILURE(start({}));
    client->send(kSHMsgIdPeripheralTag, deviceAndTag(device, "watch"));
    EXPECT_FALSE(hasTag(device, "watch")) << "a tag from a session without the right is dropped";
    // The right is tried on a new session, because checking in again rewrites the policy with the
    // new entitlements.
    client.reset();
    ASSERT_TRUE(runMainUntil([] { return AppManager::instance()->sessionCount() == 0; }));

    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.Kelpserv.allowRestrictedServices"}));
    client->send(kSHMsgIdPeripheralTag, deviceAndTag(device, "watch"));
    // The second tag shows that a device holds several at once and that removing one leaves the
    // other.
    client->send(kSHMsgIdPeripheralTag, deviceAndTag(device, "wrist"));
    EXPECT_TRUE(hasTag(device, "watch"));
    EXPECT_FALSE(hasTag(LePeerId{0x7A, 0x02}, "watch")) << "tags belong to their device";
    EXPECT_FALSE(hasTag(device, nullptr)) << "no tag asked: false";
    client->send(kSHMsgIdPeripheralUntag, deviceAndTag(device, "watch"));
    EXPECT_FALSE(hasTag(device, "watch"));
    EXPECT_TRUE(hasTag(device, "wrist")) << "untagging removes only that tag";
    client->send(kSHMsgIdPeripheralUntag, deviceAndTag(device, "wrist"));
    EXPECT_FALSE(hasTag(device, "wrist"));
    // Only the low 16 bits of a message id name the message.
    const int64_t high = int64_t(1) << 16;
    // Bit 16 makes the id larger by 65536, yet the message is handled as the plain tag message.
    client->send(high | kSHMsgIdPeripheralTag, deviceAndTag(device, "wide"));
    EXPECT_TRUE(hasTag(device, "wide"));
    client->send(high | kSHMsgIdPeripheralUntag, deviceAndTag(device, "wide"));
    EXPECT_FALSE(hasTag(device, "wide"));

    // A wrongly typed tag is no tag at all.
    auto bad = deviceAndTag(device, nullptr);
    // The number 5 where a string belongs. The same dictionary is used to set and to ask, so a
    // session that turned it into text would find its own tag and answer true.
    bad->setInt64("kSHMsgArgName", 5);
    client->send(kSHMsgIdPeripheralTag, bad);
    auto reply = client->request(kSHMsgIdPeripheralHasTag, bad);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->getBool("kSHMsgArgData"));

    // The flag is seen by the open session. It changes no answer here, as "watch" was removed
    // above; the log line is what shows that it was read.
    everyoneTags = true;
    EXPECT_FALSE(hasTag(device, "watch"));
    EXPECT_TRUE(logged("Tags are for everyone !!!!!!"));
}

TEST_F(LeDebugTest, ClockAlignDataFailuresAnswerAtOnceAndDataComesThroughTheSink) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    const LePeerId device{0xCA, 0x11};
    client->send(kSHMsgIdPeripheralGetClockAlignData, hw::Dictionary::make()); // no device
    client->send(kSHMsgIdPeripheralGetClockAlignData, deviceAndTag(device, nullptr)); // no link
    // The state event plus one failure for each message.
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 3; }));
    auto events = client->received();
    for (size_t i : {1u, 2u}) EXPECT_EQ(events[i]->getInt64(kSHMsgId), kSHMsgIdPeripheralClockAlignData);
    // Result 3 stands for the missing device; the second message names a device but finds no link
    // and gets 312.
    EXPECT_EQ(events[1]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult), 3);
    auto failed = events[2]->getDictionary(kSHMsgArgs);
    EXPECT_EQ(failed->getInt64(kSHMsgArgResult), 312) << "not connected";
    ASSERT_NE(failed->getUUID(kSHMsgArgDeviceUUID), nullptr) << "the request's arguments come back";
    EXPECT_EQ(LePeerId(*failed->getUUID(kSHMsgArgDeviceUUID)), device);

    LeClockAlignData data;
    // Above the signed range: read as a signed 64-bit number it would be -16, so the event has to
    // carry it unsigned. The GMT delta below is negative and has to stay signed.
    data.timeOfDay = 0xFFFFFFFFFFFFFFF0ull;
    data.localRefTime = 1000;
    data.remoteRefTime = 2000;
    data.timeToSend = 3;
    data.gmtDelta = -3600;
    // Calls the session's callback directly, so no link is needed for the successful path.
    LeHopwireSession::onManagerQueue([&] { session->clockAlignDataReady(device, data); });
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 4; }));
    auto event = client->received()[3]->getDictionary(kSHMsgArgs);
    EXPECT_EQ(event->getUInt64("kSHMsgArgTimeOfDay"), data.timeOfDay);
    EXPECT_EQ(event->getUInt64("kSHMsgArgLocalRefTime"), 1000u);
    EXPECT_EQ(event->getUInt64("kSHMsgArgRemoteRefTime"), 2000u);
    EXPECT_EQ(event->getUInt64("kSHMsgArgTimeToSend"), 3u);
    EXPECT_EQ(event->getInt64("kSHMsgArgGMTDelta"), -3600);
    // A result key marks a failure; data arrives without one.
    EXPECT_FALSE(event->contains(kSHMsgArgResult));
}

TEST_F(LeDebugTest, HighPriorityStreamReachesTheTrackedLink) {
    // Keeps the id the tracker gives the link, which the messages below must name to reach it.
    struct Listener : GattConnectionListener {
        LePeerId device{};
        bool connected = false;
        void gattConnected(const LePeerId& d, uint16_t, void*) override { device = d, connected = true; }
        void gattDisconnected(const LePeerId&) override {}
        void gattReady(const LePeerId&, uint8_t, uint16_t) override {}
    } listener;
    std::mutex mu;
    std::vector<std::pair<bool, uint32_t>> applied;
    GattConnectionTrackerHooks hooks;
    // Captures locals by reference, so the hooks must be cleared before this case returns.
    hooks.setHighPriorityStream = [&](const GattLinkTarget&, bool enable, uint32_t duration) {
        std::lock_guard<std::mutex> lock(mu);
        applied.emplace_back(enable, duration);
    };
    auto* tracker = GattConnectionTracker::instance();
    tracker->setHooks(std::move(hooks));
    // The listener is added before the link is reported, or it would miss the connection and have
    // no id to offer.
    tracker->addListener(&listener);
    tracker->stackDidStart();
    // The stack's own record: the tracker reads only a link the stack lists.
    ASSERT_EQ(ZB_HCI_InitConnections(), 0);
    const uint8_t address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x55};
    ZB_HCI_CONNECTION* link = ZB_HCI_AllocAclConnection(address, 0);
    ASSERT_NE(link, nullptr);
    GattConnectionTracker::linkConnected(link, 3, link, kGattTransportClassic, 0);
    // Waits for the tracker's pending work, so the listener can be checked right after without
    // running the loop.
    tracker->flush();
    ASSERT_TRUE(listener.connected);

    ASSERT_NO_FATAL_FAILURE(start({}));
    struct Case {
        // Typed as a plain object so that booleans and integers can both be tried as the enable
        // value.
        hw::Ref<hw::Object> enable;
        std::optional<int64_t> duration;
        bool expectEnable;
        uint32_t expectDuration;
    };
    const Case cases[] = {
        {hw::Bool::get(true), 250, true, 250},
        {hw::Int64::make(1), std::nullopt, true, 0}, // no duration: 0
        {hw::Bool::get(false), 70000, false, 70000 & 0xFFFF}, // 16 bits of the duration
        {hw::Int64::make(0), 10, false, 10},
    };
    for (const Case& c : cases) {
        auto a = deviceAndTag(listener.device, nullptr);
        a->set("kSHMsgArgSetHighPriorityStream", c.enable);
        if (c.duration) a->setInt64("kSHMsgArgHighPriorityStreamDuration", *c.duration);
        client->send(kSHMsgIdPeripheralSetHighPriorityStream, a);
    }
    // Sent last and never passed to the hook, so the count stays at the number of cases. Its log
    // line, awaited below, shows that it was handled and not merely late.
    client->send(kSHMsgIdPeripheralSetHighPriorityStream, hw::Dictionary::make()); // no device: nothing
    ASSERT_TRUE(runMainUntil([&] {
        std::lock_guard<std::mutex> lock(mu);
        return applied.size() == std::size(cases);
    }));
    ASSERT_TRUE(runMainUntil([] { return logged("No identifier"); }));
    {
        std::lock_guard<std::mutex> lock(mu);
        // Compared by index, which also checks that the settings are applied in the order sent.
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(applied[i].first, cases[i].expectEnable) << i;
            EXPECT_EQ(applied[i].second, cases[i].expectDuration) << i;
        }
    }
    EXPECT_TRUE(answers().empty()) << "the stream setting has no answer";
    // The listener and the captured variables are locals, so the singleton tracker must let go of
    // them here. The link is released last, after the tracker has stopped.
    tracker->removeListener(&listener);
    tracker->stackDidStop();
    tracker->setHooks({});
    ZB_HCI_ReleaseConnection(link);
}

TEST_F(LeDebugTest, StateTextAndProblemReports) {
    ASSERT_NO_FATAL_FAILURE(start({})); // access level 0
    auto reply = client->request(kSHMsgIdRetrieveState);
    ASSERT_TRUE(reply);
    auto list = reply->getArray(kSHMsgArgs);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 1u);
    EXPECT_STREQ(list->getDictionary(0)->getString("Local Device"), "Name: Kelp Phone, Model: K1");

    auto report = [](int64_t reason) {
        auto a = hw::Dictionary::make();
        a->setInt64("kSHMsgArgReasonEnum", reason);
        return a;
    };
    client->send(kSHMsgIdTriggerBTReport, report(0)); // access level 0: ignored
    // An ignored report leaves nothing to wait for. Closing the client and waiting for its session
    // to end comes before the log is searched for a line that must be absent.
    client.reset();
    ASSERT_TRUE(runMainUntil([] { return AppManager::instance()->sessionCount() == 0; }));
    EXPECT_FALSE(logged("BT Problem reported")) << "access level 0 cannot report";

    ASSERT_NO_FATAL_FAILURE(start({kEntitlementSystem}));
    client->send(kSHMsgIdTriggerBTReport, report(1));
    // Reason 1 has a name and 7 has none; the report is still written, with "(null)" in place of
    // the name.
    client->send(kSHMsgIdTriggerBTReport, report(7));
    ASSERT_TRUE(runMainUntil([] {
        return logged("reason:SHBTErrorReasonAdvertisingWatchNotFoundInternal") && logged("reason:(null)");
    }));
    EXPECT_EQ(btReportReasonName(0), std::string("SHBTErrorReasonUnknownInternal"));
    EXPECT_TRUE(answers().empty()) << "reports have no answer";
}

TEST_F(LeDebugTest, DebugCommandsRunOnlyForInternalSessionsOnInternalBuilds) {
    ASSERT_NO_FATAL_FAILURE(start({kEntitlementSystem})); // access level 1
    client->send(kSHMsgIdDebugCommand, debugCommand(4, std::nullopt));
    client->request(kSHMsgIdRetrieveState); // every earlier message has been handled
    EXPECT_TRUE(recorder.copy().empty()) << "access level 1 is not enough";
    client.reset();
    ASSERT_TRUE(runMainUntil([] { return AppManager::instance()->sessionCount() == 0; }));

    ASSERT_NO_FATAL_FAILURE(start({kEntitlementInternal}));
    // Changed after check-in, so this also shows that the build is asked about when the command
    // arrives, not when the session begins.
    internalBuild = false;
    client->send(kSHMsgIdDebugCommand, debugCommand(4, std::nullopt));
    client->request(kSHMsgIdRetrieveState);
    EXPECT_TRUE(recorder.copy().empty()) << "not on a customer build";

    internalBuild = true;
    client->send(kSHMsgIdDebugCommand, hw::Dictionary::make()); // no inner dictionary: nothing
    // Each command maps to one recorded call. Command 1 gives "fatal 3703" with an empty text, 2
    // turns the state 5 into true, 3 turns 0 into false, and 4 needs no state. Command 9 is
    // unknown and only logged.
    client->send(kSHMsgIdDebugCommand, debugCommand(1, std::nullopt));
    client->send(kSHMsgIdDebugCommand, debugCommand(2, 5));
    client->send(kSHMsgIdDebugCommand, debugCommand(3, 0));
    client->send(kSHMsgIdDebugCommand, debugCommand(4, std::nullopt));
    client->send(kSHMsgIdDebugCommand, debugCommand(9, std::nullopt));
    // The state serves as the selector: 0x10002 cut to 16 bits is 2. The reply names the four
    // counters by position, and the last, 2 to the power of 40, would be lost in 32 bits.
    auto stats = client->request(kSHMsgIdDebugCommand, debugCommand(5, 0x10002));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->getUInt64("kSHTransmitStat"), 11u);
    EXPECT_EQ(stats->getUInt64("kSHReceiveStat"), 22u);
    EXPECT_EQ(stats->getUInt64("kSHSleepStat"), 33u);
    EXPECT_EQ(stats->getUInt64("kSHOthersStat"), 1ull << 40);
    const std::vector<std::string> expected = {"fatal 3703 ''", "remote ap 1", "airplane 0", "memory",
                                               "profiling 2"}; // the selector's 16 bits
    // No wait is needed: the reply to command 5 came after the commands before it were handled.
    // Comparing the whole list also rules out extra calls from the empty message and from command
    // 9.
    EXPECT_EQ(recorder.copy(), expected);
    EXPECT_TRUE(logged("Unknown debug command with ID 9"));
    EXPECT_TRUE(logged("Handling debug command 5"));
    EXPECT_TRUE(answers().empty()) << "only command 5 answers, as a reply";
}

} // namespace
} // namespace kelp
