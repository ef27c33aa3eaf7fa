// The keys of the accessory control key messages as they travel from the
// stack thread to the service queue: each entry as its type (2 bytes,
// little-endian), its length (2 bytes) and its bytes. The copy is wiped
// when it goes; a copy that does not hold its entries is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GLVM_KEY;

namespace kelp {

// Types and sizes of the keys exchanged with an accessory.
inline constexpr uint16_t kGlvmKeyAccessoryKey = 0x0008, kGlvmKeyAccessoryHint = 0x0010,
                          kGlvmKeyCloudIrk = 0x1000, kGlvmKeyCloudAddress = 0x2000;
inline constexpr uint16_t kGlvmKeyIrk = 1, kGlvmKeyEncryption = 4, kGlvmKeyRatchet = 256;
inline constexpr size_t kGlvmKeySize = 16, kGlvmRatchetSize = 4, kGlvmCloudAddressSize = 6;
// The key status the phone sends after its keys.
inline constexpr uint16_t kGlvmKeyStatusSent = 5;

// Key bytes that are wiped when they go.
class GlvmKeyBytes : public std::vector<uint8_t> {
public:
    using std::vector<uint8_t>::vector;
    GlvmKeyBytes() = default;
    GlvmKeyBytes(const GlvmKeyBytes&) = default;
    GlvmKeyBytes(GlvmKeyBytes&&) = default;
    GlvmKeyBytes& operator=(const GlvmKeyBytes&) = default;
    GlvmKeyBytes& operator=(GlvmKeyBytes&&) = default;
    ~GlvmKeyBytes();
};

struct GlvmReceivedKey {
    uint16_t type = 0;
    GlvmKeyBytes bytes;
};

// The copy of `count` keys of the stack's event.
GlvmKeyBytes GlvmCopyKeys(uint8_t count, const GLVM_KEY* keys);
// The entries of a copy; false, and `out` empty, when the copy holds fewer
// or more bytes than its `count` entries say.
bool GlvmReadKeys(const uint8_t* copy, size_t length, uint8_t count, std::vector<GlvmReceivedKey>* out);

// What a received entry is, by its type and length: a key to use, or one
// to refuse (zero key, wrong length, unknown type).
enum class GlvmKeyVerdict { kIrk, kEncryptionKey, kRatchet, kInvalid, kWrongLength, kIgnored };
GlvmKeyVerdict GlvmClassifyKey(const GlvmReceivedKey& key);
// The ratchet of a kRatchet entry (little-endian, as every number of the
// protocol).
uint32_t GlvmRatchetValue(const GlvmReceivedKey& key);

} // namespace kelp
