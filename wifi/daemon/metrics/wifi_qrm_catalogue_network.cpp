#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
WiFiQRMBuilder WiFiQRMNetworkCatalogueBuilder(uint32_t) { return nullptr; }
