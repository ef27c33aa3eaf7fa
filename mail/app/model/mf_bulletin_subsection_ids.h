// The special subsections of the mail application's notification section,
// beside one per account (whose identifier is the account's unique id).
// The list's filters, the favourites, the notifications and the badge all
// name them, so they are defined here, in the lowest layer, once.
#pragma once

namespace tessel::quillon {

inline constexpr const char* kMFMailBulletinSubsectionVIP = "com.corvex.quillon.bulletin-subsection.VIP";
inline constexpr const char* kMFMailBulletinSubsectionThreadNotify = "com.corvex.quillon.bulletin-subsection.ThreadNotify";
inline constexpr const char* kMFMailBulletinSubsectionFavoriteMailboxes =
    "com.corvex.quillon.bulletin-subsection.FavoriteMailboxes";

}  // namespace tessel::quillon
