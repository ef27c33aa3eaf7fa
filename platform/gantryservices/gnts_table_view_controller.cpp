/*
 * Builds a pane from a header label, a table and a footer container, and lays them out. Title and
 * footer may be set before the view exists: the setters then only store them, and loadView picks
 * them up. Once loaded, the setters change the live views and ask for a new layout. layoutPane_
 * measures the header from the top and the footer from the bottom, and the table gets the rest.
 */
#include "platform/gantryservices/gnts_table_view_controller.h"

#include <algorithm>

#include "platform/touchviews/tv_font.h"

namespace tessel::gantryservices {

using namespace tessel::tv;

GNTSTableViewController::GNTSTableViewController(TVTableViewStyle style) : style_(style) {}

void GNTSTableViewController::setTitleText(std::string text) {
    titleText_ = std::move(text);
    if (headerLabel_) {
        headerLabel_->setText(titleText_);
        headerLabel_->setHidden(titleText_.empty());
        if (auto v = viewIfLoaded()) v->setNeedsLayout();
    }
}

void GNTSTableViewController::setFooterView(std::shared_ptr<TVView> view) {
    // Setting the same view again must not detach it, so only a different old view is removed.
    if (footerView_ && footerView_ != view) footerView_->removeFromSuperview();
    footerView_ = std::move(view);
    if (footerContainer_ && footerView_) footerContainer_->addSubview(footerView_);
    if (auto v = viewIfLoaded()) v->setNeedsLayout();
}

TVTableViewPtr GNTSTableViewController::tableView() {
    loadViewIfNeeded();
    return tableView_;
}

TVLabelPtr GNTSTableViewController::headerLabel() {
    loadViewIfNeeded();
    return headerLabel_;
}

void GNTSTableViewController::loadView() {
    const TVRect screen = TVScreen::mainScreen().bounds();
    auto root = std::make_shared<TVView>(screen);
    root->setBackgroundColor(TVColor::whiteColor());
    root->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);

    headerLabel_ = std::make_shared<TVLabel>();
    headerLabel_->setFont(TVFont::boldSystemFontOfSize(28));
    headerLabel_->setTextAlignment(TVTextAlignment::Center);
    headerLabel_->setNumberOfLines(0);
    headerLabel_->setText(titleText_);
    headerLabel_->setHidden(titleText_.empty());
    root->addSubview(headerLabel_);

    tableView_ = std::make_shared<TVTableView>(screen, style_);
    auto self = sharedController();
    // The controller feeds its own table; the casts reach the two table interfaces it implements
    // beside TVViewController.
    tableView_->setDataSource(std::dynamic_pointer_cast<TVTableViewDataSource>(self));
    tableView_->setDelegate(std::dynamic_pointer_cast<TVTableViewDelegate>(self));
    root->addSubview(tableView_);

    footerContainer_ = std::make_shared<TVView>();
    if (footerView_) footerContainer_->addSubview(footerView_);
    root->addSubview(footerContainer_);

    // setView has to come first: layoutPane_ gets its root from viewIfLoaded and returns at once
    // without one.
    setView(root);
    layoutPane_();
}

void GNTSTableViewController::viewDidLayoutSubviews() {
    TVViewController::viewDidLayoutSubviews();
    layoutPane_();
}

void GNTSTableViewController::layoutPane_() {
    auto root = viewIfLoaded();
    if (!root) return;
    const TVRect bounds = root->bounds();
    // Outside a window the root's own insets are not used; the screen's stand in until it is
    // attached.
    const TVEdgeInsets safe = root->window() ? root->safeAreaInsets() : TVScreen::mainScreen().safeAreaInsets();
    const double width = bounds.size.width;

    double top = safe.top;
    if (!titleText_.empty()) {
        const double textWidth = std::max(0.0, width - 2 * kHeaderSideMargin);
        const TVSize fit = headerLabel_->sizeThatFits({textWidth, 0});
        headerLabel_->setFrame({kHeaderSideMargin, top + kHeaderTopMargin, textWidth, fit.height});
        top += kHeaderTopMargin + fit.height + kHeaderBottomMargin;
    }

    double footerHeight = 0;
    if (footerView_) {
        const TVSize fit = footerView_->sizeThatFits({width, 0});
        footerHeight = fit.height > 0 ? fit.height : kDefaultFooterHeight;
    }
    const double bottom = bounds.size.height - safe.bottom;
    footerContainer_->setFrame({0, bottom - footerHeight, width, footerHeight});
    if (footerView_) footerView_->setFrame({0, 0, width, footerHeight});
    // With height 800, safe top 20, safe bottom 0, a header 34 high and the default footer of 64,
    // the table starts at 20 + 24 + 34 + 16 = 94 and is 642 high. The clamp keeps the height from
    // going negative in a short pane.
    tableView_->setFrame({0, top, width, std::max(0.0, bottom - footerHeight - top)});
}

} // namespace tessel::gantryservices
