// What HCI hands to the layers above it: the device and policy managers
// (devmgr), the security manager (security), the LE stack (le) and L2CAP's
// link records each install a table here when they are part of the program
// (before main).
// An entry or a table that is not installed is skipped: the event goes
// nowhere, a query answers as described. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_HCI_EVT_DESC;
struct ZB_ByteStream;

// One inquiry response, as the inquiry result events are decoded.
struct ZB_INQUIRY_RESULT {
    uint8_t address[6];
    uint8_t pageScanRepetitionMode;
    uint8_t pagePeriodMode;
    uint8_t pageScanMode;
    uint32_t classOfDevice;
    uint16_t clockOffset;
    int8_t rssi;
    const uint8_t* eir; // 240 bytes, or null
};

// ---- Device, policy and security managers -----------------------------------------------

// The device manager's event consumers (ZB_HCIEventHandler_*, ZB_DEVMGR_*)
// and the two queries HCI asks of the device and policy managers.
struct ZB_HCI_DEVMGR_OPS {
    // Device manager.
    void (*inquiryComplete)(ZB_STATUS status);
    void (*inquiryResult)(const ZB_INQUIRY_RESULT* result);
    void (*connectionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* address,
                               uint8_t linkType, uint8_t encryptionMode);
    void (*connectionRequested)(const uint8_t* address, uint32_t classOfDevice, uint8_t linkType);
    void (*disconnectionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
    void (*remoteNameRequestComplete)(ZB_STATUS status, const uint8_t* address, const uint8_t* name);
    void (*readRemoteFeaturesComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* features);
    void (*readRemoteVersionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t version,
                                      uint16_t manufacturer, uint16_t subversion);
    void (*hardwareError)(uint8_t code);
    void (*roleChange)(ZB_STATUS status, const uint8_t* address, uint8_t role);
    void (*modeChange)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t mode, uint16_t interval);
    void (*dataBufferOverflow)(uint8_t linkType);
    void (*maxSlotsChange)(ZB_HCI_CONNECTION* connection, uint8_t slots);
    void (*readClockOffsetComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint16_t offset);
    void (*connectionPacketTypeChanged)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint16_t packetType);
    void (*pageScanModeChange)(const uint8_t* address, uint8_t mode);
    void (*pageScanRepetitionModeChange)(const uint8_t* address, uint8_t mode);
    void (*readRemoteExtendedFeaturesComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t page,
                                               uint8_t maxPage, const uint8_t* features);
    void (*synchronousConnectionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                          const uint8_t* address, uint8_t linkType, uint8_t transmissionInterval,
                                          uint8_t retransmissionWindow, uint16_t rxLength, uint16_t txLength,
                                          uint8_t airMode);
    void (*scoConfigChanged)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t interval, uint8_t window,
                             uint16_t rxLength, uint16_t txLength);
    void (*sniffSubrating)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint16_t maxTxLatency,
                           uint16_t maxRxLatency, uint16_t minRemoteTimeout, uint16_t minLocalTimeout);
    void (*linkSupervisionTimeoutChanged)(ZB_HCI_CONNECTION* connection, uint16_t timeout);
    void (*enhancedFlushComplete)(ZB_HCI_CONNECTION* connection);
    void (*remoteHostFeaturesNotification)(const uint8_t* address, const uint8_t* features);
    void (*scoPacketComplete)(ZB_HCI_CONNECTION* sco, uint16_t count);
    void (*scoDataReceived)(ZB_HCI_CONNECTION* sco, const uint8_t* bytes, uint16_t length, uint8_t packetStatus);
    void (*scoSent)(void);
    // Raw receivers: loopback, event 0xFE, vendor events.
    void (*dispatchLoopback)(const uint8_t* params, uint16_t length);
    void (*dispatchEventFE)(const uint8_t* params, uint16_t length);
    void (*dispatchVendorEvent)(const uint8_t* event, uint16_t length);
    // Policy manager: a reference on the ACL link of a new SCO link.
    ZB_STATUS (*connectionAdded)(ZB_HCI_CONNECTION* acl);
    // The live ACL link with the address; 1301 without the device manager.
    ZB_STATUS (*aclFromAddress)(const uint8_t* address, ZB_HCI_CONNECTION** connection);
};
void ZB_HCI_SetDevMgrOps(const ZB_HCI_DEVMGR_OPS* ops);
// The installed table, or null.
const ZB_HCI_DEVMGR_OPS* ZB_HCI_DevMgrOps(void);

// ---- Security manager -----------------------------------------------------------------------

// The classic and LE security managers' event consumers.
struct ZB_HCI_SECMGR_OPS {
    void (*authenticationComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
    void (*encryptionChange)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled);
    void (*leEncryptionChange)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled);
    void (*changeLinkKeyComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
    void (*masterLinkKeyComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
    void (*encryptionKeyRefreshComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
    void (*leKeyRefreshComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
    void (*pinCodeRequest)(const uint8_t* address);
    void (*linkKeyRequest)(const uint8_t* address);
    void (*linkKeyNotification)(const uint8_t* address, const uint8_t* key, uint8_t keyType);
    void (*ioCapabilityRequest)(const uint8_t* address);
    void (*ioCapabilityResponse)(const uint8_t* address, uint8_t ioCapability, uint8_t oobDataPresent,
                                 uint8_t authRequirements);
    void (*userConfirmationRequest)(const uint8_t* address, uint32_t numericValue);
    void (*userPasskeyRequest)(const uint8_t* address);
    void (*remoteOobDataRequest)(const uint8_t* address);
    void (*simplePairingComplete)(ZB_STATUS status, const uint8_t* address);
    void (*userPasskeyNotification)(const uint8_t* address, uint32_t passkey);
    void (*keypressNotification)(const uint8_t* address, uint8_t notificationType);
    void (*authenticatedPayloadTimeoutExpired)(ZB_HCI_CONNECTION* connection);
    // A link without references disappeared in a controller reset.
    void (*linkGone)(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
};
void ZB_HCI_SetSecMgrOps(const ZB_HCI_SECMGR_OPS* ops);
// The installed table, or null.
const ZB_HCI_SECMGR_OPS* ZB_HCI_SecMgrOps(void);

// ---- LE stack -------------------------------------------------------------------------------

// The LE stack's event consumers and the controller facts the HCI
// initialisation chain hands over.
struct ZB_HCI_LE_OPS {
    void (*disconnectionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
    // Told with 129 for a link still being created or accepted at a controller reset.
    void (*connectionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
    void (*readRemoteVersionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t version,
                                      uint16_t manufacturer, uint16_t subversion);
    void (*metaEvent)(ZB_ByteStream* params, const ZB_HCI_EVT_DESC* event, uint8_t paramLength);
    // parameter: the typed address of LE Create Connection, or the handle.
    void (*commandFailure)(uint16_t opcode, ZB_STATUS status, uint64_t parameter);
    void (*releaseConnectionState)(ZB_HCI_CONNECTION* connection);
    // Controller facts.
    ZB_STATUS (*setLocalMaxDataLength)(uint16_t maxTxOctets, uint16_t maxTxTime, uint16_t maxRxOctets,
                                       uint16_t maxRxTime);
    void (*setSupportedStates)(const uint8_t* states); // 8 bytes
    void (*setWhiteListSize)(uint8_t size);
    void (*setAdvertisingTxPower)(int8_t power);
};
void ZB_HCI_SetLeOps(const ZB_HCI_LE_OPS* ops);
const ZB_HCI_LE_OPS* ZB_HCI_LeOps(void);

// ---- L2CAP's part of the link records ----------------------------------------------------

// Besides its operations table (ZB_HCI_RegisterL2capOps, installed at
// L2CAP's initialisation): the reassembly buffer every ACL, LE and OTHER
// record carries from its allocation to its release, and the QoS Violation
// event. Without the table records have no reassembly buffer.
struct ZB_HCI_L2CAP_LINK_OPS {
    ZB_STATUS (*allocReassemblyBuffer)(ZB_HCI_CONNECTION* connection);
    void (*freeReassemblyBuffer)(ZB_HCI_CONNECTION* connection);
    void (*qosViolation)(ZB_HCI_CONNECTION* connection);
};
void ZB_HCI_SetL2capLinkOps(const ZB_HCI_L2CAP_LINK_OPS* ops);
const ZB_HCI_L2CAP_LINK_OPS* ZB_HCI_L2capLinkOps(void);

// Calls `entry` of an installed table with the arguments; nothing when the
// table or the entry is missing.
#define ZB_HCI_TO_LAYER(table, entry, ...)                                            \
    do {                                                                              \
        if (const auto* zbLayerOps_ = (table)(); zbLayerOps_ && zbLayerOps_->entry)  \
            zbLayerOps_->entry(__VA_ARGS__);                                          \
    } while (0)
#define ZB_HCI_TO_DEVMGR(entry, ...) ZB_HCI_TO_LAYER(ZB_HCI_DevMgrOps, entry, __VA_ARGS__)
#define ZB_HCI_TO_SECMGR(entry, ...) ZB_HCI_TO_LAYER(ZB_HCI_SecMgrOps, entry, __VA_ARGS__)
#define ZB_HCI_TO_LE(entry, ...) ZB_HCI_TO_LAYER(ZB_HCI_LeOps, entry, __VA_ARGS__)
#define ZB_HCI_TO_L2CAP(entry, ...) ZB_HCI_TO_LAYER(ZB_HCI_L2capLinkOps, entry, __VA_ARGS__)
