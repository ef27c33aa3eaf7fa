// Preferences' storage reporting: what a storage-usage plug-in of the
// settings application gives its storage pages. A plug-in reports usage
// entries (an application with its total size and its categories), the
// size of each category, whether a category may be deleted, and the class
// of the detail page of an entry.
//
// A plug-in is a bundle directory <Name>.bundle holding the shared library
// <Name>, which exports its principal class as
//   PS_STORAGE_REPORTING_PRINCIPAL_CLASS(MyReporter)
// and its strings tables as <bundle>/<table>.d/*.plist (see GndBundle).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/preferencesui/ps_list_controller.h"

namespace tessel::ps {

class PSUsageBundleApp;
using PSUsageBundleAppRef = std::shared_ptr<PSUsageBundleApp>;

// One category of an entry's usage.
class PSUsageBundleCategory {
public:
    // None without an identifier.
    static std::shared_ptr<PSUsageBundleCategory> categoryNamed(std::string name, std::string identifier,
                                                                 const PSUsageBundleAppRef& usageBundleApp);
    const std::string& name() const { return name_; }
    const std::string& identifier() const { return identifier_; }
    PSUsageBundleAppRef usageBundleApp() const { return app_.lock(); }

private:
    PSUsageBundleCategory() = default;
    std::string name_;
    std::string identifier_;
    std::weak_ptr<PSUsageBundleApp> app_;
};
using PSUsageBundleCategoryRef = std::shared_ptr<PSUsageBundleCategory>;

// One usage entry: an application by its bundle identifier.
class PSUsageBundleApp {
public:
    // None without a bundle identifier.
    static PSUsageBundleAppRef usageBundleAppForBundleWithSize(std::string bundleIdentifier, double totalSize);

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    double totalSize() const { return totalSize_; }
    void setTotalSize(double size) { totalSize_ = size; }
    const std::vector<PSUsageBundleCategoryRef>& categories() const { return categories_; }
    void setCategories(std::vector<PSUsageBundleCategoryRef> categories) { categories_ = std::move(categories); }

private:
    PSUsageBundleApp() = default;
    std::string bundleIdentifier_;
    std::string name_;
    double totalSize_ = 0;
    std::vector<PSUsageBundleCategoryRef> categories_;
};

// The detail page of a usage entry. Its own specifiers name the entry and
// its size; a subclass adds rows of its own.
class PSUsageBundleDetailController {
public:
    virtual ~PSUsageBundleDetailController() = default;

    void setUsageBundleApp(PSUsageBundleAppRef app) { app_ = std::move(app); }
    const PSUsageBundleAppRef& usageBundleApp() const { return app_; }

    // Shows the page with its editing button.
    virtual void loadView();
    bool isViewLoaded() const { return viewLoaded_; }
    void setEditingButtonHiddenAnimated(bool hidden, bool animated);
    bool isEditingButtonHidden() const { return editingButtonHidden_; }

    // Built once, kept in specifiersCache(): a group named after the entry
    // with one row of its total size ("usageSize", whole bytes).
    virtual std::vector<PSSpecifierRef> specifiers();

protected:
    std::optional<std::vector<PSSpecifierRef>>& specifiersCache() { return specifiers_; }

private:
    PSUsageBundleAppRef app_;
    bool viewLoaded_ = false;
    bool editingButtonHidden_ = false;
    std::optional<std::vector<PSSpecifierRef>> specifiers_;
};

inline constexpr const char* PSUsageSizeKey = "usageSize";

using PSUsageBundleDetailControllerClass = std::function<std::unique_ptr<PSUsageBundleDetailController>()>;

// What a storage-usage plug-in's principal class answers.
class PSStorageReporting {
public:
    virtual ~PSStorageReporting() = default;
    virtual std::vector<PSUsageBundleAppRef> usageBundleApps() = 0;
    virtual bool allowDeletionForCategory(const PSUsageBundleCategoryRef& category) = 0;
    virtual PSUsageBundleDetailControllerClass usageDetailControllerClassForUsageBundleApp(
        const PSUsageBundleAppRef& app) = 0;
    virtual double sizeForCategory(const PSUsageBundleCategoryRef& category) = 0;
};

// The symbol the host looks up in a plug-in's library; it makes the
// principal class for the bundle at `bundlePath`.
inline constexpr const char* kPSStorageReportingPrincipalSymbol = "PSStorageReportingCreatePrincipal";
using PSStorageReportingPrincipalFunction = PSStorageReporting* (*)(const char* bundlePath);

} // namespace tessel::ps

#define PS_STORAGE_REPORTING_PRINCIPAL_CLASS(Class)                                                      \
    extern "C" __attribute__((visibility("default"))) tessel::ps::PSStorageReporting*                   \
    PSStorageReportingCreatePrincipal(const char* bundlePath) {                                          \
        return new Class(bundlePath ? bundlePath : "");                                                  \
    }
