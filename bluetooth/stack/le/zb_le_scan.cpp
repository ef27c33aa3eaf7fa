// The LE scan and GAP discovery with its advertising-data parser.
#include "bluetooth/stack/le/zb_le_scan.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/le/zb_le_gap.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Runs one LE scan as a chain of HCI commands and turns its reports into discovered-device
// records. LE_StartScan fills g_scan and sends the scan parameters; their completion sends the
// enable, whose completion calls the started callback. Stopping sends a disable, and its
// completion either ends the scan or, for a restart, begins the chain again. Reports enter through
// LE_ScanOnAdvertisingReport, may have their address resolved, and go to the report callback in
// g_scan. GAP discovery is a client of this: it passes its own callbacks to LE_StartScan, keeps
// the user's in g_discovery and parses reports into g_device.
#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)
#define LE_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, __VA_ARGS__)

// State of the one scan. A non-null report marks the slot as taken, from LE_StartScan until
// clearScan. starting is set while the parameter and enable commands are pending, stopping while
// the disable is pending, and restart tells scanDisabled to start again instead of finishing.
// LE_StartScan fills this by position, so a reordered field must be reordered there too.
struct Scan {
    LE_ScanStartedCb started;
    LE_ScanReportCb report;
    LE_ScanStoppedCb stopped;
    void* context;
    uint8_t type;
    uint16_t interval, window;
    uint8_t filterPolicy, filterDuplicates;
    uint8_t stopping, starting, restart;
};
Scan g_scan = {};

// GAP discovery over the scan.
const LE_GAP_DiscoveryCallbacks* g_discovery = nullptr;
uint8_t g_discoveryType = 0;

void clearScan() { g_scan = {}; }

// Start step 4: the parameters' completion enables the scan.
void scanEnabled(ZB_STATUS status);
void scanParametersSet(ZB_STATUS status) {
    if (status == ZB_OK)
        status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_SCAN_ENABLE, ZB_HCI_CB(scanEnabled), 1u,
                                    unsigned(g_scan.filterDuplicates));
    if (status == ZB_OK) return;
    LE_LOG(status, "Could not start LE scan : %!", unsigned(status));
    // Copy the callbacks before clearing, then call: the stopped callback finds a free slot and
    // may call LE_StartScan at once, which would otherwise answer ZB_BUSY_FAIL.
    const Scan was = g_scan;
    clearScan();
    if (was.stopped != nullptr) was.stopped(status, was.context);
}

// Start step 5.
void scanEnabled(ZB_STATUS status) {
    g_scan.starting = 0;
    if (status == ZB_OK) {
        // A restart comes through here as well, so the started callback runs again after each
        // successful restart.
        if (g_scan.started != nullptr) g_scan.started(g_scan.context);
        return;
    }
    LE_LOG(status, "Could not start LE scan : %!", unsigned(status));
    const Scan was = g_scan;
    clearScan();
    if (was.stopped != nullptr) was.stopped(status, was.context);
}

ZB_STATUS sendParameters() {
    uint8_t local[7];
    // The local address is read on each send, so a restart picks up a changed one. Of its bytes
    // just the first, the address type, goes into the command.
    LE_GAP_GetLocalAddress(local);
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_SCAN_PARAMETERS, ZB_HCI_CB(scanParametersSet), unsigned(g_scan.type),
                              unsigned(g_scan.interval), unsigned(g_scan.window), unsigned(local[0]),
                              unsigned(g_scan.filterPolicy));
}

// Completion of the disable command. With restart set, g_scan keeps its callbacks and parameters
// and goes through the start sequence again; without it the scan ends and the stopped callback
// gets the status.
void scanDisabled(ZB_STATUS status) {
    if (g_scan.restart) {
        g_scan.restart = 0;
        g_scan.stopping = 0;
        g_scan.starting = 1;
        const ZB_STATUS s = sendParameters();
        if (s != ZB_OK) {
            LE_LOG(s, "Could not restart a LE scan %!", unsigned(s));
            clearScan();
        }
        return;
    }
    const Scan was = g_scan;
    clearScan();
    if (was.stopped != nullptr) was.stopped(status, was.context);
}

// ---- GAP's scan callbacks --------------------------------------------------------------------

void gapStarted(void* context) {
    if (g_discovery != nullptr && g_discovery->started != nullptr) g_discovery->started(context);
}

void gapStopped(ZB_STATUS status, void* context) {
    const LE_GAP_DiscoveryCallbacks* k = g_discovery;
    // Cleared before the callback runs, so the stopped callback can start a new discovery without
    // getting LE_GAP_DISCOVERY_ALREADY_SCANNING.
    g_discovery = nullptr;
    g_discoveryType = 0;
    if (k != nullptr && k->stopped != nullptr) k->stopped(status, context);
}

// One record reused for each report: the next parse wipes it, and its address points into the
// report being delivered. A found callback that wants to keep something must copy it.
LE_GAP_DiscoveredDevice g_device;

void gapReport(const LE_AdvertisingReport* report, void* context) {
    if (g_discovery == nullptr || g_discovery->found == nullptr) {
        LE_NOTE("No callbacks defined.");
        return;
    }
    if (LE_GAP_ParseAdvertisingData(report, &g_device) != ZB_OK) return;
    // Limited discovery passes on devices whose flags have bit 0 set, the LE Limited Discoverable
    // Mode bit. The test needs the parsed flags, so it follows the parse: flags 0x05 pass, 0x06 do
    // not.
    if (g_discoveryType == 1 && (report->dataLength == 0 || !(g_device.flags & 0x01))) return;
    g_discovery->found(&g_device, context);
}

// ---- Advertising data ----------------------------------------------------------------------

ZB_STATUS parseUuids(const uint8_t* p, uint8_t length, uint8_t size, ZB_UUID* list, uint8_t* count) {
    if (length % size != 0) {
        LE_LOG(LE_GAP_PARSE_UUID_ERROR, "Invalid UUID list length: (%u %% %u) != 0", unsigned(length), unsigned(size));
        return LE_GAP_PARSE_UUID_ERROR;
    }
    // count carries on from earlier elements, since the 2-, 4- and 16-byte lists share one array.
    // Once LE_GAP_MAX_UUIDS entries are in, the rest are left out without an error.
    for (uint8_t at = 0; at < length && *count < LE_GAP_MAX_UUIDS; at = uint8_t(at + size))
        list[(*count)++] = ZB_UUID_To128(p + at, size, ZB_UUID_LITTLE_ENDIAN);
    return ZB_OK;
}

ZB_STATUS parseServiceData(const uint8_t* p, uint8_t length, uint8_t size, LE_GAP_DiscoveredDevice* d) {
    if (length < size) {
        LE_LOG(LE_GAP_PARSE_ADSERVICE_ERROR, "Invalid service data length: %d < %d (UUID size=%d)", int(length),
               int(size), int(size));
        return LE_GAP_PARSE_ADSERVICE_ERROR;
    }
    if (d->serviceDataCount == LE_GAP_MAX_SERVICE_DATA) return ZB_OK;
    LE_GAP_ServiceData& e = d->serviceData[d->serviceDataCount++];
    e.uuid = ZB_UUID_To128(p, size, ZB_UUID_LITTLE_ENDIAN);
    e.length = uint8_t(length - size);
    // A 31-byte report leaves at most 29 bytes after length and type, so a 2-byte UUID is followed
    // by up to 27 payload bytes, which just fit. The clamp protects the copy below from longer
    // input.
    if (e.length > sizeof e.data) e.length = sizeof e.data;
    std::memcpy(e.data, p + size, e.length);
    return ZB_OK;
}

uint16_t u16(const uint8_t* p, uint8_t length) { return length >= 2 ? uint16_t(p[0] | (p[1] << 8)) : 0; }

ZB_STATUS parseElement(uint8_t type, const uint8_t* p, uint8_t length, LE_GAP_DiscoveredDevice* d) {
    switch (type) {
    case 0x01: d->flags = length >= 1 ? p[0] : 0; return ZB_OK;
    case 0x02: case 0x03: return parseUuids(p, length, 2, d->serviceUuids, &d->serviceUuidCount);
    case 0x04: case 0x05: return parseUuids(p, length, 4, d->serviceUuids, &d->serviceUuidCount);
    case 0x06: case 0x07: return parseUuids(p, length, 16, d->serviceUuids, &d->serviceUuidCount);
    case 0x08:
    case 0x09: {
        const uint8_t n = length < sizeof d->localName - 1 ? length : uint8_t(sizeof d->localName - 1);
        std::memcpy(d->localName, p, n);
        d->localName[n] = '\0';
        d->nameKind = type == 0x08 ? 1 : 2;
        return ZB_OK;
    }
    case 0x0A:
        if (length >= 1) {
            d->txPower = int8_t(p[0]);
            d->txPowerPresent = 1;
        }
        return ZB_OK;
    case 0x10: return ZB_OK;
    case 0x12:
        d->slaveIntervalMin = u16(p, length);
        d->slaveIntervalMax = length >= 4 ? u16(p + 2, 2) : 0;
        return ZB_OK;
    case 0x14: return parseUuids(p, length, 2, d->solicitedUuids, &d->solicitedUuidCount);
    case 0x15: return parseUuids(p, length, 16, d->solicitedUuids, &d->solicitedUuidCount);
    case 0x1F: return parseUuids(p, length, 4, d->solicitedUuids, &d->solicitedUuidCount);
    case 0x16: return parseServiceData(p, length, 2, d);
    case 0x20: return parseServiceData(p, length, 4, d);
    case 0x21: return parseServiceData(p, length, 16, d);
    case 0x19: d->appearance = u16(p, length); return ZB_OK;
    case 0x1A: d->advertisingInterval = u16(p, length); return ZB_OK;
    case 0x1B:
        if (length != 7) {
            LE_NOTE("AD Response Parsing: size of LE BT Address %u in advertisement is not compliant with "
                    "specification.",
                    unsigned(length));
            return ZB_OK;
        }
        // The element carries the address lowest byte first with its type last, while leAddress
        // wants the type first and the highest byte next. So p[6] goes to index 0, p[5] to index 1
        // and p[0] to index 6.
        d->leAddress[0] = p[6];
        for (int i = 0; i < 6; ++i) d->leAddress[1 + i] = p[5 - i];
        d->leAddressPresent = 1;
        LE_NOTE("AD Response Parsing: LE BT Device Address %: Type %s", d->leAddress + 1,
                p[6] == 0 ? "Public" : p[6] == 1 ? "Random" : "Unknown");
        return ZB_OK;
    case 0xFF:
        d->manufacturerDataLength = length < sizeof d->manufacturerData ? length : uint8_t(sizeof d->manufacturerData);
        std::memcpy(d->manufacturerData, p, d->manufacturerDataLength);
        if (u16(p, length) == 0x00C4) LE_NOTE("AD Response parsing: Manufacturer Data vendor 0x%4x", 0x00C4u);
        return ZB_OK;
    default:
        ZB_SoftAssert();
        return ZB_OK;
    }
}

} // namespace

// ---- The scan ---------------------------------------------------------------------------------

ZB_STATUS LE_StartScan(uint8_t scanType, uint16_t interval, uint16_t window, uint8_t filterPolicy,
                       uint8_t filterDuplicates, LE_ScanStartedCb started, LE_ScanReportCb report,
                       LE_ScanStoppedCb stopped, void* context) {
    // True as well while a scan is starting or stopping, so a new scan has to wait until clearScan
    // has freed the slot.
    if (LE_IsScanning()) {
        LE_LOG(ZB_BUSY_FAIL, "LE scan already in progress.");
        return ZB_BUSY_FAIL;
    }
    if (g_scan.stopping) ZB_SoftAssert();
    const char* bad = nullptr;
    int value = 0;
    if (started == nullptr || report == nullptr || stopped == nullptr) bad = "Invalid callback functions";
    else if (scanType > 1) bad = "Invalid scan type parameters : %d", value = scanType;
    else if (interval < 4 || interval > 16384) bad = "Invalid scan interval parameters : %d", value = interval;
    else if (window < 4 || window > 16384) bad = "Invalid scan window parameters : %d", value = window;
    else if (filterPolicy > 1) bad = "Invalid scan filter : %d", value = filterPolicy;
    else if (filterDuplicates > 1) bad = "Invalid scan filter duplicate setting : %d", value = filterDuplicates;
    if (bad != nullptr) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, bad, value);
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    // Filled before sendParameters, which reads g_scan. The last three values are stopping,
    // starting and restart, so the scan begins as starting.
    g_scan = {started, report, stopped, context, scanType, interval, window, filterPolicy, filterDuplicates, 0, 1, 0};
    const ZB_STATUS s = sendParameters();
    // A send that fails here is reported by the return value alone; later failures of this start
    // come through the stopped callback.
    if (s != ZB_OK) {
        LE_LOG(s, "Could not start a LE scan %!", unsigned(s));
        clearScan();
    }
    return s;
}

ZB_STATUS LE_StopScan(void) {
    // A disable is already on its way. Dropping the restart flag turns a pending restart into a
    // real stop.
    if (g_scan.stopping) {
        g_scan.restart = 0;
        return ZB_OK;
    }
    if (g_scan.starting) {
        LE_LOG(ZB_BUSY_FAIL, "Scan is starting, can't stop it.");
        return ZB_BUSY_FAIL;
    }
    if (!LE_IsScanning()) return ZB_OK;
    const ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_SCAN_ENABLE, ZB_HCI_CB(scanDisabled), 0u,
                                           unsigned(g_scan.filterDuplicates));
    if (s != ZB_OK) {
        LE_LOG(s, "Could not stop the LE scan : %!", unsigned(s));
        return s;
    }
    g_scan.restart = 0;
    g_scan.stopping = 1;
    return ZB_OK;
}

ZB_STATUS LE_RestartScan(uint8_t whiteListChange) {
    if (!LE_IsScanning() || g_scan.restart || g_scan.stopping) return ZB_OK;
    // A white list change matters to a scan with filter policy 1, which uses the list; another
    // scan goes on undisturbed.
    if (whiteListChange && g_scan.filterPolicy != 1) return ZB_OK;
    const ZB_STATUS s = LE_StopScan();
    // Set after the stop, because LE_StopScan clears restart on its way out. scanDisabled then
    // finds it and starts again.
    if (s == ZB_OK) g_scan.restart = 1;
    return s;
}

bool LE_IsScanning(void) { return g_scan.report != nullptr; }

void LE_ResetScanState(void) {
    clearScan();
    g_discovery = nullptr;
    g_discoveryType = 0;
}

void LE_ScanReport(const LE_AdvertisingReport* report) {
    if (report == nullptr) return;
    static const uint8_t kNone[7] = {};
    if (std::memcmp(report->address, kNone, 7) == 0) return;
    LE_AdvertisingReport r = *report;
    // A random address whose first stored byte is 64 or more is looked up; without a match it
    // stays as received.
    if (r.address[0] == 1 && r.address[1] >= 64) {
        uint8_t identity[7];
        uint8_t found = 0;
        if (ZB_SMP_ResolveAddress(r.address, identity, &found) == ZB_OK && found) std::memcpy(r.address, identity, 7);
    }
    if (g_scan.report == nullptr) {
        LE_LOG(ZB_STATUS_INVALID_STATE, "Error : got a found event when scan is stopped");
        return;
    }
    g_scan.report(&r, g_scan.context);
}

void LE_ScanOnAdvertisingReport(const LE_ADV_REPORT* report) {
    LE_AdvertisingReport r{};
    r.eventType = report->eventType;
    r.address[0] = report->addressType;
    std::memcpy(r.address + 1, report->address, 6);
    r.dataLength = report->dataLength;
    r.data = report->data;
    r.rssi = report->rssi;
    LE_ScanReport(&r);
}

// ---- GAP discovery -----------------------------------------------------------------------------

ZB_STATUS LE_GAP_StartDiscovery(const LE_GAP_DiscoveryParams* p, const LE_GAP_DiscoveryCallbacks* k, void* context) {
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (!((LE_GAP_GetSupportedStates() >> 5) & 1)) {
        LE_LOG(ZB_DEVMGR_NO_SUPPORT, "Local device does not support active scanning.");
        return ZB_DEVMGR_NO_SUPPORT;
    }
    if (p == nullptr || k == nullptr || k->started == nullptr || k->found == nullptr || k->stopped == nullptr) {
        if (p == nullptr || k == nullptr) ZB_SoftAssert();
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid parameters");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (!(LE_GAP_GetState()->LeRoles & (LE_ROLE_CENTRAL | LE_ROLE_OBSERVER))) {
        LE_LOG(ZB_STATUS_INVALID_ROLE, "We can only scan in Central or Obeserver mode.");
        return ZB_STATUS_INVALID_ROLE;
    }
    if (g_discovery != nullptr) {
        LE_LOG(LE_GAP_DISCOVERY_ALREADY_SCANNING, "We are already scanning.");
        return LE_GAP_DISCOVERY_ALREADY_SCANNING;
    }
    const ZB_STATUS s = LE_StartScan(p->passive == 0 ? 1 : 0, p->interval != 0 ? p->interval : 2048,
                                     p->window != 0 ? p->window : 18, p->filterPolicy, p->filterDuplicates, gapStarted,
                                     gapReport, gapStopped, context);
    // The user's callbacks are installed once LE_StartScan has accepted the scan, so a failed
    // start leaves no discovery behind.
    if (s != ZB_OK) return s;
    g_discoveryType = p->limited ? 1 : 2;
    g_discovery = k;
    return ZB_OK;
}

ZB_STATUS LE_GAP_StopDiscovery(void) { return LE_StopScan(); }

// Both bits must be set: 0x1A gives true, 0x12 gives false.
bool LE_GAP_IsDualModeFlags(uint8_t flags) { return (flags & 0x18) == 0x18; }

uint8_t LE_GAP_GetDiscoveryType(void) { return g_discoveryType; }

ZB_STATUS LE_GAP_ParseAdvertisingData(const LE_AdvertisingReport* report, LE_GAP_DiscoveredDevice* d) {
    std::memset(d, 0, sizeof *d);
    d->eventType = uint8_t(report->eventType & 0x0F);
    d->eventTypeHigh = uint8_t(report->eventType >> 4);
    d->address = report->address;
    d->rssi = report->rssi;
    const uint8_t n = report->dataLength;
    const uint8_t* data = report->data;
    if (n == 0 || data == nullptr) return ZB_OK;
    // Walks elements made of a length byte, a type byte and length - 1 data bytes. For 02 01 06 03
    // 03 0F 18, the element at 0 sets flags to 6 and moves at to 3; the next stores one 2-byte
    // UUID and moves at to 7, the end. In 31 bytes an element can't start after 29, as its type
    // byte would lie outside.
    for (uint32_t at = 0; at <= 29 && at < n;) {
        const uint8_t length = data[at];
        // A zero length ends the data early; what follows is treated as padding.
        if (length == 0) break;
        // length counts the type byte, so 1 would mean an element without data, which is refused.
        // The other tests keep the element within 31 bytes and within the report.
        if (length == 1 || at + 1 + length > 31 || at + 1 + length > n) {
            LE_LOG(LE_GAP_PARSE_AD_RSP_SIZE_ERROR, "AD element of %d bytes at %d runs past the report", int(length),
                   int(at));
            return LE_GAP_PARSE_AD_RSP_SIZE_ERROR;
        }
        const ZB_STATUS s = parseElement(data[at + 1], data + at + 2, uint8_t(length - 1), d);
        if (s != ZB_OK) return s;
        at += length + 1u;
    }
    return ZB_OK;
}
