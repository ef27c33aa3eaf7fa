/*
 * Lets the user choose mailbox filters: a bar button that shows whether filtering is on, a
 * tappable control that describes the current filters, and a table screen that picks them. The
 * picker's view model keeps the choice as an ordered set of index paths into the provider's
 * groups. Table selections and switch flips write to that set, and the Done button turns it back
 * into filters for the delegate. Several objects here are finished by their static factory rather
 * than their constructor, because part of the setup needs an object that is already owned by a
 * shared pointer.
 */
#include "mail/app/model/mailbox_filter_picker.h"

#include <algorithm>
#include <cctype>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {


// The cast to unsigned char is required: std::toupper is undefined for negative values, and bytes
// above 127 in UTF-8 text are negative where char is signed.
std::string upperCased(std::string text) {
    // ASCII upper case; other characters are kept as they are.
    for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// The caption-1 text style with tight leading.
tv::TVFont captionFont() {
    return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Caption1,
                                                           tv::TVFontSymbolicTraitTightLeading);
}

// Used for both the button's frame and the bar item's width, so the two stay equal.
constexpr double kFilterButtonSide = 22;

} // namespace

// ---- MFMailboxFilterButton ------------------------------------------------------------

MFMailboxFilterButton::MFMailboxFilterButton(const tv::TVRect& frame)
    : tv::TVButton(tv::TVRect(0, 0, kFilterButtonSide, kFilterButtonSide)) {
    (void)frame; // the button has one size
    commonInit_();
}

std::shared_ptr<MFMailboxFilterButton> MFMailboxFilterButton::initWithFrame(const tv::TVRect& frame) {
    return std::make_shared<MFMailboxFilterButton>(frame);
}

// Only loads the images. The one to show is put on the button by updateImage_(), which runs when
// the enabled flag flips or the traits change.
void MFMailboxFilterButton::commonInit_() {
    // Template images (the stand-in's images carry no rendering mode).
    selectedFlatImage_ = tv::TVImage::imageNamed("MFMailboxFilterEnabled");
    selectedFlatCompactImage_ = tv::TVImage::imageNamed("MFMailboxFilterEnabledCompact");
    notSelectedFlatImage_ = tv::TVImage::imageNamed("MFMailboxFilterDisabled");
    notSelectedFlatCompactImage_ = tv::TVImage::imageNamed("MFMailboxFilterDisabledCompact");
    adjustsImageWhenHighlighted_ = false;
    setCharge(-0.15);
    imageEdgeInsets_ = tv::TVEdgeInsets{0, -3, 0, 0};
}

void MFMailboxFilterButton::setFilterEnabled(bool enabled) {
    // The same value again changes nothing, so the image is replaced only on a real flip.
    if (enabled == filterEnabled_) return;
    filterEnabled_ = enabled;
    updateImage_();
}

void MFMailboxFilterButton::updateImage_() {
    setImageForState(imageForFilterEnable_(filterEnabled_), tv::TVControlStateNormal);
}

tv::TVImagePtr MFMailboxFilterButton::imageForFilterEnable_(bool enabled) const {
    if (isCompact_()) return enabled ? selectedFlatCompactImage_ : notSelectedFlatCompactImage_;
    return enabled ? selectedFlatImage_ : notSelectedFlatImage_;
}

// Mixes two sources: the height class of the button itself and the width class of its window. Both
// must be compact, so a compact-height button in a window of regular width still gets the
// full-size image. Without a window the answer is false.
bool MFMailboxFilterButton::isCompact_() const {
    auto win = window();
    if (!win) return false;
    return traitCollection().verticalSizeClass == tv::TVUserInterfaceSizeClass::Compact &&
           win->traitCollection().horizontalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
}

void MFMailboxFilterButton::traitCollectionDidChange(const tv::TVTraitCollection* previous) {
    tv::TVButton::traitCollectionDidChange(previous);
    // isCompact_() depends on the traits, so the image is chosen again even though the enabled
    // flag is unchanged.
    updateImage_();
}

// ---- MFMailboxFilterBarButtonItem ---------------------------------------------------------

std::shared_ptr<MFMailboxFilterBarButtonItem> MFMailboxFilterBarButtonItem::initWithTargetAction(
    std::function<void()> action) {
    auto item = std::make_shared<MFMailboxFilterBarButtonItem>();
    // The empty frame does not matter, since the button ignores it and takes its fixed size.
    auto button = MFMailboxFilterButton::initWithFrame({});
    // The item keeps no separate pointer to the button; filterButton() finds it again by casting
    // this custom view.
    item->setCustomView(button);
    button->addTargetActionForControlEvents(
        [action](tv::TVControl&, const tv::TVEvent*) {
            // Both handlers hold their own copy of the action, and an empty action makes a press
            // do nothing.
            if (action) action();
        },
        tv::TVControlEventTouchUpInside);
    // Bars of the stand-in press items rather than touch their views.
    item->setAction([action](tv::TVBarButtonItem&) {
        if (action) action();
    });
    item->setTitle(MFLocalizedString("TOGGLE_FILTERING"));
    item->setWidth(kFilterButtonSide);
    return item;
}

// Null when the custom view is missing or of another type, which is why the two methods below test
// the result.
MFMailboxFilterButtonPtr MFMailboxFilterBarButtonItem::filterButton() const {
    return std::dynamic_pointer_cast<MFMailboxFilterButton>(customView());
}

bool MFMailboxFilterBarButtonItem::isFilterEnabled() const {
    auto button = filterButton();
    return button && button->isFilterEnabled();
}

void MFMailboxFilterBarButtonItem::setFilterEnabled(bool enabled) {
    if (auto button = filterButton()) button->setFilterEnabled(enabled);
    // Set whether or not there is a button, so the large image follows the requested state by
    // itself.
    largeContentImage_ = tv::TVImage::imageNamed(enabled ? "MFMailboxFilterEnabledHUD" : "MFMailboxFilterDisabledHUD");
}

// ---- MFMailboxFilterPickerControl -------------------------------------------------------

MFMailboxFilterPickerControl::MFMailboxFilterPickerControl(const tv::TVRect& frame) : tv::TVControl(frame) {}

// Use this rather than the constructor alone. The constructor leaves the labels unmade, and both
// layoutSubviews() and setFilterDescription() dereference them. The gesture setup also needs
// sharedView(), which has no shared owner to return during construction.
std::shared_ptr<MFMailboxFilterPickerControl> MFMailboxFilterPickerControl::initWithFrame(const tv::TVRect& frame) {
    auto control = std::make_shared<MFMailboxFilterPickerControl>(frame);
    control->setupSubviews_();
    control->setupGestureRecognizer_();
    return control;
}

void MFMailboxFilterPickerControl::setupSubviews_() {
    titleLabel_ = std::make_shared<tv::TVLabel>(tv::TVRect{});
    titleLabel_->setText(MFLocalizedString("FILTERS_CHOOSE"));
    titleLabel_->setTextColor(tv::TVColor::blackColor());
    titleLabel_->setTextAlignment(tv::TVTextAlignment::Center);
    titleLabel_->setFont(captionFont());
    addSubview(titleLabel_);

    filtersLabel_ = std::make_shared<tv::TVLabel>(tv::TVRect{});
    // The palette may have no such colour; the label then keeps its default text colour and tint.
    if (auto interactive = MailModelPalette::colorFor(MailModelColor::Interactive)) {
        filtersLabel_->setTextColor(*interactive);
        // Its text colour follows the tint.
        filtersLabel_->setTintColor(interactive);
    }
    filtersLabel_->setTextAlignment(tv::TVTextAlignment::Center);
    filtersLabel_->setFont(captionFont());
    addSubview(filtersLabel_);
}

void MFMailboxFilterPickerControl::setupGestureRecognizer_() {
    // The control holds the recognizer and the recognizer holds this closure, so a strong pointer
    // would form a cycle and the control would never be freed.
    std::weak_ptr<MFMailboxFilterPickerControl> weak =
        std::static_pointer_cast<MFMailboxFilterPickerControl>(sharedView());
    auto tap = std::make_shared<tv::TVTapGestureRecognizer>([weak](tv::TVGestureRecognizer&) {
        if (auto self = weak.lock()) self->handleTapGestureRecognizer_();
    });
    addGestureRecognizer(tap);
}

void MFMailboxFilterPickerControl::handleTapGestureRecognizer_() {
    // A tap is passed on as an ordinary control event, so owners listen to this control the way
    // they listen to a button.
    sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
}

std::string MFMailboxFilterPickerControl::filterDescription() const { return filtersLabel_->text(); }

void MFMailboxFilterPickerControl::setFilterDescription(const std::optional<std::string>& description) {
    // No description clears the label instead of leaving the previous filters on it.
    filtersLabel_->setText(description.value_or(std::string()));
    // No constraint engine: the new intrinsic size takes effect at layout.
    setNeedsLayout();
}

// Stacks the title above the filter text and sets the control's own height to their sum. Each
// label is first fitted to learn its height, then stretched to the full width so that centring
// works across the control. With labels 16 and 18 high, the second starts at 16 and the control
// becomes 34 high.
void MFMailboxFilterPickerControl::layoutSubviews() {
    tv::TVControl::layoutSubviews();
    const auto width = bounds().size.width;
    titleLabel_->sizeToFit();
    auto title = titleLabel_->frame();
    titleLabel_->setFrame({title.origin, {width, title.size.height}});
    filtersLabel_->sizeToFit();
    auto filters = filtersLabel_->frame();
    filtersLabel_->setFrame({{0, title.size.height}, {width, filters.size.height}});
    auto b = bounds();
    double height = title.size.height + filters.size.height;
    // The test lets layout settle: a bounds change may ask for another pass, and that pass finds
    // the height already right.
    if (b.size.height != height) setBounds({b.origin, {b.size.width, height}});
}

tv::TVSize MFMailboxFilterPickerControl::intrinsicContentSize() const {
    // The wider label decides, so widths of 80 and 120 give 120. Height is not measured here,
    // because layoutSubviews() works it out.
    double width = std::max(titleLabel_->intrinsicContentSize().width, filtersLabel_->intrinsicContentSize().width);
    return {width, -1};
}

// ---- MFMailboxFilterPickerViewModel ----------------------------------------------------------

MFMailboxFilterPickerViewModel::MFMailboxFilterPickerViewModel(MFMailboxFilterProviderPtr provider,
                                                               const MFMailboxFilterArray& selectedFilters)
    : provider_(std::move(provider)) {
    // Tested before the next line, which reaches into the provider to locate each filter.
    if (!provider_) MFInvalidParameter("provider");
    // Null filters are skipped and repeated ones collapse in the set. A filter that belongs to
    // none of the provider's groups is reported as a programming error by indexPathForFilter().
    for (const auto& path : indexPathsForFilters(selectedFilters)) selectedIndexPaths_.insert(path);
}

std::shared_ptr<MFMailboxFilterPickerViewModel> MFMailboxFilterPickerViewModel::initWithProviderSelectedFilters(
    MFMailboxFilterProviderPtr provider, const MFMailboxFilterArray& selectedFilters) {
    return std::make_shared<MFMailboxFilterPickerViewModel>(std::move(provider), selectedFilters);
}

std::shared_ptr<MFMailboxFilterPickerViewModel> MFMailboxFilterPickerViewModel::initWithFilterViewModel(
    MFMailboxFilterViewModel& viewModel) {
    // Only the starting selection is read from the given model. Later picks go into this object's
    // own set and leave that model as it was.
    return initWithProviderSelectedFilters(viewModel.provider(), viewModel.selectedFilters());
}

int64_t MFMailboxFilterPickerViewModel::numberOfFilterSection() const {
    return static_cast<int64_t>(provider_->filtersGroups().size());
}

// The bounds check for all section lookups. An index outside the groups gives null, which the
// callers turn into zero rows, an empty list, an empty title or a refusal.
MFMailboxFilterGroupPtr MFMailboxFilterPickerViewModel::groupAtIndex(int64_t index) const {
    const auto& groups = provider_->filtersGroups();
    if (index < 0 || static_cast<size_t>(index) >= groups.size()) return nullptr;
    return groups[static_cast<size_t>(index)];
}

int64_t MFMailboxFilterPickerViewModel::numberOfFiltersForSection(int64_t section) const {
    auto group = groupAtIndex(section);
    return group ? static_cast<int64_t>(group->filters().size()) : 0;
}

MFMailboxFilterArray MFMailboxFilterPickerViewModel::filtersForGroupAtIndex(int64_t index) const {
    auto group = groupAtIndex(index);
    return group ? group->filters() : MFMailboxFilterArray{};
}

// Matches by isEqual(), not by address, so an equal group held in another object is found too. The
// first match wins.
std::optional<int64_t> MFMailboxFilterPickerViewModel::indexOfGroup(const MFMailboxFilterGroup& group) const {
    const auto& groups = provider_->filtersGroups();
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i]->isEqual(&group)) return static_cast<int64_t>(i);
    return std::nullopt;
}

std::string MFMailboxFilterPickerViewModel::titleForSection(int64_t section) const {
    auto group = groupAtIndex(section);
    return group && group->name() ? *group->name() : std::string();
}

MFMailboxFilterPtr MFMailboxFilterPickerViewModel::filterAtIndexPath(const tv::TVIndexPath& indexPath) const {
    auto group = groupAtIndex(indexPath.section());
    if (!group || indexPath.row() < 0 || static_cast<size_t>(indexPath.row()) >= group->filters().size()) return nullptr;
    return group->filters()[static_cast<size_t>(indexPath.row())];
}

// The inverse of filterAtIndexPath(). The provider names the group, then the group gives the row:
// the second filter of the first group becomes section 0, row 1. The filter must come from this
// provider, since there is no index path to stand for an unknown one.
tv::TVIndexPath MFMailboxFilterPickerViewModel::indexPathForFilter(const MFMailboxFilter& filter) const {
    auto group = provider_->groupContainingFilter(filter);
    std::optional<int64_t> section = group ? indexOfGroup(*group) : std::nullopt;
    std::optional<size_t> row = group ? group->indexOfFilter(filter) : std::nullopt;
    if (!section || !row) MFProgrammingError("It should always be possible to find the group and the filter index");
    return {*section, static_cast<int64_t>(*row)};
}

std::vector<tv::TVIndexPath> MFMailboxFilterPickerViewModel::indexPathsForFilters(const MFMailboxFilterArray& filters) const {
    std::vector<tv::TVIndexPath> paths;
    for (const auto& filter : filters)
        if (filter) paths.push_back(indexPathForFilter(*filter));
    return paths;
}

// A group with cardinality Any may be emptied. In other groups the last selected row has to stay:
// with one row selected the count is 1 and the answer is no, with two it is 2 and either may go.
// The count covers the row's own section only.
bool MFMailboxFilterPickerViewModel::canDeselectRowAtIndexPath(const tv::TVIndexPath& indexPath) const {
    auto group = groupAtIndex(indexPath.section());
    if (!group) return false;
    if (group->selectionCardinality() == MFMailboxFilterGroupSelectionCardinalityAny) return true;
    auto inSection = std::count_if(selectedIndexPaths_.begin(), selectedIndexPaths_.end(),
                                   [&](const tv::TVIndexPath& p) { return p.section() == indexPath.section(); });
    return inSection > 1;
}

MFMailboxFilterSelectionType MFMailboxFilterPickerViewModel::selectionTypeAtIndex(const tv::TVIndexPath& indexPath) const {
    auto group = groupAtIndex(indexPath.section());
    // The value -1 matches neither cell kind, so the controller's switch falls to its default
    // branch and reports it.
    if (!group) return static_cast<MFMailboxFilterSelectionType>(-1);
    switch (group->combinator()) {
    case MFMailboxFilterGroupCombinatorOr: return MFMailboxFilterSelectionTypeCheckmark;
    case MFMailboxFilterGroupCombinatorAnd: return MFMailboxFilterSelectionTypeSwitch;
    default: return static_cast<MFMailboxFilterSelectionType>(-1);
    }
}

// The order of the tests matters. The optional is checked before it is dereferenced, and the row
// is known not to be negative before the cast, which would turn -1 into a huge number. An unknown
// section has zero rows and so fails the last test.
void MFMailboxFilterPickerViewModel::checkIndexPath_(const std::optional<tv::TVIndexPath>& indexPath) const {
    // Checked against the row's own group too: a row past its group would
    // name no filter when the selection is read back.
    const bool ok = indexPath && indexPath->row() >= 0 &&
                    static_cast<size_t>(indexPath->row()) < filters().size() &&
                    indexPath->row() < numberOfFiltersForSection(indexPath->section());
    if (!ok) MFInvalidParameter("indexPath && ((GndUInteger)indexPath.row < self.filters.count)");
}

void MFMailboxFilterPickerViewModel::selectFilterAtIndexPath(const std::optional<tv::TVIndexPath>& indexPath) {
    checkIndexPath_(indexPath);
    // Being a set, it holds a path once however often the row is selected. Other rows of the
    // section stay selected.
    selectedIndexPaths_.insert(*indexPath);
}

void MFMailboxFilterPickerViewModel::deselectFilterAtIndexPath(const std::optional<tv::TVIndexPath>& indexPath) {
    checkIndexPath_(indexPath);
    selectedIndexPaths_.erase(*indexPath);
}

std::vector<tv::TVIndexPath> MFMailboxFilterPickerViewModel::selected() const {
    return {selectedIndexPaths_.begin(), selectedIndexPaths_.end()};
}

// The result follows the order on screen, not the order of the taps: picking section 1, row 0 and
// then section 0, row 2 returns the section 0 filter first.
MFMailboxFilterArray MFMailboxFilterPickerViewModel::selectedFilters() const {
    // The set is ordered by section, then row.
    MFMailboxFilterArray filters;
    for (const auto& path : selectedIndexPaths_)
        if (auto filter = filterAtIndexPath(path)) filters.push_back(filter);
    return filters;
}

// ---- Cells ------------------------------------------------------------------------------

MFMailboxFilterPickerCell::MFMailboxFilterPickerCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier)
    : tv::TVTableViewCell(style, std::move(reuseIdentifier)) {
    // The row shows its selection through a checkmark or a switch, so the usual highlight is
    // turned off.
    setSelectionStyle(tv::TVTableViewCellSelectionStyle::None);
}

// Overwrites title, icon and tint together, so a reused cell keeps nothing of the filter it showed
// before.
void MFMailboxFilterPickerCell::bindWithMailboxFilter(const MFMailboxFilter& filter) {
    setTitle(filter.filterDescription());
    setIcon(filter.icon());
    setIconTintColor(filter.iconTintColor());
}

void MFMailboxFilterPickerCell::setTitle(const std::string& title) {
    // A long mailbox name shrinks rather than being cut short. Set here: the
    // label cannot be made while the cell itself is being made.
    auto label = textLabel();
    label->setAdjustsFontSizeToFitWidth(true);
    // Text shrinks to no less than 60 percent: a 17-point title may go down to about 10.2 points.
    label->setMinimumScaleFactor(0.6);
    label->setText(title);
}

void MFMailboxFilterPickerCell::setIcon(tv::TVImagePtr icon) { imageView()->setImage(std::move(icon)); }

void MFMailboxFilterPickerCell::setIconTintColor(std::optional<tv::TVColor> color) { imageView()->setTintColor(color); }

MFMailboxFilterPickerSwitchCell::MFMailboxFilterPickerSwitchCell(tv::TVTableViewCellStyle style,
                                                                 std::string reuseIdentifier)
    : MFMailboxFilterPickerCell(style, std::move(reuseIdentifier)) {
    selectionSwitch_ = std::make_shared<tv::TVSwitch>(tv::TVRect{0, 0, 51, 31});
    // The cell owns the switch; the action must not keep the cell alive.
    auto* self = this;
    selectionSwitch_->addTargetActionForControlEvents(
        [self](tv::TVControl&, const tv::TVEvent*) { self->handleSwitchValueChange_(); },
        tv::TVControlEventValueChanged);
}

std::shared_ptr<MFMailboxFilterPickerSwitchCell> MFMailboxFilterPickerSwitchCell::initWithStyleReuseIdentifier(
    tv::TVTableViewCellStyle style, std::string reuseIdentifier) {
    auto cell = std::make_shared<MFMailboxFilterPickerSwitchCell>(style, std::move(reuseIdentifier));
    // Attached here and not in the constructor, so a cell built without this factory has a working
    // switch object that is never shown.
    cell->setAccessoryView(cell->selectionSwitch_);
    return cell;
}

// Keeps the switch in step when the table changes the selection, for instance when the saved
// choice is restored.
void MFMailboxFilterPickerSwitchCell::setSelectedAnimated(bool selected, bool animated) {
    MFMailboxFilterPickerCell::setSelectedAnimated(selected, animated);
    selectionSwitch_->setOnAnimated(selected, animated);
}

void MFMailboxFilterPickerSwitchCell::prepareForReuse() {
    MFMailboxFilterPickerCell::prepareForReuse();
    // A cell waiting for reuse must not report to its former controller. The delegate is set again
    // each time the cell is dequeued.
    delegate_.reset();
}

// The user's flip runs the other way, from switch to cell. The cell is marked first, so the
// delegate sees a cell whose selection already agrees with the value it is given.
void MFMailboxFilterPickerSwitchCell::handleSwitchValueChange_() {
    const bool on = selectionSwitch_->isOn();
    setSelected(on);
    if (auto d = delegate()) d->mailboxFilterPickerSwitchCellValueDidChange(*this, on);
}

void MFMailboxFilterPickerCheckmarkCell::setSelectedAnimated(bool selected, bool animated) {
    MFMailboxFilterPickerCell::setSelectedAnimated(selected, animated);
    setAccessoryType(selected ? tv::TVTableViewCellAccessoryType::Checkmark : tv::TVTableViewCellAccessoryType::None);
}

// ---- MFMailboxFilterPickerViewController --------------------------------------------------

MFMailboxFilterPickerViewController::MFMailboxFilterPickerViewController(
    MFMailboxFilterPickerViewModelPtr viewModel,
    const std::shared_ptr<MFMailboxFilterPickerViewControllerDelegate>& delegate)
    : tv::TVTableViewController(tv::TVTableViewStyle::Grouped), viewModel_(std::move(viewModel)), delegate_(delegate) {
    // Tests the member because the parameter has already been moved from; the delegate is only
    // copied, so its parameter can still be tested.
    if (!viewModel_) MFInvalidParameter("viewModel");
    if (!delegate) MFInvalidParameter("delegate");
}

std::shared_ptr<MFMailboxFilterPickerViewController> MFMailboxFilterPickerViewController::initWithViewModelDelegate(
    MFMailboxFilterPickerViewModelPtr viewModel,
    const std::shared_ptr<MFMailboxFilterPickerViewControllerDelegate>& delegate) {
    return std::make_shared<MFMailboxFilterPickerViewController>(std::move(viewModel), delegate);
}

void MFMailboxFilterPickerViewController::viewDidLoad() {
    tv::TVTableViewController::viewDidLoad();
    setupNavigationBar_();
    setupTableView_();
}

void MFMailboxFilterPickerViewController::setupNavigationBar_() {
    auto item = navigationItem();
    item->setTitle(MFLocalizedString("FILTERS_PICKER_TITLE"));
    // The controller owns the navigation item, which owns the button and this closure. A weak
    // pointer keeps that chain from becoming a cycle.
    std::weak_ptr<MFMailboxFilterPickerViewController> weak =
        std::static_pointer_cast<MFMailboxFilterPickerViewController>(sharedController());
    item->setRightBarButtonItem(
        tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::Done, [weak](tv::TVBarButtonItem&) {
            if (auto self = weak.lock()) self->doneButtonPressed();
        }));
}

void MFMailboxFilterPickerViewController::setupTableView_() {
    auto table = tableView();
    // Switch cells need a creation function because their factory attaches the switch. Checkmark
    // cells have no such step and are registered by type.
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> tv::TVTableViewCellPtr {
            return MFMailboxFilterPickerSwitchCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Default,
                                                                                 identifier);
        },
        kMFMailboxFilterPickerSwitchCellIdentifier);
    table->registerClassForCellReuseIdentifier<MFMailboxFilterPickerCheckmarkCell>(
        kMFMailboxFilterPickerCheckmarkCellIdentifier);
    // Needed because the model can hold several rows at once, both within a section and across
    // sections.
    table->setAllowsMultipleSelection(true);
    table->setEstimatedRowHeight(44);
    table->setRowHeight(tv::TVTableViewAutomaticDimension);
    // The selection is the picker's state: appearing must not clear it.
    setClearsSelectionOnViewWillAppear(false);
    // Copies the model's starting selection into the table, without animation or scrolling. If the
    // two differed, a tap on a chosen row would select it again instead of clearing it.
    for (const auto& path : viewModel_->selected())
        table->selectRowAtIndexPathAnimatedScrollPosition(path, false, tv::TVTableViewScrollPosition::None);
}

void MFMailboxFilterPickerViewController::viewWillAppear(bool animated) {
    tv::TVTableViewController::viewWillAppear(animated);
    auto table = tableView();
    // Row heights are automatic, so the content size rests on estimates until layout has run.
    // Laying out first gives the container the measured size.
    table->layoutIfNeeded();
    setPreferredContentSize(table->contentSize());
}

void MFMailboxFilterPickerViewController::viewDidAppear(bool animated) {
    tv::TVTableViewController::viewDidAppear(animated);
    // With itself as object: whoever waits for it may answer the picker.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFMailboxFilterPickerViewControllerDidShow, this);
}

int64_t MFMailboxFilterPickerViewController::numberOfSectionsInTableView(tv::TVTableView&) {
    return viewModel_->numberOfFilterSection();
}

int64_t MFMailboxFilterPickerViewController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    return viewModel_->numberOfFiltersForSection(section);
}

std::optional<std::string> MFMailboxFilterPickerViewController::tableViewTitleForHeaderInSection(tv::TVTableView&,
                                                                                                 int64_t section) {
    // A group without a name gives an empty header string, not a missing one.
    return upperCased(viewModel_->titleForSection(section));
}

tv::TVTableViewCellPtr MFMailboxFilterPickerViewController::tableViewCellForRowAtIndexPath(
    tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) {
    std::shared_ptr<MFMailboxFilterPickerCell> cell;
    // The group's combinator decides the cell kind, so all rows of a section look alike:
    // checkmarks for Or, switches for And.
    switch (viewModel_->selectionTypeAtIndex(indexPath)) {
    case MFMailboxFilterSelectionTypeCheckmark:
        cell = std::dynamic_pointer_cast<MFMailboxFilterPickerCell>(
            tableView.dequeueReusableCellWithIdentifierForIndexPath(kMFMailboxFilterPickerCheckmarkCellIdentifier,
                                                                   indexPath));
        break;
    case MFMailboxFilterSelectionTypeSwitch: {
        auto switchCell = std::dynamic_pointer_cast<MFMailboxFilterPickerSwitchCell>(
            tableView.dequeueReusableCellWithIdentifierForIndexPath(kMFMailboxFilterPickerSwitchCellIdentifier,
                                                                   indexPath));
        // Must be repeated for each dequeued cell, because prepareForReuse() clears it; without it
        // a flip would never reach the model.
        if (switchCell)
            switchCell->setDelegate(std::dynamic_pointer_cast<MFMailboxFilterPickerSwitchCellDelegate>(sharedController()));
        cell = switchCell;
        break;
    }
    default:
        MFProgrammingError("Unknown selection type");
    }
    // Reached with null when the table returned no cell of the expected type.
    if (!cell) return nullptr;
    if (auto filter = viewModel_->filterAtIndexPath(indexPath)) cell->bindWithMailboxFilter(*filter);
    return cell;
}

void MFMailboxFilterPickerViewController::tableViewDidSelectRowAtIndexPath(tv::TVTableView&,
                                                                         const tv::TVIndexPath& indexPath) {
    viewModel_->selectFilterAtIndexPath(indexPath);
}

// Returning no path makes the table keep the row selected. This is how the rule in
// canDeselectRowAtIndexPath() reaches the user: the last checkmark of a group that needs one does
// not go away when tapped.
std::optional<tv::TVIndexPath> MFMailboxFilterPickerViewController::tableViewWillDeselectRowAtIndexPath(
    tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    if (viewModel_->canDeselectRowAtIndexPath(indexPath)) return indexPath;
    return std::nullopt;
}

void MFMailboxFilterPickerViewController::tableViewDidDeselectRowAtIndexPath(tv::TVTableView&,
                                                                           const tv::TVIndexPath& indexPath) {
    viewModel_->deselectFilterAtIndexPath(indexPath);
}

// Switch flips come here rather than through the table's selection callbacks, and write to the
// same set in the model.
void MFMailboxFilterPickerViewController::mailboxFilterPickerSwitchCellValueDidChange(
    MFMailboxFilterPickerSwitchCell& cell, bool value) {
    // Looked up at the moment of the flip, since a reused cell may stand for another row by now. A
    // cell that is no longer in the table has no path, and its flip is dropped.
    auto path = tableView()->indexPathForCell(cell);
    if (!path) return;
    if (value)
        viewModel_->selectFilterAtIndexPath(path);
    else
        viewModel_->deselectFilterAtIndexPath(path);
}

// The choice leaves the picker only here; until then the delegate hears nothing of the taps. An
// empty selection is delivered too, as an empty list. Closing the screen is not done by this
// method.
void MFMailboxFilterPickerViewController::doneButtonPressed() {
    auto filters = viewModel_->selectedFilters();
    if (auto d = delegate()) d->mailboxFilterPickerViewControllerDidFinishPickingWithFilters(*this, filters);
}

} // namespace tessel::quillon
