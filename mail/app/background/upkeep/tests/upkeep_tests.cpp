// Upkeep: unread counts recomputed once after the first fetch of each
// activation (over a real Dovecot account's library), the diagnostics
// reports by their code table and protocols with network diagnostics when
// asked, and the user sync stakeholder's cases with the user-switch service.
#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>

#include <atomic>
#include <map>
#include <sstream>
#include <set>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/background/upkeep/mf_differential_privacy_reporter.h"
#include "mail/app/background/upkeep/mf_unread_count_healer.h"
#include "mail/app/background/upkeep/mf_user_sync_stakeholder.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/metrics/metrics.h"
#include "platform/multiuserdesk/multiuserdesk.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Unread-count healer

class UnreadCountHealerTest : public ::testing::Test {
protected:
    // The inbox gets one unread and one read message ("S"), so a count taken from the records is
    // 1. The mailbox list is fetched before the inbox is looked up, because the result is
    // dereferenced at once.
    void SetUp() override {
        mail::testing::DovecotServer::Options options;
        options.loadFixtures = false;
        options.extraMailboxes = {"Archive", "Projects"};
        std::string error;
        server = mail::testing::DovecotServer::start(options, &error);
        ASSERT_TRUE(server) << error;
        server->addMessage("INBOX", "From: a@example.com\r\nSubject: one\r\n\r\nOne.\r\n");
        server->addMessage("INBOX", "From: a@example.com\r\nSubject: two\r\n\r\nTwo.\r\n", "S");
        account = mail::testing::accountForServer(*server);
        ASSERT_TRUE(account && account->fetchMailboxList().ok());
        ASSERT_TRUE(account->fetchMessagesInMailbox(*account->mailboxUidForPath("INBOX")).ok());
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox = account->mailboxUidForPath("INBOX");
        projects = account->mailboxUidForPath("Projects");
        // Counts announcements by the address of the mailbox object, so announcedFor() finds them
        // only for the same object, not for an equal one. The lock is needed because a healing
        // pass works on a queue of its own.
        announced = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            mail::MailboxUserInfoDidChange, nullptr, nullptr, [this](const gnd::GndNotification& n) {
                std::lock_guard lock(mutex);
                ++announcements[n.object];
            });
    }
    // The observer captures the fixture, so it has to go before the fixture does.
    void TearDown() override { gnd::GndNotificationCenter::defaultCenter().removeObserver(announced); }

    // Both sources hold copies of the mailbox references and not the fixture, so they stay valid
    // whenever the healer calls them.
    std::shared_ptr<MFUnreadCountHealer> healer(std::vector<mail::MFMailboxUidRef> favorites) {
        auto primary = inbox;
        return MFUnreadCountHealer::initWithLibraryMailboxSources(
            library, [primary] { return std::vector<mail::MFMailboxUidRef>{primary}; },
            [favorites] { return favorites; });
    }
    // A count adjustment the records never showed: pending until healed.
    void driftInbox() {
        library->adjustLastSyncStatusCountByForMailbox(0, inbox->URLString());
        library->adjustLastSyncStatusCountByForMailbox(5, inbox->URLString());
        // Pins the value the tests compare with later: 0 means that a pass recomputed the count, 5
        // that none did.
        ASSERT_EQ(library->statusCountDeltaForMailbox(inbox->URLString()), 5);
    }
    int announcedFor(const mail::MFMailboxUidRef& m) {
        std::lock_guard lock(mutex);
        // A mailbox that was never announced gets an entry of 0 here.
        return announcements[m.get()];
    }
    void post(const std::string& name) { gnd::GndNotificationCenter::defaultCenter().postNotificationName(name); }

    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, projects;
    gnd::GndObserverToken announced{};
    std::mutex mutex;
    std::map<const void*, int> announcements;
};

// State 0 waits for a fetch, state 1 has healed. The first fetch-done notice runs the pass and
// sets 1, later ones find 1 and do nothing, and becoming active sets 0 again. The inbox is
// therefore announced once in the first round and twice in total after the second.
TEST_F(UnreadCountHealerTest, HealsOnceAfterTheFirstFetchOfEachActivation) {
    // The inbox is both primary and a visible favourite: once per pass.
    auto h = healer({inbox, projects});
    driftInbox();
    post(kAutoFetchDoneNotification);
    post(kAutoFetchDoneNotification);
    EXPECT_EQ(h->state(), 1u);
    EXPECT_EQ(library->statusCountDeltaForMailbox(inbox->URLString()), 0) << "recomputed from the records";
    EXPECT_EQ(announcedFor(inbox), 1) << "one pass, the mailbox once";
    EXPECT_EQ(announcedFor(projects), 1);

    // With the state still 1, this new drift has to survive the fetch-done notice below.
    driftInbox();
    post(kAutoFetchDoneNotification);
    EXPECT_EQ(h->state(), 1u);
    EXPECT_EQ(library->statusCountDeltaForMailbox(inbox->URLString()), 5) << "no second pass without an activation";

    // Activation only rearms the healer; the drift is healed by the fetch that follows.
    post(tv::TVApplicationDidBecomeActiveNotification);
    EXPECT_EQ(h->state(), 0u);
    post(kAutoFetchDoneNotification);
    EXPECT_EQ(h->state(), 1u);
    EXPECT_EQ(library->statusCountDeltaForMailbox(inbox->URLString()), 0);
    EXPECT_EQ(announcedFor(inbox), 2);
    // The single unread message from SetUp: the adjustment of 5 has left no trace in the count.
    EXPECT_EQ(library->unreadCountForMailbox(*inbox), 1u);
}

// Both mailbox sources are empty functions here, so the pass must cope without calling them. It
// still ends in state 1, and nothing is announced.
TEST_F(UnreadCountHealerTest, NothingToHealStillMarksHealed) {
    auto h = MFUnreadCountHealer::initWithLibraryMailboxSources(library, nullptr, nullptr);
    h->_heal();
    EXPECT_EQ(h->state(), 1u);
    EXPECT_EQ(announcedFor(inbox), 0);
}

// Proves the link through the log file. One kind of line announces an activity under its name,
// another is written by the pass; both carry an activity id, and the pass's id must be among the
// announced ones.
TEST_F(UnreadCountHealerTest, APassRunsInsideItsNamedActivity) {
    auto h = healer({});
    h->_heal();
    ASSERT_EQ(h->state(), 1u);
    // The pass ran on the processing queue; its lines carry the id of the
    // activity the fetch-done handler began.
    std::istringstream in(tessel::testing::readFile(log::logFilePath()));
    // The mailbox's URL is private in the log: any mailbox's line serves.
    const std::string begin = "] begin healing mailbox unread count";
    std::string line, activity;
    std::set<std::string> named;
    while (std::getline(in, line)) {
        const auto at = line.find("activity:");
        if (at == std::string::npos) continue;
        // The id starts after the 9 characters of "activity:" and ends at the next space. For
        // "activity:12 x" the marker is at 0 and the space at 11, which gives a length of 2 and
        // the id "12".
        const std::string id = line.substr(at + 9, line.find(' ', at) - at - 9);
        // A set, since the log can hold several passes, each with its own id.
        if (line.find("Activity " + id + " begins: Unread Count Healing") != std::string::npos) named.insert(id);
        // The last matching line wins, so the id compared is that of the latest pass in the file.
        if (line.find("#UnreadCountHealing [") != std::string::npos && line.find(begin) != std::string::npos)
            activity = id;
    }
    ASSERT_FALSE(activity.empty()) << "the healing lines carry an activity";
    EXPECT_TRUE(named.count(activity)) << "that activity is \"Unread Count Healing\"";
}

// All three messages are offered, but messages[1] is named as a replacement, so 2 domains are
// reported. Offered alone with the same map it adds nothing. The call without a map treats what it
// gets as new, so messages[0] is reported again and its domain comes last.
TEST_F(UnreadCountHealerTest, SenderDomainsOfNewMessagesButNotOfReplacements) {
    server->addMessage("INBOX", "From: c@Third.example\r\nSubject: three\r\n\r\nThree.\r\n");
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*inbox);
    auto messages = library->messagesMatchingCriterion(criterion.get());
    // Fatal, because the messages are indexed below.
    ASSERT_EQ(messages.size(), 3u);
    auto reporter = MFDifferentialPrivacyReporter_Tessel::initWithUserProfileProvider(nullptr);
    // The second replaces the first.
    reporter->libraryDidAddMessagesNewMessagesByOldMessage(*library, messages, {{messages[0], messages[1]}});
    auto domains = reporter->reporer()->reportedDomains();
    EXPECT_EQ(domains.size(), 2u) << "the two others only";
    reporter->libraryDidAddMessagesNewMessagesByOldMessage(*library, {messages[1]}, {{messages[0], messages[1]}});
    EXPECT_EQ(reporter->reporer()->reportedDomains().size(), 2u) << "only replacements: nothing";
    reporter->libraryDidAddMessages(*library, {messages[0]});
    const std::string address = messages[0]->firstSender()->address;
    // The expected domain is whatever follows the "@" of the sender's address.
    EXPECT_EQ(reporter->reporer()->reportedDomains().back(), address.substr(address.find('@') + 1))
        << "the domain, never the address";
    for (const auto& d : reporter->reporer()->reportedDomains()) EXPECT_EQ(d.find('@'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Diagnostics reports

TEST(DiagnosticsReports, ReportCodesByTheTable) {
    // The codes fall into two runs: 1029 to 1041 report the code minus 1028 (1035 gives 7), and
    // 1043 to 1059 the code minus 1029 (1050 gives 21). 1028 and 1042 stand outside the runs with
    // 32 and 33. A report of 0 means that the table has no entry, as for 1027 and 1060 at the
    // edges.
    struct Case {
        int32_t code;
        int32_t report;
    } cases[] = {{1027, 0}, {1028, 32}, {1029, 1}, {1035, 7}, {1041, 13}, {1042, 33},
                 {1043, 14}, {1050, 21}, {1059, 30}, {1060, 0}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(MFDiagnostic::mailErrorCodeFromErrorDomainCode(c.code), c.report) << c.code;
        auto error = MFDiagnostic::mailErrorFromErrorDomainCode(c.code);
        // One of the two fields is set in either case: 1028 becomes {32, unset}, 1060 becomes
        // {unset, 1060}. An unmapped code is thus passed on, not lost.
        if (c.report) {
            EXPECT_EQ(error, (QRMMailError{c.report, std::nullopt})) << c.code;
        } else {
            EXPECT_EQ(error, (QRMMailError{std::nullopt, c.code})) << "sent as a generic code: " << c.code;
        }
    }
}

TEST(DiagnosticsReports, ProtocolsAndProvidersOfAccounts) {
    using namespace postaid;
    // Several kinds share a protocol: Exchange and Hotmail give 4; IMAP, Gmail and QQ give 3. An
    // unknown kind such as 99 is treated like a missing one and gives 0.
    struct Case {
        std::optional<int64_t> kind;
        int32_t protocol;
    } cases[] = {{PDMailAccountStatisticsKindPOP, 2},     {PDMailAccountStatisticsKindExchange, 4},
                 {PDMailAccountStatisticsKindHotmail, 4}, {PDMailAccountStatisticsKindIMAP, 3},
                 {PDMailAccountStatisticsKindGmail, 3},   {PDMailAccountStatisticsKindQQ, 3},
                 {99, 0},                                 {std::nullopt, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MFDiagnostic::mailErrorReportProtocolFromAccountStatisticsKind(c.kind), c.protocol)
            << c.kind.value_or(-1);
    // The statistics kind decides, not the account type: this is an IMAPAccount, yet its kind
    // property gives 2, the protocol of the POP kind above.
    auto pop = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                        {mail::MailAccountUniqueIdKey, "pop"},
                                                        {mail::MailAccountHostname, "pop.example.com"},
                                                        {kMFAccountStatisticsKindPropertyKey, "7"}});
    EXPECT_EQ(MFDiagnostic::mailErrorReportProtocolFromAccount(pop), 2);
    auto plain = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                          {mail::MailAccountUniqueIdKey, "plain"}});
    EXPECT_EQ(MFDiagnostic::mailErrorReportProtocolFromAccount(plain), 0) << "no kind: protocol 0, provider 0";
    EXPECT_EQ(MFDiagnostic::mailErrorReportProviderFromAccount(plain), 0);
    // A null account is accepted and reads like one without a kind.
    EXPECT_EQ(MFDiagnostic::mailErrorReportProtocolFromAccount(nullptr), 0);
}

// Returns the decoded payloads of one metric in the order they are read. The store also holds what
// other tests submitted, so callers note the size first and index from there. The checks are
// EXPECT because a fatal assertion cannot return from a function with a result; after a failed
// read the list may simply be too short.
std::vector<google::protobuf::Struct> records(uint32_t identifier) {
    std::vector<qrm::MetricRecord> all;
    EXPECT_TRUE(qrm::ReadMetricRecords(0x45, &all));
    std::vector<google::protobuf::Struct> out;
    for (const auto& r : all) {
        if (r.identifier != identifier) continue;
        google::protobuf::Struct s;
        EXPECT_TRUE(s.ParseFromString(r.payload));
        out.push_back(s);
    }
    return out;
}

// The first report is given its protocol and provider directly, the second only an error code, and
// it gets protocol 1. Code 1042 has a table entry and arrives as errorCode 33; 1060 has none and
// arrives unchanged as genericErrorCode.
TEST(DiagnosticsReports, CannotGetMailWithNetworkDiagnosticsWhenAsked) {
    auto diagnostics = MFDiagnostic::sharedManager();
    // Counts taken beforehand, since the manager and the records are shared with the other tests
    // of the process.
    const size_t before = records(kMFMailCannotGetMailMetric).size();
    const size_t networkBefore = records(kMFNetworkDiagnosticsReportMetric).size();
    diagnostics->submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMfErrorDomainCodeSubmitNetworkDiags(
        "", 3, 2, 1042, true);
    diagnostics->submitMailCannotGetMailErrorDueToErrorDomainCodeSubmitNetworkDiags(1060, false);
    ASSERT_TRUE(qrm::QueryMetric(kMFMailCannotGetMailMetric));
    ASSERT_TRUE(qrm::QueryMetric(kMFNetworkDiagnosticsReportMetric));
    auto reports = records(kMFMailCannotGetMailMetric);
    // Fatal, because the two new reports are indexed from "before" on.
    ASSERT_EQ(reports.size(), before + 2);
    const auto& first = reports[before].fields();
    EXPECT_FALSE(first.count("hostname")) << "an empty host is left unset";
    EXPECT_EQ(first.at("protocol").number_value(), 3);
    EXPECT_EQ(first.at("provider").number_value(), 2);
    EXPECT_EQ(first.at("mailError").struct_value().fields().at("errorCode").number_value(), 33);
    const auto& second = reports[before + 1].fields();
    EXPECT_EQ(second.at("protocol").number_value(), 1);
    EXPECT_EQ(second.at("mailError").struct_value().fields().at("genericErrorCode").number_value(), 1060);
    // One network report asked for by the flag, one by the service itself.
    EXPECT_EQ(records(kMFNetworkDiagnosticsReportMetric).size(), networkBefore + 2);
}

// Five submissions, checked in the order they were made. The arrow's flag selects feature 11 or
// 12, the long press is the only one with gesture 1, the feature number 6 is passed through, and
// the filter's 2 arrives as filterStatus.
TEST(DiagnosticsReports, BuiltFeatureReports) {
    auto diagnostics = MFDiagnostic::sharedManager();
    const size_t before = records(kMFFeatureEngagementMetric).size();
    diagnostics->submitFeatureEngagementReportForArrow(true);
    diagnostics->submitFeatureEngagementReportForArrow(false);
    diagnostics->submitFeatureEngagementReportForComposeWithLongPressInView(true, 2);
    diagnostics->submitFeatureEngagementReportOfMultipleConversationsForFeature(6);
    diagnostics->submitFeatureEngagementReportForFilter(2);
    diagnostics->submittedReportCount(); // the built ones are handed over
    ASSERT_TRUE(qrm::QueryMetric(kMFFeatureEngagementMetric));
    auto reports = records(kMFFeatureEngagementMetric);
    ASSERT_EQ(reports.size(), before + 5);
    struct Want {
        // One row for each submission above, in the same order; adding a submission means adding a
        // row and raising both fives.
        int feature, inView, sourceType, filterStatus, gesture;
    } want[] = {{11, 3, 3, 0, 0}, {12, 3, 3, 0, 0}, {10, 2, 0, 0, 1}, {6, 2, 4, 0, 0}, {13, 2, 4, 2, 0}};
    for (size_t i = 0; i < 5; ++i) {
        // The lookups by at() need the key to be there, so a status or gesture of 0 must be
        // written out, unlike the empty host name of the test above, which is left unset.
        const auto& f = reports[before + i].fields();
        EXPECT_EQ(f.at("feature").number_value(), want[i].feature) << i;
        EXPECT_EQ(f.at("inView").number_value(), want[i].inView) << i;
        EXPECT_EQ(f.at("sourceType").number_value(), want[i].sourceType) << i;
        EXPECT_EQ(f.at("filterStatus").number_value(), want[i].filterStatus) << i;
        EXPECT_EQ(f.at("interactionGesture").number_value(), want[i].gesture) << i;
    }
}

// ---------------------------------------------------------------------------
// The delivery queue as background work reaches it: through the hooks the
// application installs, asked at each call, so a record made before they
// are in still finds them; with none in, it is an empty queue.
TEST(MailBackgroundHooksTest, SharedDeliveryQueueAndFetchReachTheInstalledHooks) {
    // The installed hooks are static state. The destructor empties them however the test ends, so
    // later tests start with none.
    struct Restore {
        ~Restore() { MailBackgroundHooks::install({}); }
    } restore;
    MailBackgroundHooks::install({});
    // Both records are made while no hooks are in and are used again, unchanged, after the install
    // below.
    auto shared = MFUserSyncStakeholder::DeliveryQueue::shared();
    auto fetch = AutoFetchEnvironment::platform();
    EXPECT_EQ(shared.numberOfPendingMessages(), 0u);
    EXPECT_FALSE(shared.isBusy());
    EXPECT_EQ(shared.copyDiagnosticInformation(), "");
    // With no hooks in, asking for a pass does nothing, and the pass is not made up for later: the
    // list checked at the end holds only the two calls after the install.
    shared.processQueueAndPlaySoundOnSuccessForceAll(true, true);
    fetch.processDeliveryQueue();
    EXPECT_FALSE(MailBackgroundHooks::installed().bangleBulletinFlags(MFBulletinRequestFields{}));

    std::vector<std::pair<bool, bool>> passes;
    MailBackgroundHooks hooks;
    hooks.numberOfPendingMessages = [] { return uint64_t{3}; };
    hooks.deliveryQueueIsBusy = [] { return true; };
    hooks.processDeliveryQueueAndPlaySoundOnSuccessForceAll = [&](bool sound, bool all) { passes.emplace_back(sound, all); };
    hooks.copyDeliveryQueueDiagnosticInformation = [] { return std::string("queue text"); };
    MailBackgroundHooks::install(hooks);
    EXPECT_EQ(shared.numberOfPendingMessages(), 3u);
    EXPECT_TRUE(shared.isBusy());
    EXPECT_EQ(shared.copyDiagnosticInformation(), "queue text");
    shared.processQueueAndPlaySoundOnSuccessForceAll(true, false);
    fetch.processDeliveryQueue();
    // The first pair is passed through as given; the second shows that background fetch asks for a
    // pass without sound and without forcing all messages.
    EXPECT_EQ(passes, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}));
}

// User sync stakeholder

class UserSyncStakeholderTest : public ::testing::Test {
protected:
    // The bubble flag and the list of active tasks outlive a test. A task left behind would upset
    // the next check that exactly one is active.
    void TearDown() override {
        multiuserdesk::MUDUserManager::sharedManager().setRunningInSyncBubbleForTesting(false);
        for (auto& task : multiuserdesk::MUDSyncTask::activeTasks()) task->end();
    }
    // The bubble flag is set before the stakeholder is made, so that it is in place whenever the
    // stakeholder reads it. create() does not register, so that is done here; otherwise a
    // simulated switch would not reach it.
    std::shared_ptr<MFUserSyncStakeholder> make(bool inBubble) {
        multiuserdesk::MUDUserManager::sharedManager().setRunningInSyncBubbleForTesting(inBubble);
        MFUserSyncStakeholder::DeliveryQueue q;
        // The queue's answers are read from the fixture at each call, so a test can change them
        // midway. The stakeholder must not use them after the fixture is gone.
        q.numberOfPendingMessages = [this] { return pending.load(); };
        q.isBusy = [this] { return busy.load(); };
        q.processQueueAndPlaySoundOnSuccessForceAll = [this](bool sound, bool all) {
            ++passes;
            lastSound = sound;
            lastAll = all;
        };
        q.copyDiagnosticInformation = [] { return std::string("queue text"); };
        // Records the status instead of ending the process. An empty value means that no exit was
        // asked for.
        auto s = MFUserSyncStakeholder::create(q, [this](int status) { exited = status; });
        multiuserdesk::MUDUserManager::sharedManager().registerUserSyncStakeholderWithMachServiceName(
            s, kMFUserSyncStakeholderMachServiceName);
        return s;
    }
    void postQueue(const char* name) { gnd::GndNotificationCenter::defaultCenter().postNotificationName(name); }

    std::atomic<uint64_t> pending{0};
    std::atomic<bool> busy{false};
    std::atomic<int> passes{0};
    // Both start as the opposite of what the upload test expects, so a pass that never happened
    // cannot satisfy it.
    bool lastSound = true, lastAll = false;
    std::optional<int> exited;
};

// Either waiting mail or a busy queue is enough for a task; only when both are absent does the
// stakeholder unregister. Inside the sync bubble the notice changes nothing, even with 3 messages
// waiting and the queue busy.
TEST_F(UserSyncStakeholderTest, WillSwitchUserCases) {
    struct Case {
        const char* name;
        bool inBubble;
        uint64_t pending;
        bool busy;
        bool task;
        bool unregistered;
    } cases[] = {
        {"idle and empty: unregisters", false, 0, false, false, true},
        {"one waiting: a task", false, 1, false, true, false},
        {"sending: a task", false, 0, true, true, false},
        {"in the sync bubble: nothing", true, 3, true, false, false},
    };
    for (const auto& c : cases) {
        pending = c.pending;
        busy = c.busy;
        auto s = make(c.inBubble);
        auto& service = multiuserdesk::MUDUserManager::sharedManager();
        // The service remembers the last unregistration across cases. The first case leaves one
        // behind, so the later ones compare with this value and do not expect none.
        const auto before = service.lastUnregistration();
        service.simulateWillSwitchUser();
        // Fatal, since the task is dereferenced next.
        ASSERT_EQ(static_cast<bool>(s->task()), c.task) << c.name;
        if (c.task) {
            EXPECT_EQ(s->task()->name(), "mail delivery");
            EXPECT_EQ(s->task()->reason(), "client requested");
            EXPECT_TRUE(s->task()->isActive());
            service.simulateWillSwitchUser(); // a second notice keeps the one task
            EXPECT_EQ(multiuserdesk::MUDSyncTask::activeTasks().size(), 1u) << c.name;
        }
        auto after = service.lastUnregistration();
        if (c.unregistered) {
            ASSERT_TRUE(after) << c.name;
            EXPECT_EQ(after->status, 0);
            EXPECT_EQ(after->reason, "willSwitchUser");
            EXPECT_EQ(after->machServiceName, "com.corvex.mailq.sync.hopwire");
        } else {
            EXPECT_EQ(after.has_value(), before.has_value()) << c.name;
            // A stakeholder that did not unregister itself is taken out by hand, so the next
            // case's notice is not answered by this one as well.
            service.unregisterStakeHolderStatusReason(s.get(), 1, "test");
        }
        // Also called in the cases without a task, so endTask() has to accept that.
        s->endTask();
    }
}

// With an empty queue an upload starts neither a task nor a pass. With 3 waiting, a task is
// started and one pass asked for; while that task exists, a further upload adds no pass. The
// queue's start notice takes the transaction, and its finish notice lets go of both and exits with
// 0.
TEST_F(UserSyncStakeholderTest, UploadInTheSyncBubbleEndsItsTaskAndTheProcessWhenTheQueueIsDone) {
    auto s = make(true);
    EXPECT_TRUE(s->runningInSyncBubble());
    s->uploadContent();
    EXPECT_FALSE(s->task()) << "no pending messages found";
    EXPECT_EQ(passes.load(), 0);

    pending = 3;
    s->processQueueAndExit();
    ASSERT_TRUE(s->task());
    EXPECT_EQ(passes.load(), 1);
    EXPECT_FALSE(lastSound);
    EXPECT_TRUE(lastAll) << "every message, without sound";
    s->uploadContent();
    EXPECT_EQ(passes.load(), 1) << "task already exists";

    postQueue(kMFDeliveryQueueProcessingStartedNotification);
    EXPECT_TRUE(s->holdsTransaction());
    // The exit has to wait for the finish notice; neither the pass nor its start may trigger it.
    EXPECT_FALSE(exited);
    postQueue(kMFDeliveryQueueProcessingFinishedNotification);
    EXPECT_FALSE(s->task());
    EXPECT_FALSE(s->holdsTransaction());
    EXPECT_EQ(exited, std::optional<int>(0));
}

TEST_F(UserSyncStakeholderTest, OutsideTheBubbleTheFinishIsNotObserved) {
    auto s = make(false);
    pending = 0;
    s->processQueueAndExit();
    EXPECT_EQ(exited, std::optional<int>(0)) << "an empty outbox ends the process at once";
    // Cleared so that the check further down sees only an exit asked for by the second call.
    exited.reset();
    pending = 2;
    s->processQueueAndExit();
    ASSERT_TRUE(s->task());
    postQueue(kMFDeliveryQueueProcessingFinishedNotification);
    EXPECT_TRUE(s->task()) << "a task started outside the bubble stays held";
    EXPECT_FALSE(exited);
    // Nothing else ends this task, since the finish notice had no effect.
    s->endTask();
}

TEST_F(UserSyncStakeholderTest, StartingASecondTaskIsAProgrammingError) {
    auto s = make(false);
    s->createAndStartTask();
    // The death test runs its statement in a child process, so only the child dies. The parent
    // still holds the first task and ends it below.
    EXPECT_DEATH(s->createAndStartTask(), "task already exists!");
    s->endTask();
}

} // namespace
} // namespace tessel::quillon
