// Per-device state of driver event intake, scanning, association and
// 802.1X supplicant control. WiFiDevice holds one as its member `link`; the
// fields these areas share with the rest of the device (scan cache, scan in
// flight, current-network cache, reasons) live in the device record itself.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_vif_state.h"

struct WiFiDeviceLinkState {
    // The executing scan command's completion (kind 0).
    WiFiDeviceCallbackPair<WiFiDeviceCommandResultsCallback> scanCompletion;
    // The executing association command's completion (kind 1).
    WiFiDeviceCallbackPair<WiFiDeviceCommandAssociationCallback> queuedAssociation;
    // Handed with the driver request; taken (and cleared) by the
    // association-done event, so it runs at most once.
    WiFiDeviceCallbackPair<WiFiDeviceCommandAssociationCallback> driverAssociation;
};
