/*
 * Pairs one begin with at most one end of ignoring interaction events. The factories build the
 * assertion, whose constructor does the begin, and then arm the timer. Explicit calls, the timer
 * and the destructor all end in invalidate(), where valid_ lets only the first one through.
 */
#include "mail/app/list/mf_user_interaction_assertion.h"

#include <chrono>
#include <cstdio>

#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

const log::Logger& assertionLog() {
    static const log::Logger logger("com.corvex.mail", "UserInteraction");
    return logger;
}

double nowSince1970() {
    using namespace std::chrono;
    // Used for the date that description() prints; the timer runs on runloop::Clock.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<MFUserInteractionAssertion> MFUserInteractionAssertion::interactionAssertionWithReason(
    const std::string& reason) {
    return interactionAssertionWithReasonTimeout(reason, kMFUserInteractionAssertionNoTimeout);
}

std::shared_ptr<MFUserInteractionAssertion> MFUserInteractionAssertion::interactionAssertionWithReasonTimeout(
    const std::string& reason, double timeout) {
    auto assertion = std::make_shared<MFUserInteractionAssertion>(reason, timeout);
    // Runs after make_shared because weak_from_this() is still empty inside the constructor.
    assertion->schedule_();
    return assertion;
}

MFUserInteractionAssertion::MFUserInteractionAssertion(const std::string& reason, double timeout)
    : reason_(reason), timeout_(timeout), valid_(true) {
    assertionLog().notice("MFUserInteractionAssertion beginIgnoringInteractionEvents with reason:%{public}@", reason_);
    auto app = tv::TVApplication::sharedApplication();
    // With no application, application_ stays empty, so invalidate() sends no end without a begin.
    if (app) app->beginIgnoringInteractionEvents();
    application_ = app;
}

MFUserInteractionAssertion::~MFUserInteractionAssertion() { invalidate(); }

void MFUserInteractionAssertion::schedule_() {
    if (timeout_ == kMFUserInteractionAssertionNoTimeout || !valid_) return;
    // A time-out of 0 or -5 gives an interval of 0, so the timer is due at once.
    double interval = timeout_ > 0 ? timeout_ : 0;
    fireDate_ = nowSince1970() + interval;
    // A strong reference here would let the timer keep the assertion alive, and dropping the last
    // outside reference would no longer end the ignoring.
    std::weak_ptr<MFUserInteractionAssertion> weakSelf = weak_from_this();
    auto delay = std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(interval));
    timeoutTimer = runloop::Timer::create(runloop::Clock::now() + delay, runloop::Duration::zero(),
                                          [weakSelf](runloop::Timer&) {
                                              if (auto self = weakSelf.lock()) {
                                                  // Set before invalidate(), which clears the timer,
                                                  // so that description() can tell a time-out from an
                                                  // early end.
                                                  self->_timerFired = true;
                                                  self->invalidate();
                                              }
                                          });
    runloop::RunLoop::current().addTimer(timeoutTimer);
}

void MFUserInteractionAssertion::invalidate() {
    if (timeoutTimer) {
        timeoutTimer->invalidate();
        timeoutTimer = nullptr;
    }
    // The destructor comes here again after an explicit invalidate(); without this check it would
    // send a second end.
    if (!valid_) return;
    // The application this assertion told, not whichever is shared now: the
    // one ignoring because of it takes touches again, another keeps its count.
    if (auto app = application_.lock()) app->endIgnoringInteractionEvents();
    valid_ = false;
    assertionLog().notice("MFUserInteractionAssertion endIgnoringInteractionEvents with reason:%{public}@", reason_);
}

std::string MFUserInteractionAssertion::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string text = "<MFUserInteractionAssertion: " + std::string(address) + "> reason='" + reason_ +
                       "' isValid=" + (valid_ ? "YES" : "NO");
    if (timeout_ != kMFUserInteractionAssertionNoTimeout) {
        char timeout[64];
        std::snprintf(timeout, sizeof timeout, " timeout=%.01f fireDate=", timeout_);
        text += timeout;
        // Tested before the timer, which is null after firing too and would read as 'Invalidated'.
        if (_timerFired) {
            text += "'Fired'";
        } else if (!timeoutTimer) {
            text += "'Invalidated'";
        } else {
            char date[64];
            std::snprintf(date, sizeof date, "'%.3f'", fireDate_);
            text += date;
        }
    }
    return text;
}

} // namespace tessel::quillon
