// What the LE stack's own files share and nothing outside the module uses.
#pragma once

#include <cstdint>

#include "bluetooth/stack/le/zb_le_conn.h"

struct ZB_HCI_CONNECTION;

// LE's part of a new LE link, zero-filled; null without memory.
ZB_LE_CONNECTION* LE_AddConnectionState(ZB_HCI_CONNECTION* connection);
// Gives back LE's part of a released record.
void LE_RemoveConnectionState(ZB_HCI_CONNECTION* connection);
void LE_RemoveAllConnectionState(void);

// The local controller's LE features.
bool LE_LocalSupportsDataLength(void);
bool LE_LocalSupports2M(void);
bool LE_LocalSupportsSlaveFeatureExchange(void);
bool LE_LocalSupportsChannelSelection2(void);

// The peer's LE features.
inline bool LE_RemoteSupportsDataLength(const uint8_t* features) { return (features[0] & 0x20) != 0; }
inline bool LE_RemoteSupports2M(const uint8_t* features) { return (features[1] & 0x01) != 0; }
inline bool LE_RemoteSupportsChannelSelection2(const uint8_t* features) { return (features[1] & 0x40) != 0; }

// Keeps the controller's maximum data lengths (LE_GetControllerInfo).
void LE_StoreLocalDataLength(uint16_t maxTxOctets, uint16_t maxTxTime, uint16_t maxRxOctets, uint16_t maxRxTime);

// The force-connection delay in dispatcher ticks (100 ms), 0 when none.
uint16_t LE_ForceConnectionDelayTicks(void);

// Set-up goes on after encryption through the LE security manager's
// state-change callbacks, registered while LE runs.
ZB_STATUS LE_Events_RegisterSecurity(void);
void LE_Events_UnregisterSecurity(void);

// The advertising reports the meta-event decoder hands over, into the scan.
void LE_ScanOnAdvertisingReport(const LE_ADV_REPORT* report);

// Listener tables (the connection callbacks, the white list's listeners,
// the security manager's state-change sets): at most N, each registered
// once, told in the order they came.
template <typename T, uint16_t N>
struct LE_ListenerTables {
    const T* tables[N];
    uint16_t count;

    // 0; 101 for none; `full`, logged with `fullLine`, when N are registered.
    ZB_STATUS add(const T* table, ZB_STATUS full, ZB_MODULE_ID module = ZB_MODULE_LE,
                  const char* fullLine = "Can't add anymore callbacks.") {
        if (table == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
        for (uint16_t i = 0; i < count; ++i)
            if (tables[i] == table) return ZB_OK;
        if (count == N) {
            ZB_LOG(ZB_LOG_ERROR, module, full, "%s", fullLine);
            return full;
        }
        tables[count++] = table;
        return ZB_OK;
    }
    // False when the table was not registered; the later ones move up.
    bool remove(const T* table) {
        for (uint16_t i = 0; i < count; ++i) {
            if (tables[i] != table) continue;
            for (uint16_t j = i; j + 1 < count; ++j) tables[j] = tables[j + 1];
            tables[--count] = nullptr;
            return true;
        }
        return false;
    }
};
