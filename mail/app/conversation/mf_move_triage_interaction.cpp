/*
 * Moves messages by building a change transaction and applying it, either to a given mailbox or to
 * a special destination. A second interaction offers predicted mailboxes first, as an action sheet
 * or as preview actions, and leaves the choice to a picker shown by its delegate when there is no
 * prediction or the user wants another mailbox. Sheet and preview share one enumeration of
 * choices, so both move, count events and report alike. The prediction is fixed when the
 * interaction is created, and the preview lists and handlers are built on first use and then kept.
 */
#include "mail/app/conversation/mf_move_triage_interaction.h"

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

namespace {

mail::MFMailboxUidRef mailboxOf(const mail::MFMailMessageRef& message) { return message ? message->mailbox() : nullptr; }

// Messages that are not library messages, null ones included, are dropped without notice. The
// result can therefore be smaller than the input or empty, and both transaction builders check for
// that.
MCSMessageSet librarySet(const std::vector<mail::MFMailMessageRef>& messages) {
    MCSMessageSet set;
    for (const auto& message : messages) {
        if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) set.insert(library);
    }
    return set;
}

bool isJunk(const mail::MFMailboxUidRef& mailbox) { return mailbox && MailboxSourceTypeIsJunk(mailbox->type()); }

} // namespace

// ---- Transactions ----

std::shared_ptr<MailChangeTransaction> MFMoveMessageTransaction::initWithMessagesTargetMailbox(
    const std::vector<mail::MFMailMessageRef>& messages, const mail::MFMailboxUidRef& target) {
    auto transaction = MailChangeTransaction::init();
    const MCSMessageSet all = librarySet(messages);
    // With no target or no library messages no change set is added, but the transaction is still
    // finalized and returned, so callers get an object in every case.
    if (target && !all.empty()) {
        // Of the messages that move, those leaving a junk mailbox.
        MCSMessageSet fromJunk;
        for (const auto& message : all) {
            auto mailbox = message->mailbox();
            // Mailboxes are compared by ID, so two different objects for one mailbox count as the
            // same place. A message without a mailbox is neither already there nor in junk.
            const bool alreadyThere = mailbox && mailbox->mailboxID() == target->mailboxID();
            if (!alreadyThere && isJunk(mailbox)) fromJunk.insert(message);
        }
        if (isJunk(target)) {
            // The junk operation moves, marks read and sets the junk flag itself.
            transaction->addChangeSet(MailMessageChangeSet::initWithMessagesOperation(all, MCSJunk::init()));
        } else {
            // The not-junk change goes in ahead of the transfer and covers a subset of its
            // messages. With three messages, two of them in junk, and an ordinary target, not-junk
            // gets two and the transfer gets all three.
            if (!fromJunk.empty()) {
                transaction->addChangeSet(MailMessageChangeSet::initWithMessagesOperation(
                    fromJunk, MCSNotJunk::initWithSpecialDestination(InvalidMailboxUidType)));
            }
            // False here means that a move to a chosen mailbox does not ask for the messages to be
            // marked as read, unlike the special-destination move below, which passes true.
            transaction->addChangeSet(
                MailMessageChangeSet::initWithMessagesOperation(all, MCSTransfer::initWithDestinationMarkAsRead(target, false)));
        }
    }
    transaction->finalizeChangeSet();
    return transaction;
}

std::shared_ptr<MailChangeTransaction> MFMoveMessageTransaction::initWithMessagesSpecialDestination(
    const std::vector<mail::MFMailMessageRef>& messages, int32_t specialDestination) {
    auto transaction = MailChangeTransaction::init();
    const MCSMessageSet all = librarySet(messages);
    if (!all.empty()) {
        // The destination is passed on as a type and not as a mailbox, so no junk handling is
        // worked out here. The last argument, false, declines deletion when source and destination
        // are the same.
        transaction->addChangeSet(MailMessageChangeSet::initWithMessagesOperation(
            all, MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(specialDestination, true, false)));
    }
    transaction->finalizeChangeSet();
    return transaction;
}

// ---- The plain move ----

const std::vector<mail::MFMailboxUidRef>& MFMoveMessageTriageInteraction::sourceMailboxes() const {
    // Computed once and cached, so messages changed after the first call are not reflected.
    // Mailboxes keep the order in which they first appear: IDs 3, 7, 3 give 3, 7. Messages without
    // a mailbox add nothing.
    if (!sourceMailboxes_) {
        std::vector<mail::MFMailboxUidRef> mailboxes;
        std::set<uint32_t> seen;
        for (const auto& message : messages()) {
            auto mailbox = mailboxOf(message);
            if (mailbox && seen.insert(mailbox->mailboxID()).second) mailboxes.push_back(mailbox);
        }
        sourceMailboxes_ = std::move(mailboxes);
    }
    return *sourceMailboxes_;
}

std::string MFMoveMessageTriageInteraction::title() const { return MFLocalizedString("MOVE_MESSAGE"); }
std::string MFMoveMessageTriageInteraction::shortTitle() const { return MFLocalizedString("SWIPE_MOVE"); }
tv::TVColor MFMoveMessageTriageInteraction::color() const { return TVColorQuillon::mailMoveMessageColor(); }

void MFMoveMessageTriageInteraction::_performInteraction_Internal() {
    // GenericMailboxUid stands for "no special destination", so one of the two must be set before
    // performing. If both are set, the target mailbox wins.
    if (!targetMailbox_ && specialDestination_ == GenericMailboxUid)
        MFInvalidParameter("self.targetMailbox || self.specialDestination != GenericMailboxUid");
    if (targetMailbox_) _moveToTargetMailbox(targetMailbox_);
    else _moveToSpecialDestination(specialDestination_);
}

void MFMoveMessageTriageInteraction::_moveToTargetMailbox(const mail::MFMailboxUidRef& mailbox) {
    _applyDestructiveChange(MFMoveMessageTransaction::initWithMessagesTargetMailbox(messages(), mailbox));
}

void MFMoveMessageTriageInteraction::_moveToSpecialDestination(int32_t type) {
    _applyDestructiveChange(MFMoveMessageTransaction::initWithMessagesSpecialDestination(messages(), type));
}

// ---- The move through the prediction ----

std::shared_ptr<MFMoveToPredictionTriageInteraction>
MFMoveToPredictionTriageInteraction::interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
    const std::vector<mail::MFMailMessageRef>& messages, const MessageMiniMallRef& mall, uint64_t predictionContext,
    const std::shared_ptr<MFMailboxPrediction>& existingPrediction, std::shared_ptr<tv::TVView> presentationSource,
    const std::shared_ptr<MFTriageInteractionDelegate>& delegate, tv::TVViewControllerPtr presentingViewController) {
    auto interaction = interactionWithMessagesMall<MFMoveToPredictionTriageInteraction>(messages, mall);
    interaction->transferUIViewController_ = std::move(presentingViewController);
    interaction->setDelegate(delegate);
    interaction->setPresentationSource(std::move(presentationSource));
    // A prediction already made for this context is shared as it is. One made for another context
    // is copied, which leaves the caller's object with its own context. Without one, the
    // controller is asked now, and later code allows for a null answer.
    if (existingPrediction) {
        interaction->prediction_ = existingPrediction->context() == predictionContext
                                       ? existingPrediction
                                       : existingPrediction->copyForContext(predictionContext);
    } else {
        interaction->prediction_ =
            MFMailboxPredictionController::defaultInstance()->predictForMessagesContext(messages, predictionContext);
    }
    return interaction;
}

// Calls the block once for each non-null predicted mailbox, in prediction order, and then once for
// the "other" choice, which is offered even without a prediction. The flag passed to the block
// tells the two kinds apart. The block is called before this method returns, so callers may
// capture locals by reference, but the handlers it receives run later.
void MFMoveToPredictionTriageInteraction::_enumeratePredictionActions(const PredictionActionBlock& block) {
    // Weak: the preview actions keep these handlers inside the interaction.
    std::weak_ptr<MFMoveToPredictionTriageInteraction> weak =
        std::static_pointer_cast<MFMoveToPredictionTriageInteraction>(shared_from_this());
    if (prediction_) {
        const auto& mailboxes = prediction_->mailboxes();
        for (const auto& mailbox : mailboxes) {
            if (!mailbox) continue;
            const std::string name = mailbox->displayName();
            // A single prediction has to explain itself, so a mailbox named "Receipts" is put into
            // the move format. With several, the bare names are enough because the sheet's title
            // says what they are for.
            const std::string title =
                mailboxes.size() == 1 ? gnd::GndStringWithFormat(MFLocalizedString("MOVE_FORMAT %@"), {name}) : name;
            block(title, true, [weak, mailbox] {
                auto self = weak.lock();
                if (!self) return;
                self->moveToTargetMailbox(mailbox);
                if (self->prediction_) self->prediction_->countEvent(MFMailboxPredictionEventAccepted, mailbox);
                // Must be set before the report is submitted, because
                // submitQRMMailFeatureEngagementReport copies it into the report. The "other"
                // handler below sets it back to false for the same reason.
                self->usedPrediction_ = true;
                self->submitQRMMailFeatureEngagementReport();
            });
        }
    }
    block(MFLocalizedString("MOVE_OTHER"), false, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->_presentTransferUI();
        if (self->prediction_) self->prediction_->countEvent(MFMailboxPredictionEventPicker);
        self->usedPrediction_ = false;
        self->submitQRMMailFeatureEngagementReport();
    });
}

void MFMoveToPredictionTriageInteraction::performInteractionWithCompletion(Completion completion) {
    // This check also guards the follow-up sheet, which uses prediction_ without testing it for
    // null.
    if (hasPredictedMailboxes()) {
        _presentFollowUpActionSheetWithCompletion(std::move(completion));
        return;
    }
    // No prediction: the picker takes over (and the completion is not called).
    _presentTransferUI();
    if (prediction_) prediction_->countEvent(MFMailboxPredictionEventNoPrediction);
}

void MFMoveToPredictionTriageInteraction::_presentFollowUpActionSheetWithCompletion(Completion completion) {
    // A no-op stands in for an empty completion, so the handlers below can call it
    // unconditionally.
    if (!completion) completion = [](MFTriageInteraction&, bool) {};
    // Held strongly by the sheet's actions. The handlers from _enumeratePredictionActions hold
    // only weak references, so this one makes sure they still find the interaction when the user
    // taps.
    auto self = std::static_pointer_cast<MFMoveToPredictionTriageInteraction>(shared_from_this());
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle("", "",
                                                                                      tv::TVAlertControllerStyle::ActionSheet);
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel, [self, completion](tv::TVAlertAction&) {
            if (self->prediction_) self->prediction_->countEvent(MFMailboxPredictionEventCancelled);
            completion(*self, false);
        }));
    if (prediction_->mailboxes().size() > 1) sheet->setTitle(MFLocalizedString("MOVE_SINGULAR"));
    _enumeratePredictionActions([&](const std::string& title, bool predicted, std::function<void()> handler) {
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            title, tv::TVAlertActionStyle::Default, [self, completion, predicted, handler](tv::TVAlertAction&) {
                // The choice is carried out before the completion hears of it. The completion gets
                // true for a predicted mailbox and false for "other", where the picker has been
                // requested but no move made yet; cancelling gives false as well.
                handler();
                completion(*self, predicted);
            }));
    });
    // Posted for the message view's bar button context alone, and before the sheet is presented,
    // with this interaction as the sender.
    if (prediction_->context() == kMFMailboxPredictionContextMessageViewBarButton)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMoveToPredictionTriageInteractionPredictionPresented,
                                                                        this);
    _presentConfirmationSheet(sheet);
    prediction_->countEvent(MFMailboxPredictionEventPresented);
}

void MFMoveToPredictionTriageInteraction::_presentTransferUI() {
    // The picker belongs to the delegate. Without a delegate of this type nothing is shown, though
    // callers still count their events. The prediction handed over may be null.
    auto d = std::dynamic_pointer_cast<MFMoveToPredictionTriageInteractionDelegate>(delegate());
    if (d) d->presentTransferUIWithMoveInteractionPredictionFromViewController(*this, prediction_, transferUIViewController_);
}

const std::vector<MFPreviewAction>& MFMoveToPredictionTriageInteraction::lazyPreviewActions() {
    // The actions are built on first access, and the presented event is counted with them, so
    // repeated reads do not count it again. Without predicted mailboxes an empty list is cached
    // and no event is counted.
    if (!previewActions_) {
        std::vector<MFPreviewAction> actions;
        if (hasPredictedMailboxes()) {
            _enumeratePredictionActions([&](const std::string& title, bool, std::function<void()> handler) {
                MFPreviewAction action;
                action.title = title;
                action.handler = std::move(handler);
                actions.push_back(std::move(action));
            });
            prediction_->countEvent(MFMailboxPredictionEventPresented);
        }
        previewActions_ = std::move(actions);
    }
    return *previewActions_;
}

const std::function<void()>& MFMoveToPredictionTriageInteraction::lazyPreviewActionHandler() {
    if (!previewActionHandler_) {
        // The interaction stores this handler itself, so a strong reference here would form a
        // cycle and keep the interaction alive for good.
        std::weak_ptr<MFMoveToPredictionTriageInteraction> weak =
            std::static_pointer_cast<MFMoveToPredictionTriageInteraction>(shared_from_this());
        previewActionHandler_ = [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->_presentTransferUI();
            // Counted on every run of the handler, not when it is built.
            if (self->prediction_) self->prediction_->countEvent(MFMailboxPredictionEventNoPrediction);
        };
    }
    return *previewActionHandler_;
}

std::shared_ptr<_MFLazyPreviewActionItem> MFMoveToPredictionTriageInteraction::lazyPreviewActionItem() {
    // The title is fixed now, while actions and handler are fetched from the interaction when
    // asked for. The item holds the interaction strongly, which keeps the weak handlers working
    // for as long as the item exists.
    return _MFLazyPreviewActionItem::previewActionItemWithTitleDataSource(
        title(), std::static_pointer_cast<MFMoveToPredictionTriageInteraction>(shared_from_this()));
}

void MFMoveToPredictionTriageInteraction::submitQRMMailFeatureEngagementReport() {
    // The feature has to be set before featureEngagementReport() builds the report. The prediction
    // flag is then added to that copy, and the background block captures the copy and not the
    // interaction.
    setFeature(4);
    auto report = featureEngagementReport();
    report.usedPrediction = usedPrediction_;
    dispatch::Queue::global(dispatch::QoS::Background)->async([report] {
        MFDiagnostic::sharedManager()->submitFeatureEngagementReport(report);
    });
}

std::shared_ptr<_MFLazyPreviewActionItem> _MFLazyPreviewActionItem::previewActionItemWithTitleDataSource(
    std::string title, std::shared_ptr<MFMoveToPredictionTriageInteraction> dataSource) {
    auto item = std::make_shared<_MFLazyPreviewActionItem>();
    item->title_ = std::move(title);
    item->dataSource_ = std::move(dataSource);
    return item;
}

const std::vector<MFPreviewAction>& _MFLazyPreviewActionItem::_actions() const {
    // Static because the method returns a reference, which must stay valid after the call when
    // there is no data source.
    static const std::vector<MFPreviewAction> none;
    return dataSource_ ? dataSource_->lazyPreviewActions() : none;
}

const std::function<void()>& _MFLazyPreviewActionItem::handler() const {
    // An empty function, so without a data source the caller must test the result before calling
    // it; invoking an empty std::function throws std::bad_function_call.
    static const std::function<void()> nothing;
    return dataSource_ ? dataSource_->lazyPreviewActionHandler() : nothing;
}

} // namespace tessel::quillon
