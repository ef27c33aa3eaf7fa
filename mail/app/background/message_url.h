// The application's URLs of messages and conversations, the schemes the URL
// router knows, and the message criteria found from those URLs. Every part
// of the application and its satellites name a message or a conversation
// this way:
//
//   x-corvex-mail://message/<library id>[?uuid=<external id>]
//   x-corvex-mail-message-id:<library id>[&<external id>]      (older form)
//   x-corvex-message:<Message-ID>                              (platform scheme)
//   x-corvex-mail://conversation/<conversation hash>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/app/model/mf_message_references.h"
#include "platform/composesheet/mf_message_url_protocol.h"
#include "platform/foundation/gnd_url.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

inline constexpr const char* GndURLMailtoScheme = "mailto";
inline constexpr const char* MFCorvexMessageURLScheme = "x-corvex-mail-message-id";
inline constexpr const char* MFMailURLReplyScheme = "x-corvex-mail-reply";
inline constexpr const char* MFMailURLForwardScheme = "x-corvex-mail-forward";
inline constexpr const char* MFMailURLShowVIPMessagesScheme = "x-corvex-mail-vip-messages";
inline constexpr const char* MFMailURLShowVIPSettingsScheme = "x-corvex-mail-vip-settings";
inline constexpr const char* MFMailRelaytaskPayloadScheme = "x-mail-relaytask-payload";
inline constexpr const char* MFMailRelaytaskMailboxURLScheme = "x-corvex-mail-mailboxurl";
// The message scheme of the mail platform (a message by its Message-ID).
using compose::MFMessageScheme;

// --- GndURL(GndURL_Quillon) --------------------------------------------------

// The message and conversation URLs themselves are the model's
// (mf_message_references.h).

// Scheme "x-corvex-mail" and host "message", both without case.
bool mf_isMessageURL(const gnd::GndURL& url);

// The criterion of a message URL, an older-form URL or a Message-ID URL;
// null for any other URL (a conversation URL among them).
mail::MFMessageCriterionRef mf_messageCriterion(const gnd::GndURL& url);
// The criterion of a conversation URL ("/" and the hash as its only path
// components); null otherwise.
mail::MFMessageCriterionRef mf_conversationCriterion(const gnd::GndURL& url);

// The library id (a 32-bit library row id) and the external id of a
// message URL, or of an older-form URL; false when the URL names no
// library id. The older form logs that it is deprecated.
bool _mf_getLibraryIDAndExternalUUID(const gnd::GndURL& url, uint32_t* libraryID, std::optional<std::string>* externalID);
bool _mf_getOldLibraryIDAndExternalUUID(const gnd::GndURL& url, uint32_t* libraryID,
                                        std::optional<std::string>* externalID);

// The Message-ID a message-scheme URL names, angle brackets included, or
// none. Only ids longer than two characters within "<" and ">" count.
std::optional<std::string> mf_messageIDFromMessageSchemeURL(const gnd::GndURL& url);

// --- MFMessageDetails(GndURL_Quillon) ----------------------------------------
// Message details are the search index's records of a message; the index is
// not on this platform yet, so these take the record's values.

// The message URL of a record's library id and external id; null without
// an external id.
gnd::GndURLRef mf_messageDetailsExternalReference(uint32_t libraryID, const std::optional<std::string>& externalID);
gnd::GndURLRef mf_messageDetailsConversationReference(int64_t conversationHash);

} // namespace tessel::quillon
