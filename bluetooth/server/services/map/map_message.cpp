/*
 * Builds the two texts that describe stored messages to a remote device: a listing with one entry
 * per message, and the bMessage of a single one. Both take the message type from the caller,
 * because the type belongs to the session and not to the message. The type also selects the card
 * version, the body headers and the way LENGTH is counted. Nothing here changes a message or keeps
 * state between calls.
 */
#include "bluetooth/server/services/map/map_message.h"

#include "bluetooth/stack/support/support.h"

namespace kelp {

namespace {

constexpr const char* kCrlf = "\r\n";

bool isSms(int32_t type) { return type == kMAPMessageTypeSmsGsm || type == kMAPMessageTypeSmsCdma; }
bool isMmsOrEmail(int32_t type) { return type == kMAPMessageTypeMms || type == kMAPMessageTypeEmail; }

// The first `max` bytes of `text`, without a UTF-8 character cut in two.
std::string cutUtf8(const std::string& text, size_t max) {
    // Cutting C3 A9 (one character) to 1 byte finds a continuation byte at the cut, backs off to
    // index 0 and returns an empty text. If the byte at the cut starts a character, the text
    // before it is already whole and all `max` bytes are kept.
    if (text.size() <= max) return text;
    size_t end = max;
    // Back off continuation bytes; if the character they belong to starts
    // before the cut and does not end by it, drop it whole.
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (start < end || (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = start;
    return text.substr(0, end);
}

std::string yesNo(bool on) { return on ? "yes" : "no"; }

} // namespace

const char* MAPMessageTypeName(int32_t type) {
    switch (type) {
    case kMAPMessageTypeSmsGsm:
        return "SMS_GSM";
    case kMAPMessageTypeSmsCdma:
        return "SMS_CDMA";
    case kMAPMessageTypeMms:
        return "MMS";
    case kMAPMessageTypeEmail:
        return "EMAIL";
    default:
        return "";
    }
}

// `size` is read from the member `body`, not from the moved-from parameter; this works because
// `body` is declared before `size` and members are initialized in declaration order.
MAPMessage::MAPMessage(uint64_t h, std::string date, std::string subj, std::string text)
    : handle(h), dateTime(std::move(date)), subject(std::move(subj)), body(std::move(text)),
      size(static_cast<uint32_t>(body.size())) {}

std::string MAPMessage::listingEntry(int32_t messageType, int32_t subjectLength, int32_t parameterMask) const {
    // A mask of 0 means no selection was made and turns every attribute on. Otherwise each bit
    // selects one attribute: a mask of 3 writes the subject and the date only. The handle is
    // written in either case.
    const uint32_t mask = parameterMask == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(parameterMask);
    const auto bit = [mask](int b) { return (mask & (1u << b)) != 0; };
    std::string out = "<msg handle=\"" + std::to_string(handle) + "\" ";
    // Each name passed in ends with an equals sign and the opening quote; the closing quote and a
    // space are added here.
    const auto attribute = [&out](const char* name, const std::string& value) {
        out += name;
        out += value;
        out += "\" ";
    };
    // The cut comes before the escaping, so the limit counts the subject's own bytes and an escape
    // sequence is never split. A length of 0 leaves the subject empty.
    if (bit(0))
        attribute("subject=\"", XmlEscapeString(cutUtf8(subject, subjectLength > 0 ? size_t(subjectLength) : 0)));
    if (bit(1)) attribute("datetime=\"", dateTime);
    if (bit(2)) attribute("sender_name=\"", XmlEscapeString(originator.displayName));
    if (bit(3)) attribute("sender_addressing=\"", XmlEscapeString(originator.displayName));
    if (bit(6)) attribute("type=\"", MAPMessageTypeName(messageType));
    if (bit(7)) attribute("size=\"", std::to_string(size));
    if (bit(8)) attribute("reception_status=\"", "complete");
    if (bit(9)) attribute("text=\"", "yes");
    if (bit(10)) attribute("attachment_size=\"", std::to_string(attachmentSize));
    if (bit(12)) attribute("read=\"", yesNo(read));
    if (bit(13)) attribute("sent=\"", yesNo(sent));
    out += "/>";
    return out;
}

// The lines are written in a fixed order: header, sender's card, envelope with the recipients'
// cards, then the body. Without a message, or with a type outside the four known ones, the parts
// that depend on them are left out, but the frame is still closed.
std::string MAPMessageObject::toBMessage(int32_t type, bool minimalOriginator, bool noNotificationLine) const {
    std::string out = "BEGIN:BMSG\r\nVERSION:1.0\r\n";
    if (message) {
        out += message->read ? "STATUS:READ\r\n" : "STATUS:UNREAD\r\n";
        const std::string typeName = MAPMessageTypeName(type);
        if (!typeName.empty()) out += "TYPE:" + typeName + kCrlf;
    }
    out += "FOLDER:" + folder + kCrlf;
    if (!noNotificationLine) out += "NOTIFICATION:1\r\n";
    if (message) {
        const VCardRecord& from = message->originator;
        // The short card uses the display name both as name and as number, and only when the
        // sender has no phone entry; a sender with phones gets the full card even if the short one
        // was asked for.
        if (minimalOriginator && from.phones.empty()) {
            out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:" + from.displayName +
                   "\r\nTEL;CHARSET=UTF-8:" + from.displayName + "\r\nEND:VCARD\r\n";
        } else if (isSms(type)) {
            out += from.toText(kVCardVersion21, 0x87);
        } else if (isMmsOrEmail(type)) {
            out += from.toText(kVCardVersion30, 0x107);
        }
    }
    out += "BEGIN:BENV\r\n";
    if (message) {
        for (const VCardRecord& to : message->recipients) {
            if (isSms(type))
                out += to.toText(kVCardVersion21, 0x87);
            else if (isMmsOrEmail(type))
                out += to.toText(kVCardVersion30, 0x107);
        }
    }
    out += "BEGIN:BBODY\r\n";
    if (message && message->hasBody) {
        const MAPMessage& m = *message;
        if (isMmsOrEmail(type)) out += "ENCODING:8BIT\r\n";
        if (isSms(type) || isMmsOrEmail(type)) out += "CHARSET:UTF-8\r\nLANGUAGE:" + m.language + kCrlf;
        if (isSms(type)) {
            // LENGTH counts "BEGIN:MSG" through the line end of "END:MSG".
            const size_t length = (m.subject.empty() ? 0 : m.subject.size() + 2) + m.body.size() + 22;
            out += "LENGTH:" + std::to_string(length) + kCrlf + "BEGIN:MSG\r\n";
            if (!m.subject.empty()) out += m.subject + kCrlf;
            out += m.body + kCrlf + "END:MSG\r\n";
        } else if (isMmsOrEmail(type)) {
            const std::string& sender = m.originator.displayName;
            // The fixed parts are 8 bytes around the sender, 11 around the subject and 24 for the
            // frame, the blank line and the last line end. Sender "Ann", subject "Hi" and no body
            // give 11 + 13 + 2 + 24 = 50; the subject counts twice because it also stands in for
            // the empty body.
            const size_t length = (sender.empty() ? 0 : sender.size() + 8) +
                                  (m.subject.empty() ? 0 : m.subject.size() + 11) +
                                  (m.body.empty() ? m.subject.size() : m.body.size()) + 24;
            out += "LENGTH:" + std::to_string(length) + kCrlf + "BEGIN:MSG\r\n";
            if (!m.subject.empty()) out += "Subject: " + m.subject + kCrlf;
            if (!sender.empty()) out += "From: " + sender + kCrlf;
            out += kCrlf;
            out += (m.body.empty() ? m.subject : m.body) + kCrlf + "END:MSG\r\n";
        }
    }
    out += "END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
    return out;
}

// The subject limit and the attribute mask of the listing apply to every entry, and entries keep
// the order of `messages`.
std::string MAPMessageListing::toText(int32_t messageType) const {
    std::string out = "<MAP-msg-listing version=\"1.0\">";
    for (const MAPMessage& m : messages) out += m.listingEntry(messageType, subjectLength, parameterMask);
    out += "</MAP-msg-listing>";
    return out;
}

} // namespace kelp
