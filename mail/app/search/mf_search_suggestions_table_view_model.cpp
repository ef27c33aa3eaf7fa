/*
 * Keeps suggestions in sections, one per category, and answers a table view's questions about
 * them. An ordered list of categories gives the section numbers, and a map keyed by category
 * address holds the rows; setSectionForIdentifier updates the two together. Table callbacks turn
 * an index path into a suggestion, pick the reuse configuration of its category or the default
 * one, and call that configuration's blocks. Removing rows yields a changed copy and leaves the
 * model in use as it was.
 */
#include "mail/app/search/mf_search_suggestions_table_view_model.h"

#include <algorithm>
#include <set>

#include "mail/app/model/mf_programming_error.h"

namespace tessel::quillon {

// ---- Reuse configuration ------------------------------------------------------

MFSearchSuggestionsTableViewModelReuseConfigurationRef MFSearchSuggestionsTableViewModelReuseConfiguration::initWithReuseIdentifier(
    std::string reuseIdentifier) {
    return std::make_shared<MFSearchSuggestionsTableViewModelReuseConfiguration>(std::move(reuseIdentifier));
}

// Gives a separate object, so blocks later replaced on the source do not reach a model that holds
// the copy.
MFSearchSuggestionsTableViewModelReuseConfigurationRef MFSearchSuggestionsTableViewModelReuseConfiguration::copy() const {
    auto c = initWithReuseIdentifier(reuseIdentifier_);
    c->cellPopulator_ = cellPopulator_;
    c->rowHeightCalculator_ = rowHeightCalculator_;
    c->rowSelector_ = rowSelector_;
    c->messagePreviewing_ = messagePreviewing_;
    return c;
}

// Checks what the table callbacks use without testing. The previewing block is left out because it
// is optional: without it the model simply offers no preview.
void MFSearchSuggestionsTableViewModelReuseConfiguration::validate() const {
    if (reuseIdentifier_.empty()) MFProgrammingError("self.reuseIdentifier");
    if (!cellPopulator_) MFProgrammingError("self.cellPopulator");
    if (!rowHeightCalculator_) MFProgrammingError("self.rowHeightCalculator");
    if (!rowSelector_) MFProgrammingError("self.rowSelector");
}

// ---- Model --------------------------------------------------------------------

MFSearchSuggestionsTableViewModel::MFSearchSuggestionsTableViewModel(
    SectionComparator comparator, MFSearchSuggestionsTableViewModelReuseConfigurationRef defaultConfiguration)
    : comparator_(std::move(comparator)), defaultReuseConfiguration_(std::move(defaultConfiguration)) {}

MFSearchSuggestionsTableViewModelRef MFSearchSuggestionsTableViewModel::initWithSectionComparatorDefaultReuseConfiguration(
    SectionComparator comparator, const MFSearchSuggestionsTableViewModelReuseConfigurationRef& defaultConfiguration) {
    MF_PARAMETER_ASSERT(comparator);
    MF_PARAMETER_ASSERT(defaultConfiguration);
    // The default configuration is copied before it is validated, so what was checked is what the
    // model keeps, even if the caller goes on changing its own object.
    auto configuration = defaultConfiguration->copy();
    configuration->validate();
    return std::make_shared<MFSearchSuggestionsTableViewModel>(std::move(comparator), std::move(configuration));
}

MFSearchSuggestionsTableViewModelRef MFSearchSuggestionsTableViewModel::copy() const {
    auto model = std::make_shared<MFSearchSuggestionsTableViewModel>(comparator_, defaultReuseConfiguration_);
    // The lists are the copy's own; suggestions and configurations are shared.
    model->orderedIdentifiers_ = orderedIdentifiers_;
    // Each entry stores the category reference beside its raw pointer key, so the copy can use the
    // same keys.
    model->objectsByIdentifier_ = objectsByIdentifier_;
    model->categoryConfiguration_ = categoryConfiguration_;
    return model;
}

// An index outside the sections gives null. Null is never stored as a key, so sectionAtIndex turns
// such an index into an empty section and the row callbacks need no range check of their own.
MFSearchSuggestionsTableViewModel::Identifier MFSearchSuggestionsTableViewModel::identifierAtIndex(int64_t index) const {
    if (index < 0 || index >= numberOfSections()) return nullptr;
    return orderedIdentifiers_[size_t(index)];
}

// Looks for the same category object and does not consult the comparator.
int64_t MFSearchSuggestionsTableViewModel::indexOfIdentifier(const Identifier& identifier) const {
    const auto it = std::find(orderedIdentifiers_.begin(), orderedIdentifiers_.end(), identifier);
    return it == orderedIdentifiers_.end() ? kMFSearchNotFound : int64_t(it - orderedIdentifiers_.begin());
}

MFSearchSuggestionsTableViewModel::Section MFSearchSuggestionsTableViewModel::sectionAtIndex(int64_t index) const {
    return sectionForIdentifier(identifierAtIndex(index));
}

MFSearchSuggestionsTableViewModel::Section MFSearchSuggestionsTableViewModel::sectionForIdentifier(
    const Identifier& identifier) const {
    const auto it = objectsByIdentifier_.find(identifier.get());
    return it == objectsByIdentifier_.end() ? Section{} : it->second.second;
}

// Replaces the whole section of a category, or removes the category when the section is empty, so
// the table shows no headers without rows. With categories ranked 1 and 3 present, rank 2 goes in
// at index 1 and the last section moves to index 2. Setting rank 2 again finds it in place and
// only swaps its rows.
void MFSearchSuggestionsTableViewModel::setSectionForIdentifier(const Section& section, const Identifier& identifier) {
    // Refusing null here is what lets lookups with a null category come back empty.
    if (!identifier) return;
    // The comparator decides the position while the map goes by object address, so the model
    // relies on one shared object per category. The binary search also needs the comparator to
    // give the same order on every call.
    const auto before = [this](const Identifier& a, const Identifier& b) { return comparator_(a, b) < 0; };
    if (!section.empty()) {
        const auto at = std::lower_bound(orderedIdentifiers_.begin(), orderedIdentifiers_.end(), identifier, before);
        if (at == orderedIdentifiers_.end() || comparator_(*at, identifier) != 0)
            orderedIdentifiers_.insert(at, identifier);
        objectsByIdentifier_[identifier.get()] = {identifier, section};
        return;
    }
    const auto it = std::find_if(orderedIdentifiers_.begin(), orderedIdentifiers_.end(),
                                 [&](const Identifier& present) { return comparator_(present, identifier) == 0; });
    if (it != orderedIdentifiers_.end()) orderedIdentifiers_.erase(it);
    objectsByIdentifier_.erase(identifier.get());
}

void MFSearchSuggestionsTableViewModel::enumerateSections(const SectionEnumerator& block) const {
    // The block may be handed this model's state only through copies: it
    // may install another model meanwhile.
    const auto identifiers = orderedIdentifiers_;
    bool stop = false;
    // The stop flag is tested before each call, so setting it at index 1 of 3 means index 2 is not
    // visited. The rows are looked up at each turn, not at the start.
    for (size_t i = 0; i < identifiers.size() && !stop; ++i) block(int64_t(i), identifiers[i], sectionForIdentifier(identifiers[i]), stop);
}

// Validating at registration lets the table callbacks call the blocks untested. Unlike the default
// configuration, this one is shared with the caller and not copied, so later changes to it take
// effect here without another check. Registering a category again replaces its configuration.
void MFSearchSuggestionsTableViewModel::registerCategoryForReuseConfiguration(
    const MFSearchSuggestionCategoryRef& category, const MFSearchSuggestionsTableViewModelReuseConfigurationRef& configuration) {
    MF_PARAMETER_ASSERT(category);
    MF_PARAMETER_ASSERT(configuration);
    configuration->validate();
    categoryConfiguration_[category.get()] = {category, configuration};
}

// Collects the rows to drop per section first, then rebuilds each affected section once. Repeated
// paths collapse in the set, paths with an unknown section are skipped, and a row number beyond
// the section matches nothing.
MFSearchSuggestionsTableViewModelRef MFSearchSuggestionsTableViewModel::tableViewModelByRemovingItemsAtIndexPaths(
    const std::vector<tv::TVIndexPath>& indexPaths) const {
    auto model = copy();
    std::map<int64_t, std::set<int64_t>> rowsBySection;
    for (const auto& path : indexPaths) {
        if (path.section() == kMFSearchNotFound || path.section() < 0 || path.section() >= numberOfSections()) continue;
        rowsBySection[path.section()].insert(path.row());
    }
    for (const auto& [sectionIndex, rows] : rowsBySection) {
        // The number is resolved against this model, not the copy, because a section that loses
        // all its rows disappears from the copy and shifts the later ones. For example, with
        // sections A of 2 rows and B of 3, removing (0,0), (0,1) and (1,2) drops A, yet index 1
        // still means B, which keeps rows 0 and 1.
        const Identifier identifier = identifierAtIndex(sectionIndex);
        const Section section = model->sectionForIdentifier(identifier);
        Section kept;
        for (size_t row = 0; row < section.size(); ++row)
            if (!rows.count(int64_t(row))) kept.push_back(section[row]);
        model->setSectionForIdentifier(kept, identifier);
    }
    return model;
}

// The two halves of the result can fail separately: an unknown category gives not-found for both,
// while a known category without the suggestion gives its section with a not-found row. An equal
// suggestion matches as well as the same object, so a regenerated one can still be located.
tv::TVIndexPath MFSearchSuggestionsTableViewModel::indexPathForSuggestion(const MFSearchSuggestionRef& suggestion) const {
    if (!suggestion) return {kMFSearchNotFound, kMFSearchNotFound};
    const int64_t section = indexOfIdentifier(suggestion->category());
    int64_t row = kMFSearchNotFound;
    if (section != kMFSearchNotFound) {
        const Section rows = sectionAtIndex(section);
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const MFSearchSuggestionRef& s) {
            return s == suggestion || (s && s->isEqual(*suggestion));
        });
        if (it != rows.end()) row = int64_t(it - rows.begin());
    }
    return {section, row};
}

MFSearchSuggestionRef MFSearchSuggestionsTableViewModel::suggestionAtIndexPath(const tv::TVIndexPath& indexPath) const {
    const Section section = sectionAtIndex(indexPath.section());
    // The sign is tested before the cast, since a negative row would turn into a huge unsigned
    // number.
    if (indexPath.row() < 0 || size_t(indexPath.row()) >= section.size()) return nullptr;
    return section[size_t(indexPath.row())];
}

// Prefers the configuration registered for the suggestion's category and falls back to the
// default, which also serves a null suggestion. The result is a reference into the model, so it
// holds only while that entry stays in place.
const MFSearchSuggestionsTableViewModelReuseConfigurationRef& MFSearchSuggestionsTableViewModel::reuseConfigurationForSuggestion_(
    const MFSearchSuggestionRef& suggestion) const {
    if (suggestion) {
        const auto category = suggestion->category();
        const auto it = categoryConfiguration_.find(category.get());
        if (it != categoryConfiguration_.end() && it->second.second) return it->second.second;
    }
    if (!defaultReuseConfiguration_) MFProgrammingError("reuseConfiguration");
    return defaultReuseConfiguration_;
}

std::shared_ptr<tv::TVViewController> MFSearchSuggestionsTableViewModel::viewControllerForForPreviewingContextIndexPathView(
    const std::shared_ptr<tv::TVViewControllerPreviewing>& context, const tv::TVIndexPath& indexPath,
    const std::shared_ptr<tv::TVView>& view) const {
    const auto suggestion = suggestionAtIndexPath(indexPath);
    // Without a suggestion there is nothing to preview, so the block is not called; the cell,
    // height and selection callbacks do pass a null suggestion on to theirs.
    if (!suggestion) return nullptr;
    const auto& configuration = reuseConfigurationForSuggestion_(suggestion);
    if (!configuration->messagePreviewing()) return nullptr;
    return configuration->messagePreviewing()(suggestion, context, indexPath, view);
}

// Walks the map and not the ordered list, so the sections may appear in a different order from the
// table's.
std::string MFSearchSuggestionsTableViewModel::description() const {
    std::string text = "<MFSearchSuggestionsTableViewModel: " + MFSearchPointerText(this) + "> {";
    bool firstSection = true;
    for (const auto& [key, entry] : objectsByIdentifier_) {
        (void)key;
        text += firstSection ? "\n" : ",\n";
        firstSection = false;
        text += "    " + (entry.first ? entry.first->description() : std::string("(null)")) + " = (";
        for (size_t i = 0; i < entry.second.size(); ++i) {
            text += i ? ", " : "";
            text += entry.second[i] ? entry.second[i]->description() : std::string("(null)");
        }
        text += ")";
    }
    // With no sections the braces close on the same line; otherwise the closing one gets its own
    // line.
    text += firstSection ? "}" : "\n}";
    return text;
}

// ---- Table data source and delegate --------------------------------------------

int64_t MFSearchSuggestionsTableViewModel::numberOfSectionsInTableView(tv::TVTableView&) { return numberOfSections(); }

int64_t MFSearchSuggestionsTableViewModel::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    return int64_t(sectionAtIndex(section).size());
}

std::optional<std::string> MFSearchSuggestionsTableViewModel::tableViewTitleForHeaderInSection(tv::TVTableView&,
                                                                                             int64_t section) {
    const auto identifier = identifierAtIndex(section);
    // A section number out of range has no header title, just as it has no rows.
    if (!identifier) return std::nullopt;
    return identifier->displayName();
}

// A path without a suggestion still gets a cell from the default configuration, so that populator
// has to accept null. The identifier used to dequeue and the populator come from the same
// configuration, which keeps the cell's kind and the code filling it matched.
tv::TVTableViewCellPtr MFSearchSuggestionsTableViewModel::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                                      const tv::TVIndexPath& indexPath) {
    const auto suggestion = suggestionAtIndexPath(indexPath);
    const auto& configuration = reuseConfigurationForSuggestion_(suggestion);
    auto cell = tableView.dequeueReusableCellWithIdentifierForIndexPath(configuration->reuseIdentifier(), indexPath);
    if (cell) configuration->cellPopulator()(suggestion, indexPath, *cell);
    return cell;
}

std::optional<double> MFSearchSuggestionsTableViewModel::tableViewHeightForRowAtIndexPath(tv::TVTableView&,
                                                                                        const tv::TVIndexPath& indexPath) {
    const auto suggestion = suggestionAtIndexPath(indexPath);
    const double height = reuseConfigurationForSuggestion_(suggestion)->rowHeightCalculator()(suggestion, indexPath);
    // A negative height from the calculator means it has no answer, and the table is given none.
    // Zero is a real height and is passed on.
    if (height < 0) return std::nullopt;
    return height;
}

void MFSearchSuggestionsTableViewModel::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    const auto suggestion = suggestionAtIndexPath(indexPath);
    reuseConfigurationForSuggestion_(suggestion)->rowSelector()(suggestion, indexPath);
}

} // namespace tessel::quillon
