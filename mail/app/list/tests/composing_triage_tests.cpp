// Reply, reply all and forward: which questions come up (download the rest,
// include attachments) and what their answers put in the compose context,
// a cancelled sheet opening nothing, titles and icons, and reply all only
// where more than one other person takes part.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_message_composition_triage_interaction.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Keeps the compose contexts it would have shown.
template <class Kind>
class Capturing : public Kind {
public:
    std::vector<std::shared_ptr<compose::MFMailCompositionContext>> shown;

protected:
    void _showComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context) override {
        shown.push_back(context);
    }
};

void setAccount(const std::string& id, const std::string& addresses) {
    mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, id},
                                    {mail::MailAccountIsActive, "1"},
                                    {mail::MailAccountHostname, "mail.example.net"},
                                    {mail::MFMailAccountUsername, "me"},
                                    {mail::MailAccountEmailAddresses, addresses},
                                    {mail::MailAccountTypeKey, "IMAPAccount"}};
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::MailAccount::accountWithProperties(p)}).ok());
}

struct Presenter : MFTriageInteractionDelegate {
    tv::TVViewControllerPtr controller = std::make_shared<tv::TVViewController>();
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction&) override {
        return controller;
    }
};

mail::MFMailMessageRef message(const std::string& to) {
    std::string m = "From: Ann <ann@compose.example>\r\nTo: " + to +
                    "\r\nSubject: Plans\r\nMessage-ID: <plans@compose.example>\r\n"
                    "Content-Type: text/plain\r\n\r\nHi.\r\n";
    return mail::MFMailMessage::messageWithRFC822Data({m.begin(), m.end()});
}

class ComposingTriageTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(presenter->controller);
        window->makeKeyAndVisible();
    }

    template <class Kind>
    std::shared_ptr<Capturing<Kind>> make(const mail::MFMailMessageRef& m, bool complete, uint64_t attachments) {
        auto context = std::make_shared<compose::MFMessageLoadingContext>(m);
        context->didLoad({}, complete, attachments);
        auto interaction =
            MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<Capturing<Kind>>(m, context);
        interaction->setDelegate(presenter);
        interaction->setPresentationSource(std::make_shared<tv::TVView>());
        return interaction;
    }

    std::shared_ptr<tv::TVAlertController> shownSheet() {
        std::shared_ptr<tv::TVAlertController> sheet;
        runloop::RunLoop::main().runUntil(
            [&] {
                sheet = std::dynamic_pointer_cast<tv::TVAlertController>(presenter->controller->presentedViewController());
                return sheet && !sheet->isBeingPresented();
            },
            5s);
        return sheet;
    }
    void waitUntilNoSheet() {
        runloop::RunLoop::main().runUntil([&] { return !presenter->controller->presentedViewController(); }, 5s);
    }

    std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(ComposingTriageTest, QuestionsAndTheirAnswers) {
    enum Kind { Reply, Forward };
    struct Case {
        const char* name;
        Kind kind;
        bool promptRest, complete;
        bool promptAttachments, includeAttachments;
        uint64_t attachments;
        std::vector<std::pair<std::string, std::string>> sheets; // title key, answer key ("" cancels)
        bool performed, loadRest, included;
    };
    const std::vector<Case> cases = {
        {"complete reply asks nothing", Reply, true, true, false, false, 0, {}, true, false, false},
        {"partial reply asks to download", Reply, true, false, false, false, 0,
         {{"DOWNLOAD_REST_OF_MESSAGE", "YES"}}, true, true, false},
        {"declined download", Reply, true, false, false, false, 0, {{"DOWNLOAD_REST_OF_MESSAGE", "NO"}}, true, false,
         false},
        {"no prompt: the rest is loaded without asking", Reply, false, false, false, false, 0, {}, true, true, false},
        {"forward with attachments asks", Forward, true, true, true, false, 2, {{"INCLUDE_ATTACHMENTS", "YES_INCLUDE"}},
         true, false, true},
        {"forward declining attachments", Forward, true, true, true, false, 2, {{"INCLUDE_ATTACHMENTS", "NO_INCLUDE"}},
         true, false, false},
        {"forward without attachments never asks", Forward, true, true, true, true, 0, {}, true, false, false},
        {"no prompt, include on: attachments come", Forward, true, true, false, true, 2, {}, true, false, true},
        {"both questions", Forward, true, false, true, false, 1,
         {{"DOWNLOAD_REST_OF_MESSAGE", "YES"}, {"INCLUDE_ATTACHMENTS", "YES_INCLUDE"}}, true, true, true},
        {"cancelled download opens nothing", Reply, true, false, false, false, 0, {{"DOWNLOAD_REST_OF_MESSAGE", ""}},
         false, false, false},
        {"cancelled attachments open nothing", Forward, true, true, true, false, 3, {{"INCLUDE_ATTACHMENTS", ""}}, false,
         false, false},
    };
    auto m = message("me@compose.example");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<MFMessageCompositionTriageInteraction> interaction;
        std::vector<std::shared_ptr<compose::MFMailCompositionContext>>* shown = nullptr;
        if (c.kind == Reply) {
            auto r = make<MFReplyTriageInteraction>(m, c.complete, c.attachments);
            shown = &r->shown;
            interaction = r;
        } else {
            auto f = make<MFForwardTriageInteraction>(m, c.complete, c.attachments);
            shown = &f->shown;
            interaction = f;
        }
        interaction->setShouldPromptToLoadRestOfMessage(c.promptRest);
        interaction->setShouldPromptForIncludeAttachments(c.promptAttachments);
        interaction->setIncludeAttachments(c.includeAttachments);
        std::vector<bool> results;
        interaction->performInteractionWithCompletion(
            [&](MFTriageInteraction&, bool performed) { results.push_back(performed); });
        for (const auto& [titleKey, answerKey] : c.sheets) {
            auto sheet = shownSheet();
            ASSERT_TRUE(sheet) << titleKey;
            EXPECT_EQ(sheet->title(), MFLocalizedString(titleKey));
            if (answerKey.empty())
                EXPECT_TRUE(sheet->cancel());
            else
                EXPECT_TRUE(sheet->pressActionWithTitle(MFLocalizedString(answerKey)));
            waitUntilNoSheet();
        }
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !results.empty(); }, 5s));
        EXPECT_FALSE(presenter->controller->presentedViewController()) << "no further question";
        EXPECT_EQ(results, std::vector<bool>{c.performed});
        ASSERT_EQ(shown->size(), c.performed ? 1u : 0u);
        if (!c.performed) continue;
        const auto& context = shown->front();
        EXPECT_EQ(context->composeType(), c.kind == Reply ? compose::MFMailComposeTypeReply
                                                          : compose::MFMailComposeTypeForward);
        EXPECT_EQ(context->originalMessage(), m);
        EXPECT_EQ(context->loadRest, c.loadRest);
        EXPECT_EQ(context->includeAttachments, c.included);
        EXPECT_EQ(context->prefersFirstLineSelection, c.kind == Forward);
        EXPECT_TRUE(context->showKeyboardImmediately);
        EXPECT_EQ(context->loadingContext, interaction->loadingContext());
    }
}

TEST_F(ComposingTriageTest, LoadedContentAndTheSendingAddressReachTheComposeView) {
    auto m = message("me@compose.example");
    auto reply = make<MFReplyTriageInteraction>(m, true, 0);
    EXPECT_TRUE(reply->originalContent().empty());
    reply->loadingContext()->didLoad({}, true, 0); // an empty load keeps what was there
    reply->loadingContext()->didLoad({{"text/plain", {'H', 'i'}}}, true, 0);
    reply->loadingContext()->didLoad({}, true, 0);
    ASSERT_EQ(reply->originalContent().size(), 1u);
    reply->setFromAddress("alias@compose.example");
    reply->performInteraction();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !reply->shown.empty(); }, 5s));
    EXPECT_EQ(reply->shown.front()->sendingAddress, "alias@compose.example");
    ASSERT_EQ(reply->shown.front()->originalContent.size(), 1u);
    EXPECT_EQ(reply->shown.front()->originalContent.front().mimeType, "text/plain");

    // Nothing to show: nothing presented.
    reply->presentComposeWithContext(nullptr);
    EXPECT_EQ(reply->shown.size(), 1u);
}

TEST_F(ComposingTriageTest, NamesIconsAndWhenReplyAllIsOffered) {
    ASSERT_NO_FATAL_FAILURE(setAccount("compose-acct", "me@compose.example"));
    auto single = message("me@compose.example");
    auto several = message("me@compose.example, bo@compose.example");
    struct Case {
        std::shared_ptr<MFMessageCompositionTriageInteraction> interaction;
        const char* titleKey;
        bool permitted;
    };
    const std::vector<Case> cases = {
        {make<MFReplyTriageInteraction>(single, true, 0), "REPLY", true},
        {make<MFReplyAllTriageInteraction>(several, true, 0), "REPLY_ALL", true},
        {make<MFForwardTriageInteraction>(single, true, 0), "FORWARD", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.titleKey);
        EXPECT_EQ(c.interaction->title(), MFLocalizedString(c.titleKey));
        EXPECT_FALSE(c.interaction->title().empty());
        EXPECT_EQ(c.interaction->isPermitted(), c.permitted);
        EXPECT_TRUE(c.interaction->messages().empty());
    }
    EXPECT_TRUE(make<MFForwardTriageInteraction>(single, true, 0)->shouldPromptForIncludeAttachments());
    EXPECT_FALSE(make<MFReplyTriageInteraction>(single, true, 0)->shouldPromptForIncludeAttachments());
    EXPECT_TRUE(make<MFReplyTriageInteraction>(single, true, 0)->shouldPromptToLoadRestOfMessage());
    // Ann and the user only: nobody else to answer.
    EXPECT_FALSE(make<MFReplyAllTriageInteraction>(single, true, 0)->isPermitted());
    auto forward = make<MFForwardTriageInteraction>(single, true, 0);
    forward->setFromSwipeMenu(true);
    auto report = forward->forwardEngagementReport();
    EXPECT_EQ(report.feature, 8);
    EXPECT_EQ(report.sourceType, 1);
    EXPECT_TRUE(report.fromSwipeMenu);
    quillon::testing::forgetMailAccounts();
}

TEST_F(ComposingTriageTest, SendAgainAndSendAsMessageFile) {
    ASSERT_NO_FATAL_FAILURE(setAccount("eml-acct", "me@eml.example,other@eml.example"));
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    ASSERT_TRUE(library);
    auto sent = library->mailboxUidForAccountPath("eml-acct", "Sent", mail::kMFMailboxTypeSent);
    auto inbox = library->mailboxUidForAccountPath("eml-acct", "INBOX", mail::kMFMailboxTypeInbox);
    std::string raw = "From: me@eml.example\r\nTo: ann@eml.example\r\nSubject: Minutes\r\n"
                      "Message-ID: <minutes@eml.example>\r\nContent-Type: text/plain\r\n\r\nThe minutes.\r\n";
    auto inSent = library->addMessages({mail::MFMessageImport{{raw.begin(), raw.end()}, {}, 0, std::nullopt}}, *sent);
    auto inInbox = library->addMessages({mail::MFMessageImport{{raw.begin(), raw.end()}, {}, 0, std::nullopt}}, *inbox);
    ASSERT_TRUE(inSent.ok() && inInbox.ok());
    mail::MFMailMessageRef sentMessage = inSent.value().at(0), inboxMessage = inInbox.value().at(0);

    // Send again: sent mailboxes only, attachments always.
    auto again = make<MFSendAgainTriageInteraction>(sentMessage, true, 2);
    EXPECT_TRUE(again->isPermitted());
    EXPECT_FALSE(make<MFSendAgainTriageInteraction>(inboxMessage, true, 0)->isPermitted());
    again->setShouldPromptToLoadRestOfMessage(false);
    again->performInteraction();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !again->shown.empty(); }, 5s));
    EXPECT_TRUE(again->shown.front()->includeAttachments);
    EXPECT_EQ(again->shown.front()->originalMessage(), sentMessage);

    // As a message file: the stored bytes whole, named by the subject, from
    // the account's first address, to the triage team when one is set.
    gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(prim::str("triage@eml.example"),
                                                                  kTriageTeamEmailAddressKey);
    auto eml = make<MFSendAsEMLTriageInteraction>(inboxMessage, true, 0);
    eml->setForTriageTeam(true);
    EXPECT_EQ(eml->title(), MFLocalizedString("SEND_EML_TRIAGE"));
    eml->performInteraction();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !eml->shown.empty(); }, 5s));
    const auto& context = eml->shown.front();
    EXPECT_EQ(context->composeType(), compose::MFMailComposeTypeNew);
    EXPECT_EQ(context->sendingAddress, "me@eml.example");
    EXPECT_EQ(context->toRecipients, std::vector<std::string>{"triage@eml.example"});
    ASSERT_EQ(context->attachments.size(), 1u);
    EXPECT_EQ(context->attachments[0].mimeType, "message/rfc822");
    EXPECT_EQ(context->attachments[0].fileName, "Minutes.eml");
    EXPECT_EQ(std::string(context->attachments[0].data.begin(), context->attachments[0].data.end()), raw);
    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kTriageTeamEmailAddressKey);
    quillon::testing::forgetMailAccounts();
}

// A swiped row stays open while the questions are asked and closes once
// the compose view is up or a question was cancelled, never before.
TEST_F(ComposingTriageTest, ASwipedRowClosesOnlyWhenTheComposeFlowSettles) {
    auto m = message("me@compose.example");
    struct Case {
        const char* name;
        uint64_t attachments;
        std::string answer; // "" cancels; no sheet without attachments
        size_t composed;
    } cases[] = {
        {"no question", 0, "", 1},
        {"attachments included", 2, "YES_INCLUDE", 1},
        {"question cancelled", 2, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto forward = make<MFForwardTriageInteraction>(m, true, c.attachments);
        forward->setShouldPromptForIncludeAttachments(true);
        int callerCompletions = 0, dismissed = 0;
        auto swipe = forward->swipeActionWithCompletion([&](MFTriageInteraction&, bool) { ++callerCompletions; });
        EXPECT_FALSE(swipe->dismissesSwipedRow());
        swipe->_setSwipeDismissal([&] { ++dismissed; });
        swipe->performFromView(std::make_shared<tv::TVView>());
        if (c.attachments > 0) {
            auto sheet = shownSheet();
            ASSERT_TRUE(sheet);
            EXPECT_EQ(dismissed, 0) << "the row stays open while the question shows";
            if (c.answer.empty()) ASSERT_TRUE(sheet->cancel());
            else ASSERT_TRUE(sheet->pressActionWithTitle(MFLocalizedString(c.answer)));
            waitUntilNoSheet();
        }
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return dismissed == 1; }, 5s));
        EXPECT_EQ(callerCompletions, 1);
        EXPECT_EQ(forward->shown.size(), c.composed);
    }
    // The mini action of the list's narrow rows keeps its row open too.
    EXPECT_FALSE(make<MFReplyTriageInteraction>(m, true, 0)->miniSwipeAction()->dismissesSwipedRow());
}

} // namespace
} // namespace tessel::quillon
