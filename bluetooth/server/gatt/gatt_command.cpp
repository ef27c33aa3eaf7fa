#include "bluetooth/server/gatt/gatt_command.h"

#include <cstdlib>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

// The types a characteristic's value may not have: they would make the
// peer's database unreadable as GATT.
constexpr uint16_t kReservedValueTypes[] = {kGattPrimaryService,    kGattSecondaryService,   kGattIncludedService,
                                            kGattCharacteristic,    kGattExtendedProperties, kGattUserDescription,
                                            kGattClientConfiguration, kGattServerConfiguration, kGattPresentationFormat,
                                            kGattAggregateFormat};

bool isReservedValueType(const UuidValue& uuid) {
    for (uint16_t t : kReservedValueTypes)
        if (uuid.isSameUuid(UuidValue(t))) return true;
    return false;
}

} // namespace

// ---- The base

void GattCommand::execute(const LePeerId& device, RefPtr<GattDatabaseCache> database, uint16_t linkHandle) {
    device_ = device;
    database_ = database ? std::move(database) : MakeRef<GattDatabaseCache>();
    linkHandle_ = linkHandle;
    // The owner may drop the command inside its completion.
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(this);
    if (ZB_STATUS status = run(); status != ZB_OK) complete(status);
}

void GattCommand::report(ZB_STATUS status, GattResults results) {
    if (status != ZB_OK) kLog.error("Command failed to execute with status %{bluetooth:ZB_STATUS}u", unsigned(status));
    finish(status, std::move(results));
}

void GattCommand::finish(ZB_STATUS status, GattResults results) {
    owner_->commandFinished(this, status, std::move(results));
}

void GattCommand::notifyMtuChanged(uint16_t mtu) { GattGateway::instance()->notifyMtuChanged(device_, mtu); }

void GattCommand::notifyPrimaryServices(const std::vector<UuidValue>& serviceUuids) {
    GattGateway::instance()->notifyPrimaryServices(device_, serviceUuids);
}

void GattCommand::notifyGapNameUpdated() { GattGateway::instance()->notifyGapNameUpdated(device_); }

void GattCommand::continueIfStillConnected(std::function<void()> block) {
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(this);
    GattGateway::instance()->runIfStillConnected(device_, linkHandle_,
                                                 [hold = std::move(hold), block = std::move(block)] { block(); });
}

std::string GattCommand::deviceText() const { return UUIDToString(device_.data()); }

void GattSequenceCommand::startStep(RefPtr<GattCommand>& field, RefPtr<GattCommand> step) {
    field = step;
    step->execute(device(), database(), linkHandle());
}

void GattSequenceCommand::inconsistent() {
    kLog.fault("Completion of a command that is no step of this sequence");
    StateDump::dumpAndAbort(true);
}

// ---- Folding the stack's records

GattResults GattFoldServices(const GATT_SERVICE_ENTRY* entries, uint16_t count, const UuidValue* uuid) {
    GattResults out;
    for (uint16_t i = 0; i < count; ++i) {
        auto s = std::make_unique<GattServiceDecl>(true);
        s->setHandle(entries[i].startHandle);
        s->setGroupEnd(entries[i].endHandle);
        s->uuid = uuid != nullptr ? *uuid : UuidValue(entries[i].uuid);
        out.push_back(std::move(s));
    }
    return out;
}

GattResults GattFoldIncludes(const GATT_INCLUDE_ENTRY* entries, uint16_t count) {
    GattResults out;
    for (uint16_t i = 0; i < count; ++i) {
        auto include = std::make_unique<GattIncludeDecl>();
        include->setHandle(entries[i].handle);
        include->startHandle = entries[i].startHandle;
        include->endHandle = entries[i].endHandle;
        include->uuid = UuidValue(entries[i].uuid);
        out.push_back(std::move(include));
    }
    return out;
}

GattResults GattFoldCharacteristics(const GATT_CHARACTERISTIC_ENTRY* entries, uint16_t count, bool all,
                                    const std::string& device) {
    GattResults out;
    for (uint16_t i = 0; i < count; ++i) {
        const GATT_CHARACTERISTIC_ENTRY& e = entries[i];
        const UuidValue uuid(e.uuid);
        if (e.handle == e.valueHandle) {
            kLog.error("Ignoring invalid characteristic with identical handle and value handle (0x%04x) on device "
                       "\"%@\"",
                       unsigned(e.handle), device);
            continue;
        }
        if (all && isReservedValueType(uuid)) {
            kLog.error("Ignoring invalid characteristic with invalid UUID %{public}s on device \"%@\"", uuid.toString(),
                       device);
            continue;
        }
        auto c = std::make_unique<GattCharacteristicDecl>();
        c->setHandle(e.handle);
        c->properties = uint8_t(e.properties);
        c->valueHandle = e.valueHandle;
        c->valueUuid = uuid;
        out.push_back(std::move(c));
    }
    return out;
}

GattResults GattFoldDescriptors(const GATT_DESCRIPTOR_ENTRY* entries, uint16_t count) {
    GattResults out;
    for (uint16_t i = 0; i < count; ++i) {
        const UuidValue type(entries[i].type);
        const auto is = [&](uint16_t t) { return type.isSameUuid(UuidValue(t)); };
        std::unique_ptr<GattDescriptor> d;
        if (is(kGattExtendedProperties)) {
            d = std::make_unique<GattExtendedProperties>();
        } else if (is(kGattUserDescription)) {
            d = std::make_unique<GattUserDescription>(0, nullptr, 0);
        } else if (is(kGattClientConfiguration) || is(kGattServerConfiguration)) {
            d = std::make_unique<GattConfigDescriptor>(is(kGattClientConfiguration) ? kGattClientConfiguration
                                                                                     : kGattServerConfiguration);
        } else if (is(kGattPresentationFormat)) {
            d = std::make_unique<GattPresentationFormat>();
        } else if (is(kGattPrimaryService) || is(kGattSecondaryService) || is(kGattIncludedService) ||
                   is(kGattCharacteristic)) {
            break; // the range ran into the next declaration
        } else {
            d = std::make_unique<GattOpaqueDescriptor>(0, type, nullptr, 0);
        }
        d->setHandle(entries[i].handle);
        out.push_back(std::move(d));
    }
    return out;
}

// ---- Primary services

ZB_STATUS DiscoverAllPrimaryServicesCommand::run() {
    GattResults cached;
    if (database()->findPrimaryServices(nullptr, cached) == GattDatabaseCache::kAnswered) {
        kLog.notice("Returning primary services from cache");
        finish(ZB_OK, std::move(cached));
        return ZB_OK;
    }
    StackLockGuard lock;
    return GATT_DiscoverAllPrimaryServices(linkHandle(), done, this);
}

void DiscoverAllPrimaryServicesCommand::done(ZB_STATUS code, const GATT_SERVICE_ENTRY* entries, uint16_t count,
                                             void* context) {
    auto* self = static_cast<DiscoverAllPrimaryServicesCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    GattResults results;
    if (code == ZB_OK) {
        results = GattFoldServices(entries, count, nullptr);
        self->database()->addPrimaryServices(nullptr, results);
        if (results.empty()) kLog.error("No primary services found on device \"%@\"", self->deviceText());
    }
    self->report(code, std::move(results));
}

ZB_STATUS DiscoverPrimaryServicesByUuidCommand::run() {
    GattResults cached;
    if (database()->findPrimaryServices(&uuid_, cached) == GattDatabaseCache::kAnswered) {
        kLog.notice("Using local database for discover services by UUID.");
        finish(ZB_OK, std::move(cached));
        return ZB_OK;
    }
    const ZB_UUID uuid = uuid_.toZbUuid();
    StackLockGuard lock;
    return GATT_DiscoverPrimaryServiceByUuid(linkHandle(), done, &uuid, this);
}

void DiscoverPrimaryServicesByUuidCommand::done(ZB_STATUS code, const GATT_SERVICE_ENTRY* entries, uint16_t count,
                                                void* context) {
    auto* self = static_cast<DiscoverPrimaryServicesByUuidCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    GattResults results;
    if (code == ZB_OK) {
        results = GattFoldServices(entries, count, &self->uuid_);
        self->database()->addPrimaryServices(&self->uuid_, results);
        if (results.empty())
            kLog.notice("No primary services with UUID %{public}s found on device \"%@\"", self->uuid_.toString(),
                        self->deviceText());
    }
    self->report(code, std::move(results));
}

// ---- Services of a list of UUIDs

ZB_STATUS DiscoverServicesByUuidsCommand::run() {
    if (uuids_.size() >= kMaxUuids) {
        kLog.notice("Number of UUIDs exceeds maximum (%d) - discovering all services on device \"%@\"", int(kMaxUuids),
                    deviceText());
        nextIndex_ = uint16_t(uuids_.size());
        startStep(allServicesStep_, MakeRef<DiscoverAllPrimaryServicesCommand>(this));
        return ZB_OK;
    }
    if (uuids_.empty()) return ZB_STATUS_INVALID_PARAMETERS;
    kLog.notice("Attempting to discover services for first UUID %{public}s on device \"%@\"",
                uuids_[nextIndex_].toString(), deviceText());
    startNext();
    return ZB_OK;
}

void DiscoverServicesByUuidsCommand::startNext() {
    const UuidValue uuid = uuids_[nextIndex_++];
    startStep(uuidStep_, MakeRef<DiscoverPrimaryServicesByUuidCommand>(this, uuid));
}

GattResults DiscoverServicesByUuidsCommand::collect() {
    GattResults out;
    for (const UuidValue& uuid : uuids_) (void)database()->findPrimaryServices(&uuid, out);
    return out;
}

void DiscoverServicesByUuidsCommand::commandFinished(GattCommand* command, ZB_STATUS status, GattResults) {
    if (command == allServicesStep_.get()) {
        allServicesStep_.reset();
        continueIfStillConnected([this, status] { report(status, collect()); });
        return;
    }
    if (command != uuidStep_.get()) inconsistent();
    uuidStep_.reset();
    // A failed UUID only leaves its services out of the collection.
    continueIfStillConnected([this] {
        if (nextIndex_ < uuids_.size()) {
            kLog.notice("Attempting to discover services for next UUID %{public}s on device \"%@\"",
                        uuids_[nextIndex_].toString(), deviceText());
            startNext();
            return;
        }
        finish(ZB_OK, collect());
    });
}

// ---- Included services

ZB_STATUS DiscoverIncludedServicesCommand::run() {
    GattResults cached;
    if (database()->findIncludedServices(startHandle_, endHandle_, cached) == GattDatabaseCache::kAnswered) {
        kLog.notice("Using local database for discover included services.");
        finish(ZB_OK, std::move(cached));
        return ZB_OK;
    }
    StackLockGuard lock;
    return GATT_FindIncludedServices(linkHandle(), done, startHandle_, endHandle_, this);
}

void DiscoverIncludedServicesCommand::done(ZB_STATUS code, const GATT_INCLUDE_ENTRY* entries, uint16_t count,
                                           void* context) {
    auto* self = static_cast<DiscoverIncludedServicesCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    GattResults results;
    if (code == ZB_OK) {
        results = GattFoldIncludes(entries, count);
        self->database()->addIncludedServices(results, self->startHandle_, self->endHandle_);
        if (results.empty())
            kLog.notice("No included services found in range [0x%04x, 0x%04x] on device \"%@\"",
                        unsigned(self->startHandle_), unsigned(self->endHandle_), self->deviceText());
    }
    self->report(code, std::move(results));
}

// ---- Characteristics

ZB_STATUS DiscoverCharacteristicsCommandBase::run() {
    GattResults cached;
    if (database()->findCharacteristics(filter(), startHandle_, endHandle_, cached) == GattDatabaseCache::kAnswered) {
        kLog.notice(hasUuid_ ? "Using local database for discover characteristics by UUID."
                             : "Using local database for discover all characteristics.");
        finish(ZB_OK, std::move(cached));
        return ZB_OK;
    }
    StackLockGuard lock;
    if (!hasUuid_) return GATT_DiscoverAllCharacteristics(linkHandle(), done, startHandle_, endHandle_, this);
    const ZB_UUID uuid = uuid_.toZbUuid();
    return GATT_DiscoverCharacteristicsByUuid(linkHandle(), done, &uuid, startHandle_, endHandle_, this);
}

void DiscoverCharacteristicsCommandBase::done(ZB_STATUS code, const GATT_CHARACTERISTIC_ENTRY* entries,
                                              uint16_t count, void* context) {
    auto* self = static_cast<DiscoverCharacteristicsCommandBase*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    GattResults results;
    if (code == ZB_OK) {
        results = GattFoldCharacteristics(entries, count, !self->hasUuid_, self->deviceText());
        self->database()->addCharacteristics(self->filter(), results, self->startHandle_, self->endHandle_);
        if (results.empty() && self->hasUuid_)
            kLog.notice("No characteristics with UUID %{public}s found in range [0x%04x, 0x%04x] on device \"%@\"",
                        self->uuid_.toString(), unsigned(self->startHandle_), unsigned(self->endHandle_),
                        self->deviceText());
        else if (results.empty())
            kLog.error("No characteristics found in range [0x%04x, 0x%04x] on device \"%@\"",
                       unsigned(self->startHandle_), unsigned(self->endHandle_), self->deviceText());
    }
    self->report(code, std::move(results));
}

// ---- Descriptors

ZB_STATUS DiscoverAllDescriptorsCommand::run() {
    GattResults cached;
    if (database()->findDescriptors(startHandle_, endHandle_, cached) == GattDatabaseCache::kAnswered) {
        kLog.notice("Using local database for discover all descriptors.");
        finish(ZB_OK, std::move(cached));
        return ZB_OK;
    }
    StackLockGuard lock;
    return GATT_DiscoverAllDescriptors(linkHandle(), done, startHandle_, endHandle_, this);
}

void DiscoverAllDescriptorsCommand::done(ZB_STATUS code, const GATT_DESCRIPTOR_ENTRY* entries, uint16_t count,
                                         void* context) {
    auto* self = static_cast<DiscoverAllDescriptorsCommand*>(context);
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(self);
    GattResults results;
    if (code == ZB_OK) {
        results = GattFoldDescriptors(entries, count);
        // Also when empty: the characteristic then has its descriptors known.
        self->database()->addDescriptors(results, self->startHandle_, self->endHandle_);
        if (results.empty())
            kLog.notice("No descriptors found in range [0x%04x, 0x%04x] on device \"%@\"",
                        unsigned(self->startHandle_), unsigned(self->endHandle_), self->deviceText());
    }
    self->report(code, std::move(results));
}

// ---- The descriptors of one characteristic

ZB_STATUS DiscoverCharacteristicDescriptorsCommand::run() {
    const uint16_t end = database()->characteristicEndHandle(characteristicHandle_);
    if (end != 0) {
        discoverUpTo(end);
        return ZB_OK;
    }
    kLog.notice("Attempting to find service for characteristic handle 0x%04x on device \"%@\"",
                unsigned(characteristicHandle_), deviceText());
    startStep(servicesStep_, MakeRef<DiscoverAllPrimaryServicesCommand>(this));
    return ZB_OK;
}

void DiscoverCharacteristicDescriptorsCommand::discoverUpTo(uint16_t end) {
    const uint32_t first = uint32_t(characteristicHandle_) + 2;
    if (end < first) {
        complete(ZB_OK); // no room for descriptors
        return;
    }
    kLog.notice("Attempting to discover descriptors in range [0x%04x, 0x%04x] on device \"%@\"", unsigned(first),
                unsigned(end), deviceText());
    startStep(descriptorsStep_, MakeRef<DiscoverAllDescriptorsCommand>(this, uint16_t(first), end));
}

void DiscoverCharacteristicDescriptorsCommand::commandFinished(GattCommand* command, ZB_STATUS status,
                                                               GattResults results) {
    if (command == descriptorsStep_.get() && descriptorsStep_) {
        descriptorsStep_.reset();
        report(status, std::move(results));
        return;
    }
    if (command != servicesStep_.get() || !servicesStep_) inconsistent();
    servicesStep_.reset();
    continueIfStillConnected([this, status] {
        const uint16_t end = database()->characteristicEndHandle(characteristicHandle_);
        if (status != ZB_OK) {
            complete(status);
        } else if (end != 0) {
            discoverUpTo(end);
        } else {
            kLog.error("Unable to find service for characteristic handle 0x%04x on device \"%@\"",
                       unsigned(characteristicHandle_), deviceText());
            complete(kGattInvalidHandle);
        }
    });
}

} // namespace kelp
