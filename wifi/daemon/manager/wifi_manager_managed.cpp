#include "wifi/daemon/manager/wifi_manager_managed.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "wifi/daemon/manager/wifi_logging_file.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {
constexpr const char* kFn = "__WiFiManagerLoadDeviceSettings";
} // namespace

std::filesystem::path WiFiManagerManagedDeviceSettingsPath() {
    return tessel::paths::resolve("private/var/Managed Preferences/mobile/com.corvex.skeind.configure.plist");
}

prim::Dictionary* WiFiManagerParseManagedDeviceSettings(const uint8_t* bytes, size_t size, bool* notDictionary) {
    if (notDictionary) *notDictionary = false;
    if (!bytes || !size) return nullptr;
    auto parsed = prim::readPlist(std::span<const uint8_t>(bytes, size));
    if (!parsed) return nullptr;
    auto dict = prim::cast<prim::Dictionary>(*parsed);
    if (!dict) {
        if (notDictionary) *notDictionary = true;
        return nullptr;
    }
    return dict.detach();
}

void __WiFiManagerLoadManagedProfiles(WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", "__WiFiManagerLoadManagedProfiles");
        return;
    }
    // Every load ends by re-reading the debug profile, whatever it found.
    struct DebugProfileReload {
        WiFiManager* m;
        ~DebugProfileReload() { WiFiLoggingLoadDebugSettings(m); }
    } reload{m};
    const auto path = WiFiManagerManagedDeviceSettingsPath();
    std::ifstream in(path, std::fstream::binary);
    Ref<prim::Dictionary> profile;
    if (!in) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to open %s\n", kFn, path.c_str());
    } else {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool notDictionary = false;
        profile = Ref<prim::Dictionary>::adopt(
            WiFiManagerParseManagedDeviceSettings(bytes.data(), bytes.size(), &notDictionary));
        if (notDictionary) WiFiLoggingPrint(kWiFiLogNotice, "%s: unknown property format.\n", kFn);
    }
    if (profile) {
        if (m->deviceOverrides && m->deviceOverrides->isEqual(*profile)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: user profile already applied.\n", kFn);
            return;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: received user profile: %@\n", kFn, profile.get());
        m->deviceOverrides = profile;
        WiFiManagerSendDeviceManagerCommand(m, 39);
        return;
    }
    // No usable profile: what was applied is withdrawn.
    if (m->deviceOverrides) {
        m->deviceOverrides = nullptr;
        WiFiManagerSendDeviceManagerCommand(m, 39);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no device setting override found.\n", kFn);
    }
}
