// The scene controller: presenting, activating, withdrawing and dismissing
// cards, the shelf, command-M, purging (timer, depth, memory warning),
// saving and restoring the card set, and the overview's data source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/content/mf_internal_settings_cache.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/tv_view_animation.h"
#include "platform/touchviews/tv_window_rotation.h"

namespace tessel::quillon {
namespace {

// A card that writes down each scene callback in the order it comes, so tests can compare whole
// sequences. Its name is what the delegate builds resurrection identifiers from, and its
// identification string, such as "Card A", is what ends up in the saved card set.
class Card : public tv::TVViewController, public MFApplicationSceneActor {
public:
    explicit Card(std::string name) : name(std::move(name)) {}
    std::string className() const override { return "Card"; }
    std::optional<std::string> localizedIdentificationString() const override { return "Card " + name; }
    void prepareToBeWithdrawnAsActiveSceneActor() override { events.push_back("prepare-withdraw"); }
    void wasWithdrawnAsActiveSceneActor() override { events.push_back("withdrawn"); }
    void willBecomeActiveSceneActor() override { events.push_back("will-activate"); }
    void didBecomeActiveSceneActor() override { events.push_back("did-activate"); }
    void prepareToBePurged() override { events.push_back("purge"); }
    void didResurrectWithResurrectionIdentifier(const std::string& id) override { events.push_back("resurrect " + id); }
    std::string name;
    std::vector<std::string> events;
};
using CardPtr = std::shared_ptr<Card>;

// A restoration store held in memory. Tests put a dictionary in to play the previous launch, read
// back what the scene wrote, and use the save counter to tell whether a flush wrote at all.
class MemoryStore : public MFSceneRestorationStore {
public:
    prim::Ref<prim::Dictionary> dictionary;
    int saves = 0;
    prim::Ref<prim::Dictionary> sceneRestorationDictionary() override { return dictionary; }
    void setSceneRestorationDictionary(const prim::Ref<prim::Dictionary>& d) override { dictionary = d; }
    void save() override { ++saves; }
};

// The delegate logs the scene's notices as short strings and steers purging through its public
// fields. Identifiers make a round trip: purging card "A" yields "id-A", and resurrecting "id-A"
// makes a new Card named "A", with an empty event list of its own.
class RecordingDelegate : public MFApplicationSceneDelegate {
public:
    bool supportsPurging = true;
    std::vector<std::string> events;
    std::set<std::string> withoutIdentifier, vetoed;
    prim::Ref<prim::Error> flushError;
    int flushes = 0;

    // Anything that isn't a Card reads as "primary", a null controller included.
    static std::string nameOf(const tv::TVViewControllerPtr& vc) {
        auto card = std::dynamic_pointer_cast<Card>(vc);
        return card ? card->name : "primary";
    }
    void applicationSceneControllerDidMakeViewControllerActive(MFApplicationSceneController&,
                                                               const tv::TVViewControllerPtr& vc) override {
        events.push_back("active " + nameOf(vc));
    }
    void applicationSceneControllerDidWithdrawActiveViewController(MFApplicationSceneController&,
                                                                   const tv::TVViewControllerPtr& vc) override {
        events.push_back("withdrawn " + nameOf(vc));
    }
    void applicationSceneControllerDidCloseViewController(MFApplicationSceneController&,
                                                          const tv::TVViewControllerPtr& vc) override {
        events.push_back("closed " + nameOf(vc));
    }
    void applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController&, const std::optional<std::string>& id) override {
        events.push_back("closed purged " + id.value_or("none"));
    }
    void applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(
        MFApplicationSceneController&, const prim::Ref<prim::Error>& error) override {
        ++flushes;
        // Each flush overwrites the error, so this holds the outcome of the latest one and is null
        // again after a flush without error.
        flushError = error;
    }
    bool supportsActorPurgingAndResurrection() const override { return supportsPurging; }
    // A vetoed card stays live even when the scene picks it for purging; the veto goes by name.
    bool shouldPurgeActorViewController(const tv::TVViewControllerPtr& vc) override { return !vetoed.count(nameOf(vc)); }
    std::optional<std::string> resurrectionIdentifierForPurgingActorViewController(
        const tv::TVViewControllerPtr& vc) override {
        auto name = nameOf(vc);
        // A card listed here can still be purged but has no identifier to come back by, which is
        // the case the save reports as an error.
        if (withoutIdentifier.count(name)) return std::nullopt;
        return "id-" + name;
    }
    void applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController&, const std::optional<std::string>& id) override {
        events.push_back("purged " + id.value_or("none"));
    }
    tv::TVViewControllerPtr actorViewControllerForResurrectionIdentifier(const std::string& id) override {
        events.push_back("resurrect " + id);
        // Only identifiers that begin with "id-" are known. The prefix is three characters long,
        // so "id-B" gives the name "B"; others get null, as for a card that can't be brought back.
        if (id.rfind("id-", 0) != 0) return nullptr;
        return std::make_shared<Card>(id.substr(3));
    }
    double applicationSceneControllerMessageListToolbarHeight(MFApplicationSceneController&) override { return 44; }
};

// Two separate clocks drive these tests: the stepped one moves animations, and the plain number
// below is the time the scene reads for purging. Neither follows real time, so a test decides how
// far each one goes. SetUp may be called again within a test to get a new scene, delegate and
// store, as a next launch would.
class SceneControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        primary = std::make_shared<tv::TVViewController>();
        scene = MFApplicationSceneController::initWithPrimaryViewController(primary);
        delegate = std::make_shared<RecordingDelegate>();
        scene->setSceneDelegate(delegate);
        store = std::make_shared<MemoryStore>();
        scene->setRestorationStore(store);
        // The scene reads the member through this block on every call, so assigning to clock in a
        // test moves the scene's time at once.
        scene->setClock([this] { return clock; });
        // The view is loaded and given its size before any card exists. The tests' coordinates,
        // such as the bottom edge at 844, depend on this frame.
        scene->loadViewIfNeeded();
        scene->view()->setFrame({0, 0, 390, 844});
    }
    // Runs the views' animations to their ends and the completions they post.
    void settle() { ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(kSettleSeconds)); }
    // Runs the main queue's pending blocks (saves, the second half of purges),
    // once the animations that lead to them have ended.
    void turn() {
        settle();
        // One pass may run a block that queues another, as a purge does with its second half.
        // Three short passes give such followers their turn.
        for (int i = 0; i < 3; ++i) runloop::RunLoop::main().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(5));
    }
    // Presents and then settles, so the card's callbacks and the delegate's notices have all
    // arrived when this returns. Tests that look at the animation on its way call the scene
    // directly instead.
    CardPtr present(const std::string& name, bool withdrawn = false) {
        auto card = std::make_shared<Card>(name);
        prim::Ref<prim::Dictionary> options;
        if (withdrawn) options = prim::dict({{kMFApplicationSceneOptionPresentWithdrawn, true}});
        scene->presentModalViewControllerAnimatedOptions(card, true, options);
        settle();
        return card;
    }
    // Lists the cards oldest first, the active one included, since it keeps its place in
    // actorItems. A live card shows its name and a purged one its identifier in parentheses, so
    // {"A", "(id-B)"} means A still has its controller and B doesn't. A purged card without an
    // identifier reads "(none)".
    std::vector<std::string> shelfNames() const {
        std::vector<std::string> out;
        for (const auto& item : scene->actorItems())
            out.push_back(item->isPurged() ? "(" + item->resurrectionIdentifier().value_or("none") + ")"
                                           : RecordingDelegate::nameOf(item->viewController()));
        return out;
    }

    // Longer than any of the scene's animations.
    static constexpr double kSettleSeconds = 2;
    // Declared before the scene, so it is destroyed after it and the scene never outlives the
    // stepped clock.
    tv::TVManualClockScope stepped;
    // In seconds. The starting value doesn't matter, as the tests only work with differences from
    // it.
    double clock = 1000;
    tv::TVViewControllerPtr primary;
    std::shared_ptr<MFApplicationSceneController> scene;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<MemoryStore> store;
};

// One scene goes through a whole life here: cards A, B and C are presented, withdrawn, and
// dismissed one by one, and at the end the scene must be back in the state it began in. Each block
// relies on the cards the previous one left.
TEST_F(SceneControllerTest, PresentingWithdrawsTheActiveCardIntoTheShelfAndDismissalsLeaveTheirWay) {
    EXPECT_EQ(scene->activeViewController(), primary);
    EXPECT_FALSE(scene->engageTapGesture()->isEnabled());
    auto a = present("A");
    EXPECT_EQ(scene->activeViewController(), a);
    EXPECT_EQ(a->parentViewController(), scene);
    EXPECT_TRUE(scene->isPrimaryViewProstrated());
    EXPECT_TRUE(scene->isPrimaryViewConstricted());
    EXPECT_DOUBLE_EQ(scene->primaryActorItem()->dimmingIntensity(), 0.2);

    // The second card sends the first to the shelf, the newest card in front.
    auto b = present("B");
    EXPECT_EQ(scene->activeViewController(), b);
    EXPECT_EQ(shelfNames(), (std::vector<std::string>{"A", "B"}));
    // The last two events come from presenting B, not from a call on A: activating a card
    // withdraws the one in front first.
    EXPECT_EQ(a->events, (std::vector<std::string>{"will-activate", "did-activate", "prepare-withdraw", "withdrawn"}));

    // Presented withdrawn: the active card stays; presenting again reuses its card.
    auto c = present("C", true);
    EXPECT_EQ(scene->activeViewController(), b);
    scene->presentModalViewControllerAnimated(c, false);
    // Still three items: the scene found C's existing card by its controller and activated it
    // instead of adding a fourth.
    EXPECT_EQ(scene->actorItems().size(), 3u);
    EXPECT_EQ(scene->activeViewController(), c);

    scene->withdrawActiveViewControllerAnimated(true);
    settle();
    EXPECT_EQ(scene->activeViewController(), primary);
    EXPECT_FALSE(scene->isPrimaryViewProstrated());
    EXPECT_DOUBLE_EQ(scene->primaryActorItem()->dimmingIntensity(), 0);
    // The event list is copied so that the second withdrawal can be shown to send no notice at
    // all.
    auto before = delegate->events;
    scene->withdrawActiveViewControllerAnimated(true); // none in front: nothing
    EXPECT_EQ(delegate->events, before);

    // Not a card: ignored.
    scene->dismissViewControllerAnimated(std::make_shared<Card>("X"), true);
    EXPECT_EQ(scene->actorItems().size(), 3u);

    // Each transition type given in the options is paired with the one the scene must report. An
    // unknown type such as "Other" falls back to the plain slide.
    struct Case {
        const char* type;
        MFApplicationSceneTransition expected;
    } cases[] = {{kMFApplicationSceneOptionTransitionTypeCrossfade, MFApplicationSceneTransition::Crossfade},
                 {kMFApplicationSceneOptionTransitionTypeSlideUp, MFApplicationSceneTransition::SlideUp},
                 {"Other", MFApplicationSceneTransition::Slide}};
    CardPtr cards[] = {a, b, c};
    // The cards are dismissed oldest first, so the front item is the one about to go in each
    // round.
    for (size_t i = 0; i < 3; ++i) {
        // The view is held here because its item leaves the list with the dismissal, and the
        // checks below still need to see that it was taken out of its superview and, for the
        // crossfade, left at alpha 0.
        auto view = scene->actorItems().front()->view();
        scene->dismissViewControllerAnimatedOptions(cards[i], true,
                                                    prim::dict({{kMFApplicationSceneOptionTransitionTypeKey, cases[i].type}}));
        settle();
        EXPECT_EQ(scene->lastDismissTransition(), cases[i].expected) << cases[i].type;
        EXPECT_EQ(cards[i]->parentViewController(), nullptr);
        EXPECT_EQ(view->superview(), nullptr) << "removed once the animation finished";
        if (cases[i].expected == MFApplicationSceneTransition::Crossfade) EXPECT_DOUBLE_EQ(view->alpha(), 0);
    }
    EXPECT_TRUE(scene->actorItems().empty());
    EXPECT_FALSE(scene->isPrimaryViewConstricted());
    EXPECT_FALSE(scene->engageTapGesture()->isEnabled());
}

// Follows one presentation through three moments: right after the call, 0.2 seconds in, and
// settled. The view's own frame is the target from the start, and only the presentation values
// show the motion. The second activation callback and the delegate's notice belong to the end of
// the spring, so code that needs the card in place must wait for them.
TEST_F(SceneControllerTest, AnActivatedCardSpringsUpFromBelowAndIsActiveOnlyWhenItArrives) {
    auto card = std::make_shared<Card>("A");
    scene->presentModalViewControllerAnimatedOptions(card, true, nullptr);
    auto view = scene->actorItems().front()->view();
    const tv::TVRect active = view->frame();
    // The model is at its end at once; what shows starts just below the screen.
    EXPECT_NEAR(view->presentationFrame().minY(), 844, 1e-6);
    EXPECT_EQ(card->events, std::vector<std::string>{"will-activate"});
    // Long enough to leave the starting point and too short to arrive, so both bounds below can
    // hold.
    tv::TVRenderLoop::shared().advanceAndRunCompletions(0.2);
    const double partWay = view->presentationFrame().minY();
    EXPECT_LT(partWay, 844);
    EXPECT_GT(partWay, active.minY() + 10) << "still on its way";
    EXPECT_EQ(card->events, std::vector<std::string>{"will-activate"}) << "the completion waits on the spring";
    EXPECT_TRUE(delegate->events.empty());
    // The primary card is pushed back by its own spring, not at once.
    const auto pushedBack = scene->primaryActorItem()->view()->transform3D();
    EXPECT_FALSE(pushedBack.isIdentity());
    // This matrix entry is the horizontal scale. What shows is still larger than the target, which
    // means the browser is on its way to being pushed back and hasn't jumped there.
    EXPECT_GT(scene->primaryActorItem()->view()->presentationTransform3D().m[0][0], pushedBack.m[0][0]);
    settle();
    EXPECT_EQ(card->events, (std::vector<std::string>{"will-activate", "did-activate"}));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"active A"});
    EXPECT_EQ(view->presentationFrame(), active);
    EXPECT_EQ(scene->primaryActorItem()->view()->presentationTransform3D(), pushedBack);
}

// The buttons set no tint themselves, so what they report comes down from the views above them.
// That makes them a probe for whether the scene dimmed the browser or a card as a whole.
TEST_F(SceneControllerTest, ThePushedBackBrowserAndTheShelfCardsDrawTheirTintDimmed) {
    // A control of the browser, and one of each card, in the tint colour.
    auto browserButton = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 44, 44});
    primary->view()->addSubview(browserButton);
    const tv::TVColor blue = tv::TVColor::systemBlueColor();
    // Dimming takes the colour out, which leaves three equal channels. System blue has unequal
    // ones, so the two states can't be mixed up.
    auto isGrey = [](const tv::TVColor& c) { return c.red == c.green && c.green == c.blue; };
    ASSERT_EQ(browserButton->tintColor(), blue);

    auto a = present("A");
    EXPECT_TRUE(isGrey(browserButton->tintColor())) << "pushed back behind the card";
    auto aButton = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 44, 44});
    a->view()->addSubview(aButton);
    EXPECT_EQ(aButton->tintColor(), blue) << "the card in front";
    present("B");
    EXPECT_TRUE(isGrey(aButton->tintColor())) << "in the shelf";
    scene->withdrawActiveViewControllerAnimated(true);
    settle();
    EXPECT_EQ(browserButton->tintColor(), blue);

    // The overview dims the browser until it goes.
    MFTiltedTabView& tabs = *scene->tiltedTabView();
    scene->tiltedTabViewWillPresent(tabs);
    EXPECT_TRUE(isGrey(browserButton->tintColor()));
    // The tint is already back when the overview starts to go, not once it has gone.
    scene->tiltedTabViewWillDismiss(tabs);
    EXPECT_EQ(browserButton->tintColor(), blue);

    // Made active again, a card draws its tint as it is.
    scene->presentModalViewControllerAnimated(a, true);
    settle();
    EXPECT_EQ(aButton->tintColor(), blue);
}

TEST_F(SceneControllerTest, TheApplicationsStatusBarFollowsTheCardInFront) {
    // The scene sets the status bar through the shared application, so one has to exist first. It
    // is cleared again at the end because it is shared by all tests in the process.
    auto app = tv::TVApplication::create();
    // A card in front pushes the browser back under a light status bar.
    present("A");
    EXPECT_EQ(app->statusBarStyle(), kMFStatusBarStyleLight);
    present("B");
    EXPECT_EQ(app->statusBarStyle(), kMFStatusBarStyleLight);
    // With no card in front the browser stands at full size again, and the status bar returns to
    // its default style.
    scene->withdrawActiveViewControllerAnimated(false);
    EXPECT_EQ(app->statusBarStyle(), kMFStatusBarStyleDefault);
    tv::TVApplication::setSharedApplication(nullptr);
}

// The wallpaper needs three things to agree: the application's background style, a clear
// background on the scene's view, and a view that isn't opaque. The test checks all three in both
// directions.
TEST_F(SceneControllerTest, TheWallpaperShowsThroughOnlyWhileAskedFor) {
    auto app = tv::TVApplication::create();
    scene->setShowWallpaperBackground(true);
    EXPECT_EQ(app->backgroundStyle(), kMFApplicationBackgroundStyleWallpaper);
    EXPECT_EQ(scene->view()->backgroundColor(), tv::TVColor::clearColor());
    EXPECT_FALSE(scene->view()->isOpaque());
    // Asking again for what holds changes nothing, even what others set since.
    app->setBackgroundStyle(kMFApplicationBackgroundStyleOpaque);
    // The scene compares with its own flag, not with the application's current style. The flag
    // already says wallpaper, so this call returns without touching the style that was changed
    // behind its back.
    scene->setShowWallpaperBackground(true);
    EXPECT_EQ(app->backgroundStyle(), kMFApplicationBackgroundStyleOpaque);
    // Puts the application back to what the scene's flag says, so that the next call has a visible
    // change to make.
    app->setBackgroundStyle(kMFApplicationBackgroundStyleWallpaper);
    scene->setShowWallpaperBackground(false);
    EXPECT_EQ(app->backgroundStyle(), kMFApplicationBackgroundStyleOpaque);
    EXPECT_EQ(scene->view()->backgroundColor(), tv::TVColor::whiteColor());
    EXPECT_TRUE(scene->view()->isOpaque());

    // Asked for before the scene's view exists, the wallpaper shows once it does.
    auto later = MFApplicationSceneController::initWithPrimaryViewController(std::make_shared<tv::TVViewController>());
    // With no view to colour yet, the request is only remembered. Loading the view has to apply
    // it, or the scene would come up white.
    later->setShowWallpaperBackground(true);
    later->loadViewIfNeeded();
    EXPECT_EQ(later->view()->backgroundColor(), tv::TVColor::clearColor());
    EXPECT_FALSE(later->view()->isOpaque());
    tv::TVApplication::setSharedApplication(nullptr);
}

// Command-M has one meaning at a time: with a card in front it withdraws it, with only waiting
// cards it brings the top one back, and with no cards there is no command and the key goes
// unhandled. The second half sends taps straight to the handler with coordinates, using the same
// cards.
TEST_F(SceneControllerTest, CommandMWithdrawsOrContinuesAndTheShelfOpensCardsOrTheOverview) {
    auto app = tv::TVApplication::create();
    // Key input travels through the key window's responders, so the scene must be the root of a
    // visible window before handleKeyInput can find its commands.
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    window->setRootViewController(scene);
    window->makeKeyAndVisible();
    EXPECT_TRUE(scene->keyCommands().empty());
    EXPECT_FALSE(app->handleKeyInput("m", kMFCommandKeyModifier));
    auto a = present("A");
    auto commands = scene->keyCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->input(), "m");
    EXPECT_EQ(commands[0]->modifierFlags(), kMFCommandKeyModifier);
    EXPECT_FALSE(commands[0]->isRepeatable());
    EXPECT_EQ(commands[0]->actionName(), "_withdrawActiveActorItemKeyCommandInvoked:");
    EXPECT_TRUE(app->handleKeyInput("m", kMFCommandKeyModifier));
    EXPECT_EQ(scene->activeViewController(), primary);
    EXPECT_TRUE(scene->engageTapGesture()->isEnabled()) << "cards wait in the shelf";

    commands = scene->keyCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->actionName(), "_makeTopActorItemActiveCommandInvoked:");
    EXPECT_TRUE(app->handleKeyInput("m", kMFCommandKeyModifier)); // continue: the top card comes back
    EXPECT_EQ(scene->activeViewController(), a);
    scene->withdrawActiveViewControllerAnimated(false);

    // A tap above the shelf does nothing; in the shelf the one card comes back.
    const double h = scene->view()->bounds().height();
    scene->_handleEngageTapAtLocation({100, 100});
    EXPECT_EQ(scene->activeViewController(), primary);
    scene->_handleEngageTapAtLocation({100, h - 10});
    EXPECT_EQ(scene->activeViewController(), a);
    // Beside the active card a tap does nothing without the user default,
    // and withdraws the card with it.
    scene->_handleEngageTapAtLocation({100, 5});
    EXPECT_EQ(scene->activeViewController(), a);
    // The defaults are shared by the whole process. The key is removed right after the tap, so
    // later tests see the behaviour without it.
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    defaults.setBoolForKey(true, kMFTapInGrayAreaToDismissComposeKey);
    scene->_handleEngageTapAtLocation({100, 5});
    defaults.removeObjectForKey(kMFTapInGrayAreaToDismissComposeKey);
    EXPECT_EQ(scene->activeViewController(), primary);
    scene->_handleEngageTapAtLocation({100, h - 10});
    EXPECT_EQ(scene->activeViewController(), a);

    // With two cards in the shelf the tap opens the overview.
    present("B");
    scene->withdrawActiveViewControllerAnimated(false);
    // The same tap that brought a single card back now has two candidates, so it shows the
    // overview for the user to choose.
    scene->_handleEngageTapAtLocation({100, h - 10});
    EXPECT_TRUE(scene->isExposeModeActivated());
    EXPECT_TRUE(scene->tiltedTabView()->isPresented());
    tv::TVApplication::setSharedApplication(nullptr);
}

// A screen the registry gathers commands from, outside the chain of the
// card in front (as the message list is while a compose card is).
class Reactor : public tv::TVResponder, public MFKeyCommandReacting {
public:
    // Only "refresh:" is accepted. The answer here and the one in performActionWithSender must
    // agree, because the first decides whether the action is sent at all.
    bool respondsToKeyCommandAction(std::string_view action) const override { return action == "refresh:"; }
    bool performActionWithSender(std::string_view action, const void* sender) override {
        if (action != "refresh:") return false;
        senders.push_back(sender);
        return true;
    }
    // The sender's address is kept so a test can show that it was the key command object itself.
    std::vector<const void*> senders;
};

// A card whose command names an action it leaves to others.
class CommandCard : public Card {
public:
    using Card::Card;
    // The same command object is returned on each call. A new one each time would leave the test
    // no address to compare with the recorded sender.
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override { return {command}; }
    tv::TVKeyCommandPtr command =
        tv::TVKeyCommand::keyCommandWithInputModifierFlagsActionName("r", kMFCommandKeyModifier, "refresh:");
};

// The command comes from the card, but neither the field nor the card nor the scene performs
// "refresh:". The scene then asks the global registry for a reactor that does. The test presses
// the key once before a reactor is registered and once after, so the difference can only come from
// the registry.
TEST_F(SceneControllerTest, ANamedActionNoResponderOfTheCardTakesGoesToTheReactorTheRegistryNames) {
    auto app = tv::TVApplication::create();
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    window->setRootViewController(scene);
    window->makeKeyAndVisible();
    auto registry = std::make_shared<MFKeyCommandRegistry>();
    MFKeyCommandRegistry::setGlobalRegistry(registry);
    auto card = std::make_shared<CommandCard>("A");
    scene->presentModalViewControllerAnimatedOptions(card, true, nullptr);
    settle();
    auto field = std::make_shared<tv::TVTextField>();
    card->view()->addSubview(field);
    // With the field as first responder the search starts deep inside the card and has to climb
    // out through the scene.
    ASSERT_TRUE(field->becomeFirstResponder());

    EXPECT_FALSE(app->handleKeyInput("r", kMFCommandKeyModifier)) << "no one takes the action yet";
    auto reactor = std::make_shared<Reactor>();
    registry->registerReactorForKeyCommands(reactor);
    EXPECT_EQ(scene->targetForActionWithSender("refresh:", nullptr), reactor);
    EXPECT_TRUE(app->handleKeyInput("r", kMFCommandKeyModifier));
    EXPECT_EQ(reactor->senders, std::vector<const void*>{card->command.get()}) << "the command is the sender";
    // The scene's own action is the scene's, from the field as from the scene.
    EXPECT_EQ(scene->targetForActionWithSender("_withdrawActiveActorItemKeyCommandInvoked:", nullptr), scene);
    EXPECT_TRUE(app->handleKeyInput("m", kMFCommandKeyModifier));
    EXPECT_EQ(scene->activeViewController(), primary);

    // Registry and application are both process-wide, and a test that left them set would change
    // how keys are routed in the next one.
    MFKeyCommandRegistry::setGlobalRegistry(nullptr);
    tv::TVApplication::setSharedApplication(nullptr);
}

// A controller that prepares for trait changes itself; the news passes
// through controllers that do not.
class Adapting : public tv::TVViewController, public MFSceneTraitTransitionAdapting {
public:
    // Counted rather than flagged, so a controller told twice is noticed as well.
    int told = 0;
    void applicationSceneControllerWillTransitionToTraitCollectionWithTransitionCoordinator(
        tv::TVViewController&, const tv::TVTraitCollection&, tv::TVViewControllerTransitionCoordinator&) override {
        ++told;
    }
};

// The adapting controller sits one level below a plain one, which is the card. The news must go
// from the scene through that plain parent and arrive exactly once.
TEST_F(SceneControllerTest, TraitChangesReachAdaptingControllersThroughTheirParents) {
    auto outer = std::make_shared<tv::TVViewController>();
    auto inner = std::make_shared<Adapting>();
    outer->addChildViewController(inner);
    scene->presentModalViewControllerAnimated(outer, false);
    tv::TVViewControllerTransitionCoordinator coordinator;
    MFForwardSceneTraitTransition(*scene, *scene, scene->traitCollection(), coordinator);
    EXPECT_EQ(inner->told, 1);
    // Only the move screen has the scene's own animators.
    EXPECT_EQ(scene->animationControllerForPresentedControllerPresentingControllerSourceController(outer, scene, scene),
              nullptr);
    // Null means the scene offers no animator of its own for this controller.
    EXPECT_EQ(scene->animationControllerForDismissedController(outer), nullptr);
}

// The inner call is made while the outer animation block is running. It must join the coordinator
// already active instead of starting a second one, or completions would be split between two
// objects.
TEST_F(SceneControllerTest, NestedCoordinatedAnimationsShareOneCoordinator) {
    // Filled in from inside the block, so comparing it with the outer result also shows that the
    // block has run by the time the outer call returns.
    MFNullAnimationTransitionCoordinatorPtr inner;
    auto outer = scene->coordinateAnimationWithDuration(
        0.57, [&] { inner = scene->coordinateAnimationWithDuration(0.57, nullptr, nullptr); }, nullptr);
    EXPECT_EQ(inner, outer);
    settle();
    EXPECT_EQ(scene->activeTransitionCoordinator(), nullptr) << "cleared when the outer one completed";
}

// Card ages are set through the clock and the timer's callback is called by hand, so no real time
// passes. The rule being checked has two limits: the oldest card may wait 60 seconds, the others
// 30, and a card goes when its age reaches the limit, not one second earlier.
TEST_F(SceneControllerTest, PurgeTiming) {
    scene->setAutomaticallyPurgesInactiveActors(true);
    // Switching on twice must leave the timer running, the same as switching on once.
    scene->setAutomaticallyPurgesInactiveActors(true);
    EXPECT_TRUE(scene->hasPurgingTimer());
    present("A");
    present("B");
    present("C");
    scene->withdrawActiveViewControllerAnimated(false); // all three wait, decay starts now
    // The clock hasn't moved since SetUp, so all three cards count from 1000 although A and B were
    // withdrawn before C.
    const double start = clock;
    struct Case {
        double after;
        std::vector<std::string> shelf;
    } cases[] = {
        {29, {"A", "B", "C"}},
        {30, {"A", "(id-B)", "(id-C)"}}, // 30 s for any card but the oldest
        {59, {"A", "(id-B)", "(id-C)"}},
        {60, {"(id-A)", "(id-B)", "(id-C)"}}, // 60 s for the oldest
    };
    // The rows build on each other: a card purged in one stays purged in the next. That is why the
    // row for 59 seconds repeats the one for 30.
    for (const auto& c : cases) {
        clock = start + c.after;
        scene->_purgeInactiveActorsTimerFired();
        // A purge finishes on the main queue, so the shelf can't be read right after the timer
        // callback.
        turn();
        EXPECT_EQ(shelfNames(), c.shelf) << c.after << " s";
    }
    // The active card is never purged, however old its decay.
    scene->presentModalViewControllerAnimated(std::make_shared<Card>("D"), false);
    scene->withdrawActiveViewControllerAnimated(false);
    scene->_actorItemAtIndex(4); // out of range of nothing: fine
    // D was withdrawn at 1060 and the clock now stands at 1160. At 100 seconds it is past both
    // limits and would go at the next timer callback if it stayed in the shelf.
    clock += 100;
    auto d = scene->actorItems().back();
    // Activation comes before the timer fires, and being in front protects D whatever its earlier
    // wait.
    scene->presentModalViewControllerAnimated(d->viewController(), false);
    scene->_purgeInactiveActorsTimerFired();
    turn();
    EXPECT_FALSE(d->isPurged());

    scene->setAutomaticallyPurgesInactiveActors(false);
    EXPECT_FALSE(scene->hasPurgingTimer());
    // Switching purging off also forgets the recorded start times, so switching it on later can't
    // purge a card for time spent while it was off.
    EXPECT_FALSE(scene->decayStartForActorItem(d).has_value());
}

// Purging by depth needs no timer. Up to three cards all stay live; with a fourth the three oldest
// positions become candidates, and the delegate can still refuse each one. A forced purge, as on a
// memory warning, takes the remaining inactive cards too, but not the active one.
TEST_F(SceneControllerTest, DepthPurgingVetoesAndMemoryWarnings) {
    auto a = present("A");
    delegate->vetoed = {"B"};
    present("B");
    present("C");
    EXPECT_EQ(shelfNames(), (std::vector<std::string>{"A", "B", "C"}));
    present("D"); // the fourth card: the three oldest go, unless vetoed
    turn();
    EXPECT_EQ(shelfNames(), (std::vector<std::string>{"(id-A)", "B", "(id-C)", "D"}));
    // The pointer kept from the start still shows the old controller, which was told about the
    // purge and then removed from the scene.
    EXPECT_EQ(a->events.back(), "purge");
    EXPECT_EQ(a->parentViewController(), nullptr);
    // D is now inactive but stands at position 3, outside the three oldest, so it stays live.
    present("E"); // positions 0-2 are already purged or vetoed
    turn();
    EXPECT_EQ(shelfNames(), (std::vector<std::string>{"(id-A)", "B", "(id-C)", "D", "E"}));

    // With the veto lifted, B can go in the forced purge, together with D. E is in front and
    // stays.
    delegate->vetoed.clear();
    scene->forciblyPurgeAllInactiveActorViewControllers();
    turn();
    EXPECT_EQ(shelfNames(), (std::vector<std::string>{"(id-A)", "(id-B)", "(id-C)", "(id-D)", "E"}));

    // Activating a purged card resurrects it with a fresh controller.
    scene->tiltedTabViewDidSelectItemAtIndex(*scene->tiltedTabView(), 1);
    auto active = std::dynamic_pointer_cast<Card>(scene->activeViewController());
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name, "A");
    // The first event is the resurrection. The controller held in a began with "will-activate", so
    // this is a different object.
    EXPECT_EQ(active->events.front(), "resurrect id-A");
}

// Goes through what a save writes and what it leaves out, using one store throughout. Presenting,
// withdrawing and purging cards each lead to a save on the main queue, so turn() has to run before
// the dictionary is looked at.
TEST_F(SceneControllerTest, SavesTheCardSetAfterEveryChange) {
    // The store starts with a key the scene doesn't own and an old active entry. The scene has to
    // merge its keys into this dictionary, because replacing it would lose "other".
    store->dictionary = prim::dict({{"other", "kept"}, {kMFApplicationSceneActiveActorItemKey, prim::Data::make("x", 1)}});
    present("A");
    present("B");
    turn();
    ASSERT_TRUE(store->dictionary);
    EXPECT_GT(store->saves, 0);
    EXPECT_EQ(store->dictionary->getString("other"), "kept");
    auto items = store->dictionary->get<prim::Array>(kMFApplicationSceneActorItemsKey);
    ASSERT_TRUE(items);
    // The active card B is listed among the items as well; the separate active key only says which
    // of them it is.
    ASSERT_EQ(items->size(), 2u);
    auto second = items->get<prim::Dictionary>(1);
    EXPECT_EQ(second->getString(kMFApplicationSceneIdentificationStringKey), "Card B");
    EXPECT_TRUE(prim::UUID::parse(*second->getString(kMFApplicationSceneSnapshotIdentifierKey)));
    EXPECT_TRUE(store->dictionary->getData(kMFApplicationSceneActiveActorItemKey));
    EXPECT_EQ(delegate->flushError, nullptr);

    // No active card: "activeActorItem" goes away.
    scene->withdrawActiveViewControllerAnimated(false);
    turn();
    // The key is removed rather than left with its last value, or the next launch would bring B to
    // the front although no card was active.
    EXPECT_FALSE(store->dictionary->contains(kMFApplicationSceneActiveActorItemKey));

    // A live card without identifier is left out silently; a purged one with error -103.
    delegate->withoutIdentifier = {"A"};
    scene->forciblyPurgeAllInactiveActorViewControllers();
    turn();
    scene->flushRestorableStateToDisk();
    turn();
    ASSERT_TRUE(delegate->flushError);
    EXPECT_EQ(delegate->flushError->domain(), kMFApplicationSceneErrorDomain);
    EXPECT_EQ(delegate->flushError->code(), kMFApplicationSceneErrorMissingResurrectionIdentifier);
    // The error doesn't stop the save: A is left out and B is still written.
    EXPECT_EQ(store->dictionary->get<prim::Array>(kMFApplicationSceneActorItemsKey)->size(), 1u);

    // Without purging support nothing is saved.
    delegate->supportsPurging = false;
    // The counter is read before the flush, since earlier changes have saved an unknown number of
    // times already.
    int saves = store->saves;
    scene->flushRestorableStateToDisk();
    turn();
    EXPECT_EQ(store->saves, saves);
    // Restoring is refused as well, although the store still holds a card set.
    EXPECT_FALSE(scene->restoreStateFromDiskWithPrePresentationHandler(nullptr));
}

// Identifiers are stored as keyed archives, not as plain strings. The test data has to be built
// the same way to be accepted on restoring.
prim::Ref<prim::Data> archive(const std::string& s) {
    return prim::Data::make(*gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*prim::String::make(s)));
}

// Builds one actorItems entry with the three keys a saved card has. The snapshot identifier is a
// new random UUID each time, so no two entries share one.
prim::Ref<prim::Dictionary> entry(const std::string& id) {
    return prim::dict({{kMFApplicationSceneResurrectionIdentifierKey, archive(id)},
                       {kMFApplicationSceneIdentificationStringKey, "Card " + id},
                       {kMFApplicationSceneSnapshotIdentifierKey, prim::UUID::random()->string()}});
}

// Runs stored dictionaries from missing to malformed through a restoration. The answer is false
// only when no dictionary is stored. The handler runs only when at least one card comes back, so
// an empty or mistyped list answers true without calling it.
TEST_F(SceneControllerTest, RestorationCases) {
    // The dictionary is given as a function and built when its case runs. An absent active value
    // means the primary controller is in front.
    struct Case {
        const char* name;
        std::function<prim::Ref<prim::Dictionary>()> stored;
        bool answer;
        bool handlerCalled;
        std::vector<std::string> shelf;
        std::optional<std::string> active;
    };
    auto arrayOf = [](std::vector<prim::Ref<prim::Dictionary>> entries) {
        auto a = prim::Array::make();
        for (auto& e : entries) a->append(e);
        return a;
    };
    std::vector<Case> cases = {
        {"nothing stored", [] { return prim::Ref<prim::Dictionary>(); }, false, false, {}, std::nullopt},
        {"no actorItems", [] { return prim::dict({{"other", 1}}); }, true, false, {}, std::nullopt},
        {"empty actorItems", [&] { return prim::dict({{kMFApplicationSceneActorItemsKey, prim::Array::make()}}); }, true,
         false, {}, std::nullopt},
        {"three, the second active",
         [&] {
             // The active entry is matched by its archived identifier. Only the matching card gets
             // a controller; the other two come back purged and wait until they are chosen.
             return prim::dict({{kMFApplicationSceneActorItemsKey, arrayOf({entry("id-A"), entry("id-B"), entry("id-C")})},
                                {kMFApplicationSceneActiveActorItemKey, archive("id-B")}});
         },
         true, true, {"(id-A)", "B", "(id-C)"}, "B"},
        {"actorItems of the wrong type", [] { return prim::dict({{kMFApplicationSceneActorItemsKey, "x"}}); }, true, false,
         {}, std::nullopt},
        {"entries of wrong types",
         [&] {
             // Each of the three values has a type the scene can't use. The card is still
             // restored, but with no identifier, hence "(none)".
             auto bad = prim::dict({{kMFApplicationSceneResurrectionIdentifierKey, "not data"},
                                    {kMFApplicationSceneSnapshotIdentifierKey, "not a uuid"},
                                    {kMFApplicationSceneIdentificationStringKey, 7}});
             // This one is real archive data that decodes to a number instead of a string, so the
             // type has to be checked again after decoding.
             auto notString = prim::dict({{kMFApplicationSceneResurrectionIdentifierKey,
                                           prim::Data::make(*gnd::GndKeyedArchiver::archivedData(*prim::Number::fromInt(3)))}});
             auto items = arrayOf({bad, notString});
             // A bare number isn't an entry at all and is skipped: three items go in and only two
             // cards come out.
             items->append(5);
             return prim::dict({{kMFApplicationSceneActorItemsKey, items}, {kMFApplicationSceneActiveActorItemKey, 9}});
         },
         true, true, {"(none)", "(none)"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case needs a scene without cards, since restored cards would otherwise add up from
        // one case to the next.
        SetUp();
        store->dictionary = c.stored();
        bool called = false;
        EXPECT_EQ(scene->restoreStateFromDiskWithPrePresentationHandler([&] { called = true; }), c.answer) << c.name;
        EXPECT_EQ(called, c.handlerCalled) << c.name;
        EXPECT_EQ(shelfNames(), c.shelf) << c.name;
        auto active = std::dynamic_pointer_cast<Card>(scene->activeViewController());
        // The primary controller isn't a Card, so the cast gives null and the comparison is with
        // an absent name.
        EXPECT_EQ(active ? std::optional<std::string>(active->name) : std::nullopt, c.active) << c.name;
        for (const auto& item : scene->actorItems())
            if (item != scene->activeActorItem()) EXPECT_TRUE(item->isPurged()) << c.name;
        // A card restored without identifier is left out of the next save.
        if (std::string(c.name) == "entries of wrong types") {
            scene->flushRestorableStateToDisk();
            turn();
            ASSERT_TRUE(delegate->flushError);
            EXPECT_EQ(delegate->flushError->code(), kMFApplicationSceneErrorMissingResurrectionIdentifier);
        }
    }
}

// Plays the overview's part by calling the scene's data source and delegate methods in the order a
// real visit would: borrow views, present, choose, lay out, dismiss, close. Tab 0 is the primary
// card and tab i stands for actorItems[i - 1], so two cards make three tabs. Many checks depend on
// which card is live at that point.
TEST_F(SceneControllerTest, OverviewShowsATabPerCardPlusThePrimaryAndClosesCards) {
    auto& tabs = *scene->tiltedTabView();
    auto a = present("A");
    auto b = present("B");
    scene->withdrawActiveViewControllerAnimated(false);
    scene->setAutomaticallyPurgesInactiveActors(true);
    // Both cards start out purged, so that borrowing a view below has something to resurrect.
    scene->forciblyPurgeAllInactiveActorViewControllers();
    turn();
    EXPECT_EQ(scene->numberOfItemsInTiltedTabView(tabs), 3u);
    EXPECT_FALSE(scene->tiltedTabViewCanCloseItemAtIndex(tabs, 0));
    EXPECT_TRUE(scene->tiltedTabViewCanCloseItemAtIndex(tabs, 2));
    EXPECT_EQ(scene->tiltedTabViewMaskCutoutViewForItemAtIndex(tabs, 0), scene->backgroundCutoutView());
    EXPECT_EQ(scene->tiltedTabViewMaskCutoutViewForItemAtIndex(tabs, 1), nullptr);
    EXPECT_EQ(scene->tiltedTabViewContentViewForItemAtIndex(tabs, 7), nullptr) << "out of range: ignored";

    // A borrowed content view resurrects a purged card and is given back.
    auto content = scene->tiltedTabViewContentViewForItemAtIndex(tabs, 1);
    ASSERT_TRUE(content);
    // Showing the tab's real content needs a controller, so A is live from here on, while B stays
    // purged to the end.
    EXPECT_FALSE(scene->actorItems()[0]->isPurged());
    scene->tiltedTabViewRelinquishContentView(tabs, content, 1);
    auto snapshot = scene->tiltedTabViewSnapshotViewForItemAtIndex(tabs, 2);
    ASSERT_TRUE(snapshot);
    // While its snapshot is lent out the card's own view is hidden, which keeps the card from
    // showing twice.
    EXPECT_TRUE(scene->actorItems()[1]->view()->isHidden());
    scene->tiltedTabViewRelinquishSnapshotView(tabs, snapshot, 2);

    scene->setExposeModeActivatedAnimated(true, false);
    EXPECT_TRUE(scene->isExposeModeActivated());
    scene->tiltedTabViewWillPresent(tabs);
    // A tap in the shelf area belongs to the overview while that is up, so the scene's own gesture
    // is off.
    EXPECT_FALSE(scene->engageTapGesture()->isEnabled());
    EXPECT_EQ(scene->tabItemIndexToSelect(), MFApplicationSceneController::kNotFound);

    // Choosing the first card activates it and puts it on top of the shelf.
    scene->tiltedTabViewDidSelectItemAtIndex(tabs, 1);
    // The chosen card is active now but still first in the list. It moves to the end only by the
    // time the overview has gone, which is checked after the dismissal.
    auto chosen = scene->actorItems()[0];
    EXPECT_EQ(scene->activeActorItem(), chosen);
    EXPECT_EQ(scene->tiltedTabViewFrameForItemAtIndex(tabs, 1), scene->_activeViewControllerFrame());
    // The sky view pushes the whole scene far back while the tabs lay out:
    // the perspective is the window's, the depth the scene's own, and the
    // scene springs there from where it showed.
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    window->addSubview(scene->view());
    MFInternalSettingsCache::sharedCache().setTiltedTabSkyViewEnabled(true);
    scene->tiltedTabViewDidLayoutItems(tabs);
    EXPECT_DOUBLE_EQ(window->sublayerTransform().m[2][3], kMFTiltedTabPerspective);
    EXPECT_EQ(scene->view()->transform3D(), tv::TVTransform3D::makeTranslation(0, 0, -3000));
    EXPECT_TRUE(scene->view()->presentationTransform3D().isIdentity()) << "springs from what showed";
    tv::TVRenderLoop::shared().advanceAndRunCompletions(0.1);
    // This entry is the shift in depth. A tenth of a second in, it must lie between the start at 0
    // and the target of -3000.
    const double depth = scene->view()->presentationTransform3D().m[3][2];
    EXPECT_LT(depth, 0);
    EXPECT_GT(depth, -3000);
    settle();
    EXPECT_EQ(scene->view()->presentationTransform3D(), tv::TVTransform3D::makeTranslation(0, 0, -3000));
    scene->tiltedTabViewDidDismiss(tabs);
    // The setting lives in a shared cache and is switched off again here, before later tests can
    // read it.
    MFInternalSettingsCache::sharedCache().setTiltedTabSkyViewEnabled(false);
    // The model returns to its place at once, and what shows follows only after settling.
    EXPECT_TRUE(scene->view()->transform3D() == tv::TVTransform3D::identity());
    settle();
    EXPECT_TRUE(scene->view()->presentationTransform3D().isIdentity());
    scene->view()->removeFromSuperview();
    EXPECT_FALSE(scene->isExposeModeActivated());
    EXPECT_EQ(scene->actorItems().back(), chosen);

    // Closing: a purged card by its identifier, a live one by its controller;
    // closing the last returns to the primary card.
    scene->withdrawActiveViewControllerAnimated(false);
    turn();
    scene->tiltedTabViewCloseItemAtIndex(tabs, 0); // the primary card: never
    EXPECT_EQ(scene->actorItems().size(), 2u);
    scene->tiltedTabViewCloseItemAtIndex(tabs, 1);
    // The same index closes the other card: with B gone, A has moved up to tab 1. One close is
    // reported by identifier and the other by controller, once each.
    scene->tiltedTabViewCloseItemAtIndex(tabs, 1);
    EXPECT_TRUE(scene->actorItems().empty());
    EXPECT_FALSE(scene->isPrimaryViewConstricted());
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "closed purged id-B"), 1);
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "closed A"), 1);
}

// Five cards are one more than the shelf needs to hide some and stack the rest. The positions are
// compared with the layout object's own answers, so a change of measurements there doesn't break
// this test, while the hidden count and the stacking order are fixed here.
TEST_F(SceneControllerTest, ShelfGeometryFollowsTheLayout) {
    present("A");
    present("B");
    present("C");
    present("D");
    present("E");
    scene->withdrawActiveViewControllerAnimated(false);
    auto layout = scene->sceneLayout();
    const auto& items = scene->actorItems();
    for (size_t i = 0; i < items.size(); ++i) {
        auto p = layout.shelfPlacement(i, items.size(), false, false);
        EXPECT_EQ(items[i]->view()->isHidden(), p.hidden) << i;
        EXPECT_NEAR(items[i]->view()->center().y, p.center.y, 1e-9) << i;
    }
    // The two oldest are hidden, the newest hangs in front of the primary card.
    EXPECT_TRUE(items[0]->view()->isHidden());
    EXPECT_TRUE(items[1]->view()->isHidden());
    EXPECT_FALSE(items[4]->view()->isHidden());
    const auto& subviews = items[4]->view()->superview()->subviews();
    // Gives a view's place among its siblings. Later siblings are drawn in front, so a larger
    // number means nearer to the user.
    auto pos = [&](const tv::TVView* v) {
        return std::find_if(subviews.begin(), subviews.end(), [&](const auto& s) { return s.get() == v; }) - subviews.begin();
    };
    EXPECT_GT(pos(items[4]->view().get()), pos(scene->primaryActorItem()->view().get()));
    // Only the newest card is in front of the primary one; the next newest is already behind it.
    EXPECT_LT(pos(items[3]->view().get()), pos(scene->primaryActorItem()->view().get()));
}

// Drives the pan handler directly with made-up touches. Distance and speed together decide the
// outcome at release: the card either returns to its frame or goes to the shelf. Both ways must
// clear the item being dragged, or the scene would go on treating it as held.
TEST_F(SceneControllerTest, PanFlickDownWithdrawsAndASlowDragSpringsBack) {
    auto a = present("A");
    const auto f = scene->_activeViewControllerFrame();
    auto& pan = *scene->engagePanGesture();
    // Outside the engagement strip the pan does not begin.
    EXPECT_FALSE(scene->_panMayBeginAtLocation({100, f.origin.y + 200}));
    // Only the strip at the card's top starts a drag. A touch 200 points down belongs to the
    // card's content.
    EXPECT_TRUE(scene->_panMayBeginAtLocation({100, f.origin.y + 20}));

    // Plays one complete drag: touch down 20 points inside the card, one move by dy at speed vy,
    // and the release with those same values. The handler must see Began first, since that is
    // where it takes hold of the card.
    auto drag = [&](double dy, double vy) {
        pan.setTestValues({100, f.origin.y + 20}, {0, 0}, {0, 0});
        pan.setTestState(tv::TVGestureRecognizerState::Began);
        scene->_handleEngagePanGesture(pan);
        pan.setTestValues({100, f.origin.y + 20 + dy}, {0, dy}, {0, vy});
        pan.setTestState(tv::TVGestureRecognizerState::Changed);
        scene->_handleEngagePanGesture(pan);
        pan.setTestState(tv::TVGestureRecognizerState::Ended);
        scene->_handleEngagePanGesture(pan);
    };
    // 100 points at 50 points per second is too little to let go of the card.
    drag(100, 50); // slow
    settle();
    EXPECT_EQ(scene->activeViewController(), a);
    // The frame is compared exactly, so the card must land where it started and not just near it.
    EXPECT_EQ(scene->activeActorItem()->view()->frame(), f);
    EXPECT_EQ(scene->interactivelyAnimatingActorItem(), nullptr);

    drag(300, 20000); // a fast flick down
    settle();
    EXPECT_EQ(scene->activeViewController(), primary);
    EXPECT_EQ(scene->interactivelyAnimatingActorItem(), nullptr);
    EXPECT_EQ(delegate->events.back(), "withdrawn A");
}

// A drag that ended or was cancelled leaves no axis and no touch samples
// behind for the next one.
TEST_F(SceneControllerTest, AnEndedOrCancelledDragLeavesNoSamplesBehind) {
    // Ending and cancelling are tried in turn on the same scene, because both must clean up the
    // tracker.
    for (auto end : {tv::TVGestureRecognizerState::Ended, tv::TVGestureRecognizerState::Cancelled}) {
        auto a = present("A");
        const auto f = scene->_activeViewControllerFrame();
        auto& pan = *scene->engagePanGesture();
        pan.setTestValues({100, f.origin.y + 20}, {0, 0}, {0, 0});
        pan.setTestState(tv::TVGestureRecognizerState::Began);
        scene->_handleEngagePanGesture(pan);
        pan.setTestValues({100, f.origin.y + 120}, {0, 100}, {0, 50});
        pan.setTestState(tv::TVGestureRecognizerState::Changed);
        scene->_handleEngagePanGesture(pan);
        // Shows that the drag left an axis and samples to clear. Without this the checks after the
        // release would pass on a tracker that never recorded anything.
        ASSERT_EQ(scene->dragTracker().lockedAxis(), MFCardDragTracker::AxisVertical);
        ASSERT_NE(scene->dragTracker().velocityIntegrator().offset().dy, 0);
        pan.setTestState(end);
        scene->_handleEngagePanGesture(pan);
        settle();
        const bool cancelled = end == tv::TVGestureRecognizerState::Cancelled;
        EXPECT_EQ(scene->dragTracker().lockedAxis(), MFCardDragTracker::AxisNone) << cancelled;
        EXPECT_EQ(scene->dragTracker().velocityIntegrator().offset().dy, 0) << cancelled;
        // A slow drag springs back and leaves the card in front. It is withdrawn so that the next
        // round starts with no active card.
        if (scene->activeViewController() == a) scene->withdrawActiveViewControllerAnimated(false);
        settle();
    }
}

// The touch point, not the card's edge, decides when the keyboard leaves. The test moves to one
// point short of the limit, then onto it, then releases slowly. While the keyboard is ordered out
// it must report no height and take no typing, and the spring back must undo both.
TEST_F(SceneControllerTest, DraggingTheCardOverTheKeyboardOrdersItOutAndASpringBackBringsItIn) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
    window->makeKeyAndVisible();
    window->addSubview(scene->view());
    auto a = present("A");
    auto field = std::make_shared<tv::TVTextField>();
    field->setFrame({0, 100, 200, 44});
    a->view()->addSubview(field);
    // Making the field first responder is what brings the keyboard up.
    ASSERT_TRUE(field->becomeFirstResponder());
    auto* keyboard = tv::TVKeyboard::activeKeyboard();
    ASSERT_TRUE(keyboard);

    const auto f = scene->_activeViewControllerFrame();
    const double start = f.origin.y + 20;
    // The touch's lowest point that still leaves the keyboard up.
    const double reach = 844 - keyboard->inputViewHeight() - 50;
    auto& pan = *scene->engagePanGesture();
    // The translation is measured from the first touch, so it always agrees with the location. The
    // speed stays at a slow 50, which makes the release a spring back and not a flick.
    auto move = [&](double y, tv::TVGestureRecognizerState state) {
        pan.setTestValues({100, y}, {0, y - start}, {0, 50});
        pan.setTestState(state);
        scene->_handleEngagePanGesture(pan);
    };
    move(start, tv::TVGestureRecognizerState::Began);
    move(reach - 1, tv::TVGestureRecognizerState::Changed);
    EXPECT_FALSE(keyboard->isOrderedOut());
    move(reach, tv::TVGestureRecognizerState::Changed);
    EXPECT_TRUE(keyboard->isOrderedOut());
    EXPECT_EQ(keyboard->inputViewHeight(), 0);
    EXPECT_FALSE(keyboard->typeText("x")) << "the keys are off the screen";
    // A slow release springs the card back, and the keyboard with it.
    move(reach, tv::TVGestureRecognizerState::Ended);
    EXPECT_EQ(scene->activeViewController(), a);
    // Read without settling: the keyboard comes back with the release, not at the end of the
    // card's spring.
    EXPECT_FALSE(keyboard->isOrderedOut());
    EXPECT_TRUE(keyboard->typeText("x"));
    EXPECT_EQ(field->text(), "x");
    // First responder and key window are shared state, so both are given up before the next test.
    field->resignFirstResponder();
    scene->view()->removeFromSuperview();
    window->setHidden(true);
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

// The card set through the application's real metadata file: saved by one
// scene, read by the next launch's store, restored purged with the active
// card resurrected.
TEST_F(SceneControllerTest, TheCardSetSurvivesTheMetadataFile) {
    const auto path = MailPersistentStorage::defaultFilePath();
    auto storage = MailPersistentStorage::initWithFilePath(path);
    scene->setRestorationStore(storage);
    present("A");
    present("B");
    present("C");
    // B, the second of three, is made active, so a restoration that simply picked the first or the
    // last card would fail.
    scene->presentModalViewControllerAnimated(scene->actorItems()[1]->viewController(), false);
    scene->flushRestorableStateToDisk();
    // The flush is only queued above. This runs it, and the next line waits until the file is
    // written; without both, the second store could read an incomplete card set.
    turn();
    storage->waitForPendingSaves();
    // The restoration fuzz target's seeds are files this run wrote.
    if (const char* seeds = std::getenv("QUILLON_SCENE_RESTORATION_SEED_DIR"))
        std::filesystem::copy_file(path, std::filesystem::path(seeds) / "three-cards-second-active.plist",
                                   std::filesystem::copy_options::overwrite_existing);

    // Stands for the next launch: the new scene has no cards and shares nothing with the first but
    // the file.
    SetUp();
    // A second storage object is opened on the path, so what it returns comes from the file and
    // not from the first one's memory.
    auto reread = MailPersistentStorage::initWithFilePath(path);
    scene->setRestorationStore(reread);
    ASSERT_TRUE(scene->restoreStateFromDiskWithPrePresentationHandler(nullptr));
    EXPECT_EQ(shelfNames(), (std::vector<std::string>{"(id-A)", "B", "(id-C)"}));
    auto active = std::dynamic_pointer_cast<Card>(scene->activeViewController());
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name, "B");
    // A is still purged here, so its caption must come from the saved entry and not from a
    // controller.
    EXPECT_EQ(scene->actorItems()[0]->identificationString(), "Card A");
}

// One undo manager serves the browser and the cards. Two actions are registered and the key is
// pressed twice, from the scene and then from a field inside a card, so each press must undo one
// of them.
TEST_F(SceneControllerTest, CommandZUndoesTheMailChangesFromTheBrowserAndFromACard) {
    auto app = tv::TVApplication::create();
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    window->setRootViewController(scene);
    window->makeKeyAndVisible();
    auto undo = MailChangeManager::sharedChangeManager()->undoManager();
    // The manager is shared across tests, so anything left by an earlier one is dropped before
    // counting.
    undo->removeAllActions();
    int undone = 0;
    undo->registerUndo([&] { ++undone; });
    undo->registerUndo([&] { ++undone; });

    EXPECT_EQ(scene->undoManager(), undo);
    EXPECT_TRUE(app->handleKeyInput("z", tv::TVKeyModifierCommand)) << "from the scene, with no first responder";
    auto a = present("A");
    EXPECT_EQ(a->undoManager(), undo) << "a card hands on the scene's";
    auto field = std::make_shared<tv::TVTextField>();
    a->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(app->handleKeyInput("z", tv::TVKeyModifierCommand)) << "from a field in the card";
    EXPECT_EQ(undone, 2);
    // The registered blocks refer to a local counter, so the shared manager must hold none of them
    // once the test returns.
    undo->removeAllActions();
    tv::TVApplication::setSharedApplication(nullptr);
}

// A browser whose consent to rotation can be switched. The scene has to pass its answer on, since
// the window asks only its root controller.
class Turning : public tv::TVViewController {
public:
    bool shouldAutorotate() const override { return turns; }
    bool turns = true;
};

TEST_F(SceneControllerTest, TheWindowTurnsOnlyWhenTheBrowserAgrees) {
    auto browser = std::make_shared<Turning>();
    // The fixture's scene has a plain browser, so this test makes its own around the switchable
    // one.
    auto turning = MFApplicationSceneController::initWithPrimaryViewController(browser);
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    window->setRootViewController(turning);
    window->makeKeyAndVisible();
    browser->turns = false;
    EXPECT_FALSE(tv::TVWindowRotateToSize(*window, {844, 390}));
    // A refusal must leave the view as it was, not turned halfway: still 390 by 844.
    EXPECT_EQ(turning->view()->bounds().size, (tv::TVSize{390, 844}));
    browser->turns = true;
    EXPECT_TRUE(tv::TVWindowRotateToSize(*window, {844, 390}));
    EXPECT_EQ(turning->view()->bounds().size, (tv::TVSize{844, 390}));
}

// The link from a card to its presenter has to last through the dismissal animation, because the
// card may still ask for it while leaving. It ends with the animation, or at once when there is
// none.
TEST_F(SceneControllerTest, ACardsPresenterIsTheSceneUntilItsDismissalEnds) {
    auto a = present("A");
    EXPECT_EQ(a->parentModalViewController(), scene);
    EXPECT_EQ(a->presentingViewController(), scene);
    scene->dismissViewControllerAnimated(a, true);
    EXPECT_EQ(a->presentingViewController(), scene) << "still leaving";
    settle();
    EXPECT_EQ(a->presentingViewController(), nullptr);
    auto b = present("B");
    scene->dismissViewControllerAnimated(b, false);
    // Read without settling, as an unanimated dismissal has nothing to wait for.
    EXPECT_EQ(b->parentModalViewController(), nullptr);
}

// A navigation controller can freeze the top inset its bar was laid out with. The card does so at
// the top of a window with a 47-point status bar and is then moved into the scene, where it stands
// lower. Its bar must follow the new, smaller inset.
TEST_F(SceneControllerTest, ACardsBarsFollowTheStatusBarWhereverTheCardStands) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    window->setSafeAreaInsets({47, 0, 34, 0});
    window->setRootViewController(scene);
    window->makeKeyAndVisible();
    // A card that froze its bars under the status bar while it stood at the top.
    auto card = tv::TVNavigationController::create(std::make_shared<tv::TVViewController>());
    // The card is placed in the window directly, without the scene, only so that it meets the full
    // inset before freezing.
    window->addSubview(card->view());
    card->view()->setFrame({0, 0, 390, 844});
    card->setShouldFreezeUnderlapsStatusBar(true);
    card->view()->removeFromSuperview();

    scene->presentModalViewControllerAnimated(card, false);
    settle();
    card->view()->layoutIfNeeded();
    const double safeTop = card->view()->safeAreaInsets().top;
    EXPECT_LT(safeTop, 47) << "the card stands below the status bar";
    // A bar still using the frozen value would sit at 47 and leave a gap above it inside the card.
    EXPECT_EQ(card->navigationBar()->frame().minY(), safeTop);
}

} // namespace
} // namespace tessel::quillon
