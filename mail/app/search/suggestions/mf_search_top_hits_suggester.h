// Top hits: up to two messages the on-device index ranks best for the typed
// phrase, offered above people and subjects when the index can be trusted
// (the phrase is long enough and the mailboxes are synced and mostly
// indexed). The messages are loaded through a private list model, to which
// each suggestion stays attached so that the suggestions list can drop or
// refresh it when its message changes.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_mini_mall_observer.h"
#include "mail/app/search/mf_search_message_suggestion.h"
#include "mail/app/search/mf_search_suggester.h"
#include "mail/app/search/suggestions/mf_seekwell_top_hits_query.h"

namespace tessel::quillon {

// The list model's tag of the top-hits model.
inline constexpr uint64_t kMFSearchTopHitsMallTag = 8;
inline constexpr size_t kMFSearchTopHitsLimit = 2;
inline constexpr size_t kMFSearchTopHitsMinimumPhraseLength = 3;
// A mailbox fetched longer ago than this is not trusted.
inline constexpr double kMFSearchTopHitsMaximumSyncAge = 604800;
inline constexpr uint64_t kMFSearchTopHitsRecentsLimit = 150;

// A list-model observer that hears nothing but what it overrides.
class MFSearchTopHitsMallObserver : public MessageMiniMallObserver {
public:
    void miniMallMessageCountWillChange(const MessageMiniMallNotification&) override {}
    void miniMallMessageCountDidChange(const MessageMiniMallNotification&) override {}
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification&) override {}
    void miniMallStartFetch(const MessageMiniMallNotification&) override {}
    void miniMallFinishedFetch(const MessageMiniMallNotification&) override {}
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification&) override {}
    void miniMallDidLoadMessages(const MessageMiniMallNotification&) override {}
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification&) override {}
};

class MFSearchTopHitsSuggestion : public MFSearchMessageSuggestion, public MFSearchTopHitsMallObserver {
public:
    // Observes the list model from the start.
    static std::shared_ptr<MFSearchTopHitsSuggestion> initWithMallMessageQueryResult(std::shared_ptr<MessageMiniMall> mall,
                                                                                    mail::MFMailMessageRef message,
                                                                                    MFSeekwellTopHitsQueryResultRef queryResult);
    ~MFSearchTopHitsSuggestion() override;

    MFSearchSuggestionCategoryRef category() const override;
    const MFSeekwellTopHitsQueryResultRef& queryResult() const { return queryResult_; }
    void userDidInteract() override;
    int64_t rankingIndex() const override;

    const gnd::GndCodingClass& codingClass() const override;
    void encodeWithCoder(prim::Dictionary& coder) const override;
    const char* className() const override { return "MFSearchTopHitsSuggestion"; }

    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) override;

    MFSearchTopHitsSuggestion(std::shared_ptr<MessageMiniMall> mall, mail::MFMailMessageRef message,
                              MFSeekwellTopHitsQueryResultRef queryResult);

private:
    std::string libraryIdentifier() const;
    MFSeekwellTopHitsQueryResultRef queryResult_;
};

class MFSearchTopHitsSuggester : public MFSearchSuggester, public MFSearchTopHitsMallObserver {
public:
    using Completion = std::function<void(std::optional<std::vector<MFSearchSuggestionRef>> suggestions,
                                          const std::shared_ptr<MessageMiniMall>& mall, const std::string& reason)>;

    static std::shared_ptr<MFSearchTopHitsSuggester> suggester();
    MFSearchTopHitsSuggester() = default;
    ~MFSearchTopHitsSuggester() override;

    // The library the messages come from (default: the default library).
    mail::MFMailMessageLibraryRef messageLibrary();
    void setMessageLibrary(mail::MFMailMessageLibraryRef library);

    // Shared by every generation.
    MFSearchSuggesterRef copy() override;
    std::vector<MFSearchSuggestionCategoryRef> categories() const override;
    gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(const MFSearchSuggestionPhraseManagerRef& phraseManager,
                                                                     MFSearchSuggester::Handler handler) override;

    // The gate: a phrase of 3 characters or more over sufficiently synced
    // and indexed mailboxes (the scope's, else every account's inbox).
    bool shouldGenerateTopHitsForPhraseScopeMailboxURLsOutReason(const std::string& phrase, const std::set<std::string>& scopeMailboxURLs,
                                                                  std::string* outReason);
    bool mailboxesAreSufficientlySyncedAndIndexedFailureReason(const std::vector<std::string>& mailboxURLs, std::string* failureReason);

    // Criterion type 23 (library identifiers), qualifier 3.
    static mail::MFMessageCriterionRef topHitsMessageCriterionForLibraryIdentifiers(const std::set<uint32_t>& identifiers);
    SearchProgressRef performTopHitsMessageSearchUsingMallLibraryIdentifiers(const std::shared_ptr<MessageMiniMall>& mall,
                                                                            const std::set<uint32_t>& identifiers);
    std::vector<MFSearchSuggestionRef> topHitsSuggestionsFromMiniMallQueryResult(const std::shared_ptr<MessageMiniMall>& mall,
                                                                                 const MFSeekwellTopHitsQueryResultRef& result);
    std::shared_ptr<MessageMiniMall> newTopHitsSuggesterMall();
    void invokeHandlerSuggestionsMallReason(const MFSearchSuggester::Handler& handler, std::optional<std::vector<MFSearchSuggestionRef>> suggestions,
                                            const std::shared_ptr<MessageMiniMall>& mall, const std::string& reason);

    // The running generation's query (cleared when its handler runs).
    MFSeekwellTopHitsQueryRef topHitsQuery() const;

    void miniMallDidFinishSearch(const MessageMiniMallNotification& notification) override;

private:
    std::shared_ptr<MFSearchTopHitsSuggester> self() { return std::static_pointer_cast<MFSearchTopHitsSuggester>(shared_from_this()); }
    MFSeekwellTopHitsQueryRef topHitsQueryWithPhraseManagerHandlerProgress(const MFSearchSuggestionPhraseManagerRef& phraseManager,
                                                                          const MFSearchSuggester::Handler& handler,
                                                                          const gnd::GndProgressRef& progress);
    void stopObserving(const std::shared_ptr<MessageMiniMall>& mall);

    mutable std::mutex mutex_;
    mail::MFMailMessageLibraryRef messageLibrary_;
    MFSeekwellTopHitsQueryRef topHitsQuery_;
    // The models this suggester observes, kept until their search ends.
    std::vector<std::shared_ptr<MessageMiniMall>> observedMalls_;
};

} // namespace tessel::quillon
