// The kernel-pipe transport CORVEXBT and its driver record CORVEXBT: each
// HCI packet goes out as one item on one of five transmit pipes of the
// kernel HCI driver; the receive thread corvexbt_rx_main reads the five
// receive pipes with one blocking call and hands each item to HCI under the
// stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/corvexbt_hci.h"
#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_CorvexBTTransport;
extern const HciDriver_t ZB_CorvexBTDriver;

// The transport's send path (sendRequest of the record): 625 written, 1205
// not open or the write failed, 1214 a packet type without a pipe.
ZB_STATUS corvexbt_transport_send_request(uint8_t packetType, uint16_t handleOrOpcode, uint16_t payloadLength);
// The receive thread's body (argument unused).
void* corvexbt_rx_main(void* arg);

// Pipe of an outgoing packet: 0 command, 1 ACL (BR/EDR or unknown), 2 SCO,
// 3 LE ACL, 4 LE ACL with both packet-boundary bits set; -1 for any other
// type. `linkKind` is ZB_HCIFlow_LinkKindOfHandle's answer for ACL.
int ZB_CorvexBT_PipeOf(uint8_t packetType, uint8_t linkKind);

// Called when a read fails with the device error (the driver is recovering).
using ZB_CorvexBTRecoveryFunc = void (*)(void);
void ZB_CorvexBT_SetRecoveryFunction(ZB_CorvexBTRecoveryFunc function);

// Identifiers of the controller component in the problem report filed on a
// device error (when the driver's enableTapToBugdesk flag is set).
struct ZB_CorvexBTProblemReportSettings {
    uint32_t kind;
    uint32_t reason;
    uint32_t componentId;
    const char* componentName;
    const char* componentVersion;
};

// ---- Test seams ------------------------------------------------------------------------
// What the transport calls beside itself. The defaults are the user client,
// HCI, the trace and the flow control; tests replace them to watch the
// transport on its own.
struct ZB_CorvexBTCalls {
    CorvexBTHciStatus (*open)(void);
    CorvexBTHciStatus (*close)(void);
    CorvexBTHciStatus (*transportReset)(void);
    CorvexBTHciStatus (*write)(uint32_t count, const CorvexBTHciDescriptor* descriptors);
    CorvexBTHciStatus (*read)(uint32_t count, const CorvexBTHciDescriptor* descriptors, CorvexBTHciResult* results);
    bool (*pipePoolConfig)(ZB_PipePoolConfig* out);
    void (*dataReceived)(uint8_t packetType, const uint8_t* bytes, uint16_t length);
    void (*dataError)(ZB_STATUS status);
    void (*fatalError)(ZB_STATUS status);
    void (*copyPayload)(uint8_t* destination);
    void (*tracePacketSent)(uint16_t handleOrOpcode, const uint8_t* bytes, size_t length, uint8_t packetType);
    void (*tracePacketReceived)(const uint8_t* bytes, size_t length, uint8_t packetType);
    uint8_t (*linkKindOfHandle)(uint16_t handleWord);
    bool (*isPassThroughActive)(void);
    void (*syncFileSystems)(void);
};
// Null restores the defaults.
void ZB_CorvexBT_SetCallsForTesting(const ZB_CorvexBTCalls* calls);

// The transport's state, for tests and the state dump.
struct ZB_CorvexBTSnapshot {
    bool open;
    bool routingSuspended;
    bool problemReport;
    bool threadRunning;
    uint8_t sequence[CORVEXBT_PIPE_COUNT]; // transmit counters 0-4, expected numbers 5-9
};
ZB_CorvexBTSnapshot ZB_CorvexBT_Snapshot(void);

// Handles the items of one read as the receive thread does (sequence
// checks, routing, delivery under the stack lock): `descriptors` and
// `results` as corvexbt_hci_read left them. False when the transport was
// closed meanwhile (the thread would exit).
bool ZB_CorvexBT_HandleReadItems(uint32_t count, const CorvexBTHciDescriptor* descriptors,
                                 const CorvexBTHciResult* results);
