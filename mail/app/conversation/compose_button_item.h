// The compose bar button: a tap opens a new message, a long press offers
// the previous drafts.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

// A bar button item with a long-press action besides its tap action.
class LongPressableButtonItem : public tv::TVBarButtonItem {
public:
    // The long-press action, sent with the item as sender.
    using LongPressAction = std::function<void(const std::shared_ptr<tv::TVBarButtonItem>& sender)>;

    LongPressableButtonItem() = default;       // init: long press enabled
    static std::shared_ptr<LongPressableButtonItem> initWithCoder(); // the same
    // An item showing the image, or the system item, with the tap action;
    // its long press is enabled as by init.
    static std::shared_ptr<LongPressableButtonItem> initWithImageStyleTargetAction(tv::TVImagePtr image,
                                                                                   tv::TVBarButtonItemStyle style,
                                                                                   tv::TVBarButtonItem::Action action);
    static std::shared_ptr<LongPressableButtonItem> initWithBarButtonSystemItemTargetAction(
        tv::TVBarButtonSystemItem systemItem, tv::TVBarButtonItem::Action action);

    // Stores target and action; the first call creates the recognizer. The
    // target is not owned: it usually owns the bar that shows the item.
    void setLongPressTargetAction(const std::shared_ptr<void>& target, LongPressAction action);
    void setLongPressEnabled(bool enabled);
    bool isLongPressEnabled() const { return longPressEnabled_; }
    void longPressGestureRecognized(tv::TVGestureRecognizer& recognizer);

    std::shared_ptr<void> longPressTarget() const { return longPressTarget_.lock(); }
    const LongPressAction& longPressAction() const { return longPressAction_; }
    const std::shared_ptr<tv::TVLongPressGestureRecognizer>& longPressGestureRecognizer() const {
        return longPressGestureRecognizer_;
    }
    void setLongPressGestureRecognizer(std::shared_ptr<tv::TVLongPressGestureRecognizer> r) {
        longPressGestureRecognizer_ = std::move(r);
    }
    // The item's recognizers; a bar that shows the item attaches them to
    // the item's view.
    const std::vector<tv::TVGestureRecognizerPtr>& gestureRecognizers() const { return gestureRecognizers_; }

    tv::TVPoint imageOffset() const { return imageOffset_; }
    void setImageOffset(tv::TVPoint p) { imageOffset_ = p; }
    tv::TVPoint landscapeImageOffset() const { return landscapeImageOffset_; }
    void setLandscapeImageOffset(tv::TVPoint p) { landscapeImageOffset_ = p; }

private:
    std::weak_ptr<void> longPressTarget_;
    LongPressAction longPressAction_;
    bool longPressEnabled_ = true;
    std::shared_ptr<tv::TVLongPressGestureRecognizer> longPressGestureRecognizer_;
    std::vector<tv::TVGestureRecognizerPtr> gestureRecognizers_;
    tv::TVPoint imageOffset_;
    tv::TVPoint landscapeImageOffset_;
};

class ComposeButtonItem : public LongPressableButtonItem {
public:
    ComposeButtonItem() = default;
    // The compose button of the account list, mailbox lists, message list
    // and conversation view; targets the shared application object.
    static std::shared_ptr<ComposeButtonItem> composeButtonItem();
};

} // namespace tessel::quillon
