// CalendarPanels stand-in: the preview of a calendar invitation (the
// events of an iCalendar attachment, or one stored event), with Add when
// importing is allowed and a Cancel item its owner may give it. Main
// thread, like every TouchViews controller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/calendarpanels/cal_event_store.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::calendar {

class CPICSPreviewController;

class CPICSPreviewControllerDelegate {
public:
    virtual ~CPICSPreviewControllerDelegate() = default;
    virtual void icsPreviewControllerWantsDismissal(CPICSPreviewController& controller) = 0;
};

class CPICSPreviewController : public std::enable_shared_from_this<CPICSPreviewController> {
public:
    // From iCalendar text; null with `error` set when it holds no readable
    // event (see CalEventsFromICSData).
    static std::shared_ptr<CPICSPreviewController> initWithData(const std::vector<uint8_t>& data, CalEventStoreRef store,
                                                                bool allowImport, bool allowEditing,
                                                                std::string* error = nullptr);
    // One stored event; null when there is none.
    static std::shared_ptr<CPICSPreviewController> initWithEvent(CalEventRef event, CalEventStoreRef store);

    const std::vector<CalEvent>& events() const { return events_; }
    const CalEventStoreRef& eventStore() const { return store_; }
    bool allowsImport() const { return allowImport_; }
    bool allowsEditing() const { return allowEditing_; }

    void setPreviewDelegate(const std::shared_ptr<CPICSPreviewControllerDelegate>& d) { delegate_ = d; }
    // The controller that shows the events: a row each, "Add" on the right
    // when importing is allowed.
    std::shared_ptr<tv::TVViewController> viewController();
    // Puts a "Cancel" item on the left that runs `action`.
    void setCancelButtonAction(std::function<void()> action);

    // Test drivers: Add (imports every event; false when importing is not
    // allowed), and the preview's own Done, which asks for dismissal.
    bool importEvents();
    void finish();

private:
    CPICSPreviewController() = default;
    std::vector<CalEvent> events_;
    CalEventStoreRef store_;
    bool allowImport_ = false, allowEditing_ = false;
    std::weak_ptr<CPICSPreviewControllerDelegate> delegate_;
    std::shared_ptr<tv::TVViewController> viewController_;
};
using CPICSPreviewControllerRef = std::shared_ptr<CPICSPreviewController>;

} // namespace tessel::calendar
