// The LE stack's copy of the controller's white list: additions and
// removals go to the controller one after the other through a queue of
// pending entries, completions are matched to them in order, registered
// listeners hear of each completed change, and white-list-filtered
// advertising and scanning restart so that the controller applies it.
// Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct LE_WhiteListCallbacks {
    void (*added)(const uint8_t* typedAddr, ZB_STATUS status);
    void (*removed)(const uint8_t* typedAddr, ZB_STATUS status);
};
inline constexpr uint16_t LE_MAX_WHITELIST_CALLBACKS = 8;
// A full listener table. The code has no entry in the status-name table,
// so logs show it by number.
inline constexpr ZB_STATUS LE_WHITELIST_CALLBACK_MAX_ERROR = 4066;

// From the controller's white-list size on (HCI's initialisation chain):
// an old table goes, a new one of `capacity` typed addresses comes, empty.
void LE_WhiteList_Init(uint16_t capacity);
void LE_WhiteList_Free(void);
uint16_t LE_WhiteList_GetSize(void);
// Completed additions only.
uint8_t LE_WhiteList_GetCount(void);
bool LE_WhiteList_Contains(const uint8_t* typedAddr);
// 118 without a table; 104 when completed and pending additions fill it;
// 4068 for an address in the table or already being added; 106 without
// memory; else the command's status (0: queued, completed in order).
ZB_STATUS LE_WhiteList_Add(const uint8_t* typedAddr);
// 118 without a table; 4067 for an address not in the table; 106; else
// the command's status.
ZB_STATUS LE_WhiteList_Remove(const uint8_t* typedAddr);
// 118 without a table, else the command's status; listeners are not told.
ZB_STATUS LE_WhiteList_Clear(void);
// 0, or 4066 when 8 tables are registered; a table already there stays once.
ZB_STATUS LE_WhiteList_RegisterCallbacks(const LE_WhiteListCallbacks* table);
void LE_WhiteList_UnregisterCallbacks(const LE_WhiteListCallbacks* table);
