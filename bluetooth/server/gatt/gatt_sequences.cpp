#include "bluetooth/server/gatt/gatt_sequences.h"

#include <mutex>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/gatt/gatt_command_access.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/stack/le/le_stack.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

constexpr uint16_t kGapService = 0x1800;
constexpr uint16_t kDeviceName = 0x2A00;
constexpr uint16_t kReconnectionAddress = 0x2A03;
constexpr uint16_t kGattService = 0x1801;
constexpr uint16_t kServiceChanged = 0x2A05;
constexpr uint16_t kHidService = 0x1812;
constexpr uint16_t kBondManagementService = 0x181E;
constexpr uint16_t kBondManagementControlPoint = 0x2AA4;
constexpr uint16_t kPlainValue = 0x0001;
// The MTU whose announcement would only repeat the default.
constexpr uint16_t kUnannouncedMtu = 48;
// Delete the bond of the requesting device, LE transport only.
constexpr uint8_t kDeleteBondOfRequester = 0x03;
const uint8_t kDoapService[16] = {0x9B, 0xD7, 0x08, 0xD7, 0x64, 0xC7, 0x4E, 0x9F,
                                  0x9D, 0xED, 0xF6, 0xB6, 0xC4, 0x55, 0x19, 0x67};

std::mutex g_peersMu;
GattSequencePeers g_testPeers;
bool g_haveTestPeers = false;

GattSequencePeers peers() {
    GattSequencePeers p;
    {
        std::lock_guard<std::mutex> lock(g_peersMu);
        if (g_haveTestPeers) p = g_testPeers;
    }
    if (!p.hasConnection) p.hasConnection = [](const LePeerId& d) { return LeConnectionManager::instance()->hasDevice(d); };
    if (!p.setDeviceName)
        p.setDeviceName = [](const LePeerId& d, const std::string& name, int32_t origin) {
            return LeDeviceManager::instance()->setName(d, name, origin);
        };
    if (!p.connectOnce) p.connectOnce = [](const LePeerId& d) { LeServerEndpoint::instance()->connectOnce(d); };
    if (!p.doapDeviceConnected)
        p.doapDeviceConnected = [](const LePeerId& d) { LeServerEndpoint::instance()->doapDeviceConnected(d); };
    if (!p.localAddress)
        p.localAddress = [](uint8_t typed[7]) {
            StackLockGuard lock;
            LE_GAP_GetLocalAddress(typed);
        };
    if (!p.connectionMtu)
        p.connectionMtu = [](uint16_t link, uint16_t* mtu) {
            StackLockGuard lock;
            return GATT_GetConnectionMtu(link, mtu);
        };
    return p;
}

GattAttribute* primaryService(GattDatabaseCache& database, const UuidValue& uuid) {
    auto* s = dynamic_cast<GattServiceDecl*>(database.findCharacteristic(uuid, UuidValue()));
    return s != nullptr && s->isPrimary ? s : nullptr;
}

GattAttribute* primaryService(GattDatabaseCache& database, uint16_t uuid16) {
    return primaryService(database, UuidValue(uuid16));
}

// The cached characteristic declaration, or null.
GattCharacteristicDecl* characteristic(GattDatabaseCache& database, uint16_t service, uint16_t uuid) {
    return dynamic_cast<GattCharacteristicDecl*>(database.findCharacteristic(UuidValue(service), UuidValue(uuid)));
}

uint64_t typedToAddress(const uint8_t typed[7]) {
    uint64_t address = uint64_t(typed[0]) << 48;
    for (int i = 1; i <= 6; ++i) address |= uint64_t(typed[i]) << (8 * (6 - i));
    return address;
}

bool isPlainValue(const GattResults& results) {
    return !results.empty() && results.front()->isType(kPlainValue);
}

std::string valueText(const GattAttribute& value) {
    return std::string(reinterpret_cast<const char*>(ByteBuffer::data(value.value)), ByteBuffer::length(value.value));
}

} // namespace

void SetGattSequencePeersForTesting(const GattSequencePeers* p) {
    std::lock_guard<std::mutex> lock(g_peersMu);
    g_haveTestPeers = p != nullptr;
    g_testPeers = p != nullptr ? *p : GattSequencePeers{};
}

bool GattGapNameMayBeCut(uint16_t mtu, size_t length) { return mtu != 0 && length + 4 >= size_t(mtu); }

bool GattIsNonResolvablePrivate(const uint8_t typed[7]) { return typed[0] == 1 && typed[1] <= 0x3F; }

// ---- Init sequence

ZB_STATUS InitSequenceCommand::run() {
    runStep();
    return ZB_OK;
}

void InitSequenceCommand::start(RefPtr<GattCommand> step, int32_t next) {
    step_ = next;
    startStep(currentStep_, std::move(step));
}

void InitSequenceCommand::discoverCharacteristic(uint16_t service, uint16_t uuid, const char* missingLine,
                                                 const char* findingLine, int32_t next) {
    GattAttribute* found = primaryService(*database(), service);
    if (found == nullptr) {
        kLog.error(missingLine, deviceText());
        complete(kGattSequenceMissing);
        return;
    }
    kLog.notice(findingLine, deviceText());
    start(MakeRef<DiscoverCharacteristicsByUuidCommand>(this, found->handle(), found->groupEnd(), UuidValue(uuid)),
          next);
}

void InitSequenceCommand::runStep() {
    const GattSequencePeers p = peers();
    GattDatabaseCache& db = *database();
    switch (step_) {
    case 0: {
        const bool held = p.hasConnection(device());
        if (!held && mtu_ != kUnannouncedMtu) notifyMtuChanged(mtu_);
        if (mtu_ == 0 || !held) {
            kLog.notice("Skipping MTU %d to discovering services for device \"%@\"", int(mtu_), deviceText());
            step_ = 1;
            runStep();
            return;
        }
        kLog.notice("Attempting to set MTU to %u on device \"%@\"", unsigned(mtu_), deviceText());
        start(MakeRef<ExchangeMtuCommand>(this, mtu_), 1);
        return;
    }
    case 1:
        kLog.notice("Attempting to find all services on device \"%@\"", deviceText());
        start(MakeRef<DiscoverAllPrimaryServicesCommand>(this), 2);
        return;
    case 2:
        if (primaryService(db, kHidService) != nullptr) {
            kLog.notice("The device \"%@\" supports HID", deviceText());
            p.connectOnce(device());
        }
        if (primaryService(db, UuidValue(kDoapService, sizeof kDoapService)) != nullptr) {
            kLog.notice("The device \"%@\" supports DOAP", deviceText());
            p.doapDeviceConnected(device());
        }
        if (readGapName_ != 0) {
            if (primaryService(db, kGapService) == nullptr) {
                kLog.error("Failed to locate GAP primary service on device \"%@\"", deviceText());
                complete(kGattSequenceMissing);
                return;
            }
            start(MakeRef<ReadGapNameCommand>(this), 3);
            return;
        }
        step_ = 3;
        runStep();
        return;
    case 3: {
        uint8_t local[7] = {};
        p.localAddress(local);
        if (!GattIsNonResolvablePrivate(local)) {
            step_ = 5;
            runStep();
            return;
        }
        discoverCharacteristic(kGapService, kReconnectionAddress, "Failed to locate GAP primary service on device \"%@\"",
                               "Finding GAP reconnection characteristic handle on device \"%@\"", 4);
        return;
    }
    case 4: {
        GattCharacteristicDecl* c = characteristic(db, kGapService, kReconnectionAddress);
        if (c == nullptr) {
            kLog.error("Failed to locate GAP reconnection characteristic handle on device \"%@\"", deviceText());
            complete(kGattSequenceMissing);
            return;
        }
        uint8_t local[7] = {};
        p.localAddress(local);
        if (!GattIsNonResolvablePrivate(local)) {
            step_ = 5;
            runStep();
            return;
        }
        kLog.notice("Writing local address \"%@\" into GAP reconnection characteristic value on device \"%@\"",
                    LeAddressToString(typedToAddress(local)), deviceText());
        // Least significant byte first, as the air carries addresses.
        const uint8_t bytes[6] = {local[6], local[5], local[4], local[3], local[2], local[1]};
        start(MakeRef<WriteCharacteristicValueCommand>(this, c->valueHandle, ByteBuffer::create(bytes, sizeof bytes)),
              5);
        return;
    }
    case 5:
        discoverCharacteristic(kGattService, kServiceChanged, "Failed to locate GATT primary service on device \"%@\"",
                               "Finding GATT service changed characteristic handle on device \"%@\"", 6);
        return;
    case 6: {
        GattCharacteristicDecl* c = characteristic(db, kGattService, kServiceChanged);
        if (c == nullptr) {
            kLog.notice("Failed to locate GATT service changed characteristic handle on device \"%@\"", deviceText());
            complete(kGattSequenceMissing);
            return;
        }
        kLog.notice("Enabling GATT service changed indications on device \"%@\"", deviceText());
        start(MakeRef<SetNotificationCommand>(this, c->handle(), true), 7);
        return;
    }
    default:
        complete(ZB_OK);
        return;
    }
}

void InitSequenceCommand::commandFinished(GattCommand* command, ZB_STATUS, GattResults results) {
    if (!currentStep_ || command != currentStep_.get()) inconsistent();
    currentStep_.reset();
    // A failed step leaves the next one to work on what the cache holds.
    if (step_ == 2 && !results.empty()) {
        std::vector<UuidValue> uuids;
        for (const auto& r : results)
            if (r->isType(kGattPrimaryService))
                if (auto* s = dynamic_cast<GattServiceDecl*>(r.get())) uuids.push_back(s->uuid);
        notifyPrimaryServices(uuids);
    }
    results.clear();
    continueIfStillConnected([this] { runStep(); });
}

// ---- GAP name read

ZB_STATUS ReadGapNameCommand::run() {
    GattAttribute* gap = primaryService(*database(), kGapService);
    if (gap == nullptr) {
        kLog.error("Failed to locate GAP primary service on device \"%@\"", deviceText());
        return kGattSequenceMissing;
    }
    kLog.notice("Reading GAP name characteristic value on device \"%@\"", deviceText());
    uint16_t mtu = 0;
    if (peers().connectionMtu(linkHandle(), &mtu) != ZB_OK) mtu = 0;
    mtu_ = mtu;
    startStep(nameStep_,
              MakeRef<ReadUsingCharacteristicUuidCommand>(this, UuidValue(kDeviceName), gap->handle(), gap->groupEnd(), 1));
    return ZB_OK;
}

void ReadGapNameCommand::commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) {
    if (nameStep_ && command == nameStep_.get()) {
        nameStep_.reset();
        if (!isPlainValue(results)) {
            report(status, std::move(results));
            return;
        }
        name_ = valueText(*results.front());
        if (GattGapNameMayBeCut(mtu_, name_.size())) {
            const uint16_t valueHandle = results.front()->handle();
            results.clear();
            continueIfStillConnected([this, valueHandle] { readRemainder(valueHandle); });
            return;
        }
        record();
        finish(ZB_OK, std::move(results));
        return;
    }
    if (remainderStep_ && command == remainderStep_.get()) {
        remainderStep_.reset();
        if (!isPlainValue(results)) {
            report(status, std::move(results));
            return;
        }
        name_ += valueText(*results.front());
        record();
        finish(ZB_OK, std::move(results));
        return;
    }
    inconsistent();
}

void ReadGapNameCommand::readRemainder(uint16_t valueHandle) {
    if (primaryService(*database(), kGapService) == nullptr) {
        kLog.error("Failed to locate GAP primary service on device \"%@\"", deviceText());
        complete(kGattSequenceMissing);
        return;
    }
    kLog.notice("Reading long GAP name characteristic value on device \"%@\"", deviceText());
    uint16_t mtu = 0;
    if (peers().connectionMtu(linkHandle(), &mtu) != ZB_OK) {
        complete(kGattUpdateGapNameError);
        return;
    }
    startStep(remainderStep_, MakeRef<ReadLongCharacteristicValueCommand>(this, valueHandle, uint16_t(mtu - 4)));
}

void ReadGapNameCommand::record() {
    if (name_.empty()) return;
    kLog.notice("The device \"%@\" is named \"%s\"", deviceText(), name_);
    if (peers().setDeviceName(device(), name_, kLeNameOriginGap)) notifyGapNameUpdated();
}

// ---- GAP name write

ZB_STATUS SetGapNameCommand::run() {
    GattCharacteristicDecl* c = characteristic(*database(), kGapService, kDeviceName);
    if (c == nullptr) {
        kLog.error("Failed to locate GAP device name characteristic on device \"%@\"", deviceText());
        return kGattSequenceMissing;
    }
    kLog.notice("Setting GAP name characteristic value on device \"%@\"", deviceText());
    startStep(writeStep_, MakeRef<WriteCharacteristicValueCommand>(this, c->valueHandle,
                                                                   ByteBuffer::create(name_.data(), name_.size())));
    return ZB_OK;
}

void SetGapNameCommand::commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) {
    if (!writeStep_ || command != writeStep_.get()) inconsistent();
    writeStep_.reset();
    if (status != ZB_OK) {
        kLog.error("Setting GAP name failed with error %{bluetooth:ZB_STATUS}u", unsigned(status));
    } else if (peers().setDeviceName(device(), name_, kLeNameOriginGap)) {
        notifyGapNameUpdated();
    }
    report(status, std::move(results));
}

// ---- Bond deletion

ZB_STATUS DeleteBondCommand::run() {
    runStep();
    return ZB_OK;
}

void DeleteBondCommand::runStep() {
    GattDatabaseCache& db = *database();
    switch (step_) {
    case 0:
        bondService_ = primaryService(db, kBondManagementService);
        step_ = bondService_ != nullptr ? 1 : 4;
        continueIfStillConnected([this] { runStep(); });
        return;
    case 1:
        startStep(currentStep_,
                  MakeRef<DiscoverAllCharacteristicsCommand>(this, bondService_->handle(), bondService_->groupEnd()));
        return;
    case 2:
        controlPoint_ = characteristic(db, kBondManagementService, kBondManagementControlPoint);
        step_ = controlPoint_ != nullptr ? 3 : 4;
        continueIfStillConnected([this] { runStep(); });
        return;
    case 3: {
        const uint8_t opcode = kDeleteBondOfRequester;
        startStep(currentStep_,
                  MakeRef<WriteCharacteristicValueCommand>(this, controlPoint_->valueHandle,
                                                           ByteBuffer::create(&opcode, 1)));
        return;
    }
    default:
        complete(ZB_OK);
        return;
    }
}

void DeleteBondCommand::commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) {
    if (!currentStep_ || command != currentStep_.get()) inconsistent();
    currentStep_.reset();
    results.clear();
    if (step_ == 1)
        step_ = status == ZB_OK ? 2 : 4;
    else if (step_ == 3)
        step_ = 4;
    else
        inconsistent();
    continueIfStillConnected([this] { runStep(); });
}

} // namespace kelp
