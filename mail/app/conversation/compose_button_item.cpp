/*
 * Builds bar button items that answer a long press besides a tap, and the compose button on top of
 * them. Each image or system factory makes the derived object first and copies a ready base item
 * into it; the long press is added later by setLongPressTargetAction. A press then runs from the
 * recognizer through a weak reference to the item, into longPressGestureRecognized and on to the
 * stored action. Both compose actions look up the shared services at the moment of the press, so
 * they do nothing when there are none.
 */
#include "mail/app/conversation/compose_button_item.h"

#include <cmath>

#include "mail/app/model/mail_app_services.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

std::shared_ptr<LongPressableButtonItem> LongPressableButtonItem::initWithCoder() {
    return std::make_shared<LongPressableButtonItem>();
}

std::shared_ptr<LongPressableButtonItem> LongPressableButtonItem::initWithImageStyleTargetAction(
    tv::TVImagePtr image, tv::TVBarButtonItemStyle style, tv::TVBarButtonItem::Action action) {
    auto item = std::make_shared<LongPressableButtonItem>();
    // Only the base part is assigned, so the long-press fields keep their defaults: enabled, with
    // no action and no recognizer.
    static_cast<tv::TVBarButtonItem&>(*item) = *tv::TVBarButtonItem::itemWithImage(std::move(image), style, std::move(action));
    return item;
}

std::shared_ptr<LongPressableButtonItem> LongPressableButtonItem::initWithBarButtonSystemItemTargetAction(
    tv::TVBarButtonSystemItem systemItem, tv::TVBarButtonItem::Action action) {
    auto item = std::make_shared<LongPressableButtonItem>();
    static_cast<tv::TVBarButtonItem&>(*item) = *tv::TVBarButtonItem::itemWithBarButtonSystemItem(systemItem, std::move(action));
    return item;
}

void LongPressableButtonItem::setLongPressTargetAction(const std::shared_ptr<void>& target, LongPressAction action) {
    longPressTarget_ = target;
    longPressAction_ = std::move(action);
    // A later call only swaps the target and action. The existing recognizer reads
    // longPressAction_ when it fires, so it picks up the new action, and the list gets no second
    // entry.
    if (longPressGestureRecognizer_) return;
    // The recognizer holds the item weakly: the item owns the recognizer.
    std::weak_ptr<TVBarButtonItem> weakSelf = weak_from_this();
    longPressGestureRecognizer_ = std::make_shared<tv::TVLongPressGestureRecognizer>([weakSelf](tv::TVGestureRecognizer& r) {
        if (auto self = std::static_pointer_cast<LongPressableButtonItem>(weakSelf.lock()))
            self->longPressGestureRecognized(r);
    });
    // Carries over a setLongPressEnabled call made before there was a recognizer to receive it.
    longPressGestureRecognizer_->setEnabled(longPressEnabled_);
    gestureRecognizers_.push_back(longPressGestureRecognizer_);
}

void LongPressableButtonItem::setLongPressEnabled(bool enabled) {
    longPressEnabled_ = enabled;
    if (longPressGestureRecognizer_) longPressGestureRecognizer_->setEnabled(enabled);
}

void LongPressableButtonItem::longPressGestureRecognized(tv::TVGestureRecognizer& recognizer) {
    // Once per press: when it is recognised, not when it ends.
    if (recognizer.state() != tv::TVGestureRecognizerState::Began) return;
    if (longPressAction_) longPressAction_(shared_from_this());
}

std::shared_ptr<ComposeButtonItem> ComposeButtonItem::composeButtonItem() {
    auto item = std::make_shared<ComposeButtonItem>();
    // Take the system compose item's look (system item 7).
    auto system = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::Compose, nullptr);
    // Must come before setAction, because the assignment overwrites the base item's action with
    // the null one passed above.
    static_cast<tv::TVBarButtonItem&>(*item) = *system;
    // The application object takes the tap and the long press; the item
    // holds it only weakly, and with none it does nothing.
    item->setAction([](tv::TVBarButtonItem& sender) {
        if (auto services = MailAppServices::shared()) services->composeButtonClicked(sender.shared_from_this());
    });
    // The long press goes to the application object the item was made
    // for, while it lasts.
    auto services = MailAppServices::shared();
    auto application = services ? services->applicationObject() : nullptr;
    std::weak_ptr<void> weakApplication = application;
    item->setLongPressTargetAction(application, [weakApplication](const std::shared_ptr<tv::TVBarButtonItem>& sender) {
        auto application = weakApplication.lock();
        auto services = MailAppServices::shared();
        if (application && services && services->applicationObject() == application)
            services->composeButtonLongPressed(sender);
    });
    const auto& screen = tv::TVScreen::mainScreen();
    if (screen.idiom() == tv::TVUserInterfaceIdiom::Pad) {
        // A scale of zero or less counts as 1, which keeps the division below valid.
        double scale = screen.scale() > 0 ? screen.scale() : 1;
        // Half a point is rounded down to whole pixels, then moved up by 2. Scale 2 gives 1 / 2 -
        // 2 = -1.5, and scale 1 gives 0 - 2 = -2.
        item->setImageOffset({0, std::floor(0.5 * scale) / scale - 2});
    } else {
        item->setImageOffset({0, -1});
        item->setLandscapeImageOffset({0, -0.5});
    }
    return item;
}

} // namespace tessel::quillon
