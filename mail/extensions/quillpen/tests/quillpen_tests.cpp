// Quillpen as the remote view service runs it: the compose view of a new
// message shown for the host with a real Quillon over the fixture mail, and
// the compose remote-service interface's messages, good and bad.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/extensions/common/tests/extension_test_support.h"
#include "mail/extensions/quillpen/compose_remote_service.h"
#include "platform/base/paths.h"
#include "platform/base/program_answer.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_bitmap_image.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The length goes along with the pointer, so zero bytes inside the text survive, and dataOf("")
// makes a Data of no bytes, used below as an argument that is present but empty.
prim::Ref<prim::Data> dataOf(const std::string& s) { return prim::Data::make(s.data(), s.size()); }

// ---- The interface in this process ---------------------------------------------

class QuillpenInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // send() waits on RunLoop::main(), so the test's thread is made the main one before the
        // service is built or any message goes out.
        runloop::RunLoop::setMainThread();
        service = std::make_unique<QuillpenComposeService>();
        tvs::TVSHost host;
        // The lambda appends straight to the fixture's list, so a test can count the host's calls
        // as soon as the controller has made them.
        host.record = [this](const prim::Ref<prim::Dictionary>& call) { calls.push_back(call); };
        service->connectHost(host);
        // Nothing presents the view in this fixture, so it is loaded by hand. The host is
        // connected first, which lets anything reported during loading reach the list.
        service->viewController()->loadViewIfNeeded();
    }
    // Sends one message; whether it replied within the wait.
    prim::Result<void> send(const std::string& message, prim::Ref<prim::Dictionary> arguments, bool* replied,
                            prim::Ref<prim::Value>* value = nullptr) {
        *replied = false;
        // The reply writes through the caller's pointers, so the variables behind them must stay
        // alive for as long as a reply can still come.
        auto r = service->receiveMessage(message, arguments, [replied, value](const prim::Ref<prim::Value>& v) {
            *replied = true;
            if (value) *value = v;
        });
        // A refused message has no reply to wait for, so the run loop turns only for an accepted
        // one; otherwise each bad message would cost the full five seconds. When an accepted
        // message gets no reply in time, the result is still ok and only *replied is false, so
        // callers check both.
        if (r) runloop::RunLoop::main().runUntil([&] { return *replied; }, 5s);
        return r;
    }
    // Held by pointer so that SetUp can build it after the main thread is set, not when the
    // fixture is constructed.
    std::unique_ptr<QuillpenComposeService> service;
    // What the service told the host, oldest first; the "call" key holds the name of the call.
    // Tests clear the list before they count.
    std::vector<prim::Ref<prim::Dictionary>> calls;
};

TEST_F(QuillpenInterfaceTest, BadMessagesAreErrorsAndNeverReply) {
    // The rows cover unknown names, absent arguments, wrong types and values out of range. Where a
    // message has two rows, each breaks a different rule: addAttachmentWithData first lacks its
    // fileName, then has one but gives contentID as the number 3 where text is wanted. A fileSize
    // must be a whole number that is not negative, so both -1 and 1.5 are refused.
    const struct {
        const char* message;
        prim::Ref<prim::Dictionary> arguments;
    } cases[] = {
        {"sendNow", nullptr},
        {"", nullptr},
        {"setCompositionValues", nullptr},
        {"setCompositionValues", prim::dict({{"values", "to: ann"}})},
        {"addAttachmentWithPlaceholderData", prim::dict({{"data", "not data"}})},
        {"addAttachmentWithData", prim::dict({{"data", dataOf("x")}, {"mimeType", "text/plain"}})},
        {"addAttachmentWithData", prim::dict({{"data", dataOf("x")}, {"mimeType", "text/plain"}, {"fileName", "a.txt"},
                                              {"contentID", int64_t(3)}})},
        {"setContentVisible", prim::dict({{"visible", "yes"}})},
        {"framesForAttachmentsWithIdentifiers", nullptr},
        {"serializedPlaceholderForFileName",
         prim::dict({{"fileName", "a.pdf"}, {"fileSize", int64_t(-1)}, {"mimeType", "application/pdf"}})},
        {"serializedPlaceholderForFileName", prim::dict({{"fileName", "a.pdf"}, {"fileSize", 1.5}, {"mimeType", "x/y"}})},
        {"serializedPlaceholderForData", prim::dict({{"fileName", "a.pdf"}, {"mimeType", "application/pdf"}})},
        {"serializedPlaceholderForURL", prim::dict({{"url", int64_t(1)}, {"mimeType", "x/y"}})},
        {"securityScopeForURL", prim::Dictionary::make()},
        {"viewServiceDidTerminate", nullptr},
    };
    // One service takes the rows in turn, so a refused message must also leave it fit to judge the
    // next one.
    for (const auto& c : cases) {
        bool replied = false;
        auto r = send(c.message, c.arguments, &replied);
        EXPECT_FALSE(r.ok()) << c.message;
        // An error returned and a reply sent exclude each other: a sender that got the error must
        // not be answered as well.
        EXPECT_FALSE(replied) << c.message;
    }
}

TEST_F(QuillpenInterfaceTest, GoodMessagesReply) {
    // The order of the rows counts, because they all go to the same service: values are set before
    // they are committed, the attachment "c1" is added before its frame is asked for, and the
    // termination comes last. The placeholder rows leave out contentID, which shows that it is
    // optional.
    const struct {
        const char* message;
        prim::Ref<prim::Dictionary> arguments;
    } cases[] = {
        {"setCompositionValues", prim::dict({{"values", prim::dict({{compose::MFMailCompositionValuesSubject, "Hi"}})}})},
        {"setUICustomizationData", prim::dict({{"data", dataOf("")}})},
        {"addAttachmentWithData",
         prim::dict({{"data", dataOf("hello")}, {"mimeType", "text/plain"}, {"fileName", "a.txt"}, {"contentID", "c1"}})},
        {"commitCompositionValues", nullptr},
        {"setContentVisible", prim::dict({{"visible", true}})},
        {"framesForAttachmentsWithIdentifiers", prim::dict({{"identifiers", prim::array({"c1"})}})},
        // The shell's compose card has no placeholders to give yet: the
        // reply comes, and holds nothing.
        {"serializedPlaceholderForFileName",
         prim::dict({{"fileName", "report.pdf"}, {"fileSize", int64_t(2048)}, {"mimeType", "application/pdf"}})},
        {"serializedPlaceholderForData",
         prim::dict({{"data", dataOf("%PDF")}, {"fileName", "r.pdf"}, {"mimeType", "application/pdf"}})},
        {"serializedPlaceholderForURL", prim::dict({{"url", "file:///tmp/r.pdf"}, {"mimeType", "application/pdf"}})},
        {"securityScopeForURL", prim::dict({{"url", "file:///tmp/r.pdf"}})},
        {"autosave", nullptr},
        {"willAppear", nullptr},
        {"hostDidEnterBackground", nullptr},
        {"hostWillEnterForeground", nullptr},
        {"viewServiceDidTerminate", prim::dict({{"error", "the host went away"}})},
    };
    for (const auto& c : cases) {
        bool replied = false;
        auto r = send(c.message, c.arguments, &replied);
        // The error is read only when this assertion fails, which is the one case where there is
        // an error to read.
        ASSERT_TRUE(r.ok()) << c.message << ": " << r.error()->message();
        EXPECT_TRUE(replied) << c.message;
    }
}

TEST_F(QuillpenInterfaceTest, TheComposeControllersCallsReachTheHost) {
    auto compose = service->controller()->composeNavigationController()->_mailComposeController();
    ASSERT_TRUE(compose);
    // The table pairs each result with the error that comes with it; only the failed one carries
    // an error, whose code 1 is looked for in the host's call.
    const struct {
        compose::MFMailComposeResult result;
        prim::Ref<prim::Error> error;
    } cases[] = {
        {compose::MFMailComposeResultCancelled, nullptr},
        {compose::MFMailComposeResultSaved, nullptr},
        {compose::MFMailComposeResultSent, nullptr},
        {compose::MFMailComposeResultFailed, prim::makeError("MFMailComposeErrorDomain", 1, "the outbox is full")},
    };
    for (const auto& c : cases) {
        calls.clear();
        // The delegate method is called directly, as the compose controller would call it, and the
        // run loop is not turned afterwards: the host's call has to be recorded before this
        // returns.
        service->controller()->mailComposeControllerDidFinishWithResultError(*compose, c.result, c.error);
        ASSERT_EQ(calls.size(), 1u) << c.result;
        EXPECT_EQ(calls[0]->getString("call"), "compositionFinished");
        EXPECT_EQ(calls[0]->getInt("result"), static_cast<int64_t>(c.result));
        // Without an error the key has to be missing, not zero. The failed row gives errorCode 1,
        // while the sent row gives no value at all.
        EXPECT_EQ(calls[0]->getInt("errorCode"), c.error ? std::optional<int64_t>(1) : std::nullopt);
    }
    // This host holds no recipient-vetting entitlement: a send is approved
    // at once, without asking it.
    calls.clear();
    // An optional tells a completion that never ran (no value) from one that refused the send
    // (false).
    std::optional<bool> approved;
    service->controller()->mailComposeControllerShouldSendMailToRecipientsCompletion(
        *compose, "body", {"ann@example.com"}, [&](bool ok) { approved = ok; });
    // The completion must already have run by this line, since nothing waits for it.
    EXPECT_EQ(approved, true);
    EXPECT_TRUE(calls.empty());
    // The first draw is reported once.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFMailComposeViewFirstDraw);
    // The same notification a second time; the count below stays at one only if the controller
    // ignores it. The list was empty before the first post, so no earlier call is counted.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFMailComposeViewFirstDraw);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->getString("call"), "bodyFinishedDrawing");
}

// The sheet names the account it goes out from: the host's preferred
// address when an account holds it, else the default account's.
TEST_F(QuillpenInterfaceTest, TheSheetGoesOutFromTheDefaultAccountUnlessTheHostNamesAnother) {
    // The accounts differ in their address alone, so the address in the sheet's from field tells
    // which one was chosen.
    auto account = [](const char* address) {
        return mail::IMAPAccount::create({{mail::MFMailAccountUsername, "user"},
                                          {mail::MailAccountHostname, "imap.example.com"},
                                          {mail::MailAccountEmailAddresses, address}});
    };
    const struct {
        bool accounts;
        const char* preferred;
        const char* from;
    } cases[] = {
        {true, nullptr, "ann@example.com"},
        {true, "bo@example.com", "bo@example.com"},
        {true, "nobody@nowhere.example", "ann@example.com"},
        {false, nullptr, ""},
    };
    // The rows share one service, so each also shows that the choice is made afresh: the row after
    // bo expects ann again.
    for (const auto& c : cases) {
        std::vector<mail::MailAccountRef> list;
        if (c.accounts) list = {account("ann@example.com"), account("bo@example.com")};
        // The account list belongs to the process and not to the fixture, so each row replaces it
        // before the values are committed.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts(list).ok());
        auto values = prim::dict({{compose::MFMailCompositionValuesToRecipients, prim::array({"dana@partner.example"})}});
        // With no preference the key is left out altogether, not set to an empty text.
        if (c.preferred) values->set(compose::MFMailCompositionValuesPreferredSendingEmailAddress, c.preferred);
        bool replied = false;
        ASSERT_TRUE(send("setCompositionValues", prim::dict({{"values", values}}), &replied).ok());
        // send() clears the flag first, so the check below speaks for the commit and not for the
        // message before it.
        ASSERT_TRUE(send("commitCompositionValues", nullptr, &replied).ok());
        ASSERT_TRUE(replied);
        auto sheet = service->controller()->composeNavigationController()->_mailComposeView()->sheetView();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->fromField()->text(), c.from) << (c.preferred ? c.preferred : "no preferred address");
    }
    // Leaves no accounts behind for later tests in the same process.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
}

// ---- Through the host, with Quillon --------------------------------------------

class QuillpenWithQuillonTest : public testing::WithRunningQuillon {
protected:
    // This override hides the base fixture's SetUp, so it is called explicitly. Quillpen runs as a
    // program of its own here, so the entitlement is given to its path and not to the test.
    void SetUp() override {
        testing::WithRunningQuillon::SetUp();
        testing::entitleToMailServices({paths::program("Quillpen")});
    }
    prim::Result<tvs::TVSServiceRecord> host(const std::string& name, std::vector<tvs::TVSStep> steps,
                                             bool approveSend = true) {
        const fs::path dir = paths::resolve("viewservices/" + name);
        // Pictures and records left by an earlier run are removed, so they cannot pass for results
        // of this one.
        fs::remove_all(dir);
        fs::create_directories(dir);
        tvs::TVSRequest request;
        request.steps = std::move(steps);
        request.approveSend = approveSend;
        request.stepTimeLimit = 60;
        return tvs::TVSRequestViewController(paths::program("Quillpen"), request, dir);
    }
};

TEST_F(QuillpenWithQuillonTest, TheHostIsShownTheComposeViewOfANewMessage) {
    auto values = prim::dict({{compose::MFMailCompositionValuesToRecipients, prim::array({"ann@example.com"})},
                              {compose::MFMailCompositionValuesSubject, "Lunch on Friday"},
                              {compose::MFMailCompositionValuesBody, "Shall we meet at noon?"},
                              {compose::MFMailCompositionValuesBodyIsHTML, int64_t(0)}});
    // The order is the one the sheet needs: values are handed over, then committed, and only then
    // does the view appear and show its content.
    auto record = host("new-message", {{"setCompositionValues", prim::dict({{"values", values}})},
                                       {"commitCompositionValues", nullptr},
                                       {"willAppear", nullptr},
                                       {"setContentVisible", prim::dict({{"visible", true}})}});
    ASSERT_TRUE(record.ok()) << record.error()->message();
    // Checked before front() and back() are used below.
    ASSERT_EQ(record->steps.size(), 4u);
    for (const auto& step : record->steps) {
        EXPECT_TRUE(step.error.empty()) << step.error;
        EXPECT_TRUE(step.replied);
    }
    // The last step's tree is the one read, since by then the values are committed and the content
    // is visible.
    const auto& shown = record->steps.back();
    // "tester@example.com": the fixture account, the default one.
    for (const char* text : {"ann@example.com", "Lunch on Friday", "Shall we meet at noon?", "tester@example.com"})
        EXPECT_NE(shown.tree.find(text), std::string::npos) << text << " in\n" << shown.tree;
    // The first step only hands the values over, so its tree must not hold the subject yet.
    EXPECT_EQ(record->steps.front().tree.find("Lunch on Friday"), std::string::npos)
        << "values show only once committed";
    auto image = tv::TVBitmapFromPNGFile(shown.png, 2, 1u << 24);
    ASSERT_TRUE(image) << "the compose view is written as a PNG";
    EXPECT_EQ(image->pixelWidth(), 390 * 2);
}

TEST_F(QuillpenWithQuillonTest, AStepTheInterfaceDoesNotHoldIsAnErrorAndTheRestRun) {
    // Two bad steps come before a good one: an unknown message, then a known one with text where a
    // truth value is wanted. The good step at the end shows that the run went on.
    auto record = host("bad-steps", {{"sendNow", nullptr},
                                     {"setContentVisible", prim::dict({{"visible", "yes"}})},
                                     {"autosave", nullptr}});
    // A refused step is noted in its own entry; the request as a whole still succeeds.
    ASSERT_TRUE(record.ok()) << record.error()->message();
    ASSERT_EQ(record->steps.size(), 3u);
    // The error names what was wrong: the message here, and the argument "visible" for the second
    // step.
    EXPECT_NE(record->steps[0].error.find("sendNow"), std::string::npos);
    EXPECT_FALSE(record->steps[0].replied);
    EXPECT_NE(record->steps[1].error.find("visible"), std::string::npos);
    EXPECT_TRUE(record->steps[2].error.empty()) << record->steps[2].error;
    EXPECT_TRUE(record->steps[2].replied) << "the autosave answers";
}

TEST(QuillpenProgramTest, ARequestThatDoesNotReadIsRefused) {
    // No fixture is used: both runs are refused before any compose view is needed, so Quillon does
    // not have to be running.
    process::ProgramAnswerLimits limits;
    limits.timeLimit = 60s;
    // A directory is given as the program asks, but the input is the text "not a plist", so the
    // refusal comes from reading the request.
    auto answer = process::runProgramForAnswer(paths::program("Quillpen"), {::testing::TempDir()},
                                               {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}, limits);
    EXPECT_EQ(answer.status, process::ProgramAnswer::kFailed) << answer.why;
    // This run has neither a directory nor any input, and has to fail as well.
    auto usage = process::runProgramForAnswer(paths::program("Quillpen"), {}, {}, limits);
    EXPECT_EQ(usage.status, process::ProgramAnswer::kFailed) << usage.why;
}

} // namespace
} // namespace tessel::quillon
