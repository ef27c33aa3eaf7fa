// Device manager services for L2CAP, RFCOMM and SDP: the link address of a
// record, supervision time-out writes and the mode change hook. The policy
// entries are zb_policymgr.cpp's.
#include "bluetooth/stack/devmgr/zb_link_services.h"

#include <cstring>

#include "bluetooth/stack/devmgr/zb_devmgr_role.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

ZB_DEVMGR_MODE_CHANGE_CB g_modeChange = nullptr;

// The command's decoder hands (status, connection); the answer needs no action.
void supervisionWritten(ZB_STATUS status, ZB_HCI_CONNECTION*) {
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "Failed to write LinkTO %!", unsigned(status));
}

} // namespace

// ZB_LP_ConnectReq: zb_devmgr_requests.cpp; the references, ZB_LP_DisconnectReq,
// ForceDisconnect and the idle timer: zb_devmgr_links.cpp.

ZB_STATUS ZB_HCI_GetConnectionAddr(const ZB_HCI_CONNECTION* connection, uint8_t address[6]) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (ZB_HCI_IsAclConnection(connection)) {
        std::memcpy(address, connection->acl.addr, 6);
        return ZB_OK;
    }
    if (ZB_HCI_IsScoConnection(connection) && ZB_HCI_IsAclConnection(connection->sco.aclConnection)) {
        std::memcpy(address, connection->sco.aclConnection->acl.addr, 6);
        return ZB_OK;
    }
    return ZB_DEVMGR_NO_CONNECTION;
}

ZB_STATUS ZB_DEVMGR_WriteLinkSupervisionTimeout(ZB_HCI_CONNECTION* acl, uint16_t slots) {
    if (!ZB_HCI_IsAclConnection(acl)) return ZB_DEVMGR_NO_CONNECTION;
    const uint16_t value = ZB_DEVMGR_SupervisionTimeoutFor(acl, slots);
    acl->acl.supervisionTimeout = value;
    // The master owns the value; a slave's comes from its master.
    if (acl->acl.role != ZB_HCI_ROLE_MASTER) return ZB_OK;
    const ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_LINK_SVISION_TO, ZB_HCI_CB(supervisionWritten),
                                                acl, unsigned{value});
    if (status != ZB_OK && !ZB_HCI_PassOverMissing(status, ZB_MODULE_DEVMGR, "Write Link Supervision Timeout")) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "ZB_HCICMD_WriteLinkSupervisionTimeout failed %!",
               unsigned(status));
    }
    return status;
}

void ZB_DEVMGR_SetModeChangeHook(ZB_DEVMGR_MODE_CHANGE_CB hook) { g_modeChange = hook; }

ZB_STATUS ZB_DEVMGR_RegisterModeChangeCallback(ZB_DEVMGR_MODE_CHANGE_CB callback) {
    ZB_DEVMGR_SetModeChangeHook(callback);
    return ZB_OK;
}

ZB_DEVMGR_MODE_CHANGE_CB ZB_DEVMGR_GetModeChangeCallback(void) { return g_modeChange; }

