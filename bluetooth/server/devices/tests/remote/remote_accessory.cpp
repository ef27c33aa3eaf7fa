// The remote device as a fast-connect accessory: it answers the 34-byte
// parameter block of an Echo Request as the responder, opens its end of the
// fast-connect channel without signalling, and answers the Service
// Descriptor with its own descriptors and the Service Configure with Setup
// Complete. Its bytes are written here by hand, apart from the daemon's
// encoders, so that a fault in either side shows.
//
//   accessory sink|source|silent|off [PROFILES]
//       sink: answers as an audio sink offering PROFILES (hexadecimal mask,
//       default 0x10, the audio sink on PSM 25; 0x01 adds the hands-free
//       unit over an RFCOMM session's channel); source: the same block but
//       with role flags bit 0 (an audio source) and no channel of its own;
//       silent: takes every long Echo Request and never answers it (and
//       keeps the link up, as a device in range would); off:
//       the stack answers echoes itself again. "> accessory STATUS".
//
//   events:
//     fc-echo-req LENGTH          an Echo Request with LENGTH data bytes reached it
//     fc-echo-rsp TYPE CID STATUS its answer (type 2 or 7, its channel, the send's status)
//     fc-msg TYPE LENGTH          a message on its fast-connect channel
//     fc-sent TYPE STATUS         a message it wrote there
//     fc-channels-open MASK       its profile channels open, Setup Complete sent for MASK
//     fc-channel-closed CID REASON  its fast-connect channel went
//     fc-a2dp-desc V AV KEY N     the daemon's audio descriptor (audioChannelsOf)
//     fc-hfp-desc V FEATURES RANGES HOLD VENDOR L2CAP SC CREDITS FRAME
//                                 the daemon's hands-free descriptor (handsfreeOf):
//                                 RANGES the seven maxima as digits, L2CAP 1 when
//                                 element 1 named a channel, else 0
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/security/security.h"

namespace remote_accessory {

uint32_t gFeatures = 0;

namespace {

using l2cap_test::emitEvent;

enum class Mode { Off, Sink, Source, Silent };

constexpr uint32_t kA2dp = 0x10;
constexpr uint32_t kHfp = 0x01;
constexpr uint16_t kAvdtpPsm = 0x0019;
constexpr uint16_t kRfcommPsm = 0x0003;
constexpr uint8_t kEchoResponse = 0x09;
constexpr uint8_t kOpen = 4;
constexpr uint8_t kSeid = 2;

struct State {
    Mode mode = Mode::Off;
    uint32_t profiles = kA2dp;
    uint16_t channel = 0; // our end of the fast-connect channel
    uint8_t address[6] = {};
    uint16_t signalling = 0, media = 0; // our audio sink channels
    uint16_t handsfree = 0;             // our end of the hands-free RFCOMM session's channel
    uint32_t offered = 0;               // what the Rsp listed
    bool heldLink = false;              // silent: a reference on the link
} gState;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
void item(std::vector<uint8_t>& out, uint8_t key, const std::vector<uint8_t>& value) {
    out.push_back(key);
    out.push_back(uint8_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

ZB_L2CAP_DYNAMIC_INFO* dynamicInfo(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (cid == 0 || ZB_ChanMan_GetChannel(cid, &channel) != 0 || !channel) return nullptr;
    return ZB_ChanMan_GetDynamicInfo(channel);
}

// A dynamic channel made without signalling, not yet open.
uint16_t makeChannel(uint16_t psm, uint16_t remoteCid, uint16_t outMtu) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false) != 0 || !channel) return 0;
    channel->psm = psm;
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
    info->remoteCid = remoteCid;
    info->outMtu = outMtu;
    return channel->cid;
}

// Binds a made channel to the link and opens it, as the signalling would.
ZB_STATUS openChannel(uint16_t cid, const uint8_t address[6]) {
    ZB_L2CAP_DYNAMIC_INFO* info = dynamicInfo(cid);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (!info || !acl) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_LP_ConnectionAdded(acl);
    info->connection = acl;
    std::memcpy(info->address, address, 6);
    info->state = kOpen;
    ZB_Sar_SetMTU(acl);
    ZB_L2CAP_TX_QUEUE* queue = nullptr;
    return BT_L2CAP_Queue_Register(cid, 4, 5, nullptr, &queue, ZB_L2CAP_NO_SERVICE_INTERVAL);
}

void freeChannel(uint16_t& cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (cid != 0 && ZB_ChanMan_GetChannel(cid, &channel) == 0 && channel) ZB_ChanMan_FreeChannel(channel);
    cid = 0;
}

void send(const std::vector<uint8_t>& message) {
    const ZB_STATUS status = ZB_L2CAP_WriteMBUFToAddr([](uint16_t, ZB_MBUF*, uint16_t, ZB_STATUS) {}, gState.channel,
                                                      gState.address, message.data(), uint16_t(message.size()));
    emitEvent("fc-sent " + std::to_string(message[0]) + " " + std::to_string(status == 412 ? 0 : status));
}

// Header, then Device Info with the profile mask, the extended features and
// the fixed channels.
std::vector<uint8_t> messageWithDeviceInfo(uint8_t type, uint32_t mask, bool full) {
    std::vector<uint8_t> items;
    std::vector<uint8_t> value;
    put32(value, mask);
    item(items, 1, value);
    if (full) {
        uint8_t features[4] = {};
        ZB_L2CAP_GetExtendedFeatureMask(features);
        item(items, 3, std::vector<uint8_t>(features, features + 4));
        uint8_t fixed[8] = {};
        ZB_ChanMan_GetFixedChannelMap(fixed);
        item(items, 4, std::vector<uint8_t>(fixed, fixed + 8));
    }
    std::vector<uint8_t> out = {type, 0, 0, 0};
    put16(out, 1);
    put16(out, uint16_t(items.size()));
    out.insert(out.end(), items.begin(), items.end());
    return out;
}

// The entries of the profile list after Device Info: (mask, descriptor).
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> profileEntries(const uint8_t* data, size_t length) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
    size_t at = 4;
    if (length < at + 4 || le16(data + at) != 1) return entries;
    at += 4 + le16(data + at + 2);
    if (length < at + 2 || le16(data + at) != 2) return entries;
    at += 2;
    while (length >= at + 6) {
        const uint32_t mask = le32(data + at);
        const uint16_t size = le16(data + at + 4);
        at += 6;
        if (length < at + size) break;
        entries.emplace_back(mask, std::vector<uint8_t>(data + at, data + at + size));
        at += size;
    }
    return entries;
}

// The daemon's audio descriptor: keys 1 and 19 (CID, PSM, MTU, mode) of its
// channels; an entry whose key has bit 7 has a 16-bit length. What else it
// carries is reported as "fc-a2dp-desc VERSION AVDTP-VERSION KEY COUNT": the
// versions (keys 3 and 16), the key byte of its endpoints entry (17, or 145
// from 256 bytes on) and the endpoints it names.
void audioChannelsOf(const std::vector<uint8_t>& d, uint16_t* sig, uint16_t* sigMtu, uint16_t* med, uint16_t* medMtu) {
    unsigned version = 0, avdtp = 0, endpointsKey = 0, endpoints = 0;
    for (size_t at = 0; at + 2 <= d.size();) {
        const bool wide = d[at] & 0x80;
        const size_t header = wide ? 3 : 2;
        if (at + header > d.size()) break;
        const size_t size = wide ? le16(&d[at + 1]) : d[at + 1];
        if (at + header + size > d.size()) break;
        const uint8_t* v = &d[at + header];
        const uint8_t key = d[at] & 0x7F;
        if (size >= 7 && key == 1) *sig = le16(v), *sigMtu = le16(v + 4);
        if (size >= 7 && key == 19) *med = le16(v), *medMtu = le16(v + 4);
        if (size == 2 && key == 3) version = le16(v);
        if (size == 2 && key == 16) avdtp = le16(v);
        if (size >= 1 && key == 17) endpointsKey = d[at], endpoints = v[0];
        at += header + size;
    }
    emitEvent("fc-a2dp-desc " + std::to_string(version) + " " + std::to_string(avdtp) + " " +
              std::to_string(endpointsKey) + " " + std::to_string(endpoints));
}

// The daemon's hands-free descriptor, element by element (8-bit lengths
// only, as the gateway writes them), reported as an fc-hfp-desc event; its
// element 1 names the daemon's channel for the RFCOMM session.
void handsfreeOf(const std::vector<uint8_t>& d, uint16_t* cid, uint16_t* mtu) {
    unsigned version = 0, features = 0, hold = 0, vendor = 0, l2cap = 0, sc = 0, credits = 0, frame = 0;
    std::string ranges = "-";
    for (size_t at = 0; at + 2 <= d.size() && at + 2 + d[at + 1] <= d.size(); at += 2 + d[at + 1]) {
        const uint8_t key = d[at], size = d[at + 1];
        const uint8_t* v = &d[at + 2];
        if (key == 3 && size == 2) version = le16(v);
        if (key == 16 && size == 4) features = le32(v);
        if (key == 18 && size == 7) {
            ranges.clear();
            for (int i = 0; i < 7; ++i) ranges += char('0' + v[i] % 10);
        }
        if (key == 21 && size == 2) hold = le16(v);
        if (key == 27 && size == 2) vendor = le16(v);
        if (key == 1 && size >= 7) l2cap = 1, *cid = le16(v), *mtu = le16(v + 4);
        if (key == 26 && size == 6) sc = v[0], credits = v[2], frame = le16(v + 4);
    }
    char line[160];
    std::snprintf(line, sizeof line, "fc-hfp-desc %u %u %s %u %u %u %u %u %u", version, features, ranges.c_str(), hold,
                  vendor, l2cap, sc, credits, frame);
    emitEvent(line);
}

// A channel record entry: key, 7, CID, PSM (25 unless told), MTU, basic mode.
void channelItem(std::vector<uint8_t>& out, uint8_t key, uint16_t cid, uint16_t mtu, uint16_t psm = kAvdtpPsm) {
    std::vector<uint8_t> v;
    put16(v, cid);
    put16(v, psm);
    put16(v, mtu);
    v.push_back(0);
    item(out, key, v);
}

void serviceDescriptor(const uint8_t* data, size_t length) {
    std::vector<uint8_t> list;
    gState.offered = 0;
    for (const auto& [mask, descriptor] : profileEntries(data, length)) {
        if (mask == kHfp && (gState.profiles & kHfp)) {
            uint16_t cid = 0, mtu = 0;
            handsfreeOf(descriptor, &cid, &mtu);
            if (!cid) continue;
            freeChannel(gState.handsfree);
            gState.handsfree = makeChannel(kRfcommPsm, cid, mtu);
            if (!gState.handsfree) continue;
            // A unit's answer: version, features (wide band speech and
            // codec negotiation among them), codecs CVSD and mSBC, event
            // reporting, speaker gain 10 (sent as 9), microphone gain 8,
            // every indicator active, EC/NR off, its channel, and the RFCOMM
            // link (server channel 8, credit flow, 7 credits, frames of 127
            // bytes). The session over the channel is never run here.
            std::vector<uint8_t> ours;
            item(ours, 3, {104, 0});
            std::vector<uint8_t> features;
            put32(features, 0x0BF);
            item(ours, 16, features);
            item(ours, 17, {1, 2});
            item(ours, 20, {1});
            item(ours, 22, {9});
            item(ours, 23, {8});
            item(ours, 24, {1, 1, 1, 1, 1, 1, 1});
            item(ours, 25, {0});
            channelItem(ours, 1, gState.handsfree, dynamicInfo(gState.handsfree)->inMtu, kRfcommPsm);
            item(ours, 26, {8, 1, 7, 0, 127, 0});
            put32(list, kHfp);
            put16(list, uint16_t(ours.size()));
            list.insert(list.end(), ours.begin(), ours.end());
            gState.offered |= kHfp;
            continue;
        }
        if (mask != kA2dp || !(gState.profiles & kA2dp)) continue;
        uint16_t sig = 0, sigMtu = 0, med = 0, medMtu = 0;
        audioChannelsOf(descriptor, &sig, &sigMtu, &med, &medMtu);
        if (!sig || !med) continue;
        freeChannel(gState.signalling);
        freeChannel(gState.media);
        gState.signalling = makeChannel(kAvdtpPsm, sig, sigMtu);
        gState.media = makeChannel(kAvdtpPsm, med, medMtu);
        if (!gState.signalling || !gState.media) continue;
        std::vector<uint8_t> ours;
        item(ours, 3, {102, 0});
        item(ours, 16, {103, 0});
        // One audio sink endpoint: media transport, then SBC (all rates and
        // modes, bitpool 2 to 53).
        item(ours, 17, {1, uint8_t(kSeid << 2), 0x08, 10, 1, 0, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53});
        channelItem(ours, 1, gState.signalling, dynamicInfo(gState.signalling)->inMtu);
        channelItem(ours, 19, gState.media, dynamicInfo(gState.media)->inMtu);
        put32(list, kA2dp);
        put16(list, uint16_t(ours.size()));
        list.insert(list.end(), ours.begin(), ours.end());
        gState.offered |= kA2dp;
    }
    std::vector<uint8_t> rsp = messageWithDeviceInfo(4, gState.offered, true);
    put16(rsp, 2);
    rsp.insert(rsp.end(), list.begin(), list.end());
    send(rsp);
}

void serviceConfigure(const uint8_t* data, size_t length) {
    uint32_t completed = 0;
    // The configure's list starts right after its header.
    for (size_t at = 6; length >= at + 6 && length >= at + 6 + le16(data + at + 4); at += 6 + le16(data + at + 4)) {
        const uint32_t mask = le32(data + at);
        if (mask == kHfp && (gState.offered & kHfp) && openChannel(gState.handsfree, gState.address) == 0)
            completed |= kHfp;
        if (mask == kA2dp && (gState.offered & kA2dp) && openChannel(gState.signalling, gState.address) == 0 &&
            openChannel(gState.media, gState.address) == 0)
            completed |= kA2dp;
    }
    if (length < 6 || le16(data + 4) != 2) completed = 0;
    emitEvent("fc-channels-open " + std::to_string(completed));
    send(messageWithDeviceInfo(6, completed, false));
}

void onData(uint16_t, const uint8_t* data, uint16_t length) {
    if (!data || length < 4) return;
    emitEvent("fc-msg " + std::to_string(data[0]) + " " + std::to_string(length));
    if (data[0] == 3) serviceDescriptor(data, length);
    if (data[0] == 5) serviceConfigure(data, length);
}

void onClosed(uint16_t cid, ZB_STATUS reason) {
    char line[64];
    std::snprintf(line, sizeof line, "fc-channel-closed 0x%x %d", cid, int(reason));
    emitEvent(line);
    if (cid == gState.channel) gState.channel = 0;
}

// The block after the command header (4) and the echo data length (2).
void onEchoRequest(const uint8_t* signalling, uint16_t length, uint16_t echoLength, uint8_t identifier,
                   uint16_t handle) {
    emitEvent("fc-echo-req " + std::to_string(echoLength));
    if (gState.mode == Mode::Silent) {
        // Silent but in range: its link stays up (a reference of its own)
        // until the daemon's echo times out.
        ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
        if (acl && !gState.heldLink) gState.heldLink = ZB_LP_ConnectionAdded(acl) == ZB_OK;
        return;
    }
    const uint8_t* block = signalling + 6;
    const bool whole = length >= 6 + 34 && echoLength >= 2 + 34 && block[0] == 1;
    uint8_t address[6] = {};
    ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
    bool authenticated = false;
    const bool paired = acl && ZB_HCI_GetConnectionAddr(handle, address) == 0 &&
                        ZB_SECMGR_HasAuthenticatedLinkKey(acl, &authenticated);
    if (!whole) {
        const ZB_STATUS status = ZB_L2CAP_SendSignal("", kEchoResponse, handle, identifier, nullptr, 0);
        emitEvent("fc-echo-rsp 0 0x0 " + std::to_string(status));
        return;
    }
    std::vector<uint8_t> answer = {7, block[1]};
    put16(answer, 2);
    uint16_t cid = 0;
    if (!paired) {
        put16(answer, 4502);
    } else {
        if (gState.mode == Mode::Sink) {
            freeChannel(gState.channel);
            cid = makeChannel(0, le16(block + 4), le16(block + 6));
            if (cid == 0 || openChannel(cid, address) != 0) return freeChannel(cid);
            ZB_L2CAP_CHANNEL* channel = nullptr;
            ZB_ChanMan_GetChannel(cid, &channel);
            channel->receiveCb = onData;
            dynamicInfo(cid)->disconnectCb = onClosed;
            gState.channel = cid;
            std::memcpy(gState.address, address, 6);
        }
        answer[0] = 2;
        put16(answer, cid);
        put16(answer, cid ? dynamicInfo(cid)->inMtu : 672);
        put32(answer, gState.profiles);
        put32(answer, gState.mode == Mode::Source ? 1 : 0); // role flags, low word
        put32(answer, 0);
        put32(answer, gFeatures);
        put32(answer, ZB_SDPDB_GetDatabaseState());
    }
    answer.resize(34, 0);
    const ZB_STATUS status = ZB_L2CAP_SendSignal("d", kEchoResponse, handle, identifier, answer.data(), 34);
    char line[64];
    std::snprintf(line, sizeof line, "fc-echo-rsp %u 0x%x %d", answer[0], cid, int(status));
    emitEvent(line);
}

std::string command(const std::vector<std::string>& w) {
    if (w.empty() || w[0] != "accessory" || w.size() < 2 || w.size() > 3) return {};
    const std::string reply = "> accessory ";
    Mode mode;
    if (w[1] == "sink") mode = Mode::Sink;
    else if (w[1] == "source") mode = Mode::Source;
    else if (w[1] == "silent") mode = Mode::Silent;
    else if (w[1] == "off") mode = Mode::Off;
    else return reply + std::to_string(ZB_STATUS_INVALID_PARAMETERS);
    if (w.size() == 3) gState.profiles = uint32_t(std::strtoul(w[2].c_str(), nullptr, 16));
    gState.mode = mode;
    if (mode == Mode::Off) {
        ZB_L2CAP_DeregisterEchoRequestHandler();
        return reply + "0";
    }
    return reply + std::to_string(ZB_L2CAP_RegisterEchoRequestHandler(onEchoRequest));
}

} // namespace

void install() { l2cap_test::addCommandExtension(command); }

} // namespace remote_accessory
