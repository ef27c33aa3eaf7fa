#include "wifi/diagd/engine/wb_model_object.h"

#include <algorithm>
#include <cstring>

#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {

using prim::Ref;
using prim::Value;

const WBProperty* WBModelClass::property(std::string_view name) const {
    for (const auto& p : properties)
        if (name == p.name) return &p;
    return nullptr;
}

namespace {

bool isNumber(const Value& v) {
    return v.typeID() == prim::Number::staticTypeID() || v.typeID() == prim::Boolean::staticTypeID();
}

bool hasKind(const WBProperty& p, const Value& v) {
    const auto t = v.typeID();
    switch (p.kind) {
        case WBPropertyKind::Text: return t == prim::String::staticTypeID();
        case WBPropertyKind::Integer: {
            if (t != prim::Number::staticTypeID()) return false;
            return static_cast<const prim::Number&>(v).kind() != prim::Number::Kind::Double ||
                   static_cast<const prim::Number&>(v).exactInt64().has_value();
        }
        case WBPropertyKind::Double:
        case WBPropertyKind::Boolean: return isNumber(v);
        case WBPropertyKind::Data: return t == prim::Data::staticTypeID();
        case WBPropertyKind::UUID: return t == prim::UUID::staticTypeID();
        case WBPropertyKind::URL: return t == gnd::GndURLValue::staticTypeID();
        case WBPropertyKind::Dictionary: return t == prim::Dictionary::staticTypeID();
        case WBPropertyKind::Array: return t == prim::Array::staticTypeID();
        case WBPropertyKind::Collection: return t == prim::Dictionary::staticTypeID() || t == prim::Array::staticTypeID();
        case WBPropertyKind::Object: return p.objectClass && t == p.objectClass()->type;
        case WBPropertyKind::Error: return t == gnd::GndErrorValue::staticTypeID();
    }
    return false;
}

// -0.0 and each NaN archive as their bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

WBModelObject::WBModelObject(const WBModelClass& cls) : class_(&cls), properties_(prim::Dictionary::make()) {}

Ref<Value> WBModelObject::value(std::string_view name) const { return properties_->get(name); }

bool WBModelObject::setValue(std::string_view name, Ref<Value> v) {
    const WBProperty* p = class_->property(name);
    if (!p) return false;
    if (!v || v->typeID() == prim::Null::staticTypeID()) {
        properties_->remove(name);
        return true;
    }
    if (!hasKind(*p, *v)) return false;
    properties_->set(name, std::move(v));
    return true;
}

bool WBModelObject::boolean(std::string_view name) const {
    auto v = properties_->get(name);
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue() != 0;
    return false;
}

void WBModelObject::setText(std::string_view name, std::optional<std::string> v) {
    setValue(name, v ? Ref<Value>(prim::String::make(*v)) : nullptr);
}
void WBModelObject::setInteger(std::string_view name, std::optional<int64_t> v) {
    setValue(name, v ? Ref<Value>(prim::Number::fromInt(*v)) : nullptr);
}
void WBModelObject::setReal(std::string_view name, std::optional<double> v) {
    setValue(name, v ? Ref<Value>(prim::Number::fromDouble(*v)) : nullptr);
}
void WBModelObject::setBoolean(std::string_view name, bool v) { setValue(name, prim::Boolean::get(v)); }

void WBModelObject::encodeWithCoder(prim::Dictionary& coder) const {
    for (const auto& e : *properties_) coder.set(e.key, e.value);
}

bool WBModelObject::isEqual(const prim::Object& other) const {
    if (other.typeID() != typeID()) return false;
    return properties_->isEqual(*static_cast<const WBModelObject&>(other).properties_);
}

size_t WBModelObject::hash() const { return static_cast<size_t>(typeID()) * 0x9e3779b97f4a7c15ull ^ properties_->hash(); }

std::string WBModelObject::description() const {
    std::string out = "<";
    out += class_->coding.name;
    bool first = true;
    for (const auto& p : class_->properties) {
        auto v = properties_->get(p.name);
        if (!v) continue;
        out += first ? ": " : ", ";
        first = false;
        out += p.name;
        out += "=";
        out += v->description();
    }
    return out + ">";
}

Ref<Value> WBModelObject::deepCopy() const {
    Ref<WBModelObject> copy = class_->make();
    copy->properties_ = prim::deepCopy(properties_);
    return copy;
}

bool WBModelObject::archivesAlike(const Value& a, const Value& b) {
    if (&a == &b) return true;
    const auto t = a.typeID();
    if (t != b.typeID()) return false;
    if (t == prim::Number::staticTypeID()) {
        const auto& x = static_cast<const prim::Number&>(a);
        const auto& y = static_cast<const prim::Number&>(b);
        if (x.kind() != y.kind()) return false;
        switch (x.kind()) {
            case prim::Number::Kind::Int: return x.int64Value() == y.int64Value();
            case prim::Number::Kind::UInt: return x.uint64Value() == y.uint64Value();
            case prim::Number::Kind::Double: return sameBits(x.doubleValue(), y.doubleValue());
        }
        return false;
    }
    if (t == prim::Date::staticTypeID()) {
        return sameBits(static_cast<const prim::Date&>(a).secondsSinceReferenceDate(),
                        static_cast<const prim::Date&>(b).secondsSinceReferenceDate());
    }
    if (t == prim::Array::staticTypeID()) {
        const auto& x = static_cast<const prim::Array&>(a);
        const auto& y = static_cast<const prim::Array&>(b);
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!archivesAlike(*x.at(i), *y.at(i))) return false;
        return true;
    }
    if (t == prim::Dictionary::staticTypeID()) {
        const auto& x = static_cast<const prim::Dictionary&>(a);
        const auto& y = static_cast<const prim::Dictionary&>(b);
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end() && j != y.end(); ++i, ++j)
            if (!archivesAlike(*i->key, *j->key) || !archivesAlike(*i->value, *j->value)) return false;
        return true;
    }
    if (const auto* x = dynamic_cast<const WBModelObject*>(&a)) {
        const auto& y = static_cast<const WBModelObject&>(b);
        return x->class_ == y.class_ && archivesAlike(*x->properties_, *y.properties_);
    }
    // Strings, data, UUIDs, URLs, errors: their equality is exact.
    return a.isEqual(b);
}

Ref<Value> WBModelObject::decode(const WBModelClass& cls, const prim::Dictionary& coder) {
    Ref<WBModelObject> object = cls.make();
    for (const auto& e : coder) {
        auto key = prim::cast<prim::String>(e.key);
        if (!key) return nullptr;
        const WBProperty* p = cls.property(key->value());
        if (!p) continue; // a later version's field
        if (e.value->typeID() == prim::Null::staticTypeID()) continue;
        if (!hasKind(*p, *e.value)) return nullptr;
        object->properties_->set(key, e.value);
    }
    return object;
}

const std::vector<const WBModelClass*>& WBModelClasses() {
    static const std::vector<const WBModelClass*> all{
        &WBEvent::modelClass(),
        &WBStatus::modelClass(),
        &WBWiFiStatus::modelClass(),
        &WBPairlaneStatus::modelClass(),
        &WBNetworkStatus::modelClass(),
        &WBBluetoothStatus::modelClass(),
        &WBPowerStatus::modelClass(),
        &WBWiFiChannel::modelClass(),
        &WBWiFiScanResult::modelClass(),
        &WBWiFiPreferredNetwork::modelClass(),
        &WBWiFiLinkQualityUpdate::modelClass(),
        &WBDiagnosticsTestRequest::modelClass(),
        &WBDiagnosticsTestResult::modelClass(),
        &WBLogItemRequest::modelClass(),
        &WBLogItemReceipt::modelClass(),
        &WBPerfConfiguration::modelClass(),
        &WBPerfUpdate::modelClass(),
        &WBPerfResult::modelClass(),
        &WBPeer::modelClass(),
        &WBBluetoothDevice::modelClass(),
        &WBPingResult::modelClass(),
        &WBSpeedTestResult::modelClass(),
        &WBDebugConfiguration::modelClass(),
    };
    return all;
}

gnd::GndClassList WBModelMemberClasses() {
    gnd::GndClassList out{&gnd::GndStringClass(), &gnd::GndNumberClass(), &gnd::GndDataClass(),
                          &gnd::GndDateClass(),   &gnd::GndArrayClass(),  &gnd::GndDictionaryClass(),
                          &gnd::GndUUIDClass(),   &gnd::GndURLClass(),    &gnd::GndErrorClass()};
    for (const auto* c : WBModelClasses()) out.push_back(&c->coding);
    return out;
}

const WBModelClass* WBModelClassNamed(std::string_view name) {
    for (const auto* c : WBModelClasses())
        if (name == c->coding.name) return c;
    return nullptr;
}

} // namespace tessel::brisance
