/*
 * Turns the search fields a mutable context collects into frozen snapshots, and compares, hashes
 * and prints them. Both kinds of copy fill a new object through one field-by-field routine, so
 * later setter calls on the source don't reach the snapshot. Equality and hash look only at what
 * is searched for, not at time-out, offset or skip flags.
 */
#include "mail/app/model/source_search_context.h"

#include <cstdio>
#include <functional>

#include "mail/app/model/mf_message_criterion_quillon.h"

namespace tessel::quillon {

const std::string& SourceSearchContext::searchText() const {
    // A static empty string gives the returned reference something that outlives the call when no
    // text is set.
    static const std::string kNone;
    return searchText_ ? *searchText_ : kNone;
}

std::optional<std::vector<mail::MFMailboxUidRef>> SourceSearchContext::referencedMailboxes() const {
    if (!criterion_) return std::nullopt;
    return MFReferencedMailboxes(*criterion_);
}

std::optional<std::set<int64_t>> SourceSearchContext::referencedConversations() const {
    if (!criterion_) return std::nullopt;
    return MFReferencedConversations(*criterion_);
}

// A field left out here would silently keep its default in every new copy. The criterion is copied
// as a pointer, so both contexts share one criterion object.
void SourceSearchContext::copyFieldsFrom(const SourceSearchContext& other) {
    searchTerms_ = other.searchTerms_;
    searchText_ = other.searchText_;
    criterion_ = other.criterion_;
    shouldStopSearching_ = other.shouldStopSearching_;
    shouldSearchAllMail_ = other.shouldSearchAllMail_;
    shouldSkipLocalSearch_ = other.shouldSkipLocalSearch_;
    shouldSkipRemoteSearch_ = other.shouldSkipRemoteSearch_;
    shouldSuppressErrors_ = other.shouldSuppressErrors_;
    timeoutDelay_ = other.timeoutDelay_;
    currentMailboxes_ = other.currentMailboxes_;
    offset_ = other.offset_;
}

SourceSearchContextRef SourceSearchContext::copy() const {
    // An immutable context is shared, never duplicated.
    if (typeid(*this) == typeid(SourceSearchContext)) {
        // The lock fails for a context no shared_ptr owns, such as one on the stack; that one is
        // duplicated below.
        if (auto self = weak_from_this().lock()) return self;
    }
    auto frozen = std::make_shared<SourceSearchContext>();
    frozen->copyFieldsFrom(*this);
    return frozen;
}

std::shared_ptr<MutableSourceSearchContext> SourceSearchContext::mutableCopy() const {
    auto copy = std::make_shared<MutableSourceSearchContext>();
    copy->copyFieldsFrom(*this);
    return copy;
}

bool SourceSearchContext::isEqual(const SourceSearchContext& other) const {
    // Identity comes first because a context without text, terms or criterion equals only itself.
    if (&other == this) return true;
    if (!acceptsAsSameKind(other)) return false;
    if (other.shouldSearchAllMail_ != shouldSearchAllMail_) return false;
    if (!other.searchTerms_ || !searchTerms_ || *other.searchTerms_ != *searchTerms_) return false;
    if (!other.searchText_ || !searchText_ || *other.searchText_ != *searchText_) return false;
    if (!other.criterion_ || !criterion_ || !other.criterion_->isEquivalentToCriterion(*criterion_)) return false;
    return true;
}

// Equal contexts have equal text, hence equal hashes; those differing only in criterion collide
// and are told apart by isEqual.
size_t SourceSearchContext::hash() const { return searchText_ ? std::hash<std::string>{}(*searchText_) : 0; }

std::string SourceSearchContext::description() const {
    std::string terms;
    if (searchTerms_) {
        for (const auto& t : *searchTerms_) terms += (terms.empty() ? "" : ", ") + t;
    }
    char head[96];
    std::snprintf(head, sizeof head, "<%s: %p> searchAll=%s text=", className().c_str(), static_cast<const void*>(this),
                  shouldSearchAllMail_ ? "YES" : "NO");
    // Text of any length is appended outside the fixed buffer, so it is not cut off.
    return std::string(head) + "\u00AB" + (searchText_ ? *searchText_ : "(null)") + "\u00BB terms={" + terms +
           "} criterion=" + (criterion_ ? criterion_->description() : "(null)");
}

} // namespace tessel::quillon
