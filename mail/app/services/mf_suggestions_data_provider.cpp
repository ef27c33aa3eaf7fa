/*
 * Keeps one flag, whether full download processing was resumed, and touches it only in blocks on
 * the provider's own queue, so callers need no lock.
 */
#include "mail/app/services/mf_suggestions_data_provider.h"

namespace tessel::quillon {

bool MFSuggestionsDataProvider::isHarvestingSupported() { return false; }

std::shared_ptr<MFSuggestionsDataProvider> MFSuggestionsDataProvider::initWithLibrary(mail::MFMailMessageLibraryRef library) {
    auto provider = std::shared_ptr<MFSuggestionsDataProvider>(new MFSuggestionsDataProvider());
    provider->library_ = std::move(library);
    provider->queue_ = dispatch::Queue::create("com.corvex.quillon.SuggestionsDataProvider");
    return provider;
}

void MFSuggestionsDataProvider::refreshLostMessagesUntilDeferred(bool) {
    // No harvester to feed: nothing is lost.
    queue_->sync([] {});
}

void MFSuggestionsDataProvider::resumeFullDownloadProcessing() {
    // The block holds a strong reference, so the provider outlives its last owner until the flag
    // is set. This needs an instance held by a shared_ptr, as initWithLibrary() returns.
    auto self = shared_from_this();
    queue_->async([self] { self->resumed_ = true; });
}

bool MFSuggestionsDataProvider::isFullDownloadProcessingResumed() const {
    bool v = false;
    queue_->sync([&] { v = resumed_; });
    return v;
}

} // namespace tessel::quillon
