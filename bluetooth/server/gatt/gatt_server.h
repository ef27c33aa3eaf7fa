// The daemon's one local GATT server: the GAP and GATT services it builds
// itself and the services LE clients publish, handed to the stack's local
// attribute database at stack start and whenever published, removed again,
// and re-laid when the handle map has become fragmented. Its state is
// guarded by its own recursive mutex, always taken before the stack lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/gatt/gatt_attribute.h"
#include "bluetooth/server/le/le_managers.h"

namespace kelp {

// Publishing results.
inline constexpr int32_t kGattPublishStackRefused = 1;
inline constexpr int32_t kGattPublishStackDown = 111;          // a republish while the stack is down
inline constexpr int32_t kGattPublishUnknownInclude = 904;     // also: unpublishing an included service
inline constexpr int32_t kGattPublishReservedUuid = 905;
inline constexpr int32_t kGattPublishDuplicateDescriptor = 906;
inline constexpr int32_t kGattPublishNoExtendedProperties = 907;
inline constexpr int32_t kGattPublishNoServerConfiguration = 908;
inline constexpr int32_t kGattPublishNoClientConfiguration = 909;
inline constexpr int32_t kGattPublishCachedNotReadOnly = 910;
inline constexpr int32_t kGattPublishCachedWriteable = 911;
inline constexpr int32_t kGattUnknownService = 1010;

// ATT statuses between the server and the ATT layer besides the ATT errors.
inline constexpr uint8_t kGattStatusAnswerFollows = 0xF0;
inline constexpr uint8_t kGattStatusTimedOut = 0xF1;
inline constexpr uint8_t kGattStatusNobodyCanAnswer = 0xF2;
inline constexpr uint8_t kGattStatusPrepareRefused = 0xF4;
inline constexpr uint8_t kGattStatusConfigurationNotAllowed = 0xF5;

// What the application side hears from the server, in slot order; every
// call is made on the Shoalkit queue.
class GattServerListener {
public:
    virtual ~GattServerListener() = default;
    virtual void attributeAccessed(const LePeerId& device, uint32_t serviceId) = 0;
    virtual void readyForUpdates(void* session) = 0;
    virtual void mtuChanged(const LePeerId& device, uint16_t mtu) = 0;
    virtual void readRequest(const LePeerId& device, uint32_t attributeId, uint16_t offset,
                             const RefPtr<ByteBuffer>& cachedValue, uint32_t transactionId) = 0;
    struct Write {
        uint32_t attributeId = 0;
        uint16_t offset = 0;
        RefPtr<ByteBuffer> value;
        bool withoutResponse = false;
    };
    virtual void writeRequests(const LePeerId& device, const std::vector<Write>& writes, uint32_t transactionId) = 0;
    virtual void subscribed(uint32_t descriptorId, const LePeerId& device, bool notification) = 0;
    virtual void unsubscribed(uint32_t descriptorId, const LePeerId& device) = 0;
};

class GattServer : public StackEventListener {
public:
    static GattServer* instance();
    // A server of its own, joined to nothing, whose "LE is enabled" answer
    // is the given one (the instance asks the stack).
    static std::unique_ptr<GattServer> createForTesting(std::function<bool()> leEnabled);
    ~GattServer() override;

    // Joins the stack manager's events and builds the GAP and GATT services;
    // later calls do nothing (the daemon's managers may start again).
    void initialize();

    // StackEventListener.
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // 0, or the result codes above. A first publication is the server's
    // from then on whatever the answer, except a refusal or a validation
    // failure (the service is destroyed then); a republish is one of the
    // listed services.
    int32_t publishService(std::unique_ptr<GattServiceDecl> service);
    // Hands a listed service to the stack again (111 while it is down).
    int32_t republishService(GattServiceDecl& service);
    int32_t unpublishService(uint32_t serviceId);
    void compactDatabase();

    // True for the UUIDs only entitled clients may publish.
    bool isBuiltInService(const UuidValue& uuid) const;
    void setListener(GattServerListener* listener);
    // Lookups in the listed services (null when none matches). The service
    // and parent outputs may be null.
    GattServiceDecl* findService(uint32_t serviceId);
    GattAttribute* findAttribute(uint32_t attributeId, GattServiceDecl** service = nullptr);
    GattAttribute* findAttributeByRecord(const LE_ATT_ATTRIBUTE* record, GattAttribute** parent = nullptr,
                                         GattServiceDecl** service = nullptr);
    bool isStarted() const;
    // The listed services' UUIDs and handles, in order (for tests and the dump).
    std::vector<GattServiceDecl*> services();

    static constexpr uint16_t kDefaultMtu = 23;
    // The ATT MTU of the device's ATT session; 23 until sessions are kept.
    uint16_t getMtuForDevice(const LePeerId& device) const;

    // "statedump:" lines: the local database, one attribute per line.
    void dumpLocalDatabase();
    // The lines of dumpLocalDatabase without their prefix.
    std::vector<std::string> localDatabaseLines();
    void statedump();

private:
    explicit GattServer(std::function<bool()> leEnabled);
    void buildBuiltInServices();
    int32_t publishLocked(GattServiceDecl& service, bool republish);
    int32_t validateCharacteristic(const GattCharacteristicDecl& c) const;
    int32_t addToStack(GattServiceDecl& service);
    // Service Changed bookkeeping for connected and bonded peers comes with
    // the updates; until then a change is only logged.
    void markServiceChanged(uint16_t start, uint16_t end);

    std::function<bool()> leEnabled_;
    std::once_flag initialized_;
    bool started_ = false;
    mutable std::recursive_mutex mutex_;
    GattServerListener* listener_ = nullptr;
    GattServiceDecl* gapService_ = nullptr;
    GattAttribute* deviceNameValue_ = nullptr;
    GattServiceDecl* gattService_ = nullptr;
    GattCharacteristicDecl* serviceChangedCharacteristic_ = nullptr;
    GattConfigDescriptor* serviceChangedDescriptor_ = nullptr;
    std::vector<UuidValue> builtInServiceUuids_;
    std::vector<std::unique_ptr<GattServiceDecl>> services_;
};

} // namespace kelp
