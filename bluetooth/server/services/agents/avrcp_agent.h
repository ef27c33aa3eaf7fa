// The daemon's client of the outside media service: one agent per remote
// device that controls media over AVRCP. It turns the AVRCP profile's
// requests into messages to "com.corvex.Kelpserv.avrcp", the replies into
// AVRCP values for the profile's completions, and the service's change
// events into calls of an AVRCPAgentListener. Replies and events run on
// the media queue, so completions and listener calls never overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/clients/hopwire_service_connection.h"
#include "bluetooth/server/services/agents/avrcp_media_item.h"

namespace kelp {

inline constexpr const char* kAVRCPServiceName = "com.corvex.Kelpserv.avrcp";

// The AVRCP status of an operation completed without error, and what a
// transport error reads as.
inline constexpr uint8_t kAVRCPStatusSuccess = 4;
inline constexpr uint8_t kAVRCPStatusTransportError = 3;

// One operation per AVRCP notification event. `changed` false: the interim
// answer to a registration, with the registration's device and context;
// true: an unsolicited change, both null.
class AVRCPAgentListener {
public:
    virtual void playbackStatusChanged(int64_t state, bool changed, void* device, void* context) = 0;
    virtual void trackChanged(uint64_t uid, bool changed, void* device, void* context) = 0;
    virtual void playerSettingsChanged(uint32_t repeat, uint32_t shuffle, bool changed, void* device,
                                       void* context) = 0;
    virtual void nowPlayingContentChanged(bool changed, void* device, void* context) = 0;
    virtual void availablePlayersChanged(bool changed, void* device, void* context) = 0;
    virtual void addressedPlayerChanged(uint16_t playerId, uint16_t uidCounter, bool changed, void* device,
                                        void* context) = 0;
    virtual void uidsChanged(uint16_t uidCounter, bool changed, void* device, void* context) = 0;

protected:
    ~AVRCPAgentListener() = default;
};

struct AVRCPElementAttributes {
    int32_t queueIndex = 0;
    int32_t queueCount = 0;
    uint32_t duration = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
};

// The media command ids of the AVRCP profile that reach the service.
enum AVRCPMediaCommand : int32_t {
    kAVRCPCommandPlay = 501,
    kAVRCPCommandPause = 502,
    kAVRCPCommandStop = 503,
    kAVRCPCommandPrevious = 504,
    kAVRCPCommandNext = 505,
    kAVRCPCommandVolumeUp = 506,
    kAVRCPCommandVolumeDown = 507,
    kAVRCPCommandMute = 508,
    kAVRCPCommandFastForwardPressed = 509,
    kAVRCPCommandFastForwardReleased = 510,
    kAVRCPCommandRewindPressed = 511,
    kAVRCPCommandRewindReleased = 512,
};

// The service's "kCommand" for a media command id; -1 for one that is not
// forwarded.
int64_t AVRCPServiceCommand(int32_t commandId);
// The service's repeat and shuffle modes as AVRCP values (1 for anything
// without a counterpart).
uint32_t AVRCPRepeatFromService(int64_t mode);
uint32_t AVRCPShuffleFromService(int64_t mode);
// AVRCP repeat and shuffle as the service's modes; -1 without a counterpart.
int64_t AVRCPRepeatToService(uint32_t repeat);
int64_t AVRCPShuffleToService(uint32_t shuffle);

// A reply read: its status (3 for a transport error or a reply that is
// not a message) and, on success, its arguments.
struct AVRCPReply {
    uint8_t status = kAVRCPStatusTransportError;
    tessel::hopwire::Ref<tessel::hopwire::Dictionary> args; // null unless status 4 and present
};
AVRCPReply AVRCPReadReply(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& reply);

class AVRCPAgent : public HopwireServiceConnectionDelegate {
public:
    using SettingsCompletion = std::function<void(bool success, uint32_t repeat, uint32_t shuffle)>;
    using ElementAttributesCompletion = std::function<void(bool success, const AVRCPElementAttributes&)>;
    using PlayStatusCompletion =
        std::function<void(bool success, uint32_t duration, uint32_t position, int64_t playbackState)>;
    using StatusCompletion = std::function<void(uint8_t status)>;
    using BrowsedPlayerCompletion = std::function<void(uint8_t status, uint16_t uidCounter, uint32_t numItems,
                                                       const std::vector<std::string>& folders)>;
    using ItemCountCompletion = std::function<void(uint8_t status, uint32_t numItems)>;
    using FolderItemsCompletion =
        std::function<void(uint8_t status, uint16_t uidCounter, const AVRCPMediaItems& items)>;
    using ItemAttributesCompletion =
        std::function<void(uint8_t status, const std::vector<AVRCPAttributeValue>& values)>;
    using SearchCompletion = std::function<void(uint8_t status, uint16_t uidCounter, uint32_t numItems)>;

    // Connects (nothing is sent yet). The agent lives until shutdown(); its
    // owner never deletes it. `serviceName` is for tests.
    static AVRCPAgent* create(AVRCPAgentListener* listener, const std::string& serviceName = kAVRCPServiceName);

    // The listener hears nothing once this returns; the agent destroys
    // itself when its connection is finalized and must not be used after
    // this call.
    virtual void shutdown();

    // `address`: the remote device's six address octets, most significant
    // first, as "kSource" names it.
    virtual void sendCommand(const uint8_t* address, int32_t commandId);
    virtual void getSettings(SettingsCompletion completion);
    virtual void getElementAttributes(ElementAttributesCompletion completion);
    virtual void getPlayStatus(PlayStatusCompletion completion);
    virtual void setSettings(uint32_t repeat, uint32_t shuffle);
    virtual void registerForPlaybackStateChanges(void* device, void* context);
    virtual void registerForTrackChanges(void* device, void* context);
    virtual void registerForSettingsChanges(void* device, void* context);
    virtual void registerForNowPlayingContentChanges(void* device, void* context);
    virtual void registerForAvailablePlayersChanges(void* device, void* context);
    virtual void registerForAddressedPlayerChanges(void* device, void* context);
    virtual void registerForUIDsChanges(void* device, void* context);
    virtual void setAddressedPlayer(uint16_t playerId, StatusCompletion completion);
    virtual void setBrowsedPlayer(uint16_t playerId, BrowsedPlayerCompletion completion);
    virtual void changePath(uint16_t uidCounter, bool up, uint64_t uid, ItemCountCompletion completion);
    virtual void getFolderItems(uint8_t scope, uint32_t startItem, uint32_t endItem,
                                const std::vector<uint32_t>& attributeIds, FolderItemsCompletion completion);
    virtual void getItemAttributes(uint8_t scope, uint64_t uid, uint16_t uidCounter,
                                   const std::vector<uint32_t>& attributeIds, ItemAttributesCompletion completion);
    virtual void search(const std::string& text, SearchCompletion completion);
    virtual void playItem(uint8_t scope, uint64_t uid, uint16_t uidCounter, StatusCompletion completion);

    // The service's events (media queue).
    void messageReceived(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments) override;
    // The service went away: the controllers' browsing state is void, and
    // the service is asked for its events again.
    void connectionInterrupted() override;

protected:
    ~AVRCPAgent() override;

private:
    struct Shared;
    AVRCPAgent(AVRCPAgentListener* listener, const std::string& serviceName);

    // Every request goes with a reply handler on the media queue, which
    // reads the reply and hands it on (or only logs an error without one).
    void sendRequest(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& args,
                     std::function<void(const AVRCPReply&)> handler);
    // A registration: the handler runs only while the listener is there.
    void sendRegistration(const char* name, std::function<void(AVRCPAgentListener*, const AVRCPReply&)> handler);

    std::shared_ptr<Shared> shared_;
    HopwireServiceConnection connection_;
};

} // namespace kelp
