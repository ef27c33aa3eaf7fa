// LE controller commands (OGF 0x08): advertising, scanning, connections,
// white list, encryption, data length and PHY. Registered only for a
// controller with LE.
#include <algorithm>
#include <bit>

#include "platform/btcontroller/commands.h"

namespace tessel::btc {

namespace op = hci::opcode;
namespace st = hci::status;
namespace le_ev = hci::le_event;

namespace {

// ---- information ----

void leSetEventMask(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 8) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.host.setLeEventMask(readMask(cmd.params));
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void leReadBufferSize(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().u16(c.cfg.leLength).u8(c.cfg.leCount));
}

void leReadLocalSupportedFeatures(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().bytes(c.settings.leFeatures()));
}

void leReadSupportedStates(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0x03).u8(0).u8(0));
}

void leReadWhiteListSize(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().u8(c.cfg.whiteListSize));
}

void leReadAdvertisingChannelTxPower(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().s8(c.cfg.advertisingTxPower));
}

void leReadMaximumDataLength(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().u16(251).u16(2120).u16(251).u16(2120));
}

// ---- security functions ----

void leRand(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().bytes(randomBytes<8>()));
}

void leEncrypt(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    auto key = r.bytes(16);
    auto plain = r.bytes(16);
    if (!r.ok() || r.remaining()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    Key out = aes128(reversed(key), reversed(plain));
    c.host.completeSuccess(cmd.opcode, Writer().bytes(reversed(out)));
}

// ---- advertising ----

void leSetRandomAddress(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    BdAddr a = r.array<6>();
    if (!r.ok() || r.remaining()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    if (c.le.adv.enabled || c.le.scan.enabled) return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    c.le.randomAddress = a;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void leSetAdvertisingParameters(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint16_t mn = r.u16(), mx = r.u16();
    uint8_t type = r.u8(), own = r.u8(), peerType = r.u8();
    BdAddr peer = r.array<6>();
    uint8_t channels = r.u8(), filter = r.u8();
    if (!r.ok() || r.remaining() || type > 4 || own > 3 || peerType > 1 || (channels & 0x07) == 0 || filter > 3 ||
        (type != 1 && (mn < 0x0020 || mx > 0x4000 || mn > mx)))
        return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    Advertising& adv = c.le.adv;
    if (adv.enabled) return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    adv.intervalMin = mn;
    adv.intervalMax = mx;
    adv.type = type;
    adv.ownType = own;
    adv.peerType = peerType;
    adv.peerAddr = peer;
    adv.filterPolicy = filter;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

// LE Set Advertising Data and LE Set Scan Response Data.
void leSetAdvertisingData(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint8_t len = r.u8();
    auto data = r.bytes(31);
    if (!r.ok() || r.remaining() || len > 31) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    Bytes& to = cmd.opcode == op::kLeSetAdvertisingData ? c.le.adv.data : c.le.adv.scanResponse;
    to.assign(data.begin(), data.begin() + len);
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void leSetAdvertisingEnable(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint8_t en = r.u8();
    if (!r.ok() || r.remaining() || en > 1) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    if (en && c.le.adv.ownType == 1 && !c.le.randomAddress)
        return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.host.completeStatus(cmd.opcode, st::kSuccess);
    if (en && !c.le.adv.enabled) c.le.startAdvertising();
    else if (!en) c.le.stopAdvertising();
}

// ---- scanning ----

void leSetScanParameters(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint8_t type = r.u8();
    uint16_t interval = r.u16(), window = r.u16();
    uint8_t own = r.u8(), filter = r.u8();
    if (!r.ok() || r.remaining() || type > 1 || interval < 4 || window < 4 || window > interval || own > 3 ||
        filter > 3)
        return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    Scanning& scan = c.le.scan;
    if (scan.enabled) return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    scan.type = type;
    scan.ownType = own;
    scan.filterPolicy = filter;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void leSetScanEnable(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint8_t en = r.u8(), dup = r.u8();
    if (!r.ok() || r.remaining() || en > 1 || dup > 1)
        return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.host.completeStatus(cmd.opcode, st::kSuccess);
    c.le.setScanEnable(en, dup);
}

// ---- white list ----

void leClearWhiteList(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.le.whiteList.clear();
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

// LE Add Device To White List and LE Remove Device From White List.
void leChangeWhiteList(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint8_t type = r.u8();
    BdAddr a = r.array<6>();
    if (!r.ok() || r.remaining() || (type > 1 && type != 0xFF))
        return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    auto& list = c.le.whiteList;
    if (cmd.opcode == op::kLeAddDeviceToWhiteList) {
        if (list.size() >= c.cfg.whiteListSize && !list.count({type, a}))
            return c.host.completeStatus(cmd.opcode, st::kMemoryCapacityExceeded);
        list.insert({type, a});
    } else {
        list.erase({type, a});
    }
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

// ---- resolving list ----

void leAddDeviceToResolvingList(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    ResolvingEntry e;
    e.type = r.u8();
    e.identity = r.array<6>();
    e.peerIrk = r.array<16>();
    e.localIrk = r.array<16>();
    if (!r.ok() || r.remaining() || e.type > 1) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    if (c.le.resolvingListInUse()) return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    c.host.completeStatus(cmd.opcode, c.le.addToResolvingList(e));
}

void leRemoveDeviceFromResolvingList(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    const uint8_t type = r.u8();
    const BdAddr identity = r.array<6>();
    if (!r.ok() || r.remaining() || type > 1) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    if (c.le.resolvingListInUse()) return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    c.host.completeStatus(cmd.opcode, c.le.removeFromResolvingList(type, identity));
}

void leClearResolvingList(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    if (c.le.resolvingListInUse()) return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    c.le.resolvingList.clear();
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void leReadResolvingListSize(Core::Impl& c, const Command& cmd) {
    c.host.completeSuccess(cmd.opcode, Writer().u8(c.cfg.resolvingListSize));
}

void leSetAddressResolutionEnable(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 1 || cmd.params[0] > 1) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    if (c.le.adv.enabled || c.le.scan.enabled || c.le.initiating)
        return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    c.le.addressResolution = cmd.params[0] == 1;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

// ---- connections ----

void leCreateConnection(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    Initiating in;
    r.u16();
    r.u16();
    in.filterPolicy = r.u8();
    in.peerType = r.u8();
    in.peerAddr = r.array<6>();
    in.ownType = r.u8();
    uint16_t mn = r.u16(), mx = r.u16();
    in.latency = r.u16();
    in.timeout = r.u16();
    r.u16();
    r.u16();
    if (!r.ok() || r.remaining() || in.filterPolicy > 1 || in.peerType > 3 || in.ownType > 3 || mn < 6 ||
        mx > 0x0C80 || mn > mx || in.timeout < 0x000A || in.timeout > 0x0C80)
        return c.host.commandStatus(cmd.opcode, st::kInvalidParameters);
    if (c.le.initiating) return c.host.commandStatus(cmd.opcode, st::kCommandDisallowed);
    for (auto& [h, l] : c.links.all())
        if (l.transport == Transport::Le && l.peerAddr == in.peerAddr && in.filterPolicy == 0)
            return c.host.commandStatus(cmd.opcode, st::kConnectionAlreadyExists);
    in.interval = mx;
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    c.le.initiating = in;
}

void leCreateConnectionCancel(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    if (!c.le.initiating) return c.host.completeStatus(cmd.opcode, st::kCommandDisallowed);
    c.host.completeStatus(cmd.opcode, st::kSuccess);
    c.le.cancelInitiating();
}

// The LE link a command names, after its Command Status; null when the
// command was refused. The caller has read the rest of the parameters.
Link* leLink(Core::Impl& c, const Command& cmd, const Reader& r, uint16_t h) {
    if (!r.ok() || r.remaining()) return c.host.commandStatus(cmd.opcode, st::kInvalidParameters), nullptr;
    Link* l = c.links.byHandle(h);
    if (!l || l->transport != Transport::Le)
        return c.host.commandStatus(cmd.opcode, st::kUnknownConnectionId), nullptr;
    return l;
}

void leConnectionUpdate(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint16_t h = r.u16() & 0x0FFF;
    uint16_t mn = r.u16(), mx = r.u16(), latency = r.u16(), timeout = r.u16();
    r.u16();
    r.u16();
    // The standard's range starts at 7.5 ms (6); a link in LE audio mode
    // runs the codecs' intervals down to 2.5 ms (2).
    const Link* named = c.links.byHandle(h);
    const uint16_t lowest = named && named->transport == Transport::Le && named->leAudio ? 2 : 6;
    if (!r.ok() || r.remaining() || mn < lowest || mx > 0x0C80 || mn > mx)
        return c.host.commandStatus(cmd.opcode, st::kInvalidParameters);
    Link* l = leLink(c, cmd, r, h);
    if (!l) return;
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    Writer a;
    a.u16(mx).u16(latency).u16(timeout);
    c.air.send(AirType::LeConnectionUpdate, l->peer, a);
    c.le.connectionUpdated(*l, mx, latency, timeout);
}

void leReadRemoteFeatures(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint16_t h = r.u16() & 0x0FFF;
    Link* l = leLink(c, cmd, r, h);
    if (!l) return;
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    Writer w;
    w.u8(st::kSuccess).u16(h).bytes(l->peerInfo.leFeatures);
    c.host.leEvent(le_ev::kReadRemoteFeaturesComplete, w);
}

void leSetPhy(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint16_t h = r.u16() & 0x0FFF;
    uint8_t all = r.u8(), tx = r.u8(), rx = r.u8();
    r.u16();
    Link* l = leLink(c, cmd, r, h);
    if (!l) return;
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    bool two = c.cfg.le2mPhy && (l->peerInfo.leFeatures[1] & 0x01);
    if (!(all & 1)) l->txPhy = (tx & 0x02) && two ? 2 : 1;
    if (!(all & 2)) l->rxPhy = (rx & 0x02) && two ? 2 : 1;
    Writer w;
    w.u8(st::kSuccess).u16(h).u8(l->txPhy).u8(l->rxPhy);
    c.host.leEvent(le_ev::kPhyUpdateComplete, w);
}

void leStartEncryption(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint16_t h = r.u16() & 0x0FFF;
    auto rand = r.array<8>();
    uint16_t ediv = r.u16();
    auto ltk = r.bytes(16);
    Link* l = leLink(c, cmd, r, h);
    if (!l) return;
    if (l->role != 0 || l->leEncrypting) return c.host.commandStatus(cmd.opcode, st::kCommandDisallowed);
    c.host.commandStatus(cmd.opcode, st::kSuccess);
    c.links.leStartEncryption(*l, rand, ediv, ltk);
}

// LE Long Term Key Request Reply and Negative Reply.
void leLongTermKeyRequestReply(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint16_t h = r.u16() & 0x0FFF;
    bool reply = cmd.opcode == op::kLeLongTermKeyRequestReply;
    Key ltk{};
    if (reply) ltk = r.array<16>();
    if (!r.ok() || r.remaining()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    Link* l = c.links.byHandle(h);
    bool expected = l && l->transport == Transport::Le && l->responderWantsKey;
    Writer w;
    w.u8(expected ? st::kSuccess : st::kUnknownConnectionId).u16(h);
    c.host.complete(cmd.opcode, w);
    if (expected) c.links.leKeyReply(*l, reply ? std::optional<Key>(ltk) : std::nullopt);
}

// ---- per link, answered in Command Complete ----

// The host's LE channel classification narrows the channel map of every LE
// link: a channel it marks bad (0) is left out. Bits 37 to 39 are reserved,
// and at least two channels must stay unknown.
void leSetHostChannelClassification(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 5 || (cmd.params[4] & 0xE0))
        return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    int channels = 0;
    for (uint8_t b : cmd.params) channels += std::popcount(b);
    if (channels < 2) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.settings.get(op::kLeSetHostChannelClassification).assign(cmd.params.begin(), cmd.params.end());
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void leReadChannelMap(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    if (lc.link->transport != Transport::Le) return lc.fail(st::kUnknownConnectionId);
    const Bytes& classification = c.settings.get(op::kLeSetHostChannelClassification);
    // All 37 data channels until the host classifies them.
    Writer w;
    if (classification.size() == 5)
        w.bytes(classification);
    else
        w.u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0x1F);
    lc.reply(w);
}

void leSetDataLength(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    lc.r.u16();
    lc.r.u16();
    if (!lc.r.ok() || lc.r.remaining()) return lc.fail(st::kInvalidParameters);
    if (lc.link->transport != Transport::Le) return lc.fail(st::kUnknownConnectionId);
    lc.reply();
}

void leSetDefaultPhy(Core::Impl& c, const Command& cmd) {
    Reader r(cmd.params);
    uint8_t all = r.u8(), tx = r.u8(), rx = r.u8();
    if (!r.ok() || r.remaining()) return c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
    c.le.defaultAllPhys = all;
    c.le.defaultTxPhys = tx;
    c.le.defaultRxPhys = rx;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void leReadPhy(Core::Impl& c, const Command& cmd) {
    LinkCommand lc(c, cmd);
    if (!lc.found()) return;
    if (lc.link->transport != Transport::Le) return lc.fail(st::kUnknownConnectionId);
    lc.reply(Writer().u8(lc.link->txPhy).u8(lc.link->rxPhy));
}

constexpr CommandDef kCommands[] = {
    {op::kLeSetEventMask, {25, 0}, leSetEventMask},
    {op::kLeReadBufferSize, {25, 1}, leReadBufferSize},
    {op::kLeReadLocalSupportedFeatures, {25, 2}, leReadLocalSupportedFeatures},
    {op::kLeSetRandomAddress, {25, 4}, leSetRandomAddress},
    {op::kLeSetAdvertisingParameters, {25, 5}, leSetAdvertisingParameters},
    {op::kLeReadAdvertisingChannelTxPower, {25, 6}, leReadAdvertisingChannelTxPower},
    {op::kLeSetAdvertisingData, {25, 7}, leSetAdvertisingData},
    {op::kLeSetScanResponseData, {26, 0}, leSetAdvertisingData},
    {op::kLeSetAdvertisingEnable, {26, 1}, leSetAdvertisingEnable},
    {op::kLeSetScanParameters, {26, 2}, leSetScanParameters},
    {op::kLeSetScanEnable, {26, 3}, leSetScanEnable},
    {op::kLeCreateConnection, {26, 4}, leCreateConnection},
    {op::kLeCreateConnectionCancel, {26, 5}, leCreateConnectionCancel},
    {op::kLeReadWhiteListSize, {26, 6}, leReadWhiteListSize},
    {op::kLeClearWhiteList, {26, 7}, leClearWhiteList},
    {op::kLeAddDeviceToWhiteList, {27, 0}, leChangeWhiteList},
    {op::kLeRemoveDeviceFromWhiteList, {27, 1}, leChangeWhiteList},
    {op::kLeConnectionUpdate, {27, 2}, leConnectionUpdate},
    {op::kLeSetHostChannelClassification, {27, 3}, leSetHostChannelClassification},
    {op::kLeReadChannelMap, {27, 4}, leReadChannelMap},
    {op::kLeReadRemoteFeatures, {27, 5}, leReadRemoteFeatures},
    {op::kLeEncrypt, {27, 6}, leEncrypt},
    {op::kLeRand, {27, 7}, leRand},
    {op::kLeStartEncryption, {28, 0}, leStartEncryption},
    {op::kLeLongTermKeyRequestReply, {28, 1}, leLongTermKeyRequestReply},
    {op::kLeLongTermKeyRequestNegativeReply, {28, 2}, leLongTermKeyRequestReply},
    {op::kLeReadSupportedStates, {28, 3}, leReadSupportedStates},
    {op::kLeReceiverTest, {28, 4}, leReceiverTest},
    {op::kLeTransmitterTest, {28, 5}, leTransmitterTest},
    {op::kLeTestEnd, {28, 6}, leTestEnd},
    {op::kLeSetDataLength, {33, 6}, leSetDataLength},
    {op::kLeReadSuggestedDefaultDataLength, {33, 7}, readSetting},
    {op::kLeWriteSuggestedDefaultDataLength, {34, 0}, writeSetting},
    {op::kLeAddDeviceToResolvingList, {34, 3}, leAddDeviceToResolvingList},
    {op::kLeRemoveDeviceFromResolvingList, {34, 4}, leRemoveDeviceFromResolvingList},
    {op::kLeClearResolvingList, {34, 5}, leClearResolvingList},
    {op::kLeReadResolvingListSize, {34, 6}, leReadResolvingListSize},
    {op::kLeSetAddressResolutionEnable, {35, 1}, leSetAddressResolutionEnable},
    {op::kLeReadMaximumDataLength, {35, 3}, leReadMaximumDataLength},
    {op::kLeReadPhy, {35, 4}, leReadPhy},
    {op::kLeSetDefaultPhy, {35, 5}, leSetDefaultPhy},
    {op::kLeSetPhy, {35, 6}, leSetPhy},
    {op::kLeEnhancedReceiverTest, {35, 7}, leReceiverTest},
    {op::kLeEnhancedTransmitterTest, {36, 0}, leTransmitterTest},
};

} // namespace

const CommandGroup kLeCommands{hci::ogf::kLeController, "LE controller", kCommands};

} // namespace tessel::btc
