// The application's bundle identifier and the notifications the application
// object posts on the process notification centre, for the areas below the
// shell to observe. Names only: the shell posts them.
#pragma once

namespace tessel::quillon {

inline constexpr const char* kMFQuillonBundleIdentifier = "com.corvex.quillon";

// Notifications posted on the process notification centre.
// The accounts shown changed (object the application object).
inline constexpr const char* MailApplicationDidChangeAccounts = "MailApplicationDidChangeAccounts";
// Its user info's key of the identifiers of the accounts shown.
inline constexpr const char* MailApplicationDidChangeAccountsKeyAccountIdentifiers = "identifiersOfDisplayedAccounts";
inline constexpr const char* MailApplicationWillSuspend = "MailApplicationWillSuspend";
// A foreground launch finished (object the application object): a list that
// waited with its fetch does it then.
inline constexpr const char* kMailApplicationDidFinishLaunchingNotification = "MailApplicationDidFinishLaunching";
inline constexpr const char* MailApplicationMemoryWarningNotification = "MailApplicationMemoryWarningNotification";
// The protected-data notifications are declared with the services the
// model takes (mail/app/model/mail_app_services.h).
inline constexpr const char* MailApplicationStatusBarProgressDidHide = "MailApplicationStatusBarProgressDidHide";
// Object: the changed key, as the address that the shell's
// MailDefaultsKeyObject answers for it (a `const std::string*` that lives as
// long as the process, so queued observers may read it too).
inline constexpr const char* MailDefaultsChangedNotification = "MailDefaultsChangedNotification";
inline constexpr const char* MailApplicationDidChangeAccountDisplayName = "MailApplicationDidChangeAccountDisplayName";
inline constexpr const char* MailApplicationDidChangeRemoteImageLoading = "MailApplicationDidChangeRemoteImageLoading";
inline constexpr const char* MailApplicationDidChangePreviewLinesNotification =
    "MailApplicationDidChangePreviewLinesNotification";
inline constexpr const char* MailApplicationDidChangeShowToCCNotification = "MailApplicationDidChangeShowToCCNotification";
inline constexpr const char* MailApplicationsDisableThreadingKeyChanged = "MailApplicationsDisableThreadingKeyChanged";
inline constexpr const char* MailApplicationDidChangeFlagStyleNotification =
    "MailApplicationDidChangeFlagStyleNotification";
inline constexpr const char* MailApplicationDidChangeSwipeActions = "MailApplicationDidChangeSwipeActions";
inline constexpr const char* MailApplicationDidChangeConversationOrder = "MailApplicationDidChangeConversationOrder";
inline constexpr const char* MailApplicationDidChangeConversationViewIncludesRelatedMessages =
    "MailApplicationDidChangeConversationViewIncludesRelatedMessages";
inline constexpr const char* MailApplicationDidChangeConversationViewCollapseReadMessagesNotification =
    "MailApplicationDidChangeConversationViewCollapseReadMessagesNotification";

// Posted by the application on the process notification centre as the
// device locks and unlocks; the list model follows them.
inline constexpr const char* MailApplicationProtectedDataWillBecomeUnavailable =
    "MailApplicationProtectedDataWillBecomeUnavailable";
inline constexpr const char* MailApplicationProtectedDataDidBecomeAvailable =
    "MailApplicationProtectedDataDidBecomeAvailable";
inline constexpr const char* MailApplicationProtectedDataWasReconciled = "MailApplicationProtectedDataWasReconciled";
inline constexpr const char* MailApplicationProtectedDataForMailboxWasReconciled =
    "MailApplicationProtectedDataForMailboxWasReconciled";

} // namespace tessel::quillon
