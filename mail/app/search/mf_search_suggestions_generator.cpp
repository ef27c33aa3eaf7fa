/*
 * Runs suggesters for a typed phrase and reports what they find to a delegate. Each start copies
 * the suggesters into an operation with its own identifier and queues it; the operation starts
 * them in turn, passes on their reports and waits until those it started are done. The delegate is
 * called on the main thread. An active operation and the generator hold each other, so a
 * generation under way keeps the generator alive. lock_ guards the suggesters, the delegate and
 * the active operations, and is released before a delegate or an operation is called.
 */
#include "mail/app/search/mf_search_suggestions_generator.h"

#include <atomic>

#include "mail/app/list/mf_search_log.h"
#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {

namespace {

// Shared by all generators, so an identifier is unique in the process, not just within one
// generator. It is incremented before use: the first generation gets 1, and 0 is never handed out.
std::atomic<int64_t> gLastGenerationIdentifier{0};

} // namespace

// One unit of one is done, so fractionCompleted() is 1.0, which the operation's main() counts as a
// suggester that finished before it returned.
gnd::GndProgressRef MFSearchCompletedProgress() {
    auto progress = gnd::GndProgress::progressWithTotalUnitCount(1);
    progress->setCompletedUnitCount(1);
    return progress;
}

// ---- Generator ----------------------------------------------------------------

MFSearchSuggestionsGenerator::MFSearchSuggestionsGenerator()
    : queue_(gnd::GndOperationQueue::create("com.corvex.quillon.searchSuggestionsManager",
                                            dispatch::QoS::UserInitiated, 2)) {}

std::shared_ptr<MFSearchSuggestionsGenerator> MFSearchSuggestionsGenerator::initWithDelegate(
    const std::shared_ptr<MFSearchSuggestionsGeneratorDelegate>& delegate) {
    // The generator has to be owned by a shared_ptr because starting and delivering both call
    // shared_from_this(). The delegate is kept weakly, so its owner must keep it alive to receive
    // reports.
    std::shared_ptr<MFSearchSuggestionsGenerator> generator(new MFSearchSuggestionsGenerator());
    generator->delegate_ = delegate;
    return generator;
}

MFSearchSuggestionsGenerator::~MFSearchSuggestionsGenerator() {
    // Operations hold the generator while they run, so by now none is
    // running; what is still queued never starts.
    delegate_.reset();
    queue_->cancelAllOperations();
}

std::vector<MFSearchSuggesterRef> MFSearchSuggestionsGenerator::suggesters() const {
    std::lock_guard guard(lock_);
    return suggesters_;
}

void MFSearchSuggestionsGenerator::setSuggesters(std::vector<MFSearchSuggesterRef> suggesters) {
    std::lock_guard guard(lock_);
    suggesters_ = std::move(suggesters);
}

std::shared_ptr<MFSearchSuggestionsGeneratorDelegate> MFSearchSuggestionsGenerator::delegate() const {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

void MFSearchSuggestionsGenerator::setDelegate(const std::shared_ptr<MFSearchSuggestionsGeneratorDelegate>& delegate) {
    std::lock_guard guard(lock_);
    delegate_ = delegate;
}

int64_t MFSearchSuggestionsGenerator::startGeneratingSuggestionsUsingPhraseManager(
    const MFSearchSuggestionPhraseManagerRef& phraseManager) {
    const int64_t identifier = ++gLastGenerationIdentifier;
    // Each suggester as it is now: a newer phrase that reconfigures the
    // suggesters does not change this generation.
    std::vector<MFSearchSuggesterRef> copies;
    // suggesters() returns a copy of the list, so copy() runs without lock_ held. Null entries are
    // dropped here, which keeps them out of the operation's progress total.
    for (const auto& s : suggesters())
        if (s) copies.push_back(s->copy());
    auto operation = std::make_shared<_MFSearchSuggestionsOperation>(identifier, phraseManager, std::move(copies),
                                                                     shared_from_this());
    {
        // Entered in the map before it is queued. A fast operation could otherwise finish first,
        // find nothing to erase, and then be added and stay there, holding the generator.
        std::lock_guard guard(lock_);
        activeSuggestionOperations_[identifier] = operation;
    }
    queue_->addOperation(operation);
    return identifier;
}

void MFSearchSuggestionsGenerator::stopGeneratingSuggestionsWithIdentifier(int64_t identifier) {
    std::shared_ptr<_MFSearchSuggestionsOperation> operation;
    {
        std::lock_guard guard(lock_);
        auto it = activeSuggestionOperations_.find(identifier);
        // An identifier that is unknown, finished or already stopped is ignored, so stopping twice
        // does no harm.
        if (it == activeSuggestionOperations_.end()) return;
        operation = std::move(it->second);
        activeSuggestionOperations_.erase(it);
    }
    // Cancelled after lock_ is released, so whatever the cancel sets off can take the lock itself.
    operation->cancelGeneration();
}

void MFSearchSuggestionsGenerator::cancel() {
    std::map<int64_t, std::shared_ptr<_MFSearchSuggestionsOperation>> old;
    {
        std::lock_guard guard(lock_);
        // The swap empties the map in one step under the lock. A generation started after it is
        // not among those cancelled below.
        old.swap(activeSuggestionOperations_);
    }
    for (auto& [identifier, operation] : old) operation->cancelGeneration();
}

size_t MFSearchSuggestionsGenerator::activeGenerationCount() const {
    std::lock_guard guard(lock_);
    return activeSuggestionOperations_.size();
}

// Keeping self in the block also keeps valid the bare this that the callers capture in call. The
// delegate is looked up when the block runs, so one replaced or released in the meantime is not
// called.
void MFSearchSuggestionsGenerator::deliverOnMainThread(const std::shared_ptr<_MFSearchSuggestionsOperation>& operation,
                                                       std::function<void(MFSearchSuggestionsGeneratorDelegate&)> call) {
    auto self = shared_from_this();
    auto block = [self, operation, call = std::move(call)] {
        // Stopped after the report was queued: the delegate never sees it.
        if (operation->isCancelled()) return;
        if (auto delegate = self->delegate()) call(*delegate);
    };
    // On the main thread the delegate is called before this method returns, so callers must not
    // hold lock_ here.
    if (runloop::RunLoop::isMainThread())
        block();
    else
        dispatch::Queue::main()->async(std::move(block));
}

void MFSearchSuggestionsGenerator::_notifyDelegateOperationHasSuggestionsCategoriesForIdentifier(
    const std::shared_ptr<_MFSearchSuggestionsOperation>& operation, const MFSearchSuggestionList& suggestions,
    const std::vector<MFSearchSuggestionCategoryRef>& categories, int64_t identifier) {
    deliverOnMainThread(operation, [this, suggestions, categories, identifier](MFSearchSuggestionsGeneratorDelegate& d) {
        d.suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(*this, suggestions, categories, identifier);
    });
}

void MFSearchSuggestionsGenerator::_notifyDelegateOperationFinishedWithIdentifier(
    const std::shared_ptr<_MFSearchSuggestionsOperation>& operation, int64_t identifier) {
    deliverOnMainThread(operation, [this, identifier](MFSearchSuggestionsGeneratorDelegate& d) {
        d.suggestionsGeneratorFinishedWithIdentifier(*this, identifier);
    });
    // Taken only after the delivery above, which locks for itself. Erasing the entry ends the hold
    // that the generator and the operation have on each other.
    std::lock_guard guard(lock_);
    auto it = activeSuggestionOperations_.find(identifier);
    if (it != activeSuggestionOperations_.end() && it->second == operation) activeSuggestionOperations_.erase(it);
}

// ---- Operation ----------------------------------------------------------------

_MFSearchSuggestionsOperation::_MFSearchSuggestionsOperation(int64_t identifier,
                                                             MFSearchSuggestionPhraseManagerRef phraseManager,
                                                             std::vector<MFSearchSuggesterRef> suggesters,
                                                             std::shared_ptr<MFSearchSuggestionsGenerator> generator)
    : identifier_(identifier),
      phraseManager_(std::move(phraseManager)),
      suggesters_(std::move(suggesters)),
      suggestionsGenerator_(std::move(generator)),
      progress_(gnd::GndProgress::progressWithTotalUnitCount(int64_t(suggesters_.size()))) {}

// The operation's flag stops further suggesters from being started and drops reports; cancelling
// the progress is for the suggesters already running, whose progresses were added under it.
void _MFSearchSuggestionsOperation::cancelGeneration() {
    cancel();
    progress_->cancel();
}

void _MFSearchSuggestionsOperation::main() {
    if (isCancelled()) return;
    const std::string id = std::to_string(identifier_);
    MFSearchSuggestionsLog().notice("#SearchSuggestions Beginning suggestions generation with identifier:%{public}@ phrase:'%@'",
                                    id, phraseManager_ ? phraseManager_->phrase() : std::string());
    auto self = std::static_pointer_cast<_MFSearchSuggestionsOperation>(shared_from_this());
    auto group = dispatch::Group::create();
    int64_t finishedAtOnce = 0; // the units of suggesters done before they returned
    for (const auto& suggester : suggesters_) {
        // Leaves the loop without returning, so the suggesters already started are still waited
        // for below.
        if (isCancelled()) break;
        // Entered before the suggester is called, because it may report done before it returns,
        // and leaving must not come before entering.
        group->enter();
        // A suggester that reports done more than once leaves the group once.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<MFSearchSuggester> weakSuggester = suggester;
        auto handler = [self, group, done, weakSuggester](bool isDone, const MFSearchSuggestionList& suggestions) {
            // Once a suggester has reported done, its later reports are dropped.
            if (done->load()) return;
            if (!self->isCancelled()) {
                if (auto s = weakSuggester.lock())
                    self->suggestionsGenerator_->_notifyDelegateOperationHasSuggestionsCategoriesForIdentifier(
                        self, suggestions, s->categories(), self->identifier_);
            }
            // Runs even when cancelled, or the wait below would not end. exchange() lets only one
            // of two simultaneous done reports leave. Leaving comes after the report is passed on,
            // so the suggestions are delivered or queued ahead of the finish.
            if (isDone && !done->exchange(true)) group->leave();
        };
        auto progress = suggester->generateSuggestionsUsingPhraseManagerHandler(phraseManager_, handler);
        // Each suggester is worth one unit. With three suggesters of which one returns no
        // progress, that one sets the count to 1 of 3 and the other two are added as children for
        // a unit each.
        if (!progress || progress->fractionCompleted() >= 1.0)
            progress_->setCompletedUnitCount(++finishedAtOnce);
        else
            progress_->addChildWithPendingUnitCount(progress, 1);
    }
    // Blocks this operation's thread with no time limit, so a suggester has to report done in
    // every case, including when it finds nothing or is cancelled.
    group->wait();
    MFSearchSuggestionsLog().notice("#SearchSuggestions Finished suggestions generation with identifier:%{public}@", id);
    // A cancelled generation reports no finish; stopping or cancelling it through the generator
    // has already taken it out of the active operations.
    if (!isCancelled()) suggestionsGenerator_->_notifyDelegateOperationFinishedWithIdentifier(self, identifier_);
}

} // namespace tessel::quillon
