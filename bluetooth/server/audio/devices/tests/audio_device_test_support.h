// A manager without a listener, plug-in connections over socket pairs, and
// listeners that record what the devices tell their owners.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/audio/devices/a2dp_audio_device.h"
#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/audio/devices/hfp_audio_device.h"
#include "bluetooth/server/audio/devices/lea_audio_device.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp::audio_testing {

namespace hw = tessel::hopwire;

// What happened, in order, as text.
class Record {
public:
    // Listeners are called from the manager's side while the test reads from its own thread, so
    // every access to the list takes the lock.
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy, so a test can compare it without holding the lock while more events arrive.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Writes each call as one line of text for the tests to compare. The start line names the regions
// mapped at that moment: "willStart out" with only output memory, plain "willStart" with none.
struct RecordingHFPListener : HFPAudioDeviceListener {
    Record record;
    void onStreamWillStart(HFPAudioDevice* d) override {
        record.add(std::string("willStart") + (d->hasOutputMemory() ? " out" : "") + (d->hasInputMemory() ? " in" : ""));
    }
    void onOutputDataAvailable(HFPAudioDevice*) override { record.add("outputData"); }
    // Whether the memory was still mapped when the owner heard of the stop.
    void onStreamDidStop(HFPAudioDevice* d) override {
        record.add(std::string("didStop") + (d->isIORunning() ? " mapped" : ""));
    }
    // std::to_string prints six decimals, so a volume of 0.25 is recorded as "volume 0.250000".
    void onVolumeChanged(HFPAudioDevice*, float volume) override { record.add("volume " + std::to_string(volume)); }
    void onStreamReset(HFPAudioDevice*) override { record.add("reset"); }
    void onPluginError(HFPAudioDevice*) override { record.add("pluginError"); }
    void requestScoRoute(HFPAudioDevice*, int32_t source, int32_t reason, int32_t rate) override {
        // The order is source, reason, rate: a request with 1, 2 and 16000 reads "sco 1 2 16000".
        record.add("sco " + std::to_string(source) + " " + std::to_string(reason) + " " + std::to_string(rate));
    }
    void setAllowScoForTBT(HFPAudioDevice*, bool allow) override { record.add(std::string("tbt ") + (allow ? "1" : "0")); }
};

struct RecordingLEAListener : LEAAudioDeviceListener {
    Record record;
    void streamWillStart(LEAAudioDevice*) override { record.add("willStart"); }
    void outputDataAvailable(LEAAudioDevice*) override { record.add("outputData"); }
    void streamDidStop(LEAAudioDevice*) override { record.add("didStop"); }
    void volumeUpdate(LEAAudioDevice*, float volume) override { record.add("volume " + std::to_string(volume)); }
    void streamReset(LEAAudioDevice*) override { record.add("reset"); }
    void pluginError(LEAAudioDevice*) override { record.add("pluginError"); }
    void selectCodec(LEAAudioDevice*, int32_t codec) override { record.add("codec " + std::to_string(codec)); }
    void changeAudioContentType(LEAAudioDevice*, int32_t type) override { record.add("content " + std::to_string(type)); }
};

struct RecordingA2DPListener : A2DPAudioDeviceListener {
    Record record;
    // Records whether the device counted as started during the call, so a test can see that a
    // request from the plug-in does not set that state beforehand.
    void audioStarted(A2DPAudioDevice* d) override { record.add(std::string("started ") + (d->isStarted() ? "1" : "0")); }
    void audioStopped(A2DPAudioDevice* d) override { record.add(std::string("stopped ") + (d->isStarted() ? "1" : "0")); }
    void setVolume(A2DPAudioDevice*, float volume) override { record.add("volume " + std::to_string(volume)); }
    void streamReset(A2DPAudioDevice*) override { record.add("reset"); }
    void speedChangeComplete(A2DPAudioDevice*, bool status) override {
        record.add(std::string("speed ") + (status ? "1" : "0"));
    }
    void pipeLate(A2DPAudioDevice*, uint32_t ms) override { record.add("late " + std::to_string(ms)); }
    void audioErrorNeedsDisconnect(A2DPAudioDevice*) override { record.add("disconnect"); }
    void sendAudio(A2DPAudioDevice*, const uint8_t*, size_t size, uint32_t frames, uint32_t codec) override {
        // The audio bytes are not kept, only their size, the frame count and the codec, as in
        // "send 700 6 0".
        record.add("send " + std::to_string(size) + " " + std::to_string(frames) + " " + std::to_string(codec));
    }
    void gameStateChanged(A2DPAudioDevice*, bool on) override { record.add(std::string("game ") + (on ? "1" : "0")); }
    void screenspeakChanged(A2DPAudioDevice*, bool on) override {
        record.add(std::string("screenspeak ") + (on ? "1" : "0"));
    }
    void aggregationStateChanged(A2DPAudioDevice*, bool on) override {
        record.add(std::string("aggregation ") + (on ? "1" : "0"));
    }
};

// The plug-in's end of one connection: every message it receives. What it
// records outlives it, since the connection's last event may come later.
class PluginEnd {
public:
    explicit PluginEnd(hw::ConnectionPtr connection) : connection_(std::move(connection)) {
        // The handler holds the shared state and not this object, so an event that arrives after
        // the destructor still has somewhere valid to write.
        connection_->setEventHandler([state = state_](const hw::Ref<hw::Object>& event) {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Messages arrive as dictionaries. Any other object is taken as the connection's error
            // event and marks this end invalid.
            if (auto message = tessel::prim::cast<hw::Dictionary>(event)) state->messages.push_back(message);
            else state->invalid = true;
        });
        // Resumed only once the handler is in place, so no message can arrive without one.
        connection_->resume();
    }
    // Cancelling closes this end, which the manager sees as a lost client. Tests drop a PluginEnd
    // to cause just that.
    ~PluginEnd() { connection_->cancel(); }

    void send(const hw::Ref<hw::Dictionary>& message) { connection_->send(message); }
    std::vector<hw::Ref<hw::Dictionary>> messages() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->messages;
    }
    bool invalid() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->invalid;
    }
    // Succeeds with more than count messages too. A test that needs an exact number must also
    // check the size.
    bool waitForCount(size_t count) {
        return tessel::testing::waitFor([&] { return messages().size() >= count; });
    }
    // "id uid" of every message, in order.
    std::vector<std::string> summary() {
        std::vector<std::string> out;
        for (const auto& m : messages()) {
            // A message without a UID gives a null string, which is written as an empty one: id 4
            // alone becomes "4 " with a trailing space.
            const char* uid = m->getString(audio::kMsgDeviceUid);
            out.push_back(std::to_string(m->getInt64(audio::kMsgId)) + " " + (uid ? uid : ""));
        }
        return out;
    }

private:
    // Shared by this object and the connection's handler. The mutex guards both fields, since
    // events come in on another thread than the test's.
    struct State {
        std::mutex mutex;
        std::vector<hw::Ref<hw::Dictionary>> messages;
        bool invalid = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    hw::ConnectionPtr connection_;
};

inline std::string selfExecutableName() {
    // On Linux this link points to the running binary. Only the file name is kept, the same form
    // in which the manager sees a peer's process name.
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// Leaves the argument key out altogether, which is not the same as an empty dictionary. withArgs()
// adds one where a message needs it.
inline hw::Ref<hw::Dictionary> deviceMessage(const std::string& uid, int64_t id) {
    return hw::dict({{audio::kMsgId, id}, {audio::kMsgDeviceUid, uid}});
}

// The UIDs of the tests' devices at 00:11:22:33:44:55.
inline constexpr const char* kUid = "00:11:22:33:44:55-tsco";
// The suffix tells devices at the same address apart. makeDevice() passes the bare address, and
// the device appears under the suffixed form.
inline constexpr const char* kLeaUid = "00:11:22:33:44:55-tlea";
inline constexpr const char* kA2dpUid = "00:11:22:33:44:55-tacl";

inline hw::Ref<hw::Dictionary> withArgs(hw::Ref<hw::Dictionary> message, hw::Arg args) {
    // Changes the message passed in and returns that same object, not a copy.
    message->set(audio::kMsgArgs, std::move(args));
    return message;
}

// StartIO with the regions given (a null or Null argument is left out).
inline hw::Ref<hw::Dictionary> startIO(const std::string& uid, hw::Arg output, hw::Arg input) {
    auto regions = hw::Dictionary::make();
    if (output.get() && !tessel::prim::cast<hw::Null>(output.get())) regions->set(audio::kArgSharedMemoryOutput, output);
    if (input.get() && !tessel::prim::cast<hw::Null>(input.get())) regions->set(audio::kArgSharedMemoryInput, input);
    // With both regions left out the message still carries an empty dictionary, unlike a bare
    // deviceMessage() with the StartIO id.
    return withArgs(deviceMessage(uid, audio::kMsgStartIO), regions);
}

inline hw::Ref<hw::Dictionary> hello(const std::string& process) {
    // The method must be an unsigned number: the same value sent as a signed one is not taken as a
    // check-in.
    return hw::dict({{audio::kMsgMethod, uint64_t(audio::kMsgPluginHello)}, {audio::kMsgProcess, process}});
}

// Holds one manager and the plug-in ends connected to it. Devices put their work on the manager's
// queue, so a test calls drain() after a device call, deliver() for a message from the plug-in,
// and waitForCount() for what arrives at an end.
class AudioManagerTest : public ::testing::Test {
protected:
    // Connections come from this very process, so its own name has to be the accepted one. A test
    // that wants refusal calls makeManager() again with another name.
    void SetUp() override { makeManager(selfExecutableName()); }
    void TearDown() override {
        plugins_.clear();
        manager_.reset();
    }

    void makeManager(const std::string& mediaServer) {
        // Connections made to the previous manager are dropped first, so no plug-in end is left
        // over from it.
        plugins_.clear();
        manager_ = std::make_unique<AudioDeviceManager>(AudioDeviceManager::Options{"", mediaServer});
    }

    // A new plug-in connection, as the listener would hand it over.
    PluginEnd& connectPlugin() {
        int fds[2];
        // SOCK_SEQPACKET keeps message boundaries. Each descriptor then passes to a UniqueFd,
        // which closes it.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        auto server = hw::Connection::createWithSocket(tessel::UniqueFd(fds[0]), nullptr);
        auto plugin = hw::Connection::createWithSocket(tessel::UniqueFd(fds[1]),
                                                       tessel::dispatch::Queue::create("plugin"));
        // Runs on the manager's queue and waits, so on return the client has been either listed or
        // refused.
        manager_->runOnQueueAndWait([&] { manager_->handleListenerEvent({server, nullptr}); });
        // Each end is held by pointer, so references returned earlier stay valid when the vector
        // grows.
        plugins_.push_back(std::make_unique<PluginEnd>(plugin));
        return *plugins_.back();
    }

    // Sends from the plug-in and waits until the manager has handled it:
    // a message for an unknown UID sent behind it logs when it is reached.
    void deliver(PluginEnd& plugin, const hw::Ref<hw::Dictionary>& message) {
        // UIDs are private in the log: the marker's message id tells it.
        const int64_t marker = 1000 + ++markers_;
        tessel::testing::FileMark log(tessel::log::logFilePath());
        plugin.send(message);
        // Both messages travel over one connection in order, so once the marker is logged the
        // message before it has been handled.
        plugin.send(deviceMessage("marker", marker));
        // The newline ends the number: without it, marker 1001 would also match a line for 10010.
        const std::string line = "No device found for uid <private> to send msg " + std::to_string(marker) + "\n";
        ASSERT_TRUE(tessel::testing::waitFor([&] { return log.has(line); }))
            << "the manager did not handle it; " << tessel::log::logFilePath() << ":\n" << log.text();
    }

    // Waits until the manager's queue has run everything queued so far.
    void drain() { manager_->runOnQueueAndWait([] {}); }

    size_t clientCount() {
        size_t n = 0;
        // The count is read on the queue, where clients are added, and not from the test's thread.
        manager_->runOnQueueAndWait([&] { n = manager_->clientCount(); });
        return n;
    }

    template <class Device, class Listener>
    Device* makeDevice(Listener* listener, const std::string& address = "00:11:22:33:44:55",
                       const std::string& name = "Test Unit") {
        // The caller gets a plain pointer. Tests finish with close() and never delete the device.
        auto* device = new Device(listener, manager_.get());
        device->setDeviceAddress(address);
        device->setDeviceUID(address);
        device->setName(name);
        return device;
    }

    // A hands-free device published and seen by `plugin`, its first message.
    HFPAudioDevice* publishedTo(PluginEnd& plugin, RecordingHFPListener* listener) {
        auto* device = makeDevice<HFPAudioDevice>(listener);
        device->publish();
        drain();
        // Waits for a first message only, so this holds for a plug-in that has received nothing
        // before. With earlier messages it would return at once.
        EXPECT_TRUE(plugin.waitForCount(1));
        return device;
    }

    std::unique_ptr<AudioDeviceManager> manager_;
    std::vector<std::unique_ptr<PluginEnd>> plugins_;
    // Counts up for the whole test and is never reset, so markers run 1001, 1002 and so on, and an
    // old log line cannot stand for a new one.
    int markers_ = 0;
};

} // namespace kelp::audio_testing
