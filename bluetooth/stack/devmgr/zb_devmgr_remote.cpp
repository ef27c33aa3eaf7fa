// Reads of a remote device's features, extended features and version: one
// pending request of each kind, answered by the completion event of the
// link it was sent on. Stack thread, stack lock held.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

struct PendingReads {
    bool features;
    ZB_DEVMGR_FEATURES_CB featuresDone;
    bool extended;
    ZB_DEVMGR_EXT_FEATURES_CB extendedDone;
    bool version;
    ZB_DEVMGR_VERSION_CB versionDone;
};

PendingReads g_pending = {};

#define DEVMGR_ERROR(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, __VA_ARGS__)

bool liveAcl(const ZB_HCI_CONNECTION* c) { return ZB_HCI_IsAclConnection(c) && ZB_DEVMGR_IsLinkUp(c); }

} // namespace

ZB_STATUS ZB_DEVMGR_ReadRemoteFeatures(ZB_DEVMGR_FEATURES_CB completion, const uint8_t* address) {
    if (g_pending.features) return ZB_DEVMGR_BUSY;
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_STATUS status = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (status != ZB_OK) return status;
    status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_READ_REMOTE_FEATURE, acl);
    if (status == ZB_OK) {
        g_pending.features = true;
        g_pending.featuresDone = completion;
    }
    return status;
}

ZB_STATUS ZB_DEVMGR_ReadRemoteExtendedFeatures(ZB_DEVMGR_EXT_FEATURES_CB completion, const uint8_t* address,
                                               uint8_t page) {
    if (g_pending.extended) return ZB_DEVMGR_BUSY;
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_STATUS status = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (status != ZB_OK) return status;
    status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_READ_REMOTE_EXT_FEATURE, acl, unsigned{page});
    if (status == ZB_OK) {
        g_pending.extended = true;
        g_pending.extendedDone = completion;
    }
    return status;
}

ZB_STATUS ZB_DEVMGR_ReadRemoteVersion(ZB_DEVMGR_VERSION_CB completion, const uint8_t* address) {
    if (g_pending.version) return ZB_DEVMGR_BUSY;
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_STATUS status = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (status != ZB_OK) return status;
    status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_READ_REMOTE_VER_INFO, acl);
    if (status == ZB_OK) {
        g_pending.version = true;
        g_pending.versionDone = completion;
    }
    return status;
}

void ZB_DEVMGR_ResetRemoteReads(void) { g_pending = {}; }

void ZB_HCIEventHandler_ReadRemoteFeaturesComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                   const uint8_t* features) {
    if (!g_pending.features) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "orphan event - ReadRemoteSupportedFeaturesComplete");
        return;
    }
    const ZB_DEVMGR_FEATURES_CB done = g_pending.featuresDone;
    g_pending.features = false;
    g_pending.featuresDone = nullptr;
    if (!liveAcl(connection)) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "Device disconnected during the read of remote features. Ignoring event.");
        return;
    }
    uint8_t address[6];
    std::memcpy(address, connection->acl.addr, 6);
    if (done) done(status, address, features);
}

void ZB_HCIEventHandler_ReadRemoteExtendedFeaturesComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                           uint8_t page, uint8_t maxPage, const uint8_t* features) {
    const ZB_DEVMGR_EXT_FEATURES_CB done = g_pending.extended ? g_pending.extendedDone : nullptr;
    const bool pending = g_pending.extended;
    if (!liveAcl(connection)) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "NULL handle - ZB_HCIEventHandler_ReadRemoteExtendedFeaturesComplete");
        g_pending.extended = false;
        g_pending.extendedDone = nullptr;
        return;
    }
    if (!pending) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "orphan event - ZB_HCIEventHandler_ReadRemoteExtendedFeaturesComplete");
        return;
    }
    g_pending.extended = false;
    g_pending.extendedDone = nullptr;
    uint8_t address[6];
    std::memcpy(address, connection->acl.addr, 6);
    if (done) done(status, address, page, maxPage, features);
}

void ZB_HCIEventHandler_ReadRemoteVersionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t version,
                                                  uint16_t manufacturer, uint16_t subversion) {
    if (!g_pending.version) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "orphan event - ReadRemoteVersionInformationComplete");
        return;
    }
    const ZB_DEVMGR_VERSION_CB done = g_pending.versionDone;
    g_pending.version = false;
    g_pending.versionDone = nullptr;
    if (!liveAcl(connection)) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "Device disconnected during the version request. Ignoring event.");
        return;
    }
    uint8_t address[6];
    std::memcpy(address, connection->acl.addr, 6);
    if (done) done(status, address, version, manufacturer, subversion);
}

void ZB_HCIEventHandler_ReadClockOffsetComplete(ZB_STATUS, ZB_HCI_CONNECTION*, uint16_t) {
    // The device manager sends no Read Clock Offset of its own.
    DEVMGR_ERROR(ZB_STATUS_NONE, "orphan event - ReadClockOffsetComplete");
}
