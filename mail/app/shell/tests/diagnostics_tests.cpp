// Diagnostics: the diagnostic text, the redacted UI state capture, the
// internal settings, the prediction counter keys and the small tools.
#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

#include "mail/app/shell/content_protection_testing.h"
#include "mail/app/shell/mail_app_diagnostics.h"
#include "mail/app/conversation/mf_ctrlog_event_counter.h"
#include "mail/app/content/mf_internal_settings_cache.h"
#include "mail/app/shell/mf_ui_debugging_overlay_view_controller.h"
#include "mail/app/conversation/mf_ui_state_captor.h"
#include "mail/app/background/upkeep/qrm_mail_message_display_error_report_factory.h"
#include "platform/composesheet/mf_date_formatting.h"
#include "platform/counterlog/counterlog.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {
namespace {

// These three strings are planted as account and view data, then searched for in diagnostic
// output. The searches use exact text or fragments such as "Biopsy" and "sarah.connor", so
// changing a constant means changing those fragments too, or the absence checks would pass without
// testing anything. The length of kSubject also matters: its 24 characters appear in an expected
// placeholder.
constexpr const char* kPassword = "hunter2-Secret!";
constexpr const char* kSubject = "Biopsy results for Sarah";
constexpr const char* kSender = "sarah.connor@example.org";

// Clears the account state first, so the list holds just this one account whatever earlier tests
// did. The checks inside are EXPECT rather than ASSERT because a fatal gtest assertion returns
// without a value and can't be used in a function that returns one.
mail::MailAccountRef accountWithPassword() {
    mail::MailAccount::resetForTesting();
    auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, mail::IMAPAccount::kAccountType},
                                                              {mail::MailAccountUniqueIdKey, "acct-77"},
                                                              {mail::MFMailAccountDescription, "Sarah's Mail"},
                                                              {mail::MFMailAccountUsername, kSender},
                                                              {mail::MailAccountHostname, "imap.example.org"}});
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    EXPECT_TRUE(account->setPassword(kPassword).ok());
    return account;
}

// An empty string gets its own marker instead of a placeholder with length 0. Otherwise the
// placeholder gives away only the length, so "abc" becomes length = 3.
TEST(RedactionTest, FancyRedactedString) {
    EXPECT_EQ(mf_fancyRedactedString(""), "[Empty String]");
    EXPECT_EQ(mf_fancyRedactedString("abc"), "[<REDACTED>; length = 3]");
}

TEST(RedactionTest, RedactedStringOnlyWhileCapturing) {
    auto& captor = MFUIStateCaptor::sharedCaptor();
    EXPECT_EQ(captor.redactedStringForString(kSubject), kSubject);
    std::string inside;
    // The redacted form can be observed only from inside the block, so it is copied out to a
    // variable and checked afterwards. The block's own return value, the captured body, is
    // irrelevant here and left empty.
    captor._captureUIStateWithTitleChannelCaptureBlock("T", 99, [&] {
        inside = captor.redactedStringForString(kSubject);
        EXPECT_TRUE(captor.isCapturingUIState());
        return std::string();
    });
    EXPECT_EQ(inside, "[<REDACTED>; length = 24]");
    // The capturing state must end with the block. If it stuck, the shared captor would go on
    // redacting for every later caller, which the next check would show as a placeholder instead
    // of the subject.
    EXPECT_FALSE(captor.isCapturingUIState());
    EXPECT_EQ(captor.redactedStringForString(kSubject), kSubject);
}

TEST(RedactionTest, FieldRedaction) {
    struct Case {
        std::string in;
        std::vector<std::string> fields;
        std::string out;
    };
    // A value is replaced only when its field is listed and its opening quote has a matching close
    // right before the semicolon. Single, double and curly quotes (the UTF-8 bytes in the third
    // row) all count and are kept around the placeholder. Every occurrence of a field is replaced,
    // an empty value too, while an unquoted value or an empty field list leaves the text as it
    // was.
    const Case cases[] = {
        {"<L; text = 'Hello'; >", {"text"}, "<L; text = '<REDACTED>'; >"},
        {"<L; text = \"Hello\"; >", {"text"}, "<L; text = \"<REDACTED>\"; >"},
        {"<L; text = \xE2\x80\x9CHello\xE2\x80\x9D; >", {"text"}, "<L; text = \xE2\x80\x9C<REDACTED>\xE2\x80\x9D; >"},
        {"text = 'a'; name = 'b'; other = 'c';", {"text", "name"}, "text = '<REDACTED>'; name = '<REDACTED>'; other = 'c';"},
        {"text = 'a'; text = 'b';", {"text"}, "text = '<REDACTED>'; text = '<REDACTED>';"},
        {"text = '';", {"text"}, "text = '<REDACTED>';"},
        // No closing quote before the ';': left alone.
        {"text = 'a; b';", {"text"}, "text = 'a; b';"},
        {"text = unquoted;", {"text"}, "text = unquoted;"},
        {"person = 'x';", {}, "person = 'x';"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(mf_descriptionByRedactingFields(c.in, c.fields), c.out);
    }
}

TEST(CaptureTest, BannersAndChannels) {
    auto& captor = MFUIStateCaptor::sharedCaptor();
    // The banner rule is exactly 50 dashes, and the returned text starts with a newline before the
    // begin line.
    const std::string dashes(50, '-');
    auto text = captor._captureUIStateWithTitleChannelCaptureBlock("Probe", 0, [] { return std::string("BODY-0"); });
    EXPECT_EQ(text, "\n- Begin Probe " + dashes + "\nBODY-0\n- End Probe " + dashes + "\n");
    // Same call with channel 5: its body must stay out of the log, whereas channel 0 above is
    // written there. The search covers the whole log file, so no other test in the process may log
    // the text BODY-5.
    captor._captureUIStateWithTitleChannelCaptureBlock("Quiet", 5, [] { return std::string("BODY-5"); });
    auto logged = testing::readFile(log::logFilePath());
    EXPECT_NE(logged.find("#MFUI_State"), std::string::npos);
    EXPECT_NE(logged.find("BODY-0"), std::string::npos);
    EXPECT_EQ(logged.find("BODY-5"), std::string::npos);
}

// A screen that shows a message of an account whose password is set: the
// full dump shows neither the password nor the subject or sender.
TEST(CaptureTest, FullDumpOfAScreenHidesPersonalTextAndThePassword) {
    runloop::RunLoop::setMainThread();
    auto account = accountWithPassword();
    auto window = std::make_shared<tv::TVWindow>();
    auto root = std::make_shared<tv::TVViewController>();
    // The subject is used as the controller's title as well as a label's text, so the controller
    // descriptions and the view hierarchy both have something to hide.
    root->setTitle(kSubject);
    window->setRootViewController(root);
    auto subject = std::make_shared<tv::TVLabel>();
    subject->setText(kSubject);
    auto sender = std::make_shared<tv::TVLabel>();
    sender->setText(std::string("From: ") + kSender);
    auto accountLabel = std::make_shared<tv::TVLabel>();
    accountLabel->setText(account->displayName());
    root->view()->addSubview(subject);
    root->view()->addSubview(sender);
    root->view()->addSubview(accountLabel);
    window->makeKeyAndVisible();

    auto& captor = MFUIStateCaptor::sharedCaptor();
    // The captor is shared by the process, so the test window is injected here and removed again
    // once the dumps are done. Later tests then don't capture this screen.
    captor.setWindowForTesting(window);
    // Earlier cases of the process log to the same file: only what the
    // capture writes is looked at.
    const size_t loggedBefore = testing::readFile(log::logFilePath()).size();
    std::string dump;
    // The text has to be built inside the capture block, because redaction applies only while a
    // capture runs. Calling the hierarchy method directly would give the plain strings, as the
    // last check of this test shows.
    dump += captor._captureUIStateWithTitleChannelCaptureBlock("TVVC Hierarchy", 7, [&] { return captor.viewControllerHierarchyText(); });
    dump += captor._captureUIStateWithTitleChannelCaptureBlock("All TVVC Descriptions", 7,
                                                               [&] { return captor.allViewControllerDescriptionsText(); });
    dump += captor._captureUIStateWithTitleChannelCaptureBlock("View Hierarchy", 7, [&] { return captor.viewHierarchyText(); });
    // Unlike the three captures above, whose returned strings are collected, this one is examined
    // through what it adds to the log file.
    captor.dumpFullUIStateToChannel(0);
    captor.setWindowForTesting(nullptr);

    // These positive checks come first because an empty dump would satisfy every absence check
    // below.
    EXPECT_NE(dump.find("TVLabel"), std::string::npos);
    EXPECT_NE(dump.find("<REDACTED>"), std::string::npos);
    const std::string wholeLog = testing::readFile(log::logFilePath());
    // Cuts off what was logged before the capture. If the file has become shorter than the
    // remembered size, substr would throw for a start past the end, so the whole log is examined
    // instead.
    const std::string logged = wholeLog.size() >= loggedBefore ? wholeLog.substr(loggedBefore) : wholeLog;
    EXPECT_NE(logged.find("View Hierarchy"), std::string::npos);
    for (const std::string& text : {dump, logged}) {
        EXPECT_EQ(text.find(kPassword), std::string::npos);
        EXPECT_EQ(text.find("Biopsy"), std::string::npos);
        EXPECT_EQ(text.find("sarah.connor"), std::string::npos);
        EXPECT_EQ(text.find("Sarah's Mail"), std::string::npos);
    }
    // Outside a capture the same views describe themselves plainly.
    EXPECT_NE(recursiveDescriptionOfView(*root->view()).find("Biopsy"), std::string::npos);
}

TEST(DiagnosticTextTest, EmptyWhenThereIsNothing) {
    // Earlier cases of the process stored accounts in its accounts file.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    // Drops the account state held in memory after the empty list was stored, so the text below
    // starts from a fresh read.
    mail::MailAccount::resetForTesting();
    auto text = MailAppDiagnostics::diagnosticText();
    // Reading the (empty) list of accounts is itself a reload.
    std::string reload;
    // The date is asked for after the diagnostic text was built, since building it is what may set
    // the date. Without a date the reload line stays empty and the final comparison expects none.
    if (auto date = mail::MailAccount::lastMailAccountsReloadDate()) {
        auto at = text.find("  last reload: ");
        ASSERT_NE(at, std::string::npos);
        // Takes the line including its newline: if it starts at 20 and the newline is at 50, the
        // length is 50 + 1 - 20 = 31.
        reload = text.substr(at, text.find('\n', at) + 1 - at);
        // The long form of the mail headers' dates, in the user's zone.
        const double since = std::chrono::duration<double>(date->time_since_epoch()).count() - 978307200;
        EXPECT_EQ(reload, "  last reload: " + compose::mf_formatDateShortStyle(since, false) + "\n");
        EXPECT_NE(reload.find(" at "), std::string::npos) << reload;
    }
    // An exact match on the whole text, so any extra section or line shown for an empty account
    // list fails here.
    EXPECT_EQ(text, "\n==== Accounts ====\n" + reload + MailAppDiagnostics::contentProtectionDiagnosticState());
}

// The account's unique id is expected in the text, so an account can still be told apart while its
// password, user name and description are left out.
TEST(DiagnosticTextTest, AccountsWithoutPasswordOrPersonalText) {
    auto account = accountWithPassword();
    auto text = MailAppDiagnostics::diagnosticText();
    EXPECT_NE(text.find("==== Accounts ===="), std::string::npos);
    EXPECT_NE(text.find("acct-77"), std::string::npos);
    EXPECT_NE(text.find("==== Content Protection ===="), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find("sarah.connor"), std::string::npos);
    EXPECT_EQ(text.find("Sarah's Mail"), std::string::npos);
}

TEST(InternalSettingsTest, ReadOncePerProcessAndNeverWritten) {
    auto& cache = MFInternalSettingsCache::sharedCache();
    cache.resetForTesting();
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // This first read fixes the value for the process. The default must still be false here, since
    // the change on the next line is expected to go unnoticed.
    EXPECT_FALSE(cache.TVDebuggingEnabled());
    defaults.setBoolForKey(true, kTVDebuggingEnabledKey);
    EXPECT_FALSE(cache.TVDebuggingEnabled()); // until the next launch
    cache.setUIDebuggingEnabled(true);
    EXPECT_TRUE(cache.TVDebuggingEnabled());

    // This setting has not been read since the reset, so it still picks up the new default. Each
    // setting is therefore read on its own first use, not all together with the first one.
    defaults.setBoolForKey(true, kTiltedTabViewSkyViewEnabledKey);
    EXPECT_TRUE(cache.tiltedTabSkyViewEnabled());
    // The setter overrides the cached value only; the stored default stays true, as the last check
    // confirms.
    cache.setTiltedTabSkyViewEnabled(false);
    EXPECT_FALSE(cache.tiltedTabSkyViewEnabled());
    EXPECT_TRUE(defaults.boolForKey(kTiltedTabViewSkyViewEnabledKey));
}

TEST(PredictionCounterTest, Keys) {
    auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
    ASSERT_TRUE(opened.ok());
    auto lib = opened.value();
    auto a = lib->mailboxUidForAccountPath("acct", "Archive", 2);
    auto b = lib->mailboxUidForAccountPath("acct", "Receipts", 0);
    auto c = lib->mailboxUidForAccountPath("acct", "Other", 0);
    MFCtrlogEventCounter counter("qHeuristicsOrdered");
    const std::string base = "com.corvex.quillon.mailboxPrediction-ui2.qHeuristicsOrdered.";
    struct Case {
        uint64_t event, context;
        MFMailboxPredictionMailboxes prediction;
        mail::MFMailboxUidRef mailbox;
        std::string key;
    };
    // The number after the hyphen is the count of predicted mailboxes: {a, b, c} gives 3 and {}
    // gives 0. Context selects the word before it and event the part after. For event 6 the chosen
    // mailbox decides the ending: b is in {a, b}, so pickedPrediction, while c or null gives
    // pickedOther. Context 0 yields the PROGRAMMER-ERROR word, and unknown values yield (null)
    // rather than failing.
    const Case cases[] = {
        {2, 3, {a, b, c}, nullptr, base + "swipeAction-3.acceptedPrediction"},
        {6, 1, {a, b}, nullptr, base + "editMode-2.mailboxPicker.pickedOther"},
        {6, 1, {a, b}, b, base + "editMode-2.mailboxPicker.pickedPrediction"},
        {6, 6, {a}, c, base + "orb-1.mailboxPicker.pickedOther"},
        {0, 2, {}, nullptr, base + "swipeMore-0.noPrediction"},
        {5, 0, {a}, nullptr, base + "PROGRAMMER-ERROR-1.mailboxPicker.canceled"},
        {9, 9, {}, nullptr, base + "(null)-0.(null)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(counter._keyForEventContextPredictionMailbox(k.event, k.context, k.prediction, k.mailbox), k.key);
    }
    // Scalars outlive a single counter object, so they are cleared before counting. Two identical
    // events must then add up to 2 under the same key as the first table row.
    counterlog::clearScalarsForTesting();
    counter.countEventContextPredictionMailbox(2, 3, {a, b, c}, nullptr);
    counter.countEventContextPredictionMailbox(2, 3, {a, b, c}, nullptr);
    EXPECT_EQ(counterlog::valueForScalarKey(base + "swipeAction-3.acceptedPrediction"), 2);
}

// The error's domain decides which field receives its code; the other field must test as false. A
// code from an unrelated domain goes into neither. No message is needed to build a report.
TEST(DisplayErrorReportTest, ErrorFieldByDomain) {
    auto mime = QRMMailMessageDisplayErrorReport::initWithMessageError(nullptr, prim::makeError(MFMIMEErrorDomain, 4, ""));
    EXPECT_EQ(mime.mimeError, 4);
    EXPECT_FALSE(mime.loadingError);
    auto loading = QRMMailMessageDisplayErrorReport::initWithMessageError(
        nullptr, prim::makeError(MFMessageLoadingContextErrorDomain, 9, ""));
    EXPECT_EQ(loading.loadingError, 9);
    EXPECT_FALSE(loading.mimeError);
    auto other = QRMMailMessageDisplayErrorReport::initWithMessageError(nullptr, prim::makeError("x", 1, ""));
    EXPECT_FALSE(other.mimeError);
    EXPECT_FALSE(other.loadingError);
}

TEST(OverlayTest, HalfTransparentCustomPresentationShowingTheImage) {
    runloop::RunLoop::setMainThread();
    auto first = tv::TVImage::imageNamed("overlay-1");
    auto overlay = MFUIDebuggingOverlayViewController::initWithSpecImage(first);
    EXPECT_EQ(overlay->modalPresentationStyle(), tv::TVModalPresentationStyle::Custom);
    auto view = overlay->view();
    EXPECT_DOUBLE_EQ(view->alpha(), 0.5);
    // Fatal on purpose, because the following lines dereference the image view. It is looked at
    // only after view() has been called.
    ASSERT_TRUE(overlay->specImageView());
    EXPECT_EQ(overlay->specImageView()->image(), first);
    auto second = tv::TVImage::imageNamed("overlay-2");
    // Replacing the image once the view exists must reach the image view already on screen, not
    // just the stored value.
    overlay->setSpecImage(second);
    EXPECT_EQ(overlay->specImageView()->image(), second);
}

// The shared instance is null here, so code that uses it has to handle a missing object.
TEST(ContentProtectionTestingTest, SwitchedOff) { EXPECT_EQ(ContentProtectionTesting::sharedInstance(), nullptr); }

} // namespace
} // namespace tessel::quillon
