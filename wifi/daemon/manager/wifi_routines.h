// The routines of "com.corvex.wifi.manager" (ids 69690..69795): the
// unmarshalling stubs over the shared routine table, the demultiplexer,
// the handlers of the routines the daemon serves, and a common handler for
// the routines whose work is not here yet (it follows the pattern of every
// handler and answers the routine's default results).
#pragma once

#include <cstdint>

#include "platform/base/audit_token.h"
#include "platform/mach/message.h"
#include "platform/mach/mig.h"

struct WiFiClient;

// The routine table of the service.
const tessel::mach::RoutineTable& WiFiRoutineTable();
// The generated demultiplexer: false for an id outside the table (the
// reply then carries -303).
bool WiFiRoutinesDemux(tessel::mach::MessageHeader* request, tessel::mach::MessageHeader* reply);
// Whether `id` has a handler of its own (false: the common handler).
bool WiFiRoutineHasHandler(int32_t id);

using tessel::mach::KernReturn;
using tessel::mach::PortName;

// Handlers. The first argument is the port the request came in on;
// property lists arrive as (address, size) regions that the stub releases
// after the handler; results are out-parameters.
KernReturn _wifi_manager_open(PortName port, int32_t clientType, int32_t pid, PortName callbackPort,
                              PortName* connectionPort, int32_t* result, const tessel::AuditToken& auditToken);
KernReturn _wifi_manager_close(PortName port);
KernReturn _wifi_manager_copy_networks(PortName port, int32_t enabledOnly, uint64_t* networks, uint32_t* networksSize);
KernReturn _wifi_manager_add_network(PortName port, uint64_t network, uint32_t networkSize);
KernReturn _wifi_manager_update_network(PortName port, uint64_t network, uint32_t networkSize);
KernReturn _wifi_manager_remove_network(PortName port, uint64_t network, uint32_t networkSize, int32_t reason);
KernReturn _wifi_manager_set_enable_state(PortName port, int32_t enable);
KernReturn _wifi_manager_get_ask_to_join_state(PortName port, int32_t* state);
KernReturn _wifi_manager_set_client_type(PortName port, int32_t type);
KernReturn _wifi_manager_set_event_mask(PortName port, int32_t mask);
KernReturn _wifi_device_set_event_mask(PortName port, uint64_t interfaceName, uint32_t interfaceNameSize,
                                       int32_t mask);
KernReturn _wifi_manager_set_user_auto_join_state(PortName port, int32_t enable);
KernReturn _wifi_manager_add_network_async(PortName port, uint64_t network, uint32_t networkSize, uint64_t options,
                                           uint32_t optionsSize);
KernReturn _wifi_manager_dispatch_notification_response(PortName port, int32_t identifier, int32_t response,
                                                        uint64_t dictionary, uint32_t dictionarySize);

// The death of a client's connection: withdraws its requests and ends it.
void _wifi_manager_client_died(WiFiClient* client);
