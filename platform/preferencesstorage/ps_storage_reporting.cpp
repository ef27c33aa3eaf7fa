#include "platform/preferencesstorage/ps_storage_reporting.h"

namespace tessel::ps {

std::shared_ptr<PSUsageBundleCategory> PSUsageBundleCategory::categoryNamed(std::string name, std::string identifier,
                                                                            const PSUsageBundleAppRef& usageBundleApp) {
    if (identifier.empty()) return nullptr;
    std::shared_ptr<PSUsageBundleCategory> c(new PSUsageBundleCategory());
    c->name_ = std::move(name);
    c->identifier_ = std::move(identifier);
    c->app_ = usageBundleApp;
    return c;
}

PSUsageBundleAppRef PSUsageBundleApp::usageBundleAppForBundleWithSize(std::string bundleIdentifier, double totalSize) {
    if (bundleIdentifier.empty()) return nullptr;
    PSUsageBundleAppRef app(new PSUsageBundleApp());
    app->bundleIdentifier_ = std::move(bundleIdentifier);
    app->totalSize_ = totalSize;
    return app;
}

void PSUsageBundleDetailController::loadView() {
    viewLoaded_ = true;
    editingButtonHidden_ = false;
}

void PSUsageBundleDetailController::setEditingButtonHiddenAnimated(bool hidden, bool) { editingButtonHidden_ = hidden; }

std::vector<PSSpecifierRef> PSUsageBundleDetailController::specifiers() {
    if (specifiers_) return *specifiers_;
    std::vector<PSSpecifierRef> list;
    list.push_back(PSSpecifier::groupSpecifierWithName(app_ ? app_->name() : std::string()));
    auto size = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell("", nullptr, nullptr, nullptr, PSListItemCell);
    size->setProperty(PSUsageSizeKey, static_cast<int64_t>(app_ && app_->totalSize() > 0 ? app_->totalSize() : 0));
    list.push_back(size);
    specifiers_ = list;
    return list;
}

} // namespace tessel::ps
