/*
 * Carries out delete and archive on a set of messages and supplies the wording, colours and
 * confirmation rule of the two actions. The factory picks an interaction class by mode; when it is
 * performed, its virtual mode() tells the transaction builder what to do. The builder groups the
 * messages by store, picks a delete or an archive operation for each group and finalizes the
 * transaction, which the interaction then applies before it reports the engagement. In by-store
 * mode the choice is made store by store, so one transaction can hold both kinds.
 */
#include "mail/app/conversation/mf_destructive_triage_interaction.h"

#include <map>

#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_message_info_set.h"

namespace tessel::quillon {

namespace {

// Built on first use and then shared; C++ makes the initialization of a local static thread-safe.
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Triage");
    return kLog;
}

// Read from the defaults at each call, so a changed setting takes effect at the next prompt.
bool confirmationAsked() {
    return gnd::GndUserDefaults::standardUserDefaults().boolForKey(ShowMessageDeleteConfirmationKey);
}

std::string countFormat(const std::string& key, size_t count) {
    return gnd::GndStringWithFormat(MFLocalizedString(key), {std::to_string(count)});
}

} // namespace

// Searches all mailboxes of the store's account, not just the store's own; one with either
// accepted type is enough.
bool MFDestructiveMessageTransaction::storeSupportsArchiving(const mail::MFMailMessageStore& store) {
    auto mailbox = store.mailbox();
    auto library = store.library();
    // The mailbox gives the account to search and the library gives the list, so lacking either
    // means no.
    if (!mailbox || !library) return false;
    for (const auto& other : library->mailboxesForAccount(mailbox->accountIdentifier())) {
        if (other->type() == mail::kMFMailboxTypeArchive || other->type() == 102) return true;
    }
    return false;
}

bool MFDestructiveMessageTransaction::storeShouldArchive(const mail::MFMailMessageStore& store) {
    // The same answer as the store's source, whose titles and swipe buttons say what a delete does.
    auto mailbox = store.mailbox();
    auto library = store.library();
    // A store without a mailbox or library answers false, which makes by-store mode delete there.
    return mailbox && library && MailboxArchivesByDefault(*mailbox, *library);
}

// Works in two passes: first the messages are grouped by store, then each group gets one operation
// and one change set.
std::shared_ptr<MailChangeTransaction> MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive(
    const std::vector<mail::MFMailMessageRef>& messages, uint64_t deleteOrArchive) {
    // Messages by store, in the order the stores first appear.
    std::vector<std::pair<mail::MFMailMessageStoreRef, MCSMessageSet>> byStore;
    // Maps a store to its position in byStore. The vector keeps the order of first appearance,
    // which a map sorted by pointer would lose, and its strong references keep these raw pointers
    // valid.
    std::map<const mail::MFMailMessageStore*, size_t> index;
    for (const auto& message : messages) {
        auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
        auto mailbox = library ? library->mailbox() : nullptr;
        auto owner = library ? library->library() : nullptr;
        auto store = mailbox && owner ? owner->storeForMailbox(*mailbox) : nullptr;
        // A message that is not a library message, or whose store can't be found, is dropped
        // without a log line.
        if (!store) continue;
        // For a store already known, emplace leaves the old position in place. With messages from
        // stores A, B, A the positions are 0, 1 and again 0, so the third message joins the first
        // group.
        auto [it, added] = index.emplace(store.get(), byStore.size());
        if (added) byStore.push_back({store, {}});
        byStore[it->second].second.insert(library);
    }
    auto transaction = MailChangeTransaction::init();
    for (const auto& [store, storeMessages] : byStore) {
        std::shared_ptr<MCSMessageOperation> operation;
        if (deleteOrArchive == MFDeleteOrArchiveByStore) {
            if (storeShouldArchive(*store)) operation = MCSArchive::initWithStore(store);
            else operation = MCSDelete::initWithStore(store);
        } else if (deleteOrArchive == MFDeleteOrArchiveArchive) {
            // An explicit archive request never falls back to deleting: a store that can't archive
            // gets no operation, only the log lines.
            if (storeSupportsArchiving(*store)) {
                operation = MCSArchive::initWithStore(store);
            } else {
                auto account = store->mailbox() ? mail::MailAccount::accountWithUniqueId(store->mailbox()->accountIdentifier()) : nullptr;
                logger().error("Attempted to archive for an account that does not support archiving. Store: %{public}s "
                               "Account: %{public}s shouldArchiveByDefault:%d",
                               store->mailbox() ? store->mailbox()->URLString() : std::string(),
                               store->mailbox() ? store->mailbox()->accountIdentifier() : std::string(),
                               account && account->shouldArchiveByDefault() ? 1 : 0);
                // The stackshot service is not here: the log line is the report.
                logger().error("(NOT A CRASH) archiving where only deleting is possible");
            }
        } else {
            // Reached for delete mode and for every value other than by-store and archive.
            operation = MCSDelete::initWithStore(store);
        }
        // Skips just the refused store; the groups of the other stores still go into the
        // transaction.
        if (!operation) continue;
        transaction->addChangeSet(MailMessageChangeSet::initWithMessagesOperation(storeMessages, operation));
    }
    // Comes after the last change set is added. If no message could be placed, the transaction is
    // finalized without change sets.
    transaction->finalizeChangeSet();
    return transaction;
}

// One body serves all the modes, because mode() is virtual and the subclasses override it.
void MFDestructiveTriageInteraction::_performInteraction_Internal() {
    _applyDestructiveChange(MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive(messages(), mode()));
    submitQRMMailFeatureEngagementReport();
}

void MFDestructiveTriageInteraction::submitQRMMailFeatureEngagementReport() {
    // Chosen by mode, not by what each store ended up doing: archive mode gives 6, delete and
    // by-store give 5.
    setFeature(mode() == MFDeleteOrArchiveArchive ? 6 : 5);
    MFTriageInteraction::submitQRMMailFeatureEngagementReport();
}

// Without a mall this is false, so the titles then speak of deleting and not of the trash.
bool MFDeleteTriageInteraction::_movesToTrash() const { return mall() && mall()->deleteMovesToTrash(); }

std::string MFDeleteTriageInteraction::title() const {
    return _pluralizedTitleStringWithPrefix(_movesToTrash() ? "TRASH_EMAIL" : "DELETE_EMAIL");
}

std::string MFDeleteTriageInteraction::shortTitle() const {
    return countFormat(_movesToTrash() ? "SWIPE_TRASH_FORMAT %lu" : "SWIPE_DELETE_FORMAT %lu", messages().size());
}

tv::TVColor MFDeleteTriageInteraction::color() const { return TVColorQuillon::mailDestructiveActionColor(); }

// The user's setting forces the prompt. Without it, only a delete of more than one distinct
// message asks.
bool MFDeleteTriageInteraction::_requiresConfirmationPrompt() const {
    if (confirmationAsked()) return true;
    // More than one message once the copies of one message count as one.
    mail::MFMessageInfoOrderedSet infos(mall() ? mall()->comparator() : mail::MFMessageInfoComparator(mail::MessageInfoComparator));
    for (const auto& message : messages()) {
        // A null message, or one without info, adds nothing to the count.
        if (auto info = message ? message->copyMessageInfo() : nullptr) infos.addMessageInfo(info);
        // Stops at the second distinct message, so a large selection is seldom walked to its end.
        // Two copies of one message leave the count at 1 and no prompt follows.
        if (infos.count() > 1) return true;
    }
    return false;
}

std::string MFArchiveTriageInteraction::shortTitle() const {
    return countFormat("SWIPE_ARCHIVE_FORMAT %lu", messages().size());
}

tv::TVColor MFArchiveTriageInteraction::color() const { return TVColorQuillon::mailArchiveActionColor(); }

// Unlike a delete, an archive of several messages doesn't ask unless the setting is on.
bool MFArchiveTriageInteraction::_requiresConfirmationPrompt() const { return confirmationAsked(); }

// The class chosen here fixes the mode() that later drives the transaction, so a new mode needs a
// case here as well as a branch in the transaction builder.
std::shared_ptr<MFDestructiveTriageInteraction> MFDestructiveTriageInteractionFactory::interactionWithMessagesMallDeleteOrArchive(
    const std::vector<mail::MFMailMessageRef>& messages, const MessageMiniMallRef& mall, uint64_t deleteOrArchive) {
    switch (deleteOrArchive) {
    case MFDeleteOrArchiveByStore:
        // The base class itself is used here: its mode() leaves the choice to each store.
        return MFTriageInteraction::interactionWithMessagesMall<MFDestructiveTriageInteraction>(messages, mall);
    case MFDeleteOrArchiveDelete:
        return MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(messages, mall);
    case MFDeleteOrArchiveArchive:
        return MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>(messages, mall);
    default:
        return nullptr;
    }
}

} // namespace tessel::quillon
