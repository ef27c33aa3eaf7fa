/*
 * Turns property-list values into keyed archives and reads them back. archive() gives the root,
 * then any further top-level values, to one Encoder, which flattens them into a list of objects
 * that refer to each other by UID; finish() wraps the list in the outer dictionary and has
 * ArchivePlist write the bytes. unarchive() parses the bytes, finds the wanted UID under $top and
 * lets a Decoder rebuild the value from $objects. A class list, when given, limits the classes
 * admitted and turns on UUIDs and codable objects. An Encoder serves one archive, and the values
 * given to it must live until the bytes are written.
 */
#include "platform/foundation/gnd_keyed_archiver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
// Encoder writes these class names and keys and Decoder looks them up again, so a changed spelling
// would leave archives already written unreadable. Under a class list the class names are also
// compared with those of the admitted classes.
constexpr const char* kClassArray = "GndArray";
constexpr const char* kClassDictionary = "GndDictionary";
constexpr const char* kClassDate = "GndDate";
constexpr const char* kKeysKey = "GND.keys";
constexpr const char* kObjectsKey = "GND.objects";
constexpr const char* kTimeKey = "GND.time";
constexpr const char* kUUIDBytesKey = "GND.uuidbytes";

Ref<prim::Error> archiveError(GndKeyedArchiverError code, std::string message) {
    return prim::makeError(kGndKeyedArchiverErrorDomain, code, std::move(message));
}

// The archive's binary property list, laid out byte for byte as libplist
// lays one out (peers keep and compare archives): objects numbered in the
// order a walk from the top meets them; a scalar other than data written
// once however often it is met (keys apart from strings); integers,
// references and offsets in the fewest bytes that hold them (an integer in
// 1, 2, 4 or 8); a real in four
// bytes when a float holds it exactly; text in ASCII, else UTF-16. Built
// here rather than as libplist nodes, whose making, hashing and freeing
// were most of an archive's time.
class ArchivePlist {
public:
    using Node = uint32_t;

    // A scalar is kept as 64 raw bits beside its kind. The kind is part of the lookup, so true and
    // the integer 1, which both carry the value 1, stay two objects.
    Node boolean(bool v) { return scalar(Kind::Bool, v ? 1 : 0); }
    // A negative number becomes a large unsigned one: -1 is written as marker 0x13 and eight bytes
    // of 0xFF, while 1 is just 10 01.
    Node integer(int64_t v) { return scalar(Kind::Int, static_cast<uint64_t>(v)); }
    // Reals are matched by bit pattern rather than by ==, so 0.0 and -0.0 keep separate nodes, and
    // a NaN finds the earlier node with the same bits.
    Node real(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return scalar(Kind::Real, bits);
    }
    // UIDs are the most met scalars and number "$objects" from 0: a table
    // by value rather than a hash.
    Node uid(uint64_t v) {
        // The table grows to the highest UID asked for, and gaps hold kNoNode until their UID
        // turns up. Its memory follows the largest UID and not how many there are, which is cheap
        // while the numbering is dense.
        if (v >= uids_.size()) uids_.resize(v + 1, kNoNode);
        if (uids_[v] == kNoNode) uids_[v] = add({Kind::UID, 0, v});
        return uids_[v];
    }
    Node string(std::string_view text) { return textual(Kind::String, text); }
    Node key(std::string_view text) { return textual(Kind::Key, text); }
    // Bytes are viewed as characters so that data can share texts_ with strings. Nothing is
    // copied, so the buffer has to stay in place until write() is done.
    Node data(std::span<const uint8_t> bytes) {
        return textual(Kind::Data, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    Node array() { return container(Kind::Array); }
    Node dict() { return container(Kind::Dict); }
    void append(Node array, Node item) { push(nodes_[array].value, item); }
    // Keys are distinct within a dictionary here, so a set is an append.
    void set(Node dict, std::string_view name, Node value) {
        // The container's index is copied out first: key() may add a node, and a reference into
        // nodes_ would dangle if the vector moved.
        const auto c = nodes_[dict].value;
        push(c, key(name));
        push(c, value);
    }

    // Works in two passes. The first numbers the nodes reachable from root; the second writes them
    // in that order and notes where each begins, for the offset table at the end. A reference can
    // point forward because the numbers are settled before any object is written. The buffer is
    // moved out on return, so this is called once per plist.
    std::vector<uint8_t> write(Node root) {
        // Numbered in the walk's order; a node met again keeps its number.
        std::vector<uint32_t> number(nodes_.size(), kUnnumbered);
        std::vector<Node> order;
        order.reserve(nodes_.size());
        std::vector<Node> pending{root};
        while (!pending.empty()) {
            const Node n = pending.back();
            pending.pop_back();
            // A shared node is pushed once per reference. The first pop numbers it and later ones
            // stop here, so its children are not walked twice.
            if (number[n] != kUnnumbered) continue;
            number[n] = static_cast<uint32_t>(order.size());
            order.push_back(n);
            if (nodes_[n].kind == Kind::Array || nodes_[n].kind == Kind::Dict) {
                // Children last to first, so that the first is met first.
                const size_t from = pending.size();
                // For {a: 1, b: 2} the list holds a, 1, b, 2. Reversed on the stack, they pop in
                // that same order and get the numbers 1 to 4, after the dictionary's own 0.
                for (uint32_t l = children_[nodes_[n].value].head; l != kNoLink; l = links_[l].next)
                    pending.push_back(links_[l].node);
                std::reverse(pending.begin() + std::ptrdiff_t(from), pending.end());
            }
        }
        // References share one width, chosen by the number of objects: 200 objects need one byte
        // each, 300 need two.
        const size_t refSize = neededBytes(order.size());
        // Room for about what comes (the texts, references, a marker, a
        // short count and an offset per object), so the bytes are seldom
        // moved as they grow.
        out_.reserve(8 + textBytes_ + links_.size() * refSize + order.size() * 6 + 32);
        // Offsets count from the start of this eight-byte header, so the top object sits at offset
        // 8.
        out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<uint64_t> offsets;
        offsets.reserve(order.size());
        for (Node n : order) {
            offsets.push_back(out_.size());
            const Item& item = nodes_[n];
            switch (item.kind) {
            case Kind::Bool: out_.push_back(item.value ? 0x09 : 0x08); break;
            case Kind::Int: writeInt(item.value); break;
            case Kind::Real: {
                double d;
                std::memcpy(&d, &item.value, sizeof d);
                const float f = static_cast<float>(d);
                // 0.5 survives the trip through float and takes four bytes; 0.1 does not and takes
                // eight. A NaN is unequal to itself and so takes eight as well.
                if (f == d) {
                    uint32_t bits;
                    std::memcpy(&bits, &f, sizeof bits);
                    out_.push_back(0x22);
                    writeBE(bits, 4);
                } else {
                    out_.push_back(0x23);
                    writeBE(item.value, 8);
                }
                break;
            }
            case Kind::UID: {
                // The marker's low bits hold the byte count less one: UID 5 becomes 80 05, and UID
                // 300 becomes 81 01 2C.
                const size_t size = integerBytes(uint32_t(item.value));
                out_.push_back(uint8_t(0x80 | (size - 1)));
                writeBE(uint32_t(item.value), size);
                break;
            }
            case Kind::Key:
            case Kind::String: writeText(textOf(item)); break;
            case Kind::Data: {
                const std::string_view bytes = textOf(item);
                writeMarker(0x40, bytes.size());
                out_.insert(out_.end(), bytes.begin(), bytes.end());
                break;
            }
            case Kind::Array:
            case Kind::Dict: {
                const Children& c = children_[item.value];
                if (item.kind == Kind::Array) {
                    writeMarker(0xA0, c.count);
                    for (uint32_t l = c.head; l != kNoLink; l = links_[l].next) writeBE(number[links_[l].node], refSize);
                } else {
                    // Keys and values alternate in the list: the keys, then the values.
                    writeMarker(0xD0, c.count / 2);
                    // With a, 1, b, 2 numbered 1 to 4, the first pass writes the keys as 01 03 and
                    // the second the values as 02 04, after the marker D2. Each entry has two
                    // links, hence the halved count above.
                    for (int values = 0; values < 2; ++values) {
                        bool isValue = false;
                        for (uint32_t l = c.head; l != kNoLink; l = links_[l].next, isValue = !isValue)
                            if (isValue == bool(values)) writeBE(number[links_[l].node], refSize);
                    }
                }
                break;
            }
            }
        }
        const uint64_t table = out_.size();
        // Each object begins before the table does, so a width that holds the table's own position
        // holds every offset in it.
        const size_t offsetSize = neededBytes(table);
        for (uint64_t o : offsets) writeBE(o, offsetSize);
        // The last 32 bytes are the trailer a reader starts from: six zero bytes, the two widths,
        // then the object count, the top object's number and the table's position in eight bytes
        // each.
        out_.insert(out_.end(), 6, 0);
        out_.push_back(uint8_t(offsetSize));
        out_.push_back(uint8_t(refSize));
        writeBE(order.size(), 8);
        writeBE(0, 8); // the top object is the first
        writeBE(table, 8);
        return std::move(out_);
    }

private:
    enum class Kind : uint8_t { Bool, Int, Real, UID, Key, String, Data, Array, Dict };
    // value: the scalar; text's index in texts_ (length in size); a
    // container's index in children_.
    struct Item {
        Kind kind;
        uint32_t size;
        uint64_t value;
    };
    static constexpr uint32_t kUnnumbered = UINT32_MAX;
    static constexpr Node kNoNode = UINT32_MAX;

    struct ScalarKey {
        Kind kind;
        uint64_t value;
        bool operator==(const ScalarKey&) const = default;
    };
    struct ScalarHash {
        size_t operator()(const ScalarKey& k) const { return std::hash<uint64_t>()(k.value * 31 + uint64_t(k.kind)); }
    };

    Node add(Item item) {
        nodes_.push_back(item);
        return static_cast<Node>(nodes_.size() - 1);
    }
    Node scalar(Kind kind, uint64_t value) {
        auto [it, fresh] = scalars_.try_emplace(ScalarKey{kind, value}, 0);
        if (fresh) it->second = add({kind, 0, value});
        return it->second;
    }
    Node textual(Kind kind, std::string_view text) {
        // Data is written each time it is met, as libplist does.
        auto* table = kind == Kind::Key ? &keys_ : kind == Kind::String ? &strings_ : nullptr;
        if (table)
            if (auto it = table->find(text); it != table->end()) return it->second;
        texts_.push_back(text);
        textBytes_ += text.size();
        const Node n = add({kind, uint32_t(text.size()), uint64_t(texts_.size() - 1)});
        // The tables are keyed by the views themselves, so the characters behind them must not
        // move or change while this object is in use.
        if (table) table->emplace(text, n);
        return n;
    }
    Node container(Kind kind) {
        children_.emplace_back();
        return add({kind, 0, uint64_t(children_.size() - 1)});
    }
    // One list of links for every container's children, in the order they
    // came, rather than a vector each: an archive has a few containers per
    // object it holds.
    void push(uint64_t container, Node node) {
        // A new link goes at the end of the shared vector and is chained from the container's
        // tail. Several containers can thus be filled in turns, as a dictionary's key and value
        // lists are, and each keeps its own order. Links are named by index because links_ may
        // move as it grows.
        const auto l = static_cast<uint32_t>(links_.size());
        links_.push_back({node, kNoLink});
        Children& c = children_[container];
        if (c.tail == kNoLink)
            c.head = l;
        else
            links_[c.tail].next = l;
        c.tail = l;
        ++c.count;
    }
    std::string_view textOf(const Item& item) const { return texts_[item.value]; }

    // References and offsets; an integer or UID of three bytes takes four.
    static size_t neededBytes(uint64_t v) {
        // 255 takes one byte, 256 two and 65536 three; a value past 32 bits goes straight from
        // four to eight.
        return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : v <= UINT32_MAX ? 4 : 8;
    }
    static size_t integerBytes(uint64_t v) {
        const size_t size = neededBytes(v);
        return size == 3 ? 4 : size;
    }
    void writeBE(uint64_t v, size_t size) {
        // The most significant byte goes first. The test reads i before it is decremented, so the
        // body sees size - 1 down to 0 and the unsigned index does not run on past zero.
        for (size_t i = size; i-- > 0;) out_.push_back(uint8_t(v >> (8 * i)));
    }
    void writeInt(uint64_t v) {
        const size_t size = integerBytes(v);
        // The marker's low bits hold the width as a power of two. 100000 needs three bytes, is
        // widened to four and becomes 12 00 01 86 A0.
        out_.push_back(uint8_t(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        writeBE(v, size);
    }
    // A container's or text's marker with its count, the count following
    // as an integer from 15 on.
    void writeMarker(uint8_t marker, uint64_t count) {
        // The low four bits hold a count up to 14, and 15 there says that an integer object
        // follows. ASCII text of 20 characters therefore starts 5F 10 14.
        if (count < 15) {
            out_.push_back(uint8_t(marker | count));
        } else {
            out_.push_back(uint8_t(marker | 0x0F));
            writeInt(count);
        }
    }
    void writeText(std::string_view text) {
        // Empty text passes this test too and is written as the lone marker 50.
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            writeMarker(0x50, text.size());
            out_.insert(out_.end(), text.begin(), text.end());
            return;
        }
        std::vector<uint16_t> units;
        units.reserve(text.size());
        for (size_t i = 0; i < text.size();) {
            // The lead byte gives the sequence's length and the top bits of the code point, and
            // each following byte adds six bits: C3 A9 gives 3 << 6 | 0x29, or 0xE9. The bound on
            // i + k keeps a sequence cut short at the end from reading past the text.
            const auto b = static_cast<unsigned char>(text[i]);
            const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
            for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += n;
            // A code point past 0xFFFF needs two units, and the count written below counts both.
            // 0x1F600 less 0x10000 is 0xF600, whose upper ten bits give 0xD83D and lower ten
            // 0xDE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(uint16_t(0xD800 | (cp >> 10)));
                units.push_back(uint16_t(0xDC00 | (cp & 0x3FF)));
            } else {
                units.push_back(uint16_t(cp));
            }
        }
        writeMarker(0x60, units.size());
        for (uint16_t u : units) writeBE(u, 2);
    }

    static constexpr uint32_t kNoLink = UINT32_MAX;
    struct Link {
        Node node;
        uint32_t next;
    };
    struct Children {
        uint32_t head = kNoLink, tail = kNoLink;
        size_t count = 0;
    };

    std::vector<Item> nodes_;
    std::vector<Children> children_;
    std::vector<Link> links_;
    // Views of the values being archived, which outlive the writing (see
    // Encoder), and of constant names.
    std::vector<std::string_view> texts_;
    size_t textBytes_ = 0;
    std::unordered_map<ScalarKey, Node, ScalarHash> scalars_;
    std::unordered_map<std::string_view, Node> keys_, strings_;
    std::vector<Node> uids_;
    std::vector<uint8_t> out_;
};

// Flattens a value into objects_, where an object's index is its UID. Members are named by UID
// instead of being nested, so the property list stays shallow however deep the value is. Once
// encode() has returned nullopt, error holds the reason and finish() is not to be called, since
// reserved places may still be empty.
class Encoder {
public:
    // Index 0 is taken before any value arrives, so UID 0 can stand for null and a null adds no
    // entry. A string whose text happens to be "$null" gets an index of its own and reads back as
    // a string.
    explicit Encoder(bool secure) : secure_(secure) { objects_.push_back(plist_.string("$null")); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The UID of `v` in "$objects", or nullopt with error_ set.
    std::optional<uint64_t> encode(const Value& v, size_t depth) {
        // Values are not tracked by identity: one met twice is encoded twice, and this limit is
        // what ends a value that contains itself.
        if (depth > prim::kPlistMaxDepth) return fail("nesting too deep");
        const auto t = v.typeID();
        if (t == prim::Null::staticTypeID()) return 0;
        if (t == String::staticTypeID()) {
            const std::string& text = static_cast<const String&>(v).value();
            // The reader refuses both, so they would make an archive nobody reads.
            if (text.find('\0') != std::string::npos || !prim::detail::isValidUtf8(text))
                return fail("string with NUL or not UTF-8");
            return append(plist_.string(text));
        }
        if (t == prim::Boolean::staticTypeID()) return append(plist_.boolean(static_cast<const prim::Boolean&>(v).value()));
        if (t == Number::staticTypeID()) {
            const auto& n = static_cast<const Number&>(v);
            switch (n.kind()) {
                case Number::Kind::Int: return append(plist_.integer(n.int64Value()));
                // It would read back as a negative number.
                case Number::Kind::UInt: return fail("unsigned number above the signed 64-bit range");
                case Number::Kind::Double: return append(plist_.real(n.doubleValue()));
            }
        }
        if (t == Data::staticTypeID()) return append(plist_.data(static_cast<const Data&>(v).bytes()));
        if (t == Date::staticTypeID()) {
            auto node = plist_.dict();
            plist_.set(node, kTimeKey, plist_.real(static_cast<const Date&>(v).secondsSinceReferenceDate()));
            // The class entry is appended while the node is being built, so it precedes the first
            // date that uses it. If the root is a date, its class is 1 and the date itself is 2.
            plist_.set(node, "$class", plist_.uid(classUID(kClassDate)));
            return append(node);
        }
        if (t == Array::staticTypeID()) {
            // The place is taken before the members are encoded, so the container comes ahead of
            // them. For the root ["a", "b"] the array is 1, "a" is 2, "b" is 3 and the class entry
            // is 4.
            const uint64_t self = reserve();
            auto members = plist_.array();
            for (const auto& item : static_cast<const Array&>(v)) {
                auto uid = encode(*item, depth + 1);
                if (!uid) return std::nullopt;
                plist_.append(members, plist_.uid(*uid));
            }
            auto node = plist_.dict();
            plist_.set(node, kObjectsKey, members);
            plist_.set(node, "$class", plist_.uid(classUID(kClassArray)));
            fill(self, node);
            return self;
        }
        if (t == Dictionary::staticTypeID()) {
            const uint64_t self = reserve();
            // Keys and values go into two lists matched by position. Decoder refuses a dictionary
            // whose lists differ in length.
            auto keys = plist_.array();
            auto values = plist_.array();
            for (const auto& entry : static_cast<const Dictionary&>(v)) {
                if (entry.key->typeID() != String::staticTypeID()) return fail("dictionary key is not a string");
                auto k = encode(*entry.key, depth + 1);
                if (!k) return std::nullopt;
                auto val = encode(*entry.value, depth + 1);
                if (!val) return std::nullopt;
                plist_.append(keys, plist_.uid(*k));
                plist_.append(values, plist_.uid(*val));
            }
            auto node = plist_.dict();
            plist_.set(node, kKeysKey, keys);
            plist_.set(node, kObjectsKey, values);
            plist_.set(node, "$class", plist_.uid(classUID(kClassDictionary)));
            fill(self, node);
            return self;
        }
        // Without secure_, UUIDs and coding objects pass by this branch and the next and end in
        // the failure at the bottom.
        if (secure_ && t == prim::UUID::staticTypeID()) {
            const auto& bytes = static_cast<const prim::UUID&>(v).bytes();
            auto node = plist_.dict();
            plist_.set(node, kUUIDBytesKey, plist_.data(bytes));
            plist_.set(node, "$class", plist_.uid(classUID(GndUUIDClass().name)));
            return append(node);
        }
        if (const auto* codable = secure_ ? dynamic_cast<const GndSecureCodingObject*>(&v) : nullptr) {
            const uint64_t self = reserve();
            auto coder = Dictionary::make();
            // The object puts its members into the coder by key. Each member is then encoded like
            // any other value, and its UID is set under that key directly on the node, beside
            // "$class".
            codable->encodeWithCoder(*coder);
            // Kept before any member is encoded: the nodes view the coder's texts and data, which
            // would otherwise be freed when this call returns.
            coders_.push_back(coder);
            auto node = plist_.dict();
            for (const auto& entry : *coder) {
                auto key = prim::cast<String>(entry.key);
                // "$class" is the archive's own key.
                if (!key || key->value().empty() || key->value()[0] == '$') return fail("coder key is not a plain string");
                auto uid = encode(*entry.value, depth + 1);
                if (!uid) return std::nullopt;
                // A key is written up to a NUL, as a C string.
                plist_.set(node, std::string_view(key->value().c_str()), plist_.uid(*uid));
            }
            plist_.set(node, "$class", plist_.uid(classUID(codable->codingClass().name)));
            fill(self, node);
            return self;
        }
        return fail("value of type " + v.description() + " cannot be archived");
    }

    // `others`: further top-level objects, by key.
    prim::Result<std::vector<uint8_t>> finish(uint64_t rootUID,
                                              const std::vector<std::pair<std::string, uint64_t>>& others = {}) {
        auto archive = plist_.dict();
        // The walk in write() meets the keys in the order they are set here, so moving one of
        // these calls would change the bytes of the archives.
        plist_.set(archive, "$archiver", plist_.string(kArchiverName));
        plist_.set(archive, "$version", plist_.integer(int64_t(kArchiveVersion)));
        auto top = plist_.dict();
        plist_.set(top, "root", plist_.uid(rootUID));
        for (const auto& [key, uid] : others) plist_.set(top, key, plist_.uid(uid));
        plist_.set(archive, "$top", top);
        auto objects = plist_.array();
        for (auto node : objects_) plist_.append(objects, node ? *node : plist_.boolean(false));
        plist_.set(archive, "$objects", objects);
        return plist_.write(archive);
    }

    std::string error;

private:
    std::optional<uint64_t> fail(std::string message) {
        error = std::move(message);
        return std::nullopt;
    }
    uint64_t append(ArchivePlist::Node node) {
        objects_.push_back(node);
        return objects_.size() - 1;
    }
    // A place for a container, filled once its members are in.
    uint64_t reserve() {
        objects_.push_back(std::nullopt);
        return objects_.size() - 1;
    }
    void fill(uint64_t uid, ArchivePlist::Node node) { objects_[uid] = node; }
    uint64_t classUID(const char* name) {
        // A class gets one entry per archive, made on first use and shared by its objects. plist_
        // views the name rather than copying it, so the name must outlive the writing.
        auto it = classes_.find(name);
        if (it != classes_.end()) return it->second;
        auto entry = plist_.dict();
        plist_.set(entry, "$classname", plist_.string(name));
        auto chain = plist_.array();
        plist_.append(chain, plist_.string(name));
        plist_.append(chain, plist_.string("GndObject"));
        plist_.set(entry, "$classes", chain);
        const uint64_t uid = append(entry);
        classes_.emplace(name, uid);
        return uid;
    }

    // The texts and data written are views of the values archived: the
    // root outlives the encoder, and the coders made here are kept with it.
    std::vector<Ref<Dictionary>> coders_;
    ArchivePlist plist_;
    std::vector<std::optional<ArchivePlist::Node>> objects_;
    bool secure_;
    std::map<std::string, uint64_t> classes_;
};

// The property-list reader turns a UID into a shared PlistUID, or, on its
// libplist path, into {"CF$UID": n}; a dictionary written so reads as one too.
std::optional<uint64_t> uidOf(const Ref<Value>& v) {
    if (v && v->typeID() == prim::PlistUID::staticTypeID()) return static_cast<const prim::PlistUID&>(*v).value();
    auto d = prim::cast<Dictionary>(v);
    // Exactly one entry is required, so a dictionary that has this key among others is not taken
    // for a reference.
    if (!d || d->size() != 1) return std::nullopt;
    auto n = d->get<Number>("CF$UID");
    if (!n) return std::nullopt;
    return n->exactUInt64();
}

bool admits(const GndClassList* allowed, std::string_view name) {
    // No list means no limit, whereas an empty list admits nothing. Classes are matched by name,
    // not by descriptor address.
    if (!allowed) return true;
    for (const auto* c : *allowed)
        if (c && name == c->name) return true;
    return false;
}

// A class may be admitted and still not be found here, since one without initWithCoder cannot be
// built from a coder.
const GndCodingClass* codableNamed(const GndClassList* allowed, std::string_view name) {
    if (!allowed) return nullptr;
    for (const auto* c : *allowed)
        if (c && c->initWithCoder && name == c->name) return c;
    return nullptr;
}

// The members of a codable object: the classes its decoder admits, and the
// coder's plain values.
GndClassList memberList(const GndCodingClass& c) {
    // The plain classes are added whatever the class declares, so it need not list strings,
    // numbers or data itself. Booleans pass as numbers.
    GndClassList out = c.memberClasses ? c.memberClasses() : GndClassList{};
    out.push_back(&GndStringClass());
    out.push_back(&GndNumberClass());
    out.push_back(&GndDataClass());
    return out;
}

// Rebuilds values from $objects by following UIDs depth first. A decoded object is kept in done_,
// so two references to one UID yield the same instance. A null Ref means failure, with the reason
// in error; an archived null comes back as the Null object instead.
class Decoder {
public:
    // `allowed` null: the plain archive (property-list classes only, any of them).
    Decoder(Ref<Array> objects, bool secure)
        : objects_(std::move(objects)), secure_(secure), done_(objects_->size()), names_(objects_->size()),
          state_(objects_->size(), 0) {}

    Ref<Value> decode(uint64_t uid, size_t depth, const GndClassList* allowed) {
        if (uid >= objects_->size()) return fail("object reference out of range");
        // Null is answered before a class list is looked at, so it may stand as any member or
        // value. As a dictionary key it fails the cast to String.
        if (uid == 0) return prim::Null::get();
        if (state_[uid] == 2) {
            // A shared member: decoded once, but checked against every list it meets.
            if (!admits(allowed, names_[uid])) return fail("class " + std::string(names_[uid]) + " is not allowed");
            return done_[uid];
        }
        if (state_[uid] == 1) return fail("object refers to itself");
        if (depth > prim::kPlistMaxDepth) return fail("nesting too deep");
        // Marked before descending: an array that lists its own UID as a member comes back here
        // with state 1 and is refused instead of recursing.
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
        // The first message is kept, as it comes from the innermost failure; what callers add on
        // the way up does not replace it.
        if (error.empty()) error = std::move(message);
        return nullptr;
    }

    bool check(uint64_t uid, const GndClassList* allowed, std::string_view name) {
        // The name is noted so that decode() can check it against another list when a later
        // reference meets the finished object.
        names_[uid] = name;
        if (admits(allowed, name)) return true;
        fail("class " + std::string(name) + " is not allowed");
        return false;
    }

    // Strings, numbers, booleans and data stand for themselves and are returned as read. Anything
    // else has to be a dictionary whose "$class" refers to an entry in $objects that holds the
    // class name.
    Ref<Value> decodeObject(uint64_t uid, const Ref<Value>& raw, size_t depth, const GndClassList* allowed) {
        const auto t = raw->typeID();
        if (t == String::staticTypeID()) return check(uid, allowed, GndStringClass().name) ? raw : nullptr;
        if (t == Number::staticTypeID() || t == prim::Boolean::staticTypeID())
            return check(uid, allowed, GndNumberClass().name) ? raw : nullptr;
        if (t == Data::staticTypeID()) return check(uid, allowed, GndDataClass().name) ? raw : nullptr;
        // A UID in its own place is what {"CF$UID": n} is there: an object without a class.
        if (t == prim::PlistUID::staticTypeID()) return fail("object without a class");
        auto node = prim::cast<Dictionary>(raw);
        if (!node) return fail("object of an unknown kind");
        auto classUID = uidOf(node->get("$class"));
        if (!classUID || *classUID == 0 || *classUID >= objects_->size()) return fail("object without a class");
        auto classEntry = objects_->get<Dictionary>(*classUID);
        // A view of the name in the class entry, which objects_ keeps.
        auto nameValue = classEntry ? classEntry->get<String>("$classname") : nullptr;
        if (!nameValue) return fail("class entry without a name");
        const std::optional<std::string_view> name = nameValue->view();
        // The class is checked before the node's contents are looked at, so nothing below a
        // refused object gets decoded.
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
                // Members are held to the list that admitted the array, so that list has to name
                // their classes as well as GndArray.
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
            // Under a class list, keys are held to strings even if the list does not name the
            // string class. In a plain archive the cast below does that job.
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
            // From here down the caller's list gives way to the class's own, so what a codable
            // object may hold depends on its class.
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
            // All members are decoded by now, so initWithCoder works on finished values.
            auto object = codable->initWithCoder(*coder);
            if (!object) return fail("object of class " + std::string(*name) + " not made from its coder");
            return object;
        }
        // Reached by a class that is admitted but that nothing here can build, and in a plain
        // archive by any name other than the date, array and dictionary classes.
        return fail("class " + std::string(*name) + " is not allowed");
    }

    // Built once a class per archive: an archive holds many objects of few classes.
    const GndClassList& membersOf(const GndCodingClass& c) {
        auto it = members_.find(&c);
        if (it == members_.end()) it = members_.emplace(&c, memberList(c)).first;
        return it->second;
    }

    // Has to stay declared ahead of done_, names_ and state_: members are initialised in
    // declaration order, and those three take their sizes from it.
    Ref<Array> objects_;
    bool secure_;
    std::map<const GndCodingClass*, GndClassList> members_; // node-stable: nested decodes hold a list
    std::vector<Ref<Value>> done_;
    std::vector<std::string_view> names_; // static names, or views into objects_
    std::vector<uint8_t> state_; // 0 not seen, 1 being decoded, 2 decoded
};

} // namespace

namespace {

prim::Result<std::vector<uint8_t>> archive(const Value& root, bool secure, const Dictionary* topLevel = nullptr) {
    Encoder encoder(secure);
    auto uid = encoder.encode(root, 0);
    if (!uid) return archiveError(kGndArchiveUnsupportedValue, encoder.error);
    std::vector<std::pair<std::string, uint64_t>> others;
    if (topLevel)
        for (const auto& entry : *topLevel) {
            auto key = prim::cast<String>(entry.key);
            // These keys sit beside "root" in $top, so that name is refused, as it would put the
            // same key there twice.
            if (!key || key->value().empty() || key->value() == "root" || key->value()[0] == '$' ||
                key->value().find('\0') != std::string::npos)
                return archiveError(kGndArchiveUnsupportedValue, "top-level key is not a plain string");
            // The same encoder goes on from the root, so these objects continue its numbering and
            // reuse its class entries.
            auto other = encoder.encode(*entry.value, 0);
            if (!other) return archiveError(kGndArchiveUnsupportedValue, encoder.error);
            others.emplace_back(key->value(), *other);
        }
    return encoder.finish(*uid, others);
}

// The top-level object under `key` ("root" unless asked otherwise).
prim::Result<Ref<Value>> unarchive(std::span<const uint8_t> bytes, const GndClassList* allowed,
                                   std::string_view key = "root") {
    // The tree read is only looked at, so its UIDs may be shared.
    auto read = prim::readPlistSharingUIDs(bytes);
    if (!read) return archiveError(kGndArchiveCorrupt, read.error()->message());
    auto archive = prim::cast<Dictionary>(read.value());
    if (!archive) return archiveError(kGndArchiveCorrupt, "not a keyed archive");
    auto objects = archive->getArray("$objects");
    auto top = archive->getDict("$top");
    // The root has to be a reference even when another key is asked for; without it the archive is
    // reported as corrupt.
    auto rootUID = top ? uidOf(top->get("root")) : std::nullopt;
    if (!objects || objects->empty() || !rootUID) return archiveError(kGndArchiveCorrupt, "not a keyed archive");
    auto uid = rootUID;
    if (key != "root") {
        auto other = top->get(std::string(key));
        // A missing key has a code of its own, so a caller can tell an archive that lacks the
        // object from a damaged one.
        if (!other) return archiveError(kGndArchiveNoSuchObject, "no top-level object " + std::string(key));
        uid = uidOf(other);
        if (!uid) return archiveError(kGndArchiveCorrupt, "top-level object is not a reference");
    }
    Decoder decoder(objects, allowed != nullptr);
    auto object = decoder.decode(*uid, 0, allowed);
    if (!object) return archiveError(kGndArchiveCorrupt, decoder.error);
    return object;
}

} // namespace

prim::Result<std::vector<uint8_t>> GndKeyedArchiver::archivedData(const Value& root) { return archive(root, false); }

// Accepts UUIDs and GndSecureCodingObject values, which archivedData() refuses with
// kGndArchiveUnsupportedValue.
prim::Result<std::vector<uint8_t>> GndKeyedArchiver::archivedDataRequiringSecureCoding(const Value& root) {
    return archive(root, true);
}

prim::Result<std::vector<uint8_t>> GndKeyedArchiver::archivedDataWithTopLevelObjects(const Value& root,
                                                                                  const Dictionary& topLevel) {
    return archive(root, false, &topLevel);
}

prim::Result<Ref<Value>> GndKeyedUnarchiver::unarchivedObject(prim::TypeID rootClass, std::span<const uint8_t> bytes) {
    return unarchivedTopLevelObject("root", rootClass, bytes);
}

prim::Result<Ref<Value>> GndKeyedUnarchiver::unarchivedTopLevelObject(std::string_view key, prim::TypeID objectClass,
                                                                    std::span<const uint8_t> bytes) {
    auto object = unarchive(bytes, nullptr, key);
    if (!object) return object.error();
    // The type has to match exactly and is compared once the whole object has been decoded, so
    // damage inside it is reported ahead of a wrong class.
    if ((*object)->typeID() != objectClass)
        return archiveError(kGndArchiveWrongRootClass, std::string(key) + " is of another class");
    return object;
}

prim::Result<Ref<Value>> GndKeyedUnarchiver::unarchivedObjectOfClasses(const GndClassList& classes,
                                                                     std::span<const uint8_t> bytes) {
    // No single type is asked for here: the result may be of any admitted class, or null, and the
    // caller has to find out which.
    return unarchive(bytes, &classes);
}

} // namespace tessel::gnd
