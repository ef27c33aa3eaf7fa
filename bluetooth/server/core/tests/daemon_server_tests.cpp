// The daemon server object: notifications seen by a notify client, the OS
// upgrade check, streaming listeners and the blacklist time.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/devices/devices.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "bluetooth/server/core/tests/prefs_test_support.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using tessel::testing::waitFor;
namespace notify = tessel::notify;
namespace prim = tessel::prim;

// Counts the posts of the three names, as another component would see them.
class NotifyObserver {
public:
    // Posts made before the observer exists are not counted, which is why most cases build it
    // after start() and so leave start's own posts out of their expected numbers.
    NotifyObserver() {
        queue_ = tessel::dispatch::Queue::create("daemon.tests.notify");
        for (const char* name : {kPowerNotification, kConnectionNotification, kPairingNotification}) {
            int token = -1;
            // The name is copied into a string that the callback captures by value, so each
            // callback counts under its own key after the loop has moved on.
            std::string n = name;
            EXPECT_EQ(notify::registerDispatch(name, &token, queue_, [this, n](int) {
                // The callback runs on queue_ while the test thread reads the counts in posts(),
                // so both take mu_ around posts_. tokens_ needs no lock because the callbacks
                // don't touch it.
                std::lock_guard<std::mutex> g(mu_);
                ++posts_[n];
            }), notify::kOK);
            tokens_[n] = token;
        }
    }
    // Each callback holds a bare pointer to this object, so the registrations are cancelled before
    // posts_ and mu_ are destroyed.
    ~NotifyObserver() {
        for (auto& [name, token] : tokens_)
            notify::cancel(token);
    }
    // Indexing creates a zero entry for a name that has had no post, so "not posted" reads as 0
    // rather than as an error.
    int posts(const std::string& name) {
        std::lock_guard<std::mutex> g(mu_);
        return posts_[name];
    }
    // The value starts as all ones, so a getState() that writes nothing cannot pass for a
    // published state of 0. The read goes through the token and needs no post to have arrived.
    uint64_t state(const std::string& name) {
        uint64_t v = ~0ull;
        EXPECT_EQ(notify::getState(tokens_[name], &v), notify::kOK);
        return v;
    }
    // Waits until `name` has had `n` posts, then a little more so that an
    // extra post would show.
    bool settle(const std::string& name, int n) {
        // The wait uses >= and the result uses ==, so too many posts end the wait at once and
        // still fail. With n = 1 and two posts counted, reached is true but settle() returns
        // false.
        bool reached = waitFor([&] { return posts(name) >= n; });
        // The empty block waits its turn behind callbacks already queued, so their posts are in
        // the count before the final comparison.
        queue_->sync([] {});
        return reached && posts(name) == n;
    }

private:
    tessel::dispatch::QueuePtr queue_;
    std::mutex mu_;
    std::map<std::string, int> posts_;
    std::map<std::string, int> tokens_;
};

// The whole device description is replaced by one that holds just these traits. The reload has to
// follow the write, or devicetraits could go on answering from the description it read before.
void writeTraits(prim::Ref<prim::Dictionary> traits) {
    auto description = prim::Dictionary::make();
    description->set("Traits", traits);
    ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
    tessel::devicetraits::reload();
}

tessel::prefs::DomainPtr serverPrefs() {
    auto d = tessel::prefs::Domain::open(kServerPrefsDomain);
    // This is EXPECT_TRUE because ASSERT_TRUE returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(d.ok());
    return d.value();
}

TEST(DaemonServerNotifications, StartPublishesZeroStates) {
    // Here the observer is made before start(), because the posts made by start() itself are what
    // this case counts: one each for connection and power, none for pairing.
    NotifyObserver observer;
    DaemonServer server;
    server.start();
    EXPECT_TRUE(observer.settle(kConnectionNotification, 1));
    EXPECT_TRUE(observer.settle(kPowerNotification, 1));
    EXPECT_EQ(observer.state(kConnectionNotification), 0u);
    EXPECT_EQ(observer.state(kPowerNotification), 0u);
    EXPECT_EQ(observer.posts(kPairingNotification), 0);
}

TEST(DaemonServerNotifications, PowerPostsOnlyOnChange) {
    DaemonServer server;
    server.start();
    // Made after start(), so its power post is left out. The first true gives post 1, the repeated
    // true gives none, and false gives post 2.
    NotifyObserver observer;
    server.setPowerState(true);
    server.setPowerState(true);
    EXPECT_TRUE(observer.settle(kPowerNotification, 1));
    EXPECT_EQ(observer.state(kPowerNotification), 1u);
    server.setPowerState(false);
    EXPECT_TRUE(observer.settle(kPowerNotification, 2));
    EXPECT_EQ(observer.state(kPowerNotification), 0u);
}

TEST(DaemonServerNotifications, PairingPostsEveryTime) {
    DaemonServer server;
    server.start();
    NotifyObserver observer;
    server.setPairingState(5);
    // Pairing differs from power and connections: the same value sent again is posted again, so
    // two calls with 5 must give two posts.
    server.setPairingState(5);
    EXPECT_TRUE(observer.settle(kPairingNotification, 2));
    EXPECT_EQ(observer.state(kPairingNotification), 5u);
}

TEST(DaemonServerNotifications, ConnectionStateIsSumOfCounts) {
    DaemonServer server;
    server.start();
    NotifyObserver observer;
    // Each changed count posts once and publishes the sum: classic 2 and then LE 1 make two posts
    // and the state 2 + 1 = 3. Setting classic to 0 makes the third post, and the state falls to 0
    // + 1 = 1.
    server.setClassicConnectionCount(2);
    server.setLeConnectionCount(1);
    server.setLeConnectionCount(1); // unchanged: no post
    EXPECT_TRUE(observer.settle(kConnectionNotification, 2));
    EXPECT_EQ(observer.state(kConnectionNotification), 3u);
    server.setClassicConnectionCount(0);
    EXPECT_TRUE(observer.settle(kConnectionNotification, 3));
    EXPECT_EQ(observer.state(kConnectionNotification), 1u);
}

TEST(DaemonServerNotifications, StateSurvivesForLateObservers) {
    DaemonServer server;
    server.start();
    server.setPowerState(true);
    server.setClassicConnectionCount(4);
    // Registered after both values were set, this observer gets no post for them and has to read
    // the state kept with the name.
    NotifyObserver late;
    EXPECT_EQ(late.state(kPowerNotification), 1u);
    EXPECT_EQ(late.state(kConnectionNotification), 4u);
}

// The daemon's domain is one for the process: each case starts and ends
// without the versions and defaults it or another case stored.
class DaemonServerUpgrade : public ::testing::Test {
protected:
    void SetUp() override { testing::removeAllKeys(kServerPrefsDomain); }
    void TearDown() override { testing::removeAllKeys(kServerPrefsDomain); }
};

TEST_F(DaemonServerUpgrade, FirstStartResetsDefaultsSecondDoesNot) {
    // Only the part before the dot counts as the major version, so "12.4" is stored as "12". With
    // nothing stored beforehand, the first start is treated as an upgrade.
    writeTraits(prim::dict({{"ProductVersion", "12.4"}}));
    DaemonServer server;
    server.start();
    EXPECT_TRUE(server.isOsUpgraded());
    auto prefs = serverPrefs();
    EXPECT_EQ(prefs->getString("MajorOSVersion"), "12");
    EXPECT_EQ(prefs->getString("defaultPoweredState"), "on");
    EXPECT_EQ(prefs->getString("defaultAirplaneModePowerState"), "off");

    // The user's later choice must survive a start on the same version.
    ASSERT_TRUE(prefs->setValue("defaultPoweredState", "off").ok());
    // The choice is made through this handle and not through the server, so it is synchronized
    // before the next start reads the domain.
    ASSERT_TRUE(prefs->synchronize().ok());
    // The same object is started again. The stored "12" now matches, so isOsUpgraded() must go
    // back from true to false and the defaults must be left alone.
    server.start();
    EXPECT_FALSE(server.isOsUpgraded());
    EXPECT_EQ(prefs->getString("defaultPoweredState"), "off");
}

TEST_F(DaemonServerUpgrade, NewMajorVersionResetsAgain) {
    // The domain is filled as if an earlier start had run on version 11. The airplane default is
    // "on", the opposite of the reset value, so finding "off" afterwards shows that the reset took
    // place.
    auto prefs = serverPrefs();
    ASSERT_TRUE(prefs->setValue("MajorOSVersion", "11").ok());
    ASSERT_TRUE(prefs->setValue("defaultAirplaneModePowerState", "on").ok());
    ASSERT_TRUE(prefs->synchronize().ok());
    writeTraits(prim::dict({{"ProductVersion", "12.4"}}));
    DaemonServer server;
    server.start();
    EXPECT_TRUE(server.isOsUpgraded());
    EXPECT_EQ(prefs->getString("MajorOSVersion"), "12");
    EXPECT_EQ(prefs->getString("defaultAirplaneModePowerState"), "off");
}

TEST_F(DaemonServerUpgrade, NoProductVersionSkipsCheck) {
    // The traits exist but lack a version to compare. The start must then store neither a version
    // nor the defaults, so has_value() is checked rather than an empty text.
    writeTraits(prim::dict({{"BuildVersion", "16G77"}}));
    DaemonServer server;
    server.start();
    EXPECT_FALSE(server.isOsUpgraded());
    EXPECT_FALSE(serverPrefs()->getString("MajorOSVersion").has_value());
    EXPECT_FALSE(serverPrefs()->getString("defaultPoweredState").has_value());
}

// Calls are kept in the order they arrive. The device pointer is stored as it was given and is not
// owned, so a case compares it while its own Device is still alive.
struct RecordingListener : StreamingStateListener {
    struct Call {
        Device* device;
        bool streaming;
        int profile;
    };
    std::vector<Call> calls;
    void streamingStateChanged(Device* device, bool streaming, int profile) override {
        calls.push_back({device, streaming, profile});
    }
};

TEST(DaemonServerStreaming, ListenerAddedTwiceHearsOnce) {
    DaemonServer server;
    RecordingListener listener;
    Device remote(BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    Device* device = &remote;
    server.addStreamingListener(&listener);
    server.addStreamingListener(&listener);
    server.setA2dpStreaming(true, device);
    server.setA2dpStreaming(true, device); // unchanged
    server.setHfpStreaming(true, device);
    server.setLeaStreaming(true);          // tells nobody
    // The two calls are A2DP on and HFP on. A listener registered twice would have recorded four,
    // and the repeated A2DP value or the LEA change would have added more.
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[0].profile, kStreamingProfileA2dp);
    EXPECT_TRUE(listener.calls[0].streaming);
    EXPECT_EQ(listener.calls[0].device, device);
    EXPECT_EQ(listener.calls[1].profile, kStreamingProfileHfp);

    // One removal must undo both adds. The A2DP change after it is a real one, true to false, so a
    // registration left behind would raise the count to 3.
    server.removeStreamingListener(&listener);
    server.setA2dpStreaming(false, device);
    EXPECT_EQ(listener.calls.size(), 2u);
}

// The streaming lines name the device and the new state as private values,
// as the daemon's other device lines do.
TEST(DaemonServerStreaming, EachStreamingLineKeepsItsValuesPrivate) {
    DaemonServer server;
    Device remote(BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x56});
    server.setA2dpStreaming(true, &remote);
    server.setHfpStreaming(true, &remote);
    server.setLeaStreaming(true);
    // The log file shows a private value as the marker <private>, so a device or state logged in
    // clear would alter the line and the search would fail.
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    for (const char* line : {"Bluetooth Daemon: A2DP streaming to <private>: <private>",
                             "Bluetooth Daemon: HFP streaming to <private>: <private>",
                             "Bluetooth Daemon: LEA streaming: <private>"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A listener that removes itself while being told must not break the others.
struct SelfRemovingListener : RecordingListener {
    // Must be set before the first notification, because the callback uses it without a check.
    DaemonServer* server = nullptr;
    void streamingStateChanged(Device* device, bool streaming, int profile) override {
        // The call is recorded before the removal, so the list includes the very call during which
        // the listener left.
        RecordingListener::streamingStateChanged(device, streaming, profile);
        server->removeStreamingListener(this);
    }
};

TEST(DaemonServerStreaming, ListenerMayRemoveItselfWhileNotified) {
    DaemonServer server;
    SelfRemovingListener first;
    first.server = &server;
    RecordingListener second;
    // The self-removing listener is added first, so the list changes while another listener is
    // still registered. The first change reaches both and the second reaches just the one that
    // stayed, giving 1 and 2 calls.
    server.addStreamingListener(&first);
    server.addStreamingListener(&second);
    server.setHfpStreaming(true, nullptr);
    server.setHfpStreaming(false, nullptr);
    EXPECT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(second.calls.size(), 2u);
}

TEST(DaemonServerStreaming, IdleQueries) {
    struct Case {
        bool a2dp, hfp, lea, pipe;
        bool audioIdle, voiceIdle;
    };
    // Audio is idle when all four inputs are off. Voice idleness ignores A2DP: the second row is
    // busy for audio but idle for voice, while HFP, LEA or the LE pipe makes both busy.
    const Case cases[] = {
        {false, false, false, false, true, true},
        {true, false, false, false, false, true},
        {false, true, false, false, false, false},
        {false, false, true, false, false, false},
        {false, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        // A new server for each row keeps one row's flags from reaching the next.
        DaemonServer server;
        server.setA2dpStreaming(c.a2dp, nullptr);
        server.setHfpStreaming(c.hfp, nullptr);
        server.setLeaStreaming(c.lea);
        server.setLePipeActive(c.pipe);
        // On a failure the four inputs are printed as digits, so "1000" means the row with A2DP
        // alone.
        EXPECT_EQ(server.isAudioIdle(), c.audioIdle) << c.a2dp << c.hfp << c.lea << c.pipe;
        EXPECT_EQ(server.isVoiceIdle(), c.voiceIdle) << c.a2dp << c.hfp << c.lea << c.pipe;
    }
}

TEST(DaemonServerFlags, InitialValues) {
    DaemonServer server;
    // The call state starts at 1, not 0, which agrees with the LTE flag being on before any call
    // state has been sent.
    EXPECT_EQ(server.callState(), 1);
    EXPECT_FALSE(server.isTerminating());
    EXPECT_FALSE(server.isOsUpgraded());
    server.setTerminating(true);
    server.setCallState(0);
    EXPECT_TRUE(server.isTerminating());
    EXPECT_EQ(server.callState(), 0);
}

TEST(DaemonServerBlacklist, StoresRemovesAndIgnoresOtherTypes) {
    DaemonServer server;
    EXPECT_EQ(server.getBlacklistEnabledTime(), 0);
    // The half second checks that the time is kept with its fraction and not cut to whole seconds.
    server.setBlacklistEnabledTime(700000000.5);
    EXPECT_DOUBLE_EQ(server.getBlacklistEnabledTime(), 700000000.5);
    EXPECT_TRUE(serverPrefs()->getDate("BlacklistEnabledTime"));
    // Zero deletes the key instead of storing a zero date. copyValue() looks for a value of
    // whatever type, so nothing at all may remain.
    server.setBlacklistEnabledTime(0);
    EXPECT_EQ(server.getBlacklistEnabledTime(), 0);
    EXPECT_FALSE(serverPrefs()->copyValue("BlacklistEnabledTime"));
    // A valid time is stored first so that the negative one has something to remove; without it,
    // the missing key would prove nothing.
    server.setBlacklistEnabledTime(5);
    server.setBlacklistEnabledTime(-1);
    EXPECT_FALSE(serverPrefs()->copyValue("BlacklistEnabledTime"));

    auto prefs = serverPrefs();
    // A text under the key is not a date, so the getter must answer 0, the same as when the key is
    // missing.
    ASSERT_TRUE(prefs->setValue("BlacklistEnabledTime", "yesterday").ok());
    ASSERT_TRUE(prefs->synchronize().ok());
    EXPECT_EQ(server.getBlacklistEnabledTime(), 0);
}

// The LTE flag starts on and follows the call state the stack manager sends
// to the controller as its LTE coexistence value.
TEST(DaemonServerLteFlag, FollowsTheCallStateSentForCoexistence) {
    // The flag's starting value can be seen only until the first call state reaches the
    // process-wide server, so the case needs a process where none has been sent.
    testing::inFreshProcess([&] {
        DaemonServer* server = DaemonServer::instance();
        EXPECT_TRUE(server->lteFlag());
        // Zero turns the flag off and a non-zero state turns it on, as 1 and 3 show. The zero
        // between them makes each step a change, so a flag that stayed put would be noticed.
        for (const auto& [state, flag] : {std::pair{0u, false}, {1u, true}, {0u, false}, {3u, true}}) {
            StackManager::instance()->callStateChanged(state);
            EXPECT_EQ(server->lteFlag(), flag) << state;
            EXPECT_EQ(server->callState(), state) << state;
        }
    });
}

} // namespace
} // namespace kelp
