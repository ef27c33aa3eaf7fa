// The message list's swipe actions: the buttons of each edge built from the
// user's two swipe settings and the mailbox shown, each one a triage
// interaction over the swiped row (or the More menu), with what must happen
// just before a destructive or marking swipe runs.
#include "mail/app/list/mailbox_content_view_controller.h"

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/conversation/mf_message_composition_triage_interaction.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/list/mf_swipe_settings.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {

namespace {

// What the feature report calls the list, and a swipe's source.
// The prediction context of a move from a swipe.
constexpr uint64_t kPredictionContextSwipeAction = 3;
constexpr const char* kShowSecondRightActionKey = "ShowSecondRightAction";

} // namespace

// ---- The actions of each edge -----------------------------------------------------------

std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
MailboxContentViewController::tableViewLeadingSwipeActionsForRowAtIndexPath(MFSwipableTableView& table,
                                                                            const tv::TVIndexPath& indexPath) {
    std::vector<std::shared_ptr<MFSwipeAction>> actions;
    if (isOutbox_ || isDraftsMailbox_) return actions;
    std::vector<uint64_t> wanted;
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey(kShowSecondRightActionKey)) wanted.push_back(MFTriageActionMove);
    uint64_t right = MFSwipeTriageActionForSetting(MFRightSwipeAction(false), SwipeActionRead);
    if (right == MFTriageActionAlternateDestructive) {
        // The other destructive action; an archive or the trash has none.
        if (isArchiveMailbox_ || isTrashMailbox_) {
            right = MFTriageActionNone;
        } else {
            auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(indexPath);
            right = root && mall_->shouldArchiveByDefaultForTableIndexPath(*root) ? MFTriageActionTrash : MFTriageActionArchive;
        }
    }
    if (right != MFTriageActionNone) wanted.push_back(right);
    for (uint64_t action : wanted)
        if (auto swipe = _swipeActionForTriageActionInTableViewIndexPath(action, table, indexPath)) actions.push_back(swipe);
    return actions;
}

std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
MailboxContentViewController::tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView& table,
                                                                             const tv::TVIndexPath& indexPath) {
    auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(indexPath);
    const bool archives = root && mall_->shouldArchiveByDefaultForTableIndexPaths({*root});
    std::vector<uint64_t> wanted;
    if (!isOutbox_ && !isDraftsMailbox_) {
        wanted.push_back(MFTriageActionMore);
        uint64_t left = MFSwipeTriageActionForSetting(MFLeftSwipeAction(false), SwipeActionFlag);
        if (left == MFTriageActionAlternateDestructive) left = archives ? MFTriageActionTrash : MFTriageActionArchive;
        if (left != MFTriageActionNone) wanted.push_back(left);
    }
    // The row's own destructive action always comes last.
    wanted.push_back(archives ? MFTriageActionArchive : MFTriageActionTrash);
    std::vector<std::shared_ptr<MFSwipeAction>> actions;
    for (uint64_t action : wanted)
        if (auto swipe = _swipeActionForTriageActionInTableViewIndexPath(action, table, indexPath)) actions.push_back(swipe);
    return actions;
}

// ---- One action -----------------------------------------------------------------------------

std::shared_ptr<MFSwipeAction> MailboxContentViewController::_swipeActionForTriageActionInTableViewIndexPath(
    uint64_t action, tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    const auto messages = expandedCollectionHelper_->messagesAtTableIndexPath(indexPath);
    const auto message = expandedCollectionHelper_->messageAtTableIndexPath(indexPath);
    const bool expandedRow = expandedCollectionHelper_->isExpandedIndexPath(indexPath);
    auto loadingContext = std::make_shared<compose::MFMessageLoadingContext>(message);
    std::shared_ptr<tv::TVView> source = isViewLoaded() ? view() : nullptr;
    std::weak_ptr<MailboxContentViewController> weak = self();
    std::weak_ptr<tv::TVTableView> weakTable =
        std::static_pointer_cast<tv::TVTableView>(table.shared_from_this());

    std::shared_ptr<MFTriageInteraction> interaction;
    switch (action) {
    case MFTriageActionNone:
        return nullptr;
    case MFTriageActionMore: {
        auto more = MFSwipeAction::swipeActionWithTitleColorIconHandler(
            MFLocalizedString("SWIPE_MORE"), TVColorQuillon::mailMoreButtonGrayColor(),
            tv::TVImage::imageNamed("MFSwipeActionIconMore"),
            [weak, weakTable, message, expandedRow](MFSwipeAction&, const std::shared_ptr<tv::TVView>& button) {
                auto s = weak.lock();
                auto t = weakTable.lock();
                auto row = s ? s->_currentRowOfSwipedMessage(message, expandedRow) : std::nullopt;
                if (t && row) s->_presentMoreMenuFromViewIndexPathTableView(button, *row, *t);
            });
        more->setDismissesSwipedRow(false);
        return more;
    }
    case MFTriageActionRead:
        interaction = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>(messages, mall_);
        break;
    case MFTriageActionFlag:
        interaction = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>(messages, mall_);
        break;
    case MFTriageActionMove:
        interaction = MFMoveToPredictionTriageInteraction::
            interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
                messages, mall_, kPredictionContextSwipeAction, nullptr, source, _movePresenter(), self());
        break;
    case MFTriageActionTrash:
        interaction = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(messages, mall_);
        break;
    case MFTriageActionArchive:
        interaction = MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>(messages, mall_);
        break;
    case MFTriageActionNotify:
        interaction = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(message);
        interaction->setPresentationSource(source);
        break;
    case MFTriageActionMute:
        interaction = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(message);
        interaction->setPresentationSource(source);
        break;
    case MFTriageActionReply:
    case MFTriageActionReplyAll:
    case MFTriageActionForward: {
        std::shared_ptr<MFMessageCompositionTriageInteraction> compose;
        if (action == MFTriageActionReply) {
            compose = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFReplyTriageInteraction>(
                message, loadingContext);
        } else if (action == MFTriageActionReplyAll) {
            compose = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFReplyAllTriageInteraction>(
                message, loadingContext);
        } else {
            compose = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFForwardTriageInteraction>(
                message, loadingContext);
            compose->setShouldPromptForIncludeAttachments(false);
            compose->setIncludeAttachments(true);
        }
        compose->setShouldPromptToLoadRestOfMessage(false);
        interaction = compose;
        break;
    }
    case MFTriageActionJunk:
        interaction = MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>(messages, mall_);
        break;
    default:
        messageListLog().error("Unhandled swipe triage action: %lu", static_cast<unsigned long>(action));
        return nullptr;
    }

    _configureInteractionForQRMMailFeatureEngagementReportFromSwipeMenuInteractionGesture(*interaction, true, 0);
    auto made = interaction->swipeAction();
    if (!made) return nullptr;
    // The row may have moved or gone while the buttons were open: the action
    // follows its message, and acts on nothing once that has no row.
    auto handler = made->handler();
    auto swipe = MFSwipeAction::swipeActionWithTitleColorIconHandler(
        made->title(), made->color(), made->icon(),
        [weak, message, expandedRow, handler](MFSwipeAction& chosen, const std::shared_ptr<tv::TVView>& button) {
            auto s = weak.lock();
            if (!s || !handler) return;
            if (!s->_currentRowOfSwipedMessage(message, expandedRow)) {
                messageListLog().notice("Swipe action on a row that is gone: %@", mcvcPublicDescription(message));
                return;
            }
            handler(chosen, button);
        });
    swipe->setColor(made->hasColor() ? std::optional<tv::TVColor>(made->color()) : std::nullopt);
    swipe->setDestructive(made->isDestructive());
    swipe->setDismissesSwipedRow(made->dismissesSwipedRow());
    swipe->setCanBeTriggeredBySwipe(made->canBeTriggeredBySwipe());
    const bool destructive = interaction->isDestructive();
    const bool marking = dynamic_cast<MFFlagChangeTriageInteraction*>(interaction.get()) != nullptr;
    if (destructive) {
        swipe->setPreHandler([weak, message, expandedRow](MFSwipeAction&, const std::shared_ptr<tv::TVView>&) {
            auto s = weak.lock();
            auto row = s ? s->_currentRowOfSwipedMessage(message, expandedRow) : std::nullopt;
            if (!row) return;
            // Until it is cleared the row updates treat the list as deleting this row.
            s->setInteractivelyDeletedIndexPath(*row);
            if (!s->expandedCollectionHelper_->isExpandedIndexPath(*row))
                s->expandedCollectionHelper_->collapseCollectionAtIndexPath(*row);
        });
    } else if (marking) {
        swipe->setPreHandler([weak, weakTable, action, message, expandedRow](MFSwipeAction&, const std::shared_ptr<tv::TVView>&) {
            auto s = weak.lock();
            auto t = weakTable.lock();
            auto row = s ? s->_currentRowOfSwipedMessage(message, expandedRow) : std::nullopt;
            if (t && row) s->tableViewWillPerformSwipeActionAtIndexPath(*t, action, *row);
        });
    }
    return swipe;
}

std::optional<tv::TVIndexPath> MailboxContentViewController::_currentRowOfSwipedMessage(const mail::MFMailMessageRef& message,
                                                                                       bool expandedRow) {
    if (!message) return std::nullopt;
    // A thread's own row is found through its thread: its message also has
    // a row of its own while the thread is open.
    if (!expandedRow)
        if (auto root = expandedCollectionHelper_->indexPathOfRootMessageForCollectionContainingMessage(message)) return root;
    return expandedCollectionHelper_->tableIndexPathOfMessage(message);
}

void MailboxContentViewController::tableViewWillPerformSwipeActionAtIndexPath(tv::TVTableView& table, uint64_t action,
                                                                            const tv::TVIndexPath& indexPath) {
    if (auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(table.cellForRowAtIndexPath(indexPath)))
        cell->previewNewIndicatorAfterTriageAction(static_cast<int64_t>(action));
    // Beside the list, the reading view shows the change coming too, and a
    // message being marked (un)read by the swipe is not marked read by it.
    if (!splitViewIsExpanded()) return;
    auto message = expandedCollectionHelper_->messageAtTableIndexPath(indexPath);
    if (!message) return;
    auto conversation = conversationViewControllerForMessage(message);
    conversation->previewNewIndicatorForMessageTriageAction(message, action);
    if (action == MFTriageActionRead) conversation->disableAutomaticMarkAsReadForMessages({message});
}

} // namespace tessel::quillon
