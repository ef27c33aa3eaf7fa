// The body back-fill against a real Dovecot: messages 6, 7 and 14 days old
// stored without their bodies, the storage guidance asked with their
// urgencies, refused guidance skipping a message, due mailboxes by their
// back-fill dates, a load that never ends, one run per name. Then the main
// road: two accounts, the dark-wake fetch the user-event agent asks for,
// every due mailbox fetched and every message's body back-filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "mail/app/background/darkwake/mf_dark_wake_runs.h"
#include "mail/app/background/darkwake/mf_message_body_processor.h"
#include "mail/app/background/darkwake/tests/dark_wake_test_support.h"
#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/message_body_loader.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
// Ages here are built as multiples of this fixed length and subtracted from the current Unix time.
constexpr int64_t kDay = 86400;

// The table stands on both sides of each step: 6 days still gives 3, 7 gives 2, 13 still gives 2,
// 14 gives 1, and 400 shows that the urgency falls no further. The second table repeats the steps
// with wall-clock times, where an hour decides whether the last day is whole.
TEST(BackfillUrgency, ByWholeCalendarDaysOfAge) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        int64_t daysOld;
        int64_t urgency;
    } cases[] = {{0, 3}, {1, 3}, {6, 3}, {7, 2}, {13, 2}, {14, 1}, {400, 1}};
    for (const auto& c : cases) EXPECT_EQ(backfillUrgencyForMessageAge(now - c.daysOld * kDay, now), c.urgency) << c.daysOld;

    // Whole days elapsed, not calendar dates apart: late in the evening a
    // week of dates ago, early this morning, is six whole days.
    auto local = [](int day, int hour) {
        // Zeroed first, so minutes and seconds are 0 and two times built here differ by whole
        // wall-clock hours.
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        // Months count from 0, so 2 is March.
        tm.tm_mon = 2;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        // A value of -1 lets mktime work out whether daylight time applies on that date. With a
        // fixed 0 or 1 the hour could come out shifted in zones that change their clocks during
        // March.
        tm.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&tm));
    };
    // Received on the 3rd and seen on the 10th at 01:00: from 23:00 it is 6 days and 2 hours,
    // urgency 3; from 01:00 exactly 7 days, urgency 2. Received on the 17th and seen on the 31st
    // at 01:00: from 23:00 it is 13 days and 2 hours, urgency 2; from 01:00 exactly 14, urgency 1.
    // In a zone whose clocks go forward on the 8th, the second row spans 167 hours and still has
    // to count as 7 days.
    const struct {
        int receivedDay, receivedHour;
        int64_t urgency;
    } evening[] = {{3, 23, 3}, {3, 1, 2}, {3, 0, 2}, {17, 23, 2}, {17, 1, 1}};
    for (const auto& c : evening)
        EXPECT_EQ(backfillUrgencyForMessageAge(local(c.receivedDay, c.receivedHour), local(c.receivedDay < 10 ? 10 : 31, 1)),
                  c.urgency)
            << "received on the " << c.receivedDay << " at " << c.receivedHour;
}

// The guidance each message was asked for, answering `answer`.
class RecordingStorage final : public MFDeviceStorageGuidance {
public:
    // The question is recorded before the wait, so a test can see that a run has reached a message
    // while the closed gate holds it there. The wait gives up the mutex, which lets askedCount()
    // and setOpen() be called meanwhile. The answer is read after the gate opens.
    int64_t freeSpaceGuidanceForSpaceIncreaseUrgency(int64_t bytes, int64_t urgency) override {
        std::unique_lock lock(mutex);
        asked.emplace_back(bytes, urgency);
        gate.wait(lock, [&] { return open; });
        return answer;
    }
    // Sorted, so that a test can compare the whole list without relying on the order in which the
    // messages were taken.
    std::vector<int64_t> urgencies() {
        std::lock_guard lock(mutex);
        std::vector<int64_t> out;
        for (auto& [b, u] : asked) out.push_back(u);
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t askedCount() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    // The flag changes under the mutex, so a waiter cannot test it, miss the change and then sleep
    // through the notification.
    void setOpen(bool o) {
        {
            std::lock_guard lock(mutex);
            open = o;
        }
        gate.notify_all();
    }
    std::mutex mutex;
    std::condition_variable gate;
    // Open from the start: a test that doesn't care about timing is not held up.
    bool open = true;
    // Zero lets the body be downloaded; the tests use 1, 2 and -1 as refusals.
    int64_t answer = 0;
    std::vector<std::pair<uint64_t, int64_t>> asked;
};

// The subject also becomes the left part of the Message-ID, so it has to differ between messages
// and hold no spaces. Mailroom::make passes names such as "tester-6-days". The empty line after
// Content-Type ends the headers; everything after it is the body.
std::string message(const std::string& subject, const std::string& body) {
    return "From: Dana Partner <dana@example.com>\r\nTo: tester@example.com\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// A user of a server whose INBOX holds three messages received 6, 7 and 14
// days ago, its account's mailboxes listed.
struct Mailroom {
    // Shared, because the main road puts two rooms, one for each user, on a single server.
    std::shared_ptr<mail::testing::DovecotServer> server;
    std::string user;
    std::shared_ptr<mail::IMAPAccount> account;

    // Without the fixtures INBOX holds just what make() adds, which the message count of 3 and the
    // indexes given to setReceivedDate rely on. A null result means that the server did not start,
    // with the reason in `error`.
    static std::shared_ptr<mail::testing::DovecotServer> start(std::vector<std::string> otherUsers, std::string* error) {
        mail::testing::DovecotServer::Options options;
        options.loadFixtures = false;
        options.extraMailboxes = {"Archive", "Trash", "Junk", "Projects"};
        options.otherUsers = std::move(otherUsers);
        return mail::testing::DovecotServer::start(options, error);
    }
    // Stores the messages first, then makes the account and lists its mailboxes, which inbox()
    // needs. On failure it returns an empty room, so callers have to check `account` before they
    // use anything else. The messages are not fetched here; each test does that without bodies.
    static Mailroom make(std::shared_ptr<mail::testing::DovecotServer> server, const std::string& user) {
        Mailroom room;
        room.server = server;
        room.user = user;
        // addMessage and setReceivedDate take a mailbox but no user, so the user is switched
        // around the loop and set back after it. Otherwise a second room's setting would remain
        // for whoever uses the server next.
        server->setFileUser(user);
        const std::time_t now = std::time(nullptr);
        const int ages[] = {6, 7, 14};
        for (size_t i = 0; i < 3; ++i) {
            server->addMessage("INBOX", message(user + "-" + std::to_string(ages[i]) + "-days",
                                                "Back-filled text of a message " + std::to_string(ages[i]) +
                                                    " days old."));
            // The extra minute puts each message clearly past its whole number of days: the one of
            // 7 days is 7 days and 60 seconds old, not a hair under 7. The index i fits because
            // the messages are added in this order to an empty INBOX.
            server->setReceivedDate("INBOX", i, now - ages[i] * kDay - 60);
        }
        server->setFileUser(server->options().user);
        room.account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, user},
                                                  {mail::MailAccountHostname, server->host()},
                                                  {mail::MailAccountPortNumber, std::to_string(server->port())},
                                                  {mail::MailAccountSSLEnabled, "0"}});
        // The order matters: the password is set once the account exists, and the list is fetched
        // once the password is stored. The first failure skips the rest and leaves the caller a
        // null account.
        if (!room.account || !room.account->setPassword(server->options().password).ok() ||
            !room.account->fetchMailboxList().ok())
            return {};
        return room;
    }
    mail::MFMailboxUidRef inbox() const { return account->mailboxUidForPath("INBOX"); }
    // The library is shared by all accounts, so the criterion narrows the result to this room's
    // own INBOX; without it the two rooms of the main road would count each other's messages.
    std::vector<mail::MFLibraryMessageRef> inboxMessages() const {
        auto criterion = mail::MFMessageCriterion::criterionForMailbox(*inbox());
        return mail::MFMailMessageLibrary::defaultInstance()->messagesMatchingCriterion(criterion.get());
    }
    // Goes from 0 after a fetch without bodies to 3 once each body is stored. It asks the library
    // anew on each call, so it can be polled while a back-fill runs.
    size_t localCount() const {
        size_t n = 0;
        for (const auto& m : inboxMessages()) n += m->isMessageContentsLocallyAvailable() ? 1 : 0;
        return n;
    }
};

// Each test starts with three messages known to the library and none of their bodies stored.
// Loader, load timeout and account list are process-wide, so TearDown puts them back. GoogleTest
// also runs TearDown after a fatal failure in SetUp, and for that reason it touches nothing that
// SetUp may have left unset.
class BodyBackfillTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        MessageBodyLoader::resetForTesting();
        std::string error;
        auto server = Mailroom::start({}, &error);
        ASSERT_TRUE(server) << error;
        room = Mailroom::make(std::move(server), "tester");
        ASSERT_TRUE(room.account) << room.server->log();
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({room.account}).ok());
        // Headers alone are fetched, since a body already stored would leave the back-fill nothing
        // to do. The two assertions below hold this starting point, so a later count of 3 can be
        // put down to the processor.
        auto fetched = room.account->fetchMessagesInMailbox(*room.inbox(), /*withoutBodies*/ true);
        ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
        ASSERT_EQ(room.inboxMessages().size(), 3u);
        ASSERT_EQ(room.localCount(), 0u);
        storage = std::make_shared<RecordingStorage>();
    }
    void TearDown() override {
        // The shortened timeout of one test would otherwise apply to the tests after it.
        MFMailboxMessageBodyProcessor::setMessageLoadTimeoutForTesting(std::nullopt);
        MessageBodyLoader::resetForTesting();
        (void)mail::MailAccount::setMailAccounts({});
    }
    // Builds a new processor on each call. Two calls with the default name therefore give two
    // objects that compete for one run, as OneRunPerName needs. The provider captures the account
    // by value and keeps it alive, all processors share `storage`, and the null condition means
    // that no device state is required.
    std::shared_ptr<MFMessageBodyProcessor> processor(const std::string& name = kMFLullwakeBodyProcessorName) {
        auto account = room.account;
        auto p = MFMessageBodyProcessor::initWithNameAccountsProviderDeviceStorageCondition(
            name, [account] { return std::vector<mail::MailAccountRef>{account}; }, storage, nullptr);
        p->setExcludedMailboxTypes({mail::kMFMailboxTypeTrash, mail::kMFMailboxTypeJunk});
        return p;
    }
    // The bookkeeping keeps its dates under this URL, not under the path.
    std::string url(const std::string& path) { return room.account->mailboxUidForPath(path)->URLString(); }

    // Declared first, so it is built before SetUp runs and destroyed after the room and the
    // storage.
    testing::ScopedDarkWakeServices services;
    Mailroom room;
    std::shared_ptr<RecordingStorage> storage;
};

TEST_F(BodyBackfillTest, RefusedGuidanceSkipsEveryMessageWithTheUrgencyOfItsAge) {
    for (int64_t refusal : {1, 2, -1}) {
        // Cleared without the lock, which is fine between runs: runSynchronously has returned and
        // no other thread is asking.
        storage->asked.clear();
        storage->answer = refusal;
        // A null date erases the entry, so INBOX is due again whatever the previous turn recorded.
        // With a fresh date left in place the next refusal would find no mailbox to work on.
        services.bookkeeping->setBodyBackfillDateForSource(nullptr, url("INBOX"));
        // A refusal is not a failure: the run still reports true. The three urgencies below also
        // show that each message was asked about once and that a refused one did not end the
        // mailbox.
        EXPECT_TRUE(processor()->runSynchronously());
        EXPECT_EQ(storage->urgencies(), (std::vector<int64_t>{1, 2, 3})) << "14, 7 and 6 days old";
        EXPECT_EQ(room.localCount(), 0u) << "guidance " << refusal << " downloads nothing";
    }
}

// The storage keeps its default answer of 0. Summaries are checked besides the bodies, because a
// stored body alone does not show that its text was taken up.
TEST_F(BodyBackfillTest, GuidanceZeroDownloadsTheBodiesAndTheirSummaries) {
    EXPECT_TRUE(processor()->runSynchronously());
    EXPECT_EQ(room.localCount(), 3u);
    for (const auto& m : room.inboxMessages()) {
        auto summary = MessageBodyLoader::copySummaryForMessage(m, false);
        ASSERT_TRUE(summary) << m->subject();
        EXPECT_NE(summary->find("Back-filled text"), std::string::npos) << *summary;
    }
    EXPECT_TRUE(services.bookkeeping->bodyBackfillDateForSource(url("INBOX")));
}

TEST_F(BodyBackfillTest, DueMailboxesByBackfillDate) {
    auto p = processor();
    // More than the account has mailboxes, so the dates alone decide the list; the limit gets its
    // own check at the end.
    p->setAccountMailboxesBatchSize(10);
    // 899 and 901 stand on either side of the 900 seconds after which a mailbox is due. The dates
    // count from now, so nothing slow may come between here and the list: little more than a
    // second later INBOX would be past the limit too.
    services.bookkeeping->setBackfilledAgo(url("INBOX"), 899);
    services.bookkeeping->setBackfilledAgo(url("Projects"), 901);
    services.bookkeeping->setBackfilledAgo(url("Archive"), 4000);
    std::vector<std::string> due;
    for (const auto& m : p->_mailboxesToDownload()) due.push_back(m->path());
    // The order counts as well: Archive, 4000 seconds ago, comes before Projects, 901 seconds ago.
    EXPECT_EQ(due, (std::vector<std::string>{"Archive", "Projects"})) << "INBOX 899 s ago not due; trash and junk never";
    p->setAccountMailboxesBatchSize(1);
    EXPECT_EQ(p->_mailboxesToDownload().size(), 1u);
}

TEST_F(BodyBackfillTest, ALoadThatNeverEndsEndsItsMailboxWhichStillGetsItsDate) {
    MFMailboxMessageBodyProcessor::setMessageLoadTimeoutForTesting(1);
    auto loader = MessageBodyLoader::loaderForAccount(room.account);
    ASSERT_TRUE(loader);
    // A paused loader takes the load but does not finish it, so the run can get on only through
    // the timeout set above.
    loader->pause();
    EXPECT_TRUE(processor()->runSynchronously());
    loader->resume();
    // Three messages are waiting; a run that went on after the timeout would have asked about each
    // of them.
    EXPECT_EQ(storage->askedCount(), 1u) << "the mailbox ended at its first message";
    EXPECT_TRUE(services.bookkeeping->bodyBackfillDateForSource(url("INBOX")));
}

TEST_F(BodyBackfillTest, ConditionLostStopsBeforeTheNextMailboxAndMessage) {
    // The device state is process-wide, so it is saved here and put back right after the run.
    const auto saved = mail::MFActivityCondition::deviceState();
    mail::MFActivityConditionBuilder builder;
    builder.setRequireExternalPower(true);
    auto account = room.account;
    auto p = MFMessageBodyProcessor::initWithNameAccountsProviderDeviceStorageCondition(
        "condition", [account] { return std::vector<mail::MailAccountRef>{account}; }, storage,
        mail::MFActivityCondition::initWithBuilder(builder));
    auto state = saved;
    state.onExternalPower = false;
    mail::MFActivityCondition::setDeviceState(state);
    // A duration of -1 leaves this processor without a stop date, unlike MFFetchProcessor, where
    // -1 means that the time is already spent. The lost condition is thus the one thing that can
    // end the run, and even so it reports true.
    EXPECT_TRUE(p->runSynchronouslyWithDuration(-1)) << "no stop date; the condition stops it";
    mail::MFActivityCondition::setDeviceState(saved);
    EXPECT_FALSE(p->stopDate());
    // Zero questions show that the run stopped before its first message, not merely before a
    // download.
    EXPECT_EQ(storage->askedCount(), 0u);
    EXPECT_EQ(room.localCount(), 0u);
}

TEST_F(BodyBackfillTest, OneRunPerName) {
    // Closed before the first run starts, which then stays inside its first guidance question and
    // keeps its name taken.
    storage->setOpen(false);
    auto first = processor();
    std::thread runner([&] { first->runSynchronously(); });
    // Without this wait the second processor could start before the thread and take the name
    // itself.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return storage->askedCount() > 0; }, 10s));
    // Empty until the completion is called, so a completion that never came is told apart from one
    // that reported false.
    std::optional<bool> reported;
    processor()->runWithCompletion([&](bool ok, prim::Ref<prim::Error> error) {
        reported = ok;
        EXPECT_FALSE(error);
    });
    // Checked straight after the call, with the gate still closed: the second processor has to
    // answer at once and not wait for the first. Being turned away is reported as false without an
    // error.
    EXPECT_EQ(reported, std::optional<bool>(false));
    processor()->runWithCompletion(nullptr); // no block: runs and returns
    // The gate has to open before the join, or the runner would wait in it for good.
    storage->setOpen(true);
    runner.join();
    EXPECT_EQ(room.localCount(), 3u) << "the first run undisturbed";
}

// ---------------------------------------------------------------------------
// The main road

class FixedAccountsProvider final : public MFAccountsProvider {
public:
    // The same fixed list answers each of the provider's questions, so displayed, ordered and
    // auto-fetched accounts agree.
    explicit FixedAccountsProvider(std::vector<mail::MailAccountRef> accounts) : accounts_(std::move(accounts)) {}
    MFMailAccountArray mailAccounts() const override { return {accounts_.begin(), accounts_.end()}; }
    MFMailAccountArray orderedAccounts() override { return {accounts_.begin(), accounts_.end()}; }
    MFMailAccountSet displayedAccounts() const override { return {accounts_.begin(), accounts_.end()}; }
    MFMailAccountSet autofetchAccounts() const override { return {accounts_.begin(), accounts_.end()}; }
    bool isDisplayingMultipleAccounts() const override { return accounts_.size() > 1; }

private:
    std::vector<mail::MailAccountRef> accounts_;
};

// Gives the code that looks up the shared services this test's own bookkeeping and accounts.
// Emptying the trash and displaying errors do nothing, so an error shown to the user would not be
// noticed here.
class MainRoadServices final : public MailAppServices {
public:
    MainRoadServices(std::shared_ptr<MailFetchBookkeeping> bookkeeping, std::shared_ptr<MFAccountsProvider> provider)
        : bookkeeping_(std::move(bookkeeping)), provider_(std::move(provider)) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&,
                                    ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return bookkeeping_; }
    std::shared_ptr<MFAccountsProvider> accountsProvider() override { return provider_; }

private:
    std::shared_ptr<MailFetchBookkeeping> bookkeeping_;
    std::shared_ptr<MFAccountsProvider> provider_;
};

// Walks the chain from the fetch request to the stored bodies. Services, storage provider and
// processors are put in place before the controller is asked; the call answers for the fetch,
// while the back-fill goes on in the background and has to be polled.
TEST(DarkWakeMainRoad, TwoAccountsFetchedThenBackfilledWithinStorageGuidance) {
    runloop::RunLoop::setMainThread();
    MessageBodyLoader::resetForTesting();
    std::string error;
    std::shared_ptr<mail::testing::DovecotServer> server = Mailroom::start({"second"}, &error);
    ASSERT_TRUE(server) << error;
    auto first = Mailroom::make(server, "tester");
    ASSERT_TRUE(first.account) << server->log();
    auto second = Mailroom::make(server, "second");
    ASSERT_TRUE(second.account) << server->log();
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({first.account, second.account}).ok());
    for (auto* room : {&first, &second}) {
        auto fetched = room->account->fetchMessagesInMailbox(*room->inbox(), /*withoutBodies*/ true);
        ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
        ASSERT_EQ(room->localCount(), 0u);
    }
    auto bookkeeping = std::make_shared<testing::MemoryBookkeeping>();
    // A mailbox fetched a moment ago is not due and is left alone.
    bookkeeping->setFetchedAgo(first.account->mailboxUidForPath("Projects")->URLString(), 60);
    MailAppServices::setShared(std::make_shared<MainRoadServices>(
        bookkeeping, std::make_shared<FixedAccountsProvider>(
                         std::vector<mail::MailAccountRef>{first.account, second.account})));
    std::atomic<int> asked{0};
    // A local struct cannot capture the counter, so it holds a pointer to it. The counter is
    // atomic because questions may come from background threads.
    struct Counting final : MFDeviceStorageGuidance {
        std::atomic<int>* asked;
        int64_t freeSpaceGuidanceForSpaceIncreaseUrgency(int64_t, int64_t) override {
            ++*asked;
            return 0;
        }
    };
    // Each request gets a new object, yet all of them add to one count. The provider refers to a
    // local variable, so it has to be removed before the test returns.
    setDeviceStorageGuidanceProvider([&asked] {
        auto s = std::make_shared<Counting>();
        s->asked = &asked;
        return s;
    });
    installDarkWakeProcessors();

    // The platform's environment serves as the base; network, accounts and poll interval are
    // replaced, so that the result does not depend on the machine.
    auto env = AutoFetchEnvironment::platform();
    env.isNetworkReachable = [] { return true; };
    // The callback is dropped and the returned function does nothing: reachability does not change
    // during the test.
    env.observeReachability = [](std::function<void(bool)>) -> std::function<void()> { return [] {}; };
    env.activeAccounts = [&] { return std::vector<mail::MailAccountRef>{first.account, second.account}; };
    env.displayedAccounts = env.activeAccounts;
    // With 900 seconds between polls, the Projects mailbox fetched 60 seconds ago is not due.
    env.pollInterval = [](const mail::MailAccount&) { return int64_t(900); };
    auto controller = AutoFetchController::create(env);
    std::optional<bool> answered;
    controller->fetchNowWithTypeCompletion(AutoFetchTypeLullwake,
                                           [&](bool fetched, prim::Ref<prim::Error>) { answered = fetched; });
    // The completion has to have come by the time the call returns; an empty value would mean that
    // it was not called.
    EXPECT_EQ(answered, std::optional<bool>(true));

    const bool backfilled = tessel::testing::waitFor(
        [&] { return first.localCount() == 3 && second.localCount() == 3; }, 120s);
    EXPECT_TRUE(backfilled) << first.localCount() << " and " << second.localCount() << " of 3 bodies";
    // Every due mailbox of both accounts was fetched; junk never.
    for (auto* room : {&first, &second})
        for (const char* path : {"INBOX", "Archive", "Trash"})
            EXPECT_TRUE(tessel::testing::waitFor(
                [&] { return bookkeeping->fetchDateForSource(room->account->mailboxUidForPath(path)->URLString()) != nullptr; },
                30s))
                << room->user << " " << path;
    EXPECT_FALSE(bookkeeping->fetchDateForSource(first.account->mailboxUidForPath("Junk")->URLString()));
    for (auto* room : {&first, &second})
        for (const auto& m : room->inboxMessages()) {
            auto summary = MessageBodyLoader::copySummaryForMessage(m, false);
            ASSERT_TRUE(summary) << m->subject();
            EXPECT_NE(summary->find("Back-filled text"), std::string::npos) << *summary;
        }
    // Two accounts with three messages each make 6 questions at the least. It is a lower bound, so
    // a message asked about twice is no failure.
    EXPECT_GE(asked.load(), 6);
    // The run's end: nothing of it is left once the back-fill is done.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] { return bookkeeping->bodyBackfillDateForSource(second.inbox()->URLString()) != nullptr; }, 30s));
    // The mailbox gets its date while the run still holds its name, so both are awaited before the
    // set-up is taken down.
    ASSERT_TRUE(tessel::testing::waitFor(
        [] { return !MFMessageBodyProcessor::isRunningWithName(kMFLullwakeBodyProcessorName); }, 30s));
    // Taken down from the outside in: no new background work first, then the storage provider that
    // points at `asked`, then a wait for the controller, whose environment refers to the local
    // rooms. Services, loader and accounts go last, when nothing should be using them.
    AutoFetchEnvironment::setBackgroundProcessors({});
    setDeviceStorageGuidanceProvider(nullptr);
    EXPECT_TRUE(controller->waitUntilIdle(30));
    MailAppServices::setShared(nullptr);
    MessageBodyLoader::resetForTesting();
    (void)mail::MailAccount::setMailAccounts({});
}

} // namespace
} // namespace tessel::quillon
