// Banner texts of found events: one event by its state, two by their days
// and times, several by the first one's day. The list is sorted by the
// found events' starts, earliest first.
#pragma once

#include "mail/app/content/message_call_to_action_formatter.h"
#include "mail/app/content/message_call_to_action_realtime_event.h"

namespace tessel::quillon {

class MessageCallToActionRealtimeEventFormatter : public MessageCallToActionFormatter {
public:
    // The formatter for one, two or several events; none for an empty list.
    static std::shared_ptr<MessageCallToActionRealtimeEventFormatter> formatterWithCallsToAction(
        const std::vector<MessageCallToActionRef>& callsToAction);

    const std::vector<std::shared_ptr<MessageCallToActionRealtimeEvent>>& callsToAction() const { return callsToAction_; }
    // The found events, in the sorted order.
    std::vector<hintminer::HMEventRef> events() const;

protected:
    explicit MessageCallToActionRealtimeEventFormatter(std::vector<std::shared_ptr<MessageCallToActionRealtimeEvent>> sorted)
        : callsToAction_(std::move(sorted)) {}
    // Texts of one event's start, each in the event's own zone (UTC when it
    // has none).
    static std::string startTimeText(const hintminer::HMEvent& event);
    static std::string startDateText(const hintminer::HMEvent& event);
    // Whether every start falls on the first one's calendar day, in the
    // first one's zone.
    bool eventsOnSameDay() const;

private:
    std::vector<std::shared_ptr<MessageCallToActionRealtimeEvent>> callsToAction_;
};

class MessageCallToActionRealtimeSingleEventFormatter final : public MessageCallToActionRealtimeEventFormatter {
public:
    explicit MessageCallToActionRealtimeSingleEventFormatter(
        std::vector<std::shared_ptr<MessageCallToActionRealtimeEvent>> sorted)
        : MessageCallToActionRealtimeEventFormatter(std::move(sorted)) {}
    std::optional<std::string> title() const override;
    std::optional<std::string> subtitle() const override;
    std::optional<std::string> actionTitle() const override;
    int64_t accessoryType() const override;
};

class MessageCallToActionRealtimeTwoEventFormatter final : public MessageCallToActionRealtimeEventFormatter {
public:
    explicit MessageCallToActionRealtimeTwoEventFormatter(std::vector<std::shared_ptr<MessageCallToActionRealtimeEvent>> sorted)
        : MessageCallToActionRealtimeEventFormatter(std::move(sorted)) {}
    std::optional<std::string> title() const override;
    std::optional<std::string> subtitle() const override;
    std::optional<std::string> actionTitle() const override;
    int64_t accessoryType() const override { return kMessageCallToActionAccessoryDisclosure; }
};

class MessageCallToActionRealtimeMultipleEventFormatter final : public MessageCallToActionRealtimeEventFormatter {
public:
    explicit MessageCallToActionRealtimeMultipleEventFormatter(
        std::vector<std::shared_ptr<MessageCallToActionRealtimeEvent>> sorted)
        : MessageCallToActionRealtimeEventFormatter(std::move(sorted)) {}
    std::optional<std::string> title() const override;
    std::optional<std::string> subtitle() const override;
    std::optional<std::string> actionTitle() const override;
    int64_t accessoryType() const override { return kMessageCallToActionAccessoryDisclosure; }
};

} // namespace tessel::quillon
