// ProfilePolicy stand-in: the platform's managed-configuration service as
// the Wi-Fi daemon uses it. The shared profile connection answers whether
// Wi-Fi network whitelisting is enforced and lists the installed profiles
// with their payloads; a change of the effective settings is posted as
// PPEffectiveSettingsChangedNotification in the process's default
// notification centre, on the thread that made it. Managed defaults are
// the property list at managedGlobalPreferencesPath().
// What is installed is what the process was told (tests, tools) through
// `profiles::`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessel::profilepolicy {

inline constexpr const char* PPEffectiveSettingsChangedNotification = "PPEffectiveSettingsChangedNotification";

struct PPPayload {
    std::string UUID;
};

struct PPProfile {
    std::string identifier;
    std::vector<PPPayload> payloads;
    // The filter flags that list this profile (any bit in common).
    uint32_t filterFlags = 0;
};

class PPProfileConnection {
public:
    // Null while the service is missing.
    static PPProfileConnection* sharedConnection();

    bool isWiFiWhitelistingEnforced() const;
    // The profiles that share a bit with `flags`; nullopt when none is.
    std::optional<std::vector<PPProfile>> installedProfilesWithFilterFlags(uint32_t flags) const;
    // Queues a configuration profile for the user to accept in Settings;
    // false with `error` set for empty data or one that is not a property
    // list.
    bool queueFileDataForAcceptance(const std::vector<uint8_t>& data, const std::string& fileName,
                                    std::string* error = nullptr);
    // The mail accounts (by identifier, in the order given) that the mail
    // sheet of `bundleID` may offer, for that source-account-management
    // value. No profile here restricts the mail sheet, so every account
    // passes.
    std::vector<std::string> filteredMailSheetAccountIdentifiers(const std::vector<std::string>& accountIdentifiers,
                                                                 const std::optional<std::string>& bundleID,
                                                                 int64_t sourceAccountManagement) const;

private:
    PPProfileConnection() = default;
};

// "Library/Managed Preferences/mobile/.GlobalPreferences.plist" under TESSEL_ROOT.
std::filesystem::path managedGlobalPreferencesPath();

namespace profiles {
void setAvailable(bool available);
// Each posts the settings notification, changed or not.
void setWiFiWhitelistingEnforced(bool enforced);
void installProfile(PPProfile profile);
void removeProfile(const std::string& identifier);
// The profiles queued for acceptance, in order: file name and bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> queuedProfiles();
// Back to an available service without profiles, whitelisting off (no notification).
void reset();
} // namespace profiles

} // namespace tessel::profilepolicy
