// The link settings the stack manager applies to a remote once its SDP
// result is in: role switch off for listed devices and the integrated
// hands-free unit, the extended supervision time-out, and the single-link
// role-switch flags for the maker's phones and computers. Each case runs in
// a process of its own (the device manager and the link list are the
// process's).
#include <gtest/gtest.h>

#include <string>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

constexpr std::array<uint8_t, 6> kRemote = {0x00, 0x1B, 0xDC, 0x0D, 0x0E, 0x0F};

// The first fields describe the remote and the last three give the link record's expected values,
// with 0 meaning that the setting was left alone.
struct Case {
    const char* what;
    bool listedNoRoleSwitch;
    bool listedLongSupervision;
    const char* name;
    bool makerDeviceId;
    uint32_t classOfDevice;
    // What the link record holds afterwards.
    uint8_t roleSwitchDisabled;
    // Counted in baseband slots of 0.625 ms, so 16000 slots are 10000 ms, the figure named in the
    // log line that the last case looks for.
    uint16_t minSupervisionSlots;
    uint8_t disableRoleSwitchOnSingle;
};

// The single-link flag needs both the maker's device ID and a phone or computer class: the maker's
// headphones and another maker's phone each miss one and stay 0. The integrated unit is told by
// its name, since it shares its class with the plain "Car" rows.
const Case kCases[] = {
    {"an unlisted headset", false, false, "Headset", false, 0x240404, 0, 0, 0},
    {"listed without role switch", true, false, "Car", false, 0x200408, 1, 0, 0},
    {"listed with the long supervision time-out", false, true, "Car", false, 0x200408, 0, 16000, 0},
    {"the integrated hands-free unit", false, false, "INTEGRATED HANDSFREE", false, 0x200408, 1, 0, 0},
    {"the maker's phone", false, false, "Phone", true, 0x5A020C, 0, 0, 1},
    {"the maker's computer", false, false, "Laptop", true, 0x38010C, 0, 0, 1},
    {"the maker's headphones", false, false, "Buds", true, 0x240418, 0, 0, 0},
    {"another maker's phone", false, false, "Phone", false, 0x5A020C, 0, 0, 0},
};

TEST(DeviceLinkSettings, EachKindOfRemoteGetsItsLinkSettings) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        testing::inFreshProcess([&] {
            ZB_HCI_CONNECTION* acl = nullptr;
            {
                // The link is allocated under the stack lock, in a scope of its own, so the lock
                // is free again before the device manager is used.
                StackLockGuard lock;
                acl = ZB_HCI_AllocAclConnection(kRemote.data(), ZB_HCI_CONN_CONNECTED);
            }
            ASSERT_NE(acl, nullptr);
            Device* device = DeviceManager::instance()->getDevice(kRemote, true);
            ASSERT_NE(device, nullptr);
            device->setName(c.name, CurrentTime());
            if (c.makerDeviceId) device->setDeviceId(1, 76, 0x2002, 0x0100);
            DeviceManager::instance()->setClassOfDevice(device, c.classOfDevice);
            // Unlisted rows get no database entry at all, rather than one with both flags off.
            if (c.listedNoRoleSwitch || c.listedLongSupervision) {
                DeviceDatabaseEntry entry;
                entry.quirk20 = c.listedNoRoleSwitch;
                entry.quirk21 = c.listedLongSupervision;
                device->addDeviceDatabaseEntry(entry);
            }
            // Held to the end of the case, because the checks read the link record through a
            // pointer into the stack's own data.
            StackLockGuard lock;
            StackManager::instance()->applyDeviceLinkSettings(kRemote);
            EXPECT_EQ(acl->acl.roleSwitchDisabled, c.roleSwitchDisabled);
            EXPECT_EQ(acl->acl.minSupervisionTimeout, c.minSupervisionSlots);
            EXPECT_EQ(acl->acl.disableRoleSwitchOnSingle, c.disableRoleSwitchOnSingle);
        });
    }
}

TEST(DeviceLinkSettings, ARemoteWithoutALinkOnlyLogs) {
    testing::inFreshProcess([] {
        Device* device = DeviceManager::instance()->getDevice(kRemote, true);
        ASSERT_NE(device, nullptr);
        // The name asks for role switch off and the entry below for the long time-out, so both
        // settings are tried on a remote that has no link.
        device->setName("INTEGRATED HANDSFREE", CurrentTime());
        DeviceDatabaseEntry entry;
        entry.quirk21 = true;
        device->addDeviceDatabaseEntry(entry);
        // Without this the address would be logged as <private> and the searches below could not
        // find it. The change ends with this process.
        tessel::log::setShowPrivateValues(true);
        // The log's length is noted so that the search covers just what the call below adds.
        const size_t before = support_test::wholeLog().size();
        {
            StackLockGuard lock;
            StackManager::instance()->applyDeviceLinkSettings(kRemote);
        }
        // Applying the settings must not create a link record for a remote that had none.
        EXPECT_EQ(ZB_HCI_AclConnectionFromAddr(kRemote.data()), nullptr);
        // The lines name the remote.
        const std::string log = support_test::wholeLog().substr(before);
        EXPECT_NE(log.find("Invoking roleswitch disable for 00:1B:DC:0D:0E:0F"), std::string::npos) << log;
        EXPECT_NE(log.find("Setting extended LSTO for 00:1B:DC:0D:0E:0F to 10000ms"), std::string::npos) << log;
    });
}

} // namespace
} // namespace kelp
