// MFConversationViewCellExpansionTracker: which messages of the shown
// conversation the user expanded or collapsed, by message id, and whether
// collapsing is allowed at all (the collapse-read-messages setting; without
// it every message is expanded). Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tessel::quillon {

class MFConversationViewCellExpansionTracker;

class MFConversationViewCellExpansionTrackerDelegate {
public:
    virtual ~MFConversationViewCellExpansionTrackerDelegate() = default;
    virtual void expansionTrackerDidChangeCollapsingAllowed(MFConversationViewCellExpansionTracker& tracker,
                                                            bool allowed) = 0;
};

// Expansion status of a message.
inline constexpr int64_t MFConversationViewCellExpansionStatusUndecided = 0;
inline constexpr int64_t MFConversationViewCellExpansionStatusCollapsed = 1;
inline constexpr int64_t MFConversationViewCellExpansionStatusExpanded = 2;

class MFConversationViewCellExpansionTracker {
public:
    // The delegate is kept weakly (it may be null).
    explicit MFConversationViewCellExpansionTracker(MFConversationViewCellExpansionTrackerDelegate* delegate);
    ~MFConversationViewCellExpansionTracker();
    MFConversationViewCellExpansionTracker(const MFConversationViewCellExpansionTracker&) = delete;
    MFConversationViewCellExpansionTracker& operator=(const MFConversationViewCellExpansionTracker&) = delete;

    static bool allowsCollapsing();
    int64_t expansionStatusForCellWithMessageID(const std::string& messageID) const;
    void setMessageWithIDExpanded(const std::string& messageID, bool expanded) { record_[messageID] = expanded; }
    void resetRecord() { record_.clear(); }

    MFConversationViewCellExpansionTrackerDelegate* delegate() const { return delegate_; }
    void setDelegate(MFConversationViewCellExpansionTrackerDelegate* d) { delegate_ = d; }
    const std::map<std::string, bool>& expansionRecord() const { return record_; }
    void _updateCollapsingAllowed();

private:
    MFConversationViewCellExpansionTrackerDelegate* delegate_;
    std::map<std::string, bool> record_;
    uint64_t observer_ = 0;
};

} // namespace tessel::quillon
