// The sequences that bring a newly connected peer into use and keep what the
// daemon knows of it current: the init sequence of a ready link, the GAP
// Device Name read and write, and the Bond Management bond deletion. Each
// runs commands of gatt_command.h and gatt_command_access.h as its steps and
// looks services and characteristics up in the device's cached database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bluetooth/server/gatt/gatt_command.h"

namespace kelp {

// The status a sequence ends with when the peer lacks a service or
// characteristic it needs.
inline constexpr ZB_STATUS kGattSequenceMissing = kGattAttributeNotFound;
// The MTU query for the rest of a long name failed.
inline constexpr ZB_STATUS kGattUpdateGapNameError = 9501;

// What the sequences ask of the LE managers, the LE server endpoint and the
// stack; each member may be left empty and the real one is used.
struct GattSequencePeers {
    std::function<bool(const LePeerId&)> hasConnection;
    // True when the recorded name changed.
    std::function<bool(const LePeerId&, const std::string&, int32_t origin)> setDeviceName;
    std::function<void(const LePeerId&)> connectOnce;
    std::function<void(const LePeerId&)> doapDeviceConnected;
    // Type byte, then the six address bytes, first written first.
    std::function<void(uint8_t typed[7])> localAddress;
    // 0 and the link's ATT MTU, or the stack's failure.
    std::function<ZB_STATUS(uint16_t link, uint16_t* mtu)> connectionMtu;
};
// Null restores the real ones. Used by every sequence built afterwards.
void SetGattSequencePeersForTesting(const GattSequencePeers* peers);

// A first read of `length` bytes with the link's ATT MTU `mtu` (0: unknown)
// may have been cut by the read-by-type response.
bool GattGapNameMayBeCut(uint16_t mtu, size_t length);
// A random local address with its top two bits 00.
bool GattIsNonResolvablePrivate(const uint8_t typed[7]);

class InitSequenceCommand final : public GattSequenceCommand {
public:
    InitSequenceCommand(GattCommandOwner* owner, uint16_t mtu, bool readGapName)
        : GattSequenceCommand(owner), mtu_(mtu), readGapName_(readGapName ? 1 : 0) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    void runStep();
    void start(RefPtr<GattCommand> step, int32_t next);
    // The characteristic's discovery in the service, or the end with the
    // missing service's line.
    void discoverCharacteristic(uint16_t service, uint16_t uuid, const char* missingLine, const char* findingLine,
                                int32_t next);

    uint16_t mtu_;
    uint8_t readGapName_;
    int32_t step_ = 0;
    RefPtr<GattCommand> currentStep_;
};

class ReadGapNameCommand final : public GattSequenceCommand {
public:
    explicit ReadGapNameCommand(GattCommandOwner* owner) : GattSequenceCommand(owner) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    void readRemainder(uint16_t valueHandle);
    void record();

    RefPtr<GattCommand> nameStep_;
    RefPtr<GattCommand> remainderStep_;
    uint16_t mtu_ = 0;
    std::string name_;
};

class SetGapNameCommand final : public GattSequenceCommand {
public:
    SetGapNameCommand(GattCommandOwner* owner, std::string name) : GattSequenceCommand(owner), name_(std::move(name)) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    RefPtr<GattCommand> writeStep_;
    std::string name_;
};

class DeleteBondCommand final : public GattSequenceCommand {
public:
    explicit DeleteBondCommand(GattCommandOwner* owner) : GattSequenceCommand(owner) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    void runStep();

    uint32_t step_ = 0;
    RefPtr<GattCommand> currentStep_;
    GattAttribute* bondService_ = nullptr;   // the cache's
    GattCharacteristicDecl* controlPoint_ = nullptr; // the cache's
};

} // namespace kelp
