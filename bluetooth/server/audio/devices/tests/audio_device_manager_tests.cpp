// The audio device manager and its plug-in connections: who is taken, what
// every client gets, the device map, republishing and closing.
#include <thread>

#include "bluetooth/server/audio/devices/hopwire_audio_plugin_client.h"
#include "bluetooth/server/audio/devices/tests/audio_device_test_support.h"

namespace kelp::audio_testing {
namespace {

using namespace audio;
using Events = std::vector<std::string>;

// The four calls go out as ids 2, 3, 9 and 4, and each plug-in end must show them in the order of
// the calls. Receipt is asynchronous on each end, so the summaries are compared only once four
// messages have arrived there.
TEST_F(AudioManagerTest, EveryMessageGoesToEveryClientInTheOrderTheyConnected) {
    PluginEnd& first = connectPlugin();
    PluginEnd& second = connectPlugin();
    EXPECT_EQ(clientCount(), 2u);
    RecordingHFPListener listener;
    auto* device = makeDevice<HFPAudioDevice>(&listener);
    device->publish();
    device->setScoIsEnabled(true);
    device->sendStreamReady();
    device->close();
    const Events expected = {std::string("2 ") + kUid, std::string("3 ") + kUid, std::string("9 ") + kUid,
                             std::string("4 ") + kUid};
    ASSERT_TRUE(first.waitForCount(4));
    ASSERT_TRUE(second.waitForCount(4));
    EXPECT_EQ(first.summary(), expected);
    EXPECT_EQ(second.summary(), expected);
}

TEST_F(AudioManagerTest, WithoutClientsMessagesAreLostAndTheNextCheckInRepublishes) {
    tessel::testing::FileMark log(tessel::log::logFilePath());
    RecordingHFPListener listener;
    auto* device = makeDevice<HFPAudioDevice>(&listener);
    device->publish();
    // The change message is lost for want of a client, but the value stays in the device's
    // properties. That is why the later publish carries 4.
    device->setNRLevel(4);
    // Publishing and setting only queue work, so the log line and the device count can be checked
    // only after the queue has run.
    drain();
    EXPECT_TRUE(log.has("Error, unable to sendMsg due to no available hopwire client connections"));
    EXPECT_EQ(manager_->deviceCount(), 1u);

    PluginEnd& plugin = connectPlugin();
    // The connection is accepted because the manager was given this test's own executable name.
    // The check-in message must separately name kMediaServerProcess.
    deliver(plugin, hello(kMediaServerProcess));
    drain();
    ASSERT_TRUE(plugin.waitForCount(1));
    auto messages = plugin.messages();
    // Exactly one message: the earlier publish and the property change are not replayed, and a
    // single publish carries the current state.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->getInt64(kMsgId), kMsgPublishDevice);
    auto properties = messages[0]->getDictionary(kMsgArgs)->getDictionary(kArgDeviceProperties);
    EXPECT_EQ(properties->getInt64(kPropNRLevel), 4);
    // No stop is recorded before the reset because no audio was running.
    EXPECT_EQ(listener.record.events(), Events({"reset"}));
    device->close();
}

TEST_F(AudioManagerTest, APeerThatIsNotTheMediaServerIsCancelledAndGetsNothing) {
    // Giving the manager another process name turns this test process, and so its connections,
    // into the stranger.
    makeManager("soundhostd");
    tessel::testing::FileMark log(tessel::log::logFilePath());
    PluginEnd& impostor = connectPlugin();
    // No wait is needed: connectPlugin() returns only after the manager has handled the new
    // connection on its queue, so the refusal is already logged.
    EXPECT_TRUE(log.has("to BTAudio.hopwire from unknown client <private>, ignoring"));
    RecordingHFPListener listener;
    auto* device = makeDevice<HFPAudioDevice>(&listener);
    device->publish();
    // Its check-in and its requests are never acted on.
    impostor.send(hello(kMediaServerProcess));
    impostor.send(deviceMessage(kUid, kMsgStopIO));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return impostor.invalid(); }));
    // The error event takes the refused client out of the list.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return clientCount() == 0; }));
    drain();
    EXPECT_TRUE(impostor.messages().empty());
    EXPECT_TRUE(listener.record.events().empty());
    device->close();
}

TEST_F(AudioManagerTest, ACheckInNamingAnotherProcessIsRefused) {
    // Besides an unrelated name, the list holds an empty one, one with an extra digit and one in
    // capitals, so near misses are covered too.
    const char* names[] = {"mediaserverd", "", "soundhostd2", "SOUNDHOSTD"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        tessel::testing::FileMark log(tessel::log::logFilePath());
        // Each round needs a new connection, because the refused check-in cancels the one it came
        // on.
        PluginEnd& plugin = connectPlugin();
        RecordingHFPListener listener;
        auto* device = publishedTo(plugin, &listener);
        plugin.send(hello(name));
        ASSERT_TRUE(tessel::testing::waitFor([&] { return plugin.invalid(); }));
        EXPECT_TRUE(log.has("from unknown client <private>, ignoring"));
        EXPECT_TRUE(listener.record.events().empty()) << "no republish";
        // The refused client leaves the list some time after its end turns invalid. Waiting for
        // zero keeps it out of the next round.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return clientCount() == 0; }));
        device->close();
    }
}

TEST_F(AudioManagerTest, ACheckInWithoutAProcessNameIsRefused) {
    PluginEnd& plugin = connectPlugin();
    // The name key is absent here, not empty, so the lookup finds no string at all. The outcome
    // must still be a cancelled connection.
    plugin.send(hw::dict({{kMsgMethod, uint64_t(kMsgPluginHello)}}));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return plugin.invalid(); }));
}

TEST_F(AudioManagerTest, AMethodOtherThanTheCheckInIsForwardedByUid) {
    PluginEnd& plugin = connectPlugin();
    RecordingHFPListener listener;
    auto* device = makeDevice<HFPAudioDevice>(&listener);
    device->publish();
    drain();
    auto message = deviceMessage(kUid, kMsgOutputDataAvailable);
    // The message now has both a method and a valid id and UID. Method 13 is not the check-in, so
    // the id and UID decide and the device hears of output data.
    message->set(kMsgMethod, uint64_t(13));
    deliver(plugin, message);
    // A check-in sent as a signed number is no check-in either.
    auto signedHello = deviceMessage(kUid, kMsgOutputDataAvailable);
    signedHello->set(kMsgMethod, int64_t(14));
    signedHello->set(kMsgProcess, kMediaServerProcess);
    deliver(plugin, signedHello);
    EXPECT_EQ(listener.record.events(), Events({"outputData", "outputData"}));
    device->close();
}

TEST_F(AudioManagerTest, AClosedConnectionRemovesItsClient) {
    PluginEnd& kept = connectPlugin();
    connectPlugin();
    EXPECT_EQ(clientCount(), 2u);
    plugins_.pop_back(); // the plug-in end closes its socket
    // The manager learns of the closed socket through an event on the connection, so the count
    // drops later and has to be polled.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return clientCount() == 1; }));
    RecordingHFPListener listener;
    auto* device = makeDevice<HFPAudioDevice>(&listener);
    device->publish();
    device->close();
    // The remaining client gets the publish and the close, so losing its neighbour did not disturb
    // its own place in the list.
    ASSERT_TRUE(kept.waitForCount(2));
    EXPECT_EQ(kept.summary(), Events({std::string("2 ") + kUid, std::string("4 ") + kUid}));
}

TEST_F(AudioManagerTest, PublishingAMappedUidReplacesTheMappedDevice) {
    PluginEnd& plugin = connectPlugin();
    RecordingHFPListener old, fresh;
    auto* first = makeDevice<HFPAudioDevice>(&old);
    first->publish();
    // Both devices are made with the default address and so share one UID. The second publish
    // takes over the map entry of the first.
    auto* second = makeDevice<HFPAudioDevice>(&fresh);
    second->publish();
    drain();
    EXPECT_EQ(manager_->deviceCount(), 1u);
    deliver(plugin, deviceMessage(kUid, kMsgOutputDataAvailable));
    // The replaced device is told nothing, neither about the replacement nor about messages that
    // arrive for the UID afterwards.
    EXPECT_TRUE(old.record.events().empty());
    EXPECT_EQ(fresh.record.events(), Events({"outputData"}));
    second->close();
    EXPECT_EQ(manager_->deviceCount(), 0u);
    // The first device's close still goes out; it erases nothing.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    first->close();
    // Two publishes and two closes make four messages. The last close finds the UID already
    // unmapped, which is why no erase is logged.
    ASSERT_TRUE(plugin.waitForCount(4));
    EXPECT_EQ(plugin.summary().back(), std::string("4 ") + kUid);
    EXPECT_FALSE(log.has("Erased"));
}

TEST_F(AudioManagerTest, CloseOfAnUnmappedUidIsSentAndErasesNothing) {
    PluginEnd& plugin = connectPlugin();
    tessel::testing::FileMark log(tessel::log::logFilePath());
    // Calls sendMsg directly on the manager's queue, with no device behind the UID, so only the
    // handling of the close id itself is tested.
    manager_->runOnQueueAndWait([&] { manager_->sendMsg(kMsgCloseDevice, nullptr, "nobody-tsco"); });
    ASSERT_TRUE(plugin.waitForCount(1));
    EXPECT_EQ(plugin.summary(), Events({"4 nobody-tsco"}));
    EXPECT_FALSE(log.has("Erased"));
}

TEST_F(AudioManagerTest, CloseIsSentBeforeItReturnsAndErasesTheDevice) {
    PluginEnd& plugin = connectPlugin();
    RecordingHFPListener listener;
    auto* device = makeDevice<HFPAudioDevice>(&listener);
    tessel::testing::FileMark log(tessel::log::logFilePath());
    // Published and closed at once, from another thread: the publish queued
    // first still goes first.
    device->publish();
    device->close();
    // There is deliberately no drain() before this check: close() must have erased the map entry
    // by the time it returns.
    EXPECT_EQ(manager_->deviceCount(), 0u);
    EXPECT_TRUE(log.has("Erased 1 audio device <private> from audio device map. Map now has 0 devices"));
    ASSERT_TRUE(plugin.waitForCount(2));
    EXPECT_EQ(plugin.summary(), Events({std::string("2 ") + kUid, std::string("4 ") + kUid}));
    // A message for it afterwards finds no device.
    deliver(plugin, deviceMessage(kUid, kMsgOutputDataAvailable));
    EXPECT_TRUE(log.has("No device found for uid <private> to send msg 7\n"));
}

TEST_F(AudioManagerTest, CloseOnTheQueueDropsWorkQueuedBehindIt) {
    PluginEnd& plugin = connectPlugin();
    RecordingHFPListener listener;
    auto* device = publishedTo(plugin, &listener);
    manager_->runOnQueueAndWait([&] {
        // Queued behind this block; the close runs first, right here.
        device->setNRLevel(9);
        device->sendStreamReady();
        device->close();
    });
    // Lets the blocks queued behind the close run. Without this the missing ids 3 and 9 would
    // prove nothing, since they might merely be late.
    drain();
    ASSERT_TRUE(plugin.waitForCount(2));
    EXPECT_EQ(plugin.summary(), Events({std::string("2 ") + kUid, std::string("4 ") + kUid}));
}

TEST_F(AudioManagerTest, CloseBeforeThePublishRanSendsNoCloseAndNoPublish) {
    PluginEnd& plugin = connectPlugin();
    RecordingHFPListener listener;
    tessel::testing::FileMark log(tessel::log::logFilePath());
    manager_->runOnQueueAndWait([&] {
        auto* device = makeDevice<HFPAudioDevice>(&listener);
        // On the queue the publish can only line up behind this block, while close() runs at once
        // and finds a device that is not published yet.
        device->publish();
        device->close();
    });
    drain();
    EXPECT_TRUE(log.has("Plugin device is no longer published, cannot send close msg"));
    deliver(plugin, deviceMessage("x", kMsgOutputDataAvailable));
    EXPECT_TRUE(plugin.messages().empty());
    EXPECT_EQ(manager_->deviceCount(), 0u);
}

TEST_F(AudioManagerTest, DevicesSetFromManyThreadsKeepEachThreadsOrder) {
    PluginEnd& plugin = connectPlugin();
    RecordingHFPListener listener;
    auto* device = makeDevice<HFPAudioDevice>(&listener);
    device->publish();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([device, t] {
            // Each thread has its own key and counts from 1 to 50. A value never repeats under a
            // key, so no change is dropped as unchanged.
            for (int i = 1; i <= 50; ++i) device->setProperty("kCounter" + std::to_string(t), tessel::prim::Number::fromInt(i));
        });
    for (auto& thread : threads) thread.join();
    device->close();
    // One publish, 4 threads times 50 changes, and one close: 202 messages. All threads are joined
    // before the close, so it queues behind every change.
    ASSERT_TRUE(plugin.waitForCount(1 + 200 + 1));
    int64_t last[4] = {0, 0, 0, 0};
    for (const auto& m : plugin.messages()) {
        if (m->getInt64(kMsgId) != kMsgPropertyChanged) continue;
        for (int t = 0; t < 4; ++t) {
            auto args = m->getDictionary(kMsgArgs);
            const std::string key = "kCounter" + std::to_string(t);
            if (!args->contains(key)) continue;
            // Each value must be one above the last seen for that key, which catches loss, repeats
            // and swaps within a thread. How the threads interleave is left open.
            EXPECT_EQ(args->getInt64(key), last[t] + 1);
            last[t] = args->getInt64(key);
        }
    }
    for (int64_t value : last) EXPECT_EQ(value, 50);
}

TEST(AudioPluginPeer, TheProcessNameComesFromTheSocket) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    auto a = hw::Connection::createWithSocket(tessel::UniqueFd(fds[0]), nullptr);
    auto b = hw::Connection::createWithSocket(tessel::UniqueFd(fds[1]), nullptr);
    // Both ends of the socket pair belong to this process, so the peer's name must be this
    // executable's. Neither connection is resumed, as the name is read without any message.
    EXPECT_EQ(HopwireAudioPluginClient::peerProcessName(*a), selfExecutableName());
    a->cancel();
    b->cancel();
}

} // namespace
} // namespace kelp::audio_testing
