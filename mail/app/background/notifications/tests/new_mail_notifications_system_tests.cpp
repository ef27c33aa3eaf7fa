// New mail on a real Dovecot reaching the NoticeHub stand-in through the
// library observer and the data provider: what shows, with which sender,
// subject and subsections, and what never shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/counterlog/counterlog.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/noticehub/noticehub.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using mail::testing::RawImapClient;

std::string rfc822(const std::string& from, const std::string& subject, const std::string& id, std::time_t date,
                   const std::string& body = "See you at noon.") {
    char when[64];
    std::tm tm{};
    gmtime_r(&date, &tm);
    std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return "From: " + from + "\r\nTo: tester@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
           "@example.com>\r\nDate: " + when + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body + "\r\n";
}

// The least parts, noting which subsections the hub asked for.
class ObservedParts : public MFMailDataProviderParts {
public:
    std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        MFMailDataProvider& provider, const noticehub::NHBulletinRequestParameters& parameters,
        const prim::Ref<prim::Dictionary>& lastCleared) override {
        {
            std::lock_guard lock(m);
            asked.push_back(parameters.enabledSectionIDs);
        }
        return MFMailDataProviderParts::bulletinsWithRequestParametersLastCleared(provider, parameters, lastCleared);
    }
    bool askedFor(const std::string& subsection) {
        std::lock_guard lock(m);
        for (const auto& ids : asked)
            if (ids.count(subsection)) return true;
        return false;
    }
    std::mutex m;
    std::vector<std::set<std::string>> asked;
};

class NewMailNotificationsTest : public mail::testing::EmptyServerTest {
protected:
    void SetUp() override {
        EmptyServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        account->setPushedMailboxUids({inbox});
        account->library()->setVIPSenderAddresses({"dana@example.com"});
        other = RawImapClient::connect(server->port(), server->options().user, server->options().password);
        ASSERT_TRUE(other);

        MFMessageBulletinsSources sources;
        auto acct = account;
        sources.activeAccounts = [acct](prim::Ref<prim::Error>*) { return std::vector<mail::MailAccountRef>{acct}; };
        sources.hasVIPSenders = [] { return true; };
        sources.hasSubscribedConversations = [] { return false; };
        sources.hasVisibleFavoriteMailboxes = [] { return false; };
        sources.favoriteMailboxesForAccount = [](const mail::MailAccountRef&) { return std::vector<mail::MFMailboxUidRef>{}; };
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(
            [](const mail::MailAccountRef&) { return std::vector<mail::MFMailboxUidRef>{}; });
        auto observed = parts = std::make_shared<ObservedParts>();
        MFMailDataProvider::setPartsFactory([observed] { return observed; });
        provider = MFMailDataProvider::init(true, sources);
        MFMailDataProvider::setPartsFactory(nullptr);
        provider->start();
        ASSERT_TRUE(tessel::testing::waitFor([] {
            for (const auto& name : noticehub::copyRegisteredProviders())
                if (name == kMFMailBulletinDataProviderServiceName) return true;
            return false;
        }, 20s)) << "the provider registers with the hub";
        // The hub takes a new account's subsection from the section defaults;
        // until it has, it asks for what shows without it (and so none of its
        // mail). Wait until it asks with it, as it does for a known account.
        const std::string id = account->uniqueId();
        ASSERT_TRUE(tessel::testing::waitFor([&] {
            auto info = notifysettings::copySectionInfo(kMFMailBulletinSectionIdentifier);
            if (!info) return false;
            for (const auto& s : info->subsections)
                if (s.subsectionID == id) return true;
            return false;
        }, 20s));
        provider->proxy()->invalidateBulletins();
        ASSERT_TRUE(tessel::testing::waitFor([&] { return parts->askedFor(id); }, 20s));
    }

    void TearDown() override {
        if (provider) provider->stop();
        provider.reset();
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(nullptr);
        (void)mail::MailAccount::setMailAccounts({});
        stopHub();
    }

    static void stopHub() {
        std::ifstream lock(paths::runDir() / noticehub::hubLockName());
        pid_t pid = 0;
        if (!(lock >> pid) || pid <= 0 || !process::isRunning(pid)) return;
        ::kill(pid, SIGTERM);
        tessel::testing::waitFor([&] { return !process::isRunning(pid); }, 10s);
    }

    std::vector<noticehub::ShownBulletin> shown() {
        std::vector<noticehub::ShownBulletin> out;
        for (auto& b : noticehub::copyShownBulletins())
            if (b.serviceName == kMFMailBulletinDataProviderServiceName) out.push_back(std::move(b));
        return out;
    }
    std::optional<noticehub::ShownBulletin> shownWithSubject(const std::string& subject) {
        for (auto& b : shown())
            if (b.request.subtitle == subject) return b;
        return std::nullopt;
    }
    std::string describeShown() {
        std::string out = "shown:";
        for (const auto& b : shown()) out += " [" + b.request.subtitle + " " + b.request.recordID + "]";
        return out;
    }
    void fetch() {
        auto added = account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ false);
        ASSERT_TRUE(added.ok()) << added.error()->description();
    }

    static constexpr const char* kAlertedTimes = "com.corvex.quillon.bulletins.alerted.summary-present.time";
    static int64_t alerted() {
        return counterlog::valueForScalarKey("com.corvex.quillon.bulletins.alerted.summary-present").value_or(0);
    }

    std::unique_ptr<RawImapClient> other;
    std::shared_ptr<ObservedParts> parts;
    MFMailDataProviderRef provider;
    std::time_t now = std::time(nullptr);
};

TEST_F(NewMailNotificationsTest, AVIPsDeliveredMessageShowsWithSenderSubjectAndSubsectionAndGoesWhenRead) {
    const int64_t alertedBefore = alerted();
    const size_t timesBefore = counterlog::valuesForDistributionKey(kAlertedTimes).size();
    ASSERT_TRUE(other->append("INBOX", rfc822("Dana Partner <dana@example.com>", "Lunch on Friday?", "vip1", now - 60)));
    fetch();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shownWithSubject("Lunch on Friday?").has_value(); }, 20s));
    auto b = *shownWithSubject("Lunch on Friday?");
    EXPECT_EQ(b.request.title, "Dana Partner");
    EXPECT_EQ(b.request.sectionID, kMFMailBulletinSectionIdentifier);
    EXPECT_EQ(b.request.sectionSubtype, MFMailBulletinSectionSubtypeVIP);
    EXPECT_NE(std::find(b.request.subsectionIDs.begin(), b.request.subsectionIDs.end(), kMFBulletinSubsectionVIP),
              b.request.subsectionIDs.end());
    EXPECT_EQ(b.request.message, "See you at noon.") << "a stored body's summary comes with the first post";
    EXPECT_FALSE(b.request.loading);
    // The hub may list it again, which shows it without the alert it came
    // with: the provider's own count tells that it alerted.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return alerted() == alertedBefore + 1; })) << "mail of the last three days alerts";
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return counterlog::valuesForDistributionKey(kAlertedTimes).size() == timesBefore + 1; }))
        << "the time from fetch to alert is counted";
    EXPECT_EQ(b.request.context->getString(kMFMailBulletinContextAccountReference), account->uniqueId());

    // Read here: the notification is withdrawn.
    auto messages = account->library()->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox).get());
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(account->library()->setFlagsForMessages({{mail::MessageIsRead, true}}, messages));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !shownWithSubject("Lunch on Friday?"); }, 20s));
}

TEST_F(NewMailNotificationsTest, OneFetchOfTwoMessagesGivesTwoNotificationsAndOldMailDoesNotAlert) {
    const int64_t alertedBefore = alerted();
    ASSERT_TRUE(other->append("INBOX", rfc822("Ann Example <ann@example.com>", "Report draft", "two1", now - 120)));
    ASSERT_TRUE(other->append("INBOX", rfc822("Ben Example <ben@example.com>", "Old minutes", "two2", now - 4 * 86400)));
    fetch();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shown().size() == 2; }, 20s)) << describeShown();
    auto report = shownWithSubject("Report draft"), minutes = shownWithSubject("Old minutes");
    ASSERT_TRUE(report && minutes);
    EXPECT_EQ(report->request.title, "Ann Example");
    EXPECT_TRUE(tessel::testing::waitFor([&] { return alerted() >= alertedBefore + 1; }));
    EXPECT_EQ(alerted(), alertedBefore + 1) << "only the recent one alerts";
    EXPECT_FALSE(minutes->interrupted) << "four days old: shown without alerting";
    EXPECT_EQ(report->request.subsectionIDs, std::vector<std::string>{account->uniqueId()}) << "not a VIP";
    EXPECT_NE(report->request.recordID, minutes->request.recordID);
}

TEST_F(NewMailNotificationsTest, MailReadBeforePostingGivesNone) {
    // Read elsewhere before the fetch; the marker comes later in the same fetch.
    server->addMessage("INBOX", rfc822("Cy Example <cy@example.com>", "Already read", "read1", now - 300), "S");
    ASSERT_TRUE(other->append("INBOX", rfc822("Di Example <di@example.com>", "Marker", "read2", now - 30)));
    fetch();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shownWithSubject("Marker").has_value(); }, 20s));
    EXPECT_FALSE(shownWithSubject("Already read"));
    EXPECT_EQ(shown().size(), 1u) << describeShown();
}

} // namespace
} // namespace tessel::quillon
