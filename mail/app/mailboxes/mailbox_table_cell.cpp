/*
 * Draws one row of a mailbox list: icon, title, subtitle, unread count, check mark and expansion
 * arrow, placed by hand in layoutSubviews. Binding mailboxes to the cell registers observers for
 * renames and count changes, and the counts are taken on a background queue and shown on the main
 * one. A shared count state, replaced whenever the binding changes, lets late callbacks find out
 * that they are no longer wanted. Fonts and row measures are cached for all cells together until
 * invalidateCachedLayoutInformation clears them and notifies the cells.
 */
#include "mail/app/mailboxes/mailbox_table_cell.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

using mail::MFMailboxUidRef;

namespace {

constexpr double kScreenScale = 2;
// Width set aside at the leading side when the row has a left accessory; icon and text both move
// in by it.
constexpr double kCheckmarkRoom = 29;
constexpr auto kUnreadCountSampleInterval = std::chrono::seconds(1);

// Rounds to the nearest half point, which is a whole pixel at scale 2: 10.3 becomes 20.6 pixels,
// then 21, and so 10.5 points.
double roundToPixels(double v) { return std::round(v * kScreenScale) / kScreenScale; }
// The estimated metrics of TouchViews fonts: a line is 1.2 x the point size.
double capHeight(const tv::TVFont& f) { return 0.7 * f.pointSize; }
double bodyLeading(const tv::TVFont& f) { return 1.2 * f.pointSize; }

// Measures shared by all cells. The mutex is not recursive, so a function that needs another
// cached value has to fetch it before taking the lock itself.
struct SharedLayout {
    std::mutex mutex;
    std::optional<tv::TVFont> title, subtitle;
    std::optional<double> rowHeight, padding;
};
SharedLayout& shared() {
    static SharedLayout s;
    return s;
}

tv::TVImagePtr arrowImage() {
    // The table's "next" chevron turned to point down.
    static const auto image = tv::TVImage::imageNamed("TVTableNext.png", {8, 13});
    return image;
}

tv::TVImagePtr checkmarkImage() {
    static const auto image = tv::TVImage::imageNamed("TVPreferencesBlueCheck.png", {14, 11});
    return image;
}

// Accepts a null mailbox and answers false for it.
bool isOutbox(const MFMailboxUidRef& m) { return m && m->type() == mail::kMFMailboxTypeOutbox; }

// Adds up the count for one row. The outbox contributes its pending messages from the delivery
// queue, once even if listed twice; the other mailboxes are asked for together. An outbox with 2
// pending messages and an inbox with 5 unread give 7. Null entries are skipped.
uint64_t unreadCountForMailboxes(const std::vector<MFMailboxUidRef>& mailboxes) {
    uint64_t total = 0;
    std::vector<MFMailboxUidRef> rest;
    bool outbox = false;
    for (const auto& m : mailboxes) {
        if (isOutbox(m)) outbox = true;
        else if (m) rest.push_back(m);
    }
    if (outbox) {
        if (auto queue = MFDeliveryQueue::sharedDeliveryQueue()) total += queue->numberOfPendingMessages();
    }
    if (!rest.empty()) total += MailChangeManager::sharedChangeManager()->unreadCountForMailboxes(rest);
    return total;
}

} // namespace

tv::TVImagePtr mailboxIconForType(int type) {
    // One image per type for the life of the process.
    static std::mutex mutex;
    static std::map<int, tv::TVImagePtr> cache;
    // Types outside 1 to 7 share the entry 0, so unknown types cannot make the cache grow.
    int key = type >= 1 && type <= 7 ? type : 0;
    std::lock_guard lock(mutex);
    auto& slot = cache[key];
    // An empty slot is filled under the lock. If the image could not be loaded the slot stays
    // empty and the next call tries again.
    if (!slot) slot = tv::TVImage::imageNamed(mailboxIconFileNameForType(key), {24, 24});
    return slot;
}

// The sampling window of the live count, shared with the observers so they
// can outlive the cell safely.
struct MailboxTableCell::CountState {
    std::mutex mutex;
    // True from the first count change until the delayed refresh runs; further changes in between
    // are absorbed by that refresh.
    bool windowOpen = false;
    // Set when the binding ends. A callback that has already locked its weak pointer keeps the
    // state alive for a moment, and this tells it to stop.
    bool cancelled = false;
    // Counts are taken concurrently and may come back out of order: only a
    // later request than the one shown may replace it.
    uint64_t requested = 0;
    // The number of the latest request whose count was put on screen.
    uint64_t shown = 0;
};

// The address of the static serves as the sender of the layout notification, so observers can
// filter on it; the value stored there plays no part.
const void* MailboxTableCell::cellClassToken() {
    static const char token = 0;
    return &token;
}

void MailboxTableCell::invalidateCachedLayoutInformation() {
    {
        auto& s = shared();
        std::lock_guard lock(s.mutex);
        s.title.reset();
        s.subtitle.reset();
        s.rowHeight.reset();
        s.padding.reset();
    }
    // Posted after the lock is released, because an observer that asks for a font or a height
    // takes the same mutex and would otherwise block for good.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailboxTableCellLayoutValuesDidChange,
                                                                     cellClassToken());
}

tv::TVFont MailboxTableCell::titleFont() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    // The user's text size, taken once until the next invalidation.
    if (!s.title) s.title = tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body, tv::TVFontSymbolicTraitTightLeading);
    return *s.title;
}

tv::TVFont MailboxTableCell::subtitleFont() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.subtitle)
        s.subtitle = tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Footnote, tv::TVFontSymbolicTraitTightLeading);
    return *s.subtitle;
}

// Half a subtitle line, rounded to pixels. A 13 point subtitle has a line of 15.6 points, and its
// half of 7.8 is rounded to 8.
double MailboxTableCell::twoLineTopBottomPadding() {
    auto sub = subtitleFont();
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.padding) s.padding = roundToPixels(bodyLeading(sub) / 2);
    return *s.padding;
}

// Height of a row with title and subtitle: padding above and below, the capital heights of both
// lines and a gap of 7/16 of a subtitle line. With a 17 point title and a 13 point subtitle that
// is 16 + 11.9 + 9.1 + 7 = 44 points. The other cached values are fetched before the lock, since
// their getters take it too.
double MailboxTableCell::defaultRowHeight() {
    auto title = titleFont();
    auto sub = subtitleFont();
    double padding = twoLineTopBottomPadding();
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.rowHeight)
        s.rowHeight = roundToPixels(2 * padding + capHeight(title) + capHeight(sub) +
                                    roundToPixels(bodyLeading(sub) * 7 / 16));
    return *s.rowHeight;
}

MailboxTableCell::MailboxTableCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier)
    : MFTableViewCell(style, std::move(reuseIdentifier)), countState_(std::make_shared<CountState>()) {}

// Cells are to be made here and not by the constructor alone, which sets neither the fonts nor the
// observers.
std::shared_ptr<MailboxTableCell> MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle style,
                                                                                 std::string reuseIdentifier) {
    auto cell = std::make_shared<MailboxTableCell>(style, std::move(reuseIdentifier));
    cell->setUp();
    return cell;
}

// Registers the two observers that last as long as the cell and gives the labels their first fonts
// and line counts. The observers tied to a binding are kept apart, in setMailboxesShowUnreadCount.
void MailboxTableCell::setUp() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Observers capture a token of the cell's life, never the cell itself;
    // the count's state is remade with every binding, so this one is its own.
    std::weak_ptr<void> alive = life_;
    // Tied to the class token, so it hears just the notification posted by
    // invalidateCachedLayoutInformation. With no queue given, the block checks for itself that it
    // is on the main thread before touching views.
    lifeObservers_.push_back(center.addObserverForName(
        kMailboxTableCellLayoutValuesDidChange, cellClassToken(), nullptr, [this, alive](const gnd::GndNotification&) {
            if (alive.lock() && runloop::RunLoop::isMainThread()) invalidateLayout();
        }));
    lifeObservers_.push_back(center.addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, dispatch::Queue::main(), [this, alive](const gnd::GndNotification&) {
            if (alive.lock()) preferredContentSizeCategoryDidChange();
        }));
    textLabel()->setFont(titleFont());
    if (auto sub = detailTextLabel()) sub->setFont(subtitleFont());
    imageView()->setContentMode(tv::TVViewContentMode::Center);
    updateContentSizeSettings();
    setSelectedBackgroundView(std::make_shared<tv::TVView>());
    // Marked in edit mode, a row shows its check circle on white, not the selection grey.
    auto multiselect = std::make_shared<tv::TVView>();
    multiselect->setBackgroundColor(tv::TVColor::whiteColor());
    setMultipleSelectionBackgroundView(std::move(multiselect));
}

// Ends the binding first, which also cancels counts under way, and then removes the observers that
// lived with the cell.
MailboxTableCell::~MailboxTableCell() {
    stopObserving();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (auto t : lifeObservers_) center.removeObserver(t);
}

// Ends the current binding: its observers are removed, its count state is cancelled and a new
// state takes its place. Blocks already queued hold the old state weakly, so they find it gone or
// cancelled and leave the cell alone.
void MailboxTableCell::stopObserving() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    if (renameObserver_) center.removeObserver(*renameObserver_);
    renameObserver_.reset();
    for (auto t : countObservers_) center.removeObserver(t);
    countObservers_.clear();
    {
        std::lock_guard lock(countState_->mutex);
        countState_->cancelled = true;
    }
    // A fresh window for the next binding; sampled updates of the old one find theirs cancelled.
    countState_ = std::make_shared<CountState>();
    unreadCountToken_ = 0;
    observingOutbox_ = false;
}

// Binds the row to its mailboxes. If they are the same as before, the observers and the shown
// count are kept and just the name is refreshed; otherwise the old binding is ended and a new one
// is set up.
void MailboxTableCell::setMailboxesShowUnreadCount(std::optional<std::vector<MFMailboxUidRef>> mailboxes,
                                                   bool showUnreadCount) {
    auto same = [&] {
        // A missing list on either side counts as a change, so a cell that was never bound goes
        // through the full setup. The order of the mailboxes does not matter: A, B and B, A are
        // the same binding.
        if (!mailboxes || !mailboxes_ || mailboxes->size() != mailboxes_->size()) return false;
        for (const auto& m : *mailboxes) {
            bool found = std::any_of(mailboxes_->begin(), mailboxes_->end(),
                                     [&](const MFMailboxUidRef& n) { return m && n && m->isEqual(*n); });
            if (!found) return false;
        }
        return true;
    };
    if (!same()) {
        stopObserving();
        countShown_ = false;
        mailboxes_ = std::move(mailboxes);
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        // Has to be taken after stopObserving, which replaces the state; a pointer taken earlier
        // would refer to the cancelled one and the new observers would do nothing.
        std::weak_ptr<CountState> alive = countState_;
        // Icon, level and name follow the mailbox only when there is exactly one. A group of
        // several keeps the title and icon given from outside.
        if (mailboxes_ && mailboxes_->size() == 1 && mailboxes_->front()) {
            const auto& mailbox = mailboxes_->front();
            setIcon(mailboxIconForType(mailbox->type()));
            // A negative level is raised to 0 before the cast, which would otherwise turn it into
            // a huge unsigned indentation.
            level_ = static_cast<uint32_t>(std::max(0, MailChangeManager::sharedChangeManager()->levelForMailbox(mailbox)));
            renameObserver_ = center.addObserverForName(kMFMailboxUidWasRenamedNotification, mailbox.get(), dispatch::Queue::main(),
                                                        [this, alive](const gnd::GndNotification&) {
                                                            if (alive.lock()) updateMailboxName();
                                                        });
        }
        if (showUnreadCount && mailboxes_) {
            for (const auto& m : *mailboxes_) {
                // The outbox is watched through the delivery queue's notification, not the unread
                // one. The flag keeps a second outbox in the list from adding another observer.
                if (isOutbox(m)) {
                    if (!observingOutbox_)
                        countObservers_.push_back(center.addObserverForName(
                            kMFDeliveryQueueUnsentCountChangedNotification, nullptr, dispatch::Queue::main(),
                            [this, alive](const gnd::GndNotification&) {
                                if (alive.lock()) updateUnreadCount();
                            }));
                    observingOutbox_ = true;
                    continue;
                }
                if (!m) continue;
                // However often counts change, the row updates at most once a second.
                countObservers_.push_back(center.addObserverForName(
                    MailChangeSetUnreadCountChanged, m.get(), nullptr, [this, alive](const gnd::GndNotification&) {
                        // This runs on whatever thread posted the change, so it works on the
                        // locked state alone; the cell itself is first touched in the block sent
                        // to the main queue.
                        auto state = alive.lock();
                        if (!state) return;
                        {
                            std::lock_guard lock(state->mutex);
                            // The first change opens a window of one second, and changes inside it
                            // return here. Changes at 0, 0.2 and 0.7 seconds lead to one refresh
                            // at about 1 second, and a change at 1.1 opens the next window.
                            if (state->cancelled || state->windowOpen) return;
                            state->windowOpen = true;
                        }
                        dispatch::Queue::main()->asyncAfter(kUnreadCountSampleInterval, [this, alive] {
                            auto state = alive.lock();
                            if (!state) return;
                            {
                                std::lock_guard lock(state->mutex);
                                // The window closes before the count is taken, so a change that
                                // arrives during counting opens a new window and is not lost.
                                state->windowOpen = false;
                                if (state->cancelled) return;
                            }
                            updateUnreadCount();
                        });
                    }));
                unreadCountToken_ = countObservers_.back();
            }
            // The first count is requested at once, as the observers report later changes only.
            updateUnreadCount();
        } else {
            // Removes the label that an earlier binding may have left behind.
            setUnreadCount(0);
        }
    }
    // Done for an unchanged binding too, since the display name may have changed in the meantime.
    updateMailboxName();
    setNeedsLayout();
}

void MailboxTableCell::updateMailboxName() {
    if (mailboxes_ && mailboxes_->size() == 1 && mailboxes_->front())
        setTitle(MailChangeManager::sharedChangeManager()->displayNameUsingSpecialNamesForMailbox(mailboxes_->front()));
}

// Requests a new count. The work goes from the main thread to a utility queue and back, and the
// state captured here decides at the end whether the result still belongs to this binding.
void MailboxTableCell::updateUnreadCount() {
    if (!runloop::RunLoop::isMainThread()) {
        std::weak_ptr<CountState> alive = countState_;
        dispatch::Queue::main()->async([this, alive] {
            if (alive.lock()) updateUnreadCount();
        });
        return;
    }
    if (!mailboxes_) return;
    // The background block works on its own copy, because the main thread may bind other mailboxes
    // while the counting goes on.
    auto copy = *mailboxes_;
    std::weak_ptr<CountState> alive = countState_;
    uint64_t request;
    {
        std::lock_guard lock(countState_->mutex);
        // Requests are numbered in the order they are made, not in the order they finish, which is
        // what the comparison below relies on.
        request = ++countState_->requested;
    }
    // Counting reads the library: never on the main thread.
    dispatch::Queue::global(dispatch::QoS::Utility)->async([this, alive, copy, request] {
        uint64_t count = unreadCountForMailboxes(copy);
        dispatch::Queue::main()->async([this, alive, count, request] {
            auto state = alive.lock();
            if (!state) return;
            {
                std::lock_guard lock(state->mutex);
                // If request 5 is already shown and request 4 comes back late, 4 is less than 5
                // and its older count is dropped.
                if (state->cancelled || request < state->shown) return;
                state->shown = request;
            }
            setUnreadCount(count);
        });
    });
}

// Shows a count. Zero removes the label altogether, so the layout can take a missing label to mean
// that no room is needed; a later count above zero makes a new one.
void MailboxTableCell::setUnreadCount(uint64_t count) {
    shownCount_ = count;
    countShown_ = true;
    if (count == 0) {
        if (unreadCountLabel_) unreadCountLabel_->removeFromSuperview();
        unreadCountLabel_.reset();
        return;
    }
    if (!unreadCountLabel_) {
        unreadCountLabel_ = std::make_shared<tv::TVLabel>();
        unreadCountLabel_->setBackgroundColor(tv::TVColor::clearColor());
        unreadCountLabel_->setTextColor(tv::TVColor::grayColor());
        unreadCountLabel_->setFont(titleFont());
        unreadCountLabel_->setTextAlignment(tv::TVTextAlignment::Right);
    }
    // This also adds a newly made label to the content view, unless the row is currently hiding
    // its count.
    updateUnreadCountLabelVisibility();
    unreadCountLabel_->setText(std::to_string(count)); // no grouping separators
    setNeedsLayout();
}

// The count is hidden in edit mode if the row asks for that, and while an expandable row is open.
// A collapsed row shows it again.
bool MailboxTableCell::shouldUnreadCountBeVisible() const {
    if (isEditing() && hideUnreadCountForEditing_) return false;
    return !(expandable_ && expanded_);
}

// Hiding works through alpha and not by removal, so the label and its text survive and can
// reappear without a new count.
void MailboxTableCell::updateUnreadCountLabelVisibility() {
    if (!unreadCountLabel_) return;
    if (shouldUnreadCountBeVisible()) {
        if (!unreadCountLabel_->superview()) {
            unreadCountLabel_->setAlpha(0);
            contentView()->addSubview(unreadCountLabel_);
        }
        unreadCountLabel_->setAlpha(1);
    } else {
        unreadCountLabel_->setAlpha(0); // stays in the view
    }
}

// Clears the subtitle as well, so a subtitle has to be set after the title. Binding mailboxes and
// renames pass through here too.
void MailboxTableCell::setTitle(const std::string& title) {
    textLabel()->setText(title);
    textLabel()->setFont(titleFont());
    if (auto sub = detailTextLabel()) sub->setText({});
}

void MailboxTableCell::setSubtitle(const std::optional<std::string>& subtitle) {
    // A row of the default style has no subtitle line.
    auto sub = detailTextLabel();
    if (!sub) return;
    // An absent subtitle becomes empty text, which the large text layout gives no height.
    sub->setText(subtitle.value_or(std::string()));
    sub->setTextColor(tv::TVColor::grayColor());
    sub->setFont(subtitleFont());
}

// With large accessibility text the icon is left out to make room for the title; the offset is
// stored either way.
void MailboxTableCell::setIconWithOffset(tv::TVImagePtr icon, tv::TVPoint offset) {
    imageView()->setImage(compose::MFAccessibilityLargeTextEnabled() ? nullptr : std::move(icon));
    iconOffset_ = offset;
}

void MailboxTableCell::setDetailsDisclosureButton(std::shared_ptr<tv::TVView> button) {
    // The previous button leaves the view before the pointer is replaced, as nothing would refer
    // to it afterwards. Passing null just removes it.
    if (detailsDisclosureButton_) detailsDisclosureButton_->removeFromSuperview();
    detailsDisclosureButton_ = std::move(button);
    if (detailsDisclosureButton_) contentView()->addSubview(detailsDisclosureButton_);
    setNeedsLayout();
}

// Switches both touch handling and appearance, whereas setCellEnabled changes the appearance and
// leaves touches as they are.
void MailboxTableCell::setEnabled(bool enabled) {
    setUserInteractionEnabled(enabled);
    setCellEnabled(enabled);
}

void MailboxTableCell::setCellEnabled(bool enabled) {
    disabled_ = !enabled;
    setSelectionStyle(enabled ? tv::TVTableViewCellSelectionStyle::Default : tv::TVTableViewCellSelectionStyle::None);
    setTintAdjustmentMode(enabled ? tv::TVViewTintAdjustmentMode::Normal : tv::TVViewTintAdjustmentMode::Dimmed);
    setNeedsLayout();
}

// In edit mode only disabledForEditing_ counts. Otherwise a disabled cell is off, a row without
// mailboxes is on, and for a group the first mailbox answers for the rest.
bool MailboxTableCell::isCellEnabled() const {
    if (isEditing()) return !disabledForEditing_;
    if (disabled_) return false;
    if (!mailboxes_ || mailboxes_->empty()) return true;
    const auto& any = mailboxes_->front();
    return !any || mv_isSelectable(*any);
}

void MailboxTableCell::setEditingAnimated(bool editing, bool animated) {
    (void)animated; // TouchViews draws no animations; the end state is what counts
    setEditing(editing);
    if (editing) {
        setSelectionStyle(disabledForEditing_ ? tv::TVTableViewCellSelectionStyle::None
                                              : tv::TVTableViewCellSelectionStyle::Default);
        // In edit mode the selection is shown by the check circle, so the normal selection
        // background is made clear; it gets its grey back on leaving.
        if (auto selected = selectedBackgroundView()) selected->setBackgroundColor(tv::TVColor::clearColor());
    } else {
        setSelectionStyle(tv::TVTableViewCellSelectionStyle::Default);
        if (auto selected = selectedBackgroundView())
            selected->setBackgroundColor(TVColorQuillon::mailSelectedCellSystemLightGrayColor());
    }
    updateUnreadCountLabelVisibility();
    if (detailsDisclosureButton_) {
        // Checking for a superview keeps the button from being added or removed twice when the
        // same editing state is set again.
        bool shown = detailsDisclosureButton_->superview() != nullptr;
        if (editing && shown) detailsDisclosureButton_->removeFromSuperview();
        else if (!editing && !shown) contentView()->addSubview(detailsDisclosureButton_);
    }
    setNeedsLayout();
}

void MailboxTableCell::setLeftAccessoryType(int64_t type) {
    leftAccessoryType_ = type;
    setNeedsLayout();
}

// A change affects three things at once: the arrow, the count, which is hidden while the row is
// open, and the separator, which runs the full width for expandable rows.
void MailboxTableCell::setExpandable(bool expandable) {
    if (expandable == expandable_) return;
    expandable_ = expandable;
    refreshExpansionAccessory();
    updateUnreadCountLabelVisibility();
    setForceZeroSeparatorInset(expandable);
}

void MailboxTableCell::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    refreshExpansionAccessory();
    updateUnreadCountLabelVisibility();
}

void MailboxTableCell::setForceZeroSeparatorInset(bool f) {
    if (f == forceZeroSeparatorInset_) return;
    forceZeroSeparatorInset_ = f;
    setNeedsLayout();
}

// Makes the accessory match expandable_ and expanded_. A row that cannot expand drops its arrow
// views; otherwise they are made once and kept.
void MailboxTableCell::refreshExpansionAccessory() {
    if (!expandable_) {
        setAccessoryView(nullptr);
        setEditingAccessoryType(tv::TVTableViewCellAccessoryType::None);
        expansionAccessoryImageView_.reset();
        expansionEditingAccessoryImageView_.reset();
        arrowRotation_ = 0;
        return;
    }
    auto make = [] {
        auto image = arrowImage();
        // The arrow's frame is square so that turning it does not change the space it takes. For
        // the 8 by 13 image the side is 13 - 4 = 9 points, with the image centred in it.
        double side = std::max(image->size().width, image->size().height) - 4;
        auto view = std::make_shared<tv::TVImageView>(image);
        view->setFrame({0, 0, side, side});
        view->setContentMode(tv::TVViewContentMode::Center);
        return view;
    };
    if (!expansionAccessoryImageView_) expansionAccessoryImageView_ = make();
    if (!expansionEditingAccessoryImageView_) expansionEditingAccessoryImageView_ = make();
    setAccessoryView(expansionAccessoryImageView_);
    // Collapsed, the arrow points toward the trailing side.
    arrowRotation_ = expanded_ ? 0 : (rightToLeft_ ? M_PI / 2 : -M_PI / 2);
}

void MailboxTableCell::updateContentSizeSettings() {
    int64_t lines = compose::MFAccessibilityLargeTextEnabled() ? 2 : 1;
    textLabel()->setNumberOfLines(lines);
    if (auto sub = detailTextLabel()) sub->setNumberOfLines(lines);
}

void MailboxTableCell::preferredContentSizeCategoryDidChange() {
    updateContentSizeSettings();
    // The icon depends on the text size too: it goes when large text is switched on and has to be
    // brought back when it is switched off. That is possible here for a single mailbox, whose type
    // gives the icon.
    if (mailboxes_ && mailboxes_->size() == 1 && mailboxes_->front())
        imageView()->setImage(compose::MFAccessibilityLargeTextEnabled() ? nullptr
                                                                         : mailboxIconForType(mailboxes_->front()->type()));
    if (unreadCountLabel_) unreadCountLabel_->setFont(titleFont());
    setNeedsLayout();
}

// The unread count is requested again along with the new layout, as the cached measures have
// changed.
void MailboxTableCell::invalidateLayout() {
    updateUnreadCount();
    setNeedsLayout();
}

// Returns the row's look and state to the defaults. The mailbox binding is kept, with its
// observers and count, so a cell reused for the same mailboxes needs no new setup and one given
// others replaces it on binding.
void MailboxTableCell::prepareForReuse() {
    MFTableViewCell::prepareForReuse();
    setExpandable(false);
    setExpanded(false);
    setForceZeroSeparatorInset(false);
    extraIndentLevel_ = 0;
    // Called directly because setExpandable and setExpanded return early when nothing changes, and
    // the accessory should be reset in that case as well.
    refreshExpansionAccessory();
    setEnabled(true);
    disabledForEditing_ = false;
    titleColor_.reset();
    hasLeftAccessory_ = false;
    setLeftAccessoryType(kMailboxCellLeftAccessoryNone);
    setDetailsDisclosureButton(nullptr);
    setBackgroundColor(tv::TVColor::whiteColor());
}

// Gives the point where something flying into this row should land: half way down, at the middle
// of the title but no nearer the leading edge than half the width, or a third when the width is
// not compact. The layout is brought up to date first because the title's frame is read.
tv::TVPoint MailboxTableCell::destinationPointForAnimation() {
    layoutIfNeeded();
    auto b = bounds();
    auto title = textLabel()->frame();
    double x = std::max(title.minX() + title.width() / 2, b.width() / (compactWidth_ ? 2 : 3));
    return {x, b.height() / 2};
}

std::map<std::string, std::string> MailboxTableCell::scriptingInfo() const {
    std::map<std::string, std::string> info;
    if (mailboxes_ && mailboxes_->size() == 1 && mailboxes_->front())
        info["ID"] = MailChangeManager::sharedChangeManager()->displayNameUsingSpecialNamesForMailbox(mailboxes_->front());
    return info;
}

// Places the parts in an order that matters: the icon settles where the text begins, the trailing
// edge places the count, and the count then limits the title. Positions are worked out for left to
// right and mirrored for right to left. The last part handles large text alone.
void MailboxTableCell::layoutSubviews() {
    const bool largeText = compose::MFAccessibilityLargeTextEnabled();
    // A flattened list ignores the depth of its mailboxes; otherwise the mailbox's own level and
    // the row's extra level add up.
    const int64_t L = flattenHierarchy_ ? 0 : static_cast<int64_t>(level_) + extraIndentLevel_;
    const double indent = MFMailboxIndentationForLevel(L);
    double textX = indent + (hasLeftAccessory_ ? kCheckmarkRoom : 0);
    const bool trailingAccessory = isEditing() ? editingAccessoryType() != tv::TVTableViewCellAccessoryType::None
                                               : (accessoryType() != tv::TVTableViewCellAccessoryType::None || accessoryView());
    auto icon = imageView()->image();
    const bool labelVisible = unreadCountLabel_ && shouldUnreadCountBeVisible();

    // The base class lays out first. It supplies the content frame and the heights and vertical
    // positions that the code below keeps while moving things sideways.
    MFTableViewCell::layoutSubviews();
    auto content = contentView();
    const tv::TVRect cf = content->frame();
    const tv::TVRect b = bounds();
    const double contentWidth = cf.width();

    // Separator.
    double leading = rightToLeft_ ? b.width() - (cf.minX() + cf.width()) : cf.minX();
    // The separator spans the whole row if that is forced, or at the top level when no icon is
    // shown.
    bool zeroInset = forceZeroSeparatorInset_ || (L == 0 && (!icon || largeText));
    // The text position is relative to the content view but the inset to the cell, so the
    // content's own offset is added: text at 45 in content shifted by 38 gives 83.
    separatorInset_ = {0, zeroInset ? 0 : textX + leading, 0, 0};

    // Check mark.
    if (leftAccessoryType_ == kMailboxCellLeftAccessoryCheckmark) {
        if (!leftAccessoryImageView_) {
            leftAccessoryImageView_ = std::make_shared<tv::TVImageView>(checkmarkImage());
            leftAccessoryImageView_->sizeToFit();
            content->addSubview(leftAccessoryImageView_);
        } else {
            leftAccessoryImageView_->setImage(checkmarkImage());
            leftAccessoryImageView_->sizeToFit();
        }
    } else if (leftAccessoryType_ == kMailboxCellLeftAccessoryNone && leftAccessoryImageView_) {
        // When the check mark is switched off its view is dropped, and the next check mark makes a
        // new one.
        leftAccessoryImageView_->removeFromSuperview();
        leftAccessoryImageView_.reset();
    }
    if (leftAccessoryImageView_) {
        auto f = leftAccessoryImageView_->frame();
        double x = rightToLeft_ ? cf.width() - f.width() - 15 : 15;
        leftAccessoryImageView_->setFrame({x, roundToPixels((b.height() - f.height()) / 2), f.width(), f.height()});
    }

    // Icon.
    if (icon && !largeText) {
        auto f = imageView()->frame();
        // The icon is centred on the separator inset of its level, then moved by the caller's
        // offset and the room for a check mark.
        double x = roundToPixels(MFMailboxSeparatorInsetForLevel(L) - f.width() / 2) + iconOffset_.x +
                   (hasLeftAccessory_ ? kCheckmarkRoom : 0);
        // Mirrors the position: in content 320 wide, an icon 24 wide at 10 moves to 320 - 34 =
        // 286.
        if (rightToLeft_) x = contentWidth - (x + f.width());
        imageView()->setFrame({x, f.minY(), f.width(), f.height()});
    } else if (!largeText) {
        // Without an icon the level's indentation is taken back, and the text starts at 16, or at
        // 29 when there is a left accessory.
        textX = std::max(textX - indent, hasLeftAccessory_ ? kCheckmarkRoom : 16.0);
    }

    // Trailing edge.
    const double margin = expandable_ ? 9 : 15;
    // When an accessory is shown the margin is left out, as the content view already ends before
    // it. In content 320 wide without one, the edge is at 305, or at 311 for an expandable row.
    double trailing = rightToLeft_ ? 0 + (trailingAccessory ? 0 : margin) : contentWidth - (trailingAccessory ? 0 : margin);

    if (unreadCountLabel_) {
        unreadCountLabel_->sizeToFit();
        auto f = unreadCountLabel_->frame();
        double x = rightToLeft_ ? trailing : trailing - f.width();
        unreadCountLabel_->setFrame({roundToPixels(x), roundToPixels((cf.height() - f.height()) / 2), f.width(), f.height()});
    }
    if (detailsDisclosureButton_) {
        detailsDisclosureButton_->sizeToFit();
        auto f = detailsDisclosureButton_->frame();
        double x;
        if (!rightToLeft_) {
            x = trailing - f.width();
            // The button stands 10 points before the count when there is a count label.
            if (unreadCountLabel_) x -= unreadCountLabel_->frame().width() + 10;
        } else {
            x = unreadCountLabel_ ? unreadCountLabel_->frame().minX() + unreadCountLabel_->frame().width() + 10 : 0;
        }
        detailsDisclosureButton_->setFrame({roundToPixels(x), roundToPixels((cf.height() - f.height()) / 2), f.width(), f.height()});
    }

    // Title style.
    auto title = textLabel();
    if (expandable_) {
        // Account rows follow the user's text size like every other row.
        title->setFont(tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Subheadline,
                                                                      tv::TVFontSymbolicTraitTightLeading));
        title->setTextColor({0.56, 0.56, 0.58, 1});
        title->setBackgroundColor(tv::TVColor::clearColor());
        // An expandable row sets its title at a fixed 16 points, whatever was worked out above for
        // indentation, icon or check mark.
        textX = 16;
    } else {
        title->setTextColor(isCellEnabled() ? titleColor_.value_or(tv::TVColor::blackColor()) : tv::TVColor::grayColor());
    }

    // Title and subtitle extents.
    auto tf = title->frame();
    double tx, tw;
    if (!rightToLeft_) {
        tx = textX;
        // The title ends 5 points before the count, or before the content's edge when the count is
        // hidden. With text at 45 and the count at 290 the title gets 240 points.
        double end = labelVisible ? unreadCountLabel_->frame().minX() : contentWidth;
        tw = end - textX - 5;
    } else {
        tx = labelVisible ? unreadCountLabel_->frame().minX() + unreadCountLabel_->frame().width() + 5 : 5;
        tw = contentWidth - tx - textX;
    }
    // A deep level or a wide count can leave less than nothing for the title; its width then stops
    // at 0.
    tw = std::max(0.0, tw);
    auto sub = detailTextLabel();
    auto sf = sub ? sub->frame() : tv::TVRect{};
    // In the other styles the subtitle keeps the frame given by the base class, except with large
    // text, where it goes below the title.
    const bool subtitleTakesTitleExtent = style() == tv::TVTableViewCellStyle::Subtitle || largeText;
    if (!largeText) {
        title->setFrame({tx, tf.minY(), tw, tf.height()});
        if (sub && subtitleTakesTitleExtent) sub->setFrame({tx, sf.minY(), tw, sf.height()});
        // At normal text sizes the vertical positions of the base class stand, and the work is
        // done.
        return;
    }
    auto font = title->font();
    // The title may wrap, but its height is capped at two lines, matching the line limit set in
    // updateContentSizeSettings.
    double th = std::min(title->sizeThatFits({tw, 0}).height, bodyLeading(font) * 2);
    double sh = !sub || sub->text().empty() ? 0 : sf.height();
    // Title and subtitle are centred as one block. In a row 100 high, a title of 48 and a subtitle
    // of 20 start at 16.
    double down = std::ceil((b.height() - (th + sh)) / 2);
    title->setFrame({tx, down, tw, th});
    if (sub) sub->setFrame({tx, down + th, tw, sh});
    // The middle of the capitals in the title's first line, taking the baseline at 0.8 of the
    // line. For a 20 point font the line is 24, so the middle lies 19.2 - 7 = 12.2 points below
    // the title's top.
    double middle = down + bodyLeading(font) * 0.8 - capHeight(font) / 2;
    // Count, accessory and check mark are lined up with the first line of the title and not with
    // the row's centre, so they stay beside it when the title wraps. Missing ones are skipped.
    for (const auto& v : std::vector<std::shared_ptr<tv::TVView>>{unreadCountLabel_, accessoryView(), leftAccessoryImageView_}) {
        if (!v) continue;
        auto f = v->frame();
        v->setFrame({f.minX(), roundToPixels(middle - f.height() / 2), f.width(), f.height()});
    }
}

// At normal sizes the base class decides. With large text the title is measured in the width left
// after count and indentation, padding is added above and below, and the result does not fall
// under the default row height.
tv::TVSize MailboxTableCell::sizeThatFits(tv::TVSize size) const {
    if (!compose::MFAccessibilityLargeTextEnabled()) return MFTableViewCell::sizeThatFits(size);
    double labelWidth = unreadCountLabel_ ? unreadCountLabel_->sizeThatFits({0, 0}).width : 0;
    double width = std::max(0.0, size.width - labelWidth - MFMailboxIndentationForLevel(level_));
    auto label = const_cast<MailboxTableCell*>(this)->textLabel();
    double h = label->sizeThatFits({width, 0}).height + 2 * twoLineTopBottomPadding();
    return {size.width, std::max(h, defaultRowHeight())};
}

} // namespace tessel::quillon
