/*
 * Builds the standard suggestion categories on demand and answers how a category is grouped and
 * which scopes it offers. Callers get a counted reference to one shared object per standard
 * category, so they can compare categories by pointer, and a setter called on one changes it for
 * all its holders. The scopes of the raw and mailbox categories carry a function that unwraps the
 * suggestion it is given, checks its class and makes a message criterion from it. A suggestion of
 * another class gives a null criterion, not an error.
 */
#include "mail/app/search/mf_search_suggestion_category.h"

#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_scoped_suggestion.h"

namespace tessel::quillon {

namespace {

// The criteria the scopes make: free text anywhere in the message, or a
// header (the subject) containing the text.
mail::MFMessageCriterionRef textCriterion(int type, const std::string& text, std::string identifier = {}) {
    // The identifier names the header to look in. With the phrase "invoice", the raw content scope
    // passes free text, contains, "invoice" and no identifier; the subject scope passes header,
    // contains, "invoice" and H_SUBJECT.
    return std::make_shared<mail::MFMessageCriterion>(type, mail::kMFCriterionQualifierContains, text,
                                                      std::move(identifier));
}

// Casts what lies inside the wrapper, since a token's suggestion arrives wrapped in a scoped one
// and a cast of the wrapper itself would fail. The pointer is borrowed from the suggestion and
// must not outlive it; null means another class.
const _MFRawSuggestion* rawSuggestionOf(const MFSearchSuggestion& suggestion) {
    return dynamic_cast<const _MFRawSuggestion*>(&MFSearchUnwrappedSuggestion(suggestion));
}

const MFSearchMailboxSuggestion* mailboxSuggestionOf(const MFSearchSuggestion& suggestion) {
    return dynamic_cast<const MFSearchMailboxSuggestion*>(&MFSearchUnwrappedSuggestion(suggestion));
}

// The title is localized here, once, while the identifier stays a fixed key, so code that looks a
// scope up does not depend on the language.
MFSearchSuggestionCategoryScopeRef scope(const char* titleKey, const char* identifier,
                                         MFSearchSuggestionCategoryScope::Applier applier) {
    auto s = MFSearchSuggestionCategoryScope::scopeWithTitleIdentifier(MFLocalizedString(titleKey), identifier);
    s->setApplier(std::move(applier));
    return s;
}

MFSearchSuggestionCategoryRef named(const char* key) { return MFSearchSuggestionCategory::initWithDisplayName(MFLocalizedString(key)); }

} // namespace

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::initWithDisplayName(std::string displayName) {
    return std::make_shared<MFSearchSuggestionCategory>(std::move(displayName));
}

// The grouping is held weakly, so the new category does not keep it alive. The caller has to own
// it elsewhere; once it is gone the category counts as its own group.
MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::initWithDisplayNameGroupingCategory(
    std::string displayName, const MFSearchSuggestionCategoryRef& grouping) {
    auto c = initWithDisplayName(std::move(displayName));
    c->setGroupingCategory(grouping);
    return c;
}

// The shared categories, never destroyed: suggestion operations on other
// threads may still hand them on while the process exits.

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::rawCategory() {
    // The lambda runs once, even when several threads make the first call together, because a
    // function-local static is initialised under a guard. The static is a plain pointer to a heap
    // reference, so no destructor runs for it at exit.
    static const auto* const category = new MFSearchSuggestionCategoryRef([] {
        auto c = initWithDisplayName("");
        // The order here fixes the scope indexes: content is 0 and subject is 1, as
        // indexOfScopeWithIdentifier reports them.
        c->setScopes({
            scope("SEARCH_SCOPE_CONTENT", MFSearchScopeIdentifierContent,
                  [](const MFSearchSuggestion& s) -> mail::MFMessageCriterionRef {
                      const auto* raw = rawSuggestionOf(s);
                      return raw ? textCriterion(mail::kMFCriterionTypeFreeText, raw->phrase()) : nullptr;
                  }),
            scope("SEARCH_SCOPE_SUBJECT", MFSearchScopeIdentifierSubject,
                  [](const MFSearchSuggestion& s) -> mail::MFMessageCriterionRef {
                      const auto* raw = rawSuggestionOf(s);
                      return raw ? textCriterion(mail::kMFCriterionTypeHeader, raw->phrase(), mail::H_SUBJECT) : nullptr;
                  }),
        });
        c->setImage(tv::TVImage::systemImageNamed("magnifyingglass"));
        return c;
    }());
    return *category;
}

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::mailboxCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef([] {
        auto c = named("SEARCH_SUGGESTION_CATEGORY_MAILBOX");
        c->setScopes({
            scope("SEARCH_SCOPE_MAILBOX", MFSearchScopeIdentifierMailbox,
                  [](const MFSearchSuggestion& s) -> mail::MFMessageCriterionRef {
                      const auto* m = mailboxSuggestionOf(s);
                      if (!m) return nullptr;
                      std::vector<mail::MFMessageCriterionRef> parts;
                      // Null mailboxes are skipped because the criterion is made from a
                      // dereferenced mailbox. The parts are joined by or: a suggestion with two
                      // mailboxes makes two parts, and a message in either one matches.
                      for (const auto& mailbox : m->mailboxes())
                          if (mailbox) parts.push_back(mail::MFMessageCriterion::criterionForMailbox(*mailbox));
                      return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(parts));
                  }),
            scope("SEARCH_SCOPE_CONTENT", MFSearchScopeIdentifierContent,
                  [](const MFSearchSuggestion& s) -> mail::MFMessageCriterionRef {
                      const auto* m = mailboxSuggestionOf(s);
                      // Under this scope the mailbox no longer limits the search; its title is
                      // looked for as text, so a mailbox titled "Receipts" finds messages
                      // containing that word.
                      return m ? textCriterion(mail::kMFCriterionTypeFreeText, m->title()) : nullptr;
                  }),
        });
        c->setImage(tv::TVImage::imageNamed("MFSearchCategoryMailbox"));
        c->setAtomImage(tv::TVImage::imageNamed("MFSearchAtomMailbox"));
        return c;
    }());
    return *category;
}

// Has icons but no scopes, so looking up any scope identifier here gives kMFSearchNotFound. Checks
// for a date suggestion therefore have to go by category alone.
MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::dateCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef([] {
        auto c = named("SEARCH_SUGGESTION_CATEGORY_DATE");
        c->setImage(tv::TVImage::imageNamed("MFSearchCategoryDate"));
        c->setAtomImage(tv::TVImage::imageNamed("MFSearchAtomDate"));
        return c;
    }());
    return *category;
}

// Like the canned and top hits categories below, this one sets only a name: image() and
// atomImage() are null and scopes() is empty, which callers have to allow for.
MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::otherCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef(named("SEARCH_SUGGESTION_CATEGORY_OTHER"));
    return *category;
}

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::cannedCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef(named("SEARCH_SUGGESTION_CATEGORY_CANNED"));
    return *category;
}

MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::topHitsCategory() {
    static const auto* const category = new MFSearchSuggestionCategoryRef(named("SEARCH_SUGGESTION_CATEGORY_TOP_HITS"));
    return *category;
}

// shared_from_this() in a const method gives a pointer to const, hence the cast. The category must
// already be owned by a shared_ptr, or the call throws std::bad_weak_ptr.
MFSearchSuggestionCategoryRef MFSearchSuggestionCategory::groupingCategory() const {
    if (auto g = grouping_.lock()) return g;
    return std::const_pointer_cast<MFSearchSuggestionCategory>(shared_from_this());
}

// Looks one level up only. If A is grouped under B and B under C, A is in A and in B but not in C.
// A null category matches nothing.
bool MFSearchSuggestionCategory::isGroupedInCategory(const MFSearchSuggestionCategory* category) const {
    if (!category) return false;
    if (category == this) return true;
    auto g = grouping_.lock();
    return g && g.get() == category;
}

// Null entries are passed over but still take up an index, so the result can be used directly on
// scopes().
int64_t MFSearchSuggestionCategory::indexOfScopeWithIdentifier(const std::string& identifier) const {
    for (size_t i = 0; i < scopes_.size(); ++i)
        if (scopes_[i] && scopes_[i]->identifier() == identifier) return int64_t(i);
    return kMFSearchNotFound;
}

std::string MFSearchSuggestionCategory::description() const {
    std::string out = "<MFSearchSuggestionCategory: " + MFSearchPointerText(this) + "> " + displayName_;
    // Left out at zero scopes: the date category's text ends with its name, while the mailbox
    // category's adds " (2 scopes)".
    if (!scopes_.empty()) out += " (" + std::to_string(scopes_.size()) + " scopes)";
    return out;
}

} // namespace tessel::quillon
