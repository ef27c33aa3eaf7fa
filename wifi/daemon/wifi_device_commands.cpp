#include "wifi/daemon/wifi_device_commands.h"

#include <cstdlib>
#include <cstring>

#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"

using namespace tessel;

namespace {

// Kinds whose word 1 is an object the record holds a reference on.
bool holdsObject(uint32_t kind) {
    switch (kind) {
    case kWiFiDeviceCommandScan:
    case kWiFiDeviceCommandStartNetworkTethering:
    case kWiFiDeviceCommandStartWiFiDirectGroup:
    case kWiFiDeviceCommandGas:
    case kWiFiDeviceCommandStartPairlane:
    case kWiFiDeviceCommandStartRanging:
        return true;
    default:
        return false;
    }
}

prim::Object* objectWord(uintptr_t word) { return reinterpret_cast<prim::Object*>(word); }

void releaseRecord(const WiFiDeviceCommandRecord& record) {
    if (record.kind == kWiFiDeviceCommandAssociation) {
        if (record.association.network) record.association.network->release();
    } else if (holdsObject(record.kind)) {
        if (auto* object = objectWord(record.word1)) object->release();
    }
    if (record.interfaceName) record.interfaceName->release();
}

template <class Fn>
Fn fn(uintptr_t word) {
    return reinterpret_cast<Fn>(word);
}

void* ctx(uintptr_t word) { return reinterpret_cast<void*>(word); }

template <class T>
T* obj(uintptr_t word) {
    return dynamic_cast<T*>(objectWord(word));
}

// The head record, in place; null when the queue has none.
WiFiDeviceCommandRecord* headRecord(WiFiDevice* device, uint64_t* id) {
    if (!device || !device->commandQueue) return nullptr;
    void* payload = nullptr;
    size_t length = sizeof(WiFiDeviceCommandRecord);
    if (WiFiCommandQueuePeek(device->commandQueue.get(), &payload, &length, id) != 0) return nullptr;
    if (length != sizeof(WiFiDeviceCommandRecord)) return nullptr;
    return static_cast<WiFiDeviceCommandRecord*>(payload);
}

// A failed command tells its caller, in the form its kind's callback has.
void failRecord(WiFiDevice* device, const WiFiDeviceCommandRecord& r, int32_t error) {
    auto* name = r.interfaceName;
    switch (r.kind) {
    case kWiFiDeviceCommandScan:
    case kWiFiDeviceCommandGas:
    case kWiFiDeviceCommandStartRanging:
        if (auto cb = fn<WiFiDeviceCommandResultsCallback>(r.word2)) cb(device, name, nullptr, error, ctx(r.word3));
        break;
    case kWiFiDeviceCommandAssociation:
        if (auto cb = r.association.callback) cb(device, name, r.association.network, nullptr, error, r.association.context);
        break;
    case kWiFiDeviceCommandStartNetworkTethering:
    case kWiFiDeviceCommandStartWiFiDirectGroup:
    case kWiFiDeviceCommandStartPairlane:
        if (auto cb = fn<WiFiDeviceCommandStatusCallback>(r.word2)) cb(device, name, error, ctx(r.word3));
        break;
    case kWiFiDeviceCommandStopNetworkTethering:
    case kWiFiDeviceCommandStopWiFiDirectGroup:
    case kWiFiDeviceCommandStopPairlane:
        if (auto cb = fn<WiFiDeviceCommandStatusCallback>(r.word1)) cb(device, name, error, ctx(r.word2));
        break;
    default: // disassociation, Bluetooth state, power: nobody waits
        break;
    }
}

// The pending completion an executing command of this kind left in the device.
void clearPendingCompletion(WiFiDevice* device, uint32_t kind) {
    switch (kind) {
    case kWiFiDeviceCommandScan: device->link.scanCompletion.clear(); break;
    case kWiFiDeviceCommandAssociation: device->link.queuedAssociation.clear(); break;
    case kWiFiDeviceCommandStartNetworkTethering: device->vif.hostedNetworkStart.clear(); break;
    case kWiFiDeviceCommandStartWiFiDirectGroup: device->vif.groupStart.clear(); break;
    case kWiFiDeviceCommandGas: device->vif.gas.clear(); break;
    case kWiFiDeviceCommandStartPairlane: device->vif.pairlaneStart.clear(); break;
    case kWiFiDeviceCommandStartRanging: device->vif.ranging.clear(); break;
    default: break;
    }
}

} // namespace

const char* __WiFiDeviceGetCommandTypeString(uint32_t kind) {
    static const char* const names[] = {"Scan",
                                        "Association",
                                        "Disassociation",
                                        "Start Network Tethering",
                                        "Stop Network Tethering",
                                        "Start WiFiDirect Group",
                                        "Stop WiFi Direct Group",
                                        "Set BT State",
                                        "Set Power",
                                        "Gas",
                                        "Start Pairlane",
                                        "Stop Pairlane",
                                        "Start Ranging"};
    return kind < kWiFiDeviceCommandKindCount ? names[kind] : "Unknown";
}

namespace {

int32_t enqueueRecord(const char* caller, WiFiDevice* device, WiFiDeviceCommandRecord& record,
                      const prim::String* interfaceName, uint64_t* commandId) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", caller);
        return kWiFiDeviceErrorBadArgument;
    }
    if (device->power != kWiFiDevicePowerOn) return kWiFiDeviceErrorNotPowered;
    record.interfaceName = const_cast<prim::String*>(interfaceName);
    record.inProgress = 0;
    WiFiLoggingPrint(kWiFiLogNotice, "Enqueuing command type: \"%@\" pending commands: %ld\n",
                     prim::str(__WiFiDeviceGetCommandTypeString(record.kind)).get(),
                     WiFiCommandQueueGetCount(device->commandQueue.get()));
    return WiFiCommandQueueEnqueue(device->commandQueue.get(), &record, sizeof record, commandId);
}

} // namespace

int32_t __WiFiDeviceCommandEnqueue(WiFiDevice* device, uint32_t kind, const prim::String* interfaceName,
                                   uintptr_t word1, uintptr_t word2, uintptr_t word3, uint64_t* commandId) {
    if (kind == kWiFiDeviceCommandAssociation) {
        WiFiLoggingPrint(kWiFiLogError, "%s: a join is queued with its own record\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    WiFiDeviceCommandRecord record;
    record.kind = kind;
    record.word1 = word1;
    record.word2 = word2;
    record.word3 = word3;
    return enqueueRecord(__func__, device, record, interfaceName, commandId);
}

int32_t __WiFiDeviceCommandEnqueueAssociation(WiFiDevice* device, const prim::String* interfaceName,
                                              const WiFiDeviceAssociationCommand& join, uint64_t* commandId) {
    WiFiDeviceCommandRecord record;
    record.kind = kWiFiDeviceCommandAssociation;
    record.association = join;
    return enqueueRecord(__func__, device, record, interfaceName, commandId);
}

uint64_t WiFiDeviceGetCurrentCommandId(const WiFiDevice* device) { return device ? device->currentCommandId : 0; }

void WiFiDeviceCompleteCurrentCommand(WiFiDevice* device) {
    if (!device || !device->commandQueue) return;
    WiFiDeviceCommandRecord record;
    // The dequeue starts the next command; this one's objects go afterwards,
    // from the copy.
    if (WiFiCommandQueueDequeue(device->commandQueue.get(), &record, sizeof record, nullptr) != 0) return;
    releaseRecord(record);
}



void __WiFiDeviceReleaseCommandRecord(const WiFiDeviceCommandRecord& record) { releaseRecord(record); }


bool WiFiDeviceCancelQueuedCommand(WiFiDevice* device, uint64_t commandId) {
    if (!device || !device->commandQueue || device->commandQueue->records.empty()) return false;
    uint64_t headId = 0;
    if (headRecord(device, &headId) && headId == commandId) return false; // may be executing
    WiFiDeviceCommandRecord record;
    if (WiFiCommandQueueRemove(device->commandQueue.get(), &record, sizeof record, commandId) != 0) return false;
    // A scan's context is a block the command owns.
    if (record.kind == kWiFiDeviceCommandScan) std::free(ctx(record.word3));
    releaseRecord(record);
    return true;
}

void __WiFiDeviceFlushCommandQueue(WiFiDevice* device) {
    if (!device || !device->commandQueue) return;
    auto* queue = device->commandQueue.get();
    WiFiLoggingPrint(kWiFiLogNotice, "Beginning command queue flush with error %d\n", kWiFiDeviceErrorNotPowered);
    WiFiCommandQueueStopRetryTimer(queue);
    WiFiCommandQueueSetCallback(queue, nullptr, nullptr);
    while (WiFiCommandQueueGetCount(queue) > 0) {
        WiFiDeviceCommandRecord record;
        if (WiFiCommandQueueDequeue(queue, &record, sizeof record, &device->currentCommandId) != 0) continue;
        if (record.inProgress) clearPendingCompletion(device, record.kind);
        failRecord(device, record, kWiFiDeviceErrorNotPowered);
        releaseRecord(record);
    }
    WiFiCommandQueueSetCallback(queue, __WiFiDeviceExecuteCommand, device);
    WiFiLoggingPrint(kWiFiLogNotice, "Finished command queue flush with error %d\n", kWiFiDeviceErrorNotPowered);
}

int32_t WiFiDeviceClearPendingCommand(WiFiDevice* device, const prim::String* interfaceName) {
    auto* head = headRecord(device, nullptr);
    if (!head) return kWiFiDeviceErrorUnknown;
    if (head->inProgress && head->kind == kWiFiDeviceCommandScan) {
        WiFiDeviceLogMirrored(kWiFiLogError, "%s: Flushing out pending scan request...\n", __func__);
        __WiFiDeviceProcessScanDoneEvent(device, const_cast<prim::String*>(interfaceName), nullptr,
                                         kWiFiDeviceErrorTimeout);
    }
    return 0;
}

// ---- Executor ------------------------------------------------------------------------------

namespace {

// A command that cannot run: its caller hears the error (nobody would
// otherwise), and the next command starts.
int32_t endWithError(WiFiDevice* device, const WiFiDeviceCommandRecord& record, int32_t error) {
    failRecord(device, record, error);
    WiFiDeviceCompleteCurrentCommand(device);
    return error;
}

int32_t setBluetoothState(WiFiDevice* device, prim::Object* target, const WiFiDeviceCommandRecord& r) {
    if (target != device) {
        WiFiLoggingPrint(kWiFiLogError, "Set Bluetooth State command is not supported by %@\n", r.interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    const auto request = static_cast<uint32_t>(r.word1);
    const auto value = static_cast<int32_t>(r.word2);
    return WiFiDeviceRetryWhileBusy(
        [&] { return Corvex80211Set(device->session, request, 0, &value, sizeof value); });
}

int32_t setPower(WiFiDevice* device, prim::Object* target, const WiFiDeviceCommandRecord& r) {
    const auto power = static_cast<int32_t>(r.word1);
    if (auto* vif = dynamic_cast<WiFiVirtualInterface*>(target)) return WiFiVirtualInterfaceSetPower(vif, power);
    return WiFiDeviceRetryWhileBusy([&] { return Corvex80211SetPower(device->session, power); });
}

} // namespace

int32_t __WiFiDeviceExecuteCommand(WiFiCommandQueue* /*queue*/, void* context) {
    auto* device = static_cast<WiFiDevice*>(context);
    uint64_t id = 0;
    auto* head = headRecord(device, &id);
    if (!head) return kWiFiDeviceErrorUnknown;
    device->currentCommandId = id;
    head->inProgress = 1;
    WiFiLoggingPrint(kWiFiLogNotice, "Dequeuing command type: \"%@\" pending commands: %ld\n",
                     prim::str(__WiFiDeviceGetCommandTypeString(head->kind)).get(),
                     WiFiCommandQueueGetCount(device->commandQueue.get()) - 1);
    if (head->kind >= kWiFiDeviceCommandKindCount) {
        head->inProgress = 0;
        return kWiFiDeviceErrorUnknown;
    }
    // A copy: the queued blob goes away when the command ends.
    const WiFiDeviceCommandRecord r = *head;
    auto* name = r.interfaceName;

    prim::Object* target = nullptr;
    if (r.kind >= kWiFiDeviceCommandStartNetworkTethering && r.kind <= kWiFiDeviceCommandGas) {
        target = __WiFiDeviceVirtualInterfaceGet(device, name);
        if (!target) {
            WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@\n", name);
            return endWithError(device, r, kWiFiDeviceErrorBadArgument);
        }
    }

    switch (r.kind) {
    case kWiFiDeviceCommandScan:
        return __WiFiDeviceScanAsyncQueued(device, r);
    case kWiFiDeviceCommandAssociation:
        return __WiFiDeviceAssociateAsyncQueued(device, r);
    case kWiFiDeviceCommandDisassociation: {
        int32_t result = __WiFiDeviceDisassociate(device, name);
        WiFiDeviceCompleteCurrentCommand(device);
        return result;
    }
    case kWiFiDeviceCommandStartNetworkTethering:
        return __WiFiDeviceStartNetworkTetheringQueued(device, name, obj<prim::Dictionary>(r.word1),
                                                       fn<WiFiDeviceStatusCallback>(r.word2), ctx(r.word3));
    case kWiFiDeviceCommandStopNetworkTethering: {
        int32_t result = __WiFiDeviceDisassociate(device, name);
        if (auto cb = fn<WiFiDeviceCommandStatusCallback>(r.word1)) cb(device, name, result, ctx(r.word2));
        WiFiDeviceCompleteCurrentCommand(device);
        return result;
    }
    case kWiFiDeviceCommandStartWiFiDirectGroup:
        return __WiFiDeviceStartWiFiDirectGroupQueued(device, name, obj<prim::Dictionary>(r.word1),
                                                      fn<WiFiDeviceStatusCallback>(r.word2), ctx(r.word3));
    case kWiFiDeviceCommandStopWiFiDirectGroup:
        return __WiFiDeviceStopWiFiDirectGroupQueued(device, name, fn<WiFiDeviceStatusCallback>(r.word1),
                                                     ctx(r.word2));
    case kWiFiDeviceCommandSetBTState: {
        int32_t result = setBluetoothState(device, target, r);
        WiFiDeviceCompleteCurrentCommand(device);
        return result;
    }
    case kWiFiDeviceCommandSetPower: {
        int32_t result = setPower(device, target, r);
        WiFiDeviceCompleteCurrentCommand(device);
        return result;
    }
    case kWiFiDeviceCommandGas:
        return __WiFiDeviceGasStartQueued(device, name, obj<prim::Dictionary>(r.word1),
                                          fn<WiFiDeviceGasCallback>(r.word2), ctx(r.word3));
    case kWiFiDeviceCommandStartPairlane:
        return __WiFiDeviceStartPairlaneQueued(device, name, obj<prim::Dictionary>(r.word1),
                                               fn<WiFiDeviceStatusCallback>(r.word2), ctx(r.word3));
    case kWiFiDeviceCommandStopPairlane:
        return __WiFiDeviceStopPairlaneQueued(device, name, fn<WiFiDeviceStatusCallback>(r.word1), ctx(r.word2));
    case kWiFiDeviceCommandStartRanging:
        return __WiFiDeviceRangingStartAsyncQueued(device, name, obj<prim::Array>(r.word1),
                                                   fn<WiFiDeviceRangingCallback>(r.word2), ctx(r.word3));
    default:
        return kWiFiDeviceErrorUnknown;
    }
}

// ---- Entry points ----------------------------------------------------------------------------

namespace {

int32_t enqueueRetained(WiFiDevice* device, uint32_t kind, const prim::String* name, const prim::Object* object,
                        uintptr_t word1, uintptr_t word2, uintptr_t word3) {
    if (name) name->retain();
    if (object) object->retain();
    int32_t err = __WiFiDeviceCommandEnqueue(device, kind, name, word1, word2, word3, nullptr);
    if (err) {
        if (object) object->release();
        if (name) name->release();
    }
    return err;
}

uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }
template <class F>
uintptr_t fword(F f) {
    return reinterpret_cast<uintptr_t>(f);
}

} // namespace

int32_t WiFiDeviceStartNetworkTetheringAsync(WiFiDevice* device, const prim::String* interfaceName,
                                             const prim::Dictionary* parameters,
                                             WiFiDeviceCommandStatusCallback callback, void* context) {
    return enqueueRetained(device, kWiFiDeviceCommandStartNetworkTethering, interfaceName, parameters,
                           word(parameters), fword(callback), word(context));
}

int32_t WiFiDeviceStopNetworkTetheringAsync(WiFiDevice* device, const prim::String* interfaceName,
                                            WiFiDeviceCommandStatusCallback callback, void* context) {
    return enqueueRetained(device, kWiFiDeviceCommandStopNetworkTethering, interfaceName, nullptr, fword(callback),
                           word(context), 0);
}

int32_t WiFiDeviceStartWiFiDirectGroupAsync(WiFiDevice* device, const prim::String* interfaceName,
                                            const prim::Dictionary* parameters,
                                            WiFiDeviceCommandStatusCallback callback, void* context) {
    return enqueueRetained(device, kWiFiDeviceCommandStartWiFiDirectGroup, interfaceName, parameters,
                           word(parameters), fword(callback), word(context));
}
