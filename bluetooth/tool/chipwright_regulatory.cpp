#include "bluetooth/tool/chipwright_regulatory.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "platform/base/paths.h"
#include "platform/devicetraits/devicetraits.h"

namespace chipwright {

namespace {

// The module variants of the BCM4377B2 whose table is the long one.
const char* const kLongTableModules[] = {"Harrier", "Kestrel", "Merlin"};

bool sendsTable(const std::string& chip) {
    for (const char* c : {"BCM4355C0", "BCM43430B1", "BCM4357B1", "BCM4355C1", "BCM4377B1", "BCM4377B2"})
        if (chip == c) return true;
    return false;
}

} // namespace

namespace {

std::map<std::string, std::vector<uint8_t>>& registry() {
    static std::map<std::string, std::vector<uint8_t>> r;
    return r;
}

const char* const kFirmwareDir = "usr/share/firmware/bluetooth";

} // namespace

void regulatory_add(const char* name, const uint8_t* bytes, int32_t length) {
    if (!name || length < 0) return;
    auto [it, added] = registry().try_emplace(name, bytes, bytes + length);
    if (added) toolLog().debug("Regulatory data added for %{public}s", name);
}

long regulatory_length(const char* product) {
    catalog_count(); // the rows register their tables with them
    auto it = product ? registry().find(product) : registry().end();
    return it == registry().end() ? -1 : long(it->second.size());
}

int regulatory_copy(const char* product, uint8_t* buffer) {
    catalog_count();
    auto it = product ? registry().find(product) : registry().end();
    if (it == registry().end()) {
        toolLog().error("Regulatory data for %{public}s does not exist", product ? product : "(null)");
        return kResultNoRegulatoryData;
    }
    std::memcpy(buffer, it->second.data(), it->second.size());
    return 0;
}

std::string ptb_pattern_for(const char* record_pattern, const char* sku) {
    return std::string(record_pattern) + "K_" + (sku ? sku : "R") + "_*.ptb";
}

std::string find_ptb_file_in(const std::vector<std::string>& names, const std::string& pattern) {
    for (const std::string& n : names)
        if (::fnmatch(pattern.c_str(), n.c_str(), 0) == 0) return n;
    return {};
}

namespace {

// The names in the firmware directory, sorted so that one file is always
// the first match.
std::vector<std::string> firmwareNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(tessel::paths::root() / kFirmwareDir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char* skuText() {
    static std::string sku;
    auto data = tessel::devicetraits::dataTrait("WSKU");
    if (!data) {
        toolLog().error("SKU could not be determined");
        return nullptr;
    }
    if (data->bytes().size() != 16) return nullptr;
    sku.assign(reinterpret_cast<const char*>(data->bytes().data()) + 8, 2);
    toolLog().notice("SKU is: %{public}s", sku.c_str());
    return sku.c_str();
}

} // namespace

namespace {

// Appends to `path` the first file of the firmware directory that matches
// the record's pattern with the SKU ("R" without one): 0, or -1.
int find_ptb_file(const FirmwareCatalogEntry& e, const char* sku, std::string& path) {
    const std::string pattern = ptb_pattern_for(e.ptb_pattern, sku);
    const std::string file = find_ptb_file_in(firmwareNames(), pattern);
    if (file.empty()) {
        toolLog().info("No PTB file matching %{public}s in %{public}s", pattern.c_str(), path.c_str());
        return -1;
    }
    path = (path + file).substr(0, 1023);
    toolLog().info("PTB file matching %{public}s is %{public}s", pattern.c_str(), file.c_str());
    return 0;
}

} // namespace

int load_ptb_file(size_t size, uint8_t* buffer) {
    const char* sku = skuText();
    const FirmwareCatalogEntry* e = catalog_current_entry();
    if (!e) {
        toolLog().error("Firmware not found");
        return kResultNoRegulatoryData;
    }
    if (!e->ptb_pattern) {
        toolLog().error("Critical: No ptb File wild card found. Unable to determine regulatory file path");
        return kResultNoRegulatoryData;
    }
    const std::string dir = (tessel::paths::root() / kFirmwareDir).string() + "/";
    std::string path = dir;
    toolLog().debug("Trying to find PTB file for %{public}s\n", sku ? sku : "(null)");
    if (find_ptb_file(*e, sku, path) == 0) {
        toolLog().info("Loaded SKU=%{public}s PTB file: %{public}s", sku ? sku : "(null)", path.c_str());
    } else if (sku) {
        toolLog().info("SKU=%{public}s specific PTB file not found. Attempting to load default (non-SKU) PTB file", sku);
        if (find_ptb_file(*e, nullptr, path) != 0) {
            toolLog().error("Critical: Unable to find default (non-SKU) PTB file at %{public}s", path.c_str());
            std::fprintf(stderr, "No PTB file for SKU %s or the default in %s.\n", sku, dir.c_str());
            return kResultNoRegulatoryData;
        }
        toolLog().info("Loaded default non-SKU PTB file: %{public}s", path.c_str());
    } else {
        toolLog().error("Critical: Unable to find default (SKU=NULL) PTB file at %{public}s", path.c_str());
        std::fprintf(stderr, "No default PTB file in %s.\n", dir.c_str());
        return kResultNoRegulatoryData;
    }
    if (path.size() <= dir.size()) {
        toolLog().error("Unable to determine regulatory PTB file path");
        return kResultNoRegulatoryData;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        toolLog().error("Unable to open regulatory file");
        return kResultNoRegulatoryData;
    }
    struct stat st {};
    int result = 0;
    if (::fstat(::fileno(f), &st) != 0) {
        toolLog().error("Unable to get regulatory file stats");
        result = kResultNoRegulatoryData;
    } else if (size_t(st.st_size) != size) {
        toolLog().error("Regulatory file size not valid");
        std::fprintf(stderr, "PTB file %s: size %lld, expected %zu.\n", path.c_str(), (long long)st.st_size, size);
        result = kResultNoRegulatoryData;
    } else if (size_t got = std::fread(buffer, 1, size, f); got != size) {
        toolLog().error("Regulatory file read size error: expected: %d, returned: %d", int(size), int(got));
        result = kResultNoRegulatoryData;
    }
    std::fclose(f);
    if (result == 0) toolLog().debug("Raw regulatory data loaded: %{public}s", hex_bytes(buffer, size).c_str());
    return result;
}

int bcm_send_regulatory_table() {
    const char* chipText = controller_chip_name();
    const std::string chip = chipText ? chipText : "";
    const char* product = product_hash_text();
    const std::string firmware = loaded_firmware_name().substr(0, 1024);
    size_t size = 210;
    if (chip == "BCM4377B2") {
        size = 250;
        for (const char* m : kLongTableModules)
            if (firmware.find(m) != std::string::npos) size = 378;
    }
    toolLog().info("Expected ptb size is %d", int(size));
    std::vector<uint8_t> table(size, 0);
    if (!sendsTable(chip)) return 0;
    int r;
    if (chip == "BCM4377B1" || chip == "BCM4377B2") {
        toolLog().debug("Chipset is %{public}s, load regulatory data from file system", chip.c_str());
        r = load_ptb_file(size, table.data());
    } else {
        r = regulatory_copy(product, table.data());
    }
    if (r != 0) {
        toolLog().error("Unable to get regulatory data");
        std::fprintf(stderr, "No regulatory data for %s.\n", chip.c_str());
        return r;
    }
    toolLog().info("Regulatory data : %{public}s", hex_bytes(table.data(), size).c_str());
    uint8_t response[255];
    uint64_t n = 0;
    if (size == 378) {
        int result = 0;
        size_t sent = 0;
        for (unsigned chunk = 1; chunk <= 2; ++chunk) {
            uint8_t p[209] = {uint8_t(2 - chunk), 0};
            const size_t take = std::min<size_t>(207, size - sent);
            toolLog().info("Now sending ptb chunk %u of %u, %u bytes remaining", chunk, 2u, unsigned(size - sent));
            std::memcpy(p + 2, table.data() + sent, take);
            sent += take;
            toolLog().info("Loading %u bytes of ptb data: %{public}s", unsigned(take), hex_bytes(p, sizeof p).c_str());
            int x = hci_send_and_wait(0xFE0D, p, sizeof p, response, &n, 0x0E);
            if (x == kResultNoAnswer) return x;
            if (response[3] != 0) {
                toolLog().error("Error in sending regulatory data in chunk %u", chunk);
                result = kResultTableRejected;
            }
        }
        if (result) return result;
    } else {
        int x = hci_send_and_wait(0xFD98, table.data(), size, response, &n, 0x0E);
        if (x == kResultNoAnswer) return x;
        if (response[3] != 0) {
            toolLog().error("Error in sending regulatory data");
            return kResultTableRejected;
        }
    }
    toolLog().info("Regulatory data loaded successfully");
    return 0;
}

} // namespace chipwright
