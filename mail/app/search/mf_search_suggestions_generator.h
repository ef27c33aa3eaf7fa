// The suggestions generator: one operation per phrase on a background
// queue runs every suggester on the phrase manager and hands each report,
// and a final completion notice, to the delegate on the main thread, tagged
// with the identifier it gave out when the generation started. A stopped
// generation reports nothing more.
//
//   auto generator = MFSearchSuggestionsGenerator::initWithDelegate(screen);
//   generator->setSuggesters({MFSearchRawSuggester::suggester(), ...});
//   int64_t id = generator->startGeneratingSuggestionsUsingPhraseManager(phraseManager);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "mail/app/search/mf_search_suggester.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "platform/foundation/gnd_operation.h"

namespace tessel::quillon {

class MFSearchSuggestionsGenerator;
class _MFSearchSuggestionsOperation;

// Always called on the main thread, in the order the reports were queued.
class MFSearchSuggestionsGeneratorDelegate {
public:
    virtual ~MFSearchSuggestionsGeneratorDelegate() = default;
    // One report of one suggester: its current suggestions and its full
    // category list; the receiver replaces what it shows for those
    // categories, so an empty report clears them.
    virtual void suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(
        MFSearchSuggestionsGenerator& generator, const MFSearchSuggestionList& suggestions,
        const std::vector<MFSearchSuggestionCategoryRef>& categories, int64_t identifier) = 0;
    // Every suggester has reported with done true.
    virtual void suggestionsGeneratorFinishedWithIdentifier(MFSearchSuggestionsGenerator& generator,
                                                            int64_t identifier) = 0;
};

class MFSearchSuggestionsGenerator : public std::enable_shared_from_this<MFSearchSuggestionsGenerator> {
public:
    static std::shared_ptr<MFSearchSuggestionsGenerator> initWithDelegate(
        const std::shared_ptr<MFSearchSuggestionsGeneratorDelegate>& delegate);
    static std::shared_ptr<MFSearchSuggestionsGenerator> init() { return initWithDelegate(nullptr); }
    ~MFSearchSuggestionsGenerator();

    std::vector<MFSearchSuggesterRef> suggesters() const;
    void setSuggesters(std::vector<MFSearchSuggesterRef> suggesters);
    std::shared_ptr<MFSearchSuggestionsGeneratorDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<MFSearchSuggestionsGeneratorDelegate>& delegate);

    // Main thread. Starts a generation over a copy of each suggester and
    // returns its identifier (from 1, process-wide).
    int64_t startGeneratingSuggestionsUsingPhraseManager(const MFSearchSuggestionPhraseManagerRef& phraseManager);
    // Stops one generation; an identifier not running does nothing.
    void stopGeneratingSuggestionsWithIdentifier(int64_t identifier);
    // Stops every generation.
    void cancel();

    // The operations' deliveries to the delegate: on the main thread, and
    // only while the operation is not cancelled.
    void _notifyDelegateOperationHasSuggestionsCategoriesForIdentifier(
        const std::shared_ptr<_MFSearchSuggestionsOperation>& operation, const MFSearchSuggestionList& suggestions,
        const std::vector<MFSearchSuggestionCategoryRef>& categories, int64_t identifier);
    void _notifyDelegateOperationFinishedWithIdentifier(const std::shared_ptr<_MFSearchSuggestionsOperation>& operation,
                                                        int64_t identifier);

    // The generations that have not finished, stopped or been cancelled.
    size_t activeGenerationCount() const;
    const gnd::GndOperationQueueRef& queue() const { return queue_; }

private:
    MFSearchSuggestionsGenerator();
    void deliverOnMainThread(const std::shared_ptr<_MFSearchSuggestionsOperation>& operation,
                             std::function<void(MFSearchSuggestionsGeneratorDelegate&)> call);

    std::map<int64_t, std::shared_ptr<_MFSearchSuggestionsOperation>> activeSuggestionOperations_;
    gnd::GndOperationQueueRef queue_;
    mutable std::mutex lock_;
    std::weak_ptr<MFSearchSuggestionsGeneratorDelegate> delegate_;
    std::vector<MFSearchSuggesterRef> suggesters_;
};

// One generation: calls every suggester in turn and waits, without a time
// limit, until each has reported done.
class _MFSearchSuggestionsOperation : public gnd::GndOperation {
public:
    _MFSearchSuggestionsOperation(int64_t identifier, MFSearchSuggestionPhraseManagerRef phraseManager,
                                  std::vector<MFSearchSuggesterRef> suggesters,
                                  std::shared_ptr<MFSearchSuggestionsGenerator> generator);

    void main() override;
    // Cancels the operation and its progress (and so the suggesters' own).
    void cancelGeneration();

    int64_t identifier() const { return identifier_; }
    const gnd::GndProgressRef& progress() const { return progress_; }

private:
    const int64_t identifier_;
    const MFSearchSuggestionPhraseManagerRef phraseManager_;
    const std::vector<MFSearchSuggesterRef> suggesters_;
    std::shared_ptr<MFSearchSuggestionsGenerator> suggestionsGenerator_;
    const gnd::GndProgressRef progress_;
};

} // namespace tessel::quillon
