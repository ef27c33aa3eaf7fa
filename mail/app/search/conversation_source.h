// ConversationSource: the message source of a conversation view. It lists
// the messages of the conversation of one reference message through a
// library search: the local library at creation, and on request a server
// search for the messages the conversation refers to that the library
// lacks. One variant takes related messages from every mailbox (except
// drafts, trash, junk, outbox and the transient drafts); the other keeps to
// the mailboxes of the list the user came from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/search/library_search_source.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class ConversationSource;
using ConversationSourceRef = std::shared_ptr<ConversationSource>;

class ConversationSource : public LibrarySearchSource {
public:
    // With related messages: a source over all mail (no primary sources);
    // otherwise one restricted to what the primary sources admit.
    static ConversationSourceRef conversationSourceForLibraryIncludeRelatedMessagesReferenceMessagePrimarySources(
        mail::MFMailMessageLibraryRef library, bool includeRelatedMessages, mail::MFLibraryMessageRef referenceMessage,
        std::vector<MiniMallSourceRef> primarySources);

    // Makes the conversation view list its conversations through this
    // source (the view's MFConversationViewController::setConversationSourceMaker).
    static void installForConversationView();

    const mail::MFLibraryMessageRef& referenceMessage() const { return referenceMessage_; }
    void setReferenceMessage(mail::MFLibraryMessageRef message) { referenceMessage_ = std::move(message); }

    mail::MFMessageCriterionRef effectiveCriterion() override;
    bool shouldThreadConversations() override { return false; }
    bool canLoadOlderMessages() override;
    // Runs one server search for the missing messages and waits for it: 0
    // when it ended (also early or by time-out), -1 when it was cancelled or
    // there is nothing to search for.
    int64_t fetchNumOlderMessagesPreservingUID(uint64_t count, const std::optional<std::string>& uid) override;

    // The variant's criteria (abstract here).
    virtual mail::MFMessageCriterionRef _localConversationCriterion();
    virtual mail::MFMessageCriterionRef _remoteConversationCriterion();
    virtual bool _shouldSearchAllMailForConversation();

    // The OR of one Message-ID criterion per message-id the conversation
    // refers to and the library lacks; none when nothing is missing.
    mail::MFMessageCriterionRef _missingReferencesCriterion();

protected:
    ConversationSource(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources,
                       mail::MFLibraryMessageRef referenceMessage);
    // Criterion sources stand for their base sources.
    static std::vector<MiniMallSourceRef> primarySourcesReplacingCriterionSources(
        const std::vector<MiniMallSourceRef>& sources);
    // The local fetch; called once the object is held by a shared pointer.
    void _fetchLocalMessages();
    // Starts the server search; none when there is nothing to search for.
    SearchProgressRef _fetchRemoteMessages();

    template <class T>
    static std::shared_ptr<T> make(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources,
                                   mail::MFLibraryMessageRef referenceMessage) {
        auto made = std::shared_ptr<T>(new T(std::move(library), primarySourcesReplacingCriterionSources(primarySources),
                                             std::move(referenceMessage)));
        made->_fetchLocalMessages();
        return made;
    }

private:
    mail::MFLibraryMessageRef referenceMessage_;
};

// Related messages from every mailbox but the unwanted ones.
class IncludeRelatedMessagesConversationSource : public ConversationSource {
public:
    static std::shared_ptr<IncludeRelatedMessagesConversationSource> initWithLibraryPrimarySourcesReferenceMessage(
        mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources,
        mail::MFLibraryMessageRef referenceMessage) {
        return make<IncludeRelatedMessagesConversationSource>(std::move(library), std::move(primarySources),
                                                              std::move(referenceMessage));
    }
    mail::MFMessageCriterionRef _localConversationCriterion() override;
    mail::MFMessageCriterionRef _remoteConversationCriterion() override;
    bool _shouldSearchAllMailForConversation() override { return true; }

    // Drafts, trash and junk of every account, the outbox and the transient
    // drafts, without those of the reference message's own mailbox type.
    std::vector<mail::MFMailboxUidRef> excludedMailboxes();

protected:
    friend class ConversationSource;
    using ConversationSource::ConversationSource;
};

// Only messages the primary sources' base criterion admits.
class RestrictedSourcesConversationSource : public ConversationSource {
public:
    static std::shared_ptr<RestrictedSourcesConversationSource> initWithLibraryPrimarySourcesReferenceMessage(
        mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources,
        mail::MFLibraryMessageRef referenceMessage) {
        return make<RestrictedSourcesConversationSource>(std::move(library), std::move(primarySources),
                                                         std::move(referenceMessage));
    }
    mail::MFMessageCriterionRef _localConversationCriterion() override;
    mail::MFMessageCriterionRef _remoteConversationCriterion() override;
    bool _shouldSearchAllMailForConversation() override { return false; }

protected:
    friend class ConversationSource;
    using ConversationSource::ConversationSource;
};

} // namespace tessel::quillon
