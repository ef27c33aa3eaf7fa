// List-unsubscribe offers: a mailing list's List-Unsubscribe header
// (RFC 2369) read into an offer, the message that unsubscribes by mail, and
// the record of offers the user accepted or ignored.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/object.h"

namespace tessel::compose {

// Larger header values are not read.
inline constexpr size_t kMFListUnsubscribeMaxHeaderBytes = 8192;
// Recipients one unsubscribe message may go to.
inline constexpr size_t kMFListUnsubscribeMaxRecipients = 4;

// The mailto URL of a List-Unsubscribe value: the first bracketed URL whose
// scheme is mailto and that names a recipient (RFC 2369 lets the client
// take the first it can use). Other schemes (http, https, anything else)
// are never used: unsubscribing is done by mail only. Nullopt when there is
// none, the value is too long or is not a list of bracketed URLs.
std::optional<std::string> MFListUnsubscribeMailtoURL(std::string_view headerValue);

// What the message said of its list.
struct MFListUnsubscribeHeaders {
    std::string listUnsubscribe; // the List-Unsubscribe value
    std::string listID;          // List-Id, may be empty
    std::string fromName;        // display name of From, may be empty
    std::string fromAddress;
    std::string recipient;       // the user's address the message came to
};

class MFListUnsubscribeSuggestion final : public prim::Object {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    // Null when the headers offer no way to unsubscribe by mail, or the
    // message names no recipient to send from.
    static prim::Ref<MFListUnsubscribeSuggestion> suggestionFromHeaders(const MFListUnsubscribeHeaders& headers);

    const std::vector<std::string>& unsubscribeRecipients() const { return to_; }
    const std::string& subject() const { return subject_; }
    const std::string& body() const { return body_; }
    const MFListUnsubscribeHeaders& headers() const { return headers_; }
    std::string description() const override;

private:
    MFListUnsubscribeSuggestion() = default;
    MFListUnsubscribeHeaders headers_;
    std::vector<std::string> to_;
    std::string subject_;
    std::string body_;
};

struct MFListUnsubscribeDelivery {
    std::vector<uint8_t> message; // RFC 5322 text
};

class MFListUnsubscribeMessageGenerator {
public:
    // The list as the user knows it: From's name, else its address, else
    // the List-Id.
    static std::string senderForSuggestion(const MFListUnsubscribeSuggestion& suggestion);
    // The unsubscribe message, from the user's address to the list's
    // unsubscribe address, with the subject and body the URL gave ("unsubscribe"
    // when it gave none). Every header value is one line.
    static MFListUnsubscribeDelivery deliveryForSuggestion(const MFListUnsubscribeSuggestion& suggestion);
};

// Offers the user settled, so they are not offered again (kept by the
// process).
class MFListUnsubscribeDetector {
public:
    void acceptSuggestion(const prim::Ref<MFListUnsubscribeSuggestion>& suggestion);
    void ignoreSuggestion(const prim::Ref<MFListUnsubscribeSuggestion>& suggestion);

    struct Record {
        bool accepted;
        prim::Ref<MFListUnsubscribeSuggestion> suggestion;
    };
    static std::vector<Record> records();
    // Whether the user settled an offer of the same list to the same
    // address (the same unsubscribe recipients and user recipient).
    static bool wasSettled(const MFListUnsubscribeSuggestion& suggestion);
    // Forgets every settled offer, so each may be offered again.
    void removeAllPersistedSuggestions();
    static void resetForTesting();
};

} // namespace tessel::compose
