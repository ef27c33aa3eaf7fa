/*
 * Keeps an ordered list of cards above a primary view controller, with at most one card in front.
 * Presenting, activating, withdrawing and dismissing a card each update the list and the active
 * index, lay out the views again and then tell the scene delegate. Purging releases a card's view
 * controller at once but collects its identifier and placeholder view on a later main-queue turn,
 * finding the card again by serial because indexes shift when cards close. Saving writes the
 * identifiers in stack order, and restoring asks the delegate for a view controller for each one.
 * Purging, saving and restoring do nothing unless the delegate is alive and supports purging.
 */
#include "mail/app/scenes/mf_application_scene_controller.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "SceneController");
    return kLog;
}

// Key of the identifier inside each saved card entry. Saving and restoring must agree on it,
// because restore skips an entry that lacks it.
constexpr const char* kResurrectionIdentifierKey = "resurrectionIdentifier";
// Height of a withdrawn card's strip at the bottom of the stack.
constexpr double kWithdrawnCardHeight = 44;
// Gap above the active card, so the browser shows behind it.
constexpr double kActiveCardTopInset = 40;

// With no shared application object this answers false, so a purge then still asks for a
// placeholder view.
bool applicationInBackground() {
    auto app = tv::TVApplication::sharedApplication();
    return app && app->applicationState() == tv::TVApplicationState::Background;
}

} // namespace

// The constructor is private, so the object is built with new rather than make_shared. Only the
// parent link is made here; the primary's view joins the hierarchy in loadView.
std::shared_ptr<MFApplicationSceneController> MFApplicationSceneController::initWithPrimaryViewController(
    const tv::TVViewControllerPtr& primaryViewController) {
    auto controller =
        std::shared_ptr<MFApplicationSceneController>(new MFApplicationSceneController(primaryViewController));
    if (primaryViewController) controller->addChildViewController(primaryViewController);
    return controller;
}

// The in-memory dictionary starts empty rather than null, so a restore without a store finds no
// cards and returns false.
MFApplicationSceneController::MFApplicationSceneController(tv::TVViewControllerPtr primary)
    : primary_(std::move(primary)), memoryStore_(prim::Dictionary::make()) {}

// Queued main-queue blocks hold their own reference to this flag, so they can still read it after
// the controller is gone and return before touching it.
MFApplicationSceneController::~MFApplicationSceneController() {
    *alive_ = false;
    if (purgeTimer_) purgeTimer_->cancel();
}

// Held weakly, so callers lock it for each use and must cope with it having gone away.
void MFApplicationSceneController::setSceneDelegate(const std::shared_ptr<MFApplicationSceneDelegate>& delegate) {
    delegate_ = delegate;
}

// An expired delegate counts as one without purging support.
bool MFApplicationSceneController::delegateSupportsPurging() const {
    auto d = delegate_.lock();
    return d && d->supportsActorPurgingAndResurrection();
}

void MFApplicationSceneController::loadView() {
    TVViewController::loadView();
    if (primary_) {
        auto pv = primary_->view();
        pv->setFrame(view()->bounds());
        view()->addSubview(pv);
        primary_->didMoveToParentViewController(this);
    }
}

void MFApplicationSceneController::viewDidLayoutSubviews() { layoutActors(); }

// Falls back to the primary when no card is in front or when the active entry has no view
// controller.
tv::TVViewControllerPtr MFApplicationSceneController::activeViewController() const {
    if (active_ && *active_ < items_.size() && items_[*active_].viewController) return items_[*active_].viewController;
    return primary_;
}

// Purged cards are left out, so positions here need not match actorItems(): three cards with the
// middle one purged give two results, and the third card is at position 1.
std::vector<tv::TVViewControllerPtr> MFApplicationSceneController::actorViewControllers() const {
    std::vector<tv::TVViewControllerPtr> out;
    for (const auto& item : items_) {
        if (item.viewController) out.push_back(item.viewController);
    }
    return out;
}

std::optional<size_t> MFApplicationSceneController::indexOfViewController(const tv::TVViewControllerPtr& vc) const {
    // Purged cards hold a null view controller, so without this check a null argument would match
    // the first purged card.
    if (!vc) return std::nullopt;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].viewController == vc) return i;
    }
    return std::nullopt;
}

// Serials come from a counter that only goes up and they stay with the card, while an index
// changes when an earlier card is closed. Deferred work therefore keeps the serial and looks the
// index up here; none means the card has been closed.
std::optional<size_t> MFApplicationSceneController::indexOfSerial(uint64_t serial) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].serial == serial) return i;
    }
    return std::nullopt;
}

// Does nothing for a card that is already a child. Before the container's view is loaded only the
// parent link is made; layoutActors adds the card's view later, when it finds it without a
// superview.
void MFApplicationSceneController::attachCard(const tv::TVViewControllerPtr& vc) {
    if (vc->parentViewController().get() == this) return;
    addChildViewController(vc);
    if (isViewLoaded()) view()->addSubview(vc->view());
    vc->didMoveToParentViewController(this);
}

// Mirrors attachCard in reverse: announce the move, remove the view, then drop the parent link.
// viewIfLoaded avoids loading a view just to remove it.
void MFApplicationSceneController::detachCard(const tv::TVViewControllerPtr& vc) {
    if (vc->parentViewController().get() != this) return;
    vc->willMoveToParentViewController(nullptr);
    if (auto v = vc->viewIfLoaded()) v->removeFromSuperview();
    vc->removeFromParentViewController();
}

void MFApplicationSceneController::presentModalViewControllerAnimated(const tv::TVViewControllerPtr& vc, bool animated) {
    if (!vc) return;
    if (auto index = indexOfViewController(vc)) {
        // A view controller already in the stack is brought forward instead of getting a second
        // entry.
        makeActorItemActiveAtIndex(*index, animated);
        return;
    }
    // The old card is withdrawn first, so the delegate hears of that withdrawal before it hears of
    // the new active card.
    if (active_) withdrawActiveViewControllerAnimated(animated);
    ActorItem item;
    item.viewController = vc;
    item.serial = nextSerial_++;
    items_.push_back(item);
    attachCard(vc);
    active_ = items_.size() - 1;
    layoutActors();
    if (auto d = delegate_.lock()) d->applicationSceneControllerDidMakeViewControllerActive(*this, vc);
}

void MFApplicationSceneController::makeActorItemActiveAtIndex(size_t index, bool animated) {
    if (index >= items_.size()) return;
    // An empty active_ compares unequal to every index, so with no card in front this check lets
    // the call go on.
    if (active_ == index) return;
    // A card that cannot be brought back leaves the front card where it is.
    if (items_[index].purged() && !resurrectItemAtIndex(index)) return;
    if (active_) withdrawActiveViewControllerAnimated(animated);
    active_ = index;
    layoutActors();
    if (auto d = delegate_.lock()) d->applicationSceneControllerDidMakeViewControllerActive(*this, items_[index].viewController);
}

// The card stays in the list and the next layout turns it into a strip. active_ is cleared before
// the delegate call, so a delegate that asks for the active view controller gets the primary.
void MFApplicationSceneController::withdrawActiveViewControllerAnimated(bool) {
    if (!active_ || *active_ >= items_.size()) return;
    auto vc = items_[*active_].viewController;
    active_.reset();
    layoutActors();
    if (auto d = delegate_.lock()) d->applicationSceneControllerDidWithdrawActiveViewController(*this, vc);
}

// Purged cards cannot be closed this way, since the lookup is by view controller. Missing options
// or an unknown transition type leave the transition at Slide.
void MFApplicationSceneController::dismissViewControllerAnimatedOptions(const tv::TVViewControllerPtr& vc, bool,
                                                                       const prim::Ref<prim::Dictionary>& options) {
    auto index = indexOfViewController(vc);
    if (!index) return; // not a card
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
    detachCard(vc);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*index));
    // Erasing shifts later cards down by one, so the active index must follow its card: with card
    // 2 active, closing card 0 makes it 1. Closing the active card leaves none in front, and no
    // other card is promoted.
    if (active_) {
        if (*active_ == *index) {
            active_.reset();
        } else if (*active_ > *index) {
            --*active_;
        }
    }
    layoutActors();
    if (auto d = delegate_.lock()) d->applicationSceneControllerDidCloseViewController(*this, vc);
}

// An existing timer is cancelled first, so repeated calls never leave two running. Support is
// checked only at this moment, so the delegate must be set before purging is turned on.
void MFApplicationSceneController::setAutomaticallyPurgesInactiveActors(bool purges) {
    if (purgeTimer_) {
        purgeTimer_->cancel();
        purgeTimer_.reset();
    }
    if (!purges || !delegateSupportsPurging()) return;
    purgeTimer_ = dispatch::Source::createTimer(dispatch::Queue::main());
    auto interval = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(kMFApplicationScenePurgeInterval));
    // The first purge comes one full interval after the call, 30 seconds, and then repeats at the
    // same interval.
    purgeTimer_->setTimer(dispatch::timeFromNow(interval), interval);
    // The controller owns the timer and the timer owns its handler, so a strong reference here
    // would form a cycle and keep the controller alive.
    std::weak_ptr<MFApplicationSceneController> weak =
        std::static_pointer_cast<MFApplicationSceneController>(sharedController());
    purgeTimer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->purgeInactiveActorViewControllers();
    });
    purgeTimer_->activate();
}

void MFApplicationSceneController::purgeInactiveActorViewControllers() {
    auto d = delegate_.lock();
    if (!d || !d->supportsActorPurgingAndResurrection()) return;
    // Candidates are gathered first and purged by serial afterwards, so a card whose index has
    // changed is still found and one that has been closed is skipped.
    std::vector<uint64_t> serials;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (active_ == i || items_[i].purged()) continue;
        if (d->shouldPurgeActorViewController(items_[i].viewController)) serials.push_back(items_[i].serial);
    }
    for (auto serial : serials) {
        if (auto index = indexOfSerial(serial)) purgeItemAtIndex(*index);
    }
    if (!serials.empty()) layoutActors();
}

// Unlike the automatic purge, this does not ask the delegate about each card, and it lays out the
// stack even when nothing was purged.
void MFApplicationSceneController::forciblyPurgeAllInactiveActorViewControllers() {
    if (!delegateSupportsPurging()) return;
    std::vector<uint64_t> serials;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (active_ != i && !items_[i].purged()) serials.push_back(items_[i].serial);
    }
    for (auto serial : serials) {
        if (auto index = indexOfSerial(serial)) purgeItemAtIndex(*index);
    }
    layoutActors();
}

void MFApplicationSceneController::purgeItemAtIndex(size_t index) {
    auto vc = items_[index].viewController;
    if (!vc || active_ == index) return;
    // Read before the card is detached, since the placeholder is requested with this frame. A card
    // whose view was never loaded uses the container's bounds, or an empty rectangle if that is
    // not loaded either.
    auto frame = vc->viewIfLoaded() ? vc->viewIfLoaded()->frame() : (isViewLoaded() ? view()->bounds() : tv::TVRect{});
    uint64_t serial = items_[index].serial;
    detachCard(vc);
    // From here the card counts as purged. The local pointer, and then the queued block, keep the
    // view controller alive so that the delegate can still examine it.
    items_[index].viewController.reset();
    // The identifier may need an autosave: asked on a later main-queue turn,
    // with the card's view controller kept alive until then.
    auto alive = alive_;
    auto weak = std::weak_ptr<MFApplicationSceneController>(
        std::static_pointer_cast<MFApplicationSceneController>(sharedController()));
    dispatch::Queue::main()->async([weak, alive, vc, serial, frame] {
        // Everything is looked up again because the controller, the delegate or the card may have
        // gone since the block was queued.
        if (!*alive) return;
        auto self = weak.lock();
        if (!self) return;
        auto d = self->delegate_.lock();
        if (!d) return;
        auto identifier = d->resurrectionIdentifierForPurgingActorViewController(vc);
        auto index = self->indexOfSerial(serial);
        if (!index) return; // closed meanwhile
        // May be none. Such a card keeps its place in the list but cannot be resurrected and is
        // left out of the saved state.
        self->items_[*index].resurrectionIdentifier = identifier;
        // No placeholder is built in the background. layoutActors passes over a card without any
        // view, so it takes no strip in the stack.
        if (!applicationInBackground()) {
            self->items_[*index].snapshotView = d->dummyViewWithFrameForResurrectionIdentifier(frame, identifier);
        }
        logger().info("purged card %llu (identifier %{public}s)", static_cast<unsigned long long>(serial),
                      identifier ? identifier->c_str() : "none");
        d->applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(*self, identifier);
        self->layoutActors();
    });
}

// Returns true at once for a card still in memory. On failure the entry is left as it was, so a
// later attempt can ask the delegate again.
bool MFApplicationSceneController::resurrectItemAtIndex(size_t index) {
    auto& item = items_[index];
    if (!item.purged()) return true;
    auto d = delegate_.lock();
    if (!d || !item.resurrectionIdentifier) return false;
    auto vc = d->actorViewControllerForResurrectionIdentifier(*item.resurrectionIdentifier);
    if (!vc) return false;
    item.viewController = vc;
    item.snapshotView.reset();
    attachCard(vc);
    return true;
}

prim::Ref<prim::Dictionary> MFApplicationSceneController::storedDictionary() {
    return store_ ? store_->sceneRestorationDictionary() : memoryStore_;
}

// Replaces the whole saved state. With a store, the dictionary is set before save is called; in
// memory, null becomes an empty dictionary so that storedDictionary has something to return.
void MFApplicationSceneController::storeDictionary(const prim::Ref<prim::Dictionary>& dictionary) {
    if (store_) {
        store_->setSceneRestorationDictionary(dictionary);
        store_->save();
    } else {
        memoryStore_ = dictionary ? dictionary : prim::Dictionary::make();
    }
}

// A card in memory is asked for a fresh identifier when there is a delegate; otherwise the last
// known one is used. The error records only the first card found lacking one on that second path,
// and the dictionary is still built from the rest.
prim::Ref<prim::Dictionary> MFApplicationSceneController::restorationDictionary(prim::Ref<prim::Error>* error) {
    auto d = delegate_.lock();
    auto items = prim::Array::make();
    std::optional<int64_t> activeIndex;
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        std::optional<std::string> identifier = item.resurrectionIdentifier;
        if (item.viewController && d) {
            identifier = d->resurrectionIdentifierForPurgingActorViewController(item.viewController);
        } else if (!identifier && error && !*error) {
            *error = prim::Error::make(kMFApplicationSceneErrorDomain, kMFApplicationSceneErrorMissingResurrectionIdentifier,
                                       "a purged card has no resurrection identifier");
        }
        if (!identifier) continue; // a card that cannot be brought back is not written
        // The index counts written entries, not cards. With cards A, B and C, where A has no
        // identifier and C is active, the array holds B and C and the active index is 1, not 2.
        if (active_ == i) activeIndex = static_cast<int64_t>(items->size());
        items->append(prim::dict({{kResurrectionIdentifierKey, *identifier}}));
    }
    auto dictionary = prim::dict({{kMFApplicationSceneActorItemsKey, items}});
    if (activeIndex) dictionary->set(kMFApplicationSceneActiveActorItemKey, *activeIndex);
    return dictionary;
}

void MFApplicationSceneController::setShowWallpaperBackground(bool show) {
    if (show == showWallpaper_) return;
    showWallpaper_ = show;
    static std::once_flag once;
    // Logged once per process, at the first change of the flag on whichever controller comes
    // first.
    std::call_once(once, [] { logger().info("no wallpaper artwork installed: the background stays plain"); });
}

// The delegate is told at once, but the state is gathered on a later main-queue turn. A purge
// queued earlier runs before it on that serial queue, so its identifier is already recorded.
void MFApplicationSceneController::flushRestorableStateToDisk() {
    auto d = delegate_.lock();
    if (!d || !d->supportsActorPurgingAndResurrection()) return;
    d->applicationSceneControllerWillBeginFlushingRestorableStateToDisk(*this);
    auto alive = alive_;
    auto weak = std::weak_ptr<MFApplicationSceneController>(
        std::static_pointer_cast<MFApplicationSceneController>(sharedController()));
    dispatch::Queue::main()->async([weak, alive] {
        if (!*alive) return;
        auto self = weak.lock();
        if (!self) return;
        prim::Ref<prim::Error> error;
        auto dictionary = self->restorationDictionary(&error);
        self->storeDictionary(dictionary);
        // A missing identifier does not stop the write: the dictionary is already stored when the
        // error is passed on, and the error is null when there was none.
        if (auto d = self->delegate_.lock()) d->applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(*self, error);
    });
}

// Restored cards are appended after those already in the list. Entries that are malformed, or for
// which the delegate returns nothing, are skipped, and the result is true only if at least one
// card came back.
bool MFApplicationSceneController::restoreStateFromDiskWithPrePresentationHandler(const std::function<void()>& handler) {
    auto d = delegate_.lock();
    if (!d || !d->supportsActorPurgingAndResurrection()) return false;
    auto dictionary = storedDictionary();
    if (!dictionary) return false;
    auto stored = dictionary->get<prim::Array>(kMFApplicationSceneActorItemsKey);
    if (!stored || stored->empty()) return false;
    std::optional<int64_t> activeIndex;
    if (auto n = dictionary->get<prim::Number>(kMFApplicationSceneActiveActorItemKey)) activeIndex = n->int64Value();
    // Runs only once saved entries are known to exist, and before the first card is created. The
    // restore can still return false afterwards if no entry yields a view controller.
    if (handler) handler();
    bool restored = false;
    std::optional<uint64_t> activeSerial;
    for (size_t i = 0; i < stored->size(); ++i) {
        auto entry = stored->get<prim::Dictionary>(i);
        if (!entry) continue;
        auto identifier = entry->get<prim::String>(kResurrectionIdentifierKey);
        if (!identifier) continue;
        auto vc = d->actorViewControllerForResurrectionIdentifier(identifier->value());
        if (!vc) continue;
        ActorItem item;
        item.viewController = vc;
        // Kept although the card is in memory, so saving has an identifier to fall back on if the
        // delegate is gone.
        item.resurrectionIdentifier = identifier->value();
        item.serial = nextSerial_++;
        items_.push_back(item);
        attachCard(vc);
        restored = true;
        // The saved index refers to the stored array, so it is compared with i and turned into a
        // serial. If entry 0 fails and entry 2 was active, that card lands at index 1 of a
        // previously empty list, and the serial finds it there. If the active entry itself fails,
        // no restored card is put in front.
        if (activeIndex && *activeIndex == static_cast<int64_t>(i)) activeSerial = item.serial;
    }
    if (activeSerial) {
        if (auto index = indexOfSerial(*activeSerial)) {
            active_ = *index;
            d->applicationSceneControllerDidMakeViewControllerActive(*this, items_[*index].viewController);
        }
    }
    layoutActors();
    return restored;
}

// Safe to repeat, since each frame is computed afresh from the bounds. Before the view is loaded
// it does nothing, and viewDidLayoutSubviews calls it again later.
void MFApplicationSceneController::layoutActors() {
    if (!isViewLoaded()) return;
    auto bounds = view()->bounds();
    if (primary_ && primary_->isViewLoaded()) primary_->view()->setFrame(bounds);
    auto d = delegate_.lock();
    // Withdrawn cards stack upwards from the bottom edge in list order. In bounds 800 high, the
    // first gets y = 756 and the second y = 712.
    double withdrawnY = bounds.size.height;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        // A card in memory shows its own view, loaded here if necessary, and a purged one its
        // placeholder. A card with neither is skipped before withdrawnY moves, so it leaves no
        // gap.
        std::shared_ptr<tv::TVView> v = item.viewController ? item.viewController->view() : item.snapshotView;
        if (!v) continue;
        if (active_ == i) {
            double width = bounds.size.width;
            if (d) {
                if (auto preferred = d->applicationSceneControllerPreferredWidthForViewController(*this, item.viewController)) {
                    // A preferred width can only narrow the card. In bounds 1000 wide, a
                    // preference of 600 gives x = 200, while 1200 is cut to 1000 and gives x = 0.
                    width = std::min(width, *preferred);
                }
            }
            v->setFrame({{(bounds.size.width - width) / 2, kActiveCardTopInset},
                         {width, bounds.size.height - kActiveCardTopInset}});
        } else {
            withdrawnY -= kWithdrawnCardHeight;
            v->setFrame({{0, withdrawnY}, {bounds.size.width, kWithdrawnCardHeight}});
        }
        // Picks up placeholders just created by a purge and cards attached before the container's
        // view was loaded.
        if (!v->superview()) view()->addSubview(v);
    }
    // The active card above the withdrawn ones.
    if (active_ && *active_ < items_.size() && items_[*active_].viewController) {
        view()->bringSubviewToFront(items_[*active_].viewController->view().get());
    }
}

} // namespace tessel::quillon
