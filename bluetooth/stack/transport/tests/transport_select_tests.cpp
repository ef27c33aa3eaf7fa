/*
 * Checks how a transport and driver pair is chosen and made current. The choice comes from
 * BT_HCI_TRANSPORT, split at colons into transport, driver and argument, or, when that is unset,
 * from an encoding in a device description. The tests go through select(), which asks for a pair
 * without installing it, or through ZB_Transport_Init, and read the log to see which path was
 * taken. The environment, the description and the remembered encoding belong to the whole process,
 * so the fixture clears them around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bluetooth/stack/transport/tests/transport_test_support.h"
#include "bluetooth/stack/transport/zb_transport.h"
#include "bluetooth/stack/transport/zb_usb.h"
#include "bluetooth/stack/transport/zb_uart_driver.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"

namespace {

namespace prim = tessel::prim;
namespace dp = tessel::deviceports;
using kelp_tp_test::logHas;

// A device tree with "transport-encoding" (and "transport-speed") on the
// named nodes.
void describeDevice(const char* node, uint32_t encoding, const char* node2 = nullptr, uint32_t encoding2 = 0,
                    uint32_t speed = 0) {
    // Packs the value least significant byte first: 0x0102 becomes 02 01 00 00.
    auto le = [](uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return prim::Data::make(b, 4);
    };
    auto props = prim::dict({{"transport-encoding", le(encoding)}});
    // A speed of 0 leaves the property out altogether; it is not written as zero.
    if (speed) props->set("transport-speed", le(speed));
    auto children = prim::array({prim::dict({{"name", prim::str(node)}, {"properties", props}})});
    if (node2)
        children->append(prim::dict({{"name", prim::str(node2)},
                                     {"properties", prim::dict({{"transport-encoding", le(encoding2)}})}}));
    // A failed write leaves only this helper, and the calling test goes on. After a good write the
    // remembered encoding must be dropped, or the next selection would still answer from the
    // previous description.
    ASSERT_TRUE(dp::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"children", children}})}})));
    ZB_Transport_ResetEncodingForTesting();
}

// The names are held as strings so that rows compare by content; an empty string stands for a
// pointer that stayed null.
struct Selected {
    ZB_STATUS status;
    std::string transport;
    std::string driver;
};

// Both pointers start null, so a selection that fails without setting them gives two empty names,
// which is what the failing rows expect.
Selected select() {
    const HciDriver_t* d = nullptr;
    const HciTransport_t* t = nullptr;
    ZB_STATUS status = ZB_Transport_Select(&d, &t);
    return {status, t ? t->name : "", d ? d->name : ""};
}

// A test's selection, and the pair it made current, go with it.
class TransportSelectTest : public ::testing::Test {
protected:
    // Each test starts with no device described and the encoding unread.
    void SetUp() override {
        // A file that is not there is no error for remove, so a first run works too.
        std::filesystem::remove(dp::descriptionPath());
        ZB_Transport_ResetEncodingForTesting();
    }
    void TearDown() override {
        // Needed besides the tests' own unsetenv, because a failed ASSERT returns before reaching
        // it.
        unsetenv("BT_HCI_TRANSPORT");
        ZB_Transport_ClearInstall();
    }
};

TEST_F(TransportSelectTest, EnvironmentValues) {
    // A null argument means the driver must get none; a null logged means the log is not looked at
    // for that row.
    struct Case {
        const char* value;
        ZB_STATUS status;
        const char* transport;
        const char* driver;
        const char* argument;
        const char* logged;
    } cases[] = {
        {"H4", ZB_PLTF_INIT_ERROR, "", "", nullptr, "FATAL ERROR - HCI Driver\t H4 could not be matched."},
        {"H4:POSIX", ZB_OK, "H4", "POSIX", nullptr, "Searching for driver: \"POSIX\""},
        {"h4:POSIX", ZB_PLTF_INIT_ERROR, "", "", nullptr, "FATAL ERROR - HCI Transport\th4 could not be matched."},
        {"PCIE::x", ZB_PLTF_INIT_ERROR, "", "", nullptr, "Searching for driver: \"x\""},
        {"VIRT:VIRT:/tmp/ctl", ZB_OK, "VIRT", "VIRT", "/tmp/ctl", "Searching for transport: \"VIRT\""},
        {"USB", ZB_OK, "USB", "USB", "auto", nullptr},
        {"H5:POSIX:uart2,921600", ZB_OK, "H5", "POSIX", "uart2,921600", nullptr},
        {":::", ZB_PLTF_INIT_ERROR, "", "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("BT_HCI_TRANSPORT", c.value, 1);
        Selected s = select();
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.transport, c.transport);
        EXPECT_EQ(s.driver, c.driver);
        // The argument is compared only after a successful selection, so the failing rows say
        // nothing about it.
        if (c.status == ZB_OK) {
            const char* arg = ZB_Transport_DriverArgument();
            // Null is turned into a word first, since a std::string must not be built from it:
            // "H4:POSIX" gives "(none)", "VIRT:VIRT:/tmp/ctl" gives "/tmp/ctl".
            EXPECT_EQ(arg ? std::string(arg) : "(none)", c.argument ? c.argument : "(none)");
        }
        if (c.logged) EXPECT_TRUE(logHas(c.logged));
    }
    unsetenv("BT_HCI_TRANSPORT");
}

TEST_F(TransportSelectTest, LongValueIsCutBeforeSplitting) {
    // The prefix is 10 characters, so the value has 300. The first 255 are kept, which leaves 245
    // of the letters as the argument.
    std::string value = "VIRT:VIRT:" + std::string(290, 'a');
    setenv("BT_HCI_TRANSPORT", value.c_str(), 1);
    ASSERT_EQ(select().status, ZB_OK);
    EXPECT_EQ(std::string(ZB_Transport_DriverArgument()), std::string(255 - 10, 'a'));
    unsetenv("BT_HCI_TRANSPORT");
}

TEST_F(TransportSelectTest, DeviceTreeEncodings) {
    struct Case {
        uint32_t encoding;
        const char* transport;
        const char* driver;
        const char* message;
    } cases[] = {
        {0, "USB", "USB", "HCI Transport is set to USB"},
        {1, "H4", "POSIX", "HCI Transport is set to H4"},
        {2, "H4DS", "POSIX", "HCI Transport is set to H4DS"},
        {3, "H4BC", "POSIX", "HCI Transport is set to H4BC"},
        {4, "H5", "POSIX", "HCI Transport is set to H5"},
        {5, "USB", "USB", "BCSP Transport not supported - Setting to USB"},
        {6, "CORVEXBT", "CORVEXBT", "HCI Transport is set to CORVEXBT"},
        {7, "PCIE", "PCIE", "HCI Transport is set to PCIE"},
        {9, "USB", "USB", "HCI Transport is unknown - Setting to USB"},
        {0x0102, "USB", "USB", "HCI Transport is unknown - Setting to USB"}, // all four bytes count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // With no environment value set, selection falls through to the description; writing it
        // anew also drops the encoding remembered from the previous row.
        describeDevice("bluetooth", c.encoding);
        Selected s = select();
        // Unsupported and unknown encodings succeed as well, because they fall back to USB instead
        // of failing.
        EXPECT_EQ(s.status, ZB_OK);
        EXPECT_EQ(s.transport, c.transport);
        EXPECT_EQ(s.driver, c.driver);
        EXPECT_TRUE(logHas(c.message));
    }
    EXPECT_TRUE(logHas("BT_HCI_TRANSPORT not set - Attempting to read from plist."));
    EXPECT_TRUE(logHas("DeviceTree transport = 0x00000009"));
    EXPECT_TRUE(logHas("DeviceTree transport = 0x00000102"));
}

TEST_F(TransportSelectTest, DeviceTreeNodesAndDefault) {
    // Nothing described: H4BC over the serial driver.
    Selected s = select();
    EXPECT_EQ(s.transport, "H4BC");
    EXPECT_EQ(s.driver, "POSIX");
    // "halyard-bt" wins over "bluetooth".
    describeDevice("bluetooth", 1, "halyard-bt", 4);
    // The two nodes carry different encodings, 1 for H4 and 4 for H5, so the name that comes back
    // tells which node was read.
    EXPECT_EQ(select().transport, "H5");
    // The encoding is read once per process.
    describeDevice("bluetooth", 1);
    ZB_Transport_ResetEncodingForTesting();
    EXPECT_EQ(select().transport, "H4");
}

TEST_F(TransportSelectTest, BaudRate) {
    // With neither a description nor BT_BAUDRATE the default rate applies.
    EXPECT_EQ(ZB_GetTransportBaudRate(), 2400000u);
    describeDevice("bluetooth", 3, nullptr, 0, 115199);
    EXPECT_EQ(ZB_GetTransportBaudRate(), 2400000u); // not above 115199
    EXPECT_TRUE(logHas("DeviceTree speed = 115199"));
    describeDevice("bluetooth", 3, nullptr, 0, 115200);
    // One above the refused 115199, so this is the lowest speed taken from the description.
    EXPECT_EQ(ZB_GetTransportBaudRate(), 115200u);
    describeDevice("bluetooth", 3, nullptr, 0, 3000000);
    EXPECT_EQ(ZB_GetTransportBaudRate(), 3000000u);
    setenv("BT_BAUDRATE", "0x1C200", 1);
    // The environment wins over the 3000000 still described, and hexadecimal is accepted: 0x1C200
    // is 115200.
    EXPECT_EQ(ZB_GetTransportBaudRate(), 115200u);
    unsetenv("BT_BAUDRATE");
}

TEST_F(TransportSelectTest, PlaceholdersBeforeSelection) {
    // Before anything is installed the current pair is a pair of placeholders, not null, so these
    // calls can be made at any time and answer with an error or 0.
    EXPECT_EQ(ZB_Transport_SendRequest(1, 0x0C03, 0), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(ZB_Transport_MaxPacketSize(), 0);
    EXPECT_STREQ(ZB_Transport_Current()->name, "NULL Transport");
    EXPECT_STREQ(ZB_Transport_CurrentDriver()->name, "NULL UART");
    // Selection alone does not make its pair current.
    setenv("BT_HCI_TRANSPORT", "H4:POSIX", 1);
    ASSERT_EQ(select().status, ZB_OK);
    EXPECT_STREQ(ZB_Transport_Current()->name, "NULL Transport");
    unsetenv("BT_HCI_TRANSPORT");
}

TEST_F(TransportSelectTest, InitFailures) {
    setenv("BT_HCI_TRANSPORT", "H4", 1);
    // No driver is named, so selection fails; Init reports that with its own status, not with the
    // one select() gives for the same value, and leaves the placeholders current.
    EXPECT_EQ(ZB_Transport_Init(), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_TRUE(logHas("FATAL ERROR - no hci driver was found"));
    EXPECT_STREQ(ZB_Transport_Current()->name, "NULL Transport");
    // No controller behind the virtual files: the driver's open fails.
    setenv("BT_HCI_TRANSPORT", "VIRT:VIRT:dev/none", 1);
    // The third field reaches the driver as the path to open. The failure is logged twice, first
    // for the driver and then for the transport that relied on it.
    EXPECT_EQ(ZB_Transport_Init(), ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE);
    EXPECT_TRUE(logHas("Failed to initialize driver VIRT"));
    EXPECT_TRUE(logHas("Failed to initialize transport VIRT"));
    // VIRT without argument.
    setenv("BT_HCI_TRANSPORT", "VIRT:VIRT", 1);
    // Without a third field there is no path at all, which gives a different status from a path
    // that cannot be opened.
    EXPECT_EQ(ZB_Transport_Init(), ZB_FAIL);
    EXPECT_TRUE(logHas("Need to know what VirtualCTRL to open, options cannot be NULL"));
    unsetenv("BT_HCI_TRANSPORT");
}

TEST_F(TransportSelectTest, UsbSleepAndOptionalOperations) {
    setenv("BT_HCI_TRANSPORT", "USB", 1);
    // No USB device is there: the start fails after the wait, and the pair
    // is current all the same.
    ZB_USB_SetDeviceWaitMs(100);
    ASSERT_EQ(ZB_StackWrapperToken_Init(), ZB_OK);
    // Init is called with the stack lock held, and the token must have been set up before the lock
    // can be taken.
    ZB_StackLock_Acquire();
    EXPECT_EQ(ZB_Transport_Init(), ZB_FAIL);
    ZB_StackLock_Release();
    ZB_USB_SetDeviceWaitMs(ZB_USB_DEVICE_WAIT_MS);
    EXPECT_STREQ(ZB_Transport_Current()->name, "USB");
    EXPECT_EQ(ZB_Transport_PrepareForSleep(), ZB_OK);
    // An operation the transport's record leaves null counts as done, so callers need not ask
    // first whether it exists.
    EXPECT_EQ(ZB_Transport_ResetTransport(), ZB_OK); // no such operation
    ZB_Transport_SuspendRxRouting();                  // no such operation
    EXPECT_EQ(ZB_Transport_MaxPacketSize(), 2048);
    unsetenv("BT_HCI_TRANSPORT");
}

TEST_F(TransportSelectTest, SerialOpenRefusesUnknownMode) {
    // The mode is checked before the path is of interest: 3 is refused even though the path is
    // null.
    EXPECT_EQ(ZB_PosixDriver.openSerial(3, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // A control name that would leave the device directory is refused.
    EXPECT_EQ(ZB_PosixDriver.openSerial(0, "../etc"), ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE);
}

TEST_F(TransportSelectTest, AccessoryRecords) {
    const ZB_AccessoryChannelConfig* c = AccessoryChannelConfig();
    // The expected values are spelled out here, so a change to either record has to be made in
    // both places.
    EXPECT_EQ(c->mtu, 1013);
    EXPECT_EQ(c->flushTimeout, 0xFFFF);
    EXPECT_EQ(c->linkTimeout, 5000u);
    const ZB_AccessoryChannelParams* p = AccessoryChannelParams();
    EXPECT_EQ(p->first, 3);
    EXPECT_EQ(p->second, 4);
    EXPECT_EQ(p->serviceUuid->leading, 0x74EC2172u);
    EXPECT_EQ(p->serviceUuid->tail[11], 0x2A);
}

} // namespace
