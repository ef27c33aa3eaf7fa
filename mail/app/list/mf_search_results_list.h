// What the message list asks of the results list of its search. The
// results list is the search area's (a message list of its own over a
// library search), above the list: it answers this and installs its maker
// at start-up. While no maker is installed the list makes no search
// controller and shows no search field.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/list/mf_atom_search_bar.h"
#include "mail/app/list/mf_search_controller.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MailboxContentViewController;
class MiniMallSource;

class MFSearchResultsList {
public:
    using Maker = std::function<std::shared_ptr<MFSearchResultsList>()>;
    // A new results list; none while no maker is installed.
    static std::shared_ptr<MFSearchResultsList> make();
    static void setMaker(Maker maker);
    // The results list a search controller shows, or none.
    static std::shared_ptr<MFSearchResultsList> ofSearchController(const MFSearchController* searchController);

    virtual ~MFSearchResultsList() = default;

    // The results list as a message list: the search controller's results,
    // the updater of its results, the reactor to key commands while shown.
    virtual std::shared_ptr<MailboxContentViewController> resultsListController() = 0;
    // What the search bar asks about its tokens.
    virtual std::shared_ptr<tv::TVSearchBarDelegate> searchBarDelegate() = 0;
    virtual void setAtomSearchBar(const std::shared_ptr<MFAtomSearchBar>& bar) = 0;
    // A search begun from elsewhere: its encoded tokens and its scope (1:
    // the current mailbox, else all mailboxes). The bar shows the tokens;
    // the search starts when the results are next presented.
    virtual void beginResultsSearchWithEncodedAtomsScope(const std::vector<std::string>& encodedAtoms, int64_t scope,
                                                         MFSearchController& searchController) = 0;
    // The same from a continuation payload's encoded atoms and scope key;
    // answers the tokens' texts and titles, in order.
    virtual std::vector<std::string> beginResultsSearchWithEncodedAtomsScopeKey(const prim::Array& encodedAtoms,
                                                                                const std::string& scopeKey,
                                                                                MFSearchController& searchController) = 0;
    // Before the results show over a list: the list's mailboxes and its
    // unfiltered sources, which the search runs within.
    virtual void searchMailboxesSources(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                        const std::vector<std::shared_ptr<MiniMallSource>>& sources) = 0;
    virtual void setPreventMessageSelection(bool prevent) = 0;
};

} // namespace tessel::quillon
