// Client side of the simulated 802.11 driver: what the kernel would give a
// Wi-Fi driver's user (an interface control call on a request handle, the
// kernel event socket of the 802.11 event class, the interface address list
// and media status). The driver itself is the program `wifidriver`, reached
// over Unix sockets under TESSEL_ROOT (var/run/wifidriver.*).
//
// Every call returns 0 or a positive errno (never throws); handles are file
// descriptors, so an event socket can be polled or put on a run loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tessel::wifidriver {

// --- The driver's ABI -------------------------------------------------------

// Interface control commands: get (read-write, 'i' 201) and set (write,
// 'i' 200), both with the 40-byte request record.
inline constexpr uint32_t kGetCommand = 0xC02869C9u;
inline constexpr uint32_t kSetCommand = 0x802869C8u;
// The kernel-event filter command: a 12-byte EventFilter.
inline constexpr uint32_t kSetEventFilterCommand = 0x800C6502u;

// The request record, little-endian. `data` is an address in the caller's
// memory: interfaceControl() ships `length` bytes from there to the driver
// and copies the driver's answer (value, length and bytes) back.
struct Request {
    char interfaceName[16]; // NUL-padded
    uint32_t type;          // request number
    uint32_t value;         // integer argument or answer
    uint32_t length;        // bytes at `data`; the driver may lower it on a get
    uint32_t padding;
    uint64_t data;          // address of the buffer, or 0
};
static_assert(sizeof(Request) == 40);

// Largest data buffer one request carries (request 203 is 204816 bytes).
inline constexpr uint32_t kMaxRequestData = 262144;

// Kernel event message: this header, then the payload (totalSize - 40 bytes).
inline constexpr uint32_t kEventVendor = 1;   // vendor code
inline constexpr uint32_t kEventClass = 6;    // IEEE 802.11
inline constexpr uint32_t kEventSubclass = 1;
struct EventHeader {
    uint32_t totalSize;     // header included
    uint32_t vendorCode;
    uint32_t eventClass;
    uint32_t eventSubclass;
    uint32_t messageId;     // increases by one per message of the driver
    uint32_t eventCode;     // driver event number (1 to 97)
    char interfaceName[16]; // NUL-padded
};
static_assert(sizeof(EventHeader) == 40);
// Largest message the driver sends (header included).
inline constexpr size_t kMaxEventMessage = 2072;

struct EventFilter {
    uint32_t vendorCode;
    uint32_t eventClass;
    uint32_t eventSubclass;
};
static_assert(sizeof(EventFilter) == 12);

// Media word bits: mask 0xE0 is the network type, 0x80 is IEEE 802.11,
// 0x20 Ethernet.
inline constexpr uint32_t kMediaTypeMask = 0xE0;
inline constexpr uint32_t kMediaIEEE80211 = 0x80;
inline constexpr uint32_t kMediaEthernet = 0x20;

// Error numbers the driver answers with, as the driver's platform numbers
// them (not Linux's): callers map them by these values.
inline constexpr int kErrIO = 5;             // scan results exhausted
inline constexpr int kErrNoDevice = 6;       // no such interface
inline constexpr int kErrBusy = 16;          // try again
inline constexpr int kErrInvalid = 22;       // bad record
inline constexpr int kErrConnRefused = 61;
inline constexpr int kErrNotPowered = 82;    // radio off
inline constexpr int kErrNotSupported = 102; // unknown request

// --- Requests ----------------------------------------------------------------

// A handle for driver requests (the stand-in of the IPv4 datagram socket).
// Returns the descriptor, or -1 with errno set (ECONNREFUSED / ENOENT when no
// driver runs).
int openRequestHandle();
void closeRequestHandle(int handle);

// The interface control call: `command` is kGetCommand or kSetCommand,
// `record` a 40-byte Request. 0, or the driver's error (the numbers above;
// a test may make the driver answer any code, -3905 included), or a local
// errno (EINVAL for a bad command or a length above kMaxRequestData, EPIPE
// when the driver is gone). On success the record's value and length, and that many bytes of
// its buffer, hold the driver's answer.
int interfaceControl(int handle, uint32_t command, void* record);

// --- Interfaces --------------------------------------------------------------

// One entry of the interface address list. As the system's list, a name may
// appear more than once (one entry per address family), in a row.
struct InterfaceAddress {
    std::string name;
    int family = 0;       // AF_LINK-like 18, or AF_INET
    uint8_t linkAddress[6] = {};
};
// The interface address list (the stand-in of the system's list).
int getInterfaceAddresses(std::vector<InterfaceAddress>* out);
// The current media word of an interface; ENXIO for an unknown name.
int getMediaStatus(int handle, std::string_view name, uint32_t* currentMedia);
// The hardware address of an interface (physical or virtual); ENXIO when
// unknown.
int getLinkAddress(int handle, std::string_view name, uint8_t address[6]);

// --- Kernel events -----------------------------------------------------------

// A kernel-event socket: a descriptor that becomes readable when a message
// is waiting. Without a filter it receives nothing. -1 with errno set.
int openEventSocket();
// Sets the vendor/class/subclass filter (the kSetEventFilterCommand call).
int setEventFilter(int socket, const EventFilter& filter);
// Reads one message: up to `size` bytes of it (the rest of a longer message
// is dropped). Returns the byte count, 0 when the driver is gone, or -1 with
// errno set (EAGAIN for a non-blocking socket with nothing waiting).
ssize_t readEvent(int socket, void* buffer, size_t size);
void closeEventSocket(int socket);

// --- Test control --------------------------------------------------------------

// Sends one line to the driver's control socket (var/run/wifidriver.ctl) and
// returns its answer line in `reply` ("ok", "error: ..." or a status).
// Commands are listed in the README.
int control(std::string_view line, std::string* reply = nullptr);

} // namespace tessel::wifidriver
