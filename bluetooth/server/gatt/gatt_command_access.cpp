#include "bluetooth/server/gatt/gatt_command_access.h"

#include "bluetooth/server/core/stack_lock_guard.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

constexpr uint16_t kDefaultMtu = 23;

// The characteristic declared at the handle, or null with the line of why
// not (the caller answers Invalid Handle).
const GattCharacteristicDecl* characteristicAt(GattDatabaseCache& database, uint16_t handle,
                                               const std::string& device) {
    GattAttribute* a = database.attributeAt(handle);
    if (a == nullptr) {
        kLog.error("Couldn't find handle 0x%04x on device \"%@\"", unsigned(handle), device);
        return nullptr;
    }
    auto* c = dynamic_cast<const GattCharacteristicDecl*>(a);
    if (c == nullptr || !a->isType(kGattCharacteristic)) {
        kLog.error("Handle 0x%04x is not a characteristic on device \"%@\"", unsigned(handle), device);
        return nullptr;
    }
    return c;
}

} // namespace

// ---- MTU

ZB_STATUS ExchangeMtuCommand::run() {
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = GATT_ExchangeMtu(linkHandle(), done, mtu_, this);
    }
    if (status != ZB_STATUS_SPEC_VIOLATION) return status;
    kLog.notice("Ignoring MTU exchange request - MTU already set for device \"%@\"", deviceText());
    complete(ZB_OK);
    return ZB_OK;
}

void ExchangeMtuCommand::done(ZB_STATUS code, uint16_t mtu, void* context) {
    auto* self = static_cast<ExchangeMtuCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    if (code == ZB_OK) {
        kLog.notice("Remote response with MTU %d", int(mtu));
        if (mtu != kDefaultMtu) self->notifyMtuChanged(mtu);
    } else {
        kLog.error("Failed to set MTU to %d with result %{bluetooth:ZB_STATUS}u", int(self->mtu_), unsigned(code));
    }
    self->complete(code);
}

// ---- Reads

ZB_STATUS ReadCharacteristicValueCommand::run() {
    StackLockGuard lock;
    return GATT_ReadCharacteristicValue(linkHandle(), done, handle_, this);
}

ZB_STATUS ReadLongCharacteristicValueCommand::run() {
    StackLockGuard lock;
    return GATT_ReadLongCharacteristicValue(linkHandle(), done, handle_, offset_, this);
}

void ReadCharacteristicValueCommand::done(ZB_STATUS code, const uint8_t* value, uint16_t length, void* context) {
    auto* self = static_cast<ReadCharacteristicValueCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    if (code != ZB_OK) {
        kLog.error("No characteristic value could be read at handle 0x%04x on device \"%@\" - result was "
                   "%{bluetooth:ZB_STATUS}u",
                   unsigned(self->handle_), self->deviceText(), unsigned(code));
        self->complete(code);
        return;
    }
    auto read = std::make_unique<GattAttribute>(self->handle_, ByteBuffer::create(value, length));
    self->database()->addValue(*read, true);
    GattResults results;
    results.push_back(std::move(read));
    self->report(ZB_OK, std::move(results));
}

ZB_STATUS ReadUsingCharacteristicUuidCommand::run() {
    const ZB_UUID uuid = uuid_.toZbUuid();
    StackLockGuard lock;
    return GATT_ReadUsingCharacteristicUuid(linkHandle(), done, &uuid, startHandle_, endHandle_, maxValues_, this);
}

void ReadUsingCharacteristicUuidCommand::done(ZB_STATUS code, const GATT_READ_BY_UUID_ENTRY* entries, uint16_t count,
                                              void* context) {
    auto* self = static_cast<ReadUsingCharacteristicUuidCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    // Attribute Not Found ends the stack's rounds and may come with values.
    GattResults results;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t n = entries[i].length <= GATT_MAX_READ_BY_UUID_VALUE ? entries[i].length
                                                                             : GATT_MAX_READ_BY_UUID_VALUE;
        auto v = std::make_unique<GattAttribute>(entries[i].handle, ByteBuffer::create(entries[i].value, n));
        self->database()->addValue(*v, false);
        results.push_back(std::move(v));
    }
    if (results.empty())
        kLog.error("No characteristic values with UUID %{public}s could be read in range [0x%04x, 0x%04x] on device "
                   "\"%@\"",
                   self->uuid_.toString(), unsigned(self->startHandle_), unsigned(self->endHandle_),
                   self->deviceText());
    self->report(code, std::move(results));
}

ZB_STATUS ReadDescriptorCommand::run() {
    StackLockGuard lock;
    return GATT_ReadDescriptorValue(linkHandle(), done, handle_, this);
}

void ReadDescriptorCommand::done(ZB_STATUS code, const uint8_t* value, uint16_t length, void* context) {
    auto* self = static_cast<ReadDescriptorCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    GattResults results;
    if (code == ZB_OK) {
        if (std::unique_ptr<GattAttribute> d = self->database()->copyDescriptorAt(self->handle_)) {
            d->loadValue(value, length);
            if (d->hasValue) {
                self->database()->updateDescriptor(*d);
                results.push_back(std::move(d));
            }
        }
    }
    if (results.empty())
        kLog.error("No descriptor could be read at handle 0x%04x on device \"%@\" - result was %{bluetooth:ZB_STATUS}u",
                   unsigned(self->handle_), self->deviceText(), unsigned(code));
    self->report(code, std::move(results));
}

// ---- Writes

void GattWriteCommand::done(ZB_STATUS code, void* context) {
    auto* self = static_cast<GattWriteCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    if (code != ZB_OK)
        kLog.error(self->failure_, unsigned(self->handle_), self->deviceText(), unsigned(code));
    self->complete(code);
}

WriteCharacteristicValueCommand::WriteCharacteristicValueCommand(GattCommandOwner* owner, uint16_t handle,
                                                                 RefPtr<ByteBuffer> value)
    : GattWriteCommand(owner, handle, std::move(value),
                       "Failed to write characteristic value at handle 0x%04x on device \"%@\" - result was "
                       "%{bluetooth:ZB_STATUS}u") {}

ZB_STATUS WriteCharacteristicValueCommand::run() {
    StackLockGuard lock;
    return GATT_WriteCharacteristicValue(linkHandle(), done, handle_, bytes(), length(), this);
}

ZB_STATUS WriteWithoutResponseCommand::run() {
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = GATT_WriteCharacteristicValue(linkHandle(), nullptr, handle_, bytes(), length(), nullptr);
    }
    if (status == ZB_OK) complete(ZB_OK);
    return status;
}

WriteLongCharacteristicValueCommand::WriteLongCharacteristicValueCommand(GattCommandOwner* owner, uint16_t handle,
                                                                         RefPtr<ByteBuffer> value)
    : GattWriteCommand(owner, handle, std::move(value),
                       "Failed to write long characteristic value at handle 0x%04x on device \"%@\" - result was "
                       "%{bluetooth:ZB_STATUS}u") {}

ZB_STATUS WriteLongCharacteristicValueCommand::run() {
    StackLockGuard lock;
    return GATT_WriteLongCharacteristicValue(linkHandle(), done, handle_, 0, bytes(), length(), this);
}

WriteDescriptorCommand::WriteDescriptorCommand(GattCommandOwner* owner, uint16_t handle, RefPtr<ByteBuffer> value)
    : GattWriteCommand(owner, handle, std::move(value),
                       "Failed to write descriptor at handle 0x%04x on device \"%@\" - result was "
                       "%{bluetooth:ZB_STATUS}u") {}

ZB_STATUS WriteDescriptorCommand::run() {
    if (database()->attributeAt(handle_) == nullptr) return kGattInvalidHandle;
    StackLockGuard lock;
    return GATT_WriteDescriptorValue(linkHandle(), done, handle_, bytes(), length(), this);
}

// ---- The validated write

ZB_STATUS ValidatedWriteCommand::run() {
    const GattCharacteristicDecl* c = characteristicAt(*database(), characteristicHandle_, deviceText());
    if (c == nullptr) return kGattInvalidHandle;
    const uint16_t valueHandle = c->valueHandle;
    if (withResponse_ && (c->properties & kGattPropWrite) == 0) {
        kLog.error("Characteristic handle 0x%04x is not writeable!", unsigned(characteristicHandle_));
        return kGattWriteNotPermitted;
    }
    if (!withResponse_ && (c->properties & kGattPropWriteWithoutResponse) == 0) {
        kLog.error("Characteristic handle 0x%04x is not writeable w/o response!", unsigned(characteristicHandle_));
        return kGattWriteNotPermitted;
    }
    uint16_t mtu = kDefaultMtu;
    {
        StackLockGuard lock;
        if (GATT_GetConnectionMtu(linkHandle(), &mtu) != ZB_OK) mtu = kDefaultMtu;
    }
    const size_t room = mtu > 3 ? size_t(mtu - 3) : 0;
    const size_t length = ByteBuffer::length(value_);
    RefPtr<GattCommand> step;
    if (length > room) {
        kLog.notice("Using Write Long Characteristic Value, as data exceeds PDU capacity at current MTU (%zu of "
                    "available %u bytes)",
                    length, unsigned(room));
        step = MakeRef<WriteLongCharacteristicValueCommand>(this, valueHandle, value_);
    } else if (withResponse_) {
        kLog.notice("Using Write Characteristic value");
        step = MakeRef<WriteCharacteristicValueCommand>(this, valueHandle, value_);
    } else {
        kLog.notice("Using Write Without Response");
        step = MakeRef<WriteWithoutResponseCommand>(this, valueHandle, value_);
    }
    startStep(writeStep_, std::move(step));
    return ZB_OK;
}

void ValidatedWriteCommand::commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) {
    if (!writeStep_ || command != writeStep_.get()) inconsistent();
    writeStep_.reset();
    report(status, std::move(results));
}

// ---- Notifications and indications

ZB_STATUS SetNotificationCommand::check(const GattCharacteristicDecl** characteristic) {
    const GattCharacteristicDecl* c = characteristicAt(*database(), characteristicHandle_, deviceText());
    if (c == nullptr) return kGattInvalidHandle;
    if ((c->properties & (kGattPropNotify | kGattPropIndicate)) == 0) {
        kLog.error("Characteristic at handle 0x%04x does not support notifications or indications on device \"%@\"",
                   unsigned(characteristicHandle_), deviceText());
        return kGattRequestNotSupported;
    }
    *characteristic = c;
    return ZB_OK;
}

uint16_t SetNotificationCommand::configurationHandle(const GattCharacteristicDecl& characteristic) const {
    for (const auto& d : characteristic.descriptors) {
        if (!d->isType(kGattClientConfiguration)) continue;
        kLog.debug("Found client configuration descriptor at handle 0x%04x", unsigned(d->handle()));
        return d->handle();
    }
    return 0;
}

void SetNotificationCommand::startWrite(uint16_t descriptorHandle, uint16_t configuration) {
    const uint8_t bytes[2] = {uint8_t(configuration), uint8_t(configuration >> 8)};
    startStep(writeStep_, MakeRef<WriteDescriptorCommand>(this, descriptorHandle, ByteBuffer::create(bytes, 2)));
}

// Notifications win when the characteristic offers both.
static uint16_t configurationFor(bool enable, const GattCharacteristicDecl& c) {
    if (!enable) return 0;
    return (c.properties & kGattPropNotify) != 0 ? 1 : 2;
}

ZB_STATUS SetNotificationCommand::run() {
    const GattCharacteristicDecl* c = nullptr;
    if (ZB_STATUS s = check(&c); s != ZB_OK) return s;
    const uint16_t configuration = configurationFor(enable_ != 0, *c);
    if (const uint16_t d = configurationHandle(*c); d != 0) {
        if (enable_)
            kLog.notice("Enabling %s on client configuration descriptor at handle 0x%04x on device \"%@\"",
                        configuration == 1 ? "notifications" : "indications", unsigned(characteristicHandle_),
                        deviceText());
        else
            kLog.notice("Disabling notifications/indications on client configuration descriptor at handle 0x%04x on "
                        "device \"%@\"",
                        unsigned(characteristicHandle_), deviceText());
        startWrite(d, configuration);
        return ZB_OK;
    }
    kLog.debug("Don't have client configuration descriptor yet for characteristic at handle 0x%04x on device \"%@\"",
               unsigned(characteristicHandle_), deviceText());
    startStep(descriptorsStep_, MakeRef<DiscoverCharacteristicDescriptorsCommand>(this, characteristicHandle_));
    return ZB_OK;
}

void SetNotificationCommand::commandFinished(GattCommand* command, ZB_STATUS status, GattResults) {
    if (writeStep_ && command == writeStep_.get()) {
        writeStep_.reset();
        complete(status);
        return;
    }
    if (!descriptorsStep_ || command != descriptorsStep_.get()) inconsistent();
    descriptorsStep_.reset();
    continueIfStillConnected([this] {
        const GattCharacteristicDecl* c = nullptr;
        if (ZB_STATUS s = check(&c); s != ZB_OK) {
            complete(s);
            return;
        }
        const uint16_t configuration = configurationFor(enable_ != 0, *c);
        const uint16_t d = configurationHandle(*c);
        if (d == 0) {
            kLog.notice("Unable to find client configuration descriptor for characteristic at handle 0x%04x on "
                        "device \"%@\"",
                        unsigned(characteristicHandle_), deviceText());
            complete(kGattAttributeNotFound);
            return;
        }
        if (enable_)
            kLog.notice("Enabling %{public}s on client configuration descriptor for characteristic at handle 0x%04x "
                        "on device \"%@\"",
                        configuration == 1 ? "notifications" : "indications", unsigned(characteristicHandle_),
                        deviceText());
        else
            kLog.notice("Disabling notifications/indications on client configuration descriptor for characteristic "
                        "at handle 0x%04x on device \"%@\"",
                        unsigned(characteristicHandle_), deviceText());
        startWrite(d, configuration);
    });
}

} // namespace kelp
