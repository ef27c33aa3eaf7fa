/*
 * Builds a preview from parsed iCalendar text or one stored event, and lays its events out as
 * labels in a view controller made on first use. Both factories guarantee at least one event. Bar
 * button closures lead back here or to the owner's action, and dismissal is left to the delegate.
 */
#include "platform/calendarpanels/cp_ics_preview_controller.h"

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::calendar {

CPICSPreviewControllerRef CPICSPreviewController::initWithData(const std::vector<uint8_t>& data, CalEventStoreRef store,
                                                               bool allowImport, bool allowEditing, std::string* error) {
    // The parser fills in the error, so a null result already carries its reason.
    auto events = CalEventsFromICSData(data.data(), data.size(), error);
    if (!events) return nullptr;
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    auto c = std::shared_ptr<CPICSPreviewController>(new CPICSPreviewController);
    c->events_ = std::move(*events);
    c->store_ = std::move(store);
    c->allowImport_ = allowImport;
    c->allowEditing_ = allowEditing;
    return c;
}

// Importing and editing keep their default of false, so this preview gets no Add item.
CPICSPreviewControllerRef CPICSPreviewController::initWithEvent(CalEventRef event, CalEventStoreRef store) {
    if (!event) return nullptr;
    auto c = std::shared_ptr<CPICSPreviewController>(new CPICSPreviewController);
    c->events_.push_back(*event);
    c->store_ = std::move(store);
    return c;
}

std::shared_ptr<tv::TVViewController> CPICSPreviewController::viewController() {
    // Built once and then reused, so a Cancel item set earlier stays on the same controller.
    if (viewController_) return viewController_;
    viewController_ = std::make_shared<tv::TVViewController>();
    viewController_->setTitle(events_.size() == 1 ? events_.front().summary : std::to_string(events_.size()) + " Events");
    auto view = viewController_->view();
    double y = 16;
    for (const auto& e : events_) {
        auto label = std::make_shared<tv::TVLabel>(tv::TVRect{16, y, view->bounds().size.width - 32, 22});
        label->setText(e.summary.empty() ? "New Event" : e.summary);
        view->addSubview(label);
        y += 22;
        if (!e.location.empty()) {
            auto where = std::make_shared<tv::TVLabel>(tv::TVRect{16, y, view->bounds().size.width - 32, 22});
            where->setText(e.location);
            view->addSubview(where);
            y += 22;
        }
        // A gap after each event: the first label is at 16 and the next event starts at 50, or at
        // 72 when the first has a location line.
        y += 12;
    }
    if (allowImport_) {
        // This object owns the view controller, which holds the button and its closure; a strong
        // reference would form a cycle and keep them all alive.
        std::weak_ptr<CPICSPreviewController> weak = weak_from_this();
        viewController_->navigationItem()->setRightBarButtonItem(tv::TVBarButtonItem::itemWithBarButtonSystemItem(
            tv::TVBarButtonSystemItem::Add, [weak](tv::TVBarButtonItem&) {
                if (auto self = weak.lock()) self->importEvents();
            }));
    }
    return viewController_;
}

void CPICSPreviewController::setCancelButtonAction(std::function<void()> action) {
    // Goes through viewController(), so it works before the view was first asked for.
    viewController()->navigationItem()->setLeftBarButtonItem(tv::TVBarButtonItem::itemWithBarButtonSystemItem(
        tv::TVBarButtonSystemItem::Cancel, [action = std::move(action)](tv::TVBarButtonItem&) {
            // Calling an empty std::function throws, so a missing action makes the button do
            // nothing.
            if (action) action();
        }));
}

bool CPICSPreviewController::importEvents() {
    if (!allowImport_) return false;
    // Events go to the imported list, not the stored one, so eventWithUniqueID does not find them.
    for (const auto& e : events_) CalEventStore::importEvent(e);
    return true;
}

void CPICSPreviewController::finish() {
    if (auto d = delegate_.lock()) d->icsPreviewControllerWantsDismissal(*this);
}

} // namespace tessel::calendar
