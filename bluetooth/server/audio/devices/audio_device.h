// An audio route the media server's audio plug-in may play through: a
// property dictionary kept in step with the plug-in, the plug-in's requests
// turned into the owner's calls, and the shared memory of its audio.
//
// An owner (the A2DP client, the hands-free gateway, LE audio) makes its
// subclass, sets address, UID, name and its other properties, calls
// publish() and, when the link goes, close(), which deletes the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/audio/devices/audio_ring_buffer.h"
#include "bluetooth/server/core/sync.h"
#include "platform/hopwire/shared_memory.h"
#include "platform/hopwire/values.h"
#include "platform/primlib/values.h"

namespace kelp {

class AudioDevice;
class AudioDeviceManager;
class AudioDuctwayPipe;

// What the accessory control client does for audio devices. The accessory
// layer sits above audio, so it is reached through this hook; without one
// the updates are logged and dropped.
class AudioAccessoryControl {
public:
    virtual void setConnectionOwnership(const std::string& address, bool owns) = 0;
    virtual void setListeningMode(const std::string& address, int32_t mode) = 0;

protected:
    ~AudioAccessoryControl() = default;
};
void SetAudioAccessoryControl(AudioAccessoryControl* control);

// The device's face towards the plug-in, which the manager's map points
// to. Its state is read and changed only on the manager's queue. Work a
// device queues holds the proxy, so that work still queued when the device
// is closed finds it closed (owner gone) and is dropped.
class HopwireAudioPluginDevice {
public:
    HopwireAudioPluginDevice(AudioDevice* owner, AudioDeviceManager* manager) : owner_(owner), manager_(manager) {}
    virtual ~HopwireAudioPluginDevice() = default;

    const std::string& uid() const { return uid_; }
    bool published() const { return published_; }
    bool closing() const { return closing_; }
    // On the manager's queue, when the plug-in checks in again.
    void republish();
    // A message from the plug-in for this device (on the manager's queue).
    void handleMessage(const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& message);

private:
    friend class AudioDevice;
    // Queues the publish message with a snapshot of the properties.
    void publish(uint32_t typeCode, const tessel::prim::Ref<tessel::prim::Dictionary>& properties,
                 const std::shared_ptr<HopwireAudioPluginDevice>& self);

    std::string uid_;
    AudioDevice* owner_;
    AudioDeviceManager* manager_;
    bool published_ = false;
    std::atomic<bool> closing_{false};
    // Set on the queue once the close message went (or could not): nothing
    // queued later reaches the plug-in or the owner.
    bool closed_ = false;
};

class AudioDevice {
public:
    // `manager` null: the shared manager.
    AudioDevice(uint32_t typeCode, AudioDeviceManager* manager = nullptr);
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    uint32_t typeCode() const { return typeCode_; }
    const std::string& deviceAddress() const { return address_; }
    const std::string& deviceUID() const { return uid_; }
    AudioDeviceManager* manager() const { return manager_; }

    void publish();
    // Sends the close message before it returns, then deletes the device.
    void close();
    // On the manager's queue, when the plug-in checks in again.
    void republish();
    // Message 9: the Bluetooth link now carries audio.
    void sendStreamReady();

    // ---- Properties (from any thread)
    void setDeviceAddress(const std::string& address);
    // The UID: the address, "-" and the type code's four letters.
    void setDeviceUID(const std::string& address);
    void setName(const std::string& name);
    void setVolumeIsAbsolute(bool value);
    void setVolumeScalar(float value);
    void setLatency(int32_t value);
    void setIsCorvexAudioDevice(bool value);
    void setInEarDetection(bool value);
    void setInEarEnabled(bool value);
    void setInEarStatusPrimary(int32_t value);
    void setInEarStatusSecondary(int32_t value);
    void setPrimaryBudSide(int32_t value);
    void setFixedMicRole(int32_t value);
    void setRemoteStreamState(int32_t value);
    // Sent only when it differs from the last mode set this way.
    void setListenMode(int32_t mode);
    void setListenModeSupported(int32_t value);
    void setDOAPSupported(bool value);
    void setDOAPUuid(const uint8_t (&uuid)[16]);
    void setFarhearSupported(bool value);
    void setSupportedCodecs(const std::vector<int32_t>& codecs);
    void setMaxPacketSize(int64_t value);
    void setIsStereo(bool value);
    void setDirection(int32_t value);
    void setSupportsAudioMixing(bool value);
    // Stores the value; when it changed, queues one PropertyChanged.
    void setProperty(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value);

    // False when the key is absent (or of another type).
    bool getVolumeScalar(float* out);
    bool getIsStereo(bool* out);
    bool getDirection(int32_t* out);
    tessel::prim::Ref<tessel::prim::Value> copyProperty(const std::string& key);

    bool isPublished() {
        MutexGuard guard(lock_);
        return published_;
    }

    // ---- Shared memory
    bool isIORunning();
    bool hasOutputMemory();
    bool hasInputMemory();
    // The mapped output region (null and 0 when not mapped).
    uint8_t* outputRegion(size_t* length);

    // ---- The rings over the regions (under the device lock, so a StopIO
    // never unmaps a region under a reader). Without a region they read and
    // write nothing.
    size_t outputBytesAvailable();
    size_t readOutput(uint8_t* buffer, size_t n);
    // One record of at most `bufferSize` bytes: its length, or 0.
    size_t readOutputPacket(uint8_t* buffer, size_t bufferSize);
    // Two records: 1, or 0.
    int readOutputPacketPair(uint8_t* first, size_t firstSize, size_t* firstLength, uint8_t* second,
                             size_t secondSize, size_t* secondLength);
    size_t writeInput(const uint8_t* bytes, size_t n);
    size_t writeInputPacket(const uint8_t* bytes, size_t n);
    // The ring views themselves, for a send thread that holds its owner's
    // lock around each use and stops before the regions go.
    BT::AudioRingBuffer* outputRing() { return &outputRing_; }
    BT::AudioRingBuffer* inputRing() { return &inputRing_; }

    // ---- The kernel channel's pipe (devices that use one, once published)
    AudioDuctwayPipe* pipe() const { return pipe_.get(); }

    // ---- What the plug-in's messages call (on the manager's queue)
    virtual void applyPluginProperty(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value);
    // Takes the mappings (either may be null).
    virtual void attachSharedMemory(std::unique_ptr<tessel::hopwire::SharedMapping> output,
                                    std::unique_ptr<tessel::hopwire::SharedMapping> input);
    virtual void outputDataAvailable() { onOutputDataAvailable(); }
    virtual void detachSharedMemory();
    virtual void dispatchCommand(uint32_t id, const tessel::prim::Ref<tessel::prim::Value>& value) {
        handleCommand(id, value);
    }
    virtual void speedChangeComplete(bool status);
    virtual void reportPluginError() { onPluginError(); }

    virtual bool usesKernelChannel() const { return false; }
    virtual uint32_t pipeIntervalMicros() const { return 0; }
    virtual void readHandler(const uint8_t* data, size_t size) = 0;

protected:
    // Deleted by close().
    virtual ~AudioDevice();

    virtual void handlePropertyUpdate(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value);
    virtual void handleCommand(uint32_t id, const tessel::prim::Ref<tessel::prim::Value>& value);

    virtual void onStreamWillStart() = 0;
    virtual void onOutputDataAvailable() = 0;
    virtual void onStreamDidStop() = 0;
    virtual void onVolumeChanged(float volume) = 0;
    virtual void onStreamReset() = 0;
    virtual void onSpeedChangeComplete(bool status) = 0;
    virtual void onPipeLate(uint32_t milliseconds) = 0;
    virtual void onPluginError() = 0;

    void setBool(const char* key, bool value);
    void setInt32(const char* key, int32_t value);
    // The plug-in's Boolean under `key`; logged when it is none.
    static bool pluginBool(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value, bool* out);

private:
    friend class HopwireAudioPluginDevice;
    void queueToPlugin(int64_t id, tessel::hopwire::Ref<tessel::hopwire::Object> args, const char* what);
    void publishLocked();

    const uint32_t typeCode_;
    AudioDeviceManager* manager_;
    tessel::prim::Ref<tessel::prim::Dictionary> properties_;
    bool published_ = false;
    Mutex lock_;
    std::shared_ptr<HopwireAudioPluginDevice> proxy_;
    std::unique_ptr<tessel::hopwire::SharedMapping> output_;
    std::unique_ptr<tessel::hopwire::SharedMapping> input_;
    BT::AudioRingBuffer outputRing_;
    BT::AudioRingBuffer inputRing_;
    std::unique_ptr<AudioDuctwayPipe> pipe_;
    std::string address_;
    std::string uid_;
    int32_t cachedListenMode_ = -1;
    bool audioLogging_ = false;
};

// Reads a property-list value as the plug-in's Boolean: a Boolean, or a
// number's truth value. False when it is neither.
bool AudioValueAsBool(const tessel::prim::Ref<tessel::prim::Value>& value, bool* out);
// An integer that a signed 32-bit value holds exactly.
bool AudioValueAsInt32(const tessel::prim::Ref<tessel::prim::Value>& value, int32_t* out);

} // namespace kelp
