#include "mail/app/list/mailbox_content_search_view_controller.h"

#include <algorithm>

namespace tessel::quillon {

std::shared_ptr<MailboxContentSearchViewController> MailboxContentSearchViewController::init() {
    auto controller = std::shared_ptr<MailboxContentSearchViewController>(new MailboxContentSearchViewController());
    _finishInit(controller);
    return controller;
}

void MailboxContentSearchViewController::willPresentSearchController(MFSearchController&) {
    steps_.push_back("willPresentSearchController");
}

void MailboxContentSearchViewController::willDismissSearchController(MFSearchController&) {
    steps_.push_back("willDismissSearchController");
}

void MailboxContentSearchViewController::didDismissSearchController(MFSearchController&) {
    steps_.push_back("didDismissSearchController");
    atoms_.clear();
}

void MailboxContentSearchViewController::beginSearchWithEncodedAtomsScopeSearchController(
    const std::vector<std::string>& encodedAtoms, int64_t scope, MFSearchController& searchController) {
    atoms_ = encodedAtoms;
    scope_ = scope;
    if (searchController.searchBar()) searchController.searchBar()->setRepresentedObjects(std::vector<MFRepresentedObject>(encodedAtoms.begin(), encodedAtoms.end()));
    searchController.setActive(true);
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(MFCriterionForSearchAtoms(encodedAtoms));
    std::string text;
    for (const auto& atom : encodedAtoms) text += (text.empty() ? "" : " ") + atom;
    context->setSearchText(text);
    context->setSearchTerms(encodedAtoms);
    // Scope 1 is the current mailbox; any other searches all mail.
    context->setShouldSearchAllMail(scope != 1);
    // The list shows no server errors of a search.
    context->setShouldSuppressErrors(true);
    std::vector<mail::MFMailboxUidRef> current;
    for (const auto& source : presentingSources())
        for (const auto& mailbox : source->mailboxUids())
            if (mailbox && std::none_of(current.begin(), current.end(), [&](const auto& m) { return m->isEqual(*mailbox); }))
                current.push_back(mailbox);
    context->setCurrentMailboxes(current);
    SourceSearchContextRef shared = context->copy();
    setSearchContext(shared);
    for (const auto& source : sources()) {
        if (auto wrapper = std::dynamic_pointer_cast<MiniMallSearchWrapper>(source))
            wrapper->searchForMessagesUsingSearchContext(shared);
    }
}

mail::MFMessageCriterionRef MFCriterionForSearchAtoms(const std::vector<std::string>& atoms) {
    std::vector<mail::MFMessageCriterionRef> all;
    for (const auto& atom : atoms) {
        if (atom.empty()) continue;
        all.push_back(mail::MFMessageCriterion::orCompoundCriterionWithCriteria(
            {std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeSubject, mail::kMFCriterionQualifierContains, atom),
             std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeAnyAddress, mail::kMFCriterionQualifierContains,
                                                        atom)}));
    }
    if (all.empty()) return nullptr;
    return all.size() == 1 ? all.front() : mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(all));
}

namespace {

// A date-received test, or a compound made only of them (a range).
bool isDateCriterion(const mail::MFMessageCriterion& criterion) {
    if (criterion.criterionType() == mail::kMFCriterionTypeDateReceived) return true;
    if (criterion.criterionType() != mail::kMFCriterionTypeCompound || criterion.criteria().empty()) return false;
    for (const auto& part : criterion.criteria())
        if (!part || !isDateCriterion(*part)) return false;
    return true;
}

} // namespace

mail::MFMessageCriterionRef MFExtractedDateCriterion(const mail::MFMessageCriterionRef& criterion) {
    if (!criterion) return nullptr;
    if (isDateCriterion(*criterion)) return criterion;
    // Only a part every match must satisfy limits the search's dates (a
    // date under "or" or "not" does not).
    if (criterion->criterionType() != mail::kMFCriterionTypeCompound || !criterion->allCriteriaMustBeSatisfied()) return nullptr;
    for (const auto& part : criterion->criteria()) {
        if (auto date = MFExtractedDateCriterion(part)) return date;
    }
    return nullptr;
}

} // namespace tessel::quillon
