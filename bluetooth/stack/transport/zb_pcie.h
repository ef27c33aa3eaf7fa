// The PCIe transport and driver: HCI packets through the converged PCIe
// transport library (loaded at run time), three pipes (HCI, ACL, SCO), two
// block pools for transmit buffers, and the library's controller events
// relayed to functions the stack manager registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_PCIeTransport;
extern const HciDriver_t ZB_PCIeDriver;

// ---- Listeners registered by the stack manager ------------------------------------------

// A controller or driver fault: reason text, and whether it is fatal.
using ZB_PCIeCrashFn = void (*)(const char* reason, bool fatal);
// The controller is resetting: reason text, and the transport's resetting
// flag, which the function sets when the reset is to be treated as fatal.
using ZB_PCIeResetFn = void (*)(const char* reason, bool* resetting);
// A driver metric from the Bluetooth module driver service.
using ZB_PCIeMetricsFn = void (*)(uint32_t type, uint64_t value);

// The library's time-sync record, handed on unchanged.
inline constexpr uint32_t ZB_PCIE_TIME_SYNC_RECORD_SIZE = 24;
struct ZB_PCIeTimeSyncRecord {
    uint8_t bytes[ZB_PCIE_TIME_SYNC_RECORD_SIZE];
};
using ZB_PCIeTimeSyncFn = void (*)(const ZB_PCIeTimeSyncRecord* record);

// All three functions are required. Loads the library on first use. True
// when both the library's event listener and the module listener were
// registered.
bool ZB_PCIe_RegisterEventListener(ZB_PCIeCrashFn crash, ZB_PCIeResetFn reset, ZB_PCIeMetricsFn metrics);
// The library's time-sync events go to fn on the event queue.
bool ZB_PCIe_RegisterTimeSyncListener(ZB_PCIeTimeSyncFn fn);

// Logs both pools (the daemon's state dump). ZB_PCIe_Dump (zb_transport.h)
// calls it.
void pcie_dump_state(void);

// ---- Block pool ------------------------------------------------------------------------

// Fixed-size blocks in one contiguous area; blocks are taken on the stack
// thread and given back from the library's completion context, so every
// operation takes the pool's mutex. Both lists are first in, first out.
struct pcie_mempool;

// Null for a zero count or size, or when memory runs out (logged).
pcie_mempool* pcie_mempool_create(uint32_t numBlocksTotal, uint32_t blockSize);
// Null when every block is out (logged).
void* pcie_mempool_alloc(pcie_mempool* pool);
// addr must be a block of this pool that is out; anything else asserts.
void pcie_mempool_free(pcie_mempool* pool, void* addr);
// Waits once for every block to come back; asserts when some are still out.
void pcie_mempool_wait_for_all_free(pcie_mempool* pool);
// Every block must be back (asserts otherwise).
void pcie_mempool_destroy(pcie_mempool* pool);
// Logs counts, addresses and both lists under the pool's mutex.
void pcie_mempool_dump(pcie_mempool* pool);
// Whether addr lies inside the pool's area.
bool pcie_mempool_contains(const pcie_mempool* pool, const void* addr);

// ---- Settings and test seams ---------------------------------------------------------------

// How long a read or write-completion failure waits before it reports the
// crash (the controller gets time to write its own report): 200000 ms by
// default.
void ZB_PCIe_SetFailureReportDelayMs(uint32_t ms);
// The resetting flag (set on a controller reset or by suspendRxRouting).
bool ZB_PCIe_IsResetting(void);
// The library file's path inside TESSEL_ROOT.
inline constexpr const char* ZB_PCIE_LIBRARY_PATH = "/usr/lib/CorvexConvergedTransport.dylib";

// What the transport calls of HCI (tests replace them; null restores).
struct ZB_PCIeCalls {
    void (*dataReceived)(uint8_t packetType, const uint8_t* bytes, uint16_t length);
    void (*copyPayload)(uint8_t* destination);
    void (*traceSent)(uint16_t handleOrOpcode, const uint8_t* bytes, size_t length, uint8_t packetType);
    // A fault reported while no crash function is registered.
    void (*fatalError)(ZB_STATUS status);
    void (*dataError)(ZB_STATUS status);
};
void ZB_PCIe_SetCallsForTesting(const ZB_PCIeCalls* calls);
// The library is loaded once per process and the outcome kept. This makes
// the next load (the driver's init, a listener registration) try again,
// from path (null: the usual place), with no listener registered. Only
// while no pipe is open.
void ZB_PCIe_LoadLibraryAgainForTesting(const char* path);
