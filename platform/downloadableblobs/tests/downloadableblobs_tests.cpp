#include "platform/downloadableblobs/downloadableblobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

namespace prim = tessel::prim;
namespace dl = tessel::downloadableblobs;

namespace {

constexpr const char* kType = "com.corvex.DownloadableBlobs.Tests";

prim::Ref<prim::Dictionary> entry(int64_t version, int64_t state, const char* folder, int64_t compat = 1) {
    return prim::dict({{"attributes", prim::dict({{"DLAttributeCompatibilityVersion", compat},
                                                 {"DLAttributeContentVersion", version}})},
                       {"state", state},
                       {"folder", folder}});
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::vector<dl::DLAssetPtr> query() {
    dl::DLAssetQuery q(kType);
    q.setQueriesLocalAssetInformationOnly(true);
    prim::Ref<prim::Error> error;
    auto r = q.runQueryAndReturnError(&error);
    EXPECT_TRUE(r) << (error ? error->description() : "");
    return r.value_or(std::vector<dl::DLAssetPtr>{});
}

// Downloads the asset and waits, bounded, for its completion.
bool downloaded(const dl::DLAssetPtr& asset) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    asset->setProgressHandler([done](const prim::Dictionary& p, const prim::Error*) {
        if (p.getString(dl::kDLStateOperation) == dl::kDLOperationCompleted) *done = true;
    });
    asset->beginDownloadWithOptions(nullptr);
    return tessel::testing::waitFor([done] { return done->load(); });
}

class Blobs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dl::removeCatalog(kType));
        std::error_code ec;
        std::filesystem::remove_all(*dl::assetTypeDirectory(kType), ec);
    }
};

} // namespace

TEST_F(Blobs, NoCatalogIsError21AndADamagedOneAnotherError) {
    dl::DLAssetQuery q(kType);
    prim::Ref<prim::Error> error;
    EXPECT_FALSE(q.runQueryAndReturnError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), dl::kErrorNoAssetInformation);
    writeFile(*dl::assetTypeDirectory(kType) / "catalog.plist", "not a plist");
    error = nullptr;
    EXPECT_FALSE(q.runQueryAndReturnError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), dl::kErrorBadCatalog);
    EXPECT_FALSE(dl::DLAssetQuery("../escape").runQueryAndReturnError(&error));
}

TEST_F(Blobs, CatalogEntriesOfTheWrongFormAreSkipped) {
    auto assets = prim::array({entry(3, 1, "v3"), prim::str("junk"), prim::dict({{"state", 1}}),
                               entry(4, 1, "../../etc"), entry(5, 0, "v5"), entry(6, 1, "server")});
    ASSERT_TRUE(dl::writeCatalog(kType, *assets));
    auto found = query();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->attributes()->getInt("DLAttributeContentVersion"), 3);
    EXPECT_EQ(found[0]->state(), 1);
    EXPECT_EQ(found[0]->localURL(), *dl::assetTypeDirectory(kType) / "v3");
    EXPECT_EQ(found[1]->localURL(), std::nullopt) << "not installed";
    EXPECT_FALSE(dl::parseCatalog("<plist><array/></plist>", kType));
}

TEST_F(Blobs, DownloadInstallsFromTheServerAndPosts) {
    const auto dir = *dl::assetTypeDirectory(kType);
    writeFile(dir / "server" / "v7" / "wifiBehavior.plist", "<plist><dict/></plist>");
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({entry(7, 0, "v7"), entry(8, 0, "v8")})));
    std::atomic<int> installed{0};
    int token = 0;
    ASSERT_EQ(tessel::notify::registerDispatch(std::string(kType) + ".new-asset-installed", &token,
                                               tessel::dispatch::Queue::global(), [&](int) { ++installed; }),
              tessel::notify::kOK);
    auto found = query();
    ASSERT_EQ(found.size(), 2u);
    std::mutex lock;
    std::vector<std::string> seen;
    bool failed = false;
    for (auto& asset : found)
        asset->setProgressHandler([&](const prim::Dictionary& progress, const prim::Error* error) {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back(progress.getString(dl::kDLStateOperation).value_or(""));
            if (error) failed = true;
        });
    found[0]->beginDownloadWithOptions(nullptr);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return installed.load() == 1; }));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(seen.back(), dl::kDLOperationCompleted);
    }
    auto after = query();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]->state(), dl::kStateInstalled);
    EXPECT_TRUE(std::filesystem::exists(*after[0]->localURL() / "wifiBehavior.plist"));

    // Not on the server: an error, nothing installed.
    found[1]->beginDownloadWithOptions(nullptr);
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return failed;
    }));
    EXPECT_EQ(query()[1]->state(), 0);

    // Purge removes the files and the entry; purging it again fails.
    std::atomic<int> purged{0};
    std::atomic<int> purgeErrors{0};
    after[0]->purge([&](const prim::Error* e) { e ? ++purgeErrors : ++purged; });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return purged.load() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(dir / "v7"));
    EXPECT_EQ(query().size(), 1u);
    after[1]->purge([&](const prim::Error* e) { e ? ++purgeErrors : ++purged; });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return purgeErrors.load() == 1; }));
    (void)tessel::notify::cancel(token);
}

TEST_F(Blobs, TheTestServerIsAFolderOfTheType) {
    const auto dir = *dl::assetTypeDirectory(kType);
    EXPECT_FALSE(dl::DLSetAssetServerURLForAssetType("https://example.com/x", kType));
    EXPECT_FALSE(dl::DLSetAssetServerURLForAssetType("file:../x", kType));
    ASSERT_TRUE(dl::DLSetAssetServerURLForAssetType("file:staging", kType));
    writeFile(dir / "staging" / "v9" / "wifiBehavior.plist", "<plist><dict/></plist>");
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({entry(9, 0, "v9")})));
    auto found = query();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(downloaded(found[0]));
    EXPECT_TRUE(std::filesystem::exists(dir / "v9" / "wifiBehavior.plist"));
    ASSERT_TRUE(dl::DLSetAssetServerURLForAssetType("file:server", kType));
}

TEST_F(Blobs, ADownloadReplacesWhatWasInstalledAndCatalogWritesArePosted) {
    std::atomic<int> updates{0};
    int token = 0;
    ASSERT_EQ(tessel::notify::registerDispatch(std::string(kType) + ".cached-metadata-updated", &token,
                                               tessel::dispatch::Queue::global(), [&](int) { ++updates; }),
              tessel::notify::kOK);
    const auto dir = *dl::assetTypeDirectory(kType);
    writeFile(dir / "server" / "v7" / "new.plist", "<plist><dict/></plist>");
    // What an earlier install of the asset left behind.
    writeFile(dir / "v7" / "stale.plist", "<plist><dict/></plist>");
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({entry(7, 0, "v7"), entry(8, 1, "")})));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return updates.load() == 1; })) << "the catalog write is posted";

    auto found = query();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1]->localURL(), std::nullopt) << "installed, but naming no folder";
    ASSERT_TRUE(downloaded(found[0]));
    EXPECT_TRUE(std::filesystem::exists(dir / "v7" / "new.plist"));
    EXPECT_FALSE(std::filesystem::exists(dir / "v7" / "stale.plist"));

    // An entry without a folder has nothing to download or purge.
    std::mutex lock;
    std::vector<int64_t> codes;
    found[1]->setProgressHandler([&](const prim::Dictionary&, const prim::Error* e) {
        std::lock_guard<std::mutex> g(lock);
        if (e) codes.push_back(e->code());
    });
    found[1]->beginDownloadWithOptions(nullptr);
    found[1]->purge([&](const prim::Error* e) {
        std::lock_guard<std::mutex> g(lock);
        codes.push_back(e ? e->code() : 0);
    });
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return codes.size() == 2;
    }));
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int64_t>{dl::kErrorNotOnServer, dl::kErrorNotInstalled}));
    EXPECT_EQ(query().size(), 2u);
    (void)tessel::notify::cancel(token);
}
