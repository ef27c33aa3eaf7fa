// The GATT client's procedures as counted command objects: each is started
// once on a device's link with the device's cached database, answers from
// the cache when it holds the whole answer or else drives one procedure of
// the stack's GATT client, folds what comes back into attribute objects and
// the cache, and reports exactly once to its owner. Sequence commands run
// other commands as their steps and own them. Discovery commands here; the
// read, write, MTU and notification commands in gatt_command_access.h.
//
// Statuses are the stack's, 0 for success, plus the ATT errors the commands
// make themselves: 1 Invalid Handle, 3 Write Not Permitted, 6 Request Not
// Supported, 10 Attribute Not Found.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/gatt_attribute.h"
#include "bluetooth/server/core/ref_counted.h"
#include "bluetooth/server/gatt/gatt_database_cache.h"
#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/server/core/uuid_value.h"
#include "bluetooth/stack/gatt/att.h"

namespace kelp {

inline constexpr ZB_STATUS kGattInvalidHandle = 1;
inline constexpr ZB_STATUS kGattWriteNotPermitted = 3;
inline constexpr ZB_STATUS kGattRequestNotSupported = 6;
inline constexpr ZB_STATUS kGattAttributeNotFound = 10;

class GattCommand;

class GattCommandOwner {
public:
    virtual ~GattCommandOwner() = default;
    // Once per command; the receiver owns the results.
    virtual void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) = 0;
};

class GattCommand : public RefCounted {
public:
    explicit GattCommand(GattCommandOwner* owner) : owner_(owner) {}
    ~GattCommand() override = default;

    // Keeps the three and runs the command; a refusal finishes it at once.
    void execute(const LePeerId& device, RefPtr<GattDatabaseCache> database, uint16_t linkHandle);

    const LePeerId& device() const { return device_; }
    const RefPtr<GattDatabaseCache>& database() const { return database_; }
    uint16_t linkHandle() const { return linkHandle_; }

protected:
    // 0 when under way or already finished, else why it could not start.
    virtual ZB_STATUS run() = 0;

    void complete(ZB_STATUS status) { report(status, {}); }
    void report(ZB_STATUS status, GattResults results);
    // Hands a result to the owner without the failure log (a sequence that
    // passes a collection on).
    void finish(ZB_STATUS status, GattResults results);

    void notifyMtuChanged(uint16_t mtu);
    void notifyPrimaryServices(const std::vector<UuidValue>& serviceUuids);
    void notifyGapNameUpdated();
    // The block runs later on the LE client services queue, and only while
    // the device still holds this command's link.
    void continueIfStillConnected(std::function<void()> block);

    // The device as logs print it.
    std::string deviceText() const;

private:
    GattCommandOwner* owner_;
    LePeerId device_{};
    RefPtr<GattDatabaseCache> database_;
    uint16_t linkHandle_ = 0;
};

// A command run through steps it owns. Subclasses keep one step field per
// kind of step and identify the finished step by which field holds it.
class GattSequenceCommand : public GattCommand, public GattCommandOwner {
public:
    using GattCommand::GattCommand;

protected:
    // Starts `step` with this sequence's device, database and link, kept in
    // `field` meanwhile.
    void startStep(RefPtr<GattCommand>& field, RefPtr<GattCommand> step);
    // A completion of no step of ours: the daemon's state is no longer
    // trustworthy.
    [[noreturn]] void inconsistent();
};

// ---- Discovery -------------------------------------------------------------------------

class DiscoverAllPrimaryServicesCommand final : public GattCommand {
public:
    using GattCommand::GattCommand;

protected:
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, const GATT_SERVICE_ENTRY* entries, uint16_t count, void* context);
};

class DiscoverPrimaryServicesByUuidCommand final : public GattCommand {
public:
    DiscoverPrimaryServicesByUuidCommand(GattCommandOwner* owner, const UuidValue& uuid)
        : GattCommand(owner), uuid_(uuid) {}

protected:
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, const GATT_SERVICE_ENTRY* entries, uint16_t count, void* context);
    UuidValue uuid_;
};

// Services of a list of UUIDs (at least one): one by-UUID discovery each,
// or one of every service for four or more.
class DiscoverServicesByUuidsCommand final : public GattSequenceCommand {
public:
    static constexpr size_t kMaxUuids = 4;
    DiscoverServicesByUuidsCommand(GattCommandOwner* owner, std::vector<UuidValue> uuids)
        : GattSequenceCommand(owner), uuids_(std::move(uuids)) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    void startNext();
    GattResults collect();

    std::vector<UuidValue> uuids_;
    uint16_t nextIndex_ = 0;
    RefPtr<GattCommand> allServicesStep_;
    RefPtr<GattCommand> uuidStep_;
};

class DiscoverIncludedServicesCommand final : public GattCommand {
public:
    DiscoverIncludedServicesCommand(GattCommandOwner* owner, uint16_t start, uint16_t end)
        : GattCommand(owner), startHandle_(start), endHandle_(end) {}

protected:
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, const GATT_INCLUDE_ENTRY* entries, uint16_t count, void* context);
    uint16_t startHandle_, endHandle_;
};

// Both characteristic discoveries; a null UUID discovers all of the range.
class DiscoverCharacteristicsCommandBase : public GattCommand {
protected:
    DiscoverCharacteristicsCommandBase(GattCommandOwner* owner, uint16_t start, uint16_t end, const UuidValue* uuid)
        : GattCommand(owner), startHandle_(start), endHandle_(end), hasUuid_(uuid != nullptr),
          uuid_(uuid != nullptr ? *uuid : UuidValue()) {}
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, const GATT_CHARACTERISTIC_ENTRY* entries, uint16_t count, void* context);
    const UuidValue* filter() const { return hasUuid_ ? &uuid_ : nullptr; }
    uint16_t startHandle_, endHandle_;
    bool hasUuid_;
    UuidValue uuid_;
};

class DiscoverAllCharacteristicsCommand final : public DiscoverCharacteristicsCommandBase {
public:
    DiscoverAllCharacteristicsCommand(GattCommandOwner* owner, uint16_t start, uint16_t end)
        : DiscoverCharacteristicsCommandBase(owner, start, end, nullptr) {}
};

class DiscoverCharacteristicsByUuidCommand final : public DiscoverCharacteristicsCommandBase {
public:
    DiscoverCharacteristicsByUuidCommand(GattCommandOwner* owner, uint16_t start, uint16_t end, const UuidValue& uuid)
        : DiscoverCharacteristicsCommandBase(owner, start, end, &uuid) {}
};

class DiscoverAllDescriptorsCommand final : public GattCommand {
public:
    DiscoverAllDescriptorsCommand(GattCommandOwner* owner, uint16_t start, uint16_t end)
        : GattCommand(owner), startHandle_(start), endHandle_(end) {}

protected:
    ZB_STATUS run() override;

private:
    static void done(ZB_STATUS code, const GATT_DESCRIPTOR_ENTRY* entries, uint16_t count, void* context);
    uint16_t startHandle_, endHandle_;
};

// The descriptors of the characteristic declared at a handle, finding its
// service first when the cache holds none around it.
class DiscoverCharacteristicDescriptorsCommand final : public GattSequenceCommand {
public:
    DiscoverCharacteristicDescriptorsCommand(GattCommandOwner* owner, uint16_t characteristicHandle)
        : GattSequenceCommand(owner), characteristicHandle_(characteristicHandle) {}
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

protected:
    ZB_STATUS run() override;

private:
    // With the characteristic's end known: the descriptors step, or done.
    void discoverUpTo(uint16_t end);

    uint16_t characteristicHandle_;
    RefPtr<GattCommand> servicesStep_;
    RefPtr<GattCommand> descriptorsStep_;
};

// ---- What the discoveries fold (pure, also for the fuzz target) -----------------------------

// One service declaration per entry.
GattResults GattFoldServices(const GATT_SERVICE_ENTRY* entries, uint16_t count, const UuidValue* uuid);
GattResults GattFoldIncludes(const GATT_INCLUDE_ENTRY* entries, uint16_t count);
// Drops entries whose declaration and value handles are equal and, with
// `all`, entries whose value UUID is a GATT declaration or descriptor type;
// `device` names the peer in the log.
GattResults GattFoldCharacteristics(const GATT_CHARACTERISTIC_ENTRY* entries, uint16_t count, bool all,
                                    const std::string& device);
// One descriptor object per entry, up to the first declaration type.
GattResults GattFoldDescriptors(const GATT_DESCRIPTOR_ENTRY* entries, uint16_t count);

} // namespace kelp
