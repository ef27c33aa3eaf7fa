// The strip under an expanded message's body: "See More from <sender>"
// once the message's collapsed quoted text has been attributed (the plain
// "See More" when it has no sender), and the button that reveals the
// message's actions at the trailing edge. It sets its own height from the
// display metrics and tells its delegate on every bounds change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/content/mf_quoted_content_attribution.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class MFConversationItemFooterView;

class MFMessageFooterViewDelegate {
public:
    virtual ~MFMessageFooterViewDelegate() = default;
    virtual void footerViewDidChangeHeight(MFConversationItemFooterView& footer) = 0;
};

// The distances the footer reads of the content area's display metrics.
struct MFConversationItemFooterMetrics {
    double footerTopToFirstBaselineInConversation = 0;
    double messageBottomPaddingInConversation = 0;
    bool hasCompactLayout = true;
    bool operator==(const MFConversationItemFooterMetrics&) const = default;
};
// The footer's distances of the content area's display metrics (none without metrics).
std::optional<MFConversationItemFooterMetrics> MFConversationItemFooterMetricsFromDisplayMetrics(
    const MFMessageDisplayMetricsRef& metrics);


// The see-more title: its text in `font`, the bold part (a byte range) in `boldFont`.
struct MFFooterAttributedTitle {
    std::string text;
    tv::TVFont font;
    std::optional<std::pair<size_t, size_t>> boldRange;
    tv::TVFont boldFont;
    bool operator==(const MFFooterAttributedTitle&) const = default;
};

class MFConversationItemFooterView : public tv::TVView {
public:
    MFConversationItemFooterView() = default;
    ~MFConversationItemFooterView() override;
    // Also observes the font-metric cache's invalidation until the footer goes.
    void initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "MFConversationItemFooterView"; }

    static tv::TVFont nameFont();
    static tv::TVFont prefixFont();
    // The title for a sender's name (none or empty: the plain see-more text).
    static MFFooterAttributedTitle _attributedButtonTitleWithSenderName(const std::optional<std::string>& name);

    MFMessageFooterViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MFMessageFooterViewDelegate* delegate) { delegate_ = delegate; }

    // An attribution of a known type shows the see-more button; type 0 hides it; others change nothing.
    void render(int64_t type, const std::optional<std::string>& senderName);
    void render(const MFQuotedContentAttribution& attribution) { render(attribution.type(), attribution.senderName()); }
    void showAttributionWithSenderName(const std::optional<std::string>& name);
    void hideAttribution();

    const std::optional<MFConversationItemFooterMetrics>& displayMetrics() const { return metrics_; }
    void setDisplayMetrics(const std::optional<MFConversationItemFooterMetrics>& metrics);
    // The shared font-metric cache was invalidated (the text size changed).
    void _fontMetricCacheDidInvalidate();

    void setBounds(const tv::TVRect& bounds);
    void setFrame(const tv::TVRect& frame) override;
    void layoutSubviews() override;

    const tv::TVButtonPtr& seeMoreButton() const { return seeMoreButton_; }
    const tv::TVLabelPtr& seeMoreTitleLabel() const { return seeMoreTitle_; }
    const tv::TVButtonPtr& revealActionsButton() const { return revealActionsButton_; }
    const std::optional<std::string>& senderName() const { return senderName_; }
    const std::optional<MFFooterAttributedTitle>& attributedTitle() const { return title_; }
    uint64_t heightChangeReports() const { return reports_; }

private:
    void _updateAttributedTitle();
    void _updateIcon();
    void layoutActionButtonWithBounds(const tv::TVRect& bounds);
    void layoutSeeMoreButton();
    bool rightToLeft() const;

    MFMessageFooterViewDelegate* delegate_ = nullptr;
    tv::TVButtonPtr seeMoreButton_;
    tv::TVLabelPtr seeMoreTitle_;
    tv::TVButtonPtr revealActionsButton_;
    std::optional<std::string> senderName_;
    std::optional<MFFooterAttributedTitle> title_;
    std::optional<MFConversationItemFooterMetrics> metrics_;
    uint64_t reports_ = 0;
};
using MFConversationItemFooterViewRef = std::shared_ptr<MFConversationItemFooterView>;

} // namespace tessel::quillon
