// The views of the mail status bar: the toolbar item's view and its three
// subviews, one per state of the status record (when the mailboxes were
// last updated, an activity text, a counted activity with the toolbar's
// progress bar), cross-faded as the record changes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// What the views ask of the bar.
class MailStatusBarViewDelegate {
public:
    virtual ~MailStatusBarViewDelegate() = default;
    // The completion may run on any thread.
    virtual void currentStatusWithCompletion(std::function<void(prim::Ref<prim::Dictionary>)> completion) = 0;
    virtual void updateBarItemTitle(const std::string& title, const std::string& secondaryTitle) = 0;
    virtual bool shouldShowSubtitle() const = 0;
    virtual std::string mailboxQualifier() = 0;
    virtual void tintColorDidChange() {}
};

// When a last-update text changes, as a code for its wording.
enum MailStatusUpdateFormat : uint64_t {
    kMailStatusUpdateFormatNone = 0,
    kMailStatusUpdateFormatJustNow = 1,
    kMailStatusUpdateFormatMinutesAgo = 2,
    kMailStatusUpdateFormatAtTime = 3,
    kMailStatusUpdateFormatYesterday = 4,
    kMailStatusUpdateFormatWeekday = 5,
    kMailStatusUpdateFormatOnDate = 6,
};
// Dates are seconds since the reference date, days those of the local
// calendar. `nextTransition` (when asked for) gets the moment the wording
// changes next; it is left alone when there is none.
MailStatusUpdateFormat MailStatusUpdateFormatWithDate(std::optional<double> date, std::optional<double> now,
                                                      double* nextTransition);

class MailStatusLabelView : public tv::TVView {
public:
    using tv::TVView::TVView;
    std::string className() const override { return "MailStatusLabelView"; }
    void setDelegate(std::weak_ptr<MailStatusBarViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::string primaryLabelText() const { return primary_ ? primary_->text() : std::string(); }
    std::string secondaryLabelText() const { return secondary_ ? secondary_->text() : std::string(); }
    void setPrimaryLabelText(const std::string& text);
    void setSecondaryLabelText(const std::string& text);
    const tv::TVLabelPtr& primaryLabel() const { return primary_; }
    const tv::TVLabelPtr& secondaryLabel() const { return secondary_; }
    // The secondary text is drawn in grey when set so.
    void setSecondaryIsGrey(bool grey);
    virtual void updateWithStatus(const prim::Dictionary& status) { (void)status; }
    void layoutSubviews() override;
    void didMoveToSuperview() override;

protected:
    std::shared_ptr<MailStatusBarViewDelegate> delegate() const { return delegate_.lock(); }

private:
    tv::TVLabelPtr newLabel();
    void _updateBarItemTitle();
    std::weak_ptr<MailStatusBarViewDelegate> delegate_;
    tv::TVLabelPtr primary_, secondary_;
};

class MailStatusIndeterminateView : public MailStatusLabelView {
public:
    using MailStatusLabelView::MailStatusLabelView;
    std::string className() const override { return "MailStatusIndeterminateView"; }
    void updateWithStatus(const prim::Dictionary& status) override;
};

class MailStatusProgressBarView : public MailStatusLabelView {
public:
    using MailStatusLabelView::MailStatusLabelView;
    std::string className() const override { return "MailStatusProgressBarView"; }
    void setToolbarView(std::weak_ptr<tv::TVView> toolbar) { toolbar_ = std::move(toolbar); }
    // The bar's value for the record; a new total keeps what was shown.
    float getProgressFromCurrentStatus(const prim::Dictionary& status);
    void updateWithStatus(const prim::Dictionary& status) override;
    void didMoveToSuperview() override;

private:
    float filler_ = 0;
    int64_t countUsedUp_ = 0;
    float lastProgress_ = 0;
    int64_t lastUsedCount_ = 0, lastUsedTotal_ = 0;
    std::weak_ptr<tv::TVView> toolbar_;
};

class MailStatusUpdateView : public MailStatusLabelView {
public:
    using MailStatusLabelView::MailStatusLabelView;
    ~MailStatusUpdateView() override;
    std::string className() const override { return "MailStatusUpdateView"; }
    void updateWithStatus(const prim::Dictionary& status) override;
    // The moment the timer fires next (seconds since the reference date).
    std::optional<double> updateTimerFireDate() const { return fireDate_; }
    // Tests fix "now" (seconds since the reference date); none: the clock.
    static void setNowProviderForTesting(std::function<double()> now);
    static std::string updatedText(MailStatusUpdateFormat format, double date, double now);
    void tintColorDidChange() override;

private:
    void _setUpdateTimerFireDate(std::optional<double> date);
    void _updateTimerFired();
    std::optional<double> fireDate_;
    uint64_t timerGeneration_ = 0;
};

class MailStatusBarView : public tv::TVView {
public:
    MailStatusBarView();
    std::string className() const override { return "MailStatusBarView"; }
    std::string dumpText() const override { return {}; }
    // The toolbar asks for 230 points and may squeeze it; 23 high.
    tv::TVSize intrinsicContentSize() const override { return {230, 23}; }
    void setDelegate(std::weak_ptr<MailStatusBarViewDelegate> delegate);
    // The toolbar holds the bar (an item's view): the bar only points back.
    void setToolbarView(std::weak_ptr<tv::TVView> toolbarView) { toolbarView_ = std::move(toolbarView); }
    std::shared_ptr<tv::TVView> toolbarView() const { return toolbarView_.lock(); }
    int64_t state() const { return state_; }
    void setState(int64_t state) { state_ = state; }

    // A tap on the bar runs `action`; none: taps do nothing.
    void setTapAction(std::function<void()> action);
    // Asks the delegate for the record and shows it.
    void setNeedsDisplay();
    void setNeedsDisplayWithStatus(const prim::Ref<prim::Dictionary>& status);
    const prim::Ref<prim::Dictionary>& status() const { return status_; }
    // The subview on screen, or null.
    std::shared_ptr<MailStatusLabelView> shownView() const;
    // The texts of the subview on screen, one line each.
    std::string statusText() const;

    const std::shared_ptr<MailStatusProgressBarView>& progressStatusView() const { return progress_; }
    const std::shared_ptr<MailStatusUpdateView>& updateView() const { return update_; }
    const std::shared_ptr<MailStatusIndeterminateView>& indeterminateView() const { return indeterminate_; }

private:
    void showUpdateStatusWithStatus(const prim::Dictionary& status);
    void showProgressBarWithStatus(const prim::Dictionary& status);
    void showIndeterminateStatusWithStatus(const prim::Dictionary& status);
    void switchSubviewToView(const std::shared_ptr<MailStatusLabelView>& view, bool showProgress);
    template <class View>
    const std::shared_ptr<View>& subview(std::shared_ptr<View>& slot);

    std::weak_ptr<MailStatusBarViewDelegate> delegate_;
    std::shared_ptr<MailStatusProgressBarView> progress_;
    std::shared_ptr<MailStatusUpdateView> update_;
    std::shared_ptr<MailStatusIndeterminateView> indeterminate_;
    int64_t state_ = 0;
    std::weak_ptr<tv::TVView> toolbarView_;
    prim::Ref<prim::Dictionary> status_;
};

} // namespace tessel::quillon
