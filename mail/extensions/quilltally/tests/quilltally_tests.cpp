// Quilltally as the storage pages load it, from its bundle by path: the one
// usage entry with the mail directory's size, measured once and never
// deletable, the detail page's button that opens mail, and the directory
// walk itself over empty, missing and unreadable trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "mail/extensions/quilltally/mf_quilltally_reporter.h"
#include "platform/base/paths.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/log/log.h"
#include "platform/preferencesstorage/ps_storage_host.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path bundle() { return paths::program("Quilltally.bundle"); }

void writeBytes(const fs::path& file, size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ofstream::binary) << std::string(size, 'm');
}

std::string logText() {
    std::ifstream in(log::logFilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class QuilltallyTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::setShowPrivateValues(true);
        fs::remove_all(MFQuilltallyReporter::mailDataDirectory());
    }
    std::shared_ptr<ps::PSStorageUsageHost> load() {
        auto host = ps::PSStorageUsageHost::loadBundle(bundle());
        EXPECT_TRUE(host) << host.error()->description();
        return host ? *host : nullptr;
    }
};

TEST_F(QuilltallyTest, ReportsTheMailDirectorysSizeAsOneCategoryThatCannotBeDeleted) {
    const fs::path mail = MFQuilltallyReporter::mailDataDirectory();
    writeBytes(mail / "Envelope Index", 1000);
    writeBytes(mail / "IMAP-a@b" / "INBOX.mbox" / "Messages" / "1.emlx", 2345);
    writeBytes(mail / "IMAP-a@b" / "INBOX.mbox" / "Attachments" / "1" / "2" / "photo.jpg", 50000);
    ASSERT_EQ(::symlink("/etc/passwd", (mail / "link").c_str()), 0);
    const double link = double(fs::read_symlink(mail / "link").string().size());

    auto host = load();
    ASSERT_TRUE(host);
    auto report = host->report();
    ASSERT_EQ(report.apps.size(), 1u);
    const auto& app = report.apps[0];
    EXPECT_EQ(app.bundleIdentifier, "com.corvex.quillon");
    EXPECT_EQ(app.name, "Mail");
    // Files and the link itself, never what the link leads to.
    EXPECT_EQ(app.totalSize, 1000 + 2345 + 50000 + link);
    ASSERT_EQ(app.categories.size(), 1u);
    EXPECT_EQ(app.categories[0].identifier, "MFQuilltallyGeneralCategory");
    EXPECT_EQ(app.categories[0].name, "Mail Data");
    EXPECT_EQ(app.categories[0].size, app.totalSize);
    EXPECT_FALSE(app.categories[0].allowsDeletion);

    // The detail page: no editing button; the base rows, an empty group and
    // the button that opens mail.
    ASSERT_TRUE(app.hasDetailPage);
    EXPECT_TRUE(app.editingButtonHidden);
    ASSERT_EQ(app.detailRows.size(), 4u);
    EXPECT_EQ(app.detailRows[0].cellType, ps::PSGroupCell);
    EXPECT_EQ(app.detailRows[0].name, "Mail");
    EXPECT_EQ(app.detailRows[2].cellType, ps::PSGroupCell);
    EXPECT_EQ(app.detailRows[2].name, "");
    EXPECT_EQ(app.detailRows[3].cellType, ps::PSButtonCell);
    EXPECT_EQ(app.detailRows[3].name, "Open Mail");
    EXPECT_TRUE(app.detailRows[3].hasButtonAction);
    EXPECT_TRUE(report.dictionary()->get("apps"));

    // Measured once: what changes later is not seen by this reporter, and
    // nothing was deleted.
    writeBytes(mail / "later.emlx", 777);
    auto again = host->report();
    EXPECT_EQ(again.apps[0].totalSize, app.totalSize);
    EXPECT_EQ(host->reporter().sizeForCategory(host->reporter().usageBundleApps()[0]->categories()[0]), app.totalSize);
    // Only the general category holds the mail data's size.
    auto other = ps::PSUsageBundleCategory::categoryNamed("x", "other", host->reporter().usageBundleApps()[0]);
    EXPECT_EQ(host->reporter().sizeForCategory(other), 0);
    EXPECT_TRUE(fs::exists(mail / "Envelope Index"));
    EXPECT_TRUE(fs::exists(mail / "IMAP-a@b" / "INBOX.mbox" / "Attachments" / "1" / "2" / "photo.jpg"));
}

TEST_F(QuilltallyTest, AMissingOrEmptyMailDirectoryIsAnEntryOfSizeZero) {
    for (bool make : {false, true}) {
        SCOPED_TRACE(make);
        if (make) fs::create_directories(MFQuilltallyReporter::mailDataDirectory());
        MFQuilltallyReporter reporter(bundle());
        auto apps = reporter.usageBundleApps();
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0]->totalSize(), 0);
        ASSERT_EQ(apps[0]->categories().size(), 1u);
        EXPECT_EQ(reporter.sizeForCategory(apps[0]->categories()[0]), 0);
        // A category of another identifier has no size.
        // Loaded from its bundle, the entry is named from the plug-in's table.
        EXPECT_EQ(apps[0]->name(), "Mail");
        auto other = ps::PSUsageBundleCategory::categoryNamed("x", "other", apps[0]);
        EXPECT_EQ(reporter.sizeForCategory(other), 0);
        EXPECT_EQ(reporter.sizeForCategory(nullptr), 0);
    }
}

TEST_F(QuilltallyTest, UnreadablePartsAreLoggedAndSkipped) {
    const fs::path mail = MFQuilltallyReporter::mailDataDirectory();
    MFQuilltallyReporter reporter(bundle());
    // A tree that is not there is read as nothing, and said so.
    EXPECT_EQ(reporter._totalFileSizeAtPath(mail / "gone"), 0u);
    EXPECT_NE(logText().find("#Warning <MFQuilltallyReporter: "), std::string::npos) << logText();
    EXPECT_NE(logText().find("couldn't enumerate " + (mail / "gone").string()), std::string::npos) << logText();

    writeBytes(mail / "a.emlx", 10);
    writeBytes(mail / "locked" / "b.emlx", 20);
    if (::geteuid() == 0) return; // the superuser reads every directory
    ASSERT_EQ(::chmod((mail / "locked").c_str(), 0), 0);
    EXPECT_EQ(reporter._totalFileSizeAtPath(mail), 10u);
    ::chmod((mail / "locked").c_str(), 0700);
    EXPECT_NE(logText().find("couldn't enumerate " + (mail / "locked").string()), std::string::npos) << logText();
}

struct OpenRecorder final : foredeck::FDSystemServiceDelegate {
    std::vector<foredeck::FDOpenApplicationRequest> requests;
    void systemServiceCanActivateApplicationWithResult(foredeck::FDSystemService&, const std::string&,
                                                       std::function<void(uint64_t)> result) override {
        result(0);
    }
    void systemServiceHandleOpenApplicationRequestWithCompletion(
        foredeck::FDSystemService&, const foredeck::FDOpenApplicationRequest& request,
        std::function<void(prim::Ref<prim::Error>)> completion) override {
        requests.push_back(request);
        completion(nullptr);
    }
    void systemServiceIsPasscodeLockedOrBlockedWithResult(foredeck::FDSystemService&,
                                                          std::function<void(bool)> result) override {
        result(false);
    }
    void systemServiceHandleActionsOriginWithResult(foredeck::FDSystemService&, const std::vector<std::string>&,
                                                    const std::string&, std::function<void(bool)> result) override {
        result(false);
    }
    void systemServiceDataResetCompletion(foredeck::FDSystemService&, std::function<void(bool)> completion) override {
        completion(false);
    }
    void systemServicePrepareForExitAndRelaunch(foredeck::FDSystemService&, bool) override {}
};

TEST_F(QuilltallyTest, TheDetailButtonOpensMailInTheForegroundOrLogsWhyNot) {
    auto host = load();
    ASSERT_TRUE(host);
    auto app = host->reporter().usageBundleApps().at(0);
    auto detail = host->detailControllerForApp(app);
    ASSERT_TRUE(detail);
    // The specifiers are built once.
    EXPECT_EQ(detail->specifiers()[3], detail->specifiers()[3]);

    auto recorder = std::make_shared<OpenRecorder>();
    foredeck::FDSystemService::sharedInstance().setDelegate(recorder);
    ASSERT_TRUE(ps::PSStorageUsageHost::tapButton(*detail, "Open Mail"));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !recorder->requests.empty(); }, 10s));
    EXPECT_EQ(recorder->requests[0].bundleIdentifier, "com.corvex.quillon");
    ASSERT_TRUE(recorder->requests[0].options);
    EXPECT_EQ(recorder->requests[0].options->getInt(foredeck::kOpenApplicationOptionActivateSuspended), 0);
    EXPECT_FALSE(ps::PSStorageUsageHost::tapButton(*detail, "Delete"));

    // Without a system application to open it, the failure is logged.
    foredeck::FDSystemService::sharedInstance().setDelegate(nullptr);
    ASSERT_TRUE(ps::PSStorageUsageHost::tapButton(*detail, "Open Mail"));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return logText().find("#Warning failed to launch Quillon: ") != std::string::npos; }, 10s))
        << logText();
}

TEST(QuilltallyHostTest, TextsMissingFromTheTableAreEmpty) {
    MFQuilltallyReporter reporter(paths::resolve("Stringless.bundle"));
    auto apps = reporter.usageBundleApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]->name(), "");
    EXPECT_EQ(apps[0]->categories().at(0)->name(), "");
}

TEST(QuilltallyHostTest, ABundleWithoutItsLibraryIsNotLoaded) {
    auto missing = ps::PSStorageUsageHost::loadBundle(paths::resolve("Nothing.bundle"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()->code(), ps::kPSStorageHostErrorNotLoaded);
}

} // namespace
} // namespace tessel::quillon
