// Moving messages to another mailbox. The plain move goes to a mailbox
// chosen beforehand (by the picker, by a drop) or to a special mailbox such
// as the inbox; the move the list's swipe, More menu and bar button offer
// first shows the mailboxes the prediction proposes and falls back to the
// move-to-mailbox picker. The move is one finalized transaction handed to
// the list model like a deletion, so the rows leave at once. Moving out of
// the junk mailbox marks the messages not junk; moving into it marks them junk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/conversation/mf_triage_interaction.h"

namespace tessel::quillon {

// The engine's mailbox types the moves name.
enum MFMailboxUidType : int32_t {
    GenericMailboxUid = 0,
    JunkMailboxUid = 1,
    ArchiveMailboxUid = 2,
    TrashMailboxUid = 3,
    SentMessagesUid = 4,
    DraftsMailboxUid = 5,
    OutboxUid = 6,
    InboxUid = 7,
    RootMailboxUid = 8,
    RootlessMailboxUid = -100,
    // No destination: the operation changes flags only.
    InvalidMailboxUidType = -500,
};

// Prediction events counted by moves, in the counters' numbering
// (MFMailboxPredictionEvent).
inline constexpr int64_t MFMailboxPredictionEventAccepted = MFMailboxPredictionEventAcceptedPrediction;
inline constexpr int64_t MFMailboxPredictionEventCancelled = MFMailboxPredictionEventCanceled;
inline constexpr int64_t MFMailboxPredictionEventPicker = MFMailboxPredictionEventMailboxPicker;

// The prediction context of the message view's bar button.
inline constexpr uint64_t kMFMailboxPredictionContextMessageViewBarButton = 4;

class MFMoveMessageTransaction : public MailChangeTransaction {
public:
    static std::shared_ptr<MailChangeTransaction> initWithMessagesTargetMailbox(
        const std::vector<mail::MFMailMessageRef>& messages, const mail::MFMailboxUidRef& target);
    static std::shared_ptr<MailChangeTransaction> initWithMessagesSpecialDestination(
        const std::vector<mail::MFMailMessageRef>& messages, int32_t specialDestination);
};

class MFMoveMessageTriageInteraction : public MFTriageInteraction {
public:
    // The mailboxes the messages are in, made once on first use.
    const std::vector<mail::MFMailboxUidRef>& sourceMailboxes() const;
    int32_t specialDestination() const { return specialDestination_; }
    void setSpecialDestination(int32_t type) { specialDestination_ = type; }
    const mail::MFMailboxUidRef& targetMailbox() const { return targetMailbox_; }
    void setTargetMailbox(mail::MFMailboxUidRef mailbox) { targetMailbox_ = std::move(mailbox); }

    std::string title() const override;
    std::string shortTitle() const override;
    tv::TVColor color() const override;

protected:
    void _performInteraction_Internal() override;
    std::string _iconImageName() const override { return "MFSwipeActionIconMove"; }
    void _moveToTargetMailbox(const mail::MFMailboxUidRef& mailbox);
    void _moveToSpecialDestination(int32_t type);

private:
    mutable std::optional<std::vector<mail::MFMailboxUidRef>> sourceMailboxes_;
    int32_t specialDestination_ = GenericMailboxUid;
    mail::MFMailboxUidRef targetMailbox_;
};

class MFMoveToPredictionTriageInteraction;

// What presents the move-to-mailbox picker (the list, the conversation view).
class MFMoveToPredictionTriageInteractionDelegate {
public:
    virtual ~MFMoveToPredictionTriageInteractionDelegate() = default;
    virtual void presentTransferUIWithMoveInteractionPredictionFromViewController(
        MFMoveToPredictionTriageInteraction& interaction, const std::shared_ptr<MFMailboxPrediction>& prediction,
        const tv::TVViewControllerPtr& viewController) = 0;
};

class MFMoveToPredictionTriageInteraction;

// A preview item whose actions are built on first request; without actions
// it is a plain action whose handler opens the picker.
class _MFLazyPreviewActionItem {
public:
    static std::shared_ptr<_MFLazyPreviewActionItem> previewActionItemWithTitleDataSource(
        std::string title, std::shared_ptr<MFMoveToPredictionTriageInteraction> dataSource);
    const std::string& title() const { return title_; }
    tv::TVAlertActionStyle style() const { return tv::TVAlertActionStyle::Default; }
    const std::vector<MFPreviewAction>& _actions() const;
    const std::function<void()>& handler() const;
    // A group only while there are actions.
    bool isGroup() const { return !_actions().empty(); }

private:
    std::string title_;
    std::shared_ptr<MFMoveToPredictionTriageInteraction> dataSource_;
};

class MFMoveToPredictionTriageInteraction : public MFMoveMessageTriageInteraction {
public:
    // Takes the existing prediction (copied for another context), else
    // starts one over the messages.
    static std::shared_ptr<MFMoveToPredictionTriageInteraction>
    interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
        const std::vector<mail::MFMailMessageRef>& messages, const MessageMiniMallRef& mall, uint64_t predictionContext,
        const std::shared_ptr<MFMailboxPrediction>& existingPrediction, std::shared_ptr<tv::TVView> presentationSource,
        const std::shared_ptr<MFTriageInteractionDelegate>& delegate, tv::TVViewControllerPtr presentingViewController);

    void moveToTargetMailbox(const mail::MFMailboxUidRef& mailbox) { _moveToTargetMailbox(mailbox); }
    // The predicted mailboxes first (a sheet), else the picker.
    void performInteractionWithCompletion(Completion completion) override;
    void submitQRMMailFeatureEngagementReport() override;
    // For a swipe, the plain preview action; otherwise the lazy group.
    std::shared_ptr<_MFLazyPreviewActionItem> lazyPreviewActionItem();

    const std::vector<MFPreviewAction>& lazyPreviewActions();
    const std::function<void()>& lazyPreviewActionHandler();

    bool usedPrediction() const { return usedPrediction_; }
    const std::shared_ptr<MFMailboxPrediction>& prediction() const { return prediction_; }
    const tv::TVViewControllerPtr& transferUIViewController() const { return transferUIViewController_; }

protected:
    bool _swipeActionDismissesSwipedRow() const override { return false; }

private:
    using PredictionActionBlock = std::function<void(const std::string& title, bool predicted, std::function<void()> handler)>;
    void _enumeratePredictionActions(const PredictionActionBlock& block);
    void _presentFollowUpActionSheetWithCompletion(Completion completion);
    void _presentTransferUI();
    bool hasPredictedMailboxes() const { return prediction_ && !prediction_->mailboxes().empty(); }

    bool usedPrediction_ = false;
    tv::TVViewControllerPtr transferUIViewController_;
    std::shared_ptr<MFMailboxPrediction> prediction_;
    std::optional<std::vector<MFPreviewAction>> previewActions_;
    std::optional<std::function<void()>> previewActionHandler_;
};

} // namespace tessel::quillon
