/*
 * Builds a pane from an icon, a title and a detail text stacked in a header view, with buttons
 * piled up from the bottom edge. The header's views are made in the constructor, buttons may be
 * added before or after the view loads, and viewDidLayoutSubviews computes all their frames from
 * the view's bounds and safe area.
 */
#include "platform/firstrun/firstrun_splash.h"

#include <algorithm>

namespace tessel::firstrun {

using namespace tv;

namespace {
constexpr double kSideMargin = 24;
constexpr double kButtonHeight = 50;
constexpr double kButtonSpacing = 8;
constexpr double kBottomMargin = 40;
} // namespace

BFRSplashController::BFRSplashController(std::string title, std::string detailText, std::string iconName)
    : title_(std::move(title)), detail_(std::move(detailText)), icon_(std::move(iconName)) {
    headerView_ = std::make_shared<TVView>();
    iconView_ = std::make_shared<TVImageView>();
    double side = BFRStyle::sharedStyle().iconHeight();
    iconView_->setImage(TVImage::imageNamed(icon_, {side, side}));
    titleLabel_ = std::make_shared<TVLabel>();
    titleLabel_->setText(title_);
    titleLabel_->setFont(TVFont::boldSystemFontOfSize(32));
    titleLabel_->setTextAlignment(TVTextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    detailLabel_ = std::make_shared<TVLabel>();
    detailLabel_->setText(detail_);
    detailLabel_->setFont(TVFont::systemFontOfSize(17));
    detailLabel_->setTextAlignment(TVTextAlignment::Center);
    detailLabel_->setNumberOfLines(0);
    headerView_->addSubview(iconView_);
    headerView_->addSubview(titleLabel_);
    headerView_->addSubview(detailLabel_);
}

TVButtonPtr BFRSplashController::addButton(const std::string& title, int64_t style, std::function<void()> action) {
    auto b = TVButton::buttonWithType(TVButtonType::System);
    b->setTitleForState(title, TVControlStateNormal);
    if (style == kSplashButtonStyleBold) {
        b->setFont(TVFont::boldSystemFontOfSize(17));
        b->setBackgroundColor(TVColor::systemBlueColor());
        b->setTintColor(TVColor::whiteColor());
        b->setCornerRadius(10);
    } else {
        b->setFont(TVFont::systemFontOfSize(17));
    }
    // Copies of the handler share one function object, so state kept inside the action is not
    // split between them. An empty action makes a touch do nothing.
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    b->addTargetActionForControlEvents(
        [shared](TVControl&, const TVEvent*) {
            if (*shared) (*shared)();
        },
        TVControlEventTouchUpInside);
    buttons_.push_back(b);
    // Before the view loads, the button is only stored and viewDidLoad adds it. Later buttons have
    // to join the view here and ask for a new layout, or they would have no frame.
    if (isViewLoaded()) {
        view()->addSubview(b);
        view()->setNeedsLayout();
    }
    return b;
}

void BFRSplashController::viewDidLoad() {
    TVViewController::viewDidLoad();
    view()->setBackgroundColor(TVColor::whiteColor());
    view()->addSubview(headerView_);
    for (const auto& b : buttons_) view()->addSubview(b);
}

void BFRSplashController::viewDidLayoutSubviews() {
    TVViewController::viewDidLayoutSubviews();
    auto bounds = view()->bounds();
    double width = std::max(0.0, bounds.size.width - 2 * kSideMargin);
    auto& style = BFRStyle::sharedStyle();
    double top = view()->safeAreaInsets().top;
    // From here y runs in the header view's own coordinates: the icon spans 60 to 140 and the
    // title starts at 164.
    double y = style.headerYOffsetForIconInHeaderView();
    double icon = style.iconHeight();
    iconView_->setFrame({{(width - icon) / 2, y}, {icon, icon}});
    y += icon + 24;
    // The huge height leaves the text free to wrap to as many lines as the width demands.
    double titleHeight = titleLabel_->sizeThatFits({width, 1e6}).height;
    titleLabel_->setFrame({{0, y}, {width, titleHeight}});
    y += titleHeight + 12;
    double detailHeight = detailLabel_->sizeThatFits({width, 1e6}).height;
    detailLabel_->setFrame({{0, y}, {width, detailHeight}});
    y += detailHeight;
    // By now y is the bottom of the detail text, which makes it the header's height as well.
    headerView_->setFrame({{kSideMargin, top}, {width, y}});
    double by = bounds.size.height - view()->safeAreaInsets().bottom - kBottomMargin;
    // Going backwards puts the last button lowest. With a height of 844 and no bottom inset, by
    // starts at 804, the last button's top is at 754 and the one before it at 696, which leaves 8
    // points between them.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        by -= kButtonHeight;
        (*it)->setFrame({{kSideMargin, by}, {width, kButtonHeight}});
        by -= kButtonSpacing;
    }
}

BFRStyle& BFRStyle::sharedStyle() {
    static BFRStyle style;
    return style;
}

void BFRStyle::applyThemeToNavigationController(TVNavigationController& navigationController) const {
    navigationController.view()->setBackgroundColor(TVColor::whiteColor());
}

} // namespace tessel::firstrun
