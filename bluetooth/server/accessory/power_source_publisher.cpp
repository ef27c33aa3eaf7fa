#include "bluetooth/server/accessory/power_source_publisher.h"

#include "bluetooth/server/devices/device_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace dp = tessel::deviceports;
namespace prim = tessel::prim;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.PowerSource");

constexpr const char* kPowerSourceState = "Power Source State";
constexpr const char* kBatteryPower = "Battery Power";
constexpr const char* kACPower = "AC Power";
constexpr const char* kIsCharging = "Is Charging";
constexpr const char* kType = "Type";
constexpr const char* kTransportType = "Transport Type";
constexpr const char* kMaxCapacity = "Max Capacity";
constexpr const char* kAccessoryIdentifier = "Accessory Identifier";
constexpr const char* kName = "Name";
constexpr const char* kVendorIdSource = "Vendor ID Source";
constexpr const char* kVendorId = "Vendor ID";
constexpr const char* kProductId = "Product ID";
constexpr const char* kAccessoryCategory = "Accessory Category";
constexpr const char* kPartIdentifier = "Part Identifier";
constexpr const char* kGroupIdentifier = "Group Identifier";
constexpr const char* kPartName = "Part Name";
constexpr const char* kCurrentCapacity = "Current Capacity";

} // namespace

std::unique_ptr<PowerSourcePublisher> PowerSourcePublisher::create(Device* device) {
    return std::unique_ptr<PowerSourcePublisher>(new PowerSourcePublisher(device));
}

PowerSourcePublisher::PowerSourcePublisher(Device* device) : device_(device), details_(prim::Dictionary::make()) {
    details_->set(kPowerSourceState, kBatteryPower);
}

PowerSourcePublisher::~PowerSourcePublisher() {
    if (source_) dp::releasePowerSource(source_);
}

void PowerSourcePublisher::publishWithDeviceName() { publish(device_ ? device_->getName() : std::string()); }

void PowerSourcePublisher::publish(const std::string& name) {
    if (!source_) {
        // A failed creation is tried again at the next publication.
        (void)dp::createPowerSource(&source_);
        details_->set(kType, "Accessory Source");
        details_->set(kTransportType, "Bluetooth");
        details_->set(kMaxCapacity, int32_t{100});
        if (device_) details_->set(kAccessoryIdentifier, BDAddrToString(device_->getAddress().data()));
    }
    if (name.empty())
        details_->remove(kName);
    else
        details_->set(kName, name);

    uint32_t vendorIdSource = 0, vendorId = 0, productId = 0, version = 0;
    if (device_ && device_->getDeviceId(&vendorIdSource, &vendorId, &productId, &version)) {
        details_->set(kVendorIdSource, static_cast<uint8_t>(vendorIdSource));
        details_->set(kVendorId, static_cast<uint16_t>(vendorId));
        details_->set(kProductId, static_cast<uint16_t>(productId));
    } else {
        details_->remove(kVendorIdSource);
        details_->remove(kVendorId);
        details_->remove(kProductId);
    }

    const uint32_t type = device_ ? device_->getClassOfDevice() : kDeviceTypeGeneric;
    if (type == kDeviceTypeHeadphones)
        details_->set(kAccessoryCategory, "Headphone");
    else if (type == kDeviceTypeSpeaker)
        details_->set(kAccessoryCategory, "Speaker");
    else
        details_->remove(kAccessoryCategory);
    if (details_->getString(kPartIdentifier) == "Case") details_->set(kAccessoryCategory, "Audio Battery Case");

    kLog.notice("Publishing remote battery report %s", details_->description());
    // The platform's answer is not looked at: every publication hands the
    // whole dictionary over again.
    if (source_) (void)dp::setPowerSourceDetails(source_, *details_);
}

void PowerSourcePublisher::setGroupIdentifier(const std::string& group) { details_->set(kGroupIdentifier, group); }

void PowerSourcePublisher::setPartIdentifier(int32_t part) {
    const char* text = "Left";
    switch (part) {
    case kPowerSourcePartRight: text = "Right"; break;
    case kPowerSourcePartCase: text = "Case"; break;
    case kPowerSourcePartSingle: text = "Single"; break;
    case kPowerSourcePartOther: text = "Other"; break;
    default: break;
    }
    details_->set(kPartIdentifier, text);
}

void PowerSourcePublisher::setCurrentCapacity(int32_t percent) { details_->set(kCurrentCapacity, percent); }

bool PowerSourcePublisher::getCurrentCapacity(int32_t* percent) const {
    auto value = details_->getInt(kCurrentCapacity);
    if (!value) return false;
    if (percent) *percent = static_cast<int32_t>(*value);
    return true;
}

void PowerSourcePublisher::setChargingState(int32_t state) {
    const bool charging = state == 1;
    details_->set(kIsCharging, charging);
    details_->set(kPowerSourceState, charging ? kACPower : kBatteryPower);
}

void PowerSourcePublisher::setPartName(const std::string& name) { details_->set(kPartName, name); }

void InstallPowerSourcePublishers() {
    DeviceManager::instance()->setPowerSourceFactory(
        [](Device* device) -> std::unique_ptr<DevicePowerSource> { return PowerSourcePublisher::create(device); });
}

} // namespace kelp
