// The Wi-Fi join form without a join: what it accepts (names, passwords,
// character limits, typed through the keyboard), the rows each security
// type shows, the return key, Cancel, and results that come when no attempt
// runs. Joins themselves run against skeind in the system tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagmode/shell/gnt_alternate_network_view_controller.h"
#include "diagmode/shell/gnt_editable_table_cell.h"
#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace gantry {
namespace {

namespace prim = tessel::prim;
namespace tv = tessel::tv;
namespace gnd = tessel::gnd;
using Form = GNTAlternateNetworkViewController;

// Rows are named by their localized labels.
std::vector<std::string> labels(const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const auto& key : keys) out.push_back(GNTLocalizedString(key));
    return out;
}

TEST(GNTAlternateNetworkRulesTest, PasswordValidity) {
    const std::string hex64(64, 'a');
    std::string hex64Bad = hex64;
    hex64Bad[17] = 'g';
    struct Case {
        int64_t type;
        std::string password;
        bool valid;
    };
    const std::vector<Case> cases = {
        {GNTWiFiSecurityWPA, "1234567", false},
        {GNTWiFiSecurityWPA, "12345678", true},
        {GNTWiFiSecurityWPA, std::string(63, 'x'), true},
        {GNTWiFiSecurityWPA, hex64, true},
        {GNTWiFiSecurityWPA2, "0123456789ABCDEFabcdef0123456789ABCDEFabcdef0123456789ABCDEF0123", true},
        {GNTWiFiSecurityWPA, hex64Bad, false},
        {GNTWiFiSecurityWPA2, std::string(64, 'x'), false},
        {GNTWiFiSecurityWPA2, std::string(65, 'a'), false},
        {GNTWiFiSecurityWPA2, "", false},
        // Counted in UTF-16 units: four characters outside the basic plane are eight.
        {GNTWiFiSecurityWPA2, "\U0001F600\U0001F600\U0001F600\U0001F600", true},
        {GNTWiFiSecurityWPA2, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false},
        {GNTWiFiSecurityWEP, "k", true},
        {GNTWiFiSecurityWEP, "", false},
        {GNTWiFiSecurityNone, "", false},
        {GNTWiFiSecurityWPAMixed, "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Form::isPasswordValid(c.password, c.type), c.valid) << "type " << c.type << " password length "
                                                                      << c.password.size();
}

TEST(GNTAlternateNetworkRulesTest, NamesAndSecurityTypes) {
    EXPECT_FALSE(Form::isNetworkNameValid(""));
    EXPECT_TRUE(Form::isNetworkNameValid("a"));
    EXPECT_TRUE(Form::isNetworkNameValid(std::string(32, 'n')));
    EXPECT_FALSE(Form::isNetworkNameValid(std::string(33, 'n')));
    for (int64_t type = -1; type <= 12; ++type)
        EXPECT_EQ(Form::securityTypeNeedsPassword(type), type >= 1 && type <= 8) << type;
    std::vector<int64_t> offered;
    for (const auto& [type, key] : Form::offeredSecurityTypes()) offered.push_back(type);
    EXPECT_EQ(offered, (std::vector<int64_t>{0, 1, 6, 7}));
}

TEST(GNTEditableTableCellTest, EditsThatBreakTheLimitAreRefusedWhole) {
    struct Case {
        int64_t current, location, length, replacement, limit;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {31, 31, 0, 1, 32, true},  // the 32nd character
        {32, 32, 0, 1, 32, false}, // the 33rd
        {30, 30, 0, 5, 32, false}, // a paste that does not fit is not cut
        {32, 0, 32, 32, 32, true}, // replacing everything
        {32, 31, 1, 0, 32, true},  // deleting at the limit
        {5, 6, 0, 1, 32, false},   // a range past the end
        {5, 4, 2, 0, 32, false},   // a range that runs past the end
        {5, -1, 0, 1, 32, false},
        {100, 100, 0, 1, 100, false},
        {0, 0, 0, 1, std::numeric_limits<int64_t>::max(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GNTEditableTableCell::editFitsLimit(c.current, c.location, c.length, c.replacement, c.limit), c.allowed)
            << c.current << " " << c.location << " " << c.length << " " << c.replacement << " " << c.limit;
}

// A form on screen in its own navigation controller, as the Wi-Fi pane
// presents it, and every completion it posts.
class GNTAlternateNetworkFormTest : public ::testing::Test {
protected:
    void SetUp() override { tessel::runloop::RunLoop::setMainThread(); }
    void TearDown() override {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
        if (window) window->setHidden(true);
        // Nothing typed here survives the test.
        if (auto keyboard = tv::TVKeyboard::activeKeyboard())
            if (auto field = keyboard->textField()) field->resignFirstResponder();
    }

    void show(const prim::Ref<prim::Dictionary>& record) {
        form = Form::initWithNetworkInfo(record);
        nav = tv::TVNavigationController::create(form);
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        gnd::GndNotificationCenter::defaultCenter().addObserver(
            this, GNTWiFiNetworkAssociationCompletedNotification, nullptr, [this](const gnd::GndNotification& n) {
                completions.push_back(static_cast<int32_t>(n.userInfo->getInt(GNTWiFiManagerErrorKey).value_or(1)));
            });
    }
    void spin() {
        tessel::runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    tv::TVKeyboard& keyboard() {
        auto k = tv::TVKeyboard::activeKeyboard();
        EXPECT_TRUE(k) << "no field has the keyboard";
        static tv::TVKeyboard none;
        return k ? *k : none;
    }
    std::vector<std::string> rowLabels() {
        std::vector<std::string> labels;
        for (const auto& s : form->specifiers())
            if (s && !s->isGroup()) labels.push_back(s->name());
        return labels;
    }
    std::shared_ptr<tv::TVBarButtonItem> joinButton() { return form->navigationItem()->rightBarButtonItem(); }

    std::shared_ptr<Form> form;
    std::shared_ptr<tv::TVNavigationController> nav;
    std::shared_ptr<tv::TVWindow> window;
    std::vector<int32_t> completions;
};

TEST_F(GNTAlternateNetworkFormTest, OtherNetworkModeRefusesThe33rdNameCharacterAndJoinsOnlyValidInput) {
    show(nullptr);
    EXPECT_TRUE(form->otherNetworkViewActive());
    EXPECT_EQ(rowLabels(), labels({"OTHER_NETWORK_NAME", "SECURITY"}));
    EXPECT_EQ(form->navigationItem()->prompt(), GNTLocalizedString("OTHER_NETWORK_PROMPT"));
    ASSERT_TRUE(form->networkNameCell());
    ASSERT_EQ(keyboard().textField(), form->networkNameCell()->editableTextField()) << "the name row takes the keyboard";
    EXPECT_FALSE(joinButton()->isEnabled());
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(keyboard().typeText("n")) << i;
    EXPECT_FALSE(keyboard().typeText("n")) << "the 33rd character";
    EXPECT_FALSE(keyboard().typeText("\u00e9\u00e9")) << "a paste past the limit is refused whole";
    EXPECT_EQ(form->networkName(), std::string(32, 'n'));
    EXPECT_TRUE(joinButton()->isEnabled()) << "an open network needs only its name";
    EXPECT_EQ(keyboard().textField()->returnKeyType(), tv::TVReturnKeyType::Join);
    EXPECT_TRUE(keyboard().returnKeyEnabled());
    while (keyboard().deleteBackward()) {
    }
    EXPECT_FALSE(joinButton()->isEnabled());
    EXPECT_FALSE(keyboard().returnKeyEnabled());
}

TEST_F(GNTAlternateNetworkFormTest, SecurityTypesAddAndRemoveThePasswordRowThroughTheSecurityList) {
    show(nullptr);
    keyboard().typeText("TesselHidden");
    auto& table = *form->tableView();
    // The security row opens the list of the four types.
    auto securityPath = form->indexPathForSpecifier(form->currentSecurityGroup().front());
    ASSERT_TRUE(securityPath);
    table.userSelectRowAtIndexPath(*securityPath);
    auto list = std::dynamic_pointer_cast<GNTSecurityListController>(form->detailController());
    ASSERT_TRUE(list);
    EXPECT_EQ(nav->topViewController(), list);
    EXPECT_EQ(list->navigationItem()->prompt(), GNTLocalizedString("OTHER_NETWORK_PROMPT"));
    ASSERT_EQ(list->tableViewNumberOfRowsInSection(*list->tableView(), 0), 4);
    struct Step {
        int64_t row;
        int64_t type;
        std::vector<std::string> rows;
    };
    const std::vector<Step> steps = {
        {2, GNTWiFiSecurityWPA, labels({"OTHER_NETWORK_NAME", "SECURITY", "PASSWORD"})},
        {0, GNTWiFiSecurityNone, labels({"OTHER_NETWORK_NAME", "SECURITY"})},
        {1, GNTWiFiSecurityWEP, labels({"OTHER_NETWORK_NAME", "SECURITY", "PASSWORD"})},
        {3, GNTWiFiSecurityWPA2, labels({"OTHER_NETWORK_NAME", "SECURITY", "PASSWORD"})},
    };
    for (const auto& step : steps) {
        list->tableView()->userSelectRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(step.row, 0));
        EXPECT_EQ(form->networkSecurityType(), step.type);
        EXPECT_EQ(rowLabels(), step.rows) << "type " << step.type;
    }
    nav->popViewControllerAnimated(false);
    window->layoutIfNeeded();
    EXPECT_EQ(form->networkName(), "TesselHidden") << "the name survives the new rows";
    ASSERT_TRUE(form->passwordCell());
    EXPECT_TRUE(form->passwordCell()->editableTextField()->isSecureTextEntry());
    EXPECT_EQ(form->passwordCell()->characterLimit(), 100);
}

// Opening the security list again, and coming back, leaves the password
// row the one that is typed into and read.
TEST_F(GNTAlternateNetworkFormTest, ThePasswordTypedAfterASecondVisitToTheSecurityListIsTheFormsPassword) {
    show(nullptr);
    keyboard().typeText("TesselHidden");
    auto openSecurityList = [&] {
        auto path = form->indexPathForSpecifier(form->currentSecurityGroup().front());
        ASSERT_TRUE(path);
        form->tableView()->userSelectRowAtIndexPath(*path);
        ASSERT_TRUE(std::dynamic_pointer_cast<GNTSecurityListController>(nav->topViewController()));
    };
    openSecurityList();
    auto list = std::dynamic_pointer_cast<GNTSecurityListController>(nav->topViewController());
    list->tableView()->userSelectRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(3, 0));
    nav->popViewControllerAnimated(false);
    window->layoutIfNeeded();
    openSecurityList();
    nav->popViewControllerAnimated(false);
    window->layoutIfNeeded();
    spin();
    // The password row as it is on screen now.
    auto path = form->indexPathForSpecifier(form->currentSecurityGroup().back());
    ASSERT_TRUE(path);
    auto shown = std::dynamic_pointer_cast<GNTEditableTableCell>(form->tableView()->cellForRowAtIndexPath(*path));
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->editableTextField()->becomeFirstResponder());
    EXPECT_TRUE(keyboard().typeText("tessel-hidden-2026"));
    EXPECT_EQ(form->passwordCell(), shown);
    EXPECT_TRUE(joinButton()->isEnabled()) << "the form did not see the password typed";
}

TEST_F(GNTAlternateNetworkFormTest, EncryptedModeAsksForThePasswordAndMasksIt) {
    auto record = prim::dict({{"SSID_STR", "TesselHome"},
                              {WiFiManagerNetworkName, "TesselHome"},
                              {WiFiManagerNetworkSecurityType, int64_t(GNTWiFiSecurityWPA2)},
                              {WiFiManagerNetworkRequiresPassword, true}});
    show(record);
    EXPECT_FALSE(form->otherNetworkViewActive());
    EXPECT_EQ(form->networkName(), "TesselHome");
    EXPECT_EQ(form->networkSecurityType(), GNTWiFiSecurityWPA2);
    EXPECT_EQ(rowLabels(), labels({"PASSWORD"}));
    EXPECT_EQ(form->navigationItem()->title(), GNTLocalizedString("ENCRYPTED_NETWORK_TITLE"));
    ASSERT_TRUE(form->passwordCell());
    ASSERT_EQ(keyboard().textField(), form->passwordCell()->editableTextField());
    // An empty password field says it must be filled, in a box.
    EXPECT_EQ(form->passwordCell()->editableTextField()->dumpText(), "[" + GNTLocalizedString("PASSWORD_PLACEHOLDER") + "]");
    EXPECT_NE(GNTLocalizedString("PASSWORD_PLACEHOLDER"), "PASSWORD_PLACEHOLDER");
    EXPECT_EQ(form->passwordCell()->editableTextField()->borderStyle(), tv::TVTextBorderStyle::RoundedRect);
    EXPECT_TRUE(keyboard().typeText("tessel-"));
    EXPECT_FALSE(joinButton()->isEnabled()) << "seven characters are too few for WPA2";
    EXPECT_FALSE(keyboard().returnKeyEnabled());
    EXPECT_FALSE(keyboard().pressReturnKey()) << "a disabled return key does nothing";
    EXPECT_TRUE(keyboard().typeText("home-2026"));
    EXPECT_TRUE(joinButton()->isEnabled());
    EXPECT_TRUE(keyboard().returnKeyEnabled());
    // What is typed is never shown.
    const std::string dump = tv::TVViewTreeDump(*window);
    EXPECT_EQ(dump.find("tessel-home-2026"), std::string::npos);
    EXPECT_NE(dump.find("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"),
              std::string::npos);
    // 101 characters never fit.
    while (keyboard().typeText("x")) {
    }
    EXPECT_EQ(form->passwordCell()->editableTextField()->text().size(), 100u);
}

TEST_F(GNTAlternateNetworkFormTest, ReturnOnTheNameOfASecuredNetworkMovesToThePassword) {
    show(nullptr);
    form->setPreferenceValueSpecifier(std::to_string(GNTWiFiSecurityWPA2), form->currentSecurityGroup().front());
    window->layoutIfNeeded();
    ASSERT_TRUE(form->networkNameCell());
    ASSERT_TRUE(form->passwordCell());
    form->networkNameCell()->editableTextField()->becomeFirstResponder();
    // Key by key, as a user types: the return key follows each one.
    for (char c : std::string("TesselHidden")) EXPECT_TRUE(keyboard().typeText(std::string(1, c)));
    EXPECT_EQ(form->networkNameCell()->editableTextField()->returnKeyType(), tv::TVReturnKeyType::Default);
    EXPECT_TRUE(keyboard().returnKeyEnabled()) << "the plain key moves on while the name is there";
    EXPECT_TRUE(keyboard().pressReturnKey());
    spin();
    EXPECT_EQ(tv::TVKeyboard::activeKeyboard() ? tv::TVKeyboard::activeKeyboard()->textField() : nullptr,
              form->passwordCell()->editableTextField());
    EXPECT_TRUE(completions.empty()) << "moving on is not joining";
    EXPECT_FALSE(form->joining());
}

TEST_F(GNTAlternateNetworkFormTest, CancelCompletesWithNoNetworkAndStrayResultsAreIgnored) {
    show(nullptr);
    keyboard().typeText("Somewhere");
    // A result while no attempt runs (a late one, or a second one) changes nothing.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        GNTWiFiManagerDidAssociateToEncryptedNetworkNotification, nullptr, prim::dict({{GNTWiFiManagerErrorKey, 0}}));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        GNTWiFiManagerDidAssociateToOpenNetworkNotification, nullptr, prim::dict({{GNTWiFiManagerErrorKey, -3924}}));
    spin();
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(form->navigationItem()->prompt(), GNTLocalizedString("OTHER_NETWORK_PROMPT"));
    EXPECT_FALSE(form->presentedViewController()) << "no alert for a result nobody waits for";
    EXPECT_TRUE(form->navigationItem()->leftBarButtonItem()->press());
    EXPECT_EQ(completions, (std::vector<int32_t>{GNTWiFiManagerErrorNoNetwork}));
}

} // namespace
} // namespace gantry
