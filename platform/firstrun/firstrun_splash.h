// FirstRunPanels stand-in, the setup assistant's panes: the splash-screen
// controller (an icon, a title, a detail text in a header view, and buttons
// at the bottom, each with a title, a style and an action block) and the
// shared style that themes a navigation controller of such panes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::firstrun {

// Button styles: 1 the bold, filled main action; 2 a plain secondary one.
enum : int64_t { kSplashButtonStyleBold = 1, kSplashButtonStyleLink = 2 };

class BFRSplashController : public tv::TVViewController {
public:
    BFRSplashController(std::string title, std::string detailText, std::string iconName);
    std::string className() const override { return "BFRSplashController"; }

    // Adds a button under the ones already there; the action runs on its
    // touch-up-inside.
    tv::TVButtonPtr addButton(const std::string& title, int64_t style, std::function<void()> action);
    const std::vector<tv::TVButtonPtr>& buttons() const { return buttons_; }

    // The icon, title and detail text, in the upper part of the pane.
    const tv::TVViewPtr& headerView() const { return headerView_; }
    const std::shared_ptr<tv::TVImageView>& iconView() const { return iconView_; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    std::string title_, detail_, icon_;
    tv::TVViewPtr headerView_;
    std::shared_ptr<tv::TVImageView> iconView_;
    std::shared_ptr<tv::TVLabel> titleLabel_, detailLabel_;
    std::vector<tv::TVButtonPtr> buttons_;
    std::vector<std::function<void()>> actions_;
};

class BFRStyle {
public:
    static BFRStyle& sharedStyle();
    // Where the icon's top sits in the header view, and its height.
    double headerYOffsetForIconInHeaderView() const { return 60; }
    double iconHeight() const { return 80; }
    // Panes on white.
    void applyThemeToNavigationController(tv::TVNavigationController& navigationController) const;
};

} // namespace tessel::firstrun
