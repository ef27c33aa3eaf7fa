// One connection of the audio plug-in to the audio device manager: checks
// that the peer is the media server, answers its check-in and hands every
// other message to the device it names.
#pragma once

#include "platform/hopwire/hopwire.h"

namespace kelp {

class AudioDeviceManager;

class HopwireAudioPluginClient {
public:
    // Installs the handler, targets the manager's queue and resumes the
    // connection; a peer that is not the media server is refused and its
    // connection cancelled (the client stays until its error event).
    HopwireAudioPluginClient(tessel::hopwire::ConnectionPtr connection, AudioDeviceManager* manager);
    ~HopwireAudioPluginClient();
    HopwireAudioPluginClient(const HopwireAudioPluginClient&) = delete;
    HopwireAudioPluginClient& operator=(const HopwireAudioPluginClient&) = delete;

    const tessel::hopwire::ConnectionPtr& connection() const { return connection_; }
    // False once the peer or its check-in was refused.
    bool accepted() const { return accepted_; }

    // The executable's file name of the connection's peer, as the kernel
    // knows it; empty when the peer is gone.
    static std::string peerProcessName(const tessel::hopwire::Connection& connection);

private:
    void handleEvent(const tessel::hopwire::Ref<tessel::hopwire::Object>& event);
    void refuse(const tessel::hopwire::ConnectionPtr& connection, const std::string& name);

    tessel::hopwire::ConnectionPtr connection_;
    AudioDeviceManager* manager_;
    bool accepted_ = true;
};

} // namespace kelp
