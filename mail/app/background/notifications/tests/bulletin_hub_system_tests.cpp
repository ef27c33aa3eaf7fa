// Mail notifications at a real hub over a real IMAP server: the read quick
// action tapped at the hub marks the message seen on the server, a response
// for a message the library does not know changes nothing, and a dismissed
// notification stays away after both the hub and the provider start again.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <mutex>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "platform/ringtoneshelf/ringtoneshelf.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_message_references.h"
#include "mail/app/model/mf_results_generator.h"
#include "platform/base/paths.h"
#include "platform/hopwire/wire.h"
#include "platform/noticehub/wire.h"
#include "platform/notifysettings/notifysettings.h"
#include "platform/base/process.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace nh = noticehub;
using namespace std::chrono_literals;

// Bumped once in each SetUp, so the service name differs from test to test within one process, as
// the process ID makes it differ between processes. The first test of process 4321 gets a name
// ending in "test4321.1", the second "test4321.2".
int runs = 0;

// With QUILLON_BULLETIN_FUZZ_SEEDS set to the notifications' fuzz corpus
// directory, the hub's calls as this run would make them are written as
// seeds of the fuzz targets that decode them.
void writeSeed(const char* target, const std::string& name, std::initializer_list<std::pair<const char*, hopwire::Ref<hopwire::Object>>> values,
               const char* method) {
    // Without the variable an ordinary run leaves here and writes nothing. The callers have
    // encoded their values by then either way, so a call still exercises the encoders.
    const char* dir = std::getenv("QUILLON_BULLETIN_FUZZ_SEEDS");
    if (!dir) return;
    auto message = hopwire::Dictionary::make();
    message->set(nh::wire::kOp, nh::wire::kOpCall);
    message->set(nh::wire::kMethod, method);
    for (const auto& [key, value] : values) message->set(key, value);
    hopwire::wire::Header header;
    header.flags = hopwire::wire::kWantsReply;
    header.serial = 1;
    // One directory for each fuzz target: target "bulletin_hub_calls_fuzz" and name "clearAll-run"
    // give <dir>/bulletin_hub_calls_fuzz/clearAll-run. The target's directory may not exist yet,
    // so it is created before the frame is written. A failed write is an EXPECT, so the test goes
    // on to its real checks.
    const auto path = std::filesystem::path(dir) / target / name;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(hopwire::wire::writeFrameFile(path, header, *message)) << path;
}

// The provider's hub-facing side made of the request, cleared-info and
// section pieces; the messages it offers are the inbox's unread ones, less
// what the cleared info lists as dismissed.
class MailHubProvider final : public nh::NHRemoteDataProvider {
public:
    // Wires the request and cleared-info pieces to each other through this object: fieldsFor fills
    // a table by message reference, messages() hands out bare references, and
    // bulletinRequestForMessage looks them up again. The callbacks capture `this`, so they must
    // not outlive the provider; the two pieces that hold them are its own members.
    explicit MailHubProvider(mail::MailAccountRef account) : account_(std::move(account)) {
        MFMailBulletinRequests::Environment env;
        env.rightSwipeAction = [] { return std::string("SwipeActionRead"); };
        env.library = [this] { return account_->library(); };
        requests_ = std::make_unique<MFMailBulletinRequests>(env);
        MFMailBulletinClearedInfo::Environment cleared;
        // The section IDs and the since date are dropped here, so neither an account choice nor a
        // message's age keeps an offered message out; what counts is `count` and the dismissed
        // list.
        cleared.messagesForAccountIDsCountClearedInfoSinceDate = [this](auto&, uint64_t count, const prim::Ref<prim::Dictionary>& info, auto) {
            return messages(count, info);
        };
        cleared.bulletinRequestForMessage = [this](const prim::Ref<prim::Dictionary>& m) -> std::optional<nh::NHBulletinRequest> {
            // A result without a reference is looked up as the empty string. A reference that
            // fieldsFor never recorded yields no request rather than a half-filled one.
            auto it = fieldsByReference_.find(m->getString(PDResultsKeyMessageReference).value_or(""));
            if (it == fieldsByReference_.end()) return std::nullopt;
            return requests_->bulletinRequestForMessageInfo(it->second);
        };
        cleared.accountIDs = [this] { return std::vector<std::string>{account_->uniqueId()}; };
        // The proxy is null until connect stores what addDataProvider returned. A handler that
        // arrives before that is dropped without being called.
        cleared.updateClearedInfoWithHandler = [this](nh::NHClearedInfoHandler h) {
            if (proxy) proxy->updateClearedInfoWithHandler(std::move(h));
        };
        clearedInfo = std::make_unique<MFMailBulletinClearedInfo>(cleared);
    }

    // Fills the fields of a notification and remembers them by external reference, without
    // offering the message to the hub. Library ID 7 gives the local reference "local-7", which the
    // tests expect as the bulletin's record ID, so the format here and the strings in the tests
    // must change together. Calling it again for the same message replaces the entry, with a new
    // received date.
    MFBulletinRequestFields fieldsFor(const mail::MFLibraryMessageRef& message) {
        MFBulletinRequestFields f;
        f.accountReference = account_->uniqueId();
        f.messageReference = mf_externalReference(*message)->absoluteString();
        f.localMessageReference = "local-" + std::to_string(message->libraryID());
        f.globalMessageReference = "global-" + std::to_string(message->libraryID());
        f.title = "Sender";
        f.subject = message->subject();
        f.messageBodySummary = "summary";
        f.account = account_;
        f.dateReceived = std::chrono::system_clock::now();
        if (auto box = message->mailbox()) f.suppressionContext = {box->URLString()};
        std::lock_guard lock(m);
        fieldsByReference_[f.messageReference] = f;
        return f;
    }
    // Adds the message to later answers but does not tell the hub; a test calls
    // invalidateBulletins afterwards so that the hub asks again. Offering a message twice would
    // list it twice.
    void offer(const mail::MFLibraryMessageRef& message) {
        // Must come before the lock: fieldsFor takes m itself, and a std::mutex locked again by
        // the same thread would deadlock.
        auto f = fieldsFor(message);
        std::lock_guard lock(m);
        offered_.push_back(f.messageReference);
    }

    std::string sectionIdentifier() override { return MFMailBulletinSections::sectionIdentifier(); }
    nh::NHSectionParameters sectionParameters() override { return MFMailBulletinSections::sectionParameters(2); }
    nh::NHSectionInfo defaultSectionInfo() override { return MFMailBulletinSections::defaultSectionInfo(); }
    std::vector<nh::NHSubsectionInfo> defaultSubsectionInfos() override { return MFMailBulletinSections::defaultSubsectionInfos(accounts()); }
    std::optional<std::string> displayNameForSubsectionID(const std::string& id) override {
        return MFMailBulletinSections::displayNameForSubsectionID(id, accounts());
    }
    bool migrateSectionInfoOldSectionInfo(nh::NHSectionInfo& newInfo, const nh::NHSectionInfo& oldInfo) override {
        return MFMailBulletinSections::migrateSectionInfoOldSectionInfo(newInfo, oldInfo);
    }
    std::vector<nh::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(const nh::NHBulletinRequestParameters& p,
                                                                                 const prim::Ref<prim::Dictionary>& last) override {
        // The answer is made first and counted after, so a test that sees `asked` rise knows that
        // the cleared info has already been worked through for that question.
        auto answer = clearedInfo->bulletinsWithRequestParametersLastCleared(p, last);
        ++asked;
        return answer;
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(const prim::Ref<prim::Dictionary>& last) override {
        return clearedInfo->clearedInfoForClearingAllBulletinsWithLastClearedInfo(last);
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(nh::Clock::time_point from, nh::Clock::time_point to,
                                                                                         const prim::Ref<prim::Dictionary>& last) override {
        return clearedInfo->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(from, to, last);
    }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<nh::NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& last) override {
        return clearedInfo->clearedInfoForBulletinsLastClearedInfo(bulletins, last);
    }
    void handleBulletinActionResponse(const nh::NHActionResponse& response) override {
        // The response is handled outside the lock, and its result is stored even when it is
        // false. That lets a test wait for a refusal as a definite event, rather than conclude it
        // from nothing having happened.
        const bool applied = requests_->handleBulletinActionResponse(response);
        std::lock_guard lock(m);
        responses.push_back(applied);
    }

    std::vector<prim::Ref<prim::Dictionary>> accounts() {
        auto d = prim::Dictionary::make();
        d->set(PDAccountResultsKeyAccountReference, account_->uniqueId());
        d->set(PDAccountResultsKeyName, "Test");
        return {d};
    }
    // What the library observer would find: offered messages not dismissed.
    std::vector<prim::Ref<prim::Dictionary>> messages(uint64_t count, const prim::Ref<prim::Dictionary>& info) {
        std::set<std::string> dismissed;
        // Null cleared info, or info without a dismissed list, leaves the set empty, so all
        // offered messages qualify. Entries of the list that are not strings are skipped.
        if (auto list = info ? info->getArray(MFMailBulletinClearedInfo::kDismissedKey) : nullptr)
            for (size_t i = 0; i < list->size(); ++i)
                if (auto s = list->get<prim::String>(i)) dismissed.insert(s->value());
        std::lock_guard lock(m);
        std::vector<prim::Ref<prim::Dictionary>> out;
        for (const auto& reference : offered_) {
            // Dismissed messages do not use up the count. With A, B and C offered, A dismissed and
            // a count of 1, the answer is B; a count of 0 gives an empty answer. The order is that
            // of the offers, not of the dates.
            if (dismissed.count(reference) || out.size() >= count) continue;
            auto d = prim::Dictionary::make();
            // The reference is enough: it is the one key that bulletinRequestForMessage reads, and
            // the other fields come from the table.
            d->set(PDResultsKeyMessageReference, reference);
            out.push_back(d);
        }
        return out;
    }

    // Not recursive, and no method calls another one that takes it while holding it. Keep it so
    // when adding methods.
    std::mutex m;
    std::vector<bool> responses;
    std::atomic<int> asked{0};
    std::shared_ptr<nh::NHDataProviderProxy> proxy;
    std::unique_ptr<MFMailBulletinClearedInfo> clearedInfo;

private:
    mail::MailAccountRef account_;
    std::unique_ptr<MFMailBulletinRequests> requests_;
    std::map<std::string, MFBulletinRequestFields> fieldsByReference_;
    std::vector<std::string> offered_;
};

class BulletinHubTest : public ::testing::Test {
protected:
    // Each step needs the one before: the account needs the running server, the inbox lookup the
    // fetched mailbox list, and the library query the fetched messages. When an ASSERT fails here,
    // the test body is skipped but TearDown still runs, which is why the teardown code checks its
    // pointers for null.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        service = "com.corvex.quillon.bulletindataprovider.test" + std::to_string(::getpid()) + "." + std::to_string(++runs);
        std::string error;
        server = mail::testing::DovecotServer::start(mail::testing::DovecotServer::Options{}, &error);
        ASSERT_TRUE(server) << error;
        account = mail::testing::accountForServer(*server);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
        auto c = mail::MFMessageCriterion::criterionForMailbox(*inbox);
        // Ascending by received date, so messages[0] is the oldest. The tests use the first two by
        // index, hence the minimum of two below.
        messages = account->library()->messagesMatchingCriterion(c.get(), mail::MFSortOrder::DateReceivedAscending);
        ASSERT_GE(messages.size(), 2u);
        // All messages start unread, so that a seen flag found later can be put down to the action
        // under test. Waiting for the pending work keeps this change from reaching the server
        // after the action's own and undoing it.
        ASSERT_TRUE(account->library()->setFlagsForMessages({{mail::MessageIsRead, false}}, messages));
        account->waitForPendingWork();
    }
    // The provider goes first, so that the hub brings no new responses while the queued mail
    // changes drain. The server is still up at that point, since it is destroyed with the fixture.
    // Stopping the hub last makes the next test begin with a new one.
    void TearDown() override {
        disconnect();
        MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
        if (account) account->waitForPendingWork();
        stopHub();
    }
    // Makes a provider with no offers and no remembered fields, under the test's unchanged service
    // name. It returns after the hub's first question has been answered, so offers made later need
    // an invalidateBulletins to show.
    void connect() {
        provider = std::make_shared<MailHubProvider>(account);
        connection = nh::NHDataProviderConnection::create(service, queue);
        ASSERT_TRUE(connection);
        provider->proxy = connection->addDataProvider(provider);
        ASSERT_TRUE(provider->proxy);
        ASSERT_TRUE(waitFor([&] { return provider->asked >= 1; })) << "the hub asks a new provider what shows";
    }
    // May run twice: a test that disconnects by itself is followed by TearDown, which finds the
    // connection null and skips the invalidation.
    void disconnect() {
        if (connection) connection->invalidate();
        connection.reset();
        provider.reset();
    }
    // Runs the main run loop while it waits, for 30 seconds at the longest, so work delivered to
    // the main thread can go on. A plain sleep would hold that work up.
    bool waitFor(const std::function<bool()>& condition) {
        return runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(30));
    }
    // The hub lists the bulletins of all services, and a record ID such as "local-1" can recur in
    // another run, so the service name must match too. The result is a copy of that moment; ask
    // again to see a change.
    std::optional<nh::ShownBulletin> shown(const std::string& recordID) {
        for (auto& b : nh::copyShownBulletins())
            if (b.request.recordID == recordID && b.serviceName == service) return b;
        return std::nullopt;
    }
    // The server lists flags in UID order; a fresh mailbox has no gaps.
    bool seenOnServer(const mail::MFLibraryMessageRef& message) {
        // UIDs start at 1 and the list at 0, so UID 3 is entry 2. An index past the end counts as
        // not seen. "S" is the Maildir letter for a seen message.
        const size_t index = std::stoul(message->remoteID()) - 1;
        auto flags = server->messageFlags("INBOX");
        return index < flags.size() && flags[index].find('S') != std::string::npos;
    }
    // Finds the hub through the process ID in its lock file. A missing file, an unreadable number
    // or a process that has ended all mean there is nothing to stop, which is success. False means
    // that the hub was still running ten seconds after the signal.
    static bool stopHub() {
        std::ifstream lock(paths::runDir() / nh::hubLockName());
        pid_t pid = 0;
        // The check for a positive number matters because kill takes 0 and negative values as
        // process groups, and 0 would signal the test's own group.
        if (!(lock >> pid) || pid <= 0 || !process::isRunning(pid)) return true;
        ::kill(pid, SIGTERM);
        return tessel::testing::waitFor([&] { return !process::isRunning(pid); }, 10s);
    }

    std::string service;
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.quillon.bulletindataprovider.test");
    // Declared before the account, so the fixture lets go of its account first and of the server
    // after it.
    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailboxUidRef inbox;
    std::vector<mail::MFLibraryMessageRef> messages;
    std::shared_ptr<MailHubProvider> provider;
    std::shared_ptr<nh::NHDataProviderConnection> connection;
};

TEST_F(BulletinHubTest, TheReadActionAtTheHubMarksTheMessageSeenOnTheServerAndStrangersChangeNothing) {
    connect();
    // Built by a separate MFMailBulletinRequests with the same right swipe action as the
    // provider's; the response still comes back to the provider's own one. fieldsFor does not
    // offer the message, so the hub gets it through addBulletinInterrupt alone.
    auto request = [&] {
        MFMailBulletinRequests::Environment env;
        env.rightSwipeAction = [] { return std::string("SwipeActionRead"); };
        return MFMailBulletinRequests(env).bulletinRequestForMessageInfo(provider->fieldsFor(messages[0]));
    }();
    // A notification of a message this library never had.
    auto stranger = request;
    stranger.recordID = "local-stranger";
    stranger.context = prim::deepCopy(request.context); // the context is shared, not copied, with the request
    // Replaces the message reference, by which the response is to be matched to a message. Had the
    // context stayed shared, the real request would now name message 999999 as well, and the
    // second half of the test could not succeed.
    stranger.setContextValue(MFMailBulletinContextMessageReference, "x-corvex-mail://message/999999?uuid=nobody");
    provider->proxy->addBulletinInterrupt(request, true);
    provider->proxy->addBulletinInterrupt(stranger, false);
    ASSERT_TRUE(waitFor([&] { return shown(request.recordID) && shown("local-stranger"); }));

    auto strangerShown = shown("local-stranger");
    // The stranger's action runs first and is waited for before the next, so responses[0] belongs
    // to the stranger and responses[1] to the real message. Running both at once would leave that
    // order open.
    ASSERT_EQ(nh::performAction(strangerShown->identifier, "MFMailBulletinSwipeActionRead"), nh::kNHOK);
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(provider->m); return provider->responses.size() == 1; }));
    EXPECT_FALSE(provider->responses[0]);

    auto mine = shown(request.recordID);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->request.supplementaryActionsByLayout.at(nh::kNHActionLayoutDefault).size(), 2u);
    EXPECT_EQ(mine->request.supplementaryActionsByLayout.at(nh::kNHActionLayoutDefault)[1].identifier, "MFMailBulletinSwipeActionRead");
    for (const char* action : {"MFMailBulletinSwipeActionRead", "MFMailBulletinSwipeActionTrash"}) {
        // These responses are built for the seed files and are not sent. They take record, section
        // and context from the bulletin as the hub returned it, so the seeds hold what a real call
        // would carry.
        nh::NHActionResponse response;
        response.actionType = nh::kNHActionTypeSupplementary;
        response.actionID = action;
        response.bulletinRecordID = mine->request.recordID;
        response.sectionID = mine->request.sectionID;
        response.context = mine->request.context;
        writeSeed("bulletin_hub_calls_fuzz", std::string("action-run-") + action, {{nh::wire::kResponse, nh::wire::encodeActionResponse(response)}},
                  nh::wire::kMethodAction);
    }
    ASSERT_EQ(nh::performAction(mine->identifier, "MFMailBulletinSwipeActionRead"), nh::kNHOK);
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(provider->m); return provider->responses.size() == 2; }));
    EXPECT_TRUE(provider->responses[1]) << "the read change is applied";
    ASSERT_TRUE(waitFor([&] { return seenOnServer(messages[0]); })) << "\\Seen reaches the server";
    // The check below is for something that must not have happened, so all queued changes have to
    // finish first; otherwise a stray one could still be on its way and go unnoticed.
    MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
    account->waitForPendingWork();
    // Only the tapped message.
    for (size_t i = 1; i < messages.size(); ++i) EXPECT_FALSE(seenOnServer(messages[i])) << messages[i]->remoteID();
}

TEST_F(BulletinHubTest, ADismissedNotificationStaysAwayAfterTheHubAndTheProviderStartAgain) {
    connect();
    provider->offer(messages[0]);
    provider->offer(messages[1]);
    // The offers alone change nothing at the hub. This makes it ask again, and the answer now
    // holds both messages.
    provider->proxy->invalidateBulletins();
    ASSERT_TRUE(waitFor([&] { return shown("local-" + std::to_string(messages[0]->libraryID())) &&
                                     shown("local-" + std::to_string(messages[1]->libraryID())); }));
    const std::string dismissedID = "local-" + std::to_string(messages[0]->libraryID());
    const std::string keptID = "local-" + std::to_string(messages[1]->libraryID());
    ASSERT_EQ(nh::clearBulletins({shown(dismissedID)->identifier}), nh::kNHOK);
    // A span of yesterday: nothing showing is in it, its range is kept.
    const auto now = std::chrono::system_clock::now();
    ASSERT_EQ(nh::clearBulletinsInRange(MFMailBulletinSections::sectionIdentifier(), now - 26h, now - 25h), nh::kNHOK);
    ASSERT_TRUE(shown(keptID));
    // Read back from the hub, not from the provider, as the hub's copy is what has to outlive the
    // restart. The single dismissal and the single cleared range come from the two calls above.
    auto kept = nh::copyClearedInfo(service);
    ASSERT_TRUE(kept);
    EXPECT_EQ(MFMailBulletinClearedInfo::clearedRanges(kept).size(), 1u);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->getInt(MFMailBulletinClearedInfo::kVersionKey), 1);
    ASSERT_TRUE(kept->getArray(MFMailBulletinClearedInfo::kDismissedKey));
    EXPECT_EQ(kept->getArray(MFMailBulletinClearedInfo::kDismissedKey)->size(), 1u);

    {
        const auto date = hopwire::Date::make(nh::wire::timeToWire(std::chrono::system_clock::now()));
        // Encoded while the info holds both a dismissed message and a range, so the seeds made
        // from it reach the decoding of both.
        auto info = nh::wire::encodeClearedInfo(kept);
        nh::NHBulletinRequestParameters p;
        p.sinceDate = std::chrono::system_clock::now() - 24h * 7;
        p.maximumCount = 100;
        p.publisherDestination = nh::kNHPublisherDestinationList;
        p.enabledSectionIDs = {account->uniqueId()};
        writeSeed("bulletin_hub_calls_fuzz", "clearBulletins-run", {{nh::wire::kClearedInfo, info},
                  {nh::wire::kBulletins, nh::wire::encodeBulletins({shown(keptID)->request})}}, nh::wire::kMethodClearBulletins);
        writeSeed("bulletin_hub_calls_fuzz", "clearAll-run", {{nh::wire::kClearedInfo, info}}, nh::wire::kMethodClearAll);
        // The same instant serves as start and end, which makes this seed an empty span.
        writeSeed("bulletin_hub_calls_fuzz", "clearRange-run", {{nh::wire::kClearedInfo, info}, {nh::wire::kFrom, date}, {nh::wire::kTo, date}},
                  nh::wire::kMethodClearRange);
        writeSeed("bulletin_hub_calls_fuzz", "bulletins-run", {{nh::wire::kClearedInfo, info},
                  {nh::wire::kParameters, nh::wire::encodeRequestParameters(p)}}, nh::wire::kMethodBulletins);
        writeSeed("bulletin_hub_calls_fuzz", "clearedInfoHandler-run", {{nh::wire::kClearedInfo, info}}, nh::wire::kMethodClearedInfoHandler);
        // The section settings the hub stored for this run, and the settings of an older version.
        if (auto stored = notifysettings::copySectionInfo(MFMailBulletinSections::sectionIdentifier())) {
            // Old settings with a handful of fields set, to be migrated into the stored ones. The
            // second seed passes the stored settings as old and new alike.
            nh::NHSectionInfo single;
            single.sectionID = stored->sectionID;
            single.alertType = 1;
            single.showsOnLockScreen = true;
            single.pushSettings = 13;
            writeSeed("old_section_info_fuzz", "migrate-single-run", {{nh::wire::kSectionInfo, nh::wire::encodeSectionInfo(*stored)},
                      {nh::wire::kOldSectionInfo, nh::wire::encodeSectionInfo(single)}}, nh::wire::kMethodMigrate);
            writeSeed("old_section_info_fuzz", "migrate-stored-run", {{nh::wire::kSectionInfo, nh::wire::encodeSectionInfo(*stored)},
                      {nh::wire::kOldSectionInfo, nh::wire::encodeSectionInfo(*stored)}}, nh::wire::kMethodMigrate);
        }
    }
    // The provider leaves before its hub is stopped. `service` stays as it is, because the info
    // was kept under that name and the new hub finds it by the same one.
    disconnect();
    ASSERT_TRUE(stopHub());
    connect(); // a new provider (its copy unknown) and a new hub, which hands over what it kept
    provider->offer(messages[0]);
    provider->offer(messages[1]);
    // Read before the invalidation, so that the wait below needs a further question. The one
    // answered inside connect came before the offers: if `asked` stands at 1 here, the wait needs
    // at least 2.
    const int before = provider->asked;
    provider->proxy->invalidateBulletins();
    ASSERT_TRUE(waitFor([&] { return provider->asked > before && shown(keptID).has_value(); }));
    // Means something only after the kept message has shown: both were offered together, so its
    // presence proves that the hub has taken in an answer from which the dismissed one was left
    // out.
    EXPECT_FALSE(shown(dismissedID));
    EXPECT_EQ(provider->clearedInfo->state(), MFMailBulletinClearedInfo::kStateCurrent);
    auto pending = provider->clearedInfo->pendingClearedInfo();
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->getArray(MFMailBulletinClearedInfo::kDismissedKey));
    // The dismissed list holds external references, not record IDs such as "local-7". messages()
    // compares its offers with the same text.
    EXPECT_EQ(pending->getArray(MFMailBulletinClearedInfo::kDismissedKey)->get<prim::String>(0)->value(),
              mf_externalReference(*messages[0])->absoluteString());
}

TEST_F(BulletinHubTest, OneFetchBringingTwoMessagesSoundsOnceThroughTheToneShelf) {
    connect();
    // A center of the test's own, so that the sound object is driven by the direct calls below and
    // not by notifications posted to a shared one.
    gnd::GndNotificationCenter center;
    MFMailBulletinSound::Environment env;
    env.isObservingMailboxIDInAccountID = [](const mail::MFMailboxUid& m, const std::string&) { return m.type() == mail::kMFMailboxTypeInbox; };
    env.center = &center;
    env.requireMainThread = false;
    MFMailBulletinSound sound(env);
    // Earlier alerts may still be listed, so the test compares with this count instead of
    // expecting exactly one entry.
    const size_t playedBefore = ringtoneshelf::copyPlayedToneAlerts().size();

    // The fetch finds two new messages in the inbox, one from a VIP.
    sound._autoFetchStarted();
    // The job must be reported between the start and the finish of the fetch. Its VIP state is
    // what the topic of the played alert is checked against at the end.
    MFAutoFetchJobInfo job;
    job.account = account;
    job.mailbox = inbox;
    job.newMessagesState = kMFNewMessagesStateVIP;
    sound._autoFetchJobCompleted(job);
    sound._autoFetchFinished();

    MFMailBulletinRequests::Environment renv;
    renv.rightSwipeAction = [] { return std::string("SwipeActionRead"); };
    MFMailBulletinRequests requests(renv);
    std::vector<std::string> ids;
    for (size_t i = 0; i < 2; ++i) {
        auto request = requests.bulletinRequestForMessageInfo(provider->fieldsFor(messages[i]));
        // Both requests go through the same sound object, which has to remember that this fetch
        // has already given its sound away. The first request gets it and the second stays silent.
        sound.addSoundToRequestIfNeeded(request);
        EXPECT_EQ(request.sound.has_value(), i == 0) << i;
        ids.push_back(request.recordID);
        provider->proxy->addBulletinInterrupt(request, true);
    }
    // Waits for both bulletins as well as the alert, so the count below is taken once the silent
    // one has been shown too. A sound on each request would make it playedBefore + 2.
    ASSERT_TRUE(waitFor([&] { return shown(ids[0]) && shown(ids[1]) && ringtoneshelf::copyPlayedToneAlerts().size() > playedBefore; }));
    auto played = ringtoneshelf::copyPlayedToneAlerts();
    ASSERT_EQ(played.size(), playedBefore + 1);
    EXPECT_EQ(played.back().configuration.type, ringtoneshelf::kToneAlertTypeNewMail);
    EXPECT_EQ(played.back().configuration.topic, kMFMailBulletinSubsectionVIP);
}

TEST_F(BulletinHubTest, TheTrashActionNeedsAuthenticationAndTakesTheMessageOutOfTheInbox) {
    connect();
    MFMailBulletinRequests::Environment env;
    env.rightSwipeAction = [] { return std::string("SwipeActionFlag"); };
    auto request = MFMailBulletinRequests(env).bulletinRequestForMessageInfo(provider->fieldsFor(messages[1]));
    provider->proxy->addBulletinInterrupt(request, false);
    ASSERT_TRUE(waitFor([&] { return shown(request.recordID).has_value(); }));
    auto mine = shown(request.recordID);
    // A reference into `mine`, which therefore has to stay alive as long as the actions are used.
    const auto& actions = mine->request.supplementaryActionsByLayout.at(nh::kNHActionLayoutDefault);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].identifier, "MFMailBulletinSwipeActionTrash");
    EXPECT_TRUE(actions[0].authenticationRequired);
    EXPECT_EQ(actions[1].identifier, "MFMailBulletinSwipeActionFlag");
    EXPECT_FALSE(actions[1].authenticationRequired);

    // Taken before the action, as the wait below compares the later count with it.
    const size_t before = server->messageCount("INBOX");
    ASSERT_EQ(nh::performAction(mine->identifier, "MFMailBulletinSwipeActionTrash"), nh::kNHOK);
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(provider->m); return provider->responses.size() == 1; }));
    EXPECT_TRUE(provider->responses[0]);
    ASSERT_TRUE(waitFor([&] {
        auto flags = server->messageFlags("INBOX");
        const size_t index = std::stoul(messages[1]->remoteID()) - 1;
        // Accepts either outcome on the server: the message is gone from the inbox, or it is still
        // there with "T", the Maildir letter for a deleted message. The count is tested first,
        // because once a message has been removed the UID no longer matches its place in the list.
        return server->messageCount("INBOX") < before || (index < flags.size() && flags[index].find('T') != std::string::npos);
    })) << "the message leaves the server's inbox";
}

} // namespace
} // namespace tessel::quillon
