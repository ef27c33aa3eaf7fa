// The one way between audio devices and the media server's audio plug-in:
// the Hopwire listener the plug-in connects to, its client connections, the
// map from device UID to device, and the serial queue all plug-in traffic
// runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/audio/pipe/audio_ductway_provider.h"
#include "bluetooth/server/core/sync.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"

namespace kelp {

class HopwireAudioPluginClient;
class HopwireAudioPluginDevice;

class AudioDeviceManager {
public:
    struct Options {
        // The listener's service; empty: no listener (connections are
        // handed to handleListenerEvent).
        std::string serviceName;
        // The executable of the only peer taken: the media server.
        std::string mediaServerProcess;
    };

    // Listens on "com.corvex.KelpSoundHost.hopwire" for "soundhostd".
    static AudioDeviceManager* sharedManager();

    explicit AudioDeviceManager(Options options);
    ~AudioDeviceManager();
    AudioDeviceManager(const AudioDeviceManager&) = delete;
    AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

    const tessel::dispatch::QueuePtr& queue() const { return queue_; }
    const tessel::dispatch::QueuePtr& getHopwireQueue() const { return queue_; }
    const std::string& mediaServerProcess() const { return options_.mediaServerProcess; }
    bool listening() const { return listener_ != nullptr; }

    // On the queue.
    void handleListenerEvent(const tessel::hopwire::ListenerEvent& event);
    void publishAndRegisterDevice(int64_t id, const tessel::hopwire::Ref<tessel::hopwire::Object>& args,
                                  const std::string& uid, HopwireAudioPluginDevice* device);
    void sendMsg(int64_t id, const tessel::hopwire::Ref<tessel::hopwire::Object>& args, const std::string& uid);
    void republishAllAudioDevices();
    void forwardEvent(const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& message, const std::string& uid);
    void removeHopwireClient(HopwireAudioPluginClient* client);

    HopwireAudioPluginDevice* getDeviceForUID(const std::string& uid);
    // The kernel channel's provider for the devices' audio pipes, made by
    // the first call; every call answers the same one.
    AudioDuctwayProvider* getAudioDuctwayProvider();

    // Runs `block` on the queue and returns when it has run: directly when
    // the caller already runs there.
    void runOnQueueAndWait(const std::function<void()>& block);

    // For tests and the state dump (on the queue).
    size_t clientCount() const { return hopwireClients_.size(); }
    size_t deviceCount();

private:
    void configureHopwireListener();

    Options options_;
    tessel::dispatch::QueuePtr queue_;
    tessel::hopwire::ListenerPtr listener_;
    std::vector<HopwireAudioPluginClient*> hopwireClients_;
    Mutex audioDeviceMapMutex_;
    std::map<std::string, HopwireAudioPluginDevice*> audioDevices_;
    Mutex providerMutex_;
    std::unique_ptr<AudioDuctwayProvider> audioDuctwayProvider_;
};

} // namespace kelp
