/*
 * Turns a notification into a picture of its message, and swaps views when an answer, a failure or
 * a rotation arrives. didReceiveNotification finds the URL and asks for a snapshot through the
 * proxy made in viewDidLoad; the answer returns on the main queue, becomes an image view and goes
 * to displayScreenshotView. A change of width swaps the two views held, or asks for a second one.
 * Once error_ is set, new notifications send no request and late pictures are dropped. A
 * shared_ptr must own the controller, since its callbacks take weak pointers from
 * shared_from_this.
 */
#include "mail/extensions/quillchime/mf_notification_view_controller.h"

#include <cassert>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_url.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/future.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {

// In the view's own units: on a view 120 high the fade starts at y = 70 and ends at the bottom
// edge.
constexpr double kFadeHeight = 50;
constexpr double kCrossFadeDuration = 0.35;

// Looks the key up in the main bundle, whose name main() sets before it makes any controller.
std::string localized(const std::string& key) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Quillchime", "");
}


bool onMainThread() { return runloop::RunLoop::isMainThread(); }

} // namespace

std::optional<std::string> MFMessageReferenceURLForNotification(const acp::ACPNotification& notification) {
    // The identifier is the starting value and is replaced only by a real text: a number under the
    // reference key, or no userInfo at all, leaves it in place.
    std::string reference = notification.request.identifier;
    if (const auto& info = notification.request.content.userInfo) {
        if (auto text = info->getString(MFMailBulletinContextMessageReference)) reference = *text;
    }
    auto url = gnd::GndURL::URLWithString(reference);
    if (!url) return std::nullopt;
    // Gives back the parsed URL's own text, not the raw input.
    return url->absoluteString();
}

// ---- Controller ----------------------------------------------------------------

const log::Logger& MFNotificationViewController::log() {
    static const log::Logger logger("com.corvex.quillon", "NotificationContentExtension");
    return logger;
}

void MFNotificationViewController::viewDidLoad() {
    acp::ACPNotificationContentExtension::viewDidLoad();
    std::weak_ptr<MFNotificationViewController> weak =
        std::static_pointer_cast<MFNotificationViewController>(shared_from_this());
    // The handler may run on another thread and after the controller is gone, hence the weak
    // pointer and the move to the main thread, where error_ and the views belong.
    remoteProxy_ = MFMessageSnapshotProxy([weak](prim::Ref<prim::Error> error) {
        auto record = [weak, error] {
            if (auto self = weak.lock()) self->setError(error);
        };
        // On the main thread the record is made directly, because a sync from there onto its own
        // queue would wait for itself. From elsewhere sync returns only when the error is
        // recorded.
        if (onMainThread()) record();
        else dispatch::Queue::main()->sync(record);
    });

    const auto traits = traitCollection();
    bool corrected = false;
    // The margins are read here and not again, so a test's margins must be set before the view
    // loads.
    minMargins_ = MFSnapshotMargins(systemMargins_.value_or(systemMinimumLayoutMargins()), traits.layoutDirection, &corrected);
    if (corrected)
        log().debug("self.systemMinimumLayoutMargins is not correct. what we got is %@",
                    MFStringFromEdgeInsets(systemMargins_.value_or(systemMinimumLayoutMargins())));
}

void MFNotificationViewController::didReceiveNotification(const acp::ACPNotification& notification) {
    // Set before the request, which takes it as the greatest height, and compared later with the
    // picture that comes back. A screen 844 high gives 1688.
    maxHeight_ = 2 * tv::TVScreen::mainScreen().bounds().size.height;
    _setProgressUIVisible(true);
    messageReferenceURL_ = MFMessageReferenceURLForNotification(notification);
    // A recorded error is final: the error text stays, nothing more is asked.
    if (!error_) _loadImageForMessageURL(messageReferenceURL_);
}

MFMessageScreenshotConfiguration MFNotificationViewController::_screenshotConfigurationWithMaxSnapshotSize(
    tv::TVSize size) const {
    MFMessageScreenshotConfiguration configuration;
    configuration.setSize(size);
    configuration.setMargins(minMargins_);
    configuration.setTraitCollection(std::make_shared<const tv::TVTraitCollection>(traitCollection()));
    configuration.setShowSourceMailbox(false);
    configuration.setShowBanners(false);
    return configuration;
}

void MFNotificationViewController::_loadImageForMessageURL(const std::optional<std::string>& url) {
    assert(onMainThread());
    // The width is the view's width at this moment, so a rotation must resize the view before it
    // calls this.
    const tv::TVSize size{view()->frame().size.width, maxHeight_};
    log().debug("fetch snapshot from mail");
    prim::Promise<std::shared_ptr<tv::TVImage>> promise;
    auto future = promise.future();
    // Counted up before the request goes out, so an answer can never find the count at zero;
    // isLoadingContent reads it.
    ++requestsInFlight_;
    MFRequestMessageSnapshot(remoteProxy_, postdesk::PDDMessageSnapshotFromMessageURLSelector, url.value_or(""),
                             _screenshotConfigurationWithMaxSnapshotSize(size),
                             [promise](std::shared_ptr<tv::TVImage> image, prim::Ref<prim::Error> error) mutable {
                                 if (image) promise.succeed(std::move(image));
                                 else promise.fail(error);
                             });
    std::weak_ptr<MFNotificationViewController> weak =
        std::static_pointer_cast<MFNotificationViewController>(shared_from_this());
    // Completing on the main queue is what lets the code below touch views and satisfies the
    // main-thread assertions it reaches.
    future.onComplete(dispatch::Queue::main(), [weak](const prim::Result<std::shared_ptr<tv::TVImage>>& result) {
        auto self = weak.lock();
        if (!self) return;
        // A request the broken connection never answered: the connection's
        // handler records why, and the request stays unanswered till then.
        if (!result && result.error()->domain() == prim::kFutureErrorDomain &&
            result.error()->code() == prim::kFutureAbandoned)
            return;
        --self->requestsInFlight_;
        if (result) {
            self->currentViewToDisplay_ = self->_viewToPresentFromScreenshot(*result);
            self->displayScreenshotView();
        } else {
            self->setError(result.error());
            log().error("Failed to get snapshot with: %@", MFErrorUserInfoText(result.error()));
        }
    });
}

std::shared_ptr<tv::TVImageView> MFNotificationViewController::_viewToPresentFromScreenshot(
    const std::shared_ptr<tv::TVImage>& image) {
    assert(onMainThread());
    // A picture that arrives after a failure gives null here; displayScreenshotView then adds
    // nothing and asks for a size of 0 by 0.
    if (!image || error_) return nullptr;
    const auto size = image->size();
    auto imageView = std::make_shared<tv::TVImageView>(image);
    imageView->setFrame({0, 0, size.width, size.height});
    // A picture exactly as high as the limit counts as cut: with a screen 60 high the limit is
    // 120, and a picture of 120 gets the fade.
    if (size.height >= maxHeight_) {
        auto v = view();
        const auto bounds = v->frame();
        auto fade = std::make_shared<MFGradientView>(
            tv::TVRect{0, bounds.size.height - kFadeHeight, bounds.size.width, kFadeHeight});
        // The flexible top margin keeps the fade at the bottom edge when the view's height changes
        // afterwards.
        fade->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleTopMargin);
        // The middle colour's alpha is above 1: opaque from there down.
        fade->setGradientColors({tv::TVColor::colorWithWhiteAlpha(1, 0), tv::TVColor::colorWithWhiteAlpha(1, 5.0),
                                 tv::TVColor::whiteColor()});
        fade->setLocations({0, 0.6, 1.0});
        bottomGradientView_ = fade;
    }
    return imageView;
}

void MFNotificationViewController::displayScreenshotView() {
    auto v = view();
    std::weak_ptr<MFNotificationViewController> weak =
        std::static_pointer_cast<MFNotificationViewController>(shared_from_this());
    auto completion = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->_setProgressUIVisible(false);
        if (const auto& fade = self->bottomGradientView_) {
            // The picture was added after an existing fade and would cover it, so the fade is
            // raised again, or added the first time.
            if (fade->superview()) fade->superview()->bringSubviewToFront(fade.get());
            else self->view()->addSubview(fade);
        }
    };
    if (currentViewToDisplay_ && oldViewToDisplay_) {
        auto current = currentViewToDisplay_;
        auto old = oldViewToDisplay_;
        // The new picture starts invisible so that it does not flash before the animation. After a
        // swap this view is already at 0, left there by the previous cross-fade.
        current->setAlpha(0);
        v->addSubview(current);
        tv::TVView::animateWithDuration(
            kCrossFadeDuration,
            [current, old] {
                old->setAlpha(0);
                current->setAlpha(1);
            },
            [completion](bool) { completion(); });
    } else if (currentViewToDisplay_) {
        v->addSubview(currentViewToDisplay_);
        completion();
    }
    // Runs at once, without waiting for the cross-fade, so the panel takes the new picture's size
    // while the two still blend.
    setPreferredContentSize(currentViewToDisplay_ ? currentViewToDisplay_->frame().size : tv::TVSize{0, 0});
}

void MFNotificationViewController::viewWillTransitionToSizeWithTransitionCoordinator(
    tv::TVSize size, tv::TVViewControllerTransitionCoordinator& coordinator) {
    acp::ACPNotificationContentExtension::viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
    // Pictures are made for a width, so a change of height alone needs neither a swap nor a
    // request.
    if (size.width == view()->frame().size.width) return;
    std::weak_ptr<MFNotificationViewController> weak =
        std::static_pointer_cast<MFNotificationViewController>(shared_from_this());
    coordinator.animateAlongsideTransition(
        [weak, size](tv::TVViewControllerTransitionCoordinator&) {
            auto self = weak.lock();
            if (!self) return;
            // Inside the transition the view has its new size already.
            auto v = self->view();
            const auto frame = v->frame();
            v->setFrame({frame.origin.x, frame.origin.y, size.width, size.height});
            if (self->oldViewToDisplay_) {
                // With two pictures held, a turn only exchanges them; no request goes out and
                // requestsInFlight_ stays as it is.
                std::swap(self->currentViewToDisplay_, self->oldViewToDisplay_);
                self->displayScreenshotView();
                return;
            }
            // The picture shown stays until the one for the new width comes.
            if (self->currentViewToDisplay_) self->oldViewToDisplay_ = self->currentViewToDisplay_;
            self->_loadImageForMessageURL(self->messageReferenceURL_);
        },
        {});
}

void MFNotificationViewController::setError(const prim::Ref<prim::Error>& error) {
    // Compares the objects, not domain and code, so one error reported by two routes adds a single
    // label.
    if (error.get() == error_.get()) return;
    error_ = error;
    view()->addSubview(_errorLabel());
    _setProgressUIVisible(false);
    log().error("%@", MFErrorUserInfoText(error));
}

std::shared_ptr<tv::TVLabel> MFNotificationViewController::_errorLabel() const {
    auto v = const_cast<MFNotificationViewController*>(this)->view();
    // The top margin serves for all four sides: with 16 and a view 390 wide the label is 358 wide.
    // A view narrower than 32 gives 0, not a negative width.
    const double inset = minMargins_.top;
    const auto frame = v->frame();
    auto label = std::make_shared<tv::TVLabel>(tv::TVRect{frame.origin.x + inset, frame.origin.y + inset,
                                                          std::max(0.0, frame.size.width - 2 * inset),
                                                          std::max(0.0, frame.size.height - 2 * inset)});
    label->setText(localized("MESSAGE_CAUSED_PROBLEM"));
    label->setTextColor(tv::TVColor::grayColor());
    label->setFont(tv::TVFont::systemFontOfSize(18));
    label->setNumberOfLines(3);
    label->setTextAlignment(tv::TVTextAlignment::Center);
    return label;
}

void MFNotificationViewController::_setProgressUIVisible(bool visible) {
    assert(onMainThread());
    auto v = view();
    // The loading view is made at the first visible call; hiding before that does nothing.
    if (visible) {
        if (!loadingView_) {
            loadingView_ = compose::MFMessageContentLoadingView::loadingViewWithFrame(v->frame());
            loadingView_->setTitle(localized("LOADING_ALL_CAPS"));
            v->addSubview(loadingView_);
        }
        loadingView_->activityIndicator()->startAnimating();
        loadingView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    } else if (loadingView_) {
        loadingView_->activityIndicator()->stopAnimating();
        loadingView_->removeFromSuperview();
    }
}

} // namespace tessel::quillon
