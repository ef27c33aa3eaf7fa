// The new-mail sound: which notification of a fetch gets it, with which
// topic, and how long a notification waits for a running fetch.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {
namespace {

namespace nh = noticehub;
using namespace std::chrono_literals;

// Each test gets a fresh account, three mailboxes, a notification centre of its own and a sound
// object wired to them. A test plays the fetch by calling the start, job and finish methods
// itself, then hands requests to addSoundToRequestIfNeeded and looks at the sound they received
// and at the user infos gathered in posted. A fetch must be started before a notification is built
// for that notification to wait on it.
class BulletinSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        account = mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, "acct-1"},
                                                            {mail::MailAccountTypeKey, "IMAPAccount"},
                                                            {mail::MailAccountHostname, "acct.example.net"}});
        ASSERT_TRUE(account);
        inbox = std::make_shared<mail::MFMailboxUid>(1, "acct-1", "INBOX", mail::kMFMailboxTypeInbox);
        folder = std::make_shared<mail::MFMailboxUid>(2, "acct-1", "Projects", 0);
        unwatched = std::make_shared<mail::MFMailboxUid>(3, "acct-1", "Lists", 0);
        // The vector has no lock, so tests look at it after the calls that may post have returned;
        // the first test waits for first.get() before it counts.
        center.addObserverForName(kMFMailNewBulletinSoundName, nullptr, nullptr,
                                  [this](const gnd::GndNotification& n) { posted.push_back(n.userInfo); });
        // Tests that need a time-out call make() again with a shorter limit.
        make(kMFSoundWaitLimit);
    }
    // Replaces the sound object, so a running fetch, queued sounds and counts of the old one are
    // gone. Call it before the fetch starts and not while a notifyAsync() is still using the old
    // object.
    void make(std::chrono::steady_clock::duration limit) {
        MFMailBulletinSound::Environment env;
        // Mailboxes are compared by URL, and of the three just the unwatched one answers false,
        // which tells the sound object that no notification will follow mail there.
        env.isObservingMailboxIDInAccountID = [this](const mail::MFMailboxUid& m, const std::string&) { return m.URLString() != unwatched->URLString(); };
        env.center = &center;
        env.poster = this;
        env.waitLimit = limit;
        // Tests call in from the gtest thread and from the thread of notifyAsync(), so no main
        // thread can be demanded.
        env.requireMainThread = false;
        sound = std::make_unique<MFMailBulletinSound>(env);
    }
    // As the tests use the states, 0 is no new mail, 1 plain mail, 2 a VIP message and 3 a
    // notified thread. dontNotify keeps its default; a test that needs it sets it on the result.
    MFAutoFetchJobInfo job(uint64_t state, const mail::MFMailboxUidRef& mailbox) {
        MFAutoFetchJobInfo j;
        j.newMessagesState = state;
        j.account = account;
        j.mailbox = mailbox;
        return j;
    }
    static nh::NHBulletinRequest request(const std::string& id) {
        nh::NHBulletinRequest r;
        r.recordID = id;
        // Exactly one context, so the first test can expect one entry in the posted suppression
        // list.
        r.alertSuppressionContexts = {"x-corvex-mailbox://acct-1/INBOX"};
        return r;
    }
    // A notification built on another queue while the test drives the fetch.
    std::future<nh::NHBulletinRequest> notifyAsync(const std::string& id) {
        // The async policy forces a thread of its own. With a deferred call nothing would run
        // until get(), and wait_for() would report deferred instead of timeout. The id is copied
        // because the caller's string may be gone before the thread reads it.
        return std::async(std::launch::async, [this, id] {
            auto r = request(id);
            sound->addSoundToRequestIfNeeded(r);
            return r;
        });
    }
    // An empty result stands for a request without a sound.
    static std::string topicOf(const nh::NHBulletinRequest& r) { return r.sound ? r.sound->toneAlertConfiguration.topic : ""; }

    mail::MailAccountRef account;
    mail::MFMailboxUidRef inbox, folder, unwatched;
    gnd::GndNotificationCenter center;
    std::vector<prim::Ref<prim::Dictionary>> posted;
    // Declared last and so destroyed first, while the centre it points to and the mailbox its
    // callback reads still exist.
    std::unique_ptr<MFMailBulletinSound> sound;
};

TEST_F(BulletinSoundTest, AVipMessageOfAFetchGivesTheNextNotificationTheVipSoundOnce) {
    sound->_autoFetchStarted();
    auto first = notifyAsync("first");
    EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout); // waits while the fetch runs
    // The loudest job decides: states 1 and 2 in an inbox give VIP. Had the third job counted, its
    // mailbox outside the inbox would have turned the topic into the favourite one.
    sound->_autoFetchJobCompleted(job(1, inbox));
    sound->_autoFetchJobCompleted(job(2, inbox));
    sound->_autoFetchJobCompleted(job(0, folder)); // no new mail: changes nothing
    sound->_autoFetchFinished();
    auto r = first.get();
    EXPECT_EQ(topicOf(r), kMFMailBulletinSubsectionVIP);
    EXPECT_EQ(r.sound->toneAlertConfiguration.type, 5);
    // Two jobs brought new mail, yet the whole fetch posts once.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->getInt(kMFMailNewBulletinSoundLoudestStateKey), 2);
    EXPECT_EQ(posted[0]->getArray(kMFMailNewBulletinSoundAlertSuppressionContextsKey)->size(), 1u);

    auto second = request("second");
    // The first request used up the sound and no fetch is running, so this call finds nothing to
    // wait for and nothing to take.
    sound->addSoundToRequestIfNeeded(second);
    EXPECT_FALSE(second.sound);
}

TEST_F(BulletinSoundTest, TopicsByLoudestStateAndMailbox) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, mail::MFMailboxUidRef>> jobs;
        std::string topic;
    } cases[] = {
        {"plain inbox mail keeps the account", {{1, inbox}}, "acct-1"},
        {"notified thread", {{3, inbox}, {2, inbox}}, kMFMailBulletinSubsectionThreadNotify},
        {"outside an inbox counts as a favourite mailbox", {{1, folder}}, kMFMailBulletinSubsectionFavoriteMailboxes},
        {"favourite beats VIP", {{2, inbox}, {1, folder}}, kMFMailBulletinSubsectionFavoriteMailboxes},
    };
    for (const auto& c : cases) {
        // All cases share one sound object. This works because each request takes the sound of its
        // own fetch, leaving nothing queued for the next case.
        sound->_autoFetchStarted();
        // State 3 followed by 2 still gives the thread topic, so a later, quieter job does not
        // replace a louder one. Mailbox outranks state, though: VIP mail in the inbox plus plain
        // mail in the folder gives the favourite topic.
        for (const auto& [state, mailbox] : c.jobs) sound->_autoFetchJobCompleted(job(state, mailbox));
        sound->_autoFetchFinished();
        auto r = request("r");
        sound->addSoundToRequestIfNeeded(r);
        EXPECT_EQ(topicOf(r), c.topic) << c.name;
    }
}

TEST_F(BulletinSoundTest, MailWhereNoNotificationFollowsAsksTheApplicationToPlay) {
    sound->_autoFetchStarted();
    sound->_autoFetchJobCompleted(job(1, unwatched));
    sound->_autoFetchFinished();
    // A sound queued here would go to some later, unrelated notification, since none follows for
    // this mailbox.
    EXPECT_EQ(sound->queuedSoundCount(), 0u);
    ASSERT_EQ(posted.size(), 1u);
    auto contexts = posted[0]->getArray(kMFMailNewBulletinSoundAlertContextsKey);
    ASSERT_TRUE(contexts);
    EXPECT_EQ(contexts->get<prim::String>(0)->value(), unwatched->URLString());
    EXPECT_EQ(posted[0]->getString(kMFMailNewBulletinSoundAccountIDOfSoundToPlayKey), "acct-1");
}

TEST_F(BulletinSoundTest, WithoutAFetchANotificationNeitherWaitsNorSounds) {
    auto r = request("quiet");
    const auto start = std::chrono::steady_clock::now();
    sound->addSoundToRequestIfNeeded(r);
    // The loose bound keeps a slow machine from failing the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(r.sound);
    EXPECT_TRUE(posted.empty());
}

TEST_F(BulletinSoundTest, AFetchEndingAfterTheWaitTimedOutGivesNoLaterNotificationItsSound) {
    // Must come before the fetch starts, as it swaps the sound object.
    make(300ms);
    sound->_autoFetchStarted();
    auto r = request("slow");
    sound->addSoundToRequestIfNeeded(r); // times out: the fetch is still running
    EXPECT_FALSE(r.sound);
    // This sound belonged to the request that has already given up. If it were queued, the later
    // request would ring for mail it does not announce.
    sound->_autoFetchJobCompleted(job(2, inbox));
    sound->_autoFetchFinished();
    EXPECT_EQ(sound->queuedSoundCount(), 0u);
    auto later = request("later");
    sound->addSoundToRequestIfNeeded(later);
    EXPECT_FALSE(later.sound);
    // A fetch that starts after the time-out is heard again.
    const uint64_t timedOutAt = MFMailBulletinSound::currentTicks();
    // Ticks order the time-out and the next start. The value was read after the time-out, so once
    // the tick changes, a fetch started now is certain to be later and not in the same tick.
    while (MFMailBulletinSound::currentTicks() == timedOutAt) {
    } // a later tick than the time-out's
    sound->_autoFetchStarted();
    sound->_autoFetchJobCompleted(job(1, inbox));
    sound->_autoFetchFinished();
    auto next = request("next");
    sound->addSoundToRequestIfNeeded(next);
    EXPECT_EQ(topicOf(next), "acct-1");
}

// A developer's device keeps a stackshot of a wait that timed out, but no
// more than five in a run, however many notifications wait in vain. The
// count and the reports outlive a case: it starts from a new process's
// count and looks only at reports written after it began.
TEST_F(BulletinSoundTest, TimedOutWaitsOfAnInternalDeviceLeaveAtMostFiveStackshots) {
    MFMailBulletinSound::resetTimeoutStackshotsForTesting();
    std::set<std::filesystem::path> earlier;
    std::error_code listed;
    // The error_code overload yields an empty listing instead of throwing when the directory does
    // not exist yet.
    for (const auto& f : std::filesystem::directory_iterator(crashreporter::reportDir(), listed)) earlier.insert(f.path());
    auto shots = [&earlier] {
        size_t n = 0;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(crashreporter::reportDir(), ec)) {
            if (earlier.count(f.path())) continue;
            std::ifstream in(f.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The comparison adds 1 for a new report holding the message and 0 for other reports.
            n += text.find("Will not play sound for upcoming bulletin. Timed out resolving sound for bulletin") !=
                 std::string::npos;
        }
        return n;
    };
    // Not on an ordinary device.
    make(10ms);
    // This fetch stays running through all eight requests below, so each of them waits its 10 ms
    // in vain.
    sound->_autoFetchStarted();
    auto plain = request("plain");
    sound->addSoundToRequestIfNeeded(plain);
    EXPECT_EQ(shots(), 0u);

    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    // The setting lives in a preference domain outside the fixture, so it is removed again after
    // the loop.
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidInternalDeviceKey, prim::boolean(true)).ok());
    // Seven waits are two more than the limit; the last two still time out without a sound but
    // leave no report. The full five also show that the ordinary device's wait above used none of
    // the count.
    for (int i = 0; i < 7; ++i) {
        auto r = request("wait" + std::to_string(i));
        sound->addSoundToRequestIfNeeded(r);
        EXPECT_FALSE(r.sound);
    }
    (void)(*domain)->removeValue(letteraid::kLetterAidInternalDeviceKey);
    sound->_autoFetchFinished();
    EXPECT_EQ(shots(), 5u);
}

TEST_F(BulletinSoundTest, PushFetchesAreCountedAndMatchedOldestFirst) {
    sound->_autoFetchPushStarted(true); // not to notify: nothing counted
    EXPECT_EQ(sound->autoFetchPushCount(), 0u);
    sound->_autoFetchPushStarted(false);
    EXPECT_EQ(sound->autoFetchPushCount(), 1u);
    auto waiting = notifyAsync("pushed");
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    auto quiet = job(2, inbox);
    // A finish marked this way matches no start, so the count stays at 1 and the waiting request
    // keeps waiting for the real one.
    quiet.dontNotify = true;
    sound->_autoFetchPushFinished(quiet); // changes nothing
    EXPECT_EQ(sound->autoFetchPushCount(), 1u);
    // Takes the count from 1 to 0, which releases the waiting request with this job's sound.
    sound->_autoFetchPushFinished(job(2, inbox));
    EXPECT_EQ(sound->autoFetchPushCount(), 0u);
    EXPECT_EQ(topicOf(waiting.get()), kMFMailBulletinSubsectionVIP);

    // A completion without a start never lends its sound.
    sound->_autoFetchPushFinished(job(2, inbox));
    EXPECT_EQ(sound->queuedSoundCount(), 0u);
    // The count stays at zero instead of dropping below it.
    EXPECT_EQ(sound->autoFetchPushCount(), 0u);
}

TEST_F(BulletinSoundTest, JobKeysAreReadFromTheFetchNotificationsUserInfo) {
    // The user info names the account by its id, so the account has to be registered before the id
    // can be turned into an object.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    auto info = prim::Dictionary::make();
    info->set(kAutoFetchJobNewMessagesStateKey, 3);
    info->set(kAutoFetchJobAccountKey, "acct-1");
    info->set(kAutoFetchDontNotifyKey, true);
    auto j = MFAutoFetchJobInfo::fromUserInfo(info);
    EXPECT_EQ(j.newMessagesState, 3u);
    ASSERT_TRUE(j.account);
    EXPECT_EQ(j.account->uniqueId(), "acct-1");
    EXPECT_TRUE(j.dontNotify);
    // A null dictionary gives the defaults instead of failing.
    auto none = MFAutoFetchJobInfo::fromUserInfo(nullptr);
    EXPECT_EQ(none.newMessagesState, 0u);
    info->set(kAutoFetchJobNewMessagesStateKey, "3"); // not a number: no new mail
    EXPECT_EQ(MFAutoFetchJobInfo::fromUserInfo(info).newMessagesState, 0u);

    // Heard through a notification centre.
    sound->startObservingAutoFetchNotifications(center);
    center.postNotificationName(kAutoFetchProcessStartNotification);
    auto job = prim::Dictionary::make();
    job->set(kAutoFetchJobNewMessagesStateKey, 1);
    // The mailbox key is left out on purpose; the last check depends on it.
    job->set(kAutoFetchJobAccountKey, "acct-1");
    center.postNotificationName(kAutoFetchProcessJobCompletedNotification, nullptr, job);
    center.postNotificationName(kAutoFetchProcessFinishedNotification);
    sound->stopObservingAutoFetchNotifications();
    // Without a mailbox no notification is expected, and there is no URL to alert in.
    EXPECT_EQ(sound->queuedSoundCount(), 0u);
}

} // namespace
} // namespace tessel::quillon
