#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/gantryservices/gnts_table_view_controller.h"
#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/touchviews/tv_view.h"

using namespace tessel;
using namespace tessel::gantryservices;

namespace {

TEST(GantryServicesLogTest, CategoriesHaveTheirNamesUnderOneSubsystem) {
    const std::vector<std::pair<uint32_t, std::string>> table = {
        {1, "Shell"},      {2, "Windows"},     {3, "Alerts"},   {4, "IdleSleep"},
        {6, "StatusBar"},  {7, "Buttons"},     {8, "WiFi"},     {9, "AppManager"},
        {10, "Thermal"},   {11, "Wallpaper"},  {0, "Unknown"},  {12, "Unknown"},
        {0xFFFFFFFFu, "Unknown"},
    };
    for (const auto& [number, name] : table) {
        const auto& handle = GantryLogHandleForCategory(number);
        EXPECT_EQ(handle.subsystem(), "com.corvex.Gantry") << number;
        EXPECT_EQ(handle.category(), name) << number;
        EXPECT_EQ(GantryLogCategoryName(number), name) << number;
        // One handle per category, every call.
        EXPECT_EQ(&handle, &GantryLogHandleForCategory(number));
    }
}

TEST(GantryServicesConstantsTest, EntitlementsAreDistinctAndTheServiceIsNamed) {
    EXPECT_STREQ(kGantryRemoteServerMachName, "com.corvex.Gantry.services");
    const std::set<std::string> entitlements = {kGantryServicesEntitlement, kGantryRemoteAlertsEntitlement,
                                                kGantrySystemServicesEntitlement};
    EXPECT_EQ(entitlements.size(), 3u);
}

GNTSUIAlertRef threeButtonAlert() {
    auto alert = GNTSUIAlert::make("com.corvex.Diagnostics.alert.1", "Battery", "Connect the charger.");
    EXPECT_TRUE(alert->addAction(GNTSUIAlertAction::make("OK", kGNTSUIAlertActionStyleDefault)));
    EXPECT_TRUE(alert->addAction(GNTSUIAlertAction::make("Retry", kGNTSUIAlertActionStyleDestructive)));
    EXPECT_TRUE(alert->addAction(GNTSUIAlertAction::make("Cancel", kGNTSUIAlertActionStyleCancel)));
    return alert;
}

TEST(GNTSUIAlertTest, ArchivesAndDecodesToTheSameAlert) {
    auto alert = threeButtonAlert();
    auto bytes = alert->archivedData();
    ASSERT_TRUE(bytes.ok());
    auto decoded = GNTSUIAlert::unarchivedAlert(*bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE((*decoded)->isEqual(*alert));
    EXPECT_EQ((*decoded)->identifier(), "com.corvex.Diagnostics.alert.1");
    ASSERT_EQ((*decoded)->actions().size(), 3u);
    EXPECT_EQ((*decoded)->actions()[1]->title(), "Retry");
    EXPECT_EQ((*decoded)->actions()[2]->style(), kGNTSUIAlertActionStyleCancel);
}

TEST(GNTSUIAlertTest, AddingRefusesASecondCancelAndTooManyActions) {
    auto alert = threeButtonAlert();
    EXPECT_FALSE(alert->addAction(GNTSUIAlertAction::make("Close", kGNTSUIAlertActionStyleCancel)));
    EXPECT_FALSE(alert->addAction(nullptr));
    while (alert->actions().size() < kGNTSUIAlertMaxActions)
        ASSERT_TRUE(alert->addAction(GNTSUIAlertAction::make("More", kGNTSUIAlertActionStyleDefault)));
    EXPECT_FALSE(alert->addAction(GNTSUIAlertAction::make("One too many", kGNTSUIAlertActionStyleDefault)));
}

// A coder as a client could write it: the alert's own keys, any values.
prim::Result<prim::Ref<GNTSUIAlert>> decodeCoder(const std::function<void(prim::Dictionary&)>& edit) {
    auto alert = threeButtonAlert();
    // Archive a valid alert, then decode the archive's coder edited, through
    // the class's own decoder (what the unarchiver calls).
    auto coder = prim::Dictionary::make();
    alert->encodeWithCoder(*coder);
    edit(*coder);
    auto value = GNTSUIAlert::initWithCoder(*coder);
    if (!value) return prim::makeError("test", 1, "refused");
    return prim::cast<GNTSUIAlert>(value);
}

TEST(GNTSUIAlertTest, DecodingRefusesWhatAClientMustNotSend) {
    struct Case {
        const char* what;
        std::function<void(prim::Dictionary&)> edit;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](prim::Dictionary&) {}, true},
        {"no identifier", [](prim::Dictionary& c) { c.remove("identifier"); }, false},
        {"empty identifier", [](prim::Dictionary& c) { c.set("identifier", ""); }, false},
        {"identifier of 256 bytes", [](prim::Dictionary& c) { c.set("identifier", std::string(256, 'a')); }, true},
        {"identifier of 257 bytes", [](prim::Dictionary& c) { c.set("identifier", std::string(257, 'a')); }, false},
        {"identifier not text", [](prim::Dictionary& c) { c.set("identifier", int64_t(7)); }, false},
        {"message too long", [](prim::Dictionary& c) { c.set("message", std::string(4097, 'm')); }, false},
        {"message of 4096 bytes", [](prim::Dictionary& c) { c.set("message", std::string(4096, 'm')); }, true},
        {"no message", [](prim::Dictionary& c) { c.remove("message"); }, true},
        {"title too long", [](prim::Dictionary& c) { c.set("title", std::string(4097, 't')); }, false},
        {"title of 4096 bytes", [](prim::Dictionary& c) { c.set("title", std::string(4096, 't')); }, true},
        {"title not text", [](prim::Dictionary& c) { c.set("title", int64_t(1)); }, false},
        {"an action sheet", [](prim::Dictionary& c) { c.set("style", int64_t(0)); }, true},
        {"unknown style", [](prim::Dictionary& c) { c.set("style", int64_t(2)); }, false},
        {"negative style", [](prim::Dictionary& c) { c.set("style", int64_t(-1)); }, false},
        {"actions not an array", [](prim::Dictionary& c) { c.set("actions", "OK"); }, false},
        {"an action that is text",
         [](prim::Dictionary& c) {
             auto a = prim::Array::make();
             a->append("OK");
             c.set("actions", a);
         },
         false},
        {"two cancel actions",
         [](prim::Dictionary& c) {
             auto a = prim::Array::make();
             a->append(GNTSUIAlertAction::make("A", kGNTSUIAlertActionStyleCancel));
             a->append(GNTSUIAlertAction::make("B", kGNTSUIAlertActionStyleCancel));
             c.set("actions", a);
         },
         false},
        {"too many actions",
         [](prim::Dictionary& c) {
             auto a = prim::Array::make();
             for (size_t i = 0; i <= kGNTSUIAlertMaxActions; ++i)
                 a->append(GNTSUIAlertAction::make("A", kGNTSUIAlertActionStyleDefault));
             c.set("actions", a);
         },
         false},
        {"no actions", [](prim::Dictionary& c) { c.remove("actions"); }, true},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeCoder(c.edit).ok(), c.accepted) << c.what;
}

TEST(GNTSUIAlertTest, DecodedMembersAreTheOnesSentAndAbsentOnesTheirDefaults) {
    auto sheet = decodeCoder([](prim::Dictionary& c) {
        c.set("style", int64_t(kGNTSUIAlertStyleActionSheet));
        c.remove("message");
    });
    ASSERT_TRUE(sheet.ok());
    EXPECT_EQ((*sheet)->style(), kGNTSUIAlertStyleActionSheet);
    EXPECT_EQ((*sheet)->message(), "");
    auto plain = decodeCoder([](prim::Dictionary& c) { c.remove("style"); });
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ((*plain)->style(), kGNTSUIAlertStyleAlert);

    auto bare = GNTSUIAlertAction::initWithCoder(*prim::Dictionary::make());
    auto action = prim::cast<GNTSUIAlertAction>(bare);
    ASSERT_TRUE(action) << "an action without members";
    EXPECT_EQ(action->title(), "");
    EXPECT_EQ(action->style(), kGNTSUIAlertActionStyleDefault);
    auto coder = prim::Dictionary::make();
    coder->set("title", std::string(4096, 'a'));
    EXPECT_TRUE(GNTSUIAlertAction::initWithCoder(*coder));
    coder->set("title", std::string(4097, 'a'));
    EXPECT_FALSE(GNTSUIAlertAction::initWithCoder(*coder)) << "an action title too long";
}

TEST(GNTSUIAlertTest, AlertsAreEqualOnlyInEveryMemberAndACopyIsTheirOwn) {
    auto alert = threeButtonAlert();
    EXPECT_FALSE(GNTSUIAlert::make("a", "Battery", "")->isEqual(
        *GNTSUIAlert::make("a", "Battery", "", kGNTSUIAlertStyleActionSheet)))
        << "another style";
    auto otherStyle = GNTSUIAlert::make("com.corvex.Diagnostics.alert.1", "Battery", "Connect the charger.");
    otherStyle->addAction(GNTSUIAlertAction::make("OK", kGNTSUIAlertActionStyleDefault));
    otherStyle->addAction(GNTSUIAlertAction::make("Retry", kGNTSUIAlertActionStyleDefault));
    otherStyle->addAction(GNTSUIAlertAction::make("Cancel", kGNTSUIAlertActionStyleCancel));
    EXPECT_FALSE(alert->isEqual(*otherStyle)) << "an action of another style";
    EXPECT_FALSE(GNTSUIAlertAction::make("OK", kGNTSUIAlertActionStyleDefault)
                     ->isEqual(*GNTSUIAlertAction::make("OK", kGNTSUIAlertActionStyleCancel)));

    auto copy = prim::cast<GNTSUIAlert>(alert->deepCopy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(*alert));
    ASSERT_EQ(copy->actions().size(), 3u);
    EXPECT_NE(copy->actions()[0].get(), alert->actions()[0].get());
}

TEST(GNTSUIAlertTest, TheControllerShowsEachActionInItsStyleAndASheetAsASheet) {
    auto alert = threeButtonAlert();
    auto controller = alert->alertController();
    ASSERT_EQ(controller->actions().size(), 3u);
    EXPECT_EQ(controller->preferredStyle(), tv::TVAlertControllerStyle::Alert);
    EXPECT_EQ(controller->actions()[0]->style(), tv::TVAlertActionStyle::Default);
    EXPECT_EQ(controller->actions()[1]->style(), tv::TVAlertActionStyle::Destructive);
    EXPECT_EQ(controller->actions()[2]->style(), tv::TVAlertActionStyle::Cancel);
    auto sheet = GNTSUIAlert::make("sheet", "Choose", "", kGNTSUIAlertStyleActionSheet);
    EXPECT_EQ(sheet->alertController()->preferredStyle(), tv::TVAlertControllerStyle::ActionSheet);
}

TEST(GNTSUIAlertTest, ActionStylesOutOfRangeAreRefused) {
    for (int64_t style : {int64_t(-1), int64_t(3), int64_t(99)}) {
        auto coder = prim::Dictionary::make();
        coder->set("title", "OK");
        coder->set("style", style);
        EXPECT_FALSE(GNTSUIAlertAction::initWithCoder(*coder)) << style;
    }
}

TEST(GNTSUIAlertTest, OnlyAnAlertIsAcceptedAsTheRoot) {
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*prim::String::make("alert"));
    ASSERT_TRUE(bytes.ok());
    EXPECT_FALSE(GNTSUIAlert::unarchivedAlert(*bytes).ok());
    const std::vector<uint8_t> garbage = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xff};
    EXPECT_FALSE(GNTSUIAlert::unarchivedAlert(garbage).ok());
}

TEST(GNTSUIAlertTest, TheControllerRunsTheHandlerSetLast) {
    auto alert = threeButtonAlert();
    auto controller = alert->alertController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller, alert->alertController());
    ASSERT_EQ(controller->actions().size(), 3u);
    EXPECT_EQ(controller->title(), "Battery");
    EXPECT_EQ(controller->message(), "Connect the charger.");

    std::vector<std::string> tapped;
    // Replaced after the controller was made, as the shell does.
    for (const auto& action : alert->actions())
        action->setHandler([&tapped](GNTSUIAlertAction& a) { tapped.push_back(a.title()); });

    auto window = std::make_shared<tv::TVWindow>(tv::TVScreen::mainScreen().bounds());
    auto root = std::make_shared<tv::TVViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->presentViewControllerAnimatedCompletion(controller, false);
    ASSERT_TRUE(controller->pressActionWithTitle("Retry"));
    EXPECT_EQ(tapped, std::vector<std::string>{"Retry"});
}

class GNTSTableViewControllerTest : public ::testing::Test {
protected:
    // A pane with a header text and `footer`, its view loaded.
    static std::shared_ptr<GNTSTableViewController> paneWith(std::shared_ptr<tv::TVView> footer) {
        auto pane = std::make_shared<GNTSTableViewController>();
        pane->setTitleText("Choose a Wi-Fi Network");
        pane->setFooterView(std::move(footer));
        EXPECT_TRUE(pane->view());
        return pane;
    }
};

TEST_F(GNTSTableViewControllerTest, HeaderTableAndFooterStackDownThePane) {
    auto footer = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 100, 50});
    auto pane = paneWith(footer);
    auto view = pane->view();
    const auto safe = tv::TVScreen::mainScreen().safeAreaInsets();
    const auto bounds = view->bounds();
    auto header = pane->headerLabel();
    EXPECT_FALSE(header->isHidden());
    EXPECT_EQ(header->text(), "Choose a Wi-Fi Network");
    EXPECT_GT(header->frame().size.height, 0);
    EXPECT_DOUBLE_EQ(header->frame().minY(), safe.top + GNTSTableViewController::kHeaderTopMargin);

    auto table = pane->tableView();
    EXPECT_GE(table->frame().minY(), header->frame().maxY());
    EXPECT_EQ(footer->superview()->frame().maxY(), bounds.size.height - safe.bottom);
    EXPECT_DOUBLE_EQ(table->frame().maxY(), footer->superview()->frame().minY());
    EXPECT_EQ(table->dataSource().get(), static_cast<tv::TVTableViewDataSource*>(pane.get()));
}

TEST_F(GNTSTableViewControllerTest, TheHeaderKeepsItsMarginsAndAReplacedFooterLeavesThePane) {
    auto first = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 100, 50});
    auto pane = paneWith(first);
    auto view = pane->view();
    const double width = view->bounds().size.width;
    auto header = pane->headerLabel();
    EXPECT_EQ(header->frame().minX(), GNTSTableViewController::kHeaderSideMargin);
    EXPECT_EQ(header->frame().size.width, width - 2 * GNTSTableViewController::kHeaderSideMargin);
    EXPECT_DOUBLE_EQ(pane->tableView()->frame().minY(), header->frame().maxY() + GNTSTableViewController::kHeaderBottomMargin);

    // A footer that asks for no height gets the default one; the one it replaces goes.
    auto second = std::make_shared<tv::TVView>();
    pane->setFooterView(second);
    view->layoutIfNeeded();
    EXPECT_EQ(first->superview(), nullptr);
    ASSERT_NE(second->superview(), nullptr);
    EXPECT_EQ(second->frame().size.height, GNTSTableViewController::kDefaultFooterHeight);
    EXPECT_EQ(second->frame().size.width, width);
    EXPECT_DOUBLE_EQ(pane->tableView()->frame().maxY(), second->superview()->frame().minY());
}

TEST_F(GNTSTableViewControllerTest, WithoutHeaderTextTheTableStartsAtTheSafeArea) {
    auto pane = std::make_shared<GNTSTableViewController>();
    auto view = pane->view();
    EXPECT_TRUE(pane->headerLabel()->isHidden());
    EXPECT_DOUBLE_EQ(pane->tableView()->frame().minY(), tv::TVScreen::mainScreen().safeAreaInsets().top);
    // A later text shows the header.
    pane->setTitleText("Diagnostics");
    EXPECT_FALSE(pane->headerLabel()->isHidden());
}

} // namespace
