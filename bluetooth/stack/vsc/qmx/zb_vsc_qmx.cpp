// The second controller family (chipset ids 2000-3999) as far as it goes so
// far: its command-status hook and its installation. Its template has no
// operation yet, so every entry point answers 3601 on these chipsets, and
// its vendor events are dropped.
#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

ZB_VSC_EVENT_CALLBACKS gCallbacks = {};
ZB_VSC_EVENT_CALLBACKS gHandlers = {};

// A successful Command Status never completes a command of this family
// that waits for Command Complete; a failed one is logged.
uint8_t qmxCommandStatusHook(ZB_STATUS status, uint16_t opcode, uint8_t subcode) {
    ZB_VSC_LogFailedCommandStatus(status, opcode, subcode);
    return 0;
}

void qmxEventParser(ZB_ByteStream*) {}

} // namespace

const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_QmxTemplate = {};

void ZB_VSC_QmxFillTable(ZB_VSC_FUNCTIONS_TABLE* table) {
    if (table != nullptr) *table = ZB_VSC_QmxTemplate;
    ZB_HCI_SetVendorStatusHook(qmxCommandStatusHook);
    // This family pairs completions by opcode alone.
    ZB_HCIExpEvQ_SetVendorMatcher(nullptr);
}

void ZB_VSC_QmxInstallEventHook(ZB_VSC_EventParser* hook, const ZB_VSC_EVENT_CALLBACKS* callbacks) {
    if (hook != nullptr) *hook = qmxEventParser;
    if (callbacks != nullptr) gCallbacks = *callbacks;
}

void ZB_VSC_QmxSetHandlerRecord(const ZB_VSC_EVENT_CALLBACKS* record) {
    if (record != nullptr) gHandlers = *record;
}
