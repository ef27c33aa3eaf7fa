// The dark-wake fetch processor over the mailbox list of a real Dovecot
// account, with the fetch itself replaced: which mailboxes are due and in
// which order, the limits by processor count, host patterns, the stops,
// one run per name and failures not retried within a run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "mail/app/background/darkwake/mf_fetch_processor.h"
#include "mail/app/background/darkwake/tests/dark_wake_test_support.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The batch is twice the processor count, with 2 as the least: 0 and 1 both give 2, 3 gives 6, 8
// gives 16. The request limit is 1 up to two processors and 2 for the larger counts tried; 8 shows
// that it does not grow with them.
TEST(FetchProcessorLimits, FollowTheProcessorCount) {
    struct Case {
        uint64_t processors;
        uint64_t limiter;
        int64_t batch;
    } cases[] = {{0, 1, 2}, {1, 1, 2}, {2, 1, 4}, {3, 2, 6}, {8, 2, 16}};
    for (const auto& c : cases) {
        auto limits = fetchProcessorLimitsForProcessorCount(c.processors);
        EXPECT_EQ(limits.requestLimiterLimit, c.limiter) << c.processors;
        EXPECT_EQ(limits.accountMailboxesBatchSize, c.batch) << c.processors;
    }
}

// Two accounts differ just in id and host: the patterns are matched against the host, and the test
// reads the result back by id.
mail::MailAccountRef accountOnHost(const std::string& id, const std::string& host) {
    return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                    {mail::MailAccountUniqueIdKey, id},
                                                    {mail::MailAccountIsActive, "1"},
                                                    {mail::MailAccountHostname, host},
                                                    {mail::MFMailAccountUsername, "user"}});
}

// A pattern excludes an account when it matches the whole host name, so "example" on its own
// excludes neither. Null, a value that is not an array and an empty array exclude nobody. A
// pattern that does not compile, such as the reversed range "[z-a]", is passed over, and the valid
// ones beside it still count.
TEST(FetchProcessorHostPatterns, MatchWholeHostNamesAndSkipBadPatterns) {
    auto a = accountOnHost("a", "imap.example.com");
    auto b = accountOnHost("b", "mail.corvex.test");
    std::vector<mail::MailAccountRef> both{a, b};
    auto strings = [](std::vector<std::string> list) {
        auto array = prim::Array::make();
        for (auto& s : list) array->append(prim::String::make(s));
        return prim::Ref<prim::Value>(array);
    };
    struct Case {
        const char* name;
        prim::Ref<prim::Value> patterns;
        std::vector<std::string> kept;
    } cases[] = {
        {"no default", nullptr, {"a", "b"}},
        {"not an array", prim::String::make("imap.example.com"), {"a", "b"}},
        {"empty", strings({}), {"a", "b"}},
        {"whole name", strings({"imap\\.example\\.com"}), {"b"}},
        {"part of a name only", strings({"example"}), {"a", "b"}},
        {"expression", strings({".*\\.test"}), {"a"}},
        {"invalid skipped", strings({"(unclosed", "mail\\..*"}), {"a"}},
        {"only invalid", strings({"[z-a]"}), {"a", "b"}},
    };
    // Compared as lists, so the accounts kept also have to stay in their given order.
    for (const auto& c : cases) {
        std::vector<std::string> kept;
        for (const auto& account : accountsExcludingHostnames(both, c.patterns)) kept.push_back(account->uniqueId());
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// One Dovecot account with INBOX, Archive, Trash, Junk and a folder.
class FetchProcessorTest : public ::testing::Test {
protected:
    // The mailboxes hold no messages, because the fetch itself is replaced and just the list is
    // needed. The list has to be fetched before the tests start: url() dereferences the uid found
    // for a path.
    void SetUp() override {
        mail::testing::DovecotServer::Options options;
        options.loadFixtures = false;
        options.extraMailboxes = {"Archive", "Trash", "Junk", "Projects"};
        std::string error;
        server = mail::testing::DovecotServer::start(options, &error);
        ASSERT_TRUE(server) << error;
        account = mail::testing::accountForServer(*server);
        ASSERT_TRUE(account);
        ASSERT_TRUE(account->fetchMailboxList().ok()) << server->log();
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    }
    void TearDown() override { (void)mail::MailAccount::setMailAccounts({}); }

    std::string url(const std::string& path) { return account->mailboxUidForPath(path)->URLString(); }

    // A processor whose fetches only record the mailbox (and its fetch
    // date, as a successful request does), failing those in `failing`.
    std::shared_ptr<MFFetchProcessor> processor(std::shared_ptr<MFFetchProcessor> p) {
        p->setAccounts({account});
        // Starts from the application's own sources and replaces three of them, so the remaining
        // ones work as they do in the application.
        auto sources = MFFetchProcessor::Sources::application();
        auto bookkeeping = services.bookkeeping;
        // Stands in for the request and may run on several threads. The date decides whether a run
        // ends: a success records one and drops out of the next pass, while a failure records none
        // and stays due.
        sources.runFetch = [this, bookkeeping](const mail::MFMailboxUidRef& m, const MFFetchProcessor&) {
            {
                std::unique_lock lock(mutex);
                // Recorded before the wait, so fetchedSet() shows a fetch that is still held at
                // the gate. The wait gives up the mutex, which lets the test look and open the
                // gate.
                fetched.push_back(m->path());
                gate.wait(lock, [&] { return open; });
                if (failing.count(m->path())) return false;
            }
            // Outside the block, so the fixture's mutex is not held while the bookkeeping takes
            // its own.
            bookkeeping->setFetchDateForSource(prim::Date::now(), m->URLString());
            return true;
        };
        // Looks at the flag on each call, so a test can change it after the processor is made.
        sources.canPerformDiskWrites = [this] { return diskWritable.load(); };
        // A null value excludes no host, whatever the application's own list says.
        sources.blacklistedHosts = [] { return prim::Ref<prim::Value>(); };
        p->setSources(sources);
        return p;
    }
    std::vector<std::string> paths(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
        std::vector<std::string> out;
        for (const auto& m : mailboxes) out.push_back(m->path());
        return out;
    }
    // A multiset keeps duplicates, so a mailbox fetched twice shows up, and it leaves out the
    // order, which parallel fetches do not fix.
    std::multiset<std::string> fetchedSet() {
        std::lock_guard lock(mutex);
        return {fetched.begin(), fetched.end()};
    }

    testing::ScopedDarkWakeServices services;
    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    // Guards `fetched` and `open`. Tests touch `fetched` without it just when no run is going on.
    std::mutex mutex;
    std::condition_variable gate;
    bool open = true;
    std::vector<std::string> fetched;
    std::set<std::string> failing;
    // Atomic because the disk source reads it without the mutex, possibly while a run is going on.
    std::atomic<bool> diskWritable{true};
};

TEST_F(FetchProcessorTest, DueMailboxesByConfigurationAndFetchDate) {
    auto lullwake = processor(MFFetchProcessor::lullwakeProcessor());
    // More than the five mailboxes of the account, so the batch size cuts nothing off until the
    // last check lowers it to 1.
    lullwake->setAccountMailboxesBatchSize(10);
    // Archive 899 s ago is not due; Projects 901 s ago is, after the
    // never-fetched ones; Trash fetched 5000 s ago comes before Projects.
    services.bookkeeping->setFetchedAgo(url("Archive"), 899);
    services.bookkeeping->setFetchedAgo(url("Projects"), 901);
    services.bookkeeping->setFetchedAgo(url("Trash"), 5000);
    auto due = paths(lullwake->_mailboxesToFetch());
    ASSERT_EQ(due.size(), 3u) << ::testing::PrintToString(due);
    EXPECT_EQ(due[0], "INBOX") << "never fetched first; junk never";
    EXPECT_EQ(due[1], "Trash");
    EXPECT_EQ(due[2], "Projects");

    auto intelligent = processor(MFFetchProcessor::intelligentSkeletonFetchProcessor());
    intelligent->setAccountMailboxesBatchSize(10);
    // The same dates apply as above: Archive at 899 seconds is not due, trash, junk and the pushed
    // INBOX are left out by the configuration, and Projects remains.
    auto skeleton = paths(intelligent->_mailboxesToFetch());
    EXPECT_EQ(skeleton, (std::vector<std::string>{"Projects"})) << "neither trash nor junk, nor the pushed INBOX";

    lullwake->setAccountMailboxesBatchSize(1);
    EXPECT_EQ(lullwake->_mailboxesToFetch().size(), 1u) << "at most the batch size per account";
}

// Takes the processors straight from their factories, since nothing is run and processor() would
// replace accounts and sources. The cutoff of 900 is what the ages 899 and 901 in the test above
// are built around.
TEST_F(FetchProcessorTest, ConfigurationsAsMade) {
    auto lullwake = MFFetchProcessor::lullwakeProcessor();
    EXPECT_EQ(lullwake->name(), "com.corvex.quillon.fetch.lullwake");
    EXPECT_TRUE(lullwake->loadMessageBodies());
    EXPECT_EQ(lullwake->loadNumOlderMessages(), 500u);
    EXPECT_EQ(lullwake->maximumMailboxesToFetch(), 50u);
    EXPECT_EQ(lullwake->lastFetchDateCutoff(), 900);
    const auto& r = lullwake->condition()->requirements();
    EXPECT_TRUE(r.requireWiFi && r.requireExternalPower && r.requireScreenLocked);
    EXPECT_DOUBLE_EQ(r.minBatteryLevel, 0.3);
    EXPECT_EQ(r.maxThermalPressureLevel, 1);
    auto intelligent = MFFetchProcessor::intelligentSkeletonFetchProcessor();
    EXPECT_EQ(intelligent->name(), "com.corvex.quillon.fetch.intelligentBackgroundFetch");
    EXPECT_TRUE(intelligent->useMailboxFrecencyRanking());
    EXPECT_FALSE(intelligent->includePushedMailboxes());
    EXPECT_TRUE(intelligent->condition()->requirements().requireWiFi);
    EXPECT_FALSE(intelligent->condition()->requirements().requireExternalPower);
}

TEST_F(FetchProcessorTest, ARunFetchesEachDueMailboxOnceAndEndsWhenNothingIsDue) {
    auto p = processor(MFFetchProcessor::lullwakeProcessor());
    EXPECT_TRUE(p->runSynchronously()) << "stop time 0 never ends a pass";
    // Four of the five mailboxes; junk is left out. A second fetch of one of them would make the
    // sets differ.
    EXPECT_EQ(fetchedSet(), (std::multiset<std::string>{"INBOX", "Archive", "Trash", "Projects"}));
    EXPECT_EQ(p->numberOfMailboxesFetched(), 4u);
    EXPECT_GE(services.bookkeeping->saves(), 1) << "the metadata store is saved after a pass";
    fetched.clear();
    // A new processor with no counts of its own also finds nothing, so it is the recorded dates
    // that hold the mailboxes back. A run without work reports false.
    EXPECT_FALSE(processor(MFFetchProcessor::lullwakeProcessor())->runSynchronously()) << "nothing due";
    EXPECT_TRUE(fetchedSet().empty());
}

TEST_F(FetchProcessorTest, AFailedMailboxIsNotTriedAgainInTheRun) {
    // A failed fetch writes no date, so INBOX stays as due as before and would be chosen again in
    // each pass if the run kept no count.
    failing = {"INBOX"};
    auto p = processor(MFFetchProcessor::lullwakeProcessor());
    // With four mailboxes due and two per pass, the run has to choose again after INBOX has
    // failed.
    p->setAccountMailboxesBatchSize(2); // two passes at least
    EXPECT_TRUE(p->runSynchronously());
    auto set = fetchedSet();
    EXPECT_EQ(set.count("INBOX"), 1u) << "still due, yet skipped in the later passes";
    EXPECT_EQ(set.size(), 4u);
    // The counts are kept by URL and include the failed attempt, which is how the later passes
    // know to skip it.
    EXPECT_EQ(p->mailboxFetchCounts().at(url("INBOX")), 1u);
}

// Each case arranges one reason to stop, runs a new lullwake processor and expects false, the
// number of fetches made before the stop and the log line that names the reason. Without that
// line, one stop could pass for another.
TEST_F(FetchProcessorTest, StopsOnTheConditionTheDiskTheTimeAndTheMaximum) {
    struct Case {
        const char* name;
        std::function<void(MFFetchProcessor&)> arrange;
        std::function<bool(MFFetchProcessor&)> run;
        size_t fetchedCount;
        const char* line; // the stop's own line, readable with private values hidden
    };
    // The one case that fetches stands last: the first three record no dates, so four mailboxes
    // are still due when the maximum of 2 is tried. In the third case a duration of -1 means that
    // the time is already spent.
    std::vector<Case> cases = {
        {"condition lost", [](MFFetchProcessor&) {
             auto state = mail::MFActivityCondition::deviceState();
             state.onExternalPower = false;
             mail::MFActivityCondition::setDeviceState(state);
         }, [](MFFetchProcessor& p) { return p.runSynchronously(); }, 0,
         "#Autofetch Stopping lullwake fetch because requirements are no longer met"},
        {"disk nearly full", [this](MFFetchProcessor&) { diskWritable = false; },
         [](MFFetchProcessor& p) { return p.runSynchronously(); }, 0, "#Autofetch Ending lullwake fetch because disk is almost full"},
        {"time spent", [](MFFetchProcessor&) {}, [](MFFetchProcessor& p) { return p.runSynchronouslyWithDuration(-1); }, 0,
         "#Autofetch Stopping fetch processor because time limit was exceeded"},
        {"maximum reached", [](MFFetchProcessor& p) { p.setMaximumMailboxesToFetch(2); },
         [](MFFetchProcessor& p) { return p.runSynchronously(); }, 2,
         "#Autofetch Ending lullwake fetch because we have hit the maximum number of mailboxes to fetch"},
    };
    const auto saved = mail::MFActivityCondition::deviceState();
    // Private values are hidden, so a line matches just when its text is readable without them.
    log::setShowPrivateValues(false);
    for (const auto& c : cases) {
        // Marked anew for each case, so that a line logged by an earlier one does not count.
        tessel::testing::FileMark mark(log::logFilePath());
        // The three resets undo what the previous case arranged; a disk still marked as full would
        // stop the next run for the wrong reason.
        fetched.clear();
        diskWritable = true;
        mail::MFActivityCondition::setDeviceState(saved);
        auto p = processor(MFFetchProcessor::lullwakeProcessor());
        c.arrange(*p);
        EXPECT_FALSE(c.run(*p)) << c.name;
        EXPECT_EQ(fetched.size(), c.fetchedCount) << c.name;
        EXPECT_TRUE(mark.has(c.line)) << c.name << "\n" << mark.text();
    }
    mail::MFActivityCondition::setDeviceState(saved);
}

// Holds one fetch at the gate with a second one queued behind it, takes the WiFi away and then
// lets go. The held fetch may finish; the queued one must not start.
TEST_F(FetchProcessorTest, ConditionLostCancelsTheFetchesInFlight) {
    const auto saved = mail::MFActivityCondition::deviceState();
    auto p = processor(MFFetchProcessor::lullwakeProcessor());
    p->_setRequestLimiterLimit(2);
    {
        std::lock_guard lock(mutex);
        // Closed before the run starts, so the first fetch cannot finish before the state changes.
        open = false;
    }
    // Starts as true, so the false expected at the end has to come from the run.
    std::atomic<bool> result{true};
    std::thread runner([&] { result = p->runSynchronously(); });
    // The first fetch runs; the second waits in the queue.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return fetchedSet().size() == 1 && p->numberOfMailboxesFetched() == 2; }, 10s));
    auto state = saved;
    // WiFi is one of the lullwake requirements, so losing it is enough to stop the run.
    state.onWiFi = false;
    // Changed while the gate is still closed. Opened first, the gate would let the queued fetch
    // begin before the condition was lost.
    mail::MFActivityCondition::setDeviceState(state);
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    gate.notify_all();
    runner.join();
    mail::MFActivityCondition::setDeviceState(saved);
    // Read after the join, when the run has stored its result.
    EXPECT_FALSE(result) << "the pass stopped early";
    EXPECT_EQ(fetchedSet().size(), 1u) << "the waiting fetch was cancelled, the next not dispatched";
}

TEST_F(FetchProcessorTest, OneRunPerName) {
    {
        std::lock_guard lock(mutex);
        // The first run stays in its first fetch and so keeps the name taken while the second one
        // tries.
        open = false;
    }
    auto first = processor(MFFetchProcessor::lullwakeProcessor());
    std::thread runner([&] { first->runSynchronously(); });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !fetchedSet().empty(); }, 10s));
    auto second = processor(MFFetchProcessor::lullwakeProcessor());
    // Returns while the gate is still closed, so it was turned away at the start and not queued
    // behind the first run; the count of 0 below confirms that it dispatched nothing.
    EXPECT_FALSE(second->runSynchronously());
    EXPECT_EQ(second->numberOfMailboxesFetched(), 0u);
    auto other = processor(MFFetchProcessor::intelligentSkeletonFetchProcessor());
    {
        std::lock_guard lock(mutex);
        // Opened before the join, since the first run cannot end while its fetch is held.
        open = true;
    }
    gate.notify_all();
    runner.join();
    EXPECT_EQ(first->numberOfMailboxesFetched(), 4u) << "the first run undisturbed";
    (void)other;
}

} // namespace
} // namespace tessel::quillon
