/*
 * Runs one user action on messages and builds the alert, swipe and preview items that trigger it.
 * The handlers of those items lead to performInteractionWithCompletion, which makes the change at
 * once through _performInteraction_Internal or first asks with a confirmation sheet. The handlers
 * hold the interaction by a shared pointer, so it must already be owned by one when they are
 * built. The completion hears whether the change was made; a cancelled sheet reports false.
 */
#include "mail/app/conversation/mf_triage_interaction.h"

#include <map>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

tv::TVColor MFTriageInteraction::color() const { return TVColorQuillon::mailInteractiveColor(); }

std::shared_ptr<tv::TVImage> MFTriageInteraction::icon() const {
    auto name = _iconImageName();
    return name.empty() ? nullptr : tv::TVImage::imageNamed(name);
}

// The compact image is looked up by name: an icon "Flag" gives "FlagMini". A kind with no icon
// name gets no image.
std::shared_ptr<tv::TVImage> MFTriageInteraction::miniIcon() const {
    auto name = _iconImageName();
    return name.empty() ? nullptr : tv::TVImage::imageNamed(name + "Mini");
}

void MFTriageInteraction::_performInteraction_Internal() {
    MFProgrammingError("-[MFTriageInteraction _performInteraction_Internal] must be overridden");
}

// Asks only when the kind requires a prompt and the caller has turned asking on, which is off by
// default. Without the sheet the completion runs before this returns; with it, only after a choice
// is made.
void MFTriageInteraction::performInteractionWithCompletion(Completion completion) {
    if (_requiresConfirmationPrompt() && shouldAskForConfirmation_) {
        _performInteractionIfPermittedWithCompletion(std::move(completion));
        return;
    }
    _performInteraction_Internal();
    if (completion) completion(*this, true);
}

// isPermitted() is not consulted here; the permission meant is the user's answer to the sheet.
void MFTriageInteraction::_performInteractionIfPermittedWithCompletion(Completion completion) {
    auto self = shared_from_this();
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        "", "", tv::TVAlertControllerStyle::ActionSheet);
    // Cancelling the sheet changes nothing.
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel, [self, completion](tv::TVAlertAction&) {
            if (completion) completion(*self, false);
        }));
    // The change is made directly, since going back through performInteractionWithCompletion would
    // meet the same condition and ask again.
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        title(), _preferredAlertActionStyle(), [self, completion](tv::TVAlertAction&) {
            self->_performInteraction_Internal();
            if (completion) completion(*self, true);
        }));
    _presentConfirmationSheet(sheet);
}

void MFTriageInteraction::_presentConfirmationSheet(const std::shared_ptr<tv::TVAlertController>& sheet) {
    if (!presentationSource_) {
        MFProgrammingError("Presenting a triage interaction confirmation prompt requires a presentationSource.");
        return;
    }
    // The delegate is held weakly, so it may be gone by now; without it or its presenter no sheet
    // is shown.
    auto d = delegate();
    auto presenter = d ? d->presentingViewControllerForTriageInteraction(*this) : nullptr;
    if (presenter) presenter->presentViewControllerAnimatedCompletion(sheet, true, nullptr);
}

tv::TVAlertActionPtr MFTriageInteraction::alertActionWithCompletion(Completion completion) {
    auto self = shared_from_this();
    return tv::TVAlertAction::actionWithTitleStyleHandler(
        title(), _preferredAlertActionStyle(),
        [self, completion](tv::TVAlertAction&) { self->performInteractionWithCompletion(completion); });
}

MFSwipeActionRef MFTriageInteraction::makeSwipeAction(bool compact, Completion completion) {
    auto self = shared_from_this();
    auto action = MFSwipeAction::swipeActionWithTitleColorIconHandler(
        shortTitle(), color(), compact ? miniIcon() : icon(),
        [self, completion](MFSwipeAction& swipe, const std::shared_ptr<tv::TVView>& view) {
            // Set first, because the confirmation sheet is refused without a presentation source.
            self->setPresentationSource(view);
            // A row kept open closes once the interaction is done.
            auto dismissal = swipe._swipeDismissal();
            if (!dismissal) {
                self->performInteractionWithCompletion(completion);
                return;
            }
            // The row closes before the caller's completion runs, and also after a cancelled
            // sheet, which reports performed as false.
            self->performInteractionWithCompletion([completion, dismissal](MFTriageInteraction& i, bool performed) {
                dismissal();
                if (completion) completion(i, performed);
            });
        });
    action->setDestructive(isDestructive());
    action->setDismissesSwipedRow(_swipeActionDismissesSwipedRow());
    return action;
}

MFSwipeActionRef MFTriageInteraction::swipeActionWithCompletion(Completion completion) {
    return makeSwipeAction(false, std::move(completion));
}

MFSwipeActionRef MFTriageInteraction::miniSwipeActionWithCompletion(Completion completion) {
    return makeSwipeAction(true, std::move(completion));
}

MFPreviewAction MFTriageInteraction::previewActionItemForSwipe(bool forSwipe) {
    MFPreviewAction action;
    action.title = forSwipe ? shortTitle() : title();
    if (forSwipe) {
        action.color = color();
        action.image = icon();
    }
    action.style = isDestructive() ? tv::TVAlertActionStyle::Destructive : tv::TVAlertActionStyle::Default;
    auto self = shared_from_this();
    action.handler = [self] { self->performInteraction(); };
    return action;
}

// A source type of 0 counts as not given, and an empty message list is then reported like several
// messages, as 3.
QRMMailFeatureEngagementReport MFTriageInteraction::featureEngagementReport() const {
    QRMMailFeatureEngagementReport report;
    report.feature = feature_;
    report.inView = inView_;
    // Without a source type given: 1 for one message, 3 for several.
    report.sourceType = sourceType_ != 0 ? sourceType_ : (messages_.size() == 1 ? 1 : 3);
    report.interactionGesture = interactionGesture_;
    report.fromSwipeMenu = fromSwipeMenu_;
    return report;
}

void MFTriageInteraction::submitQRMMailFeatureEngagementReport() {
    // Built on the calling thread and copied into the block, so the background queue does not read
    // the interaction while it may change.
    auto report = featureEngagementReport();
    dispatch::Queue::global(dispatch::QoS::Background)->async([report] {
        MFDiagnostic::sharedManager()->submitFeatureEngagementReport(report);
    });
}

// With the prefix "MUTE", one message looks up "MUTE" and two look up "MUTE_PLURAL"; an empty list
// takes the singular.
std::string MFTriageInteraction::_pluralizedTitleStringWithPrefix(const std::string& prefix) const {
    return MFLocalizedString(messages_.size() >= 2 ? prefix + "_PLURAL" : prefix);
}

void MFTriageInteraction::_applyDestructiveChange(const MCSChangeRef& change) {
    if (!change) return;
    if (mall_ && mall_->messageCount() > 0) {
        mall_->performDestructiveChange(change);
        return;
    }
    auto manager = MailChangeManager::sharedChangeManager();
    // The change is added between pause and resume, so a return placed between them would leave
    // the manager paused.
    manager->pause();
    manager->addChange(change);
    manager->resume();
}

} // namespace tessel::quillon
