// The call to action of a found event: add a new one, update or delete the
// stored one, or view it once settled.
#pragma once

#include "mail/app/content/message_call_to_action.h"
#include "platform/calendarpanels/cal_event_views.h"
#include "platform/hintminer/hm_realtime_suggestions.h"

namespace tessel::quillon {

// Seconds between 1970-01-01 and the reference date 2001-01-01 (UTC).
inline constexpr int64_t kMFReferenceDateSince1970 = 978307200;

class MessageCallToActionRealtimeEvent final : public MessageCallToAction,
                                               public calendar::CalEventEditViewDelegate,
                                               public calendar::CalEventViewDelegate {
public:
    // None for states other than 1 to 4; state 4 (already in the calendar)
    // starts completed.
    static std::shared_ptr<MessageCallToActionRealtimeEvent> callToActionForRealtimeEvent(
        const prim::Ref<hintminer::HMRealtimeEvent>& event);
    explicit MessageCallToActionRealtimeEvent(prim::Ref<hintminer::HMRealtimeEvent> event);

    prim::Ref<hintminer::HMRealtimeEvent> realtimeEvent() const;
    std::string className() const override { return "MessageCallToActionRealtimeEvent"; }
    std::optional<std::string> bundleIdentifier() const override { return std::string("com.corvex.calpad"); }
    std::optional<std::string> title() const override;
    std::optional<std::string> subtitle() const override;
    std::optional<std::string> primaryActionTitle() const override;
    std::optional<std::string> secondaryActionTitle() const override;
    std::optional<std::string> supplementaryActionTitle() const override;
    // Confirmation goes through prepareConfirmationViewControllerWithHandler.
    std::shared_ptr<tv::TVViewController> confirmationViewController() override { return nullptr; }
    void prepareConfirmationViewControllerWithHandler(ConfirmationHandler handler) override;
    void confirm() override;
    void ignore() override;

    // Seconds since the reference date: the stored event's start for a
    // cancellation, else the found start's wall-clock time placed in the
    // device's zone. None when there is none.
    std::optional<double> eventAbsoluteStartTime() const;

    void eventEditViewControllerDidCompleteWithAction(calendar::CalEventEditViewController& editor,
                                                      int64_t action) override;
    void eventViewControllerDidCompleteWithAction(calendar::CalEventViewController& viewer, int64_t action) override;
    bool eventViewControllerShouldHideNavigationBar(calendar::CalEventViewController&) override { return false; }

protected:
    int compareSameKind(const MessageCallToAction& other) const override;

private:
    calendar::CalEventRef storedEvent() const;
    mutable std::optional<std::optional<std::string>> title_, subtitle_, action_;
};

} // namespace tessel::quillon
