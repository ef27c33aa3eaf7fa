// The search bar and the search controller that a navigation item carries:
// the navigation bar shows the controller's bar under its title (under the
// large title when it shows one) and grows by the bar's height. Main
// thread only.
#pragma once

#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <memory>
#include <string>

namespace tessel::tv {

// A search field across the bar. Subclasses bring the field's content and
// draw it where searchFieldFrame says.
class TVSearchBar : public TVView {
public:
    TVSearchBar() = default;
    std::string className() const override { return "TVSearchBar"; }
    // The width asked for, 52 points high.
    TVSize sizeThatFits(TVSize size) const override;
    // The rounded field: across the bar within its left and right layout
    // margins, 36 points high, centred top to bottom.
    TVRect searchFieldFrame() const;
};
using TVSearchBarPtr = std::shared_ptr<TVSearchBar>;

class TVSearchController : public TVViewController {
public:
    TVSearchController() : searchBar_(std::make_shared<TVSearchBar>()) {}
    std::string className() const override { return "TVSearchController"; }
    // The bar a navigation item with this controller shows: a plain one
    // unless a subclass brings its own.
    const TVSearchBarPtr& searchBar() const { return searchBar_; }

protected:
    void setSearchBar_(TVSearchBarPtr bar) { searchBar_ = std::move(bar); }

private:
    TVSearchBarPtr searchBar_;
};
using TVSearchControllerPtr = std::shared_ptr<TVSearchController>;

} // namespace tessel::tv
