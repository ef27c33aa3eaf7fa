/*
 * Implements the reference-counted values of a property tree: scalars, strings, bytes, dates and
 * UUIDs, and the arrays, dictionaries and sets that hold them. Concrete types are told apart by a
 * TypeID registered on first use, and printing, equality, hashing and deep copying recurse through
 * the containers. Equality and hash have to agree for a type, because dictionaries look a key up
 * by its hash before comparing it. Scalars deep-copy by handing out another reference, while
 * containers build a new object. Arrays and dictionaries keep small contents in the object's own
 * allocation until they outgrow it.
 */
#include "platform/primlib/values.h"
#include "platform/primlib/quoted_string.h"

#include <sys/random.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <random>

namespace tessel::prim {
namespace {

// INT64_MAX and UINT64_MAX have no exact double and would round up to these powers of two. Range
// checks therefore test d >= kTwo63 or d >= kTwo64 before casting, since casting an out-of-range
// double to an integer is undefined.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63
constexpr double kTwo64 = 18446744073709551616.0; // 2^64

// Beyond this depth descriptions print "..." instead of recursing further.
constexpr int kMaxDescribeDepth = 256;

// Each step can be undone, so different inputs give different results; 0 maps to 0.
uint64_t mix(uint64_t x) {
    // splitmix64 finaliser: spreads every input bit over the result.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// The finiteness test is needed because trunc(infinity) equals infinity.
bool isIntegral(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// Exact comparison of an integer with a double, without the rounding a
// conversion of either to the other's type would introduce.
std::partial_ordering compareIntDouble(int64_t i, double d) {
    // The three tests up front leave a d whose truncation fits int64_t, so the cast below is
    // defined; -2^63 itself passes. Comparing as doubles would call 9007199254740993 equal to
    // 9007199254740992.0, while here the integers differ and the result is greater.
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (d >= kTwo63) return std::partial_ordering::less;
    if (d < -kTwo63) return std::partial_ordering::greater;
    double t = std::trunc(d);
    auto ti = static_cast<int64_t>(t);
    if (i != ti) return i < ti ? std::partial_ordering::less : std::partial_ordering::greater;
    // With equal whole parts the fraction decides, and it carries the sign of d: for i = -2 and d
    // = -2.5, t is -2 and frac is -0.5, so i is greater.
    double frac = d - t;
    if (frac > 0) return std::partial_ordering::less;
    if (frac < 0) return std::partial_ordering::greater;
    return std::partial_ordering::equivalent;
}

std::partial_ordering compareUIntDouble(uint64_t u, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    // Negative values leave before the cast to unsigned. -0.0 is not below 0 and goes on to
    // compare as zero.
    if (d < 0) return std::partial_ordering::greater;
    if (d >= kTwo64) return std::partial_ordering::less;
    double t = std::trunc(d);
    auto tu = static_cast<uint64_t>(t);
    if (u != tu) return u < tu ? std::partial_ordering::less : std::partial_ordering::greater;
    if (d - t > 0) return std::partial_ordering::less;
    return std::partial_ordering::equivalent;
}

// Swaps less and greater for a comparison made with its operands exchanged; equivalent stays, and
// so does unordered, the result for NaN.
std::partial_ordering reverse(std::partial_ordering o) { return 0 <=> o; }

std::string formatDouble(double d) {
    // NaN and the infinities return early because their text has neither '.' nor 'e' and would get
    // ".0" added.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    // Keep reals recognisable as reals: 5.0, not 5.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Tells whether a dictionary key can print without quotes. An empty key or one with a space needs
// them, or the printed entry could not be read. Characters are taken as unsigned because isalnum
// is undefined for negative values.
bool isBareKey(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '-')) return false;
    return true;
}

void indentTo(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

void describe(const Value& v, std::string& out, int level);

void describeKey(const Value& key, std::string& out, int level) {
    if (key.typeID() == String::staticTypeID()) {
        const auto& s = static_cast<const String&>(key).value();
        if (isBareKey(s)) {
            out += s;
            return;
        }
    }
    describe(key, out, level);
}

// Prints one item per line, indented a level deeper than the brackets, with a comma after each
// item but the last. The count is passed in so that the last item can be recognised while
// iterating; an empty list prints as its two brackets on one line.
template <class Range>
void describeList(const Range& items, size_t count, const char* open, const char* close, std::string& out,
                  int level) {
    if (count == 0) {
        out += open;
        out += close;
        return;
    }
    out += open;
    out += '\n';
    size_t i = 0;
    for (const Ref<Value>& item : items) {
        indentTo(out, level + 1);
        describe(*item, out, level + 1);
        if (++i < count) out += ',';
        out += '\n';
    }
    indentTo(out, level);
    out += close;
}

void describe(const Value& v, std::string& out, int level) {
    // Levels 0 to 256 print, so the stack depth stays bounded even for an array that contains
    // itself.
    if (level > kMaxDescribeDepth) {
        out += "...";
        return;
    }
    TypeID t = v.typeID();
    if (t == String::staticTypeID()) {
        // Strings are quoted and escaped here, while String::description() returns the bare text:
        // a string inside an array prints with quotes, the same string alone without.
        appendQuotedString(static_cast<const String&>(v).value(), out);
    } else if (t == Array::staticTypeID()) {
        const auto& a = static_cast<const Array&>(v);
        describeList(a, a.size(), "(", ")", out, level);
    } else if (t == Set::staticTypeID()) {
        const auto& s = static_cast<const Set&>(v);
        describeList(s, s.size(), "{(", ")}", out, level);
    } else if (t == Dictionary::staticTypeID()) {
        const auto& d = static_cast<const Dictionary&>(v);
        if (d.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (const auto& e : d) {
            indentTo(out, level + 1);
            describeKey(*e.key, out, level + 1);
            out += " = ";
            describe(*e.value, out, level + 1);
            out += ";\n";
        }
        indentTo(out, level);
        out += '}';
    } else {
        // Scalars print themselves. A container needs its own branch above, because its
        // description() starts again at level 0 and would lose both the indentation and the depth
        // limit.
        out += v.description();
    }
}

std::string describeTop(const Value& v) {
    std::string out;
    describe(v, out, 0);
    return out;
}

// Gives the other object as a T if its type ID is the same, else null. The isEqual methods use it
// both as type check and as cast, so values of different types compare unequal.
template <class T>
const T* sameType(const T& self, const Object& other) {
    return other.typeID() == self.typeID() ? static_cast<const T*>(&other) : nullptr;
}

} // namespace

void appendQuotedString(std::string_view s, std::string& out) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}


// ---- Null, Boolean -------------------------------------------------------

TypeID Null::staticTypeID() {
    static const TypeID id = registerType("Null");
    return id;
}

Ref<Null> Null::get() {
    // The instance is created once, under the language's guarded initialisation of local statics,
    // and made immortal before anyone else can see it. Holding a plain pointer means nothing is
    // destroyed at program exit.
    static Null* const instance = [] {
        auto* n = new Null;
        n->makeImmortal();
        return n;
    }();
    return Ref<Null>::retain(instance);
}

std::string Null::description() const { return "<null>"; }
// A value without mutators can serve as its own deep copy, so this takes another reference instead
// of allocating. The const_cast is there because retain() needs a non-const pointer. The other
// scalar types do the same.
Ref<Value> Null::deepCopy() const { return Ref<Value>::retain(const_cast<Null*>(this)); }

TypeID Boolean::staticTypeID() {
    static const TypeID id = registerType("Boolean");
    return id;
}

Ref<Boolean> Boolean::get(bool value) {
    // One guarded initialisation for both: every boolean set passes here.
    struct Both {
        Boolean* no;
        Boolean* yes;
    };
    static const Both both = [] {
        Both b{new Boolean(false), new Boolean(true)};
        b.no->makeImmortal();
        b.yes->makeImmortal();
        return b;
    }();
    return Ref<Boolean>::retain(value ? both.yes : both.no);
}

std::string Boolean::description() const { return value_ ? "true" : "false"; }
Ref<Value> Boolean::deepCopy() const { return Ref<Value>::retain(const_cast<Boolean*>(this)); }

// ---- Number ----------------------------------------------------------------

TypeID Number::staticTypeID() {
    static const TypeID id = registerType("Number");
    return id;
}

// Builds the table of preallocated small integers, both ends included. The value i sits at index i
// - kSharedLow, so a reader of the table has to subtract the same offset.
Number* const* Number::makeSharedIntegers() {
    auto* table = new Number*[kSharedHigh - kSharedLow + 1]; // immortal
    for (int64_t i = kSharedLow; i <= kSharedHigh; ++i) {
        auto* n = new Number;
        n->v_.i = i;
        n->makeImmortal();
        table[i - kSharedLow] = n;
    }
    return table;
}

Ref<Number> Number::makeInt(int64_t v) {
    auto n = Ref<Number>::adopt(new Number);
    n->kind_ = Kind::Int;
    n->v_.i = v;
    return n;
}

Ref<Number> Number::fromUInt(uint64_t v) {
    // Keeps the rule that Kind::UInt holds values above INT64_MAX: 5 becomes an Int and 2^63 a
    // UInt. compare(), int64Value() and exactInt64() rely on it and do not look at the stored
    // value again.
    if (v <= static_cast<uint64_t>(INT64_MAX)) return fromInt(static_cast<int64_t>(v));
    auto n = Ref<Number>::adopt(new Number);
    n->kind_ = Kind::UInt;
    n->v_.u = v;
    return n;
}

Ref<Number> Number::fromDouble(double v) {
    auto n = Ref<Number>::adopt(new Number);
    n->kind_ = Kind::Double;
    n->v_.d = v;
    return n;
}

// Converts by saturating and truncating toward zero: 2.9 gives 2, -2.9 gives -2, 1e300 gives
// INT64_MAX and NaN gives 0. Callers that must know whether the value survived intact use
// exactInt64().
int64_t Number::int64Value() const {
    switch (kind_) {
    case Kind::Int: return v_.i;
    case Kind::UInt: return INT64_MAX;
    case Kind::Double:
        if (std::isnan(v_.d)) return 0;
        if (v_.d >= kTwo63) return INT64_MAX;
        if (v_.d < -kTwo63) return INT64_MIN;
        return static_cast<int64_t>(v_.d);
    }
    return 0;
}

uint64_t Number::uint64Value() const {
    switch (kind_) {
    case Kind::Int: return v_.i < 0 ? 0 : static_cast<uint64_t>(v_.i);
    case Kind::UInt: return v_.u;
    case Kind::Double:
        // Values between -1 and 0 truncate to 0 as well; the last line handles them, so no
        // negative double reaches the cast.
        if (std::isnan(v_.d) || v_.d <= -1.0) return 0;
        if (v_.d >= kTwo64) return UINT64_MAX;
        return v_.d < 0 ? 0 : static_cast<uint64_t>(v_.d);
    }
    return 0;
}

double Number::doubleValue() const {
    switch (kind_) {
    // Integers beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.0.
    case Kind::Int: return static_cast<double>(v_.i);
    case Kind::UInt: return static_cast<double>(v_.u);
    case Kind::Double: return v_.d;
    }
    return 0;
}

// Gives the integer if the number is one and fits: 3.0 yields 3, while 3.5, NaN, the infinities
// and 2^63 yield nothing. The range is tested before the cast, and its upper end is exclusive
// because 2^63 is one past INT64_MAX.
std::optional<int64_t> Number::exactInt64() const {
    switch (kind_) {
    case Kind::Int: return v_.i;
    case Kind::UInt: return std::nullopt;
    case Kind::Double:
        if (isIntegral(v_.d) && v_.d >= -kTwo63 && v_.d < kTwo63) return static_cast<int64_t>(v_.d);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint64_t> Number::exactUInt64() const {
    switch (kind_) {
    case Kind::Int:
        if (v_.i < 0) return std::nullopt;
        return static_cast<uint64_t>(v_.i);
    case Kind::UInt: return v_.u;
    case Kind::Double:
        if (isIntegral(v_.d) && v_.d >= 0 && v_.d < kTwo64) return static_cast<uint64_t>(v_.d);
        return std::nullopt;
    }
    return std::nullopt;
}

// Orders numbers by exact value across kinds, so Int 1 and Double 1.0 are equivalent. Mixed pairs
// go through the integer-first helpers, reversed when the double is on the left. NaN is unordered
// against everything, including itself.
std::partial_ordering Number::compare(const Number& o) const {
    switch (kind_) {
    case Kind::Int:
        switch (o.kind_) {
        case Kind::Int: return v_.i <=> o.v_.i;
        case Kind::UInt: return std::partial_ordering::less; // UInt is always above INT64_MAX
        case Kind::Double: return compareIntDouble(v_.i, o.v_.d);
        }
        break;
    case Kind::UInt:
        switch (o.kind_) {
        case Kind::Int: return std::partial_ordering::greater;
        case Kind::UInt: return v_.u <=> o.v_.u;
        case Kind::Double: return compareUIntDouble(v_.u, o.v_.d);
        }
        break;
    case Kind::Double:
        switch (o.kind_) {
        case Kind::Int: return reverse(compareIntDouble(o.v_.i, v_.d));
        case Kind::UInt: return reverse(compareUIntDouble(o.v_.u, v_.d));
        case Kind::Double: return v_.d <=> o.v_.d;
        }
        break;
    }
    return std::partial_ordering::unordered;
}

bool Number::isEqual(const Object& other) const {
    const Number* o = sameType(*this, other);
    if (!o) return false;
    // NaN counts as equal to NaN here, though compare() says unordered; otherwise a NaN used as a
    // dictionary key or set member could not be found again.
    if (kind_ == Kind::Double && o->kind_ == Kind::Double && std::isnan(v_.d) && std::isnan(o->v_.d)) return true;
    return compare(*o) == std::partial_ordering::equivalent;
}

size_t Number::hash() const {
    // Equal numbers of different kinds must hash alike: integral values
    // hash as the integer they are, whatever their kind.
    switch (kind_) {
    case Kind::Int: return mix(static_cast<uint64_t>(v_.i));
    case Kind::UInt: return mix(v_.u);
    case Kind::Double: {
        double d = v_.d;
        // All NaNs are equal whatever their bits, so they share one hash.
        if (std::isnan(d)) return mix(0x7ff8000000000000ull);
        // Double 1.0 hashes like Int 1, and -0.0 casts to 0 and hashes like zero. The next line
        // does the same for doubles from 2^63 up to 2^64, which can equal a UInt.
        if (isIntegral(d) && d >= -kTwo63 && d < kTwo63) return mix(static_cast<uint64_t>(static_cast<int64_t>(d)));
        if (isIntegral(d) && d >= 0 && d < kTwo64) return mix(static_cast<uint64_t>(d));
        // What is left, fractions, infinities and integral values out of both ranges, equals no
        // integer kind, so the bit pattern can be hashed.
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return mix(bits ^ 0x5bd1e995ull);
    }
    }
    return 0;
}

std::string Number::description() const {
    switch (kind_) {
    case Kind::Int: return std::to_string(v_.i);
    case Kind::UInt: return std::to_string(v_.u);
    case Kind::Double: return formatDouble(v_.d);
    }
    return {};
}

Ref<Value> Number::deepCopy() const { return Ref<Value>::retain(const_cast<Number*>(this)); }

// ---- String, Data ------------------------------------------------------------

TypeID String::staticTypeID() {
    static const TypeID id = registerType("String");
    return id;
}

Ref<String> String::make(std::string value) { return Ref<String>::adopt(new String(std::move(value))); }

Ref<String> detail::makeKeyString(std::string_view text) {
    auto key = String::make(std::string(text));
    // Computes the hash before the key is shared, so that later lookups find it cached.
    key->hash();
    key->makeImmortal();
    return key;
}
std::string String::description() const { return value_; }

bool String::isEqual(const Object& other) const {
    const String* o = sameType(*this, other);
    return o && o->value_ == value_;
}

size_t String::hash() const {
    // A cached 0 means not computed yet; a text whose hash really is 0 is just hashed again on
    // each call. Relaxed order is enough, because threads that race here compute and store the
    // same value.
    size_t h = hash_.load(std::memory_order_relaxed);
    if (h == 0) {
        h = detail::stringHash(value_);
        hash_.store(h, std::memory_order_relaxed);
    }
    return h;
}
Ref<Value> String::deepCopy() const { return Ref<Value>::retain(const_cast<String*>(this)); }

TypeID Data::staticTypeID() {
    static const TypeID id = registerType("Data");
    return id;
}

Ref<Data> Data::make(const std::vector<uint8_t>& bytes) { return make(bytes.data(), bytes.size()); }

// Allocates the header and the bytes as one block, with the bytes right behind the object. The
// bytes are copied, so the caller's buffer may go away afterwards. With size 0 the copy is
// skipped, and the pointer may be null.
Ref<Data> Data::make(const void* bytes, size_t size) {
    static_assert(sizeof(Data) % alignof(uint64_t) == 0, "the bytes follow the object");
    void* block = ::operator new(sizeof(Data) + size);
    auto d = Ref<Data>::adopt(new (block) Data(size));
    if (size) std::memcpy(const_cast<uint8_t*>(d->begin()), bytes, size);
    return d;
}

std::string Data::description() const {
    // Long data shows its first bytes and its length.
    constexpr size_t kShown = 64;
    static const char hex[] = "0123456789abcdef";
    const uint8_t* b = begin();
    std::string out = "<";
    size_t n = std::min(size_, kShown);
    for (size_t i = 0; i < n; ++i) {
        // Groups the digits by four bytes: the six bytes 01 to 06 print as <01020304 0506>.
        if (i && i % 4 == 0) out += ' ';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    if (size_ > kShown) out += " ... (" + std::to_string(size_) + " bytes)";
    out += '>';
    return out;
}

bool Data::isEqual(const Object& other) const {
    const Data* o = sameType(*this, other);
    return o && o->size_ == size_ && (size_ == 0 || std::memcmp(o->begin(), begin(), size_) == 0);
}

size_t Data::hash() const {
    // The constant keeps bytes and a string with the same content from hashing alike.
    return detail::stringHash(std::string_view(reinterpret_cast<const char*>(begin()), size_)) ^ 0x3c6ef372ull;
}

Ref<Value> Data::deepCopy() const { return Ref<Value>::retain(const_cast<Data*>(this)); }

// ---- Date --------------------------------------------------------------------

TypeID Date::staticTypeID() {
    static const TypeID id = registerType("Date");
    return id;
}

Ref<Date> Date::make(double s) { return Ref<Date>::adopt(new Date(s)); }
Ref<Date> Date::now() { return fromTimePoint(std::chrono::system_clock::now()); }

Ref<Date> Date::fromTimePoint(std::chrono::system_clock::time_point t) {
    double unix = std::chrono::duration<double>(t.time_since_epoch()).count();
    return make(unix - kReferenceToUnix);
}

std::chrono::system_clock::time_point Date::timePoint() const {
    using namespace std::chrono;
    // system_clock counts nanoseconds in 64 bits: about 292 years each way.
    constexpr double kLimit = 9.2e9;
    double unix = secondsSinceUnixEpoch();
    // NaN has to go before the clamp, which would pass it through to the cast. The limit of 9.2e9
    // seconds is 9.2e18 nanoseconds, just under the 9.223e18 that 64 bits hold, so dates further
    // out come back as the limit instead of overflowing.
    if (std::isnan(unix)) unix = 0;
    unix = std::clamp(unix, -kLimit, kLimit);
    return system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(unix)));
}

std::string Date::description() const {
    double unix = secondsSinceUnixEpoch();
    // Far outside any calendar gmtime can print: show the raw number.
    if (!std::isfinite(unix) || std::fabs(unix) > 1e15) return "Date(" + formatDouble(seconds_) + ")";
    // Rounding down instead of toward zero keeps the fraction positive before 1970: -0.25 splits
    // into second -1 and 750000 microseconds and prints as 1969-12-31T23:59:59.75Z.
    double whole = std::floor(unix);
    auto micros = std::llround((unix - whole) * 1e6);
    auto secs = static_cast<time_t>(whole);
    // Rounding can reach a full second: 0.9999999 gives 1000000 microseconds, which would print as
    // seven digits, so it is carried over and prints as second 1 without a fraction.
    if (micros >= 1000000) {
        ++secs;
        micros -= 1000000;
    }
    struct tm tm {};
    if (!gmtime_r(&secs, &tm)) return "Date(" + formatDouble(seconds_) + ")";
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(tm.tm_year) + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buf, static_cast<size_t>(n));
    // A whole second prints without a fraction. Otherwise at least one digit is not zero, so
    // stripping the trailing zeros stops before it reaches the point.
    if (micros) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    out += 'Z';
    return out;
}

bool Date::isEqual(const Object& other) const {
    const Date* o = sameType(*this, other);
    return o && (o->seconds_ == seconds_ || (std::isnan(o->seconds_) && std::isnan(seconds_)));
}

size_t Date::hash() const {
    // Follows isEqual(): both zeros are brought to one bit pattern, and so are all NaNs, before
    // the bits are hashed.
    double d = seconds_ == 0 ? 0.0 : seconds_; // -0.0 equals 0.0
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if (std::isnan(d)) bits = 0x7ff8000000000000ull;
    return mix(bits ^ 0x1b873593ull);
}

Ref<Value> Date::deepCopy() const { return Ref<Value>::retain(const_cast<Date*>(this)); }

// ---- UUID --------------------------------------------------------------------

TypeID UUID::staticTypeID() {
    static const TypeID id = registerType("UUID");
    return id;
}

Ref<UUID> UUID::make(const Bytes& bytes) { return Ref<UUID>::adopt(new UUID(bytes)); }

Ref<UUID> UUID::random() {
    Bytes b;
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped.
    // On an error or a zero return it gives up, and all 16 bytes are drawn again from
    // random_device.
    while (got < b.size()) {
        ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < b.size()) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<uint8_t>(rd());
    }
    // The version takes the high four bits of byte 6 and the variant the top two of byte 8: 0xAB
    // becomes 0x4B there, and 0xFF becomes 0xBF. The other 122 bits stay random.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    return make(b);
}

// Accepts just the 36-character form with dashes at offsets 8, 13, 18 and 23, with digits in
// either case, and returns null for anything else. The groups have even lengths, so a pair of
// digits does not straddle a dash, and the last pair starts at 34, which keeps text[i + 1] in
// range.
Ref<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return nullptr;
    Bytes b{};
    size_t j = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return nullptr;
            ++i;
            continue;
        }
        int hi = 0, lo = 0;
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if ((hi = nibble(text[i])) < 0 || (lo = nibble(text[i + 1])) < 0) return nullptr;
        b[j++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return make(b);
}

std::string UUID::string() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes_[i] >> 4];
        out += hex[bytes_[i] & 15];
    }
    return out;
}

bool UUID::isEqual(const Object& other) const {
    const UUID* o = sameType(*this, other);
    return o && o->bytes_ == bytes_;
}

size_t UUID::hash() const {
    uint64_t a, b;
    std::memcpy(&a, bytes_.data(), 8);
    std::memcpy(&b, bytes_.data() + 8, 8);
    // Mixing one half first makes the result depend on which half is which.
    return mix(a ^ mix(b));
}

Ref<Value> UUID::deepCopy() const { return Ref<Value>::retain(const_cast<UUID*>(this)); }

// ---- ValueArg ----------------------------------------------------------------

ValueArg::ValueArg(const char* s) : v_(s ? Ref<Value>(String::make(s)) : Ref<Value>(Null::get())) {}
ValueArg::ValueArg(std::string s) : v_(String::make(std::move(s))) {}
ValueArg::ValueArg(std::string_view s) : v_(String::make(std::string(s))) {}
ValueArg::ValueArg(bool b) : v_(Boolean::get(b)) {}
Ref<Value> ValueArg::makeUInt(uint64_t v) { return Number::fromUInt(v); }
Ref<Value> ValueArg::makeDouble(double v) { return Number::fromDouble(v); }


// ---- Array -------------------------------------------------------------------

TypeID Array::staticTypeID() {
    static const TypeID id = registerType("Array");
    return id;
}

Ref<Array> Array::make() { return make(kInline); }

// Up to kMaxInline items get their room behind the object in the same block. A larger request
// reserves none there and calls grow() at once, so the items live in a block of their own from the
// start.
Ref<Array> Array::make(size_t capacity) {
    static_assert(sizeof(Array) % alignof(Ref<Value>) == 0, "the inline items follow the object");
    const size_t held = capacity <= kMaxInline ? capacity : 0;
    void* block = ::operator new(sizeof(Array) + held * sizeof(Ref<Value>));
    auto a = Ref<Array>::adopt(new (block) Array(held));
    if (capacity > held) a->grow(capacity);
    return a;
}

Array::Array(size_t inlineCapacity) : capacity_(inlineCapacity) {
    items_ = inlineItems();
}

Array::~Array() {
    // Just the first size_ places hold constructed references; the rest is raw memory. Inline
    // items go with the object's own block, so the buffer is freed separately only when it is not
    // inline.
    std::destroy(items_, items_ + size_);
    if (!isInline()) ::operator delete(items_);
}

// Moves the items to a new heap buffer. The caller has to pass a capacity of at least size_, as
// nothing here checks it. isInline() must be asked before items_ changes, or the old buffer could
// not be told from the inline room.
void Array::grow(size_t capacity) {
    auto* items = static_cast<Ref<Value>*>(::operator new(capacity * sizeof(Ref<Value>)));
    std::uninitialized_move(items_, items_ + size_, items);
    std::destroy(items_, items_ + size_);
    if (!isInline()) ::operator delete(items_);
    items_ = items;
    capacity_ = capacity;
}

Ref<Value> Array::at(size_t index) const { return index < size_ ? items_[index] : nullptr; }

void Array::append(ValueArg value) {
    // Doubling keeps appends cheap on average; the minimum of 4 is for capacity 0, which doubling
    // would leave at 0. The argument holds its own value, so growing does not disturb it.
    if (size_ == capacity_) grow(std::max<size_t>(capacity_ * 2, 4));
    new (items_ + size_) Ref<Value>(std::move(value).get());
    ++size_;
}

void Array::reserve(size_t count) {
    if (count > capacity_) grow(count);
}

void Array::insert(size_t index, ValueArg value) {
    // An index past the end appends. Otherwise the new item is appended first and then rotated
    // into place: inserting x at 1 in a, b, c gives a, b, c, x and then a, x, b, c.
    if (index > size_) index = size_;
    append(std::move(value));
    std::rotate(items_ + index, items_ + size_ - 1, items_ + size_);
}

bool Array::set(size_t index, ValueArg value) {
    if (index >= size_) return false;
    items_[index] = std::move(value).get();
    return true;
}

bool Array::removeAt(size_t index) {
    if (index >= size_) return false;
    // Shifts the later items down one place, which leaves the last one moved from; that one is
    // then destroyed as the size drops. Removing index 1 of a, b, c, d leaves a, c, d.
    std::move(items_ + index + 1, items_ + size_, items_ + index);
    std::destroy_at(items_ + --size_);
    return true;
}

void Array::clear() {
    std::destroy(items_, items_ + size_);
    size_ = 0;
}

std::optional<size_t> Array::indexOf(const Value& value) const {
    for (size_t i = 0; i < size_; ++i)
        if (items_[i].get() == &value || items_[i]->isEqual(value)) return i;
    return std::nullopt;
}

std::string Array::description() const { return describeTop(*this); }

bool Array::isEqual(const Object& other) const {
    const Array* o = sameType(*this, other);
    if (!o || o->size_ != size_) return false;
    for (size_t i = 0; i < size_; ++i)
        if (!equal(items_[i], o->items_[i])) return false;
    return true;
}

size_t Array::hash() const {
    uint64_t h = 0x243f6a8885a308d3ull;
    // Each step feeds the previous result back in, so order counts, as it does for equality.
    for (const auto& v : *this) h = mix(h ^ v->hash()) + 0x9e3779b97f4a7c15ull;
    return mix(h + size_);
}

Ref<Value> Array::deepCopy() const {
    auto copy = make(size_);
    // make(size_) left room for all the items, so they are constructed in place without a capacity
    // check.
    for (const auto& v : *this) new (copy->items_ + copy->size_++) Ref<Value>(v->deepCopy());
    return copy;
}

// ---- Dictionary ----------------------------------------------------------------

namespace detail {
// String::hash() and the lookups by plain text both use this function. They must go on sharing it,
// or a key stored as a String would not be found by its text.
size_t stringHash(std::string_view s) { return std::hash<std::string_view>()(s); }

bool KeyEqual::operator()(const Ref<Value>& a, const Ref<Value>& b) const {
    return a.get() == b.get() || a->isEqual(*b);
}

bool KeyEqual::operator()(std::string_view a, const Ref<Value>& b) const {
    return b->typeID() == String::staticTypeID() && static_cast<const String&>(*b).view() == a;
}
} // namespace detail

TypeID Dictionary::staticTypeID() {
    static const TypeID id = registerType("Dictionary");
    return id;
}

namespace {

// Where a hash starts looking in a table of `size` slots (a power of two):
// Fibonacci hashing, which spreads hashes that differ only in their high
// or low bits (addresses, small numbers) over the whole table.
size_t homeSlot(uint32_t hash, size_t size) {
    // Takes the top log2(size) bits of the product, so the result is below size. With 32 slots,
    // hashes 1, 2 and 3 start at slots 19, 7 and 27.
    return static_cast<size_t>((uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(size)));
}

// A table of n slots holds 7n/16 entries: probes stay short, and a record
// of a few dozen keys fits a block under 1 KiB, which the C library's
// allocator serves from its small lists.
size_t capacityOf(size_t slots) { return slots / 2 - slots / 16; }

bool isStringKey(const Value& k, std::string_view key) {
    return k.typeID() == String::staticTypeID() && static_cast<const String&>(k).view() == key;
}

} // namespace

Ref<Dictionary> Dictionary::make() { return make(kInline); }

// Picks between two layouts. Small dictionaries have entries and one hash byte per entry behind
// the object and are searched in order. Larger ones have entries and a slot table, whose capacity
// is rounded up to what the table holds: 20 entries need 64 slots, which gives room for 28.
Ref<Dictionary> Dictionary::make(size_t capacity) {
    static_assert(sizeof(Dictionary) % alignof(Entry) == 0, "the inline entries follow the object");
    // glibc serves requests of up to 1000 bytes from its small bins; a
    // larger one first gathers up every freed small block.
    static_assert(sizeof(void*) != 8 || sizeof(Dictionary) + 28 * sizeof(Entry) + 64 * sizeof(Slot) <= 1000,
                  "a table of 28 keys fits a small block");
    static_assert(sizeof(void*) != 8 ||
                      sizeof(Dictionary) + kMaxInline * sizeof(Entry) + inlineTagRoom(kMaxInline) <= 1000,
                  "a dictionary held in its block fits a small block");
    if (capacity <= kMaxInline) {
        const auto held = static_cast<uint32_t>(capacity);
        void* block = ::operator new(sizeof(Dictionary) + held * sizeof(Entry) + inlineTagRoom(held));
        return Ref<Dictionary>::adopt(new (block) Dictionary(held));
    }
    // A record of known size: its table goes in the same block.
    const size_t slotCount = slotsFor(capacity);
    capacity = capacityOf(slotCount);
    void* block = ::operator new(sizeof(Dictionary) + tableBytes(capacity, slotCount));
    // The object starts as an empty inline dictionary, and adopt() then turns the memory behind it
    // into the table.
    auto d = Ref<Dictionary>::adopt(new (block) Dictionary(0));
    d->adopt(d->inlineEntries(), capacity, slotCount);
    return d;
}

Dictionary::Dictionary(uint32_t inlineCapacity)
    : capacity_(inlineCapacity), inlineCapacity_(static_cast<uint8_t>(inlineCapacity)) {
    entries_ = inlineEntries();
    std::fill_n(inlineTags(), inlineTagRoom(inlineCapacity), uint8_t{0});
}

Dictionary::~Dictionary() {
    // Removed entries are destroyed too: they are still objects, holding null references.
    std::destroy(entries_, entries_ + used_);
    if (!entriesInBlock()) ::operator delete(entries_);
}

// Returns the index of the matching entry, or kNone. With a slot table it also reports the slot
// through the optional pointer, which erase() needs; an inline dictionary leaves that untouched.
// The hash narrows the candidates and equal() decides.
template <class Equal>
size_t Dictionary::find(size_t hash, Equal equal, size_t* slot) const {
    const auto tag = static_cast<uint32_t>(hash);
    if (isInline()) {
        // A few entries: the bytes of their hashes are looked through in
        // order, a block at a time.
        const uint8_t want = tagOf(hash);
        const uint8_t* const tags = inlineTags();
#if defined(__SSE2__)
        static_assert(kTagBlock == 16, "one vector compare per block");
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(want));
#endif
        for (uint32_t base = 0; base < used_; base += kTagBlock) {
#if defined(__SSE2__)
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + base));
            auto matches = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
#else
            uint32_t matches = 0;
            for (uint32_t j = 0; j < kTagBlock; ++j) matches |= uint32_t{tags[base + j] == want} << j;
#endif
            // Bytes past the last entry may be left from entries dropped by clear() or grow(), so
            // their matches are masked off. With 18 entries the second block has base 16 and 2
            // entries left, and the mask is binary 11.
            if (used_ - base < kTagBlock) matches &= (uint32_t{1} << (used_ - base)) - 1;
            // Visits the set bits from the lowest up: the trailing zero count gives the entry, and
            // matches & (matches - 1) clears that bit.
            for (; matches != 0; matches &= matches - 1) {
                const uint32_t i = base + static_cast<uint32_t>(std::countr_zero(matches));
                // A removed entry keeps its hash byte but has a null key, so the key is checked
                // before it is compared.
                if (entries_[i].key && equal(*entries_[i].key)) return i;
            }
        }
        return kNone;
    }
    const size_t count = slotCount(), mask = count - 1;
    const Slot* const slots = this->slots();
    // Linear probing from the home slot, wrapping at the end. Slots store the entry index plus
    // one, so that 0 can mean empty. Stopping at the first empty slot is right because erase()
    // closes the gaps it makes in a run.
    for (size_t i = homeSlot(tag, count);; i = (i + 1) & mask) {
        const Slot& s = slots[i];
        if (s.entry == 0) return kNone;
        if (s.hash == tag && equal(*entries_[s.entry - 1].key)) {
            if (slot) *slot = i;
            return s.entry - 1;
        }
    }
}

size_t Dictionary::find(std::string_view key, size_t* slot) const {
    // Searches by text alone, without building a String for the key.
    return find(detail::stringHash(key), [key](const Value& k) { return isStringKey(k, key); }, slot);
}

size_t Dictionary::find(const Value& key, size_t* slot) const {
    return find(key.hash(), [&key](const Value& k) { return &k == &key || key.isEqual(k); }, slot);
}

// Puts an entry number, counted from 1, into the first empty slot from its home. It does not look
// for duplicates and needs an empty slot to stop, so the caller must have checked the key and the
// capacity.
void Dictionary::place(uint32_t entry, uint32_t hash) {
    const size_t count = slotCount(), mask = count - 1;
    Slot* const slots = this->slots();
    size_t i = homeSlot(hash, count);
    while (slots[i].entry != 0) i = (i + 1) & mask;
    slots[i] = Slot{entry, hash};
}

void Dictionary::grow(size_t capacity) {
    // At least one more entry than are live must fit, since insert() writes one right after this.
    capacity = std::max<size_t>(capacity, size() + 1);
    if (capacity <= inlineCapacity_ && isInline()) {
        // Still small: the live entries close up in place.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < used_; ++i)
            if (entries_[i].key) {
                if (kept != i) {
                    entries_[kept] = std::move(entries_[i]);
                    inlineTags()[kept] = inlineTags()[i];
                }
                ++kept;
            }
        std::destroy(entries_ + kept, entries_ + used_);
        used_ = kept;
        removed_ = 0;
        return;
    }
    // The new table has fresh room even when the capacity stays the same, which is how a
    // dictionary with a slot table gets rid of its removed entries.
    const size_t slotCount = slotsFor(capacity);
    capacity = capacityOf(slotCount);
    adopt(static_cast<Entry*>(::operator new(tableBytes(capacity, slotCount))), capacity, slotCount);
}

size_t Dictionary::slotsFor(size_t capacity) {
    // The smallest table has 32 slots; a request for 15 entries exceeds its 14 and takes 64.
    size_t slotCount = 32;
    while (capacityOf(slotCount) < capacity) slotCount *= 2;
    return slotCount;
}

size_t Dictionary::tableBytes(size_t capacity, size_t slotCount) {
    static_assert(alignof(Entry) >= alignof(Slot) && sizeof(Entry) % alignof(Slot) == 0);
    return capacity * sizeof(Entry) + slotCount * sizeof(Slot);
}

// Switches to the given memory, entries first and slots behind them, and moves the live entries
// in. make() uses it for room in the object's own block, grow() for a new heap block, which the
// dictionary then owns.
void Dictionary::adopt(Entry* entries, size_t capacity, size_t slotCount) {
    auto* slots = reinterpret_cast<Slot*>(entries + capacity);
    std::fill(slots, slots + slotCount, Slot{0, 0});
    // The live entries move over in order, with the hashes their old
    // places kept.
    const bool wasInline = isInline(), wasInBlock = entriesInBlock();
    // Closing up removed entries changes the entry numbers, so the hashes are first gathered by
    // old index, saving a call to hash() on each key. Without removals the old slots can be used
    // directly.
    std::vector<uint32_t> tableHashes;
    if (!wasInline && removed_ != 0) {
        tableHashes.resize(used_);
        const Slot* const held = this->slots();
        for (size_t i = 0; i < this->slotCount(); ++i)
            if (held[i].entry != 0) tableHashes[held[i].entry - 1] = held[i].hash;
    }
    // The old table has to be noted before the fields change, because slots() and slotCount()
    // follow them. The fields in turn must be set before place() is called, which writes to the
    // new table.
    const Slot* const oldSlots = wasInline ? nullptr : this->slots();
    const size_t oldSlotCount = this->slotCount();
    const uint32_t oldUsed = used_;
    Entry* const oldEntries = entries_;
    entries_ = entries;
    capacity_ = static_cast<uint32_t>(capacity);
    slotShift_ = static_cast<uint8_t>(std::countr_zero(slotCount));
    uint32_t kept = 0;
    if (wasInline || removed_ != 0) {
        for (uint32_t i = 0; i < oldUsed; ++i) {
            if (!oldEntries[i].key) continue;
            new (entries_ + kept++) Entry{std::move(oldEntries[i])};
            // A key held in the block kept only a byte of its hash.
            place(kept, wasInline ? static_cast<uint32_t>(entries_[kept - 1].key->hash()) : tableHashes[i]);
        }
    } else {
        // Nothing removed: the numbers stay and the old table says where
        // each hash goes.
        for (uint32_t i = 0; i < oldUsed; ++i) new (entries_ + kept++) Entry{std::move(oldEntries[i])};
        for (size_t i = 0; i < oldSlotCount; ++i)
            if (oldSlots[i].entry != 0) place(oldSlots[i].entry, oldSlots[i].hash);
    }
    used_ = kept;
    removed_ = 0;
    // The old entries are moved from but still need destroying. Their memory is freed only if it
    // was a separate block, not part of the object's own.
    std::destroy(oldEntries, oldEntries + oldUsed);
    if (!wasInBlock) ::operator delete(oldEntries);
}

void Dictionary::reserve(size_t count) {
    // Counts free places after the last used one; removed entries do not count as room. The first
    // test also keeps the subtraction from wrapping when count is below the size.
    if (count > size() && count - size() > capacity_ - used_) grow(count);
}

// Appends an entry for a key that the caller knows to be absent; a key already present would end
// up stored twice. References are taken by value, so they survive the growing.
void Dictionary::insert(size_t hash, Ref<Value> key, Ref<Value> value) {
    // Full: close up the removed entries when they are half of it, else
    // grow by half.
    if (used_ == capacity_) grow(removed_ * 2 >= used_ ? capacity_ : capacity_ + capacity_ / 2 + 1);
    new (entries_ + used_) Entry{std::move(key), std::move(value)};
    // Asked after growing, which may have left the inline layout. The hash byte goes by the index
    // before the increment, the slot by the number after it, which counts from 1.
    if (isInline())
        inlineTags()[used_] = tagOf(hash);
    ++used_;
    if (!isInline()) place(used_, static_cast<uint32_t>(hash));
}

// Empties the entry but leaves its place, so the others keep their index and order; insert() or
// reserve() may close the gap later. The slot must be the one find() reported.
void Dictionary::erase(size_t index, size_t slot) {
    if (!isInline()) {
        const size_t count = slotCount(), mask = count - 1;
        Slot* const slots = this->slots();
        size_t i = slot;
        // Backward-shift deletion: later slots of the same run move up
        // unless they would leave the stretch between their home and their
        // place.
        for (size_t j = (i + 1) & mask; slots[j].entry != 0; j = (j + 1) & mask) {
            const size_t home = homeSlot(slots[j].hash, count);
            // The second form is for a run that wraps past the table's end. With the hole at 30
            // and j at 1, a home of 31 stays, while a home of 30 moves into the hole, since a
            // search from 30 would stop there.
            const bool staysPut = i < j ? (home > i && home <= j) : (home > i || home <= j);
            if (staysPut) continue;
            slots[i] = slots[j];
            i = j;
        }
        slots[i] = Slot{0, 0};
    }
    entries_[index].key = nullptr;
    entries_[index].value = nullptr;
    ++removed_;
}

Ref<Value> Dictionary::get(std::string_view key) const {
    const size_t at = find(key);
    return at == kNone ? nullptr : entries_[at].value;
}

Ref<Value> Dictionary::get(const Value& key) const {
    const size_t at = find(key);
    return at == kNone ? nullptr : entries_[at].value;
}

const Value* Dictionary::lookup(const Value& key) const {
    const size_t at = find(key);
    return at == kNone ? nullptr : entries_[at].value.get();
}

const Value* Dictionary::lookup(const String& key) const {
    const size_t at = find(key.hash(), [&key](const Value& k) { return &k == &key || key.isEqual(k); }, nullptr);
    return at == kNone ? nullptr : entries_[at].value.get();
}

const Value* Dictionary::lookup(std::string_view key) const {
    const size_t at = find(key);
    return at == kNone ? nullptr : entries_[at].value.get();
}

// Shallow copy: the new dictionary shares keys and values with this one.
Ref<Dictionary> Dictionary::copy(size_t extra) const { return copyEntries(extra, kNone, nullptr); }

Ref<Dictionary> Dictionary::copyReplacing(const Ref<String>& key, ValueArg value) const {
    // A null key stands for Null, as in set().
    if (!key) {
        auto out = copy(2);
        out->set(Ref<Value>(), std::move(value));
        return out;
    }
    // Room for one more either way, as a record copied to change it is
    // often added to.
    const size_t at = find(*key);
    // The key exists, so its value is swapped during the copy, which saves a second search and
    // keeps the entry's position.
    if (at != kNone) return copyEntries(1, at, std::move(value).get());
    auto out = copyEntries(2, kNone, nullptr);
    out->insert(key->hash(), key, std::move(value).get());
    return out;
}

Ref<Dictionary> Dictionary::copyEntries(size_t extra, size_t replaced, Ref<Value> replacement) const {
    // Room for all live entries is made up front, so the direct writes below need no capacity
    // check. Removed entries are skipped, so the copy has no gaps.
    auto out = make(size() + extra);
    // Both held in their blocks: each entry's byte of hash comes along.
    const bool tagsHeld = isInline() && out->isInline();
    for (uint32_t i = 0; i < used_; ++i) {
        const Entry& e = entries_[i];
        if (!e.key) continue;
        // No index equals kNone, so passing that replaces nothing. The replacement is moved from
        // once, as one index matches at most.
        Ref<Value> value = i == replaced ? std::move(replacement) : e.value;
        if (tagsHeld) {
            new (out->entries_ + out->used_) Entry{e.key, std::move(value)};
            out->inlineTags()[out->used_] = inlineTags()[i];
            ++out->used_;
        } else {
            out->insert(e.key->hash(), e.key, std::move(value));
        }
    }
    return out;
}

std::optional<std::string> Dictionary::getString(std::string_view key) const {
    if (auto s = get<String>(key)) return s->value();
    return std::nullopt;
}

std::optional<int64_t> Dictionary::getInt(std::string_view key) const {
    // A number that is no exact int64_t, such as 2.5, gives nothing, just as when no number is
    // found; 3.0 gives 3.
    if (auto n = get<Number>(key)) return n->exactInt64();
    return std::nullopt;
}

std::optional<double> Dictionary::getDouble(std::string_view key) const {
    if (auto n = get<Number>(key)) return n->doubleValue();
    return std::nullopt;
}

std::optional<bool> Dictionary::getBool(std::string_view key) const {
    if (auto b = get<Boolean>(key)) return b->value();
    return std::nullopt;
}

Ref<Dictionary> Dictionary::getDict(std::string_view key) const { return get<Dictionary>(key); }
Ref<Array> Dictionary::getArray(std::string_view key) const { return get<Array>(key); }
Ref<Data> Dictionary::getData(std::string_view key) const { return get<Data>(key); }
Ref<Date> Dictionary::getDate(std::string_view key) const { return get<Date>(key); }

void Dictionary::set(std::string_view key, ValueArg value) {
    // The text is hashed once, for the search and the insertion, and then stored in the new String
    // so that its hash() need not repeat the work.
    const size_t hash = detail::stringHash(key);
    const size_t at = find(hash, [key](const Value& k) { return isStringKey(k, key); }, nullptr);
    if (at != kNone) {
        entries_[at].value = std::move(value).get();
        return;
    }
    auto k = String::make(std::string(key));
    k->hash_.store(hash, std::memory_order_relaxed);
    insert(hash, std::move(k), std::move(value).get());
}

void Dictionary::set(Ref<Value> key, ValueArg value) {
    Ref<Value> k = key ? std::move(key) : Ref<Value>(Null::get());
    // The hash is taken in its own statement, because the order in which arguments are evaluated
    // is unspecified and the key might be moved away first.
    const size_t hash = k->hash();
    assign(hash, std::move(k), std::move(value).get());
}

void Dictionary::set(const Ref<String>& key, ValueArg value) {
    if (!key) return set(Ref<Value>(), std::move(value));
    assign(key->hash(), key, std::move(value).get());
}

// Overwrites the value if an equal key exists and otherwise adds an entry. The existing key object
// and its position stay: setting 1.0 where 1 is held changes the value and leaves the key 1.
void Dictionary::assign(size_t hash, Ref<Value> key, Ref<Value> value) {
    const Value& lookup = *key;
    const size_t at = find(hash, [&lookup](const Value& e) { return &e == &lookup || lookup.isEqual(e); }, nullptr);
    if (at != kNone) {
        entries_[at].value = std::move(value);
        return;
    }
    insert(hash, std::move(key), std::move(value));
}

bool Dictionary::remove(std::string_view key) {
    size_t slot = kNone;
    const size_t at = find(key, &slot);
    if (at == kNone) return false;
    erase(at, slot);
    return true;
}

bool Dictionary::remove(const Value& key) {
    size_t slot = kNone;
    const size_t at = find(key, &slot);
    if (at == kNone) return false;
    erase(at, slot);
    return true;
}

void Dictionary::clear() {
    std::destroy(entries_, entries_ + used_);
    // Slots have to be emptied, as they would otherwise refer to destroyed entries. Inline hash
    // bytes may stay, since find() masks them by used_. The memory is kept for reuse.
    if (!isInline()) std::fill(slots(), slots() + slotCount(), Slot{0, 0});
    used_ = removed_ = 0;
}

std::vector<Ref<Value>> Dictionary::keys() const {
    std::vector<Ref<Value>> out;
    out.reserve(size());
    for (const auto& e : *this) out.push_back(e.key);
    return out;
}

std::string Dictionary::description() const { return describeTop(*this); }

bool Dictionary::isEqual(const Object& other) const {
    const Dictionary* o = sameType(*this, other);
    if (!o || o->size() != size()) return false;
    // Sizes match and keys are unique, so finding each key of this one in the other with an equal
    // value is enough, and order does not matter.
    for (const auto& e : *this) {
        const size_t at = o->find(*e.key);
        if (at == kNone || !equal(e.value, o->entries_[at].value)) return false;
    }
    return true;
}

size_t Dictionary::hash() const {
    // Order-independent, as equality is.
    uint64_t h = 0;
    // A sum does not depend on order. Multiplying the value's hash keeps an entry from hashing
    // like the one with key and value exchanged.
    for (const auto& e : *this) h += mix(e.key->hash() ^ (e.value->hash() * 0x9e3779b97f4a7c15ull));
    return mix(h ^ (size() * 0xc2b2ae3d27d4eb4full));
}

Ref<Value> Dictionary::deepCopy() const { return deepCopyWithRoom(0); }

// Copies keys and values recursively, leaving room for extra more entries. With shared keys given,
// a key of equal text is replaced by the shared object, also in nested dictionaries and arrays.
Ref<Dictionary> Dictionary::deepCopyWithRoom(size_t extra, const SharedKeys* shared) const {
    // Copies are often added to: the room of make() at least.
    auto copy = make(std::max<size_t>(size() + extra, kInline));
    // Keys are nearly always immutable values, which copy as themselves:
    // then the table is the same and needs no hashing. A shared key has
    // the text, so the hash, of the key it stands for.
    bool sameKeys = removed_ == 0 && copy->slotShift_ == slotShift_;
    for (const auto& e : *this) {
        const Ref<String>* sharedKey = shared ? shared->find(*e.key) : nullptr;
        Ref<Value> key = sharedKey ? Ref<Value>(*sharedKey) : e.key->deepCopy();
        sameKeys = sameKeys && (sharedKey || key.get() == e.key.get());
        // Entries are written first, without hash bytes or slots; these follow below, once it is
        // known whether the old ones can be reused.
        new (copy->entries_ + copy->used_++)
            Entry{std::move(key), shared ? shared->deepCopy(*e.value) : e.value->deepCopy()};
    }
    if (copy->isInline()) {
        for (uint32_t i = 0; i < copy->used_; ++i)
            copy->inlineTags()[i] = sameKeys ? inlineTags()[i] : tagOf(copy->entries_[i].key->hash());
        return copy;
    }
    if (sameKeys) {
        // Nothing was removed and the tables have the same size, so entry numbers, hashes and slot
        // positions all agree and the slots can be copied as a whole.
        std::copy(slots(), slots() + slotCount(), copy->slots());
    } else {
        for (uint32_t i = 0; i < copy->used_; ++i)
            copy->place(i + 1, static_cast<uint32_t>(copy->entries_[i].key->hash()));
    }
    return copy;
}

// ---- SharedKeys ------------------------------------------------------------------

SharedKeys::SharedKeys(std::span<const Ref<String>> keys) {
    // The table is a power of two with at least twice as many slots as keys, so probing finds an
    // empty slot: 4 keys get 8 slots, 5 get 16. Null keys and repeated texts are skipped, so the
    // first of equal keys is the one shared.
    size_t count = 8;
    while (count < keys.size() * 2) count *= 2;
    slots_.resize(count);
    for (const auto& key : keys) {
        if (!key || find(*key)) continue;
        size_t i = key->hash() & (count - 1);
        while (slots_[i]) i = (i + 1) & (count - 1);
        slots_[i] = key;
    }
}

// Returns a pointer into the table, valid as long as this object keeps its slots, or null for keys
// that are not strings or not shared. Comparing the cached hashes first spares most text
// comparisons.
const Ref<String>* SharedKeys::find(const Value& key) const {
    if (key.typeID() != String::staticTypeID()) return nullptr;
    const auto& text = static_cast<const String&>(key);
    const size_t hash = text.hash(), mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i]; i = (i + 1) & mask) {
        const String& held = *slots_[i];
        if (&held == &text || (held.hash() == hash && held.view() == text.view())) return &slots_[i];
    }
    return nullptr;
}

Ref<Value> SharedKeys::deepCopy(const Value& value) const {
    const TypeID type = value.typeID();
    if (type == Dictionary::staticTypeID()) return static_cast<const Dictionary&>(value).deepCopyWithRoom(0, this);
    if (type == Array::staticTypeID()) {
        const auto& items = static_cast<const Array&>(value);
        auto copy = Array::make(items.size());
        for (const auto& item : items) copy->append(deepCopy(*item));
        return copy;
    }
    // Sets and scalars copy themselves, so dictionaries inside a set do not get the shared keys.
    return value.deepCopy();
}

// ---- Set -------------------------------------------------------------------------

TypeID Set::staticTypeID() {
    static const TypeID id = registerType("Set");
    return id;
}

Ref<Set> Set::make() { return Ref<Set>::adopt(new Set); }

bool Set::add(ValueArg value) {
    Ref<Value> v = std::move(value).get();
    // A value equal to one already held is refused, and the earlier one stays. items_ keeps the
    // order of insertion, and index_ leads from a value to its place there; the two must change
    // together.
    if (index_.find(v) != index_.end()) return false;
    items_.push_back(v);
    index_.emplace(std::move(v), std::prev(items_.end()));
    return true;
}

bool Set::remove(const Value& value) {
    auto it = index_.find(Ref<Value>::retain(const_cast<Value*>(&value)));
    if (it == index_.end()) return false;
    // The position is copied out first, because erasing from index_ makes it invalid.
    auto item = it->second;
    index_.erase(it);
    items_.erase(item);
    return true;
}

bool Set::contains(const Value& value) const {
    return index_.find(Ref<Value>::retain(const_cast<Value*>(&value))) != index_.end();
}

void Set::clear() {
    index_.clear();
    items_.clear();
}

std::string Set::description() const { return describeTop(*this); }

bool Set::isEqual(const Object& other) const {
    const Set* o = sameType(*this, other);
    if (!o || o->size() != size()) return false;
    for (const auto& v : items_)
        if (o->index_.find(v) == o->index_.end()) return false;
    return true;
}

size_t Set::hash() const {
    uint64_t h = 0;
    // Adds up the mixed hashes, so sets with the same members in another order hash alike, as they
    // compare equal.
    for (const auto& v : items_) h += mix(v->hash());
    return mix(h ^ (items_.size() * 0x165667b19e3779f9ull));
}

Ref<Value> Set::deepCopy() const {
    auto copy = make();
    for (const auto& v : items_) copy->add(v->deepCopy());
    return copy;
}

// ---- Builders ------------------------------------------------------------------

Ref<Null> null() { return Null::get(); }
Ref<Boolean> boolean(bool v) { return Boolean::get(v); }
Ref<String> str(std::string v) { return String::make(std::move(v)); }
Ref<Data> bytes(std::span<const uint8_t> b) { return Data::make(b.data(), b.size()); }
Ref<Data> bytes(std::string_view b) { return Data::make(b.data(), b.size()); }
Ref<Date> date(double secondsSinceReferenceDate) { return Date::make(secondsSinceReferenceDate); }

Ref<Array> array(std::initializer_list<ValueArg> items) {
    auto a = Array::make();
    a->reserve(items.size());
    for (const auto& v : items) a->append(v);
    return a;
}

namespace {
// Goes through set(), so a key repeated in the list keeps its first position and takes the last
// value. A shared key is passed on as the existing object, while a plain text is made into a new
// String if it is absent.
Ref<Dictionary> fill(Ref<Dictionary> d, std::initializer_list<std::pair<KeyArg, ValueArg>> entries) {
    for (const auto& [k, v] : entries) {
        if (k.shared())
            d->set(*k.shared(), v);
        else
            d->set(k.text(), v);
    }
    return d;
}
} // namespace

Ref<Dictionary> dict(std::initializer_list<std::pair<KeyArg, ValueArg>> entries) {
    auto d = Dictionary::make();
    d->reserve(entries.size());
    return fill(std::move(d), entries);
}

Ref<Dictionary> compactDict(std::initializer_list<std::pair<KeyArg, ValueArg>> entries) {
    // Asks for room for exactly the listed entries. Up to kMaxInline that leaves no spare place,
    // so adding another key makes it grow, whereas dict() starts with the usual inline room.
    return fill(Dictionary::make(entries.size()), entries);
}

Ref<Set> set(std::initializer_list<ValueArg> items) {
    auto s = Set::make();
    for (const auto& v : items) s->add(v);
    return s;
}

bool equal(const Ref<Value>& a, const Ref<Value>& b) {
    // Two null references are equal, and a null one differs from any value. The containers compare
    // their items through this.
    if (!a || !b) return !a && !b;
    return a.get() == b.get() || a->isEqual(*b);
}

} // namespace tessel::prim
