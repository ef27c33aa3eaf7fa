// The stand-in audio plug-in `soundhostd` as its own process: against
// kelpd's audio service (its check-in taken, another executable and another
// announced name refused), and against a manager of this process that
// publishes a test device for it to see and take.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/audio/devices/hfp_audio_device.h"
#include "bluetooth/server/audio/devices/tests/audio_device_test_support.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

using tessel::testing::HelperProcess;
using tessel::testing::waitFor;

class AudioPluginDaemonTest : public KelpdSystemTest {
protected:
    void SetUp() override {
        KelpdSystemTest::SetUp();
        client_ = startUntilStackReady();
        ASSERT_TRUE(client_) << kelpdLogTail();
    }
    void TearDown() override {
        client_.reset();
        KelpdSystemTest::TearDown();
    }

    bool kelpdLogged(const std::string& text) {
        return waitFor([&] { return kelpdLogOfCase().find(text) != std::string::npos; }, std::chrono::seconds(20));
    }

    std::unique_ptr<SessionClient> client_;
};

TEST_F(AudioPluginDaemonTest, TheMediaServersCheckInIsTakenAndItsMessagesReachTheManager) {
    // A message for a device kelpd does not have shows that the plug-in's
    // messages are acted on.
    HelperProcess plugin("soundhostd", {}, std::nullopt, HelperProcess::Output::Standard,
                         "connect\nhello soundhostd\nraw nobody-tsco 1234\nwait error\n");
    EXPECT_TRUE(kelpdLogged("No device found for uid <private> to send msg 1234")) << kelpdLogTail();
    const std::string log = kelpdLogOfCase();
    EXPECT_NE(log.find("AudioDeviceManager received new hopwire connection"), std::string::npos);
    EXPECT_EQ(log.find("from unknown client"), std::string::npos);
}

TEST_F(AudioPluginDaemonTest, APluginThatIsNotTheMediaServerIsCancelled) {
    // Another executable, though it announces the media server's name.
    HelperProcess impostor("soundhostd_impostor", {}, std::nullopt, HelperProcess::Output::Standard,
                           "connect\nhello soundhostd\nraw nobody-tsco 4321\nwait error\n");
    // The daemon cancels its end: the plug-in sees the service go.
    EXPECT_TRUE(impostor.waitForLine("error interrupted"));
    EXPECT_TRUE(kelpdLogged("to BTAudio.hopwire from unknown client <private>, ignoring")) << kelpdLogTail();
    EXPECT_EQ(kelpdLogOfCase().find("to send msg 4321"), std::string::npos);
    // Refused once, or twice when its second message came after the
    // refusal and connected again.
    const size_t impostorRefusals = countOf(kelpdLogOfCase(), "from unknown client <private>, ignoring");

    // The media server's executable announcing another process.
    HelperProcess misnamed("soundhostd", {}, std::nullopt, HelperProcess::Output::Standard,
                           "connect\nhello mediaserverd\nwait error\n");
    EXPECT_TRUE(misnamed.waitForLine("error interrupted"));
    EXPECT_TRUE(waitFor([&] {
        return countOf(kelpdLogOfCase(), "from unknown client <private>, ignoring") > impostorRefusals;
    }, std::chrono::seconds(20))) << kelpdLogTail();
}

// The daemon's side in this process, on a service of its own, with a
// hands-free test device published through the manager.
class AudioPluginProcessTest : public ::testing::Test {
protected:
    static constexpr const char* kService = "com.corvex.KelpSoundHost.hopwire.test";
    static constexpr const char* kUid = "00:11:22:33:44:55-tsco";

    // A name of its own each time: a name stays checked in by this process
    // while it lives, and the kelpd cases end the launcher it went through.
    void SetUp() override {
        static int cases = 0;
        service_ = std::string(kService) + "." + std::to_string(++cases);
        manager_ = std::make_unique<AudioDeviceManager>(AudioDeviceManager::Options{service_, "soundhostd"});
        ASSERT_TRUE(manager_->listening());
    }
    void TearDown() override { manager_.reset(); }

    bool heard(const std::string& event) {
        return waitFor([&] {
            for (const auto& e : listener_.record.events())
                if (e == event) return true;
            return false;
        }, std::chrono::seconds(20));
    }

    std::string service_;
    std::unique_ptr<AudioDeviceManager> manager_;
    audio_testing::RecordingHFPListener listener_;
};

TEST_F(AudioPluginProcessTest, ThePluginSeesTakesAndLetsGoOfADevice) {
    auto* device = new HFPAudioDevice(&listener_, manager_.get());
    device->setDeviceAddress("00:11:22:33:44:55");
    device->setDeviceUID("00:11:22:33:44:55");
    device->setName("Test Unit");
    // Published before the plug-in runs: its check-in brings it.
    device->publish();

    const std::string uid = kUid;
    HelperProcess plugin("soundhostd", {}, std::nullopt, HelperProcess::Output::Standard,
                         "connect " + service_ + "\n"
                         "hello soundhostd\n"
                         "wait published " + uid + "\n"
                         "start " + uid + " output input\n"
                         "write " + uid + " ring start\n"
                         "command " + uid + " 12\n"
                         "set " + uid + " kBTAudioMsgPropertyVolumeScalar float 0.5\n"
                         "wait ready " + uid + "\n"
                         "stop " + uid + "\n"
                         "wait closed " + uid + "\n"
                         "quit\n");
    ASSERT_TRUE(plugin.waitForLine("published " + uid + " " + std::to_string(audio::kDeviceTypeHFP) + " Test Unit"));
    ASSERT_TRUE(heard("willStart out in"));
    ASSERT_TRUE(heard("sco 0 0 8000"));
    ASSERT_TRUE(heard("volume 0.500000"));
    // The plug-in wrote into the output region after it started I/O; the
    // volume came behind that write.
    size_t length = 0;
    const uint8_t* output = device->outputRegion(&length);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(std::memcmp(output, "ring start", 10), 0);

    device->setScoIsEnabled(true);
    device->sendStreamReady();
    ASSERT_TRUE(plugin.waitForLine("property " + uid + " kBTAudioMsgPropertyScoIsEnabled=true"));
    ASSERT_TRUE(plugin.waitForLine("ready " + uid));
    // The listener hears of the stop while the memory is still mapped; the
    // device lets go of it right after, on the manager's queue.
    ASSERT_TRUE(heard("didStop mapped"));
    EXPECT_TRUE(waitFor([&] { return !device->isIORunning(); }, std::chrono::seconds(20)));
    device->close();
    EXPECT_TRUE(plugin.waitForLine("closed " + uid));
    EXPECT_TRUE(plugin.waitForLine("done"));
    EXPECT_EQ(plugin.wait(std::chrono::seconds(20)), 0);
}

} // namespace
} // namespace kelp::testing
