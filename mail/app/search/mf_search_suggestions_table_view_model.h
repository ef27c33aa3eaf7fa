// What the suggestions list shows at one moment: sections named by a
// suggestion category, each an ordered list of suggestions, kept in the order
// a section comparator gives the categories. The model also answers the
// table's data-source and delegate questions through a reuse configuration
// chosen per category. The list never edits a model it shows: it copies it,
// edits the copy and installs the copy. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::tv {
class TVViewControllerPreviewing;
}

namespace tessel::quillon {

class MFSearchSuggestionsTableViewModelReuseConfiguration;
using MFSearchSuggestionsTableViewModelReuseConfigurationRef =
    std::shared_ptr<MFSearchSuggestionsTableViewModelReuseConfiguration>;

// Which cell a row dequeues and how it is filled, how tall it is, what a tap
// does and how a press previews its message.
class MFSearchSuggestionsTableViewModelReuseConfiguration {
public:
    using CellPopulator =
        std::function<void(const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath, tv::TVTableViewCell& cell)>;
    // TVTableViewAutomaticDimension leaves the height to the table.
    using RowHeightCalculator = std::function<double(const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath)>;
    using RowSelector = std::function<void(const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath)>;
    using MessagePreviewing = std::function<std::shared_ptr<tv::TVViewController>(
        const MFSearchSuggestionRef& suggestion, const std::shared_ptr<tv::TVViewControllerPreviewing>& context,
        const tv::TVIndexPath& indexPath, const std::shared_ptr<tv::TVView>& sourceView)>;

    static MFSearchSuggestionsTableViewModelReuseConfigurationRef initWithReuseIdentifier(std::string reuseIdentifier);
    // The same identifier and the same four blocks.
    MFSearchSuggestionsTableViewModelReuseConfigurationRef copy() const;
    // A configuration needs an identifier, a populator, a height calculator
    // and a selector; a missing one is a programming error.
    void validate() const;

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    const CellPopulator& cellPopulator() const { return cellPopulator_; }
    void setCellPopulator(CellPopulator populator) { cellPopulator_ = std::move(populator); }
    const RowHeightCalculator& rowHeightCalculator() const { return rowHeightCalculator_; }
    void setRowHeightCalculator(RowHeightCalculator calculator) { rowHeightCalculator_ = std::move(calculator); }
    const RowSelector& rowSelector() const { return rowSelector_; }
    void setRowSelector(RowSelector selector) { rowSelector_ = std::move(selector); }
    // Optional.
    const MessagePreviewing& messagePreviewing() const { return messagePreviewing_; }
    void setMessagePreviewing(MessagePreviewing previewing) { messagePreviewing_ = std::move(previewing); }

    explicit MFSearchSuggestionsTableViewModelReuseConfiguration(std::string reuseIdentifier)
        : reuseIdentifier_(std::move(reuseIdentifier)) {}

private:
    std::string reuseIdentifier_;
    CellPopulator cellPopulator_;
    RowHeightCalculator rowHeightCalculator_;
    RowSelector rowSelector_;
    MessagePreviewing messagePreviewing_;
};

class MFSearchSuggestionsTableViewModel;
using MFSearchSuggestionsTableViewModelRef = std::shared_ptr<MFSearchSuggestionsTableViewModel>;

class MFSearchSuggestionsTableViewModel : public tv::TVTableViewDataSource, public tv::TVTableViewDelegate {
public:
    using Identifier = MFSearchSuggestionCategoryRef;
    using Section = std::vector<MFSearchSuggestionRef>;
    // Negative: a before b; 0: the same place; positive: a after b.
    using SectionComparator = std::function<int(const Identifier& a, const Identifier& b)>;
    using SectionEnumerator =
        std::function<void(int64_t index, const Identifier& identifier, const Section& section, bool& stop)>;

    // Validates the default configuration (a copy is kept).
    static MFSearchSuggestionsTableViewModelRef initWithSectionComparatorDefaultReuseConfiguration(
        SectionComparator comparator, const MFSearchSuggestionsTableViewModelReuseConfigurationRef& defaultConfiguration);
    // A new model with the same comparator and default configuration, its
    // own lists of the same suggestions and its own category table of the
    // same configurations.
    MFSearchSuggestionsTableViewModelRef copy() const;

    int64_t numberOfSections() const { return int64_t(orderedIdentifiers_.size()); }
    // kMFSearchNotFound when absent; null for an index outside.
    Identifier identifierAtIndex(int64_t index) const;
    int64_t indexOfIdentifier(const Identifier& identifier) const;
    Section sectionAtIndex(int64_t index) const;
    Section operator[](int64_t index) const { return sectionAtIndex(index); }
    // Empty when the identifier has no section.
    Section sectionForIdentifier(const Identifier& identifier) const;
    Section operator[](const Identifier& identifier) const { return sectionForIdentifier(identifier); }
    // A non-empty list takes the identifier's place in comparator order (an
    // identifier comparing equal to one present is not added twice); an
    // empty one removes the section.
    void setSectionForIdentifier(const Section& section, const Identifier& identifier);
    void enumerateSections(const SectionEnumerator& block) const;
    // Validates and keeps (not copies) the configuration.
    void registerCategoryForReuseConfiguration(const MFSearchSuggestionCategoryRef& category,
                                               const MFSearchSuggestionsTableViewModelReuseConfigurationRef& configuration);
    // A copy without those rows; sections left empty are removed. Paths
    // naming a section outside the model are skipped. The receiver stays.
    MFSearchSuggestionsTableViewModelRef tableViewModelByRemovingItemsAtIndexPaths(
        const std::vector<tv::TVIndexPath>& indexPaths) const;
    // Section of the suggestion's category, row of the suggestion in it;
    // each kMFSearchNotFound when absent.
    tv::TVIndexPath indexPathForSuggestion(const MFSearchSuggestionRef& suggestion) const;
    // The configuration's preview of the row, or none.
    std::shared_ptr<tv::TVViewController> viewControllerForForPreviewingContextIndexPathView(
        const std::shared_ptr<tv::TVViewControllerPreviewing>& context, const tv::TVIndexPath& indexPath,
        const std::shared_ptr<tv::TVView>& view) const;
    // "<MFSearchSuggestionsTableViewModel: address> {sections}".
    std::string description() const;

    const SectionComparator& comparator() const { return comparator_; }
    const MFSearchSuggestionsTableViewModelReuseConfigurationRef& defaultReuseConfiguration() const {
        return defaultReuseConfiguration_;
    }
    const std::vector<Identifier>& orderedIdentifiers() const { return orderedIdentifiers_; }
    // The suggestion at a path inside the model.
    MFSearchSuggestionRef suggestionAtIndexPath(const tv::TVIndexPath& indexPath) const;

    // Table data source and delegate.
    int64_t numberOfSectionsInTableView(tv::TVTableView& tableView) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView& tableView, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    // An automatic height is the table's own.
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;

    MFSearchSuggestionsTableViewModel(SectionComparator comparator,
                                      MFSearchSuggestionsTableViewModelReuseConfigurationRef defaultConfiguration);

private:
    const MFSearchSuggestionsTableViewModelReuseConfigurationRef& reuseConfigurationForSuggestion_(
        const MFSearchSuggestionRef& suggestion) const;

    SectionComparator comparator_;
    MFSearchSuggestionsTableViewModelReuseConfigurationRef defaultReuseConfiguration_;
    std::vector<Identifier> orderedIdentifiers_;
    std::map<const MFSearchSuggestionCategory*, std::pair<Identifier, Section>> objectsByIdentifier_;
    std::map<const MFSearchSuggestionCategory*, std::pair<Identifier, MFSearchSuggestionsTableViewModelReuseConfigurationRef>>
        categoryConfiguration_;
};

} // namespace tessel::quillon
