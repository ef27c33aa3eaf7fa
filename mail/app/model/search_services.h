// Search services the message model calls: the protocol of searching
// sources (MiniMallSearchWrapper) and the library search source are the
// search area's (mail/app/search/library_search_source.h); the search
// options record (SourceSearchContext) and the progress of a search
// (SearchProgress) are the search execution's.
#pragma once

#include "mail/app/search/library_search_source.h"
