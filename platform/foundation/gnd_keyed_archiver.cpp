#include "platform/foundation/gnd_keyed_archiver.h"

#include <plist/plist.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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
    Encoder() : objects_(plist_new_array()) { plist_array_append_item(objects_.get(), plist_new_string("$null")); }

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
            plist_array_set_item(objects_.get(), node, static_cast<uint32_t>(self));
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
            plist_array_set_item(objects_.get(), node, static_cast<uint32_t>(self));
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
        plist_dict_set_item(archive.get(), "$objects", objects_.release());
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
        plist_array_append_item(objects_.get(), node);
        return plist_array_get_size(objects_.get()) - 1;
    }
    // A place for a container, filled once its members are in.
    uint64_t reserve() { return append(plist_new_bool(0)); }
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

    PlistPtr objects_;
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

class Decoder {
public:
    explicit Decoder(Ref<Array> objects) : objects_(std::move(objects)), done_(objects_->size()), state_(objects_->size(), 0) {}

    Ref<Value> decode(uint64_t uid, size_t depth) {
        if (uid >= objects_->size()) return fail("object reference out of range");
        if (uid == 0) return prim::Null::get();
        if (state_[uid] == 2) return done_[uid];
        if (state_[uid] == 1) return fail("object refers to itself");
        if (depth > prim::kPlistMaxDepth) return fail("nesting too deep");
        state_[uid] = 1;
        Ref<Value> result = decodeObject(objects_->at(uid), depth);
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

    Ref<Value> decodeObject(const Ref<Value>& raw, size_t depth) {
        const auto t = raw->typeID();
        if (t == String::staticTypeID() || t == Number::staticTypeID() || t == prim::Boolean::staticTypeID() ||
            t == Data::staticTypeID())
            return raw;
        auto node = prim::cast<Dictionary>(raw);
        if (!node) return fail("object of an unknown kind");
        auto classUID = uidOf(node->get("$class"));
        if (!classUID || *classUID == 0 || *classUID >= objects_->size()) return fail("object without a class");
        auto classEntry = objects_->get<Dictionary>(*classUID);
        auto name = classEntry ? classEntry->getString("$classname") : std::nullopt;
        if (!name) return fail("class entry without a name");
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
                auto v = decode(*uid, depth + 1);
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
            for (size_t i = 0; i < keys->size(); ++i) {
                auto k = uidOf(keys->at(i));
                auto v = uidOf(values->at(i));
                if (!k || !v) return fail("dictionary member is not a reference");
                auto key = prim::cast<String>(decode(*k, depth + 1));
                if (!key) return fail(error.empty() ? "dictionary key is not a string" : error);
                auto value = decode(*v, depth + 1);
                if (!value) return nullptr;
                out->set(key, value);
            }
            return out;
        }
        return fail("class " + *name + " is not allowed");
    }

    Ref<Array> objects_;
    std::vector<Ref<Value>> done_;
    std::vector<uint8_t> state_; // 0 not seen, 1 being decoded, 2 decoded
};

} // namespace

prim::Result<std::vector<uint8_t>> GndKeyedArchiver::archivedData(const Value& root) {
    Encoder encoder;
    auto uid = encoder.encode(root, 0);
    if (!uid) return archiveError(kGndArchiveUnsupportedValue, encoder.error);
    return encoder.finish(*uid);
}

prim::Result<Ref<Value>> GndKeyedUnarchiver::unarchivedObject(prim::TypeID rootClass, std::span<const uint8_t> bytes) {
    auto read = prim::readPlist(bytes);
    if (!read) return archiveError(kGndArchiveCorrupt, read.error()->message());
    auto archive = prim::cast<Dictionary>(read.value());
    if (!archive) return archiveError(kGndArchiveCorrupt, "not a keyed archive");
    auto objects = archive->getArray("$objects");
    auto top = archive->getDict("$top");
    auto rootUID = top ? uidOf(top->get("root")) : std::nullopt;
    if (!objects || objects->empty() || !rootUID) return archiveError(kGndArchiveCorrupt, "not a keyed archive");
    Decoder decoder(objects);
    auto root = decoder.decode(*rootUID, 0);
    if (!root) return archiveError(kGndArchiveCorrupt, decoder.error);
    if (root->typeID() != rootClass) return archiveError(kGndArchiveWrongRootClass, "root is of another class");
    return root;
}

} // namespace tessel::gnd
