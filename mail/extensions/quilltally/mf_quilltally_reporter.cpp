#include "mail/extensions/quilltally/mf_quilltally_reporter.h"

#include <cstdio>

#include "platform/foredeck/foredeck_scenes.h"
#include "platform/foundation/gnd_directory_enumerator.h"
#include "platform/log/log.h"
#include "platform/programaid/cp_shared_resources.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.quillon", "Quilltally");
    return l;
}

// A text of the plug-in's table; empty, not the key, when the table lacks it.
std::string localized(const gnd::GndBundle& bundle, const std::string& key) {
    std::string text = bundle.localizedStringForKey(key, kMFQuilltallyStringsTable);
    return text == key ? std::string() : text;
}

} // namespace

MFQuilltallyReporter::MFQuilltallyReporter(std::filesystem::path bundlePath) : bundle_(std::move(bundlePath)) {}

std::filesystem::path MFQuilltallyReporter::mailDataDirectory() {
    return programaid::CPSharedResourcesDirectory() / "Library" / "Mail";
}

std::string MFQuilltallyReporter::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<MFQuilltallyReporter: %p>", static_cast<const void*>(this));
    return text;
}

uint64_t MFQuilltallyReporter::_totalFileSizeAtPath(const std::filesystem::path& path) const {
    uint64_t total = 0;
    gnd::GndEnumerateDirectoryAtURL(
        path,
        [&](const gnd::GndDirectoryItem& item) {
            if (item.fileSize) total += *item.fileSize;
        },
        [this](const std::filesystem::path& url, const std::string& error) {
            logger().error("#Warning %@ couldn't enumerate %@: %@", description(), url.string(), error);
            return true;
        });
    return total;
}

const std::map<std::string, uint64_t>& MFQuilltallyReporter::_categorySizes() {
    if (!categorySizes_)
        categorySizes_ = std::map<std::string, uint64_t>{{kMFQuilltallyGeneralCategory, _totalFileSizeAtPath(mailDataDirectory())}};
    return *categorySizes_;
}

const std::vector<ps::PSUsageBundleAppRef>& MFQuilltallyReporter::_bundleApps() {
    if (bundleApps_) return *bundleApps_;
    bundleApps_.emplace();
    auto app = ps::PSUsageBundleApp::usageBundleAppForBundleWithSize(kMFQuilltallyQuillonBundleIdentifier, 0);
    auto category = ps::PSUsageBundleCategory::categoryNamed(
        localized(bundle_, "MAIL_GENERAL_CATEGORY"),
        kMFQuilltallyGeneralCategory, app);
    uint64_t total = 0;
    for (const auto& [identifier, size] : _categorySizes()) total += size;
    if (app && category) {
        app->setName(localized(bundle_, "MAIL_USAGE_NAME"));
        app->setTotalSize(static_cast<double>(total));
        app->setCategories({category});
        bundleApps_->push_back(app);
    }
    return *bundleApps_;
}

std::vector<ps::PSUsageBundleAppRef> MFQuilltallyReporter::usageBundleApps() { return _bundleApps(); }

bool MFQuilltallyReporter::allowDeletionForCategory(const ps::PSUsageBundleCategoryRef&) { return false; }

ps::PSUsageBundleDetailControllerClass MFQuilltallyReporter::usageDetailControllerClassForUsageBundleApp(
    const ps::PSUsageBundleAppRef&) {
    return [this] { return std::make_unique<MFQuilltallyDetailController>(bundle_); };
}

double MFQuilltallyReporter::sizeForCategory(const ps::PSUsageBundleCategoryRef& category) {
    if (!category) return 0;
    const auto& sizes = _categorySizes();
    auto it = sizes.find(category->identifier());
    return it == sizes.end() ? 0 : static_cast<double>(it->second);
}

// ---- MFQuilltallyDetailController -------------------------------------------------------

void MFQuilltallyDetailController::loadView() {
    PSUsageBundleDetailController::loadView();
    // Nothing here can be deleted.
    setEditingButtonHiddenAnimated(true, false);
}

std::vector<ps::PSSpecifierRef> MFQuilltallyDetailController::specifiers() {
    if (specifiersCache()) return *specifiersCache();
    auto list = PSUsageBundleDetailController::specifiers();
    list.push_back(ps::PSSpecifier::emptyGroupSpecifier());
    auto button = ps::PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
        localized(bundle_, "OPEN_MAIL"), nullptr, nullptr, nullptr,
        ps::PSButtonCell);
    button->setButtonAction([this](ps::PSSpecifier& specifier) { launchMail(specifier); });
    list.push_back(button);
    specifiersCache() = list;
    return list;
}

void MFQuilltallyDetailController::launchMail(ps::PSSpecifier&) {
    foredeck::FDOpenApplicationRequest request;
    request.bundleIdentifier = kMFQuilltallyQuillonBundleIdentifier;
    request.clientProcessDescription = "Quilltally";
    request.options = prim::dict({{foredeck::kOpenApplicationOptionActivateSuspended, 0}});
    foredeck::FDSystemService::sharedInstance().openApplication(request, [](prim::Ref<prim::Error> error) {
        if (error) logger().error("#Warning failed to launch Quillon: %@", error->description());
    });
}

} // namespace tessel::quillon
