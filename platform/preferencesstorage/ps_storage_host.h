// The storage pages of the settings application, as far as they use a
// storage-usage plug-in: the host loads the plug-in bundle by path, asks its
// principal class for the usage entries and the sizes of their categories,
// whether a category may be deleted, and opens each entry's detail page;
// what comes back is recorded as a report.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/preferencesstorage/ps_storage_reporting.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::ps {

inline constexpr const char* kPSStorageHostErrorDomain = "com.corvex.Preferences.storage";
enum PSStorageHostError : int64_t {
    kPSStorageHostErrorNotLoaded = 1, // no library, or it does not open
    kPSStorageHostErrorNoPrincipal = 2,
};

// What the pages showed of one plug-in.
struct PSStorageUsageReport {
    struct Category {
        std::string identifier;
        std::string name;
        double size = 0;
        bool allowsDeletion = false;
    };
    struct Row {
        std::string name;
        int64_t cellType = PSNoCell;
        bool hasButtonAction = false;
    };
    struct App {
        std::string bundleIdentifier;
        std::string name;
        double totalSize = 0;
        std::vector<Category> categories;
        // The detail page, when the plug-in names a class for it.
        bool hasDetailPage = false;
        bool editingButtonHidden = false;
        std::vector<Row> detailRows;
    };
    std::vector<App> apps;

    // As a property list: {"apps": [{bundleIdentifier, name, totalSize,
    // categories: [...], detailRows: [...]}]}.
    prim::Ref<prim::Dictionary> dictionary() const;
};

class PSStorageUsageHost {
public:
    // Loads <bundle>/<bundle's name without ".bundle"> and makes its
    // principal class.
    static prim::Result<std::shared_ptr<PSStorageUsageHost>> loadBundle(const std::filesystem::path& bundle);

    PSStorageReporting& reporter() { return *reporter_; }
    const std::filesystem::path& bundlePath() const { return bundle_; }

    // Walks the plug-in as the storage pages do: entries, their categories'
    // sizes and deletion, and each entry's detail page (made, view loaded,
    // specifiers read).
    PSStorageUsageReport report();

    // The detail page of an entry, made and loaded; none when the plug-in
    // names no class.
    std::unique_ptr<PSUsageBundleDetailController> detailControllerForApp(const PSUsageBundleAppRef& app);
    // Taps the button row titled `title`; false when there is none.
    static bool tapButton(PSUsageBundleDetailController& controller, const std::string& title);

private:
    PSStorageUsageHost(std::filesystem::path bundle, std::unique_ptr<PSStorageReporting> reporter)
        : bundle_(std::move(bundle)), reporter_(std::move(reporter)) {}
    std::filesystem::path bundle_;
    std::unique_ptr<PSStorageReporting> reporter_;
};

} // namespace tessel::ps
