// CalendarStore and CalendarPanels stand-ins for calls to action: the event
// editor and viewer, the calendar's date texts, and wall-clock times in a
// time zone. Controllers are main-thread only, like every TouchViews one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/calendarpanels/cal_event_store.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::calendar {

// ---- Time zones (the zone database, through libical) ------------------------
struct CalDateComponents {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    friend bool operator==(const CalDateComponents&, const CalDateComponents&) = default;
};
// The zone-database name, or none for UTC. Unknown names give none.
std::optional<CalDateComponents> CalComponentsOfTimeInZone(int64_t since1970, const std::optional<std::string>& zone);
std::optional<int64_t> CalTimeOfComponentsInZone(const CalDateComponents& components,
                                                 const std::optional<std::string>& zone);
// The device's zone (platform/timezone); none stands for UTC.
std::optional<std::string> CalDefaultTimeZone();

// ---- Texts --------------------------------------------------------------------
class CalStringFactory {
public:
    static CalStringFactory& sharedInstance();
    // A date in the device's zone: "Tuesday, December 29, 2026 at 3:10 PM"
    // (standalone, long), "Dec 29, 2026 at 3:10 PM" (short); all-day dates
    // drop the time. `since1970` in seconds.
    std::string dateStringForDateAllDayStandaloneShortFormat(int64_t since1970, bool allDay, bool standalone,
                                                             bool shortFormat) const;
};
// "Dec 29, 2026" (medium date) and "3:10 PM" (short time) in a zone.
std::string CalMediumDateString(int64_t since1970, const std::optional<std::string>& zone);
std::string CalShortTimeString(int64_t since1970, const std::optional<std::string>& zone);

// ---- Editor and viewer ----------------------------------------------------------
enum CalEventEditViewAction : int64_t {
    kCalEventEditViewActionCanceled = 0,
    kCalEventEditViewActionSaved = 1,
    kCalEventEditViewActionDeleted = 2,
};

class CalEventEditViewController;
class CalEventEditViewDelegate {
public:
    virtual ~CalEventEditViewDelegate() = default;
    virtual void eventEditViewControllerDidCompleteWithAction(CalEventEditViewController& editor, int64_t action) = 0;
};

class CalEventEditViewController : public tv::TVViewController {
public:
    CalEventEditViewController(CalEvent event, CalEventStoreRef store)
        : event_(std::move(event)), store_(std::move(store)) {}
    std::string className() const override { return "CalEventEditViewController"; }
    const CalEvent& event() const { return event_; }
    const CalEventStoreRef& eventStore() const { return store_; }
    void setEditViewDelegate(const std::shared_ptr<CalEventEditViewDelegate>& d) { delegate_ = d; }

    // Test drivers: Add/Done stores the event (replacing a stored one of the
    // same unique id), Delete removes it, Cancel leaves the store alone; each
    // tells the delegate.
    void save();
    void deleteEvent();
    void cancel();

private:
    void finish(int64_t action);
    CalEvent event_;
    CalEventStoreRef store_;
    std::weak_ptr<CalEventEditViewDelegate> delegate_;
};

class CalEventViewController;
class CalEventViewDelegate {
public:
    virtual ~CalEventViewDelegate() = default;
    virtual void eventViewControllerDidCompleteWithAction(CalEventViewController& viewer, int64_t action) = 0;
    // Whether the viewer drops its navigation bar when it has nothing to edit.
    virtual bool eventViewControllerShouldHideNavigationBar(CalEventViewController& viewer) {
        (void)viewer;
        return true;
    }
};

class CalEventViewController : public tv::TVViewController {
public:
    explicit CalEventViewController(CalEvent event) : event_(std::move(event)) {}
    std::string className() const override { return "CalEventViewController"; }
    const CalEvent& event() const { return event_; }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    void setDelegate(const std::shared_ptr<CalEventViewDelegate>& d) { delegate_ = d; }
    bool showsNavigationBar() {
        auto d = delegate_.lock();
        return allowsEditing_ || !d || !d->eventViewControllerShouldHideNavigationBar(*this);
    }
    // Test driver: Done.
    void done();

private:
    CalEvent event_;
    bool allowsEditing_ = true;
    std::weak_ptr<CalEventViewDelegate> delegate_;
};

} // namespace tessel::calendar
