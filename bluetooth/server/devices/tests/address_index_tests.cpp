// The device manager's address index: every device found by its own
// address through the table's growth, edge addresses included, and
// addresses never inserted not found.
#include "bluetooth/server/devices/address_index.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelp {
namespace {

using Address = AddressIndex::Address;

// Stand-ins the index only compares, never reads through.
std::vector<uint64_t> gTokens(2000);
Device* token(size_t i) { return reinterpret_cast<Device*>(&gTokens[i]); }

Address numbered(uint32_t n) { return {0x00, 0x1B, 0xDC, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }

TEST(AddressIndex, FindsEveryDeviceByItsAddressThroughTheGrowth) {
    AddressIndex index;
    std::vector<Address> addresses = {
        {0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        // The same low bytes, other makers.
        {0x01, 0x1B, 0xDC, 0x00, 0x00, 0x05},
        {0x02, 0x1B, 0xDC, 0x00, 0x00, 0x05},
    };
    for (uint32_t n = 0; n < 1000; ++n) addresses.push_back(numbered(n * 257));
    EXPECT_EQ(index.find(addresses[0]), nullptr) << "an empty index";
    for (size_t i = 0; i < addresses.size(); ++i) {
        index.insert(addresses[i], token(i));
        ASSERT_EQ(index.find(addresses[i]), token(i)) << i;
    }
    for (size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(index.find(addresses[i]), token(i)) << i;
    for (const Address& absent : {Address{0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01}, Address{0x03, 0x1B, 0xDC, 0, 0, 5},
                                  Address{0, 0, 0, 0, 0, 1}})
        EXPECT_EQ(index.find(absent), nullptr);
}

} // namespace
} // namespace kelp
