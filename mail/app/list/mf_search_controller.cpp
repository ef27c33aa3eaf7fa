#include "mail/app/list/mf_search_controller.h"

#include "platform/touchviews/tv_graphics.h"

#include <algorithm>

#include "mail/app/model/mail_navigation_notifications.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

std::shared_ptr<MFSearchController> MFSearchController::initWithSearchResultsController(tv::TVViewControllerPtr results) {
    auto controller = std::shared_ptr<MFSearchController>(new MFSearchController());
    controller->searchResultsController_ = std::move(results);
    controller->showsResultsForEmptySearch_ = true;
    // Placed and sized by the navigation bar that shows it.
    controller->searchBar_ = MFAtomSearchBar::create();
    controller->setSearchBar_(controller->searchBar_);
    return controller;
}

MFSearchController::~MFSearchController() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    delegate_.reset();
    searchResultsUpdater_.reset();
}

void MFSearchController::viewWillAppear(bool animated) {
    tv::TVSearchController::viewWillAppear(animated);
    if (observingNavigation_) return;
    observingNavigation_ = true;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MFSearchController> weak = std::static_pointer_cast<MFSearchController>(sharedController());
    for (const char* name : {MailNavigationControllerWillShowViewControllerNotification, MailNavigationControllerDidShowViewControllerNotification}) {
        center.addObserver(this, name, nullptr, [weak](const gnd::GndNotification& n) {
            if (auto self = weak.lock()) self->_navigationControllerNotification(n.name, n.userInfo.get());
        });
    }
}

void MFSearchController::viewWillDisappear(bool animated) {
    tv::TVSearchController::viewWillDisappear(animated);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    observingNavigation_ = false;
}

void MFSearchController::_navigationControllerNotification(const std::string& name, const prim::Dictionary* userInfo) {
    if (!userInfo || !searchResultsController_) return;
    const auto presenting = reinterpret_cast<uintptr_t>(presentingViewController().get());
    if (!presenting) return;
    const auto shown = userInfo->getInt(MailNavigationControllerNewViewControllerKey);
    const auto previous = userInfo->getInt(MailNavigationControllerPreviousViewControllerKey);
    const bool animated = userInfo->getBool(MailNavigationControllerAnimatedKey).value_or(false);
    bool appearing;
    if (shown && static_cast<uintptr_t>(*shown) == presenting) {
        appearing = true;
    } else if (previous && static_cast<uintptr_t>(*previous) == presenting) {
        appearing = false;
    } else {
        return;
    }
    if (name == MailNavigationControllerWillShowViewControllerNotification) {
        searchResultsController_->beginAppearanceTransition(appearing, animated);
    } else {
        searchResultsController_->endAppearanceTransition();
    }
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

void MFSearchController::viewDidLayoutSubviews() {
    tv::TVSearchController::viewDidLayoutSubviews();
    if (!searchResultsController_ || !searchResultsController_->isViewLoaded()) return;
    const tv::TVRect b = view()->bounds();
    double top = b.minY();
    auto presenting = presentingViewController();
    auto nav = presenting ? presenting->navigationController() : nullptr;
    if (auto bar = nav ? nav->navigationBar() : nullptr; bar && !bar->isHidden() && nav->isViewLoaded() && nav->view()->window() &&
                                                        nav->view()->window() == view()->window())
        top = std::clamp(bar->convertRectToView(bar->bounds(), view().get()).maxY(), b.minY(), b.maxY());
    const tv::TVRect frame{b.minX(), top, b.width(), b.maxY() - top};
    if (!(searchResultsController_->view()->frame() == frame)) searchResultsController_->view()->setFrame(frame);
}

void MFSearchController::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    _activeDidChangeAnimated_(active, tv::TVView::areAnimationsEnabled());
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
