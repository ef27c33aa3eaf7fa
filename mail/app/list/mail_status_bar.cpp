#include "mail/app/list/mail_status_bar.h"

#include "mail/app/shell/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"

namespace tessel::quillon {


std::string MailStatusBarView::dumpText() const { return text_; }

std::shared_ptr<MailStatusBar> MailStatusBar::sharedStatusBar() {
    static std::mutex mutex;
    static std::shared_ptr<MailStatusBar> shared;
    {
        std::lock_guard lock(mutex);
        if (shared) return shared;
    }
    // Views belong to the main thread: made there, the caller waits.
    auto make = [] {
        std::lock_guard lock(mutex);
        if (!shared) shared = std::shared_ptr<MailStatusBar>(new MailStatusBar());
    };
    if (gnd::GndThread::isMainThread()) {
        make();
    } else {
        dispatch::Queue::main()->sync(make);
    }
    std::lock_guard lock(mutex);
    return shared;
}

MailStatusBar::MailStatusBar()
    : queue_(dispatch::Queue::create("com.corvex.quillon.MailStatusBar")),
      view_(std::make_shared<MailStatusBarView>()) {}

void MailStatusBar::setMonitorStatusForMailbox(const std::shared_ptr<mail::MFActivityMonitor>& monitor,
                                               const std::string& status, const mail::MFMailboxUidRef& mailbox) {
    std::string text = status;
    if (mailbox) text += " " + mailbox->displayName();
    queue_->sync([&] {
        monitor_ = monitor;
        activity_ = text;
        redraw();
    });
}

void MailStatusBar::handleMonitorStatusChangeStatus(const std::shared_ptr<mail::MFActivityMonitor>& monitor,
                                                    const prim::Ref<prim::Dictionary>& status) {
    auto self = shared_from_this();
    std::string text = monitor ? monitor->statusMessage() : std::string();
    (void)status;
    queue_->async([self, monitor, text] {
        self->monitor_ = monitor;
        self->activity_ = text;
        self->redraw();
    });
}

void MailStatusBar::setNeedsDisplay() {
    auto self = shared_from_this();
    queue_->async([self] { self->redraw(); });
}

void MailStatusBar::setUnsentCount(uint64_t count) {
    auto self = shared_from_this();
    queue_->async([self, count] {
        self->unsent_ = count;
        self->redraw();
    });
}

void MailStatusBar::setDelegateWithVisibleMailboxes(const std::weak_ptr<MailStatusBarDelegate>& delegate,
                                                    const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    queue_->sync([&] {
        delegate_ = delegate;
        visibleMailboxes_ = mailboxes;
    });
    setNeedsDisplay();
}

std::vector<mail::MFMailboxUidRef> MailStatusBar::visibleMailboxes() const {
    std::vector<mail::MFMailboxUidRef> out;
    queue_->sync([&] { out = visibleMailboxes_; });
    return out;
}

std::shared_ptr<MailStatusBarDelegate> MailStatusBar::delegate() const {
    std::shared_ptr<MailStatusBarDelegate> out;
    queue_->sync([&] { out = delegate_.lock(); });
    return out;
}

int64_t MailStatusBar::state() const {
    int64_t v = 0;
    queue_->sync([&] { v = state_; });
    return v;
}

uint64_t MailStatusBar::unsentCount() const {
    uint64_t v = 0;
    queue_->sync([&] { v = unsent_; });
    return v;
}

std::string MailStatusBar::statusText() const {
    std::string text;
    queue_->sync([&] {
        text = activity_;
        if (unsent_ > 0) {
            if (!text.empty()) text += " ";
            text += gnd::GndStringWithFormat(MFLocalizedString("UNSENT_MESSAGES_FORMAT %lu"), {std::to_string(unsent_)});
        }
    });
    return text;
}

void MailStatusBar::redraw() {
    std::string text = activity_;
    if (unsent_ > 0) {
        if (!text.empty()) text += " ";
        text += gnd::GndStringWithFormat(MFLocalizedString("UNSENT_MESSAGES_FORMAT %lu"), {std::to_string(unsent_)});
    }
    // An activity text without counts is the only state shown so far; the
    // counted one comes with the monitors' progress messages.
    int64_t state = activity_.empty() ? kMailStatusBarStateIdle : kMailStatusBarStateActivity;
    bool changed = state != state_;
    state_ = state;
    auto view = view_;
    auto self = shared_from_this();
    dispatch::Queue::main()->async([view, text, self, changed] {
        view->setStatusText(text);
        if (changed) gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailStatusBarStateDidChange, self.get());
    });
}

} // namespace tessel::quillon
