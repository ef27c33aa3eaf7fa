// Collection view: flow layout, reuse and the shared batch-update checks.
#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_text_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::tv {
namespace {

// Carries one string, which the tests read back to see which item a cell is showing. Its length
// also sets the preferred height, so "bbb" asks for 30 points.
class Cell : public TVCollectionViewCell {
public:
    using TVCollectionViewCell::TVCollectionViewCell;
    std::string text;
    std::string dumpText() const override { return text; }
    // Self-sizing: ten points of height per letter.
    TVSize preferredSizeFittingSize(TVSize size) override { return {size.width, 10.0 * double(text.size())}; }
};

// Serves the strings in `items`, ignoring the section asked about. Tests change `items` directly
// and then tell the view, which compares its own count with this one.
class Model : public TVCollectionViewDataSource {
public:
    std::vector<std::string> items;
    int64_t collectionViewNumberOfItemsInSection(TVCollectionView&, int64_t) override { return int64_t(items.size()); }
    TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(TVCollectionView& cv, const TVIndexPath& p) override {
        // The static cast relies on the fixture having registered Cell under this same identifier.
        auto cell = std::static_pointer_cast<Cell>(cv.dequeueReusableCellWithReuseIdentifierForIndexPath("Cell", p));
        // Set on every request, because a reused cell still holds the text of the item it showed
        // before.
        cell->text = items[size_t(p.item())];
        return cell;
    }
};

// A 320 x 400 view with four items of 100 x 50, already laid out. The data source, the cell class
// and the items must all be in place before the layout call, since that is when cells are asked
// for.
struct Fixture {
    std::shared_ptr<Model> model = std::make_shared<Model>();
    std::shared_ptr<TVCollectionViewFlowLayout> layout = std::make_shared<TVCollectionViewFlowLayout>();
    std::shared_ptr<TVCollectionView> cv;
    Fixture() {
        layout->setItemSize({100, 50});
        layout->setMinimumInteritemSpacing(10);
        layout->setMinimumLineSpacing(5);
        cv = std::make_shared<TVCollectionView>(TVRect{0, 0, 320, 400}, layout);
        cv->setDataSource(model);
        cv->registerClassForCellWithReuseIdentifier<Cell>("Cell");
        model->items = {"a", "b", "c", "d"};
        cv->layoutIfNeeded();
    }
    // Reads the texts from the live cells and not from the model, so a cell left stale after an
    // update shows up. It needs a cell to exist for each visible path.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (const auto& p : cv->indexPathsForVisibleItems())
            out.push_back(std::static_pointer_cast<Cell>(cv->cellForItemAtIndexPath(p))->text);
        return out;
    }
};

TEST(CollectionView, FlowsItemsIntoLines) {
    Fixture f;
    // Three of 100 with 10 between fit 320; the fourth starts a new line,
    // alone on it and so in its middle.
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 2}), TVRect(220, 0, 100, 50));
    // The middle is (320 - 100) / 2 = 110 across, and one 50-point line plus 5 of spacing puts it
    // at 55 down. Two lines make the content 50 + 5 + 50 = 105 high.
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 3}), TVRect(110, 55, 100, 50));
    EXPECT_EQ(f.cv->contentSize().height, 105);
    // Two items of 150 with 10 between take 310 of the 320, so the third item now starts the
    // second line.
    f.layout->setItemSize({150, 50});
    f.cv->layoutIfNeeded();
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 2}), TVRect(0, 55, 150, 50));
}

// Follows one cell holding a focused text field through being scrolled away, brought back,
// scrolled away again and finally released.
TEST(CollectionView, ACellHoldingTheFirstResponderStaysWhenScrolledAwayUntilItGivesItUp) {
    Fixture f;
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 320, 400});
    window->addSubview(f.cv);
    // Only one line of items fits the 50-point height. Nine items make lines at 0, 55 and 110, so
    // an offset of 110 shows just the last one.
    f.cv->setFrame({0, 0, 320, 50});
    f.model->items = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    f.cv->reloadData();
    f.cv->layoutIfNeeded();
    auto first = f.cv->cellForItemAtIndexPath({0, 0});
    ASSERT_TRUE(first);
    auto field = std::make_shared<TVTextField>(TVRect{0, 0, 50, 20});
    first->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(f.cv->firstResponderViewType(), 0) << "nothing kept while it is on screen";
    // Scrolled past: the cell is neither reused nor taken out of the view.
    f.cv->setContentOffset({0, 110});
    f.cv->layoutIfNeeded();
    // The kept cell is not listed among the visible items, although it is still a subview of the
    // collection view.
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"g", "h", "i"}));
    EXPECT_EQ(f.cv->firstResponderView(), first);
    EXPECT_EQ(f.cv->firstResponderViewType(), 1);
    EXPECT_EQ(f.cv->firstResponderIndexPath(), TVIndexPath(0, 0));
    EXPECT_EQ(first->superview(), f.cv);
    EXPECT_TRUE(field->isFirstResponder());
    for (const auto& cell : f.cv->visibleCells()) EXPECT_NE(cell, first) << "not handed to another item";
    // Back in view it is the same cell again.
    f.cv->setContentOffset({0, 0});
    f.cv->layoutIfNeeded();
    // The same object, not merely an equal cell: a new one would have lost the text field and its
    // focus.
    EXPECT_EQ(f.cv->cellForItemAtIndexPath({0, 0}), first);
    EXPECT_FALSE(f.cv->firstResponderView());
    // Scrolled away once more and the responder given up: reused as usual.
    f.cv->setContentOffset({0, 110});
    f.cv->layoutIfNeeded();
    ASSERT_EQ(f.cv->firstResponderView(), first);
    ASSERT_TRUE(field->resignFirstResponder());
    // The kept cell is let go during layout. The offset has not moved since the last pass, so a
    // new one is asked for explicitly.
    f.cv->setNeedsLayout();
    f.cv->layoutIfNeeded();
    EXPECT_FALSE(f.cv->firstResponderView());
    EXPECT_FALSE(first->superview());
}

// Deletions name positions before the batch and insertions name positions after it. From a, b, c,
// d, dropping old item 0 and inserting at new position 1 gives b, x, c, d.
TEST(CollectionView, BatchUpdatesMoveCellsAndRejectBadCounts) {
    Fixture f;
    auto cellOfB = f.cv->cellForItemAtIndexPath({0, 1});
    // The model changes before the batch is reported, because the view checks 4 - 1 + 1 against
    // the data source's new count.
    f.model->items = {"b", "x", "c", "d"};
    f.cv->performBatchUpdatesCompletion([&] {
        f.cv->deleteItemsAtIndexPaths({{0, 0}});
        f.cv->insertItemsAtIndexPaths({{0, 1}});
    });
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"b", "x", "c", "d"}));
    // The cell made for "b" at position 1 now stands at 0, so it was moved and not built again.
    EXPECT_EQ(f.cv->cellForItemAtIndexPath({0, 0}), cellOfB);

    f.model->items.push_back("e");
    try {
        // Five items in the model against four known and no changes reported: 4 + 0 - 0 is not 5,
        // so the update must throw.
        f.cv->performBatchUpdatesCompletion([] {});
        FAIL() << "no inconsistency reported";
    } catch (const TVInternalInconsistencyException& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid update: invalid number of items in section 0"), std::string::npos)
            << e.what();
    }
    // A rejected update leaves the view as it was, with the old count and the old cells.
    EXPECT_EQ(f.cv->numberOfItemsInSection(0), 4);
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"b", "x", "c", "d"}));
}

// The selection belongs to the item and not to the position: "a" moves from 0 to 2 and both the
// selected path and the cell's own flag go with it.
TEST(CollectionView, SelectionFollowsMoves) {
    Fixture f;
    f.cv->userSelectItemAtIndexPath({0, 0});
    f.model->items = {"b", "c", "a", "d"};
    f.cv->moveItemAtIndexPathToIndexPath({0, 0}, {0, 2});
    EXPECT_EQ(f.cv->indexPathsForSelectedItems(), std::vector<TVIndexPath>{TVIndexPath(0, 2)});
    EXPECT_TRUE(f.cv->cellForItemAtIndexPath({0, 2})->isSelected());
}

// With selection off a tap selects nothing and tells no one; code still can.
TEST(CollectionView, WithSelectionOffATapSelectsNothing) {
    Fixture f;
    f.cv->setAllowsSelection(false);
    f.cv->userSelectItemAtIndexPath({0, 1});
    EXPECT_TRUE(f.cv->indexPathsForSelectedItems().empty());
    // The switch governs taps only; selecting from code goes through while it is off.
    f.cv->selectItemAtIndexPathAnimated({0, 1}, false);
    EXPECT_EQ(f.cv->indexPathsForSelectedItems(), std::vector<TVIndexPath>{TVIndexPath(0, 1)});
    f.cv->setAllowsSelection(true);
    // Once taps count again, the new choice replaces the one made from code and does not add to
    // it.
    f.cv->userSelectItemAtIndexPath({0, 2});
    EXPECT_EQ(f.cv->indexPathsForSelectedItems(), std::vector<TVIndexPath>{TVIndexPath(0, 2)});
}

// Heights start from the estimate and are replaced by the cell's own as items come into view,
// moving everything below them.
TEST(CollectionView, SelfSizingCellsTakeTheirOwnHeightsAsTheyAreShown) {
    Fixture f;
    f.layout->setItemSize({320, 50});
    f.layout->setEstimatedItemSize({320, 100});
    f.model->items = {"a", "bbb", "cc", "dddd"};
    f.cv->reloadData();
    // At the 100-point estimate item 1 would start at 105, outside the 60 points shown. It is
    // reached because item 0 shrinks to 10 and pulls it up to 15, and item 2 follows at 50 in the
    // same way.
    f.cv->setFrame({0, 0, 320, 60});
    f.cv->layoutIfNeeded();
    // Items at their own heights, with the 5-point line spacing.
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 0}), TVRect(0, 0, 320, 10));
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 1}), TVRect(0, 15, 320, 30));
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 2}), TVRect(0, 50, 320, 20));
    // Not shown yet: the estimate.
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 3}), TVRect(0, 75, 320, 100));
    // The last item starts at 75 and still counts with its estimate: 75 + 100 = 175. Once shown it
    // measures 40, and the total drops to 115.
    EXPECT_EQ(f.cv->contentSize().height, 175);
    f.cv->setContentOffset({0, 70});
    f.cv->layoutIfNeeded();
    EXPECT_EQ(f.cv->frameForItemAtIndexPath({0, 3}), TVRect(0, 75, 320, 40));
    EXPECT_EQ(f.cv->contentSize().height, 115);
}

// Counts the size queries: one for each of the four items after an invalidation, none for
// scrolling, and four more when the width goes from 320 to 200.
TEST(CollectionView, OnlyASizeChangeAsksForItemSizesAgain) {
    Fixture f;
    struct Sizes : TVCollectionViewDelegate {};
    auto d = std::make_shared<Sizes>();
    f.cv->setDelegate(d);
    // The fixture was laid out before the delegate was set, so the layout is invalidated to have
    // the sizes asked for again.
    f.layout->invalidateLayout();
    f.cv->layoutIfNeeded();
    const auto asked = f.cv->itemSizeQueryCount();
    EXPECT_EQ(asked, 4u);
    f.cv->setContentOffset({0, 20});
    f.cv->layoutIfNeeded();
    EXPECT_EQ(f.cv->itemSizeQueryCount(), asked);
    f.cv->setFrame({0, 0, 200, 400});
    f.cv->layoutIfNeeded();
    EXPECT_EQ(f.cv->itemSizeQueryCount(), asked + 4);
}

TEST(CollectionView, AnAnimatedBatchStartsAndEndsItemsWhereTheLayoutSays) {
    // Starts from each item's ordinary attributes and changes one value, alpha for appearing and
    // zIndex for disappearing, so the test can tell which hook supplied which entry. An item
    // without attributes stays empty.
    struct FadingLayout : TVCollectionViewFlowLayout {
        std::optional<TVCollectionViewLayoutAttributes> initialLayoutAttributesForAppearingItemAtIndexPath(
            const TVIndexPath& path) override {
            auto a = layoutAttributesForItemAtIndexPath(path);
            if (a) a->alpha = 0;
            return a;
        }
        std::optional<TVCollectionViewLayoutAttributes> finalLayoutAttributesForDisappearingItemAtIndexPath(
            const TVIndexPath& path) override {
            auto a = layoutAttributesForItemAtIndexPath(path);
            if (a) a->zIndex = -1;
            return a;
        }
    };
    Fixture f;
    auto fading = std::make_shared<FadingLayout>();
    fading->setItemSize({100, 50});
    f.cv->setCollectionViewLayout(fading);
    f.cv->layoutIfNeeded();
    f.model->items = {"a", "x", "c", "d"};
    // A reload counts as one item leaving and one arriving at the same path, so a single reloaded
    // item calls on both hooks.
    f.cv->performBatchUpdatesCompletion([&] { f.cv->reloadItemsAtIndexPaths({{0, 1}}); });
    const auto& animation = f.cv->lastBatchAnimation();
    ASSERT_EQ(animation.appearing.size(), 1u);
    EXPECT_EQ(animation.appearing[0].indexPath, TVIndexPath(0, 1));
    EXPECT_EQ(animation.appearing[0].alpha, 0);
    ASSERT_EQ(animation.disappearing.size(), 1u);
    EXPECT_EQ(animation.disappearing[0].indexPath, TVIndexPath(0, 1));
    EXPECT_EQ(animation.disappearing[0].zIndex, -1);
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"a", "x", "c", "d"}));
}

} // namespace
} // namespace tessel::tv
