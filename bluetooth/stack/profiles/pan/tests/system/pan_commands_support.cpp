// PAN's commands of the two-stack harness, on both sides: the roles, the
// connections with their six callbacks tied to one host Ethernet interface
// (a TAP device of the test, or frames shown as events), the application's
// answers to filter requests, a peer that sends filter requests, and a raw
// BNEP peer on plain L2CAP channels for the guards.
//
//   pan-nap [DELIVERALL]          registers NAP (pass-all default filters)
//   pan-panu [record]             registers PANU (a service record with "record")
//   pan-deregister ROLE           "> pan-deregister STATUS"
//   pan-reset                     host reader stopped, PAN and BNEP emptied
//   pan-accept on|off|fail-open   how connect indications are answered (on at the start)
//   pan-connect ADDRESS PSM LOCALROLE REMOTEROLE  "> pan-connect STATUS"
//   pan-disconnect HANDLE
//   pan-tap NAME|none             the host interface the open callback attaches to
//   pan-send DEST SRC TYPE HEX    one frame from the host: "> pan-send STATUS"
//   pan-filter-app accept|refuse STATUS|none  the answer to filter indications
//   pan-filter-net HANDLE S-E[,S-E…]          a filter net type set request to the peer
//   pan-filter-multicast HANDLE S-E[,S-E…]    addresses as 12 hex digits
//   pan-stats                     "> pan-stats 0 HOSTFRAMES HOSTIPV4 HOSTARP HOSTIPV6 SENT"
//   bnep-raw-accept PSM           plain L2CAP channels of MTU 1691 on PSM, never a set-up
//   bnep-raw-open ADDRESS PSM     "> bnep-raw-open STATUS CID"
//   bnep-raw-send CID HEX
//   events: pan-connect-ind HANDLE ADDRESS LOCALROLE REMOTEROLE | pan-connected HANDLE STATUS
//           pan-disconnected HANDLE REASON | pan-open STATUS | pan-close | pan-resume
//           pan-net-filter HANDLE S-E,… | pan-multicast-filter HANDLE COUNT
//           pan-frame TYPE LENGTH DEST (frames to the host without a TAP)
//           bnep-raw-connected CID STATUS | bnep-raw-data CID HEX | bnep-raw-closed CID REASON
//
// Handles, CIDs, PSMs and protocol types are hexadecimal ("0x1"), the rest decimal.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/bnep/zb_bnep_testing.h"
#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/deviceports/ethernet.h"

namespace {

using l2cap_test::reply;
using l2cap_test::parseNumber;
using l2cap_test::hex16;

using l2cap_test::emitEvent;
using l2cap_test::toHex;
using tessel::deviceports::EthernetInterface;

std::string num(long v) { return std::to_string(v); }

// ---- The host interface ------------------------------------------------------------------

// One host interface for the process. The reader thread takes the stack
// lock for each frame it hands to PAN and waits for the resume before it
// reads the next (PAN may still refer to the frame until then). Nothing
// joins it under the stack lock: it ends on its own once stopped, and the
// last one is joined when the process ends.
struct Host {
    std::mutex mutex;
    std::condition_variable resumed;
    bool mayRead = true;
    std::string tapName;
    std::shared_ptr<EthernetInterface> tap;
    std::shared_ptr<std::atomic<bool>> stop;
    std::vector<std::thread> readers;
    PAN_SEND_FROM_HOST send = nullptr;
    int opens = 0;
    std::atomic<long> hostFrames{0}, hostIpv4{0}, hostArp{0}, hostIpv6{0}, sent{0};

    ~Host() { stopAll(); }
    void stopReader() {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop) *stop = true;
        if (tap) tap->interrupt();
        mayRead = true;
        resumed.notify_all();
        stop.reset();
        tap.reset();
    }
    void stopAll() {
        stopReader();
        for (std::thread& t : readers)
            if (t.joinable()) t.join();
        readers.clear();
    }
};
Host& host() {
    static Host h;
    return h;
}

void readLoop(std::shared_ptr<EthernetInterface> tap, std::shared_ptr<std::atomic<bool>> stop) {
    std::vector<uint8_t> frame(EthernetInterface::kMaxFrame);
    Host& h = host();
    while (!*stop) {
        {
            std::unique_lock<std::mutex> lock(h.mutex);
            h.resumed.wait(lock, [&] { return h.mayRead || *stop; });
        }
        if (*stop) break;
        const ssize_t n = tap->readFrame(frame.data(), frame.size(), 200);
        if (n < 0) break;
        if (n < PAN_ETHERNET_HEADER) continue;
        ZB_StackLock_Acquire();
        if (*stop || h.send == nullptr) {
            ZB_StackLock_Release();
            break;
        }
        {
            std::lock_guard<std::mutex> lock(h.mutex);
            h.mayRead = false;
        }
        const ZB_STATUS s = h.send(frame.data(), uint16_t(n));
        h.sent++;
        if (s != ZB_OK) {
            // No resume follows a frame nobody took.
            std::lock_guard<std::mutex> lock(h.mutex);
            h.mayRead = true;
        }
        ZB_StackLock_Release();
    }
}

ZB_STATUS openFailure = ZB_OK;

ZB_STATUS hostOpen(PAN_SEND_FROM_HOST send) {
    Host& h = host();
    if (openFailure != ZB_OK) {
        emitEvent("pan-open " + num(openFailure));
        return openFailure;
    }
    h.send = send;
    h.opens++;
    if (!h.tapName.empty() && !h.tap) {
        std::string error;
        std::shared_ptr<EthernetInterface> tap = EthernetInterface::open(h.tapName, &error);
        if (!tap) {
            emitEvent("pan-open " + num(ZB_NETIFC_UP_FAILED) + " " + error);
            h.opens--;
            return ZB_NETIFC_UP_FAILED;
        }
        std::lock_guard<std::mutex> lock(h.mutex);
        h.tap = tap;
        h.stop = std::make_shared<std::atomic<bool>>(false);
        h.mayRead = true;
        h.readers.emplace_back(readLoop, tap, h.stop);
    }
    emitEvent("pan-open 0");
    return ZB_OK;
}

ZB_STATUS hostClose() {
    Host& h = host();
    emitEvent("pan-close");
    if (h.opens > 0 && --h.opens == 0) {
        h.send = nullptr;
        // The interface stays: the test made it and moved it to its namespace.
    }
    return ZB_OK;
}

ZB_STATUS hostWrite(const uint8_t* frame, uint16_t length) {
    Host& h = host();
    h.hostFrames++;
    const uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    if (type == 0x0800) h.hostIpv4++;
    if (type == 0x0806) h.hostArp++;
    if (type == 0x86DD) h.hostIpv6++;
    std::shared_ptr<EthernetInterface> tap;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        tap = h.tap;
    }
    if (!tap) {
        emitEvent("pan-frame " + hex16(type) + " " + num(length) + " " + l2cap_test::formatAddress(frame));
        return ZB_OK;
    }
    return tap->writeFrame(frame, length) ? ZB_OK : ZB_NETIFC_INTERFACE_NOT_UP;
}

void hostResume() {
    Host& h = host();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.mayRead = true;
    h.resumed.notify_all();
}

void connectCfm(uint16_t handle, const uint8_t*, ZB_STATUS status) {
    emitEvent("pan-connected " + hex16(handle) + " " + num(status));
}
void disconnectInd(uint16_t handle, ZB_STATUS reason) {
    emitEvent("pan-disconnected " + hex16(handle) + " " + num(reason));
}

const PAN_CONNECTION_CALLBACKS kConnection = {connectCfm, hostOpen, hostClose, hostWrite, hostResume, disconnectInd};

// ---- Roles and answers ---------------------------------------------------------------------

enum class Accept { On, Off };
Accept gAccept = Accept::On;
enum class FilterAnswer { Accept, Refuse, None };
FilterAnswer gFilterAnswer = FilterAnswer::Accept;
ZB_STATUS gFilterRefusal = ZB_BNEP_FILTER_NET_FAILED_SECURITY;

const BNEP_NET_TYPE_RANGE kAllTypes[] = {{0x0000, 0xFFFF}};
const BNEP_MULTICAST_RANGE kAllGroups[] = {{{0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
const PAN_FILTER_LIST kPassAllTypes = {kAllTypes, 1};
const PAN_FILTER_LIST kPassAllGroups = {kAllGroups, 1};

void connectInd(uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole) {
    emitEvent("pan-connect-ind " + hex16(handle) + " " + l2cap_test::formatAddress(address) + " " + num(localRole) +
              " " + num(remoteRole));
    const ZB_STATUS s = ZB_PAN_Accept(handle, localRole, &kConnection, gAccept == Accept::On ? 1 : 0);
    if (s != ZB_OK) emitEvent("pan-connected " + hex16(handle) + " " + num(s));
}

std::string rangesText(const BNEP_NET_TYPE_RANGE* r, uint16_t n) {
    std::string text;
    for (uint16_t i = 0; i < n; ++i) text += (i ? "," : "") + hex16(r[i].start) + "-" + hex16(r[i].end);
    return text.empty() ? "-" : text;
}

void netFilterInd(uint16_t handle, const BNEP_NET_TYPE_RANGE* ranges, uint16_t count) {
    emitEvent("pan-net-filter " + hex16(handle) + " " + rangesText(ranges, count));
    if (gFilterAnswer == FilterAnswer::Accept) ZB_PAN_NetFilterResponse(handle, ZB_OK);
    if (gFilterAnswer == FilterAnswer::Refuse) ZB_PAN_NetFilterResponse(handle, gFilterRefusal);
}
void multicastFilterInd(uint16_t handle, const BNEP_MULTICAST_RANGE*, uint16_t count) {
    emitEvent("pan-multicast-filter " + hex16(handle) + " " + num(count));
    if (gFilterAnswer == FilterAnswer::Accept) ZB_PAN_MulticastFilterResponse(handle, ZB_OK);
    if (gFilterAnswer == FilterAnswer::Refuse)
        ZB_PAN_MulticastFilterResponse(handle, ZB_STATUS(gFilterRefusal - ZB_BNEP_FILTER_NET_BASE + ZB_BNEP_FILTER_MULTI_BASE));
}

// ---- A raw BNEP peer -----------------------------------------------------------------------

const ZB_L2CAP_CONNECT_PARAMS kRawParams = [] {
    ZB_L2CAP_CONNECT_PARAMS p{};
    p.inMtu = ZB_BNEP_MIN_MTU;
    p.flushTimeout = 0xFFFF;
    return p;
}();
const ZB_L2CAP_SECURITY_REQUIREMENT kRawSecurity = ZB_L2CAP_ServiceRequirement(0x000F);

void rawConnected(uint16_t cid, uint16_t, uint16_t, ZB_STATUS status) {
    emitEvent("bnep-raw-connected " + hex16(cid) + " " + num(status));
}
void rawClosed(uint16_t cid, ZB_STATUS reason) { emitEvent("bnep-raw-closed " + hex16(cid) + " " + num(reason)); }
void rawData(uint16_t cid, const uint8_t* data, uint16_t length) {
    emitEvent("bnep-raw-data " + hex16(cid) + " " + toHex(data, length));
}
void rawInd(uint16_t, const uint8_t*, uint16_t cid) {
    ZB_L2CAP_Accept(rawConnected, rawClosed, rawData, cid, &kRawParams, 1, kRawSecurity.words);
}
void rawWritten(uint16_t, ZB_MBUF* mbuf, uint16_t, ZB_STATUS) { ZB_MBUF_Free(mbuf); }

// "S-E,S-E" as net type ranges or (12 hex digits each) address ranges.
std::vector<uint8_t> filterRequest(uint8_t type, const std::string& text) {
    std::vector<uint8_t> body;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string range = text.substr(at, comma - at);
        const size_t dash = range.find('-');
        if (dash != std::string::npos) {
            if (type == ZB_BNEP_FILTER_NET_TYPE_SET) {
                for (const std::string& v : {range.substr(0, dash), range.substr(dash + 1)}) {
                    const unsigned value = parseNumber(v);
                    body.push_back(uint8_t(value >> 8));
                    body.push_back(uint8_t(value));
                }
            } else {
                for (const std::string& v : {range.substr(0, dash), range.substr(dash + 1)}) {
                    const std::vector<uint8_t> a = l2cap_test::fromHex(v);
                    body.insert(body.end(), a.begin(), a.end());
                }
            }
        }
        at = comma + 1;
    }
    std::vector<uint8_t> message = {type, uint8_t(body.size() >> 8), uint8_t(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

std::vector<uint8_t> gSendFrame; // a frame from the host stays ours until the resume

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || (w[0].rfind("pan-", 0) != 0 && w[0].rfind("bnep-raw-", 0) != 0)) return "";
    const std::string& name = w[0];
    Host& h = host();
    if (name == "pan-nap") {
        const uint32_t deliverAll = w.size() >= 2 ? parseNumber(w[1]) : 1;
        return reply(name, ZB_PAN_RegisterNAP(connectInd, netFilterInd, &kPassAllTypes, multicastFilterInd,
                                              &kPassAllGroups, nullptr, 0, 1, 13, 256000, deliverAll));
    }
    if (name == "pan-panu") {
        static const ZB_SDPDB_ATTRIBUTE kExtra[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "PAN-PANU")}};
        const bool record = w.size() >= 2 && w[1] == "record";
        return reply(name, ZB_PAN_RegisterPANU(connectInd, netFilterInd, &kPassAllTypes, multicastFilterInd,
                                               &kPassAllGroups, record ? kExtra : nullptr, record ? 1 : 0, 1));
    }
    if (name == "pan-deregister" && w.size() == 2) return reply(name, ZB_PAN_Deregister(parseNumber(w[1])));
    if (name == "pan-reset") {
        h.stopReader();
        h.send = nullptr;
        h.opens = 0;
        h.tapName.clear();
        ZB_PAN_Shutdown();
        ZB_BNEP_Shutdown();
        gAccept = Accept::On;
        openFailure = ZB_OK;
        gFilterAnswer = FilterAnswer::Accept;
        h.hostFrames = h.hostIpv4 = h.hostArp = h.hostIpv6 = h.sent = 0;
        return reply(name, ZB_OK);
    }
    if (name == "pan-accept" && w.size() == 2) {
        gAccept = w[1] == "off" ? Accept::Off : Accept::On;
        openFailure = w[1] == "fail-open" ? ZB_NETIFC_UP_FAILED : ZB_OK;
        return reply(name, ZB_OK);
    }
    if (name == "pan-connect" && w.size() == 5) {
        uint8_t a[6];
        if (!l2cap_test::parseAddress(w[1], a)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        return reply(name, ZB_PAN_Connect(parseNumber(w[3]), parseNumber(w[4]), a, uint16_t(parseNumber(w[2])), &kConnection));
    }
    if (name == "pan-disconnect" && w.size() == 2) return reply(name, ZB_PAN_Disconnect(uint16_t(parseNumber(w[1]))));
    if (name == "pan-tap" && w.size() == 2) {
        h.tapName = w[1] == "none" ? "" : w[1];
        return reply(name, ZB_OK);
    }
    if (name == "pan-send" && w.size() == 5) {
        uint8_t d[6], s[6];
        if (!l2cap_test::parseAddress(w[1], d) || !l2cap_test::parseAddress(w[2], s) || h.send == nullptr)
            return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        const unsigned type = parseNumber(w[3]);
        const std::vector<uint8_t> payload = l2cap_test::fromHex(w[4]);
        gSendFrame.assign(d, d + 6);
        gSendFrame.insert(gSendFrame.end(), s, s + 6);
        gSendFrame.push_back(uint8_t(type >> 8));
        gSendFrame.push_back(uint8_t(type));
        gSendFrame.insert(gSendFrame.end(), payload.begin(), payload.end());
        return reply(name, h.send(gSendFrame.data(), uint16_t(gSendFrame.size())));
    }
    if (name == "pan-filter-app" && w.size() >= 2) {
        gFilterAnswer = w[1] == "refuse" ? FilterAnswer::Refuse : w[1] == "none" ? FilterAnswer::None : FilterAnswer::Accept;
        if (gFilterAnswer == FilterAnswer::Refuse && w.size() == 3) gFilterRefusal = ZB_STATUS(parseNumber(w[2]));
        return reply(name, ZB_OK);
    }
    if ((name == "pan-filter-net" || name == "pan-filter-multicast") && w.size() == 3) {
        const uint8_t type = name == "pan-filter-net" ? ZB_BNEP_FILTER_NET_TYPE_SET : ZB_BNEP_FILTER_MULTICAST_SET;
        const std::vector<uint8_t> message = filterRequest(type, w[2]);
        return reply(name, ZB_BNEP_SendControlForTesting(uint16_t(parseNumber(w[1])), message.data(),
                                                         uint16_t(message.size())));
    }
    if (name == "pan-stats")
        return reply(name, ZB_OK,
                     num(h.hostFrames) + " " + num(h.hostIpv4) + " " + num(h.hostArp) + " " + num(h.hostIpv6) + " " +
                         num(h.sent));
    if (name == "bnep-raw-accept" && w.size() == 2) return reply(name, ZB_L2CAP_Register(uint16_t(parseNumber(w[1])), rawInd));
    if (name == "bnep-raw-open" && w.size() == 3) {
        uint8_t a[6];
        if (!l2cap_test::parseAddress(w[1], a)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        uint16_t cid = 0;
        const ZB_STATUS s = ZB_L2CAP_Connect(rawConnected, rawClosed, rawData, uint16_t(parseNumber(w[2])), a, &kRawParams,
                                             &cid, kRawSecurity.words);
        return reply(name, s, hex16(cid));
    }
    if (name == "bnep-raw-send" && w.size() == 3) {
        const std::vector<uint8_t> bytes = l2cap_test::fromHex(w[2]);
        ZB_MBUF* m = ZB_MBUF_Alloc(1);
        if (m == nullptr) return reply(name, ZB_STATUS_OUT_OF_MEMORY);
        ZB_STATUS s = ZB_MBUF_Append(m, bytes.data(), uint16_t(bytes.size()), ZB_MBUF_COPY);
        if (s == ZB_OK) s = ZB_L2CAP_WriteMBUF(rawWritten, uint16_t(parseNumber(w[1])), nullptr, m, false);
        if (s != ZB_OK) ZB_MBUF_Free(m);
        return reply(name, s);
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
