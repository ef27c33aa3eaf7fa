// The header block of a message shown alone: its subject, its date, the
// mailbox it is in when the host asks for it, and its status indicators
// (unread, VIP, flagged, notify, mute) in the trailing column.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/message_status_indicators.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_text_view.h"

namespace tessel::quillon {

class MFMessageHeaderMessageInfoBlock : public MFMessageHeaderViewBlock {
public:
    ~MFMessageHeaderMessageInfoBlock() override;
    std::string className() const override { return "MFMessageHeaderMessageInfoBlock"; }

    void createPrimaryViews() override;
    void initializePrimaryLayoutConstraints() override;
    void updateConstraints() override;
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics) override;
    using MFMessageHeaderViewBlock::displayMessage;
    void displayMessage(const compose::MFMessageLoadingContextRef& context) override;
    void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) override;
    void layoutSubviews() override;
    tv::TVSize intrinsicContentSize() const override;

    bool showsSourceMailbox() const { return showsSourceMailbox_; }
    void setShowsSourceMailbox(bool shows);
    bool isDisplayingStatusIndicators() const { return displayingIndicators_; }
    bool markedAsUnread() const { return unread_; }
    bool markedAsFlagged() const { return flagged_; }
    bool senderIsVIP() const { return vip_; }
    bool isNotifyThread() const { return notify_; }
    bool isMuteThread() const { return mute_; }

    const std::shared_ptr<tv::TVStackView>& labelStackView() const { return labelStack_; }
    const std::shared_ptr<tv::TVTextView>& subjectTextView() const { return subject_; }
    const std::shared_ptr<tv::TVLabel>& timestampLabel() const { return timestamp_; }
    // Exists once the mailbox was first shown.
    const std::shared_ptr<tv::TVLabel>& mailboxLabel() const { return mailbox_; }
    MessageViewStatusIndicatorManager& statusIndicatorManager() { return indicators_; }
    // The indicator views the block has put in its view tree.
    const std::vector<tv::TVImageViewPtr>& placedIndicatorViews() const { return placed_; }
    // In the block's coordinates.
    tv::TVRect statusIndicatorLayoutGuide() const;
    double subjectTextViewFirstBaseline() const { return subjectBaseline_; }
    double bottomConstraint() const { return bottomPadding_; }
    double statusIndicatorGuideWidth() const { return indicatorGuideExtra_; }

    // The mailbox's found-in phrase; empty: no mailbox text.
    void setMailboxDescription(std::string description);
    // The status indicator options of the current flags.
    MessageStatusIndicatorOptions indicatorOptions() const;

private:
    void updateFonts_();
    void updateMailboxLabel_();
    void rebuildIndicators_();
    tv::TVFont subjectFont_() const;

    bool displayingIndicators_ = false;
    bool unread_ = false, flagged_ = false, vip_ = false, notify_ = false, mute_ = false;
    bool haveFlags_ = false;
    bool showsSourceMailbox_ = false;
    std::shared_ptr<tv::TVStackView> labelStack_;
    std::shared_ptr<tv::TVTextView> subject_;
    std::shared_ptr<tv::TVLabel> timestamp_;
    std::shared_ptr<tv::TVLabel> mailbox_;
    std::string mailboxDescription_;
    MessageViewStatusIndicatorManager indicators_;
    std::vector<tv::TVImageViewPtr> placed_;
    double subjectBaseline_ = 0;
    double bottomPadding_ = 0;
    double indicatorGuideExtra_ = 0;
    gnd::GndObserverToken flagStyleObserver_{};
};

} // namespace tessel::quillon
