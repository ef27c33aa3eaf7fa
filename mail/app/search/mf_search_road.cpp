/*
 * Turns what the search bar holds into what a search needs. Represented objects become bar items,
 * each a token, a text or something else, and the remaining functions read those items to build
 * the criterion, the plain search text, the engagement codes and the answers about categories and
 * scopes. The people and mailbox criteria are made separately and handed to
 * MFSearchCriterionForBarItems, whose result can go into the context made by
 * MFSearchContextForCriterion. The functions keep no state between calls, and a null criterion
 * means there is nothing to add.
 */
#include "mail/app/search/mf_search_road.h"

#include <algorithm>
#include <deque>

#include "mail/app/search/mf_search_screen_log.h"
#include "platform/foundation/gnd_string_folding.h"

namespace tessel::quillon {

namespace {

// Tokens may have no category; a null on either side counts as not grouped, which spares the
// callers a check.
bool groupedIn(const MFSearchSuggestionCategoryRef& category, const MFSearchSuggestionCategoryRef& group) {
    return category && group && category->isGroupedInCategory(group.get());
}

} // namespace

// Gives one item per object, in the same order. An atom without a suggestion is no token: it falls
// through to the last branch, as a null object does, and is kept as an item of the other kind.
std::vector<MFSearchBarItem> MFSearchBarItemsFromRepresentedObjects(const MFSearchRepresentedObjects& objects) {
    std::vector<MFSearchBarItem> items;
    for (const auto& object : objects) {
        MFSearchBarItem item;
        if (auto atom = prim::cast<MFSearchSuggestionAtom>(object); atom && atom->suggestion()) {
            item = MFSearchBarItem::atom(atom->suggestion(), atom->editingString());
        } else if (auto text = prim::cast<prim::String>(object)) {
            item = MFSearchBarItem::string(text->value());
        } else {
            item = MFSearchBarItem::other(object ? object->description() : "(null)");
        }
        // Set after the branches, since each of them replaces the whole item. The reverse
        // conversion uses it to give back the very same object.
        item.object = object;
        items.push_back(std::move(item));
    }
    return items;
}

// An item that still carries its object returns it unchanged; otherwise one is built from the
// token or the text. An item with none of the three is dropped, so the result can be shorter than
// the input.
MFSearchRepresentedObjects MFSearchRepresentedObjectsFromBarItems(const std::vector<MFSearchBarItem>& items) {
    MFSearchRepresentedObjects objects;
    for (const auto& item : items) {
        if (item.object) {
            objects.push_back(item.object);
        } else if (item.isAtom()) {
            objects.push_back(MFSearchSuggestionAtom::atomWithSuggestionEditingString(item.token, item.editingString));
        } else if (item.isString()) {
            objects.push_back(prim::String::make(*item.text));
        }
    }
    return objects;
}

std::vector<MFSearchBarItem> MFSearchBarItemsFromBarObjects(const std::vector<compose::MFRepresentedObject>& objects) {
    return MFSearchBarItemsFromRepresentedObjects(MFSearchRepresentedObjectsFromTextView(objects));
}

std::vector<compose::MFRepresentedObject> MFSearchBarObjectsFromBarItems(const std::vector<MFSearchBarItem>& items) {
    return MFSearchTextViewRepresentedObjects(MFSearchRepresentedObjectsFromBarItems(items));
}

std::string MFSearchTrimmed(const std::string& text) {
    // Any script's blanks: a wide keyboard types its own space.
    const std::u16string units = gnd::GndUTF16FromUTF8(text);
    // Positions count UTF-16 units, and a character above 0xFFFF takes two of them. Stepping by
    // width keeps each position on the first unit of a character.
    auto blank = [&](size_t at) { return gnd::GndCharacterIsWhitespaceOrNewline(gnd::GndCharacterAtIndex(units, at)); };
    auto width = [&](size_t at) { return gnd::GndCharacterAtIndex(units, at) > 0xFFFF ? size_t(2) : size_t(1); };
    size_t begin = 0;
    while (begin < units.size() && blank(begin)) begin += width(begin);
    size_t end = begin;
    // Scans forward and remembers the end of the last character that is not blank, as stepping
    // backwards could land in the middle of a pair. For two blanks, "ab c" and one blank, begin is
    // 2 and end is 6, so the inner blank stays. Text of blanks alone leaves end equal to begin and
    // gives an empty string.
    for (size_t at = begin; at < units.size(); at += width(at))
        if (!blank(at)) end = at + width(at);
    if (begin == 0 && end == units.size()) return text;
    return gnd::GndUTF8FromUTF16(std::u16string_view(units).substr(begin, end - begin));
}

MFSearchSuggestionCategoryRef MFSearchBarItemCategory(const MFSearchBarItem& item) {
    return item.token ? item.token->category() : nullptr;
}

// An empty result means either no token or a token without a selected scope; callers that must
// tell them apart check isAtom too.
std::string MFSearchBarItemSelectedScopeIdentifier(const MFSearchBarItem& item) {
    if (!item.token) return {};
    auto scope = item.token->selectedScope();
    return scope ? scope->identifier() : std::string();
}

// Matches a message in any of the sources. Null sources and those without an equivalent criterion
// are skipped; if none is left the result is null, and MFSearchCriterionForBarItems then adds no
// mailbox limit.
mail::MFMessageCriterionRef MFSearchLocalMailboxCriterion(const std::vector<MiniMallSourceRef>& sources) {
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& source : sources)
        if (source)
            if (auto criterion = source->equivalentCriterion()) criteria.push_back(std::move(criterion));
    if (criteria.empty()) return nullptr;
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

// Takes the first three suggestions that support ranking and joins their criteria with OR, each
// read in the scope at peopleScopeIndex.
mail::MFMessageCriterionRef MFSearchCriterionForTopSuggestedPeople(const std::vector<MFSearchSuggestionRef>& peopleSuggestions,
                                                                   int64_t peopleScopeIndex) {
    std::deque<MFSearchSuggestionRef> taken;
    for (const auto& suggestion : peopleSuggestions) {
        if (!suggestion || !suggestion->supportsRanking()) continue;
        if (suggestion->exactMatch()) {
            // Exact matches go to the front, the latest first: plain A, exact B, exact C end up as
            // C, B, A.
            taken.push_front(suggestion);
        } else {
            taken.push_back(suggestion);
        }
        // The limit counts suggestions, not criteria: one that turns out below not to be an atom
        // suggestion, or to have no criterion, still uses up a place. An exact match after the
        // third is not looked at.
        if (taken.size() == 3) break;
    }
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& suggestion : taken) {
        auto atom = std::dynamic_pointer_cast<MFSearchAtomSuggestion>(suggestion);
        if (!atom) continue;
        if (auto criterion = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(atom, peopleScopeIndex)->criterion())
            criteria.push_back(std::move(criterion));
    }
    if (criteria.empty()) return nullptr;
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

// Joins the items' criteria with AND. Tokens bring their own criterion, if they have one, and
// texts are trimmed and searched as free text, blank ones being skipped.
mail::MFMessageCriterionRef MFSearchCriterionForBarItems(const std::vector<MFSearchBarItem>& items,
                                                         const mail::MFMessageCriterionRef& topPeopleCriterion,
                                                         bool currentMailboxOnly,
                                                         const mail::MFMessageCriterionRef& localMailboxCriterion) {
    const auto people = MFSearchSuggestionCategory::peopleCategory();
    std::vector<mail::MFMessageCriterionRef> criteria;
    mail::MFMessageCriterionRef freeText;
    bool hasPeopleToken = false;
    for (const auto& item : items) {
        if (item.isAtom()) {
            if (auto criterion = item.token->criterion()) criteria.push_back(std::move(criterion));
            if (groupedIn(item.token->category(), people)) hasPeopleToken = true;
        } else if (item.isString()) {
            const std::string text = MFSearchTrimmed(*item.text);
            if (text.empty()) continue;
            // With several texts, each adds its own criterion, but freeText keeps only the last
            // one for the step after the loop.
            freeText = std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeFreeText,
                                                                  mail::kMFCriterionQualifierContains, text);
            criteria.push_back(freeText);
        }
    }
    // A people token already says who is meant, so the text is then left as plain text.
    if (freeText && !hasPeopleToken && topPeopleCriterion) {
        // The typed text may be a name: search it or the people it most
        // likely means.
        std::erase(criteria, freeText);
        // The last text's criterion was taken out above by pointer, so it is not also required on
        // its own. For the texts "ann" and "bob" the result asks for "ann" and for either "bob" or
        // the suggested people.
        criteria.push_back(mail::MFMessageCriterion::orCompoundCriterionWithCriteria({freeText, topPeopleCriterion}));
    }
    if (currentMailboxOnly && localMailboxCriterion) criteria.push_back(localMailboxCriterion);
    // An empty bar searches nothing rather than everything.
    if (criteria.empty()) return nullptr;
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(criteria));
}

// Joins texts and the names of chosen tokens with single spaces, in bar order: a token "Ann" and
// the text "lunch" give "Ann lunch". Texts go in untrimmed.
std::string MFSearchBasicSearchText(const std::vector<MFSearchBarItem>& items,
                                    const std::vector<MFSearchSuggestionCategoryRef>& basicCategories) {
    std::vector<std::string> pieces;
    for (const auto& item : items) {
        if (item.isAtom()) {
            const auto category = item.token->category();
            // Looks for the category itself in the list, not for one it is grouped in, so a
            // subcategory counts only when it is listed.
            if (std::find(basicCategories.begin(), basicCategories.end(), category) == basicCategories.end()) continue;
            const std::string name = item.token->atomTitle();
            pieces.push_back(name.empty() ? item.editingString : name);
        } else if (item.isString()) {
            pieces.push_back(*item.text);
        }
    }
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) joined += (i ? " " : "") + pieces[i];
    return joined;
}

SourceSearchContextRef MFSearchContextForCriterion(const mail::MFMessageCriterionRef& criterion, std::string searchText,
                                                   bool currentMailboxOnly,
                                                   const std::vector<MiniMallSourceRef>& presentingSources) {
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(criterion);
    context->setSearchText(std::move(searchText));
    context->setShouldSearchAllMail(!currentMailboxOnly);
    // The results list shows no server errors.
    context->setShouldSuppressErrors(true);
    // Sources may share mailboxes. Each mailbox is kept once, at its first place, compared with
    // isEqual because two separate objects can stand for the same one.
    std::vector<mail::MFMailboxUidRef> mailboxes;
    for (const auto& source : presentingSources) {
        if (!source) continue;
        for (const auto& mailbox : source->mailboxUids())
            if (mailbox && std::none_of(mailboxes.begin(), mailboxes.end(), [&](const auto& m) { return m->isEqual(*mailbox); }))
                mailboxes.push_back(mailbox);
    }
    context->setCurrentMailboxes(std::move(mailboxes));
    return context;
}

// Gives at most one code per item, in bar order and with repeats kept. The text "hi", a person
// token in the To scope and an unread status token give 0, 2, 11.
std::vector<int64_t> MFSearchEngagementAtomTypes(const std::vector<MFSearchBarItem>& items) {
    const auto people = MFSearchSuggestionCategory::peopleCategory();
    const auto date = MFSearchSuggestionCategory::dateCategory();
    const auto mailbox = MFSearchSuggestionCategory::mailboxCategory();
    const auto subject = MFSearchSuggestionCategory::subjectCategory();
    const auto raw = MFSearchSuggestionCategory::rawCategory();
    const auto canned = MFSearchSuggestionCategory::cannedCategory();
    const auto other = MFSearchSuggestionCategory::otherCategory();
    const std::pair<mail::MFMessageCriterionRef, int64_t> status[] = {
        {mail::MFMessageCriterion::flaggedMessageCriterion(), 10},
        {mail::MFMessageCriterion::unreadMessageCriterion(), 11},
        {mail::MFMessageCriterion::VIPSenderMessageCriterion(), 12},
        {mail::MFMessageCriterion::hasAttachmentsCriterion(), 13},
    };
    std::vector<int64_t> codes;
    for (const auto& item : items) {
        if (item.isString()) {
            if (!MFSearchTrimmed(*item.text).empty()) codes.push_back(0);
            continue;
        }
        // Such an item is logged and skipped, which also guarantees a token for the code below.
        if (!item.isAtom()) {
            MFSearchScreenLog().error("atomOrString is neither a atom or string %{public}s", item.className.c_str());
            continue;
        }
        const auto category = item.token->category();
        const std::string scope = MFSearchBarItemSelectedScopeIdentifier(item);
        const bool content = scope == MFSearchScopeIdentifierContent;
        // The first matching group decides. For people, a scope that is neither To nor content,
        // including none at all, gives 3.
        if (groupedIn(category, people)) {
            codes.push_back(scope == MFSearchScopeIdentifierPeopleTo ? 2 : content ? 4 : 3);
        } else if (groupedIn(category, date)) {
            codes.push_back(9);
        } else if (groupedIn(category, mailbox)) {
            codes.push_back(content ? 8 : 7);
        } else if (groupedIn(category, subject)) {
            codes.push_back(content ? 6 : 5);
        } else if (groupedIn(category, raw)) {
            codes.push_back(1);
        } else if (groupedIn(category, canned) || groupedIn(category, other)) {
            // These two categories cover several statuses, so the criterion picks the code instead
            // of the category. A criterion equal to none in the table adds no code.
            const auto criterion = item.token->criterion();
            if (!criterion) continue;
            for (const auto& [known, code] : status) {
                if (known && criterion->isEqual(*known)) {
                    codes.push_back(code);
                    break;
                }
            }
        }
    }
    return codes;
}

// Nothing pending means 100 whatever the cached count, so that test comes first and the log line
// is written only when messages are pending but none is cached.
uint64_t MFSearchPercentOfMessagesIndexed(uint64_t pending, uint64_t cachedMessages) {
    if (pending == 0) return 100;
    if (cachedMessages == 0) {
        MFSearchScreenLog().info("#SearchViewController percentOfMessagesIndexedForSearchSessionController returning 100%% "
                                 "because no messages are cached on device.");
        return 100;
    }
    // Has to come before the subtraction: the counts are unsigned, and a larger pending count
    // would wrap round to a huge share.
    if (pending > cachedMessages) return 0;
    const float share = static_cast<float>(cachedMessages - pending) / static_cast<float>(cachedMessages) * 100.0f;
    // The cast cuts off the fraction: 1 pending of 3 cached is 66.67 and gives 66.
    return static_cast<uint64_t>(share);
}

// A null category matches nothing, and items without a category, such as texts, are passed over.
bool MFSearchBarHasAtomFromCategory(const std::vector<MFSearchBarItem>& items, const MFSearchSuggestionCategory* category) {
    return category && std::any_of(items.begin(), items.end(), [&](const MFSearchBarItem& item) {
               auto own = MFSearchBarItemCategory(item);
               return own && own->isGroupedInCategory(category);
           });
}

bool MFSearchBarHasAtomWithSelectedScopeIdentifier(const std::vector<MFSearchBarItem>& items, const std::string& identifier) {
    return std::any_of(items.begin(), items.end(), [&](const MFSearchBarItem& item) {
        // Without the isAtom test an empty identifier would match every text, since those have an
        // empty scope identifier as well.
        return item.isAtom() && MFSearchBarItemSelectedScopeIdentifier(item) == identifier;
    });
}

// Picks the scope a person token starts in. One sent mailbox among several is enough for To, where
// no alternative is offered; otherwise, as with an empty list, it is From with To as the
// alternative. The alternative pointer may be null when the caller does not need it.
std::string MFSearchDefaultPersonScopeIdentifier(const std::vector<mail::MFMailboxUidRef>& mailboxes, std::string* alternative) {
    const bool fromSent = std::any_of(mailboxes.begin(), mailboxes.end(), [](const mail::MFMailboxUidRef& mailbox) {
        return mailbox && mail::MFMailboxUid::isSentMailboxType(mailbox->type());
    });
    if (fromSent) {
        // Cleared rather than left alone, so a value from an earlier call cannot pass for an
        // alternative.
        if (alternative) alternative->clear();
        return MFSearchScopeIdentifierPeopleTo;
    }
    if (alternative) *alternative = MFSearchScopeIdentifierPeopleTo;
    return MFSearchScopeIdentifierPeopleFrom;
}

} // namespace tessel::quillon
