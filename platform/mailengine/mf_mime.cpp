#include "platform/mailengine/mf_mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <mutex>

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

// Replaces bytes that are not valid UTF-8, so that callers can show any text.
std::string validUTF8(std::string s) {
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
    return takeString(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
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
            out.push_back({cut(validUTF8(name ? name : "")), lower(cut(validUTF8(addr ? addr : "")))});
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            auto members = addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), depth + 1);
            out.insert(out.end(), members.begin(), members.end());
        }
    }
    return out;
}

std::vector<uint8_t> decodedContent(GMimePart* part) {
    std::vector<uint8_t> out;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return out;
    GMimeStream* mem = g_mime_stream_mem_new();
    GMimeStream* target = mem;
    GMimeStream* filtered = nullptr;
    GMimeContentType* ct = g_mime_object_get_content_type(GMIME_OBJECT(part));
    const char* charset = ct ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
    bool text = ct && g_mime_content_type_is_type(ct, "text", "*");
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
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    if (bytes && bytes->len) out.assign(bytes->data, bytes->data + bytes->len);
    if (filtered) g_object_unref(filtered);
    g_object_unref(mem);
    if (text) {
        std::string s(out.begin(), out.end());
        s = validUTF8(std::move(s));
        out.assign(s.begin(), s.end());
    }
    return out;
}

void readPart(GMimeObject* object, MFMimePart& out, int depth, bool& hasAttachments) {
    if (!object) return;
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    if (ct) {
        out.contentType = lower(takeString(g_mime_content_type_get_mime_type(ct)));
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
    GMimeContentDisposition* cd = g_mime_object_get_content_disposition(object);
    if (cd) {
        const char* d = g_mime_content_disposition_get_disposition(cd);
        out.disposition = lower(d ? d : "");
    }
    const char* cid = g_mime_object_get_content_id(object);
    if (cid) out.contentID = cut(validUTF8(cid));

    if (depth >= kMFMimeMaxDepth) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) {
            out.subparts.emplace_back();
            readPart(g_mime_multipart_get_part(mp, i), out.subparts.back(), depth + 1, hasAttachments);
        }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) {
            out.subparts.emplace_back();
            readPart(g_mime_message_get_mime_part(inner), out.subparts.back(), depth + 1, hasAttachments);
        }
        hasAttachments = true;
    } else if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        const char* fn = g_mime_part_get_filename(part);
        if (fn) out.filename = cut(validUTF8(fn));
        out.transferEncoding = lower(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part))
                                         ? g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part))
                                         : "");
        out.body = decodedContent(part);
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

    // The buffer stays ours: the memory stream only reads it.
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(data), size);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeParserOptions* options = g_mime_parser_options_new();
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    GMimeMessage* message = g_mime_parser_construct_message(parser, options);
    g_object_unref(parser);
    g_object_unref(stream);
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
        std::string decoded = value ? takeString(g_mime_utils_header_decode_text(options, value)) : std::string();
        out.headers.emplace(lower(cut(validUTF8(name))), cut(validUTF8(std::move(decoded))));
    }

    const char* subject = g_mime_message_get_subject(message);
    if (subject) out.subject = cut(validUTF8(subject));
    const char* mid = g_mime_message_get_message_id(message);
    if (mid && *mid) out.messageID = "<" + cut(validUTF8(mid)) + ">";

    GDateTime* date = g_mime_message_get_date(message);
    if (date) out.date = g_date_time_to_unix(date);

    out.from = addresses(g_mime_message_get_from(message));
    out.to = addresses(g_mime_message_get_to(message));
    out.cc = addresses(g_mime_message_get_cc(message));
    out.replyTo = addresses(g_mime_message_get_reply_to(message));

    collectReferences(options, g_mime_object_get_header(GMIME_OBJECT(message), "References"), out.references);
    collectReferences(options, g_mime_object_get_header(GMIME_OBJECT(message), "In-Reply-To"), out.references);

    readPart(g_mime_message_get_mime_part(message), out.body, 0, out.hasAttachments);

    g_object_unref(message);
    g_mime_parser_options_free(options);
    return out;
}

} // namespace tessel::mail
