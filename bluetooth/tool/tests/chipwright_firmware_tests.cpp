// Catalogue selection, the calibration rewrite against zlib's CRC-32 of a
// block built by hand, and PTB file names by pattern and SKU.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_calibration.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_regulatory.h"
#include "platform/base/paths.h"
#include "platform/btcontroller/bringup.h"
#include "platform/deviceports/deviceports.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace chipwright {
namespace {

const char* const kScript[] = {"true", nullptr};

TEST(ChipwrightCatalog, SelectsTheFirstMatchingRecordAndKeepsIt) {
    const char* p = "1111111111111111111111111111111111111111";
    const char* q = "2222222222222222222222222222222222222222";
    // Each case starts from a fresh table: a selection with a chip name is
    // kept for the process.
    auto fresh = [&] {
        catalog_reset_for_tests();
        catalog_add_entry(p, "BCM4355C0", "MUR", kScript, kScript, kScript, "a.hcd", nullptr, 0, nullptr, nullptr);
        catalog_add_entry(p, "BCM4355C0", "MUR", kScript, kScript, kScript, "second.hcd", nullptr, 0, nullptr, nullptr);
        catalog_add_entry(p, "BCM4357B1", "USI", kScript, kScript, kScript, "b.hcd", nullptr, 0, nullptr, nullptr);
        catalog_add_entry(q, "BCM4350C5", "ALL", kScript, kScript, kScript, "c.hcd", nullptr, 0, nullptr, nullptr);
    };
    struct Case {
        const char* name;
        const char* product;
        const char* chip;
        const char* vendor;
        int index;
    } cases[] = {
        {"no product", nullptr, "BCM4355C0", "MUR", -1},
        {"first of two matches", p, "BCM4355C0", "MUR", 0},
        {"without a chip: first for product and vendor", p, nullptr, "USI", 2},
        {"a record's ALL matches any vendor", q, "BCM4350C5", "TDK", 3},
        {"a query's ALL matches only ALL records", p, "BCM4355C0", "ALL", -1},
        {"wrong chip", p, "BCM4350C5", "MUR", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        EXPECT_EQ(catalog_find_entry(c.product, c.chip, c.vendor), c.index);
    }
    fresh();
    // A selection without a chip name is not kept; the first with one is.
    EXPECT_EQ(catalog_find_entry(p, nullptr, "MUR"), 0);
    // The first selection with a chip name is kept whatever is asked next.
    EXPECT_EQ(catalog_find_entry(p, "BCM4357B1", "USI"), 2);
    EXPECT_EQ(catalog_find_entry(q, "BCM4350C5", "MUR"), 2);
    catalog_reset_for_tests();
}

TEST(ChipwrightCatalog, FullTableRefusesTheNextRecord) {
    catalog_reset_for_tests();
    for (size_t i = 0; i < kCatalogCapacity; ++i)
        ASSERT_EQ(catalog_add_entry("p", "c", "v", nullptr, nullptr, nullptr, "f", nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(catalog_add_entry("p", "c", "v", nullptr, nullptr, nullptr, "g", nullptr, 0, nullptr, nullptr),
              kResultCatalogFull);
    EXPECT_EQ(catalog_count(), kCatalogCapacity);
    EXPECT_STREQ(catalog_entry(kCatalogCapacity - 1)->firmware_file, "f");
    catalog_reset_for_tests();
}

// A ".bin" image of the current record: its digest is checked before its
// size, and only a file of both the digest and the size asked for is read.
TEST(ChipwrightCatalog, FileImagesAreCheckedByDigestThenSize) {
    namespace fs = std::filesystem;
    namespace prim = tessel::prim;
    const fs::path dir = tessel::paths::root() / "usr/share/firmware/bluetooth";
    const std::vector<uint8_t> image = {0x4C, 0xFC, 0x01, 0xAA, 0x4E, 0xFC, 0x00};
    const std::string digest = tessel::btc::sha256Hex(image.data(), image.size());
    std::vector<uint8_t> other = image;
    other[3] = 0xBB;
    std::vector<uint8_t> longer = image;
    longer.push_back(0);
    struct Case {
        const char* name;
        const char* sha; // the record's digest
        const std::vector<uint8_t>* file; // null: no file
        size_t asked;
        long result;
        std::vector<std::string> logged;
    } cases[] = {
        {"the right file", digest.c_str(), &image, image.size(), long(image.size()),
         {"firmeare file SHA check passed", "Raw firmware data loaded: 4cfc01aa4efc00"}},
        {"other bytes", digest.c_str(), &other, image.size(), -1,
         {"SHA comparison failed", "firmware file checksum mismatch"}},
        {"other bytes and another size", digest.c_str(), &longer, image.size(), -1,
         {"SHA comparison failed", "firmware file checksum mismatch"}},
        {"the right file, another length asked", digest.c_str(), &image, image.size() + 1, -1,
         {"firmeare file SHA check passed", "Firmware file size not valid"}},
        {"no digest", "", &image, image.size(), -1,
         {"Unable to determine firmware file hash", "firmware file checksum mismatch"}},
        {"no file", digest.c_str(), nullptr, image.size(), -1,
         {"firemware file missing", "firmware file checksum mismatch"}},
    };
    ASSERT_TRUE(tessel::deviceports::writeDescription(
                    *prim::dict({{"Traits", prim::dict({{"ProductHash",
                                                         prim::Data::make(std::vector<uint8_t>(20, 0x11))}})}}))
                    .ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.file)
            std::ofstream(dir / "img.bin", std::ofstream::binary)
                .write(reinterpret_cast<const char*>(c.file->data()), std::streamsize(c.file->size()));
        forget_controller_chip_name();
        catalog_reset_for_tests();
        catalog_add_entry("1111111111111111111111111111111111111111", "BCM4377B1", "ALL", kScript, kScript, kScript,
                          "img.bin", "PTBX_", int32_t(image.size()), nullptr, c.sha);
        tessel::testing::FileMark log(tessel::log::logFilePath());
        std::vector<uint8_t> out(c.asked, 0);
        EXPECT_EQ(catalog_read_image(out.data(), out.size()), c.result);
        if (c.result > 0) EXPECT_EQ(out, image);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has(line); })) << line << "\n" << log.text();
    }
    catalog_reset_for_tests();
}

TEST(ChipwrightCatalog, VendorCodesAndTexts) {
    struct Case {
        const char* name;
        int32_t code;
        const char* text;
    } cases[] = {{"Murata", 0x6D757261, "MUR"}, {"V=t", 0x2074646B, "TDK"}, {"Taiyo", 0x20207479, "TY"},
                 {"Acme", 0, "ALL"},            {"", -1, "ALL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wifi_vendor_code_for(c.name), c.code);
        EXPECT_STREQ(module_vendor_text_for(c.code), c.text);
    }
}

// ---- device-tree values ----

// The named entry's values may sit on a node below it; the second entry is
// asked only when the first has no such value.
TEST(ChipwrightIdentity, DeviceTreeValuesAreFoundFromTheirEntryDownwards) {
    namespace prim = tessel::prim;
    auto node = [](const char* name, prim::Ref<prim::Dictionary> properties, prim::Ref<prim::Array> kids) {
        return prim::dict({{"name", name}, {"properties", properties}, {"children", kids}});
    };
    const auto mac = [](uint8_t last) { return prim::Data::make({0x00, 0x1B, 0xDC, 0x0F, 0x00, last}); };
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> tree;
        int macResult;
        uint8_t macLast;
        uint16_t halyardTransport;
    } cases[] = {
        {"values on a node below halyard-bt",
         node("device-tree", prim::dict({}),
              prim::array({node("halyard-bt", prim::dict({}),
                                prim::array({node("uart",
                                                  prim::dict({{"local-mac-address", mac(0x42)},
                                                              {"transport-encoding", prim::Data::make({6, 0, 0, 0})}}),
                                                  prim::array())}))})),
         0, 0x42, 6},
        {"halyard-bt without them, bluetooth with them",
         node("device-tree", prim::dict({}),
              prim::array({node("halyard-bt", prim::dict({}), prim::array()),
                           node("bluetooth", prim::dict({{"local-mac-address", mac(0x07)}}), prim::array())})),
         0, 0x07, 8},
        {"neither entry", node("device-tree", prim::dict({}), prim::array()), 6, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"DeviceTree", c.tree}})).ok());
        uint8_t out[6] = {};
        EXPECT_EQ(read_local_mac_address(out), c.macResult);
        if (c.macResult == 0) EXPECT_EQ(out[5], c.macLast);
        EXPECT_EQ(read_transport_encoding("halyard-bt"), c.halyardTransport);
    }
}

// ---- calibration ----

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// An extended block: header, then a transmit segment at S of length L with
// 15 power rows; row 2 is the 9.5 dBm row.
constexpr size_t S = 64, L = 46 + 40 * 15 + 8;
std::vector<uint8_t> block(const uint8_t channels[9], const uint8_t pads[9]) {
    std::vector<uint8_t> b(S + L + 10, 0);
    put32(b, 24, S);
    put32(b, 28, L);
    for (size_t i = 0; i < 9; ++i) b[S + 11 + i] = channels[i];
    for (size_t r = 0; r < 15; ++r) b[S + 46 + 40 * r] = r == 2 ? 0x26 : 0x20;
    for (size_t i = 0; i < 9; ++i) b[S + 46 + 80 + 4 + i] = pads[i];
    return b;
}

TEST(ChipwrightCalibration, RewritesTheOldRangeRowWithNewCrcs) {
    const uint8_t channels[9] = {0, 0, 0, 1, 1, 26, 78, 5, 0};
    const uint8_t pads[9] = {100, 0x90, 20, 0x90, 0xA0, 30, 0x7F, 10, 0};
    std::vector<uint8_t> b = block(channels, pads);
    ASSERT_TRUE(bcm_adjust_power_range(b.data(), b.size()));
    const uint8_t* row = b.data() + S + 46 + 80;
    EXPECT_EQ(row[0], 0x36);
    EXPECT_EQ(row[1], 10);
    // 0.9607 × 100 + 1.1257 = 97.2; -112 becomes negative, so 150; channel 1
    // is not in the table (0x90 stays, 0xA0 is capped); 26: 0.9757 × 30 −
    // 0.6444 = 28.6 → 29; 78: 0.9544 × 127 + 1.103 = 122.3, but 127 − 122 is
    // under 11, so 122; 5: 0.957 × 10 + 1.2436 = 10.8 → 11; 0 → 1.
    const uint8_t want[9] = {97, 150, 20, 0x90, 150, 29, 122, 11, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(row[4 + i], want[i]) << "column " << i;
    // The row above is untouched.
    EXPECT_EQ(b[S + 46 + 40], 0x20);
    const uint32_t segment = uint32_t(crc32(0, b.data() + S, L - 4));
    EXPECT_EQ(get32(b, S + L - 4), segment);
    EXPECT_EQ(get32(b, 32), uint32_t(crc32(0, b.data() + S, L)));
}

TEST(ChipwrightCalibration, RefusesABlockWhoseHeaderPointsOutsideIt) {
    const uint8_t channels[9] = {};
    const uint8_t pads[9] = {};
    struct Case {
        const char* name;
        uint32_t s, l;
        size_t size;
    } cases[] = {
        {"segment past the end", S, L + 20, S + L + 10},
        {"start past the end", 0xFFFFFF00u, L, S + L + 10},
        {"length below its CRC", S, 3, S + L + 10},
        {"shorter than the header", S, L, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = block(channels, pads);
        put32(b, 24, c.s);
        put32(b, 28, c.l);
        const std::vector<uint8_t> before = b;
        EXPECT_FALSE(bcm_adjust_power_range(b.data(), c.size));
        EXPECT_EQ(b, before);
    }
    // No 9.5 dBm row: unchanged.
    std::vector<uint8_t> b = block(channels, pads);
    b[S + 46 + 80] = 0x20;
    const std::vector<uint8_t> before = b;
    EXPECT_FALSE(bcm_adjust_power_range(b.data(), b.size()));
    EXPECT_EQ(b, before);
}

// ---- PTB names ----

TEST(ChipwrightRegulatory, PtbFilesByPatternAndSku) {
    const std::vector<std::string> names = {"BCM4377B1_Tessel_C_MURK_A0_v2.ptb", "BCM4377B1_Tessel_C_MURK_R_v1.ptb",
                                            "BCM4377B1_Tessel_C_MURK_R_v2.ptb", "BCM4377B2_Tessel_C_MURK_A0_v1.ptb",
                                            "bcm4377b1_tessel_c_murk_b0_v1.ptb"};
    struct Case {
        const char* name;
        const char* sku;
        std::string file;
    } cases[] = {
        {"the SKU's own file", "A0", "BCM4377B1_Tessel_C_MURK_A0_v2.ptb"},
        {"no SKU: the first default file", nullptr, "BCM4377B1_Tessel_C_MURK_R_v1.ptb"},
        {"case matters", "b0", ""},
        {"no such SKU", "Z9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_ptb_file_in(names, ptb_pattern_for("BCM4377B1_Tessel_C_MUR", c.sku)), c.file);
    }
    EXPECT_EQ(ptb_pattern_for("X", "A0"), "XK_A0_*.ptb");
}

// The PTB file of the device's record: the SKU's own, else the default one,
// each step said in the log.
TEST(ChipwrightRegulatory, LoadsThePtbFileOfTheSkuOrTheDefault) {
    namespace fs = std::filesystem;
    namespace prim = tessel::prim;
    const fs::path dir = tessel::paths::root() / "usr/share/firmware/bluetooth";
    const std::string base = dir.string() + "/";
    struct Case {
        const char* name;
        const char* sku; // bytes 8 and 9 of "WSKU"; null: no answer
        std::vector<std::pair<std::string, size_t>> files;
        int result;
        std::vector<std::string> logged;
    } cases[] = {
        {"the SKU's own file",
         "A0",
         {{"PTBX_K_A0_v1.ptb", 12}, {"PTBX_K_R_v1.ptb", 12}},
         0,
         {"PTB file matching PTBX_K_A0_*.ptb is PTBX_K_A0_v1.ptb", "Loaded SKU=A0 PTB file: " + base + "PTBX_K_A0_v1.ptb"}},
        {"the default when the SKU has none",
         "B1",
         {{"PTBX_K_A0_v1.ptb", 12}, {"PTBX_K_R_v1.ptb", 12}},
         0,
         {"No PTB file matching PTBX_K_B1_*.ptb in " + base,
          "SKU=B1 specific PTB file not found. Attempting to load default (non-SKU) PTB file",
          "Loaded default non-SKU PTB file: " + base + "PTBX_K_R_v1.ptb"}},
        {"neither the SKU's nor the default", "B1", {{"PTBX_K_A0_v1.ptb", 12}}, kResultNoRegulatoryData,
         {"Critical: Unable to find default (non-SKU) PTB file at " + base}},
        {"no SKU and no default", nullptr, {{"PTBX_K_A0_v1.ptb", 12}}, kResultNoRegulatoryData,
         {"No PTB file matching PTBX_K_R_*.ptb in " + base,
          "Critical: Unable to find default (SKU=NULL) PTB file at " + base}},
        {"a file one byte short", nullptr, {{"PTBX_K_R_v1.ptb", 11}}, kResultNoRegulatoryData,
         {"Regulatory file size not valid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto traits = prim::dict({{"ProductHash", prim::Data::make(std::vector<uint8_t>(20, 0x11))}});
        if (c.sku) {
            std::vector<uint8_t> wsku(16, 0);
            wsku[8] = uint8_t(c.sku[0]);
            wsku[9] = uint8_t(c.sku[1]);
            traits = prim::dict({{"ProductHash", prim::Data::make(std::vector<uint8_t>(20, 0x11))},
                                 {"WSKU", prim::Data::make(wsku)}});
        }
        ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Traits", traits}})).ok());
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& [name, size] : c.files) std::ofstream(dir / name) << std::string(size, 'p');
        forget_controller_chip_name();
        catalog_reset_for_tests();
        catalog_add_entry("1111111111111111111111111111111111111111", "BCM4377B1", "ALL", kScript, kScript, kScript,
                          "f.bin", "PTBX_", 0, nullptr, nullptr);
        tessel::testing::FileMark log(tessel::log::logFilePath());
        std::vector<uint8_t> table(12, 0);
        EXPECT_EQ(load_ptb_file(table.size(), table.data()), c.result);
        if (c.result == 0) EXPECT_EQ(table, std::vector<uint8_t>(12, 'p'));
        for (const std::string& line : c.logged)
            EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has(line); })) << line << "\n" << log.text();
    }
    catalog_reset_for_tests();
}

TEST(ChipwrightRegulatory, TheFirstRegistrationOfANameStays) {
    const uint8_t first[3] = {1, 2, 3}, second[3] = {9, 9, 9};
    regulatory_add("regulatory-test", first, 3);
    regulatory_add("regulatory-test", second, 3);
    uint8_t out[3] = {};
    EXPECT_EQ(regulatory_copy("regulatory-test", out), 0);
    EXPECT_EQ(std::memcmp(out, first, 3), 0);
    EXPECT_EQ(regulatory_copy("regulatory-none", out), kResultNoRegulatoryData);
}

} // namespace
} // namespace chipwright
