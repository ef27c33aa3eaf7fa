// HCI parameter cache: the last value the host wrote for each controller
// setting that a controller reset loses, and the chain that writes them all
// again once the reset has been handled (zb_hci_init).
//
// The send path shows every command whose descriptor is `cached` to
// ZB_HCIParmCache_Store when it queues it, so the cache holds what the host
// asked for whether or not the controller accepted it.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

// The cached settings, in this order. Initial values are in
// ZB_HCIParmCache_Init.
struct ZB_HCI_PARM_CACHE {
    uint16_t connectionAcceptTimeout;      // 0x0C16
    uint16_t voiceSetting;                 // 0x0C26
    uint16_t pageTimeout;                  // 0x0C18
    uint16_t pageScanInterval;             // 0x0C1C, first parameter
    uint16_t pageScanWindow;               // 0x0C1C, second parameter
    uint16_t inquiryScanInterval;          // 0x0C1E, first parameter
    uint16_t inquiryScanWindow;            // 0x0C1E, second parameter
    uint16_t defaultLinkPolicySettings;    // 0x080F, first parameter byte only
    uint8_t scanEnable;                    // 0x0C1A
    uint8_t authenticationEnable;          // 0x0C20
    uint8_t encryptionMode;                // 0x0C22
    uint8_t numBroadcastRetransmissions;   // 0x0C2A
    uint8_t holdModeActivity;              // 0x0C2C
    uint8_t syncFlowControlEnable;         // 0x0C2F
    uint8_t pageScanPeriodMode;            // 0x0C3C
    uint8_t pageScanMode;                  // 0x0C3E
    uint8_t inquiryScanType;               // 0x0C43
    uint8_t inquiryMode;                   // 0x0C45
    uint8_t pageScanType;                  // 0x0C47
    uint8_t afhChannelAssessmentMode;      // 0x0C49
    uint8_t channelClassification[10];     // 0x0C3F
    uint8_t simplePairingMode;             // 0x0C56
    uint8_t defaultErroneousDataReporting; // 0x0C5B
    uint8_t extendedInqResponse[241];      // 0x0C52: FEC required, then 240 bytes
    uint8_t classOfDeviceKnown;            // set by 0x0C24
    uint32_t classOfDevice;                // 0x0C24, 24 bits used
    uint8_t pinTypeKnown;                  // set by 0x0C0A
    uint8_t pinType;                       // 0x0C0A
    uint8_t inquiryTxPowerKnown;           // set by 0x0C59
    int8_t inquiryTxPower;                 // 0x0C59
};

using ZB_HCIParmCache_Completion = void (*)(ZB_STATUS status);

// Copies the initial settings into the cache and forgets any replay. 0.
ZB_STATUS ZB_HCIParmCache_Init(void);

// Records the setting of one cached command. packet is the encoded command
// as the send path built it: packet type byte, opcode (2 bytes,
// little-endian), parameter length, parameters. 101 when the length byte
// does not match length - 4; 105 for an opcode the cache does not keep.
ZB_STATUS ZB_HCIParmCache_Store(const uint8_t* packet, uint16_t length);

// Writes every cached setting again (one command each); completion gets the
// replay's status when it ends. Always 0; a null completion is a failed
// internal check.
ZB_STATUS ZB_HCIParmCache_Replay(ZB_HCIParmCache_Completion completion);

// While a replay runs, ends it with status (its completion is called);
// otherwise nothing.
void ZB_HCIParmCache_Abort(ZB_STATUS status);

// The cache as it stands (dumps and tests).
const ZB_HCI_PARM_CACHE* ZB_HCIParmCache_Get(void);
// True while a replay runs.
bool ZB_HCIParmCache_IsReplaying(void);
