// The message list's menus and hardware-keyboard commands: the More menu of
// one row (opened from its swipe actions), the Mark menu, and the key
// commands offered while the list is a responder, followed by those of its
// conversation view.
#include <algorithm>

#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/conversation/mf_message_composition_triage_interaction.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// The message list's place in the usage report, and the More menu's
// prediction context.
constexpr int32_t kFeatureEngagementViewMessageList = 2;
constexpr int32_t kFeatureEngagementSourceTypeMessageList = 3;
constexpr uint64_t kMoreMenuPredictionContext = 2;

// Action names of the list's key commands.
constexpr std::string_view kDeleteShortcut = "deleteShortcutInvoked:";
constexpr std::string_view kArchiveShortcut = "archiveShortcutInvoked:";
constexpr std::string_view kPulledToRefresh = "pulledToRefresh:";
constexpr std::string_view kCollapseThread = "collapseThreadKeyCommandInvoked";
constexpr std::string_view kExpandThread = "expandThreadMessageKeyCommandInvoked";
constexpr std::string_view kToggleFilter = "_toggleMailboxFilter";
constexpr std::string_view kMailboxSearch = "_mailboxSearchKeyCommandInvoked:";
constexpr std::string_view kEscape = "escKeyPressed:";
// respondsToKeyCommandAction looks actions up here. An action missing from this table is refused
// by canPerformActionWithSender, so a command built with it in keyCommands would do nothing when
// pressed.
constexpr std::string_view kListActions[] = {kDeleteShortcut, kArchiveShortcut, kPulledToRefresh, kCollapseThread,
                                             kExpandThread,   kToggleFilter,    kMailboxSearch,   kEscape};

// Keeps a held key from firing its command again and again, which matters for deleting and for
// toggles.
tv::TVKeyCommandPtr nonRepeatable(tv::TVKeyCommandPtr command) {
    command->setRepeatable(false);
    return command;
}

} // namespace

// Stamps an interaction with where it was started. It has to run before the interaction is
// performed, so the menus call it before adding the action to their sheet.
void MailboxContentViewController::_configureInteractionForQRMMailFeatureEngagementReportFromSwipeMenuInteractionGesture(
    MFTriageInteraction& interaction, bool fromSwipeMenu, int32_t gesture) {
    interaction.setInView(kFeatureEngagementViewMessageList);
    interaction.setInteractionGesture(gesture);
    interaction.setFromSwipeMenu(fromSwipeMenu);
    interaction.setSourceType(kFeatureEngagementSourceTypeMessageList);
}

tv::TVViewControllerPtr MailboxContentViewController::presentingViewControllerForTriageInteraction(MFTriageInteraction&) {
    return self();
}

// ---- The More and Mark menus ------------------------------------------------------------

void MailboxContentViewController::_presentMoreMenuFromViewIndexPathTableView(const tv::TVViewPtr& view,
                                                                             const tv::TVIndexPath& indexPath,
                                                                             tv::TVTableView&) {
    // The closures below keep this reference, so the Mark and related-messages actions work on the
    // mall the menu was opened with even if mall_ is replaced meanwhile.
    auto mall = mall_;
    // The row alone: a conversation row is all its messages.
    std::vector<mail::MFMailMessageRef> messages = expandedCollectionHelper_->messagesAtTableIndexPath(indexPath);
    if (messages.empty()) return;
    auto first = messages.front();
    const size_t count = messages.size();
    bool threadOperations = false;
    // One source that supports thread operations is enough to offer the notify and mute actions.
    for (const auto& source : mall->sources()) threadOperations = threadOperations || source->supportsThreadOperations();

    auto loading = std::make_shared<compose::MFMessageLoadingContext>(first);
    moreMenuLoadingContext_ = loading;
    std::weak_ptr<MailboxContentViewController> weak = self();
    // Shared ending for the menu's actions: it stops the message load and leaves edit mode. Both
    // flags are ignored here. The list is held weakly, so an open sheet does not keep it alive,
    // and the load is cancelled even if the list is gone.
    MFMenuCompletion done = [weak, loading](bool, bool) {
        loading->cancel();
        if (auto s = weak.lock()) s->cancelEditModeAnimated(true);
    };
    auto interactionDone = [done](MFTriageInteraction&, bool performed) { done(performed, false); };
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle("", "", tv::TVAlertControllerStyle::ActionSheet);

    // Replying and forwarding need exactly one message. A conversation row with two or more skips
    // this block, and the load is never started from here.
    if (count == 1) {
        loading->load(false);
        // The composing actions are handed the loading context, so their completion leaves it
        // running and only ends edit mode; using the shared ending would cancel the load they were
        // given.
        auto onlyLeaveEditMode = [weak](MFTriageInteraction&, bool) {
            if (auto s = weak.lock()) s->cancelEditModeAnimated(true);
        };
        // Captures by reference, which holds because it is called only within this block. The
        // completion it hands on captures just the weak reference, by value, since it runs later.
        auto add = [&](const std::shared_ptr<MFMessageCompositionTriageInteraction>& interaction) {
            interaction->setShouldPromptToLoadRestOfMessage(false);
            _configureInteractionForQRMMailFeatureEngagementReportFromSwipeMenuInteractionGesture(*interaction, true, 0);
            sheet->addAction(interaction->alertActionWithCompletion(onlyLeaveEditMode));
        };
        add(MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFReplyTriageInteraction>(first, loading));
        auto replyAll =
            MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFReplyAllTriageInteraction>(first, loading);
        // Reply all appears only when the interaction permits it, while reply and forward are
        // added unconditionally.
        if (replyAll->isPermitted()) add(replyAll);
        auto forward =
            MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFForwardTriageInteraction>(first, loading);
        // Attachments are settled in advance: they are included and the question about them is
        // switched off.
        forward->setIncludeAttachments(true);
        forward->setShouldPromptForIncludeAttachments(false);
        add(forward);
    }

    // Choosing Mark opens a second sheet, so the ending is passed along instead of being called
    // here. The load and edit mode then last until that sheet reports back.
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("MARK_ELIPSIS"), tv::TVAlertActionStyle::Default, [weak, view, messages, mall, done](tv::TVAlertAction&) {
            if (auto s = weak.lock()) s->_showMarkMenuFromViewWithMessagesMallInteractionCompletion(view, messages, mall, done);
        }));

    // Offered only if the first message may have related ones and the list is not already showing
    // them.
    if (_messageMayHaveRelatedMessages(first) && !showRelatedMessages_) {
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            MFLocalizedString("RELATED_MESSAGES"), tv::TVAlertActionStyle::Default, [weak, first, mall, done](tv::TVAlertAction&) {
                auto s = weak.lock();
                if (!s) return;
                s->_displayThreadedViewForMessageMallAnimateIncludeRelatedSources(first, *mall, true, true);
                done(false, true);
            }));
    }

    // Notify and mute act on the conversation through its first message as reference, and each is
    // added only when permitted. The row's view is their presentation source and the list their
    // delegate.
    if (threadOperations) {
        auto notify = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(first);
        if (notify->isPermitted()) {
            notify->setPresentationSource(view);
            notify->setDelegate(self());
            _configureInteractionForQRMMailFeatureEngagementReportFromSwipeMenuInteractionGesture(*notify, true, 0);
            sheet->addAction(notify->alertActionWithCompletion(interactionDone));
        }
        auto mute = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(first);
        if (mute->isPermitted()) {
            mute->setPresentationSource(view);
            mute->setDelegate(self());
            sheet->addAction(mute->alertActionWithCompletion(interactionDone));
        }
    }

    auto move = MFMoveToPredictionTriageInteraction::
        interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
            messages, mall, kMoreMenuPredictionContext, nullptr, view, _movePresenter(), self());
    // There may be no move interaction to offer, in which case the sheet simply goes without that
    // action.
    if (move) {
        _configureInteractionForQRMMailFeatureEngagementReportFromSwipeMenuInteractionGesture(*move, true, 0);
        sheet->addAction(move->alertActionWithCompletion(interactionDone));
    }

    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel,
                                                                    [loading](tv::TVAlertAction&) { loading->cancel(); }));
    auto predictions = MFMailboxPredictionController::defaultInstance();
    // Tested after the move action has been built and just before presenting: while the prediction
    // debug screen is up, the sheet is dropped and edit mode ends.
    if (predictions && predictions->currentlyPresentingDebugUI()) {
        cancelEditModeAnimated(true);
        return;
    }
    presentViewControllerAnimatedCompletion(sheet, true);
}

// Second sheet of the More menu, covering all the messages it is given. The completion may be
// empty, so it is tested before each call, and it runs on cancel as well as after an action.
void MailboxContentViewController::_showMarkMenuFromViewWithMessagesMallInteractionCompletion(
    const tv::TVViewPtr& view, const std::vector<mail::MFMailMessageRef>& messages, const MessageMiniMallRef& mall,
    MFMenuCompletion completion) {
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle("", "", tv::TVAlertControllerStyle::ActionSheet);
    auto interactionDone = [completion](MFTriageInteraction&, bool performed) {
        if (completion) completion(performed, false);
    };
    auto add = [&](const std::shared_ptr<MFTriageInteraction>& interaction) {
        interaction->setPresentationSource(view);
        _configureInteractionForQRMMailFeatureEngagementReportFromSwipeMenuInteractionGesture(*interaction, true, 0);
        sheet->addAction(interaction->alertActionWithCompletion(interactionDone));
    };
    add(MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>(messages, mall));
    add(MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>(messages, mall));
    add(MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>(messages, mall));
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel,
                                                                    [completion](tv::TVAlertAction&) {
                                                                        // Cancelling must report too: coming from the More
                                                                        // menu, this call is what stops the load and leaves
                                                                        // edit mode.
                                                                        if (completion) completion(false, false);
                                                                    }));
    presentViewControllerAnimatedCompletion(sheet, true);
}

// ---- Key commands ---------------------------------------------------------------------

tv::TVKeyCommandPtr MailboxContentViewController::mailboxSearchKeyCommand() {
    // Built on first use and kept, which works because neither its key nor its title depends on
    // the list's state.
    if (!mailboxSearchKeyCommand_) {
        // The list owns this command, so a strong reference in its action would form a cycle and
        // neither would be freed.
        std::weak_ptr<MailboxContentViewController> weak = self();
        mailboxSearchKeyCommand_ = nonRepeatable(tv::TVKeyCommand::keyCommandWithInputModifierFlagsAction(
            "f", tv::TVKeyModifierCommand | tv::TVKeyModifierAlternate,
            [weak](const tv::TVKeyCommand&) {
                auto s = weak.lock();
                // Whether search is possible is asked again at the key press, because the command
                // may have been built long before.
                if (s && s->canPerformActionWithSender(kMailboxSearch, nullptr)) s->_mailboxSearchKeyCommandInvoked();
            },
            MFLocalizedString("MAILBOX_SEARCH")));
    }
    return mailboxSearchKeyCommand_;
}

// Made afresh on each call, unlike the search command, because its title follows the filter's
// state: with the filter on it reads as disabling, and with it off, or without a filter model, as
// enabling.
tv::TVKeyCommandPtr MailboxContentViewController::mailboxFilterKeyCommand() const {
    std::weak_ptr<MailboxContentViewController> weak =
        std::static_pointer_cast<MailboxContentViewController>(const_cast<MailboxContentViewController*>(this)->shared_from_this());
    const bool on = filterViewModel_ && filterViewModel_->isFilterEnabled();
    return nonRepeatable(tv::TVKeyCommand::keyCommandWithInputModifierFlagsAction(
        "l", tv::TVKeyModifierCommand,
        [weak](const tv::TVKeyCommand&) {
            if (auto s = weak.lock()) s->_toggleMailboxFilter();
        },
        MFLocalizedString(on ? "DISABLE_FILTER" : "ENABLE_FILTER")));
}

// Rebuilds the list from the current state on each call: what is selected, expanded, visible and
// being searched decides which commands are offered. Each action holds the list weakly.
std::vector<tv::TVKeyCommandPtr> MailboxContentViewController::keyCommands() const {
    auto* me = const_cast<MailboxContentViewController*>(this);
    std::weak_ptr<MailboxContentViewController> weak = me->self();
    // Wraps a list method as a command that checks canPerformActionWithSender when pressed. The
    // action name is captured as a view, not a copy, so it must outlive the command, as the
    // constants above do. An empty title key gives an untitled command.
    auto command = [&](std::string input, uint32_t modifiers, std::string_view action, std::function<void(MailboxContentViewController&)> run,
                       const std::string& titleKey) {
        return nonRepeatable(tv::TVKeyCommand::keyCommandWithInputModifierFlagsAction(
            std::move(input), modifiers,
            [weak, action, run](const tv::TVKeyCommand&) {
                auto s = weak.lock();
                if (s && s->canPerformActionWithSender(action, nullptr)) run(*s);
            },
            titleKey.empty() ? std::string() : MFLocalizedString(titleKey)));
    };
    // The arrows follow the reading direction: left collapses and right expands, and the two swap
    // when the layout runs right to left.
    const bool rtl = MFListPrefersRightToLeft();
    const auto& collapseArrow = rtl ? tv::TVKeyInputRightArrow : tv::TVKeyInputLeftArrow;
    const auto& expandArrow = rtl ? tv::TVKeyInputLeftArrow : tv::TVKeyInputRightArrow;
    auto reference = conversation_ ? mail::MFMailMessageRef(conversation_->referenceMessage()) : nullptr;
    // With no conversation open there is no reference message, so nothing counts as expanded and
    // neither thread command is offered.
    const bool expanded = reference && expandedCollectionHelper_->hasExpandedCollectionContainingMessage(reference);
    std::vector<tv::TVKeyCommandPtr> out;
    if (quasiSelectedMessage_) {
        // The title is plural only for a collapsed conversation of more than one message. Three
        // messages collapsed read as plural; the same three expanded read as singular, as does a
        // lone message.
        const bool plural = conversation_ && conversation_->mall() && conversation_->mall()->messageCount() > 1 && !expanded;
        out.push_back(command("\b", 0, kDeleteShortcut, [](MailboxContentViewController& s) { s.deleteShortcutInvoked(); },
                              plural ? "DELETE_EMAIL_PLURAL" : "DELETE_EMAIL"));
        out.push_back(command("a", tv::TVKeyModifierCommand | tv::TVKeyModifierControl, kArchiveShortcut,
                              [](MailboxContentViewController& s) { s.archiveShortcutInvoked(); },
                              plural ? "ARCHIVE_EMAIL_PLURAL" : "ARCHIVE_EMAIL"));
    }
    out.push_back(command("n", tv::TVKeyModifierCommand | tv::TVKeyModifierShift, kPulledToRefresh,
                          [](MailboxContentViewController& s) { s.pulledToRefresh(); }, "GET_ALL_NEW_MAIL"));
    // Collapse and expand exclude each other, since one needs the thread expanded and the other
    // needs it not to be.
    if (expanded && viewIsVisible_) {
        auto collapse = [](MailboxContentViewController& s) { s.collapseThreadKeyCommandInvoked(); };
        out.push_back(command(collapseArrow, 0, kCollapseThread, collapse, "COLLAPSE_THREAD"));
        // The same action with Command held, left untitled so that only the plain arrow carries
        // the name.
        out.push_back(command(collapseArrow, tv::TVKeyModifierCommand, kCollapseThread, collapse, ""));
    }
    if (viewIsVisible_ && reference && !expanded && me->_isMessagePartOfAThread(reference)) {
        auto expand = [](MailboxContentViewController& s) { s.expandThreadMessageKeyCommandInvoked(); };
        out.push_back(command(expandArrow, 0, kExpandThread, expand, "EXPAND_THREAD"));
        out.push_back(command(expandArrow, tv::TVKeyModifierCommand, kExpandThread, expand, ""));
    }
    if (viewIsVisible_ && isMailboxFilterAvailable()) out.push_back(mailboxFilterKeyCommand());
    out.push_back(me->mailboxSearchKeyCommand());
    // Escape is claimed only while the search bar of an active search has the focus; at other
    // times the list does not offer it.
    if (searchController_ && searchController_->isActive() && searchBar_ && searchBar_->isFirstResponder())
        out.push_back(command(tv::TVKeyInputEscape, 0, kEscape, [](MailboxContentViewController& s) { s.escKeyPressed(); }, ""));
    // The reading view's own commands, while it is on screen: one the user
    // went back from must not act on a message no longer shown.
    if (conversation_ && conversation_->isViewLoaded() && conversation_->view()->window()) {
        auto more = conversation_->keyCommands();
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

// The shortcut is a toggle: it moves to the search bar, or closes the search if the bar already
// has the focus. In edit mode it does nothing.
void MailboxContentViewController::_mailboxSearchKeyCommandInvoked() {
    if (inEditMode()) return;
    auto split = splitViewController();
    // Without a split view the list counts as visible, so the toggle below applies.
    const auto mode = split ? split->displayMode() : tv::TVSplitViewControllerDisplayMode::AllVisible;
    // The list's column is hidden in the remaining modes. It is brought on screen first, and the
    // search bar then takes the focus without an animation of its own.
    if (mode != tv::TVSplitViewControllerDisplayMode::AllVisible && mode != tv::TVSplitViewControllerDisplayMode::PrimaryOverlay) {
        if (auto mailSplit = std::dynamic_pointer_cast<MFMessageListSplitView>(split))
            mailSplit->setPrimaryVisibleAnimatedCompletion(true, true);
        focusSearchBarAnimated(false);
        return;
    }
    if (searchController_ && searchController_->isActive() && searchBar_ && searchBar_->isFirstResponder()) {
        dismissSearchResultsAnimated(true);
    } else {
        focusSearchBarAnimated(true);
    }
}

void MailboxContentViewController::escKeyPressed() {
    dismissSearchResultsAnimated(true);
    focusSearchBarAnimated(false);
}

bool MailboxContentViewController::respondsToKeyCommandAction(std::string_view action) const {
    // Compares the text of the names, so a caller may pass a string of its own and need not use
    // these constants.
    return std::find(std::begin(kListActions), std::end(kListActions), action) != std::end(kListActions);
}

// Checked by the commands' own actions as well as by outside callers. Delete, search and Escape
// have conditions of their own; for other names the answer is whether the table contains them.
bool MailboxContentViewController::canPerformActionWithSender(std::string_view action, const void*) {
    const bool base = respondsToKeyCommandAction(action);
    if (action == kDeleteShortcut) {
        if (traitCollection().userInterfaceIdiom != tv::TVUserInterfaceIdiom::Pad) return false;
        // The list or its conversation must itself be first responder. While the search bar has
        // the focus neither is, so a backspace typed there does not delete a message.
        return isFirstResponder() || (conversation_ && conversation_->isFirstResponder());
    }
    if (action == kMailboxSearch) {
        if (!anySourceSupportsSearch_) return base;
        if (!searchBar_ || !searchBar_->_isEnabled()) return false;
        auto nav = navigationController();
        // Searching is possible when this list is on top of its navigation stack; otherwise only
        // if the split view has its overlay gestures enabled.
        if (nav && nav->topViewController().get() == this) return true;
        auto split = std::dynamic_pointer_cast<MFMessageListSplitView>(splitViewController());
        return split && split->overlayGesturesEnabled();
    }
    if (action == kEscape) {
        if (searchController_ && searchController_->isActive()) return searchBar_ && searchBar_->isFirstResponder();
        return base;
    }
    return base;
}

std::shared_ptr<tv::TVResponder> MailboxContentViewController::targetForActionWithSender(std::string_view action,
                                                                                        const void* sender) {
    // The inherited lookup goes first. The conversation is tried only when that finds no target,
    // and only if it implements the key command interface and knows the action; otherwise the
    // result is null.
    if (auto target = tv::TVTableViewController::targetForActionWithSender(action, sender)) return target;
    if (!conversation_) return nullptr;
    auto reacting = dynamic_cast<MFKeyCommandReacting*>(conversation_.get());
    if (reacting && reacting->respondsToKeyCommandAction(action)) return conversation_;
    return nullptr;
}

} // namespace tessel::quillon
