/*
 * Builds composition contexts from a mailto URL, an autosave identifier, a dictionary of values or
 * a saved dictionary form, and writes that saved form. URL input goes through a parser that gives
 * up on the first broken escape it decodes, and the context then keeps its default fields.
 * Subjects and recipients read from a URL or from composition values are flattened to one line,
 * while bodies keep their line breaks. The writing and reading of the saved form must agree on key
 * names and value types.
 */
#include "platform/composesheet/mf_composition_context.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/gnd_url.h"

namespace tessel::compose {

namespace {

// Percent-decoding; '+' stays '+' in mailto URLs. Nullopt for a broken
// escape or an encoded NUL.
std::optional<std::string> percentDecode(std::string_view s) {
    auto out = gnd::GndPercentDecode(s);
    // GndPercentDecode accepts %00 as an ordinary byte, so the NUL has to be looked for in its
    // output.
    if (!out || out->find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// Header fields never carry line breaks: a URL must not be able to add
// headers of its own to the message.
std::string singleLine(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

// The length check must come first, since std::equal takes b to be at least as long as a.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool addAddresses(std::string_view encoded, std::vector<std::string>& into) {
    auto decoded = percentDecode(encoded);
    if (!decoded) return false;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        // With no comma left, substr takes all that remains, and the break below ends the loop
        // after this last piece.
        auto piece = rest.substr(0, comma);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (!piece.empty()) into.push_back(singleLine(std::string(piece)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return true;
}

std::vector<std::string> stringArray(const prim::Dictionary& d, std::string_view key, bool* ok = nullptr) {
    std::vector<std::string> out;
    auto a = d.getArray(key);
    if (ok) *ok = static_cast<bool>(a);
    if (!a) return out;
    // Entries that are not strings are skipped without an error, and a missing key gives an empty
    // list.
    for (const auto& v : *a)
        if (auto s = prim::cast<prim::String>(v)) out.push_back(s->value());
    return out;
}

} // namespace

std::optional<MFMailtoFields> parseMailtoURL(std::string_view url) {
    constexpr std::string_view kScheme = "mailto:";
    if (url.size() < kScheme.size() || !equalsNoCase(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
    url.remove_prefix(kScheme.size());
    MFMailtoFields f;
    auto q = url.find('?');
    // The path may be empty, as in "mailto:?subject=Hi"; that gives no recipients but is still a
    // valid URL.
    if (!addAddresses(url.substr(0, q), f.to)) return std::nullopt;
    if (q == std::string_view::npos) return f;
    std::string_view query = url.substr(q + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        auto item = query.substr(0, amp);
        auto eq = item.find('=');
        auto name = percentDecode(item.substr(0, eq));
        if (!name) return std::nullopt;
        // An item without '=' counts as having an empty value, so "subject" alone sets an empty
        // subject instead of failing.
        std::string_view raw = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (equalsNoCase(*name, "to")) {
            if (!addAddresses(raw, f.to)) return std::nullopt;
        } else if (equalsNoCase(*name, "cc")) {
            if (!addAddresses(raw, f.cc)) return std::nullopt;
        } else if (equalsNoCase(*name, "bcc")) {
            if (!addAddresses(raw, f.bcc)) return std::nullopt;
        } else if (equalsNoCase(*name, "subject") || equalsNoCase(*name, "body")) {
            // Decoded only for names that are used, so a broken escape in the value of an ignored
            // header does not reject the URL.
            auto value = percentDecode(raw);
            if (!value) return std::nullopt;
            // The subject ends up in a header and is flattened to one line; the body is content
            // and keeps its line breaks.
            if (equalsNoCase(*name, "subject"))
                f.subject = singleLine(std::move(*value));
            else
                f.body = std::move(*value);
        }
        // Other header names are ignored: a link does not set arbitrary headers.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return f;
}

MFMailCompositionContext::MFMailCompositionContext(MFMailComposeType type) : composeType_(type) {}

std::shared_ptr<MFMailCompositionContext> MFMailCompositionContext::initWithURL(std::string_view url) {
    return initWithURLComposeTypeOriginalMessage(url, MFMailComposeTypeNew, nullptr);
}

std::shared_ptr<MFMailCompositionContext> MFMailCompositionContext::initWithURLComposeTypeOriginalMessage(
    std::string_view url, MFMailComposeType type, std::shared_ptr<mail::MFMailMessage> originalMessage) {
    auto c = std::make_shared<MFMailCompositionContext>(type);
    // The URL is stored before parsing and kept even when parsing fails. In that case the context
    // is still returned, with its fields at their defaults, so a non-null result does not prove
    // the URL was valid.
    c->url_ = std::string(url);
    c->originalMessage_ = std::move(originalMessage);
    if (auto f = parseMailtoURL(url)) {
        c->toRecipients = std::move(f->to);
        c->ccRecipients = std::move(f->cc);
        c->bccRecipients = std::move(f->bcc);
        // Subject and body are optional in the parsed fields, so one missing from the URL leaves
        // the context's default alone.
        if (f->subject) c->subject = std::move(*f->subject);
        if (f->body) c->messageBody = std::move(*f->body);
    }
    return c;
}

std::shared_ptr<MFMailCompositionContext> MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(
    std::string identifier) {
    // Only the identifier is stored; no saved content is loaded at this point.
    auto c = std::make_shared<MFMailCompositionContext>(MFMailComposeTypeRecoverAutosave);
    c->autosaveIdentifier_ = std::move(identifier);
    return c;
}

std::shared_ptr<MFMailCompositionContext> MFMailCompositionContext::initWithCompositionValues(
    const prim::Dictionary& values) {
    std::shared_ptr<MFMailCompositionContext> c;
    // The sources exclude each other in this order: autosave identifier, URL, single fields. When
    // an identifier or URL is present, the subject, body and recipient values in the same
    // dictionary are not read.
    if (auto id = values.getString(MFMailCompositionValuesAutosaveIdentifier)) {
        c = initRecoveringAutosaveWithIdentifier(*id);
    } else if (auto url = values.getString(MFMailCompositionValuesURL)) {
        c = initWithURL(*url);
    } else {
        c = std::make_shared<MFMailCompositionContext>(MFMailComposeTypeNew);
        auto body = values.getString(MFMailCompositionValuesBody);
        auto isHTML = values.get<prim::Number>(MFMailCompositionValuesBodyIsHTML);
        // A body is taken only together with its HTML flag, since the flag decides how the text is
        // to be understood. A body without one leaves the message body at its default.
        if (body && isHTML) {
            c->messageBody = *body;
            c->messageBodyIsHTML = isHTML->int64Value() != 0;
        }
        if (auto s = values.getString(MFMailCompositionValuesSubject)) c->subject = singleLine(*s);
        // The pairs hold pointers to the context's own lists, so the loop fills those and not
        // copies of them.
        for (auto [key, list] : {std::pair{MFMailCompositionValuesToRecipients, &c->toRecipients},
                                 std::pair{MFMailCompositionValuesCcRecipients, &c->ccRecipients},
                                 std::pair{MFMailCompositionValuesBccRecipients, &c->bccRecipients}})
            for (auto& r : stringArray(values, key)) list->push_back(singleLine(std::move(r)));
        if (auto n = values.getInt(MFMailCompositionValuesSourceAccountManagement)) c->sourceAccountManagement = *n;
    }
    // These apply to every kind of context.
    if (auto b = values.get<prim::Number>(MFMailCompositionValuesShowKeyboardImmediately))
        c->showKeyboardImmediately = b->int64Value() != 0;
    else if (auto bb = values.getBool(MFMailCompositionValuesShowKeyboardImmediately))
        c->showKeyboardImmediately = *bb;
    // The flag may come as a boolean or as a number, and both are tried: false and 0 each hide the
    // content. With neither present the default stays.
    if (auto b = values.getBool(MFMailCompositionValuesContentInitiallyVisible))
        c->contentVisible = *b;
    else if (auto n = values.get<prim::Number>(MFMailCompositionValuesContentInitiallyVisible))
        c->contentVisible = n->int64Value() != 0;
    if (auto n = values.get<prim::Number>(MFMailCompositionValuesCaretPosition)) c->caretPosition = n->uint64Value();
    return c;
}

void MFMailCompositionContext::addAttachmentDataMimeTypeFileName(std::vector<uint8_t> data, std::string mimeType,
                                                                 std::string fileName) {
    // The content ID is left empty, so the message writer adds no Content-ID header for an
    // attachment made this way.
    attachments.push_back(MFComposeAttachment{std::move(data), std::move(mimeType), std::move(fileName), {}, false});
}

// Writes the values contextWithDictionaryRepresentation reads back, so a key renamed or added here
// needs the same change there. The original message has no key and does not travel with the
// dictionary.
prim::Ref<prim::Dictionary> MFMailCompositionContext::dictionaryRepresentation() const {
    auto strings = [](const std::vector<std::string>& v) {
        auto a = prim::array({});
        for (const auto& s : v) a->append(s);
        return a;
    };
    auto d = prim::dict({{"composeType", int64_t(composeType_)},
                         {"subject", subject},
                         {"to", strings(toRecipients)},
                         {"cc", strings(ccRecipients)},
                         {"bcc", strings(bccRecipients)},
                         {"body", messageBody},
                         {"bodyIsHTML", messageBodyIsHTML},
                         {"showKeyboardImmediately", showKeyboardImmediately},
                         {"contentVisible", contentVisible},
                         {"caretPosition", caretPosition},
                         {"sourceAccountManagement", sourceAccountManagement},
                         {"originatingBundleID", originatingBundleID}});
    // Written only when set, so that a missing key can stand for "no sending address" and differ
    // from an empty one. The same holds for the URL.
    if (sendingAddress) d->set("sendingAddress", *sendingAddress);
    if (url_) d->set("url", *url_);
    auto atts = prim::array({});
    for (const auto& a : attachments)
        atts->append(prim::dict({{"data", prim::bytes(a.data)},
                                 {"mimeType", a.mimeType},
                                 {"fileName", a.fileName},
                                 {"contentID", a.contentID},
                                 {"placeholder", a.isPlaceholder}}));
    d->set("attachments", atts);
    return d;
}

std::shared_ptr<MFMailCompositionContext> MFMailCompositionContext::contextWithDictionaryRepresentation(
    const prim::Dictionary& d) {
    // The number is cast to the enum without a range check; a missing one means a new message.
    auto type = static_cast<MFMailComposeType>(d.getInt("composeType").value_or(MFMailComposeTypeNew));
    auto c = std::make_shared<MFMailCompositionContext>(type);
    // Missing keys fall back to defaults instead of failing, so a partial dictionary still gives a
    // context.
    c->subject = d.getString("subject").value_or("");
    c->toRecipients = stringArray(d, "to");
    c->ccRecipients = stringArray(d, "cc");
    c->bccRecipients = stringArray(d, "bcc");
    c->messageBody = d.getString("body").value_or("");
    c->messageBodyIsHTML = d.getBool("bodyIsHTML").value_or(false);
    c->showKeyboardImmediately = d.getBool("showKeyboardImmediately").value_or(false);
    // The default here is true, unlike the other flags: content is hidden only when the dictionary
    // says so.
    c->contentVisible = d.getBool("contentVisible").value_or(true);
    if (auto n = d.get<prim::Number>("caretPosition")) c->caretPosition = n->uint64Value();
    c->sourceAccountManagement = d.getInt("sourceAccountManagement").value_or(0);
    c->originatingBundleID = d.getString("originatingBundleID").value_or("");
    c->sendingAddress = d.getString("sendingAddress");
    // The URL is only stored, not parsed again; parsing it would overwrite fields that were
    // changed after the context was first made from it.
    if (auto u = d.getString("url")) c->url_ = *u;
    if (auto atts = d.getArray("attachments")) {
        for (const auto& v : *atts) {
            auto a = prim::cast<prim::Dictionary>(v);
            // An entry that is not a dictionary is skipped. One that merely lacks its data is kept
            // as an attachment with no bytes, so its name, type and placeholder flag survive.
            if (!a) continue;
            MFComposeAttachment att;
            if (auto data = a->getData("data")) att.data.assign(data->bytes().begin(), data->bytes().end());
            att.mimeType = a->getString("mimeType").value_or("");
            att.fileName = a->getString("fileName").value_or("");
            att.contentID = a->getString("contentID").value_or("");
            att.isPlaceholder = a->getBool("placeholder").value_or(false);
            c->attachments.push_back(std::move(att));
        }
    }
    return c;
}

} // namespace tessel::compose
