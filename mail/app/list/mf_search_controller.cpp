#include "mail/app/list/mf_search_controller.h"

#include "platform/touchviews/tv_graphics.h"

#include <algorithm>

#include "platform/runloop/runloop.h"

namespace tessel::quillon {

std::shared_ptr<MFSearchController> MFSearchController::initWithSearchResultsController(tv::TVViewControllerPtr results) {
    auto controller = std::shared_ptr<MFSearchController>(new MFSearchController());
    controller->searchResultsController_ = std::move(results);
    // Placed and sized by the navigation bar that shows it.
    controller->searchBar_ = MFAtomSearchBar::create();
    controller->setSearchBar_(controller->searchBar_);
    return controller;
}

void MFSearchController::loadView() {
    tv::TVViewController::loadView();
    if (!searchResultsController_) return;
    addChildViewController(searchResultsController_);
    auto results = searchResultsController_->view();
    results->setFrame(view()->bounds());
    view()->addSubview(results);
    searchResultsController_->didMoveToParentViewController(this);
}

void MFSearchController::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    auto delegate = this->delegate();
    if (active) {
        if (delegate && delegate->presentSearchController(*this)) return;
        // Without a presenting delegate the results only count as shown.
        if (delegate) delegate->willPresentSearchController(*this);
        if (delegate) delegate->didPresentSearchController(*this);
        return;
    }
    if (delegate) delegate->willDismissSearchController(*this);
    _dismissResults(tv::TVView::areAnimationsEnabled());
}

void MFSearchController::_dismissResults(bool animated) {
    std::weak_ptr<MFSearchController> weak = std::static_pointer_cast<MFSearchController>(shared_from_this());
    // A presentation still running would refuse the dismissal: it waits a turn.
    if (isBeingPresented() || isBeingDismissed()) {
        runloop::RunLoop::main().perform([weak, animated] {
            if (auto self = weak.lock()) self->_dismissResults(animated);
        });
        return;
    }
    auto finish = [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->didDismissSearchController(*self);
    };
    if (presentingViewController()) {
        dismissViewControllerAnimatedCompletion(animated, finish);
    } else {
        finish();
    }
}

} // namespace tessel::quillon
