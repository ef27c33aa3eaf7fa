// The phone's local A2DP stream endpoints: the codec information blocks
// (SBC, AAC, AAC-ELD), two endpoints per codec built over them, their
// registration with AVDTP and the A2DP source service record, and the
// stream state names for logs.
//
// The endpoints' media-codec capabilities point at the table's own blocks:
// AVDTP rewrites the one advertised sampling frequency in place for the
// link at hand, and the check of a sink's configuration compares against
// the block as it then stands (`findBySEID` and `findByCodec` answer
// records read from the blocks at the call).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_endpoint_record.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"

namespace kelp {

// What the table reads of the build and the platform (tests give their own).
struct A2DPEndpointFacts {
    bool internalBuild = false;
    bool disableAAC = false;     // "DisableAAC" of "A2DP" (internal builds only)
    bool disableAACELD = false;  // "DisableAACELD" of "A2DP" (internal builds only)
    bool platformAacEldDisabled = false;
    static A2DPEndpointFacts current();
};

inline constexpr uint8_t kA2DPCodecTypeSBC = 0;
inline constexpr uint8_t kA2DPCodecTypeAAC = 2;
inline constexpr uint8_t kA2DPCodecTypeVendor = 0xFF;

class A2DPEndpointTable {
public:
    static constexpr std::array<uint8_t, 4> kSBCInfo = {0x11, 0x15, 0x02, 0xFA};
    static constexpr std::array<uint8_t, 6> kAACInfo = {0x80, 0x00, 0x84, 0x83, 0xE8, 0x00};
    static constexpr std::array<uint8_t, 14> kAACELDInfo = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00,
                                                            0x80, 0x00, 0x84, 0x00, 0x84, 0xE2, 0x00};
    static constexpr uint32_t kCapabilityCount = 3;

    A2DPEndpointTable() = default;
    ~A2DPEndpointTable();
    A2DPEndpointTable(const A2DPEndpointTable&) = delete;
    A2DPEndpointTable& operator=(const A2DPEndpointTable&) = delete;

    void buildLocalEndpoints(const A2DPEndpointFacts& facts = A2DPEndpointFacts::current());
    // Stack lock held. 0, or 1 at the first failure.
    int registerLocalEndpoints();
    int deregisterLocalEndpoints();
    void freeLocalEndpoints();

    // The last endpoint with that codec type (AAC-ELD: 255) or SEID; null
    // for none.
    const A2DPEndpointRecord* findByCodec(uint32_t codecType);
    const A2DPEndpointRecord* findBySEID(uint32_t seid);

    uint32_t endpointCount() const { return count_; }
    const uint8_t* codecBlock(uint8_t codecType) const;

private:
    struct Endpoint {
        uint8_t seid = 0;
        ZB_AVDTP_CAP caps[kCapabilityCount] = {};
        A2DPEndpointRecord record; // refreshed from the caps at each lookup
    };
    void addEndpoint(uint8_t codecType, uint8_t* block, uint8_t length);
    const A2DPEndpointRecord* refreshed(Endpoint& endpoint);

    std::array<uint8_t, 4> sbc_{};
    std::array<uint8_t, 6> aac_{};
    std::array<uint8_t, 14> aacEld_{};
    uint32_t count_ = 0;
    uint32_t countCopy_ = 0;
    uint8_t flag_ = 0;
    std::vector<Endpoint> endpoints_;
    bool sourceRecordRegistered_ = false;
};

} // namespace kelp
