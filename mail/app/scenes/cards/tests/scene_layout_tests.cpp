// The card stack's geometry: the active card's frame, the shelf of
// withdrawn cards, the pushed-back primary card, its corner radii and
// dimming, and the wallpaper suspension held while in front.
#include "mail/app/scenes/cards/mf_scene_layout.h"

#include "platform/runloop/runloop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessel::quillon {
namespace {

using tv::TVPoint;
using tv::TVRect;

MFSceneMetrics phone(double w = 375, double h = 812) {
    MFSceneMetrics m;
    m.width = w;
    m.height = h;
    m.statusBarOverlap = 44;
    m.shelfHeight = 83;
    m.leadingMargin = 16;
    m.trailingMargin = 16;
    m.displayCornerRadius = 39;
    return m;
}

TEST(SceneLayout, TopPadding) {
    struct Case {
        double overlap, padding;
    } cases[] = {{0, 15}, {20, 35}, {29.9, 44.9}, {30, 40}, {44, 54}};
    for (auto c : cases) {
        SCOPED_TRACE(c.overlap);
        EXPECT_DOUBLE_EQ(MFSceneLayout::activeActorTopPaddingForOverlap(c.overlap), c.padding);
    }
}

TEST(SceneLayout, ActiveFrame) {
    struct Case {
        const char* name;
        bool compact, tablet, regular;
        std::optional<double> preferred;
        TVRect frame;
    } cases[] = {
        {"portrait phone", false, false, false, std::nullopt, {0, 54, 375, 758}},
        {"preferred width centred", false, false, false, 300, {37.5, 54, 300, 758}},
        {"compact height", true, false, false, std::nullopt, {0, 44, 375, 768}},
        {"compact height regular width", true, false, true, std::nullopt, {0, 20, 375, 792}},
        {"compact height tablet", true, true, true, std::nullopt, {0, 44, 375, 768}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = phone();
        m.verticallyCompact = c.compact;
        m.tabletIdiom = c.tablet;
        m.regularWidth = c.regular;
        m.preferredActiveWidth = c.preferred;
        EXPECT_EQ(MFSceneLayout(m).activeViewControllerFrame(), c.frame);
    }
}

TEST(SceneLayout, PrimaryCardShortensForTheShelf) {
    MFSceneLayout layout(phone());
    TVRect bounds;
    TVPoint center;
    layout.getPrimaryViewBounds(false, bounds, center);
    EXPECT_EQ(bounds, (TVRect{0, 0, 375, 812}));
    EXPECT_EQ(center, (TVPoint{187.5, 406}));
    layout.getPrimaryViewBounds(true, bounds, center);
    EXPECT_EQ(bounds, (TVRect{0, 0, 375, 729}));
    EXPECT_EQ(center, (TVPoint{187.5, 364.5}));
}

// Five cards on the shelf, on views either side of 700 pt: the newest in
// front of the primary card, two more behind it, the two oldest hidden.
TEST(SceneLayout, ShelfGeometry) {
    struct Case {
        double width;
        double shrink;
    } widths[] = {{375, 22}, {700, 22}, {701, 42}, {1024, 42}};
    for (auto w : widths) {
        SCOPED_TRACE(w.width);
        auto m = phone(w.width, 812);
        MFSceneLayout layout(m);
        TVRect f = layout.activeViewControllerFrame();
        ASSERT_EQ(layout.shelfCardBounds(), (TVRect{0, 0, f.width(), f.height()}));
        const size_t n = 5;
        struct Expect {
            size_t index, depth;
            double level;
            bool hidden, above;
        } expects[] = {{4, 0, 0, false, true}, {3, 1, 1, false, false}, {2, 2, 2, false, false},
                       {1, 3, 2, true, false}, {0, 4, 2, true, false}};
        for (auto e : expects) {
            SCOPED_TRACE(e.depth);
            auto p = layout.shelfPlacement(e.index, n, false, false);
            EXPECT_EQ(p.depth, e.depth);
            EXPECT_EQ(p.hidden, e.hidden);
            EXPECT_EQ(p.abovePrimary, e.above);
            double k = 1 - e.level * w.shrink / f.width();
            EXPECT_NEAR(p.scale, k, 1e-12);
            EXPECT_DOUBLE_EQ(p.center.x, w.width / 2);
            // Hanging 2.5 pt below the shelf's top, the deepest card highest.
            double y = k * f.height() / 2 + 812 - 83 + 2.5 + k * (2 - e.level) * 4;
            EXPECT_NEAR(p.center.y, y, 1e-9);
        }
    }
}

TEST(SceneLayout, ShelfWithFewCardsAndExposeMode) {
    MFSceneLayout layout(phone());
    TVRect f = layout.activeViewControllerFrame();
    // One card: depth 0, no step below the shelf's top.
    auto only = layout.shelfPlacement(0, 1, false, false);
    EXPECT_EQ(only.scale, 1);
    EXPECT_DOUBLE_EQ(only.center.y, f.height() / 2 + 812 - 83 + 2.5);
    // Two cards: the older one sits 4 pt higher than the newer one would
    // with three.
    auto older = layout.shelfPlacement(0, 2, false, false);
    double k = 1 - 22 / f.width();
    EXPECT_NEAR(older.center.y, k * f.height() / 2 + 812 - 83 + 2.5, 1e-9);
    auto newer = layout.shelfPlacement(1, 2, false, false);
    EXPECT_DOUBLE_EQ(newer.center.y, f.height() / 2 + 812 - 83 + 2.5 + 4);
    // The overview hides every shelf card; an active card is never hidden
    // by depth.
    EXPECT_TRUE(layout.shelfPlacement(1, 2, false, true).hidden);
    EXPECT_FALSE(layout.shelfPlacement(0, 5, true, false).hidden);
    EXPECT_FALSE(layout.shelfPlacement(4, 5, true, false).abovePrimary);
    // Out of range: nothing placed, nothing hidden.
    EXPECT_EQ(layout.shelfPlacement(5, 5, false, false).scale, 1);
}

TEST(SceneLayout, ProstrationTransform) {
    auto m = phone();
    MFSceneLayout layout(m);
    EXPECT_TRUE(layout.prostrationTransform(false).isIdentity());
    auto t = layout.prostrationTransform(true);
    double s = (375 - 32) / 375.0;
    double ty = (812 * s - 812) * 0.5 + (54 - 10) / s;
    // Translated first, then scaled: the point (0, 0) lands at (0, ty * s).
    TVPoint origin = t.apply({0, 0});
    EXPECT_NEAR(origin.x, 0, 1e-9);
    EXPECT_NEAR(origin.y, ty * s, 1e-9);
    TVPoint corner = t.apply({375, 812});
    EXPECT_NEAR(corner.x, 375 * s, 1e-9);
    EXPECT_NEAR(corner.y, (812 + ty) * s, 1e-9);
    m.regularWidth = true;
    EXPECT_TRUE(MFSceneLayout(m).prostrationTransform(true).isIdentity());
}

TEST(SceneLayout, CornerRadii) {
    const double R = MFSceneView::defaultCornerRadius(), D = 39;
    struct Case {
        const char* name;
        bool regular, prostrated, atRest, expose, active, cards;
        MFCornerRadii radii;
    } cases[] = {
        {"overview of the primary card", false, true, false, true, false, true, {R, R, R, R}},
        {"overview, regular width", true, true, false, true, false, false, {R, R, R, R}},
        {"regular width square", true, true, false, false, true, true, {0, 0, 0, 0}},
        {"prostrated behind a card", false, true, false, false, true, true, {R, R, R, R}},
        {"prostrated, no cards left", false, true, false, false, true, false, {R, R, D, D}},
        {"restoring", false, false, false, false, false, false, {D, D, D, D}},
        {"at rest with shelf", false, false, true, false, false, true, {0, 0, R, R}},
        {"at rest alone", false, false, true, false, false, false, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = phone();
        m.regularWidth = c.regular;
        MFSceneLayout layout(m);
        EXPECT_EQ(layout.primaryRadii(c.prostrated, c.atRest, {c.expose, c.active, c.cards}), c.radii);
    }
    // A negative display radius counts as none.
    auto m = phone();
    m.displayCornerRadius = -3;
    EXPECT_EQ(MFSceneLayout(m).primaryRadii(false, false, {}), (MFCornerRadii{0, 0, 0, 0}));
}

TEST(SceneLayout, CutoutFillDimmingAndStatusBar) {
    auto m = phone();
    MFSceneLayout compact(m);
    m.regularWidth = true;
    MFSceneLayout regular(m);
    EXPECT_TRUE(compact.cutoutFillIsBlack(false, {}));
    EXPECT_FALSE(regular.cutoutFillIsBlack(true, {false, true, true}));
    EXPECT_TRUE(regular.cutoutFillIsBlack(true, {true, false, true}));
    EXPECT_DOUBLE_EQ(MFSceneLayout::dimmingIntensity(true), 0.2);
    EXPECT_DOUBLE_EQ(MFSceneLayout::dimmingIntensity(false), 0);
    EXPECT_EQ(compact.statusBarStyleForDimming(true, false), kMFStatusBarStyleLight);
    EXPECT_EQ(regular.statusBarStyleForDimming(true, false), kMFStatusBarStyleDefault);
    EXPECT_EQ(compact.statusBarStyleForDimming(false, false), kMFStatusBarStyleDefault);
    EXPECT_EQ(compact.statusBarStyleForDimming(true, true), std::nullopt);
}

TEST(SceneLayout, ShelfCardAndPrimaryCardViews) {
    MFSceneLayout layout(phone());
    auto card = MFMakeView<MFSceneView>(layout.shelfCardBounds());
    auto placement = layout.shelfPlacement(1, 3, false, false);
    MFApplyShelfPlacement(*card, placement);
    EXPECT_EQ(card->transform3D(), tv::TVTransform3D::makeScale(placement.scale, placement.scale, 1));
    EXPECT_EQ(card->center(), placement.center);
    EXPECT_FALSE(card->isHidden());
    MFApplyShelfPlacement(*card, layout.shelfPlacement(0, 4, false, false));
    EXPECT_TRUE(card->isHidden());

    auto primary = MFMakeView<MFSceneView>(TVRect{0, 0, 375, 812});
    MFApplyPrimaryCardAppearance(*primary, true);
    EXPECT_FALSE(primary->isUserInteractionEnabled());
    EXPECT_EQ(primary->falseShadowEdge(), 4u);
    EXPECT_DOUBLE_EQ(primary->shadowRadius(), 3);
    EXPECT_DOUBLE_EQ(primary->shadowOpacity(), 0.2);
    ASSERT_NE(primary->headerView(), nullptr);
    EXPECT_TRUE(primary->headerView()->isHidden());
    MFApplyPrimaryCardAppearance(*primary, false);
    EXPECT_TRUE(primary->isUserInteractionEnabled());
}

TEST(SceneLayout, CutoutFollowsProstration) {
    const double R = MFSceneView::defaultCornerRadius(), D = 39;
    MFSceneLayout layout(phone());
    auto cutout = MFMakeView<MFRoundedCornerCutoutView>(TVRect{0, 0, 375, 812});
    MFSceneLayout::RadiiState withCards{false, true, true};
    // Pushed back with animation: first the display's corners at once,
    // then rounded after the short delay and the 0.57 s spring.
    MFUpdatePrimaryActorMask(cutout, layout, true, true, withCards);
    EXPECT_EQ(cutout->radii(), (MFCornerRadii{D, D, R, R}));
    EXPECT_EQ(cutout->fillColor(), tv::TVColor::blackColor());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return cutout->radii() == MFCornerRadii{R, R, R, R}; },
                                                  std::chrono::seconds(5)));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !cutout->isAnimatingRadii(); }, std::chrono::seconds(5)));
    // Restored without animation, the last card gone: square top corners
    // at rest, the bottom ones too.
    MFUpdatePrimaryActorMask(cutout, layout, false, false, {false, false, false});
    EXPECT_EQ(cutout->radii(), (MFCornerRadii{0, 0, 0, 0}));
    // The same state again still settles (the cutout skips equal radii).
    cutout->setRadii({D, D, D, D});
    MFUpdatePrimaryActorMask(cutout, layout, false, false, {false, false, false});
    EXPECT_EQ(cutout->radii(), (MFCornerRadii{0, 0, 0, 0}));

    auto m = phone();
    m.regularWidth = true;
    MFUpdatePrimaryActorMask(cutout, MFSceneLayout(m), true, false, withCards);
    EXPECT_NE(cutout->fillColor(), tv::TVColor::blackColor());
    EXPECT_EQ(cutout->radii(), (MFCornerRadii{0, 0, 0, 0}));
}

TEST(SceneLayout, ProstratingTwiceWithoutForceDoesNothing) {
    MFSceneLayout layout(phone());
    auto primary = MFMakeView<MFSceneView>(TVRect{0, 0, 375, 812});
    auto cutout = MFMakeView<MFRoundedCornerCutoutView>(TVRect{0, 0, 375, 812});
    MFSceneLayout::RadiiState state{false, true, true};
    MFPrimaryProstration prostration;
    EXPECT_TRUE(prostration.setProstrated(true, false, false, *primary, cutout, layout, state));
    EXPECT_EQ(primary->transform3D(), layout.prostrationTransform(true));
    EXPECT_EQ(cutout->radii(), layout.primaryRadii(true, false, state));
    // Someone else moved the view: only a forced pass puts it back.
    primary->setTransform3D({});
    EXPECT_FALSE(prostration.setProstrated(true, false, false, *primary, cutout, layout, state));
    EXPECT_TRUE(primary->transform3D().isIdentity());
    EXPECT_TRUE(prostration.setProstrated(true, false, true, *primary, cutout, layout, state));
    EXPECT_EQ(primary->transform3D(), layout.prostrationTransform(true));
    EXPECT_TRUE(prostration.setProstrated(false, false, false, *primary, cutout, layout, {}));
    EXPECT_TRUE(primary->transform3D().isIdentity());
    EXPECT_FALSE(prostration.isProstrated());
}

TEST(WallpaperSuspension, HeldInFrontGivenUpBehind) {
    homedeck::HDSResetWallpaperSuspensionRecords();
    auto suspension = MFWallpaperSuspension::create();
    suspension->suspendWallpaperAnimationIfNecessary(false);
    // Asked once, even before the answer came.
    suspension->suspendWallpaperAnimationIfNecessary(false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return suspension->wallpaperSuspensionAssertion() != nullptr; },
                                                  std::chrono::seconds(5)));
    suspension->suspendWallpaperAnimationIfNecessary(false);
    auto records = homedeck::HDSWallpaperSuspensionRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].reason, "Mail in Foreground");
    suspension->suspendWallpaperAnimationIfNecessary(true);
    EXPECT_EQ(suspension->wallpaperSuspensionAssertion(), nullptr);
    EXPECT_EQ(homedeck::HDSHeldWallpaperSuspensionCount(), 0u);
}

TEST(WallpaperSuspension, GrantArrivingAfterLeavingIsDropped) {
    homedeck::HDSResetWallpaperSuspensionRecords();
    auto suspension = MFWallpaperSuspension::create();
    suspension->suspendWallpaperAnimationIfNecessary(false);
    suspension->suspendWallpaperAnimationIfNecessary(true);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            auto r = homedeck::HDSWallpaperSuspensionRecords();
            return !r.empty() && r[0].released;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(suspension->wallpaperSuspensionAssertion(), nullptr);
    EXPECT_EQ(homedeck::HDSHeldWallpaperSuspensionCount(), 0u);
}

} // namespace
} // namespace tessel::quillon
