/*
 * Takes one plug-in connection from its peer check to its removal. The constructor compares the
 * peer's executable name with the manager's media server and resumes the connection; from then on
 * handleEvent receives what arrives. A check-in makes the manager republish its devices, other
 * messages are forwarded by device UID, and an error removes the client. accepted_ starts true and
 * is only ever cleared, so a refusal is final.
 */
#include "bluetooth/server/audio/devices/hopwire_audio_plugin_client.h"
#include "bluetooth/server/audio/devices/audio_log.h"

#include <filesystem>

#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "platform/security/security.h"

namespace kelp {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;
using namespace audio;

std::string HopwireAudioPluginClient::peerProcessName(const hw::Connection& connection) {
    auto path = tessel::security::executablePath(connection.peerAuditToken());
    return path ? std::filesystem::path(*path).filename().string() : std::string();
}

HopwireAudioPluginClient::HopwireAudioPluginClient(hw::ConnectionPtr connection, AudioDeviceManager* manager)
    : connection_(std::move(connection)), manager_(manager) {
    connection_->setEventHandler([this](const hw::Ref<hw::Object>& event) { handleEvent(event); });
    connection_->setTargetQueue(manager_->getHopwireQueue());
    // Who the peer is comes from the socket, never from what it announces.
    const std::string peer = peerProcessName(*connection_);
    if (peer != manager_->mediaServerProcess()) refuse(connection_, peer);
    // Handler and queue are set before this, so no event arrives without them. A refused
    // connection is resumed too, since its client stays until the error event.
    connection_->resume();
}

HopwireAudioPluginClient::~HopwireAudioPluginClient() {
    // Nothing of this connection may reach the deleted client.
    connection_->setEventHandler([](const hw::Ref<hw::Object>&) {});
    connection_->cancel();
}

void HopwireAudioPluginClient::refuse(const hw::ConnectionPtr& connection, const std::string& name) {
    kAudioLog.error("Received connection %p to BTAudio.hopwire from unknown client %s, ignoring",
               static_cast<void*>(connection.get()), name.empty() ? "(unknown)" : name.c_str());
    accepted_ = false;
    if (connection) connection->cancel();
}

void HopwireAudioPluginClient::handleEvent(const hw::Ref<hw::Object>& event) {
    if (auto message = prim::cast<hw::Dictionary>(event)) {
        // A refused peer's messages are never acted on.
        if (!accepted_) return;
        auto method = prim::cast<hw::UInt64>(message->get(kMsgMethod));
        if (method && method->value() == uint64_t(kMsgPluginHello)) {
            const char* process = message->getString(kMsgProcess);
            const std::string name = process ? process : "";
            if (name != kMediaServerProcess) {
                // The refusal goes to the connection the message came from, or to connection_ if
                // the message names none; either way accepted_ turns false.
                hw::ConnectionPtr remote = message->remoteConnection();
                refuse(remote ? remote : connection_, name);
                return;
            }
            manager_->republishAllAudioDevices();
            return;
        }
        const char* uid = message->getString(kMsgDeviceUid);
        // A message without a UID is forwarded with an empty one.
        manager_->forwardEvent(message, uid ? uid : "");
        return;
    }
    if (auto error = prim::cast<hw::Error>(event)) {
        kAudioLog.error("Hopwire server connection error: %{public}s", error->description().c_str());
        // The manager may delete this client in the call, so no member is touched after it.
        manager_->removeHopwireClient(this);
        return;
    }
}

} // namespace kelp
