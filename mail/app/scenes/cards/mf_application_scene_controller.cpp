/*
 * Hosts one primary view controller with a stack of cards over it: at most one card is active in
 * front, and the rest wait on a shelf at the bottom edge. Taps, drags, key commands, spring
 * loading and the tilted overview lead to _setActiveActorItem, which swaps the active card and
 * then lays the scene out, usually inside a coordinated animation. The list actorItems_ runs from
 * oldest to newest, so its back is the top of the shelf. With a supporting delegate, inactive
 * cards can give up their controllers and get them back by resurrection identifier, and those
 * identifiers are also what is saved and restored.
 */
#include "mail/app/scenes/cards/mf_application_scene_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/content/mf_internal_settings_cache.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/log/log.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_additive_animation.h"

namespace tessel::quillon {

using tv::TVPoint;
using tv::TVRect;
using tv::TVSize;

namespace {

// The logger is a function-local static, built on the first call, so it does not depend on the
// order in which other globals are initialized.
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "SceneController");
    return kLog;
}

// Without a shared application this answers false, so snapshots and the wallpaper are then handled
// as in the foreground.
bool applicationInBackground() {
    auto app = tv::TVApplication::sharedApplication();
    return app && app->applicationState() == tv::TVApplicationState::Background;
}

// A dynamic_cast of a null pointer gives null, so callers may pass the missing controller of a
// purged card. They still have to test the result, because a controller need not take part in the
// actor callbacks.
MFApplicationSceneActor* actorOf(const tv::TVViewControllerPtr& controller) {
    return dynamic_cast<MFApplicationSceneActor*>(controller.get());
}

// Same contract as actorOf: null for a missing controller and for one that offers no gesture
// rectangles.
const MFWithdrawalGestureActor* gestureActorOf(const tv::TVViewControllerPtr& controller) {
    return dynamic_cast<const MFWithdrawalGestureActor*>(controller.get());
}

// The resurrection identifier as a secure archive of a string.
prim::Ref<prim::Data> archiveIdentifier(const std::string& identifier) {
    // The string is boxed before archiving so that unarchiveIdentifier, which accepts a string
    // class and nothing else, can read it back.
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*prim::String::make(identifier));
    // A failed archive becomes null, and _saveRestorableState then leaves the identifier key out
    // of the entry.
    if (!bytes) return nullptr;
    return prim::Data::make(*bytes);
}

// Anything but a data value holding a secure archive of one string
// decodes to none.
std::optional<std::string> unarchiveIdentifier(const prim::Ref<prim::Value>& value) {
    // The value comes from the stored dictionary, so its type is checked at each stage: first the
    // data value, then the decoded object. A missing key arrives as null and ends here too.
    auto data = prim::cast<prim::Data>(value);
    if (!data) return std::nullopt;
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&gnd::GndStringClass()}, data->bytes());
    if (!decoded) return std::nullopt;
    auto string = prim::cast<prim::String>(*decoded);
    if (!string) return std::nullopt;
    return string->value();
}

// The default height of a navigation bar.
constexpr double kMFSceneCardHeaderHeight = 44;

// The actions of the scene's key commands.
constexpr std::string_view kWithdrawActiveActorItemAction = "_withdrawActiveActorItemKeyCommandInvoked:";
// Both strings must stay the same in keyCommands, respondsToKeyCommandAction and
// performActionWithSender, since an action is recognised by comparing its text.
constexpr std::string_view kMakeTopActorItemActiveAction = "_makeTopActorItemActiveCommandInvoked:";

std::string localized(const char* key) { return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main"); }

} // namespace

// ---- Construction ----

std::shared_ptr<MFApplicationSceneController> MFApplicationSceneController::initWithPrimaryViewController(
    const tv::TVViewControllerPtr& primaryViewController) {
    // The primary controller is set after the shared pointer exists, because
    // setPrimaryViewController calls self_(), and no shared pointer owns the object while its
    // constructor runs.
    auto controller = std::shared_ptr<MFApplicationSceneController>(new MFApplicationSceneController());
    controller->setPrimaryViewController(primaryViewController);
    return controller;
}

// The snapshot cache exists from the start, before any view is loaded, because withdrawing, saving
// and restoring use it without a null check. It gets a plain pointer to this controller, which the
// destructor takes back.
MFApplicationSceneController::MFApplicationSceneController()
    : wallpaper_(MFWallpaperSuspension::create()), memoryStore_(nullptr) {
    snapshotCache_ = MFActorItemSnapshotCache::create();
    snapshotCache_->setDelegate(this);
}

// Lowering alive_ first tells blocks still waiting on the main queue, from _purgeActorItem and
// flushRestorableStateToDisk, to stop: they hold the same flag. The cache and the tab view were
// given plain pointers to this object, so they are cleared before the members go.
MFApplicationSceneController::~MFApplicationSceneController() {
    *alive_ = false;
    // The timer's handler holds a weak pointer, so a late firing would do nothing; cancelling ends
    // the firings themselves.
    if (purgingTimer_) purgingTimer_->cancel();
    if (snapshotCache_) snapshotCache_->setDelegate(nullptr);
    if (tiltedTabView_) tiltedTabView_->setDelegate(nullptr);
}

// Const methods need a non-const shared pointer for delegates and callbacks, hence the const_cast.
// The static cast holds because the shared controller is this very object.
std::shared_ptr<MFApplicationSceneController> MFApplicationSceneController::self_() const {
    return std::static_pointer_cast<MFApplicationSceneController>(
        const_cast<MFApplicationSceneController*>(this)->sharedController());
}

// Seconds since the epoch, or whatever clock_ answers when one is set. Decay starts and the
// timer's check both read this method, so they have to be compared on the same clock; a system
// clock that is moved shifts the ages with it.
double MFApplicationSceneController::now() const {
    if (clock_) return clock_();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Builds the view from back to front: the container with the cards, then the overview above it,
// then the gestures and the spring loading. A primary card set before loading is attached at the
// end; setPrimaryViewController attaches one that arrives later.
void MFApplicationSceneController::loadView() {
    TVViewController::loadView();
    auto v = view();
    // A wallpaper asked for before the view existed still shows through it.
    v->setBackgroundColor(showWallpaperBackground_ ? tv::TVColor::clearColor() : tv::TVColor::whiteColor());
    // The opaque flag has to follow the background colour, since a clear view that claims to be
    // opaque may not be composited over what lies behind it.
    v->setOpaque(!showWallpaperBackground_);
    // The cutout view is made here but not added to the scene's view: installMaskCutoutView hands
    // it to the primary card, and the overview borrows it for index 0.
    backgroundCutoutView_ = MFMakeView<MFRoundedCornerCutoutView>(v->bounds());
    backgroundCutoutView_->setExtensionInsets({10000, 10000, 10000, 10000});
    backgroundCutoutView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    if (tv::TVDevice::currentDevice().userInterfaceIdiom() == tv::TVUserInterfaceIdiom::Pad)
        backgroundCutoutView_->setFillColor(TVColorQuillon::mailSystemLightGrayColor());
    // The container keeps the view's size: its frame follows in every
    // layout pass (the toolkit has no constraints).
    containerView_ = tv::TVView::create<tv::TVView>(v->bounds());
    containerView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    v->addSubview(containerView_);
    // The overview lies above the container and covers it whole, so it starts with interaction off
    // and lets touches through to the cards. tiltedTabViewWillPresent turns interaction on and
    // tiltedTabViewDidDismiss turns it off again.
    tiltedTabView_ = MFTiltedTabView::make(v->bounds());
    tiltedTabView_->setDelegate(this);
    tiltedTabView_->setReorderingEnabled(false);
    tiltedTabView_->setUserInteractionEnabled(false);
    tiltedTabView_->setPresentedAnimated(false, false);
    v->addSubview(tiltedTabView_);

    // The view owns the recognizers and they own these closures, so a strong pointer to the
    // controller would form a cycle and the scene would not be released.
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    engageTapGesture_ = std::make_shared<tv::TVTapGestureRecognizer>([weak](tv::TVGestureRecognizer& g) {
        auto self = weak.lock();
        if (self && g.state() == tv::TVGestureRecognizerState::Ended)
            self->_handleEngageTapAtLocation(g.locationInView(self->view().get()));
    });
    // There is no card to engage yet. _layoutActorViewControllers enables the tap once the shelf
    // has a card and disables it when the last one is gone.
    engageTapGesture_->setEnabled(false);
    // The recognizer watches the whole scene, so it must not take touches away from the views they
    // land on. The same holds for the pan below.
    engageTapGesture_->setCancelsTouchesInView(false);
    v->addGestureRecognizer(engageTapGesture_);
    engagePanGesture_ = std::make_shared<tv::TVPanGestureRecognizer>([weak](tv::TVGestureRecognizer& g) {
        // The cast holds because this closure is given to a pan recognizer and to no other kind.
        if (auto self = weak.lock()) self->_handleEngagePanGesture(static_cast<tv::TVPanGestureRecognizer&>(g));
    });
    // As delegate, the controller decides in gestureRecognizerShouldBegin whether a drag may start
    // at all, before _handleEngagePanGesture sees a state change.
    engagePanGesture_->setDelegate(std::static_pointer_cast<tv::TVGestureRecognizerDelegate>(self_()));
    engagePanGesture_->setCancelsTouchesInView(false);
    v->addGestureRecognizer(engagePanGesture_);

    springLoadedInteraction_ = std::make_shared<tv::TVSpringLoadedInteraction>(
        [weak](tv::TVSpringLoadedInteraction& interaction, TVPoint location) {
            auto self = weak.lock();
            // This interaction covers the scene's whole view, so a location off the shelf, or a
            // scene with an active card, is turned away here.
            if (!self || !self->springLoadedShouldAllowInteractionAtLocation(location)) return;
            // Over the shelf the target is the top card's header.
            tv::TVViewPtr target;
            if (!self->actorItems_.empty())
                if (auto header = self->actorItems_.back()->view()->headerView()) target = header->backgroundView();
            (void)interaction;
            // The target may still be null here. Outside the overview _springLoadWithTargetView
            // acts on the shelf as a whole and does not look at it.
            self->_springLoadWithTargetView(target.get());
        });
    springLoadedInteraction_->setView(v);

    // The card views ask the scene for its frame and the tablet's home
    // affordance while they lay out their headers.
    auto& environment = MFActorItemEnvironmentShared();
    // The environment is shared, so loading a scene's view replaces the callbacks of a scene
    // loaded before it. Asking isViewLoaded first keeps a question from a card from loading the
    // view.
    environment.applicationSceneControllerView = [weak]() -> tv::TVViewPtr {
        auto self = weak.lock();
        return self && self->isViewLoaded() ? self->view() : nullptr;
    };
    // A view outside a window has no safe area to ask for and gets an allowance of zero.
    environment.homeAffordanceOverlayAllowance = [](const tv::TVView& view) {
        auto window = view.window();
        return window ? window->safeAreaInsets().bottom : 0.0;
    };

    // Reached when the primary controller was set before the view existed, which is the usual path
    // through initWithPrimaryViewController.
    if (primaryActorItem_) {
        auto pv = primaryActorItem_->view();
        pv->setFrame(v->bounds());
        containerView_->addSubview(pv);
        pv->installMaskCutoutView(backgroundCutoutView_);
    }
}

void MFApplicationSceneController::viewDidLoad() {
    containerView_->setFrame(view()->bounds());
    // The registry is asked again in targetForActionWithSender, so this registration is what lets
    // it know the scene. A missing registry is passed over, and the normal responder lookup still
    // works.
    if (auto registry = MFKeyCommandRegistry::globalRegistry()) registry->registerReactorForKeyCommands(self_());
    TVViewController::viewDidLoad();
}

void MFApplicationSceneController::setSceneDelegate(const std::shared_ptr<MFApplicationSceneDelegate>& delegate) {
    // The scene does not own its delegate. Each use locks the pointer first and falls back to a
    // default when the delegate is gone.
    delegate_ = delegate;
}

// The gate for purging and for saving and restoring. No delegate counts as no support, because
// without one nobody could turn an identifier back into a controller.
bool MFApplicationSceneController::sceneDelegateSupportsPurgingAndResurrection() const {
    auto d = delegate_.lock();
    return d && d->supportsActorPurgingAndResurrection();
}

void MFApplicationSceneController::setPrimaryViewController(const tv::TVViewControllerPtr& controller) {
    // A null controller is ignored, so the primary card cannot be removed this way, and setting
    // the same controller again does not build a second card for it.
    if (!controller || controller == primaryViewController_) return;
    primaryViewController_ = controller;
    addChildViewController(controller);
    // The card is made and linked to its host here even when no view is loaded; loadView then
    // picks it up through primaryActorItem_.
    primaryActorItem_ = _MFActorItem::initWithActorViewController(controller);
    primaryActorItem_->setHostSceneController(self_());
    auto pv = primaryActorItem_->view();
    // The primary card fills the scene and its rounded corners come from the cutout view, so its
    // own radius stays zero.
    pv->setHasTransparentBackground(true);
    pv->setCornerRadius(0);
    if (isViewLoaded()) {
        pv->setFrame(view()->bounds());
        // The card's first subview is sized at once, so it does not keep an old size until the
        // next layout pass.
        if (!pv->subviews().empty()) pv->subviews().front()->setFrame(view()->bounds());
        containerView_->addSubview(pv);
        pv->installMaskCutoutView(backgroundCutoutView_);
    }
}

// Goes through the card rather than the stored member, so it reports what the card holds now, and
// null before a primary card exists.
tv::TVViewControllerPtr MFApplicationSceneController::primaryViewController() const {
    return primaryActorItem_ ? primaryActorItem_->viewController() : nullptr;
}

// Null when the primary controller is not a split view controller, so callers must check.
std::shared_ptr<tv::TVSplitViewController> MFApplicationSceneController::primarySplitViewController() const {
    return std::dynamic_pointer_cast<tv::TVSplitViewController>(primaryViewController());
}

// An active card whose controller could not be brought back has none to offer; the primary
// controller then stands in for it.
tv::TVViewControllerPtr MFApplicationSceneController::activeViewController() const {
    if (activeActorItem_ && activeActorItem_->viewController()) return activeActorItem_->viewController();
    return primaryViewController();
}

// Purged cards have no controller and are skipped, so the result can be shorter than actorItems_
// and its positions must not be used as card indexes.
std::vector<tv::TVViewControllerPtr> MFApplicationSceneController::actorViewControllers() const {
    std::vector<tv::TVViewControllerPtr> out;
    for (const auto& item : actorItems_)
        if (item->viewController()) out.push_back(item->viewController());
    return out;
}

// The overview counts the primary card as index 0 and the other cards from 1. With three cards,
// index 3 gives actorItems_[2] and index 4 gives null.
_MFActorItemPtr MFApplicationSceneController::_actorItemAtIndex(uint64_t index) const {
    // Tested first, since this marker means no item at all and is not a position to be reduced by
    // one.
    if (index == kNotFound) return nullptr;
    if (index == 0) return primaryActorItem_;
    if (index - 1 >= actorItems_.size()) return nullptr; // out of range: ignored
    return actorItems_[index - 1];
}

_MFActorItemPtr MFApplicationSceneController::_actorItemForSnapshotIdentifier(const MFSnapshotIdentifier& identifier) const {
    if (!identifier) return nullptr;
    // Compares the bytes and not the pointers: an identifier parsed from the stored dictionary is
    // a different object from the one a snapshot request carries.
    auto same = [&](const _MFActorItemPtr& item) {
        return item && item->snapshotIdentifier() && item->snapshotIdentifier()->bytes() == identifier->bytes();
    };
    if (same(primaryActorItem_)) return primaryActorItem_;
    for (const auto& item : actorItems_)
        if (same(item)) return item;
    return nullptr;
}

_MFActorItemPtr MFApplicationSceneController::_actorItemForActorViewController(
    const tv::TVViewControllerPtr& controller, bool create, const prim::Ref<prim::Dictionary>& encodedActor) {
    _MFActorItemPtr item;
    // A null controller must not be looked up. It would match the first card that has no
    // controller, and each entry restored from disk would then overwrite that one card instead of
    // getting its own.
    if (controller) {
        for (const auto& candidate : actorItems_)
            if (candidate->viewController() == controller) {
                item = candidate;
                break;
            }
    }
    // Callers that pass false for create use the null result to learn that the controller is not a
    // card.
    if (!item && !create) return nullptr;
    if (!item) {
        // Restoring passes no controller, so the child is added only when there is one.
        if (controller) addChildViewController(controller);
        item = _MFActorItem::initWithActorViewController(controller);
        item->setHostSceneController(self_());
        item->view()->setFrame(_activeViewControllerFrame());
        if (item->viewController()) item->viewController()->view()->setFrame(item->view()->bounds());
        containerView_->addSubview(item->view());
        // New cards go to the back of the list. Shelf order, the saved order and the choice of the
        // oldest cards to purge rest on this.
        actorItems_.push_back(item);
        // The interaction is attached after the card is in the list, since
        // _springLoadWithTargetView finds a card by searching actorItems_.
        _addSpringLoadedInteractionToActorItem(item);
        item->view()->setShadowRadius(MFSceneLayout::kShadowRadius);
        item->view()->setShadowOpacity(MFSceneLayout::kShadowOpacity);
    }
    if (encodedActor) {
        // A missing or unreadable archive clears the identifier. Such a card can stand on the
        // shelf but cannot be resurrected.
        item->setResurrectionIdentifier(unarchiveIdentifier(encodedActor->get(kMFApplicationSceneResurrectionIdentifierKey)));
        if (auto label = encodedActor->get<prim::String>(kMFApplicationSceneIdentificationStringKey))
            item->setIdentificationString(label->value());
        // The identifier stays null when the key is missing or its text does not parse, and it is
        // set either way. The snapshot code passes over a card without one.
        prim::Ref<prim::UUID> uuid;
        if (auto text = encodedActor->get<prim::String>(kMFApplicationSceneSnapshotIdentifierKey))
            uuid = prim::UUID::parse(text->value());
        item->setSnapshotIdentifier(uuid);
    }
    // This runs after the stored entry is read, because a restored card has no controller and its
    // title can come only from the identification string. It also runs for a card that already
    // existed, so presenting it again refreshes its title.
    if (auto header = item->view()->headerView()) {
        std::string title = controller ? controller->title() : std::string();
        if (title.empty() && item->identificationString()) title = *item->identificationString();
        header->setTitle(title);
    }
    return item;
}

void MFApplicationSceneController::_addSpringLoadedInteractionToActorItem(const _MFActorItemPtr& item) {
    // Weak for the same reason as in loadView: the card keeps the interaction, and the scene keeps
    // the card.
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    auto interaction = std::make_shared<tv::TVSpringLoadedInteraction>([weak](tv::TVSpringLoadedInteraction& i, TVPoint) {
        auto self = weak.lock();
        auto target = i.view();
        if (self) self->_springLoadWithTargetView(target.get());
    });
    // The snapshot view is what stands for a card in the overview, and _springLoadWithTargetView
    // compares this same view by pointer to find the card's index.
    interaction->setView(item->snapshotView());
    item->setSpringLoadedInteraction(interaction);
}

std::shared_ptr<gnd::GndUndoManager> MFApplicationSceneController::undoManager() const {
    // The scene has no undo stack of its own; changes are undone through the manager shared by the
    // application.
    return MailChangeManager::sharedChangeManager()->undoManager();
}

bool MFApplicationSceneController::shouldAutorotate() const {
    // Rotation follows the primary controller even while a card is active, and is allowed when
    // there is no primary controller.
    auto primary = primaryViewController();
    return primary ? primary->shouldAutorotate() : true;
}

// ---- Presenting, activating, withdrawing, dismissing ----

void MFApplicationSceneController::presentModalViewControllerAnimatedOptions(const tv::TVViewControllerPtr& controller,
                                                                            bool animated, const Options& options) {
    // Turns a controller into a card and presents it. A controller that already has a card gets
    // the same card again, because the lookup below creates one only when none is found.
    if (!controller) return;
    (void)view(); // the cards live in the loaded view
    // The overview is left first, so the new card is not laid out as one of its tiles.
    if (flags_.exposeModeActivated) setExposeModeActivatedAnimated(false, animated);
    controller->setModalPresentationStyle(tv::TVModalPresentationStyle::PageSheet);
    // The link is undone in the clean-up of dismissViewControllerAnimatedOptions.
    controller->setParentModalViewController(sharedController());
    // A card's bars follow the status bar wherever the card stands.
    if (auto navigation = std::dynamic_pointer_cast<tv::TVNavigationController>(controller))
        navigation->setShouldFreezeUnderlapsStatusBar(false);
    auto item = _actorItemForActorViewController(controller, true);
    _presentActorItem(item, animated, options);
    // Comes last, so the save and the snapshot list include the new card.
    _sceneStateDidChange();
}

// Puts a card that is already in actorItems_ on screen. By default it becomes the active card;
// with the withdrawn option set it goes straight to its place on the shelf, which is how restoring
// rebuilds the shelf.
void MFApplicationSceneController::_presentActorItem(const _MFActorItemPtr& item, bool animated, const Options& options) {
    bool withdrawn = false;
    if (options)
        if (auto flag = options->get<prim::Boolean>(kMFApplicationSceneOptionPresentWithdrawn)) withdrawn = flag->value();
    const TVRect f = _activeViewControllerFrame();
    if (animated) {
        // Start just below the screen.
        const TVRect b = view()->bounds();
        item->view()->setBounds({0, 0, f.width(), f.height()});
        // With a scene 800 high and a card 700 high the centre is 350 + 800 = 1150, which puts the
        // card's top edge at 1150 - 350 = 800, exactly on the bottom edge of the scene.
        item->view()->setCenter({b.width() / 2, f.height() / 2 + b.height()});
    }
    if (!withdrawn) {
        // The card that was active goes back to the shelf before the new one takes its place. The
        // call returns at once when no card is active, as while restoring.
        withdrawActiveViewControllerAnimated(true);
        _setActiveActorItem(item, animated);
    } else if (animated) {
        coordinateAnimationWithDuration(kMFApplicationSceneAnimationDuration, 0, kMFApplicationSceneAnimationDamping, 0, 0,
                                        [this] { _layoutActorViewControllers(); }, nullptr);
    } else {
        _layoutActorViewControllers();
    }
    // A card was just added, so this is the moment at which the stack may have reached the purge
    // threshold.
    if (sceneDelegateSupportsPurgingAndResurrection()) _purgeInactiveActorsBeyondDepthThreshold();
}

// The one place where a card is made active or, with a null item, put away through the full
// sequence. The outgoing card is prepared first, then activeActorItem_ changes, then the new state
// is animated; layout code reads activeActorItem_, so the change must come before the blocks run.
void MFApplicationSceneController::_setActiveActorItem(const _MFActorItemPtr& item, bool animated) {
    // Done even when the active card stays the same, so anything presented over the scene is gone
    // before the early return.
    if (presentedViewController()) dismissViewControllerAnimatedCompletion(animated);
    if (item == activeActorItem_) return;
    {
        auto previous = activeActorItem_;
        _willWithdrawActorItem(previous);
        // A purged card needs its controller back before it is marked active, since the callbacks
        // and activeViewController below ask the card for it. If that fails, the card is still
        // shown and has no controller to notify.
        _resurrectActorItemIfNecessary(item);
        activeActorItem_ = item;
        auto d = delegate_.lock();
        std::weak_ptr<MFApplicationSceneController> weak = self_();
        if (item) {
            engageTapGesture_->setEnabled(true);
            // The primary card must not react while a card covers it.
            // _layoutPrimaryViewControllerView also reads this flag to decide whether to dim, so
            // it has to be right before any layout runs.
            primaryActorItem_->view()->setUserInteractionEnabled(false);
            _animateSceneForActiveActorItem(animated, item);
            item->setDimmingIntensityAnimated(0, animated);
            if (auto actor = actorOf(item->viewController())) actor->willBecomeActiveSceneActor();
            item->view()->setTintAdjustmentMode(tv::TVViewTintAdjustmentMode::Automatic);
            // The end state of an active card: no shadow, no shelf header, no tilt. The transform
            // is reset before the frame is set, so that the frame is not computed through the
            // shelf's tilt.
            auto block = [this, item] {
                item->view()->setShadowOpacity(0);
                if (auto header = item->view()->headerView()) header->setAlpha(0);
                item->view()->setTransform3D(tv::TVTransform3D::identity());
                item->view()->setFrame(_activeViewControllerFrame());
                _layoutActorViewControllers();
            };
            // An activation that was interrupted reports nothing, so the actor and the delegate
            // hear only of a card that really arrived. The closure holds the card strongly and the
            // scene weakly, so it does not keep the scene alive.
            auto completion = [weak, item](bool finished) {
                auto self = weak.lock();
                if (!self || !finished) return;
                if (auto actor = actorOf(item->viewController())) actor->didBecomeActiveSceneActor();
                if (auto delegate = self->delegate_.lock())
                    delegate->applicationSceneControllerDidMakeViewControllerActive(*self, self->activeViewController());
            };
            if (animated) {
                const TVRect active = _activeViewControllerFrame();
                const TVPoint centre{active.midX(), active.midY()};
                auto card = item->view();
                // The old position and transform are read before the card is moved to its end
                // state; afterwards they could not be recovered for the additive animations.
                const TVPoint oldPosition = card->center();
                const tv::TVTransform3D oldTransform = card->transform3D();
                // The card's own additive springs below bring it in; its
                // bounds, position and transform take their ends before the
                // block so that the block adds no second move of them.
                card->setBounds({0, 0, active.width(), active.height()});
                card->setCenter(centre);
                card->setTransform3D(tv::TVTransform3D::identity());
                // The completion is not passed here but to the position spring, so that the card
                // counts as active when it has come to rest and not when the block's animation
                // ends.
                coordinateAnimationWithDuration(kMFApplicationSceneAnimationDuration, 0, kMFApplicationSceneAnimationDamping,
                                                0, 0, block, nullptr);
                // The offset is added to the final position and fades to zero. A card at y 1150
                // with its end at y 420 starts with an offset of 730, so it appears where it was
                // and slides up.
                tv::TVViewAddAdditivePositionAnimation(*card, "", {oldPosition.x - centre.x, oldPosition.y - centre.y},
                                                       MFSceneAdditiveSpring(), completion);
                // A basic animation of the platform's default length.
                tv::TVAdditiveTiming basic;
                basic.spring = false;
                basic.duration = kMFBasicAnimationDefaultDuration;
                // The transform has an animation of its own that starts from the old tilt, since
                // the model value is already the identity.
                tv::TVViewAddAdditiveTransformAnimation(*card, "", oldTransform, basic, nullptr);
            } else {
                block();
                // The same completion runs directly, so an unanimated activation sends the same
                // callbacks in the same order.
                completion(true);
            }
        } else {
            // Set before the layout below, which would otherwise find the primary card still
            // untouchable and dim it again.
            primaryActorItem_->view()->setUserInteractionEnabled(true);
            // The primary card's snapshot may still lie over its live content, which has to show
            // now.
            if (auto snapshot = primaryActorItem_->snapshotView()) snapshot->setHidden(true);
            if (auto actor = actorOf(primaryViewController())) actor->didBecomeActiveSceneActor();
            _animateSceneForActiveActorItem(animated, nullptr);
            auto block = [this] { _layoutActorViewControllers(); };
            // Unlike activation this does not ask whether the animation finished: the card is no
            // longer active either way and its withdrawal has to be completed.
            auto completion = [weak, previous](bool) {
                auto self = weak.lock();
                if (!self) return;
                // While a drag is in progress the end of the withdrawal belongs to
                // _withdrawAfterDrag, whose completion calls _didWithdrawActorItem itself. Without
                // this test the card would be reported withdrawn twice.
                if (!self->interactivelyAnimatingActorItem_ && previous) self->_didWithdrawActorItem(previous);
                // The scene takes the first responder role back, so key events start from it again
                // once the card is away.
                self->becomeFirstResponder();
            };
            if (animated) {
                // Touches stay allowed during the animation, so the primary view can be used while
                // the card is still sinking.
                coordinateAnimationWithDuration(kMFApplicationSceneAnimationDuration, 0, kMFApplicationSceneAnimationDamping,
                                                0, kMFAnimationOptionAllowUserInteraction, block, completion);
            } else {
                block();
                completion(true);
            }
        }
    }
    // The card that holds the scene now is made touchable whichever branch ran, including a card
    // that was resurrected or restored.
    if (activeActorItem_) activeActorItem_->view()->setUserInteractionEnabled(true);
    else primaryActorItem_->view()->setUserInteractionEnabled(true);
    _suspendWallpaperAnimationIfNecessary();
}

// Runs while the card is still active. The shadow that activation took away returns for the trip
// to the shelf, and the snapshot is invalidated because the content may have changed while the
// card was in use.
void MFApplicationSceneController::_willWithdrawActorItem(const _MFActorItemPtr& item) {
    if (!item) return;
    item->view()->setShadowRadius(MFSceneLayout::kShadowRadius);
    item->view()->setShadowOpacity(MFSceneLayout::kShadowOpacity);
    if (auto actor = actorOf(item->viewController())) actor->prepareToBeWithdrawnAsActiveSceneActor();
    snapshotCache_->invalidateSnapshotItemNow(false, item->snapshotIdentifier());
}

// Finishes a withdrawal once the card is on the shelf. The drag state is cleared even for a null
// card, so a caller can use it to end a drag.
void MFApplicationSceneController::_didWithdrawActorItem(const _MFActorItemPtr& item) {
    interactivelyAnimatingActorItem_ = nullptr;
    flags_.prefersSideLayout = false;
    if (!item) return;
    // Taken while the controller may still be there. After a purge this string is the only title
    // the card can show.
    item->populateIdentificationString();
    // The shelf shows the card's title: its controller's, else its label.
    if (auto header = item->view()->headerView()) {
        std::string title = item->viewController() ? MFWithdrawnCardTitle(item->viewController()) : std::string();
        // The controller's title wins. If it is empty the label is used, and if that is empty as
        // well the header keeps what it shows.
        if (title.empty() && item->identificationString()) title = *item->identificationString();
        if (!title.empty()) header->setTitle(title);
    }
    if (auto actor = actorOf(item->viewController())) actor->wasWithdrawnAsActiveSceneActor();
    if (item->viewController())
        if (auto d = delegate_.lock()) d->applicationSceneControllerDidWithdrawActiveViewController(*this, item->viewController());
    // The card's age counts from now. A card that was withdrawn before has its start time renewed.
    if (sceneDelegateSupportsPurgingAndResurrection()) _beginPurgingDecayForActorItemIfNecessary(item);
    item->view()->setTintAdjustmentMode(tv::TVViewTintAdjustmentMode::Dimmed);
    // Activation faded the header out; on the shelf it is the part of the card the user sees.
    if (auto header = item->view()->headerView()) header->setAlpha(1);
    // Saved here because the card no longer counts as active, which the stored state records.
    _sceneStateDidChange();
    _layoutPrimaryComponents();
}

void MFApplicationSceneController::withdrawActiveViewControllerAnimated(bool animated) {
    // Without an active card this does nothing, so callers need not check first.
    if (!activeActorItem_) return;
    _setActiveActorItem(nullptr, animated);
    if (animated) {
        // _setActiveActorItem places the shelf cards in its own animation; this one also settles
        // the primary and the active view. It starts while the first is running and shares its
        // coordinator.
        coordinateAnimationWithDuration(kMFApplicationSceneAnimationDuration, 0, kMFApplicationSceneAnimationDamping, 0, 0,
                                        [this] { _layoutPrimaryComponents(); }, nullptr);
    } else {
        _layoutPrimaryComponents();
    }
}

// The card leaves actorItems_ at once, but its view stays until the exit animation is over.
// Between the two no layout pass touches the view, because layout walks the list.
void MFApplicationSceneController::dismissViewControllerAnimatedOptions(const tv::TVViewControllerPtr& controller,
                                                                       bool animated, const Options& options) {
    // A compose sheet over the document preview was marking up an attachment.
    if (std::dynamic_pointer_cast<tv::PVPreviewController>(presentedViewController())) {
        _dismissMarkedUpComposeFromOnTopOfPreviewPane(controller, options);
        return;
    }
    auto item = _actorItemForActorViewController(controller, false);
    if (!item) return; // not a card
    // Slide is the default, and an unknown transition name keeps it.
    lastTransition_ = MFApplicationSceneTransition::Slide;
    if (options) {
        if (auto type = options->get<prim::String>(kMFApplicationSceneOptionTransitionTypeKey)) {
            if (type->value() == kMFApplicationSceneOptionTransitionTypeSlideUp) {
                lastTransition_ = MFApplicationSceneTransition::SlideUp;
            } else if (type->value() == kMFApplicationSceneOptionTransitionTypeCrossfade) {
                lastTransition_ = MFApplicationSceneTransition::Crossfade;
            }
        }
    }
    const auto transition = lastTransition_;
    // After _removeActorItem the list no longer owns the card, and this reference, copied into the
    // blocks below, keeps it alive until the view is removed.
    auto held = item; // kept for the rest of the operation
    // Removal comes before the active card is cleared. In the other order the layout would send
    // the dismissed card to the shelf just before it leaves.
    _removeActorItem(held);
    _setActiveActorItem(nullptr, animated);
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    // The view is taken out and the parent link dropped only after the exit movement has finished;
    // earlier the card would vanish in the middle of it.
    auto cleanUp = [weak, held, controller](bool finished) {
        if (!finished) return;
        controller->setParentModalViewController(nullptr);
        held->view()->removeFromSuperview();
    };
    auto block = [this, held, transition] {
        if (transition == MFApplicationSceneTransition::Crossfade) {
            held->view()->setAlpha(0);
        } else {
            // The extra 200 carries the shadow and header past the edge as well. For a card 700
            // high the move is 900: a centre at 420 goes to 1320 when sliding down and to -480
            // when sliding up.
            double dy = held->view()->frame().height() + 200;
            auto c = held->view()->center();
            held->view()->setCenter({c.x, transition == MFApplicationSceneTransition::SlideUp ? c.y - dy : c.y + dy});
        }
        // The remaining cards close the gap in the same animation as the exit.
        _layoutActorViewControllers();
    };
    if (animated) {
        coordinateAnimationWithDuration(kMFApplicationSceneAnimationDuration, 0, kMFApplicationSceneAnimationDamping, 0, 0,
                                        block, cleanUp);
    } else {
        // Without animation there is no end position to reach, so the clean-up runs directly.
        cleanUp(true);
    }
}

void MFApplicationSceneController::_dismissMarkedUpComposeFromOnTopOfPreviewPane(const tv::TVViewControllerPtr& controller,
                                                                                 const Options& options) {
    // Here the compose view is presented over the preview and is not a card, so nothing is taken
    // from actorItems_. A tablet with the slide-up option gets a custom exit; other cases use the
    // normal dismissal at the end.
    auto type = options ? options->get<prim::String>(kMFApplicationSceneOptionTransitionTypeKey) : nullptr;
    const bool slideUp = type && type->value() == kMFApplicationSceneOptionTransitionTypeSlideUp;
    if (slideUp && tv::TVDevice::currentDevice().userInterfaceIdiom() == tv::TVUserInterfaceIdiom::Pad && controller) {
        auto composeView = controller->view();
        // The animation moves the view that holds the compose view and fades the grandparent's
        // first subview. Both are looked up now and tested for null, since the hierarchy belongs
        // to the presentation and not to this class.
        auto parent = composeView->superview();
        auto grandparent = parent ? parent->superview() : nullptr;
        coordinateAnimationWithDuration(
            kMFApplicationSceneAnimationDuration, 0, kMFApplicationSceneAnimationDamping, 0, 0,
            [parent, grandparent] {
                if (grandparent && !grandparent->subviews().empty()) grandparent->subviews().front()->setAlpha(0);
                if (parent) {
                    auto f = parent->frame();
                    // For a holder 600 high, y becomes -800, so its lower edge ends 200 above the
                    // top of the screen.
                    parent->setFrame({f.origin.x, -(f.height() + 200), f.width(), f.height()});
                }
            },
            [controller](bool) { controller->dismissViewControllerAnimatedCompletion(false); });
        return;
    }
    // The controller on top of the preview is dismissed and the preview itself stays open.
    if (auto preview = presentedViewController(); preview && preview->presentedViewController())
        preview->presentedViewController()->dismissViewControllerAnimatedCompletion(true);
}

std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>
MFApplicationSceneController::animationControllerForPresentedControllerPresentingControllerSourceController(
    const tv::TVViewControllerPtr& presented, const tv::TVViewControllerPtr&, const tv::TVViewControllerPtr&) {
    // A custom animation is supplied for the transfer split view alone; null leaves other
    // presentations to the toolkit.
    if (!std::dynamic_pointer_cast<MFTransferSplitViewController>(presented)) return nullptr;
    return std::make_shared<MFTransferSplitViewPresentationAnimationController>();
}

std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>
MFApplicationSceneController::animationControllerForDismissedController(const tv::TVViewControllerPtr& dismissed) {
    // The counterpart of the presentation: the same type test, so what came in with the custom
    // animation also leaves with it.
    if (!std::dynamic_pointer_cast<MFTransferSplitViewController>(dismissed)) return nullptr;
    return std::make_shared<MFTransferSplitViewDismissalAnimationController>();
}

void MFForwardSceneTraitTransition(tv::TVViewController& controller, tv::TVViewController& sceneController,
                                   const tv::TVTraitCollection& traits,
                                   tv::TVViewControllerTransitionCoordinator& coordinator) {
    // Walks the tree of child controllers in depth. A child that adapts is told and the walk stops
    // there, so it has to pass the news on to its own children if they need it; a child that does
    // not adapt is searched further.
    for (const auto& child : controller.childViewControllers()) {
        if (auto adapting = dynamic_cast<MFSceneTraitTransitionAdapting*>(child.get()))
            adapting->applicationSceneControllerWillTransitionToTraitCollectionWithTransitionCoordinator(sceneController,
                                                                                                       traits, coordinator);
        else
            MFForwardSceneTraitTransition(*child, sceneController, traits, coordinator);
    }
}

void MFApplicationSceneController::_removeActorItem(const _MFActorItemPtr& item) {
    if (!item) return;
    // A purged card's controller was already detached in _purgeActorItem. For the others the
    // parent is told first and removed second, which is the order view controller containment asks
    // for.
    if (!item->isPurged() && item->viewController()) {
        auto vc = item->viewController();
        vc->willMoveToParentViewController(nullptr);
        vc->removeFromParentViewController();
    }
    actorItems_.erase(std::remove(actorItems_.begin(), actorItems_.end(), item), actorItems_.end());
    // The decay entry goes with the card. Entries hold weak pointers, and a leftover would stay
    // until the timer finds it expired.
    decayTimes_.erase(std::remove_if(decayTimes_.begin(), decayTimes_.end(),
                                     [&](const auto& e) { return e.first.lock() == item; }),
                      decayTimes_.end());
    _sceneStateDidChange();
}

// Called after a change to the list or to what is active. The save is only queued here, while the
// snapshot cache is told at once which identifiers still matter.
void MFApplicationSceneController::_sceneStateDidChange() {
    // Without cards there is nothing to place at the side.
    if (actorItems_.empty()) flags_.prefersSideLayout = false;
    flushRestorableStateToDisk();
    snapshotCache_->setIdentifiersToCache(_allSnapshotIdentifiers());
}

void MFApplicationSceneController::_makeTopActorItemActive() {
    if (actorItems_.empty()) return;
    // The back of the list is the card withdrawn or added last, the one on top of the shelf.
    _setActiveActorItem(actorItems_.back(), true);
}

// ---- Coordinated animations ----

MFNullAnimationTransitionCoordinatorPtr MFApplicationSceneController::coordinateAnimationWithDuration(
    double duration, double delay, double damping, double initialVelocity, unsigned options,
    const std::function<void()>& animations, const std::function<void(bool)>& completion) {
    (void)damping;
    (void)initialVelocity;
    // The first animation creates the coordinator and owns it. Calls made while it is set, such as
    // the layout animation that follows a withdrawal, join it, so children told of a size change
    // work against one shared transition.
    bool outer = !activeTransitionCoordinator_;
    if (outer) activeTransitionCoordinator_ = std::make_shared<MFNullAnimationTransitionCoordinator>();
    // A copy for the closures: the member may be cleared or replaced before the later completions
    // run.
    auto coordinator = activeTransitionCoordinator_;
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    tv::TVView::animateWithDurationDelayOptions(
        duration, delay, options,
        [animations, coordinator] {
            // The caller's changes go first because tellOfSize registers its alongside work while
            // they run; running the alongside animations earlier would miss it.
            if (animations) animations();
            coordinator->_runAlongsideAnimations();
        },
        [completion, coordinator, weak, outer](bool finished) {
            // The caller's completion runs while the coordinator is still set, so an animation
            // started from it joins the same coordinator. The member is cleared after that.
            if (completion) completion(finished);
            coordinator->_runAlongsideCompletionsAfterCommit();
            // A nested animation shares the coordinator; the outermost one
            // clears it.
            if (auto self = weak.lock(); self && outer && self->activeTransitionCoordinator_ == coordinator)
                self->activeTransitionCoordinator_ = nullptr;
        });
    return coordinator;
}

std::string MFApplicationSceneController::allActorDescriptions() const {
    char address[32];
    // The buffer of 32 characters holds a 64-bit pointer in hexadecimal with its prefix and
    // terminator, and snprintf cuts off anything longer rather than writing past the end.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string out = "<" + className() + ": " + address + ">\n";
    if (primaryActorItem_) out += "  | Primary: " + primaryActorItem_->description() + "\n";
    for (const auto& item : actorItems_) out += "  | " + item->description() + "\n";
    return out;
}

// ---- View controller ----

void MFApplicationSceneController::viewWillLayoutSubviews() {
    TVViewController::viewWillLayoutSubviews();
    // Bounds changes from rotation or resizing reach the cards and the overview here, since the
    // frames are set by hand and not by constraints.
    _layoutPrimaryComponents();
    _layoutTiltedTabView();
}

void MFApplicationSceneController::viewWillTransitionToSizeWithTransitionCoordinator(
    TVSize size, tv::TVViewControllerTransitionCoordinator& coordinator) {
    // The wallpaper is held still for the length of the transition, whatever the application
    // state; the completion below decides again by the real state.
    wallpaper_->suspendWallpaperAnimationIfNecessary(true);
    // A drag cannot go on, because the positions it tracks belong to the old size. It is ended as
    // a withdrawal, and the card gets its new place in the next layout.
    if (auto dragged = interactivelyAnimatingActorItem_) {
        primaryActorItem_->continueInteractiveAnimation();
        _didWithdrawActorItem(dragged);
        // Switching the recognizer off and on cancels the touch it is following.
        // interactivelyAnimatingActorItem_ is already null by then, so a cancelled state arriving
        // in _handleEngagePanGesture returns without withdrawing again.
        engagePanGesture_->setEnabled(false);
        engagePanGesture_->setEnabled(true);
    }
    if (flags_.exposeModeActivated) _layoutPrimaryComponents();
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    coordinator.animateAlongsideTransition(nullptr, [weak](tv::TVViewControllerTransitionCoordinator&) {
        auto self = weak.lock();
        if (!self) return;
        // Images taken at the old size no longer fit, so they are checked after the new bounds are
        // in place and not before.
        self->_ensureSnapshotsAreUpToDate();
        if (self->tiltedTabView_) self->tiltedTabView_->updateSnapshotsIfNecessary();
        self->_suspendWallpaperAnimationIfNecessary();
    });
    TVViewController::viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
}

void MFApplicationSceneController::willTransitionToTraitCollectionWithTransitionCoordinator(
    const tv::TVTraitCollection& traits, tv::TVViewControllerTransitionCoordinator& coordinator) {
    // The controller passes itself as both the start of the search and the scene, so the walk
    // covers its children and hands them this scene.
    MFForwardSceneTraitTransition(*this, *this, traits, coordinator);
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    coordinator.animateAlongsideTransition(
        [weak](tv::TVViewControllerTransitionCoordinator&) {
            // The flag keeps its value, so without the forced last argument the call would return
            // early and the primary card would keep an appearance computed for the old traits.
            if (auto self = weak.lock(); self && self->isViewLoaded())
                self->_setPrimaryViewProstratedAnimated(self->flags_.primaryViewProstrated, false, true);
        },
        nullptr);
    TVViewController::willTransitionToTraitCollectionWithTransitionCoordinator(traits, coordinator);
}

std::vector<tv::TVKeyCommandPtr> MFApplicationSceneController::keyCommands() const {
    std::vector<tv::TVKeyCommandPtr> out;
    // With no card at all there is nothing to minimize or continue, and the shortcut is left to
    // others.
    if (!activeActorItem_ && actorItems_.empty()) return out;
    // One key serves both directions: it withdraws the active card, or else brings back the top
    // card of the shelf. The choice is made anew each time the commands are asked for.
    auto command = activeActorItem_ ? tv::TVKeyCommand::keyCommandWithInputModifierFlagsActionName(
                                          "m", kMFCommandKeyModifier, std::string(kWithdrawActiveActorItemAction),
                                          localized("MINIMIZE_WINDOW"))
                                    : tv::TVKeyCommand::keyCommandWithInputModifierFlagsActionName(
                                          "m", kMFCommandKeyModifier, std::string(kMakeTopActorItemActiveAction),
                                          localized("CONTINUE_WINDOW"));
    // As the key toggles, a repeat while it is held down would flip the card back and forth.
    command->setRepeatable(false);
    out.push_back(command);
    return out;
}

bool MFApplicationSceneController::respondsToKeyCommandAction(std::string_view action) const {
    // Answers for both actions whatever the current state is; performActionWithSender then relies
    // on methods that return early when there is nothing to do.
    return action == kWithdrawActiveActorItemAction || action == kMakeTopActorItemActiveAction;
}

std::shared_ptr<tv::TVResponder> MFApplicationSceneController::targetForActionWithSender(std::string_view action,
                                                                                        const void* sender) {
    // The registry goes first, so a reactor it prefers can take the command before the ordinary
    // responder chain is searched.
    if (auto registry = MFKeyCommandRegistry::globalRegistry())
        if (auto target = registry->targetForActionWithSender(action, sender)) return target;
    return TVViewController::targetForActionWithSender(action, sender);
}

bool MFApplicationSceneController::performActionWithSender(std::string_view action, const void*) {
    if (action == kWithdrawActiveActorItemAction) {
        withdrawActiveViewControllerAnimated(true);
        return true;
    }
    if (action == kMakeTopActorItemActiveAction) {
        _makeTopActorItemActive();
        return true;
    }
    // False tells the caller that the action was not one of the scene's own.
    return false;
}

std::vector<tv::TVViewControllerPtr> MFApplicationSceneController::_additionalViewControllersToCheckForUserActivity() const {
    // The active card's controller is moved to the front and the others keep their order: with
    // children A, B, C, D and C active the result is C, A, B, D. A controller that is not a child
    // leaves the list as it is.
    std::vector<tv::TVViewControllerPtr> out = childViewControllers();
    if (activeActorItem_ && activeActorItem_->viewController()) {
        auto it = std::find(out.begin(), out.end(), activeActorItem_->viewController());
        if (it != out.end()) std::rotate(out.begin(), it, it + 1);
    }
    return out;
}

void MFApplicationSceneController::_applicationDidEnterBackground() {
    // The cache is allowed half its size in the background, and the eviction is asked for right
    // after so that the memory is given back now. Visible cards are kept through
    // snapshotCacheShouldEvictSnapshotForItemWithIdentifier.
    snapshotCache_->setCapacity(MFActorItemSnapshotCache::maximumSnapshotCacheCapacity() / 2);
    snapshotCache_->evictSnapshotItemsIfNecessary();
    _suspendWallpaperAnimationIfNecessary();
}

void MFApplicationSceneController::_applicationDidBecomeActive() {
    // The full capacity returns before the snapshots are requested, so images dropped in the
    // background have room again.
    snapshotCache_->setCapacity(MFActorItemSnapshotCache::maximumSnapshotCacheCapacity());
    _ensureSnapshotsAreUpToDate();
    _suspendWallpaperAnimationIfNecessary();
}

// ---- Geometry ----

MFSceneLayout MFApplicationSceneController::sceneLayout() const {
    // Gathers the current measures into a value and computes nothing itself. It is built on each
    // call, so a layout held in a variable does not follow later changes of bounds, traits or
    // shelf height.
    MFSceneMetrics m;
    auto self = const_cast<MFApplicationSceneController*>(this);
    // Asking for the view would load it, so before loading the size fields keep their defaults.
    if (isViewLoaded()) {
        const TVRect b = self->view()->bounds();
        m.width = b.width();
        m.height = b.height();
        m.boundsOrigin = b.origin;
    }
    auto traits = traitCollection();
    m.verticallyCompact = traits.verticalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
    m.regularWidth = traits.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Regular;
    m.tabletIdiom = tv::TVDevice::currentDevice().userInterfaceIdiom() == tv::TVUserInterfaceIdiom::Pad;
    auto margins = systemMinimumLayoutMargins();
    m.leadingMargin = margins.left;
    m.trailingMargin = margins.right;
    // Without a delegate the status bar overlap and the preferred width stay at their defaults.
    if (auto d = delegate_.lock()) {
        m.statusBarOverlap = d->applicationSceneControllerStatusBarOverlap(*self);
        m.preferredActiveWidth = d->applicationSceneControllerPreferredWidthForViewController(*self, primaryViewController());
    }
    m.shelfHeight = _bottomShelfHeight();
    return MFSceneLayout(m);
}

double MFApplicationSceneController::_bottomShelfHeight() const {
    // The inset below the card header plus the delegate's toolbar height. With an inset of 20 and
    // a toolbar of 44 the shelf is 64 high; without a delegate it is the inset alone.
    double inset = primaryActorItem_ ? primaryActorItem_->view()->bottomInsetForHeaderView() : 0;
    auto d = delegate_.lock();
    return inset + (d ? d->applicationSceneControllerMessageListToolbarHeight(*const_cast<MFApplicationSceneController*>(this)) : 0);
}

MFSceneLayout::RadiiState MFApplicationSceneController::radiiState() const {
    // In order: whether the overview is on, whether a card is active, whether there are cards. The
    // corner code gets these three facts instead of the scene itself.
    return {flags_.exposeModeActivated, activeActorItem_ != nullptr, !actorItems_.empty()};
}

// The container is sized first because the cards are placed in its coordinates. The primary card
// comes before the others, and the last step raises the active card over them.
void MFApplicationSceneController::_layoutPrimaryComponents() {
    if (!isViewLoaded()) return;
    containerView_->setFrame(view()->bounds());
    _layoutPrimaryViewControllerView();
    _layoutActiveViewControllerView();
    _layoutActorViewControllers();
}

void MFApplicationSceneController::_layoutTiltedTabView() {
    if (tiltedTabView_) tiltedTabView_->setFrame(view()->bounds());
}

namespace {
// A child about to change size hears of it with the running coordinator.
void tellOfSize(const tv::TVViewControllerPtr& child, TVSize size, const MFNullAnimationTransitionCoordinatorPtr& active) {
    // Outside a coordinated animation there is no transition to report, and the child simply gets
    // its new size.
    if (!child || !active) return;
    auto coordinator = std::make_shared<tv::TVViewControllerTransitionCoordinator>(false);
    child->viewWillTransitionToSizeWithTransitionCoordinator(size, *coordinator);
    // The child's coordinator is held by this closure and finished when the shared animation ends,
    // so work the child queued for completion runs at that time.
    active->animateAlongsideTransitionCompletion(nullptr, [coordinator](MFNullAnimationTransitionCoordinator&) {
        coordinator->finish();
    });
}
} // namespace

// Fits the primary card to the current state and brings dimming and prostration into line with it.
// It is safe to repeat: the size message, the forced layout and the snapshot invalidation happen
// only when the bounds differ.
void MFApplicationSceneController::_layoutPrimaryViewControllerView() {
    if (!primaryActorItem_ || !isViewLoaded()) return;
    auto layout = sceneLayout();
    TVRect bounds;
    TVPoint center;
    layout.getPrimaryViewBounds(flags_.primaryViewConstricted, bounds, center);
    auto pv = primaryActorItem_->view();
    // Compared before the new bounds are written, because the child has to hear of the change
    // ahead of time.
    const bool changed = !(pv->bounds() == bounds);
    if (changed) tellOfSize(primaryViewController(), bounds.size, activeTransitionCoordinator_);
    pv->setBounds(bounds);
    pv->setCenter(center);
    MFApplyPrimaryCardAppearance(*pv, activeActorItem_ != nullptr);
    // Dimming follows the interaction flag that _setActiveActorItem sets, so a primary card that
    // cannot be touched also looks that way.
    _setDimmingViewDimmedAnimated(!pv->isUserInteractionEnabled(), true);
    // Catches the case where the recorded prostration no longer matches the active card. In the
    // overview the mask is driven by the tab view's callbacks, so it is left alone there.
    if (!flags_.exposeModeActivated && (activeActorItem_ != nullptr) != flags_.primaryViewProstrated) {
        bool p = activeActorItem_ != nullptr;
        _setPrimaryViewProstratedAnimated(p, true);
        _setStatusBarStyle(MFSceneLayout::statusBarStyleForProstration(p));
    }
    if (changed) {
        // The content is laid out at the new size before the old snapshot is dropped, so an image
        // taken next shows the new layout.
        pv->layoutIfNeeded();
        snapshotCache_->invalidateSnapshotItemNow(false, primaryActorItem_->snapshotIdentifier());
    }
}

void MFApplicationSceneController::_layoutActiveViewControllerView() {
    if (!activeActorItem_) return;
    const TVRect f = _activeViewControllerFrame();
    // An unchanged frame ends here, so the controller is not told of a size change that does not
    // happen.
    if (activeActorItem_->view()->frame() == f) return;
    tellOfSize(activeActorItem_->viewController(), f.size, activeTransitionCoordinator_);
    activeActorItem_->view()->setFrame(f);
}

void MFApplicationSceneController::_layoutActorViewControllers() {
    if (!isViewLoaded()) return;
    if (!actorItems_.empty()) {
        // With cards on the shelf the primary view gives up room for them. This call also lays the
        // primary card out again, so the placements below work against its final position.
        _setPrimaryViewConstrictedForBottomShelf(true);
        // While a card is active the tap is left as _setActiveActorItem set it.
        if (!activeActorItem_) engageTapGesture_->setEnabled(true);
        // The primary card goes to the back first, so that the deeper shelf
        // cards can still hang behind it and the newest in front of it.
        containerView_->sendSubviewToBack(primaryActorItem_->view().get());
        for (size_t i = 0; i < actorItems_.size(); ++i) {
            const auto& item = actorItems_[i];
            // The active card has its own frame and the dragged one follows the finger; placing
            // either on the shelf here would pull it away.
            if (item == activeActorItem_ || item == interactivelyAnimatingActorItem_) continue;
            _layoutActorItemAtIndex(item, i);
        }
        // Last, because inserting the shelf cards around the primary card changes the order of the
        // views.
        if (activeActorItem_) containerView_->bringSubviewToFront(activeActorItem_->view().get());
    } else {
        engageTapGesture_->setEnabled(false);
        _setPrimaryViewConstrictedForBottomShelf(false);
    }
}

void MFApplicationSceneController::_layoutActorItemAtIndex(const _MFActorItemPtr& item, size_t index) {
    // A card on the shelf is shown undimmed, whatever it was before.
    item->setDimmingIntensityAnimated(0, true);
    auto layout = sceneLayout();
    const TVRect cardBounds = layout.shelfCardBounds();
    auto v = item->view();
    // The costly part runs only when the size differs. The controller is told first, then the view
    // is resized and laid out, and at last the snapshot and the image on display are dropped,
    // since both show the old size.
    if (!(v->bounds() == cardBounds)) {
        tellOfSize(item->viewController(), cardBounds.size, activeTransitionCoordinator_);
        // The scale is taken off while the size changes, so the frame the
        // card lays out in is its own.
        v->setTransform3D(tv::TVTransform3D::identity());
        v->setBounds(cardBounds);
        v->layoutIfNeeded();
        snapshotCache_->invalidateSnapshotItemNow(false, item->snapshotIdentifier());
        if (auto snapshot = item->snapshotView(); snapshot && snapshot->imageView()) snapshot->imageView()->setImage(nullptr);
    }
    // The placement depends on the index and the count together, so adding or removing one card
    // can move the others too. That is why layout goes through the whole list.
    auto placement =
        layout.shelfPlacement(index, actorItems_.size(), item == activeActorItem_, flags_.exposeModeActivated);
    // The view must already be in the container to be reordered. Each card lands directly next to
    // the primary card, so of those behind it the newer ones, laid out later, end up nearer the
    // front.
    if (item != activeActorItem_ && v->superview()) {
        auto pv = primaryActorItem_->view();
        if (placement.abovePrimary) containerView_->insertSubviewAboveSubview(v, pv.get());
        else containerView_->insertSubviewBelowSubview(v, pv.get());
    }
    MFApplyShelfPlacement(*v, placement);
    // The header covers the part of the card inside the scene's view, its
    // title over the band that shows: a card that moved lays it out again.
    v->setNeedsLayout();
}

void MFApplicationSceneController::_setStatusBarStyle(int style) {
    statusBarStyle_ = style;
    // The style is recorded even without an application, and the application is told only when its
    // own style differs.
    auto app = tv::TVApplication::sharedApplication();
    if (app && app->statusBarStyle() != style) app->setStatusBarStyle(style);
}

void MFApplicationSceneController::_setPrimaryViewConstrictedForBottomShelf(bool constricted) {
    if (flags_.primaryViewConstricted != constricted) flags_.primaryViewConstricted = constricted;
    // The layout runs even if the flag did not change, and callers count on it to refresh the
    // primary card.
    _layoutPrimaryViewControllerView();
}

void MFApplicationSceneController::_animateSceneForActiveActorItem(bool animated, const _MFActorItemPtr& item) {
    // Dimming and prostration are changed together, so the primary card does not recede without
    // darkening. A null card undoes both.
    _setDimmingViewDimmedAnimated(item != nullptr, animated);
    _setPrimaryViewProstratedAnimated(item != nullptr, animated);
}

void MFApplicationSceneController::_setPrimaryViewProstratedAnimated(bool prostrated, bool animated, bool force) {
    if (!primaryActorItem_) return;
    // Repeated calls with the same state are dropped, so a layout pass does not restart a running
    // animation. The force flag is for trait changes, where the state is the same but its geometry
    // is not.
    if (!force && prostrated == flags_.primaryViewProstrated) return;
    // The flag records the target and not what is on screen yet, so a check made during the
    // animation already sees the new state.
    flags_.primaryViewProstrated = prostrated;
    prostration_.setProstrated(prostrated, animated, true, *primaryActorItem_->view(), backgroundCutoutView_, sceneLayout(),
                               radiiState());
}

void MFApplicationSceneController::_updatePrimaryActorMaskProstratedAnimated(bool prostrated, bool animated) {
    // Changes the mask alone and leaves primaryViewProstrated untouched. The overview uses it to
    // show the receded corners without the scene counting as prostrated.
    MFUpdatePrimaryActorMask(backgroundCutoutView_, sceneLayout(), prostrated, animated, radiiState());
}

void MFApplicationSceneController::_setDimmingViewDimmedAnimated(bool dimmed, bool animated) {
    if (!primaryActorItem_) return;
    // The card and the cutout view around its corners get the same intensity, or the corners would
    // stand out against the card.
    double intensity = MFSceneLayout::dimmingIntensity(dimmed);
    primaryActorItem_->setDimmingIntensityAnimated(intensity, animated);
    if (backgroundCutoutView_) backgroundCutoutView_->setDimmingFactor(intensity);
    primaryActorItem_->view()->setTintAdjustmentMode(dimmed ? tv::TVViewTintAdjustmentMode::Dimmed
                                                            : tv::TVViewTintAdjustmentMode::Automatic);
    // The layout may answer with no style, and the status bar then stays as it is.
    if (auto style = sceneLayout().statusBarStyleForDimming(dimmed, flags_.exposeModeActivated)) _setStatusBarStyle(*style);
}

void MFApplicationSceneController::_suspendWallpaperAnimationIfNecessary() {
    // Outside a transition the wallpaper depends on the application state alone, so this can be
    // called after any change.
    wallpaper_->suspendWallpaperAnimationIfNecessary(applicationInBackground());
}

const homedeck::HDSAssertionPtr& MFApplicationSceneController::wallpaperSuspensionAssertion() const {
    return wallpaper_->wallpaperSuspensionAssertion();
}

void MFApplicationSceneController::setShowWallpaperBackground(bool show) {
    // The early return keeps the application's background style from being set again for nothing.
    if (show == showWallpaperBackground_) return;
    showWallpaperBackground_ = show;
    // The wallpaper shows only when the application stops painting its own
    // background behind the clear view.
    if (auto app = tv::TVApplication::sharedApplication())
        app->setBackgroundStyle(show ? kMFApplicationBackgroundStyleWallpaper : kMFApplicationBackgroundStyleOpaque);
    if (!isViewLoaded()) return;
    view()->setBackgroundColor(show ? tv::TVColor::clearColor() : tv::TVColor::whiteColor());
    view()->setOpaque(!show);
}

// ---- Purging ----

void MFApplicationSceneController::setAutomaticallyPurgesInactiveActors(bool purges) {
    // The flag is compared before anything else, so the timer is neither rebuilt nor its phase
    // reset by a repeated call.
    if (purges == automaticallyPurges_) return;
    automaticallyPurges_ = purges;
    // Without a delegate that supports purging, switching it on records the wish but takes the
    // other branch and runs no timer.
    if (purges && sceneDelegateSupportsPurgingAndResurrection()) {
        if (!purgingTimer_) {
            purgingTimer_ = dispatch::Source::createTimer(dispatch::Queue::main());
            auto interval = std::chrono::duration_cast<dispatch::Duration>(
                std::chrono::duration<double>(kMFApplicationScenePurgeInterval));
            // The first firing comes one full interval from now, so nothing is purged straight
            // after switching on.
            purgingTimer_->setTimer(dispatch::timeFromNow(interval), interval);
            std::weak_ptr<MFApplicationSceneController> weak = self_();
            purgingTimer_->setEventHandler([weak] {
                if (auto self = weak.lock()) self->_purgeInactiveActorsTimerFired();
            });
            purgingTimer_->activate();
        }
    } else {
        // Switching off forgets the ages as well. Cards start to age again from their next
        // withdrawal.
        decayTimes_.clear();
        if (purgingTimer_) {
            purgingTimer_->cancel();
            purgingTimer_ = nullptr;
        }
    }
}

void MFApplicationSceneController::_beginPurgingDecayForActorItemIfNecessary(const _MFActorItemPtr& item) {
    if (!item) return;
    // A card has at most one entry. A second withdrawal renews its start time, so a card in
    // regular use does not grow old.
    for (auto& entry : decayTimes_)
        if (entry.first.lock() == item) {
            entry.second = now();
            return;
        }
    decayTimes_.emplace_back(item, now());
}

std::optional<double> MFApplicationSceneController::decayStartForActorItem(const _MFActorItemPtr& item) const {
    // None means that the card is not ageing: it was not withdrawn yet, was purged, or the table
    // was cleared.
    for (const auto& entry : decayTimes_)
        if (entry.first.lock() == item) return entry.second;
    return std::nullopt;
}

void MFApplicationSceneController::_purgeInactiveActorsTimerFired() {
    // Cards that went away drop out of the table.
    decayTimes_.erase(std::remove_if(decayTimes_.begin(), decayTimes_.end(), [](const auto& e) { return e.first.expired(); }),
                      decayTimes_.end());
    if (decayTimes_.empty()) return;
    // Read once, so that the cards are measured against the same moment.
    const double t = now();
    // The cards are collected first because _purgeActorItem erases from decayTimes_, which would
    // invalidate the loop over it.
    std::vector<_MFActorItemPtr> collected;
    for (const auto& [weak, start] : decayTimes_) {
        auto item = weak.lock();
        // The active card keeps its entry but is passed over; withdrawing it again renews the
        // time.
        if (!item || item == activeActorItem_) continue;
        // The front of the list is the oldest card, and it has a limit of its own. After another
        // card becomes the front, that limit applies to it at the next firing.
        bool oldest = !actorItems_.empty() && actorItems_.front() == item;
        if (t - start >= (oldest ? kMFApplicationSceneDecayOldest : kMFApplicationSceneDecay)) collected.push_back(item);
    }
    for (const auto& item : collected) _purgeActorItem(item);
    if (!collected.empty()) _layoutActorViewControllers();
}

void MFApplicationSceneController::_purgeInactiveActorsBeyondDepthThreshold() {
    // Counts the purged cards too, since they still stand in the list.
    if (actorItems_.size() < kMFApplicationSceneDepthPurgeThreshold) return;
    // The three oldest are tried, not guaranteed: _purgeActorItem skips a card that is active,
    // already purged or refused by the delegate. Taking three needs a threshold of at least three.
    std::vector<_MFActorItemPtr> oldest(actorItems_.begin(), actorItems_.begin() + 3);
    for (const auto& item : oldest) _purgeActorItem(item);
    _layoutActorViewControllers();
}

void MFApplicationSceneController::forciblyPurgeAllInactiveActorViewControllers() {
    // A copy, so the loop does not depend on the list staying the same while the delegate is
    // called.
    std::vector<_MFActorItemPtr> items = actorItems_;
    for (const auto& item : items)
        if (item != activeActorItem_) _purgeActorItem(item);
    _layoutActorViewControllers();
}

// Purging has two parts. Now the controller is detached and a snapshot secured; on a later turn of
// the main queue the delegate gives the resurrection identifier and the card lets go of its
// controller. The card itself stays on the shelf.
void MFApplicationSceneController::_purgeActorItem(const _MFActorItemPtr& item) {
    if (!item || item == activeActorItem_ || item->isPurged()) return;
    auto d = delegate_.lock();
    if (!d || !d->supportsActorPurgingAndResurrection()) return;
    auto controller = item->viewController();
    // The delegate can refuse, and the decay entry is then still there, so the timer tries again
    // at its next firing.
    if (!d->shouldPurgeActorViewController(controller)) return;
    decayTimes_.erase(std::remove_if(decayTimes_.begin(), decayTimes_.end(),
                                     [&](const auto& e) { return e.first.lock() == item; }),
                      decayTimes_.end());
    controller->willMoveToParentViewController(nullptr);
    controller->removeFromParentViewController();
    // Told after it has left the parent and before the snapshot is secured.
    if (auto actor = actorOf(controller)) actor->prepareToBePurged();
    // Secured while the live view is still there. Once the card is purged, a new image can come
    // only from the delegate's dummy view.
    snapshotCache_->ensureSnapshotIsValidForItemWithIdentifier(item->snapshotIdentifier());
    auto alive = alive_;
    // The block must not extend the scene's life, so it holds it weakly, but it does hold the card
    // and its controller strongly until the identifier has been read.
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    // The identifier may need an autosave: asked on a later turn, with the
    // controller held until then.
    dispatch::Queue::main()->async([weak, alive, item, controller] {
        if (!*alive) return;
        auto self = weak.lock();
        if (!self) return;
        auto delegate = self->delegate_.lock();
        std::optional<std::string> identifier;
        // The result may be none. Saving then skips the card, and _resurrectActorItemIfNecessary
        // finds nothing to bring it back with.
        if (delegate) identifier = delegate->resurrectionIdentifierForPurgingActorViewController(controller);
        item->setResurrectionIdentifier(identifier);
        item->actorViewControllerWasPurged();
        if (delegate)
            delegate->applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(
                *self, item->resurrectionIdentifier());
    });
}

// True means that a controller was put back just now. False covers both a card that did not need
// it and one that could not be brought back, so callers cannot tell these apart by the result.
bool MFApplicationSceneController::_resurrectActorItemIfNecessary(const _MFActorItemPtr& item) {
    if (!item || !item->isPurged()) return false;
    auto d = delegate_.lock();
    if (!d || !item->resurrectionIdentifier()) return false;
    auto controller = d->actorViewControllerForResurrectionIdentifier(*item->resurrectionIdentifier());
    if (!controller) return false;
    // The controller hears of its identifier before the card takes it, so it can load its state
    // before it is shown.
    if (auto actor = actorOf(controller)) actor->didResurrectWithResurrectionIdentifier(*item->resurrectionIdentifier());
    item->actorViewControllerWasResurrectedWithViewController(controller);
    return true;
}

// ---- Saving and restoring ----

prim::Ref<prim::Dictionary> MFApplicationSceneController::storedDictionary() const {
    // Without a store the last saved state lives in memory, so saving and restoring work in the
    // same way for the life of the controller.
    return store_ ? store_->sceneRestorationDictionary() : memoryStore_;
}

void MFApplicationSceneController::flushRestorableStateToDisk() {
    auto d = delegate_.lock();
    if (!d || !d->supportsActorPurgingAndResurrection()) return;
    // The delegate hears of the save at once, while the work waits for a later turn of the main
    // queue. What is written is therefore the state at that later time, including changes made in
    // between.
    d->applicationSceneControllerWillBeginFlushingRestorableStateToDisk(*this);
    auto alive = alive_;
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    dispatch::Queue::main()->async([weak, alive] {
        // The flag is shared with the destructor and tested before the scene is touched.
        if (!*alive) return;
        if (auto self = weak.lock()) self->_saveRestorableState();
    });
}

void MFApplicationSceneController::_saveRestorableState() {
    auto d = delegate_.lock();
    auto stored = storedDictionary();
    // A deep copy keeps keys this class does not know and leaves the stored dictionary unchanged
    // until the new one is complete.
    auto dictionary = stored ? prim::deepCopy(stored) : prim::Dictionary::make();
    auto entries = prim::Array::make();
    // The array is put in while empty and filled afterwards; both names refer to the same array.
    // It replaces the old list, so closed cards drop out.
    dictionary->set(kMFApplicationSceneActorItemsKey, entries);
    prim::Ref<prim::Error> error;
    std::string written;
    // The list order is the file order, oldest first, and restoring relies on it to rebuild the
    // shelf.
    for (const auto& item : actorItems_) {
        std::optional<std::string> identifier;
        // A purged card has no controller to ask, so its stored identifier is the only way back.
        // Without one the card is left out and an error is kept for the delegate, while the other
        // cards are still saved.
        if (item->isPurged()) {
            identifier = item->resurrectionIdentifier();
            if (!identifier) {
                logger().info("Skipping withdrawn item state save with empty resurrection ID");
                error = prim::Error::make(kMFApplicationSceneErrorDomain, kMFApplicationSceneErrorMissingResurrectionIdentifier,
                                          "");
                continue;
            }
        } else {
            // For a live card the delegate gives a fresh identifier each time. A card it gives
            // none for is skipped without an error.
            if (d) identifier = d->resurrectionIdentifierForPurgingActorViewController(item->viewController());
            if (!identifier) continue;
            logger().info("** [AutoSave]: scene controller saved cc with new resurrection ID: %@", *identifier);
            item->setResurrectionIdentifier(identifier);
        }
        auto archive = archiveIdentifier(*identifier);
        auto entry = prim::Dictionary::make();
        if (archive) entry->set(kMFApplicationSceneResurrectionIdentifierKey, archive);
        // Renewed from the live controller where there is one, so the label on disk matches the
        // latest title.
        item->populateIdentificationString();
        if (item->identificationString()) entry->set(kMFApplicationSceneIdentificationStringKey, *item->identificationString());
        if (item->snapshotIdentifier()) entry->set(kMFApplicationSceneSnapshotIdentifierKey, item->snapshotIdentifier()->string());
        entries->append(entry);
        // The active card is stored as the same archive that its entry holds, and restoring
        // compares the decoded identifiers to recognise it.
        if (archive && item == activeActorItem_) dictionary->set(kMFApplicationSceneActiveActorItemKey, archive);
        written += "  " + *identifier + "\n";
    }
    // The copied dictionary may carry an active card from an earlier save, which would reopen at
    // the next start.
    if (!activeActorItem_) dictionary->remove(kMFApplicationSceneActiveActorItemKey);
    // Saved images of cards that are gone are removed with each save, so they do not pile up.
    MFActorItemSnapshotCache::removeSavedSnapshotsKeepingSnapshotsWithIdentifiers(_allSnapshotIdentifiers());
    if (store_) {
        store_->setSceneRestorationDictionary(dictionary);
        store_->save();
    } else {
        memoryStore_ = dictionary;
    }
    // Asked first, so the list is not formatted when the level is off.
    if (logger().enabled(log::Level::Info))
        logger().info("** [AutoSave]: persisted documents with resurrection IDs: \n%@", written);
    lastSaveError_ = error;
    // The delegate is told whether or not something went wrong; a null error means that no purged
    // card lacked its identifier.
    if (d) d->applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(*this, error);
}

bool MFApplicationSceneController::restoreStateFromDiskWithPrePresentationHandler(const std::function<void()>& handler) {
    // False means that there was no support or no saved state at all. An empty saved list counts
    // as restored and answers true.
    if (!sceneDelegateSupportsPurgingAndResurrection()) return false;
    const bool wasPurging = automaticallyPurges_;
    // No purge timer runs while the shelf is being rebuilt.
    setAutomaticallyPurgesInactiveActors(false);
    // The destructor switches purging back on at each way out, the early returns included, but
    // only if it was on before.
    struct Restore {
        MFApplicationSceneController* self;
        bool on;
        ~Restore() {
            if (on) self->setAutomaticallyPurgesInactiveActors(true);
        }
    } restoreSwitch{this, wasPurging};

    auto dictionary = storedDictionary();
    if (!dictionary) return false;
    auto stored = dictionary->get<prim::Array>(kMFApplicationSceneActorItemsKey);
    if (!stored || stored->empty()) return true;
    (void)view();
    auto activeIdentifier = unarchiveIdentifier(dictionary->get(kMFApplicationSceneActiveActorItemKey));
    // Called only when there is something to restore and before the first card appears, so the
    // owner can prepare the screen.
    if (handler) handler();
    _MFActorItemPtr toActivate;
    auto withdrawn = prim::Dictionary::make();
    withdrawn->set(kMFApplicationSceneOptionPresentWithdrawn, true);
    for (size_t i = 0; i < stored->size(); ++i) {
        auto entry = stored->get<prim::Dictionary>(i);
        if (!entry) continue; // not a dictionary: nothing to restore from
        // The null controller makes a card with only its identifiers and label. Its controller is
        // asked for when the card is activated or shown in the overview, so a long shelf is cheap
        // to restore.
        auto item = _actorItemForActorViewController(nullptr, true, entry);
        // The first test matters: with no saved active card, an entry without an identifier would
        // compare equal, since two empty optionals are equal.
        if (activeIdentifier && item->resurrectionIdentifier() == activeIdentifier) {
            toActivate = item;
        } else {
            _presentActorItem(item, false, withdrawn);
        }
    }
    // The active card is presented after the others are on the shelf. Its place in the list was
    // fixed when it was created, so presenting it late does not change the order.
    if (toActivate) {
        _presentActorItem(toActivate, false, nullptr);
    } else if (!actorItems_.empty()) {
        // With a shelf and no active card the mask is brought to its upright form at once, without
        // animation.
        _updatePrimaryActorMaskProstratedAnimated(false, false);
    }
    snapshotCache_->setIdentifiersToCache(_allSnapshotIdentifiers());
    _layoutActorViewControllers();
    // Requested last, because the choice of visible cards depends on the full list and on the
    // active card.
    _ensureSnapshotsAreUpToDate();
    return true;
}

// ---- Snapshots ----

std::vector<MFSnapshotIdentifier> MFApplicationSceneController::_allSnapshotIdentifiers() const {
    // Primary card first, then the cards from oldest to newest, each identifier once. The
    // duplicate test compares bytes, as two objects can stand for the same identifier.
    std::vector<MFSnapshotIdentifier> out;
    auto add = [&](const _MFActorItemPtr& item) {
        // A card restored without a snapshot identifier has nothing to cache.
        if (!item || !item->snapshotIdentifier()) return;
        for (const auto& known : out)
            if (known->bytes() == item->snapshotIdentifier()->bytes()) return;
        out.push_back(item->snapshotIdentifier());
    };
    add(primaryActorItem_);
    for (const auto& item : actorItems_) add(item);
    return out;
}

// In the overview the tab view says which indexes show. Otherwise one shelf card counts, the
// newest that is not active: with cards A, B, C and C active the result is the primary card and B.
std::vector<_MFActorItemPtr> MFApplicationSceneController::_currentlyVisibleActorItems() const {
    std::vector<_MFActorItemPtr> out;
    if (primaryActorItem_) out.push_back(primaryActorItem_);
    if (actorItems_.empty()) return out;
    if (flags_.exposeModeActivated && tiltedTabView_) {
        // Index 0 is the primary card, which is already in the result and must not be added twice.
        for (auto index : tiltedTabView_->visibleIndexSet())
            if (auto item = _actorItemAtIndex(index); item && item != primaryActorItem_) out.push_back(item);
    } else {
        for (auto it = actorItems_.rbegin(); it != actorItems_.rend(); ++it)
            if (*it != activeActorItem_) {
                out.push_back(*it);
                break;
            }
    }
    return out;
}

void MFApplicationSceneController::_ensureSnapshotsAreUpToDate() {
    // The placeholder colour is set for all cards, so one that waits for its image shows a
    // bar-like background and not an empty one.
    for (const auto& item : actorItems_)
        if (auto snapshot = item->snapshotView(); snapshot && snapshot->imageView())
            snapshot->imageView()->setBackgroundColor(TVColorQuillon::mailSortOfNavBarBackgroundColor());
    auto visible = _currentlyVisibleActorItems();
    // Outside the overview the primary card shows its live view and needs no image.
    if (!flags_.exposeModeActivated) visible.erase(std::remove(visible.begin(), visible.end(), primaryActorItem_), visible.end());
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    for (const auto& item : visible) {
        if (!item->snapshotIdentifier()) continue;
        // The image may arrive after the card is closed or the scene is gone, so neither is kept
        // alive for it.
        std::weak_ptr<_MFActorItem> weakItem = item;
        auto identifier = item->snapshotIdentifier();
        snapshotCache_->requestSnapshotItemWithIdentifier(identifier, [weak, weakItem, identifier](tv::TVBitmapImagePtr image) {
            auto self = weak.lock();
            auto item = weakItem.lock();
            if (!self || !item || !image) return;
            auto snapshot = item->snapshotView();
            if (!snapshot || !snapshot->imageView()) return;
            // An image of another size would be stretched. It is not shown but invalidated, so
            // that it can be made again at the present size.
            if (image->size() == snapshot->bounds().size) {
                snapshot->imageView()->setImage(image);
            } else {
                self->snapshotCache_->invalidateSnapshotItemNow(true, identifier);
            }
        });
    }
    // Cards out of sight let go of their images; the cache can supply them again when they come
    // into view.
    for (const auto& item : actorItems_) {
        if (std::find(visible.begin(), visible.end(), item) != visible.end()) continue;
        if (auto snapshot = item->snapshotView(); snapshot && snapshot->imageView()) snapshot->imageView()->setImage(nullptr);
    }
}

tv::TVBitmapImagePtr MFApplicationSceneController::_generateSnapshotImageForActorView(const tv::TVView& view) const {
    // Drawn at the screen's scale, so the picture is as sharp as the live view it replaces.
    return tv::TVBitmapImageOfView(view, tv::TVScreen::mainScreen().scale());
}

tv::TVBitmapImagePtr MFApplicationSceneController::snapshotCacheUpdatedSnapshotForItemWithIdentifier(
    MFActorItemSnapshotCache&, const MFSnapshotIdentifier& identifier) {
    // No drawing in the background; the card keeps what it has until the application is active
    // again.
    if (applicationInBackground()) return nullptr;
    auto item = _actorItemForSnapshotIdentifier(identifier);
    if (!item) return nullptr;
    if (item->isPurged()) {
        auto d = delegate_.lock();
        if (!d) return nullptr;
        auto dummy = d->dummyViewWithFrameForResurrectionIdentifier(_activeViewControllerFrame(), item->resurrectionIdentifier());
        return dummy ? _generateSnapshotImageForActorView(*dummy) : nullptr;
    }
    auto subview = item->subviewToSnapshot();
    return subview ? _generateSnapshotImageForActorView(*subview) : nullptr;
}

void MFApplicationSceneController::snapshotCacheDidCacheSnapshotForItemWithIdentifier(MFActorItemSnapshotCache& cache,
                                                                                    const MFSnapshotIdentifier& identifier) {
    // A new picture is put on its card right away. The card is looked up again by identifier when
    // the image arrives, since it may have been closed in the meantime.
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    cache.requestSnapshotItemWithIdentifier(identifier, [weak, identifier](tv::TVBitmapImagePtr image) {
        auto self = weak.lock();
        if (!self) return;
        if (auto item = self->_actorItemForSnapshotIdentifier(identifier))
            if (auto snapshot = item->snapshotView(); snapshot && snapshot->imageView()) snapshot->imageView()->setImage(image);
    });
}

bool MFApplicationSceneController::snapshotCacheShouldEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                                      const MFSnapshotIdentifier& identifier) {
    // An image whose card no longer exists may go, and so may one whose card is out of sight. What
    // the user can see now is kept.
    auto item = _actorItemForSnapshotIdentifier(identifier);
    auto visible = _currentlyVisibleActorItems();
    return !item || std::find(visible.begin(), visible.end(), item) == visible.end();
}

// ---- Gestures ----

void MFApplicationSceneController::_activateDraftsFromShelf() {
    // The number of cards decides: a lone card opens directly, more of them lead to the overview.
    // Using front() relies on the helper choosing the first case only when there is a card.
    switch (MFActivateDraftsFromShelf(actorItems_.size())) {
    case MFShelfActivation::ActivateOnlyCard:
        _setActiveActorItem(actorItems_.front(), true);
        break;
    case MFShelfActivation::ShowOverview:
        setExposeModeActivatedAnimated(true, true);
        break;
    case MFShelfActivation::None:
        break;
    }
}

void MFApplicationSceneController::_handleEngageTapAtLocation(TVPoint location) {
    // The facts are collected here and the decision is made in MFEngageTapActionFor, so the rules
    // for a tap can be changed without touching the scene.
    MFEngageTapContext context;
    context.hasActiveCard = activeActorItem_ != nullptr;
    context.tapInGrayAreaDismisses = MFTapInGrayAreaToDismissCompose();
    if (activeActorItem_) {
        // The hit test matters only with an active card, where a tap beside it may dismiss it.
        auto hit = view()->hitTest(location, nullptr);
        context.hitOutsideActiveCard = MFHitIsOutsideActiveCard(hit.get(), *activeActorItem_->view());
    }
    // Position, scene height and shelf height are given together, so the helper can tell a tap on
    // the shelf from one above it.
    context.locationY = location.y;
    context.viewHeight = view()->bounds().height();
    context.shelfHeight = _bottomShelfHeight();
    switch (MFEngageTapActionFor(context)) {
    case MFEngageTapAction::WithdrawActiveCard:
        withdrawActiveViewControllerAnimated(true);
        break;
    case MFEngageTapAction::ActivateDraftsFromShelf:
        _activateDraftsFromShelf();
        break;
    case MFEngageTapAction::None:
        break;
    }
}

tv::TVRect MFApplicationSceneController::_engagementRectForActor(const _MFActorItemPtr& item) const {
    if (!item) return {};
    auto self = const_cast<MFApplicationSceneController*>(this);
    // The area, in the scene's coordinates, from which the card may be dragged. The controller may
    // have no say in it, and the last argument is then null.
    return MFEngagementRectForActor(*item->view(), *self->view(), gestureActorOf(item->viewController()));
}

bool MFApplicationSceneController::_panMayBeginAtLocation(TVPoint location) {
    // As with taps, this only gathers the facts. Without a delegate the split view field keeps its
    // default.
    MFEngagePanContext context;
    context.verticallyCompact = traitCollection().verticalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
    if (auto d = delegate_.lock()) context.splitViewCollapsed = d->applicationSceneControllerSplitViewIsCollapsed(*this);
    context.hasActiveCard = activeActorItem_ != nullptr;
    context.exposeMode = flags_.exposeModeActivated;
    context.location = location;
    if (activeActorItem_) {
        context.engagementRect = _engagementRectForActor(activeActorItem_);
        if (auto actor = gestureActorOf(activeActorItem_->viewController())) {
            // Areas the card wants to keep for its own touches. They come in the coordinates of
            // the controller's view and are converted, because the touch location is in those of
            // the scene.
            if (auto rects = actor->withdrawalGestureExclusionRects()) {
                auto controllerView = activeActorItem_->viewController()->view();
                for (const auto& r : *rects)
                    context.exclusionRects.push_back(controllerView->convertRectToView(r, view().get()));
            }
        }
    }
    return MFEngagePanShouldBegin(context);
}

bool MFApplicationSceneController::gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) {
    // The scene is the delegate of this one pan, so any other recognizer that asks is refused.
    if (&recognizer != engagePanGesture_.get()) return false;
    return _panMayBeginAtLocation(recognizer.locationInView(view().get()));
}

// Follows one drag from start to settling. interactivelyAnimatingActorItem_ marks the drag: while
// it is set, layout leaves the card alone, and states that arrive without it are ignored.
void MFApplicationSceneController::_handleEngagePanGesture(tv::TVPanGestureRecognizer& pan) {
    auto v = view();
    const TVPoint location = pan.locationInViewOverride(v.get());
    const double H = v->bounds().height();
    switch (pan.state()) {
    case tv::TVGestureRecognizerState::Began: {
        // The active card is dragged if there is one, and otherwise the top card of the shelf, so
        // the same gesture closes and opens.
        auto dragged = activeActorItem_ ? activeActorItem_ : (actorItems_.empty() ? nullptr : actorItems_.back());
        if (!dragged) return;
        interactivelyAnimatingActorItem_ = dragged;
        // The tracker keeps the start point and the card's centre, from which later positions are
        // derived.
        dragTracker_.began(location, dragged->view()->center(), tv::TVScreen::mainScreen().scale());
        // The primary card starts to rise as soon as the drag begins; a drag that is not completed
        // sets it back below.
        _animateSceneForActiveActorItem(true, nullptr);
        primaryActorItem_->startInteractiveAnimation();
        if (!sceneLayout().metrics().regularWidth) _setStatusBarStyle(kMFStatusBarStyleLight);
        break;
    }
    case tv::TVGestureRecognizerState::Changed: {
        // Happens when a resize ended the drag while the finger was still down.
        if (!interactivelyAnimatingActorItem_) return;
        auto change = dragTracker_.changed(location, pan.translationInView(v.get()).y, H);
        flags_.prefersSideLayout = false;
        interactivelyAnimatingActorItem_->view()->setCenter(change.cardCenter);
        if (auto style = MFDragStatusBarStyle({0, 0, v->bounds().width(), sceneLayout().metrics().statusBarOverlap},
                                              primaryActorItem_->view()->frame(), sceneLayout().metrics().regularWidth))
            _setStatusBarStyle(*style);
        // The primary card moves in step with the finger instead of on a timer.
        primaryActorItem_->setAnimationProgress(change.animationOffset);
        // The keyboard makes room for a card dragged down over it.
        if (auto keyboard = tv::TVKeyboard::activeKeyboard();
            keyboard && !keyboard->isOrderedOut() && MFDragShouldHideKeyboard(location.y, H, keyboard->inputViewHeight()))
            keyboard->orderOutAutomatically();
        break;
    }
    case tv::TVGestureRecognizerState::Ended: {
        auto dragged = interactivelyAnimatingActorItem_;
        if (!dragged) return;
        // The tracker weighs position and speed and returns both the decision and the timing with
        // which the card settles.
        auto release = dragTracker_.ended(location, dragged->view()->frame().origin.y, H, sceneLayout().activeActorTopPadding(),
                                          pan.velocityInView(v.get()).y);
        // The card stays where it belongs, so the changes made at the start are reversed: the
        // primary card goes back to its state for the active card, or to the upright one if there
        // is none, and a keyboard sent away returns.
        if (!release.withdraw) {
            primaryActorItem_->cancelInteractiveAnimation();
            _animateSceneForActiveActorItem(true, activeActorItem_);
            if (auto keyboard = tv::TVKeyboard::activeKeyboard(); keyboard && keyboard->isOrderedOut())
                keyboard->orderInAutomatically();
            interactivelyAnimatingActorItem_ = nullptr;
        }
        primaryActorItem_->continueInteractiveAnimation();
        std::weak_ptr<MFApplicationSceneController> weak = self_();
        const auto& s = release.settle;
        if (activeActorItem_) {
            if (release.withdraw) {
                // The drag marker is still set here, and _withdrawAfterDrag needs it to know the
                // card.
                _withdrawAfterDrag(release.normalizedVelocity);
            } else {
                auto card = activeActorItem_;
                // The active card springs back to its frame, and the primary card's interactive
                // animation is closed when that is done.
                coordinateAnimationWithDuration(
                    s.duration, s.delay, s.damping, s.initialVelocity, s.options,
                    [this, card] {
                        card->view()->setFrame(_activeViewControllerFrame());
                        _layoutPrimaryComponents();
                    },
                    [weak](bool) {
                        if (auto self = weak.lock()) self->primaryActorItem_->finishInteractiveAnimation();
                    });
            }
        } else if (release.upwardFlick) {
            // A shelf card thrown upwards opens. The local variable is used because the marker may
            // already have been cleared above.
            _setActiveActorItem(dragged, true);
            coordinateAnimationWithDuration(s.duration, s.delay, s.damping, s.initialVelocity,
                                            kMFAnimationOptionBeginFromCurrentState,
                                            [this] { _layoutPrimaryComponents(); }, nullptr);
        } else {
            // A shelf card that was let go without a throw falls back. The marker is cleared
            // first, or the layout below would skip the card and leave it where the finger left
            // it.
            interactivelyAnimatingActorItem_ = nullptr;
            _setPrimaryViewProstratedAnimated(false, true);
            coordinateAnimationWithDuration(s.duration, s.delay, s.damping, s.initialVelocity,
                                            kMFAnimationOptionBeginFromCurrentState,
                                            [this] {
                                                _layoutActorViewControllers();
                                                _layoutPrimaryComponents();
                                            },
                                            nullptr);
        }
        // The samples of this drag say nothing about the next one.
        dragTracker_.reset();
        break;
    }
    // An interrupted touch counts as a withdrawal at a fixed speed of 1, since there is no release
    // to measure.
    case tv::TVGestureRecognizerState::Cancelled:
        if (!interactivelyAnimatingActorItem_) return;
        primaryActorItem_->continueInteractiveAnimation();
        _withdrawAfterDrag(1);
        dragTracker_.reset();
        break;
    default:
        break;
    }
}

void MFApplicationSceneController::_withdrawAfterDrag(double initialVelocity) {
    // Read before the withdrawal and kept in a local for the blocks, while the member stays set so
    // that the completion in _setActiveActorItem leaves the final step to this method.
    auto dragged = interactivelyAnimatingActorItem_;
    withdrawActiveViewControllerAnimated(true);
    if (!dragged) return;
    if (auto header = dragged->view()->headerView()) header->setTitle(MFWithdrawnCardTitle(dragged->viewController()));
    auto s = MFWithdrawalSettleAnimation(initialVelocity);
    std::weak_ptr<MFApplicationSceneController> weak = self_();
    coordinateAnimationWithDuration(
        s.duration, s.delay, s.damping, s.initialVelocity, s.options,
        [this, dragged] {
            // The dragged card is placed by hand because the layout loop skips it while the marker
            // is set. It takes the last index, the top of the shelf: with three cards that is 2.
            _layoutActorItemAtIndex(dragged, actorItems_.empty() ? 0 : actorItems_.size() - 1);
            dragged->view()->layoutHeaderView();
            if (auto header = dragged->view()->headerView()) header->setAlpha(1);
            _layoutPrimaryComponents();
        },
        [weak, dragged](bool finished) {
            auto self = weak.lock();
            // The final step, which also clears the drag marker, runs when the card has come to
            // rest.
            if (!self || !finished) return;
            self->_didWithdrawActorItem(dragged);
            self->primaryActorItem_->finishInteractiveAnimation();
        });
}

bool MFApplicationSceneController::springLoadedShouldAllowInteractionAtLocation(TVPoint location) const {
    // An active card covers the shelf, and without a loaded view there is no height to measure
    // against.
    if (activeActorItem_ || !isViewLoaded()) return false;
    auto self = const_cast<MFApplicationSceneController*>(this);
    // With a scene 800 high and a shelf of 64, locations from y 736 downwards count as the shelf.
    return location.y >= self->view()->bounds().height() - _bottomShelfHeight();
}

void MFApplicationSceneController::_springLoadWithTargetView(const tv::TVView* targetView) {
    if (activeActorItem_) return;
    // Outside the overview the shelf acts as one target: the lone card opens, or the overview does
    // if there are more.
    if (!flags_.exposeModeActivated) {
        _activateDraftsFromShelf();
        return;
    }
    // In the overview the hovered snapshot view tells which card is meant. The tab view counts the
    // primary card as 0, hence i + 1; an unknown target selects nothing.
    for (size_t i = 0; i < actorItems_.size(); ++i)
        if (targetView && actorItems_[i]->snapshotView().get() == targetView) {
            tiltedTabView_->selectItemAtIndexAnimated(i + 1, true);
            return;
        }
}

// ---- Overview ----

void MFApplicationSceneController::setExposeModeActivatedAnimated(bool activated, bool animated) {
    // The overview is created in loadView, so before that there is nothing to show.
    if (!isViewLoaded()) return;
    if (activated) {
        // The flag is raised before the tab view starts, because its callbacks and the layout read
        // it while the overview is being presented.
        flags_.exposeModeActivated = true;
        tiltedTabView_->setPresentedAnimated(true, animated);
    } else if (flags_.exposeModeActivated) {
        // Leaving means choosing the primary card, index 0. The flag stays up until
        // tiltedTabViewDidDismiss, so layout during the closing animation still counts as the
        // overview.
        tiltedTabView_->selectItemAtIndexAnimated(0, animated);
    }
}

void MFApplicationSceneController::tiltedTabViewWillPresent(MFTiltedTabView& tabView) {
    // Taps belong to the overview from now on; tiltedTabViewDidDismiss hands them back if there
    // are cards.
    engageTapGesture_->setEnabled(false);
    if (auto primary = primaryViewController()) primary->view()->setTintAdjustmentMode(tv::TVViewTintAdjustmentMode::Dimmed);
    tabView.setUserInteractionEnabled(true);
    // The primary card has been in use since its last picture was taken, so it is marked stale
    // before the pictures are requested.
    snapshotCache_->invalidateSnapshotItemNow(true, primaryActorItem_->snapshotIdentifier());
    _ensureSnapshotsAreUpToDate();
    // Forgets the choice of the last visit, which would otherwise give a card the wrong frame.
    tabItemIndexToSelect_ = kNotFound;
    _setStatusBarStyle(kMFStatusBarStyleLight);
    // The corners cannot be animated before the items have their places, so the work is left to
    // the first layout callback.
    flags_.prepareRadiusAnimationOnFirstLayout = true;
}

void MFApplicationSceneController::tiltedTabViewDidLayoutItems(MFTiltedTabView&) {
    // The callback comes with each layout, and the flag is lowered at once so that the corners
    // animate a single time.
    if (flags_.prepareRadiusAnimationOnFirstLayout) {
        flags_.prepareRadiusAnimationOnFirstLayout = false;
        _updatePrimaryActorMaskProstratedAnimated(true, true);
    }
    // The debugging sky view looks at the overview from far away: the
    // perspective is the superview's, the push back the view's own.
    if (MFInternalSettingsCache::sharedCache().tiltedTabSkyViewEnabled()) {
        if (auto superview = view()->superview()) {
            tv::TVTransform3D perspective;
            // The entry in the third row and fourth column is the one that makes distance shrink
            // the picture in a 3D transform.
            perspective.m[2][3] = kMFTiltedTabPerspective;
            superview->setSublayerTransform(perspective);
        }
        // The springs are added before the transform is set, so they start from what shows on
        // screen at that moment.
        _addDebugTransformAnimation();
        view()->setTransform3D(tv::TVTransform3D::makeTranslation(0, 0, -3000));
    }
}

void MFApplicationSceneController::tiltedTabViewWillDismiss(MFTiltedTabView&) {
    if (auto primary = primaryViewController())
        primary->view()->setTintAdjustmentMode(tv::TVViewTintAdjustmentMode::Automatic);
    // Going back to the primary card restores its corners, the status bar and the shelf. When
    // another card was chosen, _setActiveActorItem takes care of the scene instead.
    if (tabItemIndexToSelect_ == kNotFound || tabItemIndexToSelect_ == 0) {
        _updatePrimaryActorMaskProstratedAnimated(false, true);
        _setStatusBarStyle(kMFStatusBarStyleDefault);
        _layoutActorViewControllers();
    }
}

void MFApplicationSceneController::tiltedTabViewDidDismiss(MFTiltedTabView& tabView) {
    engageTapGesture_->setEnabled(!actorItems_.empty());
    // Lowered before the snapshots are updated below, so that these go by the rules of the shelf
    // again.
    flags_.exposeModeActivated = false;
    tabView.setUserInteractionEnabled(false);
    // Lending a snapshot hid the card's own view, so the views are shown again now that the
    // overview is gone.
    primaryActorItem_->view()->setHidden(false);
    const size_t n = actorItems_.size();
    for (size_t i = 0; i < n; ++i)
        if (n - i < 4 || actorItems_[i] == activeActorItem_) actorItems_[i]->view()->setHidden(false);
    if (activeActorItem_) {
        // The card chosen in the overview tops the shelf when it is withdrawn.
        auto active = activeActorItem_;
        // Moved to the end after the loop above, so the loop still sees the order the overview
        // used.
        actorItems_.erase(std::remove(actorItems_.begin(), actorItems_.end(), active), actorItems_.end());
        actorItems_.push_back(active);
    }
    _ensureSnapshotsAreUpToDate();
    if (MFInternalSettingsCache::sharedCache().tiltedTabSkyViewEnabled()) {
        _addDebugTransformAnimation();
        view()->setTransform3D(tv::TVTransform3D::identity());
    }
    // The cutout view was lent to the overview as the mask of item 0, and it goes back to the
    // primary card here.
    primaryActorItem_->view()->installMaskCutoutView(backgroundCutoutView_);
}

void MFApplicationSceneController::_addDebugTransformAnimation() {
    // Not additive, from what shows to the model transform set next.
    const tv::TVAdditiveTiming spring = MFSceneAdditiveSpring();
    // A transform has sixteen entries, and each gets a spring under its own key; with a shared key
    // one would replace the other.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const std::string keyPath = tv::TVTransformKeyPath(r, c);
            tv::TVViewAddLayerSpring(*view(), keyPath, std::string(kMFDebugTransformAnimationKey) + "." + keyPath,
                                     std::nullopt, std::nullopt, spring.springParameters, nullptr);
        }
}

tv::TVViewPtr MFApplicationSceneController::tiltedTabViewContentViewForItemAtIndex(MFTiltedTabView&, uint64_t index) {
    auto item = _actorItemAtIndex(index);
    if (!item) return nullptr;
    // The content of a purged card has to exist before it can be lent, so opening a tile brings
    // its controller back.
    _resurrectActorItemIfNecessary(item);
    return item->lendActorContentView();
}

tv::TVViewPtr MFApplicationSceneController::tiltedTabViewSnapshotViewForItemAtIndex(MFTiltedTabView&, uint64_t index) {
    auto item = _actorItemAtIndex(index);
    if (!item) return nullptr;
    auto lent = item->lendActorSnapshotView();
    // The snapshot now shows inside the overview, and the emptied card would otherwise be visible
    // behind it.
    item->view()->setHidden(true);
    return lent;
}

void MFApplicationSceneController::tiltedTabViewRelinquishContentView(MFTiltedTabView&, const tv::TVViewPtr& content,
                                                                      uint64_t index) {
    auto item = _actorItemAtIndex(index);
    if (!item || !content) return;
    // The overview may have resized the view, so it is fitted to the card before it goes back.
    content->setFrame(item->view()->bounds());
    // The live content is home again and must not be covered by its picture.
    if (auto snapshot = item->snapshotView()) snapshot->setHidden(true);
    item->returnBorrowedActorContentView(content);
}

void MFApplicationSceneController::tiltedTabViewRelinquishSnapshotView(MFTiltedTabView&, const tv::TVViewPtr& snapshot,
                                                                       uint64_t index) {
    auto item = _actorItemAtIndex(index);
    if (!item || !snapshot) return;
    // Hiding is not undone here; tiltedTabViewDidDismiss decides which cards show.
    item->returnBorrowedActorSnapshotView(snapshot);
}

tv::TVViewPtr MFApplicationSceneController::tiltedTabViewMaskCutoutViewForItemAtIndex(MFTiltedTabView&, uint64_t index) {
    // Only the primary card wears the shared cutout view. It can be in one place at a time, so the
    // other tiles get none.
    return index == 0 ? backgroundCutoutView_ : nullptr;
}

std::shared_ptr<MFActorItemHeaderView> MFApplicationSceneController::tiltedTabViewHeaderViewForItemAtIndex(MFTiltedTabView&,
                                                                                                        uint64_t index) {
    auto item = _actorItemAtIndex(index);
    return item ? item->view()->headerView() : nullptr;
}

double MFApplicationSceneController::tiltedTabViewHeaderHeightForItemAtIndex(MFTiltedTabView&, uint64_t) {
    // The navigation bar's default height, the same for every card and
    // orientation in this toolkit.
    return kMFSceneCardHeaderHeight;
}

tv::TVRect MFApplicationSceneController::tiltedTabViewFrameForItemAtIndex(MFTiltedTabView&, uint64_t index) {
    // The chosen card flies to the frame of an active card. The others keep the place they have on
    // the shelf.
    if (index == tabItemIndexToSelect_ && index != 0) return _activeViewControllerFrame();
    auto item = _actorItemAtIndex(index);
    if (!item) return {};
    // Worked out from centre and bounds, because the frame of a tilted view is the box around the
    // tilt. A centre of (200, 500) with a size of 300 by 600 gives the origin (50, 200).
    auto v = item->view();
    TVSize size = v->bounds().size;
    return {v->center().x - size.width / 2, v->center().y - size.height / 2, size.width, size.height};
}

tv::TVTransform3D MFApplicationSceneController::tiltedTabViewLayerTransformForItemAtIndex(MFTiltedTabView&, bool expanded,
                                                                                          uint64_t index) {
    // An expanded tile lies flat; a collapsed one starts from the tilt the card has on the shelf,
    // so the change between the two has no jump.
    if (expanded) return tv::TVTransform3D::identity();
    auto item = _actorItemAtIndex(index);
    return item ? item->view()->transform3D() : tv::TVTransform3D::identity();
}

tv::TVEdgeInsets MFApplicationSceneController::tiltedTabViewEdgeInsetsForItemAtIndex(MFTiltedTabView&, bool expanded,
                                                                                     uint64_t index) {
    tv::TVEdgeInsets insets{};
    // Only the full-size primary card reaches under the status bar and needs room for it.
    if (index == 0 && expanded) insets.top = sceneLayout().metrics().statusBarOverlap;
    return insets;
}

void MFApplicationSceneController::tiltedTabViewDidSelectItemAtIndex(MFTiltedTabView&, uint64_t index) {
    // Recorded before anything else, since tiltedTabViewWillDismiss and the frame callback read it
    // to learn where the overview is heading.
    tabItemIndexToSelect_ = index;
    if (index == 0) {
        // Unanimated, as the overview is moving the tiles itself. The same goes for the activation
        // below.
        _setActiveActorItem(nullptr, false);
        return;
    }
    if (index == kNotFound) return;
    auto item = _actorItemAtIndex(index);
    if (!item) return; // out of range: ignored
    // Activation would dim the primary card without animation, so the animated change is started
    // first.
    _setDimmingViewDimmedAnimated(true, true);
    _setActiveActorItem(item, false);
}

void MFApplicationSceneController::tiltedTabViewCloseItemAtIndex(MFTiltedTabView&, uint64_t index) {
    // The primary card cannot be closed.
    if (index == 0) return;
    auto item = _actorItemAtIndex(index);
    if (!item) return;
    // The delegate is told while the card still has its controller or identifier, so it can
    // discard the content behind it. A purged card can be named only by its identifier.
    if (auto d = delegate_.lock()) {
        if (item->isPurged())
            d->applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(*this, item->resurrectionIdentifier());
        else
            d->applicationSceneControllerDidCloseViewController(*this, item->viewController());
    }
    // Cleared directly and not through _setActiveActorItem, which would run a withdrawal to the
    // shelf for a card that is going away.
    if (item == activeActorItem_) activeActorItem_ = nullptr;
    item->view()->removeFromSuperview();
    // Takes the card from the list, detaches its controller and queues a save, so the indexes of
    // the newer cards drop by one from here on.
    _removeActorItem(item);
    // With the last card closed there is nothing left to choose: the primary view gets its full
    // height back and the overview closes.
    if (actorItems_.empty()) {
        _setPrimaryViewConstrictedForBottomShelf(false);
        setExposeModeActivatedAnimated(false, true);
    }
}

} // namespace tessel::quillon
