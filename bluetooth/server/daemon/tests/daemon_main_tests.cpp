// Start-up of kelpd: the controller address, the no-Bluetooth exits, the
// dynamic-store record and the local power callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bluetooth/server/daemon/daemon_main.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/driver.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;

using Node = prim::Ref<prim::Dictionary>;

Node node(const std::string& name, Node properties = nullptr, std::initializer_list<prim::ValueArg> children = {}) {
    auto n = prim::Dictionary::make();
    n->set("name", name);
    if (properties)
        n->set("properties", properties);
    if (children.size())
        n->set("children", prim::array(children));
    return n;
}

Node macProperty(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    return prim::dict({{"local-mac-address", prim::bytes(v)}});
}

void describe(Node root) {
    auto description = prim::Dictionary::make();
    description->set("DeviceTree", root);
    ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
    tessel::deviceports::reload();
}

std::string addressHex() {
    std::string s;
    char b[3];
    for (uint8_t byte : localAddress()) {
        std::snprintf(b, sizeof b, "%02x", byte);
        s += b;
    }
    return s;
}

// Each case writes its own device description and address variable; both
// go when it ends, so the controller traits of one description never reach
// the cases that run after it in the same process.
class DaemonStartup : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("BT_DEVICE_ADDRESS");
        std::error_code ec;
        std::filesystem::remove(tessel::deviceports::descriptionPath(), ec);
        tessel::deviceports::reload();
    }
};

TEST_F(DaemonStartup, ModulePowerNames) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "Off"},           {0xFFFFFFFF, "On"},     {0xCAFEBABE, "Transitioning"},
        {0xDEADBEEF, "Unknown"}, {0xBD15DEAD, "Terminated"}, {7, "Off"},
    };
    for (auto [value, name] : cases)
        EXPECT_STREQ(modulePowerName(value), name) << std::hex << value;
}

TEST_F(DaemonStartup, EnvironmentAddressOfSeventeenCharactersSkipsDeviceTree) {
    describe(node("device-tree", nullptr, {node("bluetooth", macProperty({1, 2, 3, 4, 5, 6}))}));
    struct Case {
        const char* env;
        std::string expected; // hex of localAddress
    };
    const Case cases[] = {
        {"aa:bb:cc:dd:ee:ff", "6e6f7a65726f"}, // "nozero": placeholder, text not parsed
        {"not-an-address-17", "6e6f7a65726f"},
        {"aa:bb:cc:dd:ee:f", "010203040506"},  // 16: read from the tree
        {"aa:bb:cc:dd:ee:fff", "010203040506"}, // 18
    };
    for (const Case& c : cases) {
        ::setenv("BT_DEVICE_ADDRESS", c.env, 1);
        EXPECT_TRUE(ReadLocalMacAddress("bluetooth")) << c.env;
        EXPECT_EQ(addressHex(), c.expected) << c.env;
    }
}

TEST_F(DaemonStartup, DeviceTreeAddressIsPublishedInEnvironment) {
    ::unsetenv("BT_DEVICE_ADDRESS");
    describe(node("device-tree", nullptr,
                  {node("arm-io", macProperty({0xde, 0xad, 0xbe, 0xef, 0, 1}), {node("bluetooth")})}));
    // The property sits on a parent of the node.
    EXPECT_FALSE(ReadLocalMacAddress("halyard-bt"));
    EXPECT_TRUE(ReadLocalMacAddress("bluetooth"));
    EXPECT_EQ(addressHex(), "deadbeef0001");
    ASSERT_NE(std::getenv("BT_DEVICE_ADDRESS"), nullptr);
    EXPECT_STREQ(std::getenv("BT_DEVICE_ADDRESS"), "de:ad:be:ef:00:01");
}

TEST_F(DaemonStartup, MissingOrShortPropertyGivesNoAddress) {
    ::unsetenv("BT_DEVICE_ADDRESS");
    describe(node("device-tree", nullptr,
                  {node("halyard-bt", macProperty({1, 2, 3})), node("bluetooth")}));
    EXPECT_FALSE(ReadLocalMacAddress("halyard-bt"));
    EXPECT_EQ(addressHex(), "000000000000");
    EXPECT_FALSE(ReadLocalMacAddress("bluetooth"));
    EXPECT_EQ(addressHex(), "000000000000");
    EXPECT_EQ(std::getenv("BT_DEVICE_ADDRESS"), nullptr);
}

// The description ./run.sh installs has the node kelpd looks up first, so
// its start says nothing about a missing one.
TEST_F(DaemonStartup, ExampleDescriptionHasTheFirstNodeLookedUp) {
    ::unsetenv("BT_DEVICE_ADDRESS");
    auto example = prim::readPlistFile(TESSEL_EXAMPLE_DESCRIPTION);
    ASSERT_TRUE(example.ok());
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::cast<prim::Dictionary>(example.value())).ok());
    tessel::deviceports::reload();
    ::testing::internal::CaptureStderr();
    const bool found = ReadLocalMacAddress("halyard-bt");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found);
    EXPECT_EQ(printed.find("Unable to match bluetooth service in device tree."), std::string::npos) << printed;
    EXPECT_EQ(addressHex(), "021122334455");
}

TEST(DaemonStartupStore, PowerRecordAndStaleValueRemoval) {
    auto reader = tessel::netstate::Session::create("daemon.tests.reader");
    ASSERT_TRUE(reader->setValue(kDynamicStoreKey, prim::dict({{"Powered", true}})).ok());
    OpenDynamicStore(); // removes the old value
    EXPECT_FALSE(reader->copyValue(kDynamicStoreKey).ok());

    struct Case {
        uint32_t power;
        bool powered;
    };
    for (Case c : {Case{kModulePowerOn, true}, Case{kModulePowerTransitioning, false}, Case{kModulePowerOff, false},
                   Case{kModulePowerOn, true}, Case{kModulePowerTerminated, false}}) {
        UpdateDynamicStorePower(c.power);
        auto v = reader->copyValue(kDynamicStoreKey);
        ASSERT_TRUE(v.ok());
        auto d = prim::cast<prim::Dictionary>(v.value());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->size(), 1u);
        EXPECT_TRUE(prim::equal(d->get("Powered"), prim::boolean(c.powered))) << std::hex << c.power;
    }
}

TEST(DaemonStartupStore, PowerCallbackIgnoresOtherEventsAndFailedQueries) {
    OpenDynamicStore();
    auto reader = tessel::netstate::Session::create("daemon.tests.reader");
    // A non-zero event or result changes nothing; with no local device yet
    // the power query fails and nothing changes either.
    LocalPowerCallback(0, 1, 0, nullptr);
    LocalPowerCallback(0, 0, 7, nullptr);
    LocalPowerCallback(0, 0, 0, nullptr);
    EXPECT_FALSE(reader->copyValue(kDynamicStoreKey).ok());
    EXPECT_FALSE(holdsPowerTransaction());
}

// Hardware without a known controller has no controller object: the
// resolving-list commands send nothing and say so, rather than answering
// as if the controller had failed them.
TEST(ControllerResolvingList, WithoutAControllerObjectNothingIsSentAndItIsNotSupported) {
    testing::inFreshProcess([] {
        ASSERT_EQ(BluetoothController::instance(), nullptr);
        const LeSecurityManager::ResolvingListCommands commands = ControllerResolvingListCommands();
        const uint8_t irk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const uint64_t identity = LeAddressFromBytes(std::array<uint8_t, 6>{2, 0x11, 0x22, 0x33, 0x44, 0x0A}.data(), 0);
        EXPECT_EQ(commands.add(identity, irk), BT_VSC_RESULT_NOT_SUPPORTED);
        EXPECT_EQ(commands.remove(identity), BT_VSC_RESULT_NOT_SUPPORTED);
    });
}

// The kernel-pipe driver's trace and capture operations, once kelpd has
// installed its client, reach the transport driver's management service
// with the 32 bytes of a mask, and its answers come back as the stack's.
TEST(DriverManagementClient, TheDriversTraceAndCaptureReachTheManagementService) {
    testing::inFreshProcess([] {
        namespace dp = tessel::deviceports;
        std::vector<uint8_t> mask(32);
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(0xA0 + i);
        std::vector<uint8_t> received;
        dp::DriverServer server("corvexbt-mgmt-test");
        server.registerMethod({.selector = 4, .structureInputMax = 32,
                               .handler = [&](const dp::MethodCall& c, dp::MethodOutput&) {
                                   received = c.structure;
                                   return dp::kReturnSuccess;
                               }});
        server.registerMethod({.selector = 6, .structureInputMax = 4,
                               .handler = [](const dp::MethodCall&, dp::MethodOutput&) { return dp::kReturnUnsupported; }});
        ASSERT_TRUE(server.publishService({.name = "CorvexBTMgmt"}));
        ASSERT_TRUE(server.start());

        EXPECT_EQ(ZB_CorvexBTDebug_SetTraceMask(mask.data()), ZB_STATUS_NOT_IMPLEMENTED) << "no client yet";
        InstallDriverManagementClient();
        EXPECT_EQ(ZB_CorvexBTDebug_SetTraceMask(mask.data()), ZB_OK);
        EXPECT_EQ(received, mask);
        EXPECT_EQ(ZB_CorvexBTDebug_TriggerCapture(0), ZB_STATUS_NOT_IMPLEMENTED) << "the driver has no capture";
        corvexbt_set_client(nullptr);
    });
}

} // namespace
} // namespace kelp
