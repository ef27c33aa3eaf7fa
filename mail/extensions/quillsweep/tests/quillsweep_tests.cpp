// Quillsweep as the platform runs it: started by wardend when the removal
// client asks, it withdraws the mail application's notifications at a real
// NoticeHub, turns mail off on top-level accounts only, empties the mail
// directory and removes the watch's copies of the mail settings; a process
// that is not the removal client has nothing removed.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "mail/extensions/quillsweep/quillsweep_service.h"
#include "platform/accounts/accounts.h"
#include "platform/appremoval/appremoval.h"
#include "platform/banglemail/banglemail.h"
#include "platform/base/paths.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/noticehub/noticehub.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
namespace nh = noticehub;
using namespace std::chrono_literals;

void entitleThisProgram(bool asRemovalClient) {
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto entitlements = prim::Dictionary::make();
    if (asRemovalClient) entitlements->set(appremoval::kAppRemovalClientEntitlement, true);
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(), prim::dict({{"Entitlements", entitlements}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

// The mail application as it was at the hub: one notification showing.
class MailProvider final : public nh::NHRemoteDataProvider {
public:
    std::string sectionIdentifier() override { return kQuillonNotificationSection; }
    nh::NHSectionParameters sectionParameters() override { return {}; }
    nh::NHSectionInfo defaultSectionInfo() override {
        return nh::defaultSectionInfoForType(nh::kNHSectionInfoTypeSection, kQuillonNotificationSection);
    }
    std::vector<nh::NHSubsectionInfo> defaultSubsectionInfos() override { return {}; }
    std::optional<std::string> displayNameForSubsectionID(const std::string&) override { return std::nullopt; }
    bool migrateSectionInfoOldSectionInfo(nh::NHSectionInfo&, const nh::NHSectionInfo&) override { return false; }
    std::vector<nh::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(const nh::NHBulletinRequestParameters&,
                                                                                 const prim::Ref<prim::Dictionary>&) override {
        return {bulletin()};
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(const prim::Ref<prim::Dictionary>& l) override { return l; }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        nh::Clock::time_point, nh::Clock::time_point, const prim::Ref<prim::Dictionary>& l) override { return l; }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<nh::NHBulletinRequest>&,
                                                                       const prim::Ref<prim::Dictionary>& l) override { return l; }
    void handleBulletinActionResponse(const nh::NHActionResponse&) override {}

    static nh::NHBulletinRequest bulletin() {
        nh::NHBulletinRequest b;
        b.recordID = "message-1";
        b.sectionID = kQuillonNotificationSection;
        b.title = "Ann";
        b.message = "Lunch?";
        b.date = nh::Clock::now();
        return b;
    }
};

size_t mailNotificationsShown() {
    size_t n = 0;
    for (const auto& b : nh::copyShownBulletins())
        if (b.serviceName == kQuillonBulletinDataProviderService) ++n;
    return n;
}

class QuillsweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = accounts::ACAccountStore::defaultStore();
        accounts::ACAccount parent("cloud-parent", "com.corvex.account.Cloud");
        parent.setEnabledForDataclass(true, accounts::kAccountDataclassMail);
        accounts::ACAccount child("cloud-imap", "com.corvex.account.IMAP");
        child.setParentAccountIdentifier("cloud-parent");
        child.setEnabledForDataclass(true, accounts::kAccountDataclassMail);
        accounts::ACAccount work("work", "com.corvex.account.IMAP");
        work.setEnabledForDataclass(true, accounts::kAccountDataclassMail);
        work.setEnabledForDataclass(true, "com.corvex.Dataclass.Notes");
        for (const auto& a : {parent, child, work}) ASSERT_TRUE(store->saveAccountSync(a).ok());

        mailDir = mail::MFMailDirectory();
        fs::create_directories(mailDir / "Account-1" / "INBOX.mbox");
        std::ofstream(mailDir / "Account-1" / "INBOX.mbox" / "1.emlx") << "From: a\r\n\r\nx\r\n";
        std::ofstream(mailDir / "Envelope Index") << "db";

        watchDir = paths::resolve("Library/BanglePreferencesSync/watch-1");
        fs::create_directories(watchDir);
        std::ofstream(watchDir / (std::string(banglemail::BangleMailDomain) + ".plist")) << "settings";
        std::ofstream(watchDir / "com.corvex.other.plist") << "other";

        queue = dispatch::Queue::create("test.mail.provider");
        provider = std::make_shared<MailProvider>();
        connection = nh::NHDataProviderConnection::create(kQuillonBulletinDataProviderService, queue);
        connection->addDataProvider(provider);
        ASSERT_TRUE(testing::waitFor([] { return mailNotificationsShown() == 1; }, 30s));
        // The application is gone; its notification stays until removed.
        connection->invalidate();
    }

    fs::path mailDir, watchDir;
    dispatch::QueuePtr queue;
    std::shared_ptr<MailProvider> provider;
    std::shared_ptr<nh::NHDataProviderConnection> connection;
};

TEST_F(QuillsweepTest, TheRemovalClientHasEverythingRemoved) {
    ASSERT_NO_FATAL_FAILURE(entitleThisProgram(true));
    auto removed = appremoval::removeApp(kQuillsweepServiceName, 120s);
    ASSERT_TRUE(removed.ok()) << removed.error()->message();

    EXPECT_TRUE(testing::waitFor([] { return mailNotificationsShown() == 0; }, 30s));
    auto store = accounts::ACAccountStore::defaultStore();
    EXPECT_FALSE(store->accountWithIdentifier("cloud-parent")->isEnabledForDataclass(accounts::kAccountDataclassMail));
    EXPECT_TRUE(store->accountWithIdentifier("cloud-imap")->isEnabledForDataclass(accounts::kAccountDataclassMail))
        << "a child keeps its mail; its parent's is off";
    auto work = store->accountWithIdentifier("work");
    EXPECT_FALSE(work->isEnabledForDataclass(accounts::kAccountDataclassMail));
    EXPECT_TRUE(work->isEnabledForDataclass("com.corvex.Dataclass.Notes"));
    EXPECT_TRUE(fs::is_directory(mailDir)) << "the directory itself stays";
    EXPECT_TRUE(fs::is_empty(mailDir));
    EXPECT_FALSE(fs::exists(watchDir / (std::string(banglemail::BangleMailDomain) + ".plist")));
    EXPECT_TRUE(fs::exists(watchDir / "com.corvex.other.plist"));

    // Again, with nothing left: every step still succeeds.
    EXPECT_TRUE(appremoval::removeApp(kQuillsweepServiceName, 120s).ok());
}

TEST_F(QuillsweepTest, AnotherProcessHasNothingRemoved) {
    ASSERT_NO_FATAL_FAILURE(entitleThisProgram(false));
    auto removed = appremoval::removeApp(kQuillsweepServiceName, 60s);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error()->domain(), appremoval::kAppRemovalErrorDomain);
    EXPECT_EQ(mailNotificationsShown(), 1u);
    EXPECT_TRUE(fs::exists(mailDir / "Envelope Index"));
    EXPECT_TRUE(accounts::ACAccountStore::defaultStore()->accountWithIdentifier("work")->isEnabledForDataclass(
        accounts::kAccountDataclassMail));
}

TEST(QuillsweepStepsTest, AMailDirectoryThatIsNotThereFailsItsStep) {
    auto service = std::make_shared<QuillsweepService>();
    auto missing = service->_removeContentsOfDirectory(paths::resolve("no-such-directory")).result();
    EXPECT_FALSE(missing);
    // No mail accounts at all: the accounts step succeeds at once, empty.
    std::filesystem::remove_all(paths::resolve("Library/Accounts"));
    auto step = service->_disableMailAccounts();
    const auto& none = step.result();
    ASSERT_TRUE(none);
    auto list = prim::cast<prim::Array>(*none);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 0u);
}

} // namespace
} // namespace tessel::quillon
