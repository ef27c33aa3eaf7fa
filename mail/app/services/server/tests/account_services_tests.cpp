// The account services' handlers called as the server calls them: records
// of the asked keys only, no local account, removal that is not atomic, the
// mail settings by key, the signature of a sending address, and what they
// ask of the application once it is there.
#include <gtest/gtest.h>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/services/server/mf_account_services.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/ringtoneshelf/ringtoneshelf.h"
#include "platform/ringtoneshelf/tone_manager.h"

namespace tessel::quillon {
namespace {

// Passed to the handlers as their connection state. It reports no teardown, so a handler that
// polls it has no reason to abandon its work.
struct NeverCancelled final : MFServiceConnectionState {
    bool shouldCancel() const override { return false; }
};

// Wraps the arguments as a client's message would carry them. Null arguments leave the key out
// altogether, which is how the tests produce a request without arguments, as opposed to one with
// an empty dictionary.
hopwire::Ref<hopwire::Dictionary> request(hopwire::Ref<hopwire::Dictionary> arguments) {
    auto m = hopwire::Dictionary::make();
    if (arguments) m->set(postdesk::_PDMailServiceArguments, arguments);
    return m;
}

hopwire::Ref<hopwire::Array> strings(std::initializer_list<const char*> items) {
    auto a = hopwire::Array::make();
    for (const char* s : items) a->append(s);
    return a;
}

// Each test starts with a local account and two IMAP accounts whose names, addresses and ids
// differ, so a result can be traced to one of them.
class AccountServices : public ::testing::Test {
protected:
    void SetUp() override {
        work = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "ada"},
                                          {mail::MFMailAccountDescription, "Work"},
                                          {mail::MailAccountHostname, "127.0.0.1"},
                                          {mail::MailAccountEmailAddresses, "ada@example.com"}});
        home = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "ada2"},
                                          {mail::MFMailAccountDescription, "Home"},
                                          {mail::MailAccountHostname, "127.0.0.1"},
                                          {mail::MailAccountEmailAddresses, "ada@home.example"}});
        // The order matters: the listing test expects Work at index 0 and Home at index 1,
        // although the local account stands in front of both. A failed assertion here keeps the
        // test body from running.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::LocalAccount::localAccount(), work, home}).ok());
    }
    void TearDown() override {
        // The standard defaults are shared by the whole process, so values a test wrote there
        // would otherwise reach the tests that follow. Setting a null object clears a key.
        auto& d = gnd::GndUserDefaults::standardUserDefaults();
        d.setObjectForKey(nullptr, "UseAccountSignatures");
        d.setObjectForKey(nullptr, "SignatureKey");
        d.setObjectForKey(nullptr, "AccountSignatures");
    }
    // Calls the static handler directly, with no server or connection between. The entitlement is
    // therefore not checked here, and a refusal shows as the handler left it, without the error
    // code the server would fill in.
    template <class Service>
    std::pair<bool, hopwire::Ref<hopwire::Dictionary>> call(hopwire::Ref<hopwire::Dictionary> arguments,
                                                            prim::Ref<prim::Error>* error = nullptr) {
        // Both start null, as the handler contract promises. A reply or error seen afterwards was
        // thus set by this very call.
        hopwire::Ref<hopwire::Dictionary> reply;
        prim::Ref<prim::Error> e;
        bool handled = Service::handleMessage(request(arguments), state, &reply, &e);
        // Copied even when null, so that a caller can also check that a refusal brought no error.
        if (error) *error = e;
        return {handled, reply};
    }

    NeverCancelled state;
    std::shared_ptr<mail::IMAPAccount> work, home;
};

TEST_F(AccountServices, RecordsHoldTheAskedKeysAndNoLocalAccount) {
    // Four keys are asked for, one of them unknown. The unknown one is meant to be skipped without
    // failing the request.
    auto [handled, reply] = call<MFAccountsListService>(hopwire::dict(
        {{postdesk::PDAccountsArgumentKeys, strings({postdesk::PDAccountResultsKeyName, "NotAKey",
                                                     postdesk::PDAccountResultsKeyRestrictedFromParcelink,
                                                     postdesk::PDAccountResultsKeySupportsParcelink})}}));
    ASSERT_TRUE(handled);
    auto records = reply->getArray(postdesk::PDAccountsResultAccounts);
    ASSERT_TRUE(records);
    // Three accounts are set up; without the local one, two records remain.
    ASSERT_EQ(records->count(), 2u);
    auto first = prim::cast<hopwire::Dictionary>(records->get(0));
    ASSERT_TRUE(first);
    // Four keys asked less "NotAKey" makes three entries. An extra entry would mean that a record
    // holds more than was asked.
    EXPECT_EQ(first->count(), 3u);
    EXPECT_STREQ(first->getString(postdesk::PDAccountResultsKeyName), "Work");
    // An integer 1, beside a boolean false.
    ASSERT_TRUE(first->get<hopwire::Int64>(postdesk::PDAccountResultsKeyRestrictedFromParcelink));
    EXPECT_EQ(first->getInt64(postdesk::PDAccountResultsKeyRestrictedFromParcelink), 1);
    // The type is asserted before the value because the two flags travel differently: one as an
    // integer, the other as a boolean. A change that made them uniform would alter what clients
    // read.
    ASSERT_TRUE(first->get<hopwire::Bool>(postdesk::PDAccountResultsKeySupportsParcelink));
    EXPECT_FALSE(first->getBool(postdesk::PDAccountResultsKeySupportsParcelink));
    EXPECT_STREQ(prim::cast<hopwire::Dictionary>(records->get(1))->getString(postdesk::PDAccountResultsKeyName), "Home");
}

// A removed account's new-mail sound goes with it; another account keeps its own.
TEST_F(AccountServices, RemovalClearsTheAccountsAlertTone) {
    // Tones are stored per alert type and account. Both accounts get one for the same type, so a
    // removal that cleared by type alone would also take Home's and fail the last check.
    const int64_t newMail = ringtoneshelf::kToneAlertTypeNewMail;
    ASSERT_TRUE(ringtoneshelf::setToneIdentifierForAlertType("tone.chime", newMail, work->uniqueId()).ok());
    ASSERT_TRUE(ringtoneshelf::setToneIdentifierForAlertType("tone.bell", newMail, home->uniqueId()).ok());
    auto [removed, ok] = call<MFAccountsRemovalService>(
        hopwire::dict({{postdesk::PDAccountsArgumentAccountUniqueIdentifiers, strings({work->uniqueId().c_str()})}}));
    ASSERT_TRUE(removed);
    EXPECT_EQ(ringtoneshelf::currentToneIdentifierForAlertType(newMail, work->uniqueId()), std::nullopt);
    EXPECT_EQ(ringtoneshelf::currentToneIdentifierForAlertType(newMail, home->uniqueId()), "tone.bell");
}

// Removal is not all or nothing. The known id comes first and the unknown one second: Work is
// deleted, then "no-such-account" makes the whole request fail with 1001. A caller that sees the
// error must not conclude that nothing was removed.
TEST_F(AccountServices, RemovalDeletesWhatItFindsAndReportsTheRest) {
    prim::Ref<prim::Error> error;
    auto [handled, reply] = call<MFAccountsRemovalService>(
        hopwire::dict({{postdesk::PDAccountsArgumentAccountUniqueIdentifiers,
                        strings({work->uniqueId().c_str(), "no-such-account"})}}),
        &error);
    EXPECT_FALSE(handled);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(postdesk::PDAccountsErrorDomain, 1001));
    EXPECT_FALSE(mail::MailAccount::accountWithUniqueId(work->uniqueId()));
    EXPECT_TRUE(mail::MailAccount::accountWithUniqueId(home->uniqueId()));

    // With only known ids in the list the same service succeeds, and the reply says so explicitly.
    auto [removed, ok] = call<MFAccountsRemovalService>(
        hopwire::dict({{postdesk::PDAccountsArgumentAccountUniqueIdentifiers, strings({home->uniqueId().c_str()})}}));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(ok->getBool(postdesk::PDAccountsResultSuccess));
}

TEST_F(AccountServices, MissingArgumentsAndAccountsTable) {
    struct Case {
        const char* what;
        std::function<bool(prim::Ref<prim::Error>*)> run;
        int64_t code; // 0: not handled, no error of its own
    };
    // Null arguments and an empty dictionary are different cases. The first is refused with no
    // error, for which the server reports 1500; the second gets as far as the account ids and is
    // refused with 1001.
    const std::vector<Case> cases = {
        {"list without arguments", [&](auto* e) { return call<MFAccountsListService>(nullptr, e).first; }, 0},
        {"key-value without arguments", [&](auto* e) { return call<MFKeyValueStoreService>(nullptr, e).first; }, 0},
        {"mailboxes of no id", [&](auto* e) { return call<MFMailboxListingService>(hopwire::Dictionary::make(), e).first; }, 1001},
        {"mailboxes of an empty list",
         [&](auto* e) {
             // An empty id list counts as no id at all and gives the same 1001, not an empty
             // success.
             return call<MFMailboxListingService>(
                        hopwire::dict({{postdesk::PDAccountsArgumentAccountUniqueIdentifiers, hopwire::Array::make()}}), e)
                 .first;
         },
         1001},
        {"push state of an unknown account",
         [&](auto* e) {
             // An id that matches no account shares the code 1001 with a missing id.
             return call<MFMailboxPushStateService>(
                        hopwire::dict({{postdesk::PDAccountsArgumentAccountUniqueIdentifiers, strings({"nope"})}}), e)
                 .first;
         },
         1001},
        {"push state of a missing path",
         [&](auto* e) {
             // The account exists here, so the request passes the account check and fails on the
             // path. That is why the code is 1003 and not 1001.
             return call<MFMailboxPushStateService>(
                        hopwire::dict({{postdesk::PDAccountsArgumentAccountUniqueIdentifiers, strings({work->uniqueId().c_str()})},
                                       {postdesk::PDAccountsArgumentMailboxRelativePath, "Nowhere"}}),
                        e)
                 .first;
         },
         1003},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as all rows share the same assertions.
        SCOPED_TRACE(c.what);
        // Fresh for each row, so an error from the row before cannot satisfy this one.
        prim::Ref<prim::Error> error;
        EXPECT_FALSE(c.run(&error));
        if (c.code) {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->is(postdesk::PDAccountsErrorDomain, c.code)) << error->description();
        } else {
            EXPECT_FALSE(error);
        }
    }
    // Asking for the push state of an unknown path must not create a mailbox there as a side
    // effect.
    EXPECT_FALSE(work->mailboxUidForPath("Nowhere"));
}

TEST_F(AccountServices, SettingsAndSignatures) {
    auto& d = gnd::GndUserDefaults::standardUserDefaults();
    d.setBoolForKey(true, "UseAccountSignatures");
    d.setObjectForKey("Cheers", "SignatureKey");
    // Signatures are kept by sending address. Only Work's address has an entry, which leaves
    // Home's to show the fallback.
    d.setObjectForKey(prim::dict({{"ada@example.com", "Ada, at work"}}), "AccountSignatures");

    auto [h1, flag] = call<MFKeyValueStoreService>(hopwire::dict({{postdesk::PDKeyValueStoreArgumentKey, "UseAccountSignatures"}}));
    ASSERT_TRUE(h1);
    // The value keeps its type on the way: a boolean default arrives as a boolean and a text as a
    // string.
    ASSERT_TRUE(flag->get<hopwire::Bool>(postdesk::PDKeyValueStoreResultValue));
    EXPECT_TRUE(flag->getBool(postdesk::PDKeyValueStoreResultValue));
    auto [h2, text] = call<MFKeyValueStoreService>(hopwire::dict({{postdesk::PDKeyValueStoreArgumentKey, "SignatureKey"}}));
    EXPECT_STREQ(text->getString(postdesk::PDKeyValueStoreResultValue), "Cheers");
    // An unknown key and a key that is a number are both handled requests. The caller learns that
    // there is no value from its absence in the reply, so the handler must still supply a reply
    // dictionary.
    for (auto args : {hopwire::dict({{postdesk::PDKeyValueStoreArgumentKey, "NotASetting"}}),
                      hopwire::dict({{postdesk::PDKeyValueStoreArgumentKey, 5}})}) {
        auto [handled, reply] = call<MFKeyValueStoreService>(args);
        EXPECT_TRUE(handled);
        EXPECT_FALSE(reply->contains(postdesk::PDKeyValueStoreResultValue));
    }

    // Turns a missing signature into a visible text, so that it cannot be confused with an empty
    // one.
    auto signatureOf = [&](const char* address) {
        auto [handled, reply] =
            call<MFCustomSignatureService>(hopwire::dict({{postdesk::PDAccountsArgumentSendingEmailAddress, address}}));
        EXPECT_TRUE(handled);
        const char* s = reply->getString(postdesk::PDAccountsResultSignature);
        return s ? std::string(s) : std::string("<none>");
    };
    // An entry for the address wins, so Work gets "Ada, at work". Home has none and falls back to
    // the general "Cheers". Once that is cleared, the reply carries no signature, while the
    // request still counts as handled.
    EXPECT_EQ(signatureOf("ada@example.com"), "Ada, at work");
    EXPECT_EQ(signatureOf("ada@home.example"), "Cheers");
    d.setObjectForKey(nullptr, "SignatureKey");
    EXPECT_EQ(signatureOf("ada@home.example"), "<none>");
}

// The application above the services: an object that holds the preview
// setting and a store that records the accounts whose data it forgets.
struct RecordingBookkeeping final : MailFetchBookkeeping {
    void setFetchDateForSource(const prim::Ref<prim::Date>&, const std::string&) override {}
    void touchLastLoadOlder() override {}
    prim::Ref<prim::Date> lastLoadOlder() override { return nullptr; }
    void searchedServer() override {}
    prim::Ref<prim::Date> searchedServerDate() override { return nullptr; }
    // Keeps the id rather than the account, which is all the test needs to compare once the
    // account is gone.
    void removeAllDataBelongingToAccount(const mail::MailAccount& account) override { forgotten.push_back(account.uniqueId()); }
    std::vector<std::string> forgotten;
};

struct ApplicationAbove final : MailAppServices {
    // The flag decides only whether there is an application object. The store is handed out in
    // both cases.
    explicit ApplicationAbove(std::shared_ptr<MailFetchBookkeeping> store, bool withObject)
        : store_(std::move(store)), object_(withObject ? std::make_shared<int>(0) : nullptr) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return store_; }
    std::shared_ptr<void> applicationObject() override { return object_; }
    // Returns 5 with or without an application object. A missing preview setting in the second
    // stage below is therefore due to the missing object, not to a missing number.
    int linesOfText() override { return 5; }

private:
    std::shared_ptr<MailFetchBookkeeping> store_;
    std::shared_ptr<void> object_;
};

// Goes through three stages: no services, services without an application object, and services
// with one. The setting appears only in the third, and each stage relies on what the one before
// left behind.
TEST_F(AccountServices, PreviewLinesAndRemovedDataReachTheApplicationOnlyOnceInstalled) {
    auto previewLines = [&]() -> std::optional<int64_t> {
        auto [handled, reply] =
            call<MFKeyValueStoreService>(hopwire::dict({{postdesk::PDKeyValueStoreArgumentKey, postdesk::LinesOfPreviewKey}}));
        EXPECT_TRUE(handled);
        // Absence is told apart from a number, so a reported 0 would not pass for "no setting".
        if (!reply->contains(postdesk::PDKeyValueStoreResultValue)) return std::nullopt;
        return reply->getInt64(postdesk::PDKeyValueStoreResultValue);
    };
    auto remove = [&](const std::shared_ptr<mail::IMAPAccount>& account) {
        EXPECT_TRUE(call<MFAccountsRemovalService>(
                        hopwire::dict({{postdesk::PDAccountsArgumentAccountUniqueIdentifiers, strings({account->uniqueId().c_str()})}}))
                        .first);
    };
    auto store = std::make_shared<RecordingBookkeeping>();
    // The shared services are process-wide. The destructor takes them out however the test ends,
    // so later tests do not find this store installed.
    struct Uninstall {
        ~Uninstall() { MailAppServices::setShared(nullptr); }
    } uninstall;

    // Nothing installed: no setting to report, and the removal still works.
    MailAppServices::setShared(nullptr);
    EXPECT_EQ(previewLines(), std::nullopt);
    // Work is removed while nothing is installed, so there is no store to tell. The final check
    // depends on this.
    remove(work);
    EXPECT_FALSE(mail::MailAccount::accountWithUniqueId(work->uniqueId()));

    // Services without an application object hold no setting yet.
    MailAppServices::setShared(std::make_shared<ApplicationAbove>(store, false));
    EXPECT_EQ(previewLines(), std::nullopt);

    MailAppServices::setShared(std::make_shared<ApplicationAbove>(store, true));
    EXPECT_EQ(previewLines(), 5);
    remove(home);
    // Compares the whole list: exactly one entry, Home's. Work's id would appear here only if its
    // earlier removal had somehow reached the store.
    EXPECT_EQ(store->forgotten, std::vector<std::string>{home->uniqueId()});
}

} // namespace
} // namespace tessel::quillon
