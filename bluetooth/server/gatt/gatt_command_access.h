// The client commands that exchange the ATT MTU, read and write values and
// descriptors, and switch a characteristic's notifications or indications.
// Single-procedure commands drive one stack procedure; the validated write
// and the notification change check the request against the cached
// database first and then run one of them as their step.
#pragma once

#include <cstdint>

#include "bluetooth/server/gatt/gatt_command.h"
#include "bluetooth/server/core/byte_buffer.h"

namespace kelp {

class ExchangeMtuCommand final : public GattCommand {
public:
    ExchangeMtuCommand(GattCommandOwner* owner, uint16_t mtu) : GattCommand(owner), mtu_(mtu) {}

protected:
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, uint16_t mtu, void* context);
    uint16_t mtu_;
};

// A value read whole (from offset 0) or from an offset on; the result is
// one plain attribute with the bytes.
class ReadCharacteristicValueCommand : public GattCommand {
public:
    ReadCharacteristicValueCommand(GattCommandOwner* owner, uint16_t handle) : GattCommand(owner), handle_(handle) {}

protected:
    ZB_STATUS run() override;
    static void done(ZB_STATUS code, const uint8_t* value, uint16_t length, void* context);
    uint16_t handle_;
};

class ReadLongCharacteristicValueCommand final : public ReadCharacteristicValueCommand {
public:
    ReadLongCharacteristicValueCommand(GattCommandOwner* owner, uint16_t handle, uint16_t offset)
        : ReadCharacteristicValueCommand(owner, handle), offset_(offset) {}

protected:
    ZB_STATUS run() override;

private:
    uint16_t offset_;
};

class ReadUsingCharacteristicUuidCommand final : public GattCommand {
public:
    ReadUsingCharacteristicUuidCommand(GattCommandOwner* owner, const UuidValue& uuid, uint16_t start, uint16_t end,
                                       uint16_t maxValues)
        : GattCommand(owner), uuid_(uuid), startHandle_(start), endHandle_(end), maxValues_(maxValues) {}

protected:
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, const GATT_READ_BY_UUID_ENTRY* entries, uint16_t count, void* context);
    UuidValue uuid_;
    uint16_t startHandle_, endHandle_, maxValues_;
};

// The result is a copy of the cached descriptor holding the value read.
class ReadDescriptorCommand final : public GattCommand {
public:
    ReadDescriptorCommand(GattCommandOwner* owner, uint16_t handle) : GattCommand(owner), handle_(handle) {}

protected:
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, const uint8_t* value, uint16_t length, void* context);
    uint16_t handle_;
};

// The writes: a value buffer shared with the caller, written to a handle.
class GattWriteCommand : public GattCommand {
public:
    uint16_t handle() const { return handle_; }
    const RefPtr<ByteBuffer>& value() const { return value_; }

protected:
    GattWriteCommand(GattCommandOwner* owner, uint16_t handle, RefPtr<ByteBuffer> value, const char* failure)
        : GattCommand(owner), handle_(handle), value_(std::move(value)), failure_(failure) {}
    const uint8_t* bytes() const { return ByteBuffer::data(value_); }
    uint16_t length() const { return uint16_t(ByteBuffer::length(value_)); }
    static void done(ZB_STATUS code, void* context);

    uint16_t handle_;
    RefPtr<ByteBuffer> value_;

private:
    const char* failure_;
};

class WriteCharacteristicValueCommand final : public GattWriteCommand {
public:
    WriteCharacteristicValueCommand(GattCommandOwner* owner, uint16_t handle, RefPtr<ByteBuffer> value);

protected:
    ZB_STATUS run() override;
};

class WriteWithoutResponseCommand final : public GattWriteCommand {
public:
    WriteWithoutResponseCommand(GattCommandOwner* owner, uint16_t handle, RefPtr<ByteBuffer> value)
        : GattWriteCommand(owner, handle, std::move(value), "") {}

protected:
    ZB_STATUS run() override;
};

class WriteLongCharacteristicValueCommand final : public GattWriteCommand {
public:
    WriteLongCharacteristicValueCommand(GattCommandOwner* owner, uint16_t handle, RefPtr<ByteBuffer> value);

protected:
    ZB_STATUS run() override;
};

class WriteDescriptorCommand final : public GattWriteCommand {
public:
    WriteDescriptorCommand(GattCommandOwner* owner, uint16_t handle, RefPtr<ByteBuffer> value);

protected:
    ZB_STATUS run() override;
};

// A write to the value of the characteristic declared at a handle, checked
// against its properties, as a write request, a write command or (longer
// than one PDU) a long write.
class ValidatedWriteCommand final : public GattSequenceCommand {
public:
    ValidatedWriteCommand(GattCommandOwner* owner, uint16_t characteristicHandle, bool withResponse,
                          RefPtr<ByteBuffer> value)
        : GattSequenceCommand(owner), characteristicHandle_(characteristicHandle), withResponse_(withResponse ? 1 : 0),
          value_(std::move(value)) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    uint16_t characteristicHandle_;
    uint8_t withResponse_;
    RefPtr<ByteBuffer> value_;
    RefPtr<GattCommand> writeStep_;
};

// Writes the client configuration of the characteristic declared at a
// handle: notifications (preferred) or indications on, or both off;
// discovers the characteristic's descriptors first when none are cached.
class SetNotificationCommand final : public GattSequenceCommand {
public:
    SetNotificationCommand(GattCommandOwner* owner, uint16_t characteristicHandle, bool enable)
        : GattSequenceCommand(owner), characteristicHandle_(characteristicHandle), enable_(enable ? 1 : 0) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    // The characteristic, or 0 with the status and its line logged.
    ZB_STATUS check(const GattCharacteristicDecl** characteristic);
    // The configuration descriptor's handle, 0 when none is cached.
    uint16_t configurationHandle(const GattCharacteristicDecl& characteristic) const;
    void startWrite(uint16_t descriptorHandle, uint16_t configuration);

    uint16_t characteristicHandle_;
    uint8_t enable_;
    RefPtr<GattCommand> descriptorsStep_;
    RefPtr<GattCommand> writeStep_;
};

} // namespace kelp
