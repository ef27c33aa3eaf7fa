/*
 * Carries a search from the bar to another device and back. Going out, the bar's objects are
 * encoded first, and the result decides which search keys a copy of the browse payload gets.
 * Coming in, the same keys are read and the atoms go through the decoder. The title and the
 * activity are made from a finished payload and its encoded atoms, so the payload has to be built
 * before them.
 */
#include "mail/app/search/mf_search_continuation.h"

#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_user_activity_keys.h"
#include "mail/app/search/search_scope_control.h"

namespace tessel::quillon {

MFSearchContinuation MFSearchContinuationPayload(const prim::Ref<prim::Dictionary>& browsePayload,
                                                 const MFSearchRepresentedObjects& representedObjects,
                                                 const std::string& scopeKey,
                                                 const MFSearchRepresentedObjectTransformer& encoder) {
    MFSearchContinuation out;
    auto objects = prim::Array::make(representedObjects.size());
    for (const auto& object : representedObjects) objects->append(object);
    // An encoder passed in must return an array when given one, as the default does, because the
    // steps below read the result directly. Encoding comes before the payload check, so the caller
    // gets the atoms even when there is no browse payload.
    out.encodedAtoms = prim::cast<prim::Array>(encoder.transformedValue(objects));
    if (!browsePayload) return out;
    // The copy is changed below, while the caller's browse payload keeps its own type and keys.
    out.payload = prim::deepCopy(browsePayload);
    out.payload->set(MFMailActivityRelaytaskTypeKey, prim::String::make(MFMailActivityRelaytaskTypeSearch));
    // Removed before the test, because an empty search sets no atoms and would otherwise carry
    // those the browse payload came with.
    out.payload->remove(MFMailActivityRelaytaskSearchKeyEncodedAtoms);
    if (!out.encodedAtoms->empty()) {
        out.payload->set(MFMailActivityRelaytaskSearchKeyEncodedAtoms, out.encodedAtoms);
        out.payload->set(MFMailActivityRelaytaskSearchKeyScope, prim::String::make(scopeKey));
    }
    return out;
}

MFSearchRepresentedObjects MFSearchRepresentedObjectsFromContinuedAtoms(const prim::Array& encodedAtoms) {
    // The transformer takes a counted value, and the caller passes a plain reference, so the
    // elements are gathered in a new array.
    auto atoms = prim::Array::make(encodedAtoms.size());
    for (const auto& atom : encodedAtoms) atoms->append(atom);
    MFSearchRepresentedObjects objects;
    if (auto decoded = prim::cast<prim::Array>(MFEncodedAtomTransformer().transformedValue(atoms)))
        objects.assign(decoded->begin(), decoded->end());
    return objects;
}

MFSearchContinuedSearch MFSearchContinuedSearchFromPayload(const prim::Dictionary& payload) {
    MFSearchContinuedSearch out;
    if (auto atoms = payload.getArray(MFMailActivityRelaytaskSearchKeyEncodedAtoms))
        out.representedObjects = MFSearchRepresentedObjectsFromContinuedAtoms(*atoms);
    const auto scope = payload.getString(MFMailActivityRelaytaskSearchKeyScope);
    // Only an exact match gives the current mailbox: "currentMailbox" is kept, while a missing key
    // or "CurrentMailbox" gives all mailboxes.
    out.scopeKey = scope && *scope == kSearchScopeKeyCurrentMailbox ? kSearchScopeKeyCurrentMailbox
                                                                    : kSearchScopeKeyAllMailboxes;
    return out;
}

std::string MFSearchUserActivityTitle(const prim::Array& encodedAtoms, const prim::Dictionary& payload,
                                      const MFSearchActivityTitleNames& names) {
    const std::string text = MFSearchEncodedAtomsSummaryText(encodedAtoms);
    const bool withURL = payload.contains(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL);
    // The case with both text and URL must be tested first, since the two tests after it look at
    // one condition each. The names are passed in the order text, account, mailbox, which the
    // localized format has to fit.
    if (!text.empty() && withURL)
        return MFFormatLocalized(MFLocalizedString("SEARCH_FOR_TERM_IN_FOLDER_FROM_ACCOUNT_TITLE"),
                                 {text, names.accountDisplayName, names.mailboxDisplayName});
    if (!text.empty())
        return MFFormatLocalized(MFLocalizedString("SEARCH_FOR_TERM_IN_SPECIAL_FOLDER_TITLE"), {text, names.screenTitle});
    if (withURL)
        return MFFormatLocalized(MFLocalizedString("SEARCH_IN_FOLDER_FROM_ACCOUNT_TITLE"),
                                 {names.accountDisplayName, names.mailboxDisplayName});
    return MFFormatLocalized(MFLocalizedString("SEARCH_IN_SPECIAL_FOLDER_TITLE"), {names.screenTitle});
}

void MFSearchConfigureUserActivity(tv::TVUserActivityPtr& activity, const prim::Ref<prim::Dictionary>& payload,
                                   std::string title, std::set<std::string> requiredUserInfoKeys,
                                   bool screenHasTitle) {
    // An activity that exists is reused and keeps its type; the fields below are replaced on each
    // call.
    if (!activity) activity = tv::TVUserActivity::initWithActivityType(MFMailActivityRelaytaskTypeSearch);
    activity->title = std::move(title);
    activity->userInfo = payload;
    activity->requiredUserInfoKeys = std::move(requiredUserInfoKeys);
    activity->eligibleForSearch = true;
    activity->eligibleForPrediction = screenHasTitle;
}

} // namespace tessel::quillon
