// LaunchRegistry stand-in: the installed applications and their names as
// shown to the user, from one property list under TESSEL_ROOT.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::launchregistry {

struct ApplicationRecord {
    std::string bundleIdentifier;
    std::optional<std::string> localizedName; // none when the application has no display name
};

// Library/LaunchRegistry/Applications.plist: {bundle identifier: {"LocalizedName": name}}.
std::filesystem::path registryPath();

// The record of an installed application; none when it is not installed
// or the registry cannot be read.
std::optional<ApplicationRecord> applicationRecordForIdentifier(std::string_view bundleId);
bool isApplicationInstalled(std::string_view bundleId);

// The application workspace: opens a file URL with an installed
// application. The stand-in has no applications to run, so an open is
// recorded for the application (openedURLs); false when the application is
// not installed or the URL is not a file URL.
bool openURLWithApplication(const std::string& fileURL, std::string_view bundleId);
struct OpenedURL {
    std::string url;
    std::string bundleIdentifier;
};
std::vector<OpenedURL> openedURLs();
// Opens a URL with the application that handles its scheme (a problem
// report link, for one). Recorded like the opens above, with an empty
// bundle identifier; false when the text is not a URL (scheme, ':', then
// printable characters without spaces).
bool openURL(const std::string& url);
void clearOpenedURLs();

// The device's identifier for vendor (36-character UUID text, upper case),
// kept in Library/LaunchRegistry/IdentifierForVendor: made on first use and
// the same afterwards. None when it can neither be read nor made.
std::optional<std::string> deviceIdentifierForVendor();
std::filesystem::path identifierForVendorPath();

// For tests and tools: installs (or replaces) an application, and removes one.
bool installApplication(std::string_view bundleId, const std::optional<std::string>& localizedName);
bool uninstallApplication(std::string_view bundleId);

} // namespace tessel::launchregistry
