// Settings lists: sections from group specifiers with their headers and
// footers, a link-list row showing its value's title and opening the list of
// values, and a choice written through the setter and shown checked.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/preferencesui/ps_editable_table_cell.h"
#include "platform/preferencesui/ps_list_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::ps {
namespace {

tv::TVIndexPath at(int64_t row, int64_t section) { return tv::TVIndexPath::indexPathForRowInSection(row, section); }

class Screen : public PSListController {
public:
    std::string stored = "b";
    int loads = 0;

protected:
    std::vector<PSSpecifierRef> loadSpecifiers() override {
        ++loads;
        auto footer = PSSpecifier::groupSpecifierWithName("Letters");
        footer->setProperty(PSFooterTextGroupKey, std::string("Pick one."));
        auto choice = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
            "Letter", [this](const std::string& v, PSSpecifier&) { stored = v; },
            [this](PSSpecifier&) { return stored; }, [] { return std::make_shared<PSListItemsController>(); }, PSLinkListCell);
        choice->setValuesTitles({"a", "b"}, {{"a", "Alpha"}, {"b", "Bravo"}});
        auto plain = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell("", nullptr, nullptr, nullptr, PSNoCell);
        return {plain, footer, choice};
    }
};

class PSListControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        screen = std::make_shared<Screen>();
        nav = tv::TVNavigationController::create(screen);
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }
    void TearDown() override { window->setHidden(true); }
    std::shared_ptr<Screen> screen;
    std::shared_ptr<tv::TVNavigationController> nav;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(PSListControllerTest, GroupsMakeSectionsAndALinkListRowShowsItsValuesTitle) {
    auto& table = *screen->tableView();
    ASSERT_EQ(screen->numberOfSectionsInTableView(table), 2) << "rows before the first group get a section of their own";
    EXPECT_EQ(screen->tableViewNumberOfRowsInSection(table, 0), 1);
    EXPECT_FALSE(screen->tableViewTitleForHeaderInSection(table, 0));
    EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table, 1), "Letters");
    EXPECT_EQ(screen->tableViewTitleForFooterInSection(table, 1), "Pick one.");
    auto cell = std::dynamic_pointer_cast<PSTableCell>(table.cellForRowAtIndexPath(at(0, 1)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "Letter");
    EXPECT_EQ(cell->detailTextLabel()->text(), "Bravo");
    EXPECT_EQ(cell->accessoryType(), tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_FALSE(screen->specifierAtIndexPath(at(5, 1)));
    EXPECT_FALSE(screen->specifierAtIndexPath(at(0, 7)));
    // Built once; a reload asks again.
    (void)screen->specifiers();
    EXPECT_EQ(screen->loads, 1);
    screen->reloadSpecifiers();
    (void)screen->specifiers();
    EXPECT_EQ(screen->loads, 2);
}

TEST_F(PSListControllerTest, ChoosingAValueWritesItAndChecksIt) {
    auto& table = *screen->tableView();
    screen->tableViewDidSelectRowAtIndexPath(table, at(0, 1));
    auto list = screen->detailController();
    ASSERT_TRUE(list);
    EXPECT_EQ(nav->topViewController(), list);
    EXPECT_EQ(list->title(), "Letter");
    window->layoutIfNeeded();
    auto& items = *list->tableView();
    ASSERT_EQ(list->tableViewNumberOfRowsInSection(items, 0), 2);
    auto checked = [&](int64_t row) {
        return items.cellForRowAtIndexPath(at(row, 0))->accessoryType() == tv::TVTableViewCellAccessoryType::Checkmark;
    };
    EXPECT_EQ(items.cellForRowAtIndexPath(at(0, 0))->textLabel()->text(), "Alpha");
    EXPECT_FALSE(checked(0));
    EXPECT_TRUE(checked(1));

    list->tableViewDidSelectRowAtIndexPath(items, at(0, 0));
    EXPECT_EQ(screen->stored, "a");
    EXPECT_TRUE(checked(0));
    EXPECT_FALSE(checked(1));
    EXPECT_EQ(table.cellForRowAtIndexPath(at(0, 1))->detailTextLabel()->text(), "Alpha") << "the parent shows the choice";
    // A row past the values chooses nothing.
    list->listItemSelected(at(9, 0));
    EXPECT_EQ(screen->stored, "a");
}

TEST(PSSpecifierTest, APropertyIsReadOnlyAsItsOwnKind) {
    auto s = PSSpecifier::groupSpecifierWithName("g");
    s->setProperty("n", int64_t{7});
    s->setProperty("t", std::string("seven"));
    EXPECT_EQ(s->intPropertyForKey("n", -1), 7);
    EXPECT_EQ(s->intPropertyForKey("t", -1), -1);
    EXPECT_EQ(s->intPropertyForKey("missing", -1), -1);
    EXPECT_EQ(s->stringPropertyForKey("t"), std::optional<std::string>("seven"));
    EXPECT_FALSE(s->stringPropertyForKey("n"));
    EXPECT_FALSE(s->stringPropertyForKey("missing"));
}

TEST(PSTableCellTest, ADisabledCellIsGreyedAndAReusedOneStartsOver) {
    runloop::RunLoop::setMainThread();
    auto shared = std::make_shared<PSTableCell>(tv::TVTableViewCellStyle::Value1, "PSTableCell");
    PSTableCell& cell = *shared;
    cell.setSpecifier(PSSpecifier::groupSpecifierWithName("g"));
    cell.setAccessoryType(tv::TVTableViewCellAccessoryType::Checkmark);
    cell.setCellEnabled(false);
    EXPECT_FALSE(cell.cellEnabled());
    EXPECT_EQ(cell.textLabel()->textColor(), tv::TVColor::lightGrayColor());
    EXPECT_DOUBLE_EQ(cell.textLabel()->alpha(), 0.4);
    cell.prepareForReuse();
    EXPECT_TRUE(cell.cellEnabled());
    EXPECT_EQ(cell.textLabel()->textColor(), tv::TVColor::blackColor());
    EXPECT_DOUBLE_EQ(cell.textLabel()->alpha(), 1);
    EXPECT_EQ(cell.accessoryType(), tv::TVTableViewCellAccessoryType::None);
    EXPECT_FALSE(cell.specifier());
}

// A screen of rows of every kind the list treats apart.
class Kinds : public PSListController {
public:
    PSSpecifierRef link, linkList, plain, unnamedGroup, noList;
    std::string stored = "x";

protected:
    std::vector<PSSpecifierRef> loadSpecifiers() override {
        link = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell("Link", nullptr, nullptr, nullptr, PSLinkCell);
        // A list factory on a row that is no link-list row opens nothing.
        plain = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
            "Plain", nullptr, nullptr, [] { return std::make_shared<PSListItemsController>(); }, PSListItemCell);
        unnamedGroup = PSSpecifier::groupSpecifierWithName("");
        noList = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
            "No List", nullptr, nullptr, [] { return std::shared_ptr<PSListItemsController>(); }, PSLinkListCell);
        linkList = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
            "Choice", [this](const std::string& v, PSSpecifier&) { stored = v; }, [this](PSSpecifier&) { return stored; },
            [] { return std::make_shared<PSListItemsController>(); }, PSLinkListCell);
        linkList->setValuesTitles({"x", "y"}, {});
        return {PSSpecifier::groupSpecifierWithName("First"), link, nullptr, plain, unnamedGroup, noList, linkList};
    }
};

TEST_F(PSListControllerTest, EachKindOfRowIsShownAndOpensAsItsKindDoes) {
    auto kinds = std::make_shared<Kinds>();
    nav->pushViewControllerAnimated(kinds, false);
    window->layoutIfNeeded();
    auto& table = *kinds->tableView();
    ASSERT_EQ(kinds->numberOfSectionsInTableView(table), 2);
    EXPECT_EQ(kinds->tableViewNumberOfRowsInSection(table, 0), 2) << "a null specifier is no row";
    EXPECT_FALSE(kinds->tableViewTitleForHeaderInSection(table, 1)) << "an unnamed group has no header";
    EXPECT_FALSE(kinds->specifierAtIndexPath(at(0, 2))) << "the section after the last";
    EXPECT_FALSE(kinds->specifierAtIndexPath(at(2, 1))) << "the row after the last";

    EXPECT_EQ(kinds->indexPathForSpecifier(kinds->linkList), std::optional<tv::TVIndexPath>(at(1, 1)));
    EXPECT_EQ(kinds->indexPathForSpecifier(kinds->plain), std::optional<tv::TVIndexPath>(at(1, 0)));
    EXPECT_FALSE(kinds->indexPathForSpecifier(PSSpecifier::groupSpecifierWithName("stranger")));

    EXPECT_EQ(table.cellForRowAtIndexPath(at(0, 0))->accessoryType(), tv::TVTableViewCellAccessoryType::DisclosureIndicator)
        << "a link row";
    EXPECT_EQ(table.cellForRowAtIndexPath(at(1, 0))->accessoryType(), tv::TVTableViewCellAccessoryType::None);
    EXPECT_EQ(table.cellForRowAtIndexPath(at(1, 1))->detailTextLabel()->text(), "x") << "a value without a title";

    for (auto path : {at(1, 0), at(0, 1)}) {
        kinds->tableViewDidSelectRowAtIndexPath(table, path);
        EXPECT_FALSE(kinds->detailController());
        EXPECT_EQ(nav->topViewController(), kinds);
    }
    kinds->tableViewDidSelectRowAtIndexPath(table, at(1, 1));
    ASSERT_TRUE(kinds->detailController());
    EXPECT_EQ(nav->topViewController(), kinds->detailController());
}

TEST(PSListItemsControllerTest, WithoutAParentTheChoiceGoesThroughTheSpecifierAndWithoutOneNowhere) {
    runloop::RunLoop::setMainThread();
    std::string stored = "a";
    auto setting = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
        "Letter", [&](const std::string& v, PSSpecifier&) { stored = v; }, [&](PSSpecifier&) { return stored; }, nullptr,
        PSLinkListCell);
    setting->setValuesTitles({"a", "b"}, {});
    auto list = std::make_shared<PSListItemsController>();
    list->setSpecifier(setting);
    list->listItemSelected(at(1, 0));
    EXPECT_EQ(stored, "b");
    EXPECT_EQ(list->currentValue(), "b");

    auto orphan = std::make_shared<PSListItemsController>();
    orphan->listItemSelected(at(1, 0)) /* no setting: nothing to choose */;
    EXPECT_EQ(orphan->specifiers().size(), 1u) << "only the empty group";
    EXPECT_EQ(orphan->currentValue(), "");
}

TEST(PSPreferencesChangedTest, TheNoticeNamesTheApplicationAndTheKey) {
    std::vector<std::pair<std::string, std::string>> heard;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    auto token = center.addObserverForName(PSApplicationPreferencesChangedNotification, nullptr, nullptr,
                                           [&](const gnd::GndNotification& n) {
                                               ASSERT_TRUE(n.userInfo);
                                               heard.emplace_back(n.userInfo->getString(PSBundleIdentifierKey).value_or("?"),
                                                                  n.userInfo->getString(PSPreferenceKeyKey).value_or("?"));
                                           });
    PSPostApplicationPreferencesChanged("com.corvex.quillon", "SwipeRightAction");
    center.removeObserver(token);
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"com.corvex.quillon", "SwipeRightAction"}}));
}

TEST(PSEditableTableCellTest, AFieldFilledFromItsRowWritesWhatWasTypedWhenEditingEnds) {
    runloop::RunLoop::setMainThread();
    struct Case {
        const char* name;
        int64_t cellType;
        bool secure;
    } cases[] = {{"Server", PSEditTextCell, false}, {"Password", PSSecureEditTextCell, true}, {"", PSEditTextCell, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored = "old";
        auto row = PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
            c.name, [&](const std::string& v, PSSpecifier&) { stored = v; }, [&](PSSpecifier&) { return stored; },
            nullptr, c.cellType);
        row->setProperty(PSTextFieldPlaceholderKey, std::string("required"));
        auto cell = PSEditableTableCell::initWithStyleReuseIdentifierSpecifier("edit", row);
        auto field = cell->textField();
        EXPECT_EQ(cell->textLabel()->text(), c.name);
        EXPECT_EQ(field->placeholder(), "required");
        EXPECT_EQ(field->isSecureTextEntry(), c.secure);
        EXPECT_EQ(field->text(), "old");
        EXPECT_EQ(field->delegate().get(), static_cast<tv::TVTextFieldDelegate*>(cell.get()));
        EXPECT_EQ(cell->selectionStyle(), tv::TVTableViewCellSelectionStyle::None) << "the field takes the taps";

        field->setText("typed");
        EXPECT_EQ(stored, "old") << "nothing written while editing";
        cell->textFieldDidEndEditing(*field);
        EXPECT_EQ(stored, "typed");

        // The label column only when the row has a name; the field takes the rest.
        cell->setFrame({0, 0, 390, 44});
        cell->layoutSubviews();
        const double label = std::string(c.name).empty() ? 0 : 110;
        EXPECT_DOUBLE_EQ(cell->textLabel()->frame().size.width, label);
        EXPECT_DOUBLE_EQ(field->frame().origin.x, 15 + label + (label > 0 ? 8 : 0));
        EXPECT_DOUBLE_EQ(field->frame().origin.x + field->frame().size.width,
                         cell->contentView()->bounds().size.width - PreferencesTableViewCellRightPad());
    }
}

} // namespace
} // namespace tessel::ps
