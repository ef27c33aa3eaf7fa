// The LE stack (GAP, test mode, ATT over BR/EDR) as HCI and the core see it:
// initialisation and termination, the controller facts the HCI
// initialisation chain hands over, the HCI event consumers for LE links, and
// the dumps. The LE stack's own work fills these bodies in.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

struct ZB_HCI_CONNECTION; // HCI connection record (owned by HCI)
struct ZB_HCI_EVT_DESC;   // HCI event descriptor (owned by HCI)
struct ZB_ByteStream;     // parameter reader

// --- Lifecycle -----------------------------------------------------------------

ZB_STATUS LE_GAP_Init(void);
// 0 when LE GAP holds no state, 103 when its state is there but the module is
// not marked initialised, else stops advertising, scanning and connection
// state and clears it.
ZB_STATUS LE_GAP_Terminate(void);
// Logs the LE GAP state under "LE_GAP:".
void LE_GAP_Dump(void);

// --- UUIDs and typed addresses ---------------------------------------------------

inline constexpr uint8_t ZB_UUID_BIG_ENDIAN = 0;
inline constexpr uint8_t ZB_UUID_LITTLE_ENDIAN = 1;

// A UUID value of 2, 4 or 16 bytes; the first field is its size in bytes.
// The 16- and 32-bit forms are held as numbers, the 128-bit form as its
// bytes in big-endian order.
struct ZB_UUID {
    uint8_t size;
    union {
        uint16_t uuid16;
        uint32_t uuid32;
        uint8_t uuid128[16];
    } value;
};

// Writes size bytes of the UUID into buffer in the given order. Sizes other
// than 2, 4 and 16 write nothing.
void ZB_UUID_Write(uint8_t* buffer, const ZB_UUID* uuid, uint8_t byteOrder);

// A typed address of 7 bytes held in the low bytes of a 64-bit integer,
// reversed: byte i becomes byte 6 - i, the eighth byte is 0.
uint64_t ZB_BdAddr_Reverse(uint64_t typedAddress);

// --- Test mode and device-under-test ---------------------------------------------

typedef void (*LE_TEST_END_CB)(ZB_STATUS status, uint16_t packetsReceived);

// channel 0 to 39, length 0 to 255; 101 on bad input.
ZB_STATUS LE_TEST_StartTransmitter(uint8_t channel, uint16_t length, uint8_t payload);
ZB_STATUS LE_TEST_StartReceiver(uint8_t channel);
ZB_STATUS LE_TEST_End(LE_TEST_END_CB completion);

void LE_ResetControllerState(uint8_t on);

// --- Controller facts from the HCI initialisation chain --------------------------

ZB_STATUS LE_SetLocalMaxDataLength(uint16_t maxTxOctets, uint16_t maxTxTime,
                                   uint16_t maxRxOctets, uint16_t maxRxTime);
void LE_SetSupportedStates(const uint8_t* states); // 8 bytes, copied
void LE_SetWhiteListSize(uint8_t size);
void LE_SetAdvertisingTxPower(int8_t power);

// What the LE stack keeps of those facts (read back by dumps and tests).
struct LE_CONTROLLER_INFO {
    uint16_t maxTxOctets, maxTxTime, maxRxOctets, maxRxTime;
    uint8_t supportedStates[8];
    uint8_t whiteListSize;
    int8_t advertisingTxPower;
};
const LE_CONTROLLER_INFO* LE_GetControllerInfo(void);

// --- HCI event consumers for LE links ---------------------------------------------

void LE_HCIDisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
// Told with 129 for a link still being created or accepted at a controller reset.
void LE_HCIConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
void LE_ReadRemoteVersionInformationComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                             uint8_t version, uint16_t manufacturer,
                                             uint16_t subversion);
void LE_HandleLeMetaEvent(ZB_ByteStream* params, const ZB_HCI_EVT_DESC* event,
                          uint8_t paramLength);
// parameter: the typed address of LE Create Connection, or the handle.
void LE_HandleCommandFailure(uint16_t opcode, ZB_STATUS status, uint64_t parameter);
void LE_ReleaseConnectionState(ZB_HCI_CONNECTION* connection);

// --- ATT over BR/EDR ----------------------------------------------------------------

// Connection indication of the classic ATT PSM (0x1F, registered by HCI):
// creates an ATT session for the ACL link.
void _attClassicConnectionInd(uint16_t psm, const uint8_t* address, uint16_t cid);
