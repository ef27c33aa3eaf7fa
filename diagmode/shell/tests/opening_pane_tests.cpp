// The opening pane: its buttons, the info button's place, and the device
// information it swaps in for the header.
#include <gtest/gtest.h>

#include "diagmode/shell/gnt_opening_view_controller.h"
#include "diagmode/shell/gnt_spacer_view.h"
#include "platform/telephony/telephony.h"
#include "platform/deviceports/deviceports.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/touchviews/tv_dump.h"

using namespace gantry;
using namespace tessel;

namespace {

// The ASSERT_TRUE here returns only from this helper, so after a failed write the failure is
// recorded but the calling test carries on. Tests rely on each write replacing the whole earlier
// description: a key left out of the next call must lose its row.
void describe(prim::Ref<prim::Dictionary> traits) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", traits}})).ok());
}

class OpeningPane : public ::testing::Test {
protected:
    void SetUp() override {
        gnd::GndBundle::setMainBundleName("Gantry");
        // The equipment information outlives a test, so a MEID set by an earlier one would add a
        // row and upset the row counts.
        ASSERT_TRUE(telephony::setMobileEquipmentInfo(nullptr));
    }
    // The window is kept in the fixture, so the pane stays on screen after this returns. Its 390
    // by 844 size is what the info button's expected frame is worked out from.
    std::shared_ptr<GNTOpeningViewController> show() {
        auto pane = std::make_shared<GNTOpeningViewController>();
        window = std::make_shared<tv::TVWindow>(tv::TVRect{{0, 0}, {390, 844}});
        window->setRootViewController(pane);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        return pane;
    }
    void TearDown() override {
        // Tests that never call show() have no window.
        if (window) window->setHidden(true);
        // The main screen is shared, and the spacer test leaves it on the Pad idiom.
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
    }
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(OpeningPane, FieldsInOrderEachOnlyWhenItExists) {
    describe(prim::dict({{"SerialNumber", "TSL0000000001"}, {"InternationalMobileEquipmentIdentity", "356938035643809"}}));
    // The MEID comes from telephony while the other two values come from the device description,
    // so the fixed order of rows has to hold across two sources.
    ASSERT_TRUE(telephony::setMobileEquipmentInfo(
        prim::dict({{telephony::kCYMobileEquipmentInfoMEID, "A0000012345678"}}).get()));
    auto pane = std::make_shared<GNTOpeningViewController>();
    auto fields = pane->_deviceInformation();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0]->format(), GNTDeviceInformationField::kFormatSerialNumber);
    EXPECT_EQ(fields[1]->format(), GNTDeviceInformationField::kFormatMEID);
    // The fifteen digits are grouped 2-6-6-1: 356938035643809 becomes 35 693803 564380 9.
    EXPECT_EQ(fields[2]->formattedValue(), "35 693803 564380 9");

    ASSERT_TRUE(telephony::setMobileEquipmentInfo(nullptr));
    describe(prim::dict({{"InternationalMobileEquipmentIdentity", "356938035643809"}}));
    fields = pane->_deviceInformation();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0]->format(), GNTDeviceInformationField::kFormatIMEI);

    describe(prim::dict());
    EXPECT_TRUE(pane->_deviceInformation().empty()) << "a device without any shows an empty view";
}

// A device that reports a field empty shows no row for it, rather than a
// title with nothing under it.
TEST_F(OpeningPane, EmptyValuesGiveNoRow) {
    describe(prim::dict({{"SerialNumber", ""}, {"InternationalMobileEquipmentIdentity", ""}}));
    ASSERT_TRUE(telephony::setMobileEquipmentInfo(prim::dict({{telephony::kCYMobileEquipmentInfoMEID, ""}}).get()));
    auto pane = std::make_shared<GNTOpeningViewController>();
    EXPECT_TRUE(pane->_deviceInformation().empty());
    ASSERT_TRUE(telephony::setMobileEquipmentInfo(nullptr));
}

TEST_F(OpeningPane, InfoButtonTogglesTheDeviceInformationAndTheHeader) {
    describe(prim::dict({{"SerialNumber", "TSL0000000001"}}));
    auto pane = show();
    ASSERT_TRUE(pane->infoButton());
    auto f = pane->infoButton()->frame();
    // This gives x = 342 and y = 796. With a size of 44 the button ends at 386 and 840, so 4
    // points remain to the right and bottom edges.
    EXPECT_EQ(f.origin.x, 390 - 22 - 26);
    EXPECT_EQ(f.origin.y, 844 - 22 - 26);
    EXPECT_EQ(f.size.width, 44);
    EXPECT_EQ(f.size.height, 44);
    EXPECT_FALSE(pane->showingDeviceInformation());

    // The first toggle goes through the control event, which proves the button is wired to the
    // pane; the second calls the handler directly.
    pane->infoButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_TRUE(pane->showingDeviceInformation());
    EXPECT_TRUE(pane->headerView()->isHidden());
    auto info = pane->deviceInformationView();
    // Sharing the header's superview and top edge is what puts the information in the header's
    // place.
    EXPECT_EQ(info->superview(), pane->headerView()->superview());
    EXPECT_EQ(info->frame().origin.y, pane->headerView()->frame().origin.y);
    auto dump = tv::TVViewTreeDump(*window);
    EXPECT_NE(dump.find("Serial Number:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("TSL0000000001"), std::string::npos);

    pane->infoButtonTapped();
    EXPECT_FALSE(pane->showingDeviceInformation());
    EXPECT_FALSE(pane->headerView()->isHidden());
    // The information view is taken out of the hierarchy, while the header is only hidden and
    // stays in it.
    EXPECT_FALSE(info->superview());
    EXPECT_EQ(pane->deviceInformationView(), info) << "built once";
}

TEST_F(OpeningPane, SpacerRowOnlyOnThePad) {
    describe(prim::dict({{"SerialNumber", "TSL0000000001"}}));
    for (auto idiom : {tv::TVUserInterfaceIdiom::Phone, tv::TVUserInterfaceIdiom::Pad}) {
        tv::TVScreen::mainScreen().setIdiom(idiom);
        // A new pane is needed for each idiom because the information view is built once and then
        // kept.
        auto pane = std::make_shared<GNTOpeningViewController>();
        auto rows = pane->deviceInformationView()->arrangedSubviews();
        // The empty check comes first because front() on an empty vector is undefined.
        bool spacer = !rows.empty() && std::dynamic_pointer_cast<GNTSpacerView>(rows.front()) != nullptr;
        EXPECT_EQ(spacer, idiom == tv::TVUserInterfaceIdiom::Pad);
        // Only the serial number is described, so the Phone has that one row and the Pad has the
        // spacer plus that row.
        EXPECT_EQ(rows.size(), spacer ? 2u : 1u);
    }
}

TEST_F(OpeningPane, StartAndExitButtonsAreTheSplashButtons) {
    auto pane = show();
    ASSERT_EQ(pane->buttons().size(), 2u);
    EXPECT_EQ(pane->buttons()[0]->currentTitle(), "Start Diagnostics");
    EXPECT_EQ(pane->buttons()[1]->currentTitle(), "Exit Diagnostics");
}

} // namespace
