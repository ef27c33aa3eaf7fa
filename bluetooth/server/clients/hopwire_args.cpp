#include "bluetooth/server/clients/hopwire_args.h"

#include <algorithm>

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Hopwire");

const char* typeOf(const hw::Ref<hw::Object>& value) { return value ? hw::typeName(value->type()) : "null"; }

bool is(const hw::Ref<hw::Object>& value, hw::Type type) { return value && value->type() == type; }
} // namespace

int hopwireToInteger(const hw::Ref<hw::Object>& value, void* destination) {
    auto integer = prim::cast<hw::Int64>(value);
    if (!integer) {
        kLog.error("Hopwire object is not an integer (type is %{public}s)", typeOf(value));
        return kHopwireBadArgument;
    }
    *static_cast<int64_t*>(destination) = integer->value();
    return 0;
}

int hopwireToByteBuffer(const hw::Ref<hw::Object>& value, void* destination) {
    if (is(value, hw::Type::Null)) return 0;
    auto data = prim::cast<hw::Data>(value);
    if (!data) {
        kLog.error("Hopwire object is neither data nor null (type is %{public}s)", typeOf(value));
        return kHopwireBadArgument;
    }
    *static_cast<RefPtr<ByteBuffer>*>(destination) = ByteBuffer::create(data->bytes().data(), data->size());
    return 0;
}

int hopwireToUuidValue(const hw::Ref<hw::Object>& value, void* destination) {
    auto data = prim::cast<hw::Data>(value);
    // Only the three UUID sizes make a value; anything else is a wrong argument.
    if (!data || !UuidValue::isValidLength(data->size())) {
        kLog.error("Hopwire object is not a data (type is %{public}s)", typeOf(value));
        return kHopwireBadArgument;
    }
    *static_cast<UuidValue*>(destination) = UuidValue(data->bytes().data(), data->size());
    return 0;
}

int hopwireToObject(const hw::Ref<hw::Object>& value, void* destination) {
    *static_cast<hw::Object**>(destination) = value.get();
    return 0;
}

int hopwireToUuidList(const hw::Ref<hw::Object>& value, void* destination) {
    auto array = prim::cast<hw::Array>(value);
    if (!array) {
        kLog.error("Hopwire object is not an array (type is %{public}s)", typeOf(value));
        return kHopwireBadArgument;
    }
    auto& list = *static_cast<std::vector<UuidValue>*>(destination);
    for (size_t i = 0; i < array->count(); ++i) {
        UuidValue uuid;
        if (int status = hopwireToUuidValue(array->get(i), &uuid); status != 0) return status;
        const bool known = std::any_of(list.begin(), list.end(), [&](const UuidValue& u) { return u.isSameUuid(uuid); });
        if (!known) list.push_back(uuid);
    }
    return 0;
}

int hopwireToAddress(const hw::Ref<hw::Object>& value, void* destination) {
    auto data = prim::cast<hw::Data>(value);
    if (!data) {
        if (!is(value, hw::Type::Null))
            kLog.error("Hopwire object is neither data nor null (type is %{public}s)", typeOf(value));
        return kHopwireBadArgument;
    }
    if (data->size() != 6) return kHopwireBadArgument;
    auto& address = *static_cast<DeviceAddress*>(destination);
    std::copy(data->bytes().begin(), data->bytes().end(), address.begin());
    return 0;
}

int unpackHopwireArgs(const hw::Ref<hw::Object>& arguments, bool required, std::initializer_list<HopwireArg> args) {
    auto dictionary = prim::cast<hw::Dictionary>(arguments);
    if (!dictionary) return kHopwireBadArgument;
    for (const HopwireArg& a : args) {
        if (a.key == nullptr) break;
        auto value = dictionary->get(a.key);
        if (!value) {
            if (!required) continue;
            kLog.error("No Hopwire object for key: %{public}s", a.key);
            return kHopwireBadArgument;
        }
        if (int status = a.convert(value, a.destination); status != 0) return status;
    }
    return 0;
}

prim::Ref<prim::UUID> hopwireGetUuid(const hw::Ref<hw::Dictionary>& dictionary, const char* key) {
    auto uuid = dictionary ? dictionary->get<hw::UUID>(key) : nullptr;
    return uuid ? prim::UUID::make(uuid->bytes()) : nullptr;
}

prim::Ref<prim::String> hopwireGetString(const hw::Ref<hw::Dictionary>& dictionary, const char* key) {
    auto value = dictionary ? dictionary->get(key) : nullptr;
    if (!value) return nullptr;
    auto text = prim::cast<hw::String>(value);
    if (!text) {
        kLog.error("Unable to convert key %s to String", key);
        return nullptr;
    }
    return prim::String::make(text->value());
}

prim::Ref<prim::Number> hopwireGetNumber(const hw::Ref<hw::Dictionary>& dictionary, const char* key) {
    auto integer = dictionary ? dictionary->get<hw::Int64>(key) : nullptr;
    if (!integer) {
        kLog.error("Unable to convert key %s to Number", key);
        return nullptr;
    }
    return prim::Number::fromInt(integer->value());
}

bool hopwireGetBool(const hw::Ref<hw::Dictionary>& dictionary, const char* key) {
    auto value = dictionary ? dictionary->get(key) : nullptr;
    if (auto integer = prim::cast<hw::Int64>(value)) return integer->value() != 0;
    if (auto flag = prim::cast<hw::Bool>(value)) return flag->value();
    kLog.error("Unable to convert key %s to bool", key);
    return false;
}

prim::Ref<prim::Array> hopwireGetUuidArray(const hw::Ref<hw::Dictionary>& dictionary, const char* key) {
    auto value = dictionary ? dictionary->get(key) : nullptr;
    if (!value) return nullptr;
    auto array = prim::cast<hw::Array>(value);
    if (!array) {
        kLog.error("Unable to convert key %s to Array", key);
        return nullptr;
    }
    auto out = prim::Array::make();
    for (size_t i = 0; i < array->count(); ++i) {
        auto uuid = prim::cast<hw::UUID>(array->get(i));
        if (!uuid) {
            kLog.error("Failed to convert array object to GndUUID");
            return nullptr;
        }
        out->append(prim::UUID::make(uuid->bytes()));
    }
    return out;
}

prim::Ref<prim::Value> hopwireToFoundation(const hw::Ref<hw::Object>& value) {
    if (!value) return nullptr;
    switch (value->type()) {
    case hw::Type::Int64: return prim::Number::fromInt(prim::cast<hw::Int64>(value)->value());
    case hw::Type::UInt64: return prim::Number::fromUInt(prim::cast<hw::UInt64>(value)->value());
    case hw::Type::Bool: return prim::boolean(prim::cast<hw::Bool>(value)->value());
    case hw::Type::String: return prim::String::make(prim::cast<hw::String>(value)->value());
    case hw::Type::Data: {
        auto data = prim::cast<hw::Data>(value);
        return prim::Data::make(data->bytes().data(), data->size());
    }
    case hw::Type::UUID: return prim::UUID::make(prim::cast<hw::UUID>(value)->bytes());
    case hw::Type::Array: {
        auto array = prim::cast<hw::Array>(value);
        auto out = prim::Array::make();
        for (size_t i = 0; i < array->count(); ++i)
            if (auto element = hopwireToFoundation(array->get(i))) out->append(element);
        return out;
    }
    case hw::Type::Dictionary: {
        auto out = prim::Dictionary::make();
        for (const auto& [key, element] : *prim::cast<hw::Dictionary>(value))
            if (auto converted = hopwireToFoundation(element)) out->set(key, converted);
        return out;
    }
    case hw::Type::Fd: {
        auto fd = prim::cast<hw::Fd>(value)->dup();
        return prim::Number::fromInt(fd.release());
    }
    case hw::Type::Double: return prim::Number::fromDouble(prim::cast<hw::Double>(value)->value());
    default:
        kLog.notice("Unknown Hopwire type: %p", static_cast<const void*>(value.get()));
        return nullptr;
    }
}

hw::Ref<hw::Object> foundationToHopwire(const prim::Ref<prim::Value>& value) {
    if (auto number = prim::cast<prim::Number>(value)) return hw::Int64::make(number->int64Value());
    if (auto flag = prim::cast<prim::Boolean>(value)) return hw::Int64::make(flag->value() ? 1 : 0);
    if (auto text = prim::cast<prim::String>(value)) return hw::String::make(text->value());
    if (auto data = prim::cast<prim::Data>(value)) return hw::Data::make(data->vector());
    if (auto uuid = prim::cast<prim::UUID>(value)) return hw::UUID::make(uuid->bytes());
    if (auto array = prim::cast<prim::Array>(value)) {
        auto out = hw::Array::make();
        for (size_t i = 0; i < array->size(); ++i) out->append(foundationToHopwire(array->at(i)));
        return out;
    }
    if (auto dictionary = prim::cast<prim::Dictionary>(value)) {
        auto out = hw::Dictionary::make();
        for (const auto& entry : *dictionary) {
            auto key = prim::cast<prim::String>(entry.key);
            if (!key) throw InvalidObject("Object " + entry.key->description() + " is invalid");
            out->set(key->value(), foundationToHopwire(entry.value));
        }
        return out;
    }
    if (prim::cast<prim::Null>(value)) return hw::Null::get();
    throw InvalidObject("Object " + (value ? value->description() : std::string("(null)")) + " is invalid");
}

hw::Ref<hw::Array> uuidListToHopwire(const std::vector<UuidValue>& list) {
    auto out = hw::Array::make();
    for (const UuidValue& uuid : list) {
        uint8_t bytes[16] = {};
        // The stored bytes: host-order numbers for the short forms.
        const ZB_UUID record = uuid.toZbUuid();
        const size_t n = uuid.length();
        std::copy(reinterpret_cast<const uint8_t*>(&record.value), reinterpret_cast<const uint8_t*>(&record.value) + n,
                  bytes);
        out->append(hw::Data::make(std::vector<uint8_t>(bytes, bytes + n)));
    }
    return out;
}

} // namespace kelp
