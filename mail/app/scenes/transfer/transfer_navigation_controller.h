// The chooser of a move's destination: a navigation controller over the
// account list and, above it, one account's mailboxes with the messages'
// own mailboxes, drafts and outbox disabled. A pick reports the mailbox,
// flies the messages into its row and closes the screen; cancel, a change
// of the accounts or a cancelled account list close it without a move.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail/app/mailboxes/account_list_controller.h"
#include "mail/app/mailboxes/mailbox_list_view_controller.h"
#include "mail/app/scenes/transfer/mf_transfer_stack_view_controller.h"
#include "mail/app/scenes/transfer/transfer_mailbox_picker_palette.h"
#include "mail/app/conversation/transfer_options.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

class MFMailboxPrediction;
class MFMessageScreenshotGenerator;
class TransferMailboxPickerController;

// The user default naming the account of the last destination, when the
// messages came from several accounts.
inline constexpr const char* kLastTransferAccountKey = "LastTransferAccount";

// What the move screen does for the picker on a wide screen (all optional).
class TransferMailboxPickerAnimationDelegate {
public:
    virtual ~TransferMailboxPickerAnimationDelegate() = default;
    // False: not handled (the picker goes on at once).
    virtual bool transferMailboxPickerControllerAnimateMessageToPointInView(TransferMailboxPickerController&, tv::TVPoint,
                                                                            const tv::TVViewPtr&, std::function<void()> didFinish) {
        (void)didFinish;
        // A delegate that returns true takes on the duty to call didFinish. Until then touches
        // stay blocked, and on a wide screen the pick is not reported.
        return false;
    }
    // The picker hides its thumbnail before this call. A delegate that returns true must call
    // completion to show it again; after false the picker shows it itself.
    virtual bool transferMailboxPickerControllerAnimateMessageToThumbnailFrameInView(TransferMailboxPickerController&,
                                                                                     const tv::TVRect&, const tv::TVViewPtr&,
                                                                                     std::function<void()> completion) {
        (void)completion;
        return false;
    }
    // A view returned here becomes the palette's thumbnail in place of a generated screenshot;
    // null asks for the screenshot.
    virtual tv::TVViewPtr transferMailboxPickerControllerViewForMessage(TransferMailboxPickerController&,
                                                                        const mail::MFMailMessageRef&) {
        return nullptr;
    }
};

// Shows one account's mailboxes and carries a single pick from the tap to the closing of the
// screen. It moves nothing itself: the chosen mailbox and the messages go to the onSelectMailbox
// handler, and onFinish is where the owner takes the screen down. On a narrow screen the first
// handler runs before the animation, on a wide one after it; in both cases it runs before
// onFinish.
class TransferMailboxPickerController : public tv::TVViewController,
                                       public AccountListControllerDelegate,
                                       public MailboxListSelectionTarget,
                                       public MFViewControllerAdditions {
public:
    using SelectMailboxHandler =
        std::function<void(const mail::MFMailboxUidRef& mailbox, const std::vector<mail::MFMailMessageRef>& messages)>;

    // The constructor is private, so pickers are made here, always under a shared_ptr, which the
    // weak captures in the callbacks rely on. Null messages are dropped.
    static std::shared_ptr<TransferMailboxPickerController> initWithMessages(std::vector<mail::MFMailMessageRef> messages);
    ~TransferMailboxPickerController() override;
    std::string className() const override { return "TransferMailboxPickerController"; }

    const std::vector<mail::MFMailMessageRef>& sortedMessages() const { return sortedMessages_; }
    const std::vector<std::string>& senders() const { return senders_; }
    const std::string& subject() const { return subject_; }
    const mail::MailAccountRef& account() const { return account_; }
    const std::set<mail::MailAccountRef>& sourceAccounts() const { return sourceAccounts_; }
    const std::vector<mail::MFMailboxUidRef>& sourceMailboxes() const { return sourceMailboxes_; }
    const std::shared_ptr<MailboxListViewControllerMail>& mailboxListController() const { return mailboxList_; }
    const std::shared_ptr<TransferMailboxPickerPalette>& pickerPalette() const { return palette_; }
    // True once the pick has been reported, which on a wide screen is later than the tap.
    bool didSelectMailbox() const { return didSelectMailbox_; }

    void setOnSelectMailbox(SelectMailboxHandler handler) { onSelectMailbox_ = std::move(handler); }
    const SelectMailboxHandler& onSelectMailbox() const { return onSelectMailbox_; }
    void setOnFinish(std::function<void(bool animated)> handler) { onFinish_ = std::move(handler); }
    const std::function<void(bool)>& onFinish() const { return onFinish_; }
    void setMailboxPrediction(std::shared_ptr<MFMailboxPrediction> prediction) { prediction_ = std::move(prediction); }
    const std::shared_ptr<MFMailboxPrediction>& mailboxPrediction() const { return prediction_; }
    // Held weakly, so the delegate's owner must keep it alive. Once it is gone the getter gives
    // null, and the picker goes on as if none had been set.
    void setAnimationDelegate(std::weak_ptr<TransferMailboxPickerAnimationDelegate> delegate) { animationDelegate_ = std::move(delegate); }
    std::shared_ptr<TransferMailboxPickerAnimationDelegate> animationDelegate() const { return animationDelegate_.lock(); }

    // The mailboxes that can be chosen: the listed ones not disabled.
    std::vector<mail::MFMailboxUidRef> mailboxes();
    // A pick, as the mailbox list reports it.
    void initiateTransferToMailbox(const mail::MFMailboxUidRef& mailbox);
    // Closes with animation and counts as a cancel in the prediction, unless a pick was already
    // reported.
    void cancel() { finish(); }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool canDismiss() override { return false; }
    bool shouldAutorotate() const override { return false; }
    void updateTitle();

    void mailboxListDidSelectMailbox(MailboxListViewControllerBase& list, const mail::MFMailboxUidRef& mailbox) override;
    void accountListDidSelectAccount(AccountListController& list, const mail::MailAccountRef& account) override;
    void accountListDidCancel(AccountListController& list, bool animated) override;

    void finish() { finishAnimated(true); }
    // Works once; later calls return at once. It ends the blocking of touches, saves the scroll
    // offset, runs onFinish and then counts a cancel if no pick was reported.
    void finishAnimated(bool animated);
    // Does nothing without a selected mailbox or after a pick was reported, so it can be called
    // both before and after the animation.
    void initiateTransfer();
    void saveScrollOffset();
    void restoreScrollOffset();

private:
    TransferMailboxPickerController() = default;
    // Changes the field only. The caller has to give the list the same account and update the
    // title, as accountListDidSelectAccount does.
    void setAccount(mail::MailAccountRef account) { account_ = std::move(account); }
    void animateMessageToCell(const tv::TVTableViewCellPtr& cell);
    void messageAnimationDidStop();
    void allMessageAnimationsDidStop();
    void countMailboxPredictionDidCancel();
    void setPaletteVisible(bool visible);
    double yOffsetMaximum() const;
    double navigationBarMaxY() const;
    bool isExpanded() const;

    // Newest first and free of nulls; the palette's thumbnail is made from the front one.
    std::vector<mail::MFMailMessageRef> sortedMessages_;
    std::vector<std::string> senders_;
    std::string subject_;
    // The account whose mailboxes are shown. It may be null when no message led to an account.
    mail::MailAccountRef account_;
    std::set<mail::MailAccountRef> sourceAccounts_;
    // No two entries are the same mailbox by URL. They are disabled in the list and refused as
    // destinations.
    std::vector<mail::MFMailboxUidRef> sourceMailboxes_;
    // Set from the accepted pick until the animations stop; while it is set, further picks are
    // ignored.
    mail::MFMailboxUidRef selectedMailbox_;
    std::shared_ptr<MailboxListViewControllerMail> mailboxList_;
    std::shared_ptr<MFMessageScreenshotGenerator> screenshotGenerator_;
    bool multipleSourceAccounts_ = false;
    // The row the messages fly to, kept for the pulse that follows and released when the
    // animations stop.
    tv::TVTableViewCellPtr tableCell_;
    std::shared_ptr<TransferMailboxPickerPalette> palette_;
    // Separate from palette_, which is kept for reuse after it is taken off the screen.
    bool paletteAttached_ = false;
    // Limits the opening flight of the message to the first appearance.
    bool hasReceivedViewWillAppear_ = false;
    bool didSelectMailbox_ = false;
    // True only between a begin and its matching end on the application, so that finishAnimated
    // and the destructor never both end it.
    bool ignoringInteraction_ = false;
    bool finished_ = false;
    std::shared_ptr<MFMailboxPrediction> prediction_;
    SelectMailboxHandler onSelectMailbox_;
    std::function<void(bool)> onFinish_;
    std::weak_ptr<TransferMailboxPickerAnimationDelegate> animationDelegate_;
    // Removed from the notification center in the destructor.
    std::vector<gnd::GndObserverToken> observers_;
};

// Holds the account list as root with the picker above it, and passes handlers, prediction and
// finish on to the picker, which does the work.
class TransferNavigationController : public tv::TVNavigationController, public MFViewControllerAdditions {
public:
    using tv::TVNavigationController::TVNavigationController;
    using SelectMailboxHandler = TransferMailboxPickerController::SelectMailboxHandler;

    // Same-account-only with messages of several accounts is a caller's
    // fault: it stops the process.
    static std::shared_ptr<TransferNavigationController> initWithMessagesOptions(std::vector<mail::MFMailMessageRef> messages,
                                                                                 uint64_t options);
    std::string className() const override { return "TransferNavigationController"; }

    const std::shared_ptr<AccountListController>& accountListController() const { return accountList_; }
    const std::shared_ptr<TransferMailboxPickerController>& mailboxPickerController() const { return picker_; }

    // This and the other forwarding methods dereference picker_, which is set only by
    // initWithMessagesOptions. They must not be called on an object built directly with an
    // inherited constructor.
    void setOnSelectMailbox(SelectMailboxHandler handler) { picker_->setOnSelectMailbox(std::move(handler)); }
    const SelectMailboxHandler& onSelectMailbox() const { return picker_->onSelectMailbox(); }
    void setOnFinish(std::function<void(bool animated)> handler) { picker_->setOnFinish(std::move(handler)); }
    const std::function<void(bool)>& onFinish() const { return picker_->onFinish(); }
    void setMailboxPrediction(std::shared_ptr<MFMailboxPrediction> prediction) { picker_->setMailboxPrediction(std::move(prediction)); }
    const std::shared_ptr<MFMailboxPrediction>& mailboxPrediction() const { return picker_->mailboxPrediction(); }
    void finishAnimated(bool animated) { picker_->finishAnimated(animated); }
    bool canDismiss() override { return false; }
    bool shouldAutorotate() const override { return false; }
    // To be called again after a controller is pushed, since it reaches only those on the stack at
    // the time.
    void updatePrompt();

    // Accounts the messages cannot go to from their accounts.
    static std::set<mail::MailAccountRef> disabledMailAccountsForSourceAccounts(const std::set<mail::MailAccountRef>& sources,
                                                                                bool sameAccountOnly,
                                                                                const std::vector<mail::MailAccountRef>& displayed);

private:
    std::shared_ptr<AccountListController> accountList_;
    // Kept here even while the user is back at the account list and the picker is off the stack,
    // so choosing an account can push the same picker again.
    std::shared_ptr<TransferMailboxPickerController> picker_;
    // Chooses between the singular and the plural prompt.
    bool multipleMessages_ = false;
};

} // namespace tessel::quillon
