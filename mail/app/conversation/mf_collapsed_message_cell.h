// MFCollapsedMessageCell: a message of the conversation that is not
// expanded, as one row on a translucent card: sender, date, one line of
// summary, the sender's picture at the trailing edge and status icons in
// the leading margin. It loads a missing summary itself from the account's
// body loader. Its height depends only on the display metrics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/app/conversation/mf_avatar_view.h"
#include "mail/app/conversation/mf_conversation_view_cell.h"
#include "mail/app/conversation/mf_vibrant_card_view.h"
#include "mail/app/content/message_status_indicators.h"
#include "mail/app/model/message_body_loader.h"
#include "platform/touchviews/tv_date_label.h"

namespace tessel::quillon {

inline constexpr const char* kCollapsedMessageCell = "kCollapsedMessageCell";

class MFCollapsedMessageCell : public MFConversationViewCell, public MBLSingleMessageClient {
public:
    explicit MFCollapsedMessageCell(std::string reuseIdentifier = kCollapsedMessageCell);
    ~MFCollapsedMessageCell() override;
    std::string className() const override { return "MFCollapsedMessageCell"; }

    // T + B + P, and 2 × B more with large text.
    static double defaultHeightWithDisplayMetrics(const MFMessageDisplayMetrics& metrics);
    static tv::TVColor _highlightedBackgroundColor() { return tv::TVColor::colorWithWhiteAlpha(0.34, 0.15); }
    // The option word of the row: the list's options from the flags, with
    // attachment, replied and forwarded added.
    static MessageStatusIndicatorOptions statusIndicatorOptionsForMessage(uint64_t messageFlags, uint64_t conversationFlags,
                                                                          bool hasAttachments);

    // A context whose message is the one shown changes nothing.
    void setMessageLoadingContext(compose::MFMessageLoadingContextRef context) override;
    void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) override;
    void setHighlighted(bool highlighted) override;
    void layoutSubviews() override;
    void _fontMetricCacheDidInvalidate();

    // The body loader's client.
    int64_t priority() override;
    double ordering() override;
    mail::MFMailMessageRef message() override { return MFConversationViewCell::message(); }
    bool wantsContentsOfType(int64_t type) override { return type == 0; }
    void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) override;
    void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) override;
    void notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) override {}

    const std::shared_ptr<MFVibrantCardView>& cellBackgroundView() const { return card_; }
    const std::shared_ptr<tv::TVLabel>& senderLabel() const { return sender_; }
    const std::shared_ptr<tv::TVLabel>& summaryLabel() const { return summary_; }
    const std::shared_ptr<tv::TVDateLabel>& timestampLabel() const { return timestamp_; }
    const std::shared_ptr<MFAvatarView>& avatarView() const { return avatar_; }
    MessageViewStatusIndicatorManager& statusIndicatorManager() { return indicators_; }
    uint64_t displayedMessageFlags() const { return messageFlags_; }
    uint64_t displayedConversationFlags() const { return conversationFlags_; }
    uint64_t numberOfLoadAttempts() const { return loadAttempts_; }
    // Whether a label's text is drawn in the vibrant (placeholder) look.
    static bool labelIsVibrant(const tv::TVLabel& label);

protected:
    void _displayMetricsDidChange() override { setNeedsLayout(); }

private:
    void _createPrimaryViews();
    void _updateFonts();
    void _updateSummaryNumberOfLines();
    void _updateForMessageLoadingContextChange();
    void _updateSummaryDidCompleteLoad(bool didComplete);
    void _requestMessageBody();
    void _cancelBodyLoad();
    void _updateStatusIndicators();
    void onMainThread_(std::function<void(MFCollapsedMessageCell&)> work);

    std::shared_ptr<MFVibrantCardView> card_;
    std::shared_ptr<tv::TVLabel> sender_;
    std::shared_ptr<tv::TVLabel> summary_;
    std::shared_ptr<tv::TVDateLabel> timestamp_;
    std::shared_ptr<MFAvatarView> avatar_;
    MessageViewStatusIndicatorManager indicators_;
    uint64_t messageFlags_ = 0;
    uint64_t conversationFlags_ = 0;
    uint64_t loadAttempts_ = 0;
    mail::MFMailMessageRef shownMessage_;
    MessageBodyLoaderRef loader_;
};

} // namespace tessel::quillon
