// The Wi-Fi pane's row: which bars a scaled RSSI shows, and where the bars
// and the lock sit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "diagmode/shell/gnt_wifi_table_view_cell.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/preferencesui/ps_editable_table_cell.h"

namespace gantry {
namespace {

namespace tv = tessel::tv;

TEST(GNTWiFiTableViewCellTest, BarsPerScaledRSSI) {
    struct Case {
        double strength;
        const char* image;
    };
    const std::vector<Case> cases = {
        {0, "WiFiBars0"},    {0.2, "WiFiBars1"},  {1.0 / 3, "WiFiBars1"}, {0.34, "WiFiBars2"},
        {0.5, "WiFiBars2"},  {0.67, "WiFiBars3"}, {0.9, "WiFiBars3"},     {1.0, "WiFiBars3"},
        {-0.4, "WiFiBars0"}, {1.8, "WiFiBars3"},  {std::numeric_limits<double>::quiet_NaN(), "WiFiBars0"},
    };
    auto cell = std::make_shared<GNTWiFiTableViewCell>(tessel::gantryservices::kCellIdentifier);
    cell->setFrame({0, 0, 390, 52});
    for (const auto& c : cases) {
        cell->setNetworkScaledRSSIStrength(c.strength);
        cell->layoutIfNeeded();
        ASSERT_TRUE(cell->rssiBarsView()->image());
        EXPECT_EQ(cell->rssiBarsView()->image()->name(), c.image) << c.strength;
    }
}

TEST(GNTWiFiTableViewCellTest, BarsAtTheTrailingPadAndTheLockBeforeThem) {
    auto cell = std::make_shared<GNTWiFiTableViewCell>(tessel::gantryservices::kCellIdentifier);
    cell->setFrame({0, 0, 390, 52});
    cell->showPasswordLock(true);
    cell->hideRSSIStrength(false);
    cell->setNetworkScaledRSSIStrength(0.8);
    cell->layoutIfNeeded();
    const double content = cell->contentView()->bounds().width();
    const tv::TVRect bars = cell->rssiBarsView()->frame();
    EXPECT_DOUBLE_EQ(bars.width(), 20);
    EXPECT_DOUBLE_EQ(bars.height(), 12);
    EXPECT_NEAR(bars.minX(), content - 20 - tessel::ps::PreferencesTableViewCellRightPad(), 0.5);
    EXPECT_NEAR(bars.minY(), cell->contentView()->bounds().height() / 2, 0.5);
    const tv::TVRect lock = cell->lockView()->frame();
    EXPECT_NEAR(lock.minX(), bars.minX() - 17, 0.5) << "17 points before the bars on a phone";
    ASSERT_TRUE(cell->lockView()->image());
    EXPECT_EQ(cell->lockView()->image()->name(), "Lock");
    // The exit row: neither.
    cell->showPasswordLock(false);
    cell->hideRSSIStrength(true);
    cell->layoutIfNeeded();
    EXPECT_TRUE(cell->lockView()->isHidden());
    EXPECT_TRUE(cell->rssiBarsView()->isHidden());
}

} // namespace
} // namespace gantry
