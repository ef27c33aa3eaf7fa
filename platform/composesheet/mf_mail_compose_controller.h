// MFMailComposeController: the compose controller of one composition. It
// holds the fields the user edits, autosaves them, and tells its delegate
// when the composition ends (sent, saved as a draft or cancelled). Headless:
// the user's actions are the send/saveDraft/cancel calls a test makes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/composesheet/mf_composition_context.h"
#include "platform/primlib/error.h"

namespace tessel::mail {
class MFMailboxUid;
}

namespace tessel::compose {

// Sent (to the smart-autosave observers, below) when a dirty composition
// saved itself.
inline constexpr const char* MFMailComposeControllerDidSmartAutosaveNotification =
    "MFMailComposeControllerDidSmartAutosaveNotification";
inline constexpr const char* MFMailComposeControllerShouldReloadAccounts = "MFMailComposeControllerShouldReloadAccounts";
inline constexpr const char* MFMailComposeViewFirstDraw = "MFMailComposeViewFirstDraw";

enum MFMailComposeResult : int64_t {
    MFMailComposeResultCancelled = 0,
    MFMailComposeResultSaved = 1,
    MFMailComposeResultSent = 2,
    MFMailComposeResultFailed = 3,
};

// How the composition ended, as the controller records it.
enum MFComposeResolution : int64_t {
    MFComposeResolutionNone = 0,
    MFComposeResolutionSend = 1,
    MFComposeResolutionSaveDraft = 2,
    MFComposeResolutionDiscard = 3,
};

// Controller options.
enum MFMailComposeControllerOptions : int64_t {
    MFMailComposeControllerOptionNone = 0,
    MFMailComposeControllerOptionRemote = 2, // hosted for another application
};

class MFMailComposeController;

class MFMailComposeViewControllerDelegate {
public:
    virtual ~MFMailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResultError(MFMailComposeController& controller,
                                                               MFMailComposeResult result,
                                                               const prim::Ref<prim::Error>& error) = 0;
    // Asked before sending; the default sends.
    virtual void mailComposeControllerShouldSendMailToRecipientsCompletion(
        MFMailComposeController&, const std::string& /*body*/, const std::vector<std::string>& /*recipients*/,
        std::function<void(bool)> completion) {
        completion(true);
    }
};

// The fields of a sheet that take the typing.
enum class MFComposeField { To, Subject, Body };

class MFMailComposeController : public std::enable_shared_from_this<MFMailComposeController> {
public:
    static std::shared_ptr<MFMailComposeController> initWithCompositionOptions(
        std::shared_ptr<MFMailCompositionContext> context, int64_t options = MFMailComposeControllerOptionNone);

    // Whether an account can send (asked before offering to restore a
    // draft). Set by whoever owns the accounts; false until then.
    static bool isSetupForDeliveryAllowingRestrictedAccounts(bool allowRestricted);
    static void setDeliverySetupProvider(std::function<bool(bool allowRestricted)> provider);

    // Weak: the delegate owns the controller, not the other way round.
    void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<MFMailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }

    std::shared_ptr<MFMailCompositionContext> compositionContext() const { return context_; }
    // Takes the fields of a new context; the composition is clean again.
    void setCompositionContext(std::shared_ptr<MFMailCompositionContext> context);
    int64_t options() const { return options_; }

    // Fields; setting one makes the composition dirty.
    const std::string& subject() const { return context_->subject; }
    void setSubject(std::string subject);
    const std::vector<std::string>& toRecipients() const { return context_->toRecipients; }
    void setToRecipients(std::vector<std::string> recipients);
    void setCcRecipients(std::vector<std::string> recipients);
    void setBccRecipients(std::vector<std::string> recipients);
    const std::string& messageBody() const { return context_->messageBody; }
    // Where typing starts when the sheet becomes active: the To field while
    // there is no recipient, else the Subject while it is empty, else the
    // body (a reply or forward carries its recipients or subject).
    MFComposeField initialFirstResponderField() const;
    void setMessageBody(std::string body, bool isHTML = false);

    void setContentVisible(bool visible) { contentVisible_ = visible; }
    bool contentVisible() const { return contentVisible_; }
    void setInitialTitle(std::string title);
    const std::string& initialTitle() const { return initialTitle_; }
    // The sheet's title as its bar shows it: the subject once there is one,
    // else the title it was opened with, else "New Message".
    std::string title() const;
    // Told, on the caller's thread, after any field, the title or the
    // whole context changed; the token removes the observer.
    uint64_t addFieldsObserver(std::function<void()> observer);
    void removeFieldsObserver(uint64_t token);
    void setProgressUIVisibleAnimated(bool visible, bool) { progressUIVisible_ = visible; }
    bool progressUIVisible() const { return progressUIVisible_; }
    std::string originatingBundleID;
    int64_t sourceAccountManagement = 0;

    // The saved version of this composition's draft, which the next save or
    // send replaces: the draft it was opened from while that lies in a
    // drafts mailbox. None for any other composition.
    const std::optional<std::string>& lastDraftMessageID() const { return lastDraftMessageID_; }
    std::shared_ptr<mail::MFMailboxUid> lastDraftMailboxUid() const { return lastDraftMailboxUid_; }

    bool isDirty() const { return dirty_; }
    MFComposeResolution resolution() const { return resolution_; }
    int64_t drawingInsertCount() const { return drawingInsertCount_; }
    void setDrawingInsertCount(int64_t n) { drawingInsertCount_ = n; }

    // Saves the fields in the autosave store; the handler gets the
    // identifier (empty when it could not be saved). The identifier stays
    // the same for later saves of this composition.
    void autosaveWithHandler(const std::function<void(const std::string& identifier)>& handler);
    const std::optional<std::string>& autosaveIdentifier() const { return autosaveIdentifier_; }
    // Saves when dirty and tells the smart-autosave observers.
    void smartAutosave();
    // Process-wide, like a notification observed from any object: the
    // observer hears every controller's smart autosave, on its thread.
    static uint64_t addSmartAutosaveObserver(std::function<void(MFMailComposeController&)> observer);
    static void removeSmartAutosaveObserver(uint64_t token);

    // The user's actions. Each ends the composition once; later ones are
    // ignored and return false.
    bool send();
    bool forceSaveAsDraft();
    bool saveDraft() { return forceSaveAsDraft(); }
    bool cancel();
    // A send the delivery reports as failed.
    bool failWithError(prim::Ref<prim::Error> error);
    bool isFinished() const { return finished_; }

private:
    MFMailComposeController(std::shared_ptr<MFMailCompositionContext> context, int64_t options);
    bool finish(MFComposeResolution resolution, MFMailComposeResult result, prim::Ref<prim::Error> error);

    std::shared_ptr<MFMailCompositionContext> context_;
    int64_t options_;
    std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
    bool contentVisible_ = true;
    bool progressUIVisible_ = false;
    std::string initialTitle_;
    bool dirty_ = false;
    bool finished_ = false;
    bool sending_ = false;
    void fieldsDidChange_();

    MFComposeResolution resolution_ = MFComposeResolutionNone;
    int64_t drawingInsertCount_ = 0;
    uint64_t nextFieldsObserver_ = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> fieldsObservers_;
    std::optional<std::string> autosaveIdentifier_;
    std::optional<std::string> lastDraftMessageID_;
    std::shared_ptr<mail::MFMailboxUid> lastDraftMailboxUid_;
};

} // namespace tessel::compose
