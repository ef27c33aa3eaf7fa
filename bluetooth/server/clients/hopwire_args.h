// Arguments of the LE services' Hopwire messages: the reader of an argument
// dictionary, its converters, typed readers and the conversion of values
// between Hopwire objects and the daemon's property-list values.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/core/uuid_value.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/values.h"

namespace kelp {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

// Message keys shared by every service.
inline constexpr const char* kSHMsgId = "kSHMsgId";
inline constexpr const char* kSHMsgArgs = "kSHMsgArgs";
inline constexpr const char* kSHMsgArgResult = "kSHMsgArgResult";
inline constexpr const char* kSHMsgArgState = "kSHMsgArgState";
inline constexpr const char* kSHMsgArgDeviceUUID = "kSHMsgArgDeviceUUID";
inline constexpr const char* kSHMsgArgATTMTU = "kSHMsgArgATTMTU";

// A bad or missing argument.
inline constexpr int kHopwireBadArgument = 3;

using DeviceAddress = std::array<uint8_t, 6>;

// A converter stores a Hopwire value into its destination; 0 or 3.
int hopwireToInteger(const hw::Ref<hw::Object>& value, void* destination);    // int64_t
int hopwireToByteBuffer(const hw::Ref<hw::Object>& value, void* destination); // RefPtr<ByteBuffer>
int hopwireToUuidValue(const hw::Ref<hw::Object>& value, void* destination);  // UuidValue
int hopwireToObject(const hw::Ref<hw::Object>& value, void* destination);     // hw::Object* (not retained)
int hopwireToUuidList(const hw::Ref<hw::Object>& value, void* destination);   // std::vector<UuidValue>
int hopwireToAddress(const hw::Ref<hw::Object>& value, void* destination);    // DeviceAddress

struct HopwireArg {
    const char* key;
    int (*convert)(const hw::Ref<hw::Object>& value, void* destination);
    void* destination;
};
// Reads the arguments in order. 3 when `arguments` is not a dictionary, a
// required key is absent, or a converter fails (its result).
int unpackHopwireArgs(const hw::Ref<hw::Object>& arguments, bool required, std::initializer_list<HopwireArg> args);

// Typed readers; none (or false) when absent or of another type, with the
// error lines the daemon's logs carry.
prim::Ref<prim::UUID> hopwireGetUuid(const hw::Ref<hw::Dictionary>& dictionary, const char* key);
prim::Ref<prim::String> hopwireGetString(const hw::Ref<hw::Dictionary>& dictionary, const char* key);
prim::Ref<prim::Number> hopwireGetNumber(const hw::Ref<hw::Dictionary>& dictionary, const char* key);
bool hopwireGetBool(const hw::Ref<hw::Dictionary>& dictionary, const char* key);
prim::Ref<prim::Array> hopwireGetUuidArray(const hw::Ref<hw::Dictionary>& dictionary, const char* key);

// Raised by foundationToHopwire for a value it cannot carry: a programming
// error of the caller.
class InvalidObject : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

prim::Ref<prim::Value> hopwireToFoundation(const hw::Ref<hw::Object>& value);
hw::Ref<hw::Object> foundationToHopwire(const prim::Ref<prim::Value>& value);
hw::Ref<hw::Array> uuidListToHopwire(const std::vector<UuidValue>& list);

} // namespace kelp
