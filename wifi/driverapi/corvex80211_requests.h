// Driver requests inside the driver-access library: the request numbers the
// library knows, the 40-byte request record, the session record and the
// transport every request goes through. Meant for the library's own files;
// the daemon uses corvex80211.h.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/driverapi/corvex80211.h"

// Interface control commands: get is read-write group 'i' number 201, set is
// write group 'i' number 200, both with the 40-byte request record.
inline constexpr uint32_t kCorvex80211GetCommand = 0xC02869C9u;
inline constexpr uint32_t kCorvex80211SetCommand = 0x802869C8u;

// Request numbers.
enum : uint32_t {
    CORVEX80211_IOC_SSID = 1,
    CORVEX80211_IOC_AUTH_TYPE = 2,
    CORVEX80211_IOC_CIPHER_KEY = 3,
    CORVEX80211_IOC_CHANNEL = 4,
    CORVEX80211_IOC_POWERSAVE = 5,
    CORVEX80211_IOC_PROTMODE = 6,
    CORVEX80211_IOC_TXPOWER = 7,
    CORVEX80211_IOC_RATE = 8,
    CORVEX80211_IOC_BSSID = 9,
    CORVEX80211_IOC_SCAN_REQ = 10,
    CORVEX80211_IOC_SCAN_RESULT = 11,
    CORVEX80211_IOC_CARD_CAPABILITIES = 12,
    CORVEX80211_IOC_STATE = 13,
    CORVEX80211_IOC_PHY_MODE = 14,
    CORVEX80211_IOC_OP_MODE = 15,
    CORVEX80211_IOC_RSSI = 16,
    CORVEX80211_IOC_NOISE = 17,
    CORVEX80211_IOC_INT_MIT = 18,
    CORVEX80211_IOC_POWER = 19,
    CORVEX80211_IOC_ASSOCIATE = 20,
    CORVEX80211_IOC_ASSOCIATE_RESULT = 21,
    CORVEX80211_IOC_DISASSOCIATE = 22,
    CORVEX80211_IOC_IBSS_MODE = 24,
    CORVEX80211_IOC_HOST_AP_MODE = 25,
    CORVEX80211_IOC_SUPPORTED_CHANNELS = 27,
    CORVEX80211_IOC_DEAUTH = 29,
    CORVEX80211_IOC_RATE_SET = 32,
    CORVEX80211_IOC_LARGE_BLOCK = 40,
    CORVEX80211_IOC_STATION_LIST = 42,
    CORVEX80211_IOC_BACKGROUND_SCAN = 47,
    CORVEX80211_IOC_CORVEX_IE = 48,
    CORVEX80211_IOC_STATS = 49,
    CORVEX80211_IOC_COUNTRY_CODE = 51,
    CORVEX80211_IOC_LAST_RX_PKT_DATA = 53,
    CORVEX80211_IOC_RADIO_INFO = 54,
    CORVEX80211_IOC_MCS = 57,
    CORVEX80211_IOC_AMPDU = 61,
    CORVEX80211_IOC_BLOCK_ACK = 62,
    CORVEX80211_IOC_PHY_SUB_MODE = 65,
    CORVEX80211_IOC_MCS_INDEX_SET = 66,
    CORVEX80211_IOC_WOW_PARAMETERS = 69,
    CORVEX80211_IOC_STA_IE_LIST = 73,
    CORVEX80211_IOC_ROAM_THRESH = 80,
    CORVEX80211_IOC_VENDOR_DBG_FLAGS = 81,
    CORVEX80211_IOC_PMKSA_CACHE = 83,
    CORVEX80211_IOC_LINK_QUAL_EVENT_PARAMS = 84,
    CORVEX80211_IOC_CUSTOM_IE = 85,
    CORVEX80211_IOC_SCAN_REQ_MULTIPLE = 86,
    CORVEX80211_IOC_VIRTUAL_IF_CREATE = 94,
    CORVEX80211_IOC_VIRTUAL_IF_DELETE = 95,
    CORVEX80211_IOC_VIRTUAL_IF_PROBE = 96,
    CORVEX80211_IOC_CURRENT_NETWORK = 103,
    CORVEX80211_IOC_RSSI_BOUNDS = 106,
    CORVEX80211_IOC_BSSID_FILTER = 107,
    CORVEX80211_IOC_POWER_STATS = 115,
    CORVEX80211_IOC_PAIRLANE_SYNC_STATE = 117,
    CORVEX80211_IOC_PAIRLANE_PEER_SERVICE_REQUEST = 120,
    CORVEX80211_IOC_PAIRLANE_ADDRESS = 133,
    CORVEX80211_IOC_PAIRLANE_MASTER = 134,
    CORVEX80211_IOC_PAIRLANE_ELECTION = 155,
    CORVEX80211_IOC_RAW_168 = 162,
    CORVEX80211_IOC_PAIRLANE_PEER_TRAFFIC_REGISTRATION = 164,
    CORVEX80211_IOC_GAS_REQ = 197,
    CORVEX80211_IOC_PAIRLANE_STATIONS = 203,
    CORVEX80211_IOC_DRIVER_RESULT_TEXT = 209,
    CORVEX80211_IOC_ASSOC_RESULT_TRANSLATION = 210,
    CORVEX80211_IOC_PEER_KEY = 219,
    CORVEX80211_IOC_PEER_KEY_COMMIT = 220,
    CORVEX80211_IOC_PAIRLANE_STATISTICS = 223,
    CORVEX80211_IOC_CHIP_RESET = 239,
    CORVEX80211_IOC_RANGING_PEERS = 241,
    CORVEX80211_IOC_RANGING_START = 242,
    CORVEX80211_IOC_LEAKY_AP_LEARNED_DATA = 245,
    CORVEX80211_IOC_DRIVER_TEXT = 248,
    CORVEX80211_IOC_NEARBY_LOG_TRIGGER = 253,
    CORVEX80211_IOC_HW_SUPPORTED_CHANNELS = 254,
    CORVEX80211_IOC_COEX_PROFILE = 255,
    CORVEX80211_IOC_THERMAL_INDEX = 258,
    CORVEX80211_IOC_TRAP_INFO = 257,
    CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE = 260,
    CORVEX80211_IOC_BTCOEX_MODE = 262,
    CORVEX80211_IOC_OTA_SYSTEM_INFO = 267,
};

// The argument of every driver request: 40 bytes, little-endian.
struct Corvex80211Request {
    char interfaceName[16]; // NUL-padded
    uint32_t type;          // request number
    uint32_t value;         // integer argument or answer
    uint32_t length;        // data length; the driver may lower it on a get
    uint32_t padding;
    uint64_t data;          // address of the data buffer in the caller's memory, or 0
};
static_assert(sizeof(Corvex80211Request) == 40, "the driver's request record is 40 bytes");

// Capability bits the library tests itself (bit n of the 10-byte set).
enum : uint32_t {
    kCorvex80211CapWEP = 0,
    kCorvex80211CapTKIP = 1,
    kCorvex80211CapAES_CCM = 3,
    kCorvex80211CapWPA = 13,
    kCorvex80211CapWPA2 = 14,
    kCorvex80211CapKeepGroupCipher5 = 21,
    kCorvex80211CapMultiScanBSSType = 22,
    kCorvex80211CapRunLoopWait = 46,
};

inline constexpr double kCorvex80211TimerInterval = 0.2;       // seconds
inline constexpr double kCorvex80211TimerParked = 315360000.0; // ten 365-day years

// Tests replace the driver of one session: `transport` then answers every
// request of that session (0 or a positive error number, like the driver).
using Corvex80211Transport = int32_t (*)(void* context, uint32_t command, Corvex80211Request* request);

// The session record. Every field is the session's; the scan, association,
// GAS and ranging groups are read and written only under their own lock,
// because event handling on the monitoring run loop may run while a request
// is issued from another thread.
struct CorvexSession {
    int32_t requestSocket = -1;       // handle for driver requests; negative is unusable
    char interfaceName[16] = {};      // empty: not bound
    uint8_t monitoredEvents[13] = {}; // bit (n - 1) for event n
    tessel::runloop::FdSourcePtr eventSource;
    int eventSocket = -1;             // descriptor under eventSource
    tessel::runloop::RunLoop* eventRunLoop = nullptr;
    Corvex80211EventCallback eventCallback = nullptr;
    void* eventContext = nullptr;
    uint8_t capabilities[10] = {};
    uint8_t scanMerge = 0;
    uint8_t scanQBSS = 0;
    int32_t scanRSSIThreshold = INT32_MIN;
    uint8_t scanTrim = 0;
    tessel::runloop::RunLoop* scanWaitRunLoop = nullptr;
    tessel::runloop::RunLoop* associationWaitRunLoop = nullptr;

    std::mutex scanLock;
    std::thread::id scanThread;
    uint8_t scanPending = 0;
    uint32_t scansLeft = 0;
    tessel::prim::Ref<tessel::prim::Dictionary> scanParameters;
    tessel::prim::Ref<tessel::prim::Array> scanResults;
    tessel::runloop::TimerPtr scanTimer;
    uint32_t scanTimerCount = 0;

    std::mutex associationLock;
    std::thread::id associationThread;
    tessel::prim::Ref<tessel::prim::Dictionary> associationParameters;
    int32_t wepKeyForm = 0;
    char associationPassword[256] = {};
    int32_t firstWEPResult = 0;
    int32_t wepAuthFlags = 0;
    uint8_t wepRetryPending = 0;
    Corvex80211Request associationRequest = {};
    uint8_t associationPayload[468] = {};
    tessel::runloop::TimerPtr associationTimer;
    int32_t associationTimerCount = 0;

    std::mutex gasLock;
    uint8_t gasPending = 0;
    std::thread::id gasThread;

    Corvex80211Transport transport = nullptr; // tests only
    void* transportContext = nullptr;

    std::mutex rangingLock;
    uint8_t rangingPending = 0;
    std::thread::id rangingThread;
};

// Unbound: null session, negative request socket or empty name.
bool _sessionIsBound(const CorvexSession* session);
bool _sessionHasCapability(const CorvexSession* session, uint32_t bit);

// Zeroes `request`, copies the session's name (16-byte bound) and the number.
void _prepareRequest(const CorvexSession* session, Corvex80211Request* request, uint32_t number);
// Same, for a request on another interface name (the interface list).
void _prepareRequestForName(const char* name, Corvex80211Request* request, uint32_t number);
// Points the record at a buffer of `length` bytes in the caller's memory.
void _attachRequestData(Corvex80211Request* request, void* buffer, uint32_t length);
// Sends the record with the get or set command on the session's request
// handle. 0, or the positive platform error number (the driver may change
// value, length and the bytes of the buffer).
int32_t _sendRequest(const CorvexSession* session, uint32_t command, Corvex80211Request* request);
inline int32_t _sendGet(const CorvexSession* session, Corvex80211Request* request) {
    return _sendRequest(session, kCorvex80211GetCommand, request);
}
inline int32_t _sendSet(const CorvexSession* session, Corvex80211Request* request) {
    return _sendRequest(session, kCorvex80211SetCommand, request);
}
void _setRequestTransport(CorvexSession* session, Corvex80211Transport transport, void* context);

// Standard mapping of a failed request: 102 and 6 give -3903, 22 gives
// -3900, anything else unchanged (0 stays 0).
int32_t _mapRequestError(int32_t error);

// Request classes of the generic entry points.
bool _isIntegerGet(uint32_t request);    // Corvex80211GetValueCopy's integer requests
bool _isIntegerRawGet(uint32_t request); // Corvex80211Get's (the list plus 67, 68, 71, 72, 82, 91, 265)
bool _isIntegerSet(uint32_t request);

// Per-request answers and encodings live with their owners: Corvex80211Get
// hands every request that is not an integer request to _decodeGetAnswer
// (corvex80211_answers.cpp), after the size checks of the request table;
// Corvex80211GetValueCopy hands 203, 223 and 248 to _copyDecodedValue
// (same file); Corvex80211Set hands every structured set to _encodeSetRequest
// (corvex80211_set_encodings.cpp). Each returns -3903 for a number it does
// not know, and a failed request with the standard mapping (255 and 260:
// the platform error number); `container` and `argument` are as for
// Corvex80211Get and Corvex80211Set.
int32_t _decodeGetAnswer(CorvexSession* session, uint32_t request, void* container, size_t size);
int32_t _copyDecodedValue(CorvexSession* session, uint32_t request, tessel::prim::Value** value);
int32_t _encodeSetRequest(CorvexSession* session, uint32_t request, int32_t value, const void* argument, size_t size);

// Addresses as text: the C library's Ethernet form (lower-case hex without
// leading zeros, "0:12:34:a:c:ff"); parsing takes six colon-separated
// one- or two-digit hex bytes. False for anything else. `zeroPadded` gives
// two digits a byte ("00:11:22:0a:bc:ff"), the form of HESSIDs.
std::string _addressText(const uint8_t address[6], bool zeroPadded = false);
bool _parseAddress(std::string_view text, uint8_t address[6]);
