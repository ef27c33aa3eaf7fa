#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
WiFiQRMBuilder WiFiQRMWatchdogCatalogueBuilder(uint32_t) { return nullptr; }
