// MFExpandedMessageCell: a conversation cell showing one whole message by
// hosting its message view controller's view in the content view. It has
// rounded corners except when it shows a message alone. Main thread.
#pragma once

#include <memory>
#include <string>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/conversation/mf_conversation_view_cell.h"

namespace tessel::quillon {

class MFExpandedMessageCell : public MFConversationViewCell {
public:
    explicit MFExpandedMessageCell(std::string reuseIdentifier = "kExpandedMessageCell");
    std::string className() const override { return "MFExpandedMessageCell"; }

    const MFMessageViewControllerRef& messageViewController() const { return controller_; }
    void setMessageViewController(MFMessageViewControllerRef controller);
    bool configuredForSingleMessageDisplay() const { return single_; }
    void setConfiguredForSingleMessageDisplay(bool single);

    bool isExpanded() const override { return true; }
    bool isEligibleForAutomaticallyMarkingAsRead() const override;
    void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) override;
    // Only from the header, and not from one of its address atoms.
    bool canBeginDragWithTouchAtPoint(tv::TVPoint point) const override;

protected:
    void _displayMetricsDidChange() override;

private:
    MFMessageViewControllerRef controller_;
    bool single_ = false;
};

} // namespace tessel::quillon
