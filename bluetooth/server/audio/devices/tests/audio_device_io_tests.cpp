// What a device does with its I/O: the rings over the regions a StartIO
// maps (read by the daemon, written by the plug-in and back), and the
// A2DP device's pipe, whose identity and key go out with its publish and
// whose slots reach the A2DP owner.
#include <cstring>
#include <string>

#include "bluetooth/server/audio/devices/tests/audio_device_test_support.h"
#include "bluetooth/server/audio/pipe/audio_ductway_pipe.h"
#include "platform/ductway/ductway.h"
#include "platform/hopwire/shared_memory.h"

namespace kelp::audio_testing {
namespace {

using namespace audio;
namespace prim = tessel::prim;
using Events = std::vector<std::string>;

// A region as the plug-in makes it: shared memory laid out as an empty ring
// and kept mapped on the plug-in's side.
struct PluginRegion {
    // With initialize false the region stays unformatted, for sizes in which no ring can be laid
    // out. A failed mapping leaves the ring unattached.
    explicit PluginRegion(size_t size, bool initialize = true) {
        memory = hw::createSharedMemory(size, "ring");
        mapping = hw::mapSharedMemory(memory);
        if (initialize && mapping) BT::AudioRingBuffer::initialize(mapping->data(), mapping->size());
        if (mapping) ring.attach(mapping->data(), mapping->size());
    }
    hw::Ref<hw::Fd> memory;
    std::unique_ptr<hw::SharedMapping> mapping;
    BT::AudioRingBuffer ring;
};

class DeviceIOTest : public AudioManagerTest {
protected:
    // The plug-in connects before the publish, and the wait for its first message makes sure the
    // publish has arrived before a test sends StartIO.
    void SetUp() override {
        AudioManagerTest::SetUp();
        plugin_ = &connectPlugin();
        hfp_ = makeDevice<HFPAudioDevice>(&listener_);
        hfp_->publish();
        drain();
        ASSERT_TRUE(plugin_->waitForCount(1));
    }
    void TearDown() override {
        // SetUp can stop before hfp_ is set, hence the check. The device is closed before the base
        // fixture is torn down.
        if (hfp_) hfp_->close();
        AudioManagerTest::TearDown();
    }
    void deliver(const hw::Ref<hw::Dictionary>& message) { AudioManagerTest::deliver(*plugin_, message); }

    PluginEnd* plugin_ = nullptr;
    RecordingHFPListener listener_;
    HFPAudioDevice* hfp_ = nullptr;
};

TEST_F(DeviceIOTest, RingsAttachToTheMappedRegionsBothWays) {
    PluginRegion output(4096), input(4096);
    ASSERT_TRUE(output.mapping && input.mapping);
    // Lengths 11, 6 and 301 cover records with and without a padding byte.
    const std::string frames[] = {"first frame", "second", std::string(301, 'x')};
    for (const auto& f : frames)
        ASSERT_GT(output.ring.writeRecord(reinterpret_cast<const uint8_t*>(f.data()), f.size()), 0u);

    deliver(startIO(kUid, output.memory, input.memory));
    ASSERT_TRUE(hfp_->outputRing()->mapped());
    // A record is a 2-byte prefix and its payload, padded to an even size: 14 + 8 + 304 = 326
    // bytes.
    EXPECT_EQ(hfp_->outputBytesAvailable(), (11 + 2 + 1) + (6 + 2) + (301 + 2 + 1));

    uint8_t buffer[512];
    EXPECT_EQ(hfp_->readOutputPacket(buffer, sizeof buffer), frames[0].size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), frames[0].size()), frames[0]);
    uint8_t second[512];
    size_t firstLength = 0, secondLength = 0;
    // The lengths 6 and 301 come back through the pointers; the return value is 1 although two
    // records were read.
    EXPECT_EQ(hfp_->readOutputPacketPair(buffer, sizeof buffer, &firstLength, second, sizeof second, &secondLength), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), firstLength), frames[1]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second), secondLength), frames[2]);
    EXPECT_EQ(hfp_->outputBytesAvailable(), 0u);

    // The daemon writes the input ring; the plug-in reads it.
    const std::string voice = "microphone";
    // Ten bytes and the 2-byte prefix make 12, already even. The raw write after it has no prefix
    // or padding, hence 3.
    EXPECT_EQ(hfp_->writeInputPacket(reinterpret_cast<const uint8_t*>(voice.data()), voice.size()), 12u);
    EXPECT_EQ(hfp_->writeInput(reinterpret_cast<const uint8_t*>("raw"), 3), 3u);
    // The record has to be read first, as the raw bytes sit behind it in the same ring.
    EXPECT_EQ(input.ring.readRecord(buffer, sizeof buffer), voice.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), voice.size()), voice);
    EXPECT_EQ(input.ring.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::memcmp(buffer, "raw", 3), 0);

    // After StopIO nothing is read or written through the old regions.
    output.ring.writeRecord(reinterpret_cast<const uint8_t*>("late"), 4);
    deliver(deviceMessage(kUid, kMsgStopIO));
    EXPECT_FALSE(hfp_->outputRing()->mapped());
    EXPECT_EQ(hfp_->outputBytesAvailable(), 0u);
    EXPECT_EQ(hfp_->readOutput(buffer, sizeof buffer), 0u);
    EXPECT_EQ(hfp_->writeInput(reinterpret_cast<const uint8_t*>("x"), 1), 0u);
    // The 4 bytes and their prefix are still in the plug-in's mapping: StopIO detached the
    // daemon's side and consumed nothing.
    EXPECT_EQ(output.ring.available(), 6u);
}

TEST_F(DeviceIOTest, RegionsThatCannotHoldARingLeaveItUnattached) {
    // The first size leaves no room for data behind the header; the second is a single byte.
    const struct {
        const char* name;
        size_t size;
        bool output;
    } cases[] = {
        {"output of header size", BT::AudioRingBuffer::kHeaderSize, true},
        {"input of one byte", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRegion region(c.size, false);
        ASSERT_TRUE(region.memory);
        deliver(c.output ? startIO(kUid, region.memory, nullptr) : startIO(kUid, nullptr, region.memory));
        // A region that was sent counts as a start of I/O even when no ring fits in it; both rings
        // stay unmapped and transfers return 0.
        EXPECT_TRUE(hfp_->isIORunning());
        EXPECT_FALSE(hfp_->outputRing()->mapped());
        EXPECT_FALSE(hfp_->inputRing()->mapped());
        uint8_t buffer[16];
        EXPECT_EQ(hfp_->readOutputPacket(buffer, sizeof buffer), 0u);
        EXPECT_EQ(hfp_->writeInput(buffer, 1), 0u);
        // Ends this case's I/O so that the next one begins with a stopped device.
        deliver(deviceMessage(kUid, kMsgStopIO));
    }
}

TEST_F(DeviceIOTest, ASecondStartIOMovesTheRingsToTheNewRegions) {
    PluginRegion first(4096), second(4096);
    first.ring.writeRecord(reinterpret_cast<const uint8_t*>("old"), 3);
    second.ring.writeRecord(reinterpret_cast<const uint8_t*>("new!"), 4);
    // No StopIO comes between the two starts, so the second has to replace the mapping by itself.
    deliver(startIO(kUid, first.memory, nullptr));
    deliver(startIO(kUid, second.memory, nullptr));
    uint8_t buffer[16];
    ASSERT_EQ(hfp_->readOutputPacket(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::memcmp(buffer, "new!", 4), 0);
    // The old record's 3 + 2 + 1 bytes are untouched: the read went to the second region.
    EXPECT_EQ(first.ring.available(), 6u);
}

TEST_F(AudioManagerTest, TheManagerMakesOneRegisteredPipeProvider) {
    AudioDuctwayProvider* provider = manager_->getAudioDuctwayProvider();
    ASSERT_NE(provider, nullptr);
    EXPECT_TRUE(provider->registered());
    // A second call returns the same provider instead of making another.
    EXPECT_EQ(manager_->getAudioDuctwayProvider(), provider);
}

TEST_F(AudioManagerTest, AnA2DPDevicePublishesItsPipeAndHandsItsSlotsToTheOwner) {
    PluginEnd& plugin = connectPlugin();
    RecordingA2DPListener listener;
    A2DPAudioStreamInfo info;
    // With 119 bytes a frame, the slot of 7 * 119 = 833 bytes below is reported as 7 frames.
    info.bytesPerCodecFrame = 119;
    info.rtpPacketIntervalMicros = 20320;
    auto* device = new A2DPAudioDevice(&listener, info, manager_.get());
    device->setDeviceAddress("00:11:22:33:44:55");
    device->setDeviceUID("00:11:22:33:44:55");
    device->publish();
    drain();
    ASSERT_TRUE(plugin.waitForCount(1));

    // The publish carries the pipe's instance and key, nothing sent apart.
    auto publish = plugin.messages().back();
    EXPECT_STREQ(publish->getString(kMsgDeviceUid), kA2dpUid);
    auto properties = publish->getDictionary(kMsgArgs)->getDictionary(kArgDeviceProperties);
    ASSERT_TRUE(properties);
    const auto* instance = properties->getUUID(kPropNexusUuid);
    const auto* key = properties->getUUID(kPropDuctwayKey);
    // Both pointers are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(instance && key);
    ASSERT_NE(device->pipe(), nullptr);
    EXPECT_EQ(*instance, device->pipe()->instanceIdentifier());
    EXPECT_EQ(*key, device->pipe()->key());

    // The plug-in opens the pipe by its key; its slots become audio sends.
    tessel::ductway::ChannelAttributes attributes;
    attributes.setKey(*key);
    int error = 0;
    auto end = tessel::ductway::Channel::open(*instance, tessel::ductway::kClientPort, attributes, &error);
    ASSERT_TRUE(end) << error;
    uint8_t* slot = end->txRing().nextFreeSlot();
    ASSERT_TRUE(slot);
    std::memset(slot, 0x9C, 7 * 119);
    // The slot is filled before it is committed, and the sync comes last so that it covers the
    // committed slot.
    end->txRing().commitSlot(7 * 119);
    end->sync(tessel::ductway::Channel::Direction::Transmit);
    // The send reaches the listener asynchronously, so the test waits for an event before
    // comparing.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !listener.record.events().empty(); }));
    EXPECT_EQ(listener.record.events(), Events({"send 833 7 0"}));

    // A wrong key opens nothing.
    tessel::ductway::ChannelAttributes wrong;
    auto otherKey = *key;
    // Flipping one bit gives a key that differs from the real one whatever its value.
    otherKey[0] ^= 1;
    wrong.setKey(otherKey);
    EXPECT_FALSE(tessel::ductway::Channel::open(*instance, tessel::ductway::kClientPort, wrong, &error));

    // Closes the plug-in's end of the channel before the device.
    end.reset();
    device->close();
}

TEST_F(AudioManagerTest, AStartWithoutRegionsIsAPipeStart) {
    PluginEnd& plugin = connectPlugin();
    RecordingA2DPListener listener;
    auto* device = new A2DPAudioDevice(&listener, A2DPAudioStreamInfo{}, manager_.get());
    device->setDeviceUID("00:11:22:33:44:55");
    device->publish();
    drain();
    ASSERT_TRUE(plugin.waitForCount(1));
    // With both regions null the start goes to the pipe: the listener hears of it and isStarted()
    // is true, yet isIORunning() stays false, unlike after a StartIO that brings even one region.
    deliver(plugin, startIO(kA2dpUid, nullptr, nullptr));
    EXPECT_EQ(listener.record.events(), Events({"started 0"}));
    EXPECT_TRUE(device->isStarted());
    EXPECT_FALSE(device->isIORunning());
    device->close();
}

} // namespace
} // namespace kelp::audio_testing
