/*
 * Feeds a table of search suggestions from one current model and swaps that model whenever the
 * content changes. A search update runs as beginUpdatingSuggestions, one or more
 * updateSuggestionsCategories and endUpdatingSuggestions; the touched_ set links the three, so
 * that sections no batch named can be dropped at the end. Table questions go to the current model,
 * which answers through one of two reuse configurations built here, and their blocks reach the
 * delegate through a weak reference to the controller. Changes reported by single suggestions come
 * back through the same model, as a row reload or a new model. A scope control made with the table
 * serves as its header and follows the scope the delegate names.
 */
#include "mail/app/search/mf_search_suggestions_view_controller.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mf_search_log.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/search/mf_search_message_suggestion.h"
#include "mail/app/search/mf_search_suggestions_table_view_cell.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_localized_compare.h"
#include "platform/touchviews/tv_section_header_table_view.h"

namespace tessel::quillon {

namespace {

// Where a category stands in a list of categories; -1 when absent.
template <size_t N>
int64_t positionIn(const std::array<MFSearchSuggestionCategoryRef, N>& list, const MFSearchSuggestionCategoryRef& c) {
    // Compares the shared pointers, not the names: a category matches only if it is the same
    // object as the one in the list.
    for (size_t i = 0; i < N; ++i)
        if (list[i] == c) return int64_t(i);
    return -1;
}

// A listed category comes before an unlisted one, two listed ones in list
// order; nullopt when neither is listed.
template <size_t N>
std::optional<int> compareByList(const std::array<MFSearchSuggestionCategoryRef, N>& list,
                                 const MFSearchSuggestionCategoryRef& a, const MFSearchSuggestionCategoryRef& b) {
    // With the list {raw, top hits, people, date, subject}, date against subject is 3 against 4
    // and gives -1; a canned category against date is -1 against 3 and gives 1.
    const int64_t pa = positionIn(list, a), pb = positionIn(list, b);
    // Having no opinion must stay distinct from 0, which would end the comparison as a tie before
    // the next list or the names are tried.
    if (pa < 0 && pb < 0) return std::nullopt;
    if (pa < 0) return 1;
    if (pb < 0) return -1;
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// Null when the suggestion is null or of another class, so callers test the result before using
// it.
std::shared_ptr<MFSearchMessageSuggestion> messageSuggestion(const MFSearchSuggestionRef& suggestion) {
    return std::dynamic_pointer_cast<MFSearchMessageSuggestion>(suggestion);
}

// The headline text of a section header wraps onto two lines at most.
constexpr int64_t kHeaderLines = 2;
constexpr double kHeaderWidthInset = 15;

} // namespace

// ---- Section header ---------------------------------------------------------------

tv::TVSize MFSearchSuggestionsHeader::_textSizeForWidth(double width) {
    // Lifts the label's line count for the measurement and puts it back afterwards, so that
    // measuring leaves the header's own wrapping as it was. A missing label or an empty text
    // measures as nothing.
    auto label = textLabel();
    if (!label || label->text().empty()) return {0, 0};
    const auto lines = label->numberOfLines();
    label->setNumberOfLines(0);
    const tv::TVSize size = label->sizeThatFits({width, 0});
    label->setNumberOfLines(lines);
    return size;
}

// ---- Creation ---------------------------------------------------------------------

MFSearchSuggestionsViewController::MFSearchSuggestionsViewController(Key) : tv::TVTableViewController(tv::TVTableViewStyle::Plain) {}

// The model is built only after make_shared has finished, because its configurations capture weak
// references taken from self_(), which needs a shared owner to exist. Doing this in the
// constructor would be too early.
std::shared_ptr<MFSearchSuggestionsViewController> MFSearchSuggestionsViewController::initWithDelegate(
    const std::shared_ptr<MFSearchSuggestionsViewControllerDelegate>& delegate) {
    auto list = std::make_shared<MFSearchSuggestionsViewController>(Key());
    list->delegate_ = delegate;
    list->tableViewModel_ = list->newSearchSuggestionsTableViewModel_();
    list->setModalPresentationStyle(tv::TVModalPresentationStyle::CurrentContext);
    return list;
}

// Drops the delegate before unregistering, so nothing that happens during the unregistering can
// reach it. previewing_ is filled in loadView; a controller whose view was never loaded has
// nothing to unregister.
MFSearchSuggestionsViewController::~MFSearchSuggestionsViewController() {
    delegate_.reset();
    if (previewing_) unregisterForPreviewingWithContext(previewing_);
}

std::shared_ptr<MFSearchSuggestionsViewController> MFSearchSuggestionsViewController::self_() {
    return std::static_pointer_cast<MFSearchSuggestionsViewController>(sharedController());
}

// Orders categories in three steps: the first list, then the second, then display names without
// regard to case. People against canned is settled by the first list (-1), canned against an
// unlisted category by the second (-1), and two unlisted ones by name. The model takes 0 to mean
// that the place is already filled, so a change here also decides which categories can have
// sections side by side.
int MFSearchSuggestionsViewController::categoryComparator(const MFSearchSuggestionCategoryRef& a,
                                                          const MFSearchSuggestionCategoryRef& b) {
    const std::array<MFSearchSuggestionCategoryRef, 5> first = {
        MFSearchSuggestionCategory::rawCategory(), MFSearchSuggestionCategory::topHitsCategory(),
        MFSearchSuggestionCategory::peopleCategory(), MFSearchSuggestionCategory::dateCategory(),
        MFSearchSuggestionCategory::subjectCategory()};
    // Decides as soon as either category is in the first list; the second list is reached only
    // when both are outside it.
    if (auto order = compareByList(first, a, b)) return *order;
    const std::array<MFSearchSuggestionCategoryRef, 2> second = {MFSearchSuggestionCategory::cannedCategory(),
                                                                 MFSearchSuggestionCategory::otherCategory()};
    if (auto order = compareByList(second, a, b)) return *order;
    // A null category is compared as an empty name.
    const int order = gnd::GndLocalizedCaseInsensitiveCompare(a ? a->displayName() : std::string(),
                                                              b ? b->displayName() : std::string());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// An empty model, ready to take sections. The top hits registration is needed only here, because
// copies of the model carry its category table along; a model built any other way would show top
// hits with the default cell.
MFSearchSuggestionsTableViewModelRef MFSearchSuggestionsViewController::newSearchSuggestionsTableViewModel_() {
    auto model = MFSearchSuggestionsTableViewModel::initWithSectionComparatorDefaultReuseConfiguration(
        &MFSearchSuggestionsViewController::categoryComparator, defaultReuseConfiguration());
    model->registerCategoryForReuseConfiguration(MFSearchSuggestionCategory::topHitsCategory(), topHitsReuseConfiguration());
    return model;
}

// ---- Reuse configurations ----------------------------------------------------------

const MFSearchSuggestionsTableViewModelReuseConfigurationRef& MFSearchSuggestionsViewController::defaultReuseConfiguration() {
    // Built on first use and kept, so each fresh model starts from the same blocks.
    if (defaultReuseConfiguration_) return defaultReuseConfiguration_;
    auto configuration = MFSearchSuggestionsTableViewModelReuseConfiguration::initWithReuseIdentifier(
        MFSearchSuggestionsCellIdentifier);
    // A cell of another class is left alone. A suggestion that is not an MFSearchAtomSuggestion
    // reaches the row as null, so a reused row is still told that its former suggestion is gone.
    configuration->setCellPopulator([](const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath&, tv::TVTableViewCell& cell) {
        if (auto* row = dynamic_cast<MFSearchSuggestionsTableViewCell*>(&cell))
            row->setSuggestion(std::dynamic_pointer_cast<MFSearchAtomSuggestion>(suggestion));
    });
    // An automatic height makes the model answer with no height, which sends
    // tableViewHeightForRowAtIndexPath on to automaticRowHeight_.
    configuration->setRowHeightCalculator(
        [](const MFSearchSuggestionRef&, const tv::TVIndexPath&) { return tv::TVTableViewAutomaticDimension; });
    // The controller keeps this configuration and the model, so a strong capture in the block
    // would form a cycle and the controller would never be destroyed.
    std::weak_ptr<MFSearchSuggestionsViewController> weak = self_();
    configuration->setRowSelector([weak](const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath) {
        // Holding the strong reference to the end keeps the controller alive for the deselection,
        // even if the delegate lets go of it while handling the tap.
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->searchSuggestionsViewControllerDidSelectSuggestion(*self, suggestion);
        if (auto table = self->tableView()) table->deselectRowAtIndexPathAnimated(indexPath, true);
    });
    defaultReuseConfiguration_ = std::move(configuration);
    return defaultReuseConfiguration_;
}

// The list index is the row within its own section, not a position in the whole table. The ranking
// index comes from the message suggestion, and any other suggestion reports kMFSearchNotFound.
MFSuggestionsIndexInformation MFSearchSuggestionsViewController::indexInformation_(const MFSearchSuggestionRef& suggestion,
                                                                                   const tv::TVIndexPath& indexPath) const {
    const auto message = messageSuggestion(suggestion);
    return {{MFSuggestionsListIndexKey, indexPath.row()},
            {MFSuggestionsRankingIndexKey, message ? message->rankingIndex() : kMFSearchNotFound}};
}

// Rows that show a whole message: the mall fills the cell, and the delegate supplies the address
// text, handles taps and makes previews. Built once and kept, like the default one.
const MFSearchSuggestionsTableViewModelReuseConfigurationRef& MFSearchSuggestionsViewController::topHitsReuseConfiguration() {
    if (topHitsReuseConfiguration_) return topHitsReuseConfiguration_;
    auto configuration = MFSearchSuggestionsTableViewModelReuseConfiguration::initWithReuseIdentifier(
        MFSearchSuggestionsMailboxContentCellIdentifier);
    std::weak_ptr<MFSearchSuggestionsViewController> weak = self_();
    configuration->setCellPopulator(
        [weak](const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath, tv::TVTableViewCell& cell) {
            const auto message = messageSuggestion(suggestion);
            auto* entry = dynamic_cast<MailboxContentViewCell*>(&cell);
            // Without a message or its mall there is nothing to fill the cell from, so it is
            // logged and left as dequeued.
            if (!message || !message->mall()) {
                MFSearchSuggestionsLog().error("#SearchSuggestions Failed to find mall - unable to configure cell");
                return;
            }
            if (!entry) return;
            std::vector<mail::MFAddress> addresses;
            // This call also collects the addresses, so it has to come before the delegate is
            // asked to turn them into text.
            message->mall()->updateEntryAtTableIndexPathAddressListOptionsEntryStyle(*entry, indexPath, &addresses, 0, 4);
            auto self = weak.lock();
            std::string address;
            // With the controller or its delegate gone the address stays empty, and the cell is
            // then marked as having none.
            if (self)
                if (auto delegate = self->delegate())
                    address = delegate->addressStringForSearchSuggestionsControllerAddressList(*self, addresses);
            entry->setAddressIsPresent(!address.empty());
            entry->setAddress(address);
            entry->setShowsAccessorySvcIsShowingDetail(true, self && MFMailAppIsInExpandedEnvironment());
        });
    configuration->setRowHeightCalculator([weak](const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath) {
        // At ordinary text sizes the rows share one height and the message is not looked up. With
        // large text the height depends on the summary and the table's bounds; a missing message
        // counts as an empty summary and a missing table as an empty rectangle, so a height still
        // comes back.
        if (!compose::MFAccessibilityLargeTextEnabled()) return MailboxContentViewCell::topHitsRowHeight();
        const auto message = messageSuggestion(suggestion);
        std::string summary;
        if (message && message->mall())
            if (auto m = message->mall()->messageAtTableIndexPath(indexPath)) summary = m->summary().value_or("");
        auto self = weak.lock();
        auto table = self ? self->tableView() : nullptr;
        return MailboxContentViewCell::dynamicRowHeightWithSummaryBounds(summary, table ? table->bounds() : tv::TVRect{});
    });
    configuration->setRowSelector([weak](const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath) {
        auto self = weak.lock();
        const auto message = messageSuggestion(suggestion);
        // A tap is ignored once the controller is gone or when the row holds no message.
        if (!self || !message) return;
        // The positions are taken before anything else runs, so they describe the row as it was
        // tapped, even if the calls below change the list.
        const auto information = self->indexInformation_(suggestion, indexPath);
        message->userDidInteract();
        if (auto delegate = self->delegate())
            delegate->searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(*self, message->message(), information,
                                                                                        message->mall());
    });
    configuration->setMessagePreviewing(
        [weak](const MFSearchSuggestionRef& suggestion, const std::shared_ptr<tv::TVViewControllerPreviewing>& context,
               const tv::TVIndexPath& indexPath, const std::shared_ptr<tv::TVView>& view) -> std::shared_ptr<tv::TVViewController> {
            auto self = weak.lock();
            const auto message = messageSuggestion(suggestion);
            if (!self || !message) return nullptr;
            const auto information = self->indexInformation_(suggestion, indexPath);
            auto delegate = self->delegate();
            if (!delegate) return nullptr;
            auto controller =
                delegate->searchSuggestionsViewControllerPreviewingContextViewControllerForMessageIndexInformationViewCanShowAsConversation(
                    *self, context, message->message(), information, view, true);
            // Counts as an interaction only when the delegate really supplied a preview; a
            // declined press leaves the message unmarked.
            if (controller) message->userDidInteract();
            return controller;
        });
    topHitsReuseConfiguration_ = std::move(configuration);
    return topHitsReuseConfiguration_;
}

// ---- Updating ----------------------------------------------------------------------

void MFSearchSuggestionsViewController::setTableViewModel(const MFSearchSuggestionsTableViewModelRef& model) {
    // Compares the model objects, not their contents: installing the same object again reloads
    // nothing, so a changed list has to arrive as a new object.
    if (model == tableViewModel_) return;
    tableViewModel_ = model;
    // Before the view is loaded there is no table to refresh; it will ask for its rows from
    // whatever model is installed by then.
    if (auto table = isViewLoaded() ? tableView() : nullptr) table->reloadData();
}

// Starts over with a fresh model instead of emptying the shown one. The record of touched
// categories goes too, so nothing carries over from an update in progress.
void MFSearchSuggestionsViewController::clearSuggestions() {
    touched_.clear();
    setTableViewModel(newSearchSuggestionsTableViewModel_());
}

// The shown sections stay as they are, so earlier results remain visible until a batch replaces
// them or endUpdatingSuggestions removes them.
void MFSearchSuggestionsViewController::beginUpdatingSuggestions() { touched_.clear(); }

// Replaces the sections of the named categories and leaves the others alone. With people and date
// named but only people suggestions given, the people section gets the new list, the date section
// disappears, and a subject section from before stays until the update ends.
void MFSearchSuggestionsViewController::updateSuggestionsCategories(const std::vector<MFSearchSuggestionRef>& suggestions,
                                                                    const std::vector<MFSearchSuggestionCategoryRef>& categories) {
    auto model = tableViewModel_->copy();
    // The lists of this batch, in the order their categories were named.
    std::vector<MFSearchSuggestionCategoryRef> grouping;
    // Keyed by address; the references held in grouping keep those categories alive while the map
    // is in use.
    std::map<const MFSearchSuggestionCategory*, MFSearchSuggestionsTableViewModel::Section> lists;
    for (const auto& category : categories) {
        if (!category) continue;
        auto group = category->groupingCategory();
        // Marked even if no suggestion follows: being named is what counts as an answer for the
        // category.
        touched_.insert(group.get());
        // Several categories may share one grouping category. The insertion succeeds only the
        // first time, so the group is listed once and its section is set once.
        if (lists.emplace(group.get(), MFSearchSuggestionsTableViewModel::Section{}).second) grouping.push_back(group);
    }
    // Remembers the delegate's answer for each group, so that it is asked at most once per batch,
    // and one batch cannot show part of a group.
    std::map<const MFSearchSuggestionCategory*, bool> shown;
    auto delegate = this->delegate();
    auto self = self_();
    for (const auto& suggestion : suggestions) {
        if (!suggestion) continue;
        const auto category = suggestion->category();
        if (!category) continue;
        const auto group = category->groupingCategory();
        auto list = lists.find(group.get());
        // A suggestion whose group was not named in this batch is dropped, since its section is
        // not being replaced.
        if (list == lists.end()) continue;
        auto answer = shown.find(group.get());
        if (answer == shown.end())
            answer = shown.emplace(group.get(),
                                   delegate ? delegate->searchSuggestionsViewControllerShouldShowSuggestionsForCategory(*this, group)
                                            : true)
                         .first;
        // A refused group keeps its empty list, so the step after this loop removes its section.
        if (!answer->second) continue;
        // Suggestions taken into the list report to this controller, which is how
        // shouldReloadSearchSuggestion and didRemoveSearchSuggestion get called.
        suggestion->setDelegate(self);
        list->second.push_back(suggestion);
    }
    for (const auto& group : grouping) model->setSectionForIdentifier(lists[group.get()], group);
    setTableViewModel(model);
}

// Removes the sections no batch has named since the update began. If the last search left people
// and date and this one named only people, date goes now.
void MFSearchSuggestionsViewController::endUpdatingSuggestions() {
    auto model = tableViewModel_->copy();
    // Walks the installed model while the copy is edited, so removing a section cannot disturb the
    // loop.
    for (const auto& identifier : tableViewModel_->orderedIdentifiers())
        if (!touched_.count(identifier.get())) model->setSectionForIdentifier({}, identifier);
    setTableViewModel(model);
}

// Counting sections is enough, because the model removes a section as soon as its list is empty.
bool MFSearchSuggestionsViewController::hasSuggestions() const { return tableViewModel_->numberOfSections() > 0; }

// Looks the category up as given. Batches store sections under the grouping category, so that is
// the one to ask with.
std::vector<MFSearchSuggestionRef> MFSearchSuggestionsViewController::searchSuggestionsForCategory(
    const MFSearchSuggestionCategoryRef& category) const {
    return tableViewModel_->sectionForIdentifier(category);
}

// The shown row of a suggestion that reported a change; a suggestion the
// model does not hold is logged under the name of the report.
std::optional<tv::TVIndexPath> MFSearchSuggestionsViewController::shownIndexPathOfSuggestion_(
    const MFSearchSuggestionRef& suggestion, const char* report) const {
    const tv::TVIndexPath path = tableViewModel_->indexPathForSuggestion(suggestion);
    // Both halves are tested because the section may exist while the suggestion is no longer in
    // it.
    if (path.row() != kMFSearchNotFound && path.section() != kMFSearchNotFound) return path;
    MFSearchSuggestionsLog().error("#SearchSuggestions %{public}s was unable to find suggestion: %@ in model: %@", report,
                                   suggestion ? suggestion->description() : std::string("(null)"), tableViewModel_->description());
    return std::nullopt;
}

// The suggestion changed but the model did not, so installing the model again would do nothing;
// the single row is reloaded instead.
void MFSearchSuggestionsViewController::shouldReloadSearchSuggestion(const MFSearchSuggestionRef& suggestion) {
    const auto path = shownIndexPathOfSuggestion_(suggestion, "shouldReloadSearchSuggestion");
    // An unknown suggestion also yields no table here, which is what makes the use of *path
    // further down valid.
    auto table = path && isViewLoaded() ? tableView() : nullptr;
    if (!table) return;
    table->beginUpdates();
    table->reloadRowsAtIndexPaths({*path}, tv::TVTableViewRowAnimation::None);
    table->endUpdates();
}

// The whole table reloads from the new model. Removing the last row of a section takes its header
// away as well.
void MFSearchSuggestionsViewController::didRemoveSearchSuggestion(const MFSearchSuggestionRef& suggestion) {
    if (const auto path = shownIndexPathOfSuggestion_(suggestion, "didRemoveSearchSuggestion"))
        setTableViewModel(tableViewModel_->tableViewModelByRemovingItemsAtIndexPaths({*path}));
}

// ---- View ----------------------------------------------------------------------------

void MFSearchSuggestionsViewController::loadView() {
    auto table = std::make_shared<tv::TVSectionHeaderTableView>(tv::TVScreen::mainScreen().bounds(), tv::TVTableViewStyle::Plain);
    // The controller itself is data source, delegate and previewing delegate; the table's
    // questions pass through it to the current model.
    table->setDataSource(std::dynamic_pointer_cast<tv::TVTableViewDataSource>(sharedController()));
    table->setDelegate(std::dynamic_pointer_cast<tv::TVTableViewDelegate>(sharedController()));
    table->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    setView(table);
    table->setKeyboardDismissMode(tv::TVScrollViewKeyboardDismissMode::OnDrag);
    // This estimate is also the least height automaticRowHeight_ returns, so raising it makes
    // short suggestion rows taller.
    table->setEstimatedRowHeight(44);
    table->setEstimatedSectionHeaderHeight(0);
    table->setRowHeight(tv::TVTableViewAutomaticDimension);
    // TouchViews never insets layout margins from the safe area, which is
    // what the list asks of its table and cells.
    searchGlobalScopeControl_ = makeGlobalScopeControl_(*table);
    // The identifiers must be the ones the reuse configurations were created with, since rows are
    // dequeued by them.
    table->registerClassForCellReuseIdentifier<MFSearchSuggestionsTableViewCell>(MFSearchSuggestionsCellIdentifier);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) { return std::make_shared<MailboxContentViewCell>(identifier); },
        MFSearchSuggestionsMailboxContentCellIdentifier);
    previewing_ = registerForPreviewingWithDelegateSourceView(
        std::dynamic_pointer_cast<tv::TVViewControllerPreviewingDelegate>(sharedController()), table);
}

void MFSearchSuggestionsViewController::viewWillAppear(bool animated) {
    tv::TVTableViewController::viewWillAppear(animated);
    // Runs at each appearance, because the delegate may have changed the scope or disabled the
    // control since the last one.
    _updateTableHeaderView();
}

void MFSearchSuggestionsViewController::viewDidLayoutSubviews() {
    tv::TVTableViewController::viewDidLayoutSubviews();
    setScopeControlMargins_();
}

void MFSearchSuggestionsViewController::_updateTableHeaderView() {
    auto table = std::dynamic_pointer_cast<tv::TVSectionHeaderTableView>(tableView());
    if (!table) return;
    auto delegate = this->delegate();
    std::shared_ptr<tv::TVView> header;
    bool autoHide = false;
    // Without a delegate the control counts as enabled and keeps its own selection.
    const bool disabled = delegate && delegate->shouldDisableGlobalScopeControlForSearchSuggestionsController(*this);
    if (!disabled && searchGlobalScopeControl_) {
        if (delegate) selectScopeIndex_(delegate->selectedScopeIndexForSearchSuggestionsController(*this));
        header = scopeControlView_();
        autoHide = true;
    }
    // Read before the header is replaced, since the scroll decision below needs the earlier state.
    const bool hadHeader = table->tableHeaderView() != nullptr;
    table->setTableHeaderView(header);
    table->_setHeightForTableHeaderViewHiding(header ? header->frame().height() : 0);
    table->setTableHeaderViewShouldAutoHide(autoHide);
    // Scrolls when the header first appears and when there is none to show. On a scope change with
    // the control already in place both tests fail, so the list keeps its position.
    if (!hadHeader || !autoHide) table->_scrollToTopHidingTableHeader(false);
}

// The delegate is told first because _updateTableHeaderView then reads the scope back from it. A
// delegate that does not store the new index would see the control return to the old one.
void MFSearchSuggestionsViewController::globalSearchScopeChanged() {
    if (auto delegate = this->delegate())
        delegate->searchSuggestionsViewControllerDidSelectSearchScopeIndex(*this, selectedScopeIndex_());
    _updateTableHeaderView();
}

// ---- Table ------------------------------------------------------------------------------

int64_t MFSearchSuggestionsViewController::numberOfSectionsInTableView(tv::TVTableView& table) {
    return tableViewModel_->numberOfSectionsInTableView(table);
}

int64_t MFSearchSuggestionsViewController::tableViewNumberOfRowsInSection(tv::TVTableView& table, int64_t section) {
    return tableViewModel_->tableViewNumberOfRowsInSection(table, section);
}

std::optional<std::string> MFSearchSuggestionsViewController::tableViewTitleForHeaderInSection(tv::TVTableView& table,
                                                                                              int64_t section) {
    return tableViewModel_->tableViewTitleForHeaderInSection(table, section);
}

tv::TVTableViewCellPtr MFSearchSuggestionsViewController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                      const tv::TVIndexPath& indexPath) {
    // TouchViews' cells never take their margins from the safe area.
    return tableViewModel_->tableViewCellForRowAtIndexPath(table, indexPath);
}

std::optional<double> MFSearchSuggestionsViewController::tableViewHeightForRowAtIndexPath(tv::TVTableView& table,
                                                                                        const tv::TVIndexPath& indexPath) {
    // No height from the model means an automatic row, which is measured here.
    if (auto height = tableViewModel_->tableViewHeightForRowAtIndexPath(table, indexPath)) return height;
    return automaticRowHeight_(table, indexPath);
}

// TouchViews measures no cell for an automatic row: a suggestion row is
// measured here the way the platform sizes it, by a cell showing the same
// suggestion at the table's width (at least the estimate, as an empty row
// would be).
std::optional<double> MFSearchSuggestionsViewController::automaticRowHeight_(tv::TVTableView& table,
                                                                            const tv::TVIndexPath& indexPath) {
    auto suggestion = std::dynamic_pointer_cast<MFSearchAtomSuggestion>(tableViewModel_->suggestionAtIndexPath(indexPath));
    // Rows of another kind are left to the table.
    if (!suggestion) return std::nullopt;
    // One cell is made on first use and kept for measuring; it is never placed in the table.
    if (!sizingCell_)
        sizingCell_ = std::make_shared<MFSearchSuggestionsTableViewCell>(tv::TVTableViewCellStyle::Default,
                                                                         MFSearchSuggestionsCellIdentifier);
    sizingCell_->setSuggestion(suggestion);
    // The shown rows take the table's side margins.
    tv::TVEdgeInsets margins = sizingCell_->contentView()->layoutMargins();
    // Takes the larger margin on each side, since narrower text may wrap onto more lines: a cell
    // margin of 8 in a table with 16 measures with 16.
    margins.left = std::max(margins.left, table.layoutMargins().left);
    margins.right = std::max(margins.right, table.layoutMargins().right);
    sizingCell_->contentView()->setLayoutMargins(margins);
    const double width = table.bounds().width();
    const double height = sizingCell_->sizeThatFits({width, 0}).height;
    // Rounded up so that a fraction of a point does not clip the text. With an estimate of 44, a
    // measured 51.2 becomes 52, while 30.5 becomes 31 and is then raised to 44.
    return std::max(std::ceil(height), table.estimatedRowHeight());
}

void MFSearchSuggestionsViewController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    // The selector may install another model: the shown one stays alive
    // until it returns.
    auto model = tableViewModel_;
    model->tableViewDidSelectRowAtIndexPath(table, indexPath);
}

// Both the header view and its height come from here, so the two cannot disagree. An index outside
// the model gives an empty title.
std::shared_ptr<MFSearchSuggestionsHeader> MFSearchSuggestionsViewController::newHeaderForSection_(tv::TVTableView& table,
                                                                                                  int64_t section) {
    auto header = std::make_shared<MFSearchSuggestionsHeader>();
    auto label = header->textLabel();
    const auto identifier = tableViewModel_->identifierAtIndex(section);
    label->setText(identifier ? identifier->displayName() : std::string());
    label->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Headline));
    label->setNumberOfLines(kHeaderLines);
    label->setLineBreakMode(tv::TVLineBreakMode::WordWrapping);
    // Measured with the line limit already set, so the height allows for two lines at most. A
    // table 375 wide leaves 360 for the text.
    const tv::TVSize fitting = label->sizeThatFits({table.bounds().width() - kHeaderWidthInset, 0});
    header->setFrame({0, 0, fitting.width, fitting.height});
    label->setFrame({0, 0, fitting.width, fitting.height});
    return header;
}

std::shared_ptr<tv::TVView> MFSearchSuggestionsViewController::tableViewViewForHeaderInSection(tv::TVTableView& table,
                                                                                              int64_t section) {
    return newHeaderForSection_(table, section);
}

std::optional<double> MFSearchSuggestionsViewController::tableViewHeightForHeaderInSection(tv::TVTableView& table,
                                                                                         int64_t section) {
    return newHeaderForSection_(table, section)->frame().height();
}

// ---- Previewing ------------------------------------------------------------------------

tv::TVViewControllerPtr MFSearchSuggestionsViewController::previewingContextViewControllerForLocation(
    tv::TVViewControllerPreviewing& context, tv::TVPoint location) {
    auto table = isViewLoaded() ? tableView() : nullptr;
    // Only presses that start in this table are answered; the location is read as a point in it.
    if (!table || context.sourceView() != table) return nullptr;
    const auto path = table->indexPathForRowAtPoint(location);
    if (!path) return nullptr;
    auto cell = table->cellForRowAtIndexPath(*path);
    // The model outlives a preview that installs another one.
    auto model = tableViewModel_;
    // Ordinary suggestion rows give no preview, because the default configuration sets no
    // previewing block; top hits rows ask the delegate.
    return model->viewControllerForForPreviewingContextIndexPathView(context.shared_from_this(), *path, cell);
}

void MFSearchSuggestionsViewController::previewingContextCommitViewController(tv::TVViewControllerPreviewing& context,
                                                                             const tv::TVViewControllerPtr& viewController) {
    if (auto delegate = this->delegate())
        delegate->searchSuggestionsViewControllerPreviewingContextCommitViewController(*this, context.shared_from_this(),
                                                                                      viewController);
}

void MFSearchSuggestionsViewController::didDismissPreviewViewControllerCommitting(
    const std::shared_ptr<tv::TVViewController>& viewController, bool committing) {
    if (auto delegate = this->delegate())
        delegate->searchSuggestionsViewControllerDidDismissPreviewViewControllerCommitting(*this, viewController, committing);
}

} // namespace tessel::quillon

// ---- Scope control -------------------------------------------------------

namespace tessel::quillon {

std::shared_ptr<SearchScopeControl> MFSearchSuggestionsViewController::makeGlobalScopeControl_(tv::TVTableView& table) {
    // The controller keeps the control, so the action holds it weakly to avoid a cycle.
    std::weak_ptr<MFSearchSuggestionsViewController> weak = self_();
    return SearchScopeControl::searchScopeControlForTableViewTargetAction(table, [weak](tv::TVControl&, const tv::TVEvent*) {
        if (auto self = weak.lock()) self->globalSearchScopeChanged();
    });
}

std::shared_ptr<tv::TVView> MFSearchSuggestionsViewController::scopeControlView_() const { return searchGlobalScopeControl_; }

int64_t MFSearchSuggestionsViewController::selectedScopeIndex_() const {
    // Without a control the first scope counts as selected.
    return searchGlobalScopeControl_ ? searchGlobalScopeControl_->selectedScopeIndex() : 0;
}

void MFSearchSuggestionsViewController::selectScopeIndex_(int64_t index) {
    if (searchGlobalScopeControl_) searchGlobalScopeControl_->setSelectedScopeIndex(index);
}

// The platform's least side margins of a controller's view: 16 points in a
// compact width, 20 in a regular one.
void MFSearchSuggestionsViewController::setScopeControlMargins_() {
    if (!searchGlobalScopeControl_) return;
    const double side = traitCollection().horizontalSizeClass == tv::TVUserInterfaceSizeClass::Regular ? 20 : 16;
    tv::TVEdgeInsets margins = searchGlobalScopeControl_->layoutMargins();
    // This runs on each layout pass, so margins that already fit are left untouched and do not
    // cause further layout work.
    if (margins.left == side && margins.right == side) return;
    margins.left = side;
    margins.right = side;
    searchGlobalScopeControl_->setLayoutMargins(margins);
}

} // namespace tessel::quillon
