// The card views: shadows real and painted, the header, the corner cutout
// and the overview's gradients, checked on their state and drawn pixels.
#include "mail/app/scenes/cards/mf_scene_view.h"

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_dump.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessel::quillon {
namespace {

using tv::TVColor;
using tv::TVRect;

// shadowUpdateCount() rises when the shadow is really rebuilt, so each check compares it with an
// earlier reading and not with a fixed number.
TEST(SceneView, SettingTheSameValueAgainDoesNothingAndAStillFrameKeepsTheShadow) {
    auto view = MFMakeView<MFSceneView>(TVRect{0, 0, 200, 300});
    EXPECT_DOUBLE_EQ(view->cornerRadius(), 10);
    EXPECT_EQ(view->headerView()->frame(), (TVRect{0, 0, 200, 44}));
    EXPECT_DOUBLE_EQ(view->headerView()->cornerRadius(), 10);
    view->setShadowRadius(8);
    view->setShadowOpacity(0.3);
    // The baseline is read after the radius and opacity are set. The four calls that follow repeat
    // current values: 8 and 0.3 from above, edge 0 and corner radius 10 from a new view.
    const unsigned updates = view->shadowUpdateCount();
    view->setShadowRadius(8);
    view->setShadowOpacity(0.3);
    view->setFalseShadowEdge(0);
    view->setCornerRadius(10);
    EXPECT_EQ(view->shadowUpdateCount(), updates);
    // The real shadow follows the bounds and the radius.
    ASSERT_TRUE(view->shadowPath());
    EXPECT_EQ(*view->shadowPath(), (tv::TVView::ShadowPath{{0, 0, 200, 300}, 10}));
    // The qualified call reads the base view's own opacity, the one the real shadow is drawn with.
    // It has passed through a float, and 0.3f is not equal to 0.3 as a double, hence the cast in
    // the expected value.
    EXPECT_DOUBLE_EQ(view->tv::TVView::shadowOpacity(), double(0.3f));
    view->setFrame({0, 0, 200, 320});
    EXPECT_EQ(view->shadowUpdateCount(), updates + 1);
    EXPECT_EQ(view->shadowPath()->rect, (TVRect{0, 0, 200, 320}));
    view->setFrame({0, 0, 200, 320});
    EXPECT_EQ(view->shadowUpdateCount(), updates + 1) << "an unchanged frame";
    // A card resized by its bounds (as the scene controller does) keeps its
    // shadow on the new size.
    view->setBounds({0, 0, 180, 260});
    EXPECT_EQ(view->shadowUpdateCount(), updates + 2);
    EXPECT_EQ(view->shadowPath()->rect, (TVRect{0, 0, 180, 260}));
    view->setBounds({0, 0, 180, 260});
    EXPECT_EQ(view->shadowUpdateCount(), updates + 2) << "unchanged bounds";

    auto plain = MFMakeView<MFSceneView>(TVRect{0, 0, 50, 50});
    // With no opacity or radius set there is no shadow, so even a frame that changes both origin
    // and size must leave the count alone.
    const unsigned before = plain->shadowUpdateCount();
    plain->setFrame({10, 10, 80, 80});
    EXPECT_EQ(plain->shadowUpdateCount(), before) << "no shadow to follow";
}

TEST(SceneView, AFalseEdgeIsAGradientStripJustOutsideThatEdge) {
    // Each strip is twice the shadow radius thick, 2 * 6 = 12, and lies outside the 100 x 60 card:
    // edge 1 starts at y = -12, edge 4 at y = 60. The gradient starts on the side touching the
    // card and ends on the far side. The mask stretches the strip along its edge and frees the
    // opposite margin, so it stays attached on resize. Value 5 combines edges 1 and 4, which names
    // no single edge: the strip exists but has an empty frame and no mask.
    const struct {
        uint64_t edge;
        TVRect frame;
        tv::TVPoint start, end;
        uint32_t mask;
    } cases[] = {
        {1, {0, -12, 100, 12}, {0.5, 1}, {0.5, 0}, tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleBottomMargin},
        {2, {-12, 0, 12, 60}, {1, 0.5}, {0, 0.5}, tv::TVViewAutoresizingFlexibleHeight | tv::TVViewAutoresizingFlexibleRightMargin},
        {4, {0, 60, 100, 12}, {0.5, 0}, {0.5, 1}, tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleTopMargin},
        {8, {100, 0, 12, 60}, {0, 0.5}, {1, 0.5}, tv::TVViewAutoresizingFlexibleHeight | tv::TVViewAutoresizingFlexibleLeftMargin},
        {5, {0, 0, 0, 0}, {0, 0}, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        auto view = MFMakeView<MFSceneView>(TVRect{0, 0, 100, 60});
        view->setShadowOpacity(0.4);
        view->setShadowRadius(6);
        view->setFalseShadowEdge(c.edge);
        auto strip = view->falseEdgeShadowView();
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->superview().get(), view.get());
        EXPECT_EQ(strip->frame(), c.frame);
        EXPECT_EQ(strip->startPoint(), c.start);
        EXPECT_EQ(strip->endPoint(), c.end);
        EXPECT_EQ(strip->autoresizingMask(), c.mask);
        // The strip's alpha carries the card's opacity while the base view's opacity is 0 and its
        // path is gone. Otherwise both shadows would show at once.
        EXPECT_DOUBLE_EQ(strip->alpha(), 0.4);
        EXPECT_EQ(strip->gradientColors().size(), 3u);
        EXPECT_DOUBLE_EQ(view->tv::TVView::shadowOpacity(), 0);
        EXPECT_FALSE(view->shadowPath());
        // Back to a real shadow: the strip leaves but is kept.
        view->setFalseShadowEdge(0);
        // The pointer comparison shows that the same strip object is held for reuse and only
        // leaves the view tree.
        EXPECT_FALSE(strip->superview());
        EXPECT_EQ(view->falseEdgeShadowView(), strip);
        EXPECT_GT(view->tv::TVView::shadowOpacity(), 0);
    }
}

TEST(SceneView, TheBottomEdgeStripDarkensThePageBelowTheCard) {
    auto page = tv::TVView::create(TVRect{0, 0, 100, 100});
    page->setBackgroundColor(TVColor::whiteColor());
    // Tall enough that the header's fading extension stays on the card.
    auto card = MFMakeView<MFSceneView>(TVRect{10, 10, 80, 60});
    card->setBackgroundColor(TVColor::whiteColor());
    card->setShadowOpacity(1);
    card->setShadowRadius(10);
    card->setFalseShadowEdge(MFSceneShadowEdgeBottom);
    page->addSubview(card);
    page->layoutIfNeeded();
    // At scale 1 a point is a pixel. The card covers rows 10 to 70 and the strip, 2 * 10 high,
    // rows 70 to 90. Row 71 is therefore just past the card, row 85 is far down the fade, and rows
    // 95 and 5 are bare page.
    auto image = tv::TVBitmapImageOfView(*page, 1);
    ASSERT_TRUE(image);
    const double atEdge = image->pixelColor(50, 71).red, lower = image->pixelColor(50, 85).red;
    EXPECT_LT(atEdge, 0.3) << "darkest against the card";
    EXPECT_GT(lower, atEdge);
    EXPECT_GT(image->pixelColor(50, 95).red, 0.97) << "the strip is 20 points";
    EXPECT_GT(image->pixelColor(50, 5).red, 0.97) << "nothing above";
}

TEST(SceneView, TheHeaderCentresItsTitleAboveTheBottomBand) {
    auto header = MFMakeView<MFActorItemHeaderView>(TVRect{0, 0, 300, 80});
    header->setLayoutMargins({0, 16, 0, 20});
    header->setBottomInset(30);
    header->setTitle("New Message");
    header->layoutIfNeeded();
    EXPECT_EQ(header->titleLabel()->text(), "New Message");
    // The margins run top, left, bottom, right: x is 16, the width 300 - 16 - 20 = 264, and the
    // height 80 - 30 = 50 once the bottom inset is taken off. The extension below starts at y =
    // 80, outside the header's own bounds.
    EXPECT_EQ(header->contentView()->frame(), (TVRect{16, 0, 264, 50}));
    EXPECT_EQ(header->titleLabel()->textAlignment(), tv::TVTextAlignment::Center);
    EXPECT_EQ(header->bottomExtensionView()->frame(), (TVRect{0, 80, 300, 20}));
    // Only the top corners are rounded, so the background's lower side stays square where the
    // extension continues it.
    EXPECT_EQ(header->backgroundView()->maskedCorners(), uint32_t(tv::TVRectCornerTopLeft | tv::TVRectCornerTopRight));
    header->setCornerRadius(12);
    EXPECT_DOUBLE_EQ(header->backgroundView()->cornerRadius(), 12);
    EXPECT_TRUE(header->backgroundView()->clipsToBounds());
}

TEST(CornerCutout, PaintsOnlyOutsideTheRoundedRectangle) {
    auto page = tv::TVView::create(TVRect{0, 0, 120, 120});
    page->setBackgroundColor(TVColor::whiteColor());
    auto cutout = MFMakeView<MFRoundedCornerCutoutView>(TVRect{10, 10, 100, 100});
    cutout->setExtensionInsets({5, 5, 5, 5});
    bool called = false, finishedFlag = false;
    // With a duration of 0 the completion runs inside the call, which makes it fine to capture
    // locals by reference here.
    cutout->setRadiusDurationCompletion(30, 0, [&](bool finished) {
        called = true;
        finishedFlag = finished;
    });
    EXPECT_TRUE(called) << "before returning";
    EXPECT_TRUE(finishedFlag);
    page->addSubview(cutout);
    page->layoutIfNeeded();
    auto image = tv::TVBitmapImageOfView(*page, 1);
    // Probes are in page coordinates. The cutout spans 10 to 110, so (12, 12) is 2 points in from
    // its corner, about 40 points from the centre of the 30-point arc, and is painted. (7, 60)
    // lies 3 points outside the left side, within the 5-point extension; (2, 2) lies 8 points
    // outside and stays white.
    const struct {
        int x, y;
        bool painted;
    } probes[] = {{12, 12, true}, {107, 12, true}, {12, 107, true}, {107, 107, true}, // corners
                  {60, 60, false}, {60, 12, false}, {12, 60, false},                  // inside, edges
                  {7, 60, true}, {60, 113, true},                                     // extension margins
                  {2, 2, false}};                                                     // beyond them
    for (const auto& p : probes)
        EXPECT_EQ(image->pixelColor(p.x, p.y).red < 0.1, p.painted) << p.x << "," << p.y;
    // The hole depends on the winding rule: the inner shapes run opposite to the outer one, so
    // their windings cancel to zero inside.
    EXPECT_NE(tv::TVViewTreeSVG(*page).find("fill-rule=\"nonzero\""), std::string::npos);
}

TEST(CornerCutout, RadiiPathsColoursAndDescription) {
    auto cutout = MFMakeView<MFRoundedCornerCutoutView>(TVRect{0, 0, 80, 60});
    cutout->layoutIfNeeded();
    // Radii of 0 still make a valid path, each corner at least 0.001.
    const auto& path = cutout->_shapeLayer().path;
    // Element 0 is the outer shape. Elements 1 and 2 are the upper and lower halves of the hole,
    // each 30 high for a 60-point view, and both must be reversed to cut it out.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[1].rect, (TVRect{0, 0, 80, 30}));
    EXPECT_EQ(path[2].rect, (TVRect{0, 30, 80, 30}));
    EXPECT_TRUE(path[1].reversed && path[2].reversed && !path[0].reversed);
    EXPECT_DOUBLE_EQ(path[1].cornerRadii[0].width, 0.001);
    EXPECT_DOUBLE_EQ(path[2].cornerRadii[3].height, 0.001);

    int calls = 0;
    // Asking for the radii already in place never calls the completion, so a caller must not wait
    // for it.
    cutout->setRadiiDurationCompletion({}, 0, [&](bool) { ++calls; });
    EXPECT_EQ(calls, 0) << "the radii it has";
    // Four different radii show up any mix-up of corners: the upper half's corner 1 pairs 4 with
    // 6, and the lower half's corner 2 pairs 10 with 8.
    cutout->setRadiiDurationCompletion({4, 6, 8, 10}, 0, [&](bool) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cutout->_shapeLayer().path[1].cornerRadii[1], (tv::TVSize{4, 6}));
    EXPECT_EQ(cutout->_shapeLayer().path[2].cornerRadii[2], (tv::TVSize{10, 8}));

    // A move keeps the path; a resize asks for a new one.
    cutout->setFrame({20, 20, 80, 60});
    EXPECT_FALSE(cutout->pathNeedsUpdate());
    cutout->setFrame({20, 20, 90, 60});
    EXPECT_TRUE(cutout->pathNeedsUpdate());

    // An animated change ends later, through the spring.
    runloop::RunLoop::main();
    bool animatedDone = false;
    cutout->setRadiusDurationCompletion(12, 0.05, [&](bool finished) { animatedDone = finished; });
    EXPECT_TRUE(cutout->isAnimatingRadii());
    EXPECT_FALSE(animatedDone);
    // The completion arrives through the main run loop, so the test has to serve it. Ten seconds
    // is only a limit for a slow machine.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return animatedDone; }, std::chrono::seconds(10)));
    EXPECT_EQ(cutout->animationKeys().back(), "radiusAnimation");

    cutout->setDimmingFactor(0.9);
    // The factor comes off the largest component and the others scale with it. Here 0.5 - 0.9
    // falls below zero and stops at black, with alpha kept. Below, 1 - 0.2 gives 0.8 and green
    // becomes 0.5 * 0.8 = 0.4.
    cutout->setFillColorAnimated(TVColor::colorWithRedGreenBlueAlpha(0.5, 0.25, 0.25, 0.7), true);
    // An animated change reports its final colour at once.
    EXPECT_EQ(cutout->fillColor(), (TVColor{0, 0, 0, 0.7}));
    cutout->setDimmingFactor(0.2);
    cutout->setFillColorAnimated(TVColor::colorWithRedGreenBlueAlpha(1, 0.5, 0, 1), false);
    EXPECT_NEAR(cutout->fillColor().red, 0.8, 1e-9);
    EXPECT_NEAR(cutout->fillColor().green, 0.4, 1e-9);

    const std::string d = cutout->debugDescription();
    EXPECT_EQ(d.find("baseClass"), std::string::npos);
    EXPECT_NE(d.find("; radii = {12, 12, 12, 12}>"), std::string::npos) << d;
}

TEST(WayfarerGradients, FillTheOverviewsLayers) {
    tv::TVGradientLayer content, status;
    MFWayfarerTabsClassConstants::configureTabContentGradientLayer(content);
    MFWayfarerTabsClassConstants::configureStatusBarGradientLayer(status);
    // Colours and locations are matched by index, so both lists need the same length.
    ASSERT_EQ(content.colors.size(), 16u);
    ASSERT_EQ(content.locations.size(), 16u);
    EXPECT_EQ(content.colors.front(), TVColor::clearColor());
    EXPECT_DOUBLE_EQ(content.colors.back().alpha, 0.65);
    EXPECT_EQ(content.anchorPoint, (tv::TVPoint{0.5, 0}));
    ASSERT_EQ(status.colors.size(), 16u);
    EXPECT_DOUBLE_EQ(status.colors.back().alpha, 1.0 / 255);
    EXPECT_DOUBLE_EQ(status.locations[7], 0.375);
    // Drawn over a white page, the status bar's gradient is black at the
    // top and nearly gone at the bottom.
    struct Layered : tv::TVView {
        using tv::TVView::TVView;
        tv::TVGradientLayer layer;
        // Painting the layer straight into the bounds puts the gradient in the bitmap without a
        // layer tree.
        void drawContent(tv::TVGraphics& g) const override { layer.drawInRect(g, bounds()); }
    };
    auto page = tv::TVView::create(TVRect{0, 0, 10, 100});
    page->setBackgroundColor(TVColor::whiteColor());
    auto bar = tv::TVView::create<Layered>(TVRect{0, 0, 10, 100});
    bar->layer = status;
    page->addSubview(bar);
    auto image = tv::TVBitmapImageOfView(*page, 1);
    EXPECT_LT(image->pixelColor(5, 0).red, 0.05);
    EXPECT_GT(image->pixelColor(5, 99).red, 0.95);
}

} // namespace
} // namespace tessel::quillon
