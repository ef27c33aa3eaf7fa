// Peer requests to a connected OBEX server: PUT, GET (with a body split at
// the client's maximum), SETPATH, ABORT, DISCONNECT and whatever else the
// bytes say, in any order, with the application answering at once.
//
// Input: records of 2-byte big-endian length and bytes, each one RFCOMM
// frame of the client (obex_fuzz_session.h).
#include <cstdint>
#include <vector>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/profiles/obex/tests/obex_fuzz_session.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"

namespace {

const uint8_t kTarget[16] = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
std::vector<uint8_t> gBody(6000, 0x42);

void connectInd(uint16_t handle, bool auth, const uint8_t*, uint8_t) {
    if (auth) ZB_OBEXSRV_AuthenticationRsp(handle, nullptr, 0, "0000", false);
    else ZB_OBEXSRV_AcceptConnect(handle, true, ZB_OK);
}
void disconnectInd(uint16_t) {}
ZB_STATUS getInd(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    if (list == nullptr) return ZB_OK;
    if (status == ZB_OBEXSRV_INCOMPLETE_GET) return ZB_OBEXSRV_GetResponse(handle, nullptr, ZB_OBEX_CONTINUE);
    static ZB_OBEX_HEADER body;
    static ZB_OBEX_HEADER_LIST answer{&body, 1};
    body = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, gBody.data(), uint16_t(gBody.size()));
    return ZB_OBEXSRV_GetResponse(handle, &answer, ZB_OK);
}
ZB_STATUS putInd(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    return list != nullptr ? ZB_OBEXSRV_PutResponse(handle, nullptr, status) : ZB_OK;
}
ZB_STATUS setPathInd(uint16_t handle, const uint16_t*, uint16_t, bool, bool create) {
    return ZB_OBEXSRV_SetPathConfirm(handle, create ? ZB_OBEX_ACCESS_DENIED : ZB_OK);
}
const ZB_OBEXSRV_CALLBACKS kCallbacks = {connectInd, disconnectInd, getInd, putInd, setPathInd};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    obex_test::install();
    uint8_t channel = 13;
    const ZB_RFCOMM_POLICY policy = {{0, 0}};
    if (ZB_OBEXSRV_RegisterServer(kTarget, 16, &kCallbacks, size > 0 && (data[0] & 0x80) ? 1 : 0, &channel, &policy) == ZB_OK) {
        const uint32_t id = obex_fuzz::connect(channel, kTarget, 16);
        obex_fuzz::feed(data, size, id);
        ZB_OBEXSRV_RfcommDisconnectInd(obex_fuzz::kLink, ZB_OK);
    }
    obex_test::uninstall();
    return 0;
}
