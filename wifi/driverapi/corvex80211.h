// The 802.11 driver-access library: the only path between the Wi-Fi daemon
// and the 802.11 driver. C-style entry points over Primlib values; every one
// takes the session first and returns a signed 32-bit result code (0, a
// positive platform error number passed through, or a library code below).
// The library keeps no global state: everything lives in the session.
//
// Ownership follows Create/Copy/Get: an out object of a ...Copy function (or
// of Corvex80211GetValueCopy) is a new reference the caller releases
// (adopt it with tessel::prim::Ref<T>::adopt); an out object is left null on
// failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct CorvexSession;
using CorvexSessionRef = CorvexSession*;

// Result codes of the library.
enum : int32_t {
    kCorvex80211Success = 0,
    kCorvex80211ErrParameter = -3900,
    kCorvex80211ErrNoMemory = -3901,
    kCorvex80211ErrUnknown = -3902,
    kCorvex80211ErrUnsupported = -3903,
    kCorvex80211ErrFormat = -3904,
    kCorvex80211ErrTimeout = -3905,
    kCorvex80211ErrUnspecifiedFailure = -3906,
    kCorvex80211ErrUnsupportedCapabilities = -3907,
    kCorvex80211ErrReassociationDenied = -3908,
    kCorvex80211ErrAssociationDenied = -3909,
    kCorvex80211ErrAuthAlgorithmUnsupported = -3910,
    kCorvex80211ErrInvalidAuthSequence = -3911,
    kCorvex80211ErrChallengeFailure = -3912,
    kCorvex80211ErrAPFull = -3913,
    kCorvex80211ErrUnsupportedRateSet = -3914,
    kCorvex80211ErrShortSlotUnsupported = -3915,
    kCorvex80211ErrDSSSOFDMUnsupported = -3916,
    kCorvex80211ErrInvalidElement = -3917,
    kCorvex80211ErrInvalidGroupCipher = -3918,
    kCorvex80211ErrInvalidPairwiseCipher = -3919,
    kCorvex80211ErrInvalidAKMP = -3920,
    kCorvex80211ErrUnsupportedRSNVersion = -3921,
    kCorvex80211ErrInvalidRSNCapabilities = -3922,
    kCorvex80211ErrCipherSuiteRejected = -3923,
    kCorvex80211ErrInvalidPMK = -3924,
    kCorvex80211ErrSupplicantTimeout = -3925,
    kCorvex80211ErrHTFeaturesUnsupported = -3926,
    kCorvex80211ErrPCOTransitionUnsupported = -3927,
    kCorvex80211ErrRefNotBound = -3928,
    kCorvex80211ErrIPC = -3929,
    kCorvex80211ErrNotPermitted = -3930,
    kCorvex80211Err = -3931,
    // Association: bad or missing key material; a password for a network
    // that takes none; a fatal authentication failure.
    kCorvex80211ErrAuthParam = -100,
    kCorvex80211ErrOpenParam = -101,
    kCorvex80211ErrAuthFatal = -102,
    // Platform error numbers the daemon tests for.
    kCorvex80211ErrnoIO = 5,
    kCorvex80211ErrnoBusy = 16,
    kCorvex80211ErrnoConnectionRefused = 61,
    kCorvex80211ErrnoNotPowered = 82,
};

// Driver event callback (see corvex80211_events.h for the event numbers):
// (status, session, event number, data, data length, context).
// A dictionary event hands a tessel::prim::Value* (Dictionary or Array) with
// length 8, owned by the library and released right after the callback
// returns (retain what you keep); a raw event hands the payload's address
// inside the message buffer (valid only during the callback) with its
// length, or null when the payload is empty.
using Corvex80211EventCallback = void (*)(int32_t status, CorvexSessionRef session, uint32_t event, void* data,
                                          uint32_t length, void* context);

// --- Sessions ---------------------------------------------------------------

// Allocates an unbound session. -3900 for a null out pointer, -3901 when
// allocation fails, the platform error number when the request handle
// cannot be opened (*session is null then).
int32_t Corvex80211Open(CorvexSessionRef* session);
// Stops event monitoring and frees the session. -3900 for null.
int32_t Corvex80211Close(CorvexSessionRef session);
// Binds (or rebinds) to a physical or virtual 802.11 interface and reads the
// capability bits. -3900 for a bad argument or a name the interface list
// lacks; otherwise 0, or -1 when the capability read fails.
int32_t Corvex80211BindToInterface(CorvexSessionRef session, const tessel::prim::String* interfaceName);
// New array of the names of the physical 802.11 interfaces; -3903 when there
// is none.
int32_t Corvex80211GetIfListCopy(CorvexSessionRef session, tessel::prim::Array** interfaces);
// New array of the names of every 802.11 interface, physical and virtual,
// in the order the system lists them; -3903 when there is none.
int32_t Corvex80211GetAllIfListCopy(CorvexSessionRef session, tessel::prim::Array** interfaces);
// New string with the bound name; -3928 when unbound.
int32_t Corvex80211GetInterfaceNameCopy(CorvexSessionRef session, tessel::prim::String** name);

// --- Generic requests -------------------------------------------------------

// Generic get: a new object (Number, Data, String, Array or Dictionary by
// request) owned by the caller. `argument` carries input keys (65: `MODE`).
int32_t Corvex80211GetValueCopy(CorvexSessionRef session, uint32_t request, const tessel::prim::Dictionary* argument,
                                tessel::prim::Value** value);
// Raw get into the caller's container or buffer. With size 8 (the container
// form) `container` points at the caller's container: a
// tessel::prim::Dictionary or tessel::prim::Array (filled in place), or, for
// the string and data requests (Primlib strings and data are immutable), a
// tessel::prim::Ref<tessel::prim::String> or tessel::prim::Ref<tessel::prim::Data>
// slot whose value is replaced by the old text or bytes with the answer
// appended. Otherwise `container` is a plain buffer of `size` bytes (an
// int32_t for integer requests, size 4).
int32_t Corvex80211Get(CorvexSessionRef session, uint32_t request, uint32_t index, void* container, size_t size);
// Generic set. Integer sets take a pointer to an int32_t with size 4 (the
// `value` argument is the integer a few structured sets carry besides their
// argument, 241: the caller's integer); raw records a buffer of their size;
// structured sets a Primlib value (Dictionary, Array or String) with size 8.
int32_t Corvex80211Set(CorvexSessionRef session, uint32_t request, int32_t value, const void* argument, size_t size);

// One driver get request as it stands, for callers that read driver records
// themselves: on `interfaceName` (null: the bound name), with `*value` (when
// given) as the value word going out and the driver's value word coming
// back, and `data` as the record buffer of `length` bytes. `*answered` (when
// given) receives the length the driver filled. 0, -3900 for a session
// without a request handle or a name longer than 15 characters, else the
// request's error with the standard mapping (unsupported: -3903).
int32_t Corvex80211SendGetRequest(CorvexSessionRef session, const char* interfaceName, uint32_t request,
                                  uint32_t* value, void* data, uint32_t length, uint32_t* answered);

// --- Small functions over get and set ----------------------------------------

// New dictionary: `POWER` and, when powered, the link's state keys; null
// with result 0 when nothing could be read.
int32_t Corvex80211CopyLinkSummary(CorvexSessionRef session, tessel::prim::Dictionary** summary);
// 1 when any chain reads 1, else the last chain's value.
int32_t Corvex80211GetPower(CorvexSessionRef session, int32_t* power);
int32_t Corvex80211IsPoweredOn(CorvexSessionRef session, bool* powered);
int32_t Corvex80211SetPower(CorvexSessionRef session, int32_t power);
int32_t Corvex80211SetPowered(CorvexSessionRef session, int flag);

// --- Event monitoring --------------------------------------------------------

// Opens the event socket and parks the association and scan timers on
// `runLoop`, where the callback will run. 0, -3900, -3901 or a platform
// error number. The monitored-event set is left as it is.
int32_t Corvex80211EventMonitoringInit(CorvexSessionRef session, Corvex80211EventCallback callback, void* context,
                                       tessel::runloop::RunLoop* runLoop);
// Invalidates the event source and both timers, clears the callback and the
// monitored-event set. -3900 for null.
int32_t Corvex80211EventMonitoringStop(CorvexSessionRef session);
// Event numbers 1 to 97, only while monitoring runs; else -3900.
int32_t Corvex80211StartMonitoringEvent(CorvexSessionRef session, uint32_t event);
int32_t Corvex80211StopMonitoringEvent(CorvexSessionRef session, uint32_t event);
// The event source (not retained), null when monitoring is off.
tessel::runloop::FdSource* Corvex80211GetEventSocket(CorvexSessionRef session);

// --- Result texts ------------------------------------------------------------

// Constant text: platform error text for positive codes, "No Error" for 0,
// the library's texts for -3931 to -3900, else "Unknown error".
const char* Corvex80211ErrorText(int32_t code);
// 0 with the text (truncated, NUL-terminated) in `buffer`; 1 for an unknown
// code that is not a driver code; 2 for an unknown code without a session;
// 3 when the driver cannot tell.
int32_t Corvex80211ReturnToString(CorvexSessionRef session, int32_t code, char* buffer, size_t size);
// 0 and a new 8-bit number holding byte 4 of a `LEAKY_AP_LEARNED_DATA`
// block; -3900 for a block shorter than 5 bytes or null arguments.
int32_t Corvex80211CopyLeakyAPLearnedValue(const tessel::prim::Data* block, tessel::prim::Number** value);

// The rest of the public API: scans and associations, answers, set
// encodings, keys, queries (their owners' headers).
#if __has_include("wifi/driverapi/corvex80211_scan_assoc.h")
#include "wifi/driverapi/corvex80211_scan_assoc.h"
#endif
#if __has_include("wifi/driverapi/corvex80211_answers.h")
#include "wifi/driverapi/corvex80211_answers.h"
#endif
#if __has_include("wifi/driverapi/corvex80211_queries.h")
#include "wifi/driverapi/corvex80211_queries.h"
#endif
#if __has_include("wifi/driverapi/corvex80211_keys.h")
#include "wifi/driverapi/corvex80211_keys.h"
#endif
