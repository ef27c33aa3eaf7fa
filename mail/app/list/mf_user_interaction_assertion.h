// MFUserInteractionAssertion: while valid, the application ignores touches
// (for example while a continued activity rebuilds the screen). Ignoring
// starts at creation and ends exactly once: at invalidate, at the time-out
// or when the assertion goes away. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/runloop/runloop.h"

namespace tessel::tv {
class TVApplication;
}

namespace tessel::quillon {

// The time-out that means "none".
inline constexpr double kMFUserInteractionAssertionNoTimeout = -978307200.0;

class MFUserInteractionAssertion : public std::enable_shared_from_this<MFUserInteractionAssertion> {
public:
    static std::shared_ptr<MFUserInteractionAssertion> interactionAssertionWithReason(const std::string& reason);
    static std::shared_ptr<MFUserInteractionAssertion> interactionAssertionWithReasonTimeout(const std::string& reason,
                                                                                            double timeout);
    // Use the class methods: the time-out timer needs a shared owner.
    MFUserInteractionAssertion(const std::string& reason, double timeout);
    ~MFUserInteractionAssertion();
    MFUserInteractionAssertion(const MFUserInteractionAssertion&) = delete;
    MFUserInteractionAssertion& operator=(const MFUserInteractionAssertion&) = delete;

    const std::string& reason() const { return reason_; }
    double timeout() const { return timeout_; }
    bool isValid() const { return valid_; }
    void invalidate();
    std::string description() const;

private:
    void schedule_();
    std::string reason_;
    double timeout_;
    bool valid_ = false;
    std::weak_ptr<tv::TVApplication> application_;
    runloop::TimerPtr timeoutTimer;
    double fireDate_ = 0; // seconds since 1970
    bool _timerFired = false;
};

using MFUserInteractionAssertionRef = std::shared_ptr<MFUserInteractionAssertion>;

} // namespace tessel::quillon
