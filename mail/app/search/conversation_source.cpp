#include "mail/app/search/conversation_source.h"

#include <chrono>
#include <set>
#include <thread>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {

namespace {

const log::Logger& conversationLog() {
    static const log::Logger logger("com.corvex.mail", "ConversationSource");
    return logger;
}

constexpr int kConversationSearchTimeout = 300; // seconds

// Compounds of nothing are none, of one criterion that criterion.
mail::MFMessageCriterionRef compoundOf(std::vector<mail::MFMessageCriterionRef> criteria, bool all) {
    std::erase(criteria, nullptr);
    if (criteria.empty()) return nullptr;
    if (criteria.size() == 1) return criteria.front();
    return all ? mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(criteria))
               : mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

// The messages of a conversation; deleted ones are in no library query.
mail::MFMessageCriterionRef criterionForNotDeletedConversationID(int64_t conversationID) {
    return CriterionSource::conversationsCriterionForHashes({conversationID});
}

mail::MFMessageCriterionRef criterionExcludingMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    std::vector<mail::MFMessageCriterionRef> in;
    for (const auto& mailbox : mailboxes)
        // By the library's number (the mailboxes are this library's): a
        // mailbox named by URL would count as one the search is confined to.
        if (mailbox)
            in.push_back(std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeMailboxID, mail::kMFCriterionQualifierIsEqualTo,
                                                                    std::to_string(mailbox->mailboxID())));
    auto any = compoundOf(std::move(in), false);
    return any ? mail::MFMessageCriterion::notCriterionWithCriterion(any) : nullptr;
}

// The message-ids that messages of the reference message's conversation
// refer to and the library does not hold, in the order first met.
std::vector<std::string> missingReferencesForConversationContainingMessage(mail::MFMailMessageLibrary& library,
                                                                           const mail::MFLibraryMessage& message) {
    std::vector<std::string> missing;
    std::set<int64_t> seen;
    auto conversation = criterionForNotDeletedConversationID(message.conversationID());
    auto members = library.messagesMatchingCriterion(conversation.get());
    for (const auto& member : members) seen.insert(member->messageIDHash());
    for (const auto& member : members) {
        auto parsed = mail::MFParseMimeMessage(member->messageData());
        for (const auto& reference : parsed.references) {
            int64_t hash = mail::MFMessageIDHash(reference);
            if (!seen.insert(hash).second) continue;
            if (library.messageForMessageID(reference)) continue;
            missing.push_back(reference);
        }
    }
    return missing;
}

} // namespace

ConversationSourceRef ConversationSource::conversationSourceForLibraryIncludeRelatedMessagesReferenceMessagePrimarySources(
    mail::MFMailMessageLibraryRef library, bool includeRelatedMessages, mail::MFLibraryMessageRef referenceMessage,
    std::vector<MiniMallSourceRef> primarySources) {
    if (includeRelatedMessages)
        return IncludeRelatedMessagesConversationSource::initWithLibraryPrimarySourcesReferenceMessage(
            std::move(library), {}, std::move(referenceMessage));
    return RestrictedSourcesConversationSource::initWithLibraryPrimarySourcesReferenceMessage(
        std::move(library), std::move(primarySources), std::move(referenceMessage));
}

void ConversationSource::installForConversationView() {
    MFConversationViewController::setConversationSourceMaker(
        conversationSourceForLibraryIncludeRelatedMessagesReferenceMessagePrimarySources);
}

std::vector<MiniMallSourceRef> ConversationSource::primarySourcesReplacingCriterionSources(
    const std::vector<MiniMallSourceRef>& sources) {
    std::vector<MiniMallSourceRef> result;
    result.reserve(sources.size());
    for (const auto& source : sources) {
        auto criterionSource = std::dynamic_pointer_cast<CriterionSource>(source);
        if (source && !source->isBaseSource() && criterionSource)
            result.push_back(criterionSource->baseSource());
        else
            result.push_back(source);
    }
    return result;
}

ConversationSource::ConversationSource(mail::MFMailMessageLibraryRef library,
                                       std::vector<MiniMallSourceRef> primarySources,
                                       mail::MFLibraryMessageRef referenceMessage)
    : LibrarySearchSource(std::move(library), std::move(primarySources)),
      referenceMessage_(std::move(referenceMessage)) {}

mail::MFMessageCriterionRef ConversationSource::effectiveCriterion() { return _localConversationCriterion(); }

mail::MFMessageCriterionRef ConversationSource::_localConversationCriterion() {
    MFProgrammingError("ConversationSource _localConversationCriterion is abstract");
}
mail::MFMessageCriterionRef ConversationSource::_remoteConversationCriterion() {
    MFProgrammingError("ConversationSource _remoteConversationCriterion is abstract");
}
bool ConversationSource::_shouldSearchAllMailForConversation() {
    MFProgrammingError("ConversationSource _shouldSearchAllMailForConversation is abstract");
}

mail::MFMessageCriterionRef ConversationSource::_missingReferencesCriterion() {
    auto lib = library();
    if (!lib || !referenceMessage_) return nullptr;
    std::vector<mail::MFMessageCriterionRef> byMessageID;
    for (const auto& messageID : missingReferencesForConversationContainingMessage(*lib, *referenceMessage_))
        byMessageID.push_back(std::make_shared<mail::MFMessageCriterion>(
            mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, messageID, mail::H_MESSAGE_ID));
    return compoundOf(std::move(byMessageID), false);
}

bool ConversationSource::canLoadOlderMessages() { return _remoteConversationCriterion() != nullptr; }

void ConversationSource::_fetchLocalMessages() {
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(_localConversationCriterion());
    context->setShouldSearchAllMail(_shouldSearchAllMailForConversation());
    performSynchronousLocalSearchUsingContext(context);
}

SearchProgressRef ConversationSource::_fetchRemoteMessages() {
    auto remote = _remoteConversationCriterion();
    if (!remote) return nullptr;
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(remote);
    context->setShouldSearchAllMail(_shouldSearchAllMailForConversation());
    context->setShouldSkipLocalSearch(true);
    context->setShouldSuppressErrors(true);
    std::weak_ptr<ConversationSource> weakSelf = std::static_pointer_cast<ConversationSource>(shared_from_this());
    context->setShouldStopSearching([weakSelf] {
        auto self = weakSelf.lock();
        return !self || self->_remoteConversationCriterion() == nullptr;
    });
    context->setTimeoutDelay(kConversationSearchTimeout);
    return searchForMessagesUsingSearchContext(context);
}

int64_t ConversationSource::fetchNumOlderMessagesPreservingUID(uint64_t, const std::optional<std::string>&) {
    auto progress = _fetchRemoteMessages();
    if (!progress) return -1;
    // The progress has no observers to register: follow it until it ends.
    // A search ends by itself (done, stopped or timed out) or is cancelled.
    // The context's time-out ends the search; this only guards against a
    // search that never reports its end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConversationSearchTimeout + 30);
    while (std::chrono::steady_clock::now() < deadline) {
        double fraction = progress->fractionCompleted();
        if (fraction >= 1.0) return 0;
        if (progress->isCancelled()) {
            // An early stop or a time-out still counts as a result.
            bool early = progress->didStopSearchingEarly() || progress->didTimeout();
            if (!early) conversationLog().notice("#Network conversation search cancelled at %f", fraction);
            return early ? 0 : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    progress->cancel();
    return -1;
}

// ---- The variants ----

std::vector<mail::MFMailboxUidRef> IncludeRelatedMessagesConversationSource::excludedMailboxes() {
    std::vector<mail::MFMailboxUidRef> excluded;
    for (const auto& account : mail::MailAccount::mailAccounts()) {
        if (!account) continue;
        for (int type : {mail::kMFMailboxTypeDrafts, mail::kMFMailboxTypeTrash, mail::kMFMailboxTypeJunk})
            if (auto mailbox = account->mailboxUidOfTypeCreateIfNeeded(type, false)) excluded.push_back(mailbox);
    }
    if (auto outbox = mail::MailAccount::outboxMailboxUid()) excluded.push_back(outbox);
    if (auto local = mail::LocalAccount::localAccount())
        if (auto transient = local->transientDraftsFolder()) excluded.push_back(transient);
    // A conversation opened from, say, the trash still shows its trashed
    // messages.
    auto own = referenceMessage() ? referenceMessage()->mailbox() : nullptr;
    int ownType = own ? own->type() : 0;
    std::erase_if(excluded, [ownType](const mail::MFMailboxUidRef& mailbox) { return mailbox->type() == ownType; });
    // Mailbox IDs are numbers of one library: a mailbox of another library
    // would exclude whatever mailbox has its number here.
    if (auto lib = library()) {
        std::erase_if(excluded, [&lib](const mail::MFMailboxUidRef& mailbox) {
            auto here = lib->mailboxUidForMailboxID(mailbox->mailboxID());
            return !here || here->accountIdentifier() != mailbox->accountIdentifier() || here->path() != mailbox->path();
        });
    }
    return excluded;
}

mail::MFMessageCriterionRef IncludeRelatedMessagesConversationSource::_localConversationCriterion() {
    auto message = referenceMessage();
    if (!message) return nullptr;
    return compoundOf({criterionForNotDeletedConversationID(message->conversationID()),
                       criterionExcludingMailboxes(excludedMailboxes())},
                      true);
}

mail::MFMessageCriterionRef IncludeRelatedMessagesConversationSource::_remoteConversationCriterion() {
    return _missingReferencesCriterion();
}

mail::MFMessageCriterionRef RestrictedSourcesConversationSource::_localConversationCriterion() {
    auto message = referenceMessage();
    if (!message) return nullptr;
    return compoundOf({criterionForNotDeletedConversationID(message->conversationID()), baseCriterion()}, true);
}

mail::MFMessageCriterionRef RestrictedSourcesConversationSource::_remoteConversationCriterion() {
    auto missing = _missingReferencesCriterion();
    if (!missing) return nullptr;
    return compoundOf({missing, baseCriterion()}, true);
}

} // namespace tessel::quillon
