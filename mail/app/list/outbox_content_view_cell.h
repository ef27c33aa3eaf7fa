#pragma once

// The outbox's message list cell: the normal row, and in its leading inset
// a spinner while the message is being delivered, else a red button when
// the delivery queue has an error for it; pressing the button shows that
// error. The queue answers a generic error for a message with none
// recorded, so every message not on its way shows the button.

#include <memory>
#include <string>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "platform/primlib/error.h"
#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// The engine's message flag of a message the delivery queue is sending now.
inline constexpr uint64_t kMFMessageFlagBeingDelivered = 1ULL << 37;
// The platform's button type of the outbox's error button.
inline constexpr tv::TVButtonType kOutboxErrorButtonType = static_cast<tv::TVButtonType>(118);

class OutboxContentViewCell : public MailboxContentViewCell {
public:
    static constexpr const char* kReuseIdentifier = "OutboxContentViewCell";

    explicit OutboxContentViewCell(std::string reuseIdentifier = kReuseIdentifier);
    std::string className() const override { return "OutboxContentViewCell"; }

    // Takes the being-delivered bit of the cell's message; a message on its
    // way cannot be touched.
    void updateFlagsFromMessageIsUnreadIsFlagged(const mail::MFMailMessageRef& message, bool isUnread,
                                                 bool isFlagged) override;
    // The spinner or the error button instead of the status indicators.
    void layoutStatusIndicatorViews() override;
    void _errorButtonPressed();

    bool inDelivery() const { return inDelivery_; }
    // Null until first needed.
    const tv::TVActivityIndicatorViewPtr& activityIndicator() const { return activityIndicator_; }
    const tv::TVButtonPtr& errorButton() const { return errorButton_; }

protected:
    // The delivery queue's last error for the cell's message (null: none).
    virtual prim::Ref<prim::Error> lastDeliveryError();

private:
    tv::TVActivityIndicatorView& ensureActivityIndicator();
    tv::TVButton& ensureErrorButton();
    // Places `view` in the leading inset (on the chosen side) and makes it
    // the one delivery view in the content view.
    void placeDeliveryView(tv::TVView& view, const std::shared_ptr<tv::TVView>& other, bool left, double inset);

    tv::TVActivityIndicatorViewPtr activityIndicator_;
    tv::TVButtonPtr errorButton_;
    bool inDelivery_ = false;
};

} // namespace tessel::quillon
