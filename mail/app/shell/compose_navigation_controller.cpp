/*
 * Builds and runs a compose card: a navigation controller that wraps one compose controller, shows
 * its sheet, and answers the card stack when the card is withdrawn or brought back. The factory
 * makes the compose controller from a context, then setUp_ picks the bar, wraps the controller in
 * a view controller and pushes that as the root. Field changes flow from the compose controller
 * through an observer into the title and the Send button. Docking flows from the scene actor calls
 * into the custom bar, whose layout pass turns its flags into alpha values. Autosave keeps a text
 * snapshot of the fields so that a later check can tell whether the saved copy is still current.
 */
#include "mail/app/shell/compose_navigation_controller.h"

#include <atomic>
#include <cassert>

#include "mail/app/model/mf_strings.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/pd_autosave.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

namespace {

// Built on first use; initialisation of a function-local static is thread-safe in C++.
const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "Compose");
    return l;
}

// Process-wide flag, true until set otherwise. setUp_ copies it into each card, so a change
// affects cards made afterwards and leaves existing ones as they are.
std::atomic<bool>& hostedInMail() {
    static std::atomic<bool> inside{true};
    return inside;
}

constexpr double kGrabberWidth = 36;
constexpr double kGrabberHeight = 5;
constexpr double kGrabberY = 5;
constexpr double kGrabberAlpha = 0.15;
constexpr double kGrabberHighlightedAlpha = 0.3;
// Shared by docking and by the grabber highlight, so both fades run at the same pace.
constexpr double kBarAnimationDuration = 0.2;

} // namespace

// --- MFComposeNavigationBar ---------------------------------------------------

std::shared_ptr<MFComposeNavigationBar> MFComposeNavigationBar::initWithFrame(const tv::TVRect& frame) {
    auto bar = std::make_shared<MFComposeNavigationBar>();
    bar->setFrame(frame);
    auto grabber = std::make_shared<tv::TVView>();
    // Centres the grabber: in a bar 390 wide its x is (390 - 36) / 2 = 177. layoutSubviews repeats
    // this sum for the current bounds, so the two must stay in step.
    grabber->setFrame(tv::TVRect((frame.width() - kGrabberWidth) / 2, kGrabberY, kGrabberWidth, kGrabberHeight));
    grabber->setBackgroundColor(tv::TVColor::blackColor());
    // Half the height, 2.5, rounds the ends fully. The constant is a double, so nothing is lost in
    // the division.
    grabber->setCornerRadius(kGrabberHeight / 2);
    grabber->setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin | tv::TVViewAutoresizingFlexibleRightMargin);
    grabber->setAlpha(kGrabberAlpha);
    bar->addSubview(grabber);
    bar->grabber_ = grabber;
    return bar;
}

void MFComposeNavigationBar::syncItemViews_() {
    // Both lists are emptied before the early return, so a bar without a top item reports no views
    // rather than those of an earlier item.
    leftViews_.clear();
    rightViews_.clear();
    auto item = topItem();
    if (!item) return;
    // Items without a custom view are skipped, so a position in these lists need not match the
    // item's position in the bar. The lists share ownership of the views until the next sync.
    for (const auto& b : item->leftBarButtonItems())
        if (b && b->customView()) leftViews_.push_back(b->customView());
    for (const auto& b : item->rightBarButtonItems())
        if (b && b->customView()) rightViews_.push_back(b->customView());
}

// Turns docked_, compact_ and the title view into what is seen. State changes elsewhere set a flag
// and ask for layout, so alpha rules belong here; a value set directly on a view lasts only until
// the next pass.
void MFComposeNavigationBar::layoutSubviews() {
    // The base class goes first because the item views collected below are made during layout.
    tv::TVNavigationBar::layoutSubviews();
    auto item = topItem();
    // Worked out afresh on each pass: compact form or a non-empty subtitle hides the grabber, and
    // a title view of another type has no say.
    bool hidden = compact_;
    if (item) {
        if (auto title = std::dynamic_pointer_cast<MFComposeTitleView>(item->titleView()))
            if (!title->subtitle().empty()) hidden = true;
    }
    grabberHidden_ = hidden;
    if (grabber_) {
        auto b = bounds();
        grabber_->setFrame(tv::TVRect((b.width() - kGrabberWidth) / 2, kGrabberY, kGrabberWidth, kGrabberHeight));
        // The grabber stays in the view tree and is only made transparent. This also ends a
        // highlight, since the resting alpha is written back.
        grabber_->setAlpha((docked_ || grabberHidden_) ? 0 : kGrabberAlpha);
    }
    syncItemViews_();
    // Both values are written, not just 0, so that the same pass brings the buttons back after
    // undocking.
    for (const auto& v : leftViews_) v->setAlpha(docked_ ? 0 : 1);
    for (const auto& v : rightViews_) v->setAlpha(docked_ ? 0 : 1);
}

// The flag changes first because layoutSubviews reads it. Layout is then forced inside the block,
// so the alpha changes happen within the animation; merely marking the bar as needing layout would
// leave them to a later pass outside it.
void MFComposeNavigationBar::setDockedAnimated(bool docked, bool animated) {
    docked_ = docked;
    auto apply = [this] {
        setNeedsLayout();
        layoutIfNeeded();
    };
    if (animated)
        tv::TVView::animateWithDuration(kBarAnimationDuration, apply);
    else
        apply();
}

void MFComposeNavigationBar::_setGrabberHighlightedAnimated(bool highlighted, bool animated) {
    // A docked or hidden grabber has alpha 0, and highlighting it would make it visible again. A
    // touch that ends after the bar docks also stops here, leaving the alpha that layout chose.
    if (docked_ || grabberHidden_ || !grabber_) return;
    double alpha = highlighted ? kGrabberHighlightedAlpha : kGrabberAlpha;
    auto apply = [this, alpha] { grabber_->setAlpha(alpha); };
    if (animated)
        tv::TVView::animateWithDuration(kBarAnimationDuration, apply);
    else
        apply();
}

// Highlights the grabber for a touch anywhere the bar receives one, then passes the touch on so
// the base bar still handles it.
void MFComposeNavigationBar::touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    _setGrabberHighlightedAnimated(true, true);
    tv::TVNavigationBar::touchesBegan(touches, event);
}

void MFComposeNavigationBar::touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    _setGrabberHighlightedAnimated(false, true);
    tv::TVNavigationBar::touchesEnded(touches, event);
}

// Cancellation needs the same reset as a normal end; otherwise an interrupted touch would leave
// the grabber at 0.3.
void MFComposeNavigationBar::touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    _setGrabberHighlightedAnimated(false, true);
    tv::TVNavigationBar::touchesCancelled(touches, event);
}

// --- MFMailComposeViewController ----------------------------------------------

std::shared_ptr<MFMailComposeView> MFMailComposeView::initWithFrame(const tv::TVRect& frame) {
    auto view = std::make_shared<MFMailComposeView>();
    view->setFrame(frame);
    view->setBackgroundColor(tv::TVColor::whiteColor());
    // The sheet takes its size from bounds(), so the frame must be set before this.
    view->sheetView_ = compose::MFComposeSheetView::initWithFrame(view->bounds());
    view->sheetView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    view->addSubview(view->sheetView_);
    return view;
}

void MFMailComposeView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    // A view made with the plain constructor instead of initWithFrame has no sheet.
    if (!sheetView_) return;
    sheetView_->setFrame(bounds());
    // Last step in passing the margins down: the card sets them on this view in
    // viewDidLayoutSubviews, and they reach the sheet here.
    sheetView_->setLayoutMargins(layoutMargins());
}

// Takes its title from the compose controller, then registers the observer and builds the bar
// items. With a null controller it stops at once, leaving no observer and no Send item, which is
// what the guards in updateSendButton_ and the destructor test for.
MFMailComposeViewController::MFMailComposeViewController(std::shared_ptr<compose::MFMailComposeController> controller)
    : controller_(std::move(controller)) {
    if (!controller_) return;
    setTitle(controller_->title());
    // The bar (and the card on the shelf) name the message by its subject
    // as soon as it has one. The observer goes with this controller.
    titleObserver_ = controller_->addFieldsObserver([this] {
        // The observer runs for field changes of other kinds too, so the title is set only when it
        // really differs.
        if (controller_->title() != title()) setTitle(controller_->title());
        updateSendButton_();
    });
    // The card's two ways out: Cancel on the left, Send on the right, which
    // waits for a recipient. The compose controller ends the composition
    // and tells its delegate, which takes the card away.
    std::weak_ptr<compose::MFMailComposeController> weak = controller_;
    auto item = navigationItem();
    item->setLeftBarButtonItems({tv::TVBarButtonItem::itemWithTitle(
        MFLocalizedString("CANCEL"), tv::TVBarButtonItemStyle::Plain, [weak](tv::TVBarButtonItem&) {
            // The handlers hold the compose controller weakly: a bar item that outlives it does
            // not keep it alive, and a tap then does nothing.
            if (auto controller = weak.lock()) controller->cancel();
        })});
    sendItem_ = tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("SEND"), tv::TVBarButtonItemStyle::Done,
                                                   [weak](tv::TVBarButtonItem&) {
                                                       if (auto controller = weak.lock()) controller->send();
                                                   });
    item->setRightBarButtonItem(sendItem_);
    // Sets the first state, since a context may arrive with recipients already filled in.
    updateSendButton_();
}

// Recomputes the Send state from the current context; called once at construction and again on
// each field notification.
void MFMailComposeViewController::updateSendButton_() {
    // Covers a notification that comes before the item exists. It also protects the use of
    // controller_ below, because the item is made only when there is a controller.
    if (!sendItem_) return;
    const auto context = controller_->compositionContext();
    // One entry in any of the three lists is enough: a message with only a Bcc recipient can be
    // sent. The test is for empty lists, not for well-formed addresses, and a missing context
    // disables the button.
    sendItem_->setEnabled(context && !(context->toRecipients.empty() && context->ccRecipients.empty() &&
                                       context->bccRecipients.empty()));
}

// The observer captures a raw this, and the compose controller may outlive this object, so it has
// to be removed here. An id of 0 means none was registered.
MFMailComposeViewController::~MFMailComposeViewController() {
    if (controller_ && titleObserver_) controller_->removeFieldsObserver(titleObserver_);
}

void MFMailComposeViewController::loadView() {
    // The screen size is only a starting frame; layoutSubviews later fits the sheet to whatever
    // bounds the view is given.
    auto view = MFMailComposeView::initWithFrame(tv::TVScreen::mainScreen().bounds());
    setView(view);
    view->sheetView()->setComposeController(controller_);
}

std::shared_ptr<MFMailComposeView> MFMailComposeViewController::composeView() {
    // The cast is unchecked and relies on loadView having installed an MFMailComposeView. If
    // loadView ever sets another view type, this must change with it.
    return std::static_pointer_cast<MFMailComposeView>(view());
}

// --- ComposeNavigationController ------------------------------------------------

void ComposeNavigationController::setHostedInMailApplication(bool inside) { hostedInMail() = inside; }
bool ComposeNavigationController::isHostedInMailApplication() { return hostedInMail(); }

std::shared_ptr<ComposeNavigationController> ComposeNavigationController::initWithComposition(
    std::shared_ptr<compose::MFMailCompositionContext> context) {
    // Same path as the full factory, with options 0.
    return initWithCompositionMailComposeControllerOptions(std::move(context), 0);
}

std::shared_ptr<ComposeNavigationController> ComposeNavigationController::initWithCompositionMailComposeControllerOptions(
    std::shared_ptr<compose::MFMailCompositionContext> context, int64_t options) {
    // A card without a composition still needs a context to draw.
    if (!context) context = std::make_shared<compose::MFMailCompositionContext>();
    // The context is passed as a copy of the shared pointer, not moved, because its fields are
    // read just below.
    auto controller = compose::MFMailComposeController::initWithCompositionOptions(context, options);
    if (!controller) return nullptr;
    controller->originatingBundleID = context->originatingBundleID;
    controller->sourceAccountManagement = context->sourceAccountManagement;
    auto card = std::make_shared<ComposeNavigationController>();
    // Setup is a separate step after make_shared because it calls shared_from_this, which does not
    // work inside a constructor.
    card->setUp_(std::move(controller));
    return card;
}

// Runs once per card, from the factory. The bar class has to be chosen before the first push, and
// the compose controller stored before the view controller is built from it.
void ComposeNavigationController::setUp_(std::shared_ptr<compose::MFMailComposeController> controller) {
    insideMail_ = isHostedInMailApplication();
    if (insideMail_) {
        initWithNavigationBarClassToolbarClass(
            [] { return MFComposeNavigationBar::initWithFrame(tv::TVRect(0, 0, tv::TVScreen::mainScreen().bounds().width(), 44)); },
            nullptr);
        // Calls the base class directly, past the check in this class's setDelegate, to make the
        // card its own delegate.
        tv::TVNavigationController::setDelegate(
            std::static_pointer_cast<ComposeNavigationController>(shared_from_this()));
    }
    composeController_ = std::move(controller);
    composeViewController_ = std::make_shared<MFMailComposeViewController>(composeController_);
    // Pushed without animation because it is the root and there is nothing to move away from.
    pushViewControllerAnimated(composeViewController_, false);
    // Other idioms keep the presentation style they already have.
    if (tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad)
        setModalPresentationStyle(tv::TVModalPresentationStyle::PageSheet);
}

// In the mail application a foreign delegate trips the assert in debug builds; where asserts are
// compiled out, it is logged and ignored, and the present delegate stays. In the compose service
// any delegate is passed through.
void ComposeNavigationController::setDelegate(const std::shared_ptr<tv::TVNavigationControllerDelegate>& delegate) {
    if (insideMail_) {
        // Another delegate would break the custom navigation bar.
        assert(delegate.get() == static_cast<tv::TVNavigationControllerDelegate*>(this) &&
               "changing the delegate of a compose card would break its navigation bar");
        // The card has several base classes, so this is cast to the delegate base before the
        // addresses are compared.
        if (delegate.get() != static_cast<tv::TVNavigationControllerDelegate*>(this)) {
            logger().fault("refusing to change the delegate of a compose card");
            return;
        }
    }
    tv::TVNavigationController::setDelegate(delegate);
}

void ComposeNavigationController::loadView() {
    if (composeViewController_) composeViewController_->loadViewIfNeeded();
    tv::TVNavigationController::loadView();
}

void ComposeNavigationController::viewDidLayoutSubviews() {
    tv::TVNavigationController::viewDidLayoutSubviews();
    // The system minimum margins, shared with the compose view.
    const tv::TVEdgeInsets minimumMargins{8, 16, 8, 16};
    // Uses the view only if it exists, so that setting margins never causes a load.
    auto v = viewIfLoaded();
    if (!v) return;
    v->setLayoutMargins(minimumMargins);
    // Copies the margins read back from the card's view, not the constant, so both views agree on
    // whatever value that view reports.
    if (auto top = topViewController())
        if (auto tv = top->viewIfLoaded()) tv->setLayoutMargins(v->layoutMargins());
}

void ComposeNavigationController::viewDidAppear(bool animated) {
    tv::TVNavigationController::viewDidAppear(animated);
    // New-mail alerts are no longer held back for the screen under the card.
    if (composeViewController_) mf_updateAlertSuppressionContextsForReason(*composeViewController_, "compose did appear");
    // The compose view is marked as appeared after the base class has run; viewWillDisappear
    // mirrors this by clearing the mark before the base class runs.
    if (auto composeView = _mailComposeView()) composeView->composeViewDidAppear();
}

void ComposeNavigationController::viewWillDisappear(bool animated) {
    if (auto composeView = _mailComposeView()) composeView->composeViewWillDisappear();
    tv::TVNavigationController::viewWillDisappear(animated);
}

bool ComposeNavigationController::shouldAutorotate() const {
    // On a tablet the parent decides, and a card without one may rotate;
    // TouchViews controllers always rotate, so both answers are yes.
    return true;
}

std::shared_ptr<compose::MFMailComposeViewControllerDelegate> ComposeNavigationController::mailComposeDelegate() const {
    return composeController_ ? composeController_->mailComposeDelegate() : nullptr;
}

void ComposeNavigationController::setMailComposeDelegate(
    const std::shared_ptr<compose::MFMailComposeViewControllerDelegate>& delegate) {
    if (!composeController_) return;
    composeController_->setMailComposeDelegate(delegate);
}

void ComposeNavigationController::setContentVisible(bool visible) {
    if (composeController_) composeController_->setContentVisible(visible);
}

void ComposeNavigationController::setInitialTitle(std::string title) {
    // The view controller gets its copy first, because the next line moves the string away.
    if (composeViewController_) composeViewController_->setTitle(title);
    if (composeController_) composeController_->setInitialTitle(std::move(title));
}

void ComposeNavigationController::_setCompositionContext(std::shared_ptr<compose::MFMailCompositionContext> context) {
    // A null context is ignored, so the message already in the card stays.
    if (composeController_ && context) composeController_->setCompositionContext(std::move(context));
}

bool ComposeNavigationController::isDirty() const { return composeController_ && composeController_->isDirty(); }

compose::MFComposeResolution ComposeNavigationController::resolution() const {
    return composeController_ ? composeController_->resolution() : compose::MFComposeResolutionNone;
}

// Gives the fields as one string, used only to compare one moment with another. It is empty when
// there is no controller, context or dictionary.
std::string ComposeNavigationController::fieldsSnapshot_() const {
    if (!composeController_ || !composeController_->compositionContext()) return {};
    auto d = composeController_->compositionContext()->dictionaryRepresentation();
    return d ? d->description() : std::string();
}

void ComposeNavigationController::autosaveWithHandler(const std::function<void(const std::string&)>& handler) {
    if (!composeController_) {
        // The handler is still called, at once and with an empty identifier, so a caller waiting
        // for it is not left hanging.
        if (handler) handler(std::string());
        return;
    }
    // Held weakly so that a pending save does not keep the card alive. If the card is gone when
    // the save finishes, the bookkeeping is skipped but the handler still runs.
    std::weak_ptr<ComposeNavigationController> weakSelf =
        std::static_pointer_cast<ComposeNavigationController>(shared_from_this());
    composeController_->autosaveWithHandler([weakSelf, handler](const std::string& identifier) {
        // An empty identifier means nothing was saved, so the date and snapshot of the last good
        // save are kept.
        if (auto self = weakSelf.lock(); self && !identifier.empty()) {
            self->lastAutosaveDate_ = std::chrono::system_clock::now();
            self->autosavedFields_ = self->fieldsSnapshot_();
        }
        if (handler) handler(identifier);
    });
}

// Needs an identifier, a save recorded through autosaveWithHandler, a stored copy and unchanged
// fields. If the subject goes from "Hi" to "Hi all" after a save, the snapshots differ and the
// result is false; changing it back makes them equal again, and the old save counts once more.
bool ComposeNavigationController::autosaveIsValid() const {
    auto id = autosaveIdentifier();
    if (!id || !lastAutosaveDate_) return false;
    if (!compose::PDAutosave::autosave().hasAutosavedMessageWithIdentifier(*id)) return false;
    return autosavedFields_ == fieldsSnapshot_();
}

std::optional<std::string> ComposeNavigationController::autosaveIdentifier() const {
    if (!composeController_) return std::nullopt;
    return composeController_->autosaveIdentifier();
}

void ComposeNavigationController::scrollToTopAnimated(bool animated) {
    if (auto v = _mailComposeView()) v->scrollToTopAnimated(animated);
}

std::shared_ptr<MFMailComposeView> ComposeNavigationController::_mailComposeView() {
    return composeViewController_ ? composeViewController_->composeView() : nullptr;
}

tv::TVRect ComposeNavigationController::frameForAttachmentWithIdentifier(const std::string& identifier) {
    (void)identifier;
    // The compose view draws no attachments here, so there is no frame.
    return tv::TVRectZero;
}

void ComposeNavigationController::recoverAutosavedMessageWithIdentifier(const std::string& identifier) {
    // Replaces the composition in this card rather than making a new card; a null result leaves
    // the current one in place.
    _setCompositionContext(compose::MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(identifier));
}

bool ComposeNavigationController::hasAutosavedMessageWithIdentifier(const std::string& identifier) {
    return compose::PDAutosave::autosave().hasAutosavedMessageWithIdentifier(identifier);
}

bool ComposeNavigationController::removeAutosavedMessageWithIdentifier(const std::string& identifier) {
    return compose::PDAutosave::autosave().removeAutosavedMessageWithIdentifier(identifier);
}

void ComposeNavigationController::setTopBarDockedAnimated(bool docked, bool animated) {
    // With the platform's own bar the cast gives null, so docking does nothing and isTopBarDocked
    // reports false.
    if (auto bar = std::dynamic_pointer_cast<MFComposeNavigationBar>(navigationBar())) bar->setDockedAnimated(docked, animated);
}

bool ComposeNavigationController::isTopBarDocked() const {
    // The cast is there because navigationBar() is called on a non-const object; the bar is only
    // read.
    auto self = const_cast<ComposeNavigationController*>(this);
    auto bar = std::dynamic_pointer_cast<MFComposeNavigationBar>(self->navigationBar());
    return bar && bar->isDocked();
}

void ComposeNavigationController::serializedPlaceholderForFileNameFileSizeMimeTypeContentIDWithHandler(
    const std::string&, int64_t, const std::string&, const std::string&, PlaceholderHandler handler) {
    // The handler is called before this method returns, and an empty one is tolerated. The next
    // three methods behave the same way.
    if (handler) handler(nullptr);
}

void ComposeNavigationController::serializedPlaceholderForDataFileNameMimeTypeContentIDWithHandler(
    const std::vector<uint8_t>&, const std::string&, const std::string&, const std::string&, PlaceholderHandler handler) {
    if (handler) handler(nullptr);
}

void ComposeNavigationController::serializedPlaceholderForURLMimeTypeContentIDWithHandler(const std::string&,
                                                                                         const std::string&,
                                                                                         const std::string&,
                                                                                         PlaceholderHandler handler) {
    if (handler) handler(nullptr);
}

void ComposeNavigationController::securityScopeForURLWithHandler(const std::string&, PlaceholderHandler handler) {
    if (handler) handler(nullptr);
}

// Saves first, while the card is still active, then gives up the keyboard focus, docks the bar and
// turns off scrolling to the top. willBecomeActiveSceneActor undoes the last three, so a step
// added here usually needs its counterpart there.
void ComposeNavigationController::prepareToBeWithdrawnAsActiveSceneActor() {
    if (composeController_) composeController_->smartAutosave();
    // viewIfLoaded avoids loading a view just to take the focus from it.
    if (auto v = composeViewController_ ? composeViewController_->viewIfLoaded() : nullptr) v->resignFirstResponder();
    setTopBarDockedAnimated(true, true);
    if (auto v = _mailComposeView()) v->setScrollsToTop(false);
}

void ComposeNavigationController::willBecomeActiveSceneActor() {
    // Focus goes to the sheet, which picks the field, rather than to the view that resigned it.
    if (auto v = _mailComposeView(); v && v->sheetView()) v->sheetView()->becomeInitialFirstResponder();
    setTopBarDockedAnimated(false, true);
    if (auto v = _mailComposeView()) v->setScrollsToTop(true);
}

// Tries the top item's title, then the subject, then the view controller's title. The optional
// holds a string on every path, possibly an empty one, so callers should test for empty text and
// not just for a missing value.
std::optional<std::string> ComposeNavigationController::localizedIdentificationString() const {
    auto top = topViewController();
    if (top && top->navigationItem_ && !top->navigationItem_->title().empty()) return top->navigationItem_->title();
    // A bar that shows no title yet: the card is known by its subject, else
    // by the compose sheet's own title ("New Message").
    if (composeController_ && !composeController_->subject().empty()) return composeController_->subject();
    return composeViewController_ ? composeViewController_->title() : std::string();
}

std::optional<tv::TVRect> ComposeNavigationController::withdrawalGestureEngagementRect() const {
    auto self = const_cast<ComposeNavigationController*>(this);
    auto bar = self->navigationBar();
    // Without a bar this is a zero rectangle, not an empty optional.
    return bar ? bar->frame() : tv::TVRectZero;
}

// Returns exactly two rectangles, left then right, taken from the first custom view on each side;
// further views are not covered. A side without one gives a zero rectangle, so a bar with only a
// left view yields its rectangle and a zero one. The view lists are filled when the bar lays out,
// so before that, or with the platform bar, both are zero.
std::optional<std::vector<tv::TVRect>> ComposeNavigationController::withdrawalGestureExclusionRects() const {
    auto self = const_cast<ComposeNavigationController*>(this);
    tv::TVRect left = tv::TVRectZero, right = tv::TVRectZero;
    auto view = viewIfLoaded();
    if (auto bar = std::dynamic_pointer_cast<MFComposeNavigationBar>(self->navigationBar())) {
        if (!bar->leftItemViews().empty()) {
            const auto& v = bar->leftItemViews().front();
            // Converted into the card view's coordinates, because the item view's own frame is
            // relative to its superview. That frame is the fallback while the card's view is not
            // loaded.
            left = view ? v->convertRectToView(v->bounds(), view.get()) : v->frame();
        }
        if (!bar->rightItemViews().empty()) {
            const auto& v = bar->rightItemViews().front();
            right = view ? v->convertRectToView(v->bounds(), view.get()) : v->frame();
        }
    }
    return std::vector<tv::TVRect>{left, right};
}

} // namespace tessel::quillon
