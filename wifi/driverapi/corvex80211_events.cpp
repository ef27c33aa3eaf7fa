// Driver event monitoring: the event socket on a run loop, the decoding of
// every driver event into what the session's callback receives, the
// completions of asynchronous scans and associations, and the result texts.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/primlib/plist_check.h"
#include "platform/primlib/values.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/corvex80211_scan_assoc.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
namespace wifidriver = tessel::wifidriver;

namespace {

// A function-local static is built on the first call, and the language makes that thread-safe, so
// code that logs during static initialisation never meets an unconstructed logger.
const tessel::log::Logger& systemLog() {
    static const tessel::log::Logger log("com.corvex.wifi", "driverapi");
    return log;
}

// Little-endian reads from a payload whose length the caller has checked.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Reinterprets the same 32 bits as signed: the bytes FF FF FF FF read as -1.
int32_t i32(const uint8_t* p) { return int32_t(u32(p)); }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Goes through the unsigned read so that the sign comes from bit 15: the bytes C4 FF give 0xFFC4,
// which is -60.
int16_t i16(const uint8_t* p) { return int16_t(u16(p)); }
// The low word comes first. Both halves stay unsigned until they are joined, so a set top bit in
// the low word does not spread ones over the high word.
int64_t i64(const uint8_t* p) { return int64_t(uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32); }

std::string addressText(const uint8_t* p) { return _addressText(p); }

// A NUL-terminated text inside a fixed field; null when not UTF-8.
prim::Ref<prim::String> fieldString(const uint8_t* p, size_t width) {
    // The width bounds the search for the NUL, so a field filled to its last byte is taken whole
    // and nothing behind it is read.
    std::string text(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
    // Callers must test for null; driverAvailable and nearbyLogTrigger both report it as
    // kCorvex80211ErrNoMemory.
    if (!prim::detail::isValidUtf8(text)) return nullptr;
    return prim::str(std::move(text));
}

// An idle timer stays in the run loop and has its next firing pushed kCorvex80211TimerParked
// seconds ahead, instead of being removed and added again for each retry.
runloop::Clock::time_point parkedTime() {
    return runloop::Clock::now() +
           std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(kCorvex80211TimerParked));
}
// One retry interval from now. The timers are created with the same interval as their period, so
// after this first firing they go on by themselves until they are parked.
runloop::Clock::time_point armedTime() {
    return runloop::Clock::now() +
           std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(kCorvex80211TimerInterval));
}
// The timers exist between Corvex80211EventMonitoringInit and Stop, so a null one is accepted here
// and in arm().
void park(const runloop::TimerPtr& timer) {
    if (timer) timer->setNextFireTime(parkedTime());
}
void arm(const runloop::TimerPtr& timer) {
    if (timer) timer->setNextFireTime(armedTime());
}

// Events count from 1, so event e has bit (e - 1) % 8 of byte (e - 1) / 8: event 10 is bit 1 of
// byte 1. The range test has to come first, because it keeps the index inside the array.
// Corvex80211StartMonitoringEvent and StopMonitoringEvent use the same layout.
bool monitored(const CorvexSession* session, uint32_t event) {
    return event >= 1 && event <= CORVEX80211_M_MAX && (session->monitoredEvents[(event - 1) / 8] >> ((event - 1) % 8)) & 1;
}

// For an object the length argument is a fixed 8, whatever the object holds; deliverRaw passes a
// real byte count. The value is lent for the call: the decoders' callers drop their reference once
// this returns, so a callback that wants to keep it must take its own.
void deliver(CorvexSession* session, int32_t status, uint32_t event, prim::Value* value) {
    if (session->eventCallback) session->eventCallback(status, session, event, value, 8, session->eventContext);
}

// An empty payload is passed as null rather than as a pointer to the end of the message. The bytes
// belong to whoever called _eventRead, for socket events the stack buffer of eventSocketCallback,
// so the callback must copy what it needs before it returns.
void deliverRaw(CorvexSession* session, int32_t status, uint32_t event, const uint8_t* payload, uint32_t length) {
    if (session->eventCallback)
        session->eventCallback(status, session, event, length ? const_cast<uint8_t*>(payload) : nullptr, length,
                               session->eventContext);
}

// Association status of request 21 as a result code.
int32_t associationStatusResult(uint32_t v) {
    if (v == 1) return 0;
    // 2 to 8 map in order to -3906 to -3912: 2 gives -3904 - 2 = -3906, "Unspecified failure", and
    // 8 gives -3912, "Challenge failure".
    if (v >= 2 && v <= 8) return -3904 - int32_t(v);
    if (v == 9) return kCorvex80211ErrTimeout;
    // The timeout at 9 lies outside the sequence, so from here on the offset is one smaller: 10
    // gives -3913, "AP full", and 24 gives -3927.
    if (v >= 10 && v <= 24) return -3903 - int32_t(v);
    // 0 and everything from 25 up end here. That includes 0xFFFF, which _assocDoneAsync picks out
    // as "not decided yet" before it calls this.
    return kCorvex80211ErrUnknown;
}

// --- Dictionary events ---------------------------------------------------------------

struct PairKeys {
    // The payload of these events is exactly two 32-bit words; the first is stored under the
    // `status` key and the second under the `reason` key.
    uint32_t event;
    const char* status;
    const char* reason;
};
// Spelled as the driver's clients know them.
constexpr PairKeys kPairKeys[] = {
    {2, "SETSSID_STATUS", "SETSSID_REASON"},
    {14, "DECRYPTIONFAILURE_STATUS", "DECRPYTIONFAILURE_REASON"},
    {34, "DEAUTHRX_STATUS", "DEAUTHRX_REASON"},
    {72, "DISASSOCRX_STATUS", "DISASSOCRX_REASON"},
    {73, "REASSOCEVENT_STATUS", "REASSPCEVENT_REASON"},
    {74, "AUTHEVENT_STATUS", "AUTHEVENT_REASON"},
    {75, "PRUNEEVENT_STATUS", "PRUNEEVENT_REASON"},
    {76, "SUPPLICANTEVENT_STATUS", "SUPPLICANTEVENT_REASON"},
    {78, "ASSOCEVENT_STATUS", "ASSOCEVENT_REASON"},
};

// _eventRead asks here before its switch, so an event with a row in the table never reaches a case
// label. The returned pointer refers to the constant table and stays valid.
const PairKeys* pairKeys(uint32_t event) {
    for (const auto& k : kPairKeys)
        if (k.event == event) return &k;
    return nullptr;
}

// Needs 28 readable bytes, which _eventRead checks: the last read is the 32-bit subreason at
// offset 24.
prim::Ref<prim::Dictionary> linkChanged(const uint8_t* p) {
    auto d = prim::Dictionary::make();
    bool down = p[0] != 0;
    // Stored as the raw byte in a number, not as a boolean, so a non-zero value other than 1
    // reaches the client unchanged.
    d->set("LINK_CHANGED_IS_LINKDOWN", prim::num(int8_t(p[0])));
    d->set("RSSI", prim::num(i32(p + 4)));
    if (!down) {
        // An SNR or noise of 0 leaves its key out, so clients have to cope with either being
        // absent while the link is up.
        if (int16_t snr = i16(p + 8)) d->set("SNR", prim::num(snr));
        if (int16_t noise = i16(p + 10)) d->set("NOISE", prim::num(noise));
    } else {
        // These three keys appear only when the link went down; SNR and NOISE appear only when it
        // came up.
        d->set("LINKDOWN_IS_INVOL", prim::num(int8_t(p[16])));
        d->set("LINKDOWN_REASON_CODE", prim::num(i32(p + 20)));
        d->set("LINKDOWN_SUBREASON_CODE", prim::num(i32(p + 24)));
    }
    return d;
}

// Event 31; false when the payload contradicts its count.
bool backgroundScanNetworks(const uint8_t* p, uint32_t length, prim::Ref<prim::Array>* out) {
    // The 8 header bytes must be there before the count at offset 4 can be read, and length - 8
    // below must not wrap.
    if (length < 8) return false;
    uint32_t count = u32(p + 4);
    // The division bounds the count first, then the total has to match exactly. A 120-byte payload
    // holds (120 - 8) / 56 = 2 records, and 8 + 2 * 56 = 120 passes; 121 bytes with a count of 2
    // pass the first test and fail the second.
    if (count > (length - 8) / 56 || uint64_t(8) + uint64_t(56) * count != length) return false;
    auto networks = prim::Array::make();
    for (uint32_t i = 0; i < count; ++i) {
        // Each 56-byte record has the SSID length at 4, the SSID at 8 to 39, the address at 40,
        // the RSSI at 48 and the age at 52.
        const uint8_t* r = p + 8 + 56 * i;
        auto d = prim::Dictionary::make();
        d->set("RSSI", prim::num(i16(r + 48)));
        d->set("AGE", prim::num(i32(r + 52)));
        d->set("BSSID", prim::str(addressText(r + 40)));
        // An SSID length above the 32-byte field is cut to the field.
        uint32_t ssidLength = std::min<uint32_t>(u32(r + 4), 32);
        // An SSID that starts with a zero byte is treated like an empty one, so a network that
        // hides its name behind zeros gets neither SSID key.
        if (ssidLength != 0 && r[8] != 0) {
            d->set("SSID", prim::Data::make(r + 8, ssidLength));
            std::string text(reinterpret_cast<const char*>(r + 8), ssidLength);
            // The bytes are kept under SSID whatever they are, since an SSID need not be text; the
            // string form is added only when they are valid UTF-8.
            if (prim::detail::isValidUtf8(text)) d->set("SSID_STR", prim::str(text));
        }
        networks->append(d);
    }
    *out = std::move(networks);
    return true;
}

// Needs at least 160 bytes, which _eventRead checks. That covers the fixed part up to offset 111
// and keeps `length - 112` further down from wrapping.
prim::Ref<prim::Dictionary> rssiChanged(const uint8_t* p, uint32_t length) {
    auto d = prim::Dictionary::make();
    // Bytes 0, 8, 11, 14 and 18 are presence flags for the values right behind them. A zero flag
    // leaves the key out, so a client can tell a missing value from a measured 0.
    if (p[0]) d->set("RSSI", prim::num(i32(p + 4)));
    if (p[8]) d->set("PER_CORE_RSSI", prim::array({prim::num(int8_t(p[9])), prim::num(int8_t(p[10]))}));
    if (p[11]) d->set("SNR", prim::num(i16(p + 12)));
    if (p[14]) d->set("NOISE", prim::num(i16(p + 16)));
    if (p[18]) d->set("CCA", prim::num(int8_t(p[19])));
    // The frame counters and rates that have no presence flag are stored every time, even when
    // they are 0.
    d->set("TXFAIL", prim::num(i32(p + 20)));
    d->set("TXRETRANS", prim::num(i32(p + 24)));
    d->set("TXFRAMES", prim::num(i32(p + 28)));
    d->set("TXRATE", prim::num(i32(p + 64)));
    d->set("TXFBRATE", prim::num(i32(p + 68)));
    // The flags for the two optional counter groups lie apart from their data: byte 49 covers the
    // TXFW counters at 52 to 63, and byte 48 the beacon counters at 40 to 47.
    if (p[49]) {
        d->set("TXFWFAIL", prim::num(i32(p + 52)));
        d->set("TXFWRETRANS", prim::num(i32(p + 56)));
        d->set("TXFWFRAMES", prim::num(i32(p + 60)));
    }
    d->set("RXFRAMES", prim::num(i32(p + 36)));
    d->set("RXRETRYFRMS", prim::num(i32(p + 32)));
    d->set("RXRATE", prim::num(i32(p + 72)));
    if (p[48]) {
        d->set("RXBEACONFRMS", prim::num(i32(p + 40)));
        d->set("RXBEACONSCHED", prim::num(i32(p + 44)));
    }
    // Here the presence flag is a whole 32-bit word, so a bit in any of its four bytes turns the
    // QBSS keys on.
    if (u32(p + 76)) {
        d->set("QBSS_STA_COUNT", prim::num(i32(p + 80)));
        d->set("QBSS_CHAN_UTIL", prim::num(i32(p + 84)));
        d->set("QBSS_AAC", prim::num(i32(p + 88)));
    }
    uint32_t flags = u32(p + 92);
    // The flags come in pairs: the lower bit says that the answer is known, the higher one holds
    // it. A value of 1 stores DIRECTED_NETWORK as false, 3 stores it as true, and 0 or 2 leaves
    // the key out.
    if (flags & 1) d->set("DIRECTED_NETWORK", prim::boolean(flags & 2));
    if (flags & 4) d->set("INTERNET_ACCESS", prim::boolean(flags & 8));
    // Byte 98 decides whether there is any roam data; without it the whole ROAM_STATE dictionary
    // is missing.
    if (p[98]) {
        auto roam = prim::Dictionary::make();
        roam->set("RSSI", prim::num(int8_t(p[96])));
        roam->set("ROAM_SCAN_REASON", prim::num(i32(p + 100)));
        roam->set("ROAM_SCAN_AGE", prim::num(i32(p + 108)));
        roam->set("ROAM_LAST_STATUS", prim::num(i32(p + 104)));
        roam->set("ROAM_SCAN_COUNT", prim::num(uint8_t(p[99])));
        // Only the cache entries that lie inside the payload are read.
        uint32_t count = std::min<uint32_t>(p[97], (length - 112) / 16);
        // With no entry to show, ROAM_CACHE is left out rather than stored as an empty array. A
        // 160-byte payload has room for (160 - 112) / 16 = 3 entries, so a claimed 5 is cut to 3.
        if (count) {
            auto cache = prim::Array::make();
            for (uint32_t i = 0; i < count; ++i) {
                // A 16-byte entry holds the address at 0 to 5, the channel at 6, the RSSI at 7,
                // the age at 8 and the channel utilisation at 12.
                const uint8_t* e = p + 112 + 16 * i;
                cache->append(prim::dict({{"AGE", prim::num(i32(e + 8))},
                                          {"QBSS_CHAN_UTIL", prim::num(i32(e + 12))},
                                          {"CHANNEL", prim::num(uint8_t(e[6]))},
                                          {"RSSI", prim::num(int8_t(e[7]))},
                                          {"BSSID", prim::str(addressText(e))}}));
            }
            roam->set("ROAM_CACHE", cache);
        }
        d->set("ROAM_STATE", roam);
    }
    return d;
}

// Event 55. Missing bytes of a short payload read as zero.
void driverAvailable(CorvexSession* session, const uint8_t* payload, uint32_t length) {
    // 184 bytes is where the last field ends, the trap sequence at offset 180. Bytes beyond that
    // in a longer payload are ignored.
    uint8_t p[184] = {};
    std::memcpy(p, payload, std::min<uint32_t>(length, sizeof(p)));
    systemLog().error("%{public}s: available %d, reason %d, subreason %d\n", "_dispatchDriverAvailable", i32(p + 8),
                      i32(p + 16), i32(p + 20));
    auto d = prim::Dictionary::make();
    int32_t status = 0;
    d->set("DRIVER_AVAILABLE", prim::boolean(i32(p + 8) != 0));
    d->set("DRIVER_AVAILABLE_REASON", prim::num(i32(p + 16)));
    d->set("DRIVER_AVAILABLE_SUBREASON", prim::num(i32(p + 20)));
    d->set("DRIVER_AVAILABLE_MINORREASON", prim::num(i32(p + 24)));
    d->set("DRIVER_AVAILABLE_VERSION", prim::num(i32(p + 0)));
    d->set("DRIVER_AVAILABLE_FLAGS", prim::num(i32(p + 4)));
    d->set("DRIVER_AVAILABLE_EVENTID", prim::num(i32(p + 12)));
    // The lambda gives the text fields an early way out without skipping the delivery below. If
    // the file name is not UTF-8, for example, the callback gets kCorvex80211ErrNoMemory together
    // with a dictionary that has the reason string and both registers, but no file name, line
    // number, function or trap sequence.
    [&] {
        auto reason = fieldString(p + 28, 68);
        if (!reason) return void(status = kCorvex80211ErrNoMemory);
        d->set("DRIVER_AVAILABLE_REASON_STRING", reason);
        // Stored as a signed 64-bit number, so an address with its top bit set shows up negative;
        // clients have to print it as unsigned.
        d->set("DRIVER_AVAILABLE_PROGRAM_COUNTER", prim::num(i64(p + 96)));
        d->set("DRIVER_AVAILABLE_LINK_REGISTER", prim::num(i64(p + 104)));
        auto file = fieldString(p + 112, 32);
        if (!file) return void(status = kCorvex80211ErrNoMemory);
        d->set("DRIVER_AVAILABLE_FILENAME", file);
        d->set("DRIVER_AVAILABLE_LINENUMBER", prim::num(i32(p + 144)));
        auto function = fieldString(p + 148, 32);
        if (!function) return void(status = kCorvex80211ErrNoMemory);
        d->set("DRIVER_AVAILABLE_FUNCTION ", function);
        d->set("DRIVER_AVAILABLE_TRAP_SEQUENCE", prim::num(i32(p + 180)));
    }();
    deliver(session, status, CORVEX80211_M_DRIVER_AVAILABLE, d.get());
}

// Takes a payload of any length: the fields are read from a zeroed 24-byte copy, so a short one
// yields zeros and _eventRead needs no length test.
prim::Ref<prim::Dictionary> powerStats(const uint8_t* payload, uint32_t length) {
    uint8_t p[24] = {};
    std::memcpy(p, payload, std::min<uint32_t>(length, sizeof(p)));
    float duty;
    // Copying the bytes gets the float out without an unaligned or wrongly typed access. Unlike
    // the u32 family, this takes the bytes in the host's own order.
    std::memcpy(&duty, p + 20, sizeof(duty));
    return prim::dict({{"POWER_STATS_TYPE", prim::num(i32(p))},
                       {"POWER_STATS_UNASSOCIATED_SLEEP_DURATION", prim::num(i32(p + 4))},
                       {"POWER_STATS_ASSOCIATED_SLEEP_DURATION", prim::num(i32(p + 8))},
                       {"POWER_STATS_ROAM_DURATION", prim::num(i32(p + 12))},
                       {"POWER_STATS_TOTAL_DURATION", prim::num(i32(p + 16))},
                       {"POWER_STATS_DUTY_CYCLE", prim::num(double(duty))}});
}

// _eventRead passes exactly 56 bytes. The two three-byte OUIs lie back to back at 48 and 51, and
// the last two bytes are not read.
prim::Ref<prim::Dictionary> roamStatus(const uint8_t* p) {
    return prim::dict({{"ROAMEDEVENT_STATUS", prim::num(i32(p))},
                       {"ROAMEDEVENT_REASON", prim::num(i32(p + 4))},
                       {"ROAMEDEVENT_TIME_STARTED", prim::num(i64(p + 8))},
                       {"ROAMEDEVENT_TIME_ENDED", prim::num(i64(p + 16))},
                       {"ROAMEDEVENT_FLAGS", prim::num(i32(p + 24))},
                       {"ROAMEDEVENT_PROFILE_TYPE", prim::num(i32(p + 28))},
                       {"ROAMEDEVENT_ORIGIN_RSSI", prim::num(i32(p + 32))},
                       {"ROAMEDEVENT_TARGET_RSSI", prim::num(i32(p + 36))},
                       {"ROAMEDEVENT_ORIGIN_CHANNEL", prim::num(i32(p + 40))},
                       {"ROAMEDEVENT_TARGET_CHANNEL", prim::num(i32(p + 44))},
                       {"ROAMEDEVENT_ORIGIN_OUI", prim::Data::make(p + 48, 3)},
                       {"ROAMEDEVENT_TARGET_OUI", prim::Data::make(p + 51, 3)}});
}

// Event 81: 0, -3900 or -3901.
int32_t leakyAPStats(const uint8_t* p, uint32_t length, prim::Ref<prim::Dictionary>* out) {
    // 48 bytes of header, SSID and address plus the 72 bytes of learned data make 120; any other
    // length is refused before the first read.
    if (length != 120) return kCorvex80211ErrParameter;
    // The cut to 32 keeps the SSID inside its field, which ends where the address begins at offset
    // 40.
    uint32_t ssidLength = std::min<uint32_t>(u32(p + 4), 32);
    std::string ssid(reinterpret_cast<const char*>(p + 8), ssidLength);
    // An SSID that is not UTF-8 fails the whole event, unlike in backgroundScanNetworks, which
    // merely leaves out the string form. `*out` is not touched on failure.
    if (!prim::detail::isValidUtf8(ssid)) return kCorvex80211ErrNoMemory;
    *out = prim::dict({{"LEAKY_AP_STATS_VER", prim::num(i32(p))},
                       {"LEAKY_AP_SSID", prim::str(ssid)},
                       {"LEAKY_AP_BSSID", prim::str(addressText(p + 40))},
                       {"LEAKY_AP_LEARNED_DATA", prim::Data::make(p + 48, 72)}});
    return 0;
}

// Event 86: 0, -3900 or -3901.
int32_t nearbyLogTrigger(const uint8_t* p, uint32_t length, prim::Ref<prim::Dictionary>* out) {
    // The 64-byte name field starts at 12, which makes 76 bytes in all; a shorter or longer
    // payload is refused.
    if (length != 76) return kCorvex80211ErrParameter;
    // The name field is NUL-padded; the padding is not part of the name.
    auto file = fieldString(p + 12, 64);
    if (!file) return kCorvex80211ErrNoMemory;
    *out = prim::dict({{"PAIRLANE_DATA_EVENT_TYPE", "NEARBY_LOG_TRIGER"},
                       {"NEARBY_LOG_TRIGER_VER", prim::num(i32(p))},
                       {"NEARBY_LOG_TRIGER_UNIQUE_ID", prim::num(int32_t(u16(p + 4)))},
                       {"BSSID", prim::str(addressText(p + 6))},
                       {"NEARBY_LOG_TRIGER_FILE_NAME_KEY", file}});
    return 0;
}

void txFailureHistory(CorvexSession* session, const uint8_t* p, uint32_t length) {
    const char* step = "_dispatchTxFailureHistoryEvent";
    // 60 is the 8-byte header plus one 52-byte series, so an event without any series is dropped
    // here too.
    if (length < 60) {
        systemLog().notice("%{public}s:TxFailEvent with Insufficient DataLen:%u\n", step, length);
        return;
    }
    uint32_t seriesLength = length - 8;
    uint32_t count = u32(p);
    // The length must be a whole number of series and the driver's count must agree with it: 112
    // bytes leave 104, which is two series, so the count has to be 2. This is what keeps the
    // loop's reads inside the payload.
    if (seriesLength % 52 != 0 || count != seriesLength / 52) {
        systemLog().notice("Invalid phyRateSeriesLen:%u \n", seriesLength);
        return;
    }
    auto d = prim::Dictionary::make();
    d->set("TX_FAILURE_PHYRATE_SERIES_COUNT", prim::num(int32_t(count)));
    d->set("TX_FAILURE_EVENT_SEQUENCE_NUMBER", prim::num(i32(p + 4)));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = p + 8 + 52 * i;
        // A series is the rate type, the AMPDU byte, the stream count and one unread byte,
        // followed by twelve 32-bit counts: 4 + 12 * 4 = 52 bytes.
        uint8_t type = s[0], ampdu = s[1], streams = s[2];
        const char* key = nullptr;
        // The stream count matters only for types 2 and 4, where anything other than 1 goes under
        // the two-stream key. Every other type, 3 included, is left without a key.
        if (type == 1) key = "TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES";
        else if (type == 2) key = streams == 1 ? "TX_FAILURE_PHYRATE_SERIES_11N_1SS" : "TX_FAILURE_PHYRATE_SERIES_11N_2SS";
        else if (type == 4)
            key = streams == 1 ? "TX_FAILURE_PHYRATE_SERIES_11AC_1SS" : "TX_FAILURE_PHYRATE_SERIES_11AC_2SS";
        if (!key) {
            systemLog().notice("Invalid RateIndexType:%u", unsigned(type));
            // Only this series is left out; the others are still decoded, and
            // TX_FAILURE_PHYRATE_SERIES_COUNT still includes it.
            continue;
        }
        auto counts = prim::Array::make();
        for (int c = 0; c < 12; ++c) counts->append(prim::num(i32(s + 4 + 4 * c)));
        d->set(key, counts);
        // One key serves the whole event rather than each series, and a zero AMPDU byte does not
        // touch it.
        if (ampdu) d->set("TX_FAILURE_PHYRATE_AMPDU_FRAMES", prim::num(int32_t(ampdu)));
    }
    deliver(session, 0, CORVEX80211_M_TX_FAIL_HISTORY_EVENT, d.get());
}

prim::Ref<prim::Dictionary> scanBackoff(const uint8_t* p) {
    uint32_t groups = u32(p + 8);
    std::string group;
    // The names are joined without a separator, so a value of 3 gives "SSID_GROUPBSSID_GROUP";
    // clients that compare the text must expect that form.
    if (groups & 1) group += "SSID_GROUP";
    if (groups & 2) group += "BSSID_GROUP";
    auto d = prim::dict({{"SCAN_BACKOFF_REPORT_SCANGROUP", group}});
    uint32_t reason = u32(p + 12);
    // A reason other than 0 or 1 leaves the key out, and the rest of the report is still
    // delivered.
    if (reason == 0) d->set("SCAN_BACKOFF_REPORT_REASON", "BACKOFF_APPLIED");
    else if (reason == 1) d->set("SCAN_BACKOFF_REPORT_REASON", "BACKOFF_RESET");
    return d;
}

void actionFrame(CorvexSession* session, const uint8_t* p, uint32_t length) {
    const char* step = "_dispatchActionFrameEvent";
    if (length < 3) {
        systemLog().notice("%{public}s:Action Frame Event data is insuffcient :%u\n", step, length);
        return;
    }
    auto d = prim::Dictionary::make();
    // Only category 10, which carries the BTM frames, is decoded. A frame of another category
    // skips this block and is still delivered, with an empty dictionary.
    if (p[0] == 10) {
        uint8_t action = p[1];
        d->set("CATEGORY_CODE", prim::num(int8_t(p[0])));
        d->set("ACTION_CODE", prim::num(int8_t(action)));
        d->set("DIALOG_TOKEN", prim::num(int8_t(p[2])));
        if (action == 7) {
            // A BTM request needs 6 bytes because the 16-bit disassociation timeout fills bytes 4
            // and 5.
            if (length < 6) {
                systemLog().notice("%{public}s:BTM Req Frame Event data is insuffcient :%u\n", step, length);
                return;
            }
            // Each of the five low bits becomes its own 0 or 1. A mode of 0x05 sets
            // PREF_CANDIDATE_INCLUDED and DISASSOC_IMMINENT and stores 0 for the other three.
            uint8_t mode = p[3];
            d->set("PREF_CANDIDATE_INCLUDED", prim::num(int8_t(mode & 1)));
            d->set("ABRIDGED", prim::num(int8_t((mode >> 1) & 1)));
            d->set("DISASSOC_IMMINENT", prim::num(int8_t((mode >> 2) & 1)));
            d->set("BSS_TERM_INCLUDED", prim::num(int8_t((mode >> 3) & 1)));
            d->set("ESS_TERM_INCLUDED", prim::num(int8_t((mode >> 4) & 1)));
            d->set("DISASSOC_TIMEOUT", prim::num(i16(p + 4)));
            // The interval is byte 6: a 6-byte frame has none.
            if (length > 6) d->set("VALIDITY_INTERVAL", prim::num(int8_t(p[6])));
        } else if (action == 8) {
            if (length < 4) {
                systemLog().notice("%{public}s:BTM Response Frame Event data is insuffcient :%u\n", step, length);
                return;
            }
            d->set("BTM_RSP_STATUS", prim::num(int8_t(p[3])));
            // The delay is byte 4: a 4-byte frame has none.
            if (length > 4) d->set("BSS_TERM_DELAY", prim::num(int8_t(p[4])));
        } else {
            systemLog().notice("%{public}s:Invalid Action Frame Event:%u\n", step, unsigned(action));
            // In category 10 an action other than 7 or 8 drops the event, although a frame of
            // another category is delivered.
            return;
        }
    }
    deliver(session, 0, CORVEX80211_M_ACTION_FRAME_EVENT, d.get());
}

// Event 52: the service record is read from the driver in chunks.
void peerLinkServiceEvent(CorvexSession* session, uint32_t event) {
    // The event's own payload is not used; everything comes from get requests, which need a bound
    // session.
    if (!_sessionIsBound(session)) return;
    std::vector<uint8_t> buffer;
    uint8_t record[32] = {};
    uint8_t chunk[1024];
    // The driver writes through this address, so the chunk must stay in place for all the gets of
    // the loop.
    uint64_t address = reinterpret_cast<uintptr_t>(chunk);
    std::memcpy(record + 24, &address, sizeof(address));
    // Each get appends one chunk, and a get that fills nothing marks the end. The record is not
    // cleared between rounds, so whatever else the driver left in it goes back with the next get.
    for (;;) {
        uint16_t capacity = sizeof(chunk);
        // The driver overwrites this field with the number of bytes it filled. It has to be set
        // back to 1024 before each get, or the next one would offer only as much room as the last
        // chunk used.
        std::memcpy(record + 16, &capacity, sizeof(capacity));
        std::memset(chunk, 0, sizeof(chunk));
        Corvex80211Request request;
        _prepareRequest(session, &request, CORVEX80211_IOC_PAIRLANE_PEER_SERVICE_REQUEST);
        _attachRequestData(&request, record, sizeof(record));
        // A failed get throws away the chunks read so far; a partial service record is never
        // delivered.
        if (_sendGet(session, &request) != 0) return;
        // The driver cannot hand more than the chunk holds.
        uint16_t filled = std::min<uint16_t>(u16(record + 16), sizeof(chunk));
        // Caps the record at 65536 bytes. As each further round must add at least one byte, this
        // also ends the loop for a driver that never reports an empty chunk.
        if (buffer.size() + filled > 65536) return;
        if (filled == 0) break;
        buffer.insert(buffer.end(), chunk, chunk + filled);
    }
    if (buffer.empty() || buffer.size() < 5) return;
    // The key length sits at bytes 3 and 4, which is why 5 bytes are required above. The key
    // starts at 5, four more bytes follow it, and the value runs from 9 + keyLength to the end.
    size_t keyLength = u16(buffer.data() + 3);
    // At least one value byte must remain. With a 6-byte key the value starts at 15, so a 15-byte
    // buffer is dropped and a 20-byte one gives a 5-byte value.
    if (9 + keyLength >= buffer.size()) return;
    auto d = prim::dict({{"service_key", prim::Data::make(buffer.data() + 5, keyLength)},
                         {"service_value", prim::Data::make(buffer.data() + 9 + keyLength, buffer.size() - 9 - keyLength)},
                         {"service_event_delete", prim::num(int8_t(record[10]))}});
    deliver(session, 0, event, d.get());
}

void associationDone(CorvexSession* session, const uint8_t* payload, uint32_t length) {
    bool owned;
    {
        std::lock_guard lock(session->associationLock);
        // An asynchronous association is recognised by its stored parameters and belongs to the
        // thread recorded for it. The answer is copied out and the lock released, because
        // _assocDoneAsync takes the same lock itself.
        owned = session->associationParameters && session->associationThread == std::this_thread::get_id();
    }
    if (owned) {
        // Only a 4-byte payload carries a status; for any other length _assocDoneAsync asks the
        // driver for the result.
        _assocDoneAsync(session, length == 4, length == 4 ? u32(payload) : 0);
        return;
    }
    if (!_sessionIsBound(session)) return;
    if (length == 4) {
        deliverRaw(session, i32(payload), CORVEX80211_M_ASSOC_DONE, payload, length);
    } else {
        Corvex80211Request request;
        _prepareRequest(session, &request, CORVEX80211_IOC_ASSOCIATE_RESULT);
        // If the result cannot be read, the callback hears nothing, but the waiting run loop below
        // is still stopped.
        if (_sendGet(session, &request) == 0)
            deliverRaw(session, associationStatusResult(request.value), CORVEX80211_M_ASSOC_DONE, payload, length);
    }
    // A synchronous association waiting on its run loop ends here, as a
    // synchronous scan does on scan-done, not at its ten-second limit.
    runloop::RunLoop* wait = nullptr;
    {
        std::lock_guard lock(session->associationLock);
        // The pointer is taken and cleared under the lock, so each registered wait is stopped once
        // and a later event finds nothing to stop.
        wait = session->associationWaitRunLoop;
        session->associationWaitRunLoop = nullptr;
    }
    if (wait) wait->stop();
}

void scanDone(CorvexSession* session, const uint8_t* payload, uint32_t length) {
    bool owned, pending;
    runloop::RunLoop* wait = nullptr;
    {
        std::lock_guard lock(session->scanLock);
        // A scan belongs to the thread that started it; a scan-done event that arrives on another
        // thread is ignored below.
        owned = session->scanThread == std::this_thread::get_id();
        pending = session->scanPending != 0;
        // A synchronous scan gives up its ownership at once, so a second scan-done event is not
        // reported again. An asynchronous one keeps it, because _scanDoneAsync may need more
        // rounds and clears it at the end.
        if (owned && !pending) session->scanThread = std::thread::id();
    }
    if (!owned) return;
    bool hasStatus = length == 4;
    uint32_t status = hasStatus ? u32(payload) : 0;
    if (pending) {
        _scanDoneAsync(session, hasStatus, status);
        return;
    }
    // Here the callback gets just the status and no results. It runs without the lock and before
    // the wait is stopped, so the waiting scan resumes after the callback has returned.
    if (session->eventCallback)
        session->eventCallback(int32_t(status), session, CORVEX80211_M_SCAN_DONE, nullptr, 0, session->eventContext);
    {
        std::lock_guard lock(session->scanLock);
        wait = session->scanWaitRunLoop;
        session->scanWaitRunLoop = nullptr;
    }
    if (wait) wait->stop();
}

void eventSocketCallback(CorvexSession* session) {
    uint8_t buffer[kCorvex80211EventMaxRead];
    ssize_t n = wifidriver::readEvent(session->eventSocket, buffer, sizeof(buffer));
    if (n == 0 && session->eventSource) {
        // The driver is gone: stop watching a descriptor that stays readable.
        session->eventSource->invalidate();
        return;
    }
    // A failed read gives a negative count and is dropped here together with messages too short to
    // decode. The cast to size_t is sound only behind this test.
    if (n > 23 && session->eventCallback) _eventRead(session, buffer, size_t(n));
}

} // namespace

int32_t _unsupportedOperation() { return kCorvex80211ErrUnsupported; }

// --- Decoding -------------------------------------------------------------------------

void _eventRead(CorvexSession* session, const uint8_t* message, size_t length) {
    if (!session || !message || length < kCorvex80211EventHeaderSize) return;
    // The header is copied out because the message is a plain byte buffer with no promise of
    // alignment.
    Corvex80211EventMessage header;
    std::memcpy(&header, message, sizeof(header));
    // A message claiming more bytes than were read is not decoded: its
    // payload would run past what arrived.
    if (header.totalSize < kCorvex80211EventHeaderSize || header.totalSize > length) return;
    // Compares the whole fixed field, including the bytes behind the name, so both sides must pad
    // it the same way. Events of other interfaces stop here.
    if (std::memcmp(header.interfaceName, session->interfaceName, sizeof(header.interfaceName)) != 0) return;
    uint32_t event = header.event;
    // This test stands before all decoding, so an event that is not monitored also has no internal
    // effect: without monitoring, scan-done and association-done do not reach their completions
    // from here.
    if (!monitored(session, event)) return;
    const uint8_t* p = message + kCorvex80211EventHeaderSize;
    // The payload length comes from the header and not from the number of bytes read, so trailing
    // bytes are ignored. The checks above keep this subtraction from wrapping.
    uint32_t n = header.totalSize - uint32_t(kCorvex80211EventHeaderSize);

    if (const PairKeys* keys = pairKeys(event)) {
        if (n != 8) return;
        auto d = prim::dict({{keys->status, prim::num(i32(p))}, {keys->reason, prim::num(i32(p + 4))}});
        deliver(session, 0, event, d.get());
        return;
    }
    switch (event) {
    case CORVEX80211_M_LINK_CHANGED:
        if (n >= 28) deliver(session, 0, event, linkChanged(p).get());
        return;
    case CORVEX80211_M_ASSOC_DONE:
        associationDone(session, p, n);
        return;
    case CORVEX80211_M_SCAN_DONE:
        scanDone(session, p, n);
        return;
    case CORVEX80211_M_BGSCAN_NET_DISCOVERED: {
        if (n == 0) {
            // An empty payload is passed on as an event without a network list, so callbacks must
            // accept a null value here.
            deliver(session, 0, event, nullptr);
            return;
        }
        prim::Ref<prim::Array> networks;
        if (backgroundScanNetworks(p, n, &networks)) deliver(session, 0, event, networks.get());
        return;
    }
    case CORVEX80211_M_RSSI_CHANGED:
        // This minimum is what rssiChanged relies on for its fixed offsets and its cache
        // arithmetic.
        if (n >= 160) deliver(session, 0, event, rssiChanged(p, n).get());
        return;
    case CORVEX80211_M_PAIRLANE_SERVICE_EVENT:
        peerLinkServiceEvent(session, event);
        return;
    case CORVEX80211_M_DRIVER_AVAILABLE:
        driverAvailable(session, p, n);
        return;
    case CORVEX80211_M_GAS_DONE:
        _dispatchGasResults(session, p, n);
        return;
    case CORVEX80211_M_HOMECHAN_QUAL_CHANGED:
        if (n >= 8)
            deliver(session, 0, event,
                    prim::dict({{"TIMESTAMP", prim::num(i32(p))},
                                {"CHANNEL", prim::num(i16(p + 4))},
                                {"CCA", prim::num(int8_t(p[6]))}})
                        .get());
        return;
    case CORVEX80211_M_POWER_STATS_UPDATE:
        deliver(session, 0, event, powerStats(p, n).get());
        return;
    case CORVEX80211_M_BGSCAN_CACHED_NETWORK_AVAILABLE:
        _dispatchCachedNetworks(session, p, n);
        return;
    case CORVEX80211_M_ROAM_STATUS:
        if (n == 56) deliver(session, 0, event, roamStatus(p).get());
        return;
    case CORVEX80211_M_LEAKY_AP_STATS: {
        prim::Ref<prim::Dictionary> d;
        int32_t result = leakyAPStats(p, n, &d);
        if (result != 0) {
            systemLog().error("%{public}s Unable to parse event: leaky ap stats error (%{public}s)", "_eventRead",
                              Corvex80211ErrorText(result));
            return;
        }
        deliver(session, 0, event, d.get());
        return;
    }
    case CORVEX80211_M_RANGING_MEASUREMENT_DONE:
        _dispatchRangingResults(session, p, n);
        return;
    case CORVEX80211_M_NEARBY_LOG_TRIGGER: {
        prim::Ref<prim::Dictionary> d;
        int32_t result = nearbyLogTrigger(p, n, &d);
        if (result != 0) {
            systemLog().error("%{public}s Unable to parse event: P2P Log Trigger error (%{public}s)", "_eventRead",
                              Corvex80211ErrorText(result));
            return;
        }
        deliver(session, 0, event, d.get());
        return;
    }
    case CORVEX80211_M_TX_FAIL_HISTORY_EVENT:
        txFailureHistory(session, p, n);
        return;
    case CORVEX80211_M_SCAN_BACKOFF_REPORT:
        if (n == 16) deliver(session, 0, event, scanBackoff(p).get());
        return;
    case CORVEX80211_M_TX_INHIBIT:
        if (n < 1) {
            systemLog().notice("%{public}s: TX Inhibit event with Insufficient DataLen: %u\n", "_dispatchTxInhibitEvent", 0u);
            return;
        }
        systemLog().notice("%{public}s: Processing TX Inhibit event with DataLen: %u\n", "_dispatchTxInhibitEvent", n);
        deliverRaw(session, 0, event, p, n);
        return;
    case CORVEX80211_M_LOCAL_THERMAL_MITIGATION:
        if (n < 16) {
            systemLog().notice("%{public}s: Local thermal mitigation event with insufficient DataLen: %u\n",
                               "_dispatchLocalMitigationEvent", n);
            return;
        }
        systemLog().notice("%{public}s: Processing local thermal mitigation event with DataLen: %u\n",
                           "_dispatchLocalMitigationEvent", n);
        deliverRaw(session, 0, event, p, n);
        return;
    case CORVEX80211_M_ACTION_FRAME_EVENT:
        actionFrame(session, p, n);
        return;
    default:
        // A monitored event without a decoder reaches the callback as raw bytes with their length,
        // so the callback has to choose by event number how to read the value.
        deliverRaw(session, 0, event, p, n);
        return;
    }
}

// --- Completions --------------------------------------------------------------------------

void _assocDoneAsync(CorvexSession* session, bool hasStatus, uint32_t status) {
    if (!_sessionIsBound(session)) return;
    std::unique_lock lock(session->associationLock);
    // No stored parameters means that no asynchronous association is open. A late timer firing or
    // a repeated event stops here and cannot report a result twice.
    if (!session->associationParameters) return;
    int32_t result;
    if (hasStatus) {
        result = int32_t(status);
    } else {
        Corvex80211Request request;
        _prepareRequest(session, &request, CORVEX80211_IOC_ASSOCIATE_RESULT);
        if (_sendGet(session, &request) != 0) {
            result = -1;
            // Jumps past the WEP handling: without an answer from the driver no further key form
            // is tried, and the association ends with -1.
            goto finish;
        }
        // 0xFFFF means that the driver has no result yet. The event returns with all state kept,
        // and the timer calls this method again.
        if (request.value == 0xFFFF) {
            // With the count starting at 0, forty such answers are waited out while it climbs to
            // 40; the next one ends as a timeout. The timer is armed once, at 0, since it repeats
            // by itself.
            if (session->associationTimerCount <= 39) {
                if (session->associationTimerCount == 0) arm(session->associationTimer);
                ++session->associationTimerCount;
                return;
            }
            result = kCorvex80211ErrTimeout;
        } else {
            result = associationStatusResult(request.value);
        }
    }
    // Parked before a possible WEP retry, so that polling for the finished attempt does not run on
    // into the next one.
    park(session->associationTimer);
    if (session->wepRetryPending) {
        if (result == 0) {
            // The delivered parameters then tell the client which authentication flags were in use
            // when the association succeeded.
            session->associationParameters->set("WEP_AUTH_Flags", prim::num(session->wepAuthFlags));
        } else if (result == kCorvex80211ErrChallengeFailure || result == kCorvex80211ErrAuthAlgorithmUnsupported ||
                   result == kCorvex80211ErrTimeout) {
            bool next = true;
            if (session->wepKeyForm == 2) {
                // The result for key form 2 is kept so that the one for form 3 can be compared
                // with it.
                session->firstWEPResult = result;
            } else if (session->wepKeyForm == 3) {
                // After form 3 the sequence goes on only if both forms failed alike, and with an
                // unsupported algorithm or a timeout. A challenge failure on form 3 ends it.
                next = result == session->firstWEPResult &&
                       (result == kCorvex80211ErrAuthAlgorithmUnsupported || result == kCorvex80211ErrTimeout);
            }
            if (next) {
                int32_t form = session->wepKeyForm;
                // An unsupported algorithm skips the remaining forms below 4: form 1 or 2 jumps
                // straight to 4. Other failures move on by one, so a timeout on form 1 leads to
                // form 2.
                form = (result == kCorvex80211ErrAuthAlgorithmUnsupported && form + 1 < 4) ? 4 : form + 1;
                int32_t flags = session->wepAuthFlags;
                char password[sizeof(session->associationPassword)];
                // The attempt starts with the lock released, so it works on a private copy of the
                // password, which is wiped right after the call.
                std::memcpy(password, session->associationPassword, sizeof(password));
                // Stored before the attempt starts, so that its association-done event already
                // finds the new form.
                session->wepKeyForm = form;
                lock.unlock();
                int32_t attempt = _startWEPAttemptAsync(session, &session->associationRequest, password, form, flags);
                std::memset(password, 0, sizeof(password));
                lock.lock();
                if (attempt == 0) return; // its own association-done event continues
                // An attempt that could not be started ends the sequence, and its error becomes
                // the result that is reported.
                result = attempt;
            }
        }
    }
finish:
    // Needed again for the jump from the failed get, which bypasses the park above; parking twice
    // does no harm.
    park(session->associationTimer);
    // Moving the parameters out marks the association as finished in the session, while the local
    // reference keeps them alive for the callback.
    auto parameters = std::move(session->associationParameters);
    // A default thread id equals that of no running thread, so nobody owns an association any
    // more.
    session->associationThread = std::thread::id();
    std::memset(session->associationPassword, 0, sizeof(session->associationPassword));
    // The saved record carries the key of the last attempt.
    std::memset(session->associationPayload, 0, sizeof(session->associationPayload));
    session->wepRetryPending = 0;
    session->wepAuthFlags = 0;
    session->wepKeyForm = 0;
    // The callback runs unlocked, with the session already reset, so it can start the next
    // association from inside.
    lock.unlock();
    if (session->eventCallback)
        session->eventCallback(result, session, CORVEX80211_M_ASSOC_DONE, parameters.get(), 8, session->eventContext);
}

void _scanDoneAsync(CorvexSession* session, bool hasStatus, uint32_t status) {
    if (!session) return;
    std::unique_lock lock(session->scanLock);
    // Continues the array of an earlier stage or of a reading that was interrupted by a busy
    // driver, so records add up over several calls.
    prim::Ref<prim::Array> results = session->scanResults ? session->scanResults : prim::Array::make();
    int32_t result = 0;
    int32_t error = 0;
    bool cutOff = false;
    // Lives across the loop so that the array is indexed once for this reading and not again for
    // every record.
    Corvex80211ScanIndex index;
    // Each get returns one record, and an error is the normal way out: the code below sorts the
    // end of the list from a busy driver and from a real failure.
    for (int attempt = 1;; ++attempt) {
        Corvex80211ScanResultRecord record;
        std::memset(&record, 0, sizeof(record));
        uint8_t elements[kCorvex80211ElementBufferSize] = {};
        record.elementsLength = uint16_t(sizeof(elements));
        record.elements = reinterpret_cast<uintptr_t>(elements);
        Corvex80211Request request;
        _prepareRequest(session, &request, CORVEX80211_IOC_SCAN_RESULT);
        _attachRequestData(&request, &record, sizeof(record));
        error = _sendGet(session, &request);
        // Tested before the answer is looked at, so the 10000th answer is discarded and at most
        // 9999 records are added in one call.
        if (attempt >= 10000) {
            // A driver that never runs out of records ends the reading.
            result = kCorvex80211ErrUnknown;
            cutOff = true;
            break;
        }
        if (error != 0) break;
        _addScanResult(session, &record, results.get(), nullptr, session->scanMerge, false, session->scanQBSS,
                       session->scanTrim, &index);
    }
    if (cutOff) {
        // result stays -3902
    } else if (error == int32_t(0xE0820446u) || error == 5) {
        // Both of these codes mean that the driver has no more records, so the stage is complete.
        // The array goes back into the session for the next stage to extend.
        session->scanResults = results;
        // `left` is the count before the decrement and includes the stage just finished: 3 leaves
        // 2 and starts another scan, 1 leaves 0 and goes on to the delivery.
        uint32_t left = session->scansLeft;
        if (left > 0) --session->scansLeft;
        // Further stages only while some are left: a count of 0 never wraps.
        if (left > 1 && session->scanParameters) {
            // A reference of its own keeps the parameters alive while the lock is released and the
            // session's copy may be replaced.
            auto parameters = session->scanParameters;
            lock.unlock();
            int32_t started = Corvex80211ScanAsync(session, parameters.get());
            // The next stage is running and will call back here on its own scan-done event, so
            // nothing is reported or reset yet.
            if (started == 0) return;
            lock.lock();
            // A stage that fails to start ends the whole scan with its error; the records of the
            // earlier stages are still delivered.
            result = started;
        } else {
            result = 0;
        }
    } else if (error == 16) {
        // With the count starting at 0, a busy driver is given five retries; a busy answer with
        // the count at 5 ends the scan with 16. As for associations, the timer is armed on the
        // first one only.
        if (session->scanTimerCount <= 4) {
            if (session->scanTimerCount == 0) arm(session->scanTimer);
            ++session->scanTimerCount;
            // Records read before the busy answer are kept for the retry.
            session->scanResults = results;
            return;
        }
        result = 16;
    } else {
        result = error;
    }
    park(session->scanTimer);
    auto parameters = std::move(session->scanParameters);
    // May be null: when the first reading fails outright, no array was ever stored in the session.
    auto delivered = std::move(session->scanResults);
    session->scanThread = std::thread::id();
    session->scanPending = 0;
    session->scansLeft = 0;
    session->scanTimerCount = 0;
    // The lowest possible value, so that no RSSI lies below the threshold until a new scan sets
    // one.
    session->scanRSSIThreshold = INT32_MIN;
    session->scanTrim = 0;
    lock.unlock();
    // The status from the event counts only if reading the records went well; an error from the
    // reading takes precedence over it.
    int32_t reported = (result == 0 && hasStatus) ? int32_t(status) : result;
    if (session->eventCallback)
        session->eventCallback(reported, session, CORVEX80211_M_SCAN_DONE, delivered.get(), 8, session->eventContext);
}

// --- Monitoring --------------------------------------------------------------------------------

int _openEventSocket() {
    int fd = wifidriver::openEventSocket();
    if (fd < 0) return -1;
    wifidriver::EventFilter filter{kCorvex80211EventVendor, kCorvex80211EventClass, kCorvex80211EventSubclass};
    // The caller gets -1 instead of the descriptor when the filter fails, so it has to be closed
    // here.
    if (wifidriver::setEventFilter(fd, filter) != 0) {
        wifidriver::closeEventSocket(fd);
        return -1;
    }
    return fd;
}

int32_t Corvex80211EventMonitoringInit(CorvexSessionRef session, Corvex80211EventCallback callback, void* context,
                                       runloop::RunLoop* runLoop) {
    if (!_sessionIsBound(session) || !callback || !runLoop) return kCorvex80211ErrParameter;
    // Starting again replaces the previous monitoring. Stop also clears the monitored set, so the
    // caller has to select its events anew after each Init.
    if (session->eventSource) Corvex80211EventMonitoringStop(session);
    // Cleared so that an old value is not mistaken for the reason of this failure; EIO stands in
    // when the open fails without setting one.
    errno = 0;
    int fd = wifidriver::openEventSocket();
    if (fd < 0) return errno ? errno : EIO;
    wifidriver::EventFilter filter{kCorvex80211EventVendor, kCorvex80211EventClass, kCorvex80211EventSubclass};
    if (int error = wifidriver::setEventFilter(fd, filter); error != 0) {
        wifidriver::closeEventSocket(fd);
        return error;
    }
    // The source and both timers capture the bare session pointer, so the session must outlive
    // them; Corvex80211EventMonitoringStop has to come before it is released.
    auto source = runloop::FdSource::create(fd, uint32_t(runloop::FdEvent::Readable),
                                            [session](uint32_t) { eventSocketCallback(session); });
    // The session does not hold the descriptor yet, so Stop could not close it; every failure up
    // to here has to do so itself.
    if (!source) {
        wifidriver::closeEventSocket(fd);
        return kCorvex80211ErrNoMemory;
    }
    session->eventSource = source;
    session->eventSocket = fd;
    session->eventRunLoop = runLoop;
    auto interval = std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(kCorvex80211TimerInterval));
    // Both timers start parked and are armed only when the driver has no answer yet. They pass no
    // status, which makes the completion ask the driver for the result.
    session->associationTimer = runloop::Timer::create(parkedTime(), interval,
                                                       [session](runloop::Timer&) { _assocDoneAsync(session, false, 0); });
    session->scanTimer =
        runloop::Timer::create(parkedTime(), interval, [session](runloop::Timer&) { _scanDoneAsync(session, false, 0); });
    runLoop->addTimer(session->associationTimer);
    runLoop->addTimer(session->scanTimer);
    runLoop->addFdSource(source);
    session->eventCallback = callback;
    session->eventContext = context;
    return 0;
}

// Can be called repeatedly: each member is tested and then reset, so a second call finds nothing
// left to release.
int32_t Corvex80211EventMonitoringStop(CorvexSessionRef session) {
    if (!session) return kCorvex80211ErrParameter;
    if (session->eventSource) {
        // The source goes before the descriptor is closed. The other way round, the run loop could
        // watch a number that the system has already given to another file.
        session->eventSource->invalidate();
        session->eventSource.reset();
    }
    if (session->eventSocket >= 0) {
        wifidriver::closeEventSocket(session->eventSocket);
        session->eventSocket = -1;
    }
    if (session->associationTimer) {
        session->associationTimer->invalidate();
        session->associationTimer.reset();
    }
    if (session->scanTimer) {
        session->scanTimer->invalidate();
        session->scanTimer.reset();
    }
    session->eventRunLoop = nullptr;
    session->eventCallback = nullptr;
    session->eventContext = nullptr;
    // A later Init therefore starts with no event selected.
    std::memset(session->monitoredEvents, 0, sizeof(session->monitoredEvents));
    return 0;
}

int32_t Corvex80211StartMonitoringEvent(CorvexSessionRef session, uint32_t event) {
    // The event source exists only after a successful Init, so events cannot be selected before
    // it. The range test protects the array index, as monitored() does.
    if (!session || !session->eventSource || event < 1 || event > CORVEX80211_M_MAX) return kCorvex80211ErrParameter;
    // Event 10, for example, sets mask 0x02 in byte 1; setting it twice changes nothing.
    session->monitoredEvents[(event - 1) / 8] |= uint8_t(1u << ((event - 1) % 8));
    return 0;
}

int32_t Corvex80211StopMonitoringEvent(CorvexSessionRef session, uint32_t event) {
    if (!session || !session->eventSource || event < 1 || event > CORVEX80211_M_MAX) return kCorvex80211ErrParameter;
    // The complement is computed as an int, and the cast brings it back to the one byte that is
    // masked.
    session->monitoredEvents[(event - 1) / 8] &= uint8_t(~(1u << ((event - 1) % 8)));
    return 0;
}

// The session keeps ownership. The pointer is null before Init and after Stop, and one fetched
// earlier must not be relied on past a Stop.
runloop::FdSource* Corvex80211GetEventSocket(CorvexSessionRef session) {
    return session ? session->eventSource.get() : nullptr;
}

// --- Result texts -----------------------------------------------------------------------------------

namespace {

struct CodeText {
    int32_t code;
    const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {-3900, "Parameter error"},
    {-3901, "Unable to allocate memory"},
    {-3902, "Unknown error"},
    {-3903, "Operation not supported"},
    {-3904, "Format error"},
    {-3905, "Timeout"},
    {-3906, "Unspecified failure"},
    {-3907, "Unsupported capabilities"},
    {-3908, "Reassociation denied"},
    {-3909, "Association denied"},
    {-3910, "Authentication algorithm unsupported"},
    {-3911, "Invalid authentication sequence number"},
    {-3912, "Challenge failure"},
    {-3913, "AP full"},
    {-3914, "Unsupported rate set"},
    {-3915, "Short slot unsupported"},
    {-3916, "DSSS/OFDM Unsupported"},
    {-3917, "Invalid information element"},
    {-3918, "Invalid group cipher"},
    {-3919, "Invalid pairwise cipher"},
    {-3920, "Invalid AKMP"},
    {-3921, "Unsupported RSN version"},
    {-3922, "Invalid RSN capabilities"},
    {-3923, "Cipher suite rejected"},
    {-3924, "Invalid PMK"},
    {-3925, "Supplicant timeout"},
    {-3926, "Associating station does not support required 802.11n features"},
    {-3927, "Station does not support PCO transition time required by AP"},
    {-3928, "Ref not bound"},
    {-3929, "IPC error"},
    {-3930, "Operation not permitted"},
    {-3931, "Error"},
    {-100, "Auth Param Err"},
    {-101, "Open Param Err"},
    {-102, "Auth Fatal Err"},
    {82, "Not Powered"},
};

// Also covers codes outside the -39xx block, such as 82 and -100 to -102, which
// Corvex80211ErrorText does not take from here: for 82 this gives "Not Powered", while that
// function gives "Device power is off".
const char* tableText(int32_t code) {
    for (const auto& row : kCodeTexts)
        if (row.code == code) return row.text;
    return nullptr;
}

// The driver speaks the platform's error numbers, which differ from this
// C library's where these are concerned.
constexpr CodeText kPlatformTexts[] = {
    {35, "Resource temporarily unavailable"},
    {60, "Operation timed out"},
    {61, "Connection refused"},
    {82, "Device power is off"},
    {102, "Operation not supported on socket"},
};
// An exclusive bound: codes 1 to 106 count as platform error numbers, and 107 already gives
// "Unknown error".
constexpr int32_t kPlatformErrorTexts = 107;

} // namespace

const char* Corvex80211ErrorText(int32_t code) {
    if (code == 0) return "No Error";
    if (code > 0 && code < kPlatformErrorTexts) {
        for (const auto& row : kPlatformTexts)
            if (row.code == code) return row.text;
        // The C library may reuse the buffer behind this text, so callers should print or copy it
        // before the next call.
        return std::strerror(code);
    }
    // The table has a row for every code from -3931 to -3900, so this does not return null.
    // Widening the range without adding rows would hand null to the log calls in _eventRead.
    if (code >= -3931 && code <= -3900) return tableText(code);
    return "Unknown error";
}

int32_t Corvex80211ReturnToString(CorvexSessionRef session, int32_t code, char* buffer, size_t size) {
    // The table is tried first, so its codes need neither a session nor the driver. The results
    // are 0 for a text found, 1 for a code that is not a driver result, 2 for a missing session
    // and 3 for a failed get.
    if (const char* text = tableText(code)) {
        // Without a buffer the call still tells, by its result, whether a text exists.
        if (buffer && size) {
            std::strncpy(buffer, text, size - 1);
            // strncpy writes no terminator when the text is cut: with a size of 6, "Parameter
            // error" becomes "Param" plus this NUL.
            buffer[size - 1] = '\0';
        }
        return 0;
    }
    if (!session) return 2;
    // The top six bits must be 56, which admits 0xE0000000 to 0xE3FFFFFF; the end-of-list code
    // 0xE0820446 tested in _scanDoneAsync is one of them.
    if ((uint32_t(code) >> 26) != 56) return 1;
    uint8_t record[216] = {};
    uint32_t one = 1;
    // The request record has a 1 at offset 0 and the code at 4; the driver's text comes back from
    // offset 12, in up to 204 bytes.
    std::memcpy(record, &one, 4);
    std::memcpy(record + 4, &code, 4);
    Corvex80211Request request;
    _prepareRequest(session, &request, CORVEX80211_IOC_DRIVER_RESULT_TEXT);
    _attachRequestData(&request, record, sizeof(record));
    if (_sendGet(session, &request) != 0) return 3;
    if (buffer && size) {
        size_t n = strnlen(reinterpret_cast<const char*>(record + 12), sizeof(record) - 12);
        // Leaves room for the terminator. The size is at least 1 here, so the subtraction cannot
        // wrap.
        n = std::min(n, size - 1);
        std::memcpy(buffer, record + 12, n);
        buffer[n] = '\0';
    }
    return 0;
}

int32_t Corvex80211CopyLeakyAPLearnedValue(const prim::Data* block, prim::Number** value) {
    if (!value) return kCorvex80211ErrParameter;
    *value = nullptr;
    // Byte 4 is the one that is read, so 5 bytes are the least that will do. The output has
    // already been cleared, so on this failure the caller finds null and not an old pointer.
    if (!block || block->size() < 5) return kCorvex80211ErrParameter;
    *value = prim::num(int8_t(block->bytes()[4])).detach();
    // The byte was read as signed, so 0xF6 gives -10, and the reference was detached, so the
    // caller has to release the number.
    return 0;
}
