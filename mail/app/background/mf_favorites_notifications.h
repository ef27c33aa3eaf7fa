// Posted by the favourites (mailboxes) when an account's favourite
// mailboxes change; here because background work listens for it too.
#pragma once

namespace tessel::quillon {

inline constexpr const char* kMailApplicationAccountFavoritesDidChange = "MailApplicationAccountFavoritesDidChange";

} // namespace tessel::quillon
