#include "bluetooth/tool/chipwright_identity.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_log.h"
#include "bluetooth/tool/chipwright_qmx.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/values.h"

namespace chipwright {

namespace {

std::string g_productHash;
std::string g_chipName;

tessel::prim::Ref<tessel::prim::Data> entryData(const char* entry, const char* key) {
    return tessel::prim::cast<tessel::prim::Data>(device_tree_property(entry, key));
}

} // namespace

tessel::prim::Ref<tessel::prim::Value> device_tree_property(const char* entry, const char* key, bool* entryFound) {
    using namespace tessel::deviceports;
    Entry e = matchingService(Matching::byName(entry));
    if (entryFound) *entryFound = e.valid();
    if (!e.valid()) return nullptr;
    // A node may keep its values on a child node of its own.
    return e.searchProperty(key, Plane::DeviceTree, kSearchChildren);
}

const char* product_hash_text() {
    if (!g_productHash.empty()) return g_productHash.c_str();
    auto data = tessel::devicetraits::dataTrait("ProductHash");
    if (!data || data->bytes().size() != 20) return nullptr;
    char hex[41];
    for (size_t i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", data->bytes()[i]);
    g_productHash = hex;
    toolLog().info("Platform is %{public}s", g_productHash.c_str());
    return g_productHash.c_str();
}

const char* chip_name_for(uint16_t manufacturer, uint16_t sub, const char* localName, int qmxPlatform) {
    const std::string name = localName ? localName : "";
    auto has = [&](const char* s) { return name.find(s) != std::string::npos; };
    if (manufacturer == 10) return sub == 0x12E9 ? "BC6" : "CSR";
    if (manufacturer == 13 || manufacturer == 76) return qmxPlatform == 0 ? "QMXFPGA" : "QMXBGA";
    if (manufacturer != 15) return "ALL";
    static const struct {
        uint16_t sub;
        const char* name;
    } kChips[] = {
        {0x2109, "BCM43342A0"}, {0x2118, "BCM20710"},   {0x2123, "BCM4345A0"},  {0x2125, "BCM4377A0"},
        {0x2202, "BCM4330A1"},  {0x2203, "BCM43342A1"}, {0x4103, "BCM4330B1"},  {0x410D, "BCM4334B1"},
        {0x410E, "BCM4355B0"},  {0x4113, "BCM4330B0"},  {0x4207, "BCM4355B2"},  {0x420A, "BCM43430B1"},
        {0x420E, "BCM4357B1"},  {0x4217, "BCM4329B1"},  {0x430A, "BCM4355B3"},  {0x4606, "BCM4324B5"},
        {0x6103, "BCM4355C0"},  {0x610C, "BCM4350C2"},  {0x610D, "BCM4329C0"},  {0x6206, "BCM43452A2"},
        {0x6214, "BCM4355C1"},  {0x6607, "BCM4350C5"},  {0x8107, "BCM4325"},
    };
    for (auto& c : kChips)
        if (c.sub == sub) return c.name;
    if (sub == 0x2115) return has("4334A") ? "BCM4334A0" : has("4364") ? "BCM4364A0" : "BCM";
    if (sub == 0x4109) return has("4345B") ? "BCM4345B1" : (has("43430B") || has("BCM43435B")) ? "BCM43430B0" : "BCM";
    return "BCM";
}

const char* wifi_chipset_text() {
    static const std::string chipset = [] {
        std::optional<std::string> answer;
        while (!(answer = tessel::devicetraits::stringTrait("WifiChipset"))) {
            toolLog().error("couldn't find wifiChipset, retrying..\n");
            ::usleep(500 * 1000);
        }
        std::string text = answer->substr(0, 63);
        toolLog().notice("wifiChipset: %{public}s\n", text.c_str());
        return text;
    }();
    return chipset.c_str();
}

const char* module_info_suffix() {
    static const std::string suffix = [] {
        using namespace tessel::deviceports;
        for (;;) {
            Entry wifi = matchingService(Matching::byName("CorvexBCMWLANCore"));
            if (!wifi.valid()) {
                toolLog().notice("No wifi service. Retrying...\n");
                ::usleep(500 * 1000);
                continue;
            }
            auto info = tessel::prim::cast<tessel::prim::String>(
                wifi.searchProperty("ModuleInfo", Plane::DeviceTree, kSearchChildren));
            if (!info) {
                toolLog().notice("No ModuleInfo property. Retrying...\n");
                ::usleep(500 * 1000);
                continue;
            }
            const std::string text = info->value();
            toolLog().notice("ModuleInfo \"%{public}s\"\n", text.c_str());
            const size_t at = text.find("s=");
            if (at == std::string::npos) {
                toolLog().error("Failed to parse ModuleInfo property\n");
                return std::string();
            }
            return text.substr(at + 2, 2);
        }
    }();
    return suffix.c_str();
}

const char* controller_chip_name() {
    if (!g_chipName.empty()) return g_chipName.c_str();
    if (transport_id() == kTransportPcie) {
        // The Wi-Fi side names the combined chip (both answers are kept
        // for the process).
        const std::string chipset = wifi_chipset_text(), suffix = module_info_suffix();
        char name[16];
        const int n = std::snprintf(name, sizeof name, "BCM%s%s", chipset.c_str(), suffix.c_str());
        if (!chipset.empty() && !suffix.empty() && n >= 1 && n <= 15) g_chipName = name;
        return g_chipName.empty() ? nullptr : g_chipName.c_str();
    }
    uint16_t manufacturer = 0, sub = 0;
    if (!chipwright_device.is_open) return nullptr;
    if (hci_read_local_version(&manufacturer, nullptr, nullptr, nullptr, &sub, 0) != 0) return nullptr;
    char local[256] = {};
    uint8_t n = 0;
    if (manufacturer == 15 && (sub == 0x2115 || sub == 0x4109)) hci_read_local_name(local, &n, 0);
    const int qmxPlatform = manufacturer == 13 || manufacturer == 76 ? qmx_read_platform() : 1;
    g_chipName = chip_name_for(manufacturer, sub, local, qmxPlatform);
    toolLog().notice("Chip is %{public}s", g_chipName.c_str());
    return g_chipName.c_str();
}

void forget_controller_chip_name() { g_chipName.clear(); }

uint32_t read_device_tree_baud_rate() {
    if (const char* env = std::getenv("BT_BAUDRATE")) return uint32_t(std::strtoul(env, nullptr, 0));
    auto data = entryData("bluetooth", "transport-speed");
    if (!data || data->bytes().size() < 4) return 0;
    uint32_t v = 0;
    std::memcpy(&v, data->bytes().data(), 4);
    toolLog().debug("DeviceTree speed = %d", int(v));
    return v >= 115200 ? v : 0;
}

int read_local_mac_address(uint8_t out[6]) {
    for (const char* entry : {"halyard-bt", "bluetooth"}) {
        auto data = entryData(entry, "local-mac-address");
        if (data && data->bytes().size() >= 6) {
            std::memcpy(out, data->bytes().data(), 6);
            return 0;
        }
    }
    return 6;
}

bool release_allows_local_firmware() {
    const auto release = tessel::devicetraits::stringTrait("ReleaseType");
    return release && (*release == "Vendor" || *release == "Internal");
}

int host_name(char* buffer, size_t size) { return ::gethostname(buffer, size); }

} // namespace chipwright
