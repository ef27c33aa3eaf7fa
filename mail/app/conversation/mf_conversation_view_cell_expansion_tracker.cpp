/*
 * Decides whether a message is shown expanded, collapsed or undecided, combining the per-message
 * record with the collapse-read-messages preference, which is asked for at each query. The tracker
 * observes that preference's change notification from construction to destruction and passes the
 * current value to the delegate.
 */
#include "mail/app/conversation/mf_conversation_view_cell_expansion_tracker.h"

#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

MFConversationViewCellExpansionTracker::MFConversationViewCellExpansionTracker(
    MFConversationViewCellExpansionTrackerDelegate* delegate)
    : delegate_(delegate) {
    observer_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailApplicationDidChangeConversationViewCollapseReadMessagesNotification, nullptr, nullptr,
        [this](const gnd::GndNotification&) { _updateCollapsingAllowed(); });
}

MFConversationViewCellExpansionTracker::~MFConversationViewCellExpansionTracker() {
    // The observer block holds a bare this, so it must be unregistered before the tracker goes
    // away, or a later notification would call into a destroyed object.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(observer_);
}

bool MFConversationViewCellExpansionTracker::allowsCollapsing() { return MFCollapseReadConversationMessages(false); }

void MFConversationViewCellExpansionTracker::_updateCollapsingAllowed() {
    if (delegate_) delegate_->expansionTrackerDidChangeCollapsingAllowed(*this, allowsCollapsing());
}

int64_t MFConversationViewCellExpansionTracker::expansionStatusForCellWithMessageID(const std::string& messageID) const {
    // The setting overrides the record without clearing it, so recorded choices count again once
    // collapsing is allowed.
    if (!allowsCollapsing()) return MFConversationViewCellExpansionStatusExpanded;
    auto it = record_.find(messageID);
    if (it == record_.end()) return MFConversationViewCellExpansionStatusUndecided;
    return it->second ? MFConversationViewCellExpansionStatusExpanded : MFConversationViewCellExpansionStatusCollapsed;
}

} // namespace tessel::quillon
