#include "platform/preferencesstorage/ps_storage_host.h"

#include <dlfcn.h>

namespace tessel::ps {

namespace {

prim::Ref<prim::Error> hostError(int64_t code, std::string why) {
    return prim::makeError(kPSStorageHostErrorDomain, code, std::move(why));
}

} // namespace

prim::Result<std::shared_ptr<PSStorageUsageHost>> PSStorageUsageHost::loadBundle(const std::filesystem::path& bundle) {
    const std::filesystem::path library = bundle / bundle.stem();
    // The plug-in stays loaded for the life of the process, as the
    // settings application keeps its bundles.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return hostError(kPSStorageHostErrorNotLoaded, why ? why : library.string() + " does not open");
    }
    auto make = reinterpret_cast<PSStorageReportingPrincipalFunction>(::dlsym(handle, kPSStorageReportingPrincipalSymbol));
    if (!make) return hostError(kPSStorageHostErrorNoPrincipal, library.string() + " has no principal class");
    std::unique_ptr<PSStorageReporting> reporter(make(bundle.c_str()));
    if (!reporter) return hostError(kPSStorageHostErrorNoPrincipal, library.string() + " made no principal class");
    return std::shared_ptr<PSStorageUsageHost>(new PSStorageUsageHost(bundle, std::move(reporter)));
}

std::unique_ptr<PSUsageBundleDetailController> PSStorageUsageHost::detailControllerForApp(const PSUsageBundleAppRef& app) {
    auto make = reporter_->usageDetailControllerClassForUsageBundleApp(app);
    auto controller = make ? make() : nullptr;
    if (!controller) return nullptr;
    controller->setUsageBundleApp(app);
    controller->loadView();
    return controller;
}

bool PSStorageUsageHost::tapButton(PSUsageBundleDetailController& controller, const std::string& title) {
    for (const auto& s : controller.specifiers()) {
        if (s->cellType() != PSButtonCell || s->name() != title || !s->hasButtonAction()) continue;
        s->performButtonAction();
        return true;
    }
    return false;
}

PSStorageUsageReport PSStorageUsageHost::report() {
    PSStorageUsageReport report;
    for (const auto& app : reporter_->usageBundleApps()) {
        if (!app) continue;
        PSStorageUsageReport::App entry;
        entry.bundleIdentifier = app->bundleIdentifier();
        entry.name = app->name();
        entry.totalSize = app->totalSize();
        for (const auto& category : app->categories())
            if (category)
                entry.categories.push_back({category->identifier(), category->name(), reporter_->sizeForCategory(category),
                                            reporter_->allowDeletionForCategory(category)});
        if (auto detail = detailControllerForApp(app)) {
            entry.hasDetailPage = true;
            entry.editingButtonHidden = detail->isEditingButtonHidden();
            for (const auto& s : detail->specifiers())
                entry.detailRows.push_back({s->name(), s->cellType(), s->hasButtonAction()});
        }
        report.apps.push_back(std::move(entry));
    }
    return report;
}

prim::Ref<prim::Dictionary> PSStorageUsageReport::dictionary() const {
    auto apps = prim::Array::make();
    for (const auto& app : this->apps) {
        auto categories = prim::Array::make();
        for (const auto& c : app.categories)
            categories->append(prim::dict({{"identifier", c.identifier},
                                           {"name", c.name},
                                           {"size", c.size},
                                           {"allowsDeletion", c.allowsDeletion}}));
        auto rows = prim::Array::make();
        for (const auto& r : app.detailRows)
            rows->append(prim::dict({{"name", r.name}, {"cellType", r.cellType}, {"hasButtonAction", r.hasButtonAction}}));
        apps->append(prim::dict({{"bundleIdentifier", app.bundleIdentifier},
                                 {"name", app.name},
                                 {"totalSize", app.totalSize},
                                 {"categories", categories},
                                 {"hasDetailPage", app.hasDetailPage},
                                 {"editingButtonHidden", app.editingButtonHidden},
                                 {"detailRows", rows}}));
    }
    return prim::dict({{"apps", apps}});
}

} // namespace tessel::ps
