// The opening pane's device information and the shell's small views.
#include <gtest/gtest.h>

#include "diagmode/shell/gnt_device_information_field.h"
#include "diagmode/shell/gnt_navigation_controller.h"
#include "diagmode/shell/gnt_secure_window.h"
#include "diagmode/shell/gnt_spacer_view.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_view_controller.h"

using namespace gantry;

namespace {

// A format with no title of its own falls back to "ID:". That is why 99 and 3 share a title, while
// 0, 1 and 2 have their own.
TEST(DeviceInformationField, TitlesByFormat) {
    tessel::gnd::GndBundle::setMainBundleName("Gantry");
    struct Case {
        uint64_t format;
        const char* title;
    } cases[] = {{0, "Serial Number:"}, {1, "MEID:"}, {2, "IMEI:"}, {3, "ID:"}, {99, "ID:"}};
    for (const auto& c : cases) {
        auto f = GNTDeviceInformationField::fieldWithFormatValue(c.format, "x");
        EXPECT_EQ(f->formattedTitle(), c.title) << c.format;
    }
    // Reads title() instead of formattedTitle(), on fields built directly with an empty value, so
    // the titles must differ before any formatting.
    EXPECT_NE(GNTDeviceInformationField(3, "").title(), GNTDeviceInformationField(0, "").title());
}

// An IMEI is cut from the left into groups of 2, 6 and 6, and whatever is left forms the last
// group. "3569380356438" has 13 digits and gives 2, 6 and 5, with no trailing space. 16 digits
// give 2, 6, 6 and 2, so a longer value is neither cut off nor refused.
TEST(DeviceInformationField, IMEIGroupsAndPlainValues) {
    struct Case {
        uint64_t format;
        const char* value;
        const char* shown;
    } cases[] = {
        {2, "356938035643809", "35 693803 564380 9"}, // 15 digits: 2, 6, 6, 1
        {2, "35693803564380", "35 693803 564380"},
        {2, "3569380356438", "35 693803 56438"},
        {2, "356", "35 6"},
        {2, "35", "35"}, // two characters or fewer stay as they are
        {2, "3", "3"},
        {2, "", ""},
        {2, "3569380356438091", "35 693803 564380 91"},
        {0, "TSL0000000001", "TSL0000000001"}, // only the IMEI is grouped
        {1, "A0000012345678", "A0000012345678"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GNTDeviceInformationField(c.format, c.value).formattedValue(), c.shown) << c.value;
    }
}

TEST(ShellViews, SpacerSecureWindowAndNavigation) {
    auto spacer = GNTSpacerView::spacerViewWithHeight(12.5);
    EXPECT_EQ(spacer->intrinsicContentSize().width, 0);
    EXPECT_EQ(spacer->intrinsicContentSize().height, 12.5);
    EXPECT_TRUE(GNTSecureWindow::_isSecure());

    auto root = std::make_shared<tessel::tv::TVViewController>();
    auto nav = GNTNavigationController::create(root);
    EXPECT_FALSE(nav->_usesTransitionController());
    auto pushed = std::make_shared<tessel::tv::TVViewController>();
    // Private values are switched off because the check below looks for the literal <private>. The
    // log mark is taken before the push so that the push's line comes after it. The settings are
    // reloaded as soon as the line has been checked.
    tessel::log::setShowPrivateValues(false);
    tessel::testing::FileMark log{tessel::log::logFilePath()};
    nav->pushViewControllerAnimated(pushed, false);
    // The pane is a private value of the log line.
    EXPECT_TRUE(log.has("Pushed view controller: <private> with animation 0")) << log.text();
    tessel::log::reloadSettings();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    // The test sets no colour on either pane, and both the root given to create() and the pushed
    // one must come out white.
    EXPECT_EQ(pushed->view()->backgroundColor(), tessel::tv::TVColor::whiteColor());
    EXPECT_EQ(root->view()->backgroundColor(), tessel::tv::TVColor::whiteColor());
}

} // namespace
