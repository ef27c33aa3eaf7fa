// The fast-connect wire formats: the 34-byte parameter block carried in
// L2CAP Echo Request and Response data, and the messages of the
// fast-connect channel (Service Descriptor, Service Descriptor Rsp,
// Service Configure, Setup Complete, Error) with their Device Info items
// and the GATT descriptor. All numbers are little-endian.
//
// Decoders take bytes from the peer: every field is read only when all of
// its bytes are there, and a length that runs past the message makes the
// whole message malformed (the caller answers with an Error message).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelp::fastconnect {

// ---- Message types -------------------------------------------------------------------

inline constexpr uint8_t kMsgEchoRequest = 1;
inline constexpr uint8_t kMsgEchoResponse = 2;
inline constexpr uint8_t kMsgServiceDescriptor = 3;
inline constexpr uint8_t kMsgServiceDescriptorRsp = 4;
inline constexpr uint8_t kMsgServiceConfigure = 5;
inline constexpr uint8_t kMsgSetupComplete = 6;
inline constexpr uint8_t kMsgError = 7;

inline constexpr uint16_t kProtocolVersion = 2;

// Role flags: this side is an audio source and takes accessory pairing over
// the fast-connect channel.
inline constexpr uint64_t kRoleSource = 0x1;
inline constexpr uint64_t kRoleWeavePairing = 0x4;
inline constexpr uint64_t kLocalRoleFlags = kRoleSource | kRoleWeavePairing;

// Profile masks.
inline constexpr uint32_t kProfileHfp = 0x1;
inline constexpr uint32_t kProfileAvrcp = 0x8;
inline constexpr uint32_t kProfileA2dp = 0x10;
inline constexpr uint32_t kProfileGlvm = 0x80000;
inline constexpr uint32_t kProfileGatt = 0x100000;

// Results carried in error replies and returned to the service manager.
inline constexpr int32_t kResultAcceptable = 4500; // the responder's own, never sent
inline constexpr int32_t kResultNotPaired = 4502;
inline constexpr int32_t kResultSdpStateDiffers = 4504;
inline constexpr int32_t kResultLinkInUse = 4506;
inline constexpr int32_t kResultPeerIsSource = 4507;
inline constexpr int32_t kResultInProgress = 4508;

// ---- Echo parameter block ------------------------------------------------------------------

inline constexpr size_t kEchoBlockSize = 34;
// The responder's request buffer: command header (4) and the data length (2).
inline constexpr size_t kEchoRequestPrefix = 6;
// Shorter echo data never reaches fast connect.
inline constexpr size_t kEchoMinExamined = 24;

struct EchoBlock {
    uint8_t type = 0;
    uint8_t byte1 = 0;
    uint16_t version = 0;
    uint16_t cid = 0;       // error response: the result code
    uint16_t mtu = 0;
    uint32_t profiles = 0;
    uint64_t roleFlags = 0;
    uint32_t features = 0;
    uint32_t sdpState = 0;
    uint16_t field28 = 0;
    uint32_t field30 = 0;
};

// What a decoder could read: each flag says its field (and those before it)
// was there in full.
struct EchoFields {
    EchoBlock block;
    bool hasHeader = false;    // type, byte 1, version
    bool hasChannel = false;   // CID, MTU
    bool hasProfiles = false;
    bool hasRoleFlags = false;
    bool hasFeatures = false;
    bool hasSdpState = false;
};

using EchoBytes = std::array<uint8_t, kEchoBlockSize>;

EchoBytes EncodeEchoBlock(const EchoBlock& block);
// Type 7: byte 1 copied from the request, the version, the result code; the
// rest zero.
EchoBytes EncodeEchoError(uint8_t requestByte1, int32_t result);
EchoFields DecodeEchoBlock(const uint8_t* bytes, size_t length);
// The block of a received Echo Request: `total` bytes of signalling data from
// the command's code byte, of which the echo data claims `echoLength`; the
// block is what both leave after the prefix.
EchoFields DecodeEchoRequest(const uint8_t* signalling, size_t total, size_t echoLength);

// ---- Channel messages -----------------------------------------------------------------------

inline constexpr size_t kHeaderSize = 4;
inline constexpr uint16_t kElementDeviceInfo = 1;
inline constexpr uint16_t kElementProfileList = 2;

// Device Info keys and their lengths.
inline constexpr uint8_t kKeyProfiles = 1;
inline constexpr uint8_t kKeyReserved = 2;
inline constexpr uint8_t kKeyExtendedFeatures = 3;
inline constexpr uint8_t kKeyFixedChannels = 4;
// An item's key byte with this bit has a 16-bit length.
inline constexpr uint8_t kItemLongLength = 0x80;

struct Header {
    uint8_t type = 0;
    uint8_t byte1 = 0;
    uint16_t field = 0;
};

struct DeviceInfo {
    bool hasProfiles = false;
    uint32_t profiles = 0;
    bool hasExtendedFeatures = false;
    uint32_t extendedFeatures = 0;
    bool hasFixedChannels = false;
    std::array<uint8_t, 8> fixedChannels{};
};

struct ProfileEntry {
    uint32_t mask = 0;
    std::vector<uint8_t> descriptor;
};

// Which message's log lines a Device Info reader writes.
enum class ItemsContext { DescriptorRsp, SetupComplete };

// One item of an items block: key (low 7 bits), value and its length.
struct Item {
    uint8_t key = 0;
    const uint8_t* value = nullptr;
    size_t length = 0;
};
// Splits an items block; false when an item's length runs past it (the items
// before it are in `items`).
bool SplitItems(const uint8_t* bytes, size_t length, std::vector<Item>* items);
// An item with an 8-bit length, or a 16-bit one when the value needs it.
void AppendItem(std::vector<uint8_t>& out, uint8_t key, const void* value, size_t length);

// The L2CAP channel record of the profile descriptors: local CID, PSM,
// receive MTU, mode (7 bytes; a reader skips any further bytes).
inline constexpr size_t kChannelRecordLength = 7;
struct ChannelRecord {
    uint16_t cid = 0;
    uint16_t psm = 0;
    uint16_t mtu = 0;
    uint8_t mode = 0;
};
void AppendChannelRecord(std::vector<uint8_t>& out, uint8_t key, const ChannelRecord& record);
// The record at the start of a value of at least kChannelRecordLength bytes.
ChannelRecord ReadChannelRecord(const uint8_t* value);

bool DecodeHeader(const uint8_t* bytes, size_t length, Header* header);

// Service Descriptor (type 3): Device Info keys 1 to 4 (the offered mask,
// eight reserved zero bytes, the L2CAP extended feature mask and fixed
// channels mask), then one profile list entry per descriptor.
std::vector<uint8_t> ComposeServiceDescriptor(uint16_t headerField, uint32_t offeredProfiles,
                                              uint32_t extendedFeatures,
                                              const std::array<uint8_t, 8>& fixedChannels,
                                              const std::vector<ProfileEntry>& entries);
// Service Configure (type 5): version 2, no Device Info, the profile list.
std::vector<uint8_t> ComposeServiceConfigure(const std::vector<ProfileEntry>& entries);
// Error (type 7): version 2 and the 16-bit result code.
std::vector<uint8_t> ComposeError(int32_t result);

// Service Descriptor Rsp (type 4): Device Info, then the profile list
// entries. False for a malformed message (nothing after the fault is used).
bool DecodeDescriptorRsp(const uint8_t* bytes, size_t length, DeviceInfo* info,
                         std::vector<ProfileEntry>* entries);
// Setup Complete (type 6): Device Info, whose key 1 is the completed mask.
bool DecodeSetupComplete(const uint8_t* bytes, size_t length, DeviceInfo* info);

// ---- Profile descriptors built here ---------------------------------------------------------------

// GATT: key 1 of length 7 (CID, PSM, MTU, mode); keys 3 and 16 of length 2
// are read and ignored.
struct GattDescriptor {
    bool found = false;
    uint16_t cid = 0;
    uint16_t psm = 0;
    uint16_t mtu = 0;
    uint8_t mode = 0;
};
std::vector<uint8_t> ComposeGattDescriptor(uint16_t cid, uint16_t psm, uint16_t mtu, uint8_t mode);
// False when an item runs past the descriptor.
bool DecodeGattDescriptor(const uint8_t* bytes, size_t length, GattDescriptor* out);

// The A2DP entry of Service Configure: key 21, the accessory's stream
// endpoint, then key 20, this side's.
inline constexpr uint8_t kKeyA2dpRemoteSeid = 21;
inline constexpr uint8_t kKeyA2dpLocalSeid = 20;
std::vector<uint8_t> ComposeA2dpConfigure(uint8_t remoteSeid, uint8_t localSeid);

} // namespace kelp::fastconnect
