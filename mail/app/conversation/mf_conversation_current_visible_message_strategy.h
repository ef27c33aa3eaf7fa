// MFConversationCurrentVisibleMessageStrategy: the message the user is
// reading now: of the visible cells, newest first, the first one shown
// whole, else the one the largest share of which is visible. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_collection_view.h"

namespace tessel::quillon {

class MFCurrentVisibleMessageStrategy {
public:
    virtual ~MFCurrentVisibleMessageStrategy() = default;
    virtual mail::MFMailMessageRef currentVisibleMessage() = 0;
};

// What the strategy reads of the conversation view.
class MFConversationVisibleMessagesSource {
public:
    virtual ~MFConversationVisibleMessagesSource() = default;
    virtual std::shared_ptr<tv::TVCollectionView> conversationCollectionView() = 0;
    // The collection view's bounds less what bars hide.
    virtual tv::TVRect conversationVisibleBounds() = 0;
    // 0: oldest message at the top; 1: newest at the top.
    virtual int64_t conversationSortOrder() = 0;
};

class MFConversationCurrentVisibleMessageStrategy : public MFCurrentVisibleMessageStrategy {
public:
    // Held weakly; must not be null.
    explicit MFConversationCurrentVisibleMessageStrategy(const std::shared_ptr<MFConversationVisibleMessagesSource>& viewController);
    std::shared_ptr<MFConversationVisibleMessagesSource> viewController() const { return viewController_.lock(); }
    mail::MFMailMessageRef currentVisibleMessage() override;

private:
    std::weak_ptr<MFConversationVisibleMessagesSource> viewController_;
};

} // namespace tessel::quillon
