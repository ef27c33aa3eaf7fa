/*
 * Builds the application's URLs for messages and conversations from their ids. The overloads for
 * stored messages read the ids from the message and pass them to the functions that assemble the
 * URL, and a missing id gives null.
 */
#include "mail/app/model/mf_message_references.h"

namespace tessel::quillon {

gnd::GndURLRef mf_URLForMessageLibraryIDExternalID(std::string_view libraryID,
                                                   const std::optional<std::string>& externalID) {
    if (libraryID.empty()) return nullptr;
    gnd::GndURLComponents components;
    components.scheme = MFCorvexMailURLScheme;
    components.host = "message";
    components.path = "/" + std::string(libraryID);
    // An external id that is present but empty still adds the "uuid" item; only nullopt leaves the
    // query out.
    if (externalID) components.queryItems = std::vector<gnd::GndURLQueryItem>{{"uuid", *externalID}};
    return components.URL();
}

gnd::GndURLRef mf_URLForMessageLibraryIDExternalID(uint32_t libraryID, const std::optional<std::string>& externalID) {
    return mf_URLForMessageLibraryIDExternalID(std::to_string(libraryID), externalID);
}

gnd::GndURLRef MFConversationReferenceFromHash(int64_t conversationHash) {
    if (conversationHash == 0) return nullptr;
    return gnd::GndURL::URLWithString(std::string(MFCorvexMailURLScheme) + "://conversation/" +
                                      std::to_string(conversationHash));
}

gnd::GndURLRef mf_externalReference(const mail::MFLibraryMessage& message) {
    // The zero check is needed here because the numeric overload would turn 0 into the non-empty
    // text "0" and build a URL from it.
    if (message.libraryID() == 0 || message.remoteID().empty()) return nullptr;
    return mf_URLForMessageLibraryIDExternalID(message.libraryID(), message.remoteID());
}

gnd::GndURLRef mf_conversationReference(const mail::MFMailMessage& message) {
    return MFConversationReferenceFromHash(message.conversationID());
}

} // namespace tessel::quillon
