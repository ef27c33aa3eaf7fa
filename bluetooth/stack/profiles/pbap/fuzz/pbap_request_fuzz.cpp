// Peer requests to a connected PBAP server: SETPATH through the folder
// tree, GETs with names and application parameters of any shape, the
// objects of a small phone book read in chunks.
//
// Input: records of 2-byte big-endian length and bytes, each one RFCOMM
// frame of the client (obex_fuzz_session.h).
#include <algorithm>
#include <cstdint>
#include <string>

#include "bluetooth/stack/profiles/obex/tests/obex_fuzz_session.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"
#include "bluetooth/stack/profiles/pbap/pbap.h"
#include "bluetooth/stack/profiles/pbap/tests/pbap_test_book.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace {

const uint8_t kTarget[16] = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

// One object serves every open and each open overwrites it, which holds only while a single object
// is open at a time.
pbap_test::Object gObject;

void connectInd(const uint8_t*, bool, const uint8_t*, uint8_t, uint16_t handle) { ZB_PBAPServer_AcceptConnection(handle, 1, true); }
void disconnectInd(uint16_t) {}
void sizeInd(uint16_t handle, uint32_t, uint32_t) { ZB_PBAPServer_GetSizeResponse(handle, 3, ZB_OK); }
// The object is filled before done runs, because done receives its address and the server may read
// from it afterwards.
ZB_STATUS opened(ZB_PBAP_OPEN_DONE_CB done, size_t length) {
    gObject = {std::string(length, 'x'), 0};
    done(&gObject, ZB_OK);
    return ZB_OK;
}
ZB_STATUS openListing(uint32_t, uint32_t, uint8_t, uint8_t, const uint8_t* value, uint8_t length, uint16_t, uint16_t,
                      ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    // Reading the last byte through a volatile makes a wrong pointer or length visible to a memory
    // checker. An empty search value is not touched, since length - 1 would then index far outside
    // it.
    volatile uint8_t last = length > 0 ? value[length - 1] : 0;
    (void)last;
    return opened(done, 300);
}
ZB_STATUS openPhoneBook(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint16_t, uint16_t, ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    return opened(done, 5000);
}
ZB_STATUS openEntry(uint32_t, uint32_t, uint32_t index, uint32_t, uint32_t, uint8_t, ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    // Entry 7 fails by return value alone and done is not called, so inputs can also reach the
    // path of a failed open.
    return index == 7 ? ZB_OBEX_NOT_FOUND : opened(done, 200);
}
void closeObject(void*, ZB_STATUS, uint16_t) {}
const ZB_PBAP_OBJECT_OPS kOps = {openListing, openPhoneBook, openEntry, closeObject, pbap_test::readChunk};

} // namespace

// The stack is built and torn down for each input, so no folder, open object or connection carries
// over to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    obex_test::install();
    ZB_SDPDB_Init();
    static const ZB_SDPDB_ATTRIBUTE kName[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Phonebook")}};
    uint8_t channel = 0;
    if (ZB_PBAPServer_Register(0, connectInd, disconnectInd, sizeInd, &kOps, kName, 1, nullptr, &channel, 3) == ZB_OK) {
        const uint32_t id = obex_fuzz::connect(channel, kTarget, 16);
        obex_fuzz::feed(data, size, id);
        ZB_OBEXSRV_RfcommDisconnectInd(obex_fuzz::kLink, ZB_OK);
        // Closes deferred by the disconnect run here, before the registration goes away.
        obex_test::advance(0);
        ZB_PBAPServer_Deregister();
    }
    obex_test::uninstall();
    ZB_SDPDB_Shutdown();
    return 0;
}
