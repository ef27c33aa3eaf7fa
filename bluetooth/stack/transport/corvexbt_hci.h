// The client of the kernel HCI driver's user client "CorvexBTHci": open and
// close the connection, reset the driver's transport, write items to the
// transmit pipes and read items from the receive pipes (blocking), and the
// pipes description of the service's device-tree property "pipes".
//
// Reached through DevicePorts. Buffer addresses mean nothing to a driver in
// another process, so the bytes travel in the method structures (both
// methods take the descriptor count as their one scalar):
//  write  structure input  = count descriptors (16 bytes each), then the
//                            bytes of each descriptor in order (its length)
//  read   structure output = count results (8 bytes each), then the bytes
//                            read into each descriptor in order; result
//                            byte 0 is the item count, bytes 1-3 the byte
//                            count (little-endian), bytes 4-7 the status.
// corvexbt_hci_read copies those bytes into the descriptors' buffers, so
// the callers see the interface of the real driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"

// Method selectors of the user client.
inline constexpr uint32_t kCorvexBTHciOpen = 0;
inline constexpr uint32_t kCorvexBTHciClose = 1;
inline constexpr uint32_t kCorvexBTHciWrite = 2;
inline constexpr uint32_t kCorvexBTHciRead = 3;
inline constexpr uint32_t kCorvexBTHciTransportReset = 4;

// Driver statuses the transport names (the platform's numbering).
using CorvexBTHciStatus = uint32_t;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_SUCCESS = 0;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_FAILURE = 5;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_NOT_FOUND = 0xE00002F0;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_DEVICE_ERROR = 0xE00002E9;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_NOT_OPEN = 0xE00002CD;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_NO_MEMORY = 0xE00002BD;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_NO_SPACE = 0xE00002DB;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_IO_ERROR = 0xE00002CA;
inline constexpr CorvexBTHciStatus CORVEXBT_HCI_ABORTED = 0xE00002EB;

// The platform's name of a status, or "UNKNOWN".
const char* corvexbt_hci_status_name(CorvexBTHciStatus status);

inline constexpr uint32_t CORVEXBT_PIPE_COUNT = 10;
inline constexpr uint32_t CORVEXBT_TX_PIPE_COUNT = 5;  // pipes 0-4
inline constexpr uint32_t CORVEXBT_RX_PIPE_FIRST = 5;  // pipes 5-9
inline constexpr uint8_t CORVEXBT_FLAG_WRITE = 1;
inline constexpr uint8_t CORVEXBT_FLAG_READ = 0xFF;
// Item header: u16 length, u8 sequence number, u8 0.
inline constexpr uint32_t CORVEXBT_ITEM_HEADER = 4;

// One pipe transfer as the driver takes it (16 bytes on the wire: pipe in
// byte 0, flags in byte 1, u32 length at byte 4, u64 address at byte 8).
struct CorvexBTHciDescriptor {
    uint8_t pipe;
    uint8_t flags;
    uint32_t length;
    uint8_t* buffer;
};
inline constexpr size_t CORVEXBT_DESCRIPTOR_SIZE = 16;

// One descriptor's result (8 bytes on the wire).
struct CorvexBTHciResult {
    uint8_t itemCount;
    uint32_t byteCount;
    CorvexBTHciStatus status;
};
inline constexpr size_t CORVEXBT_RESULT_SIZE = 8;

// The pipes description: item size and count of every pipe.
struct ZB_PipePoolConfig {
    uint32_t itemSize[CORVEXBT_PIPE_COUNT];
    uint32_t itemCount[CORVEXBT_PIPE_COUNT];
};

// ---- User client --------------------------------------------------------------------
// Statuses are the driver's (above) or DevicePorts return codes.

// Waits (running the calling thread's run loop) until the service exists.
CorvexBTHciStatus corvexbt_hci_open(void);
CorvexBTHciStatus corvexbt_hci_close(void);
CorvexBTHciStatus corvexbt_hci_transport_reset(void);
CorvexBTHciStatus corvexbt_hci_write(uint32_t count, const CorvexBTHciDescriptor* descriptors);
// Blocks until the driver has items (or the client is closed); `results`
// holds `count` entries.
CorvexBTHciStatus corvexbt_hci_read(uint32_t count, const CorvexBTHciDescriptor* descriptors,
                                    CorvexBTHciResult* results);
// The service's "pipes" property into `out`; false (and `out` untouched)
// when there is no service or any pipe's "item_size" or "item_count" is
// missing.
bool corvexbt_hci_pipes_info(ZB_PipePoolConfig* out);
bool corvexbt_hci_is_open(void);

// ---- Pool configuration ---------------------------------------------------------------
// The pipes description of the kernel HCI user client; false when missing or
// incomplete. (The stack runtime's start-up reads it by this name.)
bool ZB_GetPipePoolConfig(ZB_PipePoolConfig* out);

// ---- Wire layout (the tests use it) -------------------------------------------------------
void corvexbt_hci_encode_descriptor(const CorvexBTHciDescriptor& d, uint8_t out[CORVEXBT_DESCRIPTOR_SIZE]);
void corvexbt_hci_encode_result(const CorvexBTHciResult& r, uint8_t out[CORVEXBT_RESULT_SIZE]);
CorvexBTHciResult corvexbt_hci_decode_result(const uint8_t in[CORVEXBT_RESULT_SIZE]);
