// Audio devices and the plug-in's messages: each message id, argument and
// refusal, property changes both ways, shared memory and the republish.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>

#include "bluetooth/server/audio/devices/tests/audio_device_test_support.h"
#include "platform/hopwire/shared_memory.h"

namespace kelp::audio_testing {
namespace {

using namespace audio;
namespace prim = tessel::prim;
using Events = std::vector<std::string>;

// Created without MFD_ALLOW_SEALING, so no seal can be added to it later. It has a proper size of
// 4096 bytes, which leaves the missing seals as the reason for refusal.
hw::Ref<hw::Fd> unsealedMemory() {
    tessel::UniqueFd fd(::memfd_create("unsealed", MFD_CLOEXEC));
    EXPECT_EQ(::ftruncate(fd.get(), 4096), 0);
    return hw::Fd::adopt(std::move(fd));
}

// A valid descriptor that is no memory file. The write end is closed here and only the read end is
// handed on.
hw::Ref<hw::Fd> pipeEnd() {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[1]);
    return hw::Fd::adopt(tessel::UniqueFd(p[0]));
}

// Starts each test with one plug-in that has already received two publishes, first the hands-free
// device and then the LE audio one. Messages caused by the test therefore begin at index 2, and
// both listeners start empty.
class AudioDeviceTest : public AudioManagerTest {
protected:
    void SetUp() override {
        AudioManagerTest::SetUp();
        plugin_ = &connectPlugin();
        hfp_ = makeDevice<HFPAudioDevice>(&hfpListener_);
        hfp_->publish();
        lea_ = makeDevice<LEAAudioDevice>(&leaListener_);
        lea_->publish();
        drain();
        // Waiting for both publishes here lets the tests count on fixed message positions
        // afterwards.
        ASSERT_TRUE(plugin_->waitForCount(2));
        hfpListener_.record.clear();
        leaListener_.record.clear();
    }
    void TearDown() override {
        // The devices work through the manager, so they are closed before the base class destroys
        // it. The pointers are null if SetUp stopped early.
        if (hfp_) hfp_->close();
        if (lea_) lea_->close();
        AudioManagerTest::TearDown();
    }

    // This overload hides the one in the base class, hence the qualified call to reach it.
    void deliver(const hw::Ref<hw::Dictionary>& message) { AudioManagerTest::deliver(*plugin_, message); }

    tessel::testing::FileMark log_{tessel::log::logFilePath()};
    // Points into plugins_, which owns the connection.
    PluginEnd* plugin_ = nullptr;
    // The listeners are members so that they are still alive when TearDown closes the devices that
    // report to them.
    RecordingHFPListener hfpListener_;
    RecordingLEAListener leaListener_;
    HFPAudioDevice* hfp_ = nullptr;
    LEAAudioDevice* lea_ = nullptr;
};

// One row of the message table. The message is built by a function when its turn comes, so
// descriptors are opened only for the row that uses them. Two empty event lists mean that neither
// owner may hear anything.
struct MessageCase {
    const char* name;
    std::function<hw::Ref<hw::Dictionary>()> message;
    Events hfp;          // what the hands-free listener hears
    Events lea;          // what the LE audio listener hears
    const char* logged;  // a line the message logs, or null
};

TEST_F(AudioDeviceTest, PluginMessagesReachTheOwnerOrAreRefused) {
    // Ids appear mostly as plain numbers, so the rows pin the values on the wire and not just the
    // names of the constants. Rows come in pairs where possible: a well-formed argument that
    // reaches the listener, and a wrong type or range that is logged and dropped.
    const MessageCase cases[] = {
        {"volume", [] { return withArgs(deviceMessage(kUid, 3), hw::dict({{kPropVolumeScalar, 0.25}})); },
         {"volume 0.250000"}, {}, nullptr},
        {"volume as a string", [] { return withArgs(deviceMessage(kUid, 3), hw::dict({{kPropVolumeScalar, "loud"}})); },
         {}, {}, "Volume of <private> is not a number"},
        {"allow SCO for TBT", [] { return withArgs(deviceMessage(kUid, 3), hw::dict({{kPropAllowSCOForTBT, true}})); },
         {"tbt 1"}, {}, nullptr},
        {"allow SCO for TBT as a string",
         [] { return withArgs(deviceMessage(kUid, 3), hw::dict({{kPropAllowSCOForTBT, "yes"}})); }, {}, {},
         "Property kBTAudioMsgPropertyAllowSCOForTBT is not a Boolean"},
        {"unknown property", [] { return withArgs(deviceMessage(kUid, 3), hw::dict({{"kFoo", 1}})); }, {}, {},
         "Unhandled property update: kFoo"},
        {"property change without a dictionary", [] { return withArgs(deviceMessage(kUid, 3), 7); }, {}, {},
         "Property change for <private> without a property dictionary"},
        {"property without a plist form",
         [] { return withArgs(deviceMessage(kUid, 3), hw::dict({{"kFd", hw::Fd::make(0)}})); }, {}, {},
         "Property kFd of <private> has no property-list form"},
        {"id 5", [] { return deviceMessage(kUid, 5); }, {}, {}, nullptr},
        {"output data", [] { return deviceMessage(kUid, 7); }, {"outputData"}, {}, nullptr},
        {"stop without memory", [] { return deviceMessage(kUid, 8); }, {"didStop"}, {}, nullptr},
        {"SCO route without keys", [] { return withArgs(deviceMessage(kUid, 12), hw::Dictionary::make()); },
         {"sco 0 0 8000"}, {}, nullptr},
        {"SCO route without an argument", [] { return deviceMessage(kUid, 12); }, {"sco 0 0 8000"}, {}, nullptr},
        {"SCO route with every key",
         [] {
             // Each key gets a value different from its fallback. Without keys the listener hears
             // "0 0 8000", so a key that was ignored or swapped would show.
             return withArgs(deviceMessage(kUid, 12), hw::dict({{kPropScoDataSource, 1}, {kPropScoRouteReason, 2},
                                                                 {kPropScoSampleRate, 16000}}));
         },
         {"sco 1 2 16000"}, {}, nullptr},
        {"SCO route with a text rate",
         [] { return withArgs(deviceMessage(kUid, 12), hw::dict({{kPropScoSampleRate, "16000"}})); }, {}, {},
         "SCO route request with a bad kBTAudioMsgPropertyScoSampleRate, ignored"},
        {"SCO route with a rate past 32 bits",
         [] { return withArgs(deviceMessage(kUid, 12), hw::dict({{kPropScoSampleRate, int64_t(1) << 40}})); }, {},
         {}, "SCO route request with a bad kBTAudioMsgPropertyScoSampleRate, ignored"},
        {"SCO route with an array", [] { return withArgs(deviceMessage(kUid, 12), hw::array({1, 2})); }, {}, {},
         "SCO route request without a dictionary, ignored"},
        {"codec command to hands-free", [] { return withArgs(deviceMessage(kUid, 10), 1); }, {}, {},
         "Unhandled command: 10"},
        {"speed change", [] { return withArgs(deviceMessage(kUid, 15), true); }, {}, {},
         "Timed audio delivery speed modification completed"},
        {"speed change without a Boolean", [] { return withArgs(deviceMessage(kUid, 15), "done"); }, {}, {},
         "Speed change completion for <private> without a Boolean status"},
        {"close from the plug-in", [] { return deviceMessage(kUid, 4); }, {}, {}, "Unhandled Hopwire message: 4"},
        {"stream ready from the plug-in", [] { return deviceMessage(kUid, 9); }, {}, {},
         "Unhandled Hopwire message: 9"},
        {"id 13", [] { return deviceMessage(kUid, 13); }, {}, {}, "Unhandled Hopwire message: 13"},
        {"hello as a device message", [] { return deviceMessage(kUid, 14); }, {}, {}, "Unhandled Hopwire message: 14"},
        {"no id", [] { return hw::dict({{kMsgDeviceUid, kUid}}); }, {}, {}, "Unhandled Hopwire message: 0"},
        {"unknown uid", [] { return deviceMessage("AA:BB:CC:DD:EE:FF-tsco", 7); }, {}, {},
         "No device found for uid <private> to send msg 7\n"},
        {"no uid", [] { return hw::dict({{kMsgId, 7}}); }, {}, {}, "No device found for uid <private> to send msg 7\n"},
        {"LE codec", [] { return withArgs(deviceMessage(kLeaUid, 10), 5); }, {}, {"codec 5"}, nullptr},
        {"LE content type", [] { return withArgs(deviceMessage(kLeaUid, 11), 7); }, {}, {"content 7"}, nullptr},
        {"LE codec as an integral double", [] { return withArgs(deviceMessage(kLeaUid, 10), 3.0); }, {},
         {"codec 3"}, nullptr},
        {"LE codec as a fraction", [] { return withArgs(deviceMessage(kLeaUid, 10), 2.5); }, {}, {},
         "Command 10 without a 32-bit integer, ignored"},
        {"LE codec past 32 bits", [] { return withArgs(deviceMessage(kLeaUid, 10), int64_t(1) << 33); }, {}, {},
         "Command 10 without a 32-bit integer, ignored"},
        {"LE codec without an argument", [] { return deviceMessage(kLeaUid, 10); }, {}, {},
         "Command 10 without a 32-bit integer, ignored"},
        {"SCO route to LE audio", [] { return deviceMessage(kLeaUid, 12); }, {}, {}, "Unhandled command: 12"},
        {"LE volume", [] { return withArgs(deviceMessage(kLeaUid, 3), hw::dict({{kPropVolumeScalar, 1.0}})); }, {},
         {"volume 1.000000"}, nullptr},
        {"start with a non-descriptor", [] { return startIO(kUid, "region", nullptr); }, {"willStart"}, {},
         "Unable to map kBTAudioMsgArgDeviceSharedMemoryOutput of <private>: not a descriptor"},
        {"start with unsealed memory", [] { return startIO(kUid, unsealedMemory(), nullptr); }, {"willStart"}, {},
         "not a sealed memory file"},
        {"start with a pipe", [] { return startIO(kUid, nullptr, pipeEnd()); }, {"willStart"}, {},
         "not a sealed memory file"},
        {"start with neither region", [] { return startIO(kUid, nullptr, nullptr); }, {"willStart"}, {}, nullptr},
        {"start without arguments", [] { return deviceMessage(kUid, 6); }, {"willStart"}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows expect the same text, so the mark moves forward each time. Otherwise a line
        // logged by an earlier row could satisfy this one.
        log_.reset();
        hfpListener_.record.clear();
        leaListener_.record.clear();
        // The marker sent behind the message logs a similar line, such as "msg 1007", but that
        // does not contain "msg 7", so it cannot stand in for the expected one.
        deliver(c.message());
        // Both listeners are compared in every row, so a message that reaches the wrong device
        // fails as well.
        EXPECT_EQ(hfpListener_.record.events(), c.hfp);
        EXPECT_EQ(leaListener_.record.events(), c.lea);
        if (c.logged) EXPECT_TRUE(log_.has(c.logged)) << log_.text();
        else EXPECT_FALSE(log_.has("Unhandled")) << log_.text();
        // Nothing the plug-in sends is echoed back to it.
        drain();
        // Still just the two publishes from SetUp.
        EXPECT_EQ(plugin_->messages().size(), 2u);
        // A start can leave I/O running even when a region was refused. Stopping it here gives the
        // next row a stopped device.
        if (hfp_->isIORunning()) deliver(deviceMessage(kUid, 8));
    }
}

TEST_F(AudioDeviceTest, StartIOMapsThePresentRegionsAndStopIOUnmapsAfterTheOwnerHears) {
    auto output = hw::createSharedMemory(4096, "output");
    ASSERT_TRUE(output);
    auto writer = hw::mapSharedMemory(output);
    ASSERT_TRUE(writer);
    // Written through the test's own mapping before the start, so finding the same bytes through
    // the device shows that both sides see one memory.
    std::memcpy(writer->data(), "frames", 6);

    deliver(startIO(kUid, output, nullptr));
    // The listener already sees the output memory during the call, so the region is mapped before
    // the owner is told of the start.
    EXPECT_EQ(hfpListener_.record.events(), Events({"willStart out"}));
    EXPECT_TRUE(hfp_->isIORunning());
    EXPECT_TRUE(hfp_->hasOutputMemory());
    EXPECT_FALSE(hfp_->hasInputMemory());
    size_t length = 0;
    const uint8_t* region = hfp_->outputRegion(&length);
    ASSERT_NE(region, nullptr);
    // The length is that of the whole region, not of the six bytes written.
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(std::memcmp(region, "frames", 6), 0);

    // A second start replaces the regions.
    deliver(startIO(kUid, nullptr, hw::createSharedMemory(8192, "input")));
    // The second start names only input, and the output region of the first is gone: a start sets
    // both regions afresh and does not add to the earlier ones.
    EXPECT_FALSE(hfp_->hasOutputMemory());
    EXPECT_TRUE(hfp_->hasInputMemory());

    hfpListener_.record.clear();
    deliver(deviceMessage(kUid, kMsgStopIO));
    // "mapped" means I/O still counted as running inside the callback, so the owner can use the
    // regions one last time. The check below shows them released afterwards.
    EXPECT_EQ(hfpListener_.record.events(), Events({"didStop mapped"}));
    EXPECT_FALSE(hfp_->isIORunning());
}

// The rings over the regions: what the plug-in writes is read, what the
// device writes the plug-in reads, and after StopIO nothing is reached.
TEST_F(AudioDeviceTest, RingsReadAndWriteTheMappedRegionsUntilStopIO) {
    // The test plays the plug-in with its own mappings and rings over the same two regions that
    // the device maps on StartIO. What one side writes must come out on the other.
    auto output = hw::createSharedMemory(4096, "output");
    auto input = hw::createSharedMemory(4096, "input");
    auto pluginOut = hw::mapSharedMemory(output);
    auto pluginIn = hw::mapSharedMemory(input);
    ASSERT_TRUE(pluginOut && pluginIn);
    // Both regions are initialised as rings before the start message, so the device finds valid
    // rings when it maps them.
    ASSERT_TRUE(BT::AudioRingBuffer::initialize(pluginOut->data(), pluginOut->size()));
    ASSERT_TRUE(BT::AudioRingBuffer::initialize(pluginIn->data(), pluginIn->size()));
    BT::AudioRingBuffer outRing, inRing;
    ASSERT_TRUE(outRing.attach(pluginOut->data(), pluginOut->size()));
    ASSERT_TRUE(inRing.attach(pluginIn->data(), pluginIn->size()));

    uint8_t buffer[16] = {};
    EXPECT_EQ(hfp_->readOutput(buffer, sizeof buffer), 0u) << "no region yet";
    deliver(startIO(kUid, output, input));
    // A record takes more room than its payload: 5 bytes use 8, 4 use 6 and 3 use 6. That fits two
    // extra bytes per record with the total rounded up to an even number.
    ASSERT_EQ(outRing.writeRecord(reinterpret_cast<const uint8_t*>("frame"), 5), 8u);
    ASSERT_EQ(outRing.writeRecord(reinterpret_cast<const uint8_t*>("left"), 4), 6u);
    ASSERT_EQ(outRing.writeRecord(reinterpret_cast<const uint8_t*>("right"), 5), 8u);
    // The count covers the stored records and not just their payload: 8 + 6 + 8 = 22, where the
    // payload alone would be 14.
    EXPECT_EQ(hfp_->outputBytesAvailable(), 22u);
    // A packet read returns only the payload, 5 of the 8 bytes the record takes.
    ASSERT_EQ(hfp_->readOutputPacket(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::memcmp(buffer, "frame", 5), 0);
    uint8_t left[8], right[8];
    size_t leftLength = 0, rightLength = 0;
    // Takes the next two records in one call, in the order written: "left" with 4 bytes, then
    // "right" with 5.
    ASSERT_EQ(hfp_->readOutputPacketPair(left, sizeof left, &leftLength, right, sizeof right, &rightLength), 1);
    EXPECT_EQ(leftLength, 4u);
    EXPECT_EQ(rightLength, 5u);
    // A raw write has no record around it, so 3 bytes stay 3. The records were all read before
    // this, so the raw read meets nothing else in the ring.
    ASSERT_EQ(outRing.write(reinterpret_cast<const uint8_t*>("pcm"), 3), 3u);
    ASSERT_EQ(hfp_->readOutput(buffer, sizeof buffer), 3u);

    ASSERT_EQ(hfp_->writeInputPacket(reinterpret_cast<const uint8_t*>("mic"), 3), 6u);
    ASSERT_EQ(hfp_->writeInput(reinterpret_cast<const uint8_t*>("xy"), 2), 2u);
    // The input ring now holds one record followed by two raw bytes. They have to be read back in
    // that order and each in its own way, since the ring itself does not mix the two forms.
    ASSERT_EQ(inRing.readRecord(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::memcmp(buffer, "mic", 3), 0);
    ASSERT_EQ(inRing.read(buffer, sizeof buffer), 2u);

    deliver(deviceMessage(kUid, kMsgStopIO));
    // The plug-in's own mapping outlives StopIO, so its write still succeeds. The device no longer
    // reaches the region and reads nothing.
    ASSERT_EQ(outRing.write(reinterpret_cast<const uint8_t*>("late"), 4), 4u);
    EXPECT_EQ(hfp_->readOutput(buffer, sizeof buffer), 0u);
    EXPECT_EQ(hfp_->writeInput(buffer, 2), 0u);
}

TEST_F(AudioDeviceTest, PropertyChangesAreSentOnceAndPluginValuesAreNotEchoed) {
    hfp_->setScoIsEnabled(true);
    // Sets the value that is already stored, so no message may follow. Only the first call and the
    // noise reduction level are sent.
    hfp_->setScoIsEnabled(true);
    hfp_->setNRLevel(3);
    drain();
    // Two publishes from SetUp and two changes make four.
    ASSERT_TRUE(plugin_->waitForCount(4));
    auto messages = plugin_->messages();
    ASSERT_EQ(messages.size(), 4u);
    auto first = messages[2]->getDictionary(kMsgArgs);
    ASSERT_TRUE(first);
    EXPECT_EQ(messages[2]->getInt64(kMsgId), kMsgPropertyChanged);
    // A change carries only the key that changed, while a publish carries the whole dictionary.
    EXPECT_EQ(first->count(), 1u);
    EXPECT_TRUE(first->getBool(kPropScoIsEnabled));
    EXPECT_EQ(messages[3]->getDictionary(kMsgArgs)->getInt64(kPropNRLevel), 3);

    // The plug-in sets the volume: stored, not sent back; the daemon's
    // later set of the same value sends nothing either.
    deliver(withArgs(deviceMessage(kUid, 3), hw::dict({{kPropVolumeScalar, 0.5}})));
    hfp_->setVolumeScalar(0.5f);
    float volume = 0;
    EXPECT_TRUE(hfp_->getVolumeScalar(&volume));
    EXPECT_FLOAT_EQ(volume, 0.5f);
    // The same value from the plug-in again is no change.
    hfpListener_.record.clear();
    deliver(withArgs(deviceMessage(kUid, 3), hw::dict({{kPropVolumeScalar, 0.5}})));
    EXPECT_TRUE(hfpListener_.record.events().empty());
    drain();
    // Checked after a drain, so an echo that was queued but not yet sent would be counted too.
    EXPECT_EQ(plugin_->messages().size(), 4u);
}

TEST_F(AudioDeviceTest, ListenModeIsSentOnlyWhenItDiffersFromTheCachedMode) {
    hfp_->setListenMode(2);
    drain();
    ASSERT_TRUE(plugin_->waitForCount(3));
    // The plug-in stores its own form under the key; the cached mode still
    // decides.
    deliver(withArgs(deviceMessage(kUid, 3), hw::dict({{kPropListenMode, hw::dict({{kPropListenMode, 5}})}})));
    // The stored property now holds the plug-in's dictionary with 5, yet the last mode set from
    // this side is still 2. The call therefore sends nothing, and the count stays at 3.
    hfp_->setListenMode(2);
    drain();
    EXPECT_EQ(plugin_->messages().size(), 3u);
    // 3 differs from the cached 2, so this one goes out as the fourth message.
    hfp_->setListenMode(3);
    drain();
    ASSERT_TRUE(plugin_->waitForCount(4));
    EXPECT_EQ(plugin_->messages()[3]->getDictionary(kMsgArgs)->getInt64(kPropListenMode), 3);
}

TEST_F(AudioDeviceTest, GettersAnswerFalseForAbsentKeys) {
    // The outputs start with values that differ from zero or false, so a getter that wrote to them
    // despite returning false would be noticed.
    float volume = 7;
    bool stereo = true;
    int32_t direction = 9;
    EXPECT_FALSE(hfp_->getVolumeScalar(&volume));
    EXPECT_FALSE(hfp_->getIsStereo(&stereo));
    EXPECT_FALSE(hfp_->getDirection(&direction));
    EXPECT_EQ(volume, 7);
    // The getters below see the new values without a drain() in between, so a caller can read back
    // what it has just set.
    hfp_->setIsStereo(true);
    hfp_->setDirection(2);
    EXPECT_TRUE(hfp_->getIsStereo(&stereo));
    EXPECT_TRUE(stereo);
    EXPECT_TRUE(hfp_->getDirection(&direction));
    EXPECT_EQ(direction, 2);
}

TEST_F(AudioDeviceTest, CheckInWhileAudioRunsStopsResetsAndPublishesTheWholeDictionary) {
    deliver(startIO(kUid, hw::createSharedMemory(4096, "output"), nullptr));
    // The volume comes from the plug-in, not from a setter. It must turn up again in the
    // republished dictionary.
    deliver(withArgs(deviceMessage(kUid, 3), hw::dict({{kPropVolumeScalar, 0.75}})));
    hfpListener_.record.clear();
    leaListener_.record.clear();

    deliver(hello(kMediaServerProcess));
    // The stop comes before the reset, while the memory is still mapped. The LE audio device had
    // no audio running and hears only the reset.
    EXPECT_EQ(hfpListener_.record.events(), Events({"didStop mapped", "reset"}));
    EXPECT_EQ(leaListener_.record.events(), Events({"reset"}));
    EXPECT_FALSE(hfp_->isIORunning());
    drain();
    // Two publishes from SetUp and two from the check-in make four.
    ASSERT_TRUE(plugin_->waitForCount(4));
    // The first publishes, then the republish in UID order ("-tlea" first).
    auto messages = plugin_->messages();
    EXPECT_EQ(plugin_->summary(), Events({"2 00:11:22:33:44:55-tsco", "2 00:11:22:33:44:55-tlea",
                                          "2 00:11:22:33:44:55-tlea", "2 00:11:22:33:44:55-tsco"}));
    // The hands-free device sorts last by UID, so its republish is at index 3.
    auto args = messages[3]->getDictionary(kMsgArgs);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->getInt64(kArgDeviceType), int64_t(kDeviceTypeHFP));
    auto properties = args->getDictionary(kArgDeviceProperties);
    ASSERT_TRUE(properties);
    // The republish holds the state as it is now, including the 0.75 that the plug-in itself had
    // set.
    EXPECT_DOUBLE_EQ(properties->getDouble(kPropVolumeScalar), 0.75);
    EXPECT_STREQ(properties->getString(kPropDeviceUID), kUid);
}

TEST_F(AudioDeviceTest, PublishCarriesTypeCodeUidAndProperties) {
    auto messages = plugin_->messages();
    ASSERT_EQ(messages.size(), 2u);
    const struct {
        size_t index;
        const char* uid;
        uint32_t type;
    } expected[] = {{0, kUid, kDeviceTypeHFP}, {1, kLeaUid, kDeviceTypeLEA}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.uid);
        auto m = messages[e.index];
        EXPECT_EQ(m->getInt64(kMsgId), kMsgPublishDevice);
        EXPECT_STREQ(m->getString(kMsgDeviceUid), e.uid);
        auto args = m->getDictionary(kMsgArgs);
        ASSERT_TRUE(args);
        EXPECT_EQ(args->getInt64(kArgDeviceType), int64_t(e.type));
        auto properties = args->getDictionary(kArgDeviceProperties);
        ASSERT_TRUE(properties);
        // The address property stays bare for both devices. Only the UID carries the suffix of the
        // device type.
        EXPECT_STREQ(properties->getString(kPropDeviceAddress), "00:11:22:33:44:55");
        EXPECT_STREQ(properties->getString(kPropName), "Test Unit");
        EXPECT_STREQ(properties->getString(kPropDeviceUID), e.uid);
    }
    // LE audio takes absolute volume from the start.
    EXPECT_TRUE(messages[1]->getDictionary(kMsgArgs)->getDictionary(kArgDeviceProperties)->getBool(kPropVolumeIsAbsolute));
}

TEST_F(AudioDeviceTest, StreamReadyGoesToThePlugin) {
    hfp_->sendStreamReady();
    drain();
    ASSERT_TRUE(plugin_->waitForCount(3));
    // Index 2 is the first message after the two publishes.
    auto m = plugin_->messages()[2];
    EXPECT_EQ(m->getInt64(kMsgId), kMsgStreamReady);
    // The argument key is absent, not null or an empty dictionary.
    EXPECT_FALSE(m->contains(kMsgArgs));
}

// Writes each call with its address, so a test can tell whether the address came from the message
// or from the device. An empty address leaves two spaces, as in "owns  0".
struct RecordingAccessoryControl : AudioAccessoryControl {
    Record record;
    void setConnectionOwnership(const std::string& address, bool owns) override {
        record.add("owns " + address + " " + (owns ? "1" : "0"));
    }
    void setListeningMode(const std::string& address, int32_t mode) override {
        record.add("mode " + address + " " + std::to_string(mode));
    }
};

TEST_F(AudioDeviceTest, OwnershipAndListeningModeReachTheAccessoryControl) {
    RecordingAccessoryControl control;
    // The control is a local object registered for the whole process, so it has to be unregistered
    // before this function returns.
    SetAudioAccessoryControl(&control);
    // An ownership change names its own address, while a listening mode is reported with the
    // address of the device that received it. Missing ownership keys fall back to an empty address
    // and false, but a listening mode without its inner key makes no call.
    const struct {
        const char* name;
        hw::Ref<hw::Dictionary> change;
        Events expected;
    } cases[] = {
        {"owns", hw::dict({{kPropOwnershipStateChanged, hw::dict({{kPropOwnershipStateAddr, "AA:BB:CC:DD:EE:FF"},
                                                                  {kPropOwnershipState, true}})}}),
         {"owns AA:BB:CC:DD:EE:FF 1"}},
        {"no keys", hw::dict({{kPropOwnershipStateChanged, hw::dict({{"other", 1}})}}), {"owns  0"}},
        {"listen mode", hw::dict({{kPropListenMode, hw::dict({{kPropListenMode, 4}})}}),
         {"mode 00:11:22:33:44:55 4"}},
        {"listen mode without the inner key", hw::dict({{kPropListenMode, hw::dict({{"x", 6}})}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control.record.clear();
        deliver(withArgs(deviceMessage(kUid, 3), c.change));
        EXPECT_EQ(control.record.events(), c.expected);
    }
    // Reached even when a row fails, because the checks in the loop do not leave this function. A
    // pointer left behind would refer to a destroyed object.
    SetAudioAccessoryControl(nullptr);
}

TEST_F(AudioManagerTest, A2DPDevicesTurnPluginRequestsIntoListenerCalls) {
    PluginEnd& plugin = connectPlugin();
    RecordingA2DPListener listener;
    A2DPAudioStreamInfo config;
    config.bytesPerCodecFrame = 119;
    config.a2dpHandle = 0x21;
    // Built by hand because this constructor also takes the stream figures, which makeDevice() has
    // no parameter for.
    auto* device = new A2DPAudioDevice(&listener, config, manager_.get());
    device->setDeviceAddress("00:11:22:33:44:55");
    device->setDeviceUID("00:11:22:33:44:55");
    device->publish();
    drain();
    ASSERT_TRUE(plugin.waitForCount(1));
    EXPECT_STREQ(plugin.messages()[0]->getString(kMsgDeviceUid), kA2dpUid);

    // The start and stop rows expect "0": the device asks its listener and does not count as
    // started by itself. The numeric 1 is accepted as true, and output data and commands give this
    // listener no call.
    const struct {
        const char* name;
        hw::Ref<hw::Dictionary> message;
        Events expected;
    } cases[] = {
        {"start", startIO(kA2dpUid, nullptr, nullptr), {"started 0"}},
        {"stop", deviceMessage(kA2dpUid, 8), {"stopped 0"}},
        {"game", withArgs(deviceMessage(kA2dpUid, 3), hw::dict({{kPropGameOn, true}})), {"game 1"}},
        {"screen reader", withArgs(deviceMessage(kA2dpUid, 3), hw::dict({{kPropScreenspeakOn, 1}})), {"screenspeak 1"}},
        {"aggregation", withArgs(deviceMessage(kA2dpUid, 3), hw::dict({{kPropAggregationOn, false}})),
         {"aggregation 0"}},
        {"volume", withArgs(deviceMessage(kA2dpUid, 3), hw::dict({{kPropVolumeScalar, 0.5}})), {"volume 0.500000"}},
        {"speed", withArgs(deviceMessage(kA2dpUid, 15), false), {"speed 0"}},
        {"output data", deviceMessage(kA2dpUid, 7), {}},
        {"command", withArgs(deviceMessage(kA2dpUid, 12), hw::Dictionary::make()), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener.record.clear();
        deliver(plugin, c.message);
        EXPECT_EQ(listener.record.events(), c.expected);
    }
    // After a start and a stop request from the plug-in the state has not moved.
    EXPECT_FALSE(device->isStarted());
    listener.record.clear();
    const uint8_t bytes[700] = {};
    // 700 bytes at 119 bytes per frame are 5.88 frames, which counts as 6.
    device->readHandler(bytes, sizeof bytes);
    EXPECT_EQ(listener.record.events(), Events({"send 700 6 0"}));
    // New stream figures keep the device's own stream.
    A2DPAudioStreamInfo next = config;
    next.a2dpHandle = 0x35;
    next.bytesPerCodecFrame = 100;
    device->setStreamInfo(next);
    // The handle stays 0x21 although the new figures say 0x35, while the frame length follows them
    // from 119 to 100.
    EXPECT_EQ(device->streamConfig().a2dpHandle, config.a2dpHandle);
    EXPECT_EQ(device->streamConfig().bytesPerCodecFrame, 100u);
    device->close();
}

// For codec 0 the size is divided by the frame length and rounded up: 119 bytes are one frame, 120
// are two and none are zero. The rows with other codecs give 0 frames whatever the size.
TEST(A2DPFrameCount, FollowsTheCodecAndFrameLength) {
    const struct {
        uint32_t codec, frameLength;
        size_t size;
        uint32_t frames;
    } cases[] = {
        {0, 119, 700, 6}, {0, 119, 119, 1}, {0, 119, 120, 2}, {0, 119, 0, 0},
        {2, 119, 700, 0}, {0x80FF, 119, 700, 0},
        // No frame length: no frames, never a division by zero.
        {0, 0, 700, 0},
    };
    for (const auto& c : cases) {
        A2DPAudioStreamInfo config;
        config.codecType = c.codec;
        config.bytesPerCodecFrame = c.frameLength;
        EXPECT_EQ(A2DPAudioDevice::frameCountFor(config, c.size), c.frames)
            << c.codec << " " << c.frameLength << " " << c.size;
    }
}

// Plug-in values as the devices read them: a Boolean, or any number (not
// zero is true, a fraction included); a 32-bit integer only from a whole
// number within range.
TEST(AudioPluginValues, BooleansAndThirtyTwoBitIntegers) {
    // The field read is the expected return value. Where it is false, expected only sets the
    // starting value of the output and is not compared.
    struct BoolCase {
        prim::Ref<prim::Value> value;
        bool read;
        bool expected;
    } bools[] = {
        {prim::Boolean::get(true), true, true},      {prim::Boolean::get(false), true, false},
        {prim::Number::fromInt(0), true, false},     {prim::Number::fromInt(2), true, true},
        {prim::Number::fromDouble(0.5), true, true}, {prim::Number::fromDouble(0.0), true, false},
        {prim::String::make("1"), false, false},     {nullptr, false, false},
    };
    for (size_t i = 0; i < std::size(bools); ++i) {
        SCOPED_TRACE(i);
        // Starts from the opposite of the expected value, so a call that returned true without
        // writing would fail.
        bool out = !bools[i].expected;
        EXPECT_EQ(AudioValueAsBool(bools[i].value, &out), bools[i].read);
        if (bools[i].read) EXPECT_EQ(out, bools[i].expected);
    }
    // The rows sit on both edges of the range: INT32_MAX is read, one more is not, and the same
    // holds for INT32_MIN and one less. A Boolean is no integer, although a number does pass as a
    // Boolean.
    struct IntCase {
        prim::Ref<prim::Value> value;
        bool read;
        int32_t expected;
    } ints[] = {
        {prim::Number::fromInt(INT32_MAX), true, INT32_MAX},
        {prim::Number::fromInt(INT32_MIN), true, INT32_MIN},
        {prim::Number::fromInt(int64_t(INT32_MAX) + 1), false, 0},
        {prim::Number::fromInt(int64_t(INT32_MIN) - 1), false, 0},
        {prim::Number::fromDouble(2.5), false, 0},
        {prim::Boolean::get(true), false, 0},
    };
    for (size_t i = 0; i < std::size(ints); ++i) {
        SCOPED_TRACE(i);
        // 7 is none of the expected values, so an output that was wrongly left alone or wrongly
        // written shows either way.
        int32_t out = 7;
        EXPECT_EQ(AudioValueAsInt32(ints[i].value, &out), ints[i].read);
        EXPECT_EQ(out, ints[i].read ? ints[i].expected : 7) << "a value not read leaves the output";
    }
}

} // namespace
} // namespace kelp::audio_testing

namespace kelp::audio_testing {
namespace {

// Only a region that cannot change size under a reader is mapped.
TEST(AudioSharedMemory, OnlySealedWritableMemoryFilesAreMapped) {
    auto sealed = hw::createSharedMemory(4096, "ok");
    ASSERT_TRUE(sealed);
    tessel::UniqueFd empty(::memfd_create("empty", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // Both size seals are set and only the length is zero, so this case can fail on nothing but
    // the empty size.
    ASSERT_EQ(::fcntl(empty.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    tessel::UniqueFd shrinkOnly(::memfd_create("shrink", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(shrinkOnly.get(), 4096), 0);
    // The shrink seal alone is not enough: without F_SEAL_GROW the size could still change after
    // mapping.
    ASSERT_EQ(::fcntl(shrinkOnly.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const std::string readOnlyPath = "/proc/self/fd/" + std::to_string(sealed->get());
    // Opening the link under /proc/self/fd gives a second descriptor for the same sealed memory,
    // this time read-only. It passes the seal check, so the access mode is the one difference from
    // the accepted case.
    tessel::UniqueFd readOnly(::open(readOnlyPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly);

    const struct {
        const char* name;
        // Typed as a general object because a message argument can hold anything, so a string and
        // a null have to be refused as well.
        hw::Ref<hw::Object> value;
        const char* refusal; // null: mapped
    } cases[] = {
        {"sealed", sealed, nullptr},
        {"empty", hw::Fd::adopt(std::move(empty)), "empty region"},
        {"may still grow", hw::Fd::adopt(std::move(shrinkOnly)), "not a sealed memory file"},
        {"read-only", hw::Fd::adopt(std::move(readOnly)), "region not writable"},
        {"a string", hw::String::make("memory"), "not a descriptor"},
        {"nothing", nullptr, "not a descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        auto mapping = hw::mapSharedMemory(c.value, &why);
        if (!c.refusal) {
            ASSERT_TRUE(mapping) << why;
            EXPECT_EQ(mapping->size(), 4096u);
        } else {
            EXPECT_FALSE(mapping);
            // The whole reason is compared, which shows that each case was refused on its own
            // ground and not by an earlier check.
            EXPECT_EQ(why, c.refusal);
        }
    }
    EXPECT_FALSE(hw::createSharedMemory(0, "none"));
    // One byte above the limit is refused, as is a size of zero in the line before. In both cases
    // the result is null.
    EXPECT_FALSE(hw::createSharedMemory(hw::kMaxSharedMemory + 1, "huge"));
}

} // namespace
} // namespace kelp::audio_testing
