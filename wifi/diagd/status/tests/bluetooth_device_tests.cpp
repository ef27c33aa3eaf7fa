// A settings-client device object becomes the diagnostics snapshot field
// by field; type 48 marks a low-energy device.
#include <gtest/gtest.h>

#include <memory>

#include "wifi/diagd/status/bluetooth_device_internal.h"

namespace brisance::status {
namespace {

namespace shortlink = tessel::shortlink;

// A null device gives no object at all. Every other case goes through initWithBluetoothDevice and
// is compared as a whole snapshot, so one field copied to the wrong place fails its case.
TEST(BluetoothDeviceInternal, EachFieldComesFromTheDeviceObject) {
    EXPECT_FALSE(WBBluetoothDeviceInternal::initWithBluetoothDevice(nullptr));

    struct Case {
        const char* name;
        shortlink::BluetoothDevice in;
        BluetoothDeviceSnapshot out;
    };
    shortlink::BluetoothDevice headset;
    headset.name = "Headset";
    headset.address = "00:11:22:33:44:55";
    headset.paired = true;
    headset.connected = true;
    headset.majorClass = 0x04;
    headset.minorClass = 0x01;
    headset.type = 16;
    // Name and address are left unset here, and the snapshot must show them as absent, not as
    // empty texts.
    shortlink::BluetoothDevice tag;
    tag.type = 48;
    tag.minorClass = 0xffffffffu; // widened, never sign-extended
    // One above 48, which also contains all the bits of 48 (0x31 against 0x30): the low-energy
    // test must be an exact match, neither a threshold nor a mask.
    shortlink::BluetoothDevice nearly;
    nearly.type = 49;
    const Case cases[] = {
        {"a connected headset", headset, {"Headset", "00:11:22:33:44:55", true, true, false, 4, 1, false}},
        {"a low-energy tag", tag, {std::nullopt, std::nullopt, false, false, false, 0, 0xffffffffull, true}},
        {"type 49 is not low energy", nearly, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto internal = WBBluetoothDeviceInternal::initWithBluetoothDevice(std::make_shared<shortlink::BluetoothDevice>(c.in));
        ASSERT_TRUE(internal);
        EXPECT_EQ(internal->device(), c.out);
    }
}

} // namespace
} // namespace brisance::status
