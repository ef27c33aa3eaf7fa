/*
 * Turns one phone-book record into the text of a vCard in version 2.1 or 3.0. The record's toText
 * walks the properties in a fixed order, lets the mask decide on the optional ones, and uses a
 * Writer that appends to the same string, so the order of calls is the order of lines. The writer
 * escapes components before joining them, then folds in 3.0 or uses quoted-printable in 2.1 where
 * the value needs it. Call-history records add their own line through appendProperties, just
 * before the card ends.
 */
#include "bluetooth/server/services/phonebook/vcard_record.h"

namespace kelp {

namespace {

constexpr const char* kCrLf = "\r\n";
// Octets of a 3.0 line before it is folded; of a 2.1 quoted-printable line
// before a soft break.
constexpr size_t kFoldAt = 75;

bool isUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// ---- 3.0 ------------------------------------------------------------------------

std::string escape30(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\n': out += "\\n"; break;
        case '\r':
            // A CR before an LF writes nothing, since the LF writes the break; a lone CR counts as
            // a break itself. So CRLF gives one escaped break and not two.
            if (i + 1 >= value.size() || value[i + 1] != '\n') out += "\\n";
            break;
        default: out += c;
        }
    }
    return out;
}

// Folds at 75 octets, never inside a UTF-8 sequence; continuation lines
// begin with a space.
void appendFolded(std::string& out, const std::string& line) {
    size_t start = 0;
    size_t room = kFoldAt;
    while (line.size() - start > room) {
        // The octet at `end` would open the next line, so the fold moves back while that is a
        // continuation octet. For FN:a and 30 euro signs it moves from 75 to 73. Stopping at start
        // + 1 keeps at least one octet in the piece, so the loop ends even on text that is not
        // UTF-8.
        size_t end = start + room;
        while (end > start + 1 && isUtf8Continuation(static_cast<unsigned char>(line[end]))) --end;
        out.append(line, start, end - start);
        out += kCrLf;
        out += ' ';
        start = end;
        room = kFoldAt - 1;
    }
    out.append(line, start, std::string::npos);
    out += kCrLf;
}

// ---- 2.1 ------------------------------------------------------------------------

std::string escape21(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == ';') out += '\\';
        out += c;
    }
    return out;
}

bool needsQuotedPrintable(const std::string& value) {
    // A raw line break inside the value would end the property, so control octets need the
    // encoding as much as those outside ASCII.
    for (unsigned char c : value)
        if (c >= 0x80 || c < 0x20 || c == 0x7F) return true;
    return false;
}

// The value quoted-printable with soft line breaks, `used` octets of the
// first line already taken by the name and parameters.
std::string quotedPrintable(const std::string& value, size_t used) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t column = used;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        std::string token;
        const bool last = i + 1 == value.size();
        // A space stays as it is unless it is the last octet; '=' is encoded because it begins an
        // escape.
        if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && !last)) token = char(c);
        else token = {'=', kHex[c >> 4], kHex[c & 15]};
        // The '=' of the soft break is not counted here, so a broken line has up to 76 octets. A
        // token moves whole to the next line, since =C3 cut in two could not be read.
        if (column + token.size() > kFoldAt) {
            out += "=\r\n";
            column = 0;
        }
        out += token;
        column += token.size();
    }
    return out;
}

// ---- Both -----------------------------------------------------------------------

class Writer {
public:
    // A version other than 2.1 is treated as 3.0. The string is held by reference and must outlive
    // the writer.
    Writer(std::string& out, int32_t version) : out_(out), v30_(version != kVCardVersion21) {}
    bool v30() const { return v30_; }

    // NAME[;params]:value, the components of a structured value joined by
    // ';' after each is escaped.
    void property(const std::string& name, const std::string& type, const std::vector<std::string>& components) {
        std::string head = name;
        if (!type.empty()) head += (v30_ ? ";TYPE=" : ";") + type;
        if (v30_) {
            std::string value;
            for (size_t i = 0; i < components.size(); ++i) {
                // Added after the escaping, so a ';' of the data stays apart from a separator:
                // O;Brien and Ann give O\;Brien;Ann.
                if (i) value += ';';
                value += escape30(components[i]);
            }
            appendFolded(out_, head + ":" + value);
            return;
        }
        std::string value;
        for (size_t i = 0; i < components.size(); ++i) {
            if (i) value += ';';
            value += escape21(components[i]);
        }
        // Decided on the joined value: one component outside ASCII encodes the whole property.
        if (needsQuotedPrintable(value)) {
            head += ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE";
            out_ += head + ":" + quotedPrintable(value, head.size() + 1) + kCrLf;
        } else {
            out_ += head + ":" + value + kCrLf;
        }
    }
    void property(const std::string& name, const std::string& value) { property(name, "", {value}); }

    void photo(const std::string& base64) {
        std::string type;
        // The type is read from the data's first characters: FF D8 FF, the start of a JPEG, is
        // /9j/ in base64. Data of another kind goes out without a type.
        if (base64.rfind("/9j/", 0) == 0) type = "JPEG";
        else if (base64.rfind("iVBORw0KGgo", 0) == 0) type = "PNG";
        else if (base64.rfind("R0lGOD", 0) == 0) type = "GIF";
        std::string head = v30_ ? "PHOTO;ENCODING=b" : "PHOTO;ENCODING=BASE64";
        if (!type.empty()) head += (v30_ ? ";TYPE=" : ";") + type;
        if (v30_) {
            appendFolded(out_, head + ":" + base64);
            return;
        }
        // 2.1: the data on indented lines after the name, ended by an
        // empty line.
        out_ += head + ":" + kCrLf;
        for (size_t i = 0; i < base64.size(); i += 72) out_ += " " + base64.substr(i, 72) + kCrLf;
        out_ += kCrLf;
    }

private:
    std::string& out_;
    bool v30_;
};

const char* telType(int32_t code) {
    switch (code) {
    case kVCardLabelMobile:
    case kVCardLabelKestrel: return "CELL";
    case kVCardLabelHome: return "HOME";
    case kVCardLabelWork: return "WORK";
    case kVCardLabelMain: return "PREF";
    case kVCardLabelFax: return "FAX";
    default: return "VOICE";
    }
}

const char* addressType(int32_t code) {
    switch (code) {
    case kVCardLabelHome: return "HOME";
    case kVCardLabelWork: return "WORK";
    // An empty type makes the writer leave the parameter out, giving ADR: alone.
    default: return "";
    }
}

} // namespace

std::string VCardBase64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        // One octet left, such as f (hex 66), gives the bits 011001 and 100000, so Z and g, then
        // two padding signs; two octets give three characters and one sign.
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string VCardRecord::toText(int32_t version, uint32_t mask, uint32_t flags) const {
    (void)flags;
    if (mask == 0) mask = kVCardPropertiesAll;
    std::string out = "BEGIN:VCARD\r\n";
    Writer w(out, version);
    out += w.v30() ? "VERSION:3.0\r\n" : "VERSION:2.1\r\n";
    if (w.v30() || (mask & kVCardPropertyFN)) w.property("FN", displayName);
    w.property("N", "", {familyName, givenName, middleName, namePrefix, nameSuffix});
    if (mask & kVCardPropertyN) {
        if (!phoneticGivenName.empty()) w.property("X-PHONETIC-FIRST-NAME", phoneticGivenName);
        if (!phoneticFamilyName.empty()) w.property("X-PHONETIC-LAST-NAME", phoneticFamilyName);
    }
    if ((mask & kVCardPropertyNickname) && w.v30() && !nickname.empty()) w.property("NICKNAME", nickname);
    if ((mask & kVCardPropertyPhoto) && !photo.empty()) w.photo(photo);
    if (mask & kVCardPropertyAdr)
        for (const VCardAddress& a : addresses)
            w.property("ADR", addressType(a.type), {"", "", a.street, a.city, a.state, a.postalCode, a.country});
    // A card has a TEL line whatever the mask, an empty one when the record holds no number.
    if (phones.empty()) out += "TEL:\r\n";
    for (const VCardPhone& p : phones) w.property("TEL", telType(p.type), {p.number});
    if (mask & kVCardPropertyEmail)
        for (const std::string& e : emails) w.property("EMAIL", "INTERNET", {e});
    if ((mask & kVCardPropertyTitle) && !jobTitle.empty()) w.property("TITLE", jobTitle);
    // A department alone still keeps the organisation's place, as in ORG:;Phones.
    if ((mask & kVCardPropertyOrg) && !(organisation.empty() && department.empty())) {
        if (department.empty()) w.property("ORG", "", {organisation});
        else w.property("ORG", "", {organisation, department});
    }
    if (mask & kVCardPropertyUrl)
        for (const std::string& u : urls) w.property("URL", u);
    appendProperties(out, version, mask);
    out += "END:VCARD\r\n";
    return out;
}

void VCardRecord::appendProperties(std::string&, int32_t, uint32_t) const {}

void CallHistoryVCardRecord::appendProperties(std::string& out, int32_t version, uint32_t mask) const {
    (void)version;
    (void)mask;
    // A call type other than received or missed is written as DIALED. The mask is not consulted,
    // so a history card carries this line even when few properties were asked for.
    const char* kind = callType == kCallTypeReceived ? "RECEIVED" : callType == kCallTypeMissed ? "MISSED" : "DIALED";
    out += std::string("X-IRMC-CALL-DATETIME;") + kind + ":" + callDate + kCrLf;
}

} // namespace kelp
