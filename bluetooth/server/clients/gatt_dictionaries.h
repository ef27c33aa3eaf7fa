// GATT attributes as LE clients receive them, and the request records of
// the GATT client procedures a session starts for its client, which build
// each procedure's result event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/clients/gatt_attribute.h"
#include "bluetooth/server/clients/hopwire_args.h"
#include "bluetooth/server/le/le_managers.h"

namespace kelp {

// Result events of the procedures.
inline constexpr uint16_t kSHMsgIdPeripheralServicesDiscovered = 82;
inline constexpr uint16_t kSHMsgIdServiceIncludedServicesDiscovered = 88;
inline constexpr uint16_t kSHMsgIdServiceCharacteristicsDiscovered = 89;
inline constexpr uint16_t kSHMsgIdCharacteristicValueUpdated = 95;
inline constexpr uint16_t kSHMsgIdCharacteristicValueWritten = 96;
inline constexpr uint16_t kSHMsgIdCharacteristicValueNotifying = 98;
inline constexpr uint16_t kSHMsgIdCharacteristicDescriptorsDiscovered = 99;
inline constexpr uint16_t kSHMsgIdDescriptorValueUpdated = 102;
inline constexpr uint16_t kSHMsgIdDescriptorValueWritten = 103;

// What a finished client operation brought back, as the gateway completes
// it: services, includes, characteristics and descriptors by their class,
// plain values as plain attributes. Not owned.
using GattResultList = std::vector<GattAttribute*>;
// A remote or restored database: the services with what lies below them.
using GattServiceList = std::vector<const GattServiceDecl*>;

hw::Ref<hw::Dictionary> gattServiceToHopwire(const GattServiceDecl& service);
hw::Ref<hw::Dictionary> gattIncludedServiceToHopwire(const GattIncludeDecl& include);
// A characteristic with a value attribute of its own (a local one) also
// carries the value and its permissions.
hw::Ref<hw::Dictionary> gattCharacteristicToHopwire(const GattCharacteristicDecl& characteristic);
hw::Ref<hw::Dictionary> gattDescriptorToHopwire(const GattDescriptor& descriptor);
// Each service with its include declarations, characteristics and their
// descriptors; every array present, even empty.
hw::Ref<hw::Array> gattDatabaseToHopwire(const GattServiceList& services);
// The text up to the first NUL.
std::string userDescriptionText(const GattUserDescription& descriptor);
// The UUID as its shortest stored form, most significant byte first.
hw::Ref<hw::Data> uuidToHopwire(const UuidValue& uuid);

class GattClientRequest {
public:
    GattClientRequest(uint16_t eventId, const LePeerId& device) : eventId_(eventId), device_(device) {}
    virtual ~GattClientRequest() = default;

    uint16_t eventId() const { return eventId_; }
    const LePeerId& device() const { return device_; }

    // The result event's arguments: fillReply's keys, then the device and
    // the procedure's status.
    hw::Ref<hw::Dictionary> makeReply(int64_t status, const GattResultList& results) const;

protected:
    virtual void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const = 0;

private:
    uint16_t eventId_;
    LePeerId device_;
};

class DiscoverServicesRequest : public GattClientRequest {
public:
    DiscoverServicesRequest(const LePeerId& device, std::vector<UuidValue> filter, bool includeRestricted)
        : GattClientRequest(kSHMsgIdPeripheralServicesDiscovered, device), filter_(std::move(filter)),
          includeRestricted_(includeRestricted) {}

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;

private:
    std::vector<UuidValue> filter_;
    bool includeRestricted_;
};

class DiscoverIncludedServicesRequest : public GattClientRequest {
public:
    DiscoverIncludedServicesRequest(const LePeerId& device, uint16_t startHandle, std::vector<UuidValue> filter,
                                    bool includeRestricted)
        : GattClientRequest(kSHMsgIdServiceIncludedServicesDiscovered, device), startHandle_(startHandle),
          filter_(std::move(filter)), includeRestricted_(includeRestricted) {}

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;

private:
    uint16_t startHandle_;
    std::vector<UuidValue> filter_;
    bool includeRestricted_;
};

class DiscoverCharacteristicsRequest : public GattClientRequest {
public:
    DiscoverCharacteristicsRequest(const LePeerId& device, uint16_t startHandle, std::vector<UuidValue> filter)
        : GattClientRequest(kSHMsgIdServiceCharacteristicsDiscovered, device), startHandle_(startHandle),
          filter_(std::move(filter)) {}

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;

private:
    uint16_t startHandle_;
    std::vector<UuidValue> filter_;
};

// The requests that name one attribute by its handle.
class GattHandleRequest : public GattClientRequest {
public:
    GattHandleRequest(uint16_t eventId, const LePeerId& device, const char* handleKey, uint16_t handle)
        : GattClientRequest(eventId, device), handleKey_(handleKey), handle_(handle) {}
    uint16_t handle() const { return handle_; }

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;

private:
    const char* handleKey_;
    uint16_t handle_;
};

class ReadCharacteristicRequest : public GattHandleRequest {
public:
    ReadCharacteristicRequest(const LePeerId& device, uint16_t handle);

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;
};

class WriteCharacteristicRequest : public GattHandleRequest {
public:
    WriteCharacteristicRequest(const LePeerId& device, uint16_t handle, bool responseExpected = true);
    bool responseExpected() const { return responseExpected_; }

private:
    bool responseExpected_;
};

class SetNotifyValueRequest : public GattHandleRequest {
public:
    SetNotifyValueRequest(const LePeerId& device, uint16_t handle, bool state);

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;

private:
    bool state_;
};

class DiscoverDescriptorsRequest : public GattHandleRequest {
public:
    DiscoverDescriptorsRequest(const LePeerId& device, uint16_t handle);

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;
};

class ReadDescriptorRequest : public GattHandleRequest {
public:
    ReadDescriptorRequest(const LePeerId& device, uint16_t handle);

protected:
    void fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& results) const override;
};

class WriteDescriptorRequest : public GattHandleRequest {
public:
    WriteDescriptorRequest(const LePeerId& device, uint16_t handle);
};

} // namespace kelp
