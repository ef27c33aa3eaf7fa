// The HID host's commands of the two-stack harness (the device side is the
// harness's raw L2CAP channels):
//
//   hid-register MAX [accept]     the host; with accept incoming connections are accepted
//   hid-reset                     the host dropped (between tests)
//   hid-deregister                "> hid-deregister STATUS"
//   hid-connect ADDRESS           "> hid-connect STATUS HANDLE"
//   hid-disconnect HANDLE | hid-control HANDLE OP | hid-protocol HANDLE PROTOCOL
//   hid-get-report HANDLE TYPE ID SIZE  (ID -1 and SIZE 65535: none)
//   hid-set-report HANDLE TYPE HEX | hid-output HANDLE TYPE HEX
//   events: hid-connect-ind ADDRESS HANDLE | hid-connected HANDLE STATUS
//           hid-disconnected HANDLE REASON | hid-unplug HANDLE
//           hid-get-report HANDLE RESULT TYPE FIRST LAST HEX | hid-set-report HANDLE RESULT STATUS HEX
//           hid-set-protocol HANDLE RESULT STATUS | hid-input HANDLE FIRST LAST HEX
//           hid-output-done HANDLE STATUS | hid-keyboard HANDLE MODIFIERS KEYS-HEX
//           hid-mouse HANDLE BUTTONS X Y | hid-idle HANDLE
//
// Handles are hexadecimal CIDs ("0x40"), the rest decimal.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/hid/hid.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;
using l2cap_test::parseNumber;
using l2cap_test::hex16;

using l2cap_test::emitEvent;
using l2cap_test::toHex;

std::string num(long v) { return std::to_string(v); }

bool gAccept = false;
ZB_L2CAP_CONNECT_PARAMS gControl{};
ZB_L2CAP_CONNECT_PARAMS gInterrupt{};
ZB_HIDHost_CHANNEL_PARAMS gParams{&gControl, 0, &gInterrupt};
// SET_REPORT and output data stay ours until their confirmations.
std::vector<uint8_t> gSetReport;
std::vector<uint8_t> gOutput;

void connectInd(const uint8_t* a, uint16_t h) {
    emitEvent("hid-connect-ind " + l2cap_test::formatAddress(a) + " " + hex16(h));
    if (gAccept) {
        const ZB_STATUS s = ZB_HIDHost_Accept(h, &gParams, 1);
        if (s != ZB_OK) emitEvent("hid-connected " + hex16(h) + " " + num(s));
    }
}
void connectCfm(uint16_t h, ZB_STATUS s) { emitEvent("hid-connected " + hex16(h) + " " + num(s)); }
void disconnectInd(uint16_t h, ZB_STATUS r) { emitEvent("hid-disconnected " + hex16(h) + " " + num(r)); }
void unplug(uint16_t h) { emitEvent("hid-unplug " + hex16(h)); }
void getReport(uint16_t h, uint8_t result, uint8_t type, const uint8_t* d, uint16_t n, uint8_t first, uint8_t last) {
    emitEvent("hid-get-report " + hex16(h) + " " + num(result) + " " + num(type) + " " + num(first) + " " +
              num(last) + " " + (d != nullptr && n > 0 ? toHex(d, n) : "-"));
}
void setReport(uint16_t h, uint8_t result, const uint8_t* d, uint16_t n, ZB_STATUS s) {
    emitEvent("hid-set-report " + hex16(h) + " " + num(result) + " " + num(s) + " " +
              (d != nullptr && n > 0 ? toHex(d, n) : "-"));
}
void setProtocol(uint16_t h, uint8_t result, ZB_STATUS s) {
    emitEvent("hid-set-protocol " + hex16(h) + " " + num(result) + " " + num(s));
}
void input(uint16_t h, const uint8_t* d, uint16_t n, uint8_t first, uint8_t last) {
    emitEvent("hid-input " + hex16(h) + " " + num(first) + " " + num(last) + " " + (n > 0 ? toHex(d, n) : "-"));
}
void outputDone(uint16_t h, const uint8_t*, uint16_t, ZB_STATUS s) {
    emitEvent("hid-output-done " + hex16(h) + " " + num(s));
}
void keyboard(uint16_t h, uint8_t modifiers, const uint8_t keys[6]) {
    emitEvent("hid-keyboard " + hex16(h) + " " + num(modifiers) + " " + toHex(keys, 6));
}
void mouse(uint16_t h, uint8_t buttons, int8_t x, int8_t y) {
    emitEvent("hid-mouse " + hex16(h) + " " + num(buttons) + " " + num(x) + " " + num(y));
}
void idle(uint16_t h) { emitEvent("hid-idle " + hex16(h)); }

const ZB_HIDHost_CALLBACKS kCallbacks = {connectInd, connectCfm, disconnectInd, unplug,   getReport,
                                         setReport,  nullptr,    setProtocol,   nullptr,  nullptr,
                                         input,      outputDone, keyboard,      mouse,    idle};

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || w[0].rfind("hid-", 0) != 0) return "";
    const std::string& name = w[0];
    if (name == "hid-register" && w.size() >= 2) {
        gAccept = w.size() >= 3 && w[2] == "accept";
        gControl = {};
        gControl.inMtu = 672;
        gControl.flushTimeout = 0xFFFF;
        gInterrupt = gControl;
        const ZB_HIDHost_CONFIG config{parseNumber(w[1])};
        return reply(name, ZB_HIDHost_Register(&config, &kCallbacks));
    }
    if (name == "hid-reset") {
        ZB_HIDHost_Shutdown();
        return reply(name, ZB_OK);
    }
    if (name == "hid-deregister") return reply(name, ZB_HIDHost_Deregister());
    if (name == "hid-connect" && w.size() == 2) {
        uint8_t a[6];
        if (!l2cap_test::parseAddress(w[1], a)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        uint16_t handle = 0;
        const ZB_STATUS s = ZB_HIDHost_Connect(a, &gParams, &handle);
        return reply(name, s, hex16(handle));
    }
    if (w.size() < 2) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    const auto handle = uint16_t(parseNumber(w[1]));
    if (name == "hid-disconnect") return reply(name, ZB_HIDHost_Disconnect(handle));
    if (name == "hid-control" && w.size() == 3) return reply(name, ZB_HIDHost_SendControl(handle, uint8_t(parseNumber(w[2]))));
    if (name == "hid-protocol" && w.size() == 3)
        return reply(name, ZB_HIDHost_SetProtocol(handle, uint8_t(parseNumber(w[2]))));
    if (name == "hid-get-report" && w.size() == 5)
        return reply(name, ZB_HIDHost_GetReport(handle, uint8_t(parseNumber(w[2])), std::atoi(w[3].c_str()),
                                                uint16_t(parseNumber(w[4]))));
    if (name == "hid-set-report" && w.size() == 4) {
        gSetReport = l2cap_test::fromHex(w[3]);
        return reply(name, ZB_HIDHost_SetReport(handle, uint8_t(parseNumber(w[2])), gSetReport.data(),
                                                uint16_t(gSetReport.size())));
    }
    if (name == "hid-output" && w.size() == 4) {
        gOutput = l2cap_test::fromHex(w[3]);
        return reply(name, ZB_HIDHost_SendOutputReport(handle, uint8_t(parseNumber(w[2])), gOutput.data(),
                                                       uint16_t(gOutput.size())));
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
