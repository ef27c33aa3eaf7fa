// Driver answers: each get record into the property values the daemon uses,
// and the network dictionary of a scan result record. Records are cleared
// before the get and read only inside their own bounds, so a driver that
// answers short or with counts beyond its record is read as zeros or cut
// to the record.

#include "wifi/driverapi/corvex80211_answers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_ie.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;
using namespace tessel::prim::literals;
using prim::Array;
using prim::Data;
using prim::Dictionary;
using prim::Ref;
using prim::String;
using prim::Value;

namespace {

// --- Little-endian fields of a record -----------------------------------------

inline uint16_t u16(const uint8_t* r, size_t o) { return static_cast<uint16_t>(r[o] | (r[o + 1] << 8)); }
// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more never shifts
// into the sign bit of an int. Bytes 78 56 34 12 read as 0x12345678. Nothing checks o + 4 against
// the record here; the callers choose offsets inside their buffers.
inline uint32_t u32(const uint8_t* r, size_t o) {
    return static_cast<uint32_t>(r[o]) | (static_cast<uint32_t>(r[o + 1]) << 8) |
           (static_cast<uint32_t>(r[o + 2]) << 16) | (static_cast<uint32_t>(r[o + 3]) << 24);
}
// The low word comes first in the record, so the word at o + 4 supplies bits 32 to 63.
inline uint64_t u64(const uint8_t* r, size_t o) {
    return static_cast<uint64_t>(u32(r, o)) | (static_cast<uint64_t>(u32(r, o + 4)) << 32);
}
// Stores the low byte first whatever the host's byte order: put32(record, 0, 1) writes 01 00 00
// 00, the version word many of the records below start with.
inline void put32(uint8_t* r, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[o + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Also carries the addresses of our own buffers into a record, as a 64-bit field whatever the
// pointer size.
inline void put64(uint8_t* r, size_t o, uint64_t v) {
    for (int i = 0; i < 8; ++i) r[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The n helpers read a field as signed: byte 0xC4 becomes -60 and 0xFF becomes -1. A field with
// its top bit set therefore comes out negative at whichever width is chosen.
inline Ref<prim::Number> n8(const uint8_t* r, size_t o) { return prim::num(static_cast<int8_t>(r[o])); }
inline Ref<prim::Number> n16(const uint8_t* r, size_t o) { return prim::num(static_cast<int16_t>(u16(r, o))); }
inline Ref<prim::Number> n32(const uint8_t* r, size_t o) { return prim::num(static_cast<int32_t>(u32(r, o))); }
inline Ref<prim::Number> n64(const uint8_t* r, size_t o) { return prim::num(static_cast<int64_t>(u64(r, o))); }

// The caller picks o so that a whole six-byte address lies inside the record.
std::string addressAt(const uint8_t* r, size_t o) { return _addressText(r + o); }

Ref<Data> dataOf(const uint8_t* p, size_t n) { return prim::bytes(std::span<const uint8_t>(p, n)); }

// Text up to the first NUL inside `n` bytes; null when it is no UTF-8.
Ref<String> textAt(const uint8_t* p, size_t n) {
    // The search stops at n, so a field the driver filled to its last byte is still read only
    // inside its bounds. For a three-byte field, "US" plus a NUL gives length 2, and three letters
    // without a NUL give length 3.
    const void* nul = std::memchr(p, 0, n);
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
    return _corvexCreateUTF8String(p, length);
}

// --- The get itself -------------------------------------------------------------

// One get of `request` with `record` as its data. 0 with `*returned` the
// length the driver filled (never more than the record); otherwise the
// mapped error (or the raw one when `unmapped`).
int32_t getRecord(CorvexSession* session, uint32_t request, void* record, uint32_t length, uint32_t* returned,
                  uint32_t value = 0, bool unmapped = false) {
    // The request points at the caller's own buffer, so whatever was written there beforehand
    // (version, capacities, buffer addresses) goes out as input and the driver's answer overwrites
    // it in place.
    Corvex80211Request r;
    _prepareRequest(session, &r, request);
    r.value = value;
    _attachRequestData(&r, record, length);
    int32_t error = _sendGet(session, &r);
    // Most decoders want the library's codes. The coexistence requests ask for the raw number
    // instead, so their callers see the platform error itself.
    if (error != 0) return unmapped ? error : _mapRequestError(error);
    // The reported length is cut to the buffer, so callers can use it as a byte count without
    // another check. It is written on success alone; after an error the caller's variable keeps
    // its old value.
    if (returned) *returned = std::min(r.length, length);
    return 0;
}

// Copies a decoded dictionary into the caller's container, so that a
// decoding that fails half-way leaves the container as it was.
void mergeInto(Dictionary* container, const Dictionary& decoded) {
    // A key the container already holds gets the decoded value; keys the answer does not name stay
    // as they were.
    for (const auto& entry : decoded) container->set(entry.key, entry.value);
}

// Fixed dictionaries: a record of `length` bytes (version 1 at offset 0 when
// `versioned`) and (key, offset) pairs of 32-bit numbers.
struct Field32 {
    const char* key;
    // Byte offset of a 32-bit field from the start of its record or block; offset + 4 must stay
    // inside the buffer it is read from.
    size_t offset;
};

// The work happens in a 64-byte stack buffer, so `length` may not exceed 64; the largest record
// passed below is 20 bytes. Offsets are not checked against `length` either, so a new table entry
// must be matched to its record by hand. The container is untouched when the get fails.
int32_t fixedDictionary(CorvexSession* session, uint32_t request, Dictionary* container, size_t length,
                        bool versioned, std::initializer_list<Field32> fields) {
    uint8_t record[64] = {};
    // The version is part of what goes out, so it has to be in the record before the get.
    if (versioned) put32(record, 0, 1);
    if (int32_t rc = getRecord(session, request, record, static_cast<uint32_t>(length), nullptr); rc) return rc;
    for (const auto& f : fields) container->set(f.key, n32(record, f.offset));
    return 0;
}

// Counted lists of numbers (requests 19, 37-39): up to four values.
int32_t numberList(CorvexSession* session, uint32_t request, Array* container) {
    // Version at 0, count at 4, four values from 8: 8 + 4 * 4 = 24 bytes.
    uint8_t record[24] = {};
    put32(record, 0, 1);
    if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
    // A driver count of 9 is read as 4, which keeps the last read at offset 20 of the 24 bytes.
    const uint32_t count = std::min<uint32_t>(u32(record, 4), 4);
    for (uint32_t i = 0; i < count; ++i) container->append(n32(record, 8 + 4 * i));
    return 0;
}

// Both requests share one 52-byte layout: version at 0, chain count at 4, unit at 8, four control
// values from 12, their aggregate at 28, four extension values from 32, their aggregate at 48.
// Only the key names differ between signal and noise.
int32_t rssiOrNoise(CorvexSession* session, uint32_t request, Dictionary* container) {
    const bool noise = request == CORVEX80211_IOC_NOISE;
    uint8_t record[52] = {};
    put32(record, 0, 1);
    if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
    const uint32_t chains = u32(record, 4);
    // A zeroed answer also lands here, so a driver that filled nothing gives an error and not a
    // reading of 0. The container has not been touched yet.
    if (chains == 0) return kCorvex80211ErrUnknown;
    auto d = Dictionary::make();
    d->set(noise ? "NOISE_UNIT" : "RSSI_UNIT", n32(record, 8));
    // With one chain its single control value at 12 is reported as the aggregate, and no list or
    // extension keys are set.
    if (chains == 1) {
        d->set(noise ? "NOISE_CTL_AGR" : "RSSI_CTL_AGR", n32(record, 12));
    } else {
        // Four is the room each list has: index 3 reads offset 24, just below the aggregate at 28.
        // With more chains reported, the lists hold the first four and the aggregates are still
        // taken from their own fields.
        const uint32_t count = std::min<uint32_t>(chains, 4);
        auto control = Array::make();
        auto extension = Array::make();
        for (uint32_t i = 0; i < count; ++i) {
            control->append(n32(record, 12 + 4 * i));
            extension->append(n32(record, 32 + 4 * i));
        }
        d->set(noise ? "NOISE_CTL_LIST" : "RSSI_CTL_LIST", control);
        d->set(noise ? "NOISE_EXT_LIST" : "RSSI_EXT_LIST", extension);
        d->set(noise ? "NOISE_CTL_AGR" : "RSSI_CTL_AGR", n32(record, 28));
        d->set(noise ? "NOISE_EXT_AGR" : "RSSI_EXT_AGR", n32(record, 48));
    }
    // Everything is decoded before the caller's dictionary changes, so the error returns above
    // leave it as it was.
    mergeInto(container, *d);
    return 0;
}

// The 1544 bytes are an 8-byte header plus 128 entries of 12 bytes. The header goes out as zeros,
// without a version word.
int32_t supportedChannels(CorvexSession* session, uint32_t request, Array* container) {
    std::vector<uint8_t> record(1544, 0);
    if (int32_t rc = getRecord(session, request, record.data(), 1544, nullptr); rc) return rc;
    const uint32_t count = std::min<uint32_t>(u32(record.data(), 4), 128);
    for (uint32_t i = 0; i < count; ++i) {
        // The first word of an entry is passed over: entry 0 starts at 8, its channel is at 12 and
        // its flags at 16.
        const size_t b = 8 + 12 * i;
        container->append(prim::dict({{"SUP_CHANNEL", n32(record.data(), b + 4)},
                                      {"SUP_CHANNEL_FLAGS", n32(record.data(), b + 8)}}));
    }
    return 0;
}

// Same 12-byte entries as the channel list, but room for 15 of them: 8 + 15 * 12 = 188 bytes.
int32_t rateSet(CorvexSession* session, Array* container) {
    uint8_t record[188] = {};
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_RATE_SET, record, sizeof record, nullptr); rc) return rc;
    // The count is a 16-bit field here, unlike the 32-bit counts of the other lists, so the two
    // bytes after it are not mixed into it.
    const uint32_t count = std::min<uint32_t>(u16(record, 4), 15);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t b = 8 + 12 * i;
        container->append(prim::dict({{"RATESET_RATE", n32(record, b + 4)}, {"RATESET_FLAGS", n32(record, b + 8)}}));
    }
    return 0;
}

// The record is 8 + 128 * 16 = 2056 bytes. In an entry the address takes bytes 4 to 9 and the
// signal value starts at 12, so two bytes between them are skipped.
int32_t stationList(CorvexSession* session, Array* container) {
    std::vector<uint8_t> record(2056, 0);
    put32(record.data(), 0, 1);
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_STATION_LIST, record.data(), 2056, nullptr); rc) return rc;
    // The clamp matches the buffer: entry 127 starts at 2040 and ends exactly at 2056.
    const uint32_t count = std::min<uint32_t>(u32(record.data(), 4), 128);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t b = 8 + 16 * i;
        container->append(prim::dict({{"STATION_MAC", addressAt(record.data(), b + 4)},
                                      {"STATION_RSSI", n32(record.data(), b + 12)}}));
    }
    return 0;
}

// Same size and count limit as the station list, but with the two numbers first and the address at
// byte 8 of the entry.
int32_t pmkCache(CorvexSession* session, Array* container) {
    std::vector<uint8_t> record(2056, 0);
    put32(record.data(), 0, 1);
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_PMKSA_CACHE, record.data(), 2056, nullptr); rc) return rc;
    const uint32_t count = std::min<uint32_t>(u32(record.data(), 4), 128);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t b = 8 + 16 * i;
        container->append(prim::dict({{"PMKSA_AGE", n32(record.data(), b)},
                                      {"PMKSA_AKMP", n32(record.data(), b + 4)},
                                      {"PMKSA_AUTHENTICATOR", addressAt(record.data(), b + 8)}}));
    }
    return 0;
}

// Set bits of a bit field, as numbers, appended in order.
void appendSetBits(const uint8_t* bits, uint32_t count, Array* container) {
    // Bit n sits in byte n / 8, lowest bit first: the bytes 05 01 give 0, 2 and 8. The caller
    // provides at least count / 8 bytes, rounded up; 74 and 77 bits both need ten.
    for (uint32_t n = 0; n < count; ++n)
        if ((bits[n / 8] >> (n % 8)) & 1) container->append(prim::num(static_cast<int32_t>(n)));
}

// Appends bytes to the caller's data slot.
void appendData(Ref<Data>* slot, const uint8_t* p, size_t n) {
    // The slot's data object cannot grow, so the old bytes and the new ones are joined into a
    // fresh object that replaces it. A null slot counts as empty, and an answer of zero bytes
    // still leaves an object in the slot.
    std::vector<uint8_t> joined;
    if (*slot) joined = (*slot)->vector();
    joined.insert(joined.end(), p, p + n);
    *slot = Data::make(std::move(joined));
}

// The text counterpart of appendData: a slot holding "ab" that receives "cd" ends up with a new
// string "abcd", and a null slot ends up with just the new text.
void appendText(Ref<String>* slot, const std::string& text) {
    std::string joined = *slot ? (*slot)->value() : std::string();
    joined += text;
    *slot = String::make(std::move(joined));
}

int32_t appendTextAnswer(Ref<String>* slot, const uint8_t* p, size_t n) {
    auto s = textAt(p, n);
    // Bytes that are no UTF-8 end here too, with the same code as a failed allocation, and the
    // slot keeps its old text.
    if (!s) return kCorvex80211ErrNoMemory;
    appendText(slot, s->value());
    return 0;
}

// The driver fills two things in one get: the 208-byte record (a 16-byte header and 12 descriptors
// of 16 bytes) and, through the addresses in those descriptors, the pattern bytes in our separate
// store. The store has to stay alive until the patterns have been copied out below.
int32_t wakeOnWireless(CorvexSession* session, Dictionary* container) {
    constexpr size_t kSlots = 12;
    constexpr size_t kPatternSize = 1500;
    uint8_t record[208] = {};
    // 12 * 1500 = 18000 bytes, zeroed by the trailing parentheses, so bytes the driver leaves
    // alone read as zero. The nothrow form turns a failed allocation into a result code.
    std::unique_ptr<uint8_t[]> store(new (std::nothrow) uint8_t[kSlots * kPatternSize]());
    if (!store) return kCorvex80211ErrNoMemory;
    put32(record, 0, 1);
    // Going out, this word tells how many slots we offer; coming back, it is read as the number of
    // patterns.
    put32(record, 12, kSlots);
    for (size_t i = 0; i < kSlots; ++i) {
        const size_t b = 16 + 16 * i;
        // The length word works the same way: capacity out, pattern length back.
        put32(record, b, kPatternSize);
        // The address takes the second half of the 16-byte descriptor. Slot 2, for example, is
        // described at record offset 48, with its address at 56 pointing 3000 bytes into the
        // store.
        put64(record, b + 8, reinterpret_cast<uintptr_t>(store.get() + i * kPatternSize));
    }
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_WOW_PARAMETERS, record, sizeof record, nullptr); rc) return rc;
    auto d = Dictionary::make();
    auto conditions = Array::make();
    const uint32_t wake = u32(record, 4);
    // Only the six lowest bits are reported. A mask of 0x05 gives the conditions 0 and 2; higher
    // bits are ignored.
    for (uint32_t n = 0; n < 6; ++n)
        if ((wake >> n) & 1) conditions->append(prim::num(static_cast<int32_t>(n)));
    d->set("WOW_WAKE_CONDITIONS", conditions);
    // A loss time of 0 sets no key, so a reader must take a missing key as "none given".
    if (uint32_t loss = u32(record, 8); loss != 0) d->set("WOW_BEACON_LOSS_TIME", static_cast<int32_t>(loss));
    auto patterns = Array::make();
    const uint32_t count = std::min<uint32_t>(u32(record, 12), kSlots);
    for (uint32_t i = 0; i < count; ++i) {
        // A length beyond the slot drops that pattern instead of cutting it, so the array can hold
        // fewer entries than the driver's count.
        const uint32_t length = u32(record, 16 + 16 * i);
        // The pattern bytes are read from our own slot, whatever address
        // the driver wrote back.
        if (length <= kPatternSize) patterns->append(dataOf(store.get() + i * kPatternSize, length));
    }
    d->set("WOW_PATTERNS", patterns);
    mergeInto(container, *d);
    return 0;
}

// The container is both input and output: it must hold `STA_MAC` on entry and gains `STA_IE_LIST`.
// An absent or unreadable address is refused before the driver is asked.
int32_t stationElements(CorvexSession* session, Dictionary* container) {
    auto mac = container->getString("STA_MAC");
    uint8_t address[6];
    if (!mac || !_parseAddress(*mac, address)) return kCorvex80211ErrParameter;
    uint8_t record[24] = {};
    uint8_t elements[1024] = {};
    put32(record, 0, 1);
    std::memcpy(record + 4, address, 6);
    // The capacity goes out in this word and the used length comes back in it, which is why it is
    // read again after the get.
    put32(record, 12, sizeof elements);
    put64(record, 16, reinterpret_cast<uintptr_t>(elements));
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_STA_IE_LIST, record, sizeof record, nullptr); rc) return rc;
    // The length is cut to our buffer, so a larger number from the driver cannot carry the copy
    // past the 1024 bytes.
    const uint32_t length = std::min<uint32_t>(u32(record, 12), sizeof elements);
    container->set("STA_IE_LIST", dataOf(elements, length));
    return 0;
}

// One 2048-byte buffer serves both directions: the bytes given under `CUSTOM_IE_DATA` go out at
// its start and the driver's answer comes back in it. Afterwards the same key in the container
// holds the answer, so the caller's input bytes are replaced.
int32_t customElement(CorvexSession* session, Dictionary* container) {
    constexpr uint32_t kBufferSize = 2048;
    auto given = container->getData("CUSTOM_IE_DATA");
    // Checked before the copy below, which would otherwise run past the buffer. Exactly 2048 bytes
    // are still accepted.
    if (!given || given->size() > kBufferSize) return kCorvex80211ErrParameter;
    std::vector<uint8_t> buffer(kBufferSize, 0);
    std::memcpy(buffer.data(), given->bytes().data(), given->size());
    uint8_t record[32] = {};
    put32(record, 0, 1);
    put32(record, 4, static_cast<uint32_t>(container->getInt("CUSTOM_IE_FRAME_TYPE").value_or(0)));
    // The length of the given bytes goes out at 12, separately from the buffer's capacity at 16.
    // After the get, offset 12 is reported as `CUSTOM_IE_SIG_LEN` and offset 16 limits the data.
    put32(record, 12, static_cast<uint32_t>(given->size()));
    put32(record, 16, kBufferSize);
    put64(record, 24, reinterpret_cast<uintptr_t>(buffer.data()));
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_CUSTOM_IE, record, sizeof record, nullptr); rc) return rc;
    const uint32_t length = std::min(u32(record, 16), kBufferSize);
    container->set("CUSTOM_IE_FRAME_TYPE", n32(record, 4));
    container->set("CUSTOM_IE_SIG_LEN", n32(record, 12));
    container->set("CUSTOM_IE_DATA", dataOf(buffer.data(), length));
    return 0;
}

// The driver returns two blocks of the same layout back to back. One table of offsets decodes
// both, with the key prefix telling them apart.
int32_t powerStatistics(CorvexSession* session, Dictionary* container) {
    static constexpr Field32 kFields[] = {
        {"TIME_STAMP", 0}, {"ASSOCIATED_SLEEP_DURATION", 4}, {"UNASSOCIATED_SLEEP_DURATION", 8},
        {"FRTS_TIME", 32}, {"FRTS_CNT", 36}, {"TX_DURATION", 48}, {"RX_DURATION", 52},
        {"USER_SCAN_COUNT", 56}, {"USER_SCAN_DURATION", 60}, {"ASSOC_SCAN_COUNT", 64},
        {"ASSOC_SCAN_DURATION", 68}, {"ROAM_SCAN_COUNT", 72}, {"ROAM_SCAN_DURATION", 76},
        {"PNO_SCAN_BSSID_COUNT", 80}, {"PNO_SCAN_BSSID_DURATION", 84}, {"PNO_SCAN_SSID_COUNT", 88},
        {"PNO_SCAN_SSID_DURATION", 92}, {"OTHER_SCAN_COUNT", 96}, {"OTHER_SCAN_DURATION", 100},
        {"HSIC_SUSPEND_COUNT", 104}, {"HSIC_RESUME_COUNT", 108}, {"HSIC_DISCONNECT_COUNT", 112},
        {"HSIC_RECONNECT_COUNT", 116}, {"HSIC_ACTIVE_DURATION", 120}, {"HSIC_SUSPEND_DURATION", 124},
        {"HSIC_DISCONNECT_DURATION", 128}, {"PAIRLANE_TX_DUR", 132}, {"PAIRLANE_RX_DUR", 136},
        {"PAIRLANE_AW_DUR", 140}, {"PAIRLANE_PSCANS_DUR", 144}, {"PCIE_D3_SUSPEND_CT ", 148},
        {"PCIE_D0_RESUME_CT", 152}, {"PCIE_PERST_ASSRT_CT", 156}, {"PCIE_PERST_DEASSRT_CT ", 160},
        {"PCIE_ACTIVE_DUR", 164}, {"PCIE_D3_SUSPEND_DUR ", 168}, {"PCIE_PERST_DUR", 172},
        {"PCIE_L0_CT", 176}, {"PCIE_L0_DUR", 180}, {"PCIE_L1_CT", 184}, {"PCIE_L1_DUR", 188},
        {"PCIE_L1_1_CT", 192}, {"PCIE_L1_1_DUR", 196}, {"PCIE_L1_2_CT", 200}, {"PCIE_L1_2_DUR", 204},
        {"PCIE_L2_CT", 208}, {"PCIE_L2_DUR", 212}, {"PCIE_DEEPSLEEP_CT", 216}, {"PCIE_DEEPSLEEP_DUR", 220},
        {"PCIE_LTR_ACTIVE_CT", 224}, {"PCIE_LTR_ACTIVE_DUR", 228}, {"PCIE_LTR_SLEEP_CT", 232},
        {"PCIE_LTR_SLEEP_DUR", 236}, {"SDIO_ACTIVE_DUR", 240}, {"SDIO_DATA_INTR_CNT", 244},
        {"SDIO_MB_INTR_CNT", 248}, {"SDIO_ERROR_INTR_CNT", 252}, {"SDIO_WAKEHOST_CNT", 256},
        {"SDIO_DS_WAKE_ON_CNT", 260}, {"SDIO_DS_WAKE_ON_DUR", 264}, {"SDIO_DS_WAKE_OFF_CNT", 268},
        {"SDIO_DS_WAKE_OFF_DUR", 272}, {"SDIO_DS_D0_CNT", 276}, {"SDIO_DS_D0_DUR", 280},
        {"SDIO_DS_D3_CNT", 284}, {"SDIO_DS_D3_DUR", 288}, {"SDIO_DS_DW_ASSRT_CNT", 292},
        {"SDIO_DS_DW_DASSRT_CNT", 296}, {"SDIO_DS_TX_DSREQ_CNT", 300}, {"SDIO_DS_TX_DSEXIT_CNT", 304},
        {"SDIO_DS_TX_D3ACK_CNT", 308}, {"SDIO_DS_TX_D3EXIT_CNT", 312}, {"SDIO_DS_RX_DSACK_CNT", 316},
        {"SDIO_DS_RX_DSNACK_CNT", 320}, {"SDIO_DS_RX_D3INFORM_CNT", 324},
        {"MIMO_PS_TOTAL_IDLE_TIME_MIMO", 328}, {"MIMO_PS_TOTAL_IDLE_TIME_SISO", 332},
        {"MIMO_PS_TOTAL_RX_TIME_SISO", 336}, {"MIMO_PS_TOTAL_RX_TIME_MIMO", 340},
        {"MIMO_PS_TOTAL_TX_TIME_1CHAIN", 344}, {"MIMO_PS_TOTAL_TX_TIME_2CHAIN", 348},
        {"MIMO_PS_TOTAL_TX_TIME_3CHAIN", 352}, {"OCL_TOTAL_IDLE_TIME", 356}, {"OCL_TOTAL_RX_TIME", 360},
        {"EBT_BCN_SCHEDULED", 364}, {"EBT_BCN_RXED", 368}, {"EBT_BCN_EARLY_TERMINATED", 372},
        {"EBT_BCN_MISSED", 376}, {"OPS_PARTIAL_DURATION", 380}, {"OPS_FULL_DURATION", 384},
        {"PSBW_ENABLED_DURATION", 392},
    };
    // The last table entry is at 392 and is four bytes wide, so a block ends at 396. Adding a
    // field beyond that means changing this size, which also moves the start of the second block.
    constexpr size_t kBlock = 396;
    std::vector<uint8_t> record(2 * kBlock, 0);
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_POWER_STATS, record.data(), 2 * kBlock, nullptr); rc)
        return rc;
    for (const char* prefix : {"INSTANT_", "CACHED_"}) {
        // The prefix's first letter picks the block: `INSTANT_TIME_STAMP` is read at record offset
        // 0 and `CACHED_TIME_STAMP` at 396.
        const uint8_t* block = record.data() + (prefix[0] == 'I' ? 0 : kBlock);
        for (const auto& f : kFields) container->set(std::string(prefix) + f.key, n32(block, f.offset));
        // The word at 388 holds two 16-bit fields, so these two cannot go through the table of
        // 32-bit fields.
        container->set(std::string(prefix) + "SLICE_INDEX", n16(block, 388));
        container->set(std::string(prefix) + "BAND_TYPE", n16(block, 390));
    }
    return 0;
}

// The profile index is taken from the container, must be 0 to 3, and is replaced by the one the
// driver reports. In the 44-byte record, 14 mode bytes run from 5 to 18 and up to five chain
// blocks of five bytes follow from 19.
int32_t coexistenceProfile(CorvexSession* session, Dictionary* container) {
    auto index = container->getInt("UCM_PROFILE_INDEX");
    if (!index || *index < 0 || *index > 3) return kCorvex80211ErrParameter;
    uint8_t record[44] = {};
    record[0] = 1; // 16-bit version
    record[4] = static_cast<uint8_t>(*index);
    // A failed get passes the platform error number through unmapped.
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_COEX_PROFILE, record, sizeof record, nullptr, 0, true); rc)
        return rc;
    // The order of the names is the record layout: name i is read from byte 5 + i. Inserting or
    // reordering a name shifts the meaning of those after it.
    static constexpr const char* kModes[] = {
        "UCM_MODE_STRONG_WL_BT",           "UCM_MODE_WEAK_WL",
        "UCM_MODE_WEAK_BT",                "UCM_MODE_WEAK_WL_BT",
        "UCM_MODE_WL_HI_LO_RSSI_THRESH",   "UCM_MODE_WL_LO_HI_RSSI_THRESH",
        "UCM_MODE_BT_HI_LO_RSSI_THRESH",   "UCM_MODE_BT_LO_HI_RSSI_THRESH",
        "UCM_DESENSE_WL_HI_LO_RSSI_THRESH", "UCM_DESENSE_WL_LO_HI_RSSI_THRESH",
        "UCM_ACK_PWR_WL_HI_LO_RSSI_THRESH", "UCM_ACK_PWR_WL_LO_HI_RSSI_THRESH",
        "UCM_TX_PWR_WL_HI_LO_RSSI_THRESH", "UCM_TX_PWR_WL_LO_HI_RSSI_THRESH",
    };
    auto d = Dictionary::make();
    d->set("UCM_VERSION", n16(record, 0));
    d->set("UCM_PROFILE_INDEX", n8(record, 4));
    for (size_t i = 0; i < std::size(kModes); ++i) d->set(kModes[i], n8(record, 5 + i));
    // Five chains fill the record exactly (19 + 5 * 5 = 44), so a larger count is cut to five.
    const uint8_t count = std::min<uint8_t>(record[3], 5);
    // With no chains the key is left out, not set to an empty array.
    if (count != 0) {
        auto chains = Array::make();
        for (size_t i = 0; i < count; ++i) {
            const size_t b = 19 + 5 * i;
            chains->append(prim::dict({{"UCM_DESENSE_LEVEL", n8(record, b)},
                                       {"UCM_ACK_PWR_STRONG_RSSI", n8(record, b + 1)},
                                       {"UCM_ACK_PWR_WEAK_RSSI", n8(record, b + 2)},
                                       {"UCM_TX_PWR_STRONG_RSSI", n8(record, b + 3)},
                                       {"UCM_TX_PWR_WEAK_RSSI", n8(record, b + 4)}}));
        }
        d->set("UCM_CHAIN_ATTR", chains);
    }
    mergeInto(container, *d);
    return 0;
}

// The trap type travels in the request's value word, not in the record. The answer has a 16-byte
// header and up to 512 bytes of tagged values, and the container is changed only once the whole
// list has been read.
int32_t trapInformation(CorvexSession* session, Dictionary* container) {
    auto type = container->getInt("CORVEX80211KEY_QRM_TRAP_TYPE");
    if (!type) return kCorvex80211ErrParameter;
    std::vector<uint8_t> record(528, 0);
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_TRAP_INFO, record.data(), 528, nullptr,
                               static_cast<uint32_t>(*type));
        rc)
        return rc;
    const uint8_t* r = record.data();
    auto d = Dictionary::make();
    d->set("TRAP_SEQUENECE_NUM", n32(r, 8));
    const size_t length = u16(r, 14);
    // A length beyond the payload area is refused, not clamped: cutting a tagged list could split
    // an item and give wrong values.
    if (length > 512) return kCorvex80211ErrParameter;
    if (length >= 2) {
        const uint8_t* tagged = r + 16;
        size_t at = 0;
        // `at` never passes `length`, because the check below proves that an item fits before it
        // is stepped over, so the subtraction cannot wrap. A single byte left at the end is
        // ignored.
        while (length - at >= 2) {
            const uint8_t tag = tagged[at];
            const size_t n = tagged[at + 1];
            // An item has to fit in what remains after its two header bytes and hold whole 32-bit
            // words. One bad item refuses the whole answer, and the items already read are
            // discarded with `d`.
            if (n > length - at - 2 || n % 4 != 0) return kCorvex80211ErrParameter;
            auto values = Array::make();
            // An item with tag 3 and length 8 gives key 3 with two numbers, and the walk moves on
            // by 10 bytes.
            for (size_t k = 0; k < n / 4; ++k) values->append(n32(tagged, at + 2 + 4 * k));
            // The key is a number, not text, and is signed: tag 0x80 is filed under -128. When a
            // tag repeats, the later item replaces the earlier one.
            d->set(prim::num(static_cast<int8_t>(tag)), values);
            at += 2 + n;
        }
    }
    mergeInto(container, *d);
    return 0;
}

// Raw records copied into the caller's buffer.
int32_t rawRecord(CorvexSession* session, uint32_t request, void* buffer, size_t size) {
    // The cases must match the sizes in rawSize, through which _decodeGetAnswer decides whether a
    // request comes here at all. The decoders for 203, 223 and 248 reach the driver on their own
    // paths.
    switch (request) {
    case 162:
    case 164:
    case 203:
    case 223:
    case 248: {
        // The first word is cleared so that leftovers in the caller's buffer do not go out as
        // input. Request 162 is left out, so its first word goes to the driver as the caller set
        // it.
        if (request != 162) std::memset(buffer, 0, 4);
        int32_t rc = getRecord(session, request, buffer, static_cast<uint32_t>(size), nullptr);
        // Reading the statistics is therefore not repeatable: after a successful get the next one
        // starts counting anew. This holds for the raw form and for pairlaneStatistics, since both
        // come through here.
        if (rc == 0 && request == CORVEX80211_IOC_PAIRLANE_STATISTICS) {
            // Sending the statistics back resets the driver's counters.
            Corvex80211Request r;
            // The result of this set is dropped on purpose: the caller already has valid numbers,
            // and a failed reset must not turn them into an error.
            _prepareRequest(session, &r, request);
            _attachRequestData(&r, buffer, static_cast<uint32_t>(size));
            (void)_sendSet(session, &r);
        }
        return rc;
    }
    case 267: {
        std::vector<uint8_t> record(1028, 0);
        int32_t rc = getRecord(session, request, record.data(), 1028, nullptr);
        if (rc == 0) std::memcpy(buffer, record.data(), 1024);
        return rc;
    }
    default:
        return kCorvex80211ErrUnsupported;
    }
}

// Exact buffer size for a raw request. 0 means "not a raw request" and sends _decodeGetAnswer on
// to the other decoders, so a new raw request needs an entry here as well as a case in rawRecord.
size_t rawSize(uint32_t request) {
    switch (request) {
    case 162: return 168;
    case 164: return 180;
    case 203: return 204816;
    case 223: return 2400;
    case 248: return 8192;
    case 267: return 1028;
    default: return 0;
    }
}

// A 32-bit answer at `offset` of a small record (117, 148, 205, 217, 249).
int32_t wordAnswer(CorvexSession* session, uint32_t request, void* buffer, size_t size) {
    // The defaults fit 205, 217 and 249: an 8-byte record with the answer in its second word. The
    // other two requests override both numbers.
    size_t length = 8, offset = 4;
    bool versioned = false;
    switch (request) {
    case 117: length = 12, offset = 8; break;
    case 148: length = 24, offset = 8; break;
    case 205:
    case 249: versioned = true; break;
    case 217: break;
    default: return kCorvex80211ErrUnsupported;
    }
    // The result is one 32-bit integer, so any other buffer size is refused before the driver is
    // asked.
    if (size != 4) return kCorvex80211ErrParameter;
    uint8_t record[24] = {};
    if (versioned) put32(record, 0, 1);
    if (int32_t rc = getRecord(session, request, record, static_cast<uint32_t>(length), nullptr); rc) return rc;
    int32_t value = static_cast<int32_t>(u32(record, offset));
    // Copied as bytes, so the caller's buffer needs no particular alignment.
    std::memcpy(buffer, &value, 4);
    return 0;
}

} // namespace

// --- Get answers ------------------------------------------------------------------

namespace {

// Records of 32-bit fields at fixed offsets.
int32_t decodeFieldRecord(CorvexSession* session, uint32_t request, Dictionary* dict) {
    // Maps a request to its record length, its version flag and its keys. The default stands for
    // the RSSI bounds, which works because decodeStructuredAnswer sends just the listed requests
    // here; a request added there without its own case would be decoded as bounds.
    switch (request) {
    case CORVEX80211_IOC_CHANNEL:
        // The words between the version and the first listed offset are passed over: here offset 4
        // is neither set nor reported.
        return fixedDictionary(session, request, dict, 16, true, {{"CHANNEL", 8}, {"CHANNEL_FLAGS", 12}});
    case CORVEX80211_IOC_PROTMODE:
        return fixedDictionary(session, request, dict, 12, false, {{"PROTMODE", 4}, {"PROTMODE_THRESHOLD", 8}});
    case CORVEX80211_IOC_TXPOWER:
        return fixedDictionary(session, request, dict, 12, false, {{"TX_POWER_UNIT", 4}, {"TX_POWER", 8}});
    case CORVEX80211_IOC_PHY_MODE:
        return fixedDictionary(session, request, dict, 12, false,
                               {{"PHYMODE_SUPPORTED", 4}, {"PHYMODE_ACTIVE", 8}});
    case CORVEX80211_IOC_STATS:
        return fixedDictionary(session, request, dict, 20, false,
                               {{"STATS_TX_FRAME_COUNT", 4},
                                {"STATS_TX_ERRORS", 8},
                                {"STATS_RX_FRAME_COUNT", 12},
                                {"STATS_RX_ERRORS", 16}});
    case CORVEX80211_IOC_RADIO_INFO:
        return fixedDictionary(session, request, dict, 8, true, {{"COUNT", 4}});
    case CORVEX80211_IOC_AMPDU:
        return fixedDictionary(session, request, dict, 12, true, {{"MAX_FACTOR", 4}, {"MAX_DENSITY", 8}});
    case CORVEX80211_IOC_ROAM_THRESH:
        return fixedDictionary(session, request, dict, 12, true,
                               {{"ROAM_THRESH_RSSI", 4}, {"ROAM_THRESH_RATE", 8}});
    case CORVEX80211_IOC_LINK_QUAL_EVENT_PARAMS:
        // The record is 20 bytes although the last key is at 12; the word at 16 is requested but
        // not reported.
        return fixedDictionary(session, request, dict, 20, true,
                               {{"LQ_RSSI_DIVISOR", 4}, {"LQ_TX_RATE_DIVISOR", 8}, {"LQ_EVENT_MIN_INTERVAL", 12}});
    default: // CORVEX80211_IOC_RSSI_BOUNDS
        return fixedDictionary(session, request, dict, 16, true,
                               {{"RSSI_MIN", 4}, {"RSSI_MAX", 8}, {"RSSI_THRESHOLD", 12}});
    }
}

// Answers that are bytes or text: SSID, BSSID, the large block, driver
// names, country code, the Pairlane address.
int32_t decodeBytesOrText(CorvexSession* session, uint32_t request, void* container, size_t size) {
    // The same pointer seen as two types. Which one is real depends on the request: SSID and the
    // large block use the data slot, the others the text slot. Neither may be touched before the
    // switch has settled it.
    auto* data = static_cast<Ref<Data>*>(container);
    auto* text = static_cast<Ref<String>*>(container);
    switch (request) {
    case CORVEX80211_IOC_SSID: {
        uint8_t record[32] = {};
        uint32_t length = 0;
        if (int32_t rc = getRecord(session, request, record, sizeof record, &length); rc) return rc;
        // Uses the length the driver filled, not the record size, so a 7-byte SSID appends 7 bytes
        // and no padding.
        appendData(data, record, length);
        return 0;
    }
    case CORVEX80211_IOC_BSSID: {
        uint8_t record[6] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        // Size 6 means a plain six-byte buffer that takes the raw address; otherwise the container
        // is a text slot and gets the printed form. The record is fetched first, so a failed get
        // leaves either kind alone.
        if (size == 6) {
            std::memcpy(container, record, 6);
            return 0;
        }
        appendText(text, _addressText(record));
        return 0;
    }
    case CORVEX80211_IOC_LARGE_BLOCK: {
        // Kept on the heap because of its 32 KB; only the part the driver filled is appended.
        std::vector<uint8_t> record(32768, 0);
        uint32_t length = 0;
        if (int32_t rc = getRecord(session, request, record.data(), 32768, &length); rc) return rc;
        appendData(data, record.data(), length);
        return 0;
    }
    case 43:
    case 44: {
        uint8_t record[256] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        // The driver's length is not used here: the text ends at its first NUL, or after 256 bytes
        // when there is none.
        return appendTextAnswer(text, record, sizeof record);
    }
    case CORVEX80211_IOC_COUNTRY_CODE: {
        uint8_t record[3] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        return appendTextAnswer(text, record, sizeof record);
    }
    default: { // CORVEX80211_IOC_PAIRLANE_ADDRESS
        uint8_t record[16] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        appendText(text, addressAt(record, 4));
        return 0;
    }
    }
}

// Bit sets and flag bytes: card capabilities, MCS indexes, block ack,
// vendor debug flags.
int32_t decodeBitsAndFlags(CorvexSession* session, uint32_t request, void* container) {
    // As with the data and text slots, one pointer has two readings: the first two requests take
    // an array, the other two a dictionary.
    auto* dict = static_cast<Dictionary*>(container);
    auto* array = static_cast<Array*>(container);
    switch (request) {
    case CORVEX80211_IOC_CARD_CAPABILITIES: {
        uint8_t record[10] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        // Bits 0 to 73 are reported; the last six bits of the tenth byte are not looked at.
        appendSetBits(record, 74, array);
        return 0;
    }
    case CORVEX80211_IOC_MCS_INDEX_SET: {
        uint8_t record[16] = {};
        put32(record, 0, 1);
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        // The bit field starts after the version word and yields index numbers from 0 to 76, so
        // the container receives the supported indexes themselves and not a mask.
        appendSetBits(record + 4, 77, array);
        return 0;
    }
    case CORVEX80211_IOC_BLOCK_ACK: {
        uint8_t record[8] = {};
        put32(record, 0, 1);
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        // Here a cleared flag is stored as false, so all four keys exist after a successful get.
        dict->set("BA", record[4] != 0);
        dict->set("IMMEDIATE_BA", record[5] != 0);
        dict->set("CCBA", record[6] != 0);
        dict->set("IMPLICIT_BA", record[7] != 0);
        return 0;
    }
    default: { // CORVEX80211_IOC_VENDOR_DBG_FLAGS
        uint8_t record[1] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        // A flag that is off sets no key, unlike the block ack answer: a byte of 2 gives just
        // `V_DBG_FLAG_CONNECTION`.
        if (record[0] & 1) dict->set("V_DBG_FLAG_ASSOC", true);
        if (record[0] & 2) dict->set("V_DBG_FLAG_CONNECTION", true);
        return 0;
    }
    }
}

// Link records of mixed fields: authentication, deauthentication, the
// last received frame, PHY sub-mode, BT coexistence chains.
int32_t decodeLinkRecord(CorvexSession* session, uint32_t request, Dictionary* dict) {
    switch (request) {
    case CORVEX80211_IOC_AUTH_TYPE: {
        uint8_t record[12] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        dict->set("AUTH_LOWER", n32(record, 4));
        // An upper type of 0 is left out, so readers must allow for the missing key.
        if (u32(record, 8) != 0) dict->set("AUTH_UPPER", n32(record, 8));
        return 0;
    }
    case CORVEX80211_IOC_DEAUTH: {
        uint8_t record[16] = {};
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        dict->set("DEAUTH_REASON", n32(record, 4));
        dict->set("DEAUTH_EA", addressAt(record, 8));
        return 0;
    }
    case CORVEX80211_IOC_LAST_RX_PKT_DATA: {
        uint8_t record[24] = {};
        put32(record, 0, 1);
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        dict->set("LAST_RX_RATE", n32(record, 4));
        dict->set("LAST_RX_RSSI", n32(record, 8));
        dict->set("LAST_RX_NUM_STREAMS", n32(record, 12));
        dict->set("LAST_RX_SA", addressAt(record, 16));
        return 0;
    }
    case CORVEX80211_IOC_PHY_SUB_MODE: {
        // The container supplies `MODE` as input and receives the sub-mode and flags next to it.
        // Without `MODE` the driver is not asked.
        auto mode = dict->getInt("MODE");
        if (!mode) return kCorvex80211ErrParameter;
        uint8_t record[16] = {};
        put32(record, 0, 1);
        put32(record, 4, static_cast<uint32_t>(*mode));
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        dict->set("SUBMODE", n32(record, 8));
        dict->set("FLAGS", n32(record, 12));
        return 0;
    }
    default: { // CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE
        uint8_t record[8] = {};
        put32(record, 0, 1);
        // The last argument asks for the unmapped error, so a failure here gives the platform's
        // number and not a library code, as in coexistenceProfile.
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr, 0, true); rc) return rc;
        dict->set("BTCOEX_2G_CHAIN_DISABLE", n8(record, 4));
        dict->set("BTCOEX_2G_CHAIN_DISABLE_REASSOC", n8(record, 5));
        return 0;
    }
    }
}

// Pairlane master and election records.
int32_t decodePairlaneRecord(CorvexSession* session, uint32_t request, Dictionary* dict) {
    // Two requests share this function: the master record is 20 bytes with an address at 8, the
    // election record 56 bytes. Anything that is not the first is decoded as the second, so the
    // caller has to filter.
    if (request == CORVEX80211_IOC_PAIRLANE_MASTER) {
        uint8_t record[20] = {};
        put32(record, 0, 1);
        if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
        dict->set("STATION_PAIRLANE_PAIRLANE_MASTER", addressAt(record, 8));
        return 0;
    }
    // CORVEX80211_IOC_PAIRLANE_ELECTION
    uint8_t record[56] = {};
    put32(record, 0, 1);
    if (int32_t rc = getRecord(session, request, record, sizeof record, nullptr); rc) return rc;
    // The distance is a single byte at 20 while the metric is a full word at 32, hence the two
    // helpers.
    dict->set("STATION_PAIRLANE_DISTANCE_TOP", n8(record, 20));
    dict->set("STATION_PAIRLANE_ELECTION_METRIC", n32(record, 32));
    return 0;
}

// Answers parsed into a dictionary of their own and merged: the vendor
// element, the current network, the power statistics.
int32_t decodeMergedAnswer(CorvexSession* session, uint32_t request, Dictionary* dict) {
    switch (request) {
    case CORVEX80211_IOC_CORVEX_IE: {
        uint8_t record[1024] = {};
        uint32_t length = 0;
        if (int32_t rc = getRecord(session, request, record, sizeof record, &length); rc) return rc;
        auto d = Dictionary::make();
        // The parser gets just the bytes the driver filled, so the zeroed rest of the buffer is
        // not taken for elements. A parse error returns before the merge.
        if (int32_t rc = _parseInformationElements(record, length, d.get()); rc) return rc;
        mergeInto(dict, *d);
        return 0;
    }
    case CORVEX80211_IOC_CURRENT_NETWORK: {
        // The record carries the capacity and address of the element buffer out to the driver; the
        // used length comes back in the same field that held the capacity.
        Corvex80211ScanResultRecord record{};
        uint8_t elements[kCorvex80211ElementBufferSize] = {};
        record.elementsLength = sizeof elements;
        record.elements = reinterpret_cast<uintptr_t>(elements);
        if (int32_t rc = getRecord(session, request, &record, sizeof record, nullptr); rc) return rc;
        // Elements are read from our own buffer, whatever address the
        // driver wrote back into the record.
        const size_t length = std::min<size_t>(record.elementsLength, sizeof elements);
        // With no result array and `dict` as the target, nothing is merged or looked up: the keys
        // are set directly in the caller's dictionary. The false flags leave security decoding on
        // and `SCAN_DIRECTED` unset. `HT_CAPS_IE` and `VHT_CAPS_IE` are kept, since only a call
        // with a result array removes them.
        return _addScanResultWithElements(session, &record, elements, length, nullptr, dict, false, false, false,
                                          false);
    }
    default: { // CORVEX80211_IOC_POWER_STATS
        auto d = Dictionary::make();
        if (int32_t rc = powerStatistics(session, d.get()); rc) return rc;
        mergeInto(dict, *d);
        return 0;
    }
    }
}

// The structured answers, by request.
int32_t decodeStructuredAnswer(CorvexSession* session, uint32_t request, void* container, size_t size) {
    // The request number alone tells what `container` points at, and the casts are not checked. A
    // caller passing an array where the request needs a dictionary would have its memory read as
    // the wrong type.
    auto* dict = static_cast<Dictionary*>(container);
    auto* array = static_cast<Array*>(container);
    switch (request) {
    case CORVEX80211_IOC_CHANNEL:
    case CORVEX80211_IOC_PROTMODE:
    case CORVEX80211_IOC_TXPOWER:
    case CORVEX80211_IOC_PHY_MODE:
    case CORVEX80211_IOC_STATS:
    case CORVEX80211_IOC_RADIO_INFO:
    case CORVEX80211_IOC_AMPDU:
    case CORVEX80211_IOC_ROAM_THRESH:
    case CORVEX80211_IOC_LINK_QUAL_EVENT_PARAMS:
    case CORVEX80211_IOC_RSSI_BOUNDS: return decodeFieldRecord(session, request, dict);
    case CORVEX80211_IOC_SSID:
    case CORVEX80211_IOC_BSSID:
    case CORVEX80211_IOC_LARGE_BLOCK:
    case 43:
    case 44:
    case CORVEX80211_IOC_COUNTRY_CODE:
    case CORVEX80211_IOC_PAIRLANE_ADDRESS: return decodeBytesOrText(session, request, container, size);
    case CORVEX80211_IOC_CARD_CAPABILITIES:
    case CORVEX80211_IOC_MCS_INDEX_SET:
    case CORVEX80211_IOC_BLOCK_ACK:
    case CORVEX80211_IOC_VENDOR_DBG_FLAGS: return decodeBitsAndFlags(session, request, container);
    case CORVEX80211_IOC_AUTH_TYPE:
    case CORVEX80211_IOC_DEAUTH:
    case CORVEX80211_IOC_LAST_RX_PKT_DATA:
    case CORVEX80211_IOC_PHY_SUB_MODE:
    case CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE: return decodeLinkRecord(session, request, dict);
    case CORVEX80211_IOC_PAIRLANE_MASTER:
    case CORVEX80211_IOC_PAIRLANE_ELECTION: return decodePairlaneRecord(session, request, dict);
    case CORVEX80211_IOC_CORVEX_IE:
    case CORVEX80211_IOC_CURRENT_NETWORK:
    case CORVEX80211_IOC_POWER_STATS: return decodeMergedAnswer(session, request, dict);
    case CORVEX80211_IOC_RSSI:
    case CORVEX80211_IOC_NOISE: return rssiOrNoise(session, request, dict);
    // The power request shares the counted-list layout, one value per chain, so it gives an array
    // and not a single number.
    case CORVEX80211_IOC_POWER:
    case 37:
    case 38:
    case 39: return numberList(session, request, array);
    case CORVEX80211_IOC_SUPPORTED_CHANNELS:
    case CORVEX80211_IOC_HW_SUPPORTED_CHANNELS: return supportedChannels(session, request, array);
    case CORVEX80211_IOC_RATE_SET: return rateSet(session, array);
    case CORVEX80211_IOC_STATION_LIST: return stationList(session, array);
    case CORVEX80211_IOC_WOW_PARAMETERS: return wakeOnWireless(session, dict);
    case CORVEX80211_IOC_STA_IE_LIST: return stationElements(session, dict);
    case CORVEX80211_IOC_PMKSA_CACHE: return pmkCache(session, array);
    case CORVEX80211_IOC_CUSTOM_IE: return customElement(session, dict);
    case CORVEX80211_IOC_COEX_PROFILE: return coexistenceProfile(session, dict);
    case CORVEX80211_IOC_TRAP_INFO: return trapInformation(session, dict);
    default: return kCorvex80211ErrUnsupported;
    }
}

} // namespace

// Entry point for gets into a caller's container. A request is tried as a raw record first, then
// as a single word, then as a structured answer; each group reads `container` in its own way, so a
// request number belongs in one group only.
int32_t _decodeGetAnswer(CorvexSession* session, uint32_t request, void* container, size_t size) {
    if (!_sessionIsBound(session) || !container) return kCorvex80211ErrParameter;
    if (request == 0xFFFFFFFFu) return kCorvex80211ErrUnknown;
    // A raw record needs its exact size, not just enough room: rawRecord passes this size to the
    // driver and fills the buffer on that basis.
    if (size_t needed = rawSize(request); needed != 0) {
        if (size != needed) return kCorvex80211ErrParameter;
        return rawRecord(session, request, container, size);
    }
    switch (request) {
    case 117:
    case 148:
    case 205:
    case 217:
    case 249:
        return wordAnswer(session, request, container, size);
    default:
        return decodeStructuredAnswer(session, request, container, size);
    }
}

// --- Values decoded by the generic get itself (203, 223, 248) -----------------------

namespace {

// Turns the station record into an array of dictionaries. Station i is read at 2048 * i, and the
// field offsets are measured from there; for station 0 that is the start of the record, so the
// offsets already step over the count at 4.
int32_t pairlaneStations(CorvexSession* session, Value** value) {
    constexpr size_t kRecord = 204816;
    constexpr size_t kStation = 2048;
    // Record layout bounds: at most 100 stations, service names inside their
    // station's 2048 bytes.
    constexpr uint32_t kMaxStations = 100;
    constexpr size_t kServicesAt = 1413, kServiceName = 64;
    // (2048 - 1413) / 64 = 9 whole names. The ninth ends at 1989, so no name reaches into the next
    // station's bytes.
    constexpr size_t kMaxServices = (kStation - kServicesAt) / kServiceName;
    std::vector<uint8_t> record;
    // About 200 KB in one piece is the large allocation here, so its failure is turned into a
    // result code instead of an exception.
    try {
        record.assign(kRecord, 0);
    } catch (const std::bad_alloc&) {
        return kCorvex80211ErrNoMemory;
    }
    if (int32_t rc = getRecord(session, CORVEX80211_IOC_PAIRLANE_STATIONS, record.data(), kRecord, nullptr); rc)
        return rc;
    uint8_t* r = record.data();
    auto stations = Array::make();
    // 100 stations of 2048 bytes take 204800 of the 204816 bytes, so a larger count from the
    // driver would lead past the record.
    const uint32_t count = std::min(u32(r, 4), kMaxStations);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t b = kStation * i;
        // The name field covers bytes 8 to 39. Ending it here by force leaves at most 31 bytes of
        // name even when the driver filled the field completely.
        r[b + 39] = 0;
        auto s = Dictionary::make();
        if (auto name = textAt(r + b + 8, 32)) s->set("STATION_HOSTNAME", name);
        // The three addresses are stored here as six raw bytes, while stationList gives printed
        // text under the same `STATION_MAC` key. Code that reads both must expect both types.
        s->set("STATION_MAC", dataOf(r + b + 40, 6));
        s->set("STATION_PAIRLANE_PAIRLANE_MASTER", dataOf(r + b + 46, 6));
        s->set("STATION_PAIRLANE_TOP_MASTER", dataOf(r + b + 52, 6));
        s->set("STATION_PAIRLANE_ELECTION_METRIC", n64(r, b + 88));
        s->set("STATION_PAIRLANE_DISTANCE_TOP", n8(r, b + 96));
        s->set("STATION_RSSI", n64(r, b + 100));
        s->set("STATION_PAIRLANE_PLATFORM", n8(r, b + 505));
        s->set("STATION_PAIRLANE_VERSION", n8(r, b + 506));
        // The count is a single byte at 1412, right before the names, so it could claim up to 255;
        // it is cut to the nine that fit.
        const size_t services = std::min<size_t>(r[b + 1412], kMaxServices);
        if (services != 0) {
            auto names = Array::make();
            // A name that is no UTF-8 is left out and the others are kept, so the list may be
            // shorter than the count.
            for (size_t k = 0; k < services; ++k)
                if (auto n = textAt(r + b + kServicesAt + kServiceName * k, kServiceName)) names->append(n);
            s->set("STATION_PAIRLANE_SERVICES", names);
        }
        stations->append(s);
    }
    *value = stations.detach();
    return 0;
}

// A bin is 24 bytes: start, end and value as 64-bit numbers. The callers step by 24.
Ref<Dictionary> histogramBin(const uint8_t* r, size_t o) {
    return prim::dict({{"PAIRLANE_STATS_HISTOGRAM_BIN_START", n64(r, o)},
                       {"PAIRLANE_STATS_HISTOGRAM_BIN_END", n64(r, o + 8)},
                       {"PAIRLANE_STATS_HISTOGRAM_BIN_VALUE", n64(r, o + 16)}});
}

// Fetches through rawRecord, so a successful call also resets the driver's counters. The numbers
// decoded here are then the only copy of that period. The decoding consists of a table of single
// fields followed by the repeated groups between them.
int32_t pairlaneStatistics(CorvexSession* session, Value** value) {
    std::vector<uint8_t> record(2400, 0);
    if (int32_t rc = rawRecord(session, CORVEX80211_IOC_PAIRLANE_STATISTICS, record.data(), 2400); rc) return rc;
    const uint8_t* r = record.data();
    auto d = Dictionary::make();
    struct Field {
        const char* key;
        size_t offset;
        // Field width in bytes; it selects the reader in the loop below, where anything other than
        // 1, 2 or 4 is read as eight bytes.
        int width;
    };
    static constexpr Field kFields[] = {
        {"PAIRLANE_STATS_FLAGS", 4, 4},
        {"PAIRLANE_STATS_RXBYTES", 8, 4},
        {"PAIRLANE_STATS_TXBYTES", 12, 4},
        {"PAIRLANE_STATS_PACKET_FAILURES", 16, 4},
        {"PAIRLANE_STATS_SELF_INFRA_CHANNEL", 20, 1},
        {"PAIRLANE_STATS_PEER_INFRA_CHANNEL", 21, 1},
        {"PAIRLANE_STATS_NUM_PEERS", 22, 1},
        {"PAIRLANE_STATS_NUM_CACHED_PEERS", 23, 1},
        {"PAIRLANE_STATS_NUM_CACHED_PEERS_2GHZ", 24, 1},
        {"PAIRLANE_STATS_NUM_CACHED_PEERS_5GHZ", 25, 1},
        {"PAIRLANE_STATS_NUM_CACHED_PEERS_DFS", 26, 1},
        {"PAIRLANE_STATS_NUM_CACHED_PEERS_UNASSOC", 27, 1},
        {"PAIRLANE_STATS_NUM_CACHED_PEERS_DIFF_INFRA", 28, 1},
        {"PAIRLANE_STATS_NUM_CACHED_PEERS_SAME_INFRA", 29, 1},
        {"PAIRLANE_STATS_NO_SERVICE_IDLE_TIME", 32, 8},
        {"PAIRLANE_STATS_SESSION_DURATION", 40, 8},
        {"PAIRLANE_STATS_SUSPEND_DURATION", 48, 8},
        {"PAIRLANE_STATS_SUSPEND_COUNT", 56, 4},
        {"PAIRLANE_STATS_PEER_VERSION_BITMAP", 60, 2},
        {"PAIRLANE_STATS_MCAST_RXBYTES", 64, 4},
        {"PAIRLANE_STATS_MCAST_TXBYTES", 68, 4},
        {"PAIRLANE_STATS_AF_RXBYTES", 72, 4},
        {"PAIRLANE_STATS_NUM_SYNC_CHANGES", 80, 8},
        {"PAIRLANE_STATS_DFSPBEAMCAST_CONNECTED", 328, 4},
        {"PAIRLANE_STATS_DFSPBEAMCAST_FAILED", 332, 4},
        {"PAIRLANE_STATS_DFSP_CSA_PEER", 336, 4},
        {"PAIRLANE_STATS_DFSP_CSA_AP", 340, 4},
        {"PAIRLANE_STATS_DFSP_CSA_SUSPECT", 344, 4},
        {"PAIRLANE_STATS_DFSP_CSA_RESUME", 348, 4},
        {"PAIRLANE_STATS_ADVERTISE_ADD_TOTAL_COUNT", 816, 4},
        {"PAIRLANE_STATS_ADVERTISE_ADD_FILTERED_COUNT", 820, 4},
        {"PAIRLANE_STATS_BROWSE_ADD_TOTAL_COUNT", 1208, 4},
        {"PAIRLANE_STATS_BROWSE_ADD_FILTERED_COUNT", 1212, 4},
        {"PAIRLANE_STATS_ADVERTISE_DELETE_TOTAL_COUNT", 1600, 4},
        {"PAIRLANE_STATS_ADVERTISE_DELETE_FILTERED_COUNT", 1604, 4},
        {"PAIRLANE_STATS_BROWSE_DELETE_TOTAL_COUNT", 1992, 4},
        {"PAIRLANE_STATS_BROWSE_DELETE_FILTERED_COUNT", 1996, 4},
    };
    for (const auto& f : kFields) {
        switch (f.width) {
        case 1: d->set(f.key, n8(r, f.offset)); break;
        case 2: d->set(f.key, n16(r, f.offset)); break;
        case 4: d->set(f.key, n32(r, f.offset)); break;
        default: d->set(f.key, n64(r, f.offset)); break;
        }
    }
    auto hops = Array::make();
    // Six bins from 88 end at 232, which is where the three parent bins start.
    for (size_t i = 0; i < 6; ++i) hops->append(histogramBin(r, 88 + 24 * i));
    d->set("PAIRLANE_STATS_HOPCOUNT", hops);
    auto parents = Array::make();
    for (size_t i = 0; i < 3; ++i) parents->append(histogramBin(r, 232 + 24 * i));
    d->set("PAIRLANE_STATS_PARENTRSSI", parents);
    auto states = Array::make();
    // 29 states of 16 bytes run from 352 to 816, the offset of the next counter in the table.
    // Within a state the count is at 0 and the duration at 8; the four bytes between are skipped.
    for (size_t i = 0; i < 29; ++i)
        states->append(prim::dict({{"PAIRLANE_STATS_STATE_COUNT", n32(r, 352 + 16 * i)},
                                   {"PAIRLANE_STATS_STATE_DURATION", n64(r, 352 + 16 * i + 8)}}));
    d->set("PAIRLANE_STATS_STATES", states);

    struct Group {
        size_t offset;
        int8_t opcode; // 0 add, 1 delete
        int8_t type;   // 1 browse, 0 advertise
    };
    // A group is eight services of 48 bytes, 384 in all, so the one at 824 ends at 1208 where the
    // next pair of counters begins. The order here sets the order in the output: browse add,
    // browse delete, advertise add, advertise delete.
    static constexpr Group kGroups[] = {{1216, 0, 1}, {2000, 1, 1}, {824, 0, 0}, {1608, 1, 0}};
    auto services = Array::make();
    for (const auto& g : kGroups) {
        // All eight slots of a group are reported whether used or not, so the list has 4 * 8 = 32
        // entries and unused ones show whatever the record holds, zeros if the driver wrote
        // nothing there.
        for (size_t i = 0; i < 8; ++i) {
            const size_t b = g.offset + 48 * i;
            services->append(prim::dict({{"PAIRLANE_STATS_SERVICE_KEY", dataOf(r + b, 32)},
                                         {"PAIRLANE_STATS_SERVICE_ID", n32(r, b + 32)},
                                         {"PAIRLANE_STATS_SERVICE_DURATION", n64(r, b + 40)},
                                         {"PAIRLANE_STATS_SERVICE_OPCODE", g.opcode},
                                         {"PAIRLANE_STATS_SERVICE_TYPE", g.type}}));
        }
    }
    d->set("PAIRLANE_STATS_SERVICES", services);
    d->set("D2D_MIGRATION_STATISTICS", prim::dict({{"D2D_MIGRATION_SESSION_DURATION", n64(r, 2384)},
                                                   {"D2D_MIGRATION_ACTIVE_CHANNEL", n8(r, 2392)}}));
    *value = d.detach();
    return 0;
}

// Reads the driver's text into an 8192-byte buffer and gives it as a string, trying a second time
// when the first get reports a lack of memory.
int32_t driverText(CorvexSession* session, Value** value) {
    constexpr size_t kSize = 8192;
    std::vector<uint8_t> buffer(kSize, 0);
    int32_t rc = rawRecord(session, CORVEX80211_IOC_DRIVER_TEXT, buffer.data(), kSize);
    if (rc == kCorvex80211ErrNoMemory) {
        // The failed try may have written part of an answer, so the buffer is cleared before it is
        // used again. There is one retry; a second failure is returned.
        std::fill(buffer.begin(), buffer.end(), 0);
        rc = rawRecord(session, CORVEX80211_IOC_DRIVER_TEXT, buffer.data(), kSize);
    }
    if (rc != 0) return rc;
    // The last byte is forced to NUL, so at most 8191 bytes of text are kept.
    buffer[kSize - 1] = 0;
    auto text = textAt(buffer.data(), kSize);
    if (!text) return kCorvex80211ErrNoMemory;
    *value = text.detach();
    return 0;
}

} // namespace

// Counterpart of _decodeGetAnswer for the requests whose answer is a new object. The out pointer
// is cleared before the dispatch, and the decoders set it as their last step, so it stays null on
// a failure. On success the caller owns the one reference detached into it.
int32_t _copyDecodedValue(CorvexSession* session, uint32_t request, Value** value) {
    if (!_sessionIsBound(session) || !value) return kCorvex80211ErrParameter;
    *value = nullptr;
    switch (request) {
    case CORVEX80211_IOC_PAIRLANE_STATIONS: return pairlaneStations(session, value);
    case CORVEX80211_IOC_PAIRLANE_STATISTICS: return pairlaneStatistics(session, value);
    case CORVEX80211_IOC_DRIVER_TEXT: return driverText(session, value);
    default: return kCorvex80211ErrUnsupported;
    }
}

int32_t Corvex80211CopyCurrentNetwork(CorvexSession* session, Dictionary** network) {
    if (!network) return kCorvex80211ErrParameter;
    *network = nullptr;
    Value* value = nullptr;
    int32_t rc = Corvex80211GetValueCopy(session, CORVEX80211_IOC_CURRENT_NETWORK, nullptr, &value);
    // Adopted before the result is looked at, so the reference is released on the way out whatever
    // the code says.
    auto owned = Ref<Value>::adopt(value);
    if (rc != 0) return rc;
    // The dictionary reference is separate from `owned`: detaching it hands one reference to the
    // caller while `owned` gives back its own.
    auto dict = prim::cast<Dictionary>(owned);
    if (!dict) return kCorvex80211ErrNoMemory;
    *network = dict.detach();
    return 0;
}

// --- Network dictionary of a scan result ---------------------------------------------------

namespace {

// Bits of the 802.11 capability field: 0 for an infrastructure network, 1 for an ad hoc one, 4 for
// privacy.
constexpr uint16_t kCapESS = 1 << 0;
constexpr uint16_t kCapIBSS = 1 << 1;
constexpr uint16_t kCapPrivacy = 1 << 4;
// Bits of the record's channel flags, not of the capability field: 0x08 marks 2.4 GHz and 0x10
// marks 5 GHz.
constexpr uint32_t kChannel2GHz = 1 << 3;
constexpr uint32_t kChannel5GHz = 1 << 4;

// Whether the block holds element `id` with a length of at least `minimum`
// (walks need at least three bytes).
const uint8_t* findElement(const uint8_t* p, size_t length, uint8_t id, uint8_t minimum) {
    if (!p || length < 3) return nullptr;
    size_t at = 0;
    // An element is stepped over only after it has been shown to fit, so `at` stays at or below
    // `length` and the subtraction cannot wrap.
    while (length - at >= 2) {
        const size_t size = static_cast<size_t>(p[at + 1]) + 2;
        // An element that claims more bytes than are left ends the search, since nothing after it
        // can be located.
        if (size > length - at) return nullptr;
        // The pointer returned is to the id byte, so the body starts two bytes later. An element
        // with the right id but too short is passed over and a later one may still match.
        if (p[at] == id && p[at + 1] >= minimum) return p + at;
        at += size;
    }
    return nullptr;
}

// Works out a bit mask of PHY modes from the rates, the band and the HT and VHT elements. A 5 GHz
// record with just OFDM rates and HT gives 2 | 16 = 18; with VHT as well the 2 is dropped and the
// result is 16 | 128 = 144.
int32_t phyMode(const Corvex80211ScanResultRecord& rec, const uint8_t* elements, size_t length) {
    bool dsss = false, ofdm = false, pbcc = false, other = false;
    const size_t count = std::min<size_t>(rec.rateCount, 15);
    for (size_t i = 0; i < count; ++i) {
        // Rates are compared as whole megabits, so the 5.5 Mb/s rate appears as 5.
        switch (rec.rates[i]) {
        case 1: case 2: case 5: case 11: dsss = true; break;
        case 6: case 9: case 12: case 18: case 24: case 36: case 48: case 54: ofdm = true; break;
        case 22: case 33: pbcc = true; break;
        // One unknown rate suppresses the mode bits that are derived from rates; the HT and VHT
        // bits below do not depend on it.
        default: other = true; break;
        }
    }
    const bool ht = findElement(elements, length, 61, 22) != nullptr;
    const bool vht = findElement(elements, length, 191, 12) != nullptr;
    int32_t mode = 0;
    // The 5 GHz flag is tested first, so it wins when both band flags are set.
    if (rec.channelFlags & kChannel5GHz) {
        if (ofdm && !dsss && !other && !(ht && vht)) mode = 2;
    } else if (rec.channelFlags & kChannel2GHz) {
        // Old rates alone give 4. As soon as an OFDM or PBCC rate is present the result is 8
        // instead, as for a network offering 1, 2, 5, 11, 6 and 54.
        if (dsss && !ofdm && !other && !ht) mode |= 4;
        if ((ofdm || pbcc) && !other && !ht) mode |= 8;
    } else {
        // Without a known band nothing is reported, not even the HT and VHT bits.
        return 0;
    }
    if (ht) mode |= 16;
    if (ht && vht) mode |= 128;
    return mode;
}

// A QBSS-flagged merge skips candidates when the record's BSS load element
// says "no station count" while BSS transition is advertised.
bool qbssSkips(const uint8_t* elements, size_t length) {
    if (length < 3 || length > kCorvex80211ElementBufferSize) return false;
    const uint8_t* load = findElement(elements, length, 11, 5);
    if (!load) return false;
    // The station count is the first two bytes of the element's body, low byte first, after the id
    // and length bytes.
    const uint16_t stations = static_cast<uint16_t>(load[2] | (load[3] << 8));
    if (stations != 0xFFFF) return false;
    // Bit 19 (BSS transition) is in octet 3: three octets hold it.
    const uint8_t* ext = findElement(elements, length, 127, 3);
    // ext[4] is the third body octet and holds bits 16 to 23, so bit 19 is its bit 3. Without the
    // element the answer is false and candidates are compared as usual.
    return ext && ((ext[4] >> 3) & 1);
}

// --- The merge index ---------------------------------------------------------------

// What merging by BSSID compares: the BSSID text, and the SSID bytes or
// their absence (an "SSID" that is not data counts as none).
std::string addressKey(std::string_view bssid, const Data* ssid) {
    // The mark after the NUL keeps an empty SSID ("1" with nothing behind it) apart from a missing
    // one ("0"), so the two never share a count.
    std::string key(bssid);
    key += '\0';
    if (ssid) {
        key += '1';
        key.append(reinterpret_cast<const char*>(ssid->bytes().data()), ssid->size());
    } else {
        key += '0';
    }
    return key;
}

// Lookups of a key made once ("X"_key) find it by its kept hash and its
// address, hashing no text.
template <class T>
Ref<T> valueAt(const Dictionary& d, const Ref<String>& key) {
    // A value of another type gives null just like a missing key, and the callers treat both as
    // "not there".
    return prim::cast<T>(d.get(*key));
}

std::optional<int64_t> intAt(const Dictionary& d, const Ref<String>& key) {
    if (auto n = valueAt<prim::Number>(d, key)) return n->exactInt64();
    return std::nullopt;
}

Ref<Data> ssidOf(const Dictionary& entry) { return valueAt<Data>(entry, "SSID"_key); }

// The slot of `ssid`, or the free slot where it would go.
Corvex80211ScanIndex::SSIDSlot& ssidSlot(Corvex80211ScanIndex* index, const Data& ssid, size_t hash) {
    // The mask works because the table size is a power of two: it starts at 16 and doubles. An
    // empty table has no valid mask, so callers must make sure there is one first.
    const size_t mask = index->bySSID.size() - 1;
    // Linear probing that wraps at the end. It stops because indexSSID keeps at least half of the
    // slots free, so a free slot is reached in the end.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        auto& slot = index->bySSID[i];
        if (!slot.ssid) return slot;
        // The kept hash is compared first and rules out most slots cheaply; size and bytes then
        // decide, since different SSIDs may share a hash.
        if (slot.hash == hash && slot.ssid->size() == ssid.size() &&
            std::memcmp(slot.ssid->begin(), ssid.begin(), ssid.size()) == 0)
            return slot;
    }
}

// Hashes the raw bytes with their length, so an SSID containing a NUL is hashed whole.
size_t ssidHash(const Data& ssid) {
    return prim::detail::stringHash(std::string_view(reinterpret_cast<const char*>(ssid.begin()), ssid.size()));
}

// Most SSIDs have one entry, kept as it is; an SSID with more keeps an
// array of them.
void indexSSID(Corvex80211ScanIndex* index, const Ref<Dictionary>& entry) {
    // Entries without an SSID are not in this table; they are found through the address index.
    Ref<Data> ssid = ssidOf(*entry);
    if (!ssid) return;
    // Grows before the table would be more than half full: with 16 slots the eighth SSID still
    // fits, and the next call doubles the table to 32.
    if (2 * (index->ssidCount + 1) > index->bySSID.size()) {
        // `old` is made with the new size and then swapped in, so afterwards it holds the previous
        // slots and the index has the larger, empty table.
        std::vector<Corvex80211ScanIndex::SSIDSlot> old(std::max<size_t>(16, 2 * index->bySSID.size()));
        old.swap(index->bySSID);
        // Slots move to their place under the new mask by their kept hash. A slot whose entry list
        // is empty is carried over too, so it goes on counting as used, in step with ssidCount.
        for (auto& slot : old)
            if (slot.ssid) ssidSlot(index, *slot.ssid, slot.hash) = std::move(slot);
    }
    const size_t hash = ssidHash(*ssid);
    // Looked up after the growth, because the reference would not survive the exchange of the
    // table.
    auto& slot = ssidSlot(index, *ssid, hash);
    if (!slot.ssid) {
        slot.hash = hash;
        slot.ssid = std::move(ssid);
        ++index->ssidCount;
    }
    // Empty either because the SSID is new or because removeEntry emptied a slot it left in place.
    if (!slot.same) {
        slot.same = entry;
    } else if (auto list = prim::cast<Array>(slot.same)) {
        // Appending keeps the list in the order of the result array, which the merge relies on to
        // look at candidates first to last.
        list->append(entry);
    } else {
        // The second entry turns the single value into an array. Entries are dictionaries, so an
        // Array in `same` can only be such a list.
        slot.same = prim::array({slot.same, entry});
    }
}

// A count, not a mark: the array may hold several entries with the same address and SSID, and
// removing one must not hide the others.
void indexAddress(Corvex80211ScanIndex* index, const Dictionary& entry) {
    if (auto bssid = valueAt<String>(entry, "BSSID"_key))
        ++index->byAddress[addressKey(bssid->view(), ssidOf(entry).get())];
}

// Visits the dictionaries of the array and passes over null items and items of other types, so a
// mixed array does not reach the unchecked cast.
template <class Visit>
void eachEntry(const Array* results, Visit visit) {
    for (const auto& item : *results)
        if (item && item->typeID() == Dictionary::staticTypeID())
            visit(Ref<Dictionary>::retain(static_cast<Dictionary*>(item.get())));
}

// Used for its identity alone: followArray compares the pointer and does not look inside.
const Value* lastOf(const Array* results) { return results->empty() ? nullptr : results->items().back().get(); }

// Starts over when the index is of another array, or the array changed
// without it.
void followArray(Corvex80211ScanIndex* index, Array* results) {
    // Three cheap signs that the index still fits: same array, same count, same last entry. They
    // do not look at entries in the middle, so while an index is kept its array should be changed
    // through removeEntry and appendEntry.
    if (index->results.get() == results && index->indexed == results->size() && index->last == lastOf(results))
        return;
    // Holding a reference keeps the array alive, so a new array cannot turn up at the same address
    // and pass the comparison above.
    index->results = Ref<Array>::retain(results);
    index->indexed = results->size();
    index->last = lastOf(results);
    // The two lookups are not rebuilt here. They are filled on first use, so a scan that merges by
    // one of them never pays for the other.
    index->ssidsIndexed = index->addressesIndexed = false;
    index->bySSID.clear();
    index->ssidCount = 0;
    index->byAddress.clear();
}

// The entries whose SSID is `ssid`, in array order: `*same` holds them
// while the span is used.
std::span<const Ref<Value>> entriesWithSSID(Corvex80211ScanIndex* index, const Data& ssid, Ref<Value>* same) {
    if (!index->ssidsIndexed) {
        eachEntry(index->results.get(), [&](const Ref<Dictionary>& e) { indexSSID(index, e); });
        index->ssidsIndexed = true;
    }
    // No entry has an SSID, so there is no table to probe; ssidSlot must not be called on it.
    if (index->bySSID.empty()) return {};
    *same = ssidSlot(index, ssid, ssidHash(ssid)).same;
    if (!*same) return {};
    // The span points into the list or at `*same` itself, so `*same` must outlive it, and the
    // array must not be changed while it is being walked.
    if ((*same)->typeID() == Array::staticTypeID()) return static_cast<const Array&>(**same).items();
    return {same, 1};
}

// Tells whether an entry with this address and the same SSID (or the same lack of one) is already
// in the array. The first call counts the whole array; later ones are a single lookup.
bool hasAddress(Corvex80211ScanIndex* index, std::string_view bssid, const Data* ssid) {
    if (!index->addressesIndexed) {
        eachEntry(index->results.get(), [&](const Ref<Dictionary>& e) { indexAddress(index, *e); });
        index->addressesIndexed = true;
    }
    return index->byAddress.count(addressKey(bssid, ssid)) != 0;
}

// `entry` leaves the array and the index.
void removeEntry(Corvex80211ScanIndex* index, const Ref<Dictionary>& entry) {
    // Leaves `indexed` and `last` as they were. The appendEntry that follows brings them up to
    // date; without it the next followArray would find another count and start over.
    Array* results = index->results.get();
    const auto& items = results->items();
    // Found by identity, not by content, so an equal-looking entry elsewhere in the array stays.
    // The caller's reference keeps the entry alive after it has left the array, as its keys are
    // still needed below.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == entry.get()) {
            results->removeAt(i);
            break;
        }
    if (index->ssidsIndexed)
        if (Ref<Data> ssid = ssidOf(*entry); ssid && !index->bySSID.empty()) {
            // The slot stays, empty, for the entry that takes its place.
            Ref<Value>& same = ssidSlot(index, *ssid, ssidHash(*ssid)).same;
            if (same.get() == entry.get()) {
                same = nullptr;
            } else if (auto list = prim::cast<Array>(same)) {
                const auto& items = list->items();
                for (size_t i = 0; i < items.size(); ++i)
                    if (items[i].get() == entry.get()) {
                        list->removeAt(i);
                        break;
                    }
                // An empty list becomes null, so the next entry with this SSID is stored directly
                // again. A list with one entry left stays a list.
                if (list->empty()) same = nullptr;
            }
        }
    if (index->addressesIndexed)
        if (auto bssid = valueAt<String>(*entry, "BSSID"_key)) {
            auto it = index->byAddress.find(addressKey(bssid->view(), ssidOf(*entry).get()));
            // The key goes once its last entry has gone; hasAddress tests for the key's presence,
            // so a count of 0 left behind would still read as present.
            if (it != index->byAddress.end() && --it->second == 0) index->byAddress.erase(it);
        }
}

void appendEntry(Corvex80211ScanIndex* index, Ref<Dictionary> entry) {
    // A lookup that has not been built yet is left alone: when it is, it will read this entry from
    // the array. Adding it now as well would enter it twice.
    if (index->ssidsIndexed) indexSSID(index, entry);
    if (index->addressesIndexed) indexAddress(index, *entry);
    // Taken before the entry is moved into the array on the next line, after which `entry` is
    // empty.
    index->last = entry.get();
    index->results->append(std::move(entry));
    index->indexed = index->results->size();
}

// The vendor elements some parser looks for, by OUI.
constexpr uint32_t oui(uint8_t a, uint8_t b, uint8_t c) { return uint32_t{a} << 16 | uint32_t{b} << 8 | c; }
// The order must match VendorKind: the position of an OUI here is the bit tested by hasVendor.
constexpr uint32_t kVendorOUIs[] = {oui(0x02, 0x5C, 0x11), oui(0x02, 0x5C, 0x13), oui(0x00, 0x90, 0x4C),
                                    oui(0x50, 0x6F, 0x9A), oui(0x00, 0x40, 0x96)};
enum VendorKind : uint8_t { kCorvexVendor, kCorvexDeviceVendor, kSESVendor, kHotspot20Vendor, kFastVendor };

// The kinds of element a block holds: the ids, and which of the vendor
// OUIs above, of the elements that lie wholly inside it, walked from the
// start. Every parser's walk sees only such elements and looks for one of
// its id (or OUI), so a parser whose kind is not here would find nothing.
class ElementKinds {
public:
    // Walks the block once and records what it holds, so parseElements can skip parsers without
    // further walks. A null block counts as empty, and the walk ends at the first element that
    // overruns the block.
    ElementKinds(const uint8_t* block, size_t length) {
        const uint8_t* e = block;
        size_t r = block ? length : 0;
        while (r >= 2 && size_t{e[1]} + 2 <= r) {
            // The top two bits of the id pick one of four words and the low six the bit: id 221 is
            // bit 29 of word 3, id 61 is bit 61 of word 0.
            ids_[e[0] >> 6] |= uint64_t{1} << (e[0] & 63);
            // The OUI is the first three bytes of the body, so a shorter vendor element has none
            // and sets just its id bit.
            if (e[0] == kVendor && e[1] >= 3) {
                const uint32_t o = oui(e[2], e[3], e[4]);
                for (size_t i = 0; i < std::size(kVendorOUIs); ++i)
                    if (kVendorOUIs[i] == o) vendors_ |= 1u << i;
            }
            // The remaining length goes down before the pointer moves, because e[1] belongs to
            // another element once it has.
            r -= size_t{e[1]} + 2;
            e += size_t{e[1]} + 2;
        }
    }
    bool has(uint8_t id) const { return (ids_[id >> 6] >> (id & 63)) & 1; }
    bool hasVendor(VendorKind kind) const { return (vendors_ >> kind) & 1; }
    static constexpr uint8_t kVendor = 221;

private:
    // 4 * 64 bits, one for each possible id byte.
    uint64_t ids_[4] = {};
    uint32_t vendors_ = 0;
};

// The element dispatcher. `scanList` leaves out the HT and VHT parsers,
// whose keys a network of the scan list never keeps.
int32_t parseElements(const uint8_t* elements, size_t length, Dictionary* network, bool scanList,
                      const ElementKinds& kinds) {
    // An empty block is no error, and it sets no `IE` key.
    if (!elements || length == 0) return 0;
    using Parser = int32_t (*)(const uint8_t*, size_t, Dictionary*);
    // What each parser looks for: an element id, or a vendor OUI.
    constexpr int kNotVendor = -1;
    // The parsers run in table order. A new one needs the right id or vendor here, or it will be
    // skipped even when its element is present.
    static constexpr struct {
        Parser parse;
        // Whether the parser also runs for a scan-list network; the four HT and VHT parsers say
        // false.
        bool scanList;
        uint8_t id;
        // Position in kVendorOUIs, or kNotVendor. With a vendor given, the id column is not
        // consulted.
        int vendor;
    } kParsers[] = {
        {_parseCorvexIE, true, ElementKinds::kVendor, kCorvexVendor},
        {_parseCorvexDeviceIE, true, ElementKinds::kVendor, kCorvexDeviceVendor},
        {_parse80211dIE, true, 7, kNotVendor},
        {_parseSESIE, true, ElementKinds::kVendor, kSESVendor},
        {_parseHTCapsIE, false, 45, kNotVendor},
        {_parseHTOpIE, false, 61, kNotVendor},
        {_parseVHTCapsIE, false, 191, kNotVendor},
        {_parseVHTOpIE, false, 192, kNotVendor},
        {_parseInterworkingIE, true, 107, kNotVendor},
        {_parseHotspot20IE, true, ElementKinds::kVendor, kHotspot20Vendor},
        {_parseQBSSLoadIE, true, 11, kNotVendor},
        {_parseMobilityDomainIE, true, 54, kNotVendor},
        {_parseExtCapsIE, true, 127, kNotVendor},
        {_parseFastEnterpriseIE, true, ElementKinds::kVendor, kFastVendor},
    };
    // Parsers with nothing to find are skipped rather than walk the block
    // for nothing.
    // The elements come from any access point in range: a malformed one
    // leaves out only its own key, so one bad element never costs the
    // access point its record. Only running out of memory ends the decoding.
    for (const auto& p : kParsers) {
        if (!(p.scanList || !scanList)) continue;
        if (p.vendor == kNotVendor ? !kinds.has(p.id) : !kinds.hasVendor(static_cast<VendorKind>(p.vendor))) continue;
        if (p.parse(elements, length, network) == kCorvex80211ErrNoMemory) return kCorvex80211ErrNoMemory;
    }
    // Runs without a test of the element kinds, so it sees every block that is not empty.
    if (_parseWPSIE(elements, length, network) == kCorvex80211ErrNoMemory) return kCorvex80211ErrNoMemory;
    // The block is kept whole next to the decoded keys, including elements no parser knows.
    if (network) network->set("IE"_key, dataOf(elements, length));
    return 0;
}

// The width inputs as the HT and VHT keys of a network hold them.
CorvexWidthElements widthKeys(const Dictionary& network) {
    // Reads the dictionaries that the HT and VHT parsers left in the network, so it has to run
    // before _addScanResultWithElements removes them.
    CorvexWidthElements w;
    if (auto vht = network.getDict("VHT_IE")) {
        w.vhtWidth = vht->getInt("VHT_CHAN_WIDTH");
        w.vhtSegment0 = vht->getInt("VHT_CENTER_CHAN_SEGMENT0").value_or(0);
        w.vhtSegment1 = vht->getInt("VHT_CENTER_CHAN_SEGMENT1").value_or(0);
    }
    // A missing `HT_STA_CHAN_WIDTH` compares as not true, so it counts as a 20 MHz network.
    if (auto ht = network.getDict("HT_IE")) w.htAnyWidth = ht->getBool("HT_STA_CHAN_WIDTH") == true;
    if (auto caps = network.getDict("HT_CAPS_IE")) w.htCaps = caps->getInt("CAPS");
    return w;
}

int16_t channelWidth(const CorvexWidthElements& w) {
    // An absent VHT width matches none of these tests, and neither does 0; both fall through to
    // the HT rules.
    if (w.vhtWidth == 2 || w.vhtWidth == 3) return 160;
    if (w.vhtWidth == 1) {
        // Width 1 with a second centre is the current form of 160 MHz
        // (centres 8 channels apart) and 80+80 MHz (more than 16 apart);
        // 80+80 is given as 160, as the old width 3 is.
        const int64_t apart = w.vhtSegment1 > w.vhtSegment0 ? w.vhtSegment1 - w.vhtSegment0
                                                            : w.vhtSegment0 - w.vhtSegment1;
        // Segments 42 and 50 are 8 apart and give 160; 42 and 155 are 113 apart and give 160 as
        // well. A second segment of 0, or a distance of exactly 16, leaves it at 80.
        return w.vhtSegment1 != 0 && (apart == 8 || apart > 16) ? 160 : 80;
    }
    // 40 MHz needs both sides: the operation element must allow any width and bit 1 of the
    // capabilities must be set, as in 0x0002. Either one missing gives 20.
    if (w.htAnyWidth && w.htCaps && ((*w.htCaps >> 1) & 1)) return 40;
    return 20;
}

} // namespace

int32_t _addScanResult(CorvexSession* session, const Corvex80211ScanResultRecord* record, Array* results,
                       Dictionary* target, bool merge, bool directed, bool qbss, bool trim,
                       Corvex80211ScanIndex* index) {
    if (!record) return kCorvex80211ErrParameter;
    // The address in the record is followed as it stands, so it must point at element bytes that
    // are readable in this process for the whole call. Code that keeps its own buffer calls
    // _addScanResultWithElements and passes that instead.
    const auto* elements = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->elements));
    const size_t length = elements ? std::min<size_t>(record->elementsLength, kCorvex80211ElementBufferSize) : 0;
    return _addScanResultWithElements(session, record, elements, length, results, target, merge, directed, qbss,
                                      trim, index);
}

// Builds the network dictionary of one record and, given a result array, decides whether it joins.
// The order matters: candidates are compared first, the dictionary is built next, and the array
// changes last. A result of 0 also covers a record dropped in favour of an entry already there, so
// it does not say that the array grew.
int32_t _addScanResultWithElements(CorvexSession* session, const Corvex80211ScanResultRecord* record,
                                   const uint8_t* elements, size_t elementsLength, Array* results,
                                   Dictionary* target, bool merge, bool directed, bool qbss, bool trim,
                                   Corvex80211ScanIndex* index) {
    if (!record) return kCorvex80211ErrParameter;
    if (!elements) elementsLength = 0;
    const Corvex80211ScanResultRecord& rec = *record;
    // Room for the keys of a busy access point, so that the record is laid
    // out once.
    Ref<Dictionary> network = target ? Ref<Dictionary>::retain(target) : Dictionary::make(28);

    // 1. SSID and BSSID.
    Ref<Data> ssid;
    Ref<String> ssidText;
    const size_t ssidLength = std::min<size_t>(rec.ssidLength, sizeof rec.ssid);
    // A hidden network sends an empty SSID or one of zero bytes. A first byte of 0 is taken for
    // the second form, so the network is then handled as having no SSID.
    if (ssidLength != 0 && rec.ssid[0] != 0) {
        ssid = dataOf(rec.ssid, ssidLength);
        // Null when the bytes are no UTF-8. The network then has `SSID` but no `SSID_STR`.
        ssidText = _corvexCreateUTF8String(rec.ssid, ssidLength);
    }
    std::string bssid = _addressText(rec.bssid);
    if (bssid.empty()) return kCorvex80211ErrNoMemory;

    // 2. Merging into the result array: only the entries of the same SSID
    // (or BSSID) are looked at, first to last. The weaker entry is removed
    // only once this record has been built and is about to take its place.
    Corvex80211ScanIndex scratch;
    // Without an index from the caller a temporary one is built for this record alone. Callers
    // adding many records pass one, so the array is not walked again for each of them.
    if (results && !index) index = &scratch;
    Ref<Dictionary> replaces;
    if (results) {
        followArray(index, results);
        const bool ess = rec.capabilities & kCapESS;
        const bool ibss = rec.capabilities & kCapIBSS;
        // Two ways to find a rival: by SSID when merging, otherwise by address and SSID together.
        // A record without an SSID takes the second way even when merging is asked for.
        if (merge && ssid) {
            const bool skipByLoad = qbss && qbssSkips(elements, elementsLength);
            Ref<Value> same;
            for (const Ref<Value>& candidate : entriesWithSSID(index, *ssid, &same)) {
                auto* entry = static_cast<Dictionary*>(candidate.get());
                auto apMode = intAt(*entry, "AP_MODE"_key);
                if (!apMode) continue;
                // AP mode 2 stands for infrastructure and 1 for ad hoc, as set in step 3; an entry
                // of the other kind is no rival.
                if (*apMode == 2 && !ess) continue;
                if (*apMode == 1 && !ibss) continue;
                // The same access point under the same SSID is already listed. The entry there
                // stays whatever its signal, and this record is dropped.
                if (auto other = valueAt<String>(*entry, "BSSID"_key); other && other->view() == bssid) return 0;
                auto rssi = intAt(*entry, "RSSI"_key);
                auto caps = intAt(*entry, "CAPABILITIES"_key);
                // Without a signal or capabilities there is nothing to compare, so the entry is
                // passed over instead of blocking the record.
                if (!rssi || !caps || (((*caps & kCapESS) != 0) != ess)) continue;
                // Comes after the address test, so the same access point is still dropped.
                // Different ones are no longer weighed against each other, and the record is added
                // beside them.
                if (skipByLoad) continue;
                // The first comparable entry decides. One at -70 gives way to a record at -60; one
                // at -60 or -50 stays, and the record is dropped, so equal signals do not replace
                // each other.
                if (*rssi < rec.rssi) {
                    // A reference of our own, since the entry is about to leave the array and must
                    // live through removeEntry.
                    replaces = Ref<Dictionary>::retain(entry);
                    break;
                }
                return 0;
            }
        } else if (hasAddress(index, bssid, ssid.get())) {
            return 0;
        }
    }

    // 3. Keys.
    network->set("CHANNEL"_key, static_cast<int32_t>(rec.channel));
    network->set("CHANNEL_FLAGS"_key, static_cast<int32_t>(rec.channelFlags));
    // Noise and the ratio derived from it go together: when the record marks the noise as invalid,
    // neither key is set.
    if (rec.noiseValid != 0) {
        network->set("NOISE"_key, rec.noise);
        network->set("SNR"_key, rec.snr);
    }
    network->set("RSSI"_key, rec.rssi);
    network->set("BEACON_INT"_key, rec.beaconInterval);
    // Everything without the infrastructure bit counts as mode 1, including a record with neither
    // bit set.
    network->set("AP_MODE"_key, static_cast<int16_t>((rec.capabilities & kCapESS) ? 2 : 1));
    network->set("PHY_MODE"_key, phyMode(rec, elements, elementsLength));
    network->set("CAPABILITIES"_key, static_cast<int16_t>(rec.capabilities));
    // The text is moved away here, so `bssid` must not be used after this line.
    network->set("BSSID"_key, std::move(bssid));
    if (ssid) {
        network->set("SSID"_key, ssid);
        if (ssidText) network->set("SSID_STR"_key, std::move(ssidText));
    }
    auto rates = Array::make(std::min<size_t>(rec.rateCount, 15));
    for (size_t i = 0; i < std::min<size_t>(rec.rateCount, 15); ++i)
        rates->append(static_cast<int32_t>(rec.rates[i]));
    network->set("RATES"_key, std::move(rates));
    network->set("AGE"_key, static_cast<int32_t>(rec.age));

    // 4. Security.
    const ElementKinds kinds(elements, elementsLength);
    // With `trim`, or without the privacy bit, no security key is set by this step, not even
    // `WEP`.
    if (!trim && (rec.capabilities & kCapPrivacy)) {
        bool wpa = elementsLength && _parseWPAIE(elements, elementsLength, network.get()) == 0;
        bool rsn = elementsLength && _parseRSNIE(elements, elementsLength, network.get()) == 0;
        const bool wapi =
            elementsLength && kinds.has(68) && _parseWAPIIE(elements, elementsLength, network.get()) == 0;
        // Without that capability a WPA or RSN entry whose group cipher is 5 is withdrawn again:
        // its key is removed and its flag cleared, so that the test below no longer counts it. The
        // two are judged separately, so one may stay while the other goes.
        if ((wpa || rsn) && !_sessionHasCapability(session, kCorvex80211CapKeepGroupCipher5)) {
            if (auto ie = valueAt<Dictionary>(*network, "WPA_IE"_key);
                ie && intAt(*ie, "IE_KEY_WPA_MCIPHER"_key) == 5) {
                network->remove(*"WPA_IE"_key);
                wpa = false;
            }
            if (auto ie = valueAt<Dictionary>(*network, "RSN_IE"_key);
                ie && intAt(*ie, "IE_KEY_RSN_MCIPHER"_key) == 5) {
                network->remove(*"RSN_IE"_key);
                rsn = false;
            }
        }
        // Privacy without a usable WPA, RSN or WAPI element is taken as WEP. That includes a
        // network whose one RSN entry was just withdrawn.
        if (!wpa && !rsn && !wapi) network->set("WEP"_key, true);
    }

    // 5, 6. A network of the scan list keeps none of the HT and VHT keys:
    // its channel width is read from their elements without building them.
    network->set("SCAN_RESULT_FROM_PROBE_RSP"_key, (rec.flags & 1) != 0);
    // True only when a new dictionary is being built for the array. With a target the HT and VHT
    // keys are built first and removed in step 8.
    const bool scanList = results && !target;
    // An error returns before the array is touched, so the weaker entry found in step 2 is still
    // in its place.
    if (int32_t rc = parseElements(elements, elementsLength, network.get(), scanList, kinds); rc != 0) return rc;

    // 7.
    network->set("CHANNEL_WIDTH"_key,
                 channelWidth(scanList ? _corvexWidthElements(elements, elementsLength) : widthKeys(*network)));

    // 8. A network of the scan list never had them (5, 6).
    if (!scanList) {
        // The capability keys go only when a result array is involved; a caller filling just a
        // target, such as the current network, keeps them. The two operation keys go either way,
        // which is possible only now that the width has been worked out from them.
        if (results) {
            network->remove(*"HT_CAPS_IE"_key);
            network->remove(*"VHT_CAPS_IE"_key);
        }
        network->remove(*"VHT_IE"_key);
        network->remove(*"HT_IE"_key);
    }
    if (directed) network->set("SCAN_DIRECTED"_key, true);
    if (results) {
        // Removal comes first, so the index finds the old entry's slot and appendEntry can then
        // take it and refresh the count and last entry.
        if (replaces) removeEntry(index, replaces);
        appendEntry(index, std::move(network));
    }
    return 0;
}

// The full set of parsers, HT and VHT included, for elements that do not come from a scan record.
// Individual malformed elements are skipped, so a nonzero result means memory ran out.
int32_t _parseInformationElements(const uint8_t* elements, size_t length, Dictionary* network) {
    return parseElements(elements, length, network, false, ElementKinds(elements, length));
}

// Reads a list of names in different languages. The first four bytes hold the identifier and the
// length, six header bytes follow, and the entries start at 10. The dictionary is changed only
// when the whole list was read, so false means it is as before.
bool _copyOperatorNameList(const uint8_t* element, size_t size, Dictionary* dictionary) {
    if (!element || !dictionary || size < 10) return false;
    const size_t length = u16(element, 2);
    // The element must lie inside the bytes given and hold its six header
    // bytes after the length.
    if (length < 6 || length + 4 > size) return false;
    const uint8_t* duples = element + 10;
    const size_t available = length - 6;
    auto names = Array::make();
    size_t consumed = 0;
    while (consumed < available) {
        const size_t n = duples[consumed];
        // n counts the three language bytes and the name; its own byte comes on top. With 20 bytes
        // left, n = 19 just fits and n = 20 is refused, as is an n too small for the language.
        if (n < 3 || n + 1 > available - consumed) return false;
        const uint8_t* language = duples + consumed + 1;
        // Short language codes are padded with NULs, which are dropped from the end: "en" plus a
        // NUL gives a length of 2.
        size_t languageLength = 3;
        while (languageLength > 0 && language[languageLength - 1] == 0) --languageLength;
        const uint8_t* name = language + 3;
        size_t nameLength = n - 3;
        // A leading UTF-8 byte order mark is not part of the name and is skipped.
        if (nameLength >= 3 && name[0] == 0xEF && name[1] == 0xBB && name[2] == 0xBF) name += 3, nameLength -= 3;
        auto code = _corvexCreateUTF8String(language, languageLength);
        auto text = _corvexCreateUTF8String(name, nameLength);
        // One entry that is no UTF-8 refuses the whole list, and the names gathered so far are
        // discarded.
        if (!code || !text) return false;
        names->append(prim::dict({{"ANQP_LANG_CODE", code}, {"ANQP_OPERATOR_NAME", text}}));
        // n is at least 3 here, so the walk moves on by four bytes or more and must end.
        consumed += n + 1;
    }
    // An element with no entries after its header also gets here and sets an empty list.
    dictionary->set("ANQP_OPERATOR_NAMES_LIST", names);
    return true;
}
