/*
 * Takes the message being read, from the strategy or a direct call, and writes it into the
 * provider's user activity. A change of message refreshes the activity in three parts, search
 * attributes, continuation data and title, and then makes it current. Each part also handles
 * having no message, by withdrawing eligibility and clearing the title.
 */
#include "mail/app/conversation/mf_conversation_relaytask_coordinator.h"

#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/model/mf_user_activity_keys.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

MFConversationRelaytaskCoordinator::MFConversationRelaytaskCoordinator(
    const std::shared_ptr<MFUserActivityProvider>& provider, std::shared_ptr<MFCurrentVisibleMessageStrategy> strategy)
    : provider_(provider), strategy_(std::move(strategy)) {}

void MFConversationRelaytaskCoordinator::updateRelaytaskMessageBasedOnMessageVisibility() {
    if (!strategy_) return;
    // When the strategy finds nothing, the message offered last stays, so a moment with no visible
    // cell does not withdraw it.
    if (auto message = strategy_->currentVisibleMessage()) setRelaytaskMessage(message);
}

namespace {
// The same message: one object, or the same stored message read twice.
bool sameMessage(const mail::MFMailMessageRef& a, const mail::MFMailMessageRef& b) {
    if (a == b) return true;
    auto la = std::dynamic_pointer_cast<mail::MFLibraryMessage>(a);
    auto lb = std::dynamic_pointer_cast<mail::MFLibraryMessage>(b);
    // The ID is compared together with its library, since equal numbers in two libraries are
    // different messages. Messages that are not library messages match only as the same object.
    return la && lb && la->libraryID() == lb->libraryID() && la->library() == lb->library();
}
} // namespace

void MFConversationRelaytaskCoordinator::setRelaytaskMessage(const mail::MFMailMessageRef& message) {
    if (sameMessage(message_, message)) return;
    message_ = message;
    // The activity is filled in before it becomes current, so that the system does not pick up the
    // previous message's data.
    updateUserActivityState();
    if (auto provider = provider_.lock())
        if (auto activity = provider->userActivity()) activity->becomeCurrent();
}

tv::TVUserActivityPtr MFConversationRelaytaskCoordinator::createUserActivity_() {
    return tv::TVUserActivity::initWithActivityType(MFMailActivityRelaytaskTypeDisplayMessage);
}

void MFConversationRelaytaskCoordinator::updateUserActivityWithSearchableItemAttributeSetForMessage_(
    tv::TVUserActivity& activity, const mail::MFMailMessage* message) {
    auto set = indexfeed::IFSearchableItemAttributeSet::initWithItemContentType(activity.activityType());
    // Search ties the activity to an indexed item through the message ID; a message without one is
    // not offered.
    if (message && !message->messageID().empty()) {
        set->setRelatedUniqueIdentifier(message->messageID());
        activity.eligibleForSearch = true;
        activity.contentAttributeSet = set;
    } else {
        activity.eligibleForSearch = false;
        // Clears the attributes of the message shown before, because the same activity object is
        // reused.
        activity.contentAttributeSet = nullptr;
    }
}

void MFConversationRelaytaskCoordinator::updateUserActivityWithRelaytaskAvailabilityForMessage_(
    tv::TVUserActivity& activity, const mail::MFMailMessage* message) {
    const bool supported = message && mf_accountSupportsDisplayMessageRelaytask(*message);
    const auto url = message ? MessageAddressScanner::globalMessageURL(*message) : std::nullopt;
    // Continuing needs a URL that another device can resolve and contents present here.
    if (message && url && mf_messageContentsAvailableLocally(*message)) {
        auto info = prim::Dictionary::make();
        info->set(MFMailActivityRelaytaskTypeKey, prim::String::make(MFMailActivityRelaytaskTypeDisplayMessage));
        info->set(MFMailActivityRelaytaskDisplayKeyMessageURL, prim::String::make(*url));
        activity.userInfo = info;
        // May still be false with the user info filled in: a message of a local account gets its
        // URL but is not offered.
        activity.eligibleForHandoff = supported;
    } else {
        // The user info stays as it was: without it nothing can be continued.
        activity.eligibleForHandoff = false;
    }
}

void MFConversationRelaytaskCoordinator::updateUserActivityState() {
    auto provider = provider_.lock();
    tv::TVUserActivityPtr activity = provider ? provider->userActivity() : nullptr;
    // An activity the provider already has is updated in place; a new one is made only when there
    // is none.
    if (!activity) activity = createUserActivity_();
    const mail::MFMailMessage* message = message_.get();
    updateUserActivityWithSearchableItemAttributeSetForMessage_(*activity, message);
    updateUserActivityWithRelaytaskAvailabilityForMessage_(*activity, message);
    activity->title = message ? message->subject() : std::string();
    // Hands a newly made activity to its owner; without a provider it is dropped when this method
    // returns.
    if (provider) provider->setUserActivity(activity);
    activity->eligibleForPrediction = false;
}

bool mf_accountSupportsDisplayMessageRelaytask(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    // A message outside any mailbox has no account to look up, so it counts as unsupported.
    if (!mailbox) return false;
    auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    return account && !account->isLocalAccount();
}

// Judged by the message data being non-empty.
bool mf_messageContentsAvailableLocally(const mail::MFMailMessage& message) { return !message.messageData().empty(); }

} // namespace tessel::quillon
