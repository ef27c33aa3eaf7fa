// The provider library and the user's side against a real hub, started on
// demand: posting, updating and withdrawing, section settings and their
// migration, clearing with the provider's cleared info kept across a hub
// restart, action responses, and what the hub refuses.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <fstream>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/noticehub/hub.h"
#include "platform/noticehub/noticehub.h"
#include "platform/noticehub/wire.h"
#include "platform/testing/testing.h"

namespace {

using namespace tessel;
using namespace tessel::noticehub;
using namespace std::chrono_literals;

// Each case has its own provider and section: cases of one process share
// a root, and what the hub keeps there outlives a case.
std::string kService = "com.corvex.test.provider";
// SetUp gives both names new values for each case. request() and TestProvider read kSection when
// they are called, so whatever is built after the change belongs to the new section.
std::string kSection = "com.corvex.test";
// Raised before each use, so the first case to run gets the suffix 1 and a repeat of it gets a
// higher one, with a new service and section.
int runs = 0; // a case run again (--gtest_repeat) starts afresh as well

// Posts are one-way and the hub is another process, so its state is awaited, not read once. The
// twenty seconds only matter when a condition never comes true.
bool waitFor(const std::function<bool()>& condition) { return tessel::testing::waitFor(condition, 20s); }

// The same arguments give an equal request while kSection stays the same, so cases can build one
// again and compare it with what came back. Cases that care about order shift the fixed date
// themselves.
NHBulletinRequest request(const std::string& recordID, const std::string& title) {
    NHBulletinRequest r;
    r.recordID = recordID;
    r.sectionID = kSection;
    r.title = title;
    r.subtitle = "subject of " + recordID;
    r.message = "summary of " + recordID;
    r.date = Clock::time_point(std::chrono::seconds(1'800'000'000));
    // The context is the provider's own data; the action case reads this value back from the
    // response to see that it made the whole trip.
    r.setContextValue("ref", recordID);
    NHAction read;
    read.identifier = "act.read";
    read.appearance = NHAppearance{"Read", NHColor{1, 1, 1, 1}, NHColor{0, 0, 1, 1}, 0};
    NHAction trash;
    trash.identifier = "act.trash";
    // Only this action asks for authentication, which is what puts the mark into the listing that
    // the tool case reads.
    trash.authenticationRequired = true;
    r.setSupplementaryActionsForLayout({trash, read}, kNHActionLayoutDefault);
    // The record id is part of the URL, so the list of opened URLs tells which notification was
    // tapped: r2 gives test:open/r2.
    r.defaultAction = NHAction::launchAction("test:open/" + recordID);
    return r;
}

// Keeps a cleared info of its own shape: the record ids dismissed, and how
// often everything was cleared.
class TestProvider final : public NHRemoteDataProvider {
public:
    std::string sectionIdentifier() override { return kSection; }
    NHSectionParameters sectionParameters() override {
        NHSectionParameters p;
        p.messageNumberOfLines = 3;
        p.defaultSubtypeParameters.summaryFormat = "COUNT_%u";
        p.subtypeParameters[1].summaryFormat = "VIP_%u";
        return p;
    }
    // Version 1 sets these settings apart from those stored with version 0, which
    // migrateSectionInfoOldSectionInfo below treats as old.
    NHSectionInfo defaultSectionInfo() override {
        auto info = defaultSectionInfoForType(kNHSectionInfoTypeSection, kSection);
        info.version = 1;
        return info;
    }
    std::vector<NHSubsectionInfo> defaultSubsectionInfos() override {
        // A case adds a third account while the connection is live, so the list is read under the
        // lock.
        std::lock_guard<std::mutex> lock(m);
        std::vector<NHSubsectionInfo> out;
        for (const auto& id : subsections) {
            auto s = defaultSubsectionInfo(id);
            s.pushSettings = 13;
            out.push_back(s);
        }
        return out;
    }
    std::optional<std::string> displayNameForSubsectionID(const std::string& id) override { return "name of " + id; }
    // Every old info is recorded, even when there is nothing to migrate, so a case can see which
    // version the hub handed over. Only version 0 changes newInfo: its one alert type is copied to
    // each of the new subsections.
    bool migrateSectionInfoOldSectionInfo(NHSectionInfo& newInfo, const NHSectionInfo& oldInfo) override {
        std::lock_guard<std::mutex> lock(m);
        migrations.push_back(oldInfo);
        if (oldInfo.version != 0) return false;
        for (auto& s : newInfo.subsections) s.alertType = oldInfo.alertType;
        return true;
    }
    std::vector<NHBulletinRequest> bulletinsWithRequestParametersLastCleared(const NHBulletinRequestParameters& p,
                                                                             const prim::Ref<prim::Dictionary>& last) override {
        // A unique_lock, because the wait further down has to let go of the mutex while the answer
        // is held back.
        std::unique_lock<std::mutex> lock(m);
        // Recorded before the answer is made or held, so askedCount counts questions that have
        // arrived, not ones that were answered.
        asked.push_back({p, last});
        std::vector<NHBulletinRequest> out;
        // Stays null when there is no cleared info yet or nobody dismissed anything; the loop
        // below then filters nothing.
        auto dismissed = last ? last->getArray("dismissed") : nullptr;
        // Only the dismissed record ids filter. With r1 dismissed, a current list of r1 and r2
        // answers r2 alone. The clearedAll count leaves nothing out, so a bulletin cleared only
        // that way is offered again.
        for (const auto& b : current) {
            bool gone = false;
            for (size_t i = 0; dismissed && i < dismissed->size(); ++i)
                if (auto s = dismissed->get<prim::String>(i); s && s->value() == b.recordID) gone = true;
            if (!gone) out.push_back(b);
        }
        // A case may hold the answer, made as of now, back for a while.
        answerHeld = holdAnswers;
        // Wakes holdTheNextAnswer, which waits for answerHeld on the same condition variable.
        changed.notify_all();
        // Waiting gives up the mutex, so the case can change the fields meanwhile. The list in
        // `out` is already made and does not follow those changes. Without a hold the condition is
        // true at once and there is no pause.
        changed.wait(lock, [&] { return !holdAnswers; });
        answerHeld = false;
        return out;
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(const prim::Ref<prim::Dictionary>& last) override {
        auto info = copy(last);
        // A missing count reads as 0, so the first clearing of everything stores 1.
        info->set("clearedAll", info->getInt("clearedAll").value_or(0) + 1);
        return info;
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        Clock::time_point from, Clock::time_point to, const prim::Ref<prim::Dictionary>& last) override {
        auto info = copy(last);
        // Both ends are stored just as they were received, and a later range replaces an earlier
        // one.
        info->set("range", prim::array({prim::Date::fromTimePoint(from), prim::Date::fromTimePoint(to)}));
        return info;
    }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& last) override {
        auto info = copy(last);
        // The list so far is copied and extended, and a first dismissal starts an empty one.
        // Record ids therefore add up over several clearings, which is what keeps an earlier
        // dismissal in force.
        auto dismissed = info->getArray("dismissed") ? prim::cast<prim::Array>(info->getArray("dismissed")->deepCopy()) : prim::Array::make();
        for (const auto& b : bulletins) dismissed->append(b.recordID);
        info->set("dismissed", dismissed);
        return info;
    }
    void handleBulletinActionResponse(const NHActionResponse& response) override {
        std::lock_guard<std::mutex> lock(m);
        responses.push_back(response);
    }
    std::vector<NHSortDescriptor> sortDescriptors() override { return {{"date", false}}; }

    // The given dictionary is never changed, and none at all becomes an empty one, so the callers
    // can set values without checking.
    static prim::Ref<prim::Dictionary> copy(const prim::Ref<prim::Dictionary>& d) {
        return d ? prim::cast<prim::Dictionary>(d->deepCopy()) : prim::Dictionary::make();
    }

    // Guards the fields below. The provider's methods and the case's own thread both use them, so
    // a case takes this lock for each read or write while the provider is connected.
    std::mutex m;
    // Used in both directions: the provider reports that an answer is held, and the case reports
    // that it may go. Both sides wait with a condition of their own, so a wake-up meant for the
    // other does no harm.
    std::condition_variable changed;
    bool holdAnswers = false, answerHeld = false;
    std::vector<std::string> subsections{"account-1", "account-2"};
    std::vector<NHBulletinRequest> current;
    // Each question with the cleared info that came along, oldest first; back() is the latest.
    std::vector<std::pair<NHBulletinRequestParameters, prim::Ref<prim::Dictionary>>> asked;
    std::vector<NHSectionInfo> migrations;
    std::vector<NHActionResponse> responses;

    size_t askedCount() {
        std::lock_guard<std::mutex> lock(m);
        return asked.size();
    }
    size_t responseCount() {
        std::lock_guard<std::mutex> lock(m);
        return responses.size();
    }
};

class NoticeHub : public ::testing::Test {
protected:
    // The order matters. The names come first because the provider reports kSection as soon as it
    // is asked. The last wait gets the hub's opening question out of the way, so that later
    // questions come from what the case itself does.
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(++runs);
        kService = "com.corvex.test.provider." + name;
        kSection = "com.corvex.test." + name;
        // The record of played tones can already hold entries from earlier cases, so cases compare
        // with this count instead of with zero.
        playedBefore = ringtoneshelf::copyPlayedToneAlerts().size();
        provider = std::make_shared<TestProvider>();
        connection = NHDataProviderConnection::create(kService, queue);
        ASSERT_TRUE(connection);
        proxy = connection->addDataProvider(provider);
        ASSERT_TRUE(proxy);
        ASSERT_TRUE(waitFor([&] { return provider->askedCount() >= 1; })) << "the hub asks a new provider what shows";
    }
    // The connection goes before the hub: a live provider registers again when its hub ends, as
    // the restart case shows, and that would bring up another one. It is null if SetUp failed
    // early.
    void TearDown() override {
        if (connection) connection->invalidate();
        stopHub();
    }

    // The provider will answer the hub's next question with `current`, and
    // holds that answer, and every call after it, until `releaseAnswers`.
    // False when the hub did not ask.
    bool holdTheNextAnswer(std::vector<NHBulletinRequest> current) {
        {
            // Both fields change under one lock, so a question that arrives now sees the new list
            // and the hold together. The block ends before the hub is told, since the provider
            // needs this mutex to answer.
            std::lock_guard<std::mutex> lock(provider->m);
            provider->current = std::move(current);
            provider->holdAnswers = true;
        }
        proxy->invalidateBulletins();
        std::unique_lock<std::mutex> lock(provider->m);
        // The condition is checked before waiting, so an answer that is already held by now counts
        // as well. The result is false only if twenty seconds pass without one.
        return provider->changed.wait_for(lock, 20s, [&] { return provider->answerHeld; });
    }
    void releaseAnswers() {
        {
            // The flag changes under the mutex, so the provider cannot check it and fall asleep
            // between the change and the notification.
            std::lock_guard<std::mutex> lock(provider->m);
            provider->holdAnswers = false;
        }
        provider->changed.notify_all();
    }

    // Goes by record id alone and returns the first match, whichever provider posted it, so two
    // providers in one case need different ids. Each call asks the hub afresh, and the result is a
    // copy that later changes do not reach.
    std::optional<ShownBulletin> shown(const std::string& recordID) {
        for (auto& b : copyShownBulletins())
            if (b.request.recordID == recordID) return b;
        return std::nullopt;
    }

    // Ends the hub of this root and waits until it is gone.
    static bool stopHub() {
        // The hub's process id is read from its lock file.
        std::ifstream lock(paths::runDir() / hubLockName());
        pid_t pid = 0;
        // No file, no number or no such process means there is no hub to stop, which counts as
        // success. The test for pid <= 0 must stay ahead of the signal: kill() takes 0 and
        // negative numbers as whole groups of processes.
        if (!(lock >> pid) || pid <= 0 || !process::isRunning(pid)) return true;
        ::kill(pid, SIGTERM);
        return tessel::testing::waitFor([&] { return !process::isRunning(pid); }, 10s);
    }

    // Members are destroyed in reverse order, so the queue outlives the provider, the connection
    // and the proxy.
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.test.provider");
    std::shared_ptr<TestProvider> provider;
    std::shared_ptr<NHDataProviderConnection> connection;
    std::shared_ptr<NHDataProviderProxy> proxy;
    size_t playedBefore = 0;
};

TEST_F(NoticeHub, AddModifyWithdrawShowAsTheProviderSaysAndOnlyAlertsPlaySounds) {
    auto quiet = request("r1", "Quiet");
    auto loud = request("r2", "Loud");
    loud.sound = NHSound::withToneAlertConfiguration({ringtoneshelf::kToneAlertTypeNewMail, "account-1"});
    // Ten seconds later than the quiet one. The provider sorts by date, descending, so r2 must
    // come first although it was added second; the order of arrival would give the opposite.
    loud.date += 10s;
    proxy->addBulletinInterrupt(quiet, false);
    proxy->addBulletinInterrupt(loud, true);
    ASSERT_TRUE(waitFor([&] { return copyShownBulletins().size() == 2; }));

    auto all = copyShownBulletins();
    EXPECT_EQ(all[0].request, loud) << "newest first, as the provider sorts, and every field arrives";
    EXPECT_TRUE(all[0].interrupted);
    EXPECT_EQ(all[1].request.recordID, "r1");
    EXPECT_FALSE(all[1].interrupted);
    EXPECT_EQ(all[0].serviceName, kService);
    auto played = ringtoneshelf::copyPlayedToneAlerts();
    // Two were added but only one may alert, so exactly one tone is new; its topic shows that it
    // belongs to r2.
    ASSERT_EQ(played.size(), playedBefore + 1);
    EXPECT_EQ(played.back().configuration.topic, "account-1");

    auto changed = quiet;
    changed.message = "a summary came";
    proxy->modifyBulletin(changed);
    ASSERT_TRUE(waitFor([&] { auto b = shown("r1"); return b && b->request.message == "a summary came"; }));
    // The record id is the provider's name for the bulletin and the identifier is the hub's. Later
    // actions and clearings use the identifier, so an update must not change it.
    EXPECT_EQ(shown("r1")->identifier, all[1].identifier) << "an update keeps the notification";

    proxy->withdrawBulletinsWithRecordID("r1");
    ASSERT_TRUE(waitFor([&] { return !shown("r1"); }));
    // An update of what is gone does not bring it back.
    proxy->modifyBulletin(changed);
    // Nothing visible happens when an update is ignored, so there is nothing to wait for. This
    // post is sent after the update on the same proxy; once r3 shows, the update has had its turn
    // and the absence of r1 means something.
    proxy->addBulletinInterrupt(request("r3", "marker"), false);
    ASSERT_TRUE(waitFor([&] { return shown("r3").has_value(); }));
    EXPECT_FALSE(shown("r1"));
    // Still the single tone of r2: neither the update nor the quiet r3 added one.
    EXPECT_EQ(ringtoneshelf::copyPlayedToneAlerts().size(), playedBefore + 1);

    auto parameters = copySectionParameters(kService);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(*parameters, provider->sectionParameters());
}

// While its application shows what a notification is about (a context it
// named), the notification arrives without alerting; other contexts, other
// sections and the time after the application lets go alert as before.
TEST_F(NoticeHub, TheApplicationOnScreenSilencesTheAlertsOfWhatItShows) {
    // The topic carries the record id, so the last tone played tells which bulletin alerted.
    auto loud = [](const std::string& id, const std::string& context) {
        auto r = request(id, "Loud " + id);
        r.sound = NHSound::withToneAlertConfiguration({ringtoneshelf::kToneAlertTypeNewMail, "topic-" + id});
        r.alertSuppressionContexts = {context};
        return r;
    };
    // This call returns a status, so the context is in force before the first post goes out.
    ASSERT_EQ(setAlertSuppressionContexts(kSection, {"mailbox-a"}), kNHOK);
    // The same context that s2 names, but set for another section. If contexts were matched
    // without their section, s2 would be silenced below.
    EXPECT_EQ(setAlertSuppressionContexts("com.corvex.test.other", {"mailbox-b"}), kNHOK);
    proxy->addBulletinInterrupt(loud("s1", "mailbox-a"), true);
    proxy->addBulletinInterrupt(loud("s2", "mailbox-b"), true);
    ASSERT_TRUE(waitFor([&] { return shown("s1") && shown("s2"); }));
    EXPECT_FALSE(shown("s1")->interrupted) << "shown, without alerting";
    EXPECT_TRUE(shown("s2")->interrupted) << "another section's context does not count";
    auto played = ringtoneshelf::copyPlayedToneAlerts();
    // Two loud posts, one new tone: s1 shows but stays silent.
    ASSERT_EQ(played.size(), playedBefore + 1);
    EXPECT_EQ(played.back().configuration.topic, "topic-s2");

    // An empty set replaces the earlier one, so the context that silenced s1 no longer applies to
    // s3.
    ASSERT_EQ(setAlertSuppressionContexts(kSection, {}), kNHOK);
    proxy->addBulletinInterrupt(loud("s3", "mailbox-a"), true);
    ASSERT_TRUE(waitFor([&] { return shown("s3").has_value(); }));
    EXPECT_TRUE(shown("s3")->interrupted);
    // The tones of s2 and s3; the silenced one is not made up for later.
    EXPECT_EQ(ringtoneshelf::copyPlayedToneAlerts().size(), playedBefore + 2);

    // An empty section and an overlong context name are both refused with a status.
    EXPECT_EQ(setAlertSuppressionContexts("", {"mailbox-a"}), kNHInvalidRequest);
    EXPECT_EQ(setAlertSuppressionContexts(kSection, {std::string(2000, 'x')}), kNHInvalidRequest);
}

// A provider past its share loses its oldest notifications, not its newest.
TEST_F(NoticeHub, AProviderPastItsShareLosesItsOldestNotifications) {
    // Two more than the limit, so exactly r0 and r1 have to go and r2 is the oldest that stays.
    const size_t posted = wire::kMaxBulletins + 2;
    for (size_t i = 0; i < posted; ++i) {
        auto b = request("r" + std::to_string(i), "n");
        // One second apart, so a higher number is also a newer date.
        b.date += std::chrono::seconds(i);
        proxy->addBulletinInterrupt(b, false);
    }
    const std::string last = "r" + std::to_string(posted - 1);
    // The last post showing means that those before it have been handled, so the count below is
    // final.
    ASSERT_TRUE(waitFor([&] { return shown(last).has_value(); })) << "the newest never showed";
    EXPECT_EQ(copyShownBulletins().size(), wire::kMaxBulletins);
    EXPECT_FALSE(shown("r0"));
    EXPECT_FALSE(shown("r1"));
    EXPECT_TRUE(shown("r2"));
}

TEST_F(NoticeHub, SectionDefaultsKeepTheUsersChoicesAndOldSettingsAreMigrated) {
    // The hub stores the provider's defaults some time after registration, so the settings are
    // awaited before they are read.
    ASSERT_TRUE(waitFor([&] { return notifysettings::copySectionInfo(kSection).has_value(); }));
    auto info = *notifysettings::copySectionInfo(kSection);
    EXPECT_EQ(info.version, 1);
    ASSERT_EQ(info.subsections.size(), 2u);
    EXPECT_EQ(info.subsections[0].subsectionID, "account-1");
    EXPECT_EQ(info.subsections[0].pushSettings, 13);
    ASSERT_TRUE(waitFor([&] { return copySubsectionDisplayNames(kService).size() == 2; }));
    EXPECT_EQ(copySubsectionDisplayNames(kService)["account-2"], "name of account-2");

    // The user turns badges off for one account; a third account comes.
    info.subsections[1].pushSettings = 5;
    // Written straight to the settings, as a user's change, without the provider. The value 5
    // differs from the default 13, so a kept choice can be told from a default that was applied
    // again.
    ASSERT_TRUE(notifysettings::setSectionInfo(info).ok());
    {
        std::lock_guard<std::mutex> lock(provider->m);
        provider->subsections.push_back("account-3");
    }
    proxy->reloadDefaultSectionInfo();
    // The third subsection shows that the reload is finished; only then does it make sense to
    // check that the second one was left alone.
    ASSERT_TRUE(waitFor([&] { auto i = notifysettings::copySectionInfo(kSection); return i && i->subsections.size() == 3; }));
    info = *notifysettings::copySectionInfo(kSection);
    EXPECT_EQ(info.subsections[1].pushSettings, 5) << "the user's choice stays";
    // The new account had no stored choice, so it gets the provider's default.
    EXPECT_EQ(info.subsections[2].pushSettings, 13);
    {
        std::lock_guard<std::mutex> lock(provider->m);
        ASSERT_FALSE(provider->migrations.empty());
        // The stored settings were handed over as version 1, so the provider reported nothing to
        // migrate.
        EXPECT_EQ(provider->migrations.back().version, 1);
    }

    // Settings of an older section (version 0) go through the provider's migration.
    notifysettings::SectionInfo old;
    old.sectionID = kSection;
    // The old form has one alert type for the whole section and no subsections. Finding the banner
    // type on a subsection below is possible only if the provider's migration ran and its result
    // was stored.
    old.alertType = notifysettings::kAlertTypeBanner;
    ASSERT_TRUE(notifysettings::setSectionInfo(old).ok());
    proxy->reloadDefaultSectionInfo();
    // All parts are checked in one condition because the stored value is still the old one until
    // the reload is through.
    ASSERT_TRUE(waitFor([&] {
        auto i = notifysettings::copySectionInfo(kSection);
        return i && i->version == 1 && i->subsections.size() == 3 && i->subsections[0].alertType == notifysettings::kAlertTypeBanner;
    }));
}

TEST_F(NoticeHub, ClearedInfoIsTheProvidersAndOutlivesTheHub) {
    {
        std::lock_guard<std::mutex> lock(provider->m);
        // Set as what the provider says exists, not posted, so that it is there again when a
        // restarted hub asks.
        provider->current = {request("r1", "one"), request("r2", "two")};
    }
    proxy->invalidateBulletins();
    ASSERT_TRUE(waitFor([&] { return copyShownBulletins().size() == 2; }));

    // The call returns after the provider has taken the clear, so the checks below need no
    // waiting.
    ASSERT_EQ(clearBulletins({shown("r1")->identifier}), kNHOK);
    // The hub answered after the provider did: its cleared info is kept now.
    auto info = copyClearedInfo(kService);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->getArray("dismissed"));
    EXPECT_EQ(info->getArray("dismissed")->size(), 1u);
    EXPECT_FALSE(shown("r1"));

    ASSERT_EQ(clearAllBulletins(kSection), kNHOK);
    EXPECT_TRUE(copyShownBulletins().empty());
    // The first clearing of everything: the provider counted from 0 to 1.
    EXPECT_EQ(copyClearedInfo(kService)->getInt("clearedAll"), 1);

    // A restarted hub hands the provider what it kept; the provider leaves
    // out what was cleared.
    const size_t askedBefore = provider->askedCount();
    // The connection stays open here, unlike in TearDown; the provider's own return is what brings
    // up the next hub.
    ASSERT_TRUE(stopHub());
    ASSERT_TRUE(waitFor([&] { return provider->askedCount() > askedBefore; })) << "the provider registers again";
    {
        std::lock_guard<std::mutex> lock(provider->m);
        // The cleared info that came with the latest question. The new hub can only have it from
        // what the former one stored.
        auto last = provider->asked.back().second;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->getInt("clearedAll"), 1);
        ASSERT_TRUE(last->getArray("dismissed"));
        EXPECT_EQ(last->getArray("dismissed")->size(), 1u);
        EXPECT_EQ(provider->asked.back().first.publisherDestination, kNHPublisherDestinationList);
        // The provider's subsections are what the hub names as enabled here, not the section
        // itself.
        EXPECT_EQ(provider->asked.back().first.enabledSectionIDs, (std::set<std::string>{"account-1", "account-2"}));
    }
    // r2 was cleared only as part of everything, which this provider counts but does not filter
    // by, so it is offered again. r1 is in the dismissed list and stays out.
    ASSERT_TRUE(waitFor([&] { return shown("r2").has_value(); }));
    EXPECT_FALSE(shown("r1"));
    // Starting again and asking again is not another clearing, so the count remains 1.
    EXPECT_EQ(copyClearedInfo(kService)->getInt("clearedAll"), 1);

    // A range clears what is dated within it.
    ASSERT_EQ(clearBulletinsInRange(kSection, Clock::time_point(std::chrono::seconds(1'799'999'000)),
                                    Clock::time_point(std::chrono::seconds(1'800'000'001))),
              kNHOK);
    // The date of r2, 1,800,000,000, lies between 1,799,999,000 and 1,800,000,001, so the range
    // takes it.
    EXPECT_FALSE(shown("r2"));
    auto range = copyClearedInfo(kService)->getArray("range");
    ASSERT_TRUE(range);
    // The provider stored the two ends it was given, from and to.
    EXPECT_EQ(range->size(), 2u);

    // The provider's own update runs on what the hub holds.
    prim::Ref<prim::Dictionary> seen;
    // The handler may run on another thread than the case, so `seen` has a lock of its own.
    std::mutex seenLock;
    // The handler gets what the hub holds and returns what it is to hold from now on. It works on
    // a copy, so the earlier entries are carried along with the new one.
    proxy->updateClearedInfoWithHandler([&](const prim::Ref<prim::Dictionary>& stored) {
        std::lock_guard<std::mutex> lock(seenLock);
        seen = stored;
        auto next = TestProvider::copy(stored);
        next->set("pushed", true);
        return next;
    });
    // Once the new entry can be read back, the handler has run and `seen` is set.
    ASSERT_TRUE(waitFor([&] { auto i = copyClearedInfo(kService); return i && i->getBool("pushed").value_or(false); }));
    std::lock_guard<std::mutex> lock(seenLock);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->getInt("clearedAll"), 1);
}

// The user clears a notification while the provider is still answering
// an earlier question with it in the list: the late answer does not bring
// it back, and the rest of the answer shows.
TEST_F(NoticeHub, AnAnswerMadeBeforeAClearDoesNotBringTheClearedOneBack) {
    {
        std::lock_guard<std::mutex> lock(provider->m);
        provider->current = {request("r1", "one")};
    }
    proxy->invalidateBulletins();
    ASSERT_TRUE(waitFor([&] { return shown("r1").has_value(); }));
    // Taken while r1 still shows: once it is hidden, its identifier can no longer be looked up.
    const uint64_t r1 = shown("r1")->identifier;

    // The held answer is already made and names r1, so it is out of date as soon as the clear
    // begins.
    ASSERT_TRUE(holdTheNextAnswer({request("r1", "one"), request("r2", "two")})) << "the hub asked";
    // The clear is answered once the provider has taken it, after the held answer.
    auto cleared = std::async(std::launch::async, [&] { return clearBulletins({r1}); });
    // The hub hides a cleared notification at once, before the provider has confirmed anything.
    // Waiting for that ensures the clear is under way before the old answer is let go.
    ASSERT_TRUE(waitFor([&] { return !shown("r1"); }));
    releaseAnswers();
    ASSERT_EQ(cleared.get(), kNHOK);
    // r2 exists only in the held answer, so its arrival proves that the hub took that answer; the
    // check on r1 would prove nothing before.
    ASSERT_TRUE(waitFor([&] { return shown("r2").has_value(); })) << "the answer came";
    EXPECT_FALSE(shown("r1"));
}

// The provider posts again what the user has just cleared, before it hears
// of the clear (its post comes ahead of its answer to the clear).
TEST_F(NoticeHub, APostMadeBeforeTheProviderHeardOfAClearDoesNotBringTheClearedOneBack) {
    proxy->addBulletinInterrupt(request("r1", "one"), false);
    ASSERT_TRUE(waitFor([&] { return shown("r1").has_value(); }));
    const uint64_t r1 = shown("r1")->identifier;

    // A question under way holds the provider's calls, so the clear waits.
    ASSERT_TRUE(holdTheNextAnswer({request("r2", "two")})) << "the hub asked";
    auto cleared = std::async(std::launch::async, [&] { return clearBulletins({r1}); });
    ASSERT_TRUE(waitFor([&] { return !shown("r1"); }));
    // Sent while the clear is still waiting for the provider, so this post cannot have taken the
    // clear into account.
    proxy->addBulletinInterrupt(request("r1", "one again"), false);
    releaseAnswers();
    ASSERT_EQ(cleared.get(), kNHOK);
    ASSERT_TRUE(waitFor([&] { return shown("r2").has_value(); })) << "the answer came";
    EXPECT_FALSE(shown("r1")) << "the post came before the provider heard of the clear";

    // Once the provider has heard of it, a post of it is a new one.
    proxy->addBulletinInterrupt(request("r1", "one more"), false);
    // The rule covers only posts from before the provider heard of the clear; the record id itself
    // is not barred for good.
    EXPECT_TRUE(waitFor([&] { return shown("r1").has_value(); }));
}

TEST_F(NoticeHub, ActionsReachTheProviderWithTheContextAndUnknownOnesChangeNothing) {
    proxy->addBulletinInterrupt(request("r1", "one"), true);
    proxy->addBulletinInterrupt(request("r2", "two"), true);
    ASSERT_TRUE(waitFor([&] { return copyShownBulletins().size() == 2; }));
    const uint64_t one = shown("r1")->identifier;

    // Each request offers act.read and act.trash and no other action, so this one is refused
    // although the notification exists.
    EXPECT_EQ(performAction(one, "act.move"), kNHUnknownAction);
    EXPECT_EQ(performAction(999999, "act.read"), kNHUnknownBulletin);
    // One identifier is known and one is not. The list is refused as a whole, so r1 must still be
    // there.
    EXPECT_EQ(clearBulletins({one, 999999}), kNHUnknownBulletin);
    EXPECT_TRUE(shown("r1")) << "a refused request changes nothing";
    // None of the refused requests got as far as the provider.
    EXPECT_EQ(provider->responseCount(), 0u);

    // The call returns after the provider has handled the action, so its response can be read
    // right away.
    ASSERT_EQ(performAction(one, "act.read"), kNHOK);
    {
        std::lock_guard<std::mutex> lock(provider->m);
        ASSERT_EQ(provider->responses.size(), 1u);
        const auto& r = provider->responses[0];
        EXPECT_EQ(r.actionType, kNHActionTypeSupplementary);
        EXPECT_EQ(r.actionID, "act.read");
        EXPECT_EQ(r.bulletinRecordID, "r1");
        // The context set by request() comes back with the response, which lets the provider find
        // its own item.
        EXPECT_EQ(r.context->getString("ref"), "r1");
    }
    EXPECT_FALSE(shown("r1")) << "what the user acted on is dealt with";
    // Acting on a notification also clears it: the provider was asked for new cleared info and
    // noted r1 as dismissed.
    auto dismissed = copyClearedInfo(kService)->getArray("dismissed");
    ASSERT_TRUE(dismissed);
    EXPECT_EQ(dismissed->size(), 1u);

    // Tapping the notification itself opens its URL.
    ASSERT_EQ(performAction(shown("r2")->identifier, ""), kNHOK);
    // One entry only: act.read, performed before on r1, opened nothing.
    EXPECT_EQ(copyOpenedURLs(), (std::vector<std::string>{"test:open/r2"}));
    std::lock_guard<std::mutex> lock(provider->m);
    EXPECT_EQ(provider->responses.back().actionType, kNHActionTypeDefault);
}

TEST_F(NoticeHub, AProviderThatLeftCannotBeAskedAndAnotherConnectionCannotSpeakForIt) {
    proxy->addBulletinInterrupt(request("r1", "one"), false);
    ASSERT_TRUE(waitFor([&] { return shown("r1").has_value(); }));
    // Asks the hub anew on each call, so it can serve as a condition to wait for.
    auto registered = [&] {
        auto all = copyRegisteredProviders();
        return std::find(all.begin(), all.end(), kService) != all.end();
    };
    EXPECT_TRUE(registered());

    connection->invalidate();
    // The hub learns of the end through the connection, some time after invalidate returns.
    ASSERT_TRUE(waitFor([&] { return !registered(); }));
    // Notifications outlive their provider, but clearing needs it.
    ASSERT_TRUE(shown("r1"));
    // Clearing needs new cleared info from the provider. Without a provider the hub refuses and
    // leaves the notification, as the check after the three calls confirms.
    EXPECT_EQ(clearBulletins({shown("r1")->identifier}), kNHProviderUnavailable);
    EXPECT_EQ(performAction(shown("r1")->identifier, "act.read"), kNHProviderUnavailable);
    EXPECT_EQ(clearAllBulletins(kSection), kNHProviderUnavailable);
    EXPECT_TRUE(shown("r1"));
    // Calls of an invalidated proxy are dropped.
    proxy->withdrawBulletinsWithRecordID("r1");

    // A second provider under its own name does not touch the first one's.
    auto other = std::make_shared<TestProvider>();
    // What it posts is also what it says exists when the hub asks.
    other->current = {request("o1", "other")};
    auto otherConnection = NHDataProviderConnection::create("com.corvex.test.other", queue);
    auto otherProxy = otherConnection->addDataProvider(other);
    // Names the first provider's record id, but under its own service. If records were matched by
    // id alone, r1 would vanish.
    otherProxy->withdrawBulletinsWithRecordID("r1");
    otherProxy->addBulletinInterrupt(request("o1", "other"), false);
    // The post follows the withdrawal on the same proxy, so once o1 shows, the withdrawal has been
    // handled and r1 can be checked.
    ASSERT_TRUE(waitFor([&] { return shown("o1").has_value(); }));
    EXPECT_TRUE(shown("r1"));
    EXPECT_EQ(shown("o1")->serviceName, "com.corvex.test.other");
    // TearDown knows only the fixture's connection, so this one has to be ended here, before the
    // hub is stopped.
    otherConnection->invalidate();
}

TEST_F(NoticeHub, MalformedAndForeignMessagesAreRefusedAndChangeNothing) {
    proxy->addBulletinInterrupt(request("r1", "one"), false);
    ASSERT_TRUE(waitFor([&] { return shown("r1").has_value(); }));

    // A peer that speaks the hub's wire by hand.
    auto raw = hopwire::Connection::createWithSocket(net::connectSeqpacket(paths::runDir() / hubSocketName()), queue);
    ASSERT_TRUE(raw);
    // Replies are picked up by the synchronous send; whatever else arrives is ignored.
    raw->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    raw->resume();
    // Sends one message and returns the status of its reply, or -1 when no dictionary came back
    // within the time.
    auto status = [&](hopwire::Ref<hopwire::Dictionary> m) {
        auto r = prim::cast<hopwire::Dictionary>(raw->sendWithReplySync(m, 20s));
        return r ? r->getInt64(wire::kStatus) : -1;
    };
    EXPECT_EQ(status(hopwire::dict({{wire::kOp, "nonsense"}})), kNHInvalidRequest);
    // The operation is a real one here, but a provider without a name cannot be registered.
    EXPECT_EQ(status(hopwire::dict({{wire::kOp, wire::kOpRegister}, {wire::kService, ""}})), kNHInvalidRequest);
    // The identifiers come as text where a list belongs.
    EXPECT_EQ(status(hopwire::dict({{wire::kOp, wire::kOpClear}, {wire::kIds, "1"}})), kNHInvalidRequest);
    // The start is text instead of a date, and the end is missing altogether.
    EXPECT_EQ(status(hopwire::dict({{wire::kOp, wire::kOpClearRange}, {wire::kSection, kSection}, {wire::kFrom, "yesterday"}})),
              kNHInvalidRequest);
    // It cannot speak for a provider it did not register, nor post junk.
    raw->send(hopwire::dict({{wire::kOp, wire::kOpWithdraw}, {wire::kService, kService}, {wire::kRecordID, "r1"}}));
    // Registered under a name of its own, so that the two posts below are turned down for their
    // content and not for an unknown service.
    ASSERT_EQ(status(hopwire::dict({{wire::kOp, wire::kOpRegister}, {wire::kService, "com.corvex.test.raw"}})), kNHOK);
    raw->send(hopwire::dict({{wire::kOp, wire::kOpAdd}, {wire::kService, "com.corvex.test.raw"}, {wire::kBulletin, "junk"}}));
    raw->send(hopwire::dict({{wire::kOp, wire::kOpAdd}, {wire::kService, "com.corvex.test.raw"},
                             {wire::kBulletin, hopwire::dict({{"recordID", 5}})}}));
    // One-way messages bring no reply to wait for. This request follows them on the same
    // connection, so its reply shows that they have been dealt with.
    EXPECT_EQ(status(hopwire::dict({{wire::kOp, wire::kOpProviders}})), kNHOK); // after the one-way messages
    auto all = copyShownBulletins();
    // The withdrawal removed nothing and the posts added nothing: the one from the beginning is
    // all there is.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].request.recordID, "r1");
    raw->cancel();
}

TEST_F(NoticeHub, TheToolListsWhatShowsAndActsAsTheUser) {
    auto r = request("r1", "Ada Lovelace");
    r.sound = NHSound::withToneAlertConfiguration({ringtoneshelf::kToneAlertTypeNewMail, "account-1"});
    // Posted as an alert, which the listing has to show as "(alerted)".
    proxy->addBulletinInterrupt(r, true);
    ASSERT_TRUE(waitFor([&] { return shown("r1").has_value(); }));
    const std::string tool = paths::program("noticehubctl").string();
    const std::string listed = tessel::testing::commandOutput(tool + " list");
    for (const char* part : {"Ada Lovelace", "subject of r1", "summary of r1", "act.read", "[authentication]",
                             "(alerted)", "topic account-1", "test:open/r1"})
        EXPECT_NE(listed.find(part), std::string::npos) << part << " in\n" << listed;
    const std::string id = std::to_string(shown("r1")->identifier);
    // The shell prints the tool's exit status, so it can be found in the output: 1 for an action
    // that the notification does not offer, 0 for one that it does.
    EXPECT_NE(tessel::testing::commandOutput(tool + " action " + id + " act.move; echo rc=$?").find("rc=1"), std::string::npos);
    EXPECT_NE(tessel::testing::commandOutput(tool + " action " + id + " act.read; echo rc=$?").find("rc=0"), std::string::npos);
    // Two actions were tried, but only the accepted one reached the provider.
    EXPECT_EQ(provider->responseCount(), 1u);
    EXPECT_NE(tessel::testing::commandOutput(tool + " sounds").find("topic account-1 by noticehubd"), std::string::npos);
}

// What crosses between processes is read whole or not at all.
TEST(NoticeHubWire, ValuesThatAreNotWellFormedDecodeToNothing) {
    auto good = wire::encodeBulletin(request("r1", "one"));
    // The undamaged value must decode, or the refusals below would say nothing about the damage.
    ASSERT_TRUE(wire::decodeBulletin(good));
    EXPECT_EQ(*wire::decodeBulletin(good), request("r1", "one"));

    struct Case {
        const char* what;
        const char* key;
        hopwire::Ref<hopwire::Object> value;
    };
    // The first layout is in order and the fault sits deep in the second: the colour of an
    // action's appearance has text for red. Decoding has to look at every layout and all the way
    // down to find it.
    auto badAction = hopwire::Array::make();
    badAction->append(hopwire::dict({{"layout", 0}, {"actions", hopwire::Array::make()}}));
    badAction->append(hopwire::dict({{"layout", 1}, {"actions", hopwire::Array::make()}}));
    prim::cast<hopwire::Dictionary>(badAction->get(1))->getArray("actions")->append(
        hopwire::dict({{"identifier", "x"}, {"appearance", hopwire::dict({{"fillColor", hopwire::dict({{"red", "high"}})}})}}));
    // Each case damages a single field of a valid notification, so a refusal can only come from
    // that field.
    for (const Case& c : {Case{"no record identifier", "recordID", hopwire::String::make("")},
                          Case{"a title that is a number", "title", hopwire::Int64::make(3)},
                          Case{"a date that is text", "date", hopwire::String::make("today")},
                          Case{"a context that is a list", "context", hopwire::Array::make()},
                          Case{"a subsection that is a number", "subsectionIDs", hopwire::dict({{"a", 1}})},
                          Case{"an action with a colour of text", "supplementaryActions", badAction},
                          Case{"a far date", "date", nullptr}}) {
        // Encoded anew for each case, so that the damage of one does not carry over to the next.
        auto copy = prim::cast<hopwire::Dictionary>(wire::encodeBulletin(request("r1", "one")));
        // A case without a value stands for the far date, which is a date by kind but lies far
        // outside the range that can be converted.
        if (c.value) copy->set(c.key, c.value);
        else copy->setDate(c.key, 1e300);
        EXPECT_FALSE(wire::decodeBulletin(copy)) << c.what;
        auto list = hopwire::Array::make();
        // The good entry comes first, so the list is refused even though decoding has begun well.
        list->append(good);
        list->append(copy);
        EXPECT_FALSE(wire::decodeBulletins(list)) << "one bad entry refuses the list: " << c.what;
    }

    // Neither a list nor an explicit null is a dictionary; both read as no cleared info.
    EXPECT_FALSE(wire::decodeClearedInfo(hopwire::Array::make()));
    EXPECT_FALSE(wire::decodeClearedInfo(hopwire::Null::get()));
    // The key is the provider's own, and it comes through unchanged.
    auto info = wire::decodeClearedInfo(hopwire::dict({{"MFMailBulletinClearedInfoVersion", 1}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getInt("MFMailBulletinClearedInfoVersion"), 1);

    NHActionResponse response;
    response.actionType = kNHActionTypeSupplementary;
    response.actionID = "act.read";
    auto encoded = wire::encodeActionResponse(response);
    ASSERT_TRUE(wire::decodeActionResponse(encoded));
    encoded->set("context", "not a dictionary");
    EXPECT_FALSE(wire::decodeActionResponse(encoded));
    // Encoded again to undo the damaged context, so that the next refusal is due to the action
    // type alone.
    encoded = wire::encodeActionResponse(response);
    encoded->set("actionType", "7");
    EXPECT_FALSE(wire::decodeActionResponse(encoded));
}

// Settings, parameters and sort orders cross from providers too: each reads
// back as written, and one field of the wrong kind refuses the whole value.
TEST(NoticeHubWire, SettingsAndRequestsReadBackOrNotAtAll) {
    using hopwire::Ref;
    // Converts to the other value kind and back to get a copy of its own. Changing `d` directly
    // would spoil the encoding for the checks that follow.
    auto with = [](const Ref<hopwire::Dictionary>& d, const char* key, Ref<hopwire::Object> v) {
        auto copy = prim::cast<hopwire::Dictionary>(hopwire::fromPrim(hopwire::toPrim(d)));
        copy->set(key, v);
        return copy;
    };

    NHSubsectionInfo sub = defaultSubsectionInfo("account-1");
    // Values are set on one of the two subsections so that a decoder which fills in defaults would
    // not pass the comparison.
    sub.alertType = 2;
    sub.showsOnLockScreen = false;
    NHSectionInfo section = defaultSectionInfoForType(kNHSectionInfoTypeSection, "com.example.mail");
    section.version = 3;
    section.subsections = {sub, defaultSubsectionInfo("account-2")};
    auto sectionWire = wire::encodeSectionInfo(section);
    EXPECT_EQ(wire::decodeSectionInfo(sectionWire), section);
    // Text is not turned into a number, even when it reads like one.
    EXPECT_FALSE(wire::decodeSectionInfo(with(sectionWire, "version", hopwire::String::make("3"))));
    EXPECT_FALSE(wire::decodeSubsectionInfo(with(wire::encodeSubsectionInfo(sub), "subsectionID", hopwire::String::make(""))))
        << "a subsection is known by its identifier";
    // One good subsection and one number: the bad entry refuses the whole section, not just
    // itself.
    auto badSubsections = hopwire::Array::make();
    badSubsections->append(wire::encodeSubsectionInfo(sub));
    badSubsections->append(hopwire::Int64::make(1));
    EXPECT_FALSE(wire::decodeSectionInfo(with(sectionWire, "subsections", badSubsections)));

    NHSectionParameters parameters;
    parameters.messageNumberOfLines = 4;
    parameters.defaultSubtypeParameters.summaryFormat = "%u more";
    // A subtype with a number other than zero, to show that entries keep their number and not
    // merely their place in the list.
    parameters.subtypeParameters[7].unlockActionLabel = "read";
    auto parametersWire = wire::encodeSectionParameters(parameters);
    EXPECT_EQ(wire::decodeSectionParameters(parametersWire), parameters);
    // A truth value does not pass for a number of lines.
    EXPECT_FALSE(wire::decodeSectionParameters(with(parametersWire, "messageNumberOfLines", hopwire::Bool::get(true))));
    // The list is taken out of parametersWire itself and its first entry is then changed, so the
    // checks that need the encoding undamaged come before this.
    auto badSubtype = prim::cast<hopwire::Array>(parametersWire->get("subtypeParameters"));
    prim::cast<hopwire::Dictionary>(badSubtype->get(0))->set("subtype", "seven");
    EXPECT_FALSE(wire::decodeSectionParameters(with(parametersWire, "subtypeParameters", badSubtype)));

    NHBulletinRequestParameters request;
    request.maximumCount = 25;
    request.publisherDestination = kNHPublisherDestinationList;
    request.enabledSectionIDs = {"com.example.mail"};
    // Made from a whole number in the wire's own time, so the comparison after the round trip can
    // be exact.
    request.sinceDate = wire::timeFromWire(700000000.0);
    auto requestWire = wire::encodeRequestParameters(request);
    auto back = wire::decodeRequestParameters(requestWire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->maximumCount, 25u);
    EXPECT_EQ(back->publisherDestination, kNHPublisherDestinationList);
    EXPECT_EQ(back->enabledSectionIDs, request.enabledSectionIDs);
    EXPECT_EQ(back->sinceDate, request.sinceDate);
    // The count is unsigned; -1 has to be refused, or it could turn into a huge number.
    EXPECT_FALSE(wire::decodeRequestParameters(with(requestWire, "maximumCount", hopwire::Int64::make(-1))));

    std::vector<NHSortDescriptor> order{{"date", false}, {"title", true}};
    EXPECT_EQ(wire::decodeSortDescriptors(wire::encodeSortDescriptors(order)), order);
    // Sixteen descriptors are the most that are accepted, and the next line goes one past that.
    // Encoding does not limit the number; decoding does.
    EXPECT_TRUE(wire::decodeSortDescriptors(wire::encodeSortDescriptors(std::vector<NHSortDescriptor>(16, {"date", true}))));
    EXPECT_FALSE(wire::decodeSortDescriptors(wire::encodeSortDescriptors(std::vector<NHSortDescriptor>(17, {"date", true}))));

    // Lists of notifications or subsections have a ceiling.
    std::vector<NHSubsectionInfo> many(wire::kMaxBulletins, sub);
    EXPECT_TRUE(wire::decodeSubsectionInfos(wire::encodeSubsectionInfos(many)));
    many.push_back(sub);
    EXPECT_FALSE(wire::decodeSubsectionInfos(wire::encodeSubsectionInfos(many)));
}

// The parts of a notification beyond its texts: each read back, each refused when damaged.
TEST(NoticeHubWire, ANotificationsPartsReadBackOrRefuseIt) {
    auto full = request("r1", "one");
    // The optional parts are present here, unlike in request(), so that each one takes part in the
    // comparison.
    full.accessoryIcon = NHAccessoryIcon{};
    full.accessoryIcon->imagesByTextSizeCategory["L"] = NHImage{"mail-badge"};
    full.modalAlertContent = NHContent{"t", "s", "m"};
    full.sound = NHSound{};
    full.sound->toneAlertConfiguration.type = 3;
    full.sound->toneAlertConfiguration.topic = "account-1";
    NHAction action;
    action.identifier = "act.read";
    action.appearance = NHAppearance{};
    action.appearance->title = "Read";
    // Fractions that binary numbers hold exactly, so comparing for equality is sound.
    action.appearance->fillColor = NHColor{0.5, 0.25, 1.0, 1.0};
    full.defaultAction = action;
    auto good = wire::encodeBulletin(full);
    EXPECT_EQ(wire::decodeBulletin(good), full);

    // NaN is a number by its kind, so a check of the kind alone would let it through as a colour.
    const double nan = std::nan("");
    struct Case {
        const char* what;
        const char* key;
        hopwire::Ref<hopwire::Object> value;
    };
    // Each case replaces one of the optional parts with a damaged one; the rest of the
    // notification stays valid.
    for (const Case& c : {Case{"an icon named by a number", "accessoryIcon", hopwire::dict({{"L", 4}})},
                          Case{"alert content with a number", "modalAlertContent", hopwire::dict({{"title", 1}})},
                          Case{"a sound whose type is text", "sound", hopwire::dict({{"type", "loud"}})},
                          Case{"a default action that is text", "defaultAction", hopwire::String::make("act")},
                          Case{"a colour that is not a number", "defaultAction",
                               hopwire::dict({{"identifier", "a"},
                                              {"appearance", hopwire::dict({{"titleColor", hopwire::dict({{"red", nan}})}})}})}}) {
        auto copy = prim::cast<hopwire::Dictionary>(wire::encodeBulletin(full));
        copy->set(c.key, c.value);
        EXPECT_FALSE(wire::decodeBulletin(copy)) << c.what;
    }
}

TEST(NoticeHubObserver, ReportsSectionSettingsOnRequestAndOnEveryChange) {
    // This case does not use the fixture, so it has to choose a section name of its own; the
    // shared counter keeps it new on a repeat.
    kSection = "com.corvex.test.observer" + std::to_string(++runs);
    struct Delegate : NHObserverDelegate {
        std::mutex m;
        std::vector<NHSectionInfo> updates;
        // Called on the observer's side, so the list has its own lock, which the case takes as
        // well.
        void observerUpdateSectionInfo(NHObserver&, const NHSectionInfo& info) override {
            std::lock_guard<std::mutex> lock(m);
            updates.push_back(info);
        }
    };
    auto queue = dispatch::Queue::create("com.corvex.test.observer");
    auto delegate = std::make_shared<Delegate>();
    auto observer = NHObserver::create(queue, queue);
    observer->setObserverFeed(256);
    observer->setDelegate(delegate);

    std::mutex m;
    // Optional, so that an answer with no sections can be told from no answer yet.
    std::optional<std::vector<NHSectionInfo>> answer;
    observer->getSectionInfoForSectionIDsWithCompletion({kSection}, [&](std::vector<NHSectionInfo> infos) {
        std::lock_guard<std::mutex> lock(m);
        answer = std::move(infos);
    });
    ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> lock(m); return answer.has_value(); }));
    EXPECT_TRUE(answer->empty()) << "a section without settings is not reported";

    notifysettings::SectionInfo info;
    info.sectionID = kSection;
    // The last value, 8, is the one that changes to 0 after invalidation; the delegate must never
    // see the 0.
    info.subsections = {{"account-1", notifysettings::kAlertTypeBanner, true, true, 8}};
    ASSERT_TRUE(notifysettings::setSectionInfo(info).ok());
    ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> lock(delegate->m); return !delegate->updates.empty(); }));
    {
        std::lock_guard<std::mutex> lock(delegate->m);
        EXPECT_EQ(delegate->updates.back(), info);
    }
    observer->invalidate();
    // Stored after the observer was invalidated; this is the change that must go unreported.
    info.subsections[0].pushSettings = 0;
    ASSERT_TRUE(notifysettings::setSectionInfo(info).ok());
    answer.reset();
    // After invalidation nothing more is reported.
    auto probe = NHObserver::create(queue, queue);
    probe->getSectionInfoForSectionIDsWithCompletion({kSection}, [&](std::vector<NHSectionInfo> infos) {
        std::lock_guard<std::mutex> lock(m);
        answer = std::move(infos);
    });
    ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> lock(m); return answer.has_value(); }));
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)[0].subsections[0].pushSettings, 0);
    std::lock_guard<std::mutex> lock(delegate->m);
    // The last update the delegate saw still carries 8.
    EXPECT_EQ(delegate->updates.back().subsections[0].pushSettings, 8);
}

} // namespace
