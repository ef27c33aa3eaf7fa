// The VIP list screen over the VIP senders library and the address book:
// the placeholder, adding through the picker, deleting in edit mode and the
// contact card. Each case also leaves a picture of the screen under the
// test root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_vip_senders_list_view_controller.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "platform/cardfile/cardfile.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using tv::TVIndexPath;

// The application's side of the screen: focus and the settings page.
class RecordingAppServices final : public MailAppServices {
public:
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&,
                                    ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    void setViewControllerFocused(tv::TVViewController& vc, bool focused, bool) override {
        focus.push_back(vc.className() + (focused ? " on" : " off"));
    }
    bool openSensitiveURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> focus, opened;
};

class VIPListScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        MailAppServices::setShared(services);
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
        ASSERT_TRUE(opened.ok()) << "message library";
        lib = *opened;
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, kToCcMigrationCompletedKey);
        vips = MFVIPSendersLibrary::initWithLibrary(lib, 1);
        ASSERT_TRUE(vips->vipManager());
        removeEveryVIP(vips);
        if (HasFatalFailure()) return;
        book = cardfile::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(book);
        removeEveryPerson(book);
    }
    void TearDown() override {
        if (window) window->setRootViewController(nullptr);
        MailAppServices::setShared(nullptr);
    }
    cardfile::CrdRecordRef person(const std::string& first, const std::string& last, std::vector<std::string> emails) {
        auto p = cardfile::CrdPersonCreate();
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonFirstNameProperty, {first});
        if (!last.empty()) cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonLastNameProperty, {last});
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonEmailProperty, std::move(emails));
        cardfile::CrdCardfileAddRecord(book, p);
        return p;
    }
    void saveVIP(const std::string& id, const std::string& name, std::set<std::string> addresses) {
        const size_t before = vips->allVIPSenders().size();
        ASSERT_TRUE(vips->vipManager()->saveVIPs({mail::EMVIP::initWithIdentifierNameEmailAddresses(id, name, addresses)}));
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->allVIPSenders().size() == before + 1; }, 10s));
    }
    void open() {
        screen = MFVIPSendersListTableViewController::initWithStyle(tv::TVTableViewStyle::Grouped, vips);
        nav = std::make_shared<tv::TVNavigationController>()->initWithRootViewController(screen);
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        layout();
    }
    void layout() {
        window->layoutIfNeeded();
        screen->tableView()->layoutIfNeeded();
    }
    std::string dump() {
        layout();
        return tv::TVViewTreeDump(*window);
    }
    void picture(const std::string& name) {
        layout();
        EXPECT_TRUE(tv::TVWriteViewTreePNG(*window, name));
    }
    // The picker on screen once its presentation has finished.
    std::shared_ptr<contacts::CNContactPickerViewController> shownPicker() {
        auto picker = screen->presentedPicker();
        if (!picker) return nullptr;
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return picker->appearanceState() == tv::TVAppearanceState::Appeared; }, 5s));
        return picker;
    }
    std::string rowText(int64_t row, int64_t section) {
        auto cell = screen->tableView()->cellForRowAtIndexPath(TVIndexPath::indexPathForRowInSection(row, section));
        return cell ? cell->textLabel()->text() : "<none>";
    }
    bool hasEditButton() { return !screen->navigationItem()->rightBarButtonItems().empty(); }

    std::shared_ptr<RecordingAppServices> services = std::make_shared<RecordingAppServices>();
    mail::MFMailMessageLibraryRef lib;
    MFVIPSendersLibraryRef vips;
    cardfile::CrdCardfileRef book;
    std::shared_ptr<MFVIPSendersListTableViewController> screen;
    std::shared_ptr<tv::TVNavigationController> nav;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(VIPListScreenTest, AnEmptyListShowsThePlaceholderWhoseButtonOpensThePicker) {
    open();
    EXPECT_EQ(screen->title(), "VIP List");
    EXPECT_EQ(screen->sectionCount(), 1);
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_FALSE(hasEditButton());
    EXPECT_FALSE(screen->tableView()->isScrollEnabled());
    auto placeholder = screen->placeholderView();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->frame().origin.y, 0);
    EXPECT_EQ(placeholder->frame().size.width, 390);
    const std::string text = dump();
    EXPECT_NE(text.find("_UIContentUnavailableView"), std::string::npos) << text;
    EXPECT_NE(text.find("text=\"VIP\""), std::string::npos) << text;
    EXPECT_NE(text.find("Their mail appears in the VIP mailbox."), std::string::npos) << text;
    EXPECT_NE(text.find("\"Add VIP\""), std::string::npos) << text;
    picture("vip_list_empty.png");

    // While turning the table takes no touches and, with the placeholder,
    // does not scroll.
    screen->willRotateToInterfaceOrientationDuration(3, 0.3);
    EXPECT_FALSE(screen->tableView()->isUserInteractionEnabled());
    EXPECT_FALSE(screen->tableView()->isScrollEnabled());
    screen->didRotateFromInterfaceOrientation(1);
    EXPECT_TRUE(screen->tableView()->isUserInteractionEnabled());

    placeholder->button()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(screen->presentedViewController(), picker);
    picker->cancel();
    EXPECT_FALSE(screen->presentedPicker());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !screen->presentedViewController(); }, 5s));
}

TEST_F(VIPListScreenTest, PickingAContactAddsOneVIPWithTheAddressesOfLinkedPeople) {
    auto bo = person("Bo", "Varga", {"bo@home.example"});
    auto boWork = person("Bo", "Varga (work)", {"bo@work.example"});
    person("Ann", "Lee", {"ann@example.com"});
    person("Nobody", "", {});
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    ASSERT_TRUE(cardfile::CrdPersonLinkPerson(book, bo, boWork));
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    open();
    screen->_addNewVIPSender();
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->pressRowForContactNamed("Bo Varga"));
    EXPECT_FALSE(screen->presentedPicker());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return screen->allVIPs().size() == 1; }, 10s));
    const auto& vip = screen->allVIPs().front();
    EXPECT_EQ(vip->name(), "Bo Varga");
    EXPECT_EQ(std::set<std::string>(vip->emailAddresses().begin(), vip->emailAddresses().end()),
              (std::set<std::string>{"bo@home.example", "bo@work.example"}));

    // Now two sections for good, with the edit button.
    EXPECT_EQ(screen->sectionCount(), 2);
    EXPECT_TRUE(hasEditButton());
    layout();
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(rowText(0, 0), "Bo Varga");
    EXPECT_EQ(rowText(1, 0), "Add VIP…");
    EXPECT_EQ(rowText(0, 1), "VIP Alerts");
    EXPECT_EQ(screen->tableView()->cellForRowAtIndexPath(TVIndexPath::indexPathForRowInSection(0, 0))->accessoryType(),
              tv::TVTableViewCellAccessoryType::DisclosureIndicator);

    // A contact with an address that is already a VIP's, or with none,
    // cannot be chosen.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !screen->presentedViewController(); }, 5s));
    screen->_addNewVIPSender();
    picker = shownPicker();
    ASSERT_TRUE(picker);
    std::map<std::string, bool> enabled;
    for (size_t i = 0; i < picker->contacts().size(); ++i)
        enabled[picker->contacts()[i]->displayName()] = picker->isContactEnabled(i);
    EXPECT_EQ(enabled, (std::map<std::string, bool>{
                           {"Ann Lee", true}, {"Bo Varga", false}, {"Bo Varga (work)", false}, {"Nobody", false}}));
    picture("vip_picker.png");
    ASSERT_TRUE(picker->pressRowForContactNamed("Bo Varga (work)"));
    EXPECT_EQ(screen->presentedPicker(), picker);
    ASSERT_TRUE(picker->pressRowForContactNamed("Ann Lee"));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return screen->allVIPs().size() == 2; }, 10s));
    layout();
    EXPECT_EQ(rowText(0, 0), "Ann Lee");
    EXPECT_EQ(rowText(1, 0), "Bo Varga");
    EXPECT_EQ(screen->tableViewTitleForFooterInSection(*screen->tableView(), 1),
              "Set custom alerts for mail from your VIPs in Notifications settings.");
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(*screen->tableView(), 0), 28);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(*screen->tableView(), 1), 0);
    picture("vip_list_two.png");
}

TEST_F(VIPListScreenTest, DeletingTheLastVIPLeavesTheCentredAddRowAndTheSettingsRow) {
    saveVIP("ann", "Ann Lee", {"ann@example.com"});
    open();
    EXPECT_EQ(screen->sectionCount(), 2);
    ASSERT_TRUE(hasEditButton());
    screen->navigationItem()->rightBarButtonItem()->press();
    ASSERT_TRUE(screen->isEditing());
    auto table = screen->tableView();
    const auto vipRow = TVIndexPath::indexPathForRowInSection(0, 0);
    const auto addRow = TVIndexPath::indexPathForRowInSection(1, 0);
    const auto alertsRow = TVIndexPath::indexPathForRowInSection(0, 1);
    EXPECT_EQ(screen->tableViewEditingStyleForRowAtIndexPath(*table, vipRow), MFTableViewCellEditingStyle::Delete);
    EXPECT_EQ(screen->tableViewEditingStyleForRowAtIndexPath(*table, addRow), MFTableViewCellEditingStyle::None);
    EXPECT_EQ(screen->tableViewEditingStyleForRowAtIndexPath(*table, alertsRow), MFTableViewCellEditingStyle::None);
    EXPECT_TRUE(screen->tableViewShouldIndentWhileEditingRowAtIndexPath(*table, vipRow));
    EXPECT_FALSE(screen->tableViewShouldIndentWhileEditingRowAtIndexPath(*table, alertsRow));
    layout();
    // Every row's text is body text with tight leading.
    for (const auto& path : {vipRow, addRow, alertsRow}) {
        const auto font = table->cellForRowAtIndexPath(path)->textLabel()->font();
        EXPECT_TRUE(font.tightLeading);
        EXPECT_EQ(font.pointSize, tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Body).pointSize);
    }
    // The add and settings rows cannot be used while editing; VIP rows can.
    EXPECT_TRUE(table->cellForRowAtIndexPath(vipRow)->isUserInteractionEnabled());
    EXPECT_FALSE(table->cellForRowAtIndexPath(addRow)->isUserInteractionEnabled());
    EXPECT_FALSE(table->cellForRowAtIndexPath(alertsRow)->isUserInteractionEnabled());

    screen->tableViewCommitEditingStyleForRowAtIndexPath(*table, MFTableViewCellEditingStyle::Delete, vipRow);
    EXPECT_TRUE(screen->allVIPs().empty());
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->allVIPSenders().empty() && !screen->isEditing(); },
                                                  10s));
    EXPECT_EQ(screen->sectionCount(), 2);
    EXPECT_FALSE(hasEditButton());
    layout();
    EXPECT_EQ(rowText(0, 0), "Add VIP…");
    // With no VIP left the add row is the first row, centred.
    EXPECT_EQ(table->cellForRowAtIndexPath(vipRow)->textLabel()->textAlignment(), tv::TVTextAlignment::Center);
    EXPECT_EQ(rowText(0, 1), "VIP Alerts");
    EXPECT_FALSE(screen->placeholderView());
    picture("vip_list_emptied.png");

    // The settings row opens the VIP alert settings; the screen had focus
    // from its appearance and gives it up when popped.
    table->userSelectRowAtIndexPath(alertsRow);
    EXPECT_EQ(services->opened, std::vector<std::string>{kMFVIPSenderListPreferencesURL});
    EXPECT_FALSE(table->indexPathForSelectedRow());
    auto root = std::make_shared<tv::TVViewController>();
    nav = std::make_shared<tv::TVNavigationController>()->initWithRootViewController(root);
    window->setRootViewController(nav);
    nav->pushViewControllerAnimated(screen, false);
    nav->popViewControllerAnimated(false);
    ASSERT_GE(services->focus.size(), 2u);
    EXPECT_EQ(services->focus.front(), "MFVIPSendersListTableViewController on");
    EXPECT_EQ(services->focus.back(), "MFVIPSendersListTableViewController off");
}

TEST_F(VIPListScreenTest, TheCardOfAKnownContactLacksAddToExistingAndDoesNothingOnATap) {
    person("Ann", "Lee", {"ann@example.com"});
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    saveVIP("ann", "Ann Lee", {"ann@example.com"});
    saveVIP("zed", "Dr Zed Quincy Marsh Jr", {"zed@example.com"});
    open();
    auto table = screen->tableView();

    struct Case {
        int64_t row;
        bool hasAddToExisting;
        std::string given, family;
    };
    for (const Case& c : {Case{0, false, "Ann", "Lee"}, Case{1, true, "Zed", "Marsh"}}) {
        SCOPED_TRACE(c.given);
        table->userSelectRowAtIndexPath(TVIndexPath::indexPathForRowInSection(c.row, 0));
        auto card = std::dynamic_pointer_cast<contacts::CNContactViewController>(nav->topViewController());
        ASSERT_TRUE(card);
        EXPECT_EQ(card->contact()->givenName, c.given);
        EXPECT_EQ(card->contact()->familyName, c.family);
        EXPECT_EQ((card->actions() & contacts::CNContactActionAddToExisting) != 0, c.hasAddToExisting);
        EXPECT_FALSE(card->tapEmailAddressAtIndex(0));
        EXPECT_EQ(card->defaultActionCount(), 0);
        EXPECT_FALSE(table->indexPathForSelectedRow());
        if (c.row == 1) {
            EXPECT_EQ(card->contact()->namePrefix, "Dr");
            EXPECT_EQ(card->contact()->middleName, "Quincy");
            EXPECT_EQ(card->contact()->nameSuffix, "Jr");
            ASSERT_TRUE(runloop::RunLoop::main().runUntil(
                [&] { return card->appearanceState() == tv::TVAppearanceState::Appeared; }, 5s));
            window->layoutIfNeeded();
            const std::string text = tv::TVViewTreeDump(*window);
            EXPECT_EQ(text.find("Ann Lee"), std::string::npos) << text;
            EXPECT_NE(text.find("zed@example.com"), std::string::npos) << text;
            EXPECT_TRUE(tv::TVWriteViewTreePNG(*window, "vip_card.png"));
        }
        card->complete();
        EXPECT_EQ(nav->topViewController(), screen);
    }
}

} // namespace
} // namespace tessel::quillon
