/*
 * Moves messages between the audio devices and the media server's plug-in. Each incoming
 * connection becomes a client in handleListenerEvent; publishAndRegisterDevice maps a device under
 * its UID and hands over to sendMsg, which sends to the accepted clients, while forwardEvent takes
 * a plug-in message the other way, from UID to device. The client list has no lock and relies on
 * its users running on the serial queue. The device map has a mutex of its own, so that lookups
 * and counts can also come from elsewhere.
 */
#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/audio/devices/audio_log.h"

#include <algorithm>

#include "bluetooth/server/audio/devices/audio_device.h"
#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/audio/devices/hopwire_audio_plugin_client.h"

namespace kelp {

namespace hw = tessel::hopwire;
using namespace audio;

AudioDeviceManager* AudioDeviceManager::sharedManager() {
    // Made once, by the first call, and never deleted, so the pointer stays valid for callers that
    // run late in process exit. The service name is not empty, so this first call also starts the
    // listener.
    static AudioDeviceManager* manager = new AudioDeviceManager(Options{kServiceName, kMediaServerProcess});
    return manager;
}

AudioDeviceManager::AudioDeviceManager(Options options) : options_(std::move(options)) {
    queue_ = tessel::dispatch::Queue::create("AudioDeviceManager", tessel::dispatch::QueueKind::Serial,
                                             tessel::dispatch::Queue::global(tessel::dispatch::QoS::UserInteractive));
    // The queue has to exist by now, because the listener is created on it.
    if (!options_.serviceName.empty()) configureHopwireListener();
}

AudioDeviceManager::~AudioDeviceManager() {
    // Cancelled before the clients go. The wait that follows also lets work queued earlier on the
    // serial queue finish before the members are destroyed. Devices left in the map are not
    // deleted: the map does not own them.
    if (listener_) listener_->cancel();
    runOnQueueAndWait([this] {
        for (HopwireAudioPluginClient* client : hopwireClients_) delete client;
        hopwireClients_.clear();
    });
}

AudioDuctwayProvider* AudioDeviceManager::getAudioDuctwayProvider() {
    // Held over both the test and the creation, so two first callers at once get the same
    // provider. It stays owned by the manager, and callers must not delete it.
    MutexGuard guard(providerMutex_);
    if (!audioDuctwayProvider_) {
        audioDuctwayProvider_ = std::make_unique<AudioDuctwayProvider>();
        kAudioLog.notice("Created ductway nexus provider");
    }
    return audioDuctwayProvider_.get();
}

void AudioDeviceManager::configureHopwireListener() {
    listener_ = hw::Listener::create(options_.serviceName, queue_);
    // A failed listener is not fatal: listening() then answers false and devices can still be
    // registered.
    if (!listener_) {
        kAudioLog.error("Unable to listen on %{public}s", options_.serviceName.c_str());
        return;
    }
    // Set before resume(), so that the first event already finds its handler.
    listener_->setEventHandler([this](const hw::ListenerEvent& event) { handleListenerEvent(event); });
    listener_->resume();
}

void AudioDeviceManager::handleListenerEvent(const hw::ListenerEvent& event) {
    if (event.connection) {
        kAudioLog.notice("AudioDeviceManager received new hopwire connection from %p", event.connection.get());
        // The list owns the client until removeHopwireClient or the destructor deletes it. Being
        // listed is not enough to be sent messages; sendMsg also asks accepted().
        hopwireClients_.push_back(new HopwireAudioPluginClient(event.connection, this));
    } else if (event.error) {
        kAudioLog.error("Hopwire server error: %{public}s\n", event.error->description().c_str());
    } else {
        kAudioLog.error("Unexpected Hopwire server event: %{public}s\n", "(empty)");
    }
}

void AudioDeviceManager::publishAndRegisterDevice(int64_t id, const hw::Ref<hw::Object>& args, const std::string& uid,
                                                  HopwireAudioPluginDevice* device) {
    kAudioLog.notice("[AudioDeviceManager publishAndRegisterDevice:] Register audio device %s with "
                "HopwireAudioPluginDevice: %p",
                uid.c_str(), static_cast<void*>(device));
    MutexGuard guard(audioDeviceMapMutex_);
    // The entry is made even with no plug-in connected. sendMsg then drops the message, but the
    // device stays mapped and republishAllAudioDevices can announce it later. A second device with
    // the same UID replaces the first.
    audioDevices_[uid] = device;
    sendMsg(id, args, uid);
}

void AudioDeviceManager::sendMsg(int64_t id, const hw::Ref<hw::Object>& args, const std::string& uid) {
    auto message = hw::dict({{kMsgId, id}, {kMsgDeviceUid, uid}});
    if (args) message->set(kMsgArgs, args);
    // Done before the test for clients, so a closed device leaves the map even when there is
    // nobody to tell. The lock is released again before the sends below.
    if (id == kMsgCloseDevice) {
        MutexGuard guard(audioDeviceMapMutex_);
        const size_t erased = audioDevices_.erase(uid);
        if (erased)
            kAudioLog.notice("Erased %lu audio device %s from audio device map. Map now has %lu devices",
                        static_cast<unsigned long>(erased), uid.c_str(),
                        static_cast<unsigned long>(audioDevices_.size()));
    }
    if (hopwireClients_.empty()) {
        kAudioLog.error("Error, unable to sendMsg due to no available hopwire client connections");
        return;
    }
    for (HopwireAudioPluginClient* client : hopwireClients_) {
        // A refused peer's connection is cancelled: nothing goes to it.
        if (client->accepted()) client->connection()->send(message);
    }
}

void AudioDeviceManager::republishAllAudioDevices() {
    // Held during the republish calls too, so a republish that registers its device on this thread
    // locks the mutex a second time and relies on Mutex allowing that.
    MutexGuard guard(audioDeviceMapMutex_);
    // A copy: a republish may publish (and so map) again.
    const auto devices = audioDevices_;
    for (const auto& [uid, device] : devices) {
        kAudioLog.notice("Republishing %s", uid.c_str());
        device->republish();
    }
}

void AudioDeviceManager::forwardEvent(const hw::Ref<hw::Dictionary>& message, const std::string& uid) {
    // The lookup releases the map lock before the pointer is used. The device stays valid because
    // this call and the close that unmaps it both run on the queue.
    HopwireAudioPluginDevice* device = getDeviceForUID(uid);
    if (!device) {
        kAudioLog.error("No device found for uid %s to send msg %u", uid.c_str(),
                   static_cast<uint32_t>(message ? message->getInt64(kMsgId) : 0));
        return;
    }
    device->handleMessage(message);
}

HopwireAudioPluginDevice* AudioDeviceManager::getDeviceForUID(const std::string& uid) {
    MutexGuard guard(audioDeviceMapMutex_);
    auto it = audioDevices_.find(uid);
    return it == audioDevices_.end() ? nullptr : it->second;
}

size_t AudioDeviceManager::deviceCount() {
    MutexGuard guard(audioDeviceMapMutex_);
    return audioDevices_.size();
}

void AudioDeviceManager::removeHopwireClient(HopwireAudioPluginClient* client) {
    // Logged first, since the connection is read through the client deleted below.
    kAudioLog.notice("AudioDeviceManager removing hopwire client for connection %p",
                static_cast<void*>(client->connection().get()));
    hopwireClients_.erase(std::remove(hopwireClients_.begin(), hopwireClients_.end(), client), hopwireClients_.end());
    delete client;
}

void AudioDeviceManager::runOnQueueAndWait(const std::function<void()>& block) {
    // Waiting with sync() on the serial queue from within that queue would never return, so a
    // caller already there runs the block itself.
    if (queue_->isCurrent()) {
        block();
    } else {
        queue_->sync(block);
    }
}

} // namespace kelp
