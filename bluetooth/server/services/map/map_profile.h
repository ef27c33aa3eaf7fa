// The message access server above the stack's MAP server: MAPProfile
// decides which devices may connect, keeps one session (folder tree,
// registration, last texts) per connection, holds the message store fed by
// the message agent, answers the stack's operations and sends NewMessage
// event reports to the devices' notification servers. MapService owns the
// profile and carries each device's MAP setting.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/services/map/map_agent.h"
#include "bluetooth/server/services/map/map_message.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/profiles/map/map.h"

namespace kelp {

inline constexpr uint32_t kMapServiceMask = 0x200;
// MAP setting results: handled, or a missing argument or unknown key.
inline constexpr int32_t kMapSettingInvalid = 3;

// A node of a session's folder tree.
struct MAPFolder {
    MAPFolder* parent = nullptr;
    std::vector<std::unique_ptr<MAPFolder>> children; // in creation order
    std::string name;

    MAPFolder* addChild(const std::string& childName);
};

// One open MAS connection.
class MAPSession {
public:
    MAPSession(int32_t connectionId, Device* device);

    // Moves the current folder; 0 or ZB_OBEX_NO_SUCH_FOLDER.
    ZB_STATUS setPath(const char* name, bool upLevel);
    // The registration from a listing's FilterMessageType (low 8 bits; a
    // set bit excludes a type), until the device has had content.
    void updateRegistration(int32_t filterMessageType);
    void buildListing(const MAPMessageListing& listing);
    void buildMessage(MAPMessageObject& object, bool minimalOriginator, bool noNotificationLine);

    int32_t connectionId;
    int32_t registration = kMAPMessageTypeSmsGsm;
    MAPFolder* currentFolder = nullptr;
    std::unique_ptr<MAPFolder> rootFolder;
    std::string folderListing;
    std::string messageListing;
    std::string messageText;
    bool accessed = false;
    Device* device; // the device of the connection

private:
    void rebuildFolderListing();
};

// "<MAP-event-report ...>" of NewMessage events for `handles` as `messageType`.
std::string MAPEventReport(const std::vector<uint64_t>& handles, int32_t messageType);

class MAPProfile final : public Profile, public MAPMessageListener {
public:
    static MAPProfile* instance();

    bool canConnectOutgoing(Device*) override { return false; }
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t connectDevice(Device*) override { return 2; } // the server never connects out
    int32_t disconnectDevice(Device* device) override;

    void messageAdded(std::unique_ptr<MAPMessage> message) override;
    void messageUpdated(const std::string& sourceIdentifier, const std::string& body) override;

    // The stack's indications and operations (stack lock held).
    void connectionIndication(const uint8_t* address, uint16_t connectionId);
    void disconnectionIndication(uint16_t connectionId, ZB_STATUS status);
    ZB_STATUS getMessage(uint16_t connectionId, const char* handle);
    ZB_STATUS getMessageListing(uint16_t connectionId, const char* folder, uint16_t maxListCount, uint16_t startOffset,
                                uint8_t subjectLength, uint32_t parameterMask, uint8_t filterMessageType,
                                uint8_t filterReadStatus);
    ZB_STATUS getFolderListing(uint16_t connectionId);
    ZB_STATUS setFolder(uint16_t connectionId, const char* name, uint16_t length, bool upLevel, bool create);
    ZB_STATUS updateReadFlag(uint16_t connectionId, bool read, const char* handle);
    ZB_STATUS updateDeleteFlag(uint16_t connectionId, const char* handle);

    // What the profile calls of the stack's MAP server; tests put their own.
    struct StackCalls {
        ZB_STATUS (*registerServer)(const ZB_MAP_CALLBACKS*, const ZB_SDPDB_ATTRIBUTE*, uint16_t, uint8_t);
        ZB_STATUS (*deregisterServer)();
        ZB_STATUS (*acceptConnection)(uint16_t, bool);
        ZB_STATUS (*disconnect)(uint16_t);
        ZB_STATUS (*sendEvent)(uint16_t, ZB_MAP_SEND_COMPLETE_CB, const uint8_t*, uint16_t);
        ZB_STATUS (*sendMessage)(uint16_t, const uint8_t*, uint16_t, uint8_t);
        ZB_STATUS (*sendMessageListing)(uint16_t, uint8_t, uint16_t, const uint8_t*, uint16_t, const char*);
        ZB_STATUS (*sendFolderListing)(uint16_t, uint16_t, const uint8_t*, uint16_t);
    };
    static void setStackCallsForTesting(const StackCalls& calls);
    // Makes the agent when the first session opens (null: the real one).
    using AgentFactory = std::function<MAPAgentOperations*(MAPMessageListener*)>;
    static void setAgentFactoryForTesting(AgentFactory factory);

    // An event send completed (the stack's completion; any thread).
    static void eventSent(uint16_t clientHandle, ZB_STATUS status);
    // The notification sender (the service's queue); `completed` when a
    // send's completion runs it.
    void sendNotifications(bool completed);

    // For tests and the state dump.
    size_t sessionCount();
    MAPSession* sessionForTesting(int32_t connectionId) { return findSession(connectionId); }
    std::vector<uint64_t> storedHandles();
    size_t pendingCount();
    int32_t inFlight();
    bool hasAgent() const { return agent_ != nullptr; }

private:
    MAPProfile();
    MAPSession* findSession(int32_t connectionId);
    void dispatchSender(bool completed);

    MAPAgentOperations* agent_ = nullptr;
    int32_t inFlight_ = 0;
    std::list<MAPMessage*> pending_;
    std::mutex storeMutex_;
    std::list<std::unique_ptr<MAPMessage>> store_; // newest first
    std::list<std::unique_ptr<MAPSession>> sessions_;
};

class MapService final : public Service {
public:
    static MapService* instance();

    // The device's recorded support state for the mask; a device without
    // one gets a dated Unknown entry.
    void updateServiceSupport(Device* device) override;
    // Leaves the answer as the service manager set it (no): a device found
    // in discovery never counts as a message access device.
    void isDeviceLikelySupported(Device*, bool*) {}

    // Key "BT_KEY_MAP_ENABLED": 0 handled, 3 for a missing argument or
    // another key.
    int32_t setServiceSetting(Device* device, const char* key, const char* value);
    // Writes "BT_VALUE_MAP_ENABLED" or "BT_VALUE_MAP_DISABLED" (with its
    // NUL) into `value` of `size` bytes.
    int32_t getServiceSetting(Device* device, const char* key, char* value, size_t size);
    int32_t setDeviceSetting(Device* device, const std::string& key, const std::string& value) override;
    // 1 when enabled, 0 when not.
    int32_t getDeviceSetting(Device* device, const std::string& key, uint16_t* value) override;
    int32_t getServiceValue(Device* device, const std::string& key, char* value, size_t capacity) override {
        return getServiceSetting(device, key.c_str(), value, capacity);
    }

private:
    MapService();
};

} // namespace kelp
