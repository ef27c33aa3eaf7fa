/*
 * Builds, reads, compares, hashes, prints and converts the typed values that a hopwire message
 * carries. Setters and builders take an Arg, which wraps C++ values and turns a null reference
 * into Null, so container code can dereference elements without a check. Typed getters find an
 * element and hand it to a small helper that compares exact type IDs and falls back to null, zero,
 * false or empty. Each type keeps isEqual and hash in step, so equal values share a hash. Printing
 * and prim conversion walk containers recursively under one shared depth limit, while a dictionary
 * also records the connection and serial that createReply() copies into an answer.
 */
#include "platform/hopwire/values.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessel::hopwire {
namespace {

// Bounds the recursion of describe() and, despite the name, of fromPrimAt() and toPrimAt() too, so
// changing it also changes how much of a deep value survives conversion.
constexpr int kMaxDescribeDepth = 64;

// Spreads every input bit over the whole hash. Each xor-shift and each multiplication by an odd
// constant can be undone modulo 2^64, so two different inputs never give the same output; zero
// maps to zero.
uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// Borrows the standard string hash for raw bytes. The view only lives for the call, and embedded
// zero bytes count because the length is passed explicitly.
size_t bytesHash(std::span<const uint8_t> b) {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Keeps the text before the first NUL, so "ab\0cd" becomes "ab". String::make() and the dictionary
// setters use it, which keeps c_str() and value() the same text.
std::string cutAtNul(std::string_view s) {
    auto nul = s.find('\0');
    return std::string(nul == std::string_view::npos ? s : s.substr(0, nul));
}

// Per-type lookups shared by Array and Dictionary getters.
template <class T>
const T* typed(const Ref<Object>& o) {
    // The cast is valid only because the type IDs match exactly; a null reference or any other
    // type gives nullptr, which each helper below turns into its own default.
    return o && o->typeID() == T::staticTypeID() ? static_cast<const T*>(o.get()) : nullptr;
}

// The pointer is borrowed from the String object. It stays valid while the container still holds
// that object, so replacing or removing the element can leave it dangling unless the caller keeps
// a reference.
const char* stringOf(const Ref<Object>& o) {
    auto* s = typed<String>(o);
    return s ? s->c_str() : nullptr;
}
// Zero stands for absent, wrong type and a stored 0 alike; a caller that must tell them apart has
// to look at the object from get() instead. The other numeric helpers and boolOf() behave the same
// way.
int64_t int64Of(const Ref<Object>& o) {
    auto* v = typed<Int64>(o);
    return v ? v->value() : 0;
}
uint64_t uint64Of(const Ref<Object>& o) {
    auto* v = typed<UInt64>(o);
    return v ? v->value() : 0;
}
bool boolOf(const Ref<Object>& o) {
    auto* v = typed<Bool>(o);
    return v && v->value();
}
double doubleOf(const Ref<Object>& o) {
    auto* v = typed<Double>(o);
    return v ? v->value() : 0.0;
}
double dateOf(const Ref<Object>& o) {
    auto* v = typed<Date>(o);
    return v ? v->value() : 0.0;
}
std::span<const uint8_t> dataOf(const Ref<Object>& o) {
    auto* v = typed<Data>(o);
    return v ? v->bytes() : std::span<const uint8_t>();
}
const UUID::Bytes* uuidOf(const Ref<Object>& o) {
    auto* v = typed<UUID>(o);
    return v ? &v->bytes() : nullptr;
}
// An invalid UniqueFd covers three cases: no element, an element of another type, and a descriptor
// that could not be duplicated.
UniqueFd dupOf(const Ref<Object>& o) {
    auto* v = typed<Fd>(o);
    return v ? v->dup() : UniqueFd();
}

void describe(const Object& o, std::string& out, int depth, bool nested);

// Steps one level down and marks the value as nested. The outermost container is depth 0, so a
// container at depth 64 still prints its brackets, but each of its children becomes "...".
void describeChild(const Ref<Object>& o, std::string& out, int depth) {
    if (depth >= kMaxDescribeDepth) {
        out += "...";
        return;
    }
    describe(*o, out, depth + 1, true);
}

// Appends to one shared string instead of joining child descriptions. Containers must be handled
// here: their own description() calls back with depth 0, which would restart the count. An array
// holding the string a"b, Int64 1 and UInt64 5 prints as ["a\"b", 1, 5u].
void describe(const Object& o, std::string& out, int depth, bool nested) {
    switch (o.type()) {
    case Type::String:
        if (nested) {
            out += '"';
            for (char c : static_cast<const String&>(o).value()) {
                // Escapes quotes and backslashes so that the end of a nested string can be told
                // from its content.
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        } else {
            out += static_cast<const String&>(o).value();
        }
        return;
    case Type::Array: {
        out += '[';
        bool first = true;
        for (const auto& item : static_cast<const Array&>(o)) {
            if (!first) out += ", ";
            first = false;
            describeChild(item, out, depth);
        }
        out += ']';
        return;
    }
    case Type::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : static_cast<const Dictionary&>(o)) {
            if (!first) out += ", ";
            first = false;
            out += '"';
            out += key;
            out += "\": ";
            describeChild(value, out, depth);
        }
        out += '}';
        return;
    }
    // Scalars, Fd and Error hold no child values, so their own description() is enough and no
    // depth is needed.
    default:
        out += o.description();
    }
}

// Decodes each sequence to its code point, because checking the bit patterns alone would let
// overlong forms and surrogates through. For C3 A9 the lead byte gives 3 and the next adds 0x29,
// making 0xE9, which is accepted; C0 80 decodes to 0 and is refused as overlong. Empty text
// passes.
bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // Reached by a continuation byte (80 to BF) where a sequence should start, and by F8
            // to FF, which start none.
            return false;
        }
        // Must come before the loop, which reads the continuation bytes without checking the end
        // of the text.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

} // namespace

const char* typeName(Type type) {
    switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Int64: return "int64";
    case Type::UInt64: return "uint64";
    case Type::Double: return "double";
    case Type::Date: return "date";
    case Type::Data: return "data";
    case Type::String: return "string";
    case Type::UUID: return "uuid";
    case Type::Array: return "array";
    case Type::Dictionary: return "dictionary";
    case Type::Fd: return "fd";
    case Type::Error: return "error";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a newly added Type; this line serves numbers outside the enum.
    return "unknown";
}

namespace detail {
// Typed::staticTypeID() calls this and caches the result in a static per type.
prim::TypeID registeredType(Type type) {
    // Indexed by the number of the Type, so the order must follow the enum exactly: Type::String
    // is 8 and finds "HopwireString" at index 8. Slot 0 only fills the gap left by an enum that
    // starts at 1. A new Type needs its name at the matching index.
    static const char* const names[] = {"",           "HopwireNull",  "HopwireBool",  "HopwireInt64",
                                        "HopwireUInt64", "HopwireDouble", "HopwireDate", "HopwireData",
                                        "HopwireString", "HopwireUUID", "HopwireArray", "HopwireDictionary",
                                        "HopwireFd",  "HopwireError"};
    auto i = static_cast<size_t>(type);
    return prim::registerType(i < std::size(names) ? names[i] : "HopwireUnknown");
}
} // namespace detail

// ---- Scalars ---------------------------------------------------------------

Ref<Null> Null::get() {
    // Created on first use, with initialization that the language makes thread-safe, and held
    // through a plain pointer that nothing here deletes, so it is still usable while other statics
    // are destroyed at exit.
    static Null* const instance = new Null;
    return Ref<Null>::retain(instance);
}
std::string Null::description() const { return "<null>"; }
// A Null has no state, so the type alone decides.
bool Null::isEqual(const prim::Object& other) const { return other.typeID() == typeID(); }
size_t Null::hash() const { return 0x6e756c6c; }

// Returns one of two shared objects, so equal booleans made here are also the same object and
// container comparison can stop at the pointer test.
Ref<Bool> Bool::get(bool value) {
    static Bool* const yes = new Bool(true);
    static Bool* const no = new Bool(false);
    return Ref<Bool>::retain(value ? yes : no);
}
std::string Bool::description() const { return value_ ? "true" : "false"; }
bool Bool::isEqual(const prim::Object& other) const {
    return other.typeID() == typeID() && static_cast<const Bool&>(other).value_ == value_;
}
size_t Bool::hash() const { return value_ ? 1 : 2; }

Ref<Int64> Int64::make(int64_t value) { return Ref<Int64>::adopt(new Int64(value)); }
std::string Int64::description() const { return std::to_string(value_); }
bool Int64::isEqual(const prim::Object& other) const {
    return other.typeID() == typeID() && static_cast<const Int64&>(other).value_ == value_;
}
size_t Int64::hash() const { return mix(static_cast<uint64_t>(value_)); }

Ref<UInt64> UInt64::make(uint64_t value) { return Ref<UInt64>::adopt(new UInt64(value)); }
std::string UInt64::description() const { return std::to_string(value_) + "u"; }
bool UInt64::isEqual(const prim::Object& other) const {
    return other.typeID() == typeID() && static_cast<const UInt64&>(other).value_ == value_;
}
// The xor separates this hash from Int64's. Int64 5 and UInt64 5 are unequal because their types
// differ, and without it both would hash to mix(5).
size_t UInt64::hash() const { return mix(value_ ^ 0x5555); }

Ref<Double> Double::make(double value) { return Ref<Double>::adopt(new Double(value)); }
std::string Double::description() const {
    char buf[40];
    // Seventeen significant digits are enough to read back the same double, at the price of output
    // such as 0.10000000000000001 for 0.1. The longest result, with sign and exponent, has 24
    // characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", value_);
    return buf;
}
bool Double::isEqual(const prim::Object& other) const {
    if (other.typeID() != typeID()) return false;
    double o = static_cast<const Double&>(other).value_;
    // NaN compares unequal even to itself, so without the second test a value holding NaN would
    // not equal its own copy.
    return o == value_ || (std::isnan(o) && std::isnan(value_));
}
size_t Double::hash() const {
    // isEqual() treats all NaNs as equal whatever their bits, so they must share one hash instead
    // of hashing the bit pattern.
    if (std::isnan(value_)) return 0x7ff8;
    double v = value_ == 0 ? 0.0 : value_; // -0.0 equals 0.0
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return mix(bits);
}

Ref<Date> Date::make(double seconds) { return Ref<Date>::adopt(new Date(seconds)); }
Ref<Date> Date::now() { return fromTimePoint(std::chrono::system_clock::now()); }
Ref<Date> Date::fromTimePoint(std::chrono::system_clock::time_point t) {
    double unix = std::chrono::duration<double>(t.time_since_epoch()).count();
    // Moves from the Unix epoch to the 2001 reference, so earlier moments come out negative.
    // timePoint() adds the same constant back.
    return make(unix - prim::Date::kReferenceToUnix);
}
std::chrono::system_clock::time_point Date::timePoint() const {
    auto d = std::chrono::duration<double>(seconds_ + prim::Date::kReferenceToUnix);
    // The cast drops any fraction smaller than a tick of the system clock, so a Date can hold a
    // finer value than the time point it returns.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}
std::string Date::description() const { return prim::Date::make(seconds_)->description(); }
bool Date::isEqual(const prim::Object& other) const {
    if (other.typeID() != typeID()) return false;
    double o = static_cast<const Date&>(other).seconds_;
    return o == seconds_ || (std::isnan(o) && std::isnan(seconds_));
}
// Reuses Double's hash for its handling of NaN and negative zero, which isEqual() above needs as
// well. The xor keeps a Date apart from a Double with the same number.
size_t Date::hash() const { return Double::make(seconds_)->hash() ^ 0xda7e; }

Ref<Data> Data::make(std::span<const uint8_t> bytes) {
    return Ref<Data>::adopt(new Data(std::vector<uint8_t>(bytes.begin(), bytes.end())));
}
Ref<Data> Data::make(std::vector<uint8_t> bytes) { return Ref<Data>::adopt(new Data(std::move(bytes))); }
std::string Data::description() const {
    std::string out = "<data: " + std::to_string(bytes_.size()) + " bytes";
    if (!bytes_.empty()) out += " ";
    static const char hex[] = "0123456789abcdef";
    // Only the first 32 bytes are printed, so large blobs stay short in logs. The bytes 0A FF give
    // "<data: 2 bytes 0aff>"; 40 bytes give 64 hex digits followed by "...".
    size_t shown = std::min<size_t>(bytes_.size(), 32);
    for (size_t i = 0; i < shown; ++i) {
        out += hex[bytes_[i] >> 4];
        out += hex[bytes_[i] & 15];
    }
    if (shown < bytes_.size()) out += "...";
    return out + ">";
}
bool Data::isEqual(const prim::Object& other) const {
    return other.typeID() == typeID() && static_cast<const Data&>(other).bytes_ == bytes_;
}
size_t Data::hash() const { return bytesHash(bytes_); }

Ref<String> String::make(std::string_view text) { return Ref<String>::adopt(new String(cutAtNul(text))); }
std::string String::description() const { return value_; }
bool String::isEqual(const prim::Object& other) const {
    return other.typeID() == typeID() && static_cast<const String&>(other).value_ == value_;
}
size_t String::hash() const { return std::hash<std::string>()(value_); }

Ref<UUID> UUID::make(const Bytes& bytes) { return Ref<UUID>::adopt(new UUID(bytes)); }
std::string UUID::description() const { return prim::UUID::make(bytes_)->string(); }
bool UUID::isEqual(const prim::Object& other) const {
    return other.typeID() == typeID() && static_cast<const UUID&>(other).bytes_ == bytes_;
}
size_t UUID::hash() const { return bytesHash(bytes_); }

// The caller keeps its own descriptor and must still close it; the object owns the copy. Contrast
// adopt(), which takes over the descriptor passed in.
Ref<Fd> Fd::make(int fd) {
    if (fd < 0) return nullptr;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    return Ref<Fd>::adopt(new Fd(UniqueFd(copy)));
}
Ref<Fd> Fd::adopt(UniqueFd fd) {
    if (!fd) return nullptr;
    return Ref<Fd>::adopt(new Fd(std::move(fd)));
}
UniqueFd Fd::dup() const { return UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)); }
std::string Fd::description() const { return "<fd " + std::to_string(fd_.get()) + ">"; }
bool Fd::isEqual(const prim::Object& other) const {
    // The type check must precede the cast. A failing fstat() makes the two unequal, since nothing
    // is then known about the files.
    if (other.typeID() != typeID()) return false;
    int o = static_cast<const Fd&>(other).fd_.get();
    struct stat a {}, b {};
    if (::fstat(fd_.get(), &a) != 0 || ::fstat(o, &b) != 0) return false;
    // The two ends of a pipe share an inode; the access mode tells them apart.
    int modeA = ::fcntl(fd_.get(), F_GETFL), modeB = ::fcntl(o, F_GETFL);
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (modeA & O_ACCMODE) == (modeB & O_ACCMODE);
}
// Uses device and inode but not the access mode. Equal objects therefore agree, while the two ends
// of a pipe share a hash and are told apart by isEqual().
size_t Fd::hash() const {
    struct stat a {};
    if (::fstat(fd_.get(), &a) != 0) return 0;
    return mix(static_cast<uint64_t>(a.st_ino) ^ (static_cast<uint64_t>(a.st_dev) << 32));
}

// ---- Arg ---------------------------------------------------------------------

Arg::Arg(const char* s) : v_(s ? Ref<Object>(String::make(s)) : Ref<Object>()) { fill(); }
Arg::Arg(std::string_view s) : v_(String::make(s)) {}
Arg::Arg(bool b) : v_(Bool::get(b)) {}
Arg::Arg(double d) : v_(Double::make(d)) {}
// Gives an empty reference the shared Null object. Containers store what Arg holds and later
// dereference it unchecked in describe(), isEqual() and hash().
void Arg::fill() {
    if (!v_) v_ = Null::get();
}

// ---- Array -------------------------------------------------------------------

Ref<Array> Array::make() { return Ref<Array>::adopt(new Array); }
Ref<Object> Array::get(size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
const char* Array::getString(size_t i) const { return stringOf(get(i)); }
int64_t Array::getInt64(size_t i) const { return int64Of(get(i)); }
uint64_t Array::getUInt64(size_t i) const { return uint64Of(get(i)); }
bool Array::getBool(size_t i) const { return boolOf(get(i)); }
double Array::getDouble(size_t i) const { return doubleOf(get(i)); }
double Array::getDate(size_t i) const { return dateOf(get(i)); }
std::span<const uint8_t> Array::getData(size_t i) const {
    // The span points into the element, which the array keeps alive.
    return i < items_.size() ? dataOf(items_[i]) : std::span<const uint8_t>();
}
const UUID::Bytes* Array::getUUID(size_t i) const { return i < items_.size() ? uuidOf(items_[i]) : nullptr; }
Ref<Array> Array::getArray(size_t i) const { return prim::cast<Array>(get(i)); }
Ref<Dictionary> Array::getDictionary(size_t i) const { return prim::cast<Dictionary>(get(i)); }
UniqueFd Array::dupFd(size_t i) const { return dupOf(get(i)); }
// A null reference is appended as Null instead of being skipped, so the count grows by one with
// every call.
void Array::append(Arg value) { items_.push_back(std::move(value).get()); }
bool Array::set(size_t index, Arg value) {
    if (index >= items_.size()) return false;
    items_[index] = std::move(value).get();
    return true;
}
std::string Array::description() const {
    std::string out;
    describe(*this, out, 0, false);
    return out;
}
bool Array::isEqual(const prim::Object& other) const {
    if (other.typeID() != typeID()) return false;
    const auto& o = static_cast<const Array&>(other).items_;
    if (o.size() != items_.size()) return false;
    // The sizes are known to match here. Elements that are the same object count as equal without
    // a call to isEqual(), which saves walking shared subtrees.
    for (size_t i = 0; i < o.size(); ++i)
        if (o[i].get() != items_[i].get() && !o[i]->isEqual(*items_[i])) return false;
    return true;
}
// Each step feeds the previous result back in, so order matters as it does in isEqual(). The hash
// follows the content: changing an array while it serves as a key in a hashed collection would
// leave it under an outdated hash.
size_t Array::hash() const {
    uint64_t h = 0xa77a ^ items_.size();
    for (const auto& item : items_) h = mix(h ^ item->hash());
    return h;
}

// ---- Dictionary ------------------------------------------------------------

Ref<Dictionary> Dictionary::make() { return Ref<Dictionary>::adopt(new Dictionary); }

Ref<Object> Dictionary::get(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

namespace {
// Returns a reference to the stored entry, or to one shared empty reference, so the typed getters
// need no reference-count change. The key is used as given: one holding a NUL finds nothing, since
// stored keys were cut.
const Ref<Object>& lookup(const Dictionary::Map& m, std::string_view key) {
    static const Ref<Object> none;
    auto it = m.find(key);
    return it == m.end() ? none : it->second;
}
} // namespace

const char* Dictionary::getString(std::string_view k) const { return stringOf(lookup(entries_, k)); }
int64_t Dictionary::getInt64(std::string_view k) const { return int64Of(lookup(entries_, k)); }
uint64_t Dictionary::getUInt64(std::string_view k) const { return uint64Of(lookup(entries_, k)); }
bool Dictionary::getBool(std::string_view k) const { return boolOf(lookup(entries_, k)); }
double Dictionary::getDouble(std::string_view k) const { return doubleOf(lookup(entries_, k)); }
double Dictionary::getDate(std::string_view k) const { return dateOf(lookup(entries_, k)); }
std::span<const uint8_t> Dictionary::getData(std::string_view k) const { return dataOf(lookup(entries_, k)); }
const UUID::Bytes* Dictionary::getUUID(std::string_view k) const { return uuidOf(lookup(entries_, k)); }
Ref<Array> Dictionary::getArray(std::string_view k) const { return prim::cast<Array>(lookup(entries_, k)); }
Ref<Dictionary> Dictionary::getDictionary(std::string_view k) const {
    return prim::cast<Dictionary>(lookup(entries_, k));
}
UniqueFd Dictionary::dupFd(std::string_view k) const { return dupOf(lookup(entries_, k)); }

// Cuts the key before searching, so "ab" and "ab\0cd" address the same entry. An existing entry
// has its value replaced, which may release the old object and end the life of pointers obtained
// from it.
void Dictionary::set(std::string_view key, Arg value) {
    std::string k = cutAtNul(key);
    auto it = entries_.find(k);
    if (it != entries_.end())
        it->second = std::move(value).get();
    else
        entries_.emplace(std::move(k), std::move(value).get());
}
bool Dictionary::add(std::string_view key, Arg value) {
    const size_t before = entries_.size();
    // The hint costs constant time when the key sorts after all present ones; a wrong hint only
    // costs a normal search and the entry still lands in order. If the key exists, the stored
    // value stays and the new one is dropped.
    entries_.emplace_hint(entries_.end(), cutAtNul(key), std::move(value).get());
    // emplace_hint() returns only an iterator, so the size tells whether anything was inserted:
    // adding "a" twice leaves the size at 1 the second time and returns false.
    return entries_.size() != before;
}
void Dictionary::setString(std::string_view k, std::string_view v) { set(k, String::make(v)); }
void Dictionary::setInt64(std::string_view k, int64_t v) { set(k, Int64::make(v)); }
void Dictionary::setUInt64(std::string_view k, uint64_t v) { set(k, UInt64::make(v)); }
void Dictionary::setBool(std::string_view k, bool v) { set(k, Bool::get(v)); }
void Dictionary::setDouble(std::string_view k, double v) { set(k, Double::make(v)); }
void Dictionary::setDate(std::string_view k, double v) { set(k, Date::make(v)); }
void Dictionary::setData(std::string_view k, std::span<const uint8_t> v) { set(k, Data::make(v)); }
void Dictionary::setUUID(std::string_view k, const UUID::Bytes& v) { set(k, UUID::make(v)); }
bool Dictionary::setFd(std::string_view k, int fd) {
    auto v = Fd::make(fd);
    // Must be tested before set(), which would otherwise store the null reference as Null and
    // overwrite an earlier value.
    if (!v) return false;
    set(k, v);
    return true;
}
bool Dictionary::remove(std::string_view key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

// The reply takes the request's serial, which ties the answer to its question, and the same weak
// connection. Nothing marks the request as answered, so each call returns a new, separate reply.
Ref<Dictionary> Dictionary::createReply() const {
    if (role_ != Role::ReceivedWantsReply) return nullptr;
    auto reply = make();
    reply->setOrigin(Role::Reply, remote_, serial_);
    return reply;
}

// The result keeps the connection alive while the caller holds it; the dictionary has only a weak
// reference, so storing a message does not.
ConnectionPtr Dictionary::remoteConnection() const { return remote_.lock(); }

// Replaces all three fields together and leaves the entries alone. Equality, hash and description
// ignore them, so a received message equals a locally built one with the same content.
void Dictionary::setOrigin(Role role, std::weak_ptr<Connection> connection, uint64_t serial) {
    role_ = role;
    remote_ = std::move(connection);
    serial_ = serial;
}

std::string Dictionary::description() const {
    std::string out;
    describe(*this, out, 0, false);
    return out;
}
bool Dictionary::isEqual(const prim::Object& other) const {
    if (other.typeID() != typeID()) return false;
    const auto& o = static_cast<const Dictionary&>(other).entries_;
    if (o.size() != entries_.size()) return false;
    // Both maps are sorted by the same order, so equal dictionaries list their keys in step and
    // one parallel walk is enough. The size check above keeps the first iterator from running past
    // its end.
    auto a = entries_.begin();
    for (auto b = o.begin(); b != o.end(); ++a, ++b) {
        if (a->first != b->first) return false;
        if (a->second.get() != b->second.get() && !a->second->isEqual(*b->second)) return false;
    }
    return true;
}
size_t Dictionary::hash() const {
    uint64_t h = 0xd1c7 ^ entries_.size();
    // The shift keeps key and value from cancelling out. A String hashes exactly like a key with
    // the same text, so without it {"a": "a"} and {"b": "b"} would both contribute zero. Sorted
    // iteration makes insertion order irrelevant.
    for (const auto& [k, v] : entries_) h = mix(h ^ std::hash<std::string>()(k) ^ (v->hash() << 1));
    return h;
}

// ---- Error -----------------------------------------------------------------

Ref<Error> Error::make(Code code, std::string reason) { return Ref<Error>::adopt(new Error(code, std::move(reason))); }
std::string Error::description() const {
    std::string out;
    switch (code_) {
    case kConnectionInterrupted: out = "Connection interrupted"; break;
    case kConnectionInvalid: out = "Connection invalid"; break;
    case kReplyTimedOut: out = "Reply timed out"; break;
    case kInvalidMessage: out = "Invalid message"; break;
    case kTerminationImminent: out = "Termination imminent"; break;
    // Prints the number of a code that has no text here, so a value of 9 gives "Error 9".
    default: out = "Error " + std::to_string(code_); break;
    }
    if (!reason_.empty()) out += ": " + reason_;
    return out;
}
// The reason is left out here and in hash(), so two errors with one code but different texts are
// equal.
bool Error::isEqual(const prim::Object& other) const {
    return other.typeID() == typeID() && static_cast<const Error&>(other).code_ == code_;
}
size_t Error::hash() const { return mix(static_cast<uint64_t>(code_) ^ 0xe770); }

// Accepts events of all kinds: a null reference or an ordinary message gives false, so callers
// need no type check first.
bool isError(const Ref<Object>& event, Error::Code code) {
    auto* e = typed<Error>(event);
    return e && e->code() == code;
}

// ---- Builders ----------------------------------------------------------------

Ref<Array> array(std::initializer_list<Arg> items) {
    auto a = Array::make();
    // Elements of an initializer list are const and cannot be moved from, so append() receives a
    // copy of the Arg that refers to the same object.
    for (const auto& item : items) a->append(item);
    return a;
}

Ref<Dictionary> dict(std::initializer_list<std::pair<std::string_view, Arg>> entries) {
    auto d = Dictionary::make();
    // Goes through set(), so a repeated key keeps its last value: {"a", 1} followed by {"a", 2}
    // leaves one entry holding 2.
    for (const auto& [k, v] : entries) d->set(k, v);
    return d;
}

// ---- prim conversion ---------------------------------------------------------

namespace {

Ref<Object> fromPrimAt(const Ref<prim::Value>& v, int depth);

// Takes both prim::Array and prim::Set through the generic parameter. An item that does not
// convert is left out, not stored as Null, so later items move up: three items with an
// unconvertible one in the middle give a count of 2.
void fillArray(Array& out, const auto& items, int depth) {
    for (const auto& item : items)
        if (auto c = fromPrimAt(item, depth + 1)) out.append(c);
}

Ref<Object> fromPrimAt(const Ref<prim::Value>& v, int depth) {
    // A value at depth 64 still converts and one at 65 is dropped, so a container at the limit
    // comes out empty. The test also ends the recursion on very deep input.
    if (!v || depth > kMaxDescribeDepth) return nullptr;
    auto id = v->typeID();
    if (id == prim::Null::staticTypeID()) return Null::get();
    if (id == prim::Boolean::staticTypeID()) return Bool::get(static_cast<const prim::Boolean&>(*v).value());
    if (id == prim::Number::staticTypeID()) {
        const auto& n = static_cast<const prim::Number&>(*v);
        switch (n.kind()) {
        case prim::Number::Kind::Int: return Int64::make(n.int64Value());
        case prim::Number::Kind::UInt: return UInt64::make(n.uint64Value());
        case prim::Number::Kind::Double: return Double::make(n.doubleValue());
        }
    }
    // String::make() cuts at a NUL, so a prim string containing one arrives shortened.
    if (id == prim::String::staticTypeID()) return String::make(static_cast<const prim::String&>(*v).value());
    if (id == prim::Data::staticTypeID()) return Data::make(static_cast<const prim::Data&>(*v).bytes());
    if (id == prim::Date::staticTypeID())
        return Date::make(static_cast<const prim::Date&>(*v).secondsSinceReferenceDate());
    if (id == prim::UUID::staticTypeID()) return UUID::make(static_cast<const prim::UUID&>(*v).bytes());
    if (id == prim::Array::staticTypeID()) {
        auto a = Array::make();
        fillArray(*a, static_cast<const prim::Array&>(*v), depth);
        return a;
    }
    if (id == prim::Set::staticTypeID()) {
        auto a = Array::make();
        fillArray(*a, static_cast<const prim::Set&>(*v), depth);
        return a;
    }
    if (id == prim::Dictionary::staticTypeID()) {
        auto d = Dictionary::make();
        for (const auto& e : static_cast<const prim::Dictionary&>(*v)) {
            auto key = prim::cast<prim::String>(e.key);
            if (!key) continue;
            // The test matters because set() would store a null result as Null; an unconvertible
            // value must leave no key behind.
            if (auto c = fromPrimAt(e.value, depth + 1)) d->set(key->value(), c);
        }
        return d;
    }
    return nullptr;
}

Ref<prim::Value> toPrimAt(const Ref<Object>& v, int depth) {
    if (!v || depth > kMaxDescribeDepth) return nullptr;
    switch (v->type()) {
    case Type::Null: return prim::Null::get();
    case Type::Bool: return prim::Boolean::get(static_cast<const Bool&>(*v).value());
    case Type::Int64: return prim::Number::fromInt(static_cast<const Int64&>(*v).value());
    case Type::UInt64: return prim::Number::fromUInt(static_cast<const UInt64&>(*v).value());
    case Type::Double: return prim::Number::fromDouble(static_cast<const Double&>(*v).value());
    case Type::Date: return prim::Date::make(static_cast<const Date&>(*v).value());
    case Type::Data: return prim::Data::make(static_cast<const Data&>(*v).bytes().data(), static_cast<const Data&>(*v).size());
    case Type::String: {
        const auto& s = static_cast<const String&>(*v).value();
        // Text that is not UTF-8 is replaced, not dropped, so the entry keeps its key or its place
        // in the array.
        return prim::String::make(isUtf8(s) ? s : std::string());
    }
    case Type::UUID: return prim::UUID::make(static_cast<const UUID&>(*v).bytes());
    case Type::Array: {
        auto a = prim::Array::make();
        for (const auto& item : static_cast<const Array&>(*v))
            if (auto c = toPrimAt(item, depth + 1)) a->append(c);
        return a;
    }
    case Type::Dictionary: {
        auto d = prim::Dictionary::make();
        for (const auto& [k, item] : static_cast<const Dictionary&>(*v))
            if (auto c = toPrimAt(item, depth + 1)) d->set(k, c);
        return d;
    }
    case Type::Fd:
    case Type::Error: return nullptr;
    }
    return nullptr;
}

} // namespace

// Starts at depth 0. A null result can mean null input or a type with no counterpart, whereas a
// prim Null gives a real Null object; toPrim() makes the same distinction.
Ref<Object> fromPrim(const Ref<prim::Value>& value) { return fromPrimAt(value, 0); }
Ref<prim::Value> toPrim(const Ref<Object>& value) { return toPrimAt(value, 0); }

} // namespace tessel::hopwire
