// The status bar of the application: activity of the mail engine, the
// count of unsent messages and the time of the last update, drawn into
// its status bar view. State changes run on the bar's own serial queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// The view the status bar draws into; it owns its toolbar view.
class MailStatusBarView : public tv::TVView {
public:
    std::string className() const override { return "MailStatusBarView"; }
    std::string dumpText() const override;
    void setToolbarView(std::shared_ptr<tv::TVView> toolbarView) { toolbarView_ = std::move(toolbarView); }
    const std::shared_ptr<tv::TVView>& toolbarView() const { return toolbarView_; }
    void setStatusText(std::string text) { text_ = std::move(text); }
    const std::string& statusText() const { return text_; }

private:
    std::shared_ptr<tv::TVView> toolbarView_;
    std::string text_;
};

inline constexpr const char* kMailStatusBarStateDidChange = "MailStatusBarStateDidChange";

// States of the bar: 0 before anything was shown, 1 idle, 2 an activity
// text without counts, 3 a counted activity.
enum MailStatusBarState : int64_t {
    kMailStatusBarStateNone = 0,
    kMailStatusBarStateIdle = 1,
    kMailStatusBarStateActivity = 2,
    kMailStatusBarStateCountedActivity = 3,
};

// The list shown with the bar answers what its subtitle needs.
class MailStatusBarDelegate {
public:
    virtual ~MailStatusBarDelegate() = default;
    virtual bool shouldShowSubtitle() { return false; }
    virtual std::string mailboxQualifier() { return {}; }
    virtual std::optional<uint64_t> badgeCount() { return std::nullopt; }
};

class MailStatusBar : public std::enable_shared_from_this<MailStatusBar> {
public:
    // Made on first use on the main thread; a caller elsewhere waits.
    static std::shared_ptr<MailStatusBar> sharedStatusBar();

    // Never from the bar's own queue.
    void setMonitorStatusForMailbox(const std::shared_ptr<mail::MFActivityMonitor>& monitor, const std::string& status,
                                    const mail::MFMailboxUidRef& mailbox);
    void handleMonitorStatusChangeStatus(const std::shared_ptr<mail::MFActivityMonitor>& monitor,
                                         const prim::Ref<prim::Dictionary>& status);
    void setNeedsDisplay();
    void setUnsentCount(uint64_t count);
    // The list now shown and the mailboxes it shows. The delegate is held
    // weakly: a list that goes away stops answering.
    void setDelegateWithVisibleMailboxes(const std::weak_ptr<MailStatusBarDelegate>& delegate,
                                         const std::vector<mail::MFMailboxUidRef>& mailboxes);
    std::vector<mail::MFMailboxUidRef> visibleMailboxes() const;
    std::shared_ptr<MailStatusBarDelegate> delegate() const;
    // Posts "MailStatusBarStateDidChange" (object: the bar) on a change.
    int64_t state() const;

    // Read back (waits for the bar's queue).
    uint64_t unsentCount() const;
    std::string statusText() const;
    const std::shared_ptr<MailStatusBarView>& view() const { return view_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    MailStatusBar();
    // On queue_; the view is updated on the main queue.
    void redraw();

    dispatch::QueuePtr queue_;
    std::shared_ptr<MailStatusBarView> view_;
    // Only on queue_.
    uint64_t unsent_ = 0;
    std::string activity_;
    std::weak_ptr<mail::MFActivityMonitor> monitor_;
    std::weak_ptr<MailStatusBarDelegate> delegate_;
    std::vector<mail::MFMailboxUidRef> visibleMailboxes_;
    int64_t state_ = kMailStatusBarStateNone;
};
using MailStatusBarRef = std::shared_ptr<MailStatusBar>;

} // namespace tessel::quillon
