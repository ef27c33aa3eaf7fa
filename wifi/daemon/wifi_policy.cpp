#include "wifi/daemon/wifi_policy.h"

#include <string>

using tessel::prim::Array;
using tessel::prim::Dictionary;
using tessel::prim::Number;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::TypeID;
using tessel::prim::Value;

TypeID WiFiPolicy::staticTypeID() {
    static const TypeID id = tessel::prim::registerType("WiFiPolicy");
    return id;
}
TypeID WiFiPolicyGetTypeID() { return WiFiPolicy::staticTypeID(); }

std::string WiFiPolicy::description() const {
    const String* uuid = WiFiPolicyGetUUID(this);
    return std::to_string(WiFiPolicyGetType(this)) + " " + (uuid ? uuid->value() : std::string("(null)"));
}

bool WiFiPolicy::isEqual(const tessel::prim::Object& other) const {
    if (other.typeID() != staticTypeID()) return false;
    const String* a = WiFiPolicyGetUUID(this);
    const String* b = WiFiPolicyGetUUID(static_cast<const WiFiPolicy*>(&other));
    return a && b && a->value() == b->value();
}

size_t WiFiPolicy::hash() const {
    const String* uuid = WiFiPolicyGetUUID(this);
    return uuid ? std::hash<std::string>()(uuid->value()) : 0;
}

Ref<Value> WiFiPolicy::deepCopy() const {
    auto* p = new WiFiPolicy;
    p->properties = tessel::prim::deepCopy(properties);
    return Ref<Value>::adopt(p);
}

WiFiPolicy* WiFiPolicyCreate(const void*, const Value* properties) {
    Ref<Dictionary> copy;
    if (properties) {
        if (properties->typeID() != Dictionary::staticTypeID()) return nullptr;
        auto* d = static_cast<const Dictionary*>(properties);
        if (Ref<Value> t = d->get("PolicyType"); t && !tessel::prim::cast<Number>(t)) return nullptr;
        // A deep copy: the stored dictionaries are shared with the preference cache.
        copy = tessel::prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(d)));
    } else {
        copy = Dictionary::make();
    }
    auto* p = new WiFiPolicy;
    p->properties = std::move(copy);
    return p;
}

WiFiPolicy* WiFiPolicyCreateWithType(const void* allocator, const Number* type, const String* identifier,
                                     const Dictionary* properties) {
    if (!type) return nullptr;
    auto d = Dictionary::make();
    d->set("PolicyType", Ref<Number>::retain(const_cast<Number*>(type)));
    d->set("PolicyUUID", identifier ? identifier->value() : tessel::prim::UUID::random()->string());
    if (properties) d->set("PolicyProperties", Ref<Dictionary>::retain(const_cast<Dictionary*>(properties)));
    return WiFiPolicyCreate(allocator, d.get());
}

String* WiFiPolicyGetUUID(const WiFiPolicy* policy) {
    return policy ? tessel::prim::cast<String>(policy->properties->get("PolicyUUID")).get() : nullptr;
}

void WiFiPolicySetUUID(WiFiPolicy* policy, const String* identifier) {
    if (policy && identifier) policy->properties->set("PolicyUUID", Ref<String>::retain(const_cast<String*>(identifier)));
}

int32_t WiFiPolicyGetType(const WiFiPolicy* policy) {
    auto t = policy ? tessel::prim::cast<Number>(policy->properties->get("PolicyType")) : nullptr;
    return t ? static_cast<int32_t>(t->int64Value()) : -1;
}

void WiFiPolicySetType(WiFiPolicy* policy, int32_t type) {
    if (policy) policy->properties->set("PolicyType", tessel::prim::num(type));
}

Value* WiFiPolicyGetProperty(const WiFiPolicy* policy, std::string_view key) {
    Ref<Dictionary> props = policy ? policy->properties->getDict("PolicyProperties") : nullptr;
    return props ? props->get(key).get() : nullptr;
}

void WiFiPolicySetProperty(WiFiPolicy* policy, std::string_view key, const Value* value) {
    Ref<Dictionary> props = policy ? policy->properties->getDict("PolicyProperties") : nullptr;
    if (!props) return;
    // The dictionary may be shared with a stored record: change a copy.
    auto changed = Dictionary::make();
    for (const auto& [k, v] : *props) changed->set(k, v);
    if (value)
        changed->set(key, Ref<Value>::retain(const_cast<Value*>(value)));
    else
        changed->remove(key);
    policy->properties->set("PolicyProperties", changed);
}

Dictionary* WiFiPolicyCopyRecord(const WiFiPolicy* policy) {
    return policy ? tessel::prim::deepCopy(policy->properties).detach() : nullptr;
}

Array* WiFiPolicyCreateArrayFromRecords(const Array* records) {
    auto out = Array::make();
    if (records) {
        for (const auto& r : *records) {
            auto p = Ref<WiFiPolicy>::adopt(WiFiPolicyCreate(nullptr, r.get()));
            if (p) out->append(p);
        }
    }
    return out.detach();
}

Array* WiFiPolicyCopyRecordArray(const Array* policies) {
    auto out = Array::make();
    if (policies) {
        for (const auto& v : *policies)
            if (v && v->typeID() == WiFiPolicy::staticTypeID())
                out->append(Ref<Dictionary>::adopt(WiFiPolicyCopyRecord(static_cast<const WiFiPolicy*>(v.get()))));
    }
    return out.detach();
}
