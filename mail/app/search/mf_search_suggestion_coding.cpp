/*
 * Writes a scoped suggestion to keyed-archive bytes, reads it back, and keeps the list of
 * suggestion classes that a stored token may wrap. For writing, the suggestion is put in a coding
 * value that answers with the suggestion's own class and encoding, so the archive names that class
 * and not the holder. For reading, only the scoped suggestion class is accepted as the root, and
 * the suggestion is then taken out of the value again. The class list is shared by the whole
 * process and guarded by a mutex.
 */
#include "mail/app/search/mf_search_suggestion_coding.h"

#include <algorithm>
#include <mutex>

#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_time_period_suggestion.h"
#include "platform/foundation/gnd_keyed_archiver.h"

namespace tessel::quillon {

namespace {

// The class of a value that holds no suggestion; never written (nothing
// encodes an empty value), so no archive names it.
const gnd::GndCodingClass& emptyValueClass() {
    static const gnd::GndCodingClass c{"MFSearchSuggestion"};
    return c;
}

// The list stores pointers, so a registered class object has to stay alive for the rest of the
// process.
struct AtomClassRegistry {
    std::mutex mutex;
    gnd::GndClassList classes;
};

AtomClassRegistry& atomClasses() {
    // The built-in classes are filled in during the guarded static initialisation, before any
    // caller can reach the mutex. The registry is never deleted, so it can still be used while the
    // process exits.
    static AtomClassRegistry* registry = [] {
        auto* r = new AtomClassRegistry;
        r->classes = {&MFSearchMailboxSuggestion::secureCodingClass(),
                      &MFSearchMessageUnreadStatusSuggestion::secureCodingClass(),
                      &MFSearchMessageFlaggedStatusSuggestion::secureCodingClass(),
                      &MFSearchMessageVIPStatusSuggestion::secureCodingClass(),
                      &MFSearchMessageHasAttachmentsStatusSuggestion::secureCodingClass(),
                      &MFSearchMessageUnreadCannedStatusSuggestion::secureCodingClass(),
                      &MFSearchMessageFlaggedCannedStatusSuggestion::secureCodingClass(),
                      &MFSearchMessageVIPCannedStatusSuggestion::secureCodingClass(),
                      &MFSearchMessageHasAttachmentsCannedStatusSuggestion::secureCodingClass(),
                      &_MFRawSuggestion::secureCodingClass(),
                      &MFSearchTimePeriodSuggestion::secureCodingClass()};
        return r;
    }();
    return *registry;
}

} // namespace

prim::TypeID MFSearchSuggestionCodingValue::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MFSearchSuggestionCodingValue");
    return id;
}

prim::Ref<MFSearchSuggestionCodingValue> MFSearchSuggestionCodingValue::make(MFSearchSuggestionRef suggestion) {
    return prim::Ref<MFSearchSuggestionCodingValue>::adopt(new MFSearchSuggestionCodingValue(std::move(suggestion)));
}

const gnd::GndCodingClass& MFSearchSuggestionCodingValue::codingClass() const {
    return suggestion_ ? suggestion_->codingClass() : emptyValueClass();
}

void MFSearchSuggestionCodingValue::encodeWithCoder(prim::Dictionary& coder) const {
    if (suggestion_) suggestion_->encodeWithCoder(coder);
}

std::string MFSearchSuggestionCodingValue::description() const {
    return suggestion_ ? suggestion_->description() : "(no suggestion)";
}

MFSearchSuggestionRef MFSearchSuggestionFromCodingValue(const prim::Value* value) {
    // The type id is compared first because the static_cast below checks nothing at run time.
    if (!value || value->typeID() != MFSearchSuggestionCodingValue::staticTypeID()) return nullptr;
    return static_cast<const MFSearchSuggestionCodingValue*>(value)->suggestion();
}

void MFSearchRegisterAtomSuggestionCodingClass(const gnd::GndCodingClass& codingClass) {
    auto& r = atomClasses();
    std::lock_guard lock(r.mutex);
    // Compared by address, not by name: registering the same object twice leaves one entry.
    if (std::find(r.classes.begin(), r.classes.end(), &codingClass) == r.classes.end())
        r.classes.push_back(&codingClass);
}

gnd::GndClassList MFSearchAtomSuggestionCodingClasses() {
    auto& r = atomClasses();
    std::lock_guard lock(r.mutex);
    // The copy is made while the lock is held. A class registered later does not show up in a list
    // already handed out, so register before decoding.
    return r.classes;
}

// A missing suggestion is an error here because an empty value would encode nothing.
prim::Result<std::vector<uint8_t>> MFSearchArchivedSuggestion(const MFSearchScopedSuggestionRef& suggestion) {
    if (!suggestion)
        return prim::makeError(gnd::kGndKeyedArchiverErrorDomain, gnd::kGndArchiveUnsupportedValue, "no suggestion");
    auto value = MFSearchSuggestionCodingValue::make(suggestion);
    return gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*value);
}

MFSearchScopedSuggestionRef MFSearchUnarchivedScopedSuggestion(std::span<const uint8_t> bytes) {
    auto root = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&MFSearchScopedSuggestion::secureCodingClass()},
                                                                  bytes);
    if (!root) return nullptr;
    // Null comes out in three cases: the bytes do not decode, the value holds no suggestion, or
    // the suggestion is not a scoped one.
    return std::dynamic_pointer_cast<MFSearchScopedSuggestion>(MFSearchSuggestionFromCodingValue(root.value().get()));
}

} // namespace tessel::quillon
