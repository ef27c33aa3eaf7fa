// HCI trace files: every HCI packet exchanged with the controller, with text
// notes, power notes and device descriptions, as TraceScribe records in
// "kelpd-hci-latest.tscb" in the daemon's log directory, rotated by size.
//
// Record layout (header fields big-endian):
//   u32 length of the rest (payload + 9) | u32 seconds | u32 microseconds |
//   u8 type | payload
// Seconds are local wall-clock seconds (time zone and daylight saving
// applied); microseconds are always whole milliseconds.
//
// Control operations run synchronously on the serial queue "HCI Tracing" and
// so wait for records queued before them. Record operations may be called
// from any thread and return at once.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Record types -------------------------------------------------------------

inline constexpr uint8_t HCITRACE_CMD_SENT = 0x00;
inline constexpr uint8_t HCITRACE_EVENT_RECEIVED = 0x01;
inline constexpr uint8_t HCITRACE_ACL_SENT = 0x02;
inline constexpr uint8_t HCITRACE_ACL_RECEIVED = 0x03;
inline constexpr uint8_t HCITRACE_SCO_SENT = 0x08;
inline constexpr uint8_t HCITRACE_SCO_RECEIVED = 0x09;
inline constexpr uint8_t HCITRACE_QMX_RECEIVED = 0x0A;
inline constexpr uint8_t HCITRACE_DEBUG_RECEIVED = 0x0B;
inline constexpr uint8_t HCITRACE_ERROR_NOTE = 0xFA;
inline constexpr uint8_t HCITRACE_POWER_NOTE = 0xFB;
inline constexpr uint8_t HCITRACE_NOTE = 0xFC;
inline constexpr uint8_t HCITRACE_DEVICE_INFO = 0xFD;
inline constexpr uint8_t HCITRACE_OTHER = 0xFF;

// Bytes of the record header before the payload.
inline constexpr size_t HCITRACE_RECORD_HEADER = 13;
// Longest header text accepted by HciTrace_SetHeader.
inline constexpr size_t HCITRACE_MAX_HEADER = 2048;
// Size of the buffer that collects records between system sleep and wake.
inline constexpr size_t HCITRACE_SLEEP_BUFFER = 2048;
// Longest device name in a device-information record.
inline constexpr size_t HCITRACE_MAX_NAME = 96;

inline constexpr uint32_t HCITRACE_DEFAULT_FILE_SIZE = 4997400;
inline constexpr uint32_t HCITRACE_DEFAULT_NUM_TRACES = 3;

inline constexpr const char* HCITRACE_LATEST_NAME = "kelpd-hci-latest.tscb";

// Transport packet types as the callers pass them: 0 other, 1 command,
// 2 ACL, 3 SCO, 4 event, 5 and 6 power notes of the transport (sent only),
// 7 QMX channel, 8 controller debug (received only).

// ---- Control ------------------------------------------------------------------

// Fixes the log directory and, when no current path is set yet, `path` or
// the log directory's "kelpd-hci-latest.tscb" (creating the directory first);
// offers the capture service. `path` may be null.
bool HciTrace_Init(const char* path);
bool HciTrace_Configure(bool rawAudio, bool hid, uint32_t fileSize, uint32_t numTraces);
// Opens (appending) the current path unless a file is open and still there.
bool HciTrace_Start(void);
// Closes the file and renames it "<dir>/kelpd-hci-<stack seconds>.tscb"
// (`directory` or the log directory when null); the new name, at most 255
// bytes, goes to `outName` (`outCapacity` bytes; may be null). A non-zero
// `sizeLimit` keeps only the newest whole records within that many bytes.
bool HciTrace_Stop(const char* directory, char* outName, size_t outCapacity, uint32_t sizeLimit = 0);
// Closes the file and renames it to `targetPath`; whether the rename worked.
bool HciTrace_StopAndRotate(const char* targetPath);
// Closes the file, forgets the current path, ends the capture connection
// (the fatal-error path; also when tracing was never set up).
void HciTrace_Terminate(void);
// Header lines written now and at the top of every rotated file; null
// drops the header.
bool HciTrace_SetHeader(const char* text);
bool HciTrace_IsActive(void);
// Called on the "HCI Tracing" queue whenever rotation opens a new file;
// writes the descriptions of the connected devices.
using HciTrace_NewFileHook = void (*)(void);
void HciTrace_SetNewFileHook(HciTrace_NewFileHook hook);
void HciTrace_SetAudioCid(uint16_t cid);

// ---- Records --------------------------------------------------------------------

// `handleOrOpcode` is the ACL/SCO handle (with flags) or the command opcode
// the bytes belong to; `bytes` are the packet's parameters or data after
// its HCI header, as the send path hands them to the transport.
void HciTrace_PacketSent(uint16_t handleOrOpcode, const uint8_t* bytes, size_t length, uint8_t packetType);
// `bytes` is the whole HCI packet as received (without the transport's
// packet-type byte).
void HciTrace_PacketReceived(const uint8_t* bytes, size_t length, uint8_t packetType);
void HciTrace_LogNote(const char* text);
void HciTrace_LogError(const char* text);
void HciTrace_PowerNote(const char* text);
void HciTrace_Sleep(void);
void HciTrace_Wake(bool wokenByBluetooth);
// `address` is 6 bytes in wire order; the record's handle is the device's
// ACL link from the connection records (0 when it has none).
void HciTrace_ClassicDevice(const uint8_t* address, const char* name, uint8_t codec);
// `typedAddress` is 7 bytes (address in wire order, then its type); the
// handle comes from the LE connection of that address (0 when none);
// `identifier` is 16 bytes.
void HciTrace_LeDevice(const uint8_t* typedAddress, const char* name, const uint8_t* identifier);
// A block of the companion-link signalling (subtype 2) or the GATT cache
// (subtype 3); its first byte is replaced by the subtype.
void HciTrace_DeviceBlock(const uint8_t* bytes, size_t length, uint8_t subtype);
// An attribute the GATT database cache answered from memory: the GATT
// cache's block (subtype 3), written only while a file is open or a capture
// is attached (never into the sleep buffer alone).
void HciTrace_LogCachedAttribute(const uint8_t* bytes, size_t length);

// Assembles and hands on one record (the common path of the above).
void HciTrace_Write(const uint8_t* payload, size_t length, uint8_t type);

// ---- Seams for tests ----------------------------------------------------------------

// How often HciTrace_Terminate has run (diagnostics on fatal paths).
uint32_t HciTrace_TerminateCount(void);
// The last text given to HciTrace_LogError (empty when none).
const char* HciTrace_LastError(void);
// The current file path ("" when none).
const char* HciTrace_CurrentPath(void);
// Waits for every record queued so far to be written.
void HciTrace_Flush(void);
// Back to the state of a fresh process (file closed, paths and settings
// forgotten, header, sleep buffer and hook dropped).
void HciTrace_ResetForTesting(void);
// Replaces the capture connection's send (bytes of one framed record); null
// detaches. Attaching runs the attach handling of the capture service.
using HciTrace_CaptureSend = void (*)(const uint8_t* bytes, size_t length);
void HciTrace_AttachCaptureForTesting(HciTrace_CaptureSend send);
