#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
WiFiQRMBuilder WiFiQRMLinkCatalogueBuilder(uint32_t) { return nullptr; }
