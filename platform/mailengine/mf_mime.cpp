#include "platform/mailengine/mf_mime.h"

#include <gmime/gmime.h>

#include "platform/mailengine/mf_utf8_runs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace tessel::mail {
namespace {

void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// GLib strings that we own.
std::string takeString(char* s) {
    if (!s) return {};
    std::string r(s);
    g_free(s);
    return r;
}

std::string cut(std::string s) {
    if (s.size() <= kMFMimeMaxHeaderValue) return s;
    size_t n = kMFMimeMaxHeaderValue;
    // Cut on a UTF-8 character boundary.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

// As GLib reads UTF-8: no NUL byte, every sequence valid.
bool isValidUTF8(const char* data, size_t size) {
    return detail::MFValidUTF8ByRuns(reinterpret_cast<const uint8_t*>(data), size, false,
                                     [](const uint8_t* run, size_t n) {
                                         return g_utf8_validate(reinterpret_cast<const char*>(run),
                                                                static_cast<gssize>(n), nullptr) != 0;
                                     });
}

// The text with the bytes that are not valid UTF-8 replaced; nothing when
// it is valid already (so that callers keep what they hold).
std::optional<std::string> repairedUTF8(const char* data, size_t size) {
    if (isValidUTF8(data, size)) return std::nullopt;
    return takeString(g_utf8_make_valid(data, static_cast<gssize>(size)));
}

// Replaces bytes that are not valid UTF-8, so that callers can show any text.
std::string validUTF8(std::string s) {
    if (auto repaired = repairedUTF8(s.data(), s.size())) return std::move(*repaired);
    return s;
}

// Past the quoted string or comment that opens at `i` (comments nest; a
// backslash quotes the next character); the end of `s` when it is not closed.
size_t skipQuotedOrComment(std::string_view s, size_t i) {
    const bool quoted = s[i] == '"';
    int depth = 0;
    for (size_t j = i + (quoted ? 1 : 0); j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (quoted) {
            if (s[j] == '"') return j + 1;
        } else if (s[j] == '(') {
            ++depth;
        } else if (s[j] == ')' && --depth == 0) {
            return j + 1;
        }
    }
    return s.size();
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past white space and comments from `i`.
size_t skipCFWS(std::string_view s, size_t i) {
    while (i < s.size() && (isSpace(s[i]) || s[i] == '('))
        i = s[i] == '(' ? skipQuotedOrComment(s, i) : i + 1;
    return i;
}

// RFC 2045 token characters: printable ASCII but space and tspecials.
bool isTokenChar(char c) { return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?=", c); }

size_t skipToken(std::string_view s, size_t i) {
    while (i < s.size() && isTokenChar(s[i])) ++i;
    return i;
}

// Whether a Content-Type value begins with a media type, type "/" subtype.
bool hasMediaType(std::string_view value) {
    size_t i = skipCFWS(value, 0);
    size_t end = skipToken(value, i);
    if (end == i) return false;
    i = skipCFWS(value, end);
    if (i >= value.size() || value[i] != '/') return false;
    i = skipCFWS(value, i + 1);
    return skipToken(value, i) > i;
}

// GMime drops a mailbox whose address is empty, as in `MAILER DAEMON <>` (the
// null reverse path of bounces), and with it the only name the sender gave.
// Such an address is handed to GMime as this reserved one (no one can have a
// name under .invalid) and read back as the empty address.
constexpr std::string_view kNullPathStandIn = "null-reverse-path@null.invalid";

// The address list with each empty angle address outside quoted strings and
// comments replaced by the stand-in; nothing when it has none.
std::optional<std::string> withNullPathStandIns(std::string_view value) {
    std::optional<std::string> out;
    size_t copied = 0; // of `value`, into `out`
    for (size_t i = 0; i < value.size();) {
        if (value[i] == '"' || value[i] == '(') {
            i = skipQuotedOrComment(value, i);
        } else if (value[i] == '<') {
            size_t j = i + 1;
            while (j < value.size() && isSpace(value[j])) ++j;
            if (j < value.size() && value[j] == '>') {
                if (!out) out.emplace();
                out->append(value.substr(copied, i - copied)).append("<").append(kNullPathStandIn).append(">");
                copied = j + 1;
            }
            i = j;
        } else {
            ++i;
        }
    }
    if (out) out->append(value.substr(copied));
    return out;
}

// The white-space-separated token at `i` as a base64 encoded word,
// `=?charset?B?payload?=`: its charset (with any language tag), payload and
// the position past it. Only whole tokens are taken, so that a scan of a
// value reads each byte a bounded number of times.
struct Base64Word {
    std::string_view charset, payload;
};

size_t tokenEnd(std::string_view s, size_t i) {
    while (i < s.size() && !isSpace(s[i])) ++i;
    return i;
}

std::optional<Base64Word> base64Word(std::string_view token) {
    if (token.size() < 8 || token.substr(0, 2) != "=?" || token.substr(token.size() - 2) != "?=") return std::nullopt;
    std::string_view inner = token.substr(2, token.size() - 4);
    size_t q = inner.find('?');
    if (q == 0 || q == std::string_view::npos || q + 2 >= inner.size() || (inner[q + 1] != 'b' && inner[q + 1] != 'B') ||
        inner[q + 2] != '?')
        return std::nullopt;
    Base64Word w{inner.substr(0, q), inner.substr(q + 3)};
    if (w.payload.find('?') != std::string_view::npos) return std::nullopt;
    return w;
}

// Base64 that goes on across encoded words: bits left over at the end of a
// word (a sender that split a quantum) carry into the next, and padding ends
// a quantum, so that decoding resumes after it.
class Base64Run {
public:
    void add(std::string_view payload) {
        for (char c : payload) {
            if (c == '=') {
                bits_ = 0;
                continue;
            }
            const char* at = std::strchr(kAlphabet, c);
            if (!at || !c) continue;
            acc_ = (acc_ << 6) | static_cast<uint32_t>(at - kAlphabet);
            bits_ += 6;
            if (bits_ >= 8) {
                bits_ -= 8;
                bytes_.push_back(static_cast<char>((acc_ >> bits_) & 0xFF));
            }
        }
    }
    const std::string& bytes() const { return bytes_; }

private:
    static constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// GMime joins the payloads of adjacent base64 words of one charset and
// decodes them as one stream, which stops at the first word's padding: the
// rest of the text was lost. Such a run is handed to it as one word of the
// same bytes; nothing when the value has none.
std::optional<std::string> withBase64RunsJoined(std::string_view value) {
    std::optional<std::string> out;
    size_t copied = 0; // of `value`, into `out`
    auto skipSpace = [&](size_t i) {
        while (i < value.size() && isSpace(value[i])) ++i;
        return i;
    };
    for (size_t i = skipSpace(0); i < value.size();) {
        size_t end = tokenEnd(value, i);
        auto first = base64Word(value.substr(i, end - i));
        if (first) {
            Base64Run run;
            run.add(first->payload);
            size_t words = 1;
            for (;;) {
                size_t j = skipSpace(end);
                size_t nextEnd = tokenEnd(value, j);
                auto next = base64Word(value.substr(j, nextEnd - j));
                if (!next || next->charset.size() != first->charset.size() ||
                    g_ascii_strncasecmp(next->charset.data(), first->charset.data(), first->charset.size()) != 0)
                    break;
                run.add(next->payload);
                end = nextEnd;
                ++words;
            }
            if (words > 1) {
                if (!out) out.emplace();
                std::string encoded = takeString(
                    g_base64_encode(reinterpret_cast<const guchar*>(run.bytes().data()), run.bytes().size()));
                out->append(value.substr(copied, i - copied))
                    .append("=?")
                    .append(first->charset)
                    .append("?B?")
                    .append(encoded)
                    .append("?=");
                copied = end;
            }
        }
        i = skipSpace(end);
    }
    if (out) out->append(value.substr(copied));
    return out;
}

// GMime has decoded the values it keeps: a header with such a run is read
// again from its raw value, unfolded. Nothing for a header without one.
std::optional<std::string> joinedHeader(GMimeHeader* header) {
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    auto joined = raw ? withBase64RunsJoined(raw) : std::nullopt;
    if (!joined) return std::nullopt;
    return takeString(g_mime_utils_header_unfold(joined->c_str()));
}

std::optional<std::string> joinedHeader(GMimeMessage* message, const char* name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
    return joinedHeader(list ? g_mime_header_list_get_header(list, name) : nullptr);
}

std::vector<MFMimeAddress> addresses(InternetAddressList* list, int depth = 0) {
    std::vector<MFMimeAddress> out;
    if (!list || depth > 4) return out;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n && out.size() < kMFMimeMaxHeaders; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (!a) continue;
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            const char* name = internet_address_get_name(a);
            MFMimeAddress m{cut(validUTF8(name ? name : "")), lower(cut(validUTF8(addr ? addr : "")))};
            if (m.address == kNullPathStandIn) {
                // A bare `<>` has nothing to show.
                if (m.displayName.empty()) continue;
                m.address.clear();
            }
            out.push_back(std::move(m));
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            auto members = addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), depth + 1);
            out.insert(out.end(), members.begin(), members.end());
        }
    }
    return out;
}

// The addresses of a header of the message, with the named null addresses
// that GMime's own list leaves out.
std::vector<MFMimeAddress> addressHeader(GMimeMessage* message, const char* name, InternetAddressList* parsed,
                                         GMimeParserOptions* options) {
    auto joined = joinedHeader(message, name);
    const char* raw = joined ? joined->c_str() : g_mime_object_get_header(GMIME_OBJECT(message), name);
    auto standIns = raw ? withNullPathStandIns(raw) : std::nullopt;
    if (!standIns && !joined) return addresses(parsed);
    InternetAddressList* list = internet_address_list_parse(options, standIns ? standIns->c_str() : joined->c_str());
    auto out = addresses(list);
    if (list) g_object_unref(list);
    return out;
}

// GMime takes a line that cannot be a header field (no colon, not a
// continuation) for a broken header and drops it, with every line after it
// up to a blank one: a body written right after the headers, a message
// without headers or a part without them would show nothing. Receivers are
// to read such a line as the first of the body.
void noteInvalidHeaderLine(gint64 offset, GMimeParserWarning warning, const gchar*, gpointer lines) {
    if (warning == GMIME_CRIT_INVALID_HEADER_NAME && offset >= 0)
        static_cast<std::vector<size_t>*>(lines)->push_back(static_cast<size_t>(offset));
}

// Each repair reads the message again; a message with more header sections
// to mend keeps the rest as GMime reads them.
constexpr size_t kMaxHeaderRepairs = 32;

// `invalidLines` gets where GMime met header lines it could not read.
GMimeMessage* constructMessage(std::string_view bytes, GMimeParserOptions* options, std::vector<size_t>& invalidLines) {
    invalidLines.clear();
    g_mime_parser_options_set_warning_callback(options, noteInvalidHeaderLine, &invalidLines);
    // The buffer stays ours: the memory stream only reads it.
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, options);
    g_object_unref(parser);
    g_object_unref(stream);
    g_mime_parser_options_set_warning_callback(options, nullptr, nullptr);
    return message;
}

// Where a blank line is missing before the body, looking from each line
// GMime could not read as a header (it points at the line or at the start
// of its section): the first line after it that cannot be a header field.
// Only the first one, since what follows may read differently once it is
// mended.
std::optional<size_t> bodyStartAfterInvalidHeaderLines(std::string_view s, std::vector<size_t> offsets) {
    std::sort(offsets.begin(), offsets.end());
    size_t scanned = 0; // sections up to here have been looked at
    for (size_t from : offsets) {
        if (from >= s.size() || from < scanned) continue;
        while (from > 0 && s[from - 1] != '\n') --from;
        size_t line = from;
        while (line < s.size()) {
            size_t end = std::min(s.find('\n', line), s.size());
            std::string_view text = s.substr(line, end - line);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            if (text.empty()) break; // the section ends as it should
            if (text[0] != ' ' && text[0] != '\t' && text.find(':') == std::string_view::npos) return line;
            line = end + 1;
        }
        scanned = line;
    }
    return std::nullopt;
}

// The line break the message uses where one is put in at `at`.
std::string_view lineBreakAt(std::string_view s, size_t at) {
    size_t end = at > 0 ? at - 1 : s.find('\n');
    return end != std::string_view::npos && end > 0 && s[end - 1] == '\r' ? "\r\n" : "\n";
}

// What a memory stream holds; as text, made valid UTF-8.
std::vector<uint8_t> memoryStreamBytes(GMimeStream* mem, bool text = false) {
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    if (!bytes || !bytes->len) return {};
    const char* data = reinterpret_cast<const char*>(bytes->data);
    if (text) {
        if (auto repaired = repairedUTF8(data, bytes->len))
            return std::vector<uint8_t>(repaired->begin(), repaired->end());
    }
    return std::vector<uint8_t>(bytes->data, bytes->data + bytes->len);
}

std::vector<uint8_t> decodedContent(GMimePart* part, bool text, const char* charset) {
    std::vector<uint8_t> out;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return out;
    GMimeStream* mem = g_mime_stream_mem_new();
    GMimeStream* target = mem;
    GMimeStream* filtered = nullptr;
    if (text && charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0) {
        // An unknown charset gives no filter: the bytes are kept and made
        // valid UTF-8 below.
        GMimeFilter* f = g_mime_filter_charset_new(charset, "UTF-8");
        if (f) {
            filtered = g_mime_stream_filter_new(mem);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), f);
            g_object_unref(f);
            target = filtered;
        }
    }
    g_mime_data_wrapper_write_to_stream(content, target);
    g_mime_stream_flush(target);
    out = memoryStreamBytes(mem, text);
    if (filtered) g_object_unref(filtered);
    g_object_unref(mem);
    return out;
}

// An attached message as it stands in the message holding it, its line
// ends as `format` says (those of the holding message).
std::vector<uint8_t> attachedMessageBytes(GMimeMessage* inner, GMimeFormatOptions* format) {
    std::vector<uint8_t> out;
    GMimeStream* mem = g_mime_stream_mem_new();
    if (g_mime_object_write_to_stream(GMIME_OBJECT(inner), format, mem) > 0) {
        g_mime_stream_flush(mem);
        out = memoryStreamBytes(mem);
    }
    g_object_unref(mem);
    return out;
}

void readPart(GMimeObject* object, MFMimePart& out, int depth, bool& hasAttachments, GMimeFormatOptions* format) {
    if (!object) return;
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    if (ct) {
        out.contentType = lower(validUTF8(takeString(g_mime_content_type_get_mime_type(ct))));
        GMimeParamList* params = g_mime_content_type_get_parameters(ct);
        int n = params ? g_mime_param_list_length(params) : 0;
        for (int i = 0; i < n && i < static_cast<int>(kMFMimeMaxHeaders); ++i) {
            GMimeParam* p = g_mime_param_list_get_parameter_at(params, i);
            const char* name = g_mime_param_get_name(p);
            const char* value = g_mime_param_get_value(p);
            if (name) out.parameters.emplace(lower(name), cut(validUTF8(value ? value : "")));
        }
    }
    if (out.contentType.empty()) out.contentType = "text/plain";
    // A Content-Type that names no type/subtype is read as the default,
    // text/plain in US-ASCII, so that its text shows (GMime makes it
    // application/octet-stream).
    const char* declared = g_mime_object_get_header(object, "Content-Type");
    if (declared && GMIME_IS_PART(object) && !hasMediaType(declared)) {
        out.contentType = "text/plain";
        out.parameters = {{"charset", "us-ascii"}};
    }
    GMimeContentDisposition* cd = g_mime_object_get_content_disposition(object);
    if (cd) {
        const char* d = g_mime_content_disposition_get_disposition(cd);
        out.disposition = lower(validUTF8(d ? d : ""));
    }
    const char* cid = g_mime_object_get_content_id(object);
    if (cid) out.contentID = cut(validUTF8(cid));

    if (depth >= kMFMimeMaxDepth) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) {
            out.subparts.emplace_back();
            readPart(g_mime_multipart_get_part(mp, i), out.subparts.back(), depth + 1, hasAttachments, format);
        }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) {
            // Its bytes are what fetching the attachment gives: the message
            // it carries, whole.
            out.body = attachedMessageBytes(inner, format);
            out.subparts.emplace_back();
            readPart(g_mime_message_get_mime_part(inner), out.subparts.back(), depth + 1, hasAttachments, format);
        }
        hasAttachments = true;
    } else if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        const char* fn = g_mime_part_get_filename(part);
        if (fn) out.filename = cut(validUTF8(fn));
        out.transferEncoding = lower(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part))
                                         ? g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part))
                                         : "");
        auto charset = out.parameters.find("charset");
        out.body = decodedContent(part, out.isText(), charset == out.parameters.end() ? nullptr : charset->second.c_str());
        if (out.isAttachment()) hasAttachments = true;
    }
}

void collectReferences(GMimeParserOptions* options, const char* text, std::vector<std::string>& out) {
    if (!text) return;
    GMimeReferences* refs = g_mime_references_parse(options, text);
    if (!refs) return;
    int n = g_mime_references_length(refs);
    for (int i = 0; i < n && out.size() < kMFMimeMaxHeaders; ++i) {
        const char* id = g_mime_references_get_message_id(refs, i);
        if (!id || !*id) continue;
        std::string s = "<" + cut(validUTF8(id)) + ">";
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    g_mime_references_free(refs);
}

const MFMimePart* findText(const MFMimePart& part, const char* type) {
    if (part.contentType == type && !part.isAttachment()) return &part;
    for (const auto& sub : part.subparts)
        if (auto* f = findText(sub, type)) return f;
    return nullptr;
}

} // namespace

bool MFMimePart::isAttachment() const {
    if (!subparts.empty() || contentType.rfind("multipart/", 0) == 0) return false;
    if (disposition == "attachment") return true;
    return !filename.empty() && !isText();
}

std::string MFMimeMessage::textBody() const {
    const MFMimePart* p = findText(body, "text/plain");
    if (!p) p = findText(body, "text/html");
    return p ? std::string(p->body.begin(), p->body.end()) : std::string();
}

std::optional<std::string> MFMimeMessage::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

MFMimeMessage MFParseMimeMessage(const uint8_t* data, size_t size) {
    MFMimeMessage out;
    out.body.contentType = "text/plain";
    if (!data || size == 0) return out;
    initGMime();

    GMimeParserOptions* options = g_mime_parser_options_new();
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<size_t> invalidLines;
    GMimeMessage* message = constructMessage(bytes, options, invalidLines);
    // A header section that runs into its body is given its blank line and
    // the message read again; the stored bytes stay as they came.
    std::string repaired;
    for (size_t pass = 0; pass < kMaxHeaderRepairs && !invalidLines.empty(); ++pass) {
        // GMime reads no message at all when its first line is a header it
        // cannot read: then it has no header section.
        std::optional<size_t> at;
        if (!message && std::find(invalidLines.begin(), invalidLines.end(), 0) != invalidLines.end())
            at = 0;
        else
            at = bodyStartAfterInvalidHeaderLines(bytes, invalidLines);
        if (!at) break;
        if (bytes.data() != repaired.data()) repaired.assign(bytes);
        repaired.insert(*at, lineBreakAt(repaired, *at));
        bytes = repaired;
        if (message) g_object_unref(message);
        message = constructMessage(bytes, options, invalidLines);
    }
    if (!message) {
        g_mime_parser_options_free(options);
        return out;
    }

    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
    int count = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count && out.headers.size() < kMFMimeMaxHeaders; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* name = g_mime_header_get_name(h);
        const char* value = g_mime_header_get_value(h);
        if (!name) continue;
        auto joined = joinedHeader(h);
        if (joined) value = joined->c_str();
        std::string decoded = value ? takeString(g_mime_utils_header_decode_text(options, value)) : std::string();
        out.headers.emplace(lower(cut(validUTF8(name))), cut(validUTF8(std::move(decoded))));
    }

    if (auto joinedSubject = joinedHeader(message, "Subject"))
        out.subject = cut(validUTF8(takeString(g_mime_utils_header_decode_text(options, joinedSubject->c_str()))));
    else if (const char* subject = g_mime_message_get_subject(message))
        out.subject = cut(validUTF8(subject));
    const char* mid = g_mime_message_get_message_id(message);
    if (mid && *mid) out.messageID = "<" + cut(validUTF8(mid)) + ">";

    GDateTime* date = g_mime_message_get_date(message);
    if (date) out.date = g_date_time_to_unix(date);

    out.from = addressHeader(message, "From", g_mime_message_get_from(message), options);
    out.to = addressHeader(message, "To", g_mime_message_get_to(message), options);
    out.cc = addressHeader(message, "Cc", g_mime_message_get_cc(message), options);
    out.replyTo = addressHeader(message, "Reply-To", g_mime_message_get_reply_to(message), options);
    out.bcc = addressHeader(message, "Bcc", g_mime_message_get_bcc(message), options);

    collectReferences(options, g_mime_object_get_header(GMIME_OBJECT(message), "References"), out.references);
    collectReferences(options, g_mime_object_get_header(GMIME_OBJECT(message), "In-Reply-To"), out.references);

    GMimeFormatOptions* format = g_mime_format_options_new();
    if (bytes.find("\r\n") != std::string_view::npos)
        g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    readPart(g_mime_message_get_mime_part(message), out.body, 0, out.hasAttachments, format);
    g_mime_format_options_free(format);

    g_object_unref(message);
    g_mime_parser_options_free(options);
    return out;
}

// ---- Writing: header fields and bodies as they go out ----

namespace {

GMimeFormatOptions* crlfFormat() {
    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    return format;
}

// GMime folds some values with bare LF: every line end becomes CRLF, and
// the field ends with one.
std::string crlfField(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

} // namespace

std::string MFEncodedAddressField(std::string_view field, const std::vector<MFMimeAddress>& addresses) {
    initGMime();
    InternetAddressList* list = internet_address_list_new();
    for (const auto& a : addresses) {
        const std::string name = validUTF8(a.displayName), address = validUTF8(a.address);
        InternetAddress* mailbox = internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), address.c_str());
        internet_address_set_charset(mailbox, "UTF-8");
        internet_address_list_add(list, mailbox);
        g_object_unref(mailbox);
    }
    GMimeFormatOptions* format = crlfFormat();
    GString* text = g_string_new(nullptr);
    g_string_append_len(text, field.data(), gssize(field.size()));
    g_string_append(text, ": ");
    internet_address_list_encode(list, format, text);
    std::string out = crlfField(std::string_view(text->str, text->len));
    g_string_free(text, TRUE);
    g_mime_format_options_free(format);
    g_object_unref(list);
    return out;
}

std::string MFEncodedTextField(std::string_view field, std::string_view text) {
    initGMime();
    const std::string value = validUTF8(std::string(text));
    GMimeFormatOptions* format = crlfFormat();
    const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    if (ascii) {
        const std::string line = std::string(field) + ": " + value;
        out = crlfField(takeString(g_mime_utils_unstructured_header_fold(nullptr, format, line.c_str())));
    } else {
        // Encoded words of whole characters, one a line. Each but the last
        // holds a multiple of three bytes where such a cut exists, so that
        // its base64 has no padding: readers that join adjacent words
        // before decoding (GMime among them) stop at padding.
        // A line of at most 78: the field's name, or the folding space,
        // and "=?UTF-8?B?" "?=" around the base64 (4 characters for 3 bytes).
        out = std::string(field) + ":";
        size_t at = 0;
        while (at < value.size()) {
            const size_t lead = at == 0 ? out.size() + 1 : 1;
            // An encoded word has at most 75 characters: 45 bytes.
            const size_t kMaxBytes = lead + 12 < 78 ? std::clamp<size_t>((78 - lead - 12) / 4 * 3, 6, 45) : 6;
            size_t lastCut = at, lastWhole = at;
            for (size_t i = at; i < value.size() && i - at <= kMaxBytes;) {
                size_t n = 1;
                while (i + n < value.size() && (static_cast<unsigned char>(value[i + n]) & 0xC0) == 0x80) ++n;
                if (i + n - at > kMaxBytes) break;
                i += n;
                lastCut = i;
                if ((i - at) % 3 == 0) lastWhole = i;
            }
            const size_t end = lastCut == value.size() || lastWhole == at ? lastCut : lastWhole;
            out += " =?UTF-8?B?" +
                   takeString(g_base64_encode(reinterpret_cast<const guchar*>(value.data() + at), end - at)) + "?=";
            if (end < value.size()) out += "\r\n";
            at = end;
        }
        out += "\r\n";
    }
    g_mime_format_options_free(format);
    return out;
}

std::string MFEncodedParameterField(std::string_view field, std::string_view value, std::string_view parameter,
                                    std::string_view parameterValue, bool rfc2231) {
    initGMime();
    GMimeFormatOptions* format = crlfFormat();
    g_mime_format_options_set_param_encoding_method(format, rfc2231 ? GMIME_PARAM_ENCODING_METHOD_RFC2231
                                                                    : GMIME_PARAM_ENCODING_METHOD_RFC2047);
    GMimeParamList* params = g_mime_param_list_new();
    const std::string name(parameter), v = validUTF8(std::string(parameterValue));
    g_mime_param_list_set_parameter(params, name.c_str(), v.c_str());
    GString* text = g_string_new(nullptr);
    g_string_append_len(text, field.data(), gssize(field.size()));
    g_string_append(text, ": ");
    g_string_append_len(text, value.data(), gssize(value.size()));
    g_mime_param_list_encode(params, format, TRUE, text);
    std::string out = crlfField(std::string_view(text->str, text->len));
    g_string_free(text, TRUE);
    g_object_unref(params);
    g_mime_format_options_free(format);
    return out;
}

std::string MFQuotedPrintable(std::string_view text) {
    initGMime();
    // The encoder breaks lines at LF: CR LF pairs are given to it as LF.
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    GMimeEncoding state;
    g_mime_encoding_init_encode(&state, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    std::string out(g_mime_encoding_outlen(&state, lf.size()) + 16, '\0');
    size_t n = g_mime_encoding_flush(&state, lf.data(), lf.size(), out.data());
    out.resize(n);
    return crlfField(out);
}

} // namespace tessel::mail
