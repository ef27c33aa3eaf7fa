// The keyed archiver: an object graph of property-list values as one
// binary property list of numbered objects, and back.
//
//   auto bytes = GndKeyedArchiver::archivedData(*records);            // Result<vector<uint8_t>>
//   auto list = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), bytes);
//
// The archive is {"$archiver", "$version", "$top": {"root": UID}, "$objects":
// ["$null", ...]}: strings, numbers, booleans and data stand in "$objects"
// as themselves; arrays, dictionaries and dates are dictionaries naming
// their class through "$class" (a UID of a {"$classname", "$classes"}
// entry) with their members as UIDs. Decoding names the one class the root
// must have; members may be any of the classes above. Damaged, cyclic,
// hostile or foreign input gives an error, never a crash.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::gnd {

inline constexpr const char* kGndKeyedArchiverErrorDomain = "com.corvex.foundation.keyedarchiver";

enum GndKeyedArchiverError : int64_t {
    kGndArchiveUnsupportedValue = 1, // a value the archive cannot hold (UUID, set, non-string key,
                                     // unsigned above INT64_MAX, string with NUL)
    kGndArchiveCorrupt = 2,          // not a keyed archive, or a damaged one
    kGndArchiveWrongRootClass = 3,   // the root is not of the class asked for
    kGndArchiveNoSuchObject = 4,     // no top-level object under the key asked for
};

class GndKeyedArchiver {
public:
    static prim::Result<std::vector<uint8_t>> archivedData(const prim::Value& root);
    // Also UUIDs and codable objects of our own classes (gnd_secure_coding.h).
    static prim::Result<std::vector<uint8_t>> archivedDataRequiringSecureCoding(const prim::Value& root);
    // `root`, and each value of `topLevel` beside it under its key (a
    // string that is not "root" and does not begin with "$").
    static prim::Result<std::vector<uint8_t>> archivedDataWithTopLevelObjects(const prim::Value& root,
                                                                            const prim::Dictionary& topLevel);
};

class GndKeyedUnarchiver {
public:
    static prim::Result<prim::Ref<prim::Value>> unarchivedObject(prim::TypeID rootClass,
                                                                std::span<const uint8_t> bytes);
    // A secure archive: every object, the root too, must be of a class in
    // `classes` (members of codable objects: of one their class admits).
    static prim::Result<prim::Ref<prim::Value>> unarchivedObjectOfClasses(const GndClassList& classes,
                                                                         std::span<const uint8_t> bytes);
    // The top-level object under `key` beside the root, which must be of
    // class `objectClass`.
    static prim::Result<prim::Ref<prim::Value>> unarchivedTopLevelObject(std::string_view key,
                                                                         prim::TypeID objectClass,
                                                                         std::span<const uint8_t> bytes);
};

} // namespace tessel::gnd
