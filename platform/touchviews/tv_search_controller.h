// The search bar and the search controller that a navigation item carries:
// the navigation bar shows the controller's bar under its title (under the
// large title when it shows one) and grows by the bar's height. Main
// thread only.
#pragma once

#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

class TVSearchController;
class TVSearchBar;
class TVButton;

// The owner of a search bar: told of the field's editing and of the cancel
// button. Every method has an empty default.
class TVSearchBarDelegate {
public:
    virtual ~TVSearchBarDelegate() = default;
    virtual void searchBarTextDidBeginEditing(TVSearchBar&) {}
    virtual void searchBarTextDidChange(TVSearchBar&) {}
    virtual void searchBarTextDidEndEditing(TVSearchBar&) {}
    virtual void searchBarSearchButtonClicked(TVSearchBar&) {}
    virtual void searchBarCancelButtonClicked(TVSearchBar&) {}
};

// A view that stands in for the bar's own text field (installed through
// setValueForKey "searchField"): the bar fades and reshapes it through these.
class TVSearchBarTextFieldOrMailReplacement {
public:
    virtual ~TVSearchBarTextFieldOrMailReplacement() = default;
    virtual void _setAnimatesBackgroundCornerRadius(bool animates) = 0;
    virtual void _setForegroundViewsAlpha(double alpha) = 0;
    virtual void _setBackgroundViewsAlpha(double alpha) = 0;
};

// A search field across the bar. The field is the bar's own text field
// unless a subclass installs a replacement in `_setupSearchField`; the bar's
// editing, cancel-button and appearance handling then works on that view.
class TVSearchBar : public TVView {
public:
    TVSearchBar() = default;
    std::string className() const override { return "TVSearchBar"; }
    // The width asked for, 52 points high.
    TVSize sizeThatFits(TVSize size) const override;
    // The rounded field: across the bar within its left and right layout
    // margins (less the cancel button while it shows), 36 points high,
    // centred top to bottom.
    TVRect searchFieldFrame() const;
    void layoutSubviews() override;

    std::shared_ptr<TVSearchBarDelegate> delegate() const { return delegate_.lock(); }
    virtual void setDelegate(const std::shared_ptr<TVSearchBarDelegate>& delegate) { delegate_ = delegate; }

    // The field, set up on first use.
    TVViewPtr searchField();
    // Keys the bar answers: "searchField" (installs the view as the field).
    // False for any other key.
    bool setValueForKey(const std::string& key, const TVViewPtr& value);
    // Builds the field; the bar's own is a plain text field.
    virtual void _setupSearchField();
    // The bar's ordinary text field, none when a replacement is installed.
    virtual std::shared_ptr<TVTextField> _searchBarTextField();
    // The field whatever its class.
    virtual TVViewPtr _searchBarTextFieldOrMailReplacementView();

    // Backdrop styles: 0 default, 2010 ultra-light and 2020, 2030 its
    // darker kin.
    int64_t _backdropStyle() const { return backdropStyle_; }
    virtual void _setBackdropStyle(int64_t style) { backdropStyle_ = style; }
    bool _isEnabled() const { return enabled_; }
    virtual void _setEnabledAnimated(bool enabled, bool animated);
    bool _isMaskActive() const { return maskActive_; }
    virtual void _setMaskActive(bool active) { maskActive_ = active; }
    // The bar's own scope bar is not built here; subclasses bring theirs.
    virtual bool _scopeBarIsVisible() const { return false; }
    virtual void _setShowsScopeBarAnimateOpacity(bool shows, bool animateOpacity);
    bool centersPlaceholder() const { return centersPlaceholder_; }
    void setCentersPlaceholder(bool centers) { centersPlaceholder_ = centers; }

    // The field's editing, as the field reports it.
    virtual void _searchFieldBeginEditing();
    virtual void _searchFieldEditingChanged();
    virtual void _searchFieldEndEditing();
    virtual void _searchFieldReturnPressed();

    bool showsCancelButton() const { return showsCancelButton_; }
    void setShowsCancelButton(bool shows) { setShowsCancelButtonAnimated(shows, false); }
    void setShowsCancelButtonAnimated(bool shows, bool animated);
    // The button while it shows; pressing it tells the delegate.
    const std::shared_ptr<TVButton>& _cancelButton() const { return cancelButton_; }
    void pressCancelButton();

    // The controller the bar belongs to, if any (held weakly).
    std::shared_ptr<TVSearchController> _searchController() const { return searchController_.lock(); }
    void _setSearchController(const std::shared_ptr<TVSearchController>& controller) { searchController_ = controller; }

    // Views that keep receiving touches while the results are a popover.
    void setPassthroughViews(std::vector<std::weak_ptr<TVView>> views) { passthroughViews_ = std::move(views); }
    const std::vector<std::weak_ptr<TVView>>& passthroughViews() const { return passthroughViews_; }

private:
    std::weak_ptr<TVSearchBarDelegate> delegate_;
    std::weak_ptr<TVSearchController> searchController_;
    TVViewPtr searchField_;
    std::shared_ptr<TVButton> cancelButton_;
    std::vector<std::weak_ptr<TVView>> passthroughViews_;
    int64_t backdropStyle_ = 0;
    bool settingUp_ = false, enabled_ = true, maskActive_ = false, showsScopeBar_ = false, centersPlaceholder_ = true;
    bool showsCancelButton_ = false;
};
using TVSearchBarPtr = std::shared_ptr<TVSearchBar>;

class TVSearchController : public TVViewController {
public:
    TVSearchController() : searchBar_(std::make_shared<TVSearchBar>()) {}
    std::string className() const override { return "TVSearchController"; }
    // Asked when the bar's field is about to take the keyboard; true lets it.
    virtual bool _searchBarShouldFinalizeBecomingFirstResponder() { return true; }
    // The bar a navigation item with this controller shows: a plain one
    // unless a subclass brings its own.
    const TVSearchBarPtr& searchBar() const { return searchBar_; }
    // While the controller is active its bar shows the cancel button, unless
    // this is turned off (on by default).
    bool automaticallyShowsCancelButton() const { return automaticallyShowsCancelButton_; }
    void setAutomaticallyShowsCancelButton(bool shows) { automaticallyShowsCancelButton_ = shows; }

protected:
    // The bar learns its controller when this controller is shared.
    void setSearchBar_(TVSearchBarPtr bar);
    // Called by a subclass as it becomes active or inactive: shows or hides
    // the bar's cancel button when the controller does that by itself.
    void _activeDidChangeAnimated_(bool active, bool animated);

private:
    TVSearchBarPtr searchBar_;
    bool automaticallyShowsCancelButton_ = true;
};
using TVSearchControllerPtr = std::shared_ptr<TVSearchController>;

} // namespace tessel::tv
