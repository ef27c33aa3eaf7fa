// The default bring-up's pieces that do not need a controller: the default
// name, the link-key files, the PIN setting and the Wi-Fi vendor parse.
#include "bluetooth/stack/bringup/zb_oem_bringup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/base/paths.h"

namespace {

const uint8_t kAddress[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x0A};

TEST(OemBringUp, DefaultNamePadsTheLastAddressByte) {
    EXPECT_EQ(ZB_OEM_DefaultDeviceName(0x0A), "CORVEX  a");
    EXPECT_EQ(ZB_OEM_DefaultDeviceName(0xF3), "CORVEX f3");
    EXPECT_EQ(ZB_OEM_DefaultDeviceName(0x00), "CORVEX  0");
}

TEST(OemBringUp, DeviceConfigWithoutCompletionOrAddressFails) {
    ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
    EXPECT_EQ(ZB_BT_Device_Config(nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // Without a running device manager there is no cached address: its
    // status comes back and the completion is never called.
    static int calls = 0;
    EXPECT_NE(ZB_BT_Device_Config([](ZB_STATUS) { ++calls; }), ZB_OK);
    EXPECT_EQ(calls, 0);
}

TEST(OemBringUp, PinCodeIsAFourDigitSetting) {
    EXPECT_STREQ(ZB_OEM_DefaultPinCode(), "0000");
    struct Case {
        const char* pin;
        bool ok;
    } cases[] = {{"1234", true}, {"123", false}, {"12345", false}, {"12a4", false}, {nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(ZB_OEM_SetDefaultPinCode(c.pin), c.ok) << (c.pin ? c.pin : "null");
    EXPECT_STREQ(ZB_OEM_DefaultPinCode(), "1234");
    // The setting is the process's: the next case (or repeat) starts from the default.
    ZB_OEM_SetDefaultPinCode("0000");
}

TEST(OemBringUp, WifiVendorIsTheTwoCharactersAfterSEquals) {
    struct Case {
        const char* info;
        const char* vendor;
    } cases[] = {{"m=4355 s=mu V=u", "mu"}, {"s=ab", "ab"}, {"s=a", ""}, {"no vendor", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(ZB_ParseWifiModuleVendor(c.info), c.vendor) << c.info;
}

TEST(LinkKeyStorage, NeedsHome) {
    unsetenv("HOME");
    std::string file;
    EXPECT_FALSE(ZB_LinkKeyStorage_FileName(kAddress, &file));
    ZB_LinkKeyRecord record{};
    EXPECT_FALSE(ZB_LinkKeyStorage_ReadKey(kAddress, &record));
}

TEST(LinkKeyStorage, WriteReadDeleteUnderTheRoot) {
    setenv("HOME", "/Users/mobile", 1);
    std::string file;
    ASSERT_TRUE(ZB_LinkKeyStorage_FileName(kAddress, &file));
    EXPECT_EQ(file, tessel::paths::resolve("Users/mobile/Library/Preferences/Bluetooth/00-1A-2B-3C-4D-0A.key").string());

    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(0xA0 + i);
    ASSERT_TRUE(ZB_LinkKeyStorage_WriteKey(kAddress, key, 5));
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 20);

    ZB_LinkKeyRecord record{};
    ASSERT_TRUE(ZB_LinkKeyStorage_ReadKey(kAddress, &record));
    EXPECT_EQ(std::memcmp(record.key, key, 16), 0);
    EXPECT_EQ(std::memcmp(record.address, kAddress, 6), 0);
    EXPECT_EQ(record.keyType, 5u);

    // A new key replaces the old one; no key deletes the file.
    key[0] = 0x01;
    ASSERT_TRUE(ZB_LinkKeyStorage_WriteKey(kAddress, key, 4));
    ASSERT_TRUE(ZB_LinkKeyStorage_ReadKey(kAddress, &record));
    EXPECT_EQ(record.key[0], 0x01);
    ASSERT_TRUE(ZB_LinkKeyStorage_WriteKey(kAddress, nullptr, 0));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(ZB_LinkKeyStorage_ReadKey(kAddress, &record));
}

TEST(LinkKeyStorage, KeyDirectoryIsTheOwnersOnly) {
    setenv("HOME", "/Users/mobile", 1);
    std::string file;
    ASSERT_TRUE(ZB_LinkKeyStorage_FileName(kAddress, &file));
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    const uint8_t key[16] = {1, 2, 3};
    struct Case {
        const char* what;
        bool existsLoose;
    } const cases[] = {{"made by the write", false}, {"left readable before", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        if (c.existsLoose) {
            std::filesystem::create_directories(dir);
            ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        }
        ASSERT_TRUE(ZB_LinkKeyStorage_WriteKey(kAddress, key, 4));
        struct stat st{};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(LinkKeyStorage, ShortFileIsNoKey) {
    setenv("HOME", "/Users/mobile", 1);
    std::string file;
    ASSERT_TRUE(ZB_LinkKeyStorage_FileName(kAddress, &file));
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("short", 1, 5, f);
    fclose(f);
    ZB_LinkKeyRecord record{};
    EXPECT_FALSE(ZB_LinkKeyStorage_ReadKey(kAddress, &record));
}

} // namespace
