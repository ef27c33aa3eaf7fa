#include "bluetooth/tool/chipwright_catalog.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "platform/base/paths.h"
#include "platform/btcontroller/bringup.h"
#include "platform/devicetraits/devicetraits.h"

namespace chipwright {

namespace {

std::vector<FirmwareCatalogEntry>& table() {
    static std::vector<FirmwareCatalogEntry> t;
    // The rows register on first use, in their fixed order, before any
    // selection can be made.
    static bool registered = false;
    if (!registered) {
        registered = true;
        catalog_register_rows();
    }
    return t;
}
int g_selected = -1;
int32_t g_vendorAnswer = -1;
int32_t g_vendor = -1;
std::string g_loadedFirmware;

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }


// A file image is checked by its digest first, then read whole into the
// caller's buffer, which must be exactly the file's size.
long readFileImage(const FirmwareCatalogEntry& e, uint8_t* out, size_t count) {
    const std::string path =
        (tessel::paths::root() / "usr/share/firmware/bluetooth" / (e.firmware_file ? e.firmware_file : "")).string();
    toolLog().info("Expecting firmware file: %{public}s", path.c_str());
    toolLog().info("Opening firmware file: %{public}s", path.c_str());
    auto mismatch = [&](const char* why) {
        toolLog().error("%{public}s", why);
        toolLog().error("firmware file checksum mismatch");
        std::fprintf(stderr, "Firmware file %s: %s.\n", path.c_str(), why);
        return -1L;
    };
    if (!e.file_sha256 || !*e.file_sha256) return mismatch("Unable to determine firmware file hash");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return mismatch("firemware file missing");
    std::vector<uint8_t> whole;
    {
        std::ifstream in(path, std::ifstream::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return mismatch("firmware file digest: reading the file failed");
    }
    if (tessel::btc::sha256Hex(whole.data(), whole.size()) != e.file_sha256) return mismatch("SHA comparison failed");
    toolLog().info("firmeare file SHA check passed");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        toolLog().error("Unable to open firmware file");
        return -1;
    }
    toolLog().notice("Firmware file %{public}s successfully opened", path.c_str());
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) {
        toolLog().error("Unable to get firmware file stats");
        std::fclose(f);
        return -1;
    }
    if (size_t(st.st_size) != count) {
        toolLog().error("Firmware file size not valid");
        std::fprintf(stderr, "Firmware file %s: size %lld, expected %zu.\n", path.c_str(), (long long)st.st_size,
                     count);
        std::fclose(f);
        return -1;
    }
    const size_t got = std::fread(out, 1, count, f);
    std::fclose(f);
    if (got != count) {
        toolLog().error("Firmware read size error: expected: %d, returned: %d", int(count), int(got));
        return -1;
    }
    toolLog().info("Raw firmware data loaded: %{public}s", hex_bytes(out, count).c_str());
    return long(count);
}

} // namespace

int catalog_add_entry(const char* product, const char* chip, const char* vendor, BuiltinScript boot,
                      BuiltinScript init, BuiltinScript deepsleep, const char* firmware_file, const char* ptb_pattern,
                      int32_t image_size, const uint8_t* image_bytes, const char* file_sha256) {
    auto& t = table();
    if (t.size() >= kCatalogCapacity) {
        toolLog().error("Out of memory, can't add %{public}s_%{public}s_%{public}s.", product, chip, vendor);
        return kResultCatalogFull;
    }
    t.push_back(FirmwareCatalogEntry{product, chip, vendor, firmware_file, ptb_pattern, image_size, image_bytes,
                                     file_sha256, boot, init, deepsleep, 0});
    return 0;
}

size_t catalog_count() { return table().size(); }
const FirmwareCatalogEntry* catalog_entry(size_t index) { return index < table().size() ? &table()[index] : nullptr; }

void catalog_reset_for_tests() {
    table().clear();
    g_selected = -1;
}

int32_t wifi_vendor_code_for(const char* name) {
    static const struct {
        const char* full;
        const char* shortForm;
        int32_t code;
    } kVendors[] = {
        {"Murata", "V=m", 0x6D757261}, {"USI", "V=u", 0x20757369},   {"Mitsumi", "V=i", 0x6D697473},
        {"Semco", "V=s", 0x736D636F},  {"TDK", "V=t", 0x2074646B},   {"Taiyo", "V=y", 0x20207479},
    };
    if (!name || !*name) return -1;
    for (auto& v : kVendors)
        if (same(name, v.full) || same(name, v.shortForm)) return v.code;
    return 0;
}

int32_t wifi_module_vendor() {
    if (g_vendor != 0 && g_vendor != -1) return g_vendor;
    if (g_vendorAnswer == -1) {
        if (auto name = tessel::devicetraits::stringTrait("WifiVendor")) {
            const std::string text = name->substr(0, 63);
            toolLog().error("Translating vendor %{public}s", text.c_str());
            g_vendorAnswer = wifi_vendor_code_for(text.c_str());
        }
    }
    g_vendor = g_vendorAnswer;
    toolLog().notice("Manufacturer is %d", int(g_vendor));
    return g_vendor;
}

const char* module_vendor_text_for(int32_t code) {
    switch (uint32_t(code)) {
    case 0x6D757261: return "MUR";
    case 0x20757369: return "USI";
    case 0x6D697473: return "MIT";
    case 0x736D636F: return "SMC";
    case 0x2074646B: return "TDK";
    case 0x20207479: return "TY";
    default: return "ALL";
    }
}

const char* module_vendor_text() { return module_vendor_text_for(wifi_module_vendor()); }

int catalog_find_entry(const char* product, const char* chip, const char* vendor) {
    if (g_selected != -1) return g_selected;
    if (!product) return -1;
    const auto& t = table();
    for (size_t i = 0; i < t.size(); ++i) {
        const FirmwareCatalogEntry& e = t[i];
        if (!same(e.product_hash, product)) continue;
        if (chip && !same(e.chip_name, chip)) continue;
        if (!same(e.module_vendor, vendor) && !same(e.module_vendor, "ALL")) continue;
        if (chip) g_selected = int(i);
        return int(i);
    }
    return -1;
}

FirmwareCatalogEntry* catalog_current_entry() {
    const char* product = product_hash_text();
    const char* chip = controller_chip_name();
    int i = catalog_find_entry(product, chip, module_vendor_text());
    return i >= 0 && product ? &table()[size_t(i)] : nullptr;
}

long catalog_image_size() {
    FirmwareCatalogEntry* e = catalog_current_entry();
    return e ? e->image_size : -1;
}

int catalog_rewind_image() {
    FirmwareCatalogEntry* e = catalog_current_entry();
    if (!e) return -1;
    e->read_offset = 0;
    return 0;
}

long catalog_read_image(uint8_t* out, size_t count) {
    FirmwareCatalogEntry* e = catalog_current_entry();
    if (!e) return -1;
    if (!e->image_bytes) return readFileImage(*e, out, count);
    const uint32_t size = uint32_t(e->image_size);
    if (e->read_offset >= size) {
        e->read_offset = 0;
        return 0;
    }
    const size_t n = std::min<size_t>(count, size - e->read_offset);
    std::memcpy(out, e->image_bytes + e->read_offset, n);
    e->read_offset += uint32_t(n);
    return long(n);
}

const char* catalog_firmware_file() {
    FirmwareCatalogEntry* e = catalog_current_entry();
    return e ? e->firmware_file : nullptr;
}

const std::string& loaded_firmware_name() { return g_loadedFirmware; }
void set_loaded_firmware_name(const std::string& name) { g_loadedFirmware = name.substr(0, 1023); }

} // namespace chipwright
