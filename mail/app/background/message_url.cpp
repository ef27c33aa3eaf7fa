#include "mail/app/background/message_url.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "mail/app/model/mf_message_url.h"
#include "platform/log/log.h"

namespace tessel::quillon {
namespace {

const log::Logger& urlLog() {
    static const log::Logger logger("com.corvex.mail", "MessageURL");
    return logger;
}

// A library id: decimal digits only, 1 to 2^32-1 (library row ids).
std::optional<uint32_t> parseLibraryID(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (unsigned char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0 || value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// A conversation hash: a signed 64-bit decimal, not 0.
bool isConversationHash(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value != 0 && !text.empty() && text[0] != '+';
}

bool hasControlCharacter(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

mail::MFMessageCriterionRef criterionForLibraryIDExternalID(uint32_t libraryID,
                                                           const std::optional<std::string>& externalID) {
    auto byID = mail::MFMessageCriterion::criterionForLibraryID(std::to_string(libraryID));
    if (!externalID) return byID;
    auto byExternal = std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeExternalID,
                                                                 mail::kMFCriterionQualifierIsEqualTo, *externalID);
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria({byID, byExternal});
}

} // namespace

bool mf_isMessageURL(const gnd::GndURL& url) {
    auto host = url.host();
    return gnd::GndEqualsIgnoringASCIICase(url.scheme(), MFCorvexMailURLScheme) && host && gnd::GndEqualsIgnoringASCIICase(*host, "message");
}

bool _mf_getLibraryIDAndExternalUUID(const gnd::GndURL& url, uint32_t* libraryID,
                                     std::optional<std::string>* externalID) {
    auto components = url.pathComponents();
    // "/" and the id.
    if (components.size() != 2 || components[0] != "/") return false;
    auto id = parseLibraryID(components[1]);
    if (!id) return false;
    std::optional<std::string> uuid;
    for (const auto& item : url.queryItems()) {
        if (gnd::GndEqualsIgnoringASCIICase(item.name, "uuid") && item.value && !item.value->empty()) {
            uuid = item.value;
            break;
        }
    }
    if (libraryID) *libraryID = *id;
    if (externalID) *externalID = uuid;
    return true;
}

bool _mf_getOldLibraryIDAndExternalUUID(const gnd::GndURL& url, uint32_t* libraryID,
                                        std::optional<std::string>* externalID) {
    // The id text is the path, or "//" authority and path of a URL written
    // with slashes; a query or fragment is not part of it.
    std::string text = url.resourceSpecifier();
    if (text.rfind("//", 0) == 0) text.erase(0, 2);
    text = text.substr(0, text.find_first_of("?#"));
    size_t amp = text.find('&');
    auto idText = gnd::GndPercentDecode(std::string_view(text).substr(0, amp));
    if (!idText) return false;
    std::optional<std::string> uuid;
    if (amp != std::string::npos) {
        uuid = gnd::GndPercentDecode(std::string_view(text).substr(amp + 1));
        if (!uuid) return false;
        if (uuid->empty()) uuid.reset();
    }
    auto id = parseLibraryID(*idText);
    if (!id) return false;
    urlLog().error("Please move from using '%@' over to using 'x-corvex-mail://message/%@%@'", url.absoluteString(),
                   std::to_string(*id), uuid ? "?uuid=" + *uuid : std::string());
    if (libraryID) *libraryID = *id;
    if (externalID) *externalID = uuid;
    return true;
}

std::optional<std::string> mf_messageIDFromMessageSchemeURL(const gnd::GndURL& url) {
    auto messageID = MFMessageIDHeaderFromMessageURL(url.absoluteString());
    // A Message-ID never holds control characters; one that does is not a
    // message of ours.
    if (!messageID || hasControlCharacter(*messageID)) return std::nullopt;
    return messageID;
}

mail::MFMessageCriterionRef mf_messageCriterion(const gnd::GndURL& url) {
    const std::string& scheme = url.scheme();
    uint32_t libraryID = 0;
    std::optional<std::string> externalID;
    if (scheme == MFCorvexMailURLScheme) {
        auto host = url.host();
        if (!host || !gnd::GndEqualsIgnoringASCIICase(*host, "message")) return nullptr;
        if (!_mf_getLibraryIDAndExternalUUID(url, &libraryID, &externalID)) return nullptr;
        return criterionForLibraryIDExternalID(libraryID, externalID);
    }
    if (scheme == MFCorvexMessageURLScheme) {
        if (!_mf_getOldLibraryIDAndExternalUUID(url, &libraryID, &externalID)) return nullptr;
        return criterionForLibraryIDExternalID(libraryID, externalID);
    }
    if (scheme == MFMessageScheme) {
        auto messageID = mf_messageIDFromMessageSchemeURL(url);
        if (!messageID) return nullptr;
        return std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeHeader,
                                                          mail::kMFCriterionQualifierIsEqualTo, *messageID,
                                                          mail::H_MESSAGE_ID);
    }
    return nullptr;
}

mail::MFMessageCriterionRef mf_conversationCriterion(const gnd::GndURL& url) {
    if (url.scheme() != MFCorvexMailURLScheme) return nullptr;
    auto host = url.host();
    if (!host || !gnd::GndEqualsIgnoringASCIICase(*host, "conversation")) return nullptr;
    auto components = url.pathComponents();
    if (components.size() != 2) return nullptr;
    // One hash only: the criterion's expression is a list, and a URL must
    // not widen itself to other conversations.
    if (!isConversationHash(components[1])) return nullptr;
    return std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeConversationID,
                                                      mail::kMFCriterionQualifierIsEqualTo, components[1]);
}

gnd::GndURLRef mf_messageDetailsExternalReference(uint32_t libraryID, const std::optional<std::string>& externalID) {
    if (!externalID || externalID->empty()) return nullptr;
    return mf_URLForMessageLibraryIDExternalID(libraryID, externalID);
}

gnd::GndURLRef mf_messageDetailsConversationReference(int64_t conversationHash) {
    return MFConversationReferenceFromHash(conversationHash);
}

} // namespace tessel::quillon
