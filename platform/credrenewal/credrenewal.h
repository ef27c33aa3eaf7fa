// CredRenewal: renewing an account's credentials without asking the user.
// On the platform a provider hands out fresh credentials; here the renewed
// password (or the provider's refusal) is set beforehand by a test or by
// the user with credrenewalctl, and one renewal takes it.
//
// What is set lives in the credential store (platform/credstore), never in
// a preference file or a log: a renewed password is a secret like any other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::credrenewal {

// The credstore service holding what renewals will answer, one item per
// account unique id.
inline constexpr const char* kCredRenewalService = "com.corvex.credrenewal";

// Results of a renewal, as the platform's accounts answer them.
enum RenewalResult : int {
    kRenewalRenewed = 0,
    kRenewalRejected = 1,
    kRenewalFailed = 2, // nothing to renew with, or the store cannot be read
};

struct Renewal {
    int result = kRenewalFailed;
    // The new password (renewed only). Never logged.
    std::optional<std::string> password;
    // Why it was refused or failed; never holds a secret.
    std::string reason;
};

// The next renewal of the account answers `password`. False when the store
// refuses the item (empty id or password, or the store cannot be written).
bool offerRenewedPassword(std::string_view accountId, std::string_view password);
// The next renewal of the account is refused by the provider with `reason`.
bool refuseRenewal(std::string_view accountId, std::string_view reason);
// Drops what was set for the account; true when there was something.
bool clearRenewal(std::string_view accountId);
// Whether something is set for the account (without reading the secret).
bool hasRenewal(std::string_view accountId);

// One renewal of the account's credentials: takes (and removes) what was
// set. Nothing set: failed.
Renewal renewCredentialsForAccount(std::string_view accountId);

} // namespace tessel::credrenewal
