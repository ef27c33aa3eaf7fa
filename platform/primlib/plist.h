// Property lists, XML and binary ("bplist00"), read and written through
// libplist.
//
// Reading checks the input's structure first (nesting, references, sizes,
// scalar syntax), so damaged, truncated, hostile or empty input gives an
// Error in kPlistErrorDomain, never a crash.
//
// Values that property lists lack are written as one-key dictionaries and
// read back as what they were (see README.md):
//   Null        {"$null": true}
//   Set         {"$set": [members...]}
//   UUID        {"$uuid": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}
//   Date        {"$date": <real>}   only where the format cannot hold the date
//                                    exactly (XML: fractions of a second)
//   Dictionary  {"$dict": {...}}    a dictionary whose only key is one of
//                                    these tags, so it is not mistaken for one
// A keyed-archive UID read from a file becomes {"CF$UID": <integer>}
// (readPlistSharingUIDs: a PlistUID).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::prim {

inline constexpr const char* kPlistErrorDomain = "com.corvex.primlib.plist";

enum PlistError : int64_t {
    kPlistCorrupt = 1,      // not a property list, or damaged or truncated
    kPlistTooDeep = 2,      // containers nested deeper than kPlistMaxDepth
    kPlistTooLarge = 3,     // input over kPlistMaxBytes, or expanding beyond bounds
    kPlistUnsupported = 4,  // a value that cannot be written (non-string key, NUL or bad UTF-8 in a string)
    kPlistFileError = 5,    // reading or writing the file failed; userInfo "errno", "path"
    kPlistFileNotFound = 6, // the file to read does not exist; userInfo "path"
};

// Containers nested deeper than this are refused when reading and writing.
inline constexpr size_t kPlistMaxDepth = 512;
// Larger input is refused.
inline constexpr size_t kPlistMaxBytes = 64u << 20;

enum class PlistFormat { XML, Binary };

// Detects the format from the first bytes ("bplist00" is binary, anything
// else is taken for XML); `format` (optional) receives it.
Result<Ref<Value>> readPlist(std::span<const uint8_t> bytes, PlistFormat* format = nullptr);
Result<Ref<Value>> readPlist(std::string_view bytes, PlistFormat* format = nullptr);
Result<Ref<Value>> readPlistFile(const std::filesystem::path& path, PlistFormat* format = nullptr);

// A keyed-archive UID as readPlistSharingUIDs gives it. Immutable.
class PlistUID final : public Value {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }
    static Ref<PlistUID> make(uint64_t value);
    uint64_t value() const { return value_; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Value> deepCopy() const override;

private:
    explicit PlistUID(uint64_t v) : value_(v) {}
    uint64_t value_;
};

// As readPlist, except that a UID of binary input read straight from its
// bytes comes as one PlistUID per value, shared by every reference to it,
// rather than a {"CF$UID": n} dictionary of its own each time (input the
// reader hands to libplist, such as one holding dates, still gives those).
// For a reader that only looks at what it reads, as the keyed unarchiver
// does: a UID per member and per class reference were most of its values.
Result<Ref<Value>> readPlistSharingUIDs(std::span<const uint8_t> bytes);

Result<std::vector<uint8_t>> writePlist(const Value& value, PlistFormat format);
// Atomic: the bytes go to a temporary file in the same directory, which is
// synced and renamed over `path`; readers see the old file or the new one.
Result<void> writePlistFile(const std::filesystem::path& path, const Value& value, PlistFormat format,
                            mode_t mode = 0644);

} // namespace tessel::prim
