// A storage-usage plug-in for the host's tests, built three ways: a whole
// reporter (STORAGE_TEST_WHOLE), one whose principal function makes nothing
// (STORAGE_TEST_NULL), and one without the principal function.
#include "platform/preferencesstorage/ps_storage_reporting.h"

namespace {

using namespace tessel::ps;

// A page with a button row of its own that hides the editing button.
class ButtonPage : public PSUsageBundleDetailController {
public:
    std::vector<PSSpecifierRef> specifiers() override {
        if (specifiersCache()) return *specifiersCache();
        auto rows = PSUsageBundleDetailController::specifiers();
        auto button = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell("Hide Editing", nullptr, nullptr, nullptr,
                                                                           PSButtonCell);
        button->setButtonAction([this](PSSpecifier&) { setEditingButtonHiddenAnimated(true, true); });
        rows.push_back(button);
        auto notAButton = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell("Not A Button", nullptr, nullptr,
                                                                               nullptr, PSListItemCell);
        notAButton->setButtonAction([this](PSSpecifier&) { setEditingButtonHiddenAnimated(true, true); });
        rows.push_back(notAButton);
        rows.push_back(PSSpecifier::preferenceSpecifierNamedSetGetDetailCell("No Action", nullptr, nullptr, nullptr,
                                                                           PSButtonCell));
        specifiersCache() = rows;
        return rows;
    }
};

class Reporter : public PSStorageReporting {
public:
    explicit Reporter(std::string) {}
    std::vector<PSUsageBundleAppRef> usageBundleApps() override {
        auto one = PSUsageBundleApp::usageBundleAppForBundleWithSize("com.corvex.test.one", 4096);
        one->setName("One");
        one->setCategories({PSUsageBundleCategory::categoryNamed("Documents", "docs", one), nullptr,
                            PSUsageBundleCategory::categoryNamed("Cache", "cache", one)});
        auto two = PSUsageBundleApp::usageBundleAppForBundleWithSize("com.corvex.test.two", -1);
        two->setName("Two");
        return {one, nullptr, two};
    }
    bool allowDeletionForCategory(const PSUsageBundleCategoryRef& category) override {
        return category->identifier() == "cache";
    }
    PSUsageBundleDetailControllerClass usageDetailControllerClassForUsageBundleApp(const PSUsageBundleAppRef& app) override {
        if (app->bundleIdentifier() != "com.corvex.test.one") return nullptr;
        return [] { return std::make_unique<ButtonPage>(); };
    }
    double sizeForCategory(const PSUsageBundleCategoryRef& category) override {
        return category->identifier() == "docs" ? 1000 : 24;
    }
};

} // namespace

#if defined(STORAGE_TEST_WHOLE)
PS_STORAGE_REPORTING_PRINCIPAL_CLASS(Reporter)
#elif defined(STORAGE_TEST_NULL)
extern "C" __attribute__((visibility("default"))) tessel::ps::PSStorageReporting*
PSStorageReportingCreatePrincipal(const char*) {
    return nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) int StorageTestSomethingElse() { return 0; }
#endif
