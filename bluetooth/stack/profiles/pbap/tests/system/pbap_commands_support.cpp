// The PBAP server of the two-stack tests' own side, over a small phone book:
// "pb" with three entries and a listing, "mch" with one call, entries read
// in chunks of the server's body size.
//
//   pbap-register [auth PASSWORD]  the server (connections accepted with 2 new missed
//                                  calls; with auth, a password is asked for and given)
//   pbap-reset                     the server and every OBEX record dropped
//   pbap-disconnect                the connection dropped by the server
//   events: pbap-connect ADDRESS AUTH | pbap-disconnect | pbap-size-ind REPOSITORY BOOK
//           pbap-open listing|phonebook|entry REPOSITORY BOOK [INDEX] | pbap-close STATUS
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/profiles/pbap/pbap.h"
#include "bluetooth/stack/profiles/pbap/tests/pbap_test_book.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;

using l2cap_test::emitEvent;

std::string n(unsigned v) { return std::to_string(v); }

// The phone book's texts; a pull of "pb" is long enough to need many chunks.
std::string vcard(unsigned i) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person" + n(i) + "\r\nTEL:+4930" + n(1000 + i) + "\r\nEND:VCARD\r\n";
}
std::string phoneBook(uint32_t book) {
    std::string all;
    const unsigned count = book == ZB_PBAP_MCH ? 1 : 3;
    for (unsigned i = 0; i < count; ++i) all += vcard(i);
    // Notes make the object long: 3 kB of them.
    all += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Notes\r\nNOTE:" + std::string(3000, 'n') + "\r\nEND:VCARD\r\n";
    return all;
}
std::string listing(uint32_t book) {
    std::string x = "<?xml version=\"1.0\"?><vCard-listing version=\"1.0\">";
    for (unsigned i = 0; i < (book == ZB_PBAP_MCH ? 1u : 3u); ++i) x += "<card handle=\"" + n(i) + ".vcf\" name=\"Person" + n(i) + "\"/>";
    return x + "</vCard-listing>";
}

pbap_test::Object gObject;
uint16_t gHandle = 0xFFFF;
std::string gPassword;

void connectInd(const uint8_t* address, bool auth, const uint8_t*, uint8_t, uint16_t handle) {
    gHandle = handle;
    emitEvent("pbap-connect " + l2cap_test::formatAddress(address) + " " + n(auth));
    if (auth) ZB_PBAPServer_AuthenticationRsp(handle, nullptr, 0, gPassword.c_str());
    else ZB_PBAPServer_AcceptConnection(handle, 2, true);
}
void disconnectInd(uint16_t) { emitEvent("pbap-disconnect"); }
void sizeInd(uint16_t handle, uint32_t repository, uint32_t book) {
    emitEvent("pbap-size-ind " + n(repository) + " " + n(book));
    ZB_PBAPServer_GetSizeResponse(handle, book == ZB_PBAP_MCH ? 1 : 4, ZB_OK);
}
ZB_STATUS openListing(uint32_t repository, uint32_t book, uint8_t, uint8_t, const uint8_t*, uint8_t, uint16_t, uint16_t,
                      ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    emitEvent("pbap-open listing " + n(repository) + " " + n(book));
    gObject = {listing(book), 0};
    done(&gObject, ZB_OK);
    return ZB_OK;
}
ZB_STATUS openPhoneBook(uint32_t repository, uint32_t book, uint32_t, uint32_t, uint8_t, uint16_t, uint16_t,
                        ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    emitEvent("pbap-open phonebook " + n(repository) + " " + n(book));
    gObject = {phoneBook(book), 0};
    done(&gObject, ZB_OK);
    return ZB_OK;
}
ZB_STATUS openEntry(uint32_t repository, uint32_t book, uint32_t index, uint32_t, uint32_t, uint8_t,
                    ZB_PBAP_OPEN_DONE_CB done, uint16_t) {
    emitEvent("pbap-open entry " + n(repository) + " " + n(book) + " " + n(index));
    gObject = {vcard(index) + std::string(2500, ' '), 0};
    done(&gObject, ZB_OK);
    return ZB_OK;
}
void closeObject(void*, ZB_STATUS status, uint16_t) { emitEvent("pbap-close " + n(status)); }
const ZB_PBAP_OBJECT_OPS kOps = {openListing, openPhoneBook, openEntry, closeObject, pbap_test::readChunk};

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || w[0].rfind("pbap-", 0) != 0) return "";
    const std::string& name = w[0];
    if (name == "pbap-register") {
        static const ZB_SDPDB_ATTRIBUTE kName[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Phonebook")}};
        const bool auth = w.size() == 3 && w[1] == "auth";
        gPassword = auth ? w[2] : "";
        uint8_t channel = 0;
        uint32_t record = 0;
        const ZB_STATUS s = ZB_PBAPServer_Register(auth ? ZB_OBEXSRV_AUTH_PASSWORD : ZB_OBEXSRV_AUTH_NONE, connectInd,
                                                   disconnectInd, sizeInd, &kOps, kName, 1, &record, &channel, 1);
        return reply(name, s, n(channel));
    }
    if (name == "pbap-reset") {
        ZB_PBAPServer_Deregister();
        ZB_OBEX_ResetForTesting();
        // RFCOMM outlives a stack restart, and a server channel a link still
        // held would keep it (without its PSM) into the next case.
        ZB_RFCOMM_ResetForTesting();
        return reply(name, ZB_OK);
    }
    if (name == "pbap-disconnect") return reply(name, ZB_PBAPServer_Disconnect(gHandle));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
