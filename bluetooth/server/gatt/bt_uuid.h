// The object form of a Bluetooth UUID: a 16-bit UUID kept as 2 bytes or a
// full UUID as 16, most significant byte first. Compares across the two
// sizes through the Bluetooth base UUID, prints, copies and archives
// itself as a dictionary with one entry, "uuidBytes".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace kelp {

class BTUUID {
public:
    // A copy of the bytes; null unless there are 2 or 16 of them.
    static std::unique_ptr<BTUUID> UUIDWithBytesLength(const uint8_t* bytes, size_t length);
    static std::unique_ptr<BTUUID> UUIDWithData(const std::vector<uint8_t>& data);
    // Bytes least significant first (the order over the air).
    static std::unique_ptr<BTUUID> UUIDWithLittleEndianBytesLength(const uint8_t* bytes, size_t length);
    static std::unique_ptr<BTUUID> UUID16(uint16_t value);
    static std::unique_ptr<BTUUID> UUID128(const uint8_t bytes[16]);
    // The canonical 36-character 8-4-4-4-12 text in either case; null
    // otherwise.
    static std::unique_ptr<BTUUID> UUID128WithString(const std::string& text);
    static std::unique_ptr<BTUUID> randomUUID();

    // The archived form: {"uuidBytes": <data>}.
    tessel::prim::Ref<tessel::prim::Dictionary> encode() const;
    // Takes the archived bytes as they are (any length); null when the
    // archive holds no data under the key.
    static std::unique_ptr<BTUUID> decode(const tessel::prim::Ref<tessel::prim::Value>& archive);

    std::unique_ptr<BTUUID> copy() const { return std::unique_ptr<BTUUID>(new BTUUID(data_)); }
    // The 16-byte form: a copy for a full UUID, the base UUID around a
    // 16-bit one; an object of another length (only an archive makes one)
    // answers a copy of itself.
    std::unique_ptr<BTUUID> expandedUUID128() const;
    const std::vector<uint8_t>& data() const { return data_; }
    void setData(std::vector<uint8_t> data) { data_ = std::move(data); }
    std::vector<uint8_t> swappedData() const { return {data_.rbegin(), data_.rend()}; }
    size_t hash() const;
    // Equal bytes for equal lengths; a 16-bit and a full UUID through the
    // base UUID.
    bool isEqual(const BTUUID& other) const;
    bool isEqualToUUID16(uint16_t value) const;
    // "0x%04X", the upper-case 8-4-4-4-12 text, or "<>" for another length.
    std::string description() const;

private:
    explicit BTUUID(std::vector<uint8_t> data) : data_(std::move(data)) {}
    std::vector<uint8_t> data_;
};

} // namespace kelp
