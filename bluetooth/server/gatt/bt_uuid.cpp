#include "bluetooth/server/gatt/bt_uuid.h"

#include <cstdio>
#include <functional>
#include <string_view>

#include "bluetooth/server/core/uuid_value.h"

namespace kelp {
namespace {
namespace prim = tessel::prim;
constexpr const char* kArchiveKey = "uuidBytes";
} // namespace

std::unique_ptr<BTUUID> BTUUID::UUIDWithBytesLength(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || (length != 2 && length != 16)) return nullptr;
    return std::unique_ptr<BTUUID>(new BTUUID(std::vector<uint8_t>(bytes, bytes + length)));
}

std::unique_ptr<BTUUID> BTUUID::UUIDWithData(const std::vector<uint8_t>& data) {
    return UUIDWithBytesLength(data.data(), data.size());
}

std::unique_ptr<BTUUID> BTUUID::UUIDWithLittleEndianBytesLength(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) return nullptr;
    const std::vector<uint8_t> reversed(std::make_reverse_iterator(bytes + length), std::make_reverse_iterator(bytes));
    return UUIDWithData(reversed);
}

std::unique_ptr<BTUUID> BTUUID::UUID16(uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
    return UUIDWithBytesLength(bytes, 2);
}

std::unique_ptr<BTUUID> BTUUID::UUID128(const uint8_t bytes[16]) { return UUIDWithBytesLength(bytes, 16); }

std::unique_ptr<BTUUID> BTUUID::UUID128WithString(const std::string& text) {
    auto parsed = prim::UUID::parse(text);
    if (!parsed) return nullptr;
    return UUID128(parsed->bytes().data());
}

std::unique_ptr<BTUUID> BTUUID::randomUUID() { return UUID128(prim::UUID::random()->bytes().data()); }

prim::Ref<prim::Dictionary> BTUUID::encode() const {
    auto archive = prim::Dictionary::make();
    archive->set(kArchiveKey, prim::bytes(data_));
    return archive;
}

std::unique_ptr<BTUUID> BTUUID::decode(const prim::Ref<prim::Value>& archive) {
    auto dictionary = prim::cast<prim::Dictionary>(archive);
    if (!dictionary) return nullptr;
    auto data = dictionary->get<prim::Data>(kArchiveKey);
    if (!data) return nullptr;
    return std::unique_ptr<BTUUID>(new BTUUID(data->vector()));
}

std::unique_ptr<BTUUID> BTUUID::expandedUUID128() const {
    if (data_.size() != 2) return copy();
    uint8_t full[16];
    UuidValue(data_.data(), 2).to128(full);
    return UUID128(full);
}

size_t BTUUID::hash() const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()));
}

bool BTUUID::isEqual(const BTUUID& other) const {
    if (data_.size() == other.data_.size()) return data_ == other.data_;
    return expandedUUID128()->data_ == other.expandedUUID128()->data_;
}

bool BTUUID::isEqualToUUID16(uint16_t value) const {
    return data_.size() == 2 && uint16_t((data_[0] << 8) | data_[1]) == value;
}

std::string BTUUID::description() const {
    if (data_.size() == 2) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", unsigned((data_[0] << 8) | data_[1]));
        return text;
    }
    if (data_.size() == 16) return UUIDToString(data_.data());
    return "<>";
}

} // namespace kelp
