// Error alerts: which errors reach the user, in which words, with which
// buttons, and the failed-continuation alert.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "mail/app/shell/mail_error_handler.h"
#include "mail/app/shell/mf_relaytask_error_handler.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using prim::Ref;

// Builds an IMAP account that differs between tests just in id, display name, host and outgoing
// server. The username is fixed. With an empty deliveryId the delivery key is left out of the
// properties altogether, so the account has no link to an outgoing server.
mail::MailAccountRef makeImapAccount(const std::string& id, const std::string& name, const std::string& host,
                                     const std::string& deliveryId = {}) {
    mail::MailAccount::Properties p{{mail::MailAccountTypeKey, mail::IMAPAccount::kAccountType},
                                    {mail::MailAccountUniqueIdKey, id},
                                    {mail::MFMailAccountDescription, name},
                                    {mail::MFMailAccountUsername, "jane"},
                                    {mail::MailAccountHostname, host}};
    if (!deliveryId.empty()) p[kMailAccountDeliveryAccountKey] = deliveryId;
    return mail::MailAccount::accountWithProperties(p);
}

// The default description is a marker. When "raw engine text" turns up in an alert or a sanitized
// error, the handler passed the engine's own words through; any other message came from the
// handler's wording rules.
Ref<prim::Error> messageError(int64_t code, const std::string& description = "raw engine text",
                              Ref<prim::Dictionary> info = nullptr) {
    return prim::makeError(kMFMessageErrorDomain, code, description, info);
}

// Fixture that stands in for the application. The handler asks its questions through the
// Environment callbacks, which read the fields below at call time, so a test changes a field and
// calls the handler again without rebuilding it. Alerts and URLs are collected instead of being
// presented or opened.
class ErrorHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own thread is declared the main one, because the change-set test later posts
        // from another thread and expects the alert to arrive here.
        runloop::RunLoop::setMainThread();
        // Accounts are kept in process-wide state, so they are cleared both before and after each
        // test; otherwise one test's accounts would be visible to the next.
        mail::MailAccount::resetForTesting();
        // The "smtp-1" link is what ties this account to the delivery account created below. The
        // second account has no such link, so an error of "smtp-1" belongs to "Work" and not to
        // "Home" when the selection is examined.
        incoming = makeImapAccount("acct-1", "Work", "imap.example.org", "smtp-1");
        other = makeImapAccount("acct-2", "Home", "imap.home.example");
        mail::MailAccount::setMailAccounts({incoming, other}).value();
        delivery = mail::DeliveryAccount::create({{mail::MailAccountUniqueIdKey, "smtp-1"},
                                                  {mail::MailAccountHostname, "smtp.example.org"}});
        mail::DeliveryAccount::setDeliveryAccounts({delivery}).value();

        MailErrorHandler::Environment env;
        env.isApplicationSuspended = [this] { return suspended; };
        env.isApplicationActive = [this] { return !suspended; };
        env.secondsSinceLastWake = [this] { return sinceWake; };
        env.selectedAccounts = [this] { return selected; };
        env.presentAlert = [this](const tv::TVAlertControllerPtr& a) { alerts.push_back(a); };
        env.openURL = [this](const std::string& u) { opened.push_back(u); };
        env.openSensitiveURL = [this](const std::string& u) { opened.push_back(u); };
        env.shouldHealFromAlternateAccount = [this](const MailErrorAccount&, const Ref<prim::Error>&) { return heal; };
        // The result is reported before this callback returns, so a test can check the outcome
        // straight after running the Repair button's handler.
        env.healFromAlternateAccount = [this](const MailErrorAccount&, const Ref<prim::Error>&,
                                              std::function<void(bool)> done) {
            ++healAttempts;
            done(healResult);
        };
        // No password prompt is installed here, so a password error falls back to the ordinary
        // alert until a test sets promptUserForPassword itself.
        handler = std::make_shared<MailErrorHandler>(env);
    }
    void TearDown() override { mail::MailAccount::resetForTesting(); }

    // With no alert recorded this gives an empty string, the same as an alert without a title, so
    // tests check the number of alerts as well.
    std::string lastTitle() const { return alerts.empty() ? std::string() : alerts.back()->title(); }
    std::string lastMessage() const { return alerts.empty() ? std::string() : alerts.back()->message(); }
    std::vector<std::string> lastActions() const {
        std::vector<std::string> out;
        if (!alerts.empty())
            for (const auto& a : alerts.back()->actions()) out.push_back(a->title());
        return out;
    }

    mail::MailAccountRef incoming, other;
    std::shared_ptr<mail::DeliveryAccount> delivery;
    std::shared_ptr<MailErrorHandler> handler;
    std::vector<tv::TVAlertControllerPtr> alerts;
    std::vector<std::string> opened;
    bool suspended = false;
    // No value means that no wake time is known, which does not hold an error back. That differs
    // from a small number such as 3.0, which does for an incoming account in background mode.
    std::optional<double> sinceWake;
    std::vector<mail::MailAccountRef> selected;
    bool heal = false, healResult = false;
    int healAttempts = 0;
};

// The display decision over mode, kind of account, application state, time
// since wake, selection and repeats.
TEST_F(ErrorHandlerTest, DisplayDecisionTable) {
    enum Kind { Incoming, Outgoing, NoAccount };
    enum Selection { NoneSelected, ThisSelected, OtherSelected };
    struct Case {
        const char* what;
        // Passed to the handler as a plain number. The case names below call 0 background, 1 once
        // and 2 forced.
        int mode;
        Kind kind;
        bool suspended;
        std::optional<double> sinceWake;
        Selection selection;
        bool shownBefore;
        bool expected;
    };
    // Outgoing errors ignore suspension and the time since wake but still obey the selection:
    // "smtp-1" belongs to acct-1, so selecting acct-2 silences it. Forced mode passes every check
    // tried here, and an error without an account is shown even when suspended, 1 second after
    // wake and with another account selected. The 7.0 and 8.0 rows pin the end of the quiet time:
    // 7.0 is still silent, 8.0 shows.
    const Case cases[] = {
        {"background, plain", 0, Incoming, false, std::nullopt, NoneSelected, false, true},
        {"background repeats", 0, Incoming, false, std::nullopt, NoneSelected, true, true},
        {"once, first time", 1, Incoming, false, std::nullopt, NoneSelected, false, true},
        {"once, repeat suppressed", 1, Incoming, false, std::nullopt, NoneSelected, true, false},
        {"forced repeat", 2, Incoming, false, std::nullopt, NoneSelected, true, true},
        {"suspended incoming", 0, Incoming, true, std::nullopt, NoneSelected, false, false},
        {"suspended forced", 2, Incoming, true, std::nullopt, OtherSelected, true, true},
        {"suspended outgoing", 0, Outgoing, true, std::nullopt, NoneSelected, false, true},
        {"3s after wake, background", 0, Incoming, false, 3.0, NoneSelected, false, false},
        {"3s after wake, once", 1, Incoming, false, 3.0, NoneSelected, false, false},
        {"7s after wake is still too early", 0, Incoming, false, 7.0, NoneSelected, false, false},
        {"8s after wake", 0, Incoming, false, 8.0, NoneSelected, false, true},
        {"3s after wake, outgoing", 0, Outgoing, false, 3.0, NoneSelected, false, true},
        {"3s after wake, forced", 2, Incoming, false, 3.0, NoneSelected, false, true},
        {"selected account", 0, Incoming, false, std::nullopt, ThisSelected, false, true},
        {"unselected account", 0, Incoming, false, std::nullopt, OtherSelected, false, false},
        {"unselected, forced", 2, Incoming, false, std::nullopt, OtherSelected, false, true},
        {"outgoing of selected", 0, Outgoing, false, std::nullopt, ThisSelected, false, true},
        {"outgoing of unselected", 0, Outgoing, false, std::nullopt, OtherSelected, false, false},
        {"no account, any selection", 0, NoAccount, true, 1.0, OtherSelected, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use the same error, so what earlier cases showed has to be forgotten. Without
        // this, the alert from "background, plain" would silence "once, first time".
        handler->reset();
        alerts.clear();
        suspended = c.suspended;
        sinceWake = c.sinceWake;
        // An empty selection does not filter anything: the plain incoming case is expected to show
        // with nothing selected.
        selected.clear();
        if (c.selection == ThisSelected) selected = {incoming};
        if (c.selection == OtherSelected) selected = {other};
        MailErrorAccount account = c.kind == Incoming ? MailErrorAccount(incoming)
                                   : c.kind == Outgoing ? MailErrorAccount(delivery)
                                                        : MailErrorAccount();
        auto error = messageError(1039);
        // An earlier showing is simulated with the sanitized error rather than the raw one, so
        // that the record is made from the words the user would have seen. The "once, repeat
        // suppressed" row depends on the two matching.
        if (c.shownBefore) handler->didDisplayError(handler->sanitizedErrorForErrorForAccount(error, account));
        handler->displayErrorForAccountMode(error, account, c.mode);
        EXPECT_EQ(alerts.size(), c.expected ? 1u : 0u);
    }
}

// The counts add up over the whole test, since alerts are not cleared by reset(). Three calls in
// once mode give 1 alert, the background call after the reset makes it 2, and the once call after
// the second reset makes it 3.
TEST_F(ErrorHandlerTest, ModeOnceShowsADescriptionOnceUntilReset) {
    for (int i = 0; i < 3; ++i) handler->displayErrorForAccountMode(messageError(1043), incoming, ErrorDisplayModeOnce);
    EXPECT_EQ(alerts.size(), 1u);
    // A background showing counts as shown, so a later mode-1 one is quiet.
    handler->reset();
    handler->displayErrorForAccountMode(messageError(1043), incoming, ErrorDisplayModeBackground);
    handler->displayErrorForAccountMode(messageError(1043), incoming, ErrorDisplayModeOnce);
    EXPECT_EQ(alerts.size(), 2u);
    handler->reset();
    handler->displayErrorForAccountMode(messageError(1043), incoming, ErrorDisplayModeOnce);
    EXPECT_EQ(alerts.size(), 3u);
}

// The words of the common engine errors, for an incoming and an outgoing account.
TEST_F(ErrorHandlerTest, WordingOfCommonEngineErrors) {
    struct Case {
        int64_t code;
        bool outgoing;
        const char* title;
        const char* message;
    };
    // Titles follow the direction of the account, "Cannot Get Mail" for incoming and "Cannot Send
    // Mail" for outgoing, except for 1042 and 1055, which have titles of their own. The two 1035
    // rows show that the same code can be worded differently by direction: outgoing keeps the
    // engine's text, incoming gets the generic message naming its host.
    const Case cases[] = {
        {1032, false, "Cannot Get Mail", "The user name or password for “Work” is incorrect."},
        {1035, true, "Cannot Send Mail", "raw engine text"},
        // 1035 of an incoming account is not a send failure: generic rule.
        {1035, false, "Cannot Get Mail",
         "The mail server “imap.example.org” is not responding. Verify that you have entered the correct account info "
         "in Mail settings."},
        {1039, false, "Cannot Get Mail", "Work is currently unavailable."},
        {1042, false, "Multiple Account Errors", "raw engine text"},
        {1043, false, "Cannot Get Mail", "The device is not connected to the Internet."},
        {1048, true, "Cannot Send Mail", "The message has no recipients."},
        {1051, true, "Cannot Send Mail",
         "Check the settings for the outgoing servers in Settings > Accounts & Passwords."},
        {1054, true, "Cannot Send Mail", "The message was rejected by the server because it is too large."},
        {1055, false, "Password Required", "Enter the password for the account “Work”."},
        {1057, false, "Cannot Get Mail", "The account “Work” is in use by another device."},
        {1059, false, "Cannot Get Mail", "Logins are disabled for “Work”."},
        // Unknown code of an outgoing account: its server named.
        {9999, true, "Cannot Send Mail",
         "The connection to the outgoing server “smtp.example.org” failed. Additional Outgoing Mail Servers can be "
         "configured for Mail accounts in Settings > Accounts & Passwords."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        MailErrorAccount account = c.outgoing ? MailErrorAccount(delivery) : MailErrorAccount(incoming);
        auto sanitized = handler->sanitizedErrorForErrorForAccount(messageError(c.code), account);
        // Sanitizing changes the words but must keep domain and code, so that later decisions made
        // by code, such as which buttons to offer, still see the original error.
        EXPECT_EQ(sanitized->domain(), kMFMessageErrorDomain);
        EXPECT_EQ(sanitized->code(), c.code);
        EXPECT_EQ(mf_shortDescription(sanitized), c.title);
        EXPECT_EQ(sanitized->message(), c.message);
    }
}

TEST_F(ErrorHandlerTest, OtherDomainsAndMissingErrorsTakeTheGenericRule) {
    // With neither error nor account, a replacement error is made up. It takes the incoming title,
    // and its message has no server name because there is no account to supply one.
    auto none = handler->sanitizedErrorForErrorForAccount(nullptr, nullptr);
    EXPECT_EQ(none->domain(), kMFMessageErrorDomain);
    EXPECT_EQ(none->code(), 1030);
    EXPECT_EQ(mf_shortDescription(none), "Cannot Get Mail");
    EXPECT_EQ(none->message(), "The mail server is not responding.");

    // Code 1032 means a failed login in the message domain, but here it comes from another domain,
    // so the login wording must not be applied. The generic rule for an outgoing account names its
    // server instead.
    auto foreign = handler->sanitizedErrorForErrorForAccount(
        prim::makeError(mail::kMFAccountErrorDomain, 1032, "server said no"), delivery);
    EXPECT_EQ(foreign->domain(), mail::kMFAccountErrorDomain);
    EXPECT_EQ(mf_shortDescription(foreign), "Cannot Send Mail");
    EXPECT_NE(foreign->message().find("smtp.example.org"), std::string::npos);
}

TEST_F(ErrorHandlerTest, FailedLoginOffersSettingsAndOpensTheAccountPage) {
    handler->displayErrorForAccountMode(messageError(1032), incoming, ErrorDisplayModeBackground);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(lastTitle(), "Cannot Get Mail");
    // The order matters, as the test runs the action at index 0 as the Settings button.
    EXPECT_EQ(lastActions(), (std::vector<std::string>{"Settings", "OK"}));
    // The alert is not presented in this fixture; its handler is what the button runs.
    alerts.back()->actions()[0]->handler()(*alerts.back()->actions()[0]);
    ASSERT_EQ(opened.size(), 1u);
    // The opened URL has to carry the account's id, so that the user lands on the page of the
    // account that failed.
    EXPECT_NE(opened[0].find("acct-1"), std::string::npos);

    handler->displayErrorForAccountMode(messageError(1043), incoming, ErrorDisplayModeBackground);
    // A missing connection cannot be cured in the account's settings, so this error gets no
    // Settings button.
    EXPECT_EQ(lastActions(), (std::vector<std::string>{"OK"}));
}

TEST_F(ErrorHandlerTest, DoNotSanitizeKeepsTheErrorsOwnTexts) {
    // Without the flag, 1043 would be reworded as "The device is not connected to the Internet."
    // With it, the title comes from the error's title key and the message from its description.
    auto info = prim::dict({{kMailErrorHandlerDoNotSanitize, true}, {kMFErrorTitleKey, "Server Notice"}});
    handler->displayErrorForAccountMode(messageError(1043, "Maintenance tonight.", info), incoming, 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(lastTitle(), "Server Notice");
    EXPECT_EQ(lastMessage(), "Maintenance tonight.");

    // Both titles are given here, and the overriding one must win over the error's own title key.
    auto overriding = prim::dict({{kMailErrorHandlerDoNotSanitize, true}, {kMFErrorTitleKey, "Ignored"},
                                  {kMailErrorHandlerOverridingTitle, "Chosen Title"}});
    handler->displayErrorForAccountMode(messageError(1043, "body", overriding), incoming, 2);
    EXPECT_EQ(lastTitle(), "Chosen Title");
}

TEST_F(ErrorHandlerTest, AnErrorWithNeitherTitleNorMessageShowsNothing) {
    // A certificate error is not sanitized; with a digest it needs no title.
    auto info = prim::dict({{kMFSSLErrorCertificateKey, "cert"}, {kMFSSLErrorCertificateDigestKey, "digest"}});
    // Forced mode is used so that suspension, wake time, selection or repeats cannot be the reason
    // for the silence; the missing texts are.
    handler->displayErrorForAccountMode(messageError(1043, "", info), incoming, ErrorDisplayModeForced);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ErrorHandlerTest, CancelledAndUnreportableErrorsAreDropped) {
    // A cancelled operation is recognised by its domain and code, whatever its description says.
    handler->displayErrorForAccountMode(prim::makeError(mail::kMFAccountErrorDomain, mail::kMFAccountErrorCancelled, "x"),
                                        incoming, ErrorDisplayModeOnce);
    handler->displayErrorForAccountMode(
        messageError(1043, "x", prim::dict({{kMFErrorShouldBeReportedToUserKey, false}})), incoming, 0);
    // One check covers both calls. The 1043 error would otherwise show in mode 0, so its silence
    // comes from the reporting key being false.
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ErrorHandlerTest, PasswordPromptAndItsFallbackNeverShowThePassword) {
    // A recognisable password is stored on the account so that the searches below would find it if
    // any text shown to the user included it.
    ASSERT_TRUE(incoming->setPassword("s3cret-Pa55").ok());
    // Without a prompt the ordinary alert stands in.
    handler->displayErrorForAccountMode(messageError(1055), incoming, ErrorDisplayModeForced);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(lastTitle(), "Password Required");
    for (const auto& a : alerts) {
        EXPECT_EQ(a->title().find("s3cret"), std::string::npos);
        EXPECT_EQ(a->message().find("s3cret"), std::string::npos);
    }

    // A prompt that succeeds posts the password notification with the account.
    int prompts = 0;
    // Holds the prompt's completion, so the test decides when and how the user answers. Each new
    // prompt replaces the one kept here.
    MailErrorHandler::Environment::PromptCompletion pending;
    handler->environment().promptUserForPassword = [&](const MailErrorAccount& account, const std::string& title,
                                                       const std::string& message,
                                                       MailErrorHandler::Environment::PromptCompletion done) {
        ++prompts;
        EXPECT_EQ(account.mailAccount, incoming);
        EXPECT_EQ(title, "Password Required");
        EXPECT_EQ(message.find("s3cret"), std::string::npos);
        pending = std::move(done);
        // Returning true tells the handler that the prompt has taken over, so no ordinary alert
        // follows; that is why the alert count stays at 1 after this call.
        return true;
    };
    std::vector<const void*> posted;
    // The notification center is shared by the process and this observer writes to a local vector,
    // so the token must be removed before the test ends.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailErrorHandlerUserEnteredPasswordNotification, nullptr, nullptr,
        [&](const gnd::GndNotification& n) { posted.push_back(n.object); });
    handler->displayErrorForAccountMode(messageError(1055), incoming, ErrorDisplayModeForced);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(alerts.size(), 1u);
    ASSERT_TRUE(pending);
    // A result of 0 with no error stands for a successful entry.
    pending(0, nullptr);
    // The posted object is the account itself, compared by address, and it is posted exactly once.
    EXPECT_EQ(posted, (std::vector<const void*>{incoming.get()}));

    // A prompt that fails with a new error shows that error in mode 0.
    handler->displayErrorForAccountMode(messageError(1055), incoming, ErrorDisplayModeForced);
    handler->environment().submitCannotGetMailError = nullptr;
    // By now this is the second prompt's completion. Its new error brings the alerts from 1 to 2,
    // and the words shown are those of 1043, not of the password error that opened the prompt.
    pending(1, messageError(1043));
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(lastMessage(), "The device is not connected to the Internet.");
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

// Follows the repair offer through its outcomes, with running alert counts: the offer is 1, the
// error after Cancel 2, the plain error without a second offer 3, and the new offer after reset()
// 4.
TEST_F(ErrorHandlerTest, RepairPromptCancelledFallsBackToTheError) {
    heal = true;
    handler->displayErrorForAccountMode(messageError(1039), incoming, ErrorDisplayModeBackground);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(lastActions(), (std::vector<std::string>{"Cancel", "Repair"}));
    EXPECT_EQ(lastTitle(), "Cannot Get Mail for “Work”");
    // The action is copied out first, because its handler adds another alert to the vector, after
    // which back() refers to a different one.
    auto cancel = alerts.back()->actions()[0];
    cancel->handler()(*cancel);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(lastMessage(), "Work is currently unavailable.");

    // The same repair prompt is not offered twice; the error shows instead.
    handler->displayErrorForAccountMode(messageError(1043), incoming, ErrorDisplayModeBackground);
    // The code differs from the first error's, yet no second offer appears: the offer is
    // remembered apart from the error that led to it.
    EXPECT_EQ(alerts.size(), 3u);
    EXPECT_EQ(lastMessage(), "The device is not connected to the Internet.");

    // Repair that succeeds shows nothing more.
    handler->reset();
    healResult = true;
    handler->displayErrorForAccountMode(messageError(1039), incoming, ErrorDisplayModeBackground);
    auto repair = alerts.back()->actions()[1];
    repair->handler()(*repair);
    // One attempt in all, since Cancel earlier did not start a repair.
    EXPECT_EQ(healAttempts, 1);
    EXPECT_EQ(alerts.size(), 4u);
}

TEST_F(ErrorHandlerTest, ChangeSetErrorsShowForEveryAccountEvenWhenUnselected) {
    // For acct-1, either the selection of the other account or the suspended state would silence a
    // background error, so the alerts below show that change-set errors get past both.
    selected = {other};
    suspended = true;
    // The notification names accounts by id, and the handler has to look them up among the
    // accounts set in SetUp. The test never calls the handler directly; it hears of the error
    // through the notification center.
    auto info = prim::dict({{kMailChangeSetErrorKey, MailErrorValue::make(messageError(1043))},
                            {kMailChangeSetAccountKey, prim::array({"acct-1", "acct-2"})}});
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailChangeSetEncounteredError, nullptr, info);
    EXPECT_EQ(alerts.size(), 2u);
    // Without accounts the error still shows once.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        kMailChangeSetEncounteredError, nullptr, prim::dict({{kMailChangeSetErrorKey, MailErrorValue::make(messageError(1043))}}));
    EXPECT_EQ(alerts.size(), 3u);
    // From the change manager's own thread: shown on the main thread.
    std::thread poster([] {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMailChangeSetEncounteredError, nullptr,
            prim::dict({{kMailChangeSetErrorKey, MailErrorValue::make(messageError(1046))},
                        {kMailChangeSetAccountKey, prim::array({"acct-1"})}}));
    });
    // Joining first ensures the post has finished. The count is still 3 right afterwards because
    // the alert waits for the main run loop, which has not run yet.
    poster.join();
    EXPECT_EQ(alerts.size(), 3u);
    // Running the loop lets the waiting alert through. The vector is changed on this thread alone,
    // so it needs no lock.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return alerts.size() == 4u; }, std::chrono::seconds(5)));
    EXPECT_EQ(lastMessage(), "Mail cannot be checked during a call.");
}

TEST_F(ErrorHandlerTest, PreferencesURLByCode) {
    // Taken before the first call, so that the line this call logs comes after the mark.
    tessel::testing::FileMark mark(log::logFilePath());
    EXPECT_TRUE(handler->preferencesURLForAccountError(incoming, messageError(1051)));
    // The account and its settings page are named in the log only privately.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return mark.has("preferencesURLForAccount:<private> error:[<private>:1051] => <private>"); }))
        << mark.text();
    // Checked after the wait above: once the expected line has been written, the absence of the
    // account id means something.
    EXPECT_FALSE(mark.has("acct-1")) << mark.text();
    EXPECT_TRUE(handler->preferencesURLForAccountError(incoming, prim::makeError("other", 1212, "")));
    // Code 1032 leads to no settings page outside the message domain, while 1212 in the same
    // foreign domain does, so each code has to be judged together with its domain.
    EXPECT_FALSE(handler->preferencesURLForAccountError(incoming, prim::makeError("other", 1032, "")));
    // The S/MIME key in the user info decides here rather than the code, and it leads to the
    // advanced page.
    auto smime = handler->preferencesURLForAccountError(incoming, messageError(1, "", prim::dict({{kMFSMIMEErrorKey, true}})));
    ASSERT_TRUE(smime);
    EXPECT_NE(smime->find("advanced"), std::string::npos);
    // Without an account there is no page to open, even for a failed login.
    EXPECT_FALSE(handler->preferencesURLForAccountError(nullptr, messageError(1032)));
}

// ---- Failed continuations ----------------------------------------------------

TEST(RelaytaskErrorTest, ErrorBuilders) {
    auto ctx = prim::dict({{kRelaytaskActivityTypeKey, "com.corvex.mail.message"}});
    // Arguments are passed as strings even where the format has %d, so "3" is put in as it stands.
    // The activity context is nested in the user info under its own key, from which the alert code
    // later reads the activity type.
    auto e = mailRelaytaskErrorWithActivityContextInfoErrorFormat(ctx, "failed after %d tries", {"3"});
    EXPECT_EQ(e->domain(), MFRelaytaskErrorDomain);
    EXPECT_EQ(e->code(), -1);
    EXPECT_EQ(e->message(), "failed after 3 tries");
    ASSERT_TRUE(e->userInfo()->getDict(kRelaytaskActivityInfoKey));
    EXPECT_EQ(e->userInfo()->getDict(kRelaytaskActivityInfoKey)->getString(kRelaytaskActivityTypeKey),
              "com.corvex.mail.message");
    auto s = mailRelaytaskSimulatedError();
    EXPECT_EQ(s->code(), 101);
    EXPECT_EQ(s->message(), "Simulated relaytask error.");
}

TEST(RelaytaskErrorTest, AlertThenRecoveryWhicheverButton) {
    runloop::RunLoop::setMainThread();
    auto h = std::make_shared<MFRelaytaskErrorHandler>();
    std::vector<tv::TVAlertControllerPtr> alerts;
    h->setAlertPresenter([&](const tv::TVAlertControllerPtr& a) { alerts.push_back(a); });
    int recovered = 0;

    // Opening a searchable item recovers at once, silently.
    h->setRecoverUIAfterRelaytaskErrorBlock([&] { ++recovered; });
    h->handleRelaytaskError(mailRelaytaskErrorWithActivityContextInfoErrorFormat(
        prim::dict({{kRelaytaskActivityTypeKey, kSearchableItemActionType}}), "x"));
    EXPECT_EQ(recovered, 1);
    EXPECT_TRUE(alerts.empty());
    // The recovery block is used up by running once, so each later scenario has to set it again.
    EXPECT_FALSE(h->recoverUIAfterRelaytaskErrorBlock());

    // A prediction replay with a foreign error: its description is the message.
    h->setRecoverUIAfterRelaytaskErrorBlock([&] { ++recovered; });
    // The error comes from another domain but carries the activity info, which is enough for the
    // handler to show an alert with the error's own description.
    auto foreign = prim::makeError("com.corvex.other", 7, "The message was deleted.",
                                   prim::dict({{kRelaytaskActivityInfoKey,
                                                prim::dict({{kRelaytaskActivityTypeKey, "t"},
                                                            {kRelaytaskActivityIsRelaytaskKey, 2}})}}));
    h->handleRelaytaskError(foreign);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Cannot Open");
    EXPECT_EQ(alerts[0]->message(), "The message was deleted.");
    auto ok = alerts[0]->actions().at(0);
    ok->handler()(*ok);
    // One run from the silent case and one from this alert make 2.
    EXPECT_EQ(recovered, 2);

    // Without a block the recovery only logs.
    h->recoverUIAfterRelaytaskFailureWithType("t");
    EXPECT_EQ(recovered, 2);
    // Another alert type is not ours.
    h->setRecoverUIAfterRelaytaskErrorBlock([&] { ++recovered; });
    // A block is installed on purpose: if the handler took this dismissal for its own, the count
    // would rise to 3.
    h->alertViewDidDismissWithButtonIndex(prim::dict({{kRelaytaskAlertTypeKey, "other"}}), 0);
    EXPECT_EQ(recovered, 2);
}

} // namespace
} // namespace tessel::quillon
