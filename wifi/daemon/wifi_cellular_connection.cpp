#include "wifi/daemon/wifi_cellular_connection.h"

tessel::prim::TypeID WiFiCellularServerConnection::staticTypeID() {
    static const auto id = tessel::prim::registerType("WiFiCellularServerConnection");
    return id;
}
