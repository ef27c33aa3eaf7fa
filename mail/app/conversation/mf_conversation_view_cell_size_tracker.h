// MFConversationViewCellSizeTracker: how tall each expanded message turned
// out to be, by message id, and the size a cell is shown at. Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_geometry.h"

namespace tessel::quillon {

class MFConversationViewCellSizeTracker;

// The conversation view.
class MFConversationViewCellSizeTrackerDelegate {
public:
    virtual ~MFConversationViewCellSizeTrackerDelegate() = default;
    virtual tv::TVSize defaultCellSizeForTracker(MFConversationViewCellSizeTracker& tracker) = 0;
    virtual bool isDisplayingSingleMessageForTracker(MFConversationViewCellSizeTracker& tracker) = 0;
    virtual tv::TVPoint initialScrollOffsetForTracker(MFConversationViewCellSizeTracker& tracker) = 0;
    // The height of the collection view's frame.
    virtual double collectionViewFrameHeightForTracker(MFConversationViewCellSizeTracker& tracker) = 0;
};

class MFConversationViewCellSizeTracker {
public:
    // Not retained.
    void setDelegate(MFConversationViewCellSizeTrackerDelegate* d) { delegate_ = d; }
    MFConversationViewCellSizeTrackerDelegate* delegate() const { return delegate_; }

    void setIntrinsicSizeForCellWithMessageID(tv::TVSize size, const std::string& messageID) { sizes_[messageID] = size; }
    // (0, 0) when none is stored.
    tv::TVSize intrinsicSizeForCellWithMessageID(const std::string& messageID) const;
    // In the same order; the default cell size for ids without one.
    std::vector<tv::TVSize> intrinsicSizesForCellsWithMessageIDs(const std::vector<std::string>& messageIDs) const;
    void resetAllCellSizes() { sizes_.clear(); }
    void resetCellSizesForCellsWithMessageIDs(const std::vector<std::string>& messageIDs);
    // The default width; the stored height or the default one; a single
    // message fills at least the screen below the initial scroll offset.
    tv::TVSize displaySizeForCellWithMessageID(const std::string& messageID) const;
    const std::map<std::string, tv::TVSize>& intrinsicCellSizes() const { return sizes_; }

private:
    tv::TVSize defaultSize_() const;
    std::map<std::string, tv::TVSize> sizes_;
    MFConversationViewCellSizeTrackerDelegate* delegate_ = nullptr;
};

} // namespace tessel::quillon
