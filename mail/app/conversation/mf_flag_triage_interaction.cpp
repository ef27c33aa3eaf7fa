/*
 * Provides the triage actions on messages and threads: read, flag, junk, mute and notify. Each one
 * derives its present state from the messages or conversation flags, and that state decides both
 * the wording and the direction of the change. Read, flag and junk go through _applyMarking, to
 * the list model or, without one, to the shared change manager. Mute and notify go to the
 * conversations library, after a confirmation sheet where one is needed. The thread variants at
 * the end build alert actions and hand the outcome to their handlers instead of marking anything
 * themselves.
 */
#include "mail/app/conversation/mf_flag_triage_interaction.h"

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    // A function-local static is built on first use, and the language makes that initialisation
    // thread-safe.
    static const log::Logger kLog("com.corvex.mail", "Triage");
    return kLog;
}

gnd::GndUserDefaults& defaults() { return gnd::GndUserDefaults::standardUserDefaults(); }

bool messageInJunk(const mail::MFMailMessageRef& message) {
    // A message that is not a library message, or has no mailbox, counts as not being in junk.
    auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
    auto mailbox = library ? library->mailbox() : nullptr;
    return mailbox && MailboxSourceTypeIsJunk(mailbox->type());
}

} // namespace

// ---- Alerts and the mute preference ----

std::shared_ptr<tv::TVAlertController> MFThreadAlerts::mutedThreadActionAlertControllerWithHandler(MuteHandler handler) {
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("MUTED_THREAD_ACTION_TITLE"), MFLocalizedString("MUTED_THREAD_ACTION_MESSAGE"),
        tv::TVAlertControllerStyle::ActionSheet);
    const std::pair<const char*, int64_t> choices[] = {
        {"MUTED_THREAD_ACTION_NO_NOTIFICATION", MFMutedThreadActionNoNotification},
        {"MUTED_THREAD_ACTION_MARK_AS_READ", MFMutedThreadActionMarkAsRead},
        {"MUTED_THREAD_ACTION_DELETE", MFMutedThreadActionDelete},
    };
    for (const auto& [key, number] : choices) {
        // Copied into a plain variable because C++17 does not let a lambda capture a structured
        // binding.
        const int64_t action = number;
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            MFLocalizedString(key), tv::TVAlertActionStyle::Default, [handler, action](tv::TVAlertAction&) {
                if (handler) handler(true, action);
            }));
    }
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel, [handler](tv::TVAlertAction&) {
            // The 0 merely fills the argument; the action number has a meaning only when the first
            // argument is true.
            if (handler) handler(false, 0);
        }));
    return sheet;
}

// Reports true for the confirming choice and false for cancel. The handler is copied into both
// actions, since they run after this function has returned.
std::shared_ptr<tv::TVAlertController> MFThreadAlerts::notifyMeConfirmationControllerWithHandler(NotifyHandler handler) {
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("NOTIFY_ME_CONFIRMATION_TITLE"), MFLocalizedString("NOTIFY_ME_CONFIRMATION_MESSAGE"),
        tv::TVAlertControllerStyle::ActionSheet);
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("NOTIFY_ME"), tv::TVAlertActionStyle::Default, [handler](tv::TVAlertAction&) {
            if (handler) handler(true);
        }));
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel, [handler](tv::TVAlertAction&) {
            if (handler) handler(false);
        }));
    return sheet;
}

// Stores the choice as a string, so the saved setting does not depend on the enum's numbers. An
// unknown number removes the setting, after which MFIsMutedThreadActionPreferenceSet reports that
// no choice has been made.
void MFSetMutedThreadActionPreference(int64_t action) {
    switch (action) {
    case MFMutedThreadActionNoNotification: defaults().setObjectForKey(std::string(MutedThreadActionNoNotification), MutedThreadActionKey); return;
    case MFMutedThreadActionMarkAsRead: defaults().setObjectForKey(std::string(MutedThreadActionMarkAsRead), MutedThreadActionKey); return;
    case MFMutedThreadActionDelete: defaults().setObjectForKey(std::string(MutedThreadActionDelete), MutedThreadActionKey); return;
    default:
        logger().fault("Unknown mute thread action");
        defaults().removeObjectForKey(MutedThreadActionKey);
    }
}

// Tests for presence alone; which string is stored is not looked at.
bool MFIsMutedThreadActionPreferenceSet() { return defaults().stringForKey(MutedThreadActionKey).has_value(); }

// ---- Flag-state interactions ----

uint32_t MFFlagChangeTriageInteraction::stateForMessages(const std::vector<MessageRef>& messages) {
    // Collects what at least one message lacks: 1 for read, 4 for flagged. A read, unflagged
    // message together with an unread, flagged one gives 5. Null messages are skipped, and an
    // empty list gives 0.
    uint32_t state = 0;
    for (const auto& message : messages) {
        if (!message) continue;
        const uint64_t flags = message->messageFlags();
        if (!(flags & mail::kMFMessageFlagRead)) state |= 1;
        if (!(flags & mail::kMFMessageFlagFlagged)) state |= 4;
    }
    return state;
}

// True when no message lacks the flag that messageStateFlag selects. One unread message among ten
// read ones therefore makes the read state false, and the action marks them all as read. An empty
// list gives true.
bool MFFlagChangeTriageInteraction::flagState() const {
    return (stateForMessages(messages()) & messageStateFlag()) == 0;
}

// Takes the same change in two forms: `mark` is the list model's method, `direct` the operation
// used when there is no list model. Callers must pass a pair that does the same thing.
void MFFlagChangeTriageInteraction::_applyMarking(void (MessageMiniMallOperations::*mark)(const std::vector<MessageRef>&),
                                                  const std::shared_ptr<MCSMessageOperation>& direct) {
    if (mall()) {
        ((*mall()).*mark)(messages());
        return;
    }
    // No list model (the conversation view alone): one change over the messages.
    MCSMessageSet set;
    // Messages that are not library messages drop out here, so the change may cover fewer messages
    // than were selected.
    for (const auto& message : messages()) {
        if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) set.insert(library);
    }
    // Returns before the shared manager is touched when there is nothing to change.
    if (set.empty() || !direct) return;
    auto manager = MailChangeManager::sharedChangeManager();
    manager->pause();
    manager->addChange(MailMessageChangeSet::initWithMessagesOperation(set, direct));
    manager->resume();
}

// Names what the action will do, which is the opposite of the present state. The short title, the
// icon and _performInteraction_Internal branch on the same flagState(), so they have to be kept in
// agreement.
std::string MFReadTriageInteraction::title() const {
    return _pluralizedTitleStringWithPrefix(flagState() ? "MARK_EMAIL_UNREAD" : "MARK_EMAIL_READ");
}

std::string MFReadTriageInteraction::shortTitle() const {
    return MFLocalizedString(flagState() ? "SWIPE_MARK_AS_UNREAD" : "SWIPE_MARK_AS_READ");
}

tv::TVColor MFReadTriageInteraction::color() const { return TVColorQuillon::mailInteractiveColor(); }

std::string MFReadTriageInteraction::_iconImageName() const {
    return flagState() ? "MFSwipeActionIconUnread" : "MFSwipeActionIconRead";
}

// The state is worked out again when the action runs, so the direction follows the messages as
// they are then. In the direct operation the first list holds the flags to set and the second
// those to clear.
void MFReadTriageInteraction::_performInteraction_Internal() {
    if (flagState())
        _applyMarking(&MessageMiniMallOperations::markMessagesAsNotViewed,
                      MCSFlagChange::initWithFlagsToSetFlagsToClear({}, {mail::MessageIsRead}));
    else
        _applyMarking(&MessageMiniMallOperations::markMessagesAsViewed,
                      MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {}));
    // The feature number has to be set before the report is submitted; each kind of action in this
    // code sets its own.
    setFeature(1);
    submitQRMMailFeatureEngagementReport();
}

std::string MFFlagTriageInteraction::title() const {
    return _pluralizedTitleStringWithPrefix(flagState() ? "MARK_EMAIL_UNFLAGGED" : "MARK_EMAIL_FLAGGED");
}

std::string MFFlagTriageInteraction::shortTitle() const { return MFLocalizedString(flagState() ? "SWIPE_UNFLAG" : "SWIPE_FLAG"); }

tv::TVColor MFFlagTriageInteraction::color() const { return TVColorQuillon::mailFlaggedColor(); }

std::string MFFlagTriageInteraction::_iconImageName() const {
    return flagState() ? "MFSwipeActionIconUnflag" : "MFSwipeActionIconFlag";
}

// Works like the read action, with the flagged bit in place of the read one.
void MFFlagTriageInteraction::_performInteraction_Internal() {
    if (flagState())
        _applyMarking(&MessageMiniMallOperations::markMessagesAsNotFlagged,
                      MCSFlagChange::initWithFlagsToSetFlagsToClear({}, {mail::MessageIsFlagged}));
    else
        _applyMarking(&MessageMiniMallOperations::markMessagesAsFlagged,
                      MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsFlagged}, {}));
    setFeature(0);
    submitQRMMailFeatureEngagementReport();
}

// Unlike the flag rule above, one message in junk is enough: with one of three in a junk mailbox
// the action offers "not junk" for all three. The empty case is spelled out because the loop alone
// would give false, where the flag rule gives true.
bool MFJunkTriageInteraction::flagState() const {
    if (messages().empty()) return true;
    for (const auto& message : messages()) {
        if (messageInJunk(message)) return true;
    }
    return false;
}

std::string MFJunkTriageInteraction::title() const {
    return _pluralizedTitleStringWithPrefix(flagState() ? "MARK_EMAIL_NOT_JUNK" : "MARK_EMAIL_JUNK");
}

std::string MFJunkTriageInteraction::shortTitle() const { return MFLocalizedString(flagState() ? "SWIPE_NOT_JUNK" : "SWIPE_JUNK"); }

tv::TVColor MFJunkTriageInteraction::color() const { return TVColorQuillon::mailFlaggedColor(); }

void MFJunkTriageInteraction::_performInteraction_Internal() {
    if (flagState()) _applyMarking(&MessageMiniMallOperations::markMessagesAsNotJunk, MCSNotJunk::init());
    else _applyMarking(&MessageMiniMallOperations::markMessagesAsJunk, MCSJunk::init());
    setFeature(2);
    submitQRMMailFeatureEngagementReport();
}

// ---- Conversation interactions ----

tv::TVColor MFConversationFlagTriageInteraction::color() const { return TVColorQuillon::mailInteractiveColor(); }

// Muting is not offered for a conversation that is set to notify, so notifying has to be stopped
// first.
bool MFMuteTriageInteraction::isPermitted() const {
    return letteraid::mf_isFeatureEnabled(kMFFeatureConversationMuting) && !(conversationFlags() & kMFConversationNotify);
}

std::string MFMuteTriageInteraction::title() const { return MFLocalizedString(flagState() ? "UNMUTE" : "MUTE"); }

void MFMuteTriageInteraction::_performInteraction_Internal() {
    if (!referenceMessage_) return;
    // Passes the opposite of the present state, so the same call both mutes and unmutes.
    MFConversationsLibrary::defaultInstance()->markConversationContainingMessageMute(*referenceMessage_, !flagState());
}

// Unmuting, or muting once a preference is stored, happens at once. Otherwise the sheet asks what
// muting should do, and the completion runs when it is answered.
void MFMuteTriageInteraction::performInteractionWithCompletion(Completion completion) {
    if (flagState() || _isPreferenceForMuteActionSet()) {
        _performInteraction_Internal();
        if (completion) completion(*this, true);
        return;
    }
    // The handler holds a strong reference, so the interaction lives until the sheet is answered.
    // shared_from_this requires that a shared_ptr already owns the object.
    auto self = std::static_pointer_cast<MFMuteTriageInteraction>(shared_from_this());
    _presentConfirmationSheet(MFThreadAlerts::mutedThreadActionAlertControllerWithHandler(
        [self, completion](bool confirmed, int64_t action) {
            // Cancelling changes neither the conversation nor the preference, and the completion
            // receives false.
            if (confirmed) {
                self->_performInteraction_Internal();
                self->_setPreferenceForAction(action);
            }
            if (completion) completion(*self, confirmed);
        }));
}

std::string MFNotifyTriageInteraction::title() const {
    return MFLocalizedString(flagState() ? "NOTIFY_ME_STOP" : "NOTIFY_ME_ELLIPSIS");
}

void MFNotifyTriageInteraction::_performInteraction_Internal() {
    // Without a reference message neither the conversation is marked nor a report submitted.
    if (!referenceMessage_) return;
    MFConversationsLibrary::defaultInstance()->markConversationContainingMessageNotify(*referenceMessage_, !flagState());
    setFeature(3);
    submitQRMMailFeatureEngagementReport();
}

// Stopping happens at once, but starting asks each time, as no preference is kept for it.
void MFNotifyTriageInteraction::performInteractionWithCompletion(Completion completion) {
    if (flagState()) {
        _performInteraction_Internal();
        if (completion) completion(*this, true);
        return;
    }
    auto self = std::static_pointer_cast<MFNotifyTriageInteraction>(shared_from_this());
    _presentConfirmationSheet(MFThreadAlerts::notifyMeConfirmationControllerWithHandler([self, completion](bool confirmed) {
        if (confirmed) self->_performInteraction_Internal();
        if (completion) completion(*self, confirmed);
    }));
}

// ---- Thread interactions ----

tv::TVAlertActionPtr MFMuteThreadInteraction::alertActionForMessage(const mail::MFMailMessageRef& message) {
    // A null message is treated as having no conversation flags, so the action offered for it is
    // to mute.
    const uint64_t flags = message ? message->conversationFlags() : 0;
    // Returns null when the thread is set to notify; the caller must then leave the action out.
    if (flags & kMFConversationNotify) return nullptr;
    // Fixed when the action is built and captured by the handler, so a tap does what the title
    // says even if the flags have changed since.
    const bool mutes = !(flags & kMFConversationMute);
    auto self = shared_from_this();
    return tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString(mutes ? "MUTE" : "UNMUTE"), tv::TVAlertActionStyle::Default, [self, mutes](tv::TVAlertAction&) {
            if (self->preInteractionHandler) self->preInteractionHandler();
            // The preference, in contrast, is looked up at the moment of the tap.
            if (mutes && !self->_isPreferenceForMuteActionSet()) {
                auto alert = MFThreadAlerts::mutedThreadActionAlertControllerWithHandler([self](bool confirmed, int64_t action) {
                    // On cancel the pre-interaction handler has run but the post-interaction
                    // handler does not, so callers cannot count on the two coming in pairs.
                    if (!confirmed) return;
                    // Stored before the post-interaction handler runs, so the handler can already
                    // read the choice.
                    self->_setPreferenceForAction(action);
                    if (self->postInteractionHandler) self->postInteractionHandler(true);
                });
                if (self->alertPresentationHandler) self->alertPresentationHandler(alert);
                return;
            }
            // Reached when unmuting, which passes false, or when muting with a stored preference,
            // which passes true.
            if (self->postInteractionHandler) self->postInteractionHandler(mutes);
        });
}

// The counterpart of the mute action: it returns null for a muted thread, so at most one of the
// two turns its setting on while the other is active.
tv::TVAlertActionPtr MFNotifyThreadInteraction::alertActionForMessage(const mail::MFMailMessageRef& message) {
    const uint64_t flags = message ? message->conversationFlags() : 0;
    if (flags & kMFConversationMute) return nullptr;
    const bool notifies = !(flags & kMFConversationNotify);
    auto self = shared_from_this();
    return tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString(notifies ? "NOTIFY_ME_ELLIPSIS" : "NOTIFY_ME_STOP"), tv::TVAlertActionStyle::Default,
        [self, notifies](tv::TVAlertAction&) {
            if (self->preInteractionHandler) self->preInteractionHandler();
            // Starting to notify goes through the sheet on each tap, and cancelling it ends the
            // action without a call to the post-interaction handler.
            if (notifies) {
                auto alert = MFThreadAlerts::notifyMeConfirmationControllerWithHandler([self](bool confirmed) {
                    if (confirmed && self->postInteractionHandler) self->postInteractionHandler(true);
                });
                if (self->alertPresentationHandler) self->alertPresentationHandler(alert);
                return;
            }
            if (self->postInteractionHandler) self->postInteractionHandler(false);
        });
}

} // namespace tessel::quillon
