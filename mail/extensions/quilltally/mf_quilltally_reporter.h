// Quilltally, the settings application's storage-usage plug-in for mail:
// one usage entry for the mail application with one category, the size of
// the mail data directory measured on the spot (the application is not
// asked), never deletable; its detail page adds a button that opens mail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_bundle.h"
#include "platform/preferencesstorage/ps_storage_reporting.h"

namespace tessel::quillon {

inline constexpr const char* kMFQuilltallyGeneralCategory = "MFQuilltallyGeneralCategory";
inline constexpr const char* kMFQuilltallyStringsTable = "Quilltally";
// The mail application, as the system opens it (the application's own
// constant lives in its shell, which a settings plug-in does not load).
inline constexpr const char* kMFQuilltallyQuillonBundleIdentifier = "com.corvex.quillon";

class MFQuilltallyReporter final : public ps::PSStorageReporting {
public:
    explicit MFQuilltallyReporter(std::filesystem::path bundlePath);

    std::vector<ps::PSUsageBundleAppRef> usageBundleApps() override;
    bool allowDeletionForCategory(const ps::PSUsageBundleCategoryRef& category) override;
    ps::PSUsageBundleDetailControllerClass usageDetailControllerClassForUsageBundleApp(
        const ps::PSUsageBundleAppRef& app) override;
    double sizeForCategory(const ps::PSUsageBundleCategoryRef& category) override;

    // Measured once per reporter.
    const std::map<std::string, uint64_t>& _categorySizes();
    const std::vector<ps::PSUsageBundleAppRef>& _bundleApps();
    // The sum of the sizes of the files below `path` that can be read; 0
    // for an empty, missing or unreadable tree.
    uint64_t _totalFileSizeAtPath(const std::filesystem::path& path) const;

    // "<shared resources>/Library/Mail".
    static std::filesystem::path mailDataDirectory();
    std::string description() const;

private:
    gnd::GndBundle bundle_;
    std::optional<std::map<std::string, uint64_t>> categorySizes_;
    std::optional<std::vector<ps::PSUsageBundleAppRef>> bundleApps_;
};

class MFQuilltallyDetailController final : public ps::PSUsageBundleDetailController {
public:
    explicit MFQuilltallyDetailController(const gnd::GndBundle& bundle) : bundle_(bundle) {}

    void loadView() override;
    std::vector<ps::PSSpecifierRef> specifiers() override;
    // Opens the mail application in the foreground.
    void launchMail(ps::PSSpecifier& specifier);

private:
    const gnd::GndBundle& bundle_;
};

} // namespace tessel::quillon
