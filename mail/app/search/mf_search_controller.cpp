/*
 * Shows the search tokens as text in the bar's field and manages the results controller as a
 * child. Activation offers the presentation to the delegate; deactivation dismisses what is
 * presented and tells the delegate once that is over. From appearing until disappearing, the
 * controller also listens for navigation notifications and passes those about its presenting
 * screen to the results as appearance transitions, a begin for "will show" and an end for "did
 * show".
 */
#include "mail/app/search/mf_search_controller.h"

#include "platform/touchviews/tv_graphics.h"

#include <algorithm>

#include "mail/app/shell/mail_navigation_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {

namespace {
// The magnifier and the text inside the rounded field.
constexpr double kGlassInset = 8;
constexpr double kGlass = 15;
// 8 + 15 + 5 = 28 points from the field's edge, which leaves 5 points between the magnifier and
// the text.
constexpr double kTextInset = kGlassInset + kGlass + 5;
const tv::TVColor kPlaceholderColor = tv::TVColor::colorWithWhiteAlpha(0.55, 1);
} // namespace

MFAtomSearchBar::MFAtomSearchBar() : textLabel_(std::make_shared<tv::TVLabel>()) { textLabel_->setTextColor(kPlaceholderColor); }

// The label joins the view here and not in the constructor, so a bar made without this call does
// not show its text.
std::shared_ptr<MFAtomSearchBar> MFAtomSearchBar::create() {
    auto bar = std::make_shared<MFAtomSearchBar>();
    bar->addSubview(bar->textLabel_);
    return bar;
}

// No list and an empty list mean the same: the tokens are cleared and the placeholder returns.
void MFAtomSearchBar::setRepresentedObjects(std::optional<std::vector<std::string>> tokens) {
    representedObjects_ = tokens ? std::move(*tokens) : std::vector<std::string>{};
    updateText();
}

void MFAtomSearchBar::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    updateText();
}

void MFAtomSearchBar::setFont(const tv::TVFont& font) {
    font_ = font;
    textLabel_->setFont(font);
    setNeedsLayout();
}

void MFAtomSearchBar::updateText() {
    std::string tokens;
    // The space depends on the text so far, not on the position: "anna" and "inbox" give "anna
    // inbox", and an empty first token adds no leading space. Tokens that are all empty leave the
    // placeholder showing.
    for (const auto& token : representedObjects_) tokens += (tokens.empty() ? "" : " ") + token;
    textLabel_->setText(tokens.empty() ? placeholder_ : tokens);
    textLabel_->setTextColor(tokens.empty() ? kPlaceholderColor : tv::TVColor::blackColor());
}

void MFAtomSearchBar::layoutSubviews() {
    tv::TVSearchBar::layoutSubviews();
    const tv::TVRect field = searchFieldFrame();
    // In a field 300 points wide the text gets 300 - 28 - 8 = 264. Below 36 points the difference
    // is negative, so the width is held at zero.
    textLabel_->setFrame(tv::TVRect(field.minX() + kTextInset, field.minY(), std::max(0.0, field.width() - kTextInset - kGlassInset),
                                    field.height()));
}

void MFAtomSearchBar::drawContent(tv::TVGraphics& graphics) const {
    const tv::TVRect field = searchFieldFrame();
    graphics.fillRect(field, tv::TVColor::colorWithRedGreenBlueAlpha(118.0 / 255, 118.0 / 255, 128.0 / 255, 0.12), 10);
    auto glass = tv::TVImage::imageNamed("magnifyingglass", {kGlass, kGlass})->imageWithSymbolWeight(tv::TVFontWeight::Medium);
    graphics.image(*glass, {field.minX() + kGlassInset, field.midY() - kGlass / 2, kGlass, kGlass}, kPlaceholderColor);
}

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
    // The observer is registered under this object's address, so its entries must go with it even
    // if viewWillDisappear was not called.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    delegate_.reset();
    searchResultsUpdater_.reset();
}

void MFSearchController::viewWillAppear(bool animated) {
    tv::TVSearchController::viewWillAppear(animated);
    // A second appearance without a disappearance between must not register again, or each
    // notification would begin or end the transition twice.
    if (observingNavigation_) return;
    observingNavigation_ = true;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The blocks hold the controller weakly; a strong reference in the notification center would
    // keep it alive, and the destructor's removal would not be reached.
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

// The user info holds view controllers as addresses in integers. They are only compared with the
// presenting controller's address, never followed, so a controller that is already gone does no
// harm here.
void MFSearchController::_navigationControllerNotification(const std::string& name, const prim::Dictionary* userInfo) {
    if (!userInfo || !searchResultsController_) return;
    const auto presenting = reinterpret_cast<uintptr_t>(presentingViewController().get());
    if (!presenting) return;
    const auto shown = userInfo->getInt(MailNavigationControllerNewViewControllerKey);
    const auto previous = userInfo->getInt(MailNavigationControllerPreviousViewControllerKey);
    const bool animated = userInfo->getBool(MailNavigationControllerAnimatedKey).value_or(false);
    bool appearing;
    // When the presenting screen is the new one, the results appear with it; when it is the
    // previous one, they disappear with it. A transition between two other screens leaves the
    // results alone.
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
        // Only two names are registered, so this branch is the "did show" one, closing the
        // transition its "will show" began.
        searchResultsController_->endAppearanceTransition();
    }
}

void MFSearchController::loadView() {
    tv::TVViewController::loadView();
    if (!searchResultsController_) return;
    // The order matters: the child is added, its view is sized and put in the tree, and only then
    // is it told of its parent.
    addChildViewController(searchResultsController_);
    auto results = searchResultsController_->view();
    results->setFrame(view()->bounds());
    view()->addSubview(results);
    searchResultsController_->didMoveToParentViewController(this);
}

void MFSearchController::setActive(bool active) {
    if (active == active_) return;
    // Set before the delegate is called, so a delegate that sets the same value again from its
    // callback returns at once.
    active_ = active;
    auto delegate = this->delegate();
    if (active) {
        // True means the delegate has taken over the presentation, so the will and did calls below
        // are left out.
        if (delegate && delegate->presentSearchController(*this)) return;
        // Without a presenting delegate the results only count as shown.
        if (delegate) delegate->willPresentSearchController(*this);
        if (delegate) delegate->didPresentSearchController(*this);
        return;
    }
    if (delegate) delegate->willDismissSearchController(*this);
    // The did-dismiss call comes from there, possibly after this method has returned.
    _dismissResults(tv::TVView::areAnimationsEnabled());
}

void MFSearchController::_dismissResults(bool animated) {
    std::weak_ptr<MFSearchController> weak = std::static_pointer_cast<MFSearchController>(shared_from_this());
    // A presentation still running would refuse the dismissal: it waits a turn.
    if (isBeingPresented() || isBeingDismissed()) {
        // Each turn checks again, so the wait lasts until no presentation or dismissal is running.
        // If the controller goes away meanwhile, the queued turn does nothing.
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
        // Nothing was presented, for example because the delegate declined to; it still gets the
        // did-dismiss call that matches its will-dismiss.
        finish();
    }
}

} // namespace tessel::quillon
