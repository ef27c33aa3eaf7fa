// The diagnostics framework's model objects: records of named properties
// that travel as secure-coded archives, over the client service and
// between devices. One base does the coding, copying, equality and
// description of every class from the class's table of properties; each
// class adds typed accessors over it. Any property may be absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/values.h"

namespace tessel::brisance {

enum class WBPropertyKind {
    Text,       // GndString
    Integer,    // GndNumber, an exact integer
    Double,     // GndNumber
    Boolean,    // GndNumber (a boolean, or a number read as one)
    Data,       // GndData
    UUID,       // GndUUID
    URL,        // GndURL
    Dictionary, // GndDictionary of what the framework's decoders admit
    Array,      // GndArray of what the framework's decoders admit
    Object,     // one object of `objectClass`
    Collection, // an array or a dictionary
    Error,      // GndError
};

struct WBModelClass;

struct WBProperty {
    const char* name;
    WBPropertyKind kind;
    // The class an Object property must have.
    const WBModelClass* (*objectClass)() = nullptr;
};

class WBModelObject;

struct WBModelClass {
    gnd::GndCodingClass coding;
    prim::TypeID type;
    std::vector<WBProperty> properties;
    prim::Ref<WBModelObject> (*make)();
    const WBProperty* property(std::string_view name) const;
};

class WBModelObject : public gnd::GndSecureCodingObject {
public:
    const WBModelClass& modelClass() const { return *class_; }
    prim::TypeID typeID() const override { return class_->type; }
    const gnd::GndCodingClass& codingClass() const override { return class_->coding; }

    // The property's value, null when absent.
    prim::Ref<prim::Value> value(std::string_view name) const;
    // False (and nothing changes) for a name the class does not have or a
    // value of another kind; a null value removes the property.
    bool setValue(std::string_view name, prim::Ref<prim::Value> value);
    const prim::Dictionary& properties() const { return *properties_; }

    std::optional<std::string> text(std::string_view name) const { return properties_->getString(name); }
    std::optional<int64_t> integer(std::string_view name) const { return properties_->getInt(name); }
    std::optional<double> real(std::string_view name) const { return properties_->getDouble(name); }
    bool boolean(std::string_view name) const;
    prim::Ref<prim::Data> data(std::string_view name) const { return properties_->getData(name); }
    prim::Ref<prim::UUID> uuid(std::string_view name) const { return properties_->get<prim::UUID>(name); }
    prim::Ref<gnd::GndURLValue> url(std::string_view name) const { return properties_->get<gnd::GndURLValue>(name); }
    prim::Ref<prim::Dictionary> dictionary(std::string_view name) const { return properties_->getDict(name); }
    prim::Ref<prim::Array> array(std::string_view name) const { return properties_->getArray(name); }
    template <class T>
    prim::Ref<T> object(std::string_view name) const {
        return prim::cast<T>(value(name));
    }
    void setText(std::string_view name, std::optional<std::string> v);
    void setInteger(std::string_view name, std::optional<int64_t> v);
    void setReal(std::string_view name, std::optional<double> v);
    void setBoolean(std::string_view name, bool v);

    // The coding of every class: the set properties under their names.
    void encodeWithCoder(prim::Dictionary& coder) const override;
    // Same class and equal properties, each compared by value.
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    // "<WBPeer: name=..., peerID=...>"
    std::string description() const override;
    // A new object of the same class whose properties share nothing with these.
    prim::Ref<prim::Value> deepCopy() const override;
    // Stricter than isEqual: the same values of the same kinds in the same
    // order all the way down (1 and 1.0 differ), so both archive alike.
    static bool archivesAlike(const prim::Value& a, const prim::Value& b);

    // The object a class makes from a decoded coder: null when a property
    // has a value of another kind. Keys the class does not have are skipped.
    static prim::Ref<prim::Value> decode(const WBModelClass& cls, const prim::Dictionary& coder);

protected:
    explicit WBModelObject(const WBModelClass& cls);

private:
    const WBModelClass* class_;
    prim::Ref<prim::Dictionary> properties_;
};

// Every class of the framework, and with them what the decoders of its
// objects admit: these, the property-list classes, UUIDs, URLs and errors.
const std::vector<const WBModelClass*>& WBModelClasses();
gnd::GndClassList WBModelMemberClasses();
// The class of `name`, or null.
const WBModelClass* WBModelClassNamed(std::string_view name);

// The registration of one class T (each class's unit has one): T has
// modelClass() and a constructor T(const WBModelClass&).
template <class T>
WBModelClass WBMakeModelClass(const char* name, std::vector<WBProperty> properties) {
    WBModelClass c{};
    c.coding.name = name;
    c.coding.initWithCoder = [](const prim::Dictionary& coder) { return WBModelObject::decode(T::modelClass(), coder); };
    c.coding.memberClasses = &WBModelMemberClasses;
    c.type = prim::registerType(name);
    c.properties = std::move(properties);
    c.make = []() -> prim::Ref<WBModelObject> { return prim::Ref<WBModelObject>::adopt(new T(T::modelClass())); };
    return c;
}

} // namespace tessel::brisance
