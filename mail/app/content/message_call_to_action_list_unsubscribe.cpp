/*
 * Offers to leave a mailing list and carries out the user's choice. The suggestion is kept as the
 * base class's context. The alert's default button leads to confirm, which queues the unsubscribe
 * message and then marks the suggestion accepted, while ignore marks it ignored and sends nothing.
 * Both end by setting the completed flag and then reporting.
 */
#include "mail/app/content/message_call_to_action_list_unsubscribe.h"

#include "mail/app/content/message_call_to_action_texts.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {

std::shared_ptr<MessageCallToActionListUnsubscribe>
MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(
    const prim::Ref<compose::MFListUnsubscribeSuggestion>& suggestion) {
    // The constructor does not test its argument, so a null suggestion is turned away here and the
    // caller gets null.
    if (!suggestion) return nullptr;
    return std::make_shared<MessageCallToActionListUnsubscribe>(suggestion);
}

MessageCallToActionListUnsubscribe::MessageCallToActionListUnsubscribe(
    prim::Ref<compose::MFListUnsubscribeSuggestion> suggestion)
    : MessageCallToAction(kMessageCallToActionCategoryListUnsubscribe, std::move(suggestion)) {}

prim::Ref<compose::MFListUnsubscribeSuggestion> MessageCallToActionListUnsubscribe::listUnsubscribeSuggestion() const {
    return prim::cast<compose::MFListUnsubscribeSuggestion>(context());
}

std::optional<std::string> MessageCallToActionListUnsubscribe::mixedBundleIdentifier() const {
    return std::string(kMFQuillonBundleIdentifier);
}

std::optional<std::string> MessageCallToActionListUnsubscribe::title() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_UNSUBSCRIBE_EXPLAINATION_SUBTITLE");
}

std::optional<std::string> MessageCallToActionListUnsubscribe::primaryActionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_UNSUBSCRIBE_FROM_LIST");
}

std::optional<std::string> MessageCallToActionListUnsubscribe::secondaryActionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_UNSUBSCRIBE_DISMISS");
}

std::shared_ptr<tv::TVViewController> MessageCallToActionListUnsubscribe::confirmationViewController() {
    auto suggestion = listUnsubscribeSuggestion();
    // Without a suggestion the alert is still built, with an empty sender put into its message.
    const std::string sender = suggestion ? compose::MFListUnsubscribeMessageGenerator::senderForSuggestion(*suggestion)
                                          : std::string();
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MessageCallToActionLocalized("ALERT_UNSUBSCRIBE_TITLE"),
        MessageCallToActionFormat(MessageCallToActionLocalized("ALERT_UNSUBSCRIBE_MESSAGE %@"), {sender}),
        tv::TVAlertControllerStyle::Alert);
    // Cancel is given no handler, so leaving the alert this way neither confirms nor ignores the
    // offer.
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MessageCallToActionLocalized("CANCEL"),
                                                                   tv::TVAlertActionStyle::Cancel));
    // The alert must not keep the call to action alive.
    std::weak_ptr<MessageCallToAction> weak = shared_from_this();
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MessageCallToActionLocalized("ALERT_UNSUBSCRIBE_CONFIRM"), tv::TVAlertActionStyle::Default,
        [weak](tv::TVAlertAction&) {
            // If the call to action is gone by the time of the tap, the lock fails and nothing
            // happens. Otherwise the locked pointer keeps it alive until confirm returns.
            if (auto me = weak.lock()) me->confirm();
        }));
    return alert;
}

void MessageCallToActionListUnsubscribe::confirm() {
    if (auto suggestion = listUnsubscribeSuggestion()) {
        auto delivery = compose::MFListUnsubscribeMessageGenerator::deliveryForSuggestion(*suggestion);
        auto queue = MFDeliveryQueue::sharedDeliveryQueue();
        // The message must be in the queue before processQueue runs, or that run would not find
        // it.
        queue->append(delivery.message);
        queue->processQueue();
        compose::MFListUnsubscribeDetector().acceptSuggestion(suggestion);
    }
    // The flag is set before the report, so whatever the report reaches already sees the action as
    // completed. This happens even when there was no suggestion to send.
    setPrimaryActionCompleted(true);
    reportConfirmed();
}

void MessageCallToActionListUnsubscribe::ignore() {
    compose::MFListUnsubscribeDetector().ignoreSuggestion(listUnsubscribeSuggestion());
    setPrimaryActionCompleted(true);
    reportIgnored();
}

} // namespace tessel::quillon
