// Driver answers: the records the driver fills on a get, and their decoding
// into the dictionaries, arrays, strings, data and numbers the daemon uses.
// The per-request decoders (_decodeGetAnswer, _copyDecodedValue) are
// declared with the transport in corvex80211_requests.h; this header has
// the scan result record and the network dictionary built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/primlib/values.h"

struct CorvexSession;

// Scan result record: answer of get requests 11 and 103 (152 bytes,
// little-endian). The caller points `elements` at a cleared buffer of
// `elementsLength` bytes (1024) before the get; the driver lowers the length
// to what it filled.
struct Corvex80211ScanResultRecord {
    uint32_t version;        // 1 for scan results, 0 for the current network
    uint32_t channelVersion;
    uint32_t channel;
    uint32_t channelFlags;   // bit 3: 2.4 GHz, bit 4: 5 GHz
    uint16_t noiseValid;     // non-zero when noise and SNR are valid
    int16_t noise;
    int16_t snr;
    int16_t rssi;
    int16_t beaconInterval;
    uint16_t capabilities;   // bit 0 ESS, bit 1 IBSS, bit 4 privacy
    uint8_t bssid[6];
    uint8_t rateCount;       // at most 15
    uint8_t padding0;
    uint32_t rates[15];      // Mbit/s
    uint8_t ssidLength;
    uint8_t ssid[32];
    uint8_t padding1[3];
    uint32_t age;
    uint8_t flags;           // bit 0: from a probe response
    uint8_t padding2;
    uint16_t elementsLength;
    uint32_t padding3;
    uint64_t elements;       // address of the element buffer
};
static_assert(sizeof(Corvex80211ScanResultRecord) == 152, "the driver's scan result record is 152 bytes");

inline constexpr size_t kCorvex80211ElementBufferSize = 1024;

// The entries of one scan result array by SSID and by BSSID, so that
// merging a record into it looks only at the entries that can match: a
// scan of thousands of access points then costs each record the same.
// Hand the same index to every call that adds to the array. It indexes the
// array again when given another array, or this one after other hands
// changed its size or its last entry; entries must not be edited while it
// is in use.
struct Corvex80211ScanIndex {
    tessel::prim::Ref<tessel::prim::Array> results; // the array indexed
    size_t indexed = 0;                              // its size when last indexed
    const tessel::prim::Value* last = nullptr;       // and its last entry
    // Entries whose "SSID" is data, by that data: the entry, or the array
    // of them in array order (null once all have left). An open-addressed
    // table of its own, doubled as it fills: a scan adds thousands of
    // SSIDs, and a table of plain slots grows without hashing or counting
    // references again. Built on the first merge by SSID.
    struct SSIDSlot {
        size_t hash = 0;
        tessel::prim::Ref<tessel::prim::Data> ssid; // null: a free slot
        tessel::prim::Ref<tessel::prim::Value> same;
    };
    bool ssidsIndexed = false;
    std::vector<SSIDSlot> bySSID; // a power of two, at most half used
    size_t ssidCount = 0;         // slots used
    // How many entries have each "BSSID" with each SSID (or none). Built on
    // the first record merged by BSSID.
    bool addressesIndexed = false;
    std::unordered_map<std::string, uint32_t> byAddress;
};

// Builds the network dictionary of a scan result record and appends it to
// `results` (merging by SSID or BSSID as the flags say) or fills `target`.
// The elements are read from the record's element address, at most
// kCorvex80211ElementBufferSize bytes. 0 also when the record is dropped by
// merging (a malformed element only leaves out its keys); -3900 for a null
// record; -3901 when memory runs out. Without `index` the call indexes
// `results` for itself, which costs a pass over the array.
int32_t _addScanResult(CorvexSession* session, const Corvex80211ScanResultRecord* record, tessel::prim::Array* results,
                       tessel::prim::Dictionary* target, bool merge, bool directed, bool qbss, bool trim,
                       Corvex80211ScanIndex* index = nullptr);
// Same, with the element bytes given apart from the record (the record's
// address and length fields are ignored). `session` may be null (no
// capability bits).
int32_t _addScanResultWithElements(CorvexSession* session, const Corvex80211ScanResultRecord* record,
                                   const uint8_t* elements, size_t elementsLength, tessel::prim::Array* results,
                                   tessel::prim::Dictionary* target, bool merge, bool directed, bool qbss, bool trim,
                                   Corvex80211ScanIndex* index = nullptr);

// Runs the element parsers over an element block in their fixed order, then
// WPS, and stores the raw bytes under `IE`. A parser that finds its element
// malformed stores nothing and the others go on. 0, or -3901 when memory
// runs out.
int32_t _parseInformationElements(const uint8_t* elements, size_t length, tessel::prim::Dictionary* network);

// ANQP operator friendly names (Hotspot 2.0 vendor element: info id, length,
// OI, type, subtype, reserved, then duples) into `ANQP_OPERATOR_NAMES_LIST`.
// `size` is the number of bytes readable at `element`. True when stored.
bool _copyOperatorNameList(const uint8_t* element, size_t size, tessel::prim::Dictionary* dictionary);

// The network dictionary of the current network (get request 103), a new
// dictionary owned by the caller; null on failure.
int32_t Corvex80211CopyCurrentNetwork(CorvexSession* session, tessel::prim::Dictionary** network);
