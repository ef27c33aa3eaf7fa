// Search services the message model calls: the protocol of searching
// sources (MiniMallSearchWrapper), the search options record
// (SourceSearchContext) and the progress of a search (SearchProgress). The
// sources that search (the library search source and the conversation
// source) are the search area's and implement the protocol there.
#pragma once

#include "mail/app/model/search_progress.h"
#include "mail/app/model/source_search_context.h"

namespace tessel::quillon {

// The protocol of sources that search.
class MiniMallSearchWrapper {
public:
    virtual ~MiniMallSearchWrapper() = default;
    // Starts a search unless the context is the held one or equal to it:
    // its progress, or none when nothing started.
    virtual SearchProgressRef searchForMessagesUsingSearchContext(const SourceSearchContextRef& context) = 0;
    // Searches the local library before returning.
    virtual void performSynchronousLocalSearchUsingContext(const SourceSearchContextRef& context) = 0;
    // A search identifier is held.
    virtual bool isSearching() const = 0;
};

} // namespace tessel::quillon
