// Handlers of the interface routines (69729..69770). The first argument of
// each is the interface name, resolved through the client's interface map
// that _wifi_manager_copy_devices fills.
#pragma once

#include "wifi/daemon/manager/wifi_routine_support.h"

// A client's scan request as the device gets it: a mutable copy with
// "ScanReqClientName", "ScanReqClientPid" and "ScanReqReceiptTimestamp". A Copy.
tessel::prim::Dictionary* WiFiRoutineCopyScanRequest(const tessel::prim::Dictionary* request,
                                                     const tessel::prim::String* clientName, uint32_t pid);
// A GAS query's parameters with the client's networks made into records
// under "GAS_NETWORKS"; null when either is missing. A Copy.
tessel::prim::Dictionary* WiFiRoutineCopyGasRequest(const tessel::prim::Dictionary* parameters,
                                                    const tessel::prim::Array* networks);

void _wifi_device_copy_property(WiFiRoutineCall& call);
void _wifi_device_set_property(WiFiRoutineCall& call);
void _wifi_device_set_coex_parameters(WiFiRoutineCall& call);
void _wifi_device_get_power(WiFiRoutineCall& call);
void _wifi_device_set_power(WiFiRoutineCall& call);
void _wifi_device_copy_current_network(WiFiRoutineCall& call);
void _wifi_device_disassociate(WiFiRoutineCall& call);
void _wifi_device_disassociate_with_reason(WiFiRoutineCall& call);
void _wifi_device_scan_async(WiFiRoutineCall& call);
void _wifi_device_assoc_async(WiFiRoutineCall& call);
void _wifi_device_start_network(WiFiRoutineCall& call);
void _wifi_device_stop_network(WiFiRoutineCall& call);
void _wifi_device_copy_networks(WiFiRoutineCall& call);
void _wifi_device_set_wifi_direct_state(WiFiRoutineCall& call);
void _wifi_device_create_virtual_if(WiFiRoutineCall& call);
void _wifi_device_delete_virtual_if(WiFiRoutineCall& call);
void _wifi_device_get_pairlane_sync_state(WiFiRoutineCall& call);
void _wifi_device_set_pairlane_sync_state(WiFiRoutineCall& call);
void _wifi_device_gas_start_async(WiFiRoutineCall& call);
void _wifi_device_set_rangeable(WiFiRoutineCall& call);
void _wifi_device_ranging_start_async(WiFiRoutineCall& call);
void _wifi_device_copy_interface_state_info(WiFiRoutineCall& call);
