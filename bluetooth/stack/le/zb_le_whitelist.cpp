// The white list's copy, its queue of pending changes and its listeners.
#include "bluetooth/stack/le/zb_le_whitelist.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/zb_le_adv.h"
#include "bluetooth/stack/le/zb_le_scan.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)

constexpr size_t kEntry = 7; // typed address

struct PendingEntry {
    PendingEntry* next;
    uint8_t address[kEntry];
    uint8_t addition; // 1 add, 0 remove
};

struct WhiteList {
    uint16_t capacity;
    uint8_t count;
    uint8_t* table; // capacity entries
    PendingEntry* head;
    PendingEntry* tail;
    uint16_t pending;
    uint16_t pendingAdditions;
};
WhiteList g_list = {};

LE_ListenerTables<LE_WhiteListCallbacks, LE_MAX_WHITELIST_CALLBACKS> g_listeners = {};

uint8_t* slot(size_t i) { return g_list.table + i * kEntry; }

int find(const uint8_t* a) {
    for (size_t i = 0; i < g_list.count; ++i)
        if (std::memcmp(slot(i), a, kEntry) == 0) return int(i);
    return -1;
}

bool beingAdded(const uint8_t* a) {
    for (const PendingEntry* e = g_list.head; e != nullptr; e = e->next)
        if (e->addition && std::memcmp(e->address, a, kEntry) == 0) return true;
    return false;
}

void freeQueue() {
    while (g_list.head != nullptr) {
        PendingEntry* e = g_list.head;
        g_list.head = e->next;
        ZB_Free(e);
    }
    g_list.tail = nullptr;
    g_list.pending = g_list.pendingAdditions = 0;
}

// The oldest outstanding change, taken off the queue; null (a failed check)
// when there is none. The caller frees it.
PendingEntry* takeHead() {
    PendingEntry* e = g_list.head;
    if (e == nullptr) {
        ZB_SoftAssert();
        return nullptr;
    }
    g_list.head = e->next;
    if (g_list.head == nullptr) g_list.tail = nullptr;
    --g_list.pending;
    if (e->addition) --g_list.pendingAdditions;
    return e;
}

// The controller filters with the new list once filtered advertising and
// scanning start again; a pending connection attempt is left alone.
void restartFiltered() {
    (void)LE_RestartAdvertising(1);
    (void)LE_RestartScan(1);
}

// The controller and this copy disagree from here on: only a restart of
// the daemon brings them together again.
[[noreturn]] void outOfStep(ZB_STATUS status, const char* what) { ZB_ErrorRestart(status, what); }

void insert(const uint8_t* a) {
    if (g_list.table != nullptr && g_list.count < g_list.capacity) {
        std::memcpy(slot(g_list.count), a, kEntry);
        ++g_list.count;
    } else {
        ZB_SoftAssert();
    }
}

void erase(const uint8_t* a) {
    const int at = g_list.table != nullptr ? find(a) : -1;
    if (at < 0) {
        LE_LOG(ZB_OK, "Device is not in the list anymore");
        return;
    }
    // The last entry fills the gap.
    const size_t last = size_t(g_list.count) - 1;
    std::memcpy(slot(size_t(at)), slot(last), kEntry);
    std::memset(slot(last), 0, kEntry);
    --g_list.count;
}

// The controller's completion of the oldest outstanding addition or removal.
void changed(ZB_STATUS status, bool addition) {
    if (status != ZB_OK) {
        if (addition) LE_LOG(status, "Error adding device to whitelist %!", unsigned(status));
        else LE_LOG(status, "Error removing device from whitelist %!", unsigned(status));
        outOfStep(status, addition ? "white list addition refused" : "white list removal refused");
    }
    PendingEntry* e = takeHead();
    if (e == nullptr) return;
    if (addition) insert(e->address);
    else erase(e->address);
    for (uint16_t i = 0; i < g_listeners.count; ++i) {
        const LE_WhiteListCallbacks* t = g_listeners.tables[i];
        void (*told)(const uint8_t*, ZB_STATUS) = addition ? t->added : t->removed;
        if (told != nullptr) told(e->address, status);
    }
    ZB_Free(e);
    restartFiltered();
}

void added(ZB_STATUS status) { changed(status, true); }
void removed(ZB_STATUS status) { changed(status, false); }

void cleared(ZB_STATUS status) {
    if (status != ZB_OK) {
        LE_LOG(status, "Error clearing whitelist %!", unsigned(status));
        outOfStep(status, "white list clear refused");
    }
    if (g_list.table != nullptr) std::memset(g_list.table, 0, size_t(g_list.capacity) * kEntry);
    g_list.count = 0;
    restartFiltered();
}

// Queues one change once the controller has the command.
ZB_STATUS sendChange(const uint8_t* a, bool addition) {
    auto* e = static_cast<PendingEntry*>(ZB_Malloc(sizeof(PendingEntry)));
    if (e == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    e->next = nullptr;
    std::memcpy(e->address, a, kEntry);
    e->addition = addition ? 1 : 0;
    const ZB_STATUS s =
        addition ? ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_ADD_DEVICE_TO_WHITE_LIST, ZB_HCI_CB(added), unsigned(a[0]), a + 1)
                 : ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_REMOVE_DEVICE_FROM_WHITE_LIST, ZB_HCI_CB(removed),
                                      unsigned(a[0]), a + 1);
    if (s != ZB_OK) {
        if (addition) LE_LOG(s, "Could not add device to whitelist %!", unsigned(s));
        else LE_LOG(s, "Could not remove device from whitelist %!", unsigned(s));
        ZB_Free(e);
        return s;
    }
    if (g_list.tail != nullptr) g_list.tail->next = e;
    else g_list.head = e;
    g_list.tail = e;
    ++g_list.pending;
    if (addition) ++g_list.pendingAdditions;
    return ZB_OK;
}

} // namespace

void LE_WhiteList_Init(uint16_t capacity) {
    LE_WhiteList_Free();
    if (capacity == 0) return;
    g_list.table = static_cast<uint8_t*>(ZB_Calloc(size_t(capacity) * kEntry));
    if (g_list.table == nullptr) {
        LE_LOG(ZB_STATUS_OUT_OF_MEMORY, "Could not allocate the white list of %d entries", int(capacity));
        return;
    }
    // The count is one byte wide.
    g_list.capacity = capacity > 255 ? 255 : capacity;
}

void LE_WhiteList_Free(void) {
    freeQueue();
    if (g_list.table != nullptr) ZB_Free(g_list.table);
    g_list = {};
}

uint16_t LE_WhiteList_GetSize(void) { return g_list.capacity; }
uint8_t LE_WhiteList_GetCount(void) { return g_list.count; }

bool LE_WhiteList_Contains(const uint8_t* typedAddr) {
    return typedAddr != nullptr && g_list.table != nullptr && find(typedAddr) >= 0;
}

ZB_STATUS LE_WhiteList_Add(const uint8_t* typedAddr) {
    if (g_list.table == nullptr) return ZB_BUSY_FAIL;
    if (typedAddr == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // Pending additions count: the controller would refuse one past its
    // size, and a refusal restarts the daemon.
    if (g_list.count + g_list.pendingAdditions >= g_list.capacity) {
        LE_LOG(ZB_STATUS_NO_RESOURCES, "No room in whitelist %d (+%d pending)/%d.", int(g_list.count),
               int(g_list.pending), int(g_list.capacity));
        return ZB_STATUS_NO_RESOURCES;
    }
    // An address on its way in is a duplicate too: a second copy would
    // outlive the controller's one entry.
    if (find(typedAddr) >= 0 || beingAdded(typedAddr)) return LE_WHITELIST_DUPLICATE_ADDRESS_FOUND_ERROR;
    return sendChange(typedAddr, true);
}

ZB_STATUS LE_WhiteList_Remove(const uint8_t* typedAddr) {
    if (g_list.table == nullptr) return ZB_BUSY_FAIL;
    if (typedAddr == nullptr || find(typedAddr) < 0) return LE_WHITELIST_ADDRESS_NOT_FOUND_ERROR;
    return sendChange(typedAddr, false);
}

ZB_STATUS LE_WhiteList_Clear(void) {
    if (g_list.table == nullptr) return ZB_BUSY_FAIL;
    const ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_CLEAR_WHITE_LIST, ZB_HCI_CB(cleared));
    if (s != ZB_OK) LE_LOG(s, "Could not remove device from whitelist %!", unsigned(s));
    return s;
}

ZB_STATUS LE_WhiteList_RegisterCallbacks(const LE_WhiteListCallbacks* table) {
    return g_listeners.add(table, LE_WHITELIST_CALLBACK_MAX_ERROR);
}

void LE_WhiteList_UnregisterCallbacks(const LE_WhiteListCallbacks* table) { g_listeners.remove(table); }
