// A Device under test with the managers above it played by counters: the
// hooks answer pairing, the first-unlock gate and the SDP manager as each
// test sets them and count the change events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

class RecordingHooks : public DeviceHooks {
public:
    bool isPaired(const Device&) override { return paired.load(); }
    bool arePrefsAvailable() override { return prefsAvailable.load(); }
    void deviceChanged(Device*) override { ++changed; }
    void phonebookSyncPermissionChanged(Device*) override { ++permissionChanged; }
    bool isSdpQueryInProgress(Device*) override { return sdpRunning.load(); }
    void cacheHidInfo(Device*) override { ++hidCached; }
    void weaveDeviceInfoChanged(Device*) override { ++weaveChanged; }
    void accessoryNameChanged(Device*) override { ++accessoryNamed; }
    uint32_t deviceTypeForClass(uint32_t cod, Device*) override { return cod == 0x200404 ? kDeviceTypeHeadphones : 0; }
    void pairedDevices(std::vector<Device*>& out) override { out = paired_; }
    bool ownerNamePrefix(std::string* prefix) override {
        if (!hasContacts) return false;
        *prefix = ownerPrefix;
        return true;
    }

    std::atomic<bool> paired{false};
    std::atomic<bool> prefsAvailable{true};
    std::atomic<bool> sdpRunning{false};
    std::atomic<int> changed{0};
    std::atomic<int> permissionChanged{0};
    std::atomic<int> hidCached{0};
    std::atomic<int> weaveChanged{0};
    std::atomic<int> accessoryNamed{0};
    bool hasContacts = false;
    std::string ownerPrefix;
    std::vector<Device*> paired_;
};

inline constexpr BdAddr kAddress = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousHooks = SetDeviceHooks(&hooks);
        // Every case starts in the container, whichever keys a case before chose.
        DeviceSettings::setUseContainerForTesting(true);
        domain = DeviceSettings::preferences();
        ASSERT_TRUE(domain);
        for (const std::string& key : domain->copyKeyList()) (void)domain->removeValue(key);
        (void)domain->synchronize();
    }
    void TearDown() override {
        // Change events posted to the root queue run before the hooks go.
        GetRootQueue()->sync([] {});
        // A device manager made during the test put its own hooks in place
        // of these; they stay, as they would in the daemon.
        if (&GetDeviceHooks() == &hooks) SetDeviceHooks(previousHooks);
    }

    std::unique_ptr<Device> make(const BdAddr& address = kAddress) { return std::make_unique<Device>(address); }

    static std::string BDAddrText(const BdAddr& address = kAddress) {
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2],
                      address[3], address[4], address[5]);
        return text;
    }
    // The device's stored dictionary; null when it has none.
    tessel::prim::Ref<tessel::prim::Dictionary> stored(const BdAddr& address = kAddress) {
        (void)domain->synchronize();
        return domain->getDictionary(BDAddrText(address));
    }
    void store(const tessel::prim::Ref<tessel::prim::Dictionary>& dictionary, const BdAddr& address = kAddress) {
        ASSERT_TRUE(domain->setValue(BDAddrText(address), dictionary));
        ASSERT_TRUE(domain->synchronize());
    }

    RecordingHooks hooks;
    // The device manager's, when it was made earlier in this process.
    DeviceHooks* previousHooks = nullptr;
    tessel::prefs::DomainPtr domain;
};

} // namespace kelp::testing
