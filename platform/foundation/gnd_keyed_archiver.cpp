#include "platform/foundation/gnd_keyed_archiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/plist_check.h"

namespace tessel::gnd {

using prim::Array;
using prim::Data;
using prim::Date;
using prim::Dictionary;
using prim::Number;
using prim::Ref;
using prim::String;
using prim::Value;

namespace {

constexpr const char* kArchiverName = "GndKeyedArchiver";
constexpr uint64_t kArchiveVersion = 100000;
constexpr const char* kClassArray = "GndArray";
constexpr const char* kClassDictionary = "GndDictionary";
constexpr const char* kClassDate = "GndDate";
constexpr const char* kKeysKey = "GND.keys";
constexpr const char* kObjectsKey = "GND.objects";
constexpr const char* kTimeKey = "GND.time";
constexpr const char* kUUIDBytesKey = "GND.uuidbytes";

struct PlistFree {
    void operator()(plist_t p) const {
        if (p) plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

Ref<prim::Error> archiveError(GndKeyedArchiverError code, std::string message) {
    return prim::makeError(kGndKeyedArchiverErrorDomain, code, std::move(message));
}

class Encoder {
public:
    explicit Encoder(bool secure) : secure_(secure) { objects_.push_back(plist_new_string("$null")); }
    ~Encoder() {
        for (plist_t node : objects_)
            if (node) plist_free(node);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The UID of `v` in "$objects", or nullopt with error_ set.
    std::optional<uint64_t> encode(const Value& v, size_t depth) {
        if (depth > prim::kPlistMaxDepth) return fail("nesting too deep");
        const auto t = v.typeID();
        if (t == prim::Null::staticTypeID()) return 0;
        if (t == String::staticTypeID()) {
            const std::string& text = static_cast<const String&>(v).value();
            // The reader refuses both, so they would make an archive nobody reads.
            if (text.find('\0') != std::string::npos || !prim::detail::isValidUtf8(text))
                return fail("string with NUL or not UTF-8");
            return append(plist_new_string(text.c_str()));
        }
        if (t == prim::Boolean::staticTypeID()) return append(plist_new_bool(static_cast<const prim::Boolean&>(v).value()));
        if (t == Number::staticTypeID()) {
            const auto& n = static_cast<const Number&>(v);
            switch (n.kind()) {
                case Number::Kind::Int: return append(plist_new_uint(static_cast<uint64_t>(n.int64Value())));
                // libplist would write it as a negative number.
                case Number::Kind::UInt: return fail("unsigned number above the signed 64-bit range");
                case Number::Kind::Double: return append(plist_new_real(n.doubleValue()));
            }
        }
        if (t == Data::staticTypeID()) {
            const auto& d = static_cast<const Data&>(v);
            return append(plist_new_data(d.size() ? reinterpret_cast<const char*>(d.bytes().data()) : "", d.size()));
        }
        if (t == Date::staticTypeID()) {
            plist_t node = plist_new_dict();
            plist_dict_set_item(node, kTimeKey, plist_new_real(static_cast<const Date&>(v).secondsSinceReferenceDate()));
            plist_dict_set_item(node, "$class", plist_new_uid(classUID(kClassDate)));
            return append(node);
        }
        if (t == Array::staticTypeID()) {
            const uint64_t self = reserve();
            PlistPtr members(plist_new_array());
            for (const auto& item : static_cast<const Array&>(v)) {
                auto uid = encode(*item, depth + 1);
                if (!uid) return std::nullopt;
                plist_array_append_item(members.get(), plist_new_uid(*uid));
            }
            plist_t node = plist_new_dict();
            plist_dict_set_item(node, kObjectsKey, members.release());
            plist_dict_set_item(node, "$class", plist_new_uid(classUID(kClassArray)));
            fill(self, node);
            return self;
        }
        if (t == Dictionary::staticTypeID()) {
            const uint64_t self = reserve();
            PlistPtr keys(plist_new_array());
            PlistPtr values(plist_new_array());
            for (const auto& entry : static_cast<const Dictionary&>(v)) {
                if (entry.key->typeID() != String::staticTypeID()) return fail("dictionary key is not a string");
                auto k = encode(*entry.key, depth + 1);
                if (!k) return std::nullopt;
                auto val = encode(*entry.value, depth + 1);
                if (!val) return std::nullopt;
                plist_array_append_item(keys.get(), plist_new_uid(*k));
                plist_array_append_item(values.get(), plist_new_uid(*val));
            }
            plist_t node = plist_new_dict();
            plist_dict_set_item(node, kKeysKey, keys.release());
            plist_dict_set_item(node, kObjectsKey, values.release());
            plist_dict_set_item(node, "$class", plist_new_uid(classUID(kClassDictionary)));
            fill(self, node);
            return self;
        }
        if (secure_ && t == prim::UUID::staticTypeID()) {
            const auto& bytes = static_cast<const prim::UUID&>(v).bytes();
            plist_t node = plist_new_dict();
            plist_dict_set_item(node, kUUIDBytesKey, plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            plist_dict_set_item(node, "$class", plist_new_uid(classUID(GndUUIDClass().name)));
            return append(node);
        }
        if (const auto* codable = secure_ ? dynamic_cast<const GndSecureCodingObject*>(&v) : nullptr) {
            const uint64_t self = reserve();
            auto coder = Dictionary::make();
            codable->encodeWithCoder(*coder);
            plist_t node = plist_new_dict();
            PlistPtr owned(node);
            for (const auto& entry : *coder) {
                auto key = prim::cast<String>(entry.key);
                // "$class" is the archive's own key.
                if (!key || key->value().empty() || key->value()[0] == '$') return fail("coder key is not a plain string");
                auto uid = encode(*entry.value, depth + 1);
                if (!uid) return std::nullopt;
                plist_dict_set_item(node, key->value().c_str(), plist_new_uid(*uid));
            }
            plist_dict_set_item(node, "$class", plist_new_uid(classUID(codable->codingClass().name)));
            fill(self, owned.release());
            return self;
        }
        return fail("value of type " + v.description() + " cannot be archived");
    }

    prim::Result<std::vector<uint8_t>> finish(uint64_t rootUID) {
        PlistPtr archive(plist_new_dict());
        plist_dict_set_item(archive.get(), "$archiver", plist_new_string(kArchiverName));
        plist_dict_set_item(archive.get(), "$version", plist_new_uint(kArchiveVersion));
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "root", plist_new_uid(rootUID));
        plist_dict_set_item(archive.get(), "$top", top);
        plist_t objects = plist_new_array();
        for (plist_t& node : objects_) {
            plist_array_append_item(objects, node ? node : plist_new_bool(0));
            node = nullptr;
        }
        plist_dict_set_item(archive.get(), "$objects", objects);
        char* bin = nullptr;
        uint32_t len = 0;
        plist_to_bin(archive.get(), &bin, &len);
        if (!bin) return archiveError(kGndArchiveUnsupportedValue, "binary property list not written");
        std::vector<uint8_t> out(bin, bin + len);
        plist_to_bin_free(bin);
        return out;
    }

    std::string error;

private:
    std::optional<uint64_t> fail(std::string message) {
        error = std::move(message);
        return std::nullopt;
    }
    uint64_t append(plist_t node) {
        objects_.push_back(node);
        return objects_.size() - 1;
    }
    // A place for a container, filled once its members are in.
    uint64_t reserve() { return append(nullptr); }
    void fill(uint64_t uid, plist_t node) { objects_[uid] = node; }
    uint64_t classUID(const char* name) {
        auto it = classes_.find(name);
        if (it != classes_.end()) return it->second;
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "$classname", plist_new_string(name));
        plist_t chain = plist_new_array();
        plist_array_append_item(chain, plist_new_string(name));
        plist_array_append_item(chain, plist_new_string("GndObject"));
        plist_dict_set_item(entry, "$classes", chain);
        const uint64_t uid = append(entry);
        classes_.emplace(name, uid);
        return uid;
    }

    // "$objects", made into a list only when the archive is written: libplist
    // finds an item of a list by walking it, which made filling in each
    // container's place cost the length of the archive.
    std::vector<plist_t> objects_;
    bool secure_;
    std::map<std::string, uint64_t> classes_;
};

// The property-list reader turns a UID into {"CF$UID": n}.
std::optional<uint64_t> uidOf(const Ref<Value>& v) {
    auto d = prim::cast<Dictionary>(v);
    if (!d || d->size() != 1) return std::nullopt;
    auto n = d->get<Number>("CF$UID");
    if (!n) return std::nullopt;
    return n->exactUInt64();
}

bool admits(const GndClassList* allowed, std::string_view name) {
    if (!allowed) return true;
    for (const auto* c : *allowed)
        if (c && name == c->name) return true;
    return false;
}

const GndCodingClass* codableNamed(const GndClassList* allowed, std::string_view name) {
    if (!allowed) return nullptr;
    for (const auto* c : *allowed)
        if (c && c->initWithCoder && name == c->name) return c;
    return nullptr;
}

// The members of a codable object: the classes its decoder admits, and the
// coder's plain values.
GndClassList memberList(const GndCodingClass& c) {
    GndClassList out = c.memberClasses ? c.memberClasses() : GndClassList{};
    out.push_back(&GndStringClass());
    out.push_back(&GndNumberClass());
    out.push_back(&GndDataClass());
    return out;
}

class Decoder {
public:
    // `allowed` null: the plain archive (property-list classes only, any of them).
    Decoder(Ref<Array> objects, bool secure)
        : objects_(std::move(objects)), secure_(secure), done_(objects_->size()), names_(objects_->size()),
          state_(objects_->size(), 0) {}

    Ref<Value> decode(uint64_t uid, size_t depth, const GndClassList* allowed) {
        if (uid >= objects_->size()) return fail("object reference out of range");
        if (uid == 0) return prim::Null::get();
        if (state_[uid] == 2) {
            // A shared member: decoded once, but checked against every list it meets.
            if (!admits(allowed, names_[uid])) return fail("class " + names_[uid] + " is not allowed");
            return done_[uid];
        }
        if (state_[uid] == 1) return fail("object refers to itself");
        if (depth > prim::kPlistMaxDepth) return fail("nesting too deep");
        state_[uid] = 1;
        Ref<Value> result = decodeObject(uid, objects_->at(uid), depth, allowed);
        if (!result) return nullptr;
        state_[uid] = 2;
        done_[uid] = result;
        return result;
    }

    std::string error;

private:
    Ref<Value> fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return nullptr;
    }

    bool check(uint64_t uid, const GndClassList* allowed, std::string name) {
        names_[uid] = std::move(name);
        if (admits(allowed, names_[uid])) return true;
        fail("class " + names_[uid] + " is not allowed");
        return false;
    }

    Ref<Value> decodeObject(uint64_t uid, const Ref<Value>& raw, size_t depth, const GndClassList* allowed) {
        const auto t = raw->typeID();
        if (t == String::staticTypeID()) return check(uid, allowed, GndStringClass().name) ? raw : nullptr;
        if (t == Number::staticTypeID() || t == prim::Boolean::staticTypeID())
            return check(uid, allowed, GndNumberClass().name) ? raw : nullptr;
        if (t == Data::staticTypeID()) return check(uid, allowed, GndDataClass().name) ? raw : nullptr;
        auto node = prim::cast<Dictionary>(raw);
        if (!node) return fail("object of an unknown kind");
        auto classUID = uidOf(node->get("$class"));
        if (!classUID || *classUID == 0 || *classUID >= objects_->size()) return fail("object without a class");
        auto classEntry = objects_->get<Dictionary>(*classUID);
        auto name = classEntry ? classEntry->getString("$classname") : std::nullopt;
        if (!name) return fail("class entry without a name");
        if (!check(uid, allowed, *name)) return nullptr;
        if (*name == kClassDate) {
            auto time = node->get<Number>(kTimeKey);
            if (!time) return fail("date without a time");
            return Date::make(time->doubleValue());
        }
        if (*name == kClassArray) {
            auto members = node->getArray(kObjectsKey);
            if (!members) return fail("array without members");
            auto out = Array::make(members->size());
            for (const auto& m : *members) {
                auto uid = uidOf(m);
                if (!uid) return fail("array member is not a reference");
                auto v = decode(*uid, depth + 1, allowed);
                if (!v) return nullptr;
                out->append(v);
            }
            return out;
        }
        if (*name == kClassDictionary) {
            auto keys = node->getArray(kKeysKey);
            auto values = node->getArray(kObjectsKey);
            if (!keys || !values || keys->size() != values->size()) return fail("dictionary keys and values differ");
            auto out = Dictionary::make(keys->size());
            const GndClassList keyClasses{&GndStringClass()};
            for (size_t i = 0; i < keys->size(); ++i) {
                auto k = uidOf(keys->at(i));
                auto v = uidOf(values->at(i));
                if (!k || !v) return fail("dictionary member is not a reference");
                auto key = prim::cast<String>(decode(*k, depth + 1, allowed ? &keyClasses : nullptr));
                if (!key) return fail(error.empty() ? "dictionary key is not a string" : error);
                auto value = decode(*v, depth + 1, allowed);
                if (!value) return nullptr;
                out->set(key, value);
            }
            return out;
        }
        if (secure_ && *name == GndUUIDClass().name) {
            auto bytes = node->getData(kUUIDBytesKey);
            if (!bytes || bytes->size() != 16) return fail("UUID without its 16 bytes");
            prim::UUID::Bytes b{};
            std::copy(bytes->bytes().begin(), bytes->bytes().end(), b.begin());
            return prim::UUID::make(b);
        }
        if (const GndCodingClass* codable = secure_ ? codableNamed(allowed, *name) : nullptr) {
            const GndClassList& members = membersOf(*codable);
            auto coder = Dictionary::make(node->size());
            for (const auto& entry : *node) {
                auto key = prim::cast<String>(entry.key);
                if (!key) return fail("coder key is not a string");
                if (key->value() == "$class") continue;
                auto ref = uidOf(entry.value);
                if (!ref) return fail("coder value is not a reference");
                auto v = decode(*ref, depth + 1, &members);
                if (!v) return nullptr;
                coder->set(key, v);
            }
            auto object = codable->initWithCoder(*coder);
            if (!object) return fail("object of class " + *name + " not made from its coder");
            return object;
        }
        return fail("class " + *name + " is not allowed");
    }

    // Built once a class per archive: an archive holds many objects of few classes.
    const GndClassList& membersOf(const GndCodingClass& c) {
        auto it = members_.find(&c);
        if (it == members_.end()) it = members_.emplace(&c, memberList(c)).first;
        return it->second;
    }

    Ref<Array> objects_;
    bool secure_;
    std::map<const GndCodingClass*, GndClassList> members_; // node-stable: nested decodes hold a list
    std::vector<Ref<Value>> done_;
    std::vector<std::string> names_;
    std::vector<uint8_t> state_; // 0 not seen, 1 being decoded, 2 decoded
};

} // namespace

namespace {

prim::Result<std::vector<uint8_t>> archive(const Value& root, bool secure) {
    Encoder encoder(secure);
    auto uid = encoder.encode(root, 0);
    if (!uid) return archiveError(kGndArchiveUnsupportedValue, encoder.error);
    return encoder.finish(*uid);
}

prim::Result<Ref<Value>> unarchive(std::span<const uint8_t> bytes, const GndClassList* allowed) {
    auto read = prim::readPlist(bytes);
    if (!read) return archiveError(kGndArchiveCorrupt, read.error()->message());
    auto archive = prim::cast<Dictionary>(read.value());
    if (!archive) return archiveError(kGndArchiveCorrupt, "not a keyed archive");
    auto objects = archive->getArray("$objects");
    auto top = archive->getDict("$top");
    auto rootUID = top ? uidOf(top->get("root")) : std::nullopt;
    if (!objects || objects->empty() || !rootUID) return archiveError(kGndArchiveCorrupt, "not a keyed archive");
    Decoder decoder(objects, allowed != nullptr);
    auto root = decoder.decode(*rootUID, 0, allowed);
    if (!root) return archiveError(kGndArchiveCorrupt, decoder.error);
    return root;
}

} // namespace

prim::Result<std::vector<uint8_t>> GndKeyedArchiver::archivedData(const Value& root) { return archive(root, false); }

prim::Result<std::vector<uint8_t>> GndKeyedArchiver::archivedDataRequiringSecureCoding(const Value& root) {
    return archive(root, true);
}

prim::Result<Ref<Value>> GndKeyedUnarchiver::unarchivedObject(prim::TypeID rootClass, std::span<const uint8_t> bytes) {
    auto root = unarchive(bytes, nullptr);
    if (!root) return root.error();
    if ((*root)->typeID() != rootClass) return archiveError(kGndArchiveWrongRootClass, "root is of another class");
    return root;
}

prim::Result<Ref<Value>> GndKeyedUnarchiver::unarchivedObjectOfClasses(const GndClassList& classes,
                                                                     std::span<const uint8_t> bytes) {
    return unarchive(bytes, &classes);
}

} // namespace tessel::gnd
