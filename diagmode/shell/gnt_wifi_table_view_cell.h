// GNTWiFiTableViewCell: one row of the Wi-Fi pane: the network's name, a
// check mark on the current network (the cell's image), a lock on networks
// that need a password and signal bars by the scaled RSSI. The exit row
// uses it too, with the lock and bars hidden.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"

namespace gantry {

class GNTWiFiTableViewCell : public tessel::tv::TVTableViewCell {
public:
    explicit GNTWiFiTableViewCell(std::string reuseIdentifier);
    ~GNTWiFiTableViewCell() override;
    std::string className() const override { return "GNTWiFiTableViewCell"; }

    // The bars image of a scaled RSSI: ceil(3 x strength) bounded to 0..3
    // ("WiFiBars0" to "WiFiBars3").
    static size_t barsImageIndexForStrength(double strength);
    // Rounded to the main screen's pixels.
    static double roundToScreenScale(double value);

    const tessel::tv::TVImageViewPtr& lockView() const { return lockView_; }
    const tessel::tv::TVImageViewPtr& rssiBarsView() const { return rssiBarsView_; }
    const std::vector<tessel::tv::TVImagePtr>& rssiBarImages() const { return rssiBarImages_; }
    double networkScaledRSSIStrength() const { return networkScaledRSSIStrength_; }
    void setNetworkScaledRSSIStrength(double strength) {
        networkScaledRSSIStrength_ = strength;
        setNeedsLayout();
    }

    void showPasswordLock(bool show);
    void hideRSSIStrength(bool hide);
    void layoutSubviews() override;

private:
    tessel::tv::TVImageViewPtr lockView_;
    tessel::tv::TVImageViewPtr rssiBarsView_;
    std::vector<tessel::tv::TVImagePtr> rssiBarImages_;
    double networkScaledRSSIStrength_ = 0;
};

} // namespace gantry
