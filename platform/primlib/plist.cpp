#include "platform/primlib/plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/files.h"
#include "platform/primlib/plist_check.h"

namespace tessel::prim {
namespace {

using detail::plistError;

// Keys of the one-key dictionaries that stand for values plists lack.
constexpr std::string_view kTagNull = "$null";
constexpr std::string_view kTagSet = "$set";
constexpr std::string_view kTagUUID = "$uuid";
constexpr std::string_view kTagDate = "$date";
constexpr std::string_view kTagDict = "$dict";

bool isTag(std::string_view key) {
    return key == kTagNull || key == kTagSet || key == kTagUUID || key == kTagDate || key == kTagDict;
}

// XML dates are written as whole seconds with four-digit years; dates
// outside 1000-01-01 .. 9999-12-31T23:59:59Z or with fractions of a second
// go in the tagged form instead.
constexpr double kXmlDateMin = -31588531200.0;
constexpr double kXmlDateMax = 252423993599.0;

struct PlistFree {
    void operator()(plist_t p) const {
        if (p) plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist's API reads dates as int32 seconds plus microseconds and says
// nothing of an integer's width, though its nodes hold a double date and
// know a 16-byte (unsigned) integer. Serialising a copy of the node as a
// one-object binary plist shows the exact value; building a node from
// such a plist sets one.
std::vector<uint8_t> oneObjectPlist(const uint8_t* object, size_t size) {
    std::vector<uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    b.insert(b.end(), object, object + size);
    size_t tableOffset = b.size();
    b.push_back(8); // the object's offset
    uint8_t trailer[32] = {};
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = 1; // one object, the top one (0)
    trailer[31] = static_cast<uint8_t>(tableOffset);
    b.insert(b.end(), trailer, trailer + sizeof trailer);
    return b;
}

plist_t nodeFromObject(const uint8_t* object, size_t size) {
    auto b = oneObjectPlist(object, size);
    plist_t p = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(b.data()), static_cast<uint32_t>(b.size()), &p);
    return p;
}

// The bytes of the node's object in a one-object binary plist (marker
// first); empty if libplist does not write it that way.
std::vector<uint8_t> objectOfNode(plist_t node) {
    PlistPtr copy(plist_copy(node));
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(copy.get(), &bin, &len);
    std::vector<uint8_t> out;
    if (bin && len >= 8 + 1 + 32) {
        const auto* b = reinterpret_cast<const uint8_t*>(bin);
        // offset table at the trailer's offset; one-byte offsets for tiny plists
        const uint8_t* t = b + len - 32;
        uint64_t tableOffset = 0;
        for (int i = 24; i < 32; ++i) tableOffset = tableOffset << 8 | t[i];
        if (t[6] == 1 && tableOffset < len - 32 && b[tableOffset] >= 8 && b[tableOffset] < tableOffset)
            out.assign(b + b[tableOffset], b + tableOffset);
    }
    if (bin) plist_to_bin_free(bin);
    return out;
}

uint64_t readBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

double exactDate(plist_t node) {
    auto obj = objectOfNode(node);
    if (obj.size() >= 9 && obj[0] == 0x33) {
        uint64_t bits = readBE(obj.data() + 1, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Fallback: seconds truncated toward zero plus unsigned microseconds.
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return sec < 0 ? sec - usec / 1e6 : sec + usec / 1e6;
}

plist_t dateNode(double seconds) {
    uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    uint8_t obj[9] = {0x33};
    for (int i = 0; i < 8; ++i) obj[1 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    return nodeFromObject(obj, sizeof obj);
}

plist_t unsignedNode(uint64_t v) {
    uint8_t obj[17] = {0x14}; // 16-byte integer, high half zero
    for (int i = 0; i < 8; ++i) obj[9 + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return nodeFromObject(obj, sizeof obj);
}

bool isSixteenByteInteger(plist_t node) {
    auto obj = objectOfNode(node);
    return !obj.empty() && obj[0] == 0x14;
}

// Calls `use` with each item of an array node in order until it returns
// false. The iterator walks the items: plist_array_get_item counts from the
// first item every time for a parsed list, which made a long list quadratic.
template <class Use>
void eachItem(plist_t array, Use use) {
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    if (!it) return;
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, it, &item);
        if (!item || !use(item)) break;
    }
    std::free(it);
}

// The exact value of every date of a tree, read in one go: a copy of each
// date node goes into one array, written once as a binary plist whose
// objects hold the doubles. (Writing each node on its own, as exactDate
// does, costs a plist write apiece: microseconds per date.) A date this
// could not read falls back to exactDate.
class ExactDates {
public:
    // `any` false: the tree is known to hold no date, so it is not walked.
    ExactDates(plist_t root, bool any) {
        if (!any) return;
        collect(root, 0);
        if (nodes_.empty()) return;
        PlistPtr list(plist_new_array());
        for (plist_t n : nodes_) plist_array_append_item(list.get(), plist_copy(n));
        char* bin = nullptr;
        uint32_t len = 0;
        plist_to_bin(list.get(), &bin, &len);
        if (!bin) return;
        read(reinterpret_cast<const uint8_t*>(bin), len);
        plist_to_bin_free(bin);
    }

    double of(plist_t node) const {
        auto it = exact_.find(node);
        return it != exact_.end() ? it->second : exactDate(node);
    }

private:
    void collect(plist_t node, size_t depth) {
        if (depth > kPlistMaxDepth) return; // refused by the conversion anyway
        switch (plist_get_node_type(node)) {
        case PLIST_DATE: nodes_.push_back(node); break;
        case PLIST_ARRAY:
            eachItem(node, [&](plist_t item) {
                collect(item, depth + 1);
                return true;
            });
            break;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) break;
            for (;;) {
                plist_t val = nullptr;
                plist_dict_next_item(node, it, nullptr, &val); // no copy of the key
                if (!val) break;
                collect(val, depth + 1);
            }
            std::free(it);
            break;
        }
        default: break;
        }
    }

    // The written array: its marker and count, then one reference per
    // item, each found through the offset table; every item a date object
    // (marker 0x33, a big-endian double). Anything else leaves the table
    // empty.
    void read(const uint8_t* b, size_t len) {
        if (len < 8 + 32) return;
        const uint8_t* t = b + len - 32;
        const size_t offsetSize = t[6], refSize = t[7];
        const uint64_t count = readBE(t + 8, 8), top = readBE(t + 16, 8), table = readBE(t + 24, 8);
        if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || table < 8 || table > len - 32 ||
            count > (len - 32 - table) / offsetSize)
            return;
        const auto offsetOf = [&](uint64_t i, uint64_t* at) {
            if (i >= count) return false;
            *at = readBE(b + table + i * offsetSize, offsetSize);
            return *at >= 8 && *at < table;
        };
        uint64_t at = 0;
        if (!offsetOf(top, &at) || (b[at] & 0xF0) != 0xA0) return;
        uint64_t n = b[at] & 0x0F;
        uint64_t p = at + 1;
        if (n == 0x0F) {
            if (p >= table || (b[p] & 0xF0) != 0x10) return;
            const uint64_t width = uint64_t{1} << (b[p] & 0x0F);
            if (width > 8 || width > table - p - 1) return;
            n = readBE(b + p + 1, width);
            p += 1 + width;
        }
        if (n != nodes_.size() || n > (table - p) / refSize) return;
        std::unordered_map<plist_t, double> exact;
        exact.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t o = 0;
            if (!offsetOf(readBE(b + p + i * refSize, refSize), &o) || o > table - 9 || b[o] != 0x33) return;
            const uint64_t bits = readBE(b + o + 1, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            exact.emplace(nodes_[i], d);
        }
        exact_ = std::move(exact);
    }

    std::vector<plist_t> nodes_;
    std::unordered_map<plist_t, double> exact_;
};

// ---- libplist nodes to values ---------------------------------------------------

class Reader {
public:
    // `wideIntegers` false: the input is known to hold no 16-byte integer,
    // so a value above INT64_MAX is a negative one without asking.
    Reader(const ExactDates& dates, bool wideIntegers) : dates_(dates), wideIntegers_(wideIntegers) {}

    Ref<Error> error;

    Ref<Value> convert(plist_t node, size_t depth, bool literalDict = false) {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Boolean::get(b != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // Telling the two apart writes the node out again: only where it can be wide.
            if (v > static_cast<uint64_t>(INT64_MAX) && wideIntegers_ && isSixteenByteInteger(node))
                return Number::fromUInt(v);
            return Number::fromInt(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Number::fromDouble(d);
        }
        case PLIST_STRING: {
            uint64_t len = 0;
            const char* s = plist_get_string_ptr(node, &len);
            std::string text(s ? s : "", s ? len : 0);
            if (text.find('\0') != std::string::npos) return fail(kPlistUnsupported, "string contains NUL");
            if (!detail::isValidUtf8(text)) return fail(kPlistCorrupt, "string is not valid UTF-8");
            return String::make(std::move(text));
        }
        case PLIST_DATE: return Date::make(dates_.of(node));
        case PLIST_DATA: {
            uint64_t len = 0;
            const char* p = plist_get_data_ptr(node, &len);
            return Data::make(p, p ? len : 0);
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            auto uid = Dictionary::make(1);
            uid->set(uidKey_, Number::fromUInt(v));
            return uid;
        }
        case PLIST_ARRAY: {
            if (depth >= kPlistMaxDepth) return fail(kPlistTooDeep, "nesting too deep");
            // Sized to the file's items, which it holds in its own block.
            auto a = Array::make(plist_array_get_size(node));
            bool ok = true;
            eachItem(node, [&](plist_t item) {
                auto v = convert(item, depth + 1);
                if (!v) return ok = false;
                a->append(std::move(v));
                return true;
            });
            return ok ? a : nullptr;
        }
        case PLIST_DICT: {
            if (depth >= kPlistMaxDepth) return fail(kPlistTooDeep, "nesting too deep");
            if (!literalDict && plist_dict_get_size(node) == 1) {
                if (auto tagged = untag(node, depth)) return tagged;
                if (error) return nullptr;
            }
            return dictionary(node, depth);
        }
        default: return fail(kPlistCorrupt, "unexpected node type");
        }
    }

private:
    const ExactDates& dates_;
    const bool wideIntegers_;
    // One key for every UID: an archive holds a reference per member.
    const Ref<String> uidKey_ = String::make("CF$UID");
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, Ref<String>, TextHash, std::equal_to<>> keys_;

    Ref<Value> fail(int64_t code, const char* message) {
        if (!error) error = plistError(code, message);
        return nullptr;
    }

    Ref<Value> dictionary(plist_t node, size_t depth) {
        // Sized to the file's keys: a record read is laid out once, in one
        // block, and holds no room it grew through.
        auto d = Dictionary::make(plist_dict_get_size(node));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) return fail(kPlistCorrupt, "cannot iterate dictionary");
        for (;;) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            if (!val) {
                std::free(key);
                break;
            }
            Ref<String> k = keyOf(key ? key : "");
            std::free(key);
            if (!k) {
                std::free(it);
                return fail(kPlistCorrupt, "dictionary key is not valid UTF-8");
            }
            auto v = convert(val, depth + 1);
            if (!v) {
                std::free(it);
                return nullptr;
            }
            d->set(std::move(k), std::move(v));
        }
        std::free(it);
        return d;
    }

    // The key of that text, made once per read: the records of a file
    // repeat the same keys, and their dictionaries share them. Null when
    // the text is no UTF-8.
    Ref<String> keyOf(std::string_view text) {
        if (auto it = keys_.find(text); it != keys_.end()) return it->second;
        if (!detail::isValidUtf8(text)) return nullptr;
        auto key = String::make(std::string(text));
        keys_.emplace(key->value(), key);
        return key;
    }

    // A one-key dictionary that stands for another value, or null (with no
    // error) when it is an ordinary dictionary.
    Ref<Value> untag(plist_t node, size_t depth) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) return nullptr;
        char* keyPtr = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &keyPtr, &val);
        std::free(it);
        std::string key(keyPtr ? keyPtr : "");
        std::free(keyPtr);
        if (!val || !isTag(key)) return nullptr;
        plist_type t = plist_get_node_type(val);
        if (key == kTagNull && t == PLIST_BOOLEAN) {
            uint8_t b = 0;
            plist_get_bool_val(val, &b);
            if (b) return Null::get();
        } else if (key == kTagSet && t == PLIST_ARRAY) {
            if (depth + 1 >= kPlistMaxDepth) return fail(kPlistTooDeep, "nesting too deep");
            auto s = Set::make();
            bool ok = true;
            eachItem(val, [&](plist_t item) {
                auto v = convert(item, depth + 2);
                if (!v) return ok = false;
                s->add(std::move(v));
                return true;
            });
            return ok ? s : nullptr;
        } else if (key == kTagUUID && t == PLIST_STRING) {
            const char* s = plist_get_string_ptr(val, nullptr);
            if (auto u = UUID::parse(s ? s : "")) return u;
        } else if (key == kTagDate && t == PLIST_REAL) {
            double d = 0;
            plist_get_real_val(val, &d);
            return Date::make(d);
        } else if (key == kTagDict && t == PLIST_DICT) {
            return convert(val, depth + 1, true);
        }
        return nullptr;
    }
};

// ---- values to libplist nodes -------------------------------------------------------

class Writer {
public:
    explicit Writer(PlistFormat format) : format_(format) {}
    Ref<Error> error;

    // `depth`: containers (as written) around this value.
    plist_t build(const Value& v, size_t depth) {
        TypeID t = v.typeID();
        if (t == Boolean::staticTypeID()) return plist_new_bool(static_cast<const Boolean&>(v).value());
        if (t == Number::staticTypeID()) {
            const auto& n = static_cast<const Number&>(v);
            switch (n.kind()) {
            case Number::Kind::Int: return plist_new_uint(static_cast<uint64_t>(n.int64Value()));
            case Number::Kind::UInt: return checked(unsignedNode(n.uint64Value()));
            case Number::Kind::Double: return plist_new_real(n.doubleValue());
            }
        }
        if (t == String::staticTypeID()) {
            const std::string& s = static_cast<const String&>(v).value();
            if (!checkText(s, "string")) return nullptr;
            return plist_new_string(s.c_str());
        }
        if (t == Data::staticTypeID()) {
            const auto& d = static_cast<const Data&>(v);
            return plist_new_data(d.size() ? reinterpret_cast<const char*>(d.bytes().data()) : "", d.size());
        }
        if (t == Date::staticTypeID()) {
            double s = static_cast<const Date&>(v).secondsSinceReferenceDate();
            bool native = format_ == PlistFormat::Binary ||
                          (std::isfinite(s) && std::trunc(s) == s && s >= kXmlDateMin && s <= kXmlDateMax);
            if (native) return checked(dateNode(s));
            return tagged(kTagDate, plist_new_real(s), depth);
        }
        if (t == Null::staticTypeID()) return tagged(kTagNull, plist_new_bool(1), depth);
        if (t == UUID::staticTypeID())
            return tagged(kTagUUID, plist_new_string(static_cast<const UUID&>(v).string().c_str()), depth);
        if (t == Array::staticTypeID()) {
            if (!enter(depth)) return nullptr;
            PlistPtr a(plist_new_array());
            for (const auto& item : static_cast<const Array&>(v)) {
                plist_t child = build(*item, depth + 1);
                if (!child) return nullptr;
                plist_array_append_item(a.get(), child);
            }
            return a.release();
        }
        if (t == Set::staticTypeID()) {
            if (!enter(depth) || !enter(depth + 1)) return nullptr;
            PlistPtr a(plist_new_array());
            for (const auto& item : static_cast<const Set&>(v)) {
                plist_t child = build(*item, depth + 2);
                if (!child) return nullptr;
                plist_array_append_item(a.get(), child);
            }
            return tagged(kTagSet, a.release(), depth);
        }
        if (t == Dictionary::staticTypeID()) {
            const auto& d = static_cast<const Dictionary&>(v);
            // A dictionary that looks like a tag goes inside {"$dict": ...}.
            bool wrap = false;
            if (d.size() == 1) {
                const auto& key = d.begin()->key;
                wrap = key->typeID() == String::staticTypeID() && isTag(static_cast<const String&>(*key).view());
            }
            size_t inner = wrap ? depth + 1 : depth;
            if (!enter(inner)) return nullptr;
            PlistPtr node(plist_new_dict());
            for (const auto& e : d) {
                if (e.key->typeID() != String::staticTypeID())
                    return fail(kPlistUnsupported, "dictionary key of type " + std::string(e.key->typeName()) +
                                                       " (property lists only have string keys)");
                const std::string& k = static_cast<const String&>(*e.key).value();
                if (!checkText(k, "dictionary key")) return nullptr;
                plist_t child = build(*e.value, inner + 1);
                if (!child) return nullptr;
                plist_dict_set_item(node.get(), k.c_str(), child);
            }
            if (wrap) return tagged(kTagDict, node.release(), depth);
            return node.release();
        }
        return fail(kPlistUnsupported, "a " + std::string(v.typeName()) + " cannot be written to a property list");
    }

private:
    plist_t fail(int64_t code, std::string message) {
        if (!error) error = plistError(code, std::move(message));
        return nullptr;
    }

    plist_t checked(plist_t node) { return node ? node : fail(kPlistUnsupported, "libplist refused a value"); }

    bool enter(size_t depth) {
        if (depth < kPlistMaxDepth) return true;
        fail(kPlistTooDeep, "nesting too deep to write");
        return false;
    }

    bool checkText(const std::string& s, const char* what) {
        // libplist takes C strings.
        if (s.find('\0') != std::string::npos) {
            fail(kPlistUnsupported, std::string(what) + " contains NUL");
            return false;
        }
        if (!detail::isValidUtf8(s)) {
            fail(kPlistUnsupported, std::string(what) + " is not valid UTF-8");
            return false;
        }
        return true;
    }

    plist_t tagged(std::string_view tag, plist_t inner, size_t depth) {
        PlistPtr holder(inner);
        if (!inner) return nullptr;
        if (!enter(depth)) return nullptr;
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, std::string(tag).c_str(), holder.release());
        return d;
    }

    PlistFormat format_;
};

// ---- binary input read straight from its bytes -------------------------------------

// The common binary property list (booleans, integers of up to eight bytes,
// reals, ASCII or well-formed UTF-16 text without NUL, data, UIDs, arrays,
// dictionaries with text keys and no tag) read from its checked bytes into
// the very values the libplist path gives, without a libplist tree between:
// making, converting and freeing that tree was most of reading a keyed
// archive. Anything else (dates, wide integers, tags, odd text, anything
// unexpected) gives null, and the input takes the libplist path, errors
// included.
class DirectBinaryReader {
public:
    DirectBinaryReader(std::span<const uint8_t> bytes, bool shareUIDs) : b_(bytes), shareUIDs_(shareUIDs) {}

    Ref<Value> read() {
        if (b_.size() < 8 + 32) return nullptr;
        const uint8_t* t = b_.data() + b_.size() - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        count_ = readBE(t + 8, 8);
        const uint64_t top = readBE(t + 16, 8);
        table_ = readBE(t + 24, 8);
        if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || table_ < 8 ||
            table_ > b_.size() - 32 || count_ > (b_.size() - 32 - table_) / offsetSize_)
            return nullptr;
        return object(top, 0);
    }

private:
    bool offsetOf(uint64_t index, uint64_t* at) const {
        if (index >= count_) return false;
        *at = readBE(b_.data() + table_ + index * offsetSize_, offsetSize_);
        return *at >= 8 && *at < table_;
    }

    // A marker's count at `p` (just past the marker), moving `p` past it.
    bool countOf(uint8_t marker, uint64_t& p, uint64_t* n) const {
        *n = marker & 0x0F;
        if (*n != 0x0F) return true;
        if (p >= table_ || (b_[p] & 0xF0) != 0x10) return false;
        const uint64_t width = uint64_t{1} << (b_[p] & 0x0F);
        if (width > 8 || width > table_ - p - 1) return false;
        *n = readBE(b_.data() + p + 1, width);
        p += 1 + width;
        return true;
    }

    bool refs(uint64_t p, uint64_t n, uint64_t* end) const {
        if (n > (table_ - p) / refSize_) return false;
        *end = p + n * refSize_;
        return true;
    }
    uint64_t refAt(uint64_t p, uint64_t i) const { return readBE(b_.data() + p + i * refSize_, refSize_); }

    Ref<Value> object(uint64_t index, size_t depth) {
        uint64_t at = 0;
        if (!offsetOf(index, &at)) return nullptr;
        const uint8_t marker = b_[at];
        uint64_t p = at + 1;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) return Boolean::get(marker == 0x09);
            return nullptr;
        case 0x1: {
            const uint64_t width = uint64_t{1} << (marker & 0x0F);
            if (width > 8 || width > table_ - p) return nullptr;
            return Number::fromInt(static_cast<int64_t>(readBE(b_.data() + p, width)));
        }
        case 0x2: {
            const uint64_t width = uint64_t{1} << (marker & 0x0F);
            if ((width != 4 && width != 8) || width > table_ - p) return nullptr;
            const uint64_t bits = readBE(b_.data() + p, width);
            if (width == 4) {
                float f;
                const uint32_t narrow = static_cast<uint32_t>(bits);
                std::memcpy(&f, &narrow, sizeof f);
                return Number::fromDouble(f);
            }
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return Number::fromDouble(d);
        }
        case 0x4: {
            uint64_t n = 0;
            if (!countOf(marker, p, &n) || n > table_ - p) return nullptr;
            return Data::make(b_.data() + p, n);
        }
        case 0x5:
        case 0x6: {
            auto text = textAt(marker, p);
            if (!text) return nullptr;
            return String::make(std::move(*text));
        }
        case 0x8: {
            // The widths libplist writes; it refuses some others.
            const uint64_t width = (marker & 0x0F) + 1u;
            if ((width != 1 && width != 2 && width != 4) || width > table_ - p) return nullptr;
            if (shareUIDs_) return sharedUID(readBE(b_.data() + p, width));
            auto uid = Dictionary::make(1);
            uid->set(uidKey_, Number::fromUInt(readBE(b_.data() + p, width)));
            return uid;
        }
        case 0xA: {
            uint64_t n = 0, end = 0;
            if (depth >= kPlistMaxDepth || !countOf(marker, p, &n) || !refs(p, n, &end)) return nullptr;
            auto a = Array::make(n);
            for (uint64_t i = 0; i < n; ++i) {
                auto v = object(refAt(p, i), depth + 1);
                if (!v) return nullptr;
                a->append(std::move(v));
            }
            return a;
        }
        case 0xD: {
            uint64_t n = 0, end = 0;
            if (depth >= kPlistMaxDepth || !countOf(marker, p, &n) || n > UINT64_MAX / 2 || !refs(p, 2 * n, &end))
                return nullptr;
            auto d = Dictionary::make(n);
            for (uint64_t i = 0; i < n; ++i) {
                auto k = key(refAt(p, i));
                // A one-key dictionary may be a tag: libplist's path reads those.
                if (!k || (n == 1 && isTag(k->view()))) return nullptr;
                auto v = object(refAt(p, n + i), depth + 1);
                if (!v) return nullptr;
                d->set(std::move(k), std::move(v));
                // A key met twice: the libplist path says what that means.
                if (d->size() != i + 1) return nullptr;
            }
            return d;
        }
        default: return nullptr;
        }
    }

    // ASCII text (every byte below 0x80, no NUL) or UTF-16 text of whole
    // characters without NUL, as UTF-8.
    std::optional<std::string> textAt(uint8_t marker, uint64_t p) const {
        uint64_t n = 0;
        if (!countOf(marker, p, &n)) return std::nullopt;
        const uint8_t* s = b_.data() + p;
        if ((marker >> 4) == 0x5) {
            if (n > table_ - p) return std::nullopt;
            for (uint64_t i = 0; i < n; ++i)
                if (s[i] == 0 || s[i] >= 0x80) return std::nullopt;
            return std::string(reinterpret_cast<const char*>(s), n);
        }
        // libplist refuses empty UTF-16 text.
        if (n == 0 || n > (table_ - p) / 2) return std::nullopt;
        std::string out;
        out.reserve(n * 3);
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t cp = readBE(s + 2 * i, 2);
            if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return std::nullopt;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (i + 1 >= n) return std::nullopt;
                const uint32_t low = readBE(s + 2 * (i + 1), 2);
                if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            if (cp < 0x80) {
                out.push_back(char(cp));
            } else if (cp < 0x800) {
                out.push_back(char(0xC0 | cp >> 6));
                out.push_back(char(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                out.push_back(char(0xE0 | cp >> 12));
                out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            } else {
                out.push_back(char(0xF0 | cp >> 18));
                out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
                out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            }
        }
        return out;
    }

    // A dictionary key, made once per text per read, as the libplist path
    // shares them.
    Ref<String> key(uint64_t index) {
        uint64_t at = 0;
        if (!offsetOf(index, &at)) return nullptr;
        const uint8_t marker = b_[at];
        if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6) return nullptr;
        auto text = textAt(marker, at + 1);
        if (!text) return nullptr;
        if (auto it = keys_.find(*text); it != keys_.end()) return it->second;
        auto k = String::make(*text);
        keys_.emplace(std::move(*text), k);
        return k;
    }

    // UIDs number an archive's objects from 0, so a table by value, no
    // longer than the input's own object count (a UID beyond it names
    // nothing, but is still read, unshared).
    Ref<PlistUID> sharedUID(uint64_t v) {
        if (v >= count_) return PlistUID::make(v);
        if (v >= uids_.size()) uids_.resize(v + 1);
        if (!uids_[v]) uids_[v] = PlistUID::make(v);
        return uids_[v];
    }

    std::span<const uint8_t> b_;
    const bool shareUIDs_;
    std::vector<Ref<PlistUID>> uids_;
    size_t offsetSize_ = 0, refSize_ = 0;
    uint64_t count_ = 0, table_ = 0;
    const Ref<String> uidKey_ = String::make("CF$UID");
    std::unordered_map<std::string, Ref<String>> keys_;
};

Ref<Error> fileError(const char* what, const std::filesystem::path& path, int err, bool reading = false) {
    int64_t code = reading && err == ENOENT ? kPlistFileNotFound : kPlistFileError;
    auto info = dict({{"errno", err}, {"path", path.string()}});
    return Error::make(kPlistErrorDomain, code,
                       std::string(what) + " " + path.string() + ": " + std::strerror(err), info);
}

Result<Ref<Value>> readBytes(std::span<const uint8_t> bytes, PlistFormat* format, bool shareUIDs) {
    if (bytes.empty()) return plistError(kPlistCorrupt, "empty input");
    if (bytes.size() > kPlistMaxBytes) return plistError(kPlistTooLarge, "property list too large");
    bool binary = bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0;
    if (format) *format = binary ? PlistFormat::Binary : PlistFormat::XML;

    plist_t root = nullptr;
    detail::BinaryPlistKinds kinds{.wideIntegers = true, .dates = true}; // XML: not known
    if (binary) {
        if (auto e = detail::checkBinaryPlist(bytes, &kinds)) return e;
        if (!kinds.dates && !kinds.wideIntegers)
            if (auto v = DirectBinaryReader(bytes, shareUIDs).read()) return v;
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3); // libplist refuses a byte order mark
        if (auto e = detail::checkXmlPlist(text)) return e;
        // A terminated copy: libplist's XML parser uses C string functions.
        std::string copy(text);
        plist_from_xml(copy.c_str(), static_cast<uint32_t>(copy.size()), &root);
    }
    if (!root) return plistError(kPlistCorrupt, "libplist could not parse the property list");
    PlistPtr holder(root);
    const ExactDates dates(root, kinds.dates);
    Reader reader(dates, kinds.wideIntegers);
    Ref<Value> v = reader.convert(root, 0);
    if (!v) return reader.error ? reader.error : plistError(kPlistCorrupt, "unreadable property list");
    return v;
}

} // namespace

TypeID PlistUID::staticTypeID() {
    static const TypeID id = registerType("PlistUID");
    return id;
}

Ref<PlistUID> PlistUID::make(uint64_t value) { return Ref<PlistUID>::adopt(new PlistUID(value)); }

std::string PlistUID::description() const { return "<UID " + std::to_string(value_) + ">"; }

bool PlistUID::isEqual(const Object& other) const {
    return other.typeID() == staticTypeID() && static_cast<const PlistUID&>(other).value_ == value_;
}

size_t PlistUID::hash() const { return std::hash<uint64_t>()(value_); }

Ref<Value> PlistUID::deepCopy() const { return Ref<Value>::retain(const_cast<PlistUID*>(this)); }

Result<Ref<Value>> readPlist(std::span<const uint8_t> bytes, PlistFormat* format) {
    return readBytes(bytes, format, false);
}

Result<Ref<Value>> readPlistSharingUIDs(std::span<const uint8_t> bytes) { return readBytes(bytes, nullptr, true); }

Result<Ref<Value>> readPlist(std::string_view bytes, PlistFormat* format) {
    return readPlist(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), format);
}

Result<Ref<Value>> readPlistFile(const std::filesystem::path& path, PlistFormat* format) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fileError("cannot open", path, errno, true);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fileError("cannot stat", path, errno);
    if (!S_ISREG(st.st_mode)) return fileError("not a regular file:", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (static_cast<uint64_t>(st.st_size) > kPlistMaxBytes)
        return plistError(kPlistTooLarge, "property list file too large: " + path.string());
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // The file may change size while read; never read past the limit.
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > kPlistMaxBytes) return plistError(kPlistTooLarge, "property list file too large");
            bytes.resize(bytes.size() + 4096);
        }
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError("cannot read", path, errno);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return readPlist(std::span<const uint8_t>(bytes), format);
}

Result<std::vector<uint8_t>> writePlist(const Value& value, PlistFormat format) {
    Writer writer(format);
    PlistPtr root(writer.build(value, 0));
    if (!root) return writer.error ? writer.error : plistError(kPlistUnsupported, "value cannot be written");
    char* out = nullptr;
    uint32_t len = 0;
    if (format == PlistFormat::XML)
        plist_to_xml(root.get(), &out, &len);
    else
        plist_to_bin(root.get(), &out, &len);
    if (!out) return plistError(kPlistUnsupported, "libplist could not encode the value");
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + len);
    if (format == PlistFormat::XML)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    return bytes;
}

Result<void> writePlistFile(const std::filesystem::path& path, const Value& value, PlistFormat format,
                            mode_t mode) {
    auto bytes = writePlist(value, format);
    if (!bytes) return bytes.error();
    if (auto failure = files::writeAtomically(path, *bytes, mode, "." + path.filename().string() + ".tmp-"))
        return fileError(failure->what, path, failure->error);
    return {};
}

} // namespace tessel::prim
