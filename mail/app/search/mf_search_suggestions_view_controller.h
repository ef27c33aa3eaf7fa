// The list of search suggestions the search screen shows over its results
// while the user types: sections by grouping category in a fixed category
// order, renewed category by category while a generation runs; categories
// not renewed are dropped when it ends. Ordinary suggestions show in the
// suggestion cell, top-hit messages in the message list's own cell (and
// preview on a press). The global scope control (all mailboxes or the
// current one) is the table header, scrolled out of sight at first. Taps,
// previews and scope changes go to the delegate. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggestions_table_view_model.h"
#include "mail/app/search/search_scope_control.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_section_header_table_view.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_table_view_header_footer_view.h"
#include "platform/touchviews/tv_view_controller_previewing.h"

namespace tessel::quillon {

class MessageMiniMall;
class MFSearchSuggestionsViewController;
class MFSearchSuggestionsTableViewCell;

inline constexpr const char* MFSearchSuggestionsCellIdentifier = "MFSearchSuggestionsCellIdentifier";
inline constexpr const char* MFSearchSuggestionsMailboxContentCellIdentifier = "MFSearchSuggestionsMailboxContentCellIdentifier";
// Keys of a top-hit row's index information: its row, and its place in the
// index's top-hits ranking.
inline constexpr const char* MFSuggestionsListIndexKey = "MFSuggestionsListIndexKey";
inline constexpr const char* MFSuggestionsRankingIndexKey = "MFSuggestionsRankingIndexKey";
using MFSuggestionsIndexInformation = std::map<std::string, int64_t>;

// Every method is required.
class MFSearchSuggestionsViewControllerDelegate {
public:
    virtual ~MFSearchSuggestionsViewControllerDelegate() = default;
    // Asked at most once per grouping category and batch.
    virtual bool searchSuggestionsViewControllerShouldShowSuggestionsForCategory(
        MFSearchSuggestionsViewController& controller, const MFSearchSuggestionCategoryRef& category) = 0;
    virtual void searchSuggestionsViewControllerDidSelectSuggestion(MFSearchSuggestionsViewController& controller,
                                                                    const MFSearchSuggestionRef& suggestion) = 0;
    // A top-hit row was tapped.
    virtual void searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(
        MFSearchSuggestionsViewController& controller, const mail::MFMailMessageRef& message,
        const MFSuggestionsIndexInformation& indexInformation, const std::shared_ptr<MessageMiniMall>& mall) = 0;
    // The address line of a top-hit cell, from the addresses its message gave.
    virtual std::string addressStringForSearchSuggestionsControllerAddressList(MFSearchSuggestionsViewController& controller,
                                                                              const std::vector<mail::MFAddress>& addressList) = 0;
    virtual void searchSuggestionsViewControllerDidSelectSearchScopeIndex(MFSearchSuggestionsViewController& controller,
                                                                          int64_t index) = 0;
    virtual int64_t selectedScopeIndexForSearchSuggestionsController(MFSearchSuggestionsViewController& controller) = 0;
    // True removes the global scope control.
    virtual bool shouldDisableGlobalScopeControlForSearchSuggestionsController(MFSearchSuggestionsViewController& controller) = 0;
    // A press on a top-hit row; canShowAsConversation is always true.
    virtual std::shared_ptr<tv::TVViewController>
    searchSuggestionsViewControllerPreviewingContextViewControllerForMessageIndexInformationViewCanShowAsConversation(
        MFSearchSuggestionsViewController& controller, const std::shared_ptr<tv::TVViewControllerPreviewing>& context,
        const mail::MFMailMessageRef& message, const MFSuggestionsIndexInformation& indexInformation,
        const std::shared_ptr<tv::TVView>& view, bool canShowAsConversation) = 0;
    virtual void searchSuggestionsViewControllerPreviewingContextCommitViewController(
        MFSearchSuggestionsViewController& controller, const std::shared_ptr<tv::TVViewControllerPreviewing>& context,
        const std::shared_ptr<tv::TVViewController>& viewController) = 0;
    virtual void searchSuggestionsViewControllerDidDismissPreviewViewControllerCommitting(
        MFSearchSuggestionsViewController& controller, const std::shared_ptr<tv::TVViewController>& viewController,
        bool committing) = 0;
};

// A section's header: the category's name in the headline font, up to two
// lines.
class MFSearchSuggestionsHeader : public tv::TVTableViewHeaderFooterView {
public:
    using tv::TVTableViewHeaderFooterView::TVTableViewHeaderFooterView;
    std::string className() const override { return "MFSearchSuggestionsHeader"; }
    // The bounding size of the label's text for that width, unbounded in
    // height; zero for no text.
    tv::TVSize _textSizeForWidth(double width);
};

class MFSearchSuggestionsViewController : public tv::TVTableViewController,
                                          public tv::TVTableViewSectionHeaderViews,
                                          public tv::TVViewControllerPreviewingDelegate,
                                          public MFSearchSuggestionDelegate {
public:
    // A plain table; the delegate is held weakly.
    static std::shared_ptr<MFSearchSuggestionsViewController> initWithDelegate(
        const std::shared_ptr<MFSearchSuggestionsViewControllerDelegate>& delegate);
    static std::shared_ptr<MFSearchSuggestionsViewController> init() { return initWithDelegate(nullptr); }
    ~MFSearchSuggestionsViewController() override;
    std::string className() const override { return "MFSearchSuggestionsViewController"; }

    // Sections in the order raw, top hits, people, date, subject, canned,
    // other, then every other category by display name.
    static int categoryComparator(const MFSearchSuggestionCategoryRef& a, const MFSearchSuggestionCategoryRef& b);

    std::shared_ptr<MFSearchSuggestionsViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFSearchSuggestionsViewControllerDelegate>& delegate) { delegate_ = delegate; }

    // The update cycle the search screen drives.
    void clearSuggestions();
    void beginUpdatingSuggestions();
    void updateSuggestionsCategories(const std::vector<MFSearchSuggestionRef>& suggestions,
                                     const std::vector<MFSearchSuggestionCategoryRef>& categories);
    void endUpdatingSuggestions();
    bool hasSuggestions() const;
    std::vector<MFSearchSuggestionRef> searchSuggestionsForCategory(const MFSearchSuggestionCategoryRef& category) const;

    const MFSearchSuggestionsTableViewModelRef& tableViewModel() const { return tableViewModel_; }
    // A model other than the shown one is installed and the table reloaded.
    void setTableViewModel(const MFSearchSuggestionsTableViewModelRef& model);
    // The grouping categories renewed since the last begin or clear.
    const std::set<const MFSearchSuggestionCategory*>& touchedCategories() const { return touched_; }

    // Made when the view loads.
    const std::shared_ptr<SearchScopeControl>& searchGlobalScopeControl() const { return searchGlobalScopeControl_; }
    void globalSearchScopeChanged();
    // Run each time the list is about to be shown and after a scope change.
    void _updateTableHeaderView();
    const std::shared_ptr<tv::TVViewControllerPreviewing>& viewControllerPreviewing() const { return previewing_; }

    const MFSearchSuggestionsTableViewModelReuseConfigurationRef& defaultReuseConfiguration();
    const MFSearchSuggestionsTableViewModelReuseConfigurationRef& topHitsReuseConfiguration();

    // MFSearchSuggestionDelegate.
    void shouldReloadSearchSuggestion(const MFSearchSuggestionRef& suggestion) override;
    void didRemoveSearchSuggestion(const MFSearchSuggestionRef& suggestion) override;

    // Previewing: only presses on a row of the table preview; committing
    // and dismissing go to the delegate.
    tv::TVViewControllerPtr previewingContextViewControllerForLocation(tv::TVViewControllerPreviewing& context,
                                                                      tv::TVPoint location) override;
    void previewingContextCommitViewController(tv::TVViewControllerPreviewing& context,
                                               const tv::TVViewControllerPtr& viewController) override;
    void didDismissPreviewViewControllerCommitting(const std::shared_ptr<tv::TVViewController>& viewController,
                                                   bool committing);

    // View controller.
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // Table, answered by the shown model but for the section headers.
    int64_t numberOfSectionsInTableView(tv::TVTableView& tableView) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView& tableView, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForHeaderInSection(tv::TVTableView& tableView, int64_t section) override;
    // A new header for every request.
    std::shared_ptr<tv::TVView> tableViewViewForHeaderInSection(tv::TVTableView& tableView, int64_t section) override;

    // Only initWithDelegate makes a list: one made otherwise would have no
    // model to show.
    class Key {
        Key() = default;
        friend class MFSearchSuggestionsViewController;
    };
    explicit MFSearchSuggestionsViewController(Key);

private:
    std::shared_ptr<MFSearchSuggestionsViewController> self_();
    MFSearchSuggestionsTableViewModelRef newSearchSuggestionsTableViewModel_();
    std::shared_ptr<MFSearchSuggestionsHeader> newHeaderForSection_(tv::TVTableView& tableView, int64_t section);
    // The global scope control, kept apart from the list's logic.
    std::shared_ptr<SearchScopeControl> makeGlobalScopeControl_(tv::TVTableView& table);
    std::shared_ptr<tv::TVView> scopeControlView_() const;
    int64_t selectedScopeIndex_() const;
    void selectScopeIndex_(int64_t index);
    void setScopeControlMargins_();
    std::optional<double> automaticRowHeight_(tv::TVTableView& table, const tv::TVIndexPath& indexPath);
    std::optional<tv::TVIndexPath> shownIndexPathOfSuggestion_(const MFSearchSuggestionRef& suggestion, const char* report) const;
    MFSuggestionsIndexInformation indexInformation_(const MFSearchSuggestionRef& suggestion, const tv::TVIndexPath& indexPath) const;

    std::weak_ptr<MFSearchSuggestionsViewControllerDelegate> delegate_;
    MFSearchSuggestionsTableViewModelRef tableViewModel_;
    std::set<const MFSearchSuggestionCategory*> touched_;
    std::shared_ptr<SearchScopeControl> searchGlobalScopeControl_;
    std::shared_ptr<tv::TVViewControllerPreviewing> previewing_;
    MFSearchSuggestionsTableViewModelReuseConfigurationRef defaultReuseConfiguration_;
    MFSearchSuggestionsTableViewModelReuseConfigurationRef topHitsReuseConfiguration_;
    std::shared_ptr<MFSearchSuggestionsTableViewCell> sizingCell_;
};

} // namespace tessel::quillon
