// A search offered for continuation on the user's other devices: the
// payload of the search screen's user activity and its title. The screen
// builds the payload each time a search starts, from the browse payload the
// message list makes of its mailboxes.
//
//   auto c = MFSearchContinuationPayload(browsePayload, bar.representedObjects(), scopes.selectedScopeKey());
//   if (c.payload && c.encodedAtoms->size()) MFSearchConfigureUserActivity(activity, c.payload, title, keys, hasTitle);
#pragma once

#include <set>
#include <string>

#include "mail/app/search/mf_search_encoded_atoms.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_user_activity.h"

namespace tessel::quillon {

struct MFSearchContinuation {
    // None when the mailboxes have no browse payload: then nothing is held.
    prim::Ref<prim::Dictionary> payload;
    // The bar's objects as encoded; empty when there is nothing to search.
    prim::Ref<prim::Array> encodedAtoms;
};

// A copy of the browse payload made a search's: the search type, and with
// a non-empty encoded form its encoded atoms and the scope key
// ("allMailboxes" or "currentMailbox"); a held encoded form is dropped.
MFSearchContinuation MFSearchContinuationPayload(const prim::Ref<prim::Dictionary>& browsePayload,
                                                 const MFSearchRepresentedObjects& representedObjects,
                                                 const std::string& scopeKey,
                                                 const MFSearchRepresentedObjectTransformer& encoder = {});

// A search continued from another device: the bar's objects and the scope
// key the payload carries. Whatever is missing or of the wrong kind is left
// out: no encoded atoms give no objects, a scope that is not one of the two
// keys gives "allMailboxes".
struct MFSearchContinuedSearch {
    MFSearchRepresentedObjects representedObjects;
    std::string scopeKey;
};
MFSearchContinuedSearch MFSearchContinuedSearchFromPayload(const prim::Dictionary& payload);
// The bar's objects a continued search's encoded atoms decode to, through
// the atom decoder (`MFEncodedAtomTransformer`); what does not decode is left out.
MFSearchRepresentedObjects MFSearchRepresentedObjectsFromContinuedAtoms(const prim::Array& encodedAtoms);

// What the title names besides the searched text.
struct MFSearchActivityTitleNames {
    std::string accountDisplayName;
    // The mailbox's name, special mailboxes by their special names.
    std::string mailboxDisplayName;
    std::string screenTitle;
};

// The activity's title (table "Main"): the summary text, if any, in the
// account's mailbox when the payload names a remote mailbox URL, else in
// the screen's title.
std::string MFSearchUserActivityTitle(const prim::Array& encodedAtoms, const prim::Dictionary& payload,
                                      const MFSearchActivityTitleNames& names);

// Makes the activity (of the search type) when there is none, and gives it
// the title, the payload as user info, the required keys, eligibility for
// the on-device index, and for prediction exactly when the screen has a title.
void MFSearchConfigureUserActivity(tv::TVUserActivityPtr& activity, const prim::Ref<prim::Dictionary>& payload,
                                   std::string title, std::set<std::string> requiredUserInfoKeys,
                                   bool screenHasTitle);

} // namespace tessel::quillon
