// The GATT client's side of a peer's MTU exchange and of the attribute
// layers' reset.
#include "bluetooth/stack/gatt/zb_gatt_client.h"

#include "bluetooth/stack/gatt/zb_att_bearer.h"
#include "bluetooth/stack/le/le_stack.h"

ZB_STATUS GATT_SetBearerMtu(ZB_HCI_CONNECTION* connection, uint16_t mtu) {
    LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
    if (bearer == nullptr) return ZB_STATUS_INVALID_LE_CONNECTION;
    LE_ATT_SetMtu(bearer, mtu);
    return ZB_OK;
}

void GATT_ResetAttributeLayers(void) {
    LE_ATT_UnregisterCallbacks();
    LE_ATT_Terminate();
}

void GATT_InstallHooks(void) { LE_GAP_SetAttributeLayersReset(GATT_ResetAttributeLayers); }

namespace {
const ZB_StartupHook kHooks(GATT_InstallHooks);
} // namespace
