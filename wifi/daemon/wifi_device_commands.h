// The device's command queue use and its command executor: one fixed-size
// record per command, queued one at a time in order; the head runs until its
// completion removes it, which starts the next.
//
// Ownership: the record holds a reference on its interface name and, where
// word 1 is an object, on that object; whoever removes the record releases
// them (completion, flush, cancellation). An entry point whose enqueue
// fails releases what it retained.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

struct WiFiDevice;
struct WiFiNetwork;
struct WiFiCommandQueue;

enum WiFiDeviceCommandKind : uint32_t {
    kWiFiDeviceCommandScan = 0,
    kWiFiDeviceCommandAssociation = 1,
    kWiFiDeviceCommandDisassociation = 2,
    kWiFiDeviceCommandStartNetworkTethering = 3,
    kWiFiDeviceCommandStopNetworkTethering = 4,
    kWiFiDeviceCommandStartWiFiDirectGroup = 5,
    kWiFiDeviceCommandStopWiFiDirectGroup = 6,
    kWiFiDeviceCommandSetBTState = 7,
    kWiFiDeviceCommandSetPower = 8,
    kWiFiDeviceCommandGas = 9,
    kWiFiDeviceCommandStartPairlane = 10,
    kWiFiDeviceCommandStopPairlane = 11,
    kWiFiDeviceCommandStartRanging = 12,
    kWiFiDeviceCommandKindCount = 13,
};

// Completion forms the queue calls when it fails a command (flush with 82).
// Scan, GAS and ranging: (device, interface name, results or null, error, context).
using WiFiDeviceCommandResultsCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                  tessel::prim::Array* results, int32_t error, void* context);
// Association: (device, interface name, network, report or null, error, context).
using WiFiDeviceCommandAssociationCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                      WiFiNetwork* network, tessel::prim::Dictionary* report,
                                                      int32_t error, void* context);
// Tethering, groups, peer link: (device, interface name, status, context).
using WiFiDeviceCommandStatusCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                 int32_t status, void* context);

// A queued join: the network (a reference the record holds), the completion
// and its context.
struct WiFiDeviceAssociationCommand {
    WiFiNetwork* network = nullptr;
    WiFiDeviceCommandAssociationCallback callback = nullptr;
    void* context = nullptr;
};

// Words by kind (word 1, word 2, word 3):
//   0 scan request dictionary, callback, context   1 none: `association` holds the join
//   2 32-bit value (not read)                      3 parameters, callback, context
//   4 callback, context                            5 parameters, callback, context
//   6 callback, context                            7 request number, value
//   8 power value (never queued)                   9 GAS request dictionary, callback, context
//  10 parameters or null, callback, context       11 callback, context
//  12 peer array, callback, context
struct WiFiDeviceCommandRecord {
    uint32_t kind = 0;
    tessel::prim::String* interfaceName = nullptr; // retained by the record
    uintptr_t word1 = 0;
    uintptr_t word2 = 0;
    uintptr_t word3 = 0;
    WiFiDeviceAssociationCommand association; // kind 1 only
    uint8_t inProgress = 0; // set by the executor when the command starts
};

// "Scan", "Association", ... "Start Ranging"; "Unknown" for other kinds.
const char* __WiFiDeviceGetCommandTypeString(uint32_t kind);

// Queues one command: 0, -3900 (no device), 82 (radio not on, nothing
// logged) or -3902. The caller retains the name and word-1 object first and
// releases them again on a non-zero result.
int32_t __WiFiDeviceCommandEnqueue(WiFiDevice* device, uint32_t kind, const tessel::prim::String* interfaceName,
                                   uintptr_t word1, uintptr_t word2, uintptr_t word3, uint64_t* commandId);
// Queues a join (kind 1), which __WiFiDeviceCommandEnqueue refuses (-3900):
// the same results; the caller retains the name and the network first.
int32_t __WiFiDeviceCommandEnqueueAssociation(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                              const WiFiDeviceAssociationCommand& join, uint64_t* commandId);

// The queue callback: runs the head command.
int32_t __WiFiDeviceExecuteCommand(WiFiCommandQueue* queue, void* device);

// Id of the command the executor last took from the head.
uint64_t WiFiDeviceGetCurrentCommandId(const WiFiDevice* device);
// Fails every queued command with 82 through its own completion.
void __WiFiDeviceFlushCommandQueue(WiFiDevice* device);
// Gives up an executing scan (completes it with no results and -3905);
// -3902 on an empty queue, 0 otherwise.
int32_t WiFiDeviceClearPendingCommand(WiFiDevice* device, const tessel::prim::String* interfaceName);
// Removes the head command (just finished) and releases what it holds.
void WiFiDeviceCompleteCurrentCommand(WiFiDevice* device);
// Releases the interface name and, where the kind has one, the word-1 object.
void __WiFiDeviceReleaseCommandRecord(const WiFiDeviceCommandRecord& record);
// Withdraws a queued command that has not started (never the head). A scan
// command's context is a block the command owns: it must come from malloc
// (or be null), and withdrawing frees it. True when it was withdrawn.
bool WiFiDeviceCancelQueuedCommand(WiFiDevice* device, uint64_t commandId);

// Command entry points (0, 82 while the radio is off, -3900 without device).
int32_t WiFiDeviceStartNetworkTetheringAsync(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                             const tessel::prim::Dictionary* parameters,
                                             WiFiDeviceCommandStatusCallback callback, void* context);
int32_t WiFiDeviceStopNetworkTetheringAsync(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                            WiFiDeviceCommandStatusCallback callback, void* context);
int32_t WiFiDeviceStartWiFiDirectGroupAsync(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                            const tessel::prim::Dictionary* parameters,
                                            WiFiDeviceCommandStatusCallback callback, void* context);

// Command bodies of kinds 0 and 1, run by the executor with the head record
// (its in-progress byte already set). Like every command body, each ends the
// command itself (through its completion, WiFiDeviceCompleteCurrentCommand)
// once it is over, at once or from its event; the executor does not end it
// again. Scans and associations define them. Kind 2 runs the disassociation
// itself (__WiFiDeviceDisassociate) and ends at once.
int32_t __WiFiDeviceScanAsyncQueued(WiFiDevice* device, const WiFiDeviceCommandRecord& record);
int32_t __WiFiDeviceAssociateAsyncQueued(WiFiDevice* device, const WiFiDeviceCommandRecord& record);
