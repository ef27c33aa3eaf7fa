/*
 * Turns a status record into the wording of a small toolbar view and cross-fades between three
 * label views, chosen by the record's state. A record comes from the delegate, may arrive on
 * another thread, is moved to the main thread, and is then kept and routed to the matching
 * subview. That subview sets its label texts, which tells the delegate the new title and asks for
 * a layout. The last-update view also arms a one-shot timer for the moment its wording goes stale;
 * when it fires, a fresh record is requested and the cycle repeats. Progress values depend on the
 * records before them, so records must be applied in order.
 */
#include "mail/app/list/mail_status_bar_views.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mf_progress_toolbar.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mail_app_services.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_calendar.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/touchviews/tv_date_label.h"
#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

namespace {

constexpr double kMinute = 60;
constexpr double kDay = 86400;

// A function-local static, handed out by reference so the setter can replace it. While it is
// empty, nowSeconds reads the system clock.
std::function<double()>& nowProvider() {
    static std::function<double()> provider;
    return provider;
}

double nowSeconds() {
    // A provider already answers in seconds since the reference date, so the 1970 offset is taken
    // off the clock's value alone.
    if (nowProvider()) return nowProvider()();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - tv::TVTimeIntervalSince1970OfReferenceDate;
}

bool localTime(double seconds, std::tm& out) {
    // floor, not a plain cast: half a second before 1970 must fall in second -1, while truncation
    // would give 0.
    auto t = static_cast<std::time_t>(std::floor(seconds + tv::TVTimeIntervalSince1970OfReferenceDate));
    return localtime_r(&t, &out) != nullptr;
}

// The start of the local day that holds `seconds`.
double startOfDay(double seconds) {
    std::tm tm{};
    if (!localTime(seconds, tm)) return seconds;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // -1 makes mktime work out daylight saving for midnight itself. The flag copied from an
    // afternoon on a changeover day may not hold at midnight and would move the result by an hour.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) - tv::TVTimeIntervalSince1970OfReferenceDate;
}

// `days` whole local days after the start of the day of `dayStart`.
double addDays(double dayStart, int days) {
    std::tm tm{};
    if (!localTime(dayStart, tm)) return dayStart + days * kDay;
    // mktime normalizes a day outside the month: 3 March minus 6 gives day -3, which becomes 25
    // February in a common year. Going through the calendar also keeps days of 23 or 25 hours
    // right, which adding kDay would not.
    tm.tm_mday += days;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) - tv::TVTimeIntervalSince1970OfReferenceDate;
}

// In the user's locale: a pattern of the formatter's own styles, or the
// locale's pattern for a template of fields.
std::string formatted(double seconds, gnd::GndDateFormatterStyle dateStyle, gnd::GndDateFormatterStyle timeStyle) {
    gnd::GndDateFormatter formatter(gnd::GndCalendar::currentCalendar());
    formatter.setDateFormat(formatter.dateFormatForStyles(dateStyle, timeStyle));
    // The formatter takes seconds since 1970, so the offset that nowSeconds removed is put back
    // here.
    return formatter.stringFromDate(seconds + tv::TVTimeIntervalSince1970OfReferenceDate);
}

std::string formattedFromTemplate(double seconds, const char* dateTemplate) {
    gnd::GndDateFormatter formatter(gnd::GndCalendar::currentCalendar());
    formatter.setDateFormat(formatter.dateFormatFromTemplate(dateTemplate));
    return formatter.stringFromDate(seconds + tv::TVTimeIntervalSince1970OfReferenceDate);
}

std::string groupedUnsigned(uint64_t value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: 1234567 breaks at i = 1 and i = 4 and gives 1,234,567. Testing i first keeps 123
        // from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Every value lands on a device pixel.
double roundToScale(double v) { return std::round(v * 2) / 2; }

// A missing count reads as 0, so a caller that must tell the two apart has to use getInt itself.
int64_t intIn(const prim::Dictionary& status, const char* key) { return status.getInt(key).value_or(0); }

std::string textIn(const prim::Dictionary& status, const char* key) { return status.getString(key).value_or(""); }

// Completions of the bar may come on its queue.
void onMainThread(std::function<void()> block) {
    // On the main thread the block runs before this returns; from elsewhere it runs later. Callers
    // must be correct either way.
    if (gnd::GndThread::isMainThread()) {
        block();
    } else {
        dispatch::Queue::main()->async(std::move(block));
    }
}

std::shared_ptr<MFProgressToolbar> progressToolbar(const std::shared_ptr<tv::TVView>& view) {
    return std::dynamic_pointer_cast<MFProgressToolbar>(view);
}

} // namespace

// Sorts a date by age, oldest wording first. The two early returns leave nextTransition unwritten,
// so the caller must not use it after None or OnDate.
MailStatusUpdateFormat MailStatusUpdateFormatWithDate(std::optional<double> date, std::optional<double> now,
                                                      double* nextTransition) {
    if (!date || !now) return kMailStatusUpdateFormatNone;
    double start = startOfDay(*now);
    // Today and the six days before it: on a Wednesday the window opens last Thursday, so a
    // weekday name can't mean two different days.
    double weekStart = addDays(start, -6);
    if (*date < weekStart) return kMailStatusUpdateFormatOnDate;
    double diff = *now - *date;
    MailStatusUpdateFormat format;
    double next;
    // An age of 359 seconds floors to 5 and still counts in minutes; 360 floors to 6 and moves on.
    // As this is tested before the calendar day, an update three minutes old reads as minutes even
    // when midnight lies in between.
    if (std::floor(diff / kMinute) > 5) {
        // Past the minutes: the wording holds until the coming midnight.
        if (*date < addDays(start, -1)) {
            format = kMailStatusUpdateFormatWeekday;
        } else if (*date < start) {
            format = kMailStatusUpdateFormatYesterday;
        } else {
            format = kMailStatusUpdateFormatAtTime;
        }
        next = addDays(start, 1);
    } else {
        // A date ahead of the clock gives a negative age; it is raised to 0 and reads as just now.
        auto minutes = static_cast<int64_t>(std::floor(std::max(0.0, diff) / kMinute));
        if (minutes < 2) {
            format = kMailStatusUpdateFormatJustNow;
            next = *date + 2 * kMinute;
        } else {
            format = kMailStatusUpdateFormatMinutesAgo;
            // The next full minute of age, counted from the date and not from now: date 1000 and
            // now 1200 give 3 minutes and a change at 1240. At 5 minutes the change falls at 360
            // seconds, just where the minutes wording ends.
            next = *date + static_cast<double>(minutes + 1) * kMinute;
        }
    }
    if (nextTransition) *nextTransition = next;
    return format;
}

// ---------------------------------------------------------------------------
// Label view

tv::TVLabelPtr MailStatusLabelView::newLabel() {
    auto label = std::make_shared<tv::TVLabel>();
    // The caption-2 size: two lines fill the 23-point bar.
    label->setFont(tv::TVFont::systemFontOfSize(11));
    label->setOpaque(false);
    label->setBackgroundColor(std::nullopt);
    label->setTextColor(tv::TVColor::colorWithWhiteAlpha(0.2, 1));
    label->setTextAlignment(tv::TVTextAlignment::Center);
    addSubview(label);
    return label;
}

void MailStatusLabelView::setPrimaryLabelText(const std::string& text) {
    if (!primary_) primary_ = newLabel();
    // An unchanged text stops here, so a repeated record causes neither a title update nor a
    // layout.
    if (primary_->text() == text) return;
    primary_->setText(text);
    _updateBarItemTitle();
}

void MailStatusLabelView::setSecondaryLabelText(const std::string& text) {
    if (!secondary_) secondary_ = newLabel();
    if (secondary_->text() == text) return;
    secondary_->setText(text);
    _updateBarItemTitle();
}

// The dark colour must match the one newLabel sets, or switching grey on and off would leave the
// two lines different.
void MailStatusLabelView::setSecondaryIsGrey(bool grey) {
    if (!secondary_) secondary_ = newLabel();
    secondary_->setTextColor(grey ? tv::TVColor::grayColor() : tv::TVColor::colorWithWhiteAlpha(0.2, 1));
}

void MailStatusLabelView::_updateBarItemTitle() {
    // Both texts go out whichever changed. A record that changes both lines therefore reaches the
    // delegate twice, first with the new primary beside the old secondary.
    if (auto d = delegate()) d->updateBarItemTitle(primaryLabelText(), secondaryLabelText());
    setNeedsLayout();
}

// The setters skip equal texts, so a view put back with the same wording hands over its title
// here.
void MailStatusLabelView::didMoveToSuperview() { _updateBarItemTitle(); }

void MailStatusLabelView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    double w = frame().size.width, h = frame().size.height;
    auto size = [](const tv::TVLabelPtr& l) { return l ? l->sizeThatFits({0, 0}) : tv::TVSize{0, 0}; };
    auto p = size(primary_), s = size(secondary_);
    bool hasPrimary = !primaryLabelText().empty(), hasSecondary = !secondaryLabelText().empty();
    // Height is counted by text, not by label, so a label left blank doesn't push the other line
    // off centre.
    double block = (hasPrimary ? p.height : 0) + (hasSecondary ? s.height : 0);
    double lift = hasSecondary ? -0.5 : -1;
    // With a height of 23 and two lines of 13, the block is 26, the primary sits at -2 and the
    // secondary at 26 - 2 - 13 = 11. A single line of 13 sits at 5 - 1 = 4.
    double py = roundToScale((h - block) * 0.5 + lift);
    if (primary_) primary_->setFrame({{roundToScale((w - p.width) * 0.5), py}, {p.width, p.height}});
    // The secondary line's bottom meets the bottom of the block.
    if (secondary_) secondary_->setFrame({{roundToScale((w - s.width) * 0.5), roundToScale(block + py - s.height)}, s});
}

void MailStatusIndeterminateView::updateWithStatus(const prim::Dictionary& status) {
    setPrimaryLabelText(textIn(status, kMFStatusBarStatusKey));
    setSecondaryLabelText({});
}

// ---------------------------------------------------------------------------
// Progress view

float MailStatusProgressBarView::getProgressFromCurrentStatus(const prim::Dictionary& status) {
    int64_t local = intIn(status, kMFStatusBarLocalCountKey);
    int64_t total = intIn(status, kMFStatusBarTotalCountKey);
    auto item = static_cast<float>(status.getDouble(kMFStatusBarPerItemProgressKey).value_or(0));
    // After 5 of 10 the bar stands at 0.5. If the total becomes 20, the 5 are taken as used up and
    // 0.5 becomes the starting point; at 11 of 20 the value is 0.5 + 0.5 * 6 / 15 = 0.7. Without
    // this the bar would jump back to 0.25.
    if (total != lastUsedTotal_) {
        // A new batch continues from where the bar stands.
        countUsedUp_ = lastUsedCount_;
        filler_ = lastProgress_;
    }
    auto span = static_cast<float>(total - countUsedUp_);
    // The total can equal the count already used up; 1 avoids a division by zero.
    if (span == 0) span = 1;
    float p = filler_ + (1 - filler_) * static_cast<float>(local - countUsedUp_) / span + item / span;
    // The floor of 0.05 keeps a sliver visible at the start, and the limits also catch counts that
    // run backwards or past the total. The limited value is the one remembered, so a new batch
    // starts from what was on screen.
    p = std::min(1.0f, std::max(0.05f, p));
    lastUsedTotal_ = total;
    lastUsedCount_ = local;
    lastProgress_ = p;
    return p;
}

void MailStatusProgressBarView::updateWithStatus(const prim::Dictionary& status) {
    int64_t local = intIn(status, kMFStatusBarLocalCountKey);
    int64_t total = intIn(status, kMFStatusBarTotalCountKey);
    float p = getProgressFromCurrentStatus(status);
    std::string text = textIn(status, kMFStatusBarStatusKey);
    // The toolbar gets its value even when the record has no text. It is held weakly and may be
    // gone or of another class, in which case this step is skipped.
    if (auto toolbar = progressToolbar(toolbar_.lock())) toolbar->updateProgress(p);
    if (!text.empty()) {
        // Formatting with blanks alters a text just where it has placeholders, so a plain text
        // survives missing counts and a counted one is cleared.
        if (local < 0 || total < 1) {
            // Without counts a text with placeholders says nothing.
            if (gnd::GndStringWithFormat(text, {"", ""}) != text) text.clear();
        } else {
            // A local count of 0 is shown as 1, while the progress value above still uses the real
            // 0.
            text = gnd::GndStringWithFormat(
                text, {groupedUnsigned(static_cast<uint64_t>(std::max<int64_t>(local, 1))),
                       groupedUnsigned(static_cast<uint64_t>(total))});
        }
    }
    setPrimaryLabelText(text);
    setSecondaryLabelText({});
}

void MailStatusProgressBarView::didMoveToSuperview() {
    MailStatusLabelView::didMoveToSuperview();
    // Past this point the view has left its parent. Clearing the totals makes the next activity
    // start from zero; a view brought back before its fade ends is not removed and keeps its
    // progress.
    if (superview()) return;
    filler_ = 0;
    countUsedUp_ = 0;
    lastProgress_ = 0;
    lastUsedCount_ = lastUsedTotal_ = 0;
}

// ---------------------------------------------------------------------------
// Update view

MailStatusUpdateView::~MailStatusUpdateView() { ++timerGeneration_; }

// The provider is shared by all update views, so a test that sets it must pass an empty function
// afterwards to restore the clock.
void MailStatusUpdateView::setNowProviderForTesting(std::function<double()> now) { nowProvider() = std::move(now); }

// The format must have been chosen with the same date and now; the minutes are worked out again
// here, and 200 seconds give 3 as they did there.
std::string MailStatusUpdateView::updatedText(MailStatusUpdateFormat format, double date, double now) {
    switch (format) {
    case kMailStatusUpdateFormatJustNow:
        return MFLocalizedString("UPDATED_JUST_NOW");
    case kMailStatusUpdateFormatMinutesAgo:
        return gnd::GndStringWithFormat(MFLocalizedString("UPDATED_N_MINUTES_AGO_FORMAT %lu"),
                                        {std::to_string(static_cast<uint64_t>(std::max(0.0, now - date) / kMinute))});
    case kMailStatusUpdateFormatAtTime:
        return gnd::GndStringWithFormat(MFLocalizedString("UPDATED_AT_TIME_FORMAT"), {formatted(date, gnd::GndDateFormatterStyle::None, gnd::GndDateFormatterStyle::Short)});
    case kMailStatusUpdateFormatYesterday:
        return MFLocalizedString("UPDATED_YESTERDAY");
    case kMailStatusUpdateFormatWeekday:
        return gnd::GndStringWithFormat(MFLocalizedString("UPDATED_WEEKDAY_FORMAT"), {formattedFromTemplate(date, "EEEE")});
    case kMailStatusUpdateFormatOnDate:
        return gnd::GndStringWithFormat(MFLocalizedString("UPDATED_ON_DATE_FORMAT"), {formatted(date, gnd::GndDateFormatterStyle::Short, gnd::GndDateFormatterStyle::None)});
    case kMailStatusUpdateFormatNone:
        break;
    }
    return {};
}

void MailStatusUpdateView::updateWithStatus(const prim::Dictionary& status) {
    auto date = status.getDate(kMFStatusBarLastUpdateTimeKey);
    // Negative counts become 0 before the cast, as -1 would otherwise wrap to a huge unsigned
    // number.
    auto unsent = static_cast<uint64_t>(std::max<int64_t>(0, intIn(status, kMFStatusBarUnsentCountKey)));
    auto badge = status.getInt(kMFStatusBarBadgeCountKey);
    bool subtitle = status.getBool(kMFStatusBarShouldShowSubtitleKey).value_or(false);
    std::string error = textIn(status, kMFStatusBarAccountErrorsKey);
    std::string offer = textIn(status, kMFStatusBarNBQOfferKey);

    std::string updated;
    std::optional<double> next;
    if (date) {
        double now = nowSeconds(), transition = 0;
        auto format = MailStatusUpdateFormatWithDate(date->secondsSinceReferenceDate(), now, &transition);
        updated = updatedText(format, date->secondsSinceReferenceDate(), now);
        // For OnDate the transition is still 0, a moment long past; arming the timer with it would
        // fire at once, and again after each refresh.
        if (format != kMailStatusUpdateFormatNone && format != kMailStatusUpdateFormatOnDate) next = transition;
    }
    // Also called with no date, which cancels a timer left by an earlier record.
    _setUpdateTimerFireDate(next);

    std::string notice = !error.empty() ? error : offer;
    std::string extra;
    bool extraIsGrey = false;
    auto d = delegate();
    std::string qualifier = d ? d->mailboxQualifier() : std::string();
    // Unsent messages win over the badge count; the two are never shown together.
    if (unsent > 0) {
        extra = gnd::GndStringWithFormat(MFLocalizedString(unsent < 2 ? "UNSENT_MESSAGE_FORMAT" : "UNSENT_MESSAGES_FORMAT"),
                                         {groupedUnsigned(unsent)});
    } else if (!qualifier.empty() && subtitle && badge && *badge > 0) {
        extra = gnd::GndStringWithFormat(qualifier, {std::to_string(*badge)});
        extraIsGrey = true;
    }
    std::string primary = updated.empty() ? extra : updated;
    std::string secondary;
    // A notice takes the second line, so the extra text moves up behind the update text with a
    // separator. Without a notice the extra text has the second line, or the first if there is no
    // update text.
    if (!notice.empty()) {
        if (!updated.empty() && !extra.empty()) primary = updated + MFLocalizedString("STATUS_TEXT_SEPARATOR") + extra;
        secondary = notice;
        // Grey belongs to the badge text; the notice now on that line must keep the normal colour.
        extraIsGrey = false;
    } else {
        secondary = updated.empty() ? std::string() : extra;
    }
    setPrimaryLabelText(primary);
    setSecondaryLabelText(secondary);
    setSecondaryIsGrey(extraIsGrey);
}

void MailStatusUpdateView::_setUpdateTimerFireDate(std::optional<double> date) {
    // A block already queued is not withdrawn. It carries the old generation, finds a newer one
    // when it runs and does nothing, so just the latest date takes effect.
    ++timerGeneration_;
    fireDate_ = date;
    if (!date) return;
    auto generation = timerGeneration_;
    // The queued block must not keep the view alive. shared_from_this needs a view owned by a
    // shared_ptr, so this can't be called from a constructor.
    std::weak_ptr<tv::TVResponder> weak = shared_from_this();
    // A date already past gives a wait of zero, not a negative one.
    auto wait = std::chrono::duration<double>(std::max(0.0, *date - nowSeconds()));
    dispatch::Queue::main()->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(wait), [weak, generation] {
        auto view = std::static_pointer_cast<MailStatusUpdateView>(weak.lock());
        if (!view || view->timerGeneration_ != generation) return;
        view->_updateTimerFired();
    });
}

void MailStatusUpdateView::_updateTimerFired() {
    auto d = delegate();
    // Without a delegate the chain of timers ends here, until another record reaches
    // updateWithStatus and arms a new one.
    if (!d) return;
    std::weak_ptr<tv::TVResponder> weak = shared_from_this();
    d->currentStatusWithCompletion([weak](prim::Ref<prim::Dictionary> status) {
        onMainThread([weak, status] {
            // Locked inside the main-thread block, so a completion on another thread never holds
            // the view and can't be the one to destroy it.
            auto view = std::static_pointer_cast<MailStatusUpdateView>(weak.lock());
            if (view && status) view->updateWithStatus(*status);
            // The launch snapshot shows the bar's wording too.
            if (auto services = MailAppServices::shared()) services->updateSnapshotImageWithReason("updated text changed");
        });
    });
}

void MailStatusUpdateView::tintColorDidChange() {
    if (auto d = delegate()) d->tintColorDidChange();
}

// ---------------------------------------------------------------------------
// Bar view

MailStatusBarView::MailStatusBarView() {
    setOpaque(false);
    // The subviews take their first frame from these bounds. Called in a constructor,
    // intrinsicContentSize is this class's own version even for a derived object.
    setFrame({{0, 0}, intrinsicContentSize()});
}

void MailStatusBarView::setDelegate(std::weak_ptr<MailStatusBarViewDelegate> delegate) {
    // Kept for subviews not made yet, which receive it in subview(); those that exist are told
    // below.
    delegate_ = delegate;
    if (update_) update_->setDelegate(delegate);
    if (progress_) progress_->setDelegate(delegate);
    if (indeterminate_) indeterminate_->setDelegate(delegate);
}

// Replaces the action: all recognizers on the view are removed first, also any added elsewhere, so
// setting it twice doesn't run a tap twice.
void MailStatusBarView::setTapAction(std::function<void()> action) {
    while (!gestureRecognizers().empty()) removeGestureRecognizer(gestureRecognizers().back().get());
    if (!action) return;
    // The recognizer keeps a copy of the action, and the view keeps the recognizer. An action that
    // holds this bar by shared_ptr would keep it alive in a cycle.
    addGestureRecognizer(std::make_shared<tv::TVTapGestureRecognizer>([action](tv::TVGestureRecognizer&) { action(); }));
}

void MailStatusBarView::setNeedsDisplay() {
    auto d = delegate_.lock();
    if (!d) return;
    std::weak_ptr<tv::TVResponder> weak = shared_from_this();
    d->currentStatusWithCompletion([weak](prim::Ref<prim::Dictionary> status) {
        onMainThread([weak, status] {
            if (auto view = std::static_pointer_cast<MailStatusBarView>(weak.lock())) view->setNeedsDisplayWithStatus(status);
        });
    });
}

void MailStatusBarView::setNeedsDisplayWithStatus(const prim::Ref<prim::Dictionary>& status) {
    // A null record changes nothing: the last one and its view stay.
    if (!status) return;
    status_ = status;
    // A state without a case keeps the current subview, though the record has already been stored.
    // The state_ field is separate and is not touched here.
    switch (status->getInt(kMFStatusBarStateKey).value_or(0)) {
    case kMailStatusBarStateCountedActivity:
        showProgressBarWithStatus(*status);
        break;
    case kMailStatusBarStateActivity:
        showIndeterminateStatusWithStatus(*status);
        break;
    case kMailStatusBarStateIdle:
        showUpdateStatusWithStatus(*status);
        break;
    default:
        break;
    }
    setNeedsLayout();
}

// Each subview is made once, over the bar's bounds and with its delegate.
template <class View>
const std::shared_ptr<View>& MailStatusBarView::subview(std::shared_ptr<View>& slot) {
    if (!slot) {
        slot = std::make_shared<View>(bounds());
        slot->setDelegate(delegate_);
    }
    return slot;
}

void MailStatusBarView::showUpdateStatusWithStatus(const prim::Dictionary& status) {
    // The texts are set before the switch, so the view fades in with its new wording.
    subview(update_)->updateWithStatus(status);
    switchSubviewToView(update_, false);
}

void MailStatusBarView::showProgressBarWithStatus(const prim::Dictionary& status) {
    // Passed on before each update, because updateWithStatus sends its value straight to the
    // toolbar; this also picks up a toolbar set on the bar after the view was made.
    subview(progress_)->setToolbarView(toolbarView_);
    progress_->updateWithStatus(status);
    switchSubviewToView(progress_, true);
}

void MailStatusBarView::showIndeterminateStatusWithStatus(const prim::Dictionary& status) {
    subview(indeterminate_)->updateWithStatus(status);
    switchSubviewToView(indeterminate_, false);
}

void MailStatusBarView::switchSubviewToView(const std::shared_ptr<MailStatusLabelView>& view, bool showProgress) {
    view->setFrame(bounds());
    // The usual case of a new record in the same state: nothing to fade, and the toolbar's
    // progress bar stays as it is.
    if (subviews().size() == 1 && subviews().front() == view) {
        view->setNeedsLayout();
        return;
    }
    // This can hold more than one view if an earlier fade is still running.
    auto old = subviews();
    std::erase_if(old, [&](const std::shared_ptr<tv::TVView>& v) { return v == view; });
    // A view still attached from an unfinished fade is not added again or reset to 0, so it
    // doesn't blink.
    if (view->superview().get() != this) {
        view->setAlpha(0);
        addSubview(view);
    }
    view->setNeedsLayout();
    if (auto toolbar = progressToolbar(toolbarView_.lock())) toolbar->showProgress(showProgress);
    std::weak_ptr<tv::TVResponder> weak = shared_from_this();
    tv::TVView::animateWithDuration(
        0.25,
        [old, view] {
            for (const auto& v : old) v->setAlpha(0);
            view->setAlpha(1);
        },
        [weak, old](bool finished) {
            // An interrupted fade removes nothing; what it leaves behind is gathered in `old` by
            // the next switch. Going from A to B and quickly back to A, the first completion finds
            // A at alpha 1 and keeps it, and the second removes B.
            if (!finished || !weak.lock()) return;
            // A view brought back meanwhile is no longer faded out.
            for (const auto& v : old)
                if (v->alpha() == 0) v->removeFromSuperview();
        });
}

// The fade sets outgoing views to 0, so they are passed over here even while still attached.
std::shared_ptr<MailStatusLabelView> MailStatusBarView::shownView() const {
    for (const auto& v : subviews())
        if (v->alpha() > 0) return std::dynamic_pointer_cast<MailStatusLabelView>(v);
    return nullptr;
}

std::string MailStatusBarView::statusText() const {
    auto shown = shownView();
    if (!shown) return {};
    auto primary = shown->primaryLabelText(), secondary = shown->secondaryLabelText();
    // No line break is added after a lone primary text.
    if (secondary.empty()) return primary;
    return primary + "\n" + secondary;
}

} // namespace tessel::quillon
