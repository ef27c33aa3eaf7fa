// Reference-counted values: Null, Boolean, Number, String, Data, Date, UUID
// (immutable) and Array, Dictionary, Set (mutable containers).
//
// Immutable values may be shared between threads freely. Containers do no
// locking of their own: share one only while nobody changes it, or hand
// out a deepCopy(). A container must not contain itself, and a value used
// as a dictionary key or set member must not change while it is one.
//
// Building values from C++:
//   auto d = prim::dict({{"ssid", "Home"}, {"channel", 6}, {"hidden", false},
//                        {"rates", prim::array({1, 2, 5.5, 11})}});
//   std::optional<int64_t> ch = d->getInt("channel");
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/primlib/object.h"

namespace tessel::prim {

// Base of every value type.
class Value : public Object {
public:
    // A copy that shares nothing mutable with this value: containers are
    // copied all the way down, immutable values return themselves.
    virtual Ref<Value> deepCopy() const = 0;
};

// deepCopy() keeping the static type (null stays null).
template <class T>
Ref<T> deepCopy(const Ref<T>& value) {
    if (!value) return nullptr;
    Ref<Value> copy = value->deepCopy();
    return Ref<T>::retain(static_cast<T*>(copy.get()));
}

// The Null value. There is one instance.
class Null final : public Value {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<Null> get();
    std::string description() const override;
    Ref<Value> deepCopy() const override;

private:
    Null() = default;
};

// True and false. There are two instances.
class Boolean final : public Value {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<Boolean> get(bool value);
    bool value() const { return value_; }
    std::string description() const override;
    Ref<Value> deepCopy() const override;

private:
    explicit Boolean(bool v) : value_(v) {}
    bool value_;
};

// A signed 64-bit integer, an unsigned one above INT64_MAX, or a double.
// Equality and hashing are numeric across kinds: 5, 5u and 5.0 are equal.
// NaN equals NaN (so that it can be a key and survives a round trip).
class Number final : public Value {
public:
    enum class Kind { Int, UInt, Double };

    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }

    // The integers every record is full of (channels, levels, flags,
    // counts) are made once: numbers are immutable, so one instance serves
    // everyone. Inline, as every integer put into a container passes here.
    static Ref<Number> fromInt(int64_t v) {
        if (v >= kSharedLow && v <= kSharedHigh) return Ref<Number>::adopt(sharedIntegers()[v - kSharedLow]);
        return makeInt(v);
    }
    // Values up to INT64_MAX become Kind::Int.
    static Ref<Number> fromUInt(uint64_t v);
    static Ref<Number> fromDouble(double v);

    Kind kind() const { return kind_; }
    bool isInteger() const { return kind_ != Kind::Double; }

    // Conversions: doubles truncate toward zero; values out of range of the
    // target saturate; NaN gives 0.
    int64_t int64Value() const;
    uint64_t uint64Value() const;
    double doubleValue() const;
    // The value when it is an integer that the type holds exactly
    // (integral doubles included), otherwise nullopt.
    std::optional<int64_t> exactInt64() const;
    std::optional<uint64_t> exactUInt64() const;

    // Numeric order across kinds; NaN is unordered against everything.
    std::partial_ordering compare(const Number& other) const;

    std::string description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    static constexpr int64_t kSharedLow = -128, kSharedHigh = 1023;
    // Immortal: adopting one takes no count.
    static Number* const* sharedIntegers() {
        static Number* const* const table = makeSharedIntegers();
        return table;
    }
    static Number* const* makeSharedIntegers();
    static Ref<Number> makeInt(int64_t v);
    Number() = default;
    Kind kind_ = Kind::Int;
    union {
        int64_t i;
        uint64_t u;
        double d;
    } v_{0};
};

class String;
namespace detail {
// An immortal string with its hash taken, for the key literals below.
Ref<String> makeKeyString(std::string_view text);
} // namespace detail

// UTF-8 text. description() is the text itself; inside containers strings
// are shown quoted.
class String final : public Value {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<String> make(std::string value);
    const std::string& value() const { return value_; }
    std::string_view view() const { return value_; }

    std::string description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    friend class Dictionary; // hands over the hash it took of a new key
    friend Ref<String> detail::makeKeyString(std::string_view text);
    explicit String(std::string v) : value_(std::move(v)) {}
    std::string value_;
    // Taken on first use: keys are hashed again and again. 0 until then.
    mutable std::atomic<size_t> hash_{0};
};

// Bytes, held in the value's own block after it: a piece of a packet or
// of a scan record costs one allocation, not two.
class Data final : public Value {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<Data> make(const std::vector<uint8_t>& bytes);
    static Ref<Data> make(const void* bytes, size_t size);
    // The block make() allocated, whatever its size.
    static void operator delete(void* p) { ::operator delete(p); }

    std::span<const uint8_t> bytes() const { return {begin(), size_}; }
    // A copy of the bytes.
    std::vector<uint8_t> vector() const { return std::vector<uint8_t>(begin(), end()); }
    size_t size() const { return size_; }
    const uint8_t* begin() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    const uint8_t* end() const { return begin() + size_; }

    std::string description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    explicit Data(size_t size) : size_(size) {}
    size_t size_;
};

// A point in time: seconds since 2001-01-01 00:00:00 UTC.
class Date final : public Value {
public:
    // 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
    static constexpr double kReferenceToUnix = 978307200.0;

    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<Date> make(double secondsSinceReferenceDate);
    static Ref<Date> now();
    static Ref<Date> fromTimePoint(std::chrono::system_clock::time_point t);

    double secondsSinceReferenceDate() const { return seconds_; }
    double secondsSinceUnixEpoch() const { return seconds_ + kReferenceToUnix; }
    std::chrono::system_clock::time_point timePoint() const;

    // ISO 8601 in UTC, e.g. "2024-05-01T10:20:30Z" or "...30.25Z".
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    explicit Date(double s) : seconds_(s) {}
    double seconds_;
};

// 16 bytes, written as "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
class UUID final : public Value {
public:
    using Bytes = std::array<uint8_t, 16>;

    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<UUID> make(const Bytes& bytes);
    // A random (version 4) UUID.
    static Ref<UUID> random();
    // Accepts the 8-4-4-4-12 hex form in either case; null when malformed.
    static Ref<UUID> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    std::string string() const; // upper case

    std::string description() const override { return string(); }
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    explicit UUID(const Bytes& b) : bytes_(b) {}
    Bytes bytes_;
};

// What container operations and builders take: any value reference, or a
// C++ string, bool or number converted to one. A null reference becomes
// Null, so containers never hold null.
class ValueArg {
public:
    template <class T>
        requires std::derived_from<T, Value>
    ValueArg(const Ref<T>& v) : v_(v) { fillNull(); }
    template <class T>
        requires std::derived_from<T, Value>
    ValueArg(Ref<T>&& v) : v_(std::move(v)) { fillNull(); }
    ValueArg(std::nullptr_t) { fillNull(); }
    ValueArg(const char* s);
    ValueArg(std::string s);
    ValueArg(std::string_view s);
    ValueArg(bool b);
    // A char is more likely a mistake than a number or a one-letter string.
    ValueArg(char) = delete;
    template <class T>
        requires std::integral<T> && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
    ValueArg(T v) : v_(makeInteger(v)) {}
    template <std::floating_point T>
    ValueArg(T v) : v_(makeDouble(static_cast<double>(v))) {}
    // Raw pointers would otherwise quietly become booleans.
    template <class T>
    ValueArg(T*) = delete;

    const Ref<Value>& get() const& { return v_; }
    Ref<Value> get() && { return std::move(v_); }

private:
    template <class T>
    static Ref<Value> makeInteger(T v) {
        if constexpr (std::is_signed_v<T>)
            return makeInt(static_cast<int64_t>(v));
        else
            return makeUInt(static_cast<uint64_t>(v));
    }
    static Ref<Value> makeInt(int64_t v) { return Number::fromInt(v); }
    static Ref<Value> makeUInt(uint64_t v);
    static Ref<Value> makeDouble(double v);
    // Inline: every value put into a container passes here.
    void fillNull() {
        if (!v_) v_ = Null::get();
    }
    Ref<Value> v_;
};

// Items are held in the array's own block after it while they fit the
// room it was made with (a few for make(), `capacity` for make(capacity)),
// in a buffer of their own past that.
class Array final : public Value {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<Array> make();
    // Room for `capacity` items without growing.
    static Ref<Array> make(size_t capacity);
    // The block make() allocated, whatever its size.
    static void operator delete(void* p) { ::operator delete(p); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Null past the end.
    Ref<Value> at(size_t index) const;
    template <class T>
    Ref<T> get(size_t index) const {
        return cast<T>(at(index));
    }

    void append(ValueArg value);
    // Room for `count` items without growing again.
    void reserve(size_t count);
    // An index past the end appends.
    void insert(size_t index, ValueArg value);
    // False (and no change) past the end.
    bool set(size_t index, ValueArg value);
    bool removeAt(size_t index);
    void clear();

    std::optional<size_t> indexOf(const Value& value) const;
    bool contains(const Value& value) const { return indexOf(value).has_value(); }

    std::span<const Ref<Value>> items() const { return {items_, size_}; }
    const Ref<Value>* begin() const { return items_; }
    const Ref<Value>* end() const { return items_ + size_; }

    std::string description() const override;
    bool isEqual(const Object& other) const override; // element-wise, in order
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    // Room make() gives: most arrays of a record hold a few items.
    static constexpr size_t kInline = 4;
    // The most make(capacity) holds in the block.
    static constexpr size_t kMaxInline = 16;

    explicit Array(size_t inlineCapacity);
    ~Array() override;
    Ref<Value>* inlineItems() const { return reinterpret_cast<Ref<Value>*>(const_cast<Array*>(this) + 1); }
    bool isInline() const { return items_ == inlineItems(); }
    void grow(size_t capacity);

    Ref<Value>* items_;
    size_t size_ = 0;
    size_t capacity_;
};

namespace detail {
// Hashing and equality of keys by value, with lookups by string_view that
// allocate nothing.
size_t stringHash(std::string_view s);
struct KeyHash {
    using is_transparent = void;
    size_t operator()(const Ref<Value>& v) const { return v->hash(); }
    size_t operator()(std::string_view s) const { return stringHash(s); }
};
struct KeyEqual {
    using is_transparent = void;
    bool operator()(const Ref<Value>& a, const Ref<Value>& b) const;
    bool operator()(std::string_view a, const Ref<Value>& b) const;
    bool operator()(const Ref<Value>& a, std::string_view b) const { return (*this)(b, a); }
};
} // namespace detail

class SharedKeys;

// Keys are any values (usually strings). Iteration follows insertion
// order; replacing the value of a key keeps the key's place. Entries live
// in one array in that order, found through an open-addressing table of
// their hashes, so a dictionary costs a couple of allocations however many
// keys it holds. Removing a key never moves the others (iterators stay
// good); adding one may.
class Dictionary final : public Value {
public:
    struct Entry {
        Ref<Value> key;
        Ref<Value> value;
    };

    // Walks the entries in order, over the places of removed ones.
    class Iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        Iterator() = default;
        reference operator*() const { return *at_; }
        pointer operator->() const { return at_; }
        Iterator& operator++() {
            do ++at_;
            while (at_ != end_ && !at_->key);
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++*this;
            return was;
        }
        Iterator& operator--() {
            do --at_;
            while (at_ != first_ && !at_->key);
            return *this;
        }
        Iterator operator--(int) {
            Iterator was = *this;
            --*this;
            return was;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class Dictionary;
        Iterator(const Entry* at, const Entry* first, const Entry* end) : at_(at), first_(first), end_(end) {
            while (at_ != end_ && !at_->key) ++at_;
        }
        const Entry* at_ = nullptr;
        const Entry* first_ = nullptr;
        const Entry* end_ = nullptr;
    };

    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<Dictionary> make();
    // Room for `capacity` keys without growing: a few are held in the
    // dictionary's own block, sized to them, more in a table made now.
    static Ref<Dictionary> make(size_t capacity);
    // The block make() allocated, whatever its size.
    static void operator delete(void* p) { ::operator delete(p); }

    size_t size() const { return used_ - removed_; }
    bool empty() const { return size() == 0; }
    // Room for `count` keys without growing again.
    void reserve(size_t count);

    // Null when missing.
    Ref<Value> get(std::string_view key) const;
    Ref<Value> get(const Value& key) const;
    // The value itself, not a reference taken to it (null when missing):
    // for a caller that reads a record on every pass and keeps nothing, so
    // it pays no counting. Valid while the dictionary holds it unchanged.
    const Value* lookup(const Value& key) const;
    const Value* lookup(std::string_view key) const;
    // A string key (most often one made once): hashed and compared without
    // asking the key's type.
    const Value* lookup(const String& key) const;
    // Null when missing or of another type.
    template <class T>
    Ref<T> get(std::string_view key) const {
        return cast<T>(get(key));
    }
    bool contains(std::string_view key) const { return find(key) != kNone; }
    bool contains(const Value& key) const { return find(key) != kNone; }

    // Typed getters: nullopt / null when missing or of another type.
    // getInt accepts any number that is exactly an int64 (5.0 too).
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<int64_t> getInt(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;
    Ref<Dictionary> getDict(std::string_view key) const;
    Ref<Array> getArray(std::string_view key) const;
    Ref<Data> getData(std::string_view key) const;
    Ref<Date> getDate(std::string_view key) const;

    void set(std::string_view key, ValueArg value);
    void set(Ref<Value> key, ValueArg value);
    // A string key (a key made once, "CHANNEL"_key, most often): its kept
    // hash is used as it is.
    void set(const Ref<String>& key, ValueArg value);
    // True when the key was there.
    bool remove(std::string_view key);
    bool remove(const Value& key);
    void clear();

    std::vector<Ref<Value>> keys() const;
    // A new dictionary of the same entries in the same order (keys and
    // values shared, not copied), with room for `extra` more keys: the
    // entries are taken over as they are held, without looking each one up
    // again.
    Ref<Dictionary> copy(size_t extra = 0) const;
    // copy(1) with `key` set to `value` (in its place when it is there,
    // else added last), the value it replaces never taken: a record copied
    // only to change one value pays for that value once.
    Ref<Dictionary> copyReplacing(const Ref<String>& key, ValueArg value) const;
    // deepCopy() with room for `extra` more keys, for a copy that is added to;
    // with `shared`, its string keys at every depth are the shared keys of
    // the same text where `shared` holds one (SharedKeys below).
    Ref<Dictionary> deepCopyWithRoom(size_t extra, const SharedKeys* shared = nullptr) const;
    Iterator begin() const { return Iterator(first(), first(), last()); }
    Iterator end() const { return Iterator(last(), first(), last()); }

    std::string description() const override;
    bool isEqual(const Object& other) const override; // same keys, equal values; order ignored
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    // A place of the table: the entry's index + 1 (0: free) and the low
    // bits of its key's hash, which spare most key comparisons.
    struct Slot {
        uint32_t entry;
        uint32_t hash;
    };
    static constexpr size_t kNone = ~size_t{0};
    // Entries a dictionary holds in itself, with a byte of each key's hash
    // beside them instead of a table: most dictionaries are small. make()
    // gives room for kInline; make(n) for n up to kMaxInline. The bytes are
    // compared kTagBlock at a time, so that a record of a few dozen keys is
    // looked through in a couple of vector compares, in half the memory of
    // a table: a scan of thousands of records then stays in far fewer cache
    // lines.
    static constexpr uint32_t kInline = 8;
    static constexpr uint32_t kMaxInline = 32;
    static constexpr uint32_t kTagBlock = 16;

    explicit Dictionary(uint32_t inlineCapacity);
    ~Dictionary() override;
    const Entry* first() const { return entries_; }
    const Entry* last() const { return entries_ + used_; }
    // The index of a key's entry, or kNone; with a table also its slot.
    template <class Equal>
    size_t find(size_t hash, Equal equal, size_t* slot) const;
    size_t find(std::string_view key, size_t* slot = nullptr) const;
    size_t find(const Value& key, size_t* slot = nullptr) const;
    void insert(size_t hash, Ref<Value> key, Ref<Value> value);
    // The entries in order, with room for `extra` more; the one at index
    // `replaced` (kNone: none) holding `replacement` instead.
    Ref<Dictionary> copyEntries(size_t extra, size_t replaced, Ref<Value> replacement) const;
    // Sets `key` (not null), whose hash is `hash`: in place when it is there.
    void assign(size_t hash, Ref<Value> key, Ref<Value> value);
    void erase(size_t index, size_t slot);
    void place(uint32_t entry, uint32_t hash);
    // Storage for `capacity` entries, the removed ones given back.
    void grow(size_t capacity);
    // Slots of a table that holds `capacity` entries, and its bytes.
    static size_t slotsFor(size_t capacity);
    static size_t tableBytes(size_t capacity, size_t slotCount);
    // The entries and then their hash bytes held in the block, after the
    // object. The bytes take a whole number of blocks, all of it set from
    // the start, so that a block is read whole.
    Entry* inlineEntries() const { return reinterpret_cast<Entry*>(const_cast<Dictionary*>(this) + 1); }
    uint8_t* inlineTags() const { return reinterpret_cast<uint8_t*>(inlineEntries() + inlineCapacity_); }
    static constexpr size_t inlineTagRoom(size_t capacity) { return (capacity + kTagBlock - 1) / kTagBlock * kTagBlock; }
    static uint8_t tagOf(size_t hash) { return static_cast<uint8_t>(hash); }
    // The hashes lie beside the entries rather than in a table.
    bool isInline() const { return slotShift_ == 0; }
    // The table's slots (a power of two), which follow its entries.
    size_t slotCount() const { return isInline() ? 0 : size_t{1} << slotShift_; }
    Slot* slots() const { return reinterpret_cast<Slot*>(entries_ + capacity_); }
    // The entries (and a table made by make(n)) lie in the block after the
    // object: nothing to free of their own.
    bool entriesInBlock() const { return entries_ == inlineEntries(); }
    // A table of `slotCount` slots with room for `capacity` entries at
    // `entries`, the entries held moved to it; the old storage is freed
    // unless it lies in the block.
    void adopt(Entry* entries, size_t capacity, size_t slotCount);

    // The entries in insertion order (a removed one has a null key): in
    // the block after the object (their hashes after them), or followed by
    // the table (a power of two) in one block of memory. The fields are
    // packed so that the object takes 40 bytes: a table of 64 slots (28
    // keys) then stays under 1 KiB, a size the C library's allocator
    // serves from its small lists without first gathering up its freed
    // small blocks.
    Entry* entries_;
    uint32_t used_ = 0; // entries written, removed ones included
    uint32_t capacity_;
    uint32_t removed_ = 0;
    uint8_t slotShift_ = 0; // log2 of the table's slots; 0: no table
    uint8_t inlineCapacity_;
};

// A fixed set of string keys made once (`_key` literals, which are
// immortal), for records that reach a process by the hundreds with the same
// keys, each record holding strings of its own: a copy made through the set
// holds the shared keys in place of the record's strings of the same text,
// so making the copy, reading it by those keys and freeing it count on none
// of them. Unchanged once made: any thread may use it.
class SharedKeys {
public:
    explicit SharedKeys(std::initializer_list<Ref<String>> keys)
        : SharedKeys(std::span<const Ref<String>>(keys.begin(), keys.size())) {}
    explicit SharedKeys(std::span<const Ref<String>> keys);
    // The shared key of the same text as `key` (a string), or null.
    const Ref<String>* find(const Value& key) const;
    // deepCopy() of `value`, its string keys at every depth (inside arrays
    // too) the shared ones of the same text where the set holds one.
    Ref<Value> deepCopy(const Value& value) const;

private:
    // Open addressing by the keys' kept hashes; a power of two of slots,
    // at most half of them used.
    std::vector<Ref<String>> slots_;
};

// Unique values; iteration follows insertion order.
class Set final : public Value {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<Set> make();

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // False when an equal value is already a member.
    bool add(ValueArg value);
    bool remove(const Value& value);
    bool contains(const Value& value) const;
    void clear();

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    std::string description() const override;
    bool isEqual(const Object& other) const override; // same members; order ignored
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    Set() = default;
    using List = std::list<Ref<Value>>;
    List items_;
    std::unordered_map<Ref<Value>, List::iterator, detail::KeyHash, detail::KeyEqual> index_;
};

namespace detail {
// The text of a key literal as a template argument.
template <size_t N>
struct KeyLiteral {
    char text[N]{};
    consteval KeyLiteral(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};
} // namespace detail

namespace literals {
// A key made once per program, for the keys code sets again and again: a
// dictionary given "CHANNEL"_key shares this string instead of making one
// of its own. (Strings are immutable: every thread may share it.)
template <detail::KeyLiteral K>
const Ref<String>& operator""_key() {
    // Never destroyed, and reachable to the end: the string is immortal.
    static const Ref<String>* const key =
        new Ref<String>(detail::makeKeyString(std::string_view(K.text, sizeof K.text - 1)));
    return *key;
}
} // namespace literals

// A key of dict(): text, or a key made once ("CHANNEL"_key).
class KeyArg {
public:
    KeyArg(const char* text) : text_(text) {}
    KeyArg(const std::string& text) : text_(text) {}
    KeyArg(std::string_view text) : text_(text) {}
    KeyArg(const Ref<String>& shared) : shared_(&shared) {}

    std::string_view text() const { return text_; }
    const Ref<String>* shared() const { return shared_; }

private:
    std::string_view text_;
    const Ref<String>* shared_ = nullptr;
};

// Builders.
Ref<Null> null();
Ref<Boolean> boolean(bool v);
template <class T>
    requires std::is_arithmetic_v<T> && (!std::same_as<T, bool>)
Ref<Number> num(T v) {
    if constexpr (std::is_floating_point_v<T>)
        return Number::fromDouble(static_cast<double>(v));
    else if constexpr (std::is_signed_v<T>)
        return Number::fromInt(static_cast<int64_t>(v));
    else
        return Number::fromUInt(static_cast<uint64_t>(v));
}
Ref<String> str(std::string v);
// Named "bytes", not "data": an unqualified data(vector) would find std::data.
Ref<Data> bytes(std::span<const uint8_t> b);
Ref<Data> bytes(std::string_view b);
Ref<Date> date(double secondsSinceReferenceDate);
Ref<Array> array(std::initializer_list<ValueArg> items = {});
Ref<Dictionary> dict(std::initializer_list<std::pair<KeyArg, ValueArg>> entries = {});
// dict() with room for just these keys, for a record that is not added to
// (a key added later still fits, at the cost of a table).
Ref<Dictionary> compactDict(std::initializer_list<std::pair<KeyArg, ValueArg>> entries);
Ref<Set> set(std::initializer_list<ValueArg> items = {});

// Equality of two possibly-null values (null equals only null).
bool equal(const Ref<Value>& a, const Ref<Value>& b);

} // namespace tessel::prim
