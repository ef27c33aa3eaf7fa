/*
 * Carries calls between the application and the page of a web view as named messages with JSON
 * bodies. Outwards, a proxy writes its arguments as JSON and posts them through a weakly held
 * view. Inwards, MFDispatchWebProcessDelegateMessage matches the message name and calls the
 * delegate. A copy made in the page also fills the general pasteboard: its body is checked, its
 * records are rebuilt from known fields and both parts are archived. The variant that takes a web
 * view first asks it for pictures of the copied rectangles.
 */
#include "mail/app/content/mf_mail_web_process_proxy.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "mail/app/content/mf_script_message_json.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/log/log.h"
#include "platform/primlib/quoted_string.h"
#include "platform/touchviews/tv_pasteboard.h"

namespace tessel::quillon {

namespace {

const log::Logger& webViewLog() {
    static const log::Logger logger("com.corvex.quillon", "WebViewLoading");
    return logger;
}

void appendJSONString(std::string& out, const std::string& s) { prim::appendQuotedString(s, out); }

std::string base64(const prim::Data& d) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const uint8_t* p = d.begin();
    size_t n = d.size(), i = 0;
    // Written as i + 2 < n because n is unsigned: n - 2 would wrap around for fewer than two
    // bytes.
    for (; i + 2 < n; i += 3) {
        uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over; missing ones count as zero and show as '='. The single byte
    // 0x4D gives v = 0x4D0000 and the indices 19 and 16, so the output is "TQ==".
    if (i < n) {
        uint32_t v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < n ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Tries each known type in turn. Types that JSON lacks are mapped: data becomes a base64 string
// and a date its seconds since the reference date, so the receiver can't tell them from plain
// strings and numbers. An unknown type becomes null.
void appendJSON(std::string& out, const prim::Ref<prim::Value>& value, int depth) {
    // The limit bounds the recursion for very deep values and for a container that holds itself:
    // whatever sits at depth 65 is written as null.
    if (!value || depth > 64) {
        out += "null";
        return;
    }
    if (auto s = prim::cast<prim::String>(value)) return appendJSONString(out, s->value());
    if (auto b = prim::cast<prim::Boolean>(value)) {
        out += b->value() ? "true" : "false";
        return;
    }
    if (auto n = prim::cast<prim::Number>(value)) {
        // Integers are printed from their 64-bit value, since a double is exact only up to 2^53.
        if (n->isInteger()) {
            out += std::to_string(n->int64Value());
        } else if (std::isfinite(n->doubleValue())) {
            char buf[40];
            // 17 significant digits bring a double back unchanged. The longest output, such as
            // -1.7976931348623157e+308, has 24 characters and fits the buffer.
            snprintf(buf, sizeof buf, "%.17g", n->doubleValue());
            out += buf;
        } else {
            // JSON has no way to write infinity or NaN.
            out += "null";
        }
        return;
    }
    if (auto d = prim::cast<prim::Data>(value)) return appendJSONString(out, base64(*d));
    if (auto date = prim::cast<prim::Date>(value)) {
        out += std::to_string(date->secondsSinceReferenceDate());
        return;
    }
    if (auto a = prim::cast<prim::Array>(value)) {
        out += '[';
        for (size_t i = 0; i < a->size(); ++i) {
            if (i) out += ',';
            appendJSON(out, a->at(i), depth + 1);
        }
        out += ']';
        return;
    }
    if (auto dict = prim::cast<prim::Dictionary>(value)) {
        out += '{';
        bool first = true;
        for (const auto& key : dict->keys()) {
            auto k = prim::cast<prim::String>(key);
            // A JSON name must be a string, so an entry with another key is dropped. The comma
            // depends on `first` and not on a position, because a dropped entry must not leave one
            // behind.
            if (!k) continue;
            if (!first) out += ',';
            first = false;
            appendJSONString(out, k->value());
            out += ':';
            appendJSON(out, dict->get(*key), depth + 1);
        }
        out += '}';
        return;
    }
    out += "null";
}

// A JSON string literal's text; none for anything else.
std::optional<std::string> jsonStringValue(const std::string& json) {
    // The length is tested too because a lone quote is both front and back and yet no literal.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        char c = json[i];
        if (c != '\\') {
            // A bare quote inside means that the text is more than one literal, as in "a","b".
            if (c == '"') return std::nullopt;
            out += c;
            continue;
        }
        if (++i > json.size() - 2) return std::nullopt; // a backslash that escapes the closing quote
        switch (json[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            // With i at the 'u', the last digit is json[i + 4], which must come before the closing
            // quote at size - 1.
            if (i + 4 > json.size() - 2) return std::nullopt;
            unsigned cp = 0;
            // Each digit moves the earlier ones up four bits: 00e9 gives 0, 0, 0xE and then 0xE9.
            for (int k = 1; k <= 4; ++k) {
                char h = json[i + k];
                cp <<= 4;
                if (h >= '0' && h <= '9') cp |= h - '0';
                else if (h >= 'a' && h <= 'f') cp |= h - 'a' + 10;
                else if (h >= 'A' && h <= 'F') cp |= h - 'A' + 10;
                else return std::nullopt;
            }
            // Stops on the last digit; the loop's own step moves past it.
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt; // URLs carry no surrogates
            // Encodes as UTF-8 by range: 0xE9 is below 0x800 and becomes the bytes 0xC3 0xA9. Four
            // hex digits end at 0xFFFF, so three bytes are enough.
            if (cp < 0x80) out += static_cast<char>(cp);
            else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

// Posts each call under "MFMailWebProcessProxy." plus the method's name. The calls return nothing,
// so a caller doesn't learn whether the message went out.
class RemoteProxy final : public MFMailWebProcessProxy {
public:
    explicit RemoteProxy(const webkit::WebViewRef& view) : view_(view) {}
    void setMessageContentScheme(const std::string& scheme) override {
        // The body is the scheme as a bare JSON string, not an object as in the other calls.
        send("setMessageContentScheme", MFJSONStringForValue(prim::String::make(scheme)));
    }
    void registerDictionaryName(const prim::Ref<prim::Dictionary>& d, const std::string& name) override {
        send("registerDictionaryName", body(d, name));
    }
    void setDictionaryForWebViewDictionaryWithName(const prim::Ref<prim::Dictionary>& d, const std::string& name) override {
        send("setDictionaryForWebViewDictionaryWithName", body(d, name));
    }
    void setValuesForKeysWithDictionaryForWebViewDictionaryWithName(const prim::Ref<prim::Dictionary>& d,
                                                                    const std::string& name) override {
        send("setValuesForKeysWithDictionaryForWebViewDictionaryWithName", body(d, name));
    }

private:
    // Gives {"name":"n","dictionary":{...}}; a null dictionary is written as null, so both names
    // are present in each body.
    static std::string body(const prim::Ref<prim::Dictionary>& d, const std::string& name) {
        std::string out = "{\"name\":";
        appendJSONString(out, name);
        out += ",\"dictionary\":";
        appendJSON(out, d, 0);
        out += '}';
        return out;
    }
    void send(const char* call, const std::string& json) {
        // Once the web view is gone the call is dropped silently.
        if (auto v = view_.lock()) v->sendMessageToPage(std::string("MFMailWebProcessProxy.") + call, json);
    }
    // Weak, so that holding a proxy doesn't keep the web view alive.
    std::weak_ptr<webkit::WebView> view_;
};

} // namespace

std::string MFJSONStringForValue(const prim::Ref<prim::Value>& value) {
    std::string out;
    appendJSON(out, value, 0);
    return out;
}

namespace {

// None for a value that isn't a number and for infinity or NaN, so callers test a coordinate just
// once.
std::optional<double> numberValue(const prim::Ref<prim::Value>& v) {
    auto n = prim::cast<prim::Number>(v);
    if (!n || !std::isfinite(n->doubleValue())) return std::nullopt;
    return n->doubleValue();
}

// The bundle's body of a copy, when it is of the right form.
struct SelectionData {
    prim::Ref<prim::Array> ids;
    prim::Ref<prim::Dictionary> images;
};
// Each step depends on the one before, so unreadable JSON, a body that isn't an object and an
// entry of the wrong type all end as none. What the two containers hold is left to the callers to
// check.
std::optional<SelectionData> selectionData(const std::string& json) {
    auto body = MFScriptMessageJSON::parse(json);
    auto object = body ? prim::cast<prim::Dictionary>(*body) : nullptr;
    auto ids = object ? prim::cast<prim::Array>(object->get(MFMailTypeIdentifiersAttachmentIDs)) : nullptr;
    auto images = object ? prim::cast<prim::Dictionary>(object->get(MFMailTypeIdentifiersAttachmentImages)) : nullptr;
    if (!ids || !images) return std::nullopt;
    return SelectionData{ids, images};
}

// A drag-preview record of the bundle: the inline-image flag and the
// centre, each coordinate a 32-bit float as the bundle reads it.
prim::Ref<prim::Dictionary> dragPreviewRecord(const prim::Ref<prim::Value>& value) {
    // Copies the checked fields into a new record, so that others, such as "rect", don't reach the
    // archive. The result is null when the flag or a coordinate is missing or of the wrong type.
    auto record = prim::cast<prim::Dictionary>(value);
    if (!record) return nullptr;
    auto inlineImage = prim::cast<prim::Boolean>(record->get("isInlineImage"));
    auto center = prim::cast<prim::Dictionary>(record->get("center"));
    auto x = center ? numberValue(center->get("x")) : std::nullopt;
    auto y = center ? numberValue(center->get("y")) : std::nullopt;
    if (!inlineImage || !x || !y) return nullptr;
    auto out = prim::Dictionary::make();
    out->set("isInlineImage", inlineImage->value());
    auto c = prim::Dictionary::make();
    // The detour through float rounds the value: 0.1 is stored as about 0.10000000149.
    c->set("x", static_cast<double>(static_cast<float>(*x)));
    c->set("y", static_cast<double>(static_cast<float>(*y)));
    out->set("center", c);
    return out;
}

} // namespace

// All ids and records are checked and both archives made before the pasteboard is touched, so a
// false result leaves it as it was. One bad entry refuses the whole copy.
bool MFWritePasteboardDataForSelection(const std::string& json,
                                       const std::map<std::string, std::vector<uint8_t>>& pictures) {
    auto data = selectionData(json);
    if (!data) return false;
    const auto& [ids, images] = *data;
    auto idList = prim::Array::make();
    for (size_t i = 0; i < ids->size(); ++i) {
        auto id = prim::cast<prim::String>(ids->at(i));
        if (!id) return false;
        idList->append(id);
    }
    auto records = prim::Dictionary::make();
    for (const auto& key : images->keys()) {
        auto id = prim::cast<prim::String>(key);
        auto record = dragPreviewRecord(images->get(*key));
        if (!id || !record) return false;
        // A picture is optional: without one, or with empty bytes, the record goes in without
        // "image".
        if (auto picture = pictures.find(id->value()); picture != pictures.end() && !picture->second.empty())
            record->set("image", prim::Data::make(picture->second));
        records->set(id, record);
    }
    // The two parts are archived separately and stored as data under their own keys of a single
    // pasteboard item.
    auto idArchive = gnd::GndKeyedArchiver::archivedData(*idList);
    auto recordArchive = gnd::GndKeyedArchiver::archivedData(*records);
    if (!idArchive || !recordArchive) return false;
    auto item = prim::Dictionary::make();
    item->set(MFMailTypeIdentifiersAttachmentIDs, prim::Data::make(*idArchive));
    item->set(MFMailTypeIdentifiersAttachmentImages, prim::Data::make(*recordArchive));
    tv::TVPasteboard::generalPasteboard()->setItems({item});
    return true;
}

// Collects the rectangles, asks the view for their pictures and writes when they arrive. `done`
// may be empty; it runs after the write was tried, even if that was refused.
void MFWritePasteboardDataForSelectionOfWebView(const webkit::WebViewRef& webView, const std::string& json,
                                                std::function<void()> done) {
    // The rectangle of each copied attachment ("rect" of its record).
    std::vector<std::string> ids;
    std::vector<webkit::WebView::SnapshotRect> rects;
    if (auto data = selectionData(json)) {
        for (const auto& key : data->images->keys()) {
            auto id = prim::cast<prim::String>(key);
            auto record = prim::cast<prim::Dictionary>(data->images->get(*key));
            auto rect = record ? prim::cast<prim::Dictionary>(record->get("rect")) : nullptr;
            auto x = rect ? numberValue(rect->get("x")) : std::nullopt;
            auto y = rect ? numberValue(rect->get("y")) : std::nullopt;
            auto w = rect ? numberValue(rect->get("width")) : std::nullopt;
            auto h = rect ? numberValue(rect->get("height")) : std::nullopt;
            // An attachment without a full rectangle only goes without a picture; its record is
            // still judged by the write. Both lists grow together, so ids[i] belongs to rects[i].
            if (!id || !x || !y || !w || !h) continue;
            ids.push_back(id->value());
            rects.push_back({*x, *y, *w, *h});
        }
    }
    // Holds its own copy of the JSON because the pictures may arrive after this function has
    // returned. A body of "null" carries no attachment data, so it skips the write and is not
    // logged as an error.
    auto write = [json, done = std::move(done)](const std::map<std::string, std::vector<uint8_t>>& pictures) {
        if (json != "null" && !MFWritePasteboardDataForSelection(json, pictures))
            webViewLog().error("#WebViewLoading pasteboard data of the wrong form");
        if (done) done();
    };
    // With nothing to picture, the write and `done` run before this function returns, so a caller
    // must be ready for both timings.
    if (!webView || rects.empty()) return write({});
    webView->takeSnapshotPNGsOfRects(rects, [ids, write](std::vector<std::vector<uint8_t>> pngs) {
        std::map<std::string, std::vector<uint8_t>> pictures;
        // Pictures are matched to ids by position; if fewer come back, the remaining ids have
        // none.
        for (size_t i = 0; i < ids.size() && i < pngs.size(); ++i) pictures[ids[i]] = std::move(pngs[i]);
        write(pictures);
    });
}

// Without a view there is no proxy, so the caller must expect null.
MFMailWebProcessProxyRef MFRemoteWebProcessProxyForWebView(const webkit::WebViewRef& webView) {
    if (!webView) return nullptr;
    return std::make_shared<RemoteProxy>(webView);
}

// True means that the delegate was called, not that the body was in order: a copy with a bad body
// still returns true.
bool MFDispatchWebProcessDelegateMessage(MFMailWebProcessDelegate& delegate, const std::string& name,
                                         const std::string& json) {
    const std::string prefix = "MFMailWebProcessDelegate.";
    // A search backwards from position 0 can match only at the start, so this is a plain prefix
    // test.
    if (name.rfind(prefix, 0) != 0) {
        webViewLog().error("#WebViewLoading message of no delegate call: %{public}s", name);
        return false;
    }
    const auto call = name.substr(prefix.size());
    if (call == "webProcessDidCreateBrowserContextControllerLoadDelegate") {
        delegate.webProcessDidCreateBrowserContextControllerLoadDelegate();
        return true;
    }
    // This path writes the records without pictures, as it has no web view to ask for them.
    if (call == "webProcessDidWriteToPasteboard") {
        // The copy itself happened in the page: a body of the wrong form
        // writes no attachment data, and the delegate still hears of it.
        if (json != "null" && !MFWritePasteboardDataForSelection(json))
            webViewLog().error("#WebViewLoading pasteboard data of the wrong form");
        delegate.webProcessDidWriteToPasteboard();
        return true;
    }
    using Call = void (MFMailWebProcessDelegate::*)(const std::string&);
    // These calls share one signature, so a table of member pointers serves them all, and another
    // URL call needs only a row.
    static const std::pair<const char*, Call> urlCalls[] = {
        {"webProcessDidFailLoadingResourceWithURL", &MFMailWebProcessDelegate::webProcessDidFailLoadingResourceWithURL},
        {"webProcessDidFinishDocumentLoadForURL", &MFMailWebProcessDelegate::webProcessDidFinishDocumentLoadForURL},
        {"webProcessDidFinishLoadForURL", &MFMailWebProcessDelegate::webProcessDidFinishLoadForURL},
        {"webProcessDidBlockLoadingResourceWithURL", &MFMailWebProcessDelegate::webProcessDidBlockLoadingResourceWithURL},
    };
    for (const auto& [n, fn] : urlCalls) {
        if (call != n) continue;
        // The body must be a bare JSON string. Only the failed-resource call also accepts null,
        // and its delegate method then gets an empty URL.
        auto url = jsonStringValue(json);
        // A failed resource the page never recorded comes without its URL.
        if (!url && json == "null" && call == "webProcessDidFailLoadingResourceWithURL") url = std::string();
        if (!url) {
            webViewLog().error("#WebViewLoading %{public}s without a URL string", call);
            return false;
        }
        (delegate.*fn)(*url);
        return true;
    }
    // The prefix was right but no call matched, so the message is logged under its full name and
    // the delegate hears nothing.
    webViewLog().error("#WebViewLoading message of no delegate call: %{public}s", name);
    return false;
}

} // namespace tessel::quillon
