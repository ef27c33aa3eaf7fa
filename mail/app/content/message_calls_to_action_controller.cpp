/*
 * Lists a session's calls to action in a grouped table, with a section for each category title,
 * and sees their confirmation through. Outcomes reach this controller as the delegate of its
 * session copy; it updates the table and then passes them on to the delegate given at creation.
 * The section titles and the grouped actions are parallel vectors that back the table's callbacks,
 * so they have to change together. A confirmation is prepared by the action, shown here, and taken
 * down again in didConfirmAction before the row is hidden.
 */
#include "mail/app/content/message_calls_to_action_controller.h"

#include <algorithm>

#include "mail/app/content/message_call_to_action_cell.h"
#include "mail/app/content/message_call_to_action_mixed_formatter.h"
#include "mail/app/content/message_call_to_action_texts.h"
#include "platform/calendarpanels/cal_event_views.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

MessageCallsToActionController::MessageCallsToActionController(Key)
    : tv::TVTableViewController(tv::TVTableViewStyle::Grouped) {}

std::shared_ptr<MessageCallsToActionController> MessageCallsToActionController::initWithSuggestionSessionDelegate(
    const MessageSuggestionSessionRef& suggestionSession, const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate) {
    if (!suggestionSession) MessageSuggestionSession::fail("Invalid parameter not satisfying: suggestionSession");
    // Creation takes two steps because setUp_ hands out sharedController(), and no shared pointer
    // owns the object until make_shared has returned.
    auto controller = std::make_shared<MessageCallsToActionController>(Key());
    controller->setUp_(suggestionSession, delegate);
    return controller;
}

void MessageCallsToActionController::setUp_(const MessageSuggestionSessionRef& session,
                                            const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate) {
    setHidesBottomBarWhenPushed(true);
    setTitle(MessageCallToActionLocalized("MULTIPLE_SUGGESTIONS_TITLE"));
    // A proxy: while the list lives, the calls to action report here first.
    suggestionSession_ = session->copy();
    suggestionSession_->setDelegate(std::static_pointer_cast<MessageCallsToActionController>(sharedController()));
    delegate_ = delegate;
    // Needs suggestionSession_ set, and must precede updatePreferredContentSize_, which counts the
    // groups.
    recalculateCellGroups();
    auto table = tableView();
    table->setRowHeight(tv::TVTableViewAutomaticDimension);
    table->setEstimatedRowHeight(kEstimatedRowHeight);
    table->registerClassForCellReuseIdentifier<MessageCallToActionCell>(kReuseIdentifier);
    updatePreferredContentSize_();
}

// The height adds a share for each section and each call to action, up to kPreferredHeightLimit.
// While the session's list is unchanged, hiding one row of several leaves the height alone; hiding
// a section's last row takes off kPreferredHeightPerSection, unless the limit still applies.
void MessageCallsToActionController::updatePreferredContentSize_() {
    // The session's calls to action, rows already removed included.
    const double height = kPreferredHeightPerSection * double(groupedCallsToAction_.size()) +
                          kPreferredHeightPerRow * double(suggestionSession_->callsToAction().size());
    setPreferredContentSize({kPreferredWidth, std::min(height, kPreferredHeightLimit)});
}

// Rebuilds both vectors from the session. Sections follow the first appearance of their titles:
// actions titled A, B, A give section A with two rows, then B with one. Hidden rows were erased
// only from the groups, so a rebuild brings back those the session still holds. The table isn't
// told, so a caller with a visible list has to reload it.
void MessageCallsToActionController::recalculateCellGroups() {
    groupTitles_.clear();
    groupedCallsToAction_.clear();
    for (const auto& action : suggestionSession_->callsToAction()) {
        // The section titles are the category names of the banner's texts.
        const std::string title = MessageCallToActionMixedFormatter::titleForCategory(action->category());
        auto at = std::find(groupTitles_.begin(), groupTitles_.end(), title);
        if (at == groupTitles_.end()) {
            groupTitles_.push_back(title);
            groupedCallsToAction_.emplace_back();
            // push_back may reallocate and invalidate `at`, so it is taken afresh; its offset then
            // serves as the index into groupedCallsToAction_.
            at = groupTitles_.end() - 1;
        }
        auto& group = groupedCallsToAction_[size_t(at - groupTitles_.begin())];
        // Sorted by compare; an equal one goes after those already there.
        const auto place = std::upper_bound(group.begin(), group.end(), action,
                                            [](const MessageCallToActionRef& a, const MessageCallToActionRef& b) {
                                                return a->compare(*b) < 0;
                                            });
        group.insert(place, action);
    }
}

// Finds the first row that isEqual to the action, which needn't be the same object. `group` is
// written only on a match and points into groupedCallsToAction_, so it is good only until the
// sections change.
std::optional<tv::TVIndexPath> MessageCallsToActionController::indexPathForActionContainingGroup(
    const MessageCallToActionRef& action, std::vector<MessageCallToActionRef>** group) {
    if (!action) return std::nullopt;
    for (size_t s = 0; s < groupedCallsToAction_.size(); ++s) {
        auto& list = groupedCallsToAction_[s];
        for (size_t r = 0; r < list.size(); ++r) {
            if (!list[r]->isEqual(*action)) continue;
            if (group) *group = &list;
            return tv::TVIndexPath(int64_t(s), int64_t(r));
        }
    }
    return std::nullopt;
}

void MessageCallsToActionController::_hideAction(const MessageCallToActionRef& action) {
    const auto path = indexPathForActionContainingGroup(action);
    // A null action or one with no row left changes nothing, so hiding an action that is already
    // gone has no effect.
    if (!path) return;
    auto table = tableView();
    // The table's deletions and the matching erasures stay within one update, so that the counts
    // it is given afterwards agree with what it was told to remove.
    table->beginUpdates();
    const size_t section = size_t(path->section());
    auto& group = groupedCallsToAction_[section];
    group.erase(group.begin() + path->row());
    table->deleteRowsAtIndexPaths({*path}, tv::TVTableViewRowAnimation::Fade);
    // An empty section would leave its header behind. With sections of one and two rows, hiding
    // the first one's row deletes row 0 and section 0, and the old section 1 becomes 0. `group`
    // refers to the element erased here and can't be used afterwards.
    if (group.empty()) {
        table->deleteSections({path->section()}, tv::TVTableViewRowAnimation::Fade);
        groupedCallsToAction_.erase(groupedCallsToAction_.begin() + path->section());
        groupTitles_.erase(groupTitles_.begin() + path->section());
    }
    table->endUpdates();
    updatePreferredContentSize_();
}

int64_t MessageCallsToActionController::numberOfSectionsInTableView(tv::TVTableView&) {
    return int64_t(groupedCallsToAction_.size());
}

int64_t MessageCallsToActionController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    // A section out of range has no rows, so the index below can't run past the vector.
    if (section < 0 || size_t(section) >= groupedCallsToAction_.size()) return 0;
    return int64_t(groupedCallsToAction_[size_t(section)].size());
}

std::optional<std::string> MessageCallsToActionController::tableViewTitleForHeaderInSection(tv::TVTableView&,
                                                                                           int64_t section) {
    if (section < 0 || size_t(section) >= groupTitles_.size()) return std::nullopt;
    return groupTitles_[size_t(section)];
}

tv::TVTableViewCellPtr MessageCallsToActionController::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                                     const tv::TVIndexPath& indexPath) {
    // The cast holds because setUp_ registers MessageCallToActionCell under this identifier.
    auto cell = std::static_pointer_cast<MessageCallToActionCell>(
        tableView.dequeueReusableCellWithIdentifierForIndexPath(kReuseIdentifier, indexPath));
    // Indexed without a range check, so the path must agree with the section and row counts
    // reported above. The action is set on each call because a reused cell may have shown another
    // one.
    cell->setAction(groupedCallsToAction_[size_t(indexPath.section())][size_t(indexPath.row())]);
    cell->setDelegate(std::static_pointer_cast<MessageCallsToActionController>(sharedController()));
    return cell;
}

std::optional<tv::TVIndexPath> MessageCallsToActionController::tableViewWillSelectRowAtIndexPath(tv::TVTableView&,
                                                                                                const tv::TVIndexPath&) {
    return std::nullopt; // rows act through their buttons only
}

void MessageCallsToActionController::showConfirmationForActionPresentationSource(
    const MessageCallToActionRef& action, const std::shared_ptr<tv::TVView>& sender) {
    if (!action) return;
    // The handler may run after the list is gone, and then nothing is presented. Holding the
    // controller weakly keeps a pending confirmation from extending its life, while the action and
    // the sender are kept for the handler.
    std::weak_ptr<MessageCallsToActionController> weak =
        std::static_pointer_cast<MessageCallsToActionController>(sharedController());
    action->prepareConfirmationViewControllerWithHandler(
        [weak, action, sender](std::shared_ptr<tv::TVViewController> confirmation) {
            if (auto self = weak.lock()) self->presentConfirmation_(action, sender, confirmation);
        });
}

// The kind of confirmation decides how it is shown: an alert as a popover, an event editor in the
// current context, and others pushed when there is a navigation controller. didConfirmAction has
// to undo each of these, so a new way of showing needs a matching step there.
void MessageCallsToActionController::presentConfirmation_(const MessageCallToActionRef& action,
                                                          const std::shared_ptr<tv::TVView>& sender,
                                                          const std::shared_ptr<tv::TVViewController>& confirmation) {
    if (!confirmation) {
        // Nothing to ask: confirmed from the row directly.
        action->confirm();
        return;
    }
    MFSetPopoverSourceForSender(*confirmation->popoverPresentationController(), sender);
    auto navigation = navigationController();
    if (std::dynamic_pointer_cast<tv::TVAlertController>(confirmation)) {
        confirmation->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
        presentViewControllerAnimatedCompletion(confirmation, true);
    } else if (std::dynamic_pointer_cast<calendar::CalEventEditViewController>(confirmation)) {
        confirmation->setModalPresentationStyle(tv::TVModalPresentationStyle::CurrentContext);
        // Presented from the navigation controller when there is one, which is where
        // didConfirmAction looks first.
        if (navigation)
            navigation->presentViewControllerAnimatedCompletion(confirmation, true);
        else
            presentViewControllerAnimatedCompletion(confirmation, true);
    } else if (navigation) {
        // A pushed confirmation is not a presented one, so it goes by the pop in didConfirmAction
        // and not by the dismissal.
        navigation->pushViewControllerAnimated(confirmation, true);
    } else {
        presentViewControllerAnimatedCompletion(confirmation, true);
    }
}

// Removes no row itself; that is left to didIgnoreAction.
void MessageCallsToActionController::ignoreAction(const MessageCallToActionRef& action) {
    if (action) action->ignore();
}

void MessageCallsToActionController::displayMultipleCallsToActionPresentationSource(
    const std::vector<MessageCallToActionRef>&, const std::shared_ptr<tv::TVView>&) {
    MessageSuggestionSession::fail("Calling this method here is a error, this is already the multiple CTA case!");
}

void MessageCallsToActionController::didConfirmAction(const MessageCallToActionRef& action) {
    // The row shows its completed state.
    tableView()->reloadData();
    std::weak_ptr<MessageCallsToActionController> weak =
        std::static_pointer_cast<MessageCallsToActionController>(sharedController());
    // Runs after any dismissal, by which time the list may be gone; then the delegate isn't told
    // either. Otherwise the row is hidden first, if the action asks for it, then a pushed
    // confirmation is popped, and the delegate hears last, when the list is already up to date.
    auto finish = [weak, action] {
        auto self = weak.lock();
        if (!self) return;
        if (action && action->hideAfterConfirming()) self->_hideAction(action);
        if (auto navigation = self->navigationController()) navigation->popToViewControllerAnimated(self, true);
        if (auto d = self->delegate()) d->didConfirmAction(action);
    };
    // What the confirmation showed over the list goes first. The list's
    // own presentations count as its navigation's, as a presentation from
    // a pushed controller is its navigation's on the platform.
    auto navigation = navigationController();
    std::shared_ptr<tv::TVViewController> presenter;
    if (navigation && navigation->presentedViewController())
        presenter = navigation;
    else if (presentedViewController())
        presenter = sharedController();
    // With something presented, `finish` waits for the dismissal to complete. With nothing
    // presented, as after a push or a direct confirm(), no completion would call it, so it runs at
    // once.
    if (presenter)
        presenter->dismissViewControllerAnimatedCompletion(true, finish);
    else
        finish();
}

// The row goes whatever hideAfterConfirming says, and nothing is dismissed or popped. The delegate
// is told even when no row matched.
void MessageCallsToActionController::didIgnoreAction(const MessageCallToActionRef& action) {
    _hideAction(action);
    if (auto d = delegate()) d->didIgnoreAction(action);
}

} // namespace tessel::quillon
