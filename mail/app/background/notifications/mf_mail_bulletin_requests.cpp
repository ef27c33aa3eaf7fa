/*
 * Turns a message's record into the notification request given to the hub, and carries out the
 * action a user later picks on that notification. The two halves are tied together by what the
 * request carries: the message reference in its context finds the messages again, and the action
 * identifier, a fixed prefix plus a key, is parsed back into the action's number. The account and
 * the right-swipe preference decide which two actions are offered. A chosen action becomes a
 * change set that goes through the shared change manager.
 */
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"

#include <map>

#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_triage_action.h"
#include "mail/app/model/unread_counts.h"
#include "mail/app/background/message_url.h"
#include "platform/foundation/gnd_url.h"
#include "platform/log/log.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace nh = noticehub;

namespace {
const log::Logger& logger() { return MFBulletinsLog(); }

// These numbers are passed to and compared with those of MFTriageActionUtilities, so they must
// agree with its numbering.
constexpr uint64_t kActionRead = 2;
constexpr uint64_t kActionFlag = 3;
constexpr uint64_t kActionTrash = 5;
constexpr uint64_t kActionArchive = 6;
// A right-swipe choice that stands for whichever of trash and archive the account does not use
// first; it is replaced before an action is built.
constexpr uint64_t kActionAlternateDestructive = 13;

// Actions a notification can carry; any other becomes read.
const std::vector<uint64_t>& supportedActions() {
    static const std::vector<uint64_t> kSupported{kActionTrash, kActionArchive, kActionFlag, kActionRead};
    return kSupported;
}

// The word becomes part of a localization key, so it must match the keys in the string table and
// is not itself shown.
const char* titleWord(uint64_t action) {
    switch (action) {
    case kActionFlag: return "FLAG";
    case kActionArchive: return "ARCHIVE";
    case kActionTrash: return "TRASH";
    default: return "READ";
    }
}

// Names one image per text size category, the category coming first, as in
// "<category>-BulletinAccessoryStar".
nh::NHAccessoryIcon iconNamed(const std::string& suffix) {
    nh::NHAccessoryIcon icon;
    for (const char* category : nh::kNHTextSizeCategories)
        icon.imagesByTextSizeCategory[category] = nh::NHImage{std::string(category) + "-" + suffix};
    return icon;
}

std::string describeActions(const std::vector<nh::NHAction>& actions) {
    std::string out = "(";
    for (size_t i = 0; i < actions.size(); ++i) out += (i ? ", " : "") + actions[i].identifier;
    return out + ")";
}

std::string describeResponse(const nh::NHActionResponse& r) {
    return "<NHActionResponse type " + std::to_string(r.actionType) + " action '" + r.actionID + "' record '" +
           r.bulletinRecordID + "' context " + (r.context ? r.context->description() : std::string("none")) + ">";
}
} // namespace

std::optional<nh::NHColor> mf_NHColor(const tv::TVColor& color) {
    return nh::NHColor{color.red, color.green, color.blue, color.alpha};
}

MFMailBulletinRequests::MFMailBulletinRequests() : MFMailBulletinRequests(Environment{}) {}

MFMailBulletinRequests::MFMailBulletinRequests(Environment environment) : environment_(std::move(environment)) {
    // These two callbacks get defaults because they are called later without a test; the remaining
    // ones are tested where they are used.
    if (!environment_.rightSwipeAction) environment_.rightSwipeAction = [] { return MFRightSwipeAction(true); };
    if (!environment_.library) environment_.library = [] { return mail::MFMailMessageLibrary::defaultInstance(); };
}

std::optional<nh::NHAccessoryIcon> MFMailBulletinRequests::accessoryIconForSectionSubtype(int64_t subtype) {
    // Built once, on the first call. Each caller receives a copy, and a subtype not listed has no
    // icon.
    static const std::map<int64_t, nh::NHAccessoryIcon> kIcons{
        {kMFMailSectionSubtypeVIP, iconNamed("BulletinAccessoryStar")},
        {kMFMailSectionSubtypeThreadNotify, iconNamed("BulletinAccessoryBell")},
    };
    auto it = kIcons.find(subtype);
    if (it == kIcons.end()) return std::nullopt;
    return it->second;
}

std::string MFMailBulletinRequests::_bulletinActionIdentifierForSwipeAction(uint64_t swipeAction) {
    // An action without a key yields the bare prefix.
    return std::string(kMFMailBulletinActionPrefix) + MFTriageActionUtilities::actionKeyForTriageAction(swipeAction).value_or("");
}

uint64_t MFMailBulletinRequests::_swipeActionForBulletinActionIdentifier(const std::string& identifier) {
    const std::string prefix = kMFMailBulletinActionPrefix;
    // An identifier that is shorter than the prefix or does not start with it gives 0, which the
    // response handler treats as an unknown action. This is the inverse of the method above, so
    // both must use the same prefix.
    if (identifier.compare(0, prefix.size(), prefix) != 0) return 0;
    return MFTriageActionUtilities::triageActionForActionKey(identifier.substr(prefix.size()));
}

nh::NHAction MFMailBulletinRequests::_bulletinActionForSwipeActionInAlert(uint64_t swipeAction, bool inAlert) {
    const auto& supported = supportedActions();
    // Replaced before anything is derived from it, so title, colour and identifier all describe
    // the same action. An unsupported number in an alert gives the key NOTIFICATION_READ_ALERT and
    // an identifier that is later carried out as read.
    if (std::find(supported.begin(), supported.end(), swipeAction) == supported.end()) swipeAction = kActionRead;
    const std::string word = titleWord(swipeAction);
    const std::string key = "NOTIFICATION_" + word + (inAlert ? "_ALERT" : "");

    nh::NHAppearance appearance;
    appearance.title = MFMailBulletinLocalized(key);
    appearance.titleColor = nh::NHColor{1.0, 1.0, 1.0, 1.0};
    if (auto colour = MFTriageActionUtilities::defaultColorForTriageAction(swipeAction)) appearance.fillColor = mf_NHColor(*colour);
    appearance.style = swipeAction == kActionTrash ? 1 : 0;

    nh::NHAction action;
    action.identifier = _bulletinActionIdentifierForSwipeAction(swipeAction);
    // Destructive actions ask for authentication, so they cannot be run from a locked device
    // without it.
    action.authenticationRequired = MFTriageActionUtilities::isActionDestructive(swipeAction);
    action.activationMode = 1;
    action.appearance = std::move(appearance);
    return action;
}

std::pair<uint64_t, uint64_t> MFMailBulletinRequests::supplementaryTriageActionsForAccount(
    const mail::MailAccountRef& account) const {
    // A missing account counts as one that does not archive, so its primary action is trash.
    const bool archives = account && account->shouldArchiveByDefault();
    const uint64_t primary = archives ? kActionArchive : kActionTrash;
    uint64_t secondary = MFTriageActionUtilities::triageActionForActionKey(environment_.rightSwipeAction());
    // The alternate is the opposite of the primary: an archiving account gets {archive, trash},
    // any other {trash, archive}. Other preferences pass through as they are, and one that a
    // notification cannot carry becomes read when the action is built.
    if (secondary == kActionAlternateDestructive) secondary = archives ? kActionTrash : kActionArchive;
    return {primary, secondary};
}

nh::NHBulletinRequest MFMailBulletinRequests::bulletinRequestForMessageInfo(const MFBulletinRequestFields& record) const {
    nh::NHBulletinRequest request;
    // The message reference must stay in the context: handleBulletinActionResponse finds the
    // messages by it, and the cleared info records single dismissals under it.
    request.setContextValue(MFMailBulletinContextAccountReference, record.accountReference);
    request.setContextValue(MFMailBulletinContextMessageReference, record.messageReference);

    request.recordID = record.localMessageReference;
    request.publisherBulletinID = record.globalMessageReference;
    request.dismissalID = record.globalMessageReference;
    request.sectionID = environment_.sectionIdentifier;

    request.alertSuppressionContexts = std::set<std::string>(record.suppressionContext.begin(), record.suppressionContext.end());
    request.showsUnreadIndicator = true;
    request.usesExternalSync =
        environment_.usingExternalSyncForAccountWithID && environment_.usingExternalSyncForAccountWithID(record.accountReference);
    request.categoryID = kMFMailBulletinCategoryIdentifier;
    request.sectionSubtype = record.sectionSubtype;
    request.accessoryIcon = accessoryIconForSectionSubtype(record.sectionSubtype);
    if (!record.subsectionIDs.empty()) request.subsectionIDs = record.subsectionIDs;

    request.title = record.title;
    request.subtitle = record.subject;
    request.date = record.dateReceived;

    // Three cases: summary text is shown as the message; an empty summary, or a missing one with
    // no loading wanted, shows the "NO_SUMMARY" text; a missing one with loading wanted marks the
    // request as loading and sets no message.
    const bool hasSummaryText = record.messageBodySummary && !record.messageBodySummary->empty();
    if (hasSummaryText) {
        request.message = *record.messageBodySummary;
    } else if (record.messageBodySummary || !record.showLoading) {
        request.message = MFMailBulletinLocalized("NO_SUMMARY");
    } else {
        request.loading = true;
    }
    request.defaultAction = nh::NHAction::launchAction(record.messageReference);
    // Without summary text the modal alert gets content of its own, made of title and subject, so
    // the placeholder does not appear there.
    if (!hasSummaryText) request.modalAlertContent = nh::NHContent{request.title, "", request.subtitle};

    prim::Ref<prim::Dictionary> bangleFlags;
    if (environment_.bangleBulletinFlags) bangleFlags = environment_.bangleBulletinFlags(record);
    // The key is set in every case, with an empty dictionary when there are no flags.
    request.setContextValue(MFMailBulletinContextBangleFlags, bangleFlags ? bangleFlags : prim::Dictionary::make());
    if (record.messageIDHash) request.setContextValue(MFMailBulletinContextMessageIdHash, *record.messageIDHash);

    // Both layouts carry the same two actions in the same order; only the titles differ, the
    // default layout using the alert wording.
    const auto [primary, secondary] = supplementaryTriageActionsForAccount(record.account);
    request.setSupplementaryActionsForLayout(
        {_bulletinActionForSwipeActionInAlert(primary, false), _bulletinActionForSwipeActionInAlert(secondary, false)},
        nh::kNHActionLayoutMinimal);
    request.setSupplementaryActionsForLayout(
        {_bulletinActionForSwipeActionInAlert(primary, true), _bulletinActionForSwipeActionInAlert(secondary, true)},
        nh::kNHActionLayoutDefault);

    // People are left unset when no plain address can be taken from the sender.
    if (auto address = mail::mf_uncommentedAddress(record.senderCommentedAddress); address && !address->empty())
        request.peopleIDs = {*address};
    request.threadID = record.coalesceThreadID;
    request.summaryArgument = record.coalesceThreadID;

    logger().info("#Bulletins Created NHBulletinRequest: %@ with actions: %@", request.recordID,
                  describeActions(request.supplementaryActionsByLayout[nh::kNHActionLayoutDefault]));
    return request;
}

// Returns true only once a change has been handed to the change manager. Another action type, a
// missing or unusable reference, no matching message, an unknown action or a missing store all
// return false with nothing changed.
bool MFMailBulletinRequests::handleBulletinActionResponse(const nh::NHActionResponse& response) {
    if (response.actionType != nh::kNHActionTypeSupplementary) return false;
    if (!response.context) return false;
    auto reference = response.context->getString(MFMailBulletinContextMessageReference);
    if (!reference) return false;
    auto url = gnd::GndURL::URLWithString(*reference);
    if (!url) return false;

    auto library = environment_.library();
    auto criterion = mf_messageCriterion(*url);
    std::vector<mail::MFLibraryMessageRef> messages;
    if (library && criterion) messages = library->messagesMatchingCriterionOptions(criterion.get(), kMFMailBulletinActionMessageOptions);
    if (messages.empty()) {
        logger().error("#Bulletins Recieved NHActionResponse for unknown messages: %@", describeResponse(response));
        return false;
    }

    std::shared_ptr<MCSMessageOperation> operation;
    const uint64_t action = _swipeActionForBulletinActionIdentifier(response.actionID);
    // The first message's mailbox supplies the store for the whole operation. Taking the front is
    // valid because an empty list has already returned above.
    auto storeOfFirst = [&]() -> mail::MFMailMessageStoreRef {
        auto mailbox = messages.front()->mailbox();
        return mailbox ? MFStoreForMailbox(*mailbox) : nullptr;
    };
    switch (action) {
    // Read and flag only set their flag and clear none, so repeating the action does not toggle
    // it.
    case kActionRead: operation = MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {}); break;
    case kActionFlag: operation = MCSFlagChange::initWithFlagsToSetFlagsToClear({MFMessageIsFlagged}, {}); break;
    case kActionTrash:
        if (auto store = storeOfFirst()) operation = MCSDelete::initWithStore(store);
        break;
    case kActionArchive:
        if (auto store = storeOfFirst()) operation = MCSArchive::initWithStore(store);
        break;
    default: break;
    }
    // Reached for an unknown identifier and also when trash or archive found no store, so the log
    // line covers both.
    if (!operation) {
        logger().error("#Bulletins Recieved NHActionResponse with unknown action: %@", describeResponse(response));
        return false;
    }

    MCSMessageSet set(messages.begin(), messages.end());
    auto change = MailMessageChangeSet::initWithMessagesOperation(set, operation);
    if (!change) {
        logger().error("#Bulletins Recieved NHActionResponse with unknown action: %@", describeResponse(response));
        return false;
    }
    // Keeps two responses on this object from interleaving their steps. The change is added and
    // applied while the manager is paused, and nothing between pause and resume may return early,
    // or the shared manager would stay paused.
    std::lock_guard lock(actionLock_);
    auto manager = MailChangeManager::sharedChangeManager();
    manager->pause();
    manager->addChange(change);
    manager->applyPendingChangesToMessages(MCSObjects(messages.begin(), messages.end()));
    manager->resume();
    return true;
}

} // namespace tessel::quillon
