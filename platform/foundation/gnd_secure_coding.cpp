/*
 * Supplies the built-in coding classes and two codable values, one holding an error and one a URL.
 * Encoding writes a value's fields into a coder dictionary under the fixed keys below; decoding
 * goes through the class's initWithCoder, which reads the same keys and returns null when a needed
 * one is missing. The keys must stay the same on both sides, or archives already written stop
 * decoding.
 */
#include "platform/foundation/gnd_secure_coding.h"

#include <functional>

namespace tessel::gnd {

using prim::Ref;

// Each class is a function-local static, built on first use and kept at one address, so the
// pointers held in a GndClassList stay valid.
const GndCodingClass& GndStringClass() { static const GndCodingClass c{"GndString"}; return c; }
const GndCodingClass& GndNumberClass() { static const GndCodingClass c{"GndNumber"}; return c; }
const GndCodingClass& GndDataClass() { static const GndCodingClass c{"GndData"}; return c; }
const GndCodingClass& GndDateClass() { static const GndCodingClass c{"GndDate"}; return c; }
const GndCodingClass& GndArrayClass() { static const GndCodingClass c{"GndArray"}; return c; }
const GndCodingClass& GndDictionaryClass() { static const GndCodingClass c{"GndDictionary"}; return c; }
const GndCodingClass& GndUUIDClass() { static const GndCodingClass c{"GndUUID"}; return c; }

namespace {

constexpr const char* kErrorDomainKey = "GNDDomain";
constexpr const char* kErrorCodeKey = "GNDCode";
constexpr const char* kErrorMessageKey = "GNDMessage";
constexpr const char* kURLKey = "GND.relative";

Ref<prim::Value> errorWithCoder(const prim::Dictionary& coder) {
    auto domain = coder.getString(kErrorDomainKey);
    auto code = coder.getInt(kErrorCodeKey);
    // Domain and code are required; a missing message alone does not fail the decoding.
    if (!domain || !code) return nullptr;
    return GndErrorValue::make(prim::Error::make(*domain, *code, coder.getString(kErrorMessageKey).value_or("")));
}

Ref<prim::Value> urlWithCoder(const prim::Dictionary& coder) {
    auto text = coder.getString(kURLKey);
    if (!text) return nullptr;
    return GndURLValue::make(*text);
}

} // namespace

const GndCodingClass& GndErrorClass() {
    static const GndCodingClass c{"GndError", &errorWithCoder, nullptr};
    return c;
}

const GndCodingClass& GndURLClass() {
    static const GndCodingClass c{"GndURL", &urlWithCoder, nullptr};
    return c;
}

prim::TypeID GndErrorValue::staticTypeID() {
    // Registration runs once, on the first call; later calls return the same id, which isEqual
    // relies on.
    static const prim::TypeID id = prim::registerType("GndError");
    return id;
}

Ref<GndErrorValue> GndErrorValue::make(Ref<prim::Error> error) {
    // The constructor is private and called only below, so error_ is not null at construction and
    // the other methods use it unchecked.
    if (!error) return nullptr;
    return Ref<GndErrorValue>::adopt(new GndErrorValue(std::move(error)));
}

void GndErrorValue::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set(kErrorDomainKey, error_->domain());
    coder.set(kErrorCodeKey, error_->code());
    coder.set(kErrorMessageKey, error_->message());
}

std::string GndErrorValue::description() const { return error_->description(); }

bool GndErrorValue::isEqual(const prim::Object& other) const {
    if (other.typeID() != staticTypeID()) return false;
    const auto& o = static_cast<const GndErrorValue&>(other).error_;
    return o->domain() == error_->domain() && o->code() == error_->code() && o->message() == error_->message();
}

// The message is left out: errors that differ only in it share a hash, while equal errors still
// hash alike, as isEqual needs.
size_t GndErrorValue::hash() const { return std::hash<std::string>()(error_->domain()) ^ static_cast<size_t>(error_->code()); }

// The value has no setters, so a deep copy is another reference to this same object.
Ref<prim::Value> GndErrorValue::deepCopy() const { return Ref<prim::Value>::retain(const_cast<GndErrorValue*>(this)); }

prim::TypeID GndURLValue::staticTypeID() {
    static const prim::TypeID id = prim::registerType("GndURL");
    return id;
}

Ref<GndURLValue> GndURLValue::make(std::string text) { return Ref<GndURLValue>::adopt(new GndURLValue(std::move(text))); }

// Nothing is escaped, so path() gives the same string back.
Ref<GndURLValue> GndURLValue::fileURL(const std::string& path) { return make("file://" + path); }

std::string GndURLValue::path() const {
    constexpr std::string_view scheme = "file://";
    if (text_.compare(0, scheme.size(), scheme) != 0) return "";
    return text_.substr(scheme.size());
}

std::string GndURLValue::lastPathComponent() const {
    std::string p = path().empty() ? text_ : path();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

void GndURLValue::encodeWithCoder(prim::Dictionary& coder) const { coder.set(kURLKey, text_); }

bool GndURLValue::isEqual(const prim::Object& other) const {
    return other.typeID() == staticTypeID() && static_cast<const GndURLValue&>(other).text_ == text_;
}

size_t GndURLValue::hash() const { return std::hash<std::string>()(text_); }

Ref<prim::Value> GndURLValue::deepCopy() const { return Ref<prim::Value>::retain(const_cast<GndURLValue*>(this)); }

std::string GndClassListDescription(const GndClassList& classes) {
    std::string out;
    for (const auto* c : classes) {
        if (!out.empty()) out += ", ";
        // A null entry is shown as "?" instead of being dereferenced.
        out += c ? c->name : "?";
    }
    return out;
}

} // namespace tessel::gnd
