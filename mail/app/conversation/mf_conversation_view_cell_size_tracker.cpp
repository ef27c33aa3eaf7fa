/*
 * Keeps measured cell sizes by message id and turns them into the size to show. Stored sizes are
 * combined at query time with values asked of the delegate, so a changed default or frame height
 * takes effect without touching the map. With no delegate the default size is (0, 0).
 */
#include "mail/app/conversation/mf_conversation_view_cell_size_tracker.h"

#include <algorithm>

namespace tessel::quillon {

tv::TVSize MFConversationViewCellSizeTracker::defaultSize_() const {
    auto* self = const_cast<MFConversationViewCellSizeTracker*>(this);
    return delegate_ ? delegate_->defaultCellSizeForTracker(*self) : tv::TVSize{0, 0};
}

tv::TVSize MFConversationViewCellSizeTracker::intrinsicSizeForCellWithMessageID(const std::string& messageID) const {
    auto it = sizes_.find(messageID);
    return it == sizes_.end() ? tv::TVSize{0, 0} : it->second;
}

std::vector<tv::TVSize> MFConversationViewCellSizeTracker::intrinsicSizesForCellsWithMessageIDs(
    const std::vector<std::string>& messageIDs) const {
    std::vector<tv::TVSize> out;
    out.reserve(messageIDs.size());
    for (const auto& id : messageIDs) {
        auto it = sizes_.find(id);
        // An unknown id gets the default here, whereas the single lookup above returns (0, 0),
        // which displaySizeForCellWithMessageID reads as "none stored".
        out.push_back(it == sizes_.end() ? defaultSize_() : it->second);
    }
    return out;
}

void MFConversationViewCellSizeTracker::resetCellSizesForCellsWithMessageIDs(const std::vector<std::string>& messageIDs) {
    for (const auto& id : messageIDs) sizes_.erase(id);
}

tv::TVSize MFConversationViewCellSizeTracker::displaySizeForCellWithMessageID(const std::string& messageID) const {
    const tv::TVSize def = defaultSize_();
    const tv::TVSize stored = intrinsicSizeForCellWithMessageID(messageID);
    const bool none = stored.width == 0 && stored.height == 0;
    double height = none ? def.height : stored.height;
    auto* self = const_cast<MFConversationViewCellSizeTracker*>(this);
    if (delegate_ && delegate_->isDisplayingSingleMessageForTracker(*self)) {
        height = std::max(height, def.height);
        // With a stored height of 300, a default of 200, an initial offset of 64 and a frame
        // height of 600, the result is max(300, 200, 664) = 664.
        height = std::max(height, delegate_->initialScrollOffsetForTracker(*self).y +
                                      delegate_->collectionViewFrameHeightForTracker(*self));
    }
    // The stored width is ignored.
    return {def.width, height};
}

} // namespace tessel::quillon
