// The swipe settings screens: both swipes with their diagrams (mirrored and
// renamed in a right-to-left layout), the stored values with their defaults
// and fallbacks, choosing one swipe's action (never the other swipe's), the
// archive footer, and the writes reaching the defaults, the application's
// cached readers and the watch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/list/mf_swipe_settings.h"
#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

tv::TVIndexPath at(int64_t row, int64_t section) { return tv::TVIndexPath::indexPathForRowInSection(row, section); }
// Expected texts come from the same string table as the screens, so the checks do not depend on
// the language the tests run in.
std::string P(const std::string& key) { return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Preferences"); }

class SwipeSettingsTest : public ::testing::Test {
protected:
    // The standard defaults outlast a single test, so both keys are removed first and each test
    // starts with nothing stored.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        defaults().removeObjectForKey(LeftSwipeActionKey);
        defaults().removeObjectForKey(RightSwipeActionKey);
    }
    void TearDown() override {
        // Tests that check only stored values never call show, so there may be no window to hide.
        if (window) window->setHidden(true);
    }
    static gnd::GndUserDefaults& defaults() { return gnd::GndUserDefaults::standardUserDefaults(); }

    void show(bool rightToLeft = false) {
        screen = std::make_shared<SwipeOptionsController>();
        nav = tv::TVNavigationController::create(screen);
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        if (rightToLeft) {
            // The traits are changed in a copy and set back before the root controller goes in, so
            // the screen already finds the reversed layout when it builds its rows.
            tv::TVTraitCollection traits = window->traitCollection();
            traits.layoutDirection = tv::TVUserInterfaceLayoutDirection::RightToLeft;
            window->setTraitCollection(traits);
        }
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }
    std::shared_ptr<IndividualSwipeOptionController> open(int64_t section) {
        // Row 0 of a section is the diagram and row 1 the link to the list of actions. Section 0
        // is the left swipe, section 1 the right.
        screen->tableViewDidSelectRowAtIndexPath(*screen->tableView(), at(1, section));
        auto detail = std::dynamic_pointer_cast<IndividualSwipeOptionController>(screen->detailController());
        EXPECT_TRUE(detail);
        // The push has to finish before the cells are read. The checks here are not fatal because
        // a fatal one cannot be used in a function that returns a value; callers test the result
        // for null themselves.
        if (detail)
            EXPECT_TRUE(runloop::RunLoop::main().runUntil(
                [&] { return detail->appearanceState() == tv::TVAppearanceState::Appeared; }, std::chrono::seconds(5)));
        window->layoutIfNeeded();
        return detail;
    }
    // The value rows of a setting's list (after the info group).
    std::shared_ptr<ps::PSTableCell> option(IndividualSwipeOptionController& list, int64_t row) {
        // Null if the row has no cell at the moment or one of another class, so it suits rows that
        // are on screen.
        return std::dynamic_pointer_cast<ps::PSTableCell>(list.tableView()->cellForRowAtIndexPath(at(row, 1)));
    }
    void picture(const std::string& name) {
        window->layoutIfNeeded();
        // Checks that the picture could be written; its content is not compared with anything.
        EXPECT_TRUE(tv::TVWriteViewTreePNG(*window, name));
    }

    std::shared_ptr<SwipeOptionsController> screen;
    std::shared_ptr<tv::TVNavigationController> nav;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(SwipeSettingsTest, TheScreenListsBothSwipesWithTheirDiagramsAndDefaults) {
    show();
    const auto& rows = screen->specifiers();
    // Specifiers form one flat list: a group, a diagram and a link row for each swipe. Groups
    // count here but not as table rows, so rows[5] is row 1 of section 1.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[0]->isGroup());
    EXPECT_EQ(rows[1]->cellType(), ps::PSNoCell);
    EXPECT_EQ(rows[1]->intPropertyForKey(kSwipeDirection), kSwipeSettingLeft);
    EXPECT_EQ(rows[2]->name(), P("SWIPE_LEFT"));
    EXPECT_EQ(rows[2]->cellType(), ps::PSLinkListCell);
    EXPECT_EQ(rows[2]->values(), MFLeftSwipeSettingValues());
    EXPECT_TRUE(rows[3]->isGroup());
    EXPECT_EQ(rows[4]->intPropertyForKey(kSwipeDirection), kSwipeSettingRight);
    EXPECT_EQ(rows[5]->name(), P("SWIPE_RIGHT"));
    EXPECT_EQ(rows[5]->intPropertyForKey(kLocalizedSwipeDirection), kSwipeSettingRight);
    EXPECT_EQ(rows[5]->values(), MFRightSwipeSettingValues());

    auto& table = *screen->tableView();
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table, at(0, 1)), SwipeOptionsController::kDiagramRowHeight);
    // No height of its own: the link row leaves it to the table, and just the diagram row is
    // fixed.
    EXPECT_FALSE(screen->tableViewHeightForRowAtIndexPath(table, at(1, 1)));
    auto diagram = table.cellForRowAtIndexPath(at(0, 1));
    // The diagram is two images in one cell, the gray part first and the blue part over it.
    ASSERT_EQ(diagram->contentView()->subviews().size(), 2u);
    auto blue = std::dynamic_pointer_cast<tv::TVImageView>(diagram->contentView()->subviews()[1]);
    ASSERT_TRUE(blue && blue->image());
    EXPECT_EQ(blue->image()->name(), "swipe-right-blue-part.png");
    EXPECT_FALSE(blue->image()->isFlippedHorizontally());
    // Nothing stored: flag on the left, read on the right.
    EXPECT_EQ(table.cellForRowAtIndexPath(at(1, 0))->detailTextLabel()->text(), P("SWIPE_ACTIONS_FLAG"));
    EXPECT_EQ(table.cellForRowAtIndexPath(at(1, 1))->detailTextLabel()->text(), P("SWIPE_ACTIONS_READ"));
    picture("swipe_settings.png");
}

TEST_F(SwipeSettingsTest, RightToLeftRenamesTheRowsAndMirrorsTheDiagrams) {
    show(true);
    ASSERT_TRUE(screen->_layoutIsReversed());
    const auto& rows = screen->specifiers();
    EXPECT_EQ(rows[2]->name(), P("SWIPE_RIGHT")) << "the swipe-left setting, as the user sees it";
    // The key still says left, because that is the setting the choice is stored under; just the
    // localized direction and the name turn round. Mixing up the two would write to the other
    // swipe's setting.
    EXPECT_EQ(rows[2]->intPropertyForKey(kSwipeDirection), kSwipeSettingLeft);
    EXPECT_EQ(rows[2]->intPropertyForKey(kLocalizedSwipeDirection), kSwipeSettingRight);
    EXPECT_EQ(rows[5]->name(), P("SWIPE_LEFT"));
    auto diagram = screen->tableView()->cellForRowAtIndexPath(at(0, 0));
    auto gray = std::dynamic_pointer_cast<tv::TVImageView>(diagram->contentView()->subviews().at(0));
    ASSERT_TRUE(gray && gray->image());
    // The setting keeps its own left image and flips it, so it shows a swipe to the right without
    // a second picture.
    EXPECT_EQ(gray->image()->name(), "swipe-left-gray-part.png");
    EXPECT_TRUE(gray->image()->isFlippedHorizontally());
}

TEST_F(SwipeSettingsTest, StoredValuesThatNameNoActionReadAsTheDefaults) {
    struct Case {
        const char* stored;
        std::string left, right;
        uint64_t leftAction;
    };
    // None and move name real actions and are kept for both swipes. A name that is no action falls
    // back to each swipe's own default, so one stored text reads as flag on the left and read on
    // the right.
    const std::vector<Case> cases = {
        {SwipeActionNone, SwipeActionNone, SwipeActionNone, MFTriageActionNone},
        {SwipeActionMove, SwipeActionMove, SwipeActionMove, MFTriageActionMove},
        {"SwipeActionTeleport", SwipeActionFlag, SwipeActionRead, MFTriageActionFlag},
        {"", SwipeActionFlag, SwipeActionRead, MFTriageActionFlag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        defaults().setObjectForKey(prim::str(c.stored), LeftSwipeActionKey);
        defaults().setObjectForKey(prim::str(c.stored), RightSwipeActionKey);
        EXPECT_EQ(MFStoredSwipeSetting(kSwipeSettingLeft), c.left);
        EXPECT_EQ(MFStoredSwipeSetting(kSwipeSettingRight), c.right);
        EXPECT_EQ(MFSwipeTriageActionForSetting(MFLeftSwipeAction(true), SwipeActionFlag), c.leftAction);
    }
    // A value of another kind is no setting at all.
    defaults().setObjectForKey(prim::num(3), LeftSwipeActionKey);
    // The stored 3 is a number and not a string, so it is passed over and the default applies.
    EXPECT_EQ(MFStoredSwipeSetting(kSwipeSettingLeft), SwipeActionFlag);
}

TEST_F(SwipeSettingsTest, OneSwipeCannotTakeTheOtherSwipesActionAndChoicesReachTheApplication) {
    // Flag is now the right swipe's stored action and also the left swipe's default, which gives
    // the clash this test needs while the left key stays unset.
    defaults().setObjectForKey(prim::str(SwipeActionFlag), RightSwipeActionKey);
    show();
    auto left = open(0);
    ASSERT_TRUE(left);
    auto& table = *left->tableView();
    // Section 0 holds the explanation as its footer, section 1 the actions to choose from.
    ASSERT_EQ(left->numberOfSectionsInTableView(table), 2);
    EXPECT_EQ(left->tableViewTitleForFooterInSection(table, 0),
              MFFormatLocalized(P("SWIPE_OPTIONS_INFO %@"), {P("SWIPE_DIRECTION_LEFT")}));
    EXPECT_EQ(left->tableViewHeightForHeaderInSection(table, 1), IndividualSwipeOptionController::kSectionHeaderHeight);
    ASSERT_EQ(left->tableViewNumberOfRowsInSection(table, 1), 4);
    // Flag (row 2) is the swipe right's: shown disabled, naming it, refused.
    EXPECT_FALSE(option(*left, 2)->cellEnabled());
    EXPECT_EQ(option(*left, 2)->detailTextLabel()->text(), "(" + P("SWIPE_RIGHT") + ")");
    EXPECT_FALSE(left->tableViewWillSelectRowAtIndexPath(table, at(2, 1)));
    // Goes past the table's own refusal, to show that the controller turns the choice down by
    // itself too.
    left->listItemSelected(at(2, 1));
    EXPECT_EQ(MFStoredSwipeSetting(kSwipeSettingLeft), SwipeActionFlag) << "unchanged: still the default";
    // The check before cannot tell a refused choice from a stored one, since the default is flag
    // as well. Only the missing key proves that nothing was written.
    EXPECT_FALSE(defaults().hasValueForKey(LeftSwipeActionKey));
    EXPECT_TRUE(option(*left, 3)->cellEnabled());
    picture("swipe_settings_left.png");

    // Choosing move stores it, tells the application, and its reader sees it.
    std::vector<std::string> changed;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        ps::PSApplicationPreferencesChangedNotification, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            auto key = n.userInfo ? prim::cast<prim::String>(n.userInfo->get(ps::PSPreferenceKeyKey)) : nullptr;
            changed.push_back(key ? key->value() : "?");
        });
    // Asks for permission and then selects, the order in which a table calls its delegate for a
    // tap.
    ASSERT_TRUE(left->tableViewWillSelectRowAtIndexPath(table, at(3, 1)));
    left->tableViewDidSelectRowAtIndexPath(table, at(3, 1));
    EXPECT_EQ(defaults().stringForKey(LeftSwipeActionKey), std::string(SwipeActionMove));
    // The application's reader has to return the new action as well; a stored value alone would
    // not show that.
    EXPECT_EQ(MFLeftSwipeAction(true), SwipeActionMove);
    EXPECT_EQ(option(*left, 3)->accessoryType(), tv::TVTableViewCellAccessoryType::Checkmark);
    // Exactly one message for one choice; the refused attempt was made before the observer was
    // added.
    EXPECT_EQ(changed, (std::vector<std::string>{LeftSwipeActionKey}));

    // The swipe right's other destructive action shows the archive footer and tells the watch.
    nav->popViewControllerAnimated(false);
    // The manager is fetched before the choice is made, so it already exists when the change is
    // announced.
    auto watch = MFBanglePairdeckSettingsManager::sharedInstance();
    ASSERT_TRUE(watch);
    auto right = open(1);
    ASSERT_TRUE(right);
    EXPECT_FALSE(right->showArchiveFooter());
    // The rule works in both directions and goes by the current values: the action just given to
    // the left swipe is closed to the right.
    EXPECT_FALSE(option(*right, 3)->cellEnabled()) << "move is the swipe left's now";
    right->listItemSelected(at(4, 1));
    EXPECT_TRUE(right->showArchiveFooter());
    EXPECT_EQ(right->tableViewTitleForFooterInSection(*right->tableView(), 1), P("SWIPE_OPTIONS_ARCHIVE_INFO"));
    // Compared with what was stored instead of a fixed name, so the check is that the watch and
    // the defaults agree.
    EXPECT_EQ(std::optional<std::string>(watch->swipeRightAction()), defaults().stringForKey(RightSwipeActionKey));
    EXPECT_EQ(changed.back(), RightSwipeActionKey);
    // Another action takes the footer away again, so it follows the current choice and not just
    // the first one.
    right->listItemSelected(at(1, 1));
    EXPECT_FALSE(right->showArchiveFooter());
    // The observer's block refers to a local list, so it is removed before that list goes out of
    // scope.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
} // namespace tessel::quillon
