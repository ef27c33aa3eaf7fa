// Secure coding: objects of our own classes in a keyed archive, decoded
// only as one of the classes the reader names.
//
//   auto bytes = GndKeyedArchiver::archivedDataRequiringSecureCoding(*message);
//   auto out = GndKeyedUnarchiver::unarchivedObjectOfClasses({&WBPeerMessage::codingClass()}, bytes);
//
// A codable class writes its fields into a coder dictionary (string keys,
// none starting with "$") and is rebuilt from the decoded dictionary by its
// class's initWithCoder. The members of a codable object are decoded under
// the classes its own class admits, not the caller's list; arrays and
// dictionaries hand the list they were decoded under to their members.
#pragma once

#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::gnd {

struct GndCodingClass;
using GndClassList = std::vector<const GndCodingClass*>;

// One class a secure archive may hold. The built-in classes below have no
// initWithCoder: the archiver knows them itself.
struct GndCodingClass {
    const char* name;
    // Null when the coder does not make a valid object.
    prim::Ref<prim::Value> (*initWithCoder)(const prim::Dictionary& coder) = nullptr;
    // The classes the object's own decoder admits for its members.
    GndClassList (*memberClasses)() = nullptr;
};

// Base of every codable class of ours.
class GndSecureCodingObject : public prim::Value {
public:
    virtual const GndCodingClass& codingClass() const = 0;
    virtual void encodeWithCoder(prim::Dictionary& coder) const = 0;
};

// The built-in classes. GndNumber covers booleans too.
const GndCodingClass& GndStringClass();
const GndCodingClass& GndNumberClass();
const GndCodingClass& GndDataClass();
const GndCodingClass& GndDateClass();
const GndCodingClass& GndArrayClass();
const GndCodingClass& GndDictionaryClass();
const GndCodingClass& GndUUIDClass();
const GndCodingClass& GndErrorClass();
const GndCodingClass& GndURLClass();

// An error as a value (domain, code, message; no user information).
class GndErrorValue final : public GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<GndErrorValue> make(prim::Ref<prim::Error> error);
    const prim::Ref<prim::Error>& error() const { return error_; }

    const GndCodingClass& codingClass() const override { return GndErrorClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    explicit GndErrorValue(prim::Ref<prim::Error> e) : error_(std::move(e)) {}
    prim::Ref<prim::Error> error_;
};

// A URL as a value: its text ("file:///var/run/x.tgz" or a relative one).
class GndURLValue final : public GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<GndURLValue> make(std::string text);
    static prim::Ref<GndURLValue> fileURL(const std::string& path);
    const std::string& text() const { return text_; }
    // The path of a "file://" URL, else empty.
    std::string path() const;
    // The last component of the path.
    std::string lastPathComponent() const;

    const GndCodingClass& codingClass() const override { return GndURLClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    std::string description() const override { return text_; }
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    explicit GndURLValue(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

// The class names of a list, for messages.
std::string GndClassListDescription(const GndClassList& classes);

} // namespace tessel::gnd
