/*
 * Drives view controllers through a window and checks the callbacks they get, mostly as lines in a
 * shared journal compared as an exact list. Controllers built on one journal write into one
 * sequence, so a case proves order between controllers as well as within one. The usual path is to
 * build controllers, embed them or make one the window's root, show the window, drop the setup
 * lines with take(), then do one thing and compare. Appearance depends on a visible window, so
 * most cases show it first. Animated transitions finish on the main run loop, which a case must
 * turn before it reads the result.
 */
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tests/core_support.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view_controller.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tessel::tv;
using tessel::runloop::RunLoop;
using tvtest::Journal;
using tvtest::RecordingController;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<RecordingController> make(const std::string& name, Journal& j) {
    return std::make_shared<RecordingController>(name, j);
}

// Adds `child` to `parent` in the documented order.
void embed(const std::shared_ptr<TVViewController>& parent, const std::shared_ptr<TVViewController>& child) {
    // Comes first because it sends willMoveToParent itself, which has to be heard before the
    // child's view loads or appears.
    parent->addChildViewController(child);
    // view() loads both views if needed. Under a visible parent this is the step that makes the
    // child appear, so the child's viewDidLoad, viewWillAppear and viewDidAppear are logged here.
    parent->view()->addSubview(child->view());
    // Adding the child does not send this one; the embedding code has to, once the view is in
    // place.
    child->didMoveToParentViewController(parent.get());
}

// The mirror of embed: here the caller announces the move with a null parent, and
// removeFromParentViewController sends the closing didMove. Taking the view out in between puts
// the disappearance lines between those two.
void unembed(const std::shared_ptr<TVViewController>& child) {
    child->willMoveToParentViewController(nullptr);
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
}

// Members are destroyed in reverse order, so the window goes before the journal, and whatever the
// window still holds can write to the journal while it is torn down. Keep j declared first.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override { window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800}); }
    Journal j;
    std::shared_ptr<TVWindow> window;
};

TEST_F(ControllerTest, ViewLoadsOnceOnFirstUse) {
    auto vc = make("vc", j);
    // Has to be asked before the first view() call, since that call does the loading.
    EXPECT_FALSE(vc->isViewLoaded());
    auto v = vc->view();
    EXPECT_EQ(vc->view(), v);
    EXPECT_EQ(v->viewController(), vc);
    // One line for three uses of the view: the second view() returned the same object without
    // loading again.
    EXPECT_EQ(j.take(), (Lines{"vc.viewDidLoad"}));
}

// A view the controller loaded goes once it is in no window, and comes
// back afresh on the next use; one handed in from outside, or one on
// screen, stays.
TEST_F(ControllerTest, UnloadingGivesBackALoadedViewOffScreenOnly) {
    struct Unloading : RecordingController {
        using RecordingController::RecordingController;
        // Counted apart from the journal, so the journal can be compared on loads alone.
        void viewDidUnload() override { unloads++; }
        int unloads = 0;
    };
    auto vc = std::make_shared<Unloading>("vc", j);
    auto first = vc->view();
    // The window is never shown in this case; being in its tree is enough to keep the view loaded.
    window->addSubview(first);
    vc->unloadViewIfReloadable();
    EXPECT_TRUE(vc->isViewLoaded()) << "in a window";
    first->removeFromSuperview();
    // The holder is in no window, so the view has a superview and still counts as off screen.
    // Unloading must then also detach it, or the holder would keep a view its controller has given
    // up.
    auto holder = std::make_shared<TVView>();
    holder->addSubview(first);
    vc->unloadViewIfReloadable();
    EXPECT_FALSE(vc->isViewLoaded());
    EXPECT_FALSE(first->superview()) << "taken out of the tree it was in";
    EXPECT_EQ(vc->unloads, 1);
    // The local `first` keeps the old view alive, so a new view cannot turn up at the same address
    // and pass for the old one.
    EXPECT_NE(vc->view(), first);
    EXPECT_EQ(j.take(), (Lines{"vc.viewDidLoad", "vc.viewDidLoad"}));

    auto given = std::make_shared<TVView>();
    vc->setView(given);
    vc->unloadViewIfReloadable();
    // viewIfLoaded() is used because view() would load a view and hide an unload that should not
    // have happened.
    EXPECT_EQ(vc->viewIfLoaded(), given) << "not one it can make again";
    EXPECT_EQ(vc->unloads, 1);
}

TEST_F(ControllerTest, RootAndChildrenAppearParentFirstWhenTheWindowIsShown) {
    auto root = make("root", j);
    auto a = make("a", j);
    auto b = make("b", j);
    embed(root, a);
    embed(root, b);
    // Drops the load and parent lines that embedding wrote, so the next check sees only what
    // setting the root does.
    j.take();
    window->setRootViewController(root);
    EXPECT_TRUE(j.lines.empty()) << "a hidden window shows nothing";
    window->makeKeyAndVisible();
    // The tree is walked twice: every controller hears viewWillAppear before any hears
    // viewDidAppear. Within a pass the parent comes first, then the children in the order they
    // were added.
    EXPECT_EQ(j.take(), (Lines{"root.viewWillAppear", "a.viewWillAppear", "b.viewWillAppear", "root.viewDidAppear",
                               "a.viewDidAppear", "b.viewDidAppear"}));
    window->setHidden(true);
    EXPECT_EQ(j.take(), (Lines{"root.viewWillDisappear", "a.viewWillDisappear", "b.viewWillDisappear",
                               "root.viewDidDisappear", "a.viewDidDisappear", "b.viewDidDisappear"}));
    // Hiding a hidden window changes nothing, so no second round of disappearance lines may
    // follow.
    window->setHidden(true);
    EXPECT_TRUE(j.lines.empty());
}

TEST_F(ControllerTest, ChildAddedToAVisibleParentAppearsAndDisappearsWhenRemoved) {
    auto root = make("root", j);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    j.take();
    auto child = make("child", j);
    embed(root, child);
    // Embedding under a visible parent runs the whole appearance inside addSubview, hence between
    // the two parent lines.
    EXPECT_EQ(j.take(), (Lines{"child.willMoveToParent(parent)", "child.viewDidLoad", "child.viewWillAppear",
                               "child.viewDidAppear", "child.didMoveToParent(parent)"}));
    EXPECT_EQ(child->parentViewController(), root);
    // Moving the child's view inside the same window is not leaving it.
    auto holder = std::make_shared<TVView>(TVRect{0, 0, 100, 100});
    root->view()->addSubview(holder);
    // addSubview takes the view from its old superview, but the window is the same before and
    // after, so the controller must not be told it disappeared and came back.
    holder->addSubview(child->view());
    EXPECT_TRUE(j.lines.empty());
    unembed(child);
    EXPECT_EQ(j.take(), (Lines{"child.willMoveToParent(nil)", "child.viewWillDisappear", "child.viewDidDisappear",
                               "child.didMoveToParent(nil)"}));
    EXPECT_TRUE(root->childViewControllers().empty());
    EXPECT_EQ(child->parentViewController(), nullptr);
}

// Only the controller tree is used here; no view is loaded and no window is involved.
TEST_F(ControllerTest, ContainmentRefusesLoopsAndMovesBetweenParents) {
    auto a = make("a", j);
    auto b = make("b", j);
    auto c = make("c", j);
    a->addChildViewController(b);
    b->addChildViewController(c);
    // Accepting this would close the ring a, b, c, a. The call is refused quietly, leaving c
    // without children.
    c->addChildViewController(a); // a is c's ancestor
    EXPECT_TRUE(c->childViewControllers().empty());
    // c already has a parent, so adding it elsewhere takes it out of b's list first. That leaves a
    // with b and c, the two counted below.
    a->addChildViewController(c); // moves from b to a
    EXPECT_EQ(c->parentViewController(), a);
    EXPECT_TRUE(b->childViewControllers().empty());
    EXPECT_EQ(a->childViewControllers().size(), 2u);
}

TEST_F(ControllerTest, ReplacingTheRootControllerSwapsAppearance) {
    auto first = make("first", j);
    auto second = make("second", j);
    window->setRootViewController(first);
    window->makeKeyAndVisible();
    j.take();
    window->setRootViewController(second);
    // The old root is completely gone before the new one's view is even loaded; the two sequences
    // do not interleave.
    EXPECT_EQ(j.take(), (Lines{"first.viewWillDisappear", "first.viewDidDisappear", "second.viewDidLoad",
                               "second.viewWillAppear", "second.viewDidAppear"}));
}

// One row of the presentation table. `present` and `dismiss` are the full journals expected for
// each half, and "--" in them marks the point where an animated call returned to the test.
struct PresentCase {
    const char* name;
    TVModalPresentationStyle style;
    bool animated;
    Lines present;
    Lines dismiss;
};

TEST_F(ControllerTest, ModalPresentationAndDismissalOrder) {
    // A sheet leaves the presenter visible, so root logs nothing. Full screen covers it, so root's
    // disappearance wraps the modal's appearance, and on dismissal its return interleaves with the
    // modal's leaving in the same way.
    const PresentCase cases[] = {
        {"sheet", TVModalPresentationStyle::PageSheet, false,
         {"modal.viewDidLoad", "modal.viewWillAppear", "modal.viewDidAppear", "completion"},
         {"modal.viewWillDisappear", "modal.viewDidDisappear", "completion"}},
        {"full screen", TVModalPresentationStyle::FullScreen, false,
         {"modal.viewDidLoad", "root.viewWillDisappear", "modal.viewWillAppear", "modal.viewDidAppear",
          "root.viewDidDisappear", "completion"},
         {"modal.viewWillDisappear", "root.viewWillAppear", "modal.viewDidDisappear", "root.viewDidAppear",
          "completion"}},
        {"animated sheet", TVModalPresentationStyle::FormSheet, true,
         {"modal.viewDidLoad", "modal.viewWillAppear", "--", "modal.viewDidAppear", "completion"},
         {"modal.viewWillDisappear", "--", "modal.viewDidDisappear", "completion"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own window and journal in place of the fixture's, so nothing presented
        // in one row can show up in the next.
        auto w = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
        Journal jj;
        auto root = make("root", jj);
        auto modal = make("modal", jj);
        modal->setModalPresentationStyle(c.style);
        w->setRootViewController(root);
        w->makeKeyAndVisible();
        jj.take();
        bool done = false;
        // The completion captures locals by reference, so it has to run before this pass of the
        // loop ends. Unanimated, it runs inside the call, which is why the journal can be read at
        // once.
        root->presentViewControllerAnimatedCompletion(modal, c.animated, [&] { jj.add("completion"); done = true; });
        if (c.animated) {
            // Written right after the call returns: lines before it came synchronously, lines
            // after it came from the run loop. For the animated sheet viewWillAppear falls before
            // it, viewDidAppear and the completion after it.
            jj.add("--");
            // The limit makes a transition that never completes fail this check instead of hanging
            // the run.
            EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, 2s));
        }
        EXPECT_EQ(jj.take(), c.present);
        EXPECT_EQ(root->presentedViewController(), modal);
        EXPECT_EQ(modal->presentingViewController(), root);
        EXPECT_EQ(modal->view()->window(), w);
        done = false;
        // Sent to the modal itself, which has presented nothing, so it is the modal that goes.
        modal->dismissViewControllerAnimatedCompletion(c.animated, [&] { jj.add("completion"); done = true; });
        if (c.animated) {
            jj.add("--");
            EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, 2s));
        }
        EXPECT_EQ(jj.take(), c.dismiss);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(modal->presentingViewController(), nullptr);
        // Clearing the links between the controllers is not enough; the modal's view must have
        // left the tree too.
        EXPECT_EQ(modal->view()->superview(), nullptr);
    }
}

TEST_F(ControllerTest, PresentingTwiceOrDuringATransitionIsRefused) {
    auto root = make("root", j);
    auto one = make("one", j);
    auto two = make("two", j);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    bool secondCompleted = false;
    bool firstCompleted = false;
    // Animated on purpose: the transition is still pending when the next line asks for another
    // one.
    root->presentViewControllerAnimatedCompletion(one, true, [&] { firstCompleted = true; });
    root->presentViewControllerAnimatedCompletion(two, false, [&] { secondCompleted = true; });
    // A refused presentation does not run its completion. The same flag is checked again after the
    // run loop has turned, so a late call would be caught as well.
    EXPECT_FALSE(secondCompleted);
    EXPECT_EQ(root->presentedViewController(), one);
    EXPECT_EQ(two->presentingViewController(), nullptr);
    // The pending presentation holds the controllers, which write to this
    // case's journal: let it finish here, not in whichever case runs next.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return firstCompleted; }, 2s));
    EXPECT_FALSE(one->isBeingPresented());
    root->presentViewControllerAnimatedCompletion(two, false, [&] { secondCompleted = true; });
    EXPECT_FALSE(secondCompleted) << "one is still presented";
    // Off screen: nothing to present on.
    auto loose = make("loose", j);
    // `two` was refused twice and is free to be presented, so the only obstacle here is that
    // `loose` is in no window.
    loose->presentViewControllerAnimatedCompletion(two, false, [&] { secondCompleted = true; });
    EXPECT_FALSE(secondCompleted);
    EXPECT_EQ(loose->presentedViewController(), nullptr);
}

TEST_F(ControllerTest, DismissingFromThePresenterTakesDownTheWholeStack) {
    auto root = make("root", j);
    auto one = make("one", j);
    auto two = make("two", j);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->presentViewControllerAnimatedCompletion(one, false);
    one->presentViewControllerAnimatedCompletion(two, false);
    j.take();
    // root is not itself presented but has presented `one`, so the call takes down everything
    // above root. No root line is expected, as root stayed on screen throughout.
    root->dismissViewControllerAnimatedCompletion(false);
    // Topmost first, and again in two passes: both hear viewWillDisappear before either hears
    // viewDidDisappear.
    EXPECT_EQ(j.take(), (Lines{"two.viewWillDisappear", "one.viewWillDisappear", "two.viewDidDisappear",
                               "one.viewDidDisappear"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(one->presentedViewController(), nullptr);
    EXPECT_EQ(two->viewIfLoaded()->window(), nullptr);
}

TEST_F(ControllerTest, TraitChangesReachControllersAndViewsWithThePreviousTraits) {
    // The screen is the program's: the other cases get it back as it was.
    struct IdiomBack {
        // Read when the object is built, so it has to stay ahead of the setIdiom call below.
        TVUserInterfaceIdiom was = TVScreen::mainScreen().idiom();
        ~IdiomBack() { TVScreen::mainScreen().setIdiom(was); }
    } idiomBack;
    TVScreen::mainScreen().setIdiom(TVUserInterfaceIdiom::Pad);
    auto root = make("root", j);
    auto child = make("child", j);
    root->logTraits = child->logTraits = true;
    embed(root, child);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    j.take();
    // Sets the horizontal class alone. The other fields stay unspecified, which is what lets the
    // Pad idiom reach the child from the screen.
    auto compact = TVTraitCollection::traitCollectionWithHorizontalSizeClass(TVUserInterfaceSizeClass::Compact);
    window->setTraitCollection(compact);
    // The whole tree is warned before any controller is told the change is done, parent before
    // child in both passes.
    EXPECT_EQ(j.take(), (Lines{"root.willTransitionTo(compact)", "child.willTransitionTo(compact)",
                               "root.traitCollectionDidChange(regular->compact)",
                               "child.traitCollectionDidChange(regular->compact)"}));
    EXPECT_EQ(child->view()->traitCollection().horizontalSizeClass, TVUserInterfaceSizeClass::Compact);
    EXPECT_EQ(child->traitCollection().userInterfaceIdiom, TVUserInterfaceIdiom::Pad) << "unspecified fields inherit";
    window->setTraitCollection(compact);
    EXPECT_TRUE(j.lines.empty()) << "no change, no callbacks";
    // A container overriding its child's traits.
    root->setOverrideTraitCollectionForChildViewController(
        TVTraitCollection::traitCollectionWithHorizontalSizeClass(TVUserInterfaceSizeClass::Regular), child.get());
    // Only the child hears of an override, and with no willTransition line, since the window's own
    // traits did not change. It goes from compact to regular while root stays compact.
    EXPECT_EQ(j.take(), (Lines{"child.traitCollectionDidChange(compact->regular)"}));
    EXPECT_EQ(root->traitCollection().horizontalSizeClass, TVUserInterfaceSizeClass::Compact);
}

TEST_F(ControllerTest, LeastLayoutMarginsFollowTheWidthClass) {
    auto root = make("root", j);
    auto child = make("child", j);
    embed(root, child);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // The first row leaves the width unspecified and expects the compact margin, so 20 needs an
    // explicit regular width.
    const struct {
        TVUserInterfaceSizeClass width;
        double side;
    } cases[] = {{TVUserInterfaceSizeClass::Unspecified, 16}, {TVUserInterfaceSizeClass::Compact, 16},
                 {TVUserInterfaceSizeClass::Regular, 20}};
    for (const auto& c : cases) {
        window->setTraitCollection(TVTraitCollection::traitCollectionWithHorizontalSizeClass(c.width));
        EXPECT_EQ(child->systemMinimumLayoutMargins(), (TVEdgeInsets{0, c.side, 0, c.side})) << static_cast<int>(c.width);
    }
    // A container's override for its child decides the child's margins.
    window->setTraitCollection(TVTraitCollection::traitCollectionWithHorizontalSizeClass(TVUserInterfaceSizeClass::Compact));
    root->setOverrideTraitCollectionForChildViewController(
        TVTraitCollection::traitCollectionWithHorizontalSizeClass(TVUserInterfaceSizeClass::Regular), child.get());
    // Window compact, child overridden to regular: the child gets 20 while its parent keeps 16.
    // Margins follow each controller's own traits, not the window's.
    EXPECT_EQ(child->systemMinimumLayoutMargins().left, 20);
    EXPECT_EQ(root->systemMinimumLayoutMargins().left, 16);
}

TEST_F(ControllerTest, SizeTransitionResizesTheRootViewAndReportsTheSize) {
    class SizeController : public TVViewController {
    public:
        void viewWillTransitionToSizeWithTransitionCoordinator(TVSize s, TVViewControllerTransitionCoordinator& c) override {
            seen = s;
            // The alongside block is left empty; only the completion matters. The case never turns
            // the run loop, so the completion has to run before transitionToSize returns.
            c.animateAlongsideTransition({}, [this](auto&) { completed = true; });
        }
        TVSize seen;
        bool completed = false;
    };
    auto vc = std::make_shared<SizeController>();
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    // Size and traits change in one call. The 400 by 800 window becomes 800 by 400, and the root
    // view's frame must follow without the controller setting it.
    window->transitionToSize({800, 400}, TVTraitCollection::traitCollectionWithVerticalSizeClass(TVUserInterfaceSizeClass::Compact));
    EXPECT_EQ(vc->seen, (TVSize{800, 400}));
    EXPECT_TRUE(vc->completed);
    EXPECT_EQ(vc->view()->frame(), (TVRect{0, 0, 800, 400}));
    EXPECT_EQ(vc->traitCollection().verticalSizeClass, TVUserInterfaceSizeClass::Compact);
}

} // namespace
