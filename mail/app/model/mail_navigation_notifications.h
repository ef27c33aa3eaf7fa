// What the mail browser's list navigation controller posts on the process
// notification centre before and after it shows a screen, and the keys of
// their user info, for the areas that follow the navigation.
#pragma once

namespace tessel::quillon {

inline constexpr const char* MailNavigationControllerWillShowViewControllerNotification =
    "MailNavigationControllerWillShowViewControllerNotification";
inline constexpr const char* MailNavigationControllerDidShowViewControllerNotification =
    "MailNavigationControllerDidShowViewControllerNotification";
inline constexpr const char* MailNavigationControllerNewViewControllerKey = "MailNavigationControllerNewViewControllerKey";
inline constexpr const char* MailNavigationControllerAnimatedKey = "MailNavigationControllerAnimatedKey";
inline constexpr const char* MailNavigationControllerPreviousViewControllerKey =
    "MailNavigationControllerPreviousViewControllerKey";

} // namespace tessel::quillon
