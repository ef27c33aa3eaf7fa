#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/support/zb_uuid_names.h"

namespace {

ZB_UUID128 based(uint32_t leading) {
    ZB_UUID128 u{};
    u.leading = leading;
    const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    std::memcpy(u.tail, tail, 12);
    return u;
}

ZB_UUID128 fromText(uint32_t leading, const char* tailHex) {
    ZB_UUID128 u{};
    u.leading = leading;
    for (int i = 0; i < 12; ++i) u.tail[i] = static_cast<uint8_t>(std::stoul(std::string(tailHex + 2 * i, 2), nullptr, 16));
    return u;
}

TEST(UuidNamesTest, Uuid16Names) {
    EXPECT_STREQ(ZB_UUID16_Name(0x0000), "NULL");
    EXPECT_STREQ(ZB_UUID16_Name(0x0100), "L2CAP");
    EXPECT_STREQ(ZB_UUID16_Name(0x110B), "AudioSink");
    EXPECT_STREQ(ZB_UUID16_Name(0x1133), "ZB_UUID_Message_Notification_Server");
    EXPECT_STREQ(ZB_UUID16_Name(0x1402), "Health_Device_Profile_Sink");
    EXPECT_STREQ(ZB_UUID16_Name(0x1234), "0x1234");
    EXPECT_STREQ(ZB_UUID16_Name(0xABCD), "0xABCD");
    EXPECT_STREQ(ZB_UUID16_Name(0x1110B), "0x110B"); // only the low 16 bits print
}

TEST(UuidNamesTest, Uuid128Names) {
    ZB_UUID128 sink = based(0x110B);
    EXPECT_STREQ(ZB_UUID128_Name(&sink), "AudioSink");
    ZB_UUID128 odd = based(0xFE2C);
    EXPECT_STREQ(ZB_UUID128_Name(&odd), "0xFE2C");
    ZB_UUID128 unrelated = fromText(0x12345678, "9ABC0DEF0123456789ABCDEF");
    EXPECT_STREQ(ZB_UUID128_Name(&unrelated), "unknown");
    EXPECT_STREQ(ZB_UUID128_Name(nullptr), "invalid");

    struct Case {
        uint32_t leading;
        const char* tail;
        const char* name;
    } known[] = {
        {0x00000001, "000010008000 0002EE000002", "SyncMLServer"},
        // The same tail with another leading part is another UUID.
        {0x00000002, "000010008000 0002EE000002", "SyncMLClient"},
        {0x00000003, "000010008000 0002EE000002", "unknown"},
        {0x00000000, "DECAFADEDECA DEAFDECACAFF", "WQlinkSink"},
        {0xC327ED08, "1D19415F86F2 22A2106A0A78", "WQlinkSink_v2"},
        {0x66248D2D, "E14D451C88BC 7301ABEA291A", "DashlinkGateway"},
    };
    for (const Case& c : known) {
        std::string tail(c.tail);
        tail.erase(tail.find(' '), 1);
        ZB_UUID128 u = fromText(c.leading, tail.c_str());
        EXPECT_STREQ(ZB_UUID128_Name(&u), c.name);
    }
}

TEST(UuidNamesTest, Hex16TextSharesOneBuffer) {
    const char* first = ZB_Hex16Text(0x00AB);
    EXPECT_STREQ(first, "0x00AB");
    ZB_Hex16Text(0xBEEF);
    EXPECT_STREQ(first, "0xBEEF");
}

TEST(UuidNamesTest, SmallNameTables) {
    EXPECT_STREQ(ZB_EncryptionModeName(0), "Encryption off");
    EXPECT_STREQ(ZB_EncryptionModeName(2), "Encryption AES_CCM enabled");
    EXPECT_STREQ(ZB_EncryptionModeName(3), "unknown");
    EXPECT_STREQ(ZB_LinkTypeName(2), "eSCO");
    EXPECT_STREQ(ZB_LinkTypeName(240), "ACLHDR");
    EXPECT_STREQ(ZB_LinkTypeName(3), "unknown");
    EXPECT_STREQ(ZB_LinkModeName(2), "sniff");
    EXPECT_STREQ(ZB_LinkModeName(3), "unknown");
    EXPECT_STREQ(ZB_RoleName(0), "MASTER");
    EXPECT_STREQ(ZB_RoleName(1), "SLAVE ");
    EXPECT_STREQ(ZB_RoleName(2), "unknown");
}

TEST(UuidNamesTest, PlatformUuidObjects) {
    uint8_t zeros[16] = {};
    EXPECT_FALSE(UuidObjectFromBytes(zeros));

    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
    auto object = UuidObjectFromBytes(bytes);
    ASSERT_TRUE(object);
    uint8_t back[16];
    std::memset(back, 0xEE, sizeof(back));
    UuidBytesFromObject(back, object);
    EXPECT_EQ(std::memcmp(back, bytes, 16), 0);

    UuidBytesFromObject(back, tessel::prim::Ref<tessel::prim::UUID>());
    EXPECT_EQ(std::memcmp(back, zeros, 16), 0);
}

} // namespace
