// Compose cards: presenting, saving, sending and dismissing them through the
// application object; purged cards rebuilt from their autosave; the
// remembered autosave identifier; card widths; and the compose service's
// remote view controller.
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/app/shell/compose_service_remote_view_controller.h"
#include "mail/app/shell/mail_app_compose.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_model_services.h"
#include "mail/app/shell/mail_app_scene_delegate.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/tests/app_fixture.h"

#include "mail/app/model/mail_app_services.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/scenes/cards/previous_draft_picker_controller.h"
#include "mail/app/services/delivery/mf_mail_compose_controller_view_delegate_handler.h"
#include "platform/composesheet/pd_autosave.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/base/paths.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/hopwire/values.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_background_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Turns the main run loop for the whole of `d`: the condition looks only at the clock, so queued
// work runs but cannot end the wait early. The limit is one second longer than `d`, so the
// condition normally ends the wait and not the limit; for 50ms the condition holds at 50 ms and
// the limit lies at 1050 ms. It suits checks that something has not happened; for something that
// must happen, spinUntil returns as soon as it has.
void spin(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    runloop::RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; }, d + 1s);
}

// Turns the main run loop until `condition` holds (a presentation that has
// slid into place, a dismissal that has ended), at most five seconds.
bool spinUntil(const std::function<bool()>& condition) { return runloop::RunLoop::main().runUntil(condition, 5s); }

// Puts `to` into the list as it stands, so an empty string would still give a list of one entry.
// Tests that need a composition with no recipients build their context themselves for that reason.
std::shared_ptr<compose::MFMailCompositionContext> contextTo(const std::string& to, const std::string& subject) {
    auto c = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
    c->toRecipients = {to};
    c->subject = subject;
    return c;
}

// The modifiers are compared for equality, not tested as a mask, so Command-Shift-N does not
// count. The message list offers exactly that combination for its own command, and the two must
// not be mistaken for each other.
bool offersNewMessage(const std::vector<tv::TVKeyCommandPtr>& commands) {
    for (const auto& c : commands)
        if (c->input() == "n" && c->modifierFlags() == tv::TVKeyModifierCommand) return true;
    return false;
}

// The application object with the card stack over a plain browser in a
// shown window, as start-up leaves it on a phone.
class ComposeAppTest : public ::testing::Test {
protected:
    // The hosted flag is set through a static call and RemoteComposeTest sets it to false for its
    // own cases, so it is set here and not taken for granted. The delegate comes before the scene
    // controller and the window, and the handler is asserted at once because the cards made by the
    // tests are expected to have it as their delegate.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        ComposeNavigationController::setHostedInMailApplication(true);
        app = MailAppController::create();
        app->setDelegate(app);
        ASSERT_TRUE(app->mailComposeControllerViewDelegateHandler);
        // A bare view controller stands in for the browser. Whatever is compared with
        // primaryViewController() in the tests is this object, and activeCard() gives null while
        // it is in front.
        app->sceneController = MFApplicationSceneController::initWithPrimaryViewController(std::make_shared<tv::TVViewController>());
        app->sceneController->setSceneDelegate(app);
        app->window = std::make_shared<MFWindow>(tv::TVScreen::mainScreen().bounds());
        app->window->setRootViewController(app->sceneController);
        app->window->makeKeyAndVisible();
    }
    // The order matters. Draft saves run as jobs of a shared queue, so they are waited for while
    // the application still exists; then the window is hidden, and only then is the application
    // let go.
    void TearDown() override {
        EXPECT_TRUE(backgroundJobsEnd());
        // Gone before the process-wide objects it uses at destruction.
        if (app) app->window->setHidden(true);
        // The shared application is cleared as well as the fixture's own pointer. The object is
        // expected to end once both are gone, as TheComposeItemDoesNotKeepTheApplication checks
        // with a weak pointer.
        tv::TVApplication::setSharedApplication(nullptr);
        app.reset();
    }
    // Null means that no compose card is in front, not that nothing is: the cast also fails when
    // the active controller is the browser. Callers therefore use it both to fetch a card and to
    // prove that none has come up.
    std::shared_ptr<ComposeNavigationController> activeCard() {
        return std::dynamic_pointer_cast<ComposeNavigationController>(app->sceneController->activeViewController());
    }
    std::shared_ptr<MailAppController> app;
};

TEST_F(ComposeAppTest, ACardIsPresentedSavedSentAndDismissedWithItsCompletionCalledOnce) {
    // The qualified call bypasses virtual dispatch, so the list examined is the one MailAppCompose
    // itself builds, even if the application's class overrides keyCommands().
    EXPECT_TRUE(offersNewMessage(app->MailAppCompose::keyCommands())) << "Command-N while the browser is in front";
    EXPECT_EQ(app->_responderForKeyEvents(), app->keyCommandRegistry);

    int draftCompletions = 0;
    // Set beforehand so that the later check has something to lose: without a value here, an empty
    // identifier after the dismissal would prove nothing.
    app->setLastAutosaveIdentifier(std::string("open-draft"));
    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("ann@x.example", "Draft me"), false,
                                                                   std::string("New Message"),
                                                                   [&] { ++draftCompletions; });
    spin(50ms);
    auto card = activeCard();
    ASSERT_TRUE(card) << "the card is the active card";
    EXPECT_TRUE(app->isComposeWindowActive());
    EXPECT_EQ(card->mailComposeDelegate(), app->mailComposeControllerViewDelegateHandler);
    // The bar names the message by its subject; the opening title is for
    // a composition without one.
    EXPECT_EQ(card->localizedIdentificationString(), "Draft me");
    EXPECT_FALSE(offersNewMessage(app->MailAppCompose::keyCommands())) << "no Command-N over a compose card";
    EXPECT_NE(app->_responderForKeyEvents(), app->keyCommandRegistry);

    // Only the compose controller is touched. The completion, the dismissal, the forgotten
    // identifier and the cleared editing flag checked below must all follow from this one call,
    // with no further help from the test.
    ASSERT_TRUE(card->_mailComposeController()->saveDraft());
    spin(50ms);
    EXPECT_EQ(draftCompletions, 1);
    EXPECT_FALSE(app->isComposeWindowActive()) << "the saved card is dismissed";
    EXPECT_FALSE(app->lastAutosaveIdentifier()) << "a dismissal forgets the autosave identifier";
    EXPECT_FALSE(app->isEditingExistingDraft);

    // A second presentation while a completion is pending ends the first.
    int first = 0, second = 0;
    // This block is left pending on purpose: the first card is neither saved nor sent before the
    // second presentation below.
    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("bo@x.example", "One"), true, std::nullopt,
                                                                   [&] { ++first; });
    spin(50ms);
    auto firstCard = activeCard();
    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("cy@x.example", "Two"), true, std::nullopt,
                                                                   [&] { ++second; });
    // No run loop turn stands between the second presentation and this check, so the first block
    // has to run inside that call. A block merely queued for later would still leave the count at
    // 0 here.
    EXPECT_EQ(first, 1) << "the pending block runs before the new card is shown";
    spin(50ms);
    auto secondCard = activeCard();
    ASSERT_TRUE(secondCard);
    // A different object shows that the second presentation made a card of its own and did not
    // fill the first one with new values.
    ASSERT_NE(secondCard, firstCard);
    ASSERT_TRUE(secondCard->_mailComposeController()->send());
    spin(50ms);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 1) << "never twice";
    // The whole stack is searched, not just the active position, because a withdrawn card is no
    // longer active and yet still belongs to the stack. Only the sent card is looked for; the
    // first one may still be there.
    for (const auto& vc : app->sceneController->actorViewControllers()) EXPECT_NE(vc, secondCard) << "sent card removed";
    // The blocks given above refer to counters local to this test, so an empty slot also shows
    // that none is kept by the application beyond their lifetime.
    EXPECT_FALSE(app->composeCompletionBlock);
    EXPECT_EQ(draftCompletions, 1);
}

// A card on screen takes over the alert contexts: what the screen under it
// held back no longer is.
// A composition that marks up an attachment comes over the document
// preview the browser shows; any other is a card of the stack.
// A hardware keyboard's press starts at the key command registry while the
// browser is in front, so the message list's commands work though the list
// is not on the chain of what has the focus; over a card it starts at the
// card's field.
TEST_F(ComposeAppTest, KeyInputStartsAtTheRegistryOverTheBrowserAndAtTheCardsFieldOverACard) {
    const uint32_t refresh = tv::TVKeyModifierCommand | tv::TVKeyModifierShift; // "GET_ALL_NEW_MAIL"
    auto primary = app->sceneController->primaryViewController();
    // The list is attached as a child of the browser and its view is put into the window, but
    // nothing gives it the focus. Its command can therefore be reached through the registry and
    // not through the chain of a focused view.
    auto list = MailboxContentViewController::init();
    primary->addChildViewController(list);
    primary->view()->addSubview(list->view());
    // Looks for the letter "n" with Shift, unlike offersNewMessage, which wants Command alone.
    // Both keep to the exact flags, so each finds just its own command.
    auto offered = [&](const std::vector<tv::TVKeyCommandPtr>& commands) {
        for (const auto& c : commands)
            if (c->input() == "n" && c->modifierFlags() == refresh) return true;
        return false;
    };
    // The starting condition for everything below: if the registry did not offer the command now,
    // the later refusal over a card would prove nothing.
    ASSERT_TRUE(offered(app->keyCommandRegistry->keyCommands())) << "the list reacts through the application's registry";

    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("ann@x.example", "Over the list"), true,
                                                                   std::nullopt, nullptr);
    spin(50ms);
    auto card = activeCard();
    ASSERT_TRUE(card);
    // The card is withdrawn and brought back by hand so that it chooses its focus now, independent
    // of how far its presentation has come. The first responder is read straight afterwards,
    // without a turn of the run loop.
    card->prepareToBeWithdrawnAsActiveSceneActor();
    card->willBecomeActiveSceneActor();
    auto field = app->window->firstResponder();
    ASSERT_TRUE(field) << "the card's field has the focus";
    EXPECT_EQ(app->_responderForKeyEvents(), field);
    // The return value tells whether anything took the key. It is checked together with
    // isRefreshing() below, so that neither a false answer with an effect nor an effect without an
    // answer goes unnoticed.
    EXPECT_FALSE(app->handleKeyInput("n", refresh)) << "the list is not on the field's chain";
    EXPECT_FALSE(list->isRefreshing());
    EXPECT_FALSE(app->handleKeyInput("n", tv::TVKeyModifierCommand)) << "no Command-N over a card";
    // The card's chain reaches the scene's command, which withdraws the card.
    EXPECT_TRUE(app->handleKeyInput("m", kMFCommandKeyModifier));
    EXPECT_EQ(app->sceneController->activeViewController(), primary);

    // With the card withdrawn, the same key that was refused above is taken, though nothing about
    // the list has changed; only the starting point of the search has.
    EXPECT_EQ(app->_responderForKeyEvents(), app->keyCommandRegistry);
    EXPECT_TRUE(app->handleKeyInput("n", refresh)) << "the list's command, through the registry";
    EXPECT_TRUE(list->isRefreshing());
    // The scene's command, now to continue the card, goes to the reactor the registry names.
    EXPECT_TRUE(app->handleKeyInput("m", kMFCommandKeyModifier));
    // The same card object comes back, so the shortcut is a toggle: the first press withdrew the
    // card without ending its composition, and the second continues it.
    EXPECT_EQ(app->sceneController->activeViewController(), card);
    ASSERT_TRUE(card->_mailComposeController()->cancel());
    spin(50ms);
}

TEST_F(ComposeAppTest, AMarkupCompositionIsPresentedOverTheDocumentPreview) {
    auto root = app->rootViewController();
    ASSERT_TRUE(root);
    // Only the kind of the presented controller matters here: the application has to find a
    // document preview on top of its root view controller.
    auto preview = std::make_shared<tv::PVPreviewController>(std::vector<std::string>{"file:///tmp/a.pdf"});
    root->presentViewControllerAnimatedCompletion(preview, false);
    ASSERT_EQ(root->presentedViewController(), preview);

    auto markup = contextTo("ann@x.example", "Marked up");
    // The content identifier is what makes this a markup composition. The plain context used
    // further down has none, and this decides between coming over the preview and joining the card
    // stack.
    markup->setAttachmentToMarkupContentID(std::string("cid-1"));
    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(markup, true, std::nullopt, nullptr);
    // Declared outside the condition so that the controller found in the last round of the wait
    // can be used after it. In the earlier rounds the cast gives null and the wait goes on.
    std::shared_ptr<ComposeNavigationController> card;
    // It slides up over the preview; once there it can be taken down.
    ASSERT_TRUE(spinUntil([&] {
        card = std::dynamic_pointer_cast<ComposeNavigationController>(preview->presentedViewController());
        return card && !card->isBeingPresented();
    })) << "the card comes over the preview";
    EXPECT_NE(activeCard(), card) << "not a card of the stack";
    // Asked of the preview, the dismissal takes down what the preview presents and leaves the
    // preview itself up. The plain composition below thus meets the same situation, apart from its
    // missing content identifier.
    preview->dismissViewControllerAnimatedCompletion(false);
    EXPECT_FALSE(preview->presentedViewController());

    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("bo@x.example", "Plain"), true, std::nullopt,
                                                                   nullptr);
    spin(50ms);
    EXPECT_FALSE(std::dynamic_pointer_cast<ComposeNavigationController>(preview->presentedViewController()));
    ASSERT_TRUE(activeCard()) << "a plain composition is a card of the stack";
    // Takes down the preview, which has stayed presented through both halves of the test.
    root->dismissViewControllerAnimatedCompletion(false);
}

// Becoming the active card puts the typing where the composition needs it:
// the To field without recipients, the Subject without one, else the body.
TEST_F(ComposeAppTest, TheActiveCardTakesTheTypingInTheFieldItsCompositionNeeds) {
    struct Case {
        const char* to;
        const char* subject;
        compose::MFComposeField field;
    };
    const Case cases[] = {{"", "", compose::MFComposeField::To},
                          {"ann@x.example", "", compose::MFComposeField::Subject},
                          {"ann@x.example", "Hello", compose::MFComposeField::Body}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to + std::string("/") + c.subject);
        auto context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
        // An empty address leaves the recipient list empty. Storing the empty string would make a
        // list with one entry, which is a different case from having no recipients.
        if (*c.to) context->toRecipients = {c.to};
        context->subject = c.subject;
        app->showComposeWithContextAnimatedInitialTitleCompletionBlock(context, true, std::nullopt, nullptr);
        spin(50ms);
        auto card = activeCard();
        ASSERT_TRUE(card);
        auto sheet = card->_mailComposeView()->sheetView();
        // Becoming the active card is the moment at which the field is chosen, so the card is sent
        // through a withdrawal and a return before the first responder is read.
        card->prepareToBeWithdrawnAsActiveSceneActor();
        card->willBecomeActiveSceneActor();
        const auto expected = c.field == compose::MFComposeField::To        ? sheet->toField()
                              : c.field == compose::MFComposeField::Subject ? sheet->subjectField()
                                                                             : sheet->bodyView();
        // The expected view is cast to the responder base so that both sides of the comparison
        // have the same pointer type; what is compared is the identity of the object, not its
        // kind.
        EXPECT_EQ(app->window->firstResponder(), std::static_pointer_cast<tv::TVResponder>(expected));
        // Ends the composition before the next row, so that the next activeCard() cannot find this
        // card instead of the new one.
        ASSERT_TRUE(card->_mailComposeController()->cancel());
        spin(50ms);
    }
}

TEST_F(ComposeAppTest, ACardThatAppearsClearsTheAlertContextsOfTheScreenUnderIt) {
    // Both lists are filled first, since the wait below would otherwise succeed at once on lists
    // that had been empty all along.
    app->mf_updateCurrentContextsSuppressedContexts({"mailbox:INBOX"}, {"mailbox:INBOX"});
    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("ann@x.example", "Hello"), true,
                                                                   std::nullopt, nullptr);
    // There are two waits because the two effects need not come in the same turn: first the card
    // becomes active, then both context lists have to be empty together.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return activeCard() != nullptr; }, 5s));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return app->currentAlertContexts.empty() && app->currentAlertSuppresionContexts.empty(); }, 5s));
    app->dismissAnyModalViewControllerOrPopoverAnimated(false);
    spin(50ms);
}

// A screen below the shell (a message's markup reply) asks for the compose
// card through the application's services: refused with none installed, a
// card once the shell has installed them.
TEST_F(ComposeAppTest, AComposeAskedThroughTheServicesReachesTheApplicationOnlyOnceInstalled) {
    int completions = 0;
    // Takes away whatever services were installed, so the refusal is tested whatever ran earlier
    // in the process.
    MailAppServices::setShared(nullptr);
    // A false result also means that the block is neither run nor kept for later; the count is
    // still 0 after the run loop has turned.
    EXPECT_FALSE(MFMailAppShowComposeWithContext(contextTo("ann@x.example", "Hello"), [&] { ++completions; }));
    spin(50ms);
    EXPECT_EQ(activeCard(), nullptr);
    EXPECT_EQ(completions, 0);

    registerMailModelServices();
    EXPECT_TRUE(MFMailAppShowComposeWithContext(contextTo("ann@x.example", "Hello"), [&] { ++completions; }));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return activeCard() != nullptr; }, 5s));
    EXPECT_EQ(activeCard()->localizedIdentificationString(), "Hello");
    EXPECT_TRUE(app->composeCompletionBlock) << "kept for when the card is done";
    // The card is taken down while `completions` is still in scope, since the block kept by the
    // application refers to it.
    app->dismissAnyModalViewControllerOrPopoverAnimated(false);
    spin(50ms);
}

TEST_F(ComposeAppTest, ANewMessageIsSentFromTheFirstAccountInUseNeverFromOneTurnedOff) {
    // The properties are strings throughout, the active flag included, which is written as "1" or
    // "0". The host name is derived from the identifier, so the two accounts differ in identifier,
    // host, address and flag and share only the type and user name.
    auto account = [](const std::string& id, bool active, const std::string& address) {
        return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                         {mail::MailAccountUniqueIdKey, id},
                                                         {mail::MailAccountIsActive, active ? "1" : "0"},
                                                         {mail::MailAccountHostname, id + ".example.net"},
                                                         {mail::MFMailAccountUsername, "user"},
                                                         {mail::MailAccountEmailAddresses, address}});
    };
    // The account that is turned off stands first in the list, so a choice that merely took the
    // first entry would give "off" and fail the checks below.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(
                    {account("off", false, "off@x.example"), account("on", true, "on@x.example")})
                    .ok());
    // Cleared so that the choice rests on the account list alone and not on an account remembered
    // from an earlier selection.
    app->lastSelectedAccountId.clear();
    // Starts as false so that a true value afterwards shows that the call wrote to it.
    bool isDefault = false;
    auto chosen = app->composeAccountIsDefault(&isDefault);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->uniqueId(), "on");
    EXPECT_TRUE(isDefault);

    app->composeButtonClicked(nullptr);
    spin(50ms);
    auto card = activeCard();
    ASSERT_TRUE(card);
    auto context = card->_mailComposeController()->compositionContext();
    // The sending address is optional, so its presence is asserted here before it is dereferenced
    // in the next check.
    ASSERT_TRUE(context && context->sendingAddress);
    EXPECT_EQ(*context->sendingAddress, "on@x.example");
    EXPECT_TRUE(context->showKeyboardImmediately);
    EXPECT_TRUE(context->prefersFirstLineSelection) << "a new message starts on its first line";
    // The account list is set through a static call and does not belong to the fixture, so it is
    // emptied here for the tests that follow.
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
}

// A card's bar carries its two ways out, as a person taps them: Cancel on
// the left takes the card away, Send on the right sends it, and Send waits
// for a recipient.
TEST_F(ComposeAppTest, TheCardsBarCancelsAndSendsAndSendWaitsForARecipient) {
    // The buttons belong to the navigation item of the top controller inside the card, not to the
    // card itself. A side without buttons gives null, which the assertions catch before either
    // button is used.
    const auto barItems = [&](const std::shared_ptr<ComposeNavigationController>& card) {
        auto item = card->topViewController()->navigationItem();
        auto left = item->leftBarButtonItems(), right = item->rightBarButtonItems();
        return std::make_pair(left.empty() ? nullptr : left.front(), right.empty() ? nullptr : right.front());
    };
    // Searches the whole stack, so a card that was only withdrawn still counts as present. Only a
    // card that has been removed passes.
    const auto isGone = [&](const std::shared_ptr<ComposeNavigationController>& card) {
        for (const auto& vc : app->sceneController->actorViewControllers())
            if (vc == card) return false;
        return true;
    };
    struct Case {
        const char* what;
        bool withRecipient;
        // Tells which of the two buttons is pressed at the end. In the second row the card opens
        // without a recipient, Send is refused, a recipient then enables it, and Cancel is pressed
        // all the same, so the expected resolution is Discard although sending had become
        // possible.
        bool pressSend;
    } const cases[] = {{"Send with a recipient", true, true}, {"Cancel without one", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->showComposeWithContextAnimatedInitialTitleCompletionBlock(
            c.withRecipient ? contextTo("ann@x.example", "Hello")
                            : std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew),
            false, std::nullopt, nullptr);
        spin(50ms);
        auto card = activeCard();
        ASSERT_TRUE(card);
        auto [cancel, send] = barItems(card);
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(send);
        EXPECT_EQ(cancel->title(), "Cancel");
        EXPECT_EQ(send->title(), "Send");
        EXPECT_EQ(send->isEnabled(), c.withRecipient);
        if (!c.withRecipient) {
            // press() reports whether the button acted, so a disabled one gives false. The final
            // press relies on the same return value to show that the chosen button did act.
            EXPECT_FALSE(send->press()) << "nothing to send to";
            // The recipient is set on the live controller and Send is checked straight away, so
            // the button has to follow the recipients without waiting for a turn of the run loop.
            card->_mailComposeController()->setToRecipients({"bo@x.example"});
            EXPECT_TRUE(send->isEnabled()) << "a recipient enables it";
        }
        ASSERT_TRUE((c.pressSend ? send : cancel)->press());
        spin(50ms);
        // The test's own pointer keeps the card alive after it has left the stack, which is why
        // its resolution can still be read here.
        EXPECT_EQ(card->resolution(), c.pressSend ? compose::MFComposeResolutionSend : compose::MFComposeResolutionDiscard);
        EXPECT_TRUE(isGone(card));
    }
}

TEST_F(ComposeAppTest, APurgedCardIsRebuiltFromItsAutosaveAndAMissingOneGivesNothing) {
    // Made through the application but not presented. Purging and rebuilding are driven by calling
    // the application's scene callbacks directly, so no card has to be in the stack.
    auto card = app->composeControllerForCompositionContext(contextTo("dee@x.example", "Keep me"));
    ASSERT_TRUE(card);
    // The change makes the composition dirty, and that is what makes it worth an autosave. A clean
    // card that was never autosaved has no identifier at all, as ComposeResurrectionTest shows.
    card->_mailComposeController()->setSubject("Kept subject");
    EXPECT_TRUE(app->shouldPurgeActorViewController(card));
    EXPECT_FALSE(app->shouldPurgeActorViewController(std::make_shared<tv::TVViewController>()))
        << "only compose cards are purged";

    auto id = app->resurrectionIdentifierForPurgingActorViewController(card);
    ASSERT_TRUE(id && !id->empty()) << "a dirty card never autosaved is autosaved first";
    EXPECT_EQ(app->lastAutosaveIdentifier(), id) << "start-up can offer it again";

    // The identifier is all that links the new card to the old one, so the subject must come from
    // what was stored. The delegate is checked too, because a rebuilt card has to be wired up like
    // a freshly made one.
    auto rebuilt = std::dynamic_pointer_cast<ComposeNavigationController>(app->actorViewControllerForResurrectionIdentifier(*id));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->_mailComposeController()->subject(), "Kept subject");
    EXPECT_EQ(rebuilt->mailComposeDelegate(), app->mailComposeControllerViewDelegateHandler);

    EXPECT_EQ(app->actorViewControllerForResurrectionIdentifier("no-such-autosave"), nullptr);
    // An identifier with path parts in it gives nothing, in the same way as one that is merely
    // unknown.
    EXPECT_EQ(app->actorViewControllerForResurrectionIdentifier("../escape"), nullptr);
    // Closing a purged card whose autosave vanished saves no empty draft.
    app->applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(*app->sceneController,
                                                                                         std::string("no-such-autosave"));
    app->applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(*app->sceneController,
                                                                                         std::nullopt);

    // Gives a still picture of the composition at the asked size, to be shown in place of the
    // purged card. It takes no touches and is handed over without a superview, so the caller can
    // put it where it likes.
    auto view = app->dummyViewWithFrameForResurrectionIdentifier(tv::TVRect(0, 0, 375, 600), *id);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame(), tv::TVRect(0, 0, 375, 600));
    EXPECT_FALSE(view->isUserInteractionEnabled());
    EXPECT_FALSE(view->superview()) << "taken out of the key window again";
    EXPECT_EQ(app->dummySnapshotComposeViewController->_mailComposeController()->messageBody(), "")
        << "only the header fields are drawn";
}

TEST_F(ComposeAppTest, TheAutosavingLockIsHeldAtConditionTwoDuringAFlush) {
    ASSERT_TRUE(app->autosavingLock);
    // The lock's condition tells the state of the flush: 2 while it is running, 1 once it has
    // ended. Whoever must not go on too early waits for 1.
    app->applicationSceneControllerWillBeginFlushingRestorableStateToDisk(*app->sceneController);
    EXPECT_EQ(app->autosavingLock->condition(), 2);
    // The condition is 2, so this waits out its 50 ms and gives up. It gives false and takes no
    // lock, so there is nothing to unlock here.
    EXPECT_FALSE(app->autosavingLock->lockWhenConditionBeforeDate(1, std::chrono::steady_clock::now() + 50ms))
        << "termination waits while the state is written";
    app->applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(*app->sceneController, nullptr);
    // With the condition back at 1 the same call succeeds, and it returns with the lock held;
    // hence the unlock that follows.
    EXPECT_TRUE(app->autosavingLock->lockWhenConditionBeforeDate(1, std::chrono::steady_clock::now() + 50ms));
    app->autosavingLock->unlock();
}

TEST_F(ComposeAppTest, ThePreviousDraftPickerClosesOnComposeAndOpensWhatIsChosen) {
    auto root = app->rootViewController();
    // Accepts the picker both on its own and as the top controller of a navigation controller, so
    // the steps below need not care how it was wrapped. Anything else on screen, or nothing, gives
    // null.
    auto pickerShown = [&]() -> std::shared_ptr<PreviousDraftPickerController> {
        auto presented = root->presentedViewController();
        if (!presented) return nullptr;
        if (auto nav = std::dynamic_pointer_cast<tv::TVNavigationController>(presented))
            return std::dynamic_pointer_cast<PreviousDraftPickerController>(nav->topViewController());
        return std::dynamic_pointer_cast<PreviousDraftPickerController>(presented);
    };
    // The picker is up once it has slid into place; it is gone once its
    // dismissal has ended.
    auto pickerUp = [&] { return pickerShown() && !root->presentedViewController()->isBeingPresented(); };
    auto pickerGone = [&] { return !pickerShown(); };
    app->composeButtonLongPressed(nullptr);
    ASSERT_TRUE(spinUntil(pickerUp));
    // The requested style is a popover even though the content is wrapped in a navigation
    // controller; the style describes the request, not how it looks in a compact width.
    EXPECT_EQ(root->presentedViewController()->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
    ASSERT_TRUE(std::dynamic_pointer_cast<tv::TVNavigationController>(root->presentedViewController()))
        << "full screen in a compact width, with a bar";

    app->composeButtonClicked(nullptr);
    EXPECT_TRUE(spinUntil(pickerGone)) << "tapping compose over the picker only closes it";
    // Waiting for the picker to go is not enough to show that no card follows. The extra turns
    // give a late card the time to appear before the check.
    spin(50ms);
    EXPECT_FALSE(app->isComposeWindowActive());

    app->composeButtonLongPressed(nullptr);
    ASSERT_TRUE(spinUntil(pickerUp));
    pickerShown()->cancel();
    EXPECT_TRUE(spinUntil(pickerGone));
    spin(50ms);
    EXPECT_FALSE(app->isComposeWindowActive()) << "cancel opens nothing";

    app->composeButtonLongPressed(nullptr);
    ASSERT_TRUE(spinUntil(pickerUp));
    // Kept in a local because pickerShown() gives null as soon as the picker has closed.
    auto picker = pickerShown();
    // Row 0 of section 0 is the entry for a new message and not a stored draft, so this works
    // without any drafts having been saved.
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), tv::TVIndexPath::indexPathForRowInSection(0, 0));
    EXPECT_TRUE(spinUntil(pickerGone));
    // Waited for separately from the picker's end, since the card may come up only in a later
    // turn.
    ASSERT_TRUE(spinUntil([&] { return activeCard() != nullptr; }));
    auto card = activeCard();
    ASSERT_TRUE(card) << "the new-message row opens an empty composition";
    auto context = card->_mailComposeController()->compositionContext();
    EXPECT_TRUE(context->toRecipients.empty());
    EXPECT_TRUE(context->showKeyboardImmediately);
}

// The compose item lives below the shell and reaches the application only
// through its services: made while none are installed, it holds no target
// and neither its tap nor its long press opens anything; made once the shell
// has installed them, its long press opens the previous drafts and its tap a
// new message.
TEST_F(ComposeAppTest, TheComposeItemReachesTheApplicationOnlyThroughItsServices) {
    auto root = app->rootViewController();
    MailAppServices::setShared(nullptr);
    auto lone = ComposeButtonItem::composeButtonItem();
    EXPECT_FALSE(lone->longPressTarget());
    // The action is called directly with the item as its sender, as a recognised long press would,
    // so no touches have to be simulated.
    lone->longPressAction()(lone);
    lone->press();
    spin(50ms);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(app->isComposeWindowActive());

    registerMailModelServices();
    // The target is settled when the item is made. Installing the services afterwards does not
    // give one to an item that began without, so such an item has to be made again.
    lone->longPressAction()(lone);
    spin(50ms);
    EXPECT_FALSE(root->presentedViewController()) << "its long press belongs to no application";

    auto item = ComposeButtonItem::composeButtonItem();
    EXPECT_EQ(item->longPressTarget(), app);
    item->longPressAction()(item);
    // A tap closes the drafts only once their presentation has ended.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            auto shown = root->presentedViewController();
            return shown != nullptr && !shown->isBeingPresented();
        },
        5s));
    // The same tap has two meanings: over the previous drafts it only closes them, and the next
    // tap, with nothing presented, opens a new message. The check between the two presses shows
    // that the first did not do both.
    item->press();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return root->presentedViewController() == nullptr; }, 5s))
        << "a tap over the previous drafts closes them";
    EXPECT_FALSE(app->isComposeWindowActive());
    item->press();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return activeCard() != nullptr; }, 5s));
    app->dismissAnyModalViewControllerOrPopoverAnimated(false);
    spin(50ms);
}

TEST_F(ComposeAppTest, ResumingOverAnActiveCardWithdrawsItAndShowsTheNewOneLater) {
    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("gil@x.example", "First"), true,
                                                                   std::nullopt, nullptr);
    spin(50ms);
    auto first = activeCard();
    ASSERT_TRUE(first);
    app->resumeComposeWithCompositionContextAnimated(contextTo("hal@x.example", "Second"), true);
    // The two waits put bounds on the delay: at about 300 ms the old card is gone and no card is
    // active, and at about 800 ms in all the new one is up. Changing the delay to below 300 ms or
    // beyond 800 ms breaks one of the checks.
    spin(300ms);
    EXPECT_FALSE(app->isComposeWindowActive()) << "withdrawn, the new card not yet shown";
    spin(500ms);
    auto second = activeCard();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->_mailComposeController()->subject(), "Second");
}

TEST_F(ComposeAppTest, ClosingAComposeCardSavesItAsADraft) {
    app->showComposeWithContextAnimatedInitialTitleCompletionBlock(contextTo("ivy@x.example", "Unsent"), true,
                                                                   std::nullopt, nullptr);
    spin(50ms);
    auto card = activeCard();
    ASSERT_TRUE(card);
    auto local = mail::LocalAccount::localAccount();
    ASSERT_TRUE(local);
    // Counts the undeleted messages in the local account's drafts mailbox. The count is read
    // afresh on each call, so calling it before and after gives the difference made by one closed
    // card.
    auto draftCount = [&] { return local->library()->nonDeletedCountForMailbox(*local->draftsMailboxUid()); };
    // The drafts already present are counted first, so the test depends on the increase and not on
    // an empty mailbox.
    const auto before = draftCount();
    // As a person closes it: in the overview, which tells the delegate and
    // lets the card go.
    auto& scene = *app->sceneController;
    scene.withdrawActiveViewControllerAnimated(false);
    // Positions in the view run one ahead of actorItems(): with a single card size() is 1, and
    // closing index 1 empties the list. An index counted from the list alone would miss the card
    // by one.
    scene.tiltedTabViewCloseItemAtIndex(*scene.tiltedTabView(), scene.actorItems().size());
    EXPECT_TRUE(scene.actorItems().empty());
    EXPECT_EQ(card->resolution(), compose::MFComposeResolutionSaveDraft);
    ASSERT_TRUE(backgroundJobsEnd()); // drafts are saved by jobs of the shared job queue
    EXPECT_EQ(draftCount(), before + 1) << "the draft is stored, once, when its save has ended";
}

// Does without the fixture because it needs two application objects one after the other, each
// created and released at a chosen moment, to play the part of a restart.
TEST(ComposeAutosaveIdentifierTest, TheLastAutosaveIdentifierIsRememberedAcrossARestart) {
    runloop::RunLoop::setMainThread();
    // Compose cases earlier in the process may have left an autosave behind.
    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey("LastAutosaveIdentifier");
    {
        auto app = MailAppController::create();
        EXPECT_FALSE(app->lastAutosaveIdentifier());
        app->setLastAutosaveIdentifier(std::string("A1B2-draft"));
        // Cleared before the block ends, so that no shared reference to the first application
        // remains when its local pointer goes.
        tv::TVApplication::setSharedApplication(nullptr);
    }
    // Drops the defaults held in the process, so that the value read next has to come from
    // storage. Without this, a value kept only in memory would pass the check.
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
    gnd::GndUserDefaults fresh("com.corvex.quillon");
    EXPECT_EQ(fresh.stringForKey("LastAutosaveIdentifier"), "A1B2-draft") << "written to disk at once";
    auto app = MailAppController::create();
    EXPECT_EQ(app->lastAutosaveIdentifier(), "A1B2-draft");
    // Storing no identifier removes the key altogether, which the last check tests with
    // hasValueForKey. An empty string left behind would be a value and would fail it.
    app->setLastAutosaveIdentifier(std::nullopt);
    tv::TVApplication::setSharedApplication(nullptr);
    app.reset();
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
    EXPECT_FALSE(gnd::GndUserDefaults("com.corvex.quillon").hasValueForKey("LastAutosaveIdentifier"));
}

TEST(ComposeResurrectionTest, AStaleAutosaveOfADirtyCardIsRenewedFirst) {
    runloop::RunLoop::setMainThread();
    ComposeNavigationController::setHostedInMailApplication(true);
    auto card = ComposeNavigationController::initWithComposition(contextTo("ed@x.example", "Hi"));
    ASSERT_TRUE(card);
    // The time is a parameter, so the ages used below can be made up by adding seconds and the
    // test never has to wait.
    auto clean = MFResurrectionIdentifierForComposeCard(*card, std::chrono::system_clock::now());
    EXPECT_FALSE(clean) << "a clean card never autosaved has no identifier and is not saved";
    EXPECT_FALSE(card->lastAutosaveDate());

    card->_mailComposeController()->setSubject("first");
    std::string saved;
    // The handler has to run before the call returns, since the identifier is asserted in the next
    // statement without a turn of the run loop.
    card->autosaveWithHandler([&](const std::string& id) { saved = id; });
    ASSERT_FALSE(saved.empty());
    auto savedAt = *card->lastAutosaveDate();
    EXPECT_TRUE(card->autosaveIsValid());
    // Age alone does not matter: at 60 s the autosave still matches the composition, so its
    // identifier is returned without a new save.
    EXPECT_EQ(MFResurrectionIdentifierForComposeCard(*card, savedAt + 60s), saved) << "a valid autosave is used as is";

    card->_mailComposeController()->setSubject("second"); // the autosave no longer matches
    EXPECT_FALSE(card->autosaveIsValid());
    struct Case { std::chrono::seconds age; bool resaved; };
    // The autosave no longer matches in either row, and now its age decides: at 3 s it is left
    // alone and its date stays, at 6 s it is written again and the date changes. The limit lies
    // somewhere between. The older case has to come last, because its save makes the autosave
    // match again.
    for (const auto& c : {Case{3s, false}, Case{6s, true}}) {
        auto before = *card->lastAutosaveDate();
        auto id = MFResurrectionIdentifierForComposeCard(*card, before + c.age);
        EXPECT_EQ(id, saved) << "the identifier of a composition stays the same";
        EXPECT_EQ(*card->lastAutosaveDate() != before, c.resaved) << c.age.count() << " s old";
    }
    auto stored = compose::PDAutosave::autosave().autosavedContextWithIdentifier(saved);
    ASSERT_TRUE(stored);
    // Reading the stored composition back shows that the renewed save replaced the contents under
    // the old identifier and did not just move its date.
    EXPECT_EQ(stored->subject, "second");
}

TEST(ComposeCardWidthTest, WidthsByIdiomSizeClassAndColumns) {
    using tv::TVUserInterfaceIdiom;
    using SC = tv::TVUserInterfaceSizeClass;
    struct Case { const char* what; MFCardWidthInputs in; double width; };
    // Three tablet rows show a deduction: 1194 - 375 = 819 with all columns shown, 1366 - 60 =
    // 1306 full screen, and 700 - 60 = 640 in a split. A width of 834 is used whole. The compact
    // tablet and the other idiom also state all columns and 375, yet keep their full width, so the
    // columns count only for a tablet of regular size class.
    const std::vector<Case> cases = {
        {"phone, regular", {TVUserInterfaceIdiom::Phone, SC::Regular, 896, 896, false, 0, 896, 896}, 523},
        {"phone, compact", {TVUserInterfaceIdiom::Phone, SC::Compact, 390, 390, false, 0, 390, 390}, 390},
        {"other idiom", {TVUserInterfaceIdiom::Unspecified, SC::Regular, 1500, 1500, true, 375, 1500, 1500}, 1500},
        {"tablet, all columns", {TVUserInterfaceIdiom::Pad, SC::Regular, 1194, 1194, true, 375, 1194, 1194}, 819},
        {"tablet full screen, wide", {TVUserInterfaceIdiom::Pad, SC::Regular, 1366, 1366, false, 375, 1366, 1366}, 1306},
        {"tablet full screen, medium", {TVUserInterfaceIdiom::Pad, SC::Regular, 834, 834, false, 375, 834, 834}, 834},
        {"tablet split, narrow", {TVUserInterfaceIdiom::Pad, SC::Regular, 700, 700, false, 375, 1366, 700}, 640},
        {"tablet compact", {TVUserInterfaceIdiom::Pad, SC::Compact, 1366, 1366, true, 375, 1366, 1366}, 1366},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(MFPreferredCardWidth(c.in), c.width) << c.what;
}

TEST(ComposeNavigationBarTest, TheGrabberAndBarButtonsFollowDockingHighlightAndSubtitle) {
    runloop::RunLoop::setMainThread();
    auto bar = MFComposeNavigationBar::initWithFrame(tv::TVRect(0, 0, 390, 44));
    auto grabber = bar->grabber();
    ASSERT_TRUE(grabber);
    // The grabber is centred: (390 - 36) / 2 = 177. Its corner radius of 2.5 is half its height of
    // 5, which rounds the ends completely.
    EXPECT_EQ(grabber->frame(), tv::TVRect(177, 5, 36, 5));
    EXPECT_DOUBLE_EQ(grabber->cornerRadius(), 2.5) << "a rounded bar";
    // The button is given a custom view because it is that view's alpha which shows whether the
    // bar has hidden its buttons.
    auto button = tv::TVBarButtonItem::itemWithCustomView(std::make_shared<tv::TVView>());
    auto item = std::make_shared<tv::TVNavigationItem>("New Message");
    item->setLeftBarButtonItem(button);
    bar->setItemsAnimated({item}, false);
    // Asks for a layout and carries it out at once, so the values below can be read without
    // turning the run loop.
    bar->setNeedsLayout();
    bar->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0.15);
    EXPECT_DOUBLE_EQ(button->customView()->alpha(), 1);

    bar->_setGrabberHighlightedAnimated(true, false);
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0.3);
    // Animated or not, the final alpha can be read immediately after the call; the checks here and
    // for docking rely on that.
    bar->_setGrabberHighlightedAnimated(false, true);
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0.15);

    bar->setDockedAnimated(true, true);
    EXPECT_TRUE(bar->isDocked());
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0);
    EXPECT_DOUBLE_EQ(button->customView()->alpha(), 0) << "bar buttons hidden while withdrawn";
    bar->_setGrabberHighlightedAnimated(true, false);
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0) << "no highlight while docked";
    bar->setDockedAnimated(false, false);
    // The bar returns to the resting 0.15 and not to 0.3: a highlight asked for while docked is
    // dropped, not remembered for later.
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0.15);

    auto title = std::make_shared<MFComposeTitleView>();
    title->setSubtitle("to Ann");
    item->setTitleView(title);
    // The title view is set on an item that is already in the bar, and its subtitle is taken into
    // account at the next layout, so one is forced here. From then on the grabber stays hidden,
    // and a highlight cannot bring it back.
    bar->setNeedsLayout();
    bar->layoutIfNeeded();
    EXPECT_TRUE(bar->isGrabberHidden());
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0);
    bar->_setGrabberHighlightedAnimated(true, false);
    EXPECT_DOUBLE_EQ(grabber->alpha(), 0);
}

TEST(ComposeCardTest, InsideTheMailApplicationTheCardDocksWhenWithdrawn) {
    runloop::RunLoop::setMainThread();
    ComposeNavigationController::setHostedInMailApplication(true);
    auto card = ComposeNavigationController::initWithComposition(contextTo("fay@x.example", "Hello"));
    ASSERT_TRUE(card);
    ASSERT_TRUE(std::dynamic_pointer_cast<MFComposeNavigationBar>(card->navigationBar()));
    // The card is its own delegate. The cast turns the card's address into that of its delegate
    // base, which may lie elsewhere in the object, so that equal pointers are compared.
    EXPECT_EQ(card->delegate().get(), static_cast<tv::TVNavigationControllerDelegate*>(card.get()));
    EXPECT_EQ(card->viewControllers().size(), 1u);
    card->loadViewIfNeeded();
    // Docking and scrolling to the top change in opposite directions: a withdrawn card has a
    // docked bar and no longer answers to scrolling to the top, and becoming active again undoes
    // both.
    card->prepareToBeWithdrawnAsActiveSceneActor();
    EXPECT_TRUE(card->isTopBarDocked());
    EXPECT_FALSE(card->_mailComposeView()->scrollsToTop());
    card->willBecomeActiveSceneActor();
    EXPECT_FALSE(card->isTopBarDocked());
    EXPECT_TRUE(card->_mailComposeView()->scrollsToTop());
    EXPECT_EQ(card->withdrawalGestureExclusionRects()->size(), 2u);
    // An unknown attachment gives the zero rectangle, so a caller has to treat that as "not found"
    // and not as a position.
    EXPECT_EQ(card->frameForAttachmentWithIdentifier("none"), tv::TVRectZero);
}

TEST(ComposeButtonItemTest, TheLongPressRecognizerIsMadeOnceAndFollowsTheEnabledFlag) {
    auto item = std::make_shared<LongPressableButtonItem>();
    EXPECT_TRUE(item->isLongPressEnabled());
    int presses = 0;
    // The two actions add 1 and 10, so the count would tell which of them had run. The second call
    // replaces the action but keeps the recognizer, so nothing is attached twice.
    item->setLongPressTargetAction(nullptr, [&](const std::shared_ptr<tv::TVBarButtonItem>&) { ++presses; });
    auto recognizer = item->longPressGestureRecognizer();
    ASSERT_TRUE(recognizer);
    item->setLongPressTargetAction(nullptr, [&](const std::shared_ptr<tv::TVBarButtonItem>&) { presses += 10; });
    EXPECT_EQ(item->longPressGestureRecognizer(), recognizer) << "made on the first call only";
    EXPECT_EQ(item->gestureRecognizers().size(), 1u);
    item->setLongPressEnabled(false);
    EXPECT_FALSE(recognizer->isEnabled());
    item->setLongPressEnabled(true);
    EXPECT_TRUE(recognizer->isEnabled());
    // The handler is called by hand with a recognizer that has seen no touches. It must look at
    // the recognizer's state before it acts, and the count therefore stays at 0.
    item->longPressGestureRecognized(*recognizer); // still Possible: not a recognised press
    EXPECT_EQ(presses, 0);
}

// The application's compose item sits in the toolbars of screens the
// application holds: it must not hold the application in return.
TEST(ComposeButtonItemTest, TheComposeItemDoesNotKeepTheApplication) {
    runloop::RunLoop::setMainThread();
    auto app = MailAppController::create();
    auto item = ComposeButtonItem::composeButtonItem();
    EXPECT_EQ(item->longPressTarget(), app);
    // The weak pointer sees whether the item keeps the application alive. After both other
    // references are dropped it must have expired, and the item's target then reads as null
    // instead of dangling.
    std::weak_ptr<MailAppController> weak = app;
    tv::TVApplication::setSharedApplication(nullptr);
    app.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(item->longPressTarget());
}

// --- Remote compose view ---------------------------------------------------------

class Host : public MFMailComposeRemoteHostProxy {
public:
    void serviceCompositionFinishedWithResultError(compose::MFMailComposeResult result,
                                                   const prim::Ref<prim::Error>&) override {
        results.push_back(result);
    }
    // The completion is deliberately not called. A send that is put before this host stays
    // undecided, which is how a test can tell that the question was passed on and not answered on
    // the host's behalf.
    void serviceCompositionRequestsSendWithBodyRecipientsCompletion(const std::string&, const std::vector<std::string>&,
                                                                    std::function<void(bool)>) override {
        ++vettingRequests;
    }
    void bodyFinishedDrawing() override { ++drawn; }
    std::vector<compose::MFMailComposeResult> results;
    int vettingRequests = 0;
    int drawn = 0;
};

class RemoteComposeTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // Outside the mail application a card uses the platform's own navigation bar, so the flag
        // is set before the controller, and with it the card, is made.
        ComposeNavigationController::setHostedInMailApplication(false);
        controller = std::make_shared<ComposeServiceRemoteViewController>();
        controller->initWithNibNameBundle();
        host = std::make_shared<Host>();
        // There is no connection behind this host, so nothing about its identity can be looked up.
        // A test that needs a known peer sets the host again with a real connection.
        controller->setRemoteHost(host, nullptr);
        recorded.clear();
        // Catches the donated interactions in place of the system and reports success at once. The
        // function holds a pointer to this fixture, so it must not stay installed after the test.
        MFSetInteractionRecorder([this](const MFShareInteraction& i, auto done) {
            recorded.push_back(i);
            done(true, nullptr);
        });
    }
    void TearDown() override {
        // Removes the recorder that refers to this fixture, and puts the hosted flag back for
        // tests that do not set it.
        MFSetInteractionRecorder(nullptr);
        ComposeNavigationController::setHostedInMailApplication(true);
    }
    std::shared_ptr<compose::MFMailComposeController> composeController() {
        return controller->composeNavigationController()->_mailComposeController();
    }
    // Hands the pending values over and waits for the reply. The reply must not come within the
    // call itself, and it writes to a local of this function, so the wait also keeps that local
    // alive until the reply has run.
    void commit() {
        bool replied = false;
        controller->commitCompositionValuesWithReply([&] { replied = true; });
        EXPECT_FALSE(replied) << "the reply waits for the next turn";
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return replied; }, 2s));
    }
    std::shared_ptr<ComposeServiceRemoteViewController> controller;
    std::shared_ptr<Host> host;
    std::vector<MFShareInteraction> recorded;
};

TEST_F(RemoteComposeTest, TheCardUsesThePlatformBarAndEditsItsView) {
    auto card = controller->composeNavigationController();
    ASSERT_TRUE(card);
    EXPECT_EQ(std::dynamic_pointer_cast<MFComposeNavigationBar>(card->navigationBar()), nullptr);
    EXPECT_EQ(card->_mailComposeController()->options(), compose::MFMailComposeControllerOptionRemote);
    EXPECT_EQ(card->_mailComposeController()->compositionContext()->composeType(), compose::MFMailComposeTypeRemote);
    controller->loadViewIfNeeded();
    EXPECT_TRUE(card->_mailComposeView()->isForEditing());
    // Posted twice in a row, because the view may announce a draw more than once while the host
    // wants to hear only of the first.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFMailComposeViewFirstDraw);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFMailComposeViewFirstDraw);
    EXPECT_EQ(host->drawn, 1) << "the first draw is reported once";
}

TEST_F(RemoteComposeTest, ValuesAreCheckedOneByOne) {
    // Each value has its own fault or merit, and a bad one spoils only its own field. The To list
    // holds a number and is dropped whole, its good address included, while the Cc list beside it
    // is taken over.
    controller->setCompositionValues(prim::dict({
        {compose::MFMailCompositionValuesToRecipients, prim::array({"ann@x.example", int64_t(5)})},
        {compose::MFMailCompositionValuesCcRecipients, prim::array({"bo@x.example"})},
        {compose::MFMailCompositionValuesSubject, "Line\r\nBcc: evil@x.example"},
        {compose::MFMailCompositionValuesPreferredSendingEmailAddress, "nobody@nowhere.example"},
        {compose::MFMailCompositionValuesBody, "text"},
        {compose::MFMailCompositionValuesCaretPosition, "not a number"},
    }));
    auto pending = controller->compositionContext();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->toRecipients.empty()) << "an array with a non-string is ignored as a whole";
    EXPECT_EQ(pending->ccRecipients, std::vector<std::string>{"bo@x.example"});
    // The subject was given with a line break followed by what looks like a Bcc header. No newline
    // may remain in it, so the text cannot run on into a header of its own.
    EXPECT_EQ(pending->subject.find('\n'), std::string::npos) << "a host cannot add header lines";
    EXPECT_FALSE(pending->sendingAddress) << "an address no account has is not used";
    EXPECT_TRUE(pending->usingDefaultAccount);
    EXPECT_TRUE(pending->messageBody.empty()) << "a body counts only with its HTML flag";
    EXPECT_EQ(pending->caretPosition, 0u);

    commit();
    // The pending context leaves the controller with the commit. Values set afterwards start a new
    // one and do not alter the composition already handed over.
    EXPECT_FALSE(controller->compositionContext()) << "the compose controller owns it now";
    EXPECT_EQ(composeController()->compositionContext()->ccRecipients, std::vector<std::string>{"bo@x.example"});
}

TEST_F(RemoteComposeTest, AnAutosaveIdentifierWinsOverTheFieldsButTheCaretApplies) {
    controller->setCompositionValues(prim::dict({
        {compose::MFMailCompositionValuesAutosaveIdentifier, "saved-1"},
        {compose::MFMailCompositionValuesSubject, "ignored"},
        {compose::MFMailCompositionValuesCaretPosition, uint64_t(7)},
    }));
    auto pending = controller->compositionContext();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->autosaveIdentifier(), "saved-1");
    EXPECT_EQ(pending->subject, "");
    EXPECT_EQ(pending->caretPosition, 7u);
}

TEST_F(RemoteComposeTest, CommittingNothingOnlyReplies) {
    auto before = composeController()->compositionContext();
    commit();
    // The very same context object must still be in place, so a commit without pending values does
    // not replace the composition by an empty one.
    EXPECT_EQ(composeController()->compositionContext(), before);
}

TEST_F(RemoteComposeTest, AttachmentsAreMappedAndOnlyMappedFramesAnswered) {
    MFAttachmentPlaceholder p{"photo.jpg", "image/jpeg", "cid-photo", 2048};
    controller->addAttachmentWithPlaceholderData(p.serializedRepresentation());
    controller->addAttachmentWithPlaceholderData({'j', 'u', 'n', 'k'});
    controller->addAttachmentWithDataMimeTypeFileName({1, 2, 3}, "text/plain", "a.txt", "cid-text");
    auto pending = controller->compositionContext();
    ASSERT_TRUE(pending) << "an attachment starts a context";
    // Three calls leave two attachments: the placeholder and the text file. The four junk bytes
    // cannot be read as a placeholder and leave neither an attachment nor an entry in the
    // identifier map.
    ASSERT_EQ(pending->attachments.size(), 2u) << "unreadable placeholder data are dropped";
    EXPECT_TRUE(pending->attachments[0].isPlaceholder);
    EXPECT_EQ(pending->attachments[0].fileName, "photo.jpg");
    EXPECT_EQ(controller->attachmentIdentifiersMap().size(), 2u);

    prim::Ref<prim::Dictionary> frames;
    // The answer is given within a background task, which ends with it.
    const size_t openBefore = tv::TVOpenBackgroundTaskCount();
    size_t openAtReply = 0;
    controller->framesForAttachmentsWithIdentifiersWithReply(prim::array({"cid-photo", "cid-unknown"}),
                                                             [&](const prim::Ref<prim::Dictionary>& f) {
                                                                 frames = f;
                                                                 openAtReply = tv::TVOpenBackgroundTaskCount();
                                                             });
    EXPECT_EQ(openAtReply, openBefore + 1);
    EXPECT_EQ(tv::TVOpenBackgroundTaskCount(), openBefore);
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->contains("cid-photo"));
    // An identifier that was not mapped is simply absent from the answer, so a caller must look
    // for the key and not expect an entry for each identifier it sent.
    EXPECT_FALSE(frames->contains("cid-unknown"));
    bool called = false;
    // One entry that is not a string refuses the whole request, although "cid-photo" is known. The
    // reply still comes, with a null dictionary, so the caller is not left waiting.
    controller->framesForAttachmentsWithIdentifiersWithReply(prim::array({"cid-photo", int64_t(1)}),
                                                             [&](const prim::Ref<prim::Dictionary>& f) {
                                                                 called = true;
                                                                 EXPECT_FALSE(f);
                                                             });
    EXPECT_TRUE(called);
    EXPECT_EQ(tv::TVOpenBackgroundTaskCount(), openBefore) << "a refused request ends its task too";
}

// The autosave a host asks for runs within a background task that ends once
// the host has its identifier.
TEST_F(RemoteComposeTest, AnAutosaveRepliesWithinABackgroundTask) {
    const size_t openBefore = tv::TVOpenBackgroundTaskCount();
    // Empty until the reply comes, so the wait can tell "not yet answered" from any count,
    // including zero.
    std::optional<size_t> openAtReply;
    controller->autosaveWithReply([&](const std::string&) { openAtReply = tv::TVOpenBackgroundTaskCount(); });
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return openAtReply.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*openAtReply, openBefore + 1);
    EXPECT_EQ(tv::TVOpenBackgroundTaskCount(), openBefore);
}

TEST_F(RemoteComposeTest, AHostWithoutTheVettingEntitlementCannotHoldASendBack) {
    bool allowed = false;
    // The fixture set the host without a connection, so it cannot show an entitlement. The send is
    // allowed immediately, before the call returns, and the host has no part in the decision.
    controller->mailComposeControllerShouldSendMailToRecipientsCompletion(*composeController(), "body", {"ann@x.example"},
                                                                          [&](bool ok) { allowed = ok; });
    EXPECT_TRUE(allowed);
    EXPECT_EQ(host->vettingRequests, 0) << "no connection, no entitlement: the host is not asked";
    EXPECT_FALSE(controller->hostHasRecipientVettingEntitlement());
}

TEST_F(RemoteComposeTest, ASentShareIsRecordedOnlyWithADonationContext) {
    controller->setCompositionValues(prim::dict({{compose::MFMailCompositionValuesAutosaveIdentifier, "saved-2"}}));
    commit();
    // The host is told of the result although nothing is recorded: reporting to the host and
    // donating the share are separate, and only the second depends on the donation context.
    controller->mailComposeControllerDidFinishWithResultError(*composeController(), compose::MFMailComposeResultSent, nullptr);
    EXPECT_TRUE(recorded.empty()) << "a recovered autosave is no share";
    ASSERT_EQ(host->results.size(), 1u);

    controller->setCompositionValues(prim::dict({
        {compose::MFMailCompositionValuesToRecipients, prim::array({"ann@x.example"})},
        {MFMailCompositionValuesContentText, prim::array({"hello"})},
        {MFMailCompositionValuesContentURLs, prim::array({"https://x.example/a"})},
    }));
    commit();
    // A cancelled composition records nothing but does not use up the donation context either; the
    // sent result that follows still finds it.
    controller->mailComposeControllerDidFinishWithResultError(*composeController(), compose::MFMailComposeResultCancelled,
                                                              nullptr);
    EXPECT_TRUE(recorded.empty()) << "only a sent composition";
    controller->mailComposeControllerDidFinishWithResultError(*composeController(), compose::MFMailComposeResultSent, nullptr);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].targetBundleIdentifier, "TVActivityTypeMail");
    ASSERT_EQ(recorded[0].recipients.size(), 1u);
    EXPECT_EQ(recorded[0].recipients[0].identifier, "ann@x.example");
    // The content text comes first and the URL second, one attachment for each, and the checks on
    // their types rely on that order.
    ASSERT_EQ(recorded[0].attachments.size(), 2u);
    EXPECT_EQ(recorded[0].attachments[0].type, "public.plain-text");
    EXPECT_EQ(recorded[0].attachments[1].type, "public.url");
    EXPECT_EQ(host->results.back(), compose::MFMailComposeResultSent);
}

TEST_F(RemoteComposeTest, TheVettingEntitlementIsTheRealPeersNotWhatTheHostSays) {
    // This test program is the host: the policy entitles its executable.
    auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
    auto policy = prim::dict({{exe, prim::dict({{"BundleIdentifier", "com.example.notes"},
                                                {"Entitlements", prim::dict({{kMailRecipientVettingEntitlement, true}})}})}});
    auto path = paths::resolve("System/Library/Security/entitlements.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(prim::writePlistFile(path, *policy, prim::PlistFormat::XML, 0644).ok());

    // The process identifier makes the service name unique, so runs at the same time do not meet
    // each other's listener.
    std::string name = "com.corvex.quillon.test.compose." + std::to_string(::getpid());
    auto queue = dispatch::Queue::create("service");
    // The listener's handler fills this from the service queue while the test reads it, hence the
    // mutex. It is held by a shared pointer copied into the handler, so it lives as long as either
    // side needs it.
    struct Slot { std::mutex mu; hopwire::ConnectionPtr connection; };
    auto slot = std::make_shared<Slot>();
    auto listener = hopwire::Listener::create(name, queue);
    ASSERT_TRUE(listener);
    listener->setEventHandler([slot](const hopwire::ListenerEvent& e) {
        if (!e.connection) return;
        e.connection->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
        // The accepted connection gets its handler and is resumed before it is stored, so the
        // waiting test never picks up one that has not been started.
        e.connection->resume();
        std::lock_guard lock(slot->mu);
        slot->connection = e.connection;
    });
    listener->resume();
    auto client = hopwire::Connection::createForService(name, dispatch::Queue::create("client"));
    client->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    client->resume();
    client->send(hopwire::Dictionary::make());
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard lock(slot->mu);
        return slot->connection != nullptr;
    }, 20s));
    hopwire::ConnectionPtr peer;
    {
        std::lock_guard lock(slot->mu);
        peer = slot->connection;
    }
    // Replaces the connectionless host of the fixture. From here on the bundle identifier and the
    // entitlement come from the policy entry of the peer's executable, not from anything the host
    // passes in.
    controller->setRemoteHost(host, peer);
    EXPECT_TRUE(controller->hostHasRecipientVettingEntitlement());
    EXPECT_EQ(controller->hostBundleIdentifier(), "com.example.notes");
    bool answered = false;
    controller->mailComposeControllerShouldSendMailToRecipientsCompletion(*composeController(), "body", {"ann@x.example"},
                                                                          [&](bool) { answered = true; });
    EXPECT_EQ(host->vettingRequests, 1) << "the entitled host decides";
    // Host counts the request and keeps silent, so an answer here would mean that the controller
    // had decided without it.
    EXPECT_FALSE(answered);

    // A policy that names the entitlement with a non-boolean value entitles nothing.
    auto weak = prim::dict({{exe, prim::dict({{"Entitlements", prim::dict({{kMailRecipientVettingEntitlement, "true"}})}})}});
    ASSERT_TRUE(prim::writePlistFile(path, *weak, prim::PlistFormat::XML, 0644).ok());
    // The host and its connection are unchanged and only the policy on disk differs, so the answer
    // must be looked up anew for each question and not kept from the first. The string "true" does
    // not pass for the boolean.
    EXPECT_FALSE(controller->hostHasRecipientVettingEntitlement());
    client->cancel();
    peer->cancel();
    listener->cancel();
}

} // namespace
} // namespace tessel::quillon
