// MFConversationViewCell: the common base of the conversation's two cell
// kinds (collapsed row, expanded message). The cell's content view sits in
// a wrapper view that transitions may move; the cell carries the message's
// loading context, the display metrics and the shared contact store.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/conversation/mf_caching_contact_store.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_collection_view.h"

namespace tessel::quillon {

class MFConversationViewCell : public tv::TVCollectionViewCell {
public:
    explicit MFConversationViewCell(std::string reuseIdentifier);
    std::string className() const override { return "MFConversationViewCell"; }

    static constexpr double defaultCornerRadius() { return 5.0; }

    // Put into the cell on first use (a cell cannot take subviews while it
    // is being made).
    const std::shared_ptr<tv::TVView>& contentWrapperView();
    const std::shared_ptr<tv::TVView>& contentView() const { return content_; }

    bool roundsCellCorners() const { return roundsCorners_; }
    void setRoundsCellCorners(bool rounds);

    const compose::MFMessageLoadingContextRef& messageLoadingContext() const { return context_; }
    virtual void setMessageLoadingContext(compose::MFMessageLoadingContextRef context) { context_ = std::move(context); }
    mail::MFMailMessageRef message() const { return context_ ? context_->message() : nullptr; }

    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    // Equal metrics are not forwarded again.
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics);
    const MFCachingContactStoreRef& contactStore() const { return contactStore_; }
    void setContactStore(MFCachingContactStoreRef store) { contactStore_ = std::move(store); }

    virtual bool isExpanded() const { return false; }
    virtual bool isEligibleForAutomaticallyMarkingAsRead() const { return false; }
    virtual void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) {
        (void)messageFlags; (void)conversationFlags;
    }
    virtual bool canBeginDragWithTouchAtPoint(tv::TVPoint point) const { (void)point; return true; }
    bool _disableRasterizeInAnimations() const { return true; }

    // The scale an animation shows the cell at (1: none).
    double transformScale() const { return scale_; }
    void setTransformScale(double scale);
    // The layer takes the attributes' z index as its z position, so that the
    // layout's z indexes order the cells' layers too.
    void applyLayoutAttributes(const tv::TVCollectionViewLayoutAttributes& attributes) override;

    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

    void setLayoutMargins(tv::TVEdgeInsets margins) override;
    void layoutMarginsDidChange() override;
    void prepareForReuse() override;
    void layoutSubviews() override;
    std::string description() const;

protected:
    // Every subclass says what new display metrics change.
    virtual void _displayMetricsDidChange() = 0;

private:
    void updateContentMargins_();
    void installWrapper_();

    std::shared_ptr<tv::TVView> wrapper_;
    std::shared_ptr<tv::TVView> content_;
    bool roundsCorners_ = false;
    compose::MFMessageLoadingContextRef context_;
    MFMessageDisplayMetricsRef metrics_;
    MFCachingContactStoreRef contactStore_;
    double scale_ = 1;
    bool highlighted_ = false;
};
using MFConversationViewCellRef = std::shared_ptr<MFConversationViewCell>;

} // namespace tessel::quillon
