/*
 * Turns keyboard notifications into an overlap for each registered view and tells its owner. The
 * owners are held weakly; the first registration starts the notifications, and they stop some time
 * after the last one leaves. Show and frame changes are applied at once, while a hide waits for
 * the main run loop and is dropped if a newer change arrives. The last keyboard info is kept, so a
 * view registered while the keyboard is up is adjusted too.
 */
#include "mail/app/conversation/mf_keyboard_avoidance.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_trait_collection.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "KeyboardAvoidance");
    return l;
}

std::string className(const std::type_info& type) {
    int status = 0;
    // The demangled text is allocated with malloc and has to be released with free once copied. On
    // failure the pointer is null, which free accepts, and the raw type name is used.
    char* d = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && d) ? d : type.name();
    std::free(d);
    // Keeps what follows the last scope mark: tessel::quillon::MFKeyboardAvoidance becomes
    // MFKeyboardAvoidance.
    if (auto p = name.rfind("::"); p != std::string::npos) name = name.substr(p + 2);
    return name;
}

std::string nameOf(const MFKeyboardAvoidable& a) { return className(typeid(a)); }

} // namespace

prim::Ref<prim::Dictionary> keyboardFrameValue(const tv::TVRect& rect) {
    return prim::dict({{"x", rect.origin.x}, {"y", rect.origin.y}, {"width", rect.size.width},
                       {"height", rect.size.height}});
}

std::optional<tv::TVRect> keyboardFrameFromValue(const prim::Ref<prim::Value>& value) {
    auto d = prim::cast<prim::Dictionary>(value);
    if (!d) return std::nullopt;
    auto x = d->getDouble("x"), y = d->getDouble("y"), w = d->getDouble("width"), h = d->getDouble("height");
    // All four numbers are required; one missing gives no frame at all, not a partly zero one.
    if (!x || !y || !w || !h) return std::nullopt;
    return tv::TVRect(*x, *y, *w, *h);
}

std::shared_ptr<MFKeyboardAvoidance> MFKeyboardAvoidance::_init() {
    // Ownership by a shared_ptr is required, because the callbacks below are built from
    // weak_from_this, which would be empty otherwise and leave them doing nothing.
    return std::shared_ptr<MFKeyboardAvoidance>(new MFKeyboardAvoidance());
}

std::shared_ptr<MFKeyboardAvoidance> MFKeyboardAvoidance::sharedController() {
    static std::once_flag once;
    static std::shared_ptr<MFKeyboardAvoidance> shared;
    std::call_once(once, [] { shared = _init(); });
    return shared;
}

MFKeyboardAvoidance::~MFKeyboardAvoidance() {
    // The observers are filed under this object's address, so they are taken out before that
    // address goes away.
    if (registeredForNotifications_) _unregisterForKeyboardNotifications();
}

std::vector<std::shared_ptr<MFKeyboardAvoidable>> MFKeyboardAvoidance::liveAvoidables_() const {
    std::vector<std::shared_ptr<MFKeyboardAvoidable>> live;
    if (!keyboardAvoidables_) return live;
    for (const auto& w : *keyboardAvoidables_)
        if (auto a = w.lock()) live.push_back(std::move(a));
    // Each entry is held strongly for the caller's loop, so an avoidable cannot vanish between the
    // check and its adjustment, and a callback may change the registered list.
    return live;
}

size_t MFKeyboardAvoidance::numberOfAvoidables() const { return liveAvoidables_().size(); }

void MFKeyboardAvoidance::registerKeyboardAvoidable(const std::shared_ptr<MFKeyboardAvoidable>& avoidable) {
    if (!avoidable) return;
    if (!keyboardAvoidables_) {
        keyboardAvoidables_ = std::make_unique<std::vector<std::weak_ptr<MFKeyboardAvoidable>>>();
        keyboardAvoidables_->reserve(1);
    }
    logger().notice("#keyboard registering keyboard avoidable <%{public}@:%p>",
                    nameOf(*avoidable), static_cast<const void*>(avoidable.get()));
    // Drop entries whose objects went away, and keep one entry per object.
    std::erase_if(*keyboardAvoidables_, [&](const std::weak_ptr<MFKeyboardAvoidable>& w) {
        auto a = w.lock();
        // Registering again drops the old entry, and the push below files the object at the end.
        return !a || a == avoidable;
    });
    keyboardAvoidables_->push_back(avoidable);
    // The list was just pruned, so a size of one means this is the only live avoidable. The flag
    // covers a registration that comes while an earlier stop is still waiting: the observers are
    // still in place and must not be added twice.
    if (keyboardAvoidables_->size() == 1 && !registeredForNotifications_) _registerForKeyboardNotifications();

    auto coordinator = avoidable->transitionCoordinatorForKeyboardAvoidance(*this);
    if (coordinator) {
        std::weak_ptr<MFKeyboardAvoidance> weakSelf = weak_from_this();
        std::weak_ptr<MFKeyboardAvoidable> weakAvoidable = avoidable;
        // During a transition the view may still be moving, so the overlap is worked out at its
        // end. The keyboard info is read then too, not captured now, so a keyboard change during
        // the transition counts.
        coordinator->animateAlongsideTransition(nullptr, [weakSelf, weakAvoidable](tv::TVViewControllerTransitionCoordinator&) {
            auto self = weakSelf.lock();
            auto a = weakAvoidable.lock();
            if (self && a) self->_adjustAvoidableForAutomaticKeyboardInfoAnimated(a, self->currentKeyboardInfo_, false);
        });
    } else {
        // An avoidable is adjusted at registration even with no keyboard info, which gives it an
        // overlap of 0.
        _adjustAvoidableForAutomaticKeyboardInfoAnimated(avoidable, currentKeyboardInfo_, false);
    }
}

void MFKeyboardAvoidance::unregisterKeyboardAvoidable(const std::shared_ptr<MFKeyboardAvoidable>& avoidable) {
    if (!avoidable) return;
    auto coordinator = avoidable->transitionCoordinatorForKeyboardAvoidance(*this);
    logger().notice("#keyboard unregistering keyboard avoidable <%{public}@:%p>",
                    nameOf(*avoidable), static_cast<const void*>(avoidable.get()));
    // Removal is immediate, so the avoidable gets no further keyboard changes from here; its last
    // overlap is left as it was. Only the stop of the notifications is put off.
    if (keyboardAvoidables_)
        std::erase_if(*keyboardAvoidables_, [&](const std::weak_ptr<MFKeyboardAvoidable>& w) {
            auto a = w.lock();
            return !a || a == avoidable;
        });
    std::weak_ptr<MFKeyboardAvoidance> weakSelf = weak_from_this();
    // The count is taken when this runs, not when it is queued. If one screen leaves and another
    // registers half a second later, the count is 1, so the observers and the remembered keyboard
    // info both survive the change of screens.
    auto stopIfEmpty = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->numberOfAvoidables() == 0 && self->registeredForNotifications_)
            self->_unregisterForKeyboardNotifications();
    };
    if (coordinator) {
        coordinator->animateAlongsideTransition(nullptr,
                                                [stopIfEmpty](tv::TVViewControllerTransitionCoordinator&) { stopIfEmpty(); });
    } else {
        // With no transition to wait for, a second is left for a successor to register.
        dispatch::Queue::main()->asyncAfter(std::chrono::seconds(1), stopIfEmpty);
    }
}

double MFKeyboardAvoidance::_keyboardVerticalOverlapForViewUsingKeyboardInfo(
    const tv::TVView& view, const prim::Ref<prim::Dictionary>& info) const {
    tv::TVRect frameInScreen;
    tv::TVRect frameInView;
    if (info) {
        if (auto f = keyboardFrameFromValue(info->get(TVKeyboardFrameEndUserInfoKey))) frameInScreen = *f;
        auto window = view.window();
        const tv::TVView* windowView = window ? static_cast<const tv::TVView*>(window.get()) : nullptr;
        // Screen to window: the window's frame is in screen coordinates.
        tv::TVRect inWindow = frameInScreen;
        if (windowView) {
            // A window at y 40 puts a keyboard whose screen y is 500 at 460 in the window.
            auto wf = windowView->frame();
            inWindow = frameInScreen.offsetBy(-wf.origin.x, -wf.origin.y);
        }
        // A null source view stands for the window's coordinates. A view that is the window needs
        // no conversion, and one without a window takes the screen frame as it is.
        frameInView = (windowView == &view || !windowView) ? inWindow : view.convertRectFromView(inWindow, nullptr);
    }
    logger().info("#keyboard _keyboardVerticalOverlap calculation - frameInScreen:%{public}@ frameInView:%{public}@",
                  tv::describe(frameInScreen), tv::describe(frameInView));
    // No info, or info without a readable frame, leaves the rectangle empty and ends here with 0.
    if (frameInView.isEmpty()) return 0;
    // Counts from the keyboard's top edge to the view's bottom edge, whatever the keyboard's own
    // height. A view ending at 800 with the keyboard at 500 gets 300; with the keyboard at 850 the
    // difference is -50 and becomes 0.
    return std::max(view.bounds().maxY() - frameInView.minY(), 0.0);
}

void MFKeyboardAvoidance::_adjustAvoidableForAutomaticKeyboardInfoAnimated(
    const std::shared_ptr<MFKeyboardAvoidable>& avoidable, const prim::Ref<prim::Dictionary>& info, bool animated) {
    auto view = avoidable->viewForKeyboardAvoidance(*this);
    // An avoidable without a view is still told, with an overlap of 0.
    double overlap = view ? _keyboardVerticalOverlapForViewUsingKeyboardInfo(*view, info) : 0;
    // Holds the avoidable strongly until the step has run; the overlap is already fixed, so the
    // step does not measure a view in motion.
    auto step = [this, avoidable, overlap] {
        logger().info("#keyboard adjust avoidable <%{public}@:%p> with overlap %g",
                      nameOf(*avoidable), static_cast<const void*>(avoidable.get()), overlap);
        avoidable->keyboardAvoidanceAdjustForOverlap(*this, overlap);
    };
    double duration = 0;
    if (info)
        if (auto d = info->getDouble(TVKeyboardAnimationDurationUserInfoKey)) duration = *d;
    // A duration above zero can only have come from the info, so the curve can be read without
    // another null test. A missing or zero duration applies the step at once.
    if (animated && duration > 0) {
        int64_t curve = 0;
        if (auto c = info->getInt(TVKeyboardAnimationCurveUserInfoKey)) curve = *c;
        // The options word takes the curve from bit 16 up, so curve 2 becomes 0x20000.
        tv::TVView::animateWithDurationDelayOptions(duration, 0, static_cast<uint32_t>(curve << 16), step);
    } else {
        step();
    }
}

void MFKeyboardAvoidance::_adjustAvoidablesForKeyboardInfo(const prim::Ref<prim::Dictionary>& info) {
    logger().info("#keyboard adjust avoidables for keyboard info: %{public}@",
                  info ? info->description() : std::string("(null)"));
    for (const auto& a : liveAvoidables_()) _adjustAvoidableForAutomaticKeyboardInfoAnimated(a, info, true);
    // A deep copy, so later changes to the notification's dictionary do not reach the info that
    // new registrations are adjusted by.
    currentKeyboardInfo_ = info ? prim::deepCopy(info) : nullptr;
}

void MFKeyboardAvoidance::_keyboardWillShow(const gnd::GndNotification& notification) {
    logger().info("#keyboard keyboard will show: %{public}@",
                  notification.userInfo ? notification.userInfo->description() : std::string("(null)"));
    _adjustAvoidablesForKeyboardInfo(notification.userInfo);
    // Drop a deferred adjust-all a will-hide asked for: this one is newer.
    ++pendingAdjustGeneration_;
}

void MFKeyboardAvoidance::_keyboardWillChangeFrame(const gnd::GndNotification& notification) {
    logger().info("#keyboard keyboard will change frame: %{public}@",
                  notification.userInfo ? notification.userInfo->description() : std::string("(null)"));
    _adjustAvoidablesForKeyboardInfo(notification.userInfo);
    // A frame change also outdates a waiting hide, just as a show does.
    ++pendingAdjustGeneration_;
}

void MFKeyboardAvoidance::_keyboardWillHide(const gnd::GndNotification& notification) {
    logger().info("#keyboard keyboard will hide: %{public}@",
                  notification.userInfo ? notification.userInfo->description() : std::string("(null)"));
    // After the current event, so a frame change in the same event wins.
    std::weak_ptr<MFKeyboardAvoidance> weakSelf = weak_from_this();
    auto info = notification.userInfo;
    // If the hide notes 4 and a frame change then raises the count to 5, the waiting block finds
    // them different and leaves the newer layout alone. With no change in between it applies the
    // hide's info.
    uint64_t generation = pendingAdjustGeneration_;
    runloop::RunLoop::main().perform([weakSelf, info, generation] {
        auto self = weakSelf.lock();
        if (!self || self->pendingAdjustGeneration_ != generation) return;
        self->_adjustAvoidablesForKeyboardInfo(info);
    });
}

void MFKeyboardAvoidance::_registerForKeyboardNotifications() {
    logger().notice("#keyboard registering for keyboard notifications");
    auto& nc = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MFKeyboardAvoidance> weakSelf = weak_from_this();
    // Each observer holds the controller weakly, so the notification center does not keep it
    // alive, and locks it for the length of the handler.
    auto bind = [weakSelf](void (MFKeyboardAvoidance::*method)(const gnd::GndNotification&)) {
        return [weakSelf, method](const gnd::GndNotification& n) {
            if (auto self = weakSelf.lock()) ((*self).*method)(n);
        };
    };
    // This object is the observer identity that the removal below relies on, so both have to name
    // the same three notifications.
    nc.addObserver(this, TVKeyboardWillShowNotification, nullptr, bind(&MFKeyboardAvoidance::_keyboardWillShow));
    nc.addObserver(this, TVKeyboardWillHideNotification, nullptr, bind(&MFKeyboardAvoidance::_keyboardWillHide));
    nc.addObserver(this, TVKeyboardWillChangeFrameNotification, nullptr,
                   bind(&MFKeyboardAvoidance::_keyboardWillChangeFrame));
    registeredForNotifications_ = true;
}

void MFKeyboardAvoidance::_unregisterForKeyboardNotifications() {
    logger().notice("#keyboard unregistering for keyboard notifications");
    auto& nc = gnd::GndNotificationCenter::defaultCenter();
    nc.removeObserver(this, TVKeyboardWillShowNotification);
    nc.removeObserver(this, TVKeyboardWillHideNotification);
    nc.removeObserver(this, TVKeyboardWillChangeFrameNotification);
    // With the observers gone the info would go stale. Clearing it means the next registration
    // starts from an overlap of 0 until a notification arrives.
    currentKeyboardInfo_ = nullptr;
    registeredForNotifications_ = false;
}

} // namespace tessel::quillon
