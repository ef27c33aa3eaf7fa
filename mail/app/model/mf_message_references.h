// The application's URLs of a message and of its conversation, as every
// part of the application and its satellites name them:
//
//   x-corvex-mail://message/<library id>[?uuid=<external id>]
//   x-corvex-mail://conversation/<conversation hash>
//
// The model hands them out (results records, notifications); the shell's
// URL router reads them back (background/message_url.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/gnd_url.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

inline constexpr const char* MFCorvexMailURLScheme = "x-corvex-mail";

// The message URL of a library id (its decimal text) and, when given, an
// external id (query item "uuid", percent-encoded). Null when the id text is
// empty.
gnd::GndURLRef mf_URLForMessageLibraryIDExternalID(std::string_view libraryID,
                                                   const std::optional<std::string>& externalID);
gnd::GndURLRef mf_URLForMessageLibraryIDExternalID(uint32_t libraryID, const std::optional<std::string>& externalID);

// "x-corvex-mail://conversation/<hash>"; null for hash 0.
gnd::GndURLRef MFConversationReferenceFromHash(int64_t conversationHash);

// --- MFMessage(GndURL_Quillon) -----------------------------------------------

// The message URL of a stored message (library id and remote id); null
// when either is missing.
gnd::GndURLRef mf_externalReference(const mail::MFLibraryMessage& message);
// The conversation URL of a message's conversation; null for none.
gnd::GndURLRef mf_conversationReference(const mail::MFMailMessage& message);

} // namespace tessel::quillon
