// Navigation controller: push and pop with the appearance callbacks and
// the delegate in order, animated transitions, the bar, its back button and
// the top item's search field.
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_navigation_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

class Recorder : public TVViewController {
public:
    Recorder(std::string name, Log log) : name_(std::move(name)), log_(std::move(log)) { setTitle(name_); }
    void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }
    void didMoveToParentViewController(TVViewController* parent) override {
        log_->push_back(name_ + (parent ? ".didMoveToParent" : ".didMoveToNil"));
    }

private:
    std::string name_;
    Log log_;
};

class Delegate : public TVNavigationControllerDelegate {
public:
    explicit Delegate(Log log) : log_(std::move(log)) {}
    void navigationControllerWillShowViewControllerAnimated(TVNavigationController&, const TVViewControllerPtr& vc,
                                                            bool) override {
        log_->push_back("willShow " + vc->title());
    }
    void navigationControllerDidShowViewControllerAnimated(TVNavigationController&, const TVViewControllerPtr& vc,
                                                           bool) override {
        log_->push_back("didShow " + vc->title());
    }

private:
    Log log_;
};

struct Fixture {
    Log log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<Recorder> a = std::make_shared<Recorder>("A", log);
    std::shared_ptr<Recorder> b = std::make_shared<Recorder>("B", log);
    std::shared_ptr<Recorder> c = std::make_shared<Recorder>("C", log);
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>(log);
    std::shared_ptr<TVNavigationController> nav = TVNavigationController::create(a);
    std::shared_ptr<TVWindow> window = std::make_shared<TVWindow>(TVRect{0, 0, 390, 844});

    Fixture() {
        nav->setDelegate(delegate);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }
    std::vector<std::string> take() {
        auto out = *log;
        log->clear();
        return out;
    }
};

using Events = std::vector<std::string>;

TEST(NavigationController, RootAppearsWithTheWindow) {
    Fixture f;
    EXPECT_EQ(f.take(), (Events{"A.didMoveToParent", "willShow A", "A.willAppear", "A.didAppear", "didShow A"}));
    EXPECT_EQ(f.a->appearanceState(), TVAppearanceState::Appeared);
    EXPECT_EQ(f.a->navigationController(), f.nav);
}

// A controller that takes one action itself.
class Taker : public TVViewController {
public:
    bool canPerformViewControllerActionWithSender(const std::string& action, const void* sender) const override {
        return action == "fileReport:" || TVViewController::canPerformViewControllerActionWithSender(action, sender);
    }
};

TEST(NavigationController, ActionsFindTheirTargetUpTheParentsThenThePresenters) {
    Fixture f;
    // B presented over A (inside the navigation controller), with a child.
    auto child = std::make_shared<TVViewController>();
    f.b->addChildViewController(child);
    f.b->view()->addSubview(child->view());
    child->didMoveToParentViewController(f.b.get());
    f.a->presentViewControllerAnimatedCompletion(f.b, false);
    ASSERT_EQ(f.a->presentedViewController(), f.b);
    EXPECT_EQ(child->targetViewControllerForActionSender(TVShowViewControllerAction, nullptr), f.nav)
        << "from the top of the parents on through the presenter";
    EXPECT_EQ(child->targetViewControllerForActionSender("fileReport:", nullptr), nullptr) << "no one takes it";

    // A taker among the parents answers before the presenter's chain.
    auto taker = std::make_shared<Taker>();
    auto inner = std::make_shared<TVViewController>();
    taker->addChildViewController(inner);
    EXPECT_EQ(inner->targetViewControllerForActionSender("fileReport:", nullptr), taker);
    EXPECT_EQ(taker->targetViewControllerForActionSender("fileReport:", nullptr), taker) << "the receiver first";

    // A show sent from the presented child pushes onto the navigation
    // controller found that way.
    f.a->dismissViewControllerAnimatedCompletion(false);
    f.take();
    f.a->showViewControllerSender(f.c, nullptr);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !f.nav->isInTransition(); }, std::chrono::seconds(2)));
    EXPECT_EQ(f.nav->topViewController(), f.c);
    // With no navigation controller up the chain the show presents.
    auto lone = std::make_shared<TVViewController>();
    auto shown = std::make_shared<TVViewController>();
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 390, 844});
    window->setRootViewController(lone);
    window->makeKeyAndVisible();
    EXPECT_EQ(lone->targetViewControllerForActionSender(TVShowViewControllerAction, nullptr), nullptr);
    lone->showViewControllerSender(shown, nullptr);
    EXPECT_EQ(lone->presentedViewController(), shown);
}

// A controller popped off the stack no longer has a parent when it hears
// that it disappeared (it hears of the move after), and is still moving
// from its parent then.
TEST(NavigationController, APoppedControllerHasNoParentWhenItHasDisappeared) {
    struct Leaving : TVViewController {
        void viewDidDisappear(bool) override {
            seen.push_back(std::string(parentViewController() ? "parent" : "no parent") +
                           (isMovingFromParentViewController() ? ", moving" : ""));
        }
        void didMoveToParentViewController(TVViewController* parent) override {
            if (!parent) seen.push_back("moved");
        }
        std::vector<std::string> seen;
    };
    auto root = std::make_shared<TVViewController>();
    auto nav = TVNavigationController::create(root);
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 390, 844});
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    auto leaving = std::make_shared<Leaving>();
    nav->pushViewControllerAnimated(leaving, false);
    auto above = std::make_shared<TVViewController>();
    nav->pushViewControllerAnimated(above, false);
    EXPECT_EQ(leaving->seen, std::vector<std::string>{"parent"}) << "covered, still on the stack";
    nav->popToRootViewControllerAnimated(false);
    EXPECT_EQ(leaving->seen, (std::vector<std::string>{"parent", "moved"})) << "not shown: no disappearance";
    leaving->seen.clear();
    nav->pushViewControllerAnimated(leaving, false);
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(leaving->seen, (std::vector<std::string>{"no parent, moving", "moved"}));
    EXPECT_FALSE(leaving->isMovingFromParentViewController());
}

TEST(NavigationController, PushAndPopInOrder) {
    Fixture f;
    f.take();
    f.nav->pushViewControllerAnimated(f.b, false);
    EXPECT_EQ(f.take(), (Events{"willShow B", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear",
                                "B.didMoveToParent", "didShow B"}));
    EXPECT_EQ(f.nav->lastOperation(), TVNavigationControllerOperation::Push);
    EXPECT_EQ(f.nav->topViewController(), f.b);
    EXPECT_TRUE(f.b->viewIfLoaded()->isDescendantOfView(f.nav->view().get()));
    EXPECT_EQ(f.a->viewIfLoaded()->superview(), nullptr);

    EXPECT_EQ(f.nav->popViewControllerAnimated(false), f.b);
    EXPECT_EQ(f.take(), (Events{"willShow A", "B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear",
                                "B.didMoveToNil", "didShow A"}));
    EXPECT_EQ(f.nav->lastOperation(), TVNavigationControllerOperation::Pop);
    EXPECT_EQ(f.b->parentViewController(), nullptr);
    // The root stays.
    EXPECT_EQ(f.nav->popViewControllerAnimated(false), nullptr);
    EXPECT_TRUE(f.take().empty());
}

TEST(NavigationController, AnimatedPushFinishesOnTheRunLoop) {
    Fixture f;
    f.take();
    f.nav->pushViewControllerAnimated(f.b, true);
    EXPECT_TRUE(f.nav->isInTransition());
    EXPECT_EQ(f.take(), (Events{"willShow B", "A.willDisappear", "B.willAppear"}));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !f.nav->isInTransition(); }, std::chrono::seconds(2)));
    EXPECT_EQ(f.take(), (Events{"A.didDisappear", "B.didAppear", "B.didMoveToParent", "didShow B"}));

    // A pop during an animated push completes the push first.
    f.nav->pushViewControllerAnimated(f.c, true);
    f.nav->popViewControllerAnimated(false);
    EXPECT_EQ(f.take(), (Events{"willShow C", "B.willDisappear", "C.willAppear", "B.didDisappear", "C.didAppear",
                                "C.didMoveToParent", "didShow C", "willShow B", "C.willDisappear", "B.willAppear",
                                "C.didDisappear", "B.didAppear", "C.didMoveToNil", "didShow B"}));
    EXPECT_EQ(f.nav->viewControllers(), (std::vector<TVViewControllerPtr>{f.a, f.b}));
}

TEST(NavigationController, PopToRootSkipsTheMiddle) {
    Fixture f;
    f.nav->setViewControllers({f.a, f.b, f.c});
    f.take();
    auto popped = f.nav->popToRootViewControllerAnimated(false);
    EXPECT_EQ(popped, (std::vector<TVViewControllerPtr>{f.b, f.c}));
    // B was never on screen, so only C disappears.
    EXPECT_EQ(f.take(), (Events{"willShow A", "C.willDisappear", "A.willAppear", "C.didDisappear", "A.didAppear",
                                "B.didMoveToNil", "C.didMoveToNil", "didShow A"}));
    EXPECT_TRUE(f.nav->popToViewControllerAnimated(f.c, false).empty()); // not in the stack
}

TEST(NavigationController, RefusesToPushTwice) {
    Fixture f;
    f.nav->pushViewControllerAnimated(f.b, false);
    f.nav->pushViewControllerAnimated(f.b, false);
    f.nav->pushViewControllerAnimated(nullptr, false);
    f.nav->pushViewControllerAnimated(f.nav, false);
    EXPECT_EQ(f.nav->viewControllers().size(), 2u);
    EXPECT_EQ(f.nav->topViewController(), f.b);
}

TEST(NavigationController, BarShowsTitleAndBackButton) {
    Fixture f;
    auto bar = f.nav->navigationBar();
    EXPECT_EQ(bar->dumpText(), "A");
    EXPECT_FALSE(bar->pressBackButton());
    f.nav->pushViewControllerAnimated(f.b, false);
    EXPECT_EQ(bar->dumpText(), "< A | B");
    f.a->navigationItem()->setBackButtonTitle("Mailboxes");
    EXPECT_EQ(bar->backButtonTitle(), "Mailboxes");
    f.b->navigationItem()->setHidesBackButton(true);
    EXPECT_FALSE(bar->isBackButtonShown());
    f.b->navigationItem()->setHidesBackButton(false);
    // A title set later shows in the bar.
    f.b->setTitle("Inbox");
    EXPECT_EQ(bar->dumpText(), "< Mailboxes | Inbox");
    ASSERT_TRUE(bar->pressBackButton());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !f.nav->isInTransition(); }, std::chrono::seconds(2)));
    EXPECT_EQ(f.nav->topViewController(), f.a);
    EXPECT_EQ(f.nav->lastOperation(), TVNavigationControllerOperation::Pop);
}

TEST(NavigationController, ContentLiesBetweenTheBars) {
    Fixture f;
    f.nav->setToolbarHidden(false);
    f.nav->view()->layoutIfNeeded();
    EXPECT_EQ(f.a->view()->frame(), TVRect(0, 44, 390, 844 - 44 - 44));
    f.nav->navigationBar()->setPrefersLargeTitles(true);
    f.nav->setNavigationBarHidden(false);
    EXPECT_EQ(f.a->view()->frame().minY(), 96);
    f.nav->setNavigationBarHidden(true);
    EXPECT_EQ(f.a->view()->frame().minY(), 0);
}

// A view that asks runs under the bars; the others stay between them.
TEST(NavigationController, AViewThatAsksRunsUnderTheBars) {
    Fixture f;
    f.nav->setToolbarHidden(false);
    struct Case {
        const char* name;
        uint32_t edges;
        TVRect frame;
    } cases[] = {
        {"none", TVRectEdgeNone, TVRect(0, 44, 390, 844 - 44 - 44)},
        {"under the top bar", TVRectEdgeTop, TVRect(0, 0, 390, 844 - 44)},
        {"under the toolbar", TVRectEdgeBottom, TVRect(0, 44, 390, 844 - 44)},
        {"under both; the sides change nothing", TVRectEdgeAll, TVRect(0, 0, 390, 844)},
    };
    for (const auto& c : cases) {
        f.a->setEdgesForExtendedLayout(c.edges);
        f.nav->view()->layoutIfNeeded();
        EXPECT_EQ(f.a->view()->frame(), c.frame) << c.name;
    }
}

// An item's search field sits in the bar under the title, large or not,
// across the bar within the title's margins; the bar grows by it and the
// content starts below. It goes with its item, and when the item drops it.
TEST(NavigationController, TheTopItemsSearchFieldShowsUnderTheTitle) {
    Fixture f;
    f.window->setSafeAreaInsets({47, 0, 34, 0});
    auto bar = f.nav->navigationBar();
    bar->setPrefersLargeTitles(true);
    auto search = std::make_shared<TVSearchController>();
    auto field = search->searchBar();
    f.a->navigationItem()->setSearchController(search);
    f.window->layoutIfNeeded();
    EXPECT_EQ(field->superview(), bar);
    EXPECT_EQ(bar->frame(), (TVRect{0, 47, 390, 96 + 52}));
    EXPECT_EQ(field->frame(), (TVRect{0, 96, 390, 52}));
    EXPECT_EQ(field->searchFieldFrame(), (TVRect{16, 8, 358, 36})) << "in line with the large title";
    EXPECT_EQ(f.a->view()->frame().minY(), 47 + 96 + 52);
    const TVGraphics g = TVDrawViewTree(*f.window);
    bool titleAboveField = false;
    for (const auto& op : g.ops())
        titleAboveField = titleAboveField || (op.kind == TVDrawOp::Kind::Text && op.text == "A" && op.font.pointSize == 34 &&
                                              op.from.y > 47 + 44 && op.from.y <= 47 + 96);
    EXPECT_TRUE(titleAboveField);

    // An item above without a search: the field leaves with its item and
    // comes back with it.
    f.nav->pushViewControllerAnimated(f.b, false);
    f.window->layoutIfNeeded();
    EXPECT_FALSE(field->superview());
    EXPECT_EQ(bar->frame().height(), 96);
    EXPECT_EQ(f.b->view()->frame().minY(), 47 + 96);
    f.nav->popViewControllerAnimated(false);
    f.window->layoutIfNeeded();
    EXPECT_EQ(field->superview(), bar);
    EXPECT_EQ(f.a->view()->frame().minY(), 47 + 96 + 52);

    // Without large titles the field is under the row of items.
    bar->setPrefersLargeTitles(false);
    f.window->layoutIfNeeded();
    EXPECT_EQ(field->frame(), (TVRect{0, 44, 390, 52}));
    EXPECT_EQ(f.a->view()->frame().minY(), 47 + 44 + 52);

    // The shown item drops its search: the bar and the content follow.
    f.a->navigationItem()->setSearchController(nullptr);
    f.window->layoutIfNeeded();
    EXPECT_FALSE(field->superview());
    EXPECT_EQ(bar->frame().height(), 44);
    EXPECT_EQ(f.a->view()->frame().minY(), 47 + 44);
}

// The bars in the picture: the back button (chevron and the previous
// title) at the leading edge, the title centred or, with large titles, set
// large under the items; the material reaches over the safe areas beside
// the bars, and the toolbar has its hairline on top.
TEST(TVNavigationBarTest, DrawsTheBackButtonAndTheTitleAsTheBarShowsThem) {
    auto log = std::make_shared<std::vector<std::string>>();
    auto first = std::make_shared<Recorder>("Mailboxes", log);
    auto second = std::make_shared<Recorder>("Inbox", log);
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 390, 844});
    window->setSafeAreaInsets({47, 0, 34, 0});
    auto nav = TVNavigationController::create(first);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    nav->pushViewControllerAnimated(second, false);
    nav->setToolbarHidden(false);
    window->layoutIfNeeded();
    auto bar = nav->navigationBar();
    EXPECT_EQ(bar->frame(), (TVRect{0, 47, 390, 44}));
    EXPECT_EQ(nav->toolbar()->frame(), (TVRect{0, 766, 390, 44})) << "above the home indicator";
    auto texts = [&](const TVGraphics& g) {
        std::vector<TVDrawOp> out;
        for (const auto& op : g.ops())
            if (op.kind == TVDrawOp::Kind::Text) out.push_back(op);
        return out;
    };
    TVGraphics g = TVDrawViewTree(*window);
    const auto ops = texts(g);
    auto find = [&](const std::vector<TVDrawOp>& list, const std::string& text) -> const TVDrawOp* {
        for (const auto& op : list)
            if (op.text == text) return &op;
        return nullptr;
    };
    const TVDrawOp* back = find(ops, "Mailboxes");
    const TVDrawOp* title = find(ops, "Inbox");
    ASSERT_TRUE(back && title);
    EXPECT_EQ(back->color, TVColor::systemBlueColor());
    EXPECT_NEAR(title->from.x + title->font.widthOfText("Inbox") / 2, 195, 1e-9) << "centred";
    EXPECT_EQ(title->font.fontWeight(), TVFontWeight::Semibold);
    bool chevron = false, materialToTop = false, materialToBottom = false;
    for (const auto& op : g.ops()) {
        chevron = chevron || (op.kind == TVDrawOp::Kind::Icon && op.text == "TVNavigationBarBackIndicatorDefault" &&
                              op.rect.maxX() < back->from.x);
        if (op.kind == TVDrawOp::Kind::Fill && op.color == TVBarBackgroundColor()) {
            materialToTop = materialToTop || (op.rect.minY() == 0 && op.rect.maxY() == 91);
            materialToBottom = materialToBottom || (op.rect.minY() == 766 && op.rect.maxY() == 844);
        }
    }
    EXPECT_TRUE(chevron);
    EXPECT_TRUE(materialToTop) << "over the status bar";
    EXPECT_TRUE(materialToBottom) << "over the home indicator";
    // The root's bar has no back button; with large titles the title is set
    // large at the leading edge under the items.
    nav->popViewControllerAnimated(false);
    bar->setPrefersLargeTitles(true);
    window->layoutIfNeeded();
    g = TVDrawViewTree(*window);
    const auto root = texts(g);
    const TVDrawOp* large = find(root, "Mailboxes");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->font.pointSize, 34);
    EXPECT_EQ(large->from.x, 16);
    EXPECT_GT(large->from.y, 47 + 44);
    EXPECT_EQ(root.size(), 2u) << "the title and the status bar's time, no back button";
}

// With clip underlap while transitioning, the navigation controller's view
// clips its content while a push runs, and its own clipping stands again
// once it is done; without it nothing clips.
TEST(NavigationController, ClipUnderlapClipsTheContentOnlyWhileATransitionRuns) {
    auto clipsToTheNavigationView = [](TVNavigationController& nav) {
        const TVGraphics drawn = TVDrawViewTree(*nav.view());
        const TVRect bounds = nav.view()->bounds();
        for (const auto& op : drawn.ops())
            if (op.kind == TVDrawOp::Kind::PushClip && op.rect == bounds) return true;
        return false;
    };
    for (const bool option : {true, false}) {
        SCOPED_TRACE(option ? "on" : "off");
        Fixture f;
        f.nav->_setClipUnderlapWhileTransitioning(option);
        EXPECT_FALSE(clipsToTheNavigationView(*f.nav));
        f.nav->pushViewControllerAnimated(f.b, true);
        ASSERT_TRUE(f.nav->isInTransition());
        EXPECT_EQ(clipsToTheNavigationView(*f.nav), option);
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !f.nav->isInTransition(); }, std::chrono::seconds(2)));
        EXPECT_FALSE(clipsToTheNavigationView(*f.nav));
        EXPECT_FALSE(f.nav->view()->clipsToBounds());
    }
}

} // namespace
} // namespace tessel::tv
