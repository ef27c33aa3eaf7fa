// Continued user activities: a mailbox, a message, a search or a draft
// handed over from another device, a searchable message or query from the
// search index, and suggested actions replayed by the voice assistant. The
// router prepares the interface as soon as the type is known, routes the
// payload by type, and on failure shows an alert and repairs the interface.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/model/mf_user_activity_keys.h"
#include "mail/app/shell/mf_relaytask_error_handler.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class ComposeNavigationController;
class MailboxPickerController;
class MFRelaytaskErrorHandler;

// The search index's types: open a searchable item, continue a query.
inline constexpr const char* MFSearchableItemActionType = kSearchableItemActionType;
inline constexpr const char* MFSearchQueryContinuationActionType = "com.corvex.searchindex.query";

// An activity as the platform delivers it to the delegate: a dictionary
// with the type, the user info and, for a replayed intent, the interaction.
inline constexpr const char* MFUserActivityTypeKey = "activityType";
inline constexpr const char* MFUserActivityUserInfoKey = "userInfo";
// The interaction's send-mail intent: a dictionary of "sendMailSenderAddresses",
// "sendMailToAddresses", "sendMailCcAddresses", "sendMailBccAddresses"
// (arrays of persons: dictionaries with "emailAddress", or plain strings),
// "sendMailSubject", "sendMailBody".
inline constexpr const char* MFUserActivityInteractionIntentKey = "interactionIntent";

// User default: fetch a streamed draft from a local-network server.
inline constexpr const char* kComposeActivityOverLANKey = "ComposeActivityOverLAN";

class MFUserActivityBrowseMailboxRoute {
public:
    explicit MFUserActivityBrowseMailboxRoute(std::shared_ptr<MailboxPickerController> mailboxPickerController);
    static std::shared_ptr<MFUserActivityBrowseMailboxRoute> initWithMailboxPickerController(
        std::shared_ptr<MailboxPickerController> mailboxPickerController);

    // Null on success.
    prim::Ref<prim::Error> browseMailboxForActivityPayloadActivityTypeScrollToMessage(
        const prim::Ref<prim::Dictionary>& payload, const std::string& activityType, bool scrollToMessage);

    // Parts of a remote mailbox URL string ("imap://user@host/path"): user
    // (decoded), host and path; none when it cannot be read.
    struct RemoteMailbox {
        std::string username;
        std::string hostname;
        std::string relativePath;
    };
    static std::optional<RemoteMailbox> parseRemoteMailboxURL(const std::string& url);
    // The account-relative path: a leading "/" is dropped only from a path
    // longer than two characters.
    static std::string relativeMailboxPath(const std::string& path);

private:
    std::shared_ptr<MailboxPickerController> _mailboxPickerController;
};

class MFUserActivityRouter : public std::enable_shared_from_this<MFUserActivityRouter> {
public:
    explicit MFUserActivityRouter(std::shared_ptr<MailboxPickerController> mailboxPickerController);
    static std::shared_ptr<MFUserActivityRouter> initWithMailboxPickerController(
        std::shared_ptr<MailboxPickerController> mailboxPickerController);

    void willRelaytaskUserActivityWithType(const std::string& activityType);
    // `activity` may be null (a continuation payload URL); `payload` is its
    // user info.
    bool relaytaskUserActivityWithPayload(const prim::Ref<prim::Dictionary>& activity,
                                          const prim::Ref<prim::Dictionary>& payload);
    void relaytaskUserActivityFailedWithTypeError(const std::string& activityType, const prim::Ref<prim::Error>& error);
    void recoverUIAfterRelaytaskFailureWithType(const std::string& activityType);
    // As the alert's delegate: `context` is the alert's context record.
    void alertViewDidDismissWithButtonIndex(const prim::Ref<prim::Dictionary>& context, int64_t buttonIndex);

    std::shared_ptr<ComposeNavigationController> relaytaskComposeController;
    std::function<void(const std::string& activityType)> recoverUIAfterRelaytaskErrorBlock;

    const std::shared_ptr<MFRelaytaskErrorHandler>& relaytaskErrorHandler() const { return _relaytaskErrorHandler; }

    // Shows the failure alert (default: from the application's root view
    // controller). Tests replace it.
    using AlertPresenter = std::function<void(const tv::TVAlertControllerPtr&)>;
    void setAlertPresenter(AlertPresenter presenter) { alertPresenter_ = std::move(presenter); }

    // The payload of a send-mail intent (see MFUserActivityInteractionIntentKey).
    static prim::Ref<prim::Dictionary> _currentActivityUserInfoFromSendMailIntent(const prim::Ref<prim::Dictionary>& intent);
    // The type of a routing: the activity's, the send-mail type for an
    // interaction, else the payload's type key.
    static std::string activityTypeForActivityPayload(const prim::Ref<prim::Dictionary>& activity,
                                                      const prim::Ref<prim::Dictionary>& payload);

private:
    void _popToMessageList();
    void reportError_(const prim::Ref<prim::Error>& error);
    void setRecoveryBlock_(std::function<void()> block);

    std::shared_ptr<MailboxPickerController> _mailboxPickerController;
    std::shared_ptr<MFRelaytaskErrorHandler> _relaytaskErrorHandler;
    AlertPresenter alertPresenter_;
};

using MFUserActivityRouterRef = std::shared_ptr<MFUserActivityRouter>;

// A placeholder activity that accepts anything and does nothing.
class _MFSimulatedUserActivity {
public:
    explicit _MFSimulatedUserActivity(const std::string& activityType);
    void becomeCurrent();
    void noOp() {}
    const prim::Ref<prim::Dictionary>& userInfo() const { return userInfo_; }
    void setUserInfo(const prim::Ref<prim::Dictionary>& userInfo);
    std::string description() const;

private:
    prim::Ref<prim::Dictionary> userInfo_;
};

} // namespace tessel::quillon
