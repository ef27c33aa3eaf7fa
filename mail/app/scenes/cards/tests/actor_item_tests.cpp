// Actor items: their views' order, dimming, lending to the overview and
// taking back, purging, and the scrubbed card animation.
#include "mail/app/scenes/cards/mf_actor_item.h"

#include "platform/layeranimator/layer_animator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

using tv::TVRect;

// The smallest card content: a view controller that is also a scene actor. The title is a public
// field so that a test can change it after the item has read it, and an unset one answers nullopt.
class Compose : public tv::TVViewController, public MFApplicationSceneActor {
public:
    std::optional<std::string> title;
    std::optional<std::string> localizedIdentificationString() const override { return title; }
    // The card takes its size from this view, so the 320 by 480 frames expected below depend on
    // it.
    void loadView() override { setView(tv::TVView::create(TVRect{0, 0, 320, 480})); }
};

// A child that is not there gives the number of subviews, one past the last index, and no error: 4
// in a parent of four. A "greater than" check on the result therefore also passes for a missing
// view.
size_t indexOf(const tv::TVView& parent, const tv::TVView* child) {
    const auto& subs = parent.subviews();
    return size_t(std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.get() == child; }) - subs.begin());
}

// Collects assertion messages so that a test can check misuse. The handler captures this, so the
// log must stay where it was built. The destructor sets the handler to nullptr and does not put
// back an earlier one, so two logs must not overlap.
struct AssertionLog {
    std::vector<std::string> messages;
    AssertionLog() {
        MFSetActorItemAssertionHandler([this](const std::string& m) { messages.push_back(m); });
    }
    ~AssertionLog() { MFSetActorItemAssertionHandler(nullptr); }
};

TEST(ActorItem, ANewItemStacksHeaderSnapshotAndDimmingWithTheLiveViewBelowTheDimming) {
    auto compose = std::make_shared<Compose>();
    auto item = _MFActorItem::initWithActorViewController(compose);
    const auto& view = *item->view();
    EXPECT_FALSE(item->isPurged());
    EXPECT_EQ(view.frame(), (TVRect{0, 0, 320, 480}));
    EXPECT_FALSE(view.clipsToBounds());
    EXPECT_EQ(view.actorItem(), item);
    ASSERT_TRUE(item->snapshotIdentifier());
    // Header, snapshot, live content, dimming.
    ASSERT_EQ(view.subviews().size(), 4u);
    EXPECT_EQ(view.subviews()[0].get(), view.headerView().get());
    EXPECT_EQ(view.subviews()[1].get(), view.snapshotView().get());
    EXPECT_EQ(view.subviews()[2].get(), compose->view().get());
    EXPECT_EQ(view.subviews()[3].get(), view.dimmingView().get());
    // 63 is 1 + 2 + 4 + 8 + 16 + 32, which in UIKit's numbering sets all the flexible margins and
    // sizes, so the live view follows the card's size.
    EXPECT_EQ(compose->view()->autoresizingMask(), 63u);
    EXPECT_DOUBLE_EQ(item->dimmingIntensity(), 0);

    // Layout changes the stack: the background view appears at index 0 and the header goes from
    // first to last. The order checked above therefore has to be read before this call.
    item->view()->layoutIfNeeded();
    // A white background at the bottom, reaching one radius below the card.
    ASSERT_TRUE(view.backgroundView());
    EXPECT_EQ(view.subviews()[0].get(), view.backgroundView().get());
    EXPECT_EQ(view.contentInsets(), (tv::TVEdgeInsets{0, 0, 10, 0}));
    // The height is the card's 480 plus the bottom inset of 10, and that inset equals the corner
    // radius checked next.
    EXPECT_EQ(view.backgroundView()->frame(), (TVRect{0, 0, 320, 490}));
    EXPECT_DOUBLE_EQ(compose->view()->cornerRadius(), 10);
    EXPECT_EQ(view.subviews().back().get(), view.headerView().get()) << "the header on top after layout";

    // Without a controller the item is purged from the start and has no view to take a size from.
    // It still gets a snapshot identifier of its own, different from the other item's.
    auto empty = _MFActorItem::initWithActorViewController(nullptr);
    EXPECT_TRUE(empty->isPurged());
    EXPECT_EQ(empty->view()->frame(), TVRect{});
    EXPECT_TRUE(empty->snapshotIdentifier());
    EXPECT_FALSE(empty->snapshotIdentifier()->string() == item->snapshotIdentifier()->string());
}

TEST(ActorItem, DimmingBelowEpsilonChangesNothing) {
    auto item = _MFActorItem::initWithActorViewController(std::make_shared<Compose>());
    auto& view = *item->view();
    // Moves the dimming view off the top, where a new item has it. The order becomes header, live
    // view, dimming, snapshot, with the dimming at index 2. Without this step the checks for "not
    // moved" and "brought to the front" could not tell the two cases apart.
    view.bringSubviewToFront(view.snapshotView().get());
    const size_t dimIndex = indexOf(view, view.dimmingView().get());
    item->setDimmingIntensityAnimated(0, true);
    EXPECT_EQ(indexOf(view, view.dimmingView().get()), dimIndex) << "0 does not bring it to the front";
    item->setDimmingIntensityAnimated(0.2, false);
    EXPECT_EQ(view.subviews().back().get(), view.dimmingView().get());
    EXPECT_DOUBLE_EQ(item->dimmingIntensity(), 0.2);
    // A difference of 1e-8 counts as no change, so the old value stays. EXPECT_DOUBLE_EQ allows
    // only 4 units in the last place, far less than 1e-8, so it would notice if the new value had
    // been stored.
    item->setDimmingIntensityAnimated(0.2 + 1e-8, true);
    EXPECT_DOUBLE_EQ(item->dimmingIntensity(), 0.2);
    // The new intensity can be read at once, although the change is animated and no clock has been
    // moved.
    item->setDimmingIntensityAnimated(0.6, true);
    EXPECT_DOUBLE_EQ(item->dimmingIntensity(), 0.6);
}

TEST(ActorItem, LendingAndReturningViews) {
    AssertionLog log;
    auto compose = std::make_shared<Compose>();
    auto item = _MFActorItem::initWithActorViewController(compose);
    auto& view = *item->view();
    // Hidden beforehand, so that the later check proves that lending made it visible.
    view.snapshotView()->setHidden(true);

    auto content = item->lendActorContentView();
    EXPECT_EQ(item->lendActorContentView(), content) << "the same wrapper twice";
    EXPECT_EQ(compose->view()->superview(), content);
    EXPECT_FALSE(view.snapshotView()->isHidden()) << "the card shows its snapshot meanwhile";
    // A view that this item did not lend is refused: the item reports it and leaves the live view
    // in its wrapper.
    item->returnBorrowedActorContentView(tv::TVView::create(TVRect{}));
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "Scene controller attempted to return a borrowed content view to the wrong actor item.");
    EXPECT_EQ(compose->view()->superview(), content) << "nothing changed";
    item->returnBorrowedActorContentView(content);
    EXPECT_EQ(compose->view()->superview().get(), &view);
    // The live view has to return directly below the dimming view; above it, dimming would no
    // longer darken the card.
    EXPECT_EQ(indexOf(view, compose->view().get()) + 1, indexOf(view, view.dimmingView().get()));
    // This comparison lends the view a second time. The test still holds the old wrapper, so a new
    // one cannot reuse its address and pass for the same object.
    EXPECT_NE(item->lendActorContentView(), content) << "a new wrapper after the return";
    // The inner call gets the wrapper that is already out, as shown above for two calls in a row,
    // and the outer one hands it back.
    item->returnBorrowedActorContentView(item->lendActorContentView());

    // Starts from a visible dimming, so that the 0 expected after lending is a real reset.
    item->setDimmingIntensityAnimated(0.5, false);
    auto snapshot = item->lendActorSnapshotView();
    EXPECT_TRUE(snapshot->clipsToBounds());
    EXPECT_DOUBLE_EQ(item->dimmingIntensity(), 0);
    // The dimming view travels with the snapshot and lies in front of it, so a lent snapshot can
    // be dimmed while it is away from the card.
    EXPECT_EQ(view.dimmingView()->superview(), snapshot);
    EXPECT_EQ(view.snapshotView()->superview(), snapshot);
    EXPECT_EQ(snapshot->subviews().back().get(), view.dimmingView().get());
    item->returnBorrowedActorSnapshotView(content);
    EXPECT_EQ(log.messages.back(), "Scene controller attempted to return a borrowed snapshot view to the wrong actor item.");
    item->returnBorrowedActorSnapshotView(snapshot);
    EXPECT_EQ(view.snapshotView()->superview().get(), &view);
    // On return the two views part again: the snapshot goes to the very back and the dimming to
    // the front, with the live view between them.
    EXPECT_EQ(view.subviews().front().get(), view.snapshotView().get());
    EXPECT_EQ(view.subviews().back().get(), view.dimmingView().get());
    EXPECT_GT(indexOf(view, view.dimmingView().get()), indexOf(view, compose->view().get()));

    view.setSnapshotView(tv::TVView::create(TVRect{}));
    EXPECT_EQ(log.messages.back(), "[snapshotView isKindOfClass:[_MFActorSnapshotView class]]");
}

TEST(ActorItem, PurgingKeepsTheSnapshotAndTheTitle) {
    auto compose = std::make_shared<Compose>();
    compose->title = "Lunch on Friday";
    auto item = _MFActorItem::initWithActorViewController(compose);
    item->populateIdentificationString();
    EXPECT_EQ(item->identificationString(), "Lunch on Friday");
    item->view()->snapshotView()->setHidden(true);
    // Keeps the old view alive past the purge, so that its missing superview can be checked.
    auto old = compose->view();
    item->actorViewControllerWasPurged();
    EXPECT_TRUE(item->isPurged());
    EXPECT_FALSE(item->viewController());
    EXPECT_FALSE(old->superview());
    EXPECT_FALSE(item->view()->snapshotView()->isHidden());
    // The test still owns the controller, but the item has let go of it. Populating again finds
    // nobody to ask and must not erase the stored title.
    compose->title = "changed";
    item->populateIdentificationString();
    EXPECT_EQ(item->identificationString(), "Lunch on Friday") << "a purged item keeps its title";

    auto back = std::make_shared<Compose>();
    item->actorViewControllerWasResurrectedWithViewController(back);
    EXPECT_FALSE(item->isPurged());
    EXPECT_EQ(back->view()->superview(), item->view());
    // Until a part is set, the view to snapshot is the controller's whole view.
    EXPECT_EQ(item->subviewToSnapshot(), back->view());
    auto part = tv::TVView::create(TVRect{});
    item->setSubviewToSnapshot(part);
    EXPECT_EQ(item->subviewToSnapshot(), part);
}

TEST(ActorItem, ATransparentBackgroundIsNeitherMadeNorStretched) {
    auto item = _MFActorItem::initWithActorViewController(std::make_shared<Compose>());
    item->view()->setHasTransparentBackground(true);
    // Taken before the radius changes. An opaque card gets a bottom inset of one radius at layout,
    // so a stretched one would show 24 here.
    const tv::TVEdgeInsets before = item->view()->contentInsets();
    item->view()->setCornerRadius(24);
    item->view()->layoutIfNeeded();
    EXPECT_FALSE(item->view()->backgroundView());
    EXPECT_EQ(item->view()->contentInsets(), before);
    EXPECT_DOUBLE_EQ(item->view()->snapshotView()->cornerRadius(), 24);
}

TEST(ActorItem, DescriptionShowsTitleAndTheStartOfTheResurrectionIdentifier) {
    auto item = _MFActorItem::initWithActorViewController(nullptr);
    const struct {
        std::optional<std::string> title, rezid;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "; \"?\"; rezid: \"...\"; purged: YES>"},
        {"Draft", "short", "; \"Draft\"; rezid: \"short...\"; purged: YES>"},
        {"Draft", std::string(40, 'a') + "tail", "; \"Draft\"; rezid: \"" + std::string(35, 'a') + "...\"; purged: YES>"},
    };
    // One item serves every row, so the setters also have to overwrite what the row before left.
    // In the last row 40 letters and "tail" make 44 characters, of which 35 are shown; the dots
    // follow even the uncut "short".
    for (const auto& c : cases) {
        item->setIdentificationString(c.title);
        item->setResurrectionIdentifier(c.rezid);
        const std::string d = item->description();
        // rfind with position 0 matches only at the start of the string. The check stops at 0x
        // because the address differs from run to run.
        EXPECT_EQ(d.rfind("<_MFActorItem: 0x", 0), 0u) << d;
        EXPECT_NE(d.find(c.expected), std::string::npos) << d;
    }
}

TEST(ActorItem, TheDragScrubsTheCardsAnimationsAndLetsThemRunOn) {
    auto& animator = layers::LayerAnimator::shared();
    auto clock = std::make_shared<layers::ManualClock>();
    clock->set(50);
    // The animator is shared by the whole process, so the clock set here has to be taken out again
    // at the end, or later tests would run on it.
    animator.setClock(clock);
    auto item = _MFActorItem::initWithActorViewController(std::make_shared<Compose>());
    auto layer = item->view()->layer();
    item->startInteractiveAnimation();
    EXPECT_DOUBLE_EQ(layer->speed(), 0);
    bool done = false;
    auto slide = std::make_shared<layers::BasicAnimation>("transform.translation.y", 0, 400, 1.0);
    // Stores the finished flag and not just the fact of the call, so the check at the end fails
    // both when the completion does not run and when it runs with false.
    slide->completion = [&](bool finished) { done = finished; };
    layer->addAnimationForKey(slide, "slide");
    item->setAnimationProgress(0.25);
    // With speed 0, three seconds on the clock move nothing: the value stays at 0.25 * 400 = 100,
    // where the progress put it.
    animator.advance(3);
    EXPECT_DOUBLE_EQ(layer->presentationValue("transform.translation.y"), 100);
    item->continueInteractiveAnimation();
    EXPECT_DOUBLE_EQ(layer->speed(), 1);
    // The slide goes on from 0.25 and not from its start: half of its one second more makes 0.75,
    // and 0.75 * 400 = 300.
    animator.advance(0.5);
    EXPECT_NEAR(layer->presentationValue("transform.translation.y"), 300, 1e-9);
    item->cancelInteractiveAnimation();
    EXPECT_NEAR(layer->modelValue("transform.translation.y"), 300, 1e-9) << "left where it is";
    EXPECT_DOUBLE_EQ(item->dimmingIntensity(), 0) << "an undimmed card stays undimmed";
    animator.advance(0.3);
    EXPECT_TRUE(done);
    item->finishInteractiveAnimation();
    EXPECT_DOUBLE_EQ(layer->beginTime(), 0);
    animator.setClock(nullptr);
}

} // namespace
} // namespace tessel::quillon
