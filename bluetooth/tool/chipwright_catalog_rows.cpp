// The catalogue's rows, registered before the entry point runs, in the
// order that decides every selection. Our own devices and our own patch
// images (made at build time by gen/firmware_gen.cpp); the ".bin" rows name
// files under usr/share/firmware/bluetooth with their SHA-256.
#include <cstdint>

#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_regulatory.h"
#include "bluetooth/tool/chipwright_scripts.h"

namespace chipwright {

namespace {

#include "chipwright_firmware_images.inc"

// Product identifiers: the text form of each device's "ProductHash".
constexpr const char* kProductA = "5e0d8c3b9f1a2e4d6c7b8a9f0e1d2c3b4a596877";
constexpr const char* kProductB = "a1b2c3d4e5f60718293a4b5c6d7e8f9001122334";
constexpr const char* kProductC = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c";
constexpr const char* kProductD = "77665544332211009988aabbccddeeff00112233";

// A product's built-in regulatory table: 210 bytes of our own.
struct Table {
    uint8_t bytes[210];
    explicit Table(uint8_t seed) {
        for (int i = 0; i < 210; ++i) bytes[i] = uint8_t(seed + 3 * i);
    }
};

} // namespace

void catalog_register_rows() {
    static const Table kTableA(0x11), kTableD(0x5D);
    {
        catalog_add_entry(kProductA, "BCM4355C0", "MUR", kScriptU3, kScriptI1, kScriptD1,
                          "BCM4355C0_Tessel_A_MUR.hcd", nullptr, int32_t(sizeof kCatalogImage0), kCatalogImage0,
                          nullptr);
        regulatory_add(kProductA, kTableA.bytes, sizeof kTableA.bytes);
        catalog_add_entry(kProductA, "BCM4355C0", "USI", kScriptU5, kScriptI1, kScriptD2,
                          "BCM4355C0_Tessel_A_USI.hcd", nullptr, int32_t(sizeof kCatalogImage1), kCatalogImage1,
                          nullptr);
        regulatory_add(kProductA, kTableA.bytes, sizeof kTableA.bytes);
        catalog_add_entry(kProductB, "BCM4350C5", "MUR", kScriptU2, kScriptI1, kScriptD1,
                          "BCM4350C5_Tessel_B_MUR.hcd", nullptr, int32_t(sizeof kCatalogImage2), kCatalogImage2,
                          nullptr);
        catalog_add_entry(kProductB, "BCM4350C5", "USI", kScriptU1, kScriptI1, kScriptD1,
                          "BCM4350C5_Tessel_B_USI.hcd", nullptr, int32_t(sizeof kCatalogImage2), kCatalogImage2,
                          nullptr);
        catalog_add_entry(kProductC, "BCM4377B1", "MUR", kScriptP1, kScriptI1, kScriptD3,
                          "BCM4377B1_Tessel_C_MUR.bin", "BCM4377B1_Tessel_C_MUR", kFirmwareFileSize0, nullptr,
                          kFirmwareFileSha0);
        catalog_add_entry(kProductC, "BCM4377B2", "MUR", kScriptP1, kScriptI1, kScriptD3,
                          "BCM4377B2_Tessel_C_MUR.bin", "BCM4377B2_Tessel_C_MUR", kFirmwareFileSize1, nullptr,
                          kFirmwareFileSha1);
        catalog_add_entry(kProductD, "BCM4357B1", "TDK", kScriptU4, kScriptI1, kScriptD1,
                          "BCM4357B1_Tessel_D_TDK.hcd", nullptr, int32_t(sizeof kCatalogImage3), kCatalogImage3,
                          nullptr);
        regulatory_add(kProductD, kTableD.bytes, sizeof kTableD.bytes);
        catalog_add_entry(kProductD, "BCM43342A1", "TY", kScriptU1, kScriptI1, kScriptD1,
                          "BCM43342A1_Tessel_D_TY.hcd", nullptr, int32_t(sizeof kCatalogImage0), kCatalogImage0,
                          nullptr);
    }
}

} // namespace chipwright
