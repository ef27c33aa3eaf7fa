/*
 * Lays out a search field with an optional cancel button beside it and turns what happens in them
 * into delegate calls. The field is built lazily: while there is none, searchField() runs the
 * overridable _setupSearchField, which hands its view to setValueForKey, the one place that puts a
 * field into the bar. The controller half ties a bar to its controller and switches the bar's
 * cancel button as the controller becomes active or inactive.
 */
#include "platform/touchviews/tv_search_controller.h"

#include <algorithm>

namespace tessel::tv {

namespace {
constexpr double kSearchBarHeight = 52;
constexpr double kSearchFieldHeight = 36;
constexpr double kCancelSpacing = 8;
} // namespace

TVSize TVSearchBar::sizeThatFits(TVSize size) const { return {size.width, kSearchBarHeight}; }

TVRect TVSearchBar::searchFieldFrame() const {
    const TVRect b = bounds();
    const TVEdgeInsets m = layoutMargins();
    const double h = std::min(kSearchFieldHeight, b.height());
    double cancel = 0;
    // A cancel button stays in cancelButton_ after it is hidden, so the flag decides whether width
    // is set aside. With a 320 wide bar, margins of 16 and a 50 wide button, the field gets 320 -
    // 32 - 58 = 230.
    if (showsCancelButton_ && cancelButton_) cancel = cancelButton_->sizeThatFits({0, 0}).width + kCancelSpacing;
    // The field keeps its own top band when the bar grows below it (a scope
    // bar), so it is centred in the bar's own 52 points.
    const double band = std::min(b.height(), kSearchBarHeight);
    return {b.minX() + m.left, b.minY() + (band - h) / 2, std::max(0.0, b.width() - m.left - m.right - cancel), h};
}

void TVSearchBar::layoutSubviews() {
    TVView::layoutSubviews();
    const TVRect field = searchFieldFrame();
    // Reads the member, not searchField(), so a layout pass never builds the field.
    if (searchField_) searchField_->setFrame(field);
    if (cancelButton_) {
        const TVSize size = cancelButton_->sizeThatFits({0, 0});
        cancelButton_->setFrame({field.maxX() + kCancelSpacing, field.midY() - size.height / 2, size.width, size.height});
    }
}

TVViewPtr TVSearchBar::searchField() {
    // settingUp_ stops recursion: a _setupSearchField override that calls searchField() gets null
    // back instead of starting the setup again.
    if (!searchField_ && !settingUp_) {
        settingUp_ = true;
        _setupSearchField();
        settingUp_ = false;
    }
    return searchField_;
}

bool TVSearchBar::setValueForKey(const std::string& key, const TVViewPtr& value) {
    if (key != "searchField") return false;
    // Installing the present field again must not take it out of the bar and re-add it. A null
    // value removes the field, and the next searchField() builds a new one.
    if (searchField_ == value) return true;
    if (searchField_) searchField_->removeFromSuperview();
    searchField_ = value;
    if (searchField_) addSubview(searchField_);
    setNeedsLayout();
    return true;
}

void TVSearchBar::_setupSearchField() {
    auto field = std::make_shared<TVTextField>();
    field->setReturnKeyType(TVReturnKeyType::Search);
    // The bar owns the field and the field owns this observer, so a strong capture would be a
    // cycle that keeps both alive.
    std::weak_ptr<TVView> weak = sharedView();
    field->addTextDidChangeObserver(this, [weak](TVTextField&) {
        if (auto bar = std::static_pointer_cast<TVSearchBar>(weak.lock())) bar->_searchFieldEditingChanged();
    });
    setValueForKey("searchField", field);
}

std::shared_ptr<TVTextField> TVSearchBar::_searchBarTextField() { return std::dynamic_pointer_cast<TVTextField>(searchField()); }

TVViewPtr TVSearchBar::_searchBarTextFieldOrMailReplacementView() { return searchField(); }

void TVSearchBar::_setEnabledAnimated(bool enabled, bool) {
    enabled_ = enabled;
    // A replacement that is not a TVTextField is left as it is. The stored flag also reaches a
    // cancel button created later.
    if (auto field = std::dynamic_pointer_cast<TVTextField>(searchField_)) field->setEnabled(enabled);
    if (cancelButton_) cancelButton_->setEnabled(enabled);
}

void TVSearchBar::_setShowsScopeBarAnimateOpacity(bool shows, bool) { showsScopeBar_ = shows; }

void TVSearchBar::_searchFieldBeginEditing() {
    if (auto d = delegate()) d->searchBarTextDidBeginEditing(*this);
}

void TVSearchBar::_searchFieldEditingChanged() {
    if (auto d = delegate()) d->searchBarTextDidChange(*this);
}

void TVSearchBar::_searchFieldEndEditing() {
    if (auto d = delegate()) d->searchBarTextDidEndEditing(*this);
}

void TVSearchBar::_searchFieldReturnPressed() {
    if (auto d = delegate()) d->searchBarSearchButtonClicked(*this);
}

void TVSearchBar::setShowsCancelButtonAnimated(bool shows, bool) {
    showsCancelButton_ = shows;
    // Created on the first show only; later calls just hide or reveal the same button.
    if (shows && !cancelButton_) {
        cancelButton_ = TVButton::buttonWithType(TVButtonType::System);
        cancelButton_->setTitleForState("Cancel", TVControlStateNormal);
        cancelButton_->setEnabled(enabled_);
        std::weak_ptr<TVView> weak = sharedView();
        cancelButton_->addTargetActionForControlEvents(
            [weak](TVControl&, const TVEvent*) {
                if (auto bar = std::static_pointer_cast<TVSearchBar>(weak.lock())) bar->pressCancelButton();
            },
            TVControlEventTouchUpInside);
        addSubview(cancelButton_);
    }
    if (cancelButton_) cancelButton_->setHidden(!shows);
    setNeedsLayout();
}

void TVSearchBar::pressCancelButton() {
    if (!showsCancelButton_) return;
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
}

void TVSearchController::_activeDidChangeAnimated_(bool active, bool animated) {
    auto bar = searchBar();
    if (!automaticallyShowsCancelButton_ || !bar || bar->showsCancelButton() == active) return;
    bar->setShowsCancelButtonAnimated(active, animated);
}

void TVSearchController::setSearchBar_(TVSearchBarPtr bar) {
    if (searchBar_ && searchBar_ != bar) searchBar_->_setSearchController(nullptr);
    searchBar_ = std::move(bar);
    if (!searchBar_) return;
    // While no shared_ptr owns the controller, as in a subclass constructor, lock() gives null and
    // the bar is kept without a link back.
    if (auto self = std::dynamic_pointer_cast<TVSearchController>(weak_from_this().lock())) searchBar_->_setSearchController(self);
}

} // namespace tessel::tv
