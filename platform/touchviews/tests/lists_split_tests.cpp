// Split view controller: columns by size class and display mode, collapse
// onto the primary's navigation stack and separation, delegate answers.
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/foundation/gnd_notification_center.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

using Mode = TVSplitViewControllerDisplayMode;
using SizeClass = TVUserInterfaceSizeClass;

// The vertical class stays Regular, so the horizontal class is the one trait that differs between
// the tests.
TVTraitCollection traits(SizeClass horizontal) {
    TVTraitCollection t;
    t.horizontalSizeClass = horizontal;
    t.verticalSizeClass = SizeClass::Regular;
    return t;
}

// Writes the delegate calls it records into one shared list, so a test can compare both which
// calls came and their order.
class Delegate : public TVSplitViewControllerDelegate, public TVSplitViewControllerDelegatePrivate {
public:
    // The column width is read during the call. A log of "from 320.000000" therefore shows that
    // the call comes before the width changes. std::to_string gives a double six decimals, which
    // the expected strings must repeat.
    void _splitViewControllerWillBeginAnimatedTransitionToStateRequest(TVSplitViewController& svc,
                                                                      const TVSlidingBarStateRequest& r) override {
        events.push_back("willBegin " + std::to_string(r.leadingWidth) + " from " +
                         std::to_string(svc.primaryColumnWidth()));
    }
    void _splitViewControllerDidEndAnimatedTransitionToStateRequest(TVSplitViewController& svc,
                                                                    const TVSlidingBarStateRequest&) override {
        events.push_back("didEnd at " + std::to_string(svc.primaryColumnWidth()));
    }
    // Only the title is filled in; the other out parameters keep what the caller put there.
    void _splitViewControllerWillUpdateDisplayModeButtonItemForTargetModeWithHiddenImageTitleShowsBackButtonIndicator(
        TVSplitViewController&, Mode, bool*, TVImagePtr*, std::string* title, bool*) override {
        *title = "Mailboxes";
    }
    // False lets the split view push the secondary onto the primary's navigation stack itself;
    // true tells it that the delegate has dealt with the secondary.
    bool handleCollapse = false;
    // While this is null, the split view takes the secondary back from the primary's stack at
    // separation; a controller set here becomes the secondary instead.
    TVViewControllerPtr separateWith;
    std::vector<std::string> events;
    void splitViewControllerWillChangeToDisplayMode(TVSplitViewController&, Mode mode) override {
        events.push_back("willChangeTo " + std::to_string(int(mode)));
    }
    bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(TVSplitViewController&,
                                                                                     const TVViewControllerPtr&,
                                                                                     const TVViewControllerPtr&) override {
        events.push_back("collapse");
        return handleCollapse;
    }
    TVViewControllerPtr splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(
        TVSplitViewController&, const TVViewControllerPtr&) override {
        events.push_back("separate");
        return separateWith;
    }
};

struct Fixture {
    std::shared_ptr<TVViewController> list = std::make_shared<TVViewController>();
    std::shared_ptr<TVViewController> middle = std::make_shared<TVViewController>();
    std::shared_ptr<TVViewController> detail = std::make_shared<TVViewController>();
    std::shared_ptr<TVNavigationController> primaryNav = TVNavigationController::create(list);
    std::shared_ptr<TVSplitViewController> svc;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<TVWindow> window;

    // The traits are set before the split view becomes the root, so the first layout already works
    // with the wanted size class. The delegate is also set by then, and tests that compare the
    // whole event list rely on a regular landscape start logging nothing.
    Fixture(TVRect frame, SizeClass horizontal, bool triple = false) {
        svc = std::make_shared<TVSplitViewController>(triple ? TVSplitViewControllerStyle::TripleColumn
                                                             : TVSplitViewControllerStyle::DoubleColumn);
        if (triple) svc->setViewControllers({primaryNav, middle, detail});
        else svc->setViewControllers({primaryNav, detail});
        svc->setDelegate(delegate);
        window = std::make_shared<TVWindow>(frame);
        window->setTraitCollection(traits(horizontal));
        window->setRootViewController(svc);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }
    // Changes the size class but not the window's frame. A landscape fixture made compact is still
    // 1180 points wide, so collapse is driven by the trait and not by the width.
    void setWidth(SizeClass horizontal) {
        window->setTraitCollection(traits(horizontal));
        window->layoutIfNeeded();
    }
};

struct ColumnCase {
    const char* name;
    TVRect frame;
    SizeClass horizontal;
    bool triple;
    Mode preferred;
    bool collapsed;
    Mode mode;
    int columns;
    // The detail's numbers are compared only when the split view is not collapsed; collapsed cases
    // carry zeros that nothing reads.
    double detailX;      // where the secondary starts
    double detailWidth;
    bool primaryShown;   // the primary's view is visible
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class SplitColumnsTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(SplitColumnsTest, LaysOutColumns) {
    const ColumnCase& c = GetParam();
    Fixture f(c.frame, c.horizontal, c.triple);
    // The fixture has already laid out in the default mode, so each case also covers a change of
    // mode on a live view, with a second layout to apply it.
    f.svc->setPreferredDisplayMode(c.preferred);
    f.svc->view()->layoutIfNeeded();
    EXPECT_EQ(f.svc->isCollapsed(), c.collapsed);
    EXPECT_EQ(f.svc->displayMode(), c.mode);
    EXPECT_EQ(f.svc->visibleColumnCount(), c.columns);
    EXPECT_EQ(f.primaryNav->view()->isHidden(), !c.primaryShown);
    // When collapsed, the primary fills the split view and is the only controller listed. The
    // detail has no column of its own to measure.
    if (c.collapsed) {
        EXPECT_EQ(f.primaryNav->view()->frame(), f.svc->view()->bounds());
        EXPECT_EQ(f.svc->viewControllers(), std::vector<TVViewControllerPtr>{f.primaryNav});
    } else {
        EXPECT_EQ(f.detail->view()->frame().minX(), c.detailX);
        EXPECT_EQ(f.detail->view()->frame().width(), c.detailWidth);
    }
}

const TVRect kPadLandscape{0, 0, 1180, 820};
const TVRect kPadPortrait{0, 0, 820, 1180};
const TVRect kPhone{0, 0, 390, 844};

// A column takes 320 points and the detail gets the rest: 1180 - 320 = 860 in landscape, 820 - 320
// = 500 in portrait, 1180 - 2 * 320 = 540 with three columns. An overlaid primary takes no space
// and is not counted, so the detail keeps x 0 and all 820 points. Collapsed cases still report
// AllVisible, with one column.
const ColumnCase kColumnCases[] = {
    {"PhoneCompactCollapses", kPhone, SizeClass::Compact, false, Mode::Automatic, true, Mode::AllVisible, 1, 0, 0, true},
    {"LandscapeAutomaticShowsTwo", kPadLandscape, SizeClass::Regular, false, Mode::Automatic, false, Mode::AllVisible, 2,
     320, 860, true},
    {"PortraitAutomaticHidesPrimary", kPadPortrait, SizeClass::Regular, false, Mode::Automatic, false,
     Mode::PrimaryHidden, 1, 0, 820, false},
    {"PortraitOverlayKeepsDetailFullWidth", kPadPortrait, SizeClass::Regular, false, Mode::PrimaryOverlay, false,
     Mode::PrimaryOverlay, 1, 0, 820, true},
    {"PortraitAllVisible", kPadPortrait, SizeClass::Regular, false, Mode::AllVisible, false, Mode::AllVisible, 2, 320,
     500, true},
    {"LandscapePrimaryHidden", kPadLandscape, SizeClass::Regular, false, Mode::PrimaryHidden, false,
     Mode::PrimaryHidden, 1, 0, 1180, false},
    {"TripleLandscapeShowsThree", kPadLandscape, SizeClass::Regular, true, Mode::Automatic, false, Mode::AllVisible, 3,
     640, 540, true},
    {"TripleCompactCollapses", kPhone, SizeClass::Compact, true, Mode::AllVisible, true, Mode::AllVisible, 1, 0, 0,
     true},
};

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, SplitColumnsTest, ::testing::ValuesIn(kColumnCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitViewCollapse, PushesSecondaryOntoPrimaryAndSeparatesAgain) {
    Fixture f(kPadLandscape, SizeClass::Regular);
    ASSERT_FALSE(f.svc->isCollapsed());
    f.setWidth(SizeClass::Compact);
    ASSERT_TRUE(f.svc->isCollapsed());
    // The list stays at the bottom of the stack and the detail goes on top, so the detail is what
    // a compact window shows. Its parent moves from the split view to the navigation controller
    // along with it.
    EXPECT_EQ(f.primaryNav->viewControllers(), (std::vector<TVViewControllerPtr>{f.list, f.detail}));
    EXPECT_EQ(f.detail->appearanceState(), TVAppearanceState::Appeared);
    EXPECT_EQ(f.detail->parentViewController(), f.primaryNav);

    f.setWidth(SizeClass::Regular);
    EXPECT_FALSE(f.svc->isCollapsed());
    EXPECT_EQ(f.primaryNav->viewControllers(), std::vector<TVViewControllerPtr>{f.list});
    // Separation brings back the very same detail object, with the split view as its parent again
    // and still in the appeared state.
    EXPECT_EQ(f.svc->secondaryViewController(), f.detail);
    EXPECT_EQ(f.detail->parentViewController(), f.svc);
    EXPECT_EQ(f.detail->appearanceState(), TVAppearanceState::Appeared);
    EXPECT_EQ(f.delegate->events, (std::vector<std::string>{"collapse", "separate"}));
}

// Each collapse and each separation tells that the detail's target changed;
// a layout that changes neither tells nothing.
TEST(SplitViewCollapse, CollapsingAndSeparatingPostTheDetailTargetChange) {
    Fixture f(kPadLandscape, SizeClass::Regular);
    std::vector<bool> heard;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The observer is limited to this split view as sender, because the default center is shared
    // by the whole process. The block reads isCollapsed at the time of the post, so the values
    // true and false show that the state had already switched.
    auto token = center.addObserverForName(TVViewControllerShowDetailTargetDidChangeNotification, f.svc.get(), nullptr,
                                           [&](const gnd::GndNotification&) { heard.push_back(f.svc->isCollapsed()); });
    f.setWidth(SizeClass::Compact);
    // An extra layout while still collapsed, which must add nothing to the list.
    f.svc->view()->layoutIfNeeded();
    f.setWidth(SizeClass::Regular);
    // The block refers to locals of this test, so it has to be taken out of the shared center
    // before they go out of scope.
    center.removeObserver(token);
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << "posted once each, after the change";
}

TEST(SplitViewCollapse, DelegateThatHandlesCollapseKeepsDetailAside) {
    Fixture f(kPadLandscape, SizeClass::Regular);
    // With the collapse handled by the delegate, the detail is not pushed: the stack keeps only
    // the list and the detail's view goes off screen.
    f.delegate->handleCollapse = true;
    f.setWidth(SizeClass::Compact);
    EXPECT_EQ(f.primaryNav->viewControllers(), std::vector<TVViewControllerPtr>{f.list});
    EXPECT_EQ(f.detail->appearanceState(), TVAppearanceState::Disappeared);

    auto replacement = std::make_shared<TVViewController>();
    f.delegate->separateWith = replacement;
    f.setWidth(SizeClass::Regular);
    EXPECT_EQ(f.svc->secondaryViewController(), replacement);
    EXPECT_EQ(replacement->parentViewController(), f.svc);
}

// The middle column goes onto the stack before the detail, so going back from the detail leads to
// the middle one and then to the list. Separation undoes both pushes and restores three columns.
TEST(SplitViewCollapse, TripleColumnsCollapseInOrder) {
    Fixture f(kPadLandscape, SizeClass::Regular, true);
    f.setWidth(SizeClass::Compact);
    EXPECT_EQ(f.primaryNav->viewControllers(), (std::vector<TVViewControllerPtr>{f.list, f.middle, f.detail}));
    f.setWidth(SizeClass::Regular);
    EXPECT_EQ(f.primaryNav->viewControllers(), std::vector<TVViewControllerPtr>{f.list});
    EXPECT_EQ(f.svc->viewControllers(), (std::vector<TVViewControllerPtr>{f.primaryNav, f.middle, f.detail}));
    EXPECT_EQ(f.svc->visibleColumnCount(), 3);
}

TEST(SplitView, DisplayModeChangesAreAnnouncedFirst) {
    Fixture f(kPadLandscape, SizeClass::Regular);
    f.svc->setPreferredDisplayMode(Mode::PrimaryHidden);
    // Setting the same preference again must not announce anything, so this call leaves no event.
    // Automatic then resolves to AllVisible in landscape, which is the 2 in the expected list;
    // PrimaryHidden is the 1.
    f.svc->setPreferredDisplayMode(Mode::PrimaryHidden);
    f.svc->setPreferredDisplayMode(Mode::Automatic);
    EXPECT_EQ(f.delegate->events, (std::vector<std::string>{"willChangeTo 1", "willChangeTo 2"}));
}

TEST(SplitView, LeadingWidthRequestAndDisplayModeButton) {
    Fixture f(kPadLandscape, SizeClass::Regular);
    // The requested width is taken as it is, half point included, and the detail starts right
    // where the primary ends.
    f.svc->setStateRequest({640.5, true});
    f.svc->view()->layoutIfNeeded();
    EXPECT_EQ(f.svc->primaryColumnWidth(), 640.5);
    EXPECT_EQ(f.detail->view()->frame().minX(), 640.5);
    // The events are compared before the button is pressed, because a change of display mode is
    // logged in the same list.
    EXPECT_EQ(f.delegate->events,
              (std::vector<std::string>{"willBegin 640.500000 from 320.000000", "didEnd at 640.500000"}));
    auto button = f.svc->displayModeButtonItem();
    EXPECT_EQ(button->title(), "Mailboxes");
    ASSERT_TRUE(button->press());
    EXPECT_EQ(f.svc->displayMode(), Mode::PrimaryHidden);
    EXPECT_EQ(f.svc->visibleColumnCount(), 1);
    // The list sits inside the navigation controller, not directly in the split view, so the
    // lookup has to climb through its ancestors. It still works with the primary hidden.
    EXPECT_EQ(f.list->splitViewController(), f.svc);
}

} // namespace
} // namespace tessel::tv
