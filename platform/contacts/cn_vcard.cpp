/*
 * Reads vCard text in stages: the input as a whole is checked, physical lines are joined to
 * logical ones, each is split into name, parameters and raw value, and the properties that are
 * understood are written into the card being read. Values stay encoded until they are applied,
 * because the transfer encoding has to come off before backslash escapes can be interpreted. One
 * card is open at a time, and a failure anywhere discards the cards already finished.
 */
#include "platform/contacts/cn_vcard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace tessel::contacts {
namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast keeps bytes above 0x7F from reaching std::toupper as negative numbers, for which
    // its behaviour is undefined.
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

struct Property {
    std::string name;                                       // upper case, without its group
    std::vector<std::pair<std::string, std::string>> params; // names upper case
    std::string value;
    // A parameter written without a name is stored with an empty one and counts as TYPE, so both
    // "TYPE=work" and a bare "WORK" match. Only the stored side is converted, so callers must pass
    // `name` and `value` in upper case.
    bool hasParam(std::string_view name, std::string_view value) const {
        for (const auto& [n, v] : params) {
            if (n != name && !(name == "TYPE" && n.empty())) continue;
            // TYPE=work,pref lists several.
            size_t start = 0;
            // With "work,pref" the items are [0,4) and [5,9); then start becomes 10, past the size
            // of 9, and the loop ends. An empty value is still compared once, as an empty item.
            while (start <= v.size()) {
                size_t end = v.find(',', start);
                if (end == std::string::npos) end = v.size();
                if (upper(std::string_view(v).substr(start, end - start)) == value) return true;
                start = end + 1;
            }
        }
        return false;
    }
    // Gives the first parameter of that name, which must be in upper case. Bare parameters have no
    // name and are not found here.
    std::optional<std::string> param(std::string_view name) const {
        for (const auto& [n, v] : params)
            if (n == name) return v;
        return std::nullopt;
    }
};

// Lines of the data with folded lines joined; a quoted-printable value's
// soft line breaks ("=" at the end) join the next line too.
std::vector<std::string> unfold(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // When no newline is left this puts pos one past the size, which ends the loop.
        pos = end + 1;
        // Just the one leading blank marks the fold and is removed; further blanks belong to the
        // value. "aGVs" followed by " bG8=" gives "aGVsbG8=".
        if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.back().append(line.substr(1));
            continue;
        }
        // The encoding has to be named in the line because base64 padding ends in "=" as well, and
        // such a photo would otherwise swallow the property after it. The test looks at the line
        // as joined so far, so a value broken several times keeps growing.
        if (!lines.empty() && !lines.back().empty() && lines.back().back() == '=' &&
            upper(lines.back()).find("QUOTED-PRINTABLE") != std::string::npos) {
            // The "=" is the break mark and not data: "J=C3=" followed by "=BCrgen" becomes
            // "J=C3=BCrgen".
            lines.back().pop_back();
            lines.back().append(line);
            continue;
        }
        lines.emplace_back(line);
    }
    return lines;
}

// name[;param[=value]]*:value, with an optional "group." before the name.
// Parameter values may be quoted; a colon inside quotes is not the end.
std::optional<Property> parseLine(const std::string& line) {
    Property p;
    size_t i = 0;
    const size_t n = line.size();
    size_t nameEnd = 0;
    while (nameEnd < n && line[nameEnd] != ';' && line[nameEnd] != ':') ++nameEnd;
    if (nameEnd == n || nameEnd == 0) return std::nullopt;
    std::string_view name(line.data(), nameEnd);
    // "item1.EMAIL" is reduced to "EMAIL", so a grouped property is handled like a plain one.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    p.name = upper(name);
    i = nameEnd;
    // Each pass starts on a semicolon and stops at the next one, at the colon before the value, or
    // at the end of the line.
    while (i < n && line[i] == ';') {
        ++i;
        size_t start = i;
        while (i < n && line[i] != '=' && line[i] != ';' && line[i] != ':') ++i;
        std::string paramName = upper(std::string_view(line).substr(start, i - start));
        std::string value;
        if (i < n && line[i] == '=') {
            ++i;
            bool quoted = false;
            while (i < n) {
                const char c = line[i];
                // Quotes switch the state and are not stored. A quote that is never closed runs to
                // the end of the line, which the colon check after the loop then rejects.
                if (c == '"') quoted = !quoted;
                else if (!quoted && (c == ';' || c == ':')) break;
                else value += c;
                ++i;
            }
        } else {
            // vCard 2.1 spells TYPE=WORK as a bare WORK.
            value = paramName;
            // The empty name is what hasParam takes for TYPE: "TEL;WORK:" yields the pair of ""
            // and "WORK".
            paramName.clear();
        }
        p.params.emplace_back(std::move(paramName), std::move(value));
    }
    if (i >= n || line[i] != ':') return std::nullopt;
    p.value = line.substr(i + 1);
    return p;
}

std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        // Apart from the newline, an escaped character stands for itself: "\," gives "," and "\\"
        // gives one backslash.
        out += (c == 'n' || c == 'N') ? '\n' : c;
    }
    return out;
}

// Splits a structured value at unescaped semicolons.
std::vector<std::string> components(std::string_view v) {
    // Starting with one component means the result is never empty, which the ORG case relies on
    // when it takes front().
    std::vector<std::string> out(1);
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            // The backslash is kept while splitting and the character after it is copied unseen,
            // so "O\;Brien;Pat" splits into "O\;Brien" and "Pat".
            out.back() += v[i];
            out.back() += v[++i];
        } else if (v[i] == ';') {
            out.emplace_back();
        } else {
            out.back() += v[i];
        }
    }
    // Unescaping comes last; done before the split, an escaped semicolon would look like a
    // separator.
    for (auto& c : out) c = unescape(c);
    return out;
}

// Gives -1 for anything that is not a hexadecimal digit, which lets quotedPrintable test before it
// decodes.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quotedPrintable(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // Both digits must lie within the value and be valid; otherwise the "=" is copied as text.
        // "=C3" gives 12 * 16 + 3 = 195.
        if (v[i] == '=' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
            out += char(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Each character adds six bits to acc, and a byte is taken off the top whenever eight are waiting.
// For "aG" the digits 26 and 6 make 1670 in twelve bits; shifted right by four that is 104, the
// letter h. Bits left over at the end are dropped.
std::string base64(std::string_view v) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : v) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else continue; // padding, spaces
        // Old bits fall off the top of acc without harm, since at most twelve are ever waiting to
        // be read.
        acc = (acc << 6) | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The value with its transfer encoding taken off.
std::string decodedValue(const Property& p) {
    auto encoding = p.param("ENCODING");
    const std::string e = encoding ? upper(*encoding) : "";
    // A bare QUOTED-PRINTABLE has no ENCODING name and is found through TYPE instead.
    if (e == "QUOTED-PRINTABLE" || p.hasParam("TYPE", "QUOTED-PRINTABLE")) return quotedPrintable(p.value);
    if (e == "B" || e == "BASE64") return base64(p.value);
    return p.value;
}

// The order of this list decides, not the order in the card: "TYPE=cell,work" is labelled as Work.
// A property with none of these kinds gets kCNLabelOther.
std::string label(const Property& p) {
    for (const char* kind : {"HOME", "WORK", "CELL", "MAIN"})
        if (p.hasParam("TYPE", kind)) {
            std::string k = kind;
            for (size_t i = 1; i < k.size(); ++i) k[i] = char(std::tolower(static_cast<unsigned char>(k[i])));
            return "_$!<" + k + ">!$_";
        }
    return kCNLabelOther;
}

// A repeated N replaces the earlier one, while EMAIL and TEL add to their lists. FN is only put
// aside in `formattedName`, because an N may still follow; `hasName` tells the caller at the end
// of the card which to use.
void apply(CNContact& c, const Property& p, bool& hasName, std::string& formattedName) {
    if (p.name == "N") {
        auto parts = components(decodedValue(p));
        // N may carry fewer or more than five parts. "Lee;Kim" is filled up with three empty ones
        // so that the indexing below holds, and anything after the fifth is dropped.
        parts.resize(5);
        c.familyName = parts[0];
        c.givenName = parts[1];
        c.middleName = parts[2];
        c.namePrefix = parts[3];
        c.nameSuffix = parts[4];
        hasName = true;
    } else if (p.name == "FN") {
        formattedName = unescape(decodedValue(p));
    } else if (p.name == "EMAIL") {
        std::string v = unescape(decodedValue(p));
        if (v.size() > 7 && upper(std::string_view(v).substr(0, 7)) == "MAILTO:") v.erase(0, 7);
        if (!v.empty()) c.emailAddresses.push_back({label(p), v});
    } else if (p.name == "TEL") {
        std::string v = unescape(decodedValue(p));
        if (v.size() > 4 && upper(std::string_view(v).substr(0, 4)) == "TEL:") v.erase(0, 4);
        if (!v.empty()) c.phoneNumbers.push_back({label(p), v});
    } else if (p.name == "ORG") {
        // The first component is the organization itself; the units after it are not kept.
        c.organizationName = components(decodedValue(p)).front();
    } else if (p.name == "PHOTO") {
        // A picture is taken from an inline data URI or from a value with an ENCODING parameter.
        // Any other value, such as a web address, leaves imageData as it was.
        static constexpr std::string_view kDataURI = "data:";
        if (p.value.compare(0, kDataURI.size(), kDataURI) == 0) {
            // data:image/jpeg;base64,....
            const size_t comma = p.value.find(',');
            if (comma != std::string::npos && p.value.substr(0, comma).find(";base64") != std::string::npos)
                c.imageData = base64(std::string_view(p.value).substr(comma + 1));
        } else if (p.param("ENCODING")) {
            c.imageData = decodedValue(p);
        }
    }
}

} // namespace

std::vector<CNContactRef> CNContactVCardSerialization::contactsWithData(const uint8_t* data, size_t size,
                                                                        std::string* error) {
    // Returns an empty list whatever has been read so far, so a caller gets either all the cards
    // or none. `error` may be null.
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return std::vector<CNContactRef>{};
    };
    if (!data || size == 0) return fail("no vCard data");
    if (size > kCNVCardMaxSize) return fail("vCard data too large");
    if (std::memchr(data, 0, size)) return fail("vCard data holds a NUL");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A byte-order mark before the first card.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<CNContactRef> out;
    // Holds a value exactly while a card is open, between its BEGIN and its END.
    std::optional<CNContact> current;
    bool hasName = false;
    std::string formattedName;
    size_t properties = 0;
    for (const auto& line : unfold(text)) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto p = parseLine(line);
        if (!p) {
            if (current) continue; // a line that is not a property is skipped
            return fail("text outside a vCard");
        }
        if (p->name == "BEGIN" && upper(p->value) == "VCARD") {
            if (current) return fail("a vCard inside a vCard");
            // Checked when a card opens, so the card that reaches the limit is still read and the
            // next one fails at its first line.
            if (out.size() >= kCNVCardMaxCards) return fail("too many vCards");
            current.emplace();
            hasName = false;
            formattedName.clear();
            properties = 0;
            continue;
        }
        if (!current) return fail("text outside a vCard");
        // An END of anything else is not special and goes on to be counted and passed to apply
        // like other properties.
        if (p->name == "END" && upper(p->value) == "VCARD") {
            // N takes precedence wherever it stands in the card; the formatted name is split into
            // parts only when there was no N.
            if (!hasName && !formattedName.empty()) {
                auto parts = CNPersonNameComponentsFromString(formattedName);
                current->namePrefix = parts.namePrefix;
                current->givenName = parts.givenName;
                current->middleName = parts.middleName;
                current->familyName = parts.familyName;
                current->nameSuffix = parts.nameSuffix;
            }
            out.push_back(std::make_shared<CNContact>(std::move(*current)));
            // Moving from the contact leaves the optional engaged, so without the reset the next
            // BEGIN would count as nested.
            current.reset();
            continue;
        }
        // Properties that apply ignores count too; BEGIN and END of the card do not.
        if (++properties > kCNVCardMaxProperties) return fail("too many properties in a vCard");
        apply(*current, *p, hasName, formattedName);
    }
    if (current) return fail("a vCard without its end");
    if (out.empty()) return fail("no vCard in the data");
    return out;
}

} // namespace tessel::contacts
