// Feeds messages to the suggestions harvester. No harvester exists on
// this platform: harvesting is not supported and the calls only keep the
// provider's state.
#pragma once

#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFSuggestionsDataProvider : public std::enable_shared_from_this<MFSuggestionsDataProvider> {
public:
    static bool isHarvestingSupported();
    static std::shared_ptr<MFSuggestionsDataProvider> initWithLibrary(mail::MFMailMessageLibraryRef library);

    // Synchronously on the provider's queue.
    void refreshLostMessagesUntilDeferred(bool deferred);
    void resumeFullDownloadProcessing();
    bool isFullDownloadProcessingResumed() const;

private:
    MFSuggestionsDataProvider() = default;
    mail::MFMailMessageLibraryRef library_;
    dispatch::QueuePtr queue_;
    bool resumed_ = false; // only on queue_
};
using MFSuggestionsDataProviderRef = std::shared_ptr<MFSuggestionsDataProvider>;

} // namespace tessel::quillon
