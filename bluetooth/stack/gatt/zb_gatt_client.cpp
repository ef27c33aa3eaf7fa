// The GATT client's side of a peer's MTU exchange.
#include "bluetooth/stack/gatt/zb_gatt_client.h"

#include "bluetooth/stack/gatt/zb_att_bearer.h"

ZB_STATUS GATT_SetBearerMtu(ZB_HCI_CONNECTION* connection, uint16_t mtu) {
    LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(connection);
    if (bearer == nullptr) return ZB_STATUS_INVALID_LE_CONNECTION;
    LE_ATT_SetMtu(bearer, mtu);
    return ZB_OK;
}
