/*
 * Checks property-list bytes before they are turned into values, building no values itself; a null
 * Ref means the input passed. The binary check reads the trailer, then walks the object graph from
 * the top object, parsing each reachable object once and remembering its depth and expanded size
 * so that shared references can be charged again cheaply. The XML check moves one cursor forward
 * over the text and keeps the open elements on a stack. Both walks use heap vectors rather than
 * recursion, so nesting in the input does not consume call stack. The UTF-8 test stands apart from
 * both.
 */
#include "platform/primlib/plist_check.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/primlib/plist.h"

namespace tessel::prim::detail {

Ref<Error> plistError(int64_t code, std::string message) {
    return Error::make(kPlistErrorDomain, code, std::move(message));
}

// Decodes each sequence fully instead of only matching lead and continuation bytes, since overlong
// forms, surrogates and values past U+10FFFF have a well-formed byte pattern. An empty view is
// valid, and NUL is accepted here as an ordinary one-byte character.
bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // n is the number of continuation bytes, not the sequence length. For E2 82 AC the lead
        // gives n = 2 and cp = 2, and the two following bytes bring cp to 0x20AC.
        size_t n;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1f;
        else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0f;
        else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07;
        else return false;
        // Needs n + 1 bytes from p, so a sequence cut off by the end of the view fails before p[i]
        // is read.
        if (static_cast<size_t>(end - p) <= n) return false;
        for (size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3f);
        }
        // Smallest code point that needs n continuation bytes, indexed by n. C0 80 decodes to 0
        // with n = 1, which is under 0x80, so this overlong NUL is refused.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        p += n + 1;
    }
    return true;
}

namespace {

// ---- Binary ------------------------------------------------------------------
//
// Layout: "bplist00", the objects, a table of object offsets, and a 32-byte
// trailer (offset size, reference size, object count, top object, table
// offset). Object markers: high nibble = type, low nibble = size or count
// (0xF: the count follows as an integer object).

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;
// Bounds on what a file may expand to once shared references are copied
// out: libplist builds a tree, so a reference used many times costs many
// nodes.
constexpr uint64_t kMaxNodes = 8u << 20;
// This cap and the node cap both stay below UINT32_MAX. The 32-bit totals in Memo and Frame rely
// on that: a total that has saturated still compares as over the cap.
constexpr uint64_t kMaxPayload = 1u << 30;

// Big-endian, for n up to 8; a larger n would shift the leading bytes out. The caller must already
// know that n bytes are readable at p.
uint64_t readBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The values are the marker's high nibble, so parse can cast straight to this type. The fixed
// underlying type makes a nibble with no name here a legal value, which then reaches the default
// case there.
enum Kind : uint8_t {
    kBool = 0x0,
    kInt = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kAscii = 0x5,
    kUtf16 = 0x6,
    kUid = 0x8,
    kArray = 0xa,
    kDict = 0xd,
};

// What parse learns about one object. For scalars other than strings and data the fields after
// kind stay zero.
struct ObjectInfo {
    Kind kind;
    uint64_t count = 0;   // elements (array) or pairs (dict)
    size_t refs = 0;      // where the references start
    uint64_t payload = 0; // bytes of string or data
};

// Per-object traversal state, kept small: there may be millions.
struct Memo {
    // State 1 is only ever set on containers, because scalars are finished as soon as they are
    // parsed. Meeting state 1 again therefore means that a container contains itself.
    uint8_t state = 0; // 0 unseen, 1 on the path being walked, 2 done
    uint8_t kind = 0;
    uint16_t height = 0; // containers on the longest path down from here
    uint32_t nodes = 0;  // tree nodes once expanded (saturating)
    uint32_t payload = 0;
};

// Clamps instead of wrapping, as a wrapped total could fall back under a cap. 4,000,000,000 +
// 500,000,000 gives 4,294,967,295, not 205,032,704.
uint32_t saturatingAdd(uint32_t a, uint64_t b) {
    uint64_t s = a + b;
    return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

// Holds only a pointer and size into the caller's bytes, which must outlive it. run() has to come
// first, since the other methods depend on the trailer fields and bounds it establishes.
class BinaryChecker {
public:
    explicit BinaryChecker(std::span<const uint8_t> b) : d_(b.data()), size_(b.size()) {}

    // Filled in by parse as objects are reached, so it describes only objects reachable from the
    // top one, and only part of those when the walk stops on an error.
    BinaryPlistKinds kinds;

    Ref<Error> run() {
        // The smallest acceptable input is 41 bytes: 8 of header, one object byte and 32 of
        // trailer. This also keeps the subtraction that locates the trailer from underflowing.
        if (size_ < kHeaderSize + 1 + kTrailerSize) return corrupt("binary property list is truncated");
        if (std::memcmp(d_, "bplist00", kHeaderSize) != 0) return corrupt("not a binary property list");
        const uint8_t* t = d_ + size_ - kTrailerSize;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = readBE(t + 8, 8);
        uint64_t top = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return corrupt("bad offset or reference size in trailer");
        if (numObjects_ == 0 || top >= numObjects_) return corrupt("bad object count or top object");
        // The table must end before the trailer. Dividing the space by the entry size, rather than
        // multiplying the count, keeps a huge object count from overflowing and passing: 100 bytes
        // of space with 2-byte offsets admits at most 50 objects.
        uint64_t tableSpace = size_ - kTrailerSize;
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > tableSpace ||
            numObjects_ > (tableSpace - tableOffset_) / offsetSize_)
            return corrupt("offset table out of bounds");
        // Comes after the table check, so the count is already limited by the input's real size
        // and the memo allocation below cannot be inflated by a trailer that merely claims many
        // objects.
        if (numObjects_ > kMaxNodes) return plistError(kPlistTooLarge, "too many objects");
        // Objects must lie between the header and the offset table.
        objectsEnd_ = static_cast<size_t>(tableOffset_);

        // The allowance grows with the input between a floor and a ceiling. A 100-byte file may
        // expand to 65,536 nodes, a 1,000,000-byte file to 4,000,000, and a file of 2 MiB or more
        // reaches the ceiling of 8,388,608.
        nodeCap_ = std::min<uint64_t>(kMaxNodes, std::max<uint64_t>(1u << 16, 4 * uint64_t{size_}));
        // The same scheme for string and data bytes: the floor of 64 MiB applies up to 1 MiB of
        // input, 2 MiB of input allows 128 MiB, and from 16 MiB on the ceiling of 1 GiB holds.
        payloadCap_ = std::min<uint64_t>(kMaxPayload, std::max<uint64_t>(64u << 20, 64 * uint64_t{size_}));
        memo_.resize(static_cast<size_t>(numObjects_));
        return walk(top);
    }

private:
    Ref<Error> corrupt(std::string m) { return plistError(kPlistCorrupt, std::move(m)); }

    // The index must be below numObjects_, or the read leaves the table; run checks the top index
    // and parse checks every reference before it is followed. On success off points at a marker
    // byte inside the object area.
    Ref<Error> objectOffset(uint64_t index, size_t& off) {
        uint64_t o = readBE(d_ + tableOffset_ + index * offsetSize_, offsetSize_);
        if (o < kHeaderSize || o >= objectsEnd_) return corrupt("object offset out of bounds");
        off = static_cast<size_t>(o);
        return nullptr;
    }

    // Reads the count of a container, string or data object at `p` (just
    // past the marker); advances `p` past an extended count.
    Ref<Error> readCount(uint8_t low, size_t& p, uint64_t& count) {
        // Low nibbles 0 to 14 are the count itself. With 0xF, as in 5F 10 14, the next byte 0x10
        // announces a one-byte integer, so count becomes 20 and p moves on by 2 to the first
        // character.
        if (low != 0xf) {
            count = low;
            return nullptr;
        }
        if (p >= objectsEnd_) return corrupt("object runs past the end");
        uint8_t m = d_[p];
        if ((m >> 4) != kInt || (m & 0xf) > 3) return corrupt("bad object length");
        size_t n = size_t{1} << (m & 0xf);
        // p is known to be below objectsEnd_ here, so the subtraction cannot wrap.
        if (n > objectsEnd_ - p - 1) return corrupt("object runs past the end");
        count = readBE(d_ + p + 1, n);
        p += 1 + n;
        return nullptr;
    }

    // Written as a comparison with the space left, because p + bytes could overflow when bytes
    // comes from an 8-byte count in the input.
    Ref<Error> need(size_t p, uint64_t bytes) {
        if (p > objectsEnd_ || bytes > objectsEnd_ - p) return corrupt("object runs past the end");
        return nullptr;
    }

    // Checks one object by itself and fills info; it does not follow references. Everything it
    // accepts lies before the offset table, which lets the walk read children without further
    // bounds checks.
    Ref<Error> parse(uint64_t index, ObjectInfo& info) {
        size_t off;
        if (auto e = objectOffset(index, off)) return e;
        uint8_t marker = d_[off];
        uint8_t low = marker & 0xf;
        size_t p = off + 1;
        info.kind = static_cast<Kind>(marker >> 4);
        switch (info.kind) {
        case kBool:
            if (low != 0x8 && low != 0x9) return corrupt("unsupported object type");
            return nullptr;
        case kInt: {
            if (low > 4) return corrupt("bad integer size");
            size_t n = size_t{1} << low;
            if (auto e = need(p, n)) return e;
            // 16-byte integers carry unsigned values above INT64_MAX; wider
            // values do not fit in 64 bits.
            if (n == 16 && readBE(d_ + p, 8) != 0) return corrupt("integer out of range");
            // Set for any 16-byte integer, even one whose value would fit in fewer bytes.
            if (n == 16) kinds.wideIntegers = true;
            return nullptr;
        }
        case kReal:
            if (low != 2 && low != 3) return corrupt("bad real size");
            return need(p, size_t{1} << low);
        case kDate:
            if (low != 3) return corrupt("bad date size");
            kinds.dates = true;
            return need(p, 8);
        case kUid: {
            // Unlike integers, the nibble holds the byte count minus one: 0x80 is followed by one
            // byte and 0x83 by four.
            size_t n = size_t{low} + 1;
            if (n != 1 && n != 2 && n != 4 && n != 8) return corrupt("bad UID size");
            return need(p, n);
        }
        case kData:
        case kAscii:
        case kUtf16: {
            if (auto e = readCount(low, p, info.count)) return e;
            uint64_t bytes = info.count;
            if (info.kind == kUtf16) {
                // Refuses the count before it is doubled. A count of 2^63 code units would
                // otherwise wrap to 0 bytes and pass the size test below.
                if (info.count > objectsEnd_) return corrupt("object runs past the end");
                bytes *= 2;
            }
            if (auto e = need(p, bytes)) return e;
            info.payload = bytes;
            if (info.kind == kAscii) return checkAscii(d_ + p, static_cast<size_t>(bytes));
            if (info.kind == kUtf16) return checkUtf16(d_ + p, static_cast<size_t>(info.count));
            return nullptr;
        }
        case kArray:
        case kDict: {
            if (auto e = readCount(low, p, info.count)) return e;
            // Bytes of references per element: a dictionary pair holds a key reference and a value
            // reference. With 2-byte references a pair takes 4 bytes, and perItem / refSize_ below
            // gives back the 2 references to check for each.
            uint64_t perItem = info.kind == kDict ? 2u * refSize_ : refSize_;
            if (info.count > (objectsEnd_ - std::min(p, objectsEnd_)) / perItem)
                return corrupt("object runs past the end");
            info.refs = p;
            // Checking every reference here is what allows childRef, objectOffset and the memo
            // lookup to use the index directly. The count was bounded first, so the loop cannot
            // read past the object area.
            for (uint64_t i = 0; i < info.count * (perItem / refSize_); ++i)
                if (readBE(d_ + p + i * refSize_, refSize_) >= numObjects_) return corrupt("reference out of bounds");
            return nullptr;
        }
        default: return corrupt("unsupported object type");
        }
    }

    // A NUL is reported as unsupported rather than corrupt: the format can store it, but strings
    // holding it are not taken.
    Ref<Error> checkAscii(const uint8_t* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (s[i] == 0) return plistError(kPlistUnsupported, "string contains NUL");
            if (s[i] >= 0x80) return corrupt("non-ASCII byte in ASCII string");
        }
        return nullptr;
    }

    // Units are big-endian. D83D DE00 is accepted as one pair and the index skips its second half;
    // a low half met on its own, or a high half without a low one after it, is refused.
    Ref<Error> checkUtf16(const uint8_t* s, size_t units) {
        for (size_t i = 0; i < units; ++i) {
            auto u = static_cast<uint16_t>(s[2 * i] << 8 | s[2 * i + 1]);
            if (u == 0) return plistError(kPlistUnsupported, "string contains NUL");
            if (u >= 0xdc00 && u <= 0xdfff) return corrupt("unpaired UTF-16 surrogate");
            if (u >= 0xd800 && u <= 0xdbff) {
                if (i + 1 >= units) return corrupt("unpaired UTF-16 surrogate");
                auto v = static_cast<uint16_t>(s[2 * i + 2] << 8 | s[2 * i + 3]);
                if (v < 0xdc00 || v > 0xdfff) return corrupt("unpaired UTF-16 surrogate");
                ++i;
            }
        }
        return nullptr;
    }

    uint64_t childRef(const ObjectInfo& info, uint64_t i) const {
        return readBE(d_ + info.refs + i * refSize_, refSize_);
    }

    // One open container on the path. nodes starts at 1 for the container itself, and the totals
    // grow as children finish; they move to the Memo when the last child is done.
    struct Frame {
        uint64_t index;
        ObjectInfo info;
        uint64_t next = 0; // next child (dict: keys first, then values)
        uint16_t height = 0;
        uint32_t nodes = 1;
        uint32_t payload = 0;
    };

    // Depth-first over the object graph: finds cycles (an object on the
    // current path seen again), nesting deeper than the limit and
    // expansion beyond the caps, visiting each object once.
    Ref<Error> walk(uint64_t top) {
        // Grows with the nesting met: room for the deepest allowed up front
        // was a block of tens of kilobytes per read, which made the
        // allocator consolidate its free lists on every small list read.
        // No frame reference is held across an enter(), so growing is safe.
        std::vector<Frame> path;
        path.reserve(8);
        // Either finishes the object and points done at its memo, or pushes a frame and leaves
        // done null, so the caller can tell a completed child from a container still to be walked.
        // Pointers into memo_ stay valid because it is not resized during the walk.
        auto enter = [&](uint64_t index, Memo*& done) -> Ref<Error> {
            Memo& m = memo_[index];
            if (m.state == 1) return corrupt("object graph has a cycle");
            if (m.state == 2) {
                done = &m;
                return nullptr;
            }
            Frame f{index, {}};
            if (auto e = parse(index, f.info)) return e;
            m.kind = f.info.kind;
            f.payload = static_cast<uint32_t>(std::min<uint64_t>(f.info.payload, UINT32_MAX));
            if (f.info.kind == kArray || f.info.kind == kDict) {
                // Limits the path actually being walked, and so the size of the vector. Depth
                // gained through containers finished earlier does not show here; the height test
                // after the last child covers that.
                if (path.size() >= kPlistMaxDepth) return plistError(kPlistTooDeep, "nesting too deep");
                m.state = 1;
                path.push_back(f);
                done = nullptr;
                return nullptr;
            }
            m.state = 2;
            m.nodes = 1;
            m.payload = f.payload;
            done = &m;
            return nullptr;
        };

        Memo* done = nullptr;
        if (auto e = enter(top, done)) return e;
        while (!path.empty()) {
            Frame& f = path.back();
            // A dictionary has two references per pair. Doubling cannot overflow, as parse bounded
            // the count by the size of the object area.
            uint64_t total = f.info.kind == kDict ? 2 * f.info.count : f.info.count;
            if (f.next == total) {
                Memo& m = memo_[f.index];
                m.state = 2;
                // Scalars have height 0, so a container holding only scalars gets 1. The cast
                // loses nothing: a child higher than the limit has already ended the walk, so the
                // sum stays within 513.
                m.height = static_cast<uint16_t>(f.height + 1);
                m.nodes = f.nodes;
                m.payload = f.payload;
                // Needed because a shared container is not walked again. If one of height 400 is
                // met a second time under 200 open containers, the path stays at 200, but the
                // outermost container ends up with height 600 and is refused.
                if (m.height > kPlistMaxDepth) return plistError(kPlistTooDeep, "nesting too deep");
                if (m.nodes > nodeCap_ || m.payload > payloadCap_)
                    return plistError(kPlistTooLarge, "shared references expand beyond bounds");
                path.pop_back();
                if (path.empty()) break;
                // The pop destroyed the frame that f refers to, so the finished totals are taken
                // from the memo instead.
                Frame& parent = path.back();
                parent.height = std::max(parent.height, m.height);
                parent.nodes = saturatingAdd(parent.nodes, m.nodes);
                parent.payload = saturatingAdd(parent.payload, m.payload);
                continue;
            }
            // Key references come first, then the values in the same order. With 3 pairs, next
            // runs from 0 to 5 and 0 to 2 are keys. This is worked out before enter, which may
            // reallocate the path and leave f dangling.
            bool isKey = f.info.kind == kDict && f.next < f.info.count;
            uint64_t child = childRef(f.info, f.next++);
            Memo* c = nullptr;
            if (auto e = enter(child, c)) return e;
            if (!c) {
                if (isKey) return corrupt("dictionary key is not a string");
                continue; // a container: its frame is now on top
            }
            // Catches scalar keys of the wrong type and also containers finished earlier, which
            // come back with a memo instead of a new frame. That is why Memo keeps the kind.
            if (isKey && c->kind != kAscii && c->kind != kUtf16) return corrupt("dictionary key is not a string");
            Frame& parent = path.back();
            parent.height = std::max(parent.height, c->height);
            parent.nodes = saturatingAdd(parent.nodes, c->nodes);
            parent.payload = saturatingAdd(parent.payload, c->payload);
            // Tested after each child so expansion stops early. Take arrays that each refer twice
            // to the one below, starting from a scalar: totals run 1, 3, 7 and so on, reaching
            // 65,535 at level 15, and the second reference at level 16 breaks the cap of a small
            // file.
            if (parent.nodes > nodeCap_ || parent.payload > payloadCap_)
                return plistError(kPlistTooLarge, "shared references expand beyond bounds");
        }
        return nullptr;
    }

    const uint8_t* d_;
    size_t size_;
    uint8_t offsetSize_ = 0, refSize_ = 0;
    uint64_t numObjects_ = 0, tableOffset_ = 0;
    size_t objectsEnd_ = 0;
    uint64_t nodeCap_ = 0, payloadCap_ = 0;
    std::vector<Memo> memo_;
};

// ---- XML -----------------------------------------------------------------------
//
// A strict reading of the XML property-list grammar: one value (optionally
// inside <plist>), containers holding only elements, dictionaries of
// <key>/value pairs, and scalar text in the form its element requires.

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a narrower view of the same characters; nothing is copied.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// An empty view fails, so callers need no separate test for a lone sign or an empty character
// reference.
bool allDigits(std::string_view s, bool hex) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || (hex && std::isxdigit(static_cast<unsigned char>(c)))))
            return false;
    return true;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Decimal or 0x-hex, optionally signed, within int64 (negative) or
// uint64 (positive). Leading zeros are refused: libplist would read
// "010" as octal.
bool validInteger(std::string_view s) {
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    // The length test leaves a bare "0x" to the decimal branch, where the x fails the digit test.
    // Leading zeros after the prefix are fine, as in 0x0010.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
        if (!allDigits(s, true)) return false;
    } else {
        if (!allDigits(s, false)) return false;
        if (s.size() > 1 && s[0] == '0') return false;
    }
    unsigned __int128 v = 0;
    for (char c : s) {
        unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? unsigned(c - '0')
                                                                  : unsigned(std::tolower(c) - 'a' + 10);
        v = v * base + d;
        // Stopping once the value passes 2^64 keeps the 128-bit accumulator from overflowing on
        // long digit strings. Exactly 2^64 gets through here and is refused by the final range
        // test.
        if (v > (static_cast<unsigned __int128>(1) << 64)) return false;
    }
    // The negative range reaches one further than INT64_MAX: -9223372036854775808 is accepted and
    // -9223372036854775809 is not.
    if (negative) return v <= (static_cast<unsigned __int128>(1) << 63);
    return v <= UINT64_MAX;
}

// Accepts digits on either side of the point, so "5.", ".5" and "1e-3" pass, while ".", "1e" and
// empty text fail. Any character left over after the number fails the last comparison.
bool validReal(std::string_view s) {
    s = trim(s);
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (equalsIgnoreCase(body, "nan") || equalsIgnoreCase(body, "inf") || equalsIgnoreCase(body, "infinity"))
        return true;
    size_t i = 0, intDigits = 0, fracDigits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++intDigits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == body.size();
}

// YYYY-MM-DDTHH:MM:SS[.fraction][Z]
bool validDate(std::string_view s) {
    s = trim(s);
    // Reads a fixed-width unsigned field and tests its range. Only digits count, so a sign or
    // space cannot stand in for one.
    auto num = [&](size_t at, size_t len, int lo, int hi) {
        if (at + len > s.size()) return false;
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            v = v * 10 + (s[i] - '0');
        }
        return v >= lo && v <= hi;
    };
    // 19 is the length of YYYY-MM-DDTHH:MM:SS, which makes the fixed indexes below valid. Seconds
    // run to 60 to admit a leap second.
    if (s.size() < 19) return false;
    if (!num(0, 4, 0, 9999) || s[4] != '-' || !num(5, 2, 1, 12) || s[7] != '-' || !num(8, 2, 1, 31) ||
        s[10] != 'T' || !num(11, 2, 0, 23) || s[13] != ':' || !num(14, 2, 0, 59) || s[16] != ':' ||
        !num(17, 2, 0, 60))
        return false;
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i == start) return false;
    }
    if (i < s.size() && s[i] == 'Z') ++i;
    return i == s.size();
}

// Padding counts towards the groups of four, so "TWE=" and "TQ==" pass, "TQ" fails for its length
// and "T===" for its third padding sign. Text that is empty or only whitespace passes as zero
// bytes of data.
bool validBase64(std::string_view s) {
    size_t significant = 0, padding = 0;
    for (char c : s) {
        if (isSpace(c)) continue;
        if (c == '=') {
            ++padding;
            ++significant;
            continue;
        }
        if (padding) return false; // data after padding
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
        ++significant;
    }
    return padding <= 2 && significant % 4 == 0;
}

// Entity and character references in text: the five XML names and
// numeric references to characters other than NUL and surrogates.
bool validEntities(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') continue;
        size_t semi = s.find(';', i);
        // The length limit leaves room for the longest plain forms, such as &#1114111; where the
        // semicolon is 9 characters after the ampersand.
        if (semi == std::string_view::npos || semi - i > 12) return false;
        std::string_view ref = s.substr(i + 1, semi - i - 1);
        if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "quot" || ref == "apos") {
        } else if (ref.size() >= 2 && ref[0] == '#') {
            // Only a lower-case x marks hexadecimal, as XML requires; &#X41; fails because X is
            // not a decimal digit.
            bool hex = ref[1] == 'x';
            std::string_view digits = ref.substr(hex ? 2 : 1);
            if (!allDigits(digits, hex)) return false;
            uint64_t cp = 0;
            for (char c : digits) {
                cp = cp * (hex ? 16 : 10) +
                     (std::isdigit(static_cast<unsigned char>(c)) ? unsigned(c - '0') : unsigned(std::tolower(c) - 'a' + 10));
                // Tested at every digit, so the accumulator cannot overflow however many digits
                // there are.
                if (cp > 0x10ffff) return false;
            }
            if (cp == 0 || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        } else {
            return false;
        }
        i = semi;
    }
    return true;
}

// Unknown is what elemFromName returns for other names, which are case-sensitive; readTag turns it
// into an error.
enum class Elem { Plist, Array, Dict, Key, String, Integer, Real, Date, Data, True, False, Unknown };

Elem elemFromName(std::string_view n) {
    static const std::pair<std::string_view, Elem> names[] = {
        {"plist", Elem::Plist},   {"array", Elem::Array},     {"dict", Elem::Dict}, {"key", Elem::Key},
        {"string", Elem::String}, {"integer", Elem::Integer}, {"real", Elem::Real}, {"date", Elem::Date},
        {"data", Elem::Data},     {"true", Elem::True},       {"false", Elem::False}};
    for (const auto& [name, e] : names)
        if (n == name) return e;
    return Elem::Unknown;
}

// The methods share pos_, which never exceeds the size of the text, and each leaves it just past
// what it consumed. The text is only viewed and must outlive the checker.
class XmlChecker {
public:
    explicit XmlChecker(std::string_view s) : s_(s) {}

    Ref<Error> run() {
        if (trim(s_).empty()) return corrupt("empty property list");
        // XML has no NUL characters, and libplist would keep one in a string.
        if (s_.find('\0') != std::string_view::npos) return corrupt("NUL byte in XML");
        // The prolog, the value and the trailing matter are taken strictly in this order, since
        // each step starts where the last one left the cursor. Anything then left over is refused.
        if (auto e = skipMisc(true)) return e;
        if (pos_ >= s_.size()) return corrupt("no value in property list");
        if (auto e = document()) return e;
        if (auto e = skipMisc(false)) return e;
        if (pos_ != s_.size()) return corrupt("content after the property list");
        return nullptr;
    }

private:
    struct Tag {
        Elem elem = Elem::Unknown;
        bool closing = false;
        bool selfClosing = false;
    };
    // Pushed only for plist, array and dict. values is counted for plist alone, and afterKey is
    // used by dict alone.
    struct Frame {
        Elem elem;
        size_t values = 0;
        bool afterKey = false; // dict: a key waits for its value
    };

    Ref<Error> corrupt(std::string m) {
        // Reports the cursor, which may stand at the start of the faulty construct or just after
        // it, depending on how far reading had gone.
        return plistError(kPlistCorrupt, m + " (at byte " + std::to_string(pos_) + ")");
    }

    // At the end of the text the substring is empty, so this is simply false and callers need no
    // bounds test of their own.
    bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

    Ref<Error> skipPast(std::string_view terminator, const char* what) {
        size_t at = s_.find(terminator, pos_);
        if (at == std::string_view::npos) return corrupt(std::string("unterminated ") + what);
        pos_ = at + terminator.size();
        return nullptr;
    }

    // Whitespace, comments and processing instructions; in the prolog also
    // one DOCTYPE without an internal subset.
    Ref<Error> skipMisc(bool prolog) {
        for (;;) {
            while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
            if (startsWith("<!--")) {
                if (auto e = skipPast("-->", "comment")) return e;
            } else if (startsWith("<?")) {
                if (auto e = skipPast("?>", "processing instruction")) return e;
            } else if (prolog && startsWith("<!DOCTYPE")) {
                size_t close = s_.find('>', pos_);
                size_t bracket = s_.find('[', pos_);
                if (close == std::string_view::npos) return corrupt("unterminated DOCTYPE");
                // When there is no '[' the search gives npos, which is larger than any position,
                // so the test passes. A '[' after the closing '>' belongs to later content and
                // does not count.
                if (bracket < close) return corrupt("DOCTYPE with an internal subset");
                pos_ = close + 1;
            } else {
                return nullptr;
            }
        }
    }

    // At '<': reads a start or end tag.
    Ref<Error> readTag(Tag& tag) {
        ++pos_;
        tag = Tag{};
        if (pos_ < s_.size() && s_[pos_] == '/') {
            tag.closing = true;
            ++pos_;
        }
        size_t start = pos_;
        while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        tag.elem = elemFromName(s_.substr(start, pos_ - start));
        if (tag.elem == Elem::Unknown) return corrupt("unknown element");
        auto skipSpace = [&] {
            size_t before = pos_;
            while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
            return pos_ > before;
        };
        if (tag.closing) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '>') return corrupt("bad end tag");
            ++pos_;
            return nullptr;
        }
        // Attributes (only <plist version="1.0"> has any in practice).
        for (;;) {
            // Whitespace is required before each attribute, so a="1"b="2" is refused, but it is
            // optional before '>' and "/>". Attribute names and values are checked for form and
            // then dropped.
            bool spaced = skipSpace();
            if (pos_ >= s_.size()) return corrupt("unterminated tag");
            if (s_[pos_] == '>') {
                ++pos_;
                return nullptr;
            }
            if (startsWith("/>")) {
                tag.selfClosing = true;
                pos_ += 2;
                return nullptr;
            }
            if (!spaced) return corrupt("bad tag");
            size_t nameStart = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
                                        s_[pos_] == ':' || s_[pos_] == '-' || s_[pos_] == '.'))
                ++pos_;
            if (pos_ == nameStart) return corrupt("bad attribute");
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '=') return corrupt("bad attribute");
            ++pos_;
            skipSpace();
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return corrupt("bad attribute");
            char quote = s_[pos_++];
            size_t close = s_.find(quote, pos_);
            if (close == std::string_view::npos) return corrupt("unterminated attribute");
            std::string_view value = s_.substr(pos_, close - pos_);
            // Refusing these characters means that a quoted value cannot contain something
            // resembling a tag end or an entity.
            if (value.find_first_of("<>&") != std::string_view::npos) return corrupt("bad attribute");
            pos_ = close + 1;
        }
    }

    // Text up to the next '<' (or CDATA sections) inside a scalar element,
    // then its end tag.
    Ref<Error> scalar(Elem elem) {
        // Gathers the raw text with entities left undecoded, because only its form matters here.
        // Any '&' still present shows that an escape was used, which the number, date and data
        // forms do not allow.
        std::string text;
        bool cdata = false;
        for (;;) {
            size_t lt = s_.find('<', pos_);
            if (lt == std::string_view::npos) return corrupt("unterminated element");
            std::string_view chunk = s_.substr(pos_, lt - pos_);
            // Each stretch outside CDATA is checked by itself, so a reference cannot begin before
            // a CDATA section and end after it. Inside CDATA an ampersand is plain text and is not
            // checked.
            if (!validEntities(chunk)) return corrupt("bad entity reference");
            text.append(chunk);
            pos_ = lt;
            if (startsWith("<![CDATA[")) {
                pos_ += 9;
                size_t end = s_.find("]]>", pos_);
                if (end == std::string_view::npos) return corrupt("unterminated CDATA");
                text.append(s_.substr(pos_, end - pos_));
                pos_ = end + 3;
                cdata = true;
                continue;
            }
            break;
        }
        Tag tag;
        // Only an end tag may follow the text; a child element, a comment or a processing
        // instruction all stop here.
        if (!startsWith("</")) return corrupt("element inside a scalar");
        if (auto e = readTag(tag)) return e;
        if (tag.elem != elem) return corrupt("mismatched end tag");
        bool escapes = text.find('&') != std::string::npos;
        switch (elem) {
        case Elem::Key:
        case Elem::String: return nullptr;
        case Elem::Integer:
            if (cdata || escapes || !validInteger(text)) return corrupt("bad integer");
            return nullptr;
        case Elem::Real:
            if (cdata || escapes || !validReal(text)) return corrupt("bad real");
            return nullptr;
        case Elem::Date:
            if (cdata || escapes || !validDate(text)) return corrupt("bad date");
            return nullptr;
        case Elem::Data:
            if (cdata || escapes || !validBase64(text)) return corrupt("bad base64 data");
            return nullptr;
        case Elem::True:
        case Elem::False:
            if (cdata || !trim(text).empty()) return corrupt("text in a boolean");
            return nullptr;
        default: return corrupt("unexpected element");
        }
    }

    // Whether the innermost open element may take `elem` next.
    Ref<Error> accept(std::vector<Frame>& stack, Elem elem, bool& rootDone) {
        if (stack.empty()) {
            if (rootDone) return corrupt("more than one top-level value");
            if (elem == Elem::Key) return corrupt("key outside a dictionary");
            rootDone = true;
            return nullptr;
        }
        Frame& f = stack.back();
        switch (f.elem) {
        case Elem::Plist:
            if (f.values++ > 0) return corrupt("more than one value in <plist>");
            if (elem == Elem::Key) return corrupt("key outside a dictionary");
            return nullptr;
        case Elem::Array:
            if (elem == Elem::Key) return corrupt("key outside a dictionary");
            return nullptr;
        case Elem::Dict:
            if (!f.afterKey) {
                if (elem != Elem::Key) return corrupt("dictionary value without a key");
                f.afterKey = true;
            } else {
                if (elem == Elem::Key) return corrupt("dictionary key without a value");
                f.afterKey = false;
            }
            return nullptr;
        default: return corrupt("unexpected element");
        }
    }

    // Runs until the stack is empty again. A lone scalar without <plist> ends after one pass, and
    // a continue in this do-while still evaluates the condition, so closing the outermost element
    // also ends the loop.
    Ref<Error> document() {
        std::vector<Frame> stack;
        bool rootDone = false;
        size_t containers = 0;
        bool sawPlist = false;
        do {
            // Between elements: whitespace and comments only.
            for (;;) {
                while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
                if (startsWith("<!--")) {
                    if (auto e = skipPast("-->", "comment")) return e;
                    continue;
                }
                break;
            }
            if (pos_ >= s_.size()) return corrupt("truncated property list");
            if (s_[pos_] != '<' || startsWith("<!") || startsWith("<?")) return corrupt("unexpected text");
            Tag tag;
            if (auto e = readTag(tag)) return e;
            if (tag.closing) {
                if (stack.empty() || stack.back().elem != tag.elem) return corrupt("mismatched end tag");
                const Frame& f = stack.back();
                // afterKey is still set if the last key had no value, as in
                // <dict><key>a</key></dict>.
                if (f.elem == Elem::Dict && f.afterKey) return corrupt("dictionary key without a value");
                if (f.elem == Elem::Plist && f.values == 0) return corrupt("no value in <plist>");
                if (f.elem != Elem::Plist) --containers;
                stack.pop_back();
                continue;
            }
            if (tag.elem == Elem::Plist) {
                if (sawPlist || !stack.empty() || rootDone) return corrupt("misplaced <plist>");
                if (tag.selfClosing) return corrupt("no value in <plist>");
                sawPlist = true;
                stack.push_back(Frame{Elem::Plist});
                continue;
            }
            if (auto e = accept(stack, tag.elem, rootDone)) return e;
            if (tag.elem == Elem::Array || tag.elem == Elem::Dict) {
                if (tag.selfClosing) continue;
                // Counts arrays and dictionaries but not <plist>, so the wrapper does not use up a
                // level: 512 nested arrays pass with or without it, and a 513th opening is
                // refused.
                if (++containers > kPlistMaxDepth) return plistError(kPlistTooDeep, "nesting too deep");
                stack.push_back(Frame{tag.elem});
                continue;
            }
            if (tag.selfClosing) {
                // <string/>, <key/>, <data/>, <true/> and <false/> are complete as they stand,
                // whereas a number or date has no empty form.
                if (tag.elem == Elem::Integer || tag.elem == Elem::Real || tag.elem == Elem::Date)
                    return corrupt("empty number or date");
                continue;
            }
            if (auto e = scalar(tag.elem)) return e;
        } while (!stack.empty());
        return nullptr;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

} // namespace

// kinds is optional and is written even when an error is returned; it then covers only the objects
// parsed before the failure, so it is complete only when the result is null.
Ref<Error> checkBinaryPlist(std::span<const uint8_t> bytes, BinaryPlistKinds* kinds) {
    BinaryChecker checker(bytes);
    auto e = checker.run();
    if (kinds) *kinds = checker.kinds;
    return e;
}
Ref<Error> checkXmlPlist(std::string_view text) { return XmlChecker(text).run(); }

} // namespace tessel::prim::detail
