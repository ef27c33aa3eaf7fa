// LetterAid, the platform's mail support library, as far as the mail
// application asks it: which of its numbered features are switched on.
// Feature 2 lets mail show correspondents under their address-book names.
#pragma once

#include <cstdint>

namespace tessel::letteraid {

// The domain and key that switch features on: "EnabledFeatures", an array
// of feature numbers, in the preferences domain "com.corvex.LetterAid"
// (Library/Preferences under TESSEL_ROOT). A missing or unreadable domain,
// or a value of another kind, switches nothing on.
inline constexpr const char* kLetterAidDomain = "com.corvex.LetterAid";
inline constexpr const char* kLetterAidEnabledFeaturesKey = "EnabledFeatures";

// Read afresh on every call, so a change of the setting applies at once.
bool mf_isFeatureEnabled(int64_t feature);

// A development device of the maker: "InternalDevice" true in the same
// domain. Read afresh on every call; false when unset.
inline constexpr const char* kLetterAidInternalDeviceKey = "InternalDevice";
bool MFIsInternalDevice();

// Posted (platform/notify) by the accounts daemon's mail plug-in when the
// number of active mail accounts may have changed; the user-event agent
// launches the mail application suspended on it.
inline constexpr const char* kMFNumberOfActiveAccountsChangedNotification =
    "com.corvex.mail.NumberOfActiveAccountsChanged";

// Posted (platform/notify) by the same plug-in when a mail or outgoing
// account was added, changed or deleted in the system account store.
inline constexpr const char* kMFMailAccountsChangedNotification = "com.corvex.mail.MailAccountsChanged";

} // namespace tessel::letteraid
