// The VIP, storage, mailbox-suggestion, user-event and unsubscribe protocols:
// the VIP dictionaries and their order, the answers to malformed calls, and
// every operation as a satellite reaches it (the endpoint from
// "hopwire-endpoint", then an object connection) against the mail of a real
// Dovecot: ordered VIPs with their counts, the device locked, saving and
// deleting VIPs, the purgeable figures and a purge, suggestions, the
// dark-wake fetch and body back-fill, the push reset, forgetting the
// unsubscribe offers, and a client without the entitlement.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>

#include "mail/app/background/darkwake/mf_dark_wake_runs.h"
#include "mail/app/background/darkwake/mf_message_body_processor.h"
#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/list/mf_mailbox_suggestions_predictor.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/tests/fixed_accounts_provider.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "mail/app/services/exported/mfd_agent_services.h"
#include "mail/app/services/exported/mfd_vip_services.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "mail/app/shell/mail_app_account_state.h"
#include "platform/composesheet/mf_list_unsubscribe.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace test;
namespace pd = postdesk;

prim::Ref<prim::Array> strings(std::vector<std::string> items) {
    auto a = prim::Array::make();
    for (auto& i : items) a->append(prim::String::make(std::move(i)));
    return a;
}

// A null dictionary and a missing key both give an empty optional, so the tests can pass on the
// result of a cast without checking it first.
std::optional<std::string> text(const prim::Ref<prim::Dictionary>& d, const char* key) {
    return d ? d->getString(key) : std::nullopt;
}

// A missing count stays distinct from a count of 0, which the tests rely on where a VIP without
// messages must have no count at all. A value of another type is treated like a missing one.
std::optional<int64_t> number(const prim::Ref<prim::Dictionary>& d, const char* key) {
    auto n = d ? prim::cast<prim::Number>(d->get(key)) : nullptr;
    return n ? std::optional<int64_t>(n->int64Value()) : std::nullopt;
}

// 0 means that the value is null, is no error, or wraps none.
int64_t codeOf(const prim::Ref<prim::Value>& v) {
    auto e = prim::cast<gnd::GndErrorValue>(v);
    return e && e->error() ? e->error()->code() : 0;
}

// ---- VIP dictionaries ------------------------------------------------------------

TEST(VIPDictionaries, FromAndIntoVIPs) {
    // `keys` lists what the dictionary must hold and nothing beyond it. An empty name or address
    // list leaves its key out, an empty identifier leaves out the URL as well, and a null VIP
    // gives an empty dictionary, not a null one.
    struct Case {
        const char* name;
        MFVIPRef vip;
        std::vector<std::string> keys;
    } cases[] = {
        {"whole", std::make_shared<MFVIP>("id-1", "Ada", std::vector<std::string>{"ada@x.example", "a@y.example"}),
         {pd::kVIPDisplayNameKey, pd::kVIPEmailAddressesKey, pd::kVIPURLKey, pd::kVIPUniqueIdentifierKey}},
        {"no name", std::make_shared<MFVIP>("id-2", "", std::vector<std::string>{"b@x.example"}),
         {pd::kVIPEmailAddressesKey, pd::kVIPURLKey, pd::kVIPUniqueIdentifierKey}},
        {"no addresses", std::make_shared<MFVIP>("id-3", "Cy", std::vector<std::string>{}),
         {pd::kVIPDisplayNameKey, pd::kVIPURLKey, pd::kVIPUniqueIdentifierKey}},
        {"no identifier", std::make_shared<MFVIP>("", "Di", std::vector<std::string>{"d@x.example"}),
         {pd::kVIPDisplayNameKey, pd::kVIPEmailAddressesKey}},
        {"none", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = MFDVIPServices::_dictionaryFromVIP(c.vip);
        ASSERT_TRUE(d);
        std::vector<std::string> keys;
        for (const auto& entry : *d)
            if (auto k = prim::cast<prim::String>(entry.key)) keys.push_back(k->value());
        // Both sides are sorted because only the set of keys is of interest, not the order in
        // which the dictionary hands them out.
        std::sort(keys.begin(), keys.end());
        auto expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        if (c.vip && !c.vip->identifier().empty())
            EXPECT_EQ(text(d, pd::kVIPURLKey), "x-corvex-mail-vip-messages://" + c.vip->identifier());
    }

    // Back into a VIP: only with an address list; strings only; a new VIP
    // gets an identifier of its own.
    auto full = prim::dict({{pd::kVIPUniqueIdentifierKey, "id-9"}, {pd::kVIPDisplayNameKey, "Ed"}});
    // The repeated address must come out once, with the first occurrences keeping their order: e,
    // e, f becomes e, f.
    full->set(pd::kVIPEmailAddressesKey, strings({"e@x.example", "e@x.example", "f@x.example"}));
    auto vip = MFDVIPServices::_vipFromDictionary(full);
    ASSERT_TRUE(vip);
    EXPECT_EQ(vip->identifier(), "id-9");
    EXPECT_EQ(vip->name(), "Ed");
    EXPECT_EQ(vip->emailAddresses(), (std::vector<std::string>{"e@x.example", "f@x.example"}));

    auto mixed = prim::dict({{pd::kVIPDisplayNameKey, "Fay"}});
    auto list = strings({"fay@x.example"});
    // A number among the addresses is dropped without spoiling the rest. This dictionary has no
    // identifier either, so the VIP made from it must bring one.
    list->append(prim::Number::fromInt(7));
    mixed->set(pd::kVIPEmailAddressesKey, list);
    auto fresh = MFDVIPServices::_vipFromDictionary(mixed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->identifier().empty());
    EXPECT_EQ(fresh->emailAddresses(), (std::vector<std::string>{"fay@x.example"}));

    // No address list and no dictionary both give no VIP, which is what the save call later turns
    // into an empty answer.
    EXPECT_FALSE(MFDVIPServices::_vipFromDictionary(prim::dict({{pd::kVIPDisplayNameKey, "No addresses"}})));
    EXPECT_FALSE(MFDVIPServices::_vipFromDictionary(nullptr));
}

TEST(VIPDictionaries, OrderedByTotalsThenByLatestMessage) {
    // Leaves out the keys whose value is absent instead of storing a zero, since the sort has to
    // cope with both forms.
    auto vip = [](const char* name, std::optional<int64_t> total, std::optional<double> date) {
        auto d = prim::dict({{pd::kVIPDisplayNameKey, name}});
        if (total) d->set(kMFVIPTotalMessageCountKey, prim::Number::fromInt(*total));
        if (date) d->set(kMFVIPRecentInteractionDateKey, prim::Date::make(*date));
        return d;
    };
    // `in` is sorted in place, so the loop below takes the cases by a reference that is not const.
    struct Case {
        const char* name;
        std::vector<prim::Ref<prim::Dictionary>> in;
        std::vector<std::string> out;
    } cases[] = {
        {"larger total first", {vip("a", 2, 10), vip("b", 7, 5)}, {"b", "a"}},
        {"equal totals: latest first", {vip("a", 3, 10), vip("b", 3, 20)}, {"b", "a"}},
        {"no count after every count", {vip("none", std::nullopt, std::nullopt), vip("one", 1, 1)}, {"one", "none"}},
        {"a date without a total is after a total", {vip("dated", std::nullopt, 99), vip("counted", 1, 1)},
         {"counted", "dated"}},
        {"neither count nor date keep their order",
         {vip("x", std::nullopt, std::nullopt), vip("y", std::nullopt, std::nullopt)}, {"x", "y"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFDVIPServices::sortOrderedVIPDictionaries(c.in);
        std::vector<std::string> names;
        for (const auto& d : c.in) names.push_back(*text(d, pd::kVIPDisplayNameKey));
        EXPECT_EQ(names, c.out);
    }

    // A longer list with many equal totals and dates: equals keep their order.
    std::vector<prim::Ref<prim::Dictionary>> many;
    std::vector<std::string> expected;
    // Entry i takes totals[i % 5] and dates[i % 4], so each pairing returns after 20 entries and
    // the 40 hold every one at least twice. Totals repeat the 3 and dates the 5, which adds
    // further ties for the sort to keep in order.
    const std::optional<int64_t> totals[] = {std::nullopt, 0, 3, 1, 3};
    const std::optional<double> dates[] = {std::nullopt, 5, 9, 5};
    for (int i = 0; i < 40; ++i) many.push_back(vip(("v" + std::to_string(i)).c_str(), totals[i % 5], dates[i % 4]));
    // Builds the expected order without sorting: totals downwards, dates downwards with a missing
    // date last, then the original position. A missing total counts as 0 here. The first group,
    // total 3 and date 9, is v2, v14, v22, v34.
    for (int64_t total : {3, 1, 0}) {
        for (std::optional<double> date : {std::optional<double>(9), std::optional<double>(5), std::optional<double>()})
            for (int i = 0; i < 40; ++i)
                if (totals[i % 5].value_or(0) == total && dates[i % 4] == date) expected.push_back("v" + std::to_string(i));
    }
    MFDVIPServices::sortOrderedVIPDictionaries(many);
    std::vector<std::string> names;
    for (const auto& d : many) names.push_back(*text(d, pd::kVIPDisplayNameKey));
    EXPECT_EQ(names, expected);
}

// ---- Malformed calls --------------------------------------------------------------

// What each call answered (its reply arguments) and how often.
struct Reply {
    // Counts answers so that a call replying twice is noticed; `arguments` holds those of the
    // latest one.
    int count = 0;
    hopwire::Arguments arguments;
};

// Refers to the Reply it is given, which must stay alive until the call can no longer answer.
hopwire::ReplyBlock into(Reply& r) {
    return [&r](hopwire::Arguments a) {
        ++r.count;
        r.arguments = std::move(a);
    };
}

// Runs the main loop while waiting, because an answer may need the main thread. Gives false after
// 30 seconds without one.
bool waitForReply(const Reply& r) {
    return runloop::RunLoop::main().runUntil([&] { return r.count > 0; }, 30s);
}

// Calls the exported objects directly, without a connection, and with no accounts set. Malformed
// arguments must neither go unanswered nor start the work: a client waiting for its reply block
// would otherwise wait on.
TEST(SatelliteCalls, MalformedArgumentsGetTheirAnswerWithoutTheWork) {
    runloop::RunLoop::setMainThread();
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    struct Case {
        const char* name;
        // Makes a new object for each case, so that nothing carries over from one call to the
        // next.
        std::function<MFExportedObjectRef()> object;
        const char* selector;
        hopwire::Arguments arguments;
        // The reply: its first argument's kind, and the error code.
        std::function<bool(const prim::Ref<prim::Value>&)> first;
        // Refusals come in two forms. Bad fetch types, purge targets and VIP arguments get a
        // negative or empty answer with code 0; only the suggestions report an error. The fetch
        // type 0x100006000 would turn into 0x6000 if it were cut to 32 bits, so the range has to
        // be checked before any narrowing.
        int64_t code;
    } cases[] = {
        {"fetch type below 0", [] { return std::make_shared<MFDUserEventAgent>(nullptr); }, kMFDFetchWithTypeSelector,
         {prim::Number::fromInt(-1)}, [](const auto& v) { return prim::cast<prim::Boolean>(v) && !prim::cast<prim::Boolean>(v)->value(); }, 0},
        {"fetch type wider than 32 bits", [] { return std::make_shared<MFDUserEventAgent>(nullptr); },
         kMFDFetchWithTypeSelector, {prim::Number::fromUInt(0x100006000ULL)},
         [](const auto& v) { return prim::cast<prim::Boolean>(v) && !prim::cast<prim::Boolean>(v)->value(); }, 0},
        {"fractional purge target", [] { return std::make_shared<MFDStorage>(nullptr); }, kMFDReclaimSpaceSelector,
         {prim::Date::now(), prim::Number::fromDouble(1.5), prim::Boolean::get(false)},
         [](const auto& v) { return !v; }, 0},
        {"no Message-ID", [] { return std::make_shared<MFDSuggestMailboxes>(nullptr); }, kMFDSuggestMailboxesSelector,
         {prim::Number::fromInt(3), nullptr, prim::Boolean::get(true)}, [](const auto& v) { return !v; },
         kMFDSuggestMailboxesErrorNoMessage},
        {"unknown Message-ID", [] { return std::make_shared<MFDSuggestMailboxes>(nullptr); }, kMFDSuggestMailboxesSelector,
         {prim::Number::fromInt(3), prim::String::make("<nowhere@example.com>"), nullptr},
         [](const auto& v) { return !v; }, kMFDSuggestMailboxesErrorNoMessage},
        {"delete without identifier", [] { return std::make_shared<MFDVIPServices>(nullptr); },
         kMFDDeleteVIPSenderSelector, {nullptr}, [](const auto& v) { return !v; }, 0},
        {"save a non-dictionary", [] { return std::make_shared<MFDVIPServices>(nullptr); }, kMFDSaveVIPSenderSelector,
         {strings({"a@x.example"})},
         [](const auto& v) { auto d = prim::cast<prim::Dictionary>(v); return d && d->size() == 0; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r;
        // The object is a temporary and is released at the end of this statement. A call that
        // answers later, while the loop runs below, must not depend on the caller holding the
        // object.
        c.object()->handleCall(c.selector, c.arguments, into(r));
        ASSERT_TRUE(waitForReply(r));
        EXPECT_EQ(r.count, 1);
        ASSERT_FALSE(r.arguments.empty());
        EXPECT_TRUE(c.first(r.arguments.front())) << (r.arguments.front() ? r.arguments.front()->description() : "(null)");
        // The error is the last argument of a reply. Deleting a VIP answers with one argument
        // only, so there the first and the last are the same value and both checks look at it.
        EXPECT_EQ(codeOf(r.arguments.back()), c.code);
    }
    // The 404 names the Message-ID it looked for.
    Reply r;
    // The reply is read straight after the call with no wait, so a Message-ID that is not found
    // has to be answered before handleCall returns.
    MFDSuggestMailboxes(nullptr).handleCall(
        kMFDSuggestMailboxesSelector, {prim::Number::fromInt(1), prim::String::make("<gone@example.com>"), nullptr}, into(r));
    auto e = prim::cast<gnd::GndErrorValue>(r.arguments.back());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error()->domain(), pd::PDDSuggestMailboxesErrorDomain);
    EXPECT_EQ(e->error()->message(), "No message found for messageID '<gone@example.com>'");

    // A storage call without a completion does no work and answers nothing.
    MFDStorage storage(nullptr);
    // Nothing is compared here; the two calls pass by returning without a crash.
    storage.reclaimableSpaceWithCompletion(nullptr);
    storage.reclaimSpaceOlderThanSpaceTargetIsPeriodicPurge(std::chrono::system_clock::now(), 0, false, nullptr);
}

// ---- Over the connection, against a Dovecot ---------------------------------------------

std::string rfc822(const std::string& from, const std::string& id, std::time_t sent) {
    char date[64];
    std::tm tm{};
    ::gmtime_r(&sent, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return "From: " + from + "\r\nTo: tester@example.com\r\nSubject: " + id + "\r\nDate: " + date + "\r\nMessage-ID: <" +
           id + "@vip.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + std::string(400, 'x') + "\r\n";
}

// Sets up what a satellite meets: a mailbox with known senders and dates, five VIPs, the
// registered services and an entitled client. Much of this state is global to the process, so
// SetUp puts it into a known condition and TearDown resets the installed hooks and the device
// state.
class SatelliteServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        runloop::RunLoop::setMainThread();
        // The ordered VIP list depends on the lock state, and a test that stopped early could have
        // left the device locked.
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, kToCcMigrationCompletedKey);
        // The policy is in place before the server starts and the client connects. The test for a
        // refused client replaces it later, and this line restores it for the next test.
        ASSERT_TRUE(writeEntitlementPolicy({{thisProgram(), prim::dict({{pd::PDMailServicesEntitlement, true}})}}));

        mail::testing::DovecotServer::Options options;
        options.loadFixtures = false;
        options.extraMailboxes = {"Archive", "Trash"};
        std::string why;
        dovecot = mail::testing::DovecotServer::start(options, &why);
        ASSERT_TRUE(dovecot) << why;
        // The inbox, newest first: Ada 40 (one unread), Cleo 5, someone
        // who is no VIP, Bram 5, then 20 older of Ada's (two unread).
        // Only Eve's (and one of Ada's) are archived; Dora has none.
        const std::time_t newest = std::time(nullptr) - 3600;
        // Every message is dated one minute before the one added ahead of it, counting both
        // mailboxes together: the first is an hour old, the 41st, cleo0, 40 minutes older. The
        // same value is stored in `inbox` or `archive`, whose index is thus the position in that
        // mailbox and gives the expected dates later.
        auto add = [&](const char* box, const std::string& from, const std::string& id, bool read) {
            dovecot->addMessage(box, rfc822(from, id, newest - 60 * std::time_t(inbox.size() + archive.size())),
                                read ? "S" : "");
            (std::string(box) == "INBOX" ? inbox : archive).push_back(newest - 60 * std::time_t(inbox.size() + archive.size()));
        };
        // Only ada5 is unread in this batch; ada48 and ada55 follow in the batch of older ones,
        // which makes Ada's three. The inbox ends up with 40 + 5 + 1 + 5 + 20 = 71 messages.
        for (int i = 0; i < 40; ++i) add("INBOX", "Ada <ada@vip.example>", "ada" + std::to_string(i), i != 5);
        for (int i = 0; i < 5; ++i) add("INBOX", "cleo@vip.example", "cleo" + std::to_string(i), true);
        add("INBOX", "Nobody <nobody@example.com>", "nobody", false);
        for (int i = 0; i < 5; ++i) add("INBOX", "\"Bram B.\" <bram@vip.example>", "bram" + std::to_string(i), true);
        for (int i = 40; i < 60; ++i) add("INBOX", "ada@vip.example", "ada" + std::to_string(i), i != 48 && i != 55);
        add("Archive", "eve@vip.example", "eve0", false);
        add("Archive", "ada@vip.example", "ada-archived", false);
        // Sets the received date to the same moment as the Date header, so that sorting by either
        // gives the same order.
        for (size_t i = 0; i < inbox.size(); ++i) ASSERT_TRUE(dovecot->setReceivedDate("INBOX", i, inbox[i]));
        for (size_t i = 0; i < archive.size(); ++i) ASSERT_TRUE(dovecot->setReceivedDate("Archive", i, archive[i]));

        account = mail::testing::accountForServer(*dovecot);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        // Stands in for the application's own account provider, so that code asking the
        // application for its accounts gets the one of this server.
        auto provider = std::make_shared<testing::FixedAccountsProvider>();
        provider->accounts = {account};
        MailAppServices::setShared(std::make_shared<testing::ProviderAppServices>(provider));

        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_EQ(account->library(), library);
        // Starts the VIP store afresh and then empties it, because VIPs saved by other tests would
        // upset the wait for exactly five below.
        MFVIPSendersLibrary::resetDefaultInstanceForTesting();
        vips = MFVIPSendersLibrary::defaultInstance();
        ASSERT_TRUE(vips && vips->vipManager());
        removeEveryVIP(vips);
        for (const auto& [id, name, address] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"vip-ada", "Ada", "ada@vip.example"}, {"vip-bram", "Bram", "bram@vip.example"},
                 {"vip-cleo", "Cleo", "cleo@vip.example"}, {"vip-dora", "Dora", "dora@vip.example"},
                 {"vip-eve", "Eve", "eve@vip.example"}})
            vips->saveVIP(std::make_shared<MFVIP>(id, name, std::vector<std::string>{address}));
        // A saved VIP shows up in the list only after a while, so the loop is run until all five
        // are there.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->allVIPSenders().size() == 5; }, 30s));

        // The inbox is fetched with its bodies, unlike the archive below: the storage test needs
        // message data to purge. The fetch size of 200 is well above the 71 messages.
        ASSERT_TRUE(account->fetchMessagesInMailboxWithFetchSize(*account->mailboxUidForPath("INBOX"), false, 200).ok());
        // The archive comes without bodies: the back-fill's work.
        ASSERT_TRUE(account->fetchMessagesInMailboxWithFetchSize(*account->mailboxUidForPath("Archive"), true, 200).ok());
        // Counts inbox messages whose sender is a VIP. 70 is the whole inbox but the one from
        // Nobody; until that number is reached, the order and the counts could be computed from
        // marks that are only partly set.
        auto vipInbox = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
            {mail::MFMessageCriterion::criterionForMailbox(*account->mailboxUidForPath("INBOX")),
             mail::MFMessageCriterion::VIPSenderMessageCriterion()});
        // The VIP marks follow the saves on the library's queues.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return library->countMatchingCriterion(vipInbox.get()) == 70; }, 30s))
            << library->countMatchingCriterion(vipInbox.get());

        name = uniqueServiceName();
        server = MailHopwireServices::createWithServiceName(name);
        // As the application does before it registers its services.
        MFInstallMailboxSuggestionsPredictor();
        // Registration comes before the start, so no client can reach the server while a protocol
        // is still missing.
        MFRegisterMailServices(server);
        // The push reset the shell installs at start.
        MFDUserEventAgent::setPushStateReset(&MailAppAccountState::resetPushStateWithCompletion);
        server->start();
        ASSERT_TRUE(server->isStarted());
        client = connectClient(name);
    }
    // Connections go first and the server next, so that no call can arrive once the hooks and the
    // shared services are gone. The account's pending work is then waited for before the account
    // list is emptied.
    void TearDown() override {
        for (auto& o : objects) o->invalidate();
        if (client) client->cancel();
        if (server) server->stop();
        MFDSuggestMailboxes::setPredictor(nullptr);
        MFDUserEventAgent::setPushStateReset(nullptr);
        MailAppServices::setShared(nullptr);
        if (account) account->waitForPendingWork();
        (void)mail::MailAccount::setMailAccounts({});
        mail::MFActivityCondition::setDeviceState({});
    }

    // Gives null if the protocol could not be opened. What was opened is remembered, so that
    // TearDown invalidates it even after a failed ASSERT.
    hopwire::InterfaceConnectionPtr open(const char* protocol, const hopwire::InterfacePtr& iface) {
        auto object = openExportedProtocol(client, protocol, iface);
        if (object) objects.push_back(object);
        return object;
    }
    // Some answers need the main thread (the fetch controller, the push
    // reset): the wait runs its loop.
    static std::optional<hopwire::Arguments> call(const hopwire::InterfaceConnectionPtr& object, const char* selector,
                                                  hopwire::Arguments arguments, int64_t* code = nullptr) {
        // This code is about the call as such: -1 means that no answer came, which fails any test.
        // An error sent by the service is not in it but among the reply's arguments, where codeOf
        // reads it.
        int64_t got = 0;
        auto reply = callExported(object, selector, std::move(arguments), &got);
        EXPECT_NE(got, -1) << selector << " was not answered";
        if (code) *code = got;
        return reply;
    }
    // An element that is no dictionary becomes a null entry rather than being skipped. names()
    // shows it as "?", so that it makes a comparison fail instead of going unnoticed.
    static std::vector<prim::Ref<prim::Dictionary>> dictionaries(const hopwire::Arguments& reply) {
        std::vector<prim::Ref<prim::Dictionary>> out;
        if (auto a = reply.empty() ? nullptr : prim::cast<prim::Array>(reply[0]))
            for (const auto& v : *a) out.push_back(prim::cast<prim::Dictionary>(v));
        return out;
    }
    static std::vector<std::string> names(const std::vector<prim::Ref<prim::Dictionary>>& list) {
        std::vector<std::string> out;
        for (const auto& d : list) out.push_back(text(d, pd::kVIPDisplayNameKey).value_or("?"));
        return out;
    }
    // Asks the library afresh on each call, so the number can be compared before and after the
    // back-fill.
    size_t archivedBodies() {
        size_t n = 0;
        auto c = mail::MFMessageCriterion::criterionForMailbox(*account->mailboxUidForPath("Archive"));
        for (const auto& m : library->messagesMatchingCriterion(c.get())) n += m->isMessageContentsLocallyAvailable();
        return n;
    }

    std::unique_ptr<mail::testing::DovecotServer> dovecot;
    // The dates of the messages in each mailbox, newest first, at the positions in which they were
    // added.
    std::vector<std::time_t> inbox, archive;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    MFVIPSendersLibraryRef vips;
    std::string name;
    MailHopwireServicesRef server;
    hopwire::ConnectionPtr client;
    std::vector<hopwire::InterfaceConnectionPtr> objects;
};

TEST_F(SatelliteServicesTest, OrderedVIPsWithTheirCountsAndTheUnsortedListWhileLocked) {
    auto object = open(pd::PDDVIPServicesProtocol, MFDVIPServices::exportedInterface());
    ASSERT_TRUE(object);
    auto reply = call(object, kMFDOrderedVIPsSelector, {});
    ASSERT_TRUE(reply && reply->size() == 2);
    EXPECT_EQ(codeOf(reply->at(1)), 0);
    auto list = dictionaries(*reply);
    // Ada leads with 40. Cleo and Bram both have 5, and Cleo's latest message is the newer one.
    // Dora and Eve have no counts and stay in the library's order.
    ASSERT_EQ(names(list), (std::vector<std::string>{"Ada", "Cleo", "Bram", "Dora", "Eve"}));
    // The first 50 VIP messages are Ada's 40, Cleo's 5 and Bram's 5. Unread ones are counted
    // beyond that limit, since two of Ada's three lie in her older batch. Cleo and Bram have none
    // unread, and then the key must be missing, not 0. Eve's only message is unread but archived.
    struct Row {
        std::optional<int64_t> total, unread;
        std::optional<std::time_t> latest;
    } rows[] = {
        // Ada's first 40 count, her 20 older ones come after the 50th VIP
        // message; every unread one counts; the archive never.
        {40, 3, inbox[0]},
        {5, std::nullopt, inbox[40]},
        {5, std::nullopt, inbox[46]},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(names(list)[i]);
        EXPECT_EQ(number(list[i], kMFVIPTotalMessageCountKey), rows[i].total);
        EXPECT_EQ(number(list[i], pd::kVIPUnreadCountKey), rows[i].unread);
        auto date = prim::cast<prim::Date>(list[i]->get(kMFVIPRecentInteractionDateKey));
        // Presence is compared before the value, so a date that should not be there fails as well
        // as one that is missing.
        ASSERT_EQ(date != nullptr, rows[i].latest.has_value());
        if (date) EXPECT_EQ(static_cast<std::time_t>(date->secondsSinceUnixEpoch()), *rows[i].latest);
    }

    // The plain list: the library's order, no counts.
    auto all = call(object, kMFDAllVIPSendersSelector, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(names(dictionaries(*all)), (std::vector<std::string>{"Ada", "Bram", "Cleo", "Dora", "Eve"}));
    EXPECT_FALSE(dictionaries(*all)[0]->get(kMFVIPTotalMessageCountKey));

    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    auto locked = call(object, kMFDOrderedVIPsSelector, {});
    // Unlocked again before anything is checked, because an ASSERT that fails would leave the test
    // with the device still locked.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    ASSERT_TRUE(locked && locked->size() == 2);
    auto error = prim::cast<gnd::GndErrorValue>(locked->at(1));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->error()->is(kMFVIPServicesErrorDomain, 1));
    EXPECT_EQ(error->error()->message(), "Data protection not available");
    // The error does not replace the list: a locked device still gets the five VIPs, in the
    // library's order and without any counts.
    auto unsorted = dictionaries(*locked);
    EXPECT_EQ(names(unsorted), (std::vector<std::string>{"Ada", "Bram", "Cleo", "Dora", "Eve"}));
    for (const auto& d : unsorted) EXPECT_FALSE(d->get(pd::kVIPUnreadCountKey) || d->get(kMFVIPTotalMessageCountKey));
}

TEST_F(SatelliteServicesTest, SavingAndDeletingVIPs) {
    auto object = open(pd::PDDVIPServicesProtocol, MFDVIPServices::exportedInterface());
    ASSERT_TRUE(object);
    // Carries no identifier, so the answer is the only place from which the caller can learn the
    // one that was given.
    auto fay = prim::dict({{pd::kVIPDisplayNameKey, "Fay"}});
    fay->set(pd::kVIPEmailAddressesKey, strings({"fay@vip.example"}));
    auto saved = call(object, kMFDSaveVIPSenderSelector, {fay});
    ASSERT_TRUE(saved && saved->size() == 2);
    EXPECT_EQ(codeOf(saved->at(1)), 0);
    auto answer = prim::cast<prim::Dictionary>(saved->at(0));
    auto identifier = text(answer, pd::kVIPUniqueIdentifierKey);
    ASSERT_TRUE(identifier);
    EXPECT_EQ(text(answer, pd::kVIPURLKey), "x-corvex-mail-vip-messages://" + *identifier);
    // The answer can come before the library shows the new VIP, so the lookup is repeated while
    // the loop runs.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->vipWithIdentifier(*identifier) != nullptr; }, 30s));

    // Without addresses nothing is stored and the answer is empty.
    auto none = call(object, kMFDSaveVIPSenderSelector, {prim::dict({{pd::kVIPDisplayNameKey, "Gus"}})});
    ASSERT_TRUE(none);
    auto empty = prim::cast<prim::Dictionary>(none->at(0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);

    auto deleted = call(object, kMFDDeleteVIPSenderSelector, {prim::String::make(*identifier)});
    ASSERT_TRUE(deleted && deleted->size() == 1);
    EXPECT_EQ(codeOf(deleted->at(0)), 0);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->vipWithIdentifier(*identifier) == nullptr; }, 30s));
    // Back to the five of SetUp: Fay is gone, and Gus, who has no addresses, was not stored
    // either.
    EXPECT_EQ(vips->allVIPSenders().size(), 5u);
}

TEST_F(SatelliteServicesTest, StorageFiguresAndAPurgeWithoutTarget) {
    auto object = open(pd::PDDStorageProtocol, MFDStorage::exportedInterface());
    ASSERT_TRUE(object);
    auto figure = call(object, kMFDReclaimableSpaceSelector, {});
    ASSERT_TRUE(figure && figure->size() == 2);
    auto reclaimable = prim::cast<prim::Number>(figure->at(0));
    ASSERT_TRUE(reclaimable);
    // The 71 inbox messages have bodies of 400 letters each, so 28400 bytes are exceeded by their
    // headers alone. The archive has no bodies yet. The next line compares the figure with the one
    // computed without the connection.
    EXPECT_GT(reclaimable->int64Value(), 71 * 400);
    EXPECT_EQ(reclaimable->int64Value(), MFMailPurgeableStorage(nullptr).purgeableSpace());

    const auto inboxBox = account->mailboxUidForPath("INBOX");
    const auto before = library->messageDataSizeForMailbox(*inboxBox);
    auto tomorrow = prim::Date::fromTimePoint(std::chrono::system_clock::now() + 24h);
    // A cut-off before every message, and a periodic purge while the device
    // is on battery: neither takes anything.
    struct Case {
        const char* name;
        prim::Ref<prim::Date> cutoff;
        bool periodic;
        bool onPower;
    } nothing[] = {{"all newer than the cut-off", prim::Date::fromTimePoint(std::chrono::system_clock::now() - 24h), false, true},
                   {"periodic, on battery", tomorrow, true, false}};
    // The first cut-off lies a day back while the oldest message is only some two hours old. The
    // second would cover everything, but a periodic purge has to respect the missing power supply.
    // Both must answer 0 and leave the mailbox at its former size.
    for (const auto& c : nothing) {
        SCOPED_TRACE(c.name);
        auto state = mail::MFActivityCondition::deviceState();
        state.onExternalPower = c.onPower;
        mail::MFActivityCondition::setDeviceState(state);
        auto none = call(object, kMFDReclaimSpaceSelector, {c.cutoff, prim::Number::fromInt(0), prim::Boolean::get(c.periodic)});
        // Put back before the checks, so that a failed ASSERT does not leave the changed power
        // state behind.
        mail::MFActivityCondition::setDeviceState({});
        ASSERT_TRUE(none && none->size() == 2);
        EXPECT_EQ(prim::cast<prim::Number>(none->at(0))->int64Value(), 0);
        EXPECT_EQ(library->messageDataSizeForMailbox(*inboxBox), before);
    }
    // With a target of 0, not periodic and the cut-off in the future, everything in reach is
    // taken. The reported figure must equal the shrinkage of the inbox exactly, which also shows
    // that no other mailbox contributed.
    auto purged = call(object, kMFDReclaimSpaceSelector, {tomorrow, prim::Number::fromInt(0), prim::Boolean::get(false)});
    ASSERT_TRUE(purged && purged->size() == 2);
    EXPECT_EQ(codeOf(purged->at(1)), 0);
    auto reclaimed = prim::cast<prim::Number>(purged->at(0));
    ASSERT_TRUE(reclaimed);
    EXPECT_GE(reclaimed->int64Value(), 71 * 400);
    EXPECT_EQ(reclaimed->int64Value(), static_cast<int64_t>(before - library->messageDataSizeForMailbox(*inboxBox)));
    // A second purge finds nothing left and must say 0, not repeat the former figure.
    auto again = call(object, kMFDReclaimSpaceSelector, {tomorrow, prim::Number::fromInt(0), prim::Boolean::get(false)});
    ASSERT_TRUE(again);
    EXPECT_EQ(prim::cast<prim::Number>(again->at(0))->int64Value(), 0);
}

TEST_F(SatelliteServicesTest, SuggestionsForAMessageID) {
    auto object = open(pd::PDDSuggestMailboxesProtocol, MFDSuggestMailboxes::exportedInterface());
    ASSERT_TRUE(object);
    auto found = call(object, kMFDSuggestMailboxesSelector,
                      {prim::Number::fromInt(3), prim::String::make("<ada3@vip.example>"), prim::Boolean::get(true)});
    ASSERT_TRUE(found && found->size() == 3);
    EXPECT_EQ(codeOf(found->at(2)), 0);
    auto mailboxes = prim::cast<prim::Array>(found->at(0));
    ASSERT_TRUE(mailboxes);
    // The request asks for up to three mailboxes. Only the upper limit and the type are checked,
    // because how many the predictor offers for these messages is not settled here.
    EXPECT_LE(mailboxes->size(), 3u);
    for (const auto& m : *mailboxes) EXPECT_TRUE(prim::cast<prim::String>(m));

    auto missing = call(object, kMFDSuggestMailboxesSelector,
                        {prim::Number::fromInt(3), prim::String::make("<nobody-sent-this@vip.example>"), nullptr});
    ASSERT_TRUE(missing && missing->size() == 3);
    // Without a message the first two arguments are both null and the third tells why. The earlier
    // test checks the same answer without a connection.
    EXPECT_FALSE(missing->at(0));
    EXPECT_FALSE(missing->at(1));
    auto error = prim::cast<gnd::GndErrorValue>(missing->at(2));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->error()->is(pd::PDDSuggestMailboxesErrorDomain, 404));
    EXPECT_EQ(error->error()->message(), "No message found for messageID '<nobody-sent-this@vip.example>'");
}

TEST_F(SatelliteServicesTest, UserEventsReachTheDarkWakeWork) {
    // The processor may be called on another thread than the one waiting, so each access to the
    // list of runs takes this lock.
    std::mutex mu;
    std::vector<std::vector<mail::MailAccountRef>> lullwakeRuns;
    // The closure refers to locals of this test but is installed for the whole process, so an
    // empty set takes its place as soon as the run has been seen.
    AutoFetchEnvironment::BackgroundProcessors processors;
    processors.runLullwakeFetch = [&](const std::vector<mail::MailAccountRef>& accounts, double) {
        std::lock_guard lock(mu);
        lullwakeRuns.push_back(accounts);
    };
    AutoFetchEnvironment::setBackgroundProcessors(processors);
    // Answers 0 for any size and urgency, so that the result does not depend on how full the disk
    // of the test machine is.
    setDeviceStorageGuidanceProvider([] {
        struct Always final : MFDeviceStorageGuidance {
            int64_t freeSpaceGuidanceForSpaceIncreaseUrgency(int64_t, int64_t) override { return 0; }
        };
        return std::make_shared<Always>();
    });

    auto object = open(pd::PDDUserEventAgentProtocol, MFDUserEventAgent::exportedInterface());
    ASSERT_TRUE(object);
    auto fetched = call(object, kMFDFetchWithTypeSelector, {prim::Number::fromUInt(AutoFetchTypeLullwake)});
    ASSERT_TRUE(fetched && fetched->size() == 2);
    auto yes = prim::cast<prim::Boolean>(fetched->at(0));
    ASSERT_TRUE(yes);
    EXPECT_TRUE(yes->value());
    // The call answers that it has accepted the fetch; the run itself may follow later, so it is
    // waited for separately. It must then have happened once, with this account alone.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(mu);
            return !lullwakeRuns.empty();
        },
        30s));
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(lullwakeRuns.size(), 1u);
        EXPECT_EQ(lullwakeRuns[0], (std::vector<mail::MailAccountRef>{account}));
    }
    AutoFetchEnvironment::setBackgroundProcessors({});

    // The body back-fill downloads the archive's bodies before it answers.
    ASSERT_EQ(archivedBodies(), 0u);
    // Describes a device on power, on Wi-Fi and with a locked screen for the back-fill. The state
    // is shared by the process, and TearDown sets it back.
    auto state = mail::MFActivityCondition::deviceState();
    state.onExternalPower = true;
    state.onWiFi = true;
    state.screenLocked = true;
    mail::MFActivityCondition::setDeviceState(state);
    auto bodies = call(object, kMFDDownloadMessageBodiesSelector, {});
    ASSERT_TRUE(bodies && bodies->size() == 2);
    EXPECT_EQ(codeOf(bodies->at(1)), 0);
    // The two archived messages, Eve's and one of Ada's. They are counted right after the reply,
    // which holds only if the work is finished before the answer is sent.
    EXPECT_EQ(archivedBodies(), 2u);

    // Goes through the reset that SetUp installed, which is the application's own; its success
    // arrives as the first argument.
    auto reset = call(object, kMFDResetPushStateSelector, {});
    ASSERT_TRUE(reset && reset->size() == 2);
    auto ok = prim::cast<prim::Boolean>(reset->at(0));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->value());
    setDeviceStorageGuidanceProvider(nullptr);
}

TEST(UserEventAgentPushReset, ReachesTheInstalledResetOnlyOnceInstalled) {
    MFDUserEventAgent agent(nullptr);
    // Removes the installed reset on every way out. It is static and the one installed below
    // refers to a local counter, so it must not remain for other tests.
    struct Uninstall {
        ~Uninstall() { MFDUserEventAgent::setPushStateReset(nullptr); }
    } uninstall;
    // Stays empty if no answer has come by the time the call returns. Comparing with false below
    // therefore asks for an actual answer of false, not just for the lack of a success.
    auto reset = [&] {
        std::optional<bool> answer;
        agent.resetPushStateWithCompletion([&](bool success, prim::Ref<prim::Error>) { answer = success; });
        return answer;
    };
    MFDUserEventAgent::setPushStateReset(nullptr);
    EXPECT_EQ(reset(), false) << "nothing restarted, no success";

    int resets = 0;
    // The installed reset decides the outcome: its completion is passed the success that the
    // caller then sees, and the counter shows that one request caused one reset.
    MFDUserEventAgent::setPushStateReset([&](const MFDSuccessCompletion& completion) {
        ++resets;
        completion(true, nullptr);
    });
    EXPECT_EQ(reset(), true);
    EXPECT_EQ(resets, 1);
}

TEST_F(SatelliteServicesTest, ResettingTheUnsubscribeOffers) {
    // The records are static and shared by all detectors, so leftovers from elsewhere would spoil
    // the count of one below.
    compose::MFListUnsubscribeDetector::resetForTesting();
    compose::MFListUnsubscribeHeaders headers;
    headers.listUnsubscribe = "<mailto:leave@lists.example>";
    headers.listID = "news.lists.example";
    headers.fromAddress = "news@lists.example";
    headers.recipient = "tester@example.com";
    auto suggestion = compose::MFListUnsubscribeSuggestion::suggestionFromHeaders(headers);
    ASSERT_TRUE(suggestion);
    // Ignoring a suggestion leaves a record, which gives the reset something to forget. The
    // detector is a temporary; the record outlives it.
    compose::MFListUnsubscribeDetector().ignoreSuggestion(suggestion);
    ASSERT_EQ(compose::MFListUnsubscribeDetector::records().size(), 1u);

    auto object = open(pd::PDDResetListUnsubscribeProtocol, MFDResetListUnsubscribe::exportedInterface());
    ASSERT_TRUE(object);
    // The reply has the error as its only argument, so null there is the whole of a success.
    auto reply = call(object, kMFDResetListUnsubscribeSelector, {});
    ASSERT_TRUE(reply && reply->size() == 1);
    EXPECT_EQ(codeOf(reply->at(0)), 0);
    EXPECT_TRUE(compose::MFListUnsubscribeDetector::records().empty());
}

TEST_F(SatelliteServicesTest, AClientWithoutTheEntitlementIsRefused) {
    // Another entitlement replaces the needed one after the server has started and the client has
    // connected. The refusal must thus come from a check made after that, not from what was known
    // when the connection was set up.
    ASSERT_TRUE(writeEntitlementPolicy({{thisProgram(), prim::dict({{"com.corvex.other", true}})}}));
    auto object = open(pd::PDDStorageProtocol, MFDStorage::exportedInterface());
    ASSERT_TRUE(object) << "the endpoint is handed to anyone";
    int64_t code = 0;
    // The endpoint is still handed out, so the refusal shows only when a method is called: the
    // object connection ends without a reply. Depending on when the client notices, it reports an
    // interrupted or an invalid connection, and both are accepted.
    EXPECT_FALSE(call(object, kMFDReclaimableSpaceSelector, {}, &code));
    EXPECT_TRUE(code == hopwire::kInterfaceConnectionInterrupted || code == hopwire::kInterfaceConnectionInvalid) << code;
}

} // namespace
} // namespace tessel::quillon
