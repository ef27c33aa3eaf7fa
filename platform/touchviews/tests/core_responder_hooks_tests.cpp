// Responder and controller hooks: the undo manager the chain hands on
// (and Command-Z through it), the rotation the top controller may refuse,
// a container's parent modal link, and a navigation controller's frozen
// status-bar underlap.
#include "platform/foundation/gnd_undo_manager.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view_controller.h"
#include "platform/touchviews/tv_window_rotation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessel::tv;
using tessel::gnd::GndUndoManager;

namespace {

class UndoController : public TVViewController {
public:
    std::shared_ptr<GndUndoManager> undoManager() const override { return manager; }
    std::shared_ptr<GndUndoManager> manager;
};

class FocusView : public TVView {
public:
    using TVView::TVView;
    bool canBecomeFirstResponder() const override { return true; }
    std::shared_ptr<GndUndoManager> undoManager() const override { return own ? own : TVView::undoManager(); }
    std::shared_ptr<GndUndoManager> own;
};

class ApplicationScope {
public:
    ApplicationScope() : app(TVApplication::create()) {}
    ~ApplicationScope() { TVApplication::setSharedApplication(nullptr); }
    std::shared_ptr<TVApplication> app;
};

TEST(ResponderHooksTest, TheUndoManagerIsHandedOnAndCommandZUndoesThroughTheFirstResponder) {
    ApplicationScope scope;
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto vc = std::make_shared<UndoController>();
    vc->manager = std::make_shared<GndUndoManager>();
    auto field = std::make_shared<FocusView>(TVRect{0, 0, 100, 30});
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    vc->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());

    EXPECT_EQ(field->undoManager(), vc->manager) << "a view without its own answers its controller's";
    EXPECT_EQ(std::make_shared<TVView>()->undoManager(), nullptr) << "none at the end of the chain";

    std::vector<std::string> ran;
    vc->manager->registerUndo([&] {
        ran.push_back("undo");
        vc->manager->registerUndo([&] { ran.push_back("redo"); });
    });
    EXPECT_FALSE(scope.app->handleKeyInput("z", TVKeyModifierCommand | TVKeyModifierShift)) << "nothing to redo";
    EXPECT_TRUE(scope.app->handleKeyInput("z", TVKeyModifierCommand));
    EXPECT_FALSE(scope.app->handleKeyInput("z", TVKeyModifierCommand)) << "nothing left to undo";
    EXPECT_FALSE(scope.app->handleKeyInput("z", TVKeyModifierControl)) << "only Command-Z";
    EXPECT_TRUE(scope.app->handleKeyInput("z", TVKeyModifierCommand | TVKeyModifierShift));
    EXPECT_EQ(ran, (std::vector<std::string>{"undo", "redo"}));

    // A responder with a manager of its own keeps it from the chain's.
    field->own = std::make_shared<GndUndoManager>();
    vc->manager->registerUndo([] {});
    bool ownRan = false;
    field->own->registerUndo([&] { ownRan = true; });
    EXPECT_TRUE(scope.app->handleKeyInput("z", TVKeyModifierCommand));
    EXPECT_TRUE(ownRan);
    EXPECT_TRUE(vc->manager->canUndo()) << "the controller's stack is untouched";
}

class TurningController : public TVViewController {
public:
    explicit TurningController(bool turns) : turns(turns) {}
    bool shouldAutorotate() const override { return turns; }
    bool turns;
};

struct RotationCase {
    const char* name;
    bool rootTurns;
    int presentedTurns; // -1: nothing presented
    bool turned;
};

TEST(ResponderHooksTest, ARotationAsksTheTopController) {
    const RotationCase cases[] = {
        {"root agrees", true, -1, true},
        {"root refuses", false, -1, false},
        {"the presented controller decides over a refusing root", false, 1, true},
        {"the presented controller refuses", true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
        auto root = std::make_shared<TurningController>(c.rootTurns);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        if (c.presentedTurns >= 0)
            root->presentViewControllerAnimatedCompletion(std::make_shared<TurningController>(c.presentedTurns == 1), false);
        EXPECT_EQ(TVWindowRotateToSize(*window, {800, 400}), c.turned);
        EXPECT_EQ(window->bounds().size, c.turned ? (TVSize{800, 400}) : (TVSize{400, 800}));
        EXPECT_EQ(root->view()->frame().size, window->bounds().size);
    }
}

TEST(ResponderHooksTest, AParentModalControllerAnswersAsPresenterUntilCleared) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto container = std::make_shared<TVViewController>();
    auto card = std::make_shared<TVViewController>();
    window->setRootViewController(container);
    window->makeKeyAndVisible();
    EXPECT_EQ(card->presentingViewController(), nullptr);
    card->setParentModalViewController(container);
    EXPECT_EQ(card->presentingViewController(), container);
    EXPECT_EQ(card->parentModalViewController(), container);

    // A real presentation's presenter comes first.
    auto other = std::make_shared<TVViewController>();
    container->presentViewControllerAnimatedCompletion(other, false);
    other->setParentModalViewController(card);
    EXPECT_EQ(other->presentingViewController(), container);

    card->setParentModalViewController(nullptr);
    EXPECT_EQ(card->presentingViewController(), nullptr);
}

TEST(ResponderHooksTest, AFrozenUnderlapKeepsTheBarsWhereTheStatusBarWasWhenFrozen) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    window->setSafeAreaInsets({47, 0, 34, 0});
    auto host = std::make_shared<TVViewController>();
    window->setRootViewController(host);
    window->makeKeyAndVisible();
    auto nav = TVNavigationController::create(std::make_shared<TVViewController>());
    host->view()->addSubview(nav->view());
    nav->view()->setFrame({0, 0, 400, 800});
    nav->view()->layoutIfNeeded();
    EXPECT_EQ(nav->navigationBar()->frame().minY(), 47) << "under the status bar";

    nav->setShouldFreezeUnderlapsStatusBar(true);
    nav->view()->setFrame({0, 100, 400, 700}); // below the status bar now
    nav->view()->layoutIfNeeded();
    EXPECT_EQ(nav->navigationBar()->frame().minY(), 47) << "frozen";

    nav->setShouldFreezeUnderlapsStatusBar(false);
    nav->view()->layoutIfNeeded();
    EXPECT_EQ(nav->navigationBar()->frame().minY(), 0) << "follows the view again";
}

} // namespace
