// The first family's builders: the bytes each writes, written out here from
// the command tables, and the template's filled and empty slots.
#include <gtest/gtest.h>

#include "bluetooth/stack/vsc/tests/vsc_test_support.h"
#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

using hci_event_test::connectedAcl;
using vsc_test::Bytes;

const uint8_t kAddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class BcmBuilderTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        start(7);
    }
};

TEST_F(BcmBuilderTest, EachBuilderWritesItsRow) {
    connectedAcl(kAddr, 0x000B);
    const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    connectedAcl(other, 0x0123);
    const struct {
        const char* name;
        ZB_STATUS (*send)();
        Bytes expected;
    } rows[] = {
        {"IgnoreFec 1 on 0x000B", [] { return BT_VSC_IgnoreFec(1, kAddr, nullptr); },
         {0xE2, 0xFC, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00}},
        {"IgnoreFec 0 on 0x0123", [] {
             const uint8_t a[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
             return BT_VSC_IgnoreFec(0, a, nullptr);
         },
         {0xE2, 0xFC, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23, 0x01, 0x00, 0x00}},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(r.send(), ZB_OK) << r.name;
        EXPECT_EQ(takeSent(), (std::vector<Bytes>{r.expected})) << r.name;
        complete(uint16_t(r.expected[0] | r.expected[1] << 8), 0x00);
    }
}

TEST(BcmTemplate, FillsTheFamilysSlotsAndLeavesTheOthersEmpty) {
    // Operations of the second family alone.
    const size_t secondOnly[] = {29, 46, 81, 96, 97, 98, 99, 100, 101, 104, 106, 112, 115, 119,
                                 124, 125, 126, 127, 128, 129, 130, 131, 132};
    for (size_t slot : secondOnly) EXPECT_FALSE(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, slot)) << slot;
    // The builders there are so far.
    const size_t built[] = {10};
    for (size_t slot : built) EXPECT_TRUE(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, slot)) << slot;
    EXPECT_FALSE(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, 133));
}

TEST(QmxTemplate, HasNoOperationYet) {
    for (size_t slot = 0; slot < ZB_VSC_SLOT_COUNT; ++slot)
        EXPECT_FALSE(ZB_VSC_SlotFilled(&ZB_VSC_QmxTemplate, slot)) << slot;
}

} // namespace
