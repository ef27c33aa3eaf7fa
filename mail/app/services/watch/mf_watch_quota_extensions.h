// What accounts and attachments add for the watch and the cloud quota: the
// storage-upgrade offer text of the cloud account, the account records,
// lists and settings inboxes sent to a paired watch, and the attachment
// kind code sent with each attachment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/services/watch/mf_bangle_pairdeck_settings_mailbox.h"
#include "platform/banglemail/banglemail.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_message_content.h"

namespace tessel::quillon {

// The account property naming the account it belongs to (a cloud account's
// mail account names the cloud account).
inline constexpr const char* kMFAccountParentAccountIdentifierKey = "ParentAccountIdentifier";

// ---- NimbraQuotaSupport ----
// The upgrade offer's text, when the account belongs to the user's primary
// cloud account and an offer is to be shown; none otherwise.
std::optional<std::string> upsellOfferText(const mail::MailAccount& account);

// ---- BangleMail ----
// The watch's record of the account; none when the watch framework cannot
// be bound.
std::optional<banglemail::BGMKAccount> bangle_account(const mail::MailAccount& account);
// The active accounts in order without local ones; none (logged) when the
// accounts cannot be loaded.
std::optional<std::vector<mail::MailAccountRef>> bangle_activeMailAccounts();
std::vector<MFBanglePairdeckSettingsMailboxRef> bangle_pairdeckSettingsInboxesFromAccounts(
    const std::vector<mail::MailAccountRef>& accounts);

// ---- BangleUtilities ----
// The attachment kind code: the first test that holds of its MIME type or
// content type (type identifier) gives the code, 1 when none does.
// `conformsTo` answers the platform's type tests.
uint64_t bangleAttachmentTypeForTypes(const std::string& mimeType, const std::optional<std::string>& contentType,
                                      const std::function<bool(const std::string&)>& conformsTo);
uint64_t bangleAttachmentType(const mail::MFAttachment& attachment);

} // namespace tessel::quillon
