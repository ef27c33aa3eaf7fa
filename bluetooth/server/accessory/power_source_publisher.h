// One remote battery shown by the system as a power source: a hands-free
// headset's battery, or a bud or the case of the maker's headphones. The
// publisher keeps the battery's details dictionary, creates the platform's
// power source at its first publication and hands it the whole dictionary
// at every one; its end withdraws the power source.
//
// A Device owns one for its own battery (through the device manager's power
// source factory, see InstallPowerSourcePublishers); an accessory-control
// connection owns one per battery component. A publisher is used under its
// owner's lock and has none of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bluetooth/server/devices/device.h"
#include "platform/deviceports/power_sources.h"
#include "platform/primlib/values.h"

namespace kelp {

// The battery components of "Part Identifier".
enum PowerSourcePart : int32_t {
    kPowerSourcePartLeft = 0,
    kPowerSourcePartRight = 1,
    kPowerSourcePartCase = 2,
    kPowerSourcePartSingle = 3,
    kPowerSourcePartOther = 4,
};

class PowerSourcePublisher : public DevicePowerSource {
public:
    // Owned by the caller; `device` must outlive it.
    static std::unique_ptr<PowerSourcePublisher> create(Device* device);
    // Withdraws the power source when it was published.
    ~PowerSourcePublisher() override;

    // publish() under the device's current name.
    virtual void publishWithDeviceName();
    // Sets the static keys at the first publication, the name, Device ID
    // and category keys at every one, and hands the whole dictionary over.
    void publish(const std::string& name) override;
    virtual void setGroupIdentifier(const std::string& group);
    // 1 "Right", 2 "Case", 3 "Single", 4 "Other", anything else "Left".
    virtual void setPartIdentifier(int32_t part);
    void setCurrentCapacity(int32_t percent) override;
    // False when no capacity was set.
    bool getCurrentCapacity(int32_t* percent) const override;
    // 1: charging on external power; anything else: on battery.
    virtual void setChargingState(int32_t state);
    virtual void setPartName(const std::string& name);

    // DevicePowerSource, as the device model calls it.
    void republish() override { publishWithDeviceName(); }
    void setCharging(int32_t state) override {
        DevicePowerSource::setCharging(state);
        setChargingState(state);
    }

    // 0 until the first publication made the platform's power source.
    tessel::deviceports::PowerSourceID powerSourceId() const { return source_; }

private:
    explicit PowerSourcePublisher(Device* device);

    Device* device_;
    tessel::deviceports::PowerSourceID source_ = 0;
    tessel::prim::Ref<tessel::prim::Dictionary> details_;
};

// Makes every Device's battery publisher a PowerSourcePublisher (the
// device manager's factory). The daemon calls it once at start.
void InstallPowerSourcePublishers();

} // namespace kelp
