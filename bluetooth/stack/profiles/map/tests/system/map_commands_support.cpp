// The MAP server of the two-stack tests' own side, over a small message
// store: a folder listing, an inbox listing, one message, and event reports
// pushed to the peer's notification server.
//
//   map-register                   the server; connections accepted
//   map-reset                      the server and every OBEX record dropped
//   map-event                      a NewMessage event report to the last peer: "> map-event STATUS",
//                                  then "map-event-sent STATUS"
//   map-notifications              "> map-notifications 0 N", live notification connections
//   events: map-connect ADDRESS | map-disconnect | map-listing FOLDER MAX SUBJECT TYPE |
//           map-folders MAX | map-message NAME | map-notification STATUS
#include <algorithm>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/map/map.h"
#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;

using l2cap_test::emitEvent;

std::string n(unsigned v) { return std::to_string(v); }

const std::string kFolders = "<?xml version=\"1.0\"?><folder-listing version=\"1.0\"><folder name=\"inbox\"/>"
                             "<folder name=\"outbox\"/><folder name=\"sent\"/></folder-listing>";
const std::string kListing = "<?xml version=\"1.0\"?><MAP-msg-listing version=\"1.0\"><msg handle=\"20000100001\" "
                             "subject=\"Hello\" datetime=\"20261229T101500\" type=\"SMS_GSM\" read=\"no\"/></MAP-msg-listing>";
const std::string kMessage = "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
                             "BEGIN:BENV\r\nBEGIN:BBODY\r\nLENGTH:30\r\nBEGIN:MSG\r\nHello\r\nEND:MSG\r\nEND:BBODY\r\n"
                             "END:BENV\r\nEND:BMSG\r\n";
const std::string kReport = "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"20000100002\" "
                            "folder=\"telecom/msg/inbox\" msg_type=\"SMS_GSM\"/></MAP-event-report>";
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint16_t gHandle = 0xFFFF;

void connectInd(const uint8_t* address, bool, const uint8_t*, uint8_t, uint16_t handle) {
    gHandle = handle;
    emitEvent("map-connect " + l2cap_test::formatAddress(address));
    ZB_MAPServer_AcceptConnection(handle, true);
}
void disconnectInd(uint16_t, ZB_STATUS) { emitEvent("map-disconnect"); }
ZB_STATUS getMessage(uint16_t handle, const char* name, uint8_t, uint8_t, uint8_t) {
    emitEvent("map-message " + std::string(name));
    return ZB_MAPServer_SendMessage(handle, bytes(kMessage), uint16_t(kMessage.size()), 1);
}
ZB_STATUS getMessageListing(uint16_t handle, const char* folder, uint16_t max, uint16_t, uint8_t subject, uint32_t,
                            uint8_t type, const char*, const char*, uint8_t, const char*, const char*, uint8_t) {
    emitEvent("map-listing " + std::string(*folder != 0 ? folder : "-") + " " + n(max) + " " + n(subject) + " " + n(type));
    return ZB_MAPServer_SendMessageListing(handle, 1, 1, bytes(kListing), uint16_t(kListing.size()), "20261229T101500");
}
ZB_STATUS getFolderListing(uint16_t handle, uint16_t max, uint16_t) {
    emitEvent("map-folders " + n(max));
    return ZB_MAPServer_SendFolderListing(handle, 3, bytes(kFolders), uint16_t(kFolders.size()));
}
ZB_STATUS setFolder(uint16_t, const char*, uint16_t, bool, bool) { return ZB_OK; }
ZB_STATUS notification(uint16_t, uint8_t status) {
    emitEvent("map-notification " + n(status));
    return ZB_OK;
}
void eventSent(uint16_t, ZB_STATUS status) { emitEvent("map-event-sent " + n(status)); }

const ZB_MAP_CALLBACKS kCallbacks = {connectInd,       disconnectInd, getMessage, nullptr, getMessageListing,
                                     getFolderListing, setFolder,     nullptr,    nullptr, nullptr,
                                     notification};

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || w[0].rfind("map-", 0) != 0) return "";
    const std::string& name = w[0];
    if (name == "map-register") {
        static const ZB_SDPDB_ATTRIBUTE kName[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "MAP MAS-Tessel")}};
        const ZB_STATUS s = ZB_MAPServer_Register(&kCallbacks, kName, 1, 10);
        return reply(name, s, n(ZB_MAPServer_GetServerChannel()));
    }
    if (name == "map-reset") {
        ZB_MAPServer_Deregister();
        ZB_OBEX_ResetForTesting();
        // RFCOMM outlives a stack restart, and a server channel a link still
        // held would keep it (without its PSM) into the next case.
        ZB_RFCOMM_ResetForTesting();
        return reply(name, ZB_OK);
    }
    if (name == "map-event")
        return reply(name, ZB_MAPServer_SendEvent(gHandle, eventSent, bytes(kReport), uint16_t(kReport.size())));
    if (name == "map-notifications") return reply(name, ZB_OK, n(ZB_MAPServer_NotificationCount()));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
