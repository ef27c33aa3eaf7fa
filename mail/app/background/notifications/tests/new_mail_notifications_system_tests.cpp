// New mail on a real Dovecot reaching the NoticeHub stand-in through the
// library observer and the data provider: what shows, with which sender,
// subject and subsections, and what never shows.
#include <gtest/gtest.h>

#include "platform/lockvault/lockvault.h"

#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/background/notifications/tests/one_account_bulletin_sources.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/counterlog/counterlog.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/noticehub/noticehub.h"
#include "platform/notifysettings/notifysettings.h"
#include "platform/ringtoneshelf/ringtoneshelf.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using mail::testing::RawImapClient;

// Builds a plain-text message whose Date header comes from `date`, so a test sets a message's age
// relative to `now`. The default body is the text the first test expects as the notification's
// message.
std::string rfc822(const std::string& from, const std::string& subject, const std::string& id, std::time_t date,
                   const std::string& body = "See you at noon.") {
    // A date such as "Thu, 31 Dec 2026 10:00:00 +0000" takes 31 characters, so the buffer has
    // room. `gmtime_r` gives UTC, which is what the literal +0000 in the format states.
    char when[64];
    std::tm tm{};
    gmtime_r(&date, &tm);
    std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return "From: " + from + "\r\nTo: tester@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
           "@example.com>\r\nDate: " + when + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body + "\r\n";
}

// Runs account, library, data provider and hub together against a mail server that starts empty.
// Mail is delivered over a second connection, reaches the library only when a test fetches, and is
// then looked for in the hub's own list.
class NewMailNotificationsTest : public mail::testing::EmptyServerTest {
protected:
    void SetUp() override {
        EmptyServerTest::SetUp();
        // A fatal assertion ends only the function it stands in. Without this check the lines
        // below would go on with a server or account that was never set up.
        if (HasFatalFailure()) return;
        // The library is readable only on an unlocked device.
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        // The inbox is observed as a pushed mailbox here, and the favourites provider below
        // returns none, so no favourite adds a subsection to what a test compares.
        account->setPushedMailboxUids({inbox});
        // Set before any mail is delivered, so that mail from this address is already a VIP's when
        // it is stored.
        account->library()->setVIPSenderAddresses({"dana@example.com"});
        // A separate client that delivers mail as someone else would. The account under test hears
        // of it only through its own fetch.
        other = RawImapClient::connect(server->port(), server->options().user, server->options().password);
        ASSERT_TRUE(other);

        sources = testing::oneAccountBulletinSources(account);
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(
            [](const mail::MailAccountRef&) { return std::vector<mail::MFMailboxUidRef>{}; });
        startProvider();
    }

    // Starts a provider and returns once the hub is ready for new mail, in three waits: the
    // provider is registered, the account's subsection is known, and the hub has asked again
    // naming it. A test that restarts the hub calls this again.
    void startProvider() {
        // Read before the start because the count belongs to the process and keeps growing. On a
        // second start, the answers given to the first hub would otherwise end the last wait at
        // once.
        const uint64_t answeredBefore = MFMailBulletinClearedInfo::answeredListRequestsNamingSubsections();
        provider = MFMailDataProvider::init(true, sources, presenterClock);
        provider->start();
        ASSERT_TRUE(tessel::testing::waitFor([] {
            for (const auto& name : noticehub::copyRegisteredProviders())
                if (name == kMFMailBulletinDataProviderServiceName) return true;
            return false;
        }, 20s)) << "the provider registers with the hub";
        // The hub takes a new account's subsection from the section defaults;
        // until it has, it asks for what shows without it (and so none of its
        // mail). Its questions after that name it.
        const std::string id = account->uniqueId();
        ASSERT_TRUE(tessel::testing::waitFor([&] {
            auto info = notifysettings::copySectionInfo(MFMailBulletinSections::sectionIdentifier());
            // No section info yet means that the hub has not got that far, so the wait goes on
            // instead of failing.
            if (!info) return false;
            for (const auto& s : info->subsections)
                if (s.subsectionID == id) return true;
            return false;
        }, 20s));
        // Then the hub asks again, naming it; mail stored before that answer
        // would be shown by the answer instead of being posted, so the tests
        // deliver only after it.
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return MFMailBulletinClearedInfo::answeredListRequestsNamingSubsections() > answeredBefore; }, 20s))
            << "the hub asks for what shows in the account's subsection";
    }

    void TearDown() override {
        // Null if SetUp ended before making a provider. The provider is stopped while the hub
        // still runs, and the hub goes last.
        if (provider) provider->stop();
        provider.reset();
        // The provider function is static and would otherwise stay in place for later tests, as
        // would the account list.
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(nullptr);
        (void)mail::MailAccount::setMailAccounts({});
        stopHub();
    }

    // Ends the hub, which is a process of its own and would outlive the test. Its process ID is
    // read from its lock file; if there is no file, no number in it or no such process, there is
    // nothing to do.
    static void stopHub() {
        std::ifstream lock(paths::runDir() / noticehub::hubLockName());
        pid_t pid = 0;
        // Zero and negative numbers are refused because `kill` takes them as process groups: 0
        // would signal the test's own group.
        if (!(lock >> pid) || pid <= 0 || !process::isRunning(pid)) return;
        ::kill(pid, SIGTERM);
        // Waits for the process to be gone, so that a hub started next does not meet the old one
        // still running.
        tessel::testing::waitFor([&] { return !process::isRunning(pid); }, 10s);
    }

    // A snapshot of the hub's list, reduced to this provider's bulletins. Each call asks the hub
    // anew, so polling it sees changes.
    std::vector<noticehub::ShownBulletin> shown() {
        std::vector<noticehub::ShownBulletin> out;
        for (auto& b : noticehub::copyShownBulletins())
            if (b.serviceName == kMFMailBulletinDataProviderServiceName) out.push_back(std::move(b));
        return out;
    }
    // The subject is looked up in the subtitle, where the provider puts it. The first match is
    // returned as a copy, so tests give their messages different subjects.
    std::optional<noticehub::ShownBulletin> shownWithSubject(const std::string& subject) {
        for (auto& b : shown())
            if (b.request.subtitle == subject) return b;
        return std::nullopt;
    }
    // Streamed into assertions, where it is evaluated only on failure, so it tells what the hub
    // shows at that moment and not what an earlier poll saw.
    std::string describeShown() {
        std::string out = "shown:";
        for (const auto& b : shown()) out += " [" + b.request.subtitle + " " + b.request.recordID + "]";
        return out;
    }
    // Bodies are fetched along with the messages, so a summary can be made from the stored body
    // without another download.
    void fetch() {
        auto added = account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ false);
        ASSERT_TRUE(added.ok()) << added.error()->description();
    }

    static constexpr const char* kAlertedTimes = "com.corvex.quillon.bulletins.alerted.summary-present.time";
    // A counter never written reads as 0. It may already hold counts from earlier tests, so
    // callers compare it with a value taken beforehand.
    static int64_t alerted() {
        return counterlog::valueForScalarKey("com.corvex.quillon.bulletins.alerted.summary-present").value_or(0);
    }

    std::unique_ptr<RawImapClient> other;
    MFMessageBulletinsSources sources;
    // Handed to the provider by `startProvider`, so a derived fixture that wants another clock
    // must replace it before this class's SetUp runs.
    std::shared_ptr<MFPresenterClock> presenterClock = MFPresenterClock::systemClock();
    MFMailDataProviderRef provider;
    // Taken once per test, so all message dates in it are offsets from the same moment.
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
    EXPECT_EQ(b.request.sectionID, MFMailBulletinSections::sectionIdentifier());
    EXPECT_EQ(b.request.sectionSubtype, kMFMailSectionSubtypeVIP);
    // Only membership is checked for a VIP's message, as it may belong to other subsections too.
    // The test with two messages compares the full list for a sender who is not a VIP.
    EXPECT_NE(std::find(b.request.subsectionIDs.begin(), b.request.subsectionIDs.end(), kMFMailBulletinSubsectionVIP),
              b.request.subsectionIDs.end());
    EXPECT_EQ(b.request.message, "See you at noon.") << "a stored body's summary comes with the first post";
    EXPECT_FALSE(b.request.loading);
    // The hub may list it again, which shows it without the alert it came
    // with: the provider's own count tells that it alerted.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return alerted() == alertedBefore + 1; })) << "mail of the last three days alerts";
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return counterlog::valuesForDistributionKey(kAlertedTimes).size() == timesBefore + 1; }))
        << "the time from fetch to alert is counted";
    EXPECT_EQ(b.request.context->getString(MFMailBulletinContextAccountReference), account->uniqueId());

    // Read here: the notification is withdrawn.
    auto messages = account->library()->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox).get());
    // The server started empty and one message was delivered, so the one found in the inbox is the
    // one shown.
    ASSERT_EQ(messages.size(), 1u);
    // The flag is set in the library directly, without the hub taking part, so it is the
    // observer's report that has to take the notification away.
    ASSERT_TRUE(account->library()->setFlagsForMessages({{mail::MessageIsRead, true}}, messages));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !shownWithSubject("Lunch on Friday?"); }, 20s));
}

TEST_F(NewMailNotificationsTest, OneFetchOfTwoMessagesGivesTwoNotificationsAndOldMailDoesNotAlert) {
    const int64_t alertedBefore = alerted();
    // Both messages are on the server before the single fetch, so they arrive together. The second
    // is dated 4 * 86400 = 345600 seconds back, four days, which is beyond the three days within
    // which mail alerts.
    ASSERT_TRUE(other->append("INBOX", rfc822("Ann Example <ann@example.com>", "Report draft", "two1", now - 120)));
    ASSERT_TRUE(other->append("INBOX", rfc822("Ben Example <ben@example.com>", "Old minutes", "two2", now - 4 * 86400)));
    fetch();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shown().size() == 2; }, 20s)) << describeShown();
    auto report = shownWithSubject("Report draft"), minutes = shownWithSubject("Old minutes");
    ASSERT_TRUE(report && minutes);
    EXPECT_EQ(report->request.title, "Ann Example");
    // The wait accepts more than one alert and the next line then demands exactly one. A surplus
    // alert so fails with the real count, where waiting for equality would only time out.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return alerted() >= alertedBefore + 1; }));
    EXPECT_EQ(alerted(), alertedBefore + 1) << "only the recent one alerts";
    EXPECT_FALSE(minutes->interrupted) << "four days old: shown without alerting";
    EXPECT_EQ(report->request.subsectionIDs, std::vector<std::string>{account->uniqueId()}) << "not a VIP";
    EXPECT_NE(report->request.recordID, minutes->request.recordID);
}

// While the device is locked the library cannot be read: the hub's
// question gets nothing, and the provider remembers to have the hub ask
// again once the library is back after the unlock.
TEST_F(NewMailNotificationsTest, WhileLockedTheHubGetsNothingAndIsToldToAskAgainAfterTheUnlock) {
    // Fetched while the device is still unlocked, so the message is in the library before the
    // lock; only reading it is prevented.
    ASSERT_TRUE(other->append("INBOX", rfc822("Ben Example <ben@example.com>", "Held back", "locked1", now)));
    fetch();
    noticehub::NHBulletinRequestParameters parameters;
    parameters.sinceDate = noticehub::Clock::now() - 24h * 7;
    parameters.maximumCount = 100;
    parameters.publisherDestination = noticehub::kNHPublisherDestinationList;
    parameters.enabledSectionIDs = {account->uniqueId()};
    // Puts the hub's question to the provider directly and on the provider's own queue. The call
    // is synchronous, so the captured list is complete when it returns the subjects.
    auto offered = [&] {
        std::vector<std::string> subjects;
        provider->queue()->sync([&] {
            for (const auto& r : provider->bulletinsWithRequestParametersLastCleared(parameters, nullptr))
                subjects.push_back(r.subtitle);
        });
        return subjects;
    };
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    EXPECT_TRUE(offered().empty());
    // Set by the question that just went unanswered. It stays set until the library is back, which
    // the next steps bring about.
    EXPECT_TRUE(provider->shouldInvalidateBulletinsForUnlock());

    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    // The test posts the library's notification itself: unlocking is the first half, and this is
    // what tells the provider that the library can be read again.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::MailMessageLibraryDidFinishReconciliation,
                                                                     nullptr);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !provider->shouldInvalidateBulletinsForUnlock(); }, 20s));
    // The same question with the same parameters now gives the message, so the empty answer before
    // came from the lock and not from the request.
    EXPECT_EQ(offered(), std::vector<std::string>{"Held back"});
}

TEST_F(NewMailNotificationsTest, MailReadBeforePostingGivesNone) {
    // Read elsewhere before the fetch; the marker comes later in the same fetch.
    server->addMessage("INBOX", rfc822("Cy Example <cy@example.com>", "Already read", "read1", now - 300), "S");
    // Delivered after the read message and fetched with it. Once the marker shows, the read one
    // has had its chance, and its absence means something without a fixed delay.
    ASSERT_TRUE(other->append("INBOX", rfc822("Di Example <di@example.com>", "Marker", "read2", now - 30)));
    fetch();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shownWithSubject("Marker").has_value(); }, 20s));
    EXPECT_FALSE(shownWithSubject("Already read"));
    // The count also catches the read message if it were shown under some other subject.
    EXPECT_EQ(shown().size(), 1u) << describeShown();
}

// A message can show from the hub's list before the presenter posts it (its
// summary still loading); once the user cleared it, that post must not bring
// it back. A post of another message still goes, after it.
TEST_F(NewMailNotificationsTest, APostStillHeldForAClearedMessageDoesNotShowIt) {
    // Makes a record by hand, with no stored message behind it. The hub can therefore show these
    // two only through the posts made below.
    auto record = [&](const std::string& reference, const std::string& subject) {
        return MFMailNotificationMessageInfo::initWithMessageInfoBuilder([&](MFMailNotificationMessageInfoBuilder& b) {
            b.localMessageReference = reference;
            b.accountReference = account->uniqueId();
            b.senderCommentedAddress = "Ann Example <ann@example.com>";
            b.subject = subject;
            b.messageBodySummary = "Held back.";
            b.dateReceived = double(now - 60);
        });
    };
    auto& presenter = *provider->delayedMessages();
    // This `other` is a message record and hides the fixture's mail client of the same name within
    // this test.
    auto cleared = record("held-cleared", "Cleared before its post"), other = record("held-other", "Posted after it");
    // Built as a modify, which waits for no fetch's sound.
    auto clearedRequest = provider->delayedMessagesPresenterBulletinRequestForMessageInfoContext(presenter, cleared, kMFBulletinContextModify);
    auto otherRequest = provider->delayedMessagesPresenterBulletinRequestForMessageInfoContext(presenter, other, kMFBulletinContextModify);
    // Plays the part of the user clearing the first message: the provider is told so on its own
    // queue, before either post is handed over. The returned cleared info is not needed here.
    provider->queue()->sync([&] { (void)provider->clearedInfoForBulletinsLastClearedInfo({clearedRequest}, nullptr); });

    // Both posts go the same way and differ only in that the first message was cleared, so if just
    // the second shows, clearing made the difference.
    provider->delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(presenter, clearedRequest, cleared,
                                                                                         kMFBulletinContextAdd);
    provider->delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(presenter, otherRequest, other,
                                                                                         kMFBulletinContextAdd);
    // One connection, in order: once the second shows, the hub had the first.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shownWithSubject("Posted after it").has_value(); }, 20s)) << describeShown();
    EXPECT_FALSE(shownWithSubject("Cleared before its post")) << describeShown();
}

// The wall clock whose posting delay never runs out: a message is posted
// only once its summary is there, never for want of it.
class HeldClock : public MFPresenterClock {
public:
    // Real time is still given out, so whatever depends on a message's age behaves as usual. Only
    // the timers are held.
    double now() override { return MFPresenterClock::systemClock()->now(); }
    // The callback is dropped and so never runs. The function handed back has no timer to act on
    // and does nothing.
    std::function<void()> startTimer(const dispatch::QueuePtr&, double, std::function<void()>) override {
        return [] {};
    }
};

// The whole road as the application runs it: a fetch the automatic fetcher
// announces, a message stored without its body, its summary loaded, the
// notification posted with it, acted on and dismissed at the hub.
class NewMailMainRoadTest : public NewMailNotificationsTest {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which starts the provider with whatever clock is set by
        // then.
        presenterClock = std::make_shared<HeldClock>();
        NewMailNotificationsTest::SetUp();
    }
    // Posts without a sender object, and without user info unless some is given, as the automatic
    // fetcher's start and finish need none here.
    void post(const char* name, prim::Ref<prim::Dictionary> userInfo = nullptr) {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, nullptr, userInfo);
    }
    // Delivered, then fetched without bodies as a push fetch would.
    void deliverAndFetch(const std::string& from, const std::string& subject, const std::string& id) {
        // Each later than the one before, as mail arrives.
        ASSERT_TRUE(other->append("INBOX", rfc822(from, subject, id, now - 600 + 60 * ++delivered, "Summary of " + subject + ".")));
        // Only the headers' side is stored now, so the summary has to be loaded separately. With
        // the held clock, a notification that shows proves that this loading worked.
        auto added = account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ true);
        ASSERT_TRUE(added.ok()) << added.error()->description();
    }
    // Looks at the server's own flags, not the library's, so it proves that a change travelled
    // there. An index beyond the mailbox gives false, which lets a caller poll. "S" is the letter
    // for seen, as in the mail delivered already read.
    bool seenOnServer(size_t index) {
        auto flags = server->messageFlags("INBOX");
        return index < flags.size() && flags[index].find('S') != std::string::npos;
    }
    // Counts deliveries to keep their dates rising: the first is dated 540 seconds before `now`,
    // the second 480, the third 420. Mail dated older than what the mailbox holds would count as
    // catching up and not be reported.
    int delivered = 0;
};

TEST_F(NewMailMainRoadTest, AVIPsMessageIsPostedWithItsSummaryActionsAndSoundAndActionsAndDismissalsHold) {
    const size_t playedBefore = ringtoneshelf::copyPlayedToneAlerts().size();
    // The three posts imitate one automatic fetch, and the delivery falls between start and
    // completion. The completed job names the account, the mailbox and that VIP mail was found,
    // which is what the sound expected below rests on.
    post(kAutoFetchProcessStartNotification);
    deliverAndFetch("Dana Partner <dana@example.com>", "Lunch on Friday?", "road1");
    post(kAutoFetchProcessJobCompletedNotification,
         prim::dict({{kAutoFetchJobAccountKey, account->uniqueId()},
                     {kAutoFetchJobMailboxUidKey, inbox->URLString()},
                     {kAutoFetchJobNewMessagesStateKey, int64_t(kMFNewMessagesStateVIP)}}));
    post(kAutoFetchProcessFinishedNotification);

    ASSERT_TRUE(tessel::testing::waitFor([&] { return shownWithSubject("Lunch on Friday?").has_value(); }, 30s)) << describeShown();
    auto b = *shownWithSubject("Lunch on Friday?");
    EXPECT_EQ(b.request.title, "Dana Partner");
    EXPECT_EQ(b.request.message, "Summary of Lunch on Friday?.") << "posted once its summary came, not before";
    EXPECT_FALSE(b.request.loading);
    EXPECT_EQ(b.request.sectionSubtype, kMFMailSectionSubtypeVIP);
    EXPECT_NE(std::find(b.request.subsectionIDs.begin(), b.request.subsectionIDs.end(), kMFMailBulletinSubsectionVIP),
              b.request.subsectionIDs.end());
    // Checked first because `at` throws when the layout is missing, which would end the test
    // without saying why.
    ASSERT_TRUE(b.request.supplementaryActionsByLayout.count(noticehub::kNHActionLayoutDefault));
    const auto& actions = b.request.supplementaryActionsByLayout.at(noticehub::kNHActionLayoutDefault);
    ASSERT_EQ(actions.size(), 2u);
    ASSERT_TRUE(b.request.sound.has_value()) << "the VIP message the fetch found sounds";
    EXPECT_TRUE(b.interrupted);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return ringtoneshelf::copyPlayedToneAlerts().size() > playedBefore; }));
    // Read again after the wait, which only asks for more than before; the exact count then shows
    // that one fetch did not sound twice.
    auto played = ringtoneshelf::copyPlayedToneAlerts();
    EXPECT_EQ(played.size(), playedBefore + 1) << "one sound";
    EXPECT_EQ(played.back().configuration.type, ringtoneshelf::kToneAlertTypeNewMail);

    // The read action tapped at the hub: \Seen on the server, and the notification goes.
    auto read = std::find_if(actions.begin(), actions.end(),
                             [](const noticehub::NHAction& a) { return a.identifier == "MFMailBulletinSwipeActionRead"; });
    ASSERT_NE(read, actions.end());
    // Goes through the hub as a tap would, so the action has to pass from the hub to the provider,
    // the library and the server before the next line holds.
    ASSERT_EQ(noticehub::performAction(b.identifier, read->identifier), noticehub::kNHOK);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return seenOnServer(0); }, 30s)) << "\\Seen reaches Dovecot";
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !shownWithSubject("Lunch on Friday?"); }, 20s));

    // A notification the user dismisses stays away when hub and application start again.
    deliverAndFetch("Ann Example <ann@example.com>", "Quarterly figures", "road2");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shownWithSubject("Quarterly figures").has_value(); }, 30s)) << describeShown();
    EXPECT_FALSE(shownWithSubject("Quarterly figures")->request.sound.has_value()) << "no fetch announced: no sound";
    // The hub is told to clear this bulletin by its own identifier. The message itself stays
    // unread, so nothing but the remembered dismissal can keep it from showing again.
    ASSERT_EQ(noticehub::clearBulletins({shownWithSubject("Quarterly figures")->identifier}), noticehub::kNHOK);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !shownWithSubject("Quarterly figures"); }, 20s));
    // Waits for the dismissal to be kept before the restart below, since one lost with the old hub
    // would make the test fail for the wrong reason. Missing info or a missing list counts as not
    // yet there.
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        auto kept = noticehub::copyClearedInfo(kMFMailBulletinDataProviderServiceName);
        auto list = kept ? kept->getArray(MFMailBulletinClearedInfo::kDismissedKey) : nullptr;
        if (!list) return false;
        for (size_t i = 0; i < list->size(); ++i)
            if (auto id = list->get<prim::String>(i); id && id->value().find("road2") != std::string::npos) return true;
        return false;
    }, 20s)) << "the hub keeps the dismissal: " << [] {
        // Called on the spot, but only if the wait failed, so it shows what the hub holds at the
        // time of the failure.
        auto kept = noticehub::copyClearedInfo(kMFMailBulletinDataProviderServiceName);
        return kept ? kept->description() : std::string("none");
    }();

    // The provider is stopped before the hub, and both are then started anew. What remains of the
    // dismissal is only what was kept outside these two objects.
    provider->stop();
    provider.reset();
    stopHub();
    startProvider();
    if (HasFatalFailure()) return;
    // Its showing proves that the new hub and provider deliver again, so the missing dismissed
    // message is not just a sign of a road that does not work yet.
    deliverAndFetch("Ben Example <ben@example.com>", "Marker", "road3");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return shownWithSubject("Marker").has_value(); }, 30s)) << describeShown();
    EXPECT_FALSE(shownWithSubject("Quarterly figures")) << describeShown();
    // What the provider offers the hub with what it kept: the marker, not the dismissed one.
    noticehub::NHBulletinRequestParameters parameters;
    parameters.sinceDate = noticehub::Clock::now() - 24h * 7;
    parameters.maximumCount = 100;
    parameters.publisherDestination = noticehub::kNHPublisherDestinationList;
    // The VIP subsection is asked for as well, so that the list below is not short merely because
    // a subsection was left out.
    parameters.enabledSectionIDs = {account->uniqueId(), kMFMailBulletinSubsectionVIP};
    auto kept = noticehub::copyClearedInfo(kMFMailBulletinDataProviderServiceName);
    std::vector<std::string> offered;
    // Passes the kept info in, as the answer depends on it. The exact list also excludes the first
    // message, which was marked read through the action.
    provider->queue()->sync([&] {
        for (const auto& r : provider->bulletinsWithRequestParametersLastCleared(parameters, kept)) offered.push_back(r.subtitle);
    });
    EXPECT_EQ(offered, std::vector<std::string>{"Marker"});
}

} // namespace
} // namespace tessel::quillon
