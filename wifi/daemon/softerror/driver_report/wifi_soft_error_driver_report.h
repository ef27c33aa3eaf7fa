// The controller counters of soft-error snapshots, read from the Wi-Fi
// controller's statistics channels (driver class "IO80211Controller")
// through the chip statistics reporter's one subscription. skeind installs
// it as the snapshots' counter source at start-up.
#pragma once

#include "platform/primlib/values.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"

// Installs the driver report reader as WiFiSoftErrorSetCounterSource.
void WiFiSoftErrorInstallDriverReportSource();

// Fills the chip-wide counters, the whole chip's frame counters and the
// Bluetooth coexistence statistics from one sample of the controller's
// channels.
WiFiSoftErrorCounterSource::Result WiFiSoftErrorCopyDriverReportCounters(
    const tessel::prim::Ref<tessel::prim::Dictionary>& sample, qrm::wifi::QRMWiFiMetricsManagerChipCounters* chip,
    qrm::wifi::QRMWiFiMetricsManagerBTCoexStats* coex);
