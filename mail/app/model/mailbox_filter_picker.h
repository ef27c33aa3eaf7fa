// The controls of mailbox filtering in the message list: the toggle in the
// toolbar, the toolbar control that names the active filters, and the
// picker screen that edits a selection. The picker edits its own copy;
// only Done hands the selection to its delegate. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mailbox_filter_provider.h"
#include "mail/app/model/mailbox_filter_store.h"
#include "mail/app/model/mailbox_filters.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

// Posted (no object) each time the picker has appeared.
inline constexpr const char* MFMailboxFilterPickerViewControllerDidShow = "MFMailboxFilterPickerViewControllerDidShow";

inline constexpr const char* kMFMailboxFilterPickerSwitchCellIdentifier = "MFMailboxFilterPickerSwitchCell";
inline constexpr const char* kMFMailboxFilterPickerCheckmarkCellIdentifier = "MFMailboxFilterPickerCheckmarkCell";

// ---- Toolbar toggle ----------------------------------------------------------

class MFMailboxFilterButton : public tv::TVButton {
public:
    // The frame is ignored: the button is 22 x 22.
    explicit MFMailboxFilterButton(const tv::TVRect& frame = {});
    static std::shared_ptr<MFMailboxFilterButton> initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "MFMailboxFilterButton"; }

    bool isFilterEnabled() const { return filterEnabled_; }
    void setFilterEnabled(bool enabled);

    const tv::TVImagePtr& selectedFlatImage() const { return selectedFlatImage_; }
    const tv::TVImagePtr& selectedFlatCompactImage() const { return selectedFlatCompactImage_; }
    const tv::TVImagePtr& notSelectedFlatImage() const { return notSelectedFlatImage_; }
    const tv::TVImagePtr& notSelectedFlatCompactImage() const { return notSelectedFlatCompactImage_; }

    // Looks the stand-in cannot show; kept so the settings are visible.
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    tv::TVEdgeInsets imageEdgeInsets() const { return imageEdgeInsets_; }

    void traitCollectionDidChange(const tv::TVTraitCollection* previous) override;

private:
    void commonInit_();
    void updateImage_();
    tv::TVImagePtr imageForFilterEnable_(bool enabled) const;
    bool isCompact_() const;

    bool filterEnabled_ = false;
    tv::TVImagePtr selectedFlatImage_, selectedFlatCompactImage_, notSelectedFlatImage_, notSelectedFlatCompactImage_;
    bool adjustsImageWhenHighlighted_ = true;
    tv::TVEdgeInsets imageEdgeInsets_;
};
using MFMailboxFilterButtonPtr = std::shared_ptr<MFMailboxFilterButton>;

class MFMailboxFilterBarButtonItem : public tv::TVBarButtonItem {
public:
    // The action runs on a tap of the button (target and action in one).
    static std::shared_ptr<MFMailboxFilterBarButtonItem> initWithTargetAction(std::function<void()> action);

    MFMailboxFilterButtonPtr filterButton() const;
    bool isFilterEnabled() const;
    void setFilterEnabled(bool enabled);
    // The image shown at large accessibility text sizes.
    const tv::TVImagePtr& largeContentImage() const { return largeContentImage_; }

private:
    tv::TVImagePtr largeContentImage_;
};
using MFMailboxFilterBarButtonItemPtr = std::shared_ptr<MFMailboxFilterBarButtonItem>;

// ---- Toolbar control -------------------------------------------------------------

class MFMailboxFilterPickerControl : public tv::TVControl {
public:
    explicit MFMailboxFilterPickerControl(const tv::TVRect& frame = {});
    // Builds the labels and the tap recognizer (needs shared_from_this).
    static std::shared_ptr<MFMailboxFilterPickerControl> initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "MFMailboxFilterPickerControl"; }

    const tv::TVLabelPtr& titleLabel() const { return titleLabel_; }
    const tv::TVLabelPtr& filtersLabel() const { return filtersLabel_; }
    std::string filterDescription() const;
    void setFilterDescription(const std::optional<std::string>& description);

    void layoutSubviews() override;
    tv::TVSize intrinsicContentSize() const override;

private:
    void setupSubviews_();
    void setupGestureRecognizer_();
    void handleTapGestureRecognizer_();

    tv::TVLabelPtr titleLabel_;
    tv::TVLabelPtr filtersLabel_;
};
using MFMailboxFilterPickerControlPtr = std::shared_ptr<MFMailboxFilterPickerControl>;

// ---- Picker view model -------------------------------------------------------------

enum MFMailboxFilterSelectionType : int64_t {
    MFMailboxFilterSelectionTypeCheckmark = 0, // any-of group
    MFMailboxFilterSelectionTypeSwitch = 1,    // all-of group
};

class MFMailboxFilterPickerViewModel {
public:
    MFMailboxFilterPickerViewModel(MFMailboxFilterProviderPtr provider, const MFMailboxFilterArray& selectedFilters);
    static std::shared_ptr<MFMailboxFilterPickerViewModel> initWithProviderSelectedFilters(
        MFMailboxFilterProviderPtr provider, const MFMailboxFilterArray& selectedFilters);
    static std::shared_ptr<MFMailboxFilterPickerViewModel> initWithFilterViewModel(MFMailboxFilterViewModel& viewModel);

    const MFMailboxFilterProviderPtr& provider() const { return provider_; }
    MFMailboxFilterArray filters() const { return provider_->allFilters(); }

    int64_t numberOfFilterSection() const;
    int64_t numberOfFiltersForSection(int64_t section) const;
    MFMailboxFilterArray filtersForGroupAtIndex(int64_t index) const;
    MFMailboxFilterGroupPtr groupAtIndex(int64_t index) const;
    std::optional<int64_t> indexOfGroup(const MFMailboxFilterGroup& group) const;
    std::string titleForSection(int64_t section) const;
    MFMailboxFilterPtr filterAtIndexPath(const tv::TVIndexPath& indexPath) const;
    tv::TVIndexPath indexPathForFilter(const MFMailboxFilter& filter) const;
    std::vector<tv::TVIndexPath> indexPathsForFilters(const MFMailboxFilterArray& filters) const;

    bool canDeselectRowAtIndexPath(const tv::TVIndexPath& indexPath) const;
    MFMailboxFilterSelectionType selectionTypeAtIndex(const tv::TVIndexPath& indexPath) const;
    void selectFilterAtIndexPath(const std::optional<tv::TVIndexPath>& indexPath);
    void deselectFilterAtIndexPath(const std::optional<tv::TVIndexPath>& indexPath);

    // In no defined order.
    std::vector<tv::TVIndexPath> selected() const;
    // By section, then row.
    MFMailboxFilterArray selectedFilters() const;
    const std::set<tv::TVIndexPath>& selectedIndexPaths() const { return selectedIndexPaths_; }

private:
    void checkIndexPath_(const std::optional<tv::TVIndexPath>& indexPath) const;

    MFMailboxFilterProviderPtr provider_;
    std::set<tv::TVIndexPath> selectedIndexPaths_;
};
using MFMailboxFilterPickerViewModelPtr = std::shared_ptr<MFMailboxFilterPickerViewModel>;

// ---- Cells ------------------------------------------------------------------------------

class MFMailboxFilterPickerCell : public tv::TVTableViewCell {
public:
    MFMailboxFilterPickerCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "MFMailboxFilterPickerCell"; }
    void bindWithMailboxFilter(const MFMailboxFilter& filter);
    void setTitle(const std::string& title);
    void setIcon(tv::TVImagePtr icon);
    void setIconTintColor(std::optional<tv::TVColor> color);
    // The text label's shrink-to-fit floor.
    double minimumScaleFactor() const { return minimumScaleFactor_; }

private:
    double minimumScaleFactor_ = 0.6;
};

class MFMailboxFilterPickerSwitchCell;

class MFMailboxFilterPickerSwitchCellDelegate {
public:
    virtual ~MFMailboxFilterPickerSwitchCellDelegate() = default;
    virtual void mailboxFilterPickerSwitchCellValueDidChange(MFMailboxFilterPickerSwitchCell& cell, bool value) = 0;
};

class MFMailboxFilterPickerSwitchCell : public MFMailboxFilterPickerCell {
public:
    // Use initWithStyleReuseIdentifier: the switch is installed once the
    // cell is shared (a view's subviews know it through shared_from_this).
    MFMailboxFilterPickerSwitchCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier);
    static std::shared_ptr<MFMailboxFilterPickerSwitchCell> initWithStyleReuseIdentifier(tv::TVTableViewCellStyle style,
                                                                                       std::string reuseIdentifier);
    std::string className() const override { return "MFMailboxFilterPickerSwitchCell"; }
    const std::shared_ptr<tv::TVSwitch>& selectionSwitch() const { return selectionSwitch_; }
    std::shared_ptr<MFMailboxFilterPickerSwitchCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFMailboxFilterPickerSwitchCellDelegate>& d) { delegate_ = d; }
    void setSelectedAnimated(bool selected, bool animated) override;
    void prepareForReuse() override;

private:
    void handleSwitchValueChange_();

    std::shared_ptr<tv::TVSwitch> selectionSwitch_;
    std::weak_ptr<MFMailboxFilterPickerSwitchCellDelegate> delegate_;
};

class MFMailboxFilterPickerCheckmarkCell : public MFMailboxFilterPickerCell {
public:
    using MFMailboxFilterPickerCell::MFMailboxFilterPickerCell;
    std::string className() const override { return "MFMailboxFilterPickerCheckmarkCell"; }
    void setSelectedAnimated(bool selected, bool animated) override;
};

// ---- Picker screen ---------------------------------------------------------------

class MFMailboxFilterPickerViewController;

class MFMailboxFilterPickerViewControllerDelegate {
public:
    virtual ~MFMailboxFilterPickerViewControllerDelegate() = default;
    // The delegate dismisses the picker.
    virtual void mailboxFilterPickerViewControllerDidFinishPickingWithFilters(MFMailboxFilterPickerViewController& picker,
                                                                             const MFMailboxFilterArray& filters) = 0;
};

class MFMailboxFilterPickerViewController : public tv::TVTableViewController,
                                            public MFMailboxFilterPickerSwitchCellDelegate {
public:
    MFMailboxFilterPickerViewController(MFMailboxFilterPickerViewModelPtr viewModel,
                                        const std::shared_ptr<MFMailboxFilterPickerViewControllerDelegate>& delegate);
    // Both are required.
    static std::shared_ptr<MFMailboxFilterPickerViewController> initWithViewModelDelegate(
        MFMailboxFilterPickerViewModelPtr viewModel,
        const std::shared_ptr<MFMailboxFilterPickerViewControllerDelegate>& delegate);
    std::string className() const override { return "MFMailboxFilterPickerViewController"; }

    const MFMailboxFilterPickerViewModelPtr& viewModel() const { return viewModel_; }
    std::shared_ptr<MFMailboxFilterPickerViewControllerDelegate> delegate() const { return delegate_.lock(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void didReceiveMemoryWarning() {}

    // Table data source and delegate.
    int64_t numberOfSectionsInTableView(tv::TVTableView& tableView) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView& tableView, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                          const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    std::optional<tv::TVIndexPath> tableViewWillDeselectRowAtIndexPath(tv::TVTableView& tableView,
                                                                       const tv::TVIndexPath& indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;

    void mailboxFilterPickerSwitchCellValueDidChange(MFMailboxFilterPickerSwitchCell& cell, bool value) override;
    void doneButtonPressed();

private:
    void setupNavigationBar_();
    void setupTableView_();

    MFMailboxFilterPickerViewModelPtr viewModel_;
    std::weak_ptr<MFMailboxFilterPickerViewControllerDelegate> delegate_;
};
using MFMailboxFilterPickerViewControllerPtr = std::shared_ptr<MFMailboxFilterPickerViewController>;

} // namespace tessel::quillon
