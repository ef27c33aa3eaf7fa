// The storage pages' host over test plug-in bundles: loading and its two
// errors, what a report walks and records, and button rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/preferencesstorage/ps_storage_host.h"

namespace tessel::ps {
namespace {

namespace fs = std::filesystem;

fs::path bundle(const char* kind) { return fs::path(TESSEL_STORAGE_TEST_BUNDLES) / (std::string("Storage") + kind + ".bundle"); }

TEST(PSStorageUsageHostTest, ABundleLoadsOnlyWithALibraryThatMakesItsPrincipalClass) {
    struct Case {
        const char* name;
        fs::path path;
        int64_t code; // 0: loads
    } cases[] = {
        {"whole", bundle("Whole"), 0},
        {"no such bundle", bundle("Missing"), kPSStorageHostErrorNotLoaded},
        {"a library named after another bundle", fs::path(TESSEL_STORAGE_TEST_BUNDLES) / "StorageWhole.bundle" / "..",
         kPSStorageHostErrorNotLoaded},
        {"no principal function", bundle("None"), kPSStorageHostErrorNoPrincipal},
        {"a principal function that makes nothing", bundle("Null"), kPSStorageHostErrorNoPrincipal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = PSStorageUsageHost::loadBundle(c.path);
        EXPECT_EQ(bool(host), c.code == 0);
        if (host) {
            EXPECT_EQ((*host)->bundlePath(), c.path);
            continue;
        }
        EXPECT_EQ(host.error()->domain(), kPSStorageHostErrorDomain);
        EXPECT_EQ(host.error()->code(), c.code);
    }
}

TEST(PSStorageUsageHostTest, AReportWalksEveryEntryAndItsDetailPage) {
    auto host = PSStorageUsageHost::loadBundle(bundle("Whole"));
    ASSERT_TRUE(host) << host.error()->description();
    const PSStorageUsageReport report = (*host)->report();
    ASSERT_EQ(report.apps.size(), 2u) << "an entry that is none is left out";

    const auto& one = report.apps[0];
    EXPECT_EQ(one.bundleIdentifier, "com.corvex.test.one");
    EXPECT_EQ(one.name, "One");
    EXPECT_EQ(one.totalSize, 4096);
    ASSERT_EQ(one.categories.size(), 2u) << "a category that is none is left out";
    EXPECT_EQ(one.categories[0].identifier, "docs");
    EXPECT_EQ(one.categories[0].name, "Documents");
    EXPECT_EQ(one.categories[0].size, 1000);
    EXPECT_FALSE(one.categories[0].allowsDeletion);
    EXPECT_EQ(one.categories[1].identifier, "cache");
    EXPECT_EQ(one.categories[1].size, 24);
    EXPECT_TRUE(one.categories[1].allowsDeletion);
    EXPECT_TRUE(one.hasDetailPage);
    EXPECT_FALSE(one.editingButtonHidden) << "a loaded page shows its editing button";
    ASSERT_EQ(one.detailRows.size(), 5u);
    EXPECT_EQ(one.detailRows[0].name, "One");
    EXPECT_EQ(one.detailRows[0].cellType, PSGroupCell);
    EXPECT_EQ(one.detailRows[2].name, "Hide Editing");
    EXPECT_TRUE(one.detailRows[2].hasButtonAction);
    EXPECT_TRUE(one.detailRows[3].hasButtonAction) << "a list row holding an action";
    EXPECT_FALSE(one.detailRows[4].hasButtonAction);

    const auto& two = report.apps[1];
    EXPECT_EQ(two.bundleIdentifier, "com.corvex.test.two");
    EXPECT_TRUE(two.categories.empty());
    EXPECT_FALSE(two.hasDetailPage);
    EXPECT_TRUE(two.detailRows.empty());

    // The property list carries the same.
    auto d = report.dictionary();
    auto apps = d->get<prim::Array>("apps");
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 2u);
    auto first = prim::cast<prim::Dictionary>(apps->at(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getString("bundleIdentifier"), std::optional<std::string>("com.corvex.test.one"));
    EXPECT_EQ(first->getBool("hasDetailPage"), true);
    auto categories = first->get<prim::Array>("categories");
    ASSERT_TRUE(categories);
    ASSERT_EQ(categories->size(), 2u);
    EXPECT_EQ(prim::cast<prim::Dictionary>(categories->at(1))->getBool("allowsDeletion"), true);
    EXPECT_EQ(first->get<prim::Array>("detailRows")->size(), 5u);
}

TEST(PSStorageUsageHostTest, TheDetailPageShowsTheEntrysSizeAndOnlyButtonsWithActionsAreTapped) {
    auto host = PSStorageUsageHost::loadBundle(bundle("Whole"));
    ASSERT_TRUE(host);
    auto apps = (*host)->reporter().usageBundleApps();
    auto page = (*host)->detailControllerForApp(apps[0]);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isViewLoaded());
    EXPECT_EQ(page->usageBundleApp(), apps[0]);
    auto rows = page->specifiers();
    EXPECT_EQ(rows[1]->intPropertyForKey(PSUsageSizeKey, -1), 4096);
    EXPECT_EQ(page->specifiers()[1], rows[1]) << "built once";

    EXPECT_FALSE(PSStorageUsageHost::tapButton(*page, "Not A Button"));
    EXPECT_FALSE(PSStorageUsageHost::tapButton(*page, "No Action"));
    EXPECT_FALSE(PSStorageUsageHost::tapButton(*page, "Missing"));
    EXPECT_FALSE(page->isEditingButtonHidden());
    EXPECT_TRUE(PSStorageUsageHost::tapButton(*page, "Hide Editing"));
    EXPECT_TRUE(page->isEditingButtonHidden());

    EXPECT_FALSE((*host)->detailControllerForApp(apps[2])) << "no page named for it";
}

TEST(PSUsageBundleTest, EntriesAndCategoriesNeedIdentifiersAndANegativeSizeShowsAsNone) {
    EXPECT_FALSE(PSUsageBundleApp::usageBundleAppForBundleWithSize("", 10));
    auto app = PSUsageBundleApp::usageBundleAppForBundleWithSize("com.corvex.test", -5);
    ASSERT_TRUE(app);
    EXPECT_FALSE(PSUsageBundleCategory::categoryNamed("Name", "", app));
    auto category = PSUsageBundleCategory::categoryNamed("Name", "id", app);
    ASSERT_TRUE(category);
    EXPECT_EQ(category->usageBundleApp(), app);
    PSUsageBundleDetailController page;
    page.setUsageBundleApp(app);
    EXPECT_EQ(page.specifiers()[1]->intPropertyForKey(PSUsageSizeKey, -1), 0);
    EXPECT_EQ(page.specifiers()[1], page.specifiers()[1]) << "built once";
    // Loading the view shows the editing button, however it was before.
    page.setEditingButtonHiddenAnimated(true, false);
    page.loadView();
    EXPECT_FALSE(page.isEditingButtonHidden());
    PSUsageBundleDetailController empty;
    EXPECT_EQ(empty.specifiers()[0]->name(), "") << "no entry: an unnamed group";
}

} // namespace
} // namespace tessel::ps
