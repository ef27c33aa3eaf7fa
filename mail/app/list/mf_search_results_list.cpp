#include "mail/app/list/mf_search_results_list.h"

#include <utility>

namespace tessel::quillon {

namespace {

// Installed once at start-up, before any list makes its search; read on the
// main thread.
MFSearchResultsList::Maker& resultsListMaker() {
    static MFSearchResultsList::Maker maker;
    return maker;
}

} // namespace

std::shared_ptr<MFSearchResultsList> MFSearchResultsList::make() {
    return resultsListMaker() ? resultsListMaker()() : nullptr;
}

void MFSearchResultsList::setMaker(Maker maker) { resultsListMaker() = std::move(maker); }

std::shared_ptr<MFSearchResultsList> MFSearchResultsList::ofSearchController(const MFSearchController* searchController) {
    return searchController ? std::dynamic_pointer_cast<MFSearchResultsList>(searchController->searchResultsController())
                            : nullptr;
}

} // namespace tessel::quillon
