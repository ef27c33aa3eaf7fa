// Peer requests to a connected MAP server: GETs and PUTs collected across
// packets, Types, names, bodies and application parameters of any shape,
// answered by a small message application.
//
// Input: records of 2-byte big-endian length and bytes, each one RFCOMM
// frame of the client (obex_fuzz_session.h).
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/profiles/map/map.h"
#include "bluetooth/stack/profiles/obex/tests/obex_fuzz_session.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace {

// Each run builds a MAP server from nothing, connects one client to it, plays the input as that
// client's frames and takes everything down again, so no run depends on the one before. The
// callbacks read what the server decoded and answer at once, from inside the call, which carries a
// request through its response path as well. They share no state; the handle they are given is all
// they need to answer.
const uint8_t kTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb, 0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const uint8_t kText[] = "<MAP-msg-listing version=\"1.0\"/>";

// Walks the text to its terminator, so a missing zero shows up as an overread under a memory
// checker. The volatile result keeps the compiler from dropping the walk. A null text would crash
// here.
void touch(const char* text) {
    volatile size_t n = std::strlen(text);
    (void)n;
}
void connectInd(const uint8_t*, bool, const uint8_t*, uint8_t, uint16_t handle) { ZB_MAPServer_AcceptConnection(handle, true); }
void disconnectInd(uint16_t, ZB_STATUS) {}
ZB_STATUS getMessage(uint16_t handle, const char* name, uint8_t, uint8_t, uint8_t) {
    touch(name);
    return ZB_MAPServer_SendMessage(handle, kText, sizeof kText, 1);
}
ZB_STATUS pushMessage(uint16_t handle, uint8_t, uint8_t, bool, const char* folder, const uint8_t* body, uint16_t length) {
    touch(folder);
    // Reading the last byte checks that the stated length lies within the body; an empty body has
    // no last byte to read.
    volatile uint8_t last = length > 0 ? body[length - 1] : 0;
    (void)last;
    return ZB_OBEXSRV_PutResponse(handle, nullptr, ZB_OK);
}
ZB_STATUS getMessageListing(uint16_t handle, const char* folder, uint16_t, uint16_t, uint8_t, uint32_t, uint8_t,
                            const char* begin, const char* end, uint8_t, const char* recipient, const char* originator,
                            uint8_t) {
    for (const char* t : {folder, begin, end, recipient, originator}) touch(t);
    return ZB_MAPServer_SendMessageListing(handle, 0, 1, kText, sizeof kText, nullptr);
}
ZB_STATUS getFolderListing(uint16_t handle, uint16_t, uint16_t) {
    return ZB_MAPServer_SendFolderListing(handle, 1, kText, sizeof kText);
}
ZB_STATUS setFolder(uint16_t, const char* name, uint16_t, bool, bool) {
    touch(name);
    return ZB_OK;
}
ZB_STATUS status(uint16_t, bool, const char* name) {
    touch(name);
    return ZB_OK;
}
ZB_STATUS notification(uint16_t, uint8_t) { return ZB_OK; }
const ZB_MAP_CALLBACKS kCallbacks = {connectInd,       disconnectInd, getMessage, pushMessage, getMessageListing,
                                     getFolderListing, setFolder,     nullptr,    status,      status,
                                     notification};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    obex_test::install();
    ZB_SDPDB_Init();
    if (ZB_MAPServer_Register(&kCallbacks, nullptr, 0, 10) == ZB_OK) {
        const uint32_t id = obex_fuzz::connect(ZB_MAPServer_GetServerChannel(), kTarget, 16);
        obex_fuzz::feed(data, size, id);
        // The link goes down before deregistration because ZB_MAPServer_Deregister answers
        // ZB_STATUS_STILL_CONNECTED while a peer is connected.
        ZB_OBEXSRV_RfcommDisconnectInd(obex_fuzz::kLink, ZB_OK);
        ZB_MAPServer_Deregister();
    }
    obex_test::uninstall();
    ZB_SDPDB_Shutdown();
    return 0;
}
