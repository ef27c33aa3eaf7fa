// LE meta events into calls of the connection layer, the scanner and the
// LE security manager; the set-up sequence of every new LE link
// (encryption as master, remote version, remote features, data length,
// PHY) before `linkReady`; and the connection callback tables of the
// layers above.
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/le/zb_le_adv.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/le/zb_le_signal.h"
#include "bluetooth/stack/le/zb_le_smp.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)
#define LE_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, __VA_ARGS__)

// The notify functions walk entries 0 to count - 1 and reach each table through a pointer, so a
// registered table must stay alive until it is unregistered. The functions inside a table may be
// null and are tested before each call.
LE_ListenerTables<LE_ConnectionCallbacks, LE_MAX_CONNECTION_CALLBACKS> g_connectionTables = {};
// A null entry marks a free slot. Unregistering leaves a hole, so the used slots need not be
// contiguous and there is no count to go by.
LE_AddressChangeCallback g_addressCallbacks[8];
LE_ConnectionParameterRequestHandler g_parameterHandler = nullptr;
// One-shot: LE_NotifyDisconnection clears it before calling it, so a layer that wants the next
// occasion too has to set it again.
void (*g_allDisconnected)(void) = nullptr;
uint64_t g_supportedStates = 0;
// Milliseconds as given; 0 means that the key and version requests go out at once. Users go
// through LE_ForceConnectionDelayTicks, which rounds.
uint32_t g_forceDelayMs = 0;
LE_AdvertisingReportHandler g_reportHandler = nullptr;

// ---- Reading one subevent's fields -------------------------------------------------------

// Every read is checked against what is left, so that a short event ends
// the decoding with a line naming the field instead of reading past it.
struct Fields {
    // A reference to the caller's stream, so what is read here also moves the position the caller
    // sees.
    ZB_ByteStream& bs;
    const char* event;
    // Sticky: once false it stays false for this event, which lets a decoder read its whole field
    // list and test the outcome once at the end.
    bool ok;

    // Tests that n bytes are left without consuming them. The first shortfall clears ok and logs
    // the field; later calls return at the top, so one short event gives one log line however many
    // fields follow.
    bool take(uint16_t n, const char* name) {
        if (!ok) return false;
        if (ByteStream_NumReadBytesAvail(bs) >= n) return true;
        ok = false;
        LE_LOG(ZB_STATUS_DATA_ERROR, "Could not get the %s of %s", name, event);
        return false;
    }
    // The 0 returned on a shortfall looks like a real value (as a status it would read as
    // success), so a result must not be acted on before ok has been checked.
    uint8_t u8(const char* name) { return take(1, name) ? ByteStream_GetUINT8(bs) : 0; }
    uint16_t u16(const char* name) { return take(2, name) ? ByteStream_GetUINT16_LE(bs) : 0; }
    // The output is zeroed on a shortfall, so the caller's buffer holds defined bytes in either
    // case.
    void bytes(uint8_t* out, uint16_t n, const char* name) {
        if (take(n, name)) ByteStream_GetBytes(bs, out, n);
        else std::memset(out, 0, n);
    }
    // Takes six bytes, without the type byte, which the callers read as a field of its own. HCI
    // sends addresses least significant byte first, while LE_ADV_REPORT holds them the other way
    // round, hence the address reader instead of a plain copy.
    void address(uint8_t* out, const char* name) {
        if (take(6, name)) ByteStream_GetBdAddr(bs, out);
        else std::memset(out, 0, 6);
    }
};

// Subevent codes of the LE meta event as the Bluetooth standard assigns them. A code not listed
// here ends in the default branch of LE_HandleMetaEvent, which logs it and leaves its parameters
// unread.
constexpr uint8_t kConnectionComplete = 0x01;
constexpr uint8_t kAdvertisingReport = 0x02;
constexpr uint8_t kConnectionUpdateComplete = 0x03;
constexpr uint8_t kRemoteFeaturesComplete = 0x04;
constexpr uint8_t kLongTermKeyRequest = 0x05;
constexpr uint8_t kDataLengthChange = 0x07;
constexpr uint8_t kEnhancedConnectionComplete = 0x0A;
constexpr uint8_t kPhyUpdateComplete = 0x0C;
constexpr uint8_t kChannelSelectionAlgorithm = 0x14;
constexpr uint8_t kMaxAdvertisingData = 31;
// The HCI error code that phyUpdateComplete treats as "not finished yet" instead of as a failure.
constexpr uint8_t kLmpTransactionCollision = 0x23;

// Decodes both forms of the event. The enhanced one differs by twelve more bytes between the peer
// address and the interval, which have to be consumed for the later fields to line up.
void connectionComplete(ZB_ByteStream& bs, bool enhanced) {
    Fields f{bs, "the LE connection complete event", true};
    const uint8_t status = f.u8("status");
    // A connection handle has 12 bits and the upper four of the field are reserved, so they are
    // masked off before the handle is used for a lookup: 0x2040 becomes 0x0040.
    const uint16_t handle = uint16_t(f.u16("connection handle") & 0x0FFF);
    const uint8_t role = f.u8("connection role");
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    peer[0] = f.u8("peer address type");
    f.address(peer + 1, "peer address");
    if (enhanced) {
        // Room for two six-byte private addresses, local and peer, which are read past and
        // dropped.
        uint8_t unused[12];
        f.bytes(unused, sizeof unused, "private addresses");
    }
    const uint16_t interval = f.u16("connection interval");
    const uint16_t latency = f.u16("connection latency ");
    const uint16_t timeout = f.u16("supervision timeout");
    const uint8_t accuracy = f.u8("master clock accuracy");
    // Checked before anything is passed on: a truncated event would otherwise reach the connection
    // layer as status 0 with zeroed fields, which is a successful connection on handle 0.
    if (!f.ok) return;
    // Identity addresses from the controller's resolving list (types 2 and
    // 3) stand for their public and random kinds.
    peer[0] &= 0x01;
    LE_ConnectionComplete(status, handle, role, peer, interval, latency, timeout, accuracy);
}

// Takes the reports one after another, each read whole before the next. Reports handed over before
// a malformed one stay delivered; the malformed one and those behind it are dropped, since the
// start of a report is known only from the length of the one before.
void advertisingReports(ZB_ByteStream& bs) {
    Fields f{bs, "the LE advertising report event", true};
    const uint8_t count = f.u8("number of reports");
    for (uint8_t i = 0; i < count && f.ok; ++i) {
        LE_ADV_REPORT report{};
        report.eventType = f.u8("event type");
        report.addressType = uint8_t(f.u8("address type") & 0x01);
        f.address(report.address, "address");
        report.dataLength = f.u8("dataLength");
        // Tested before the length is used, because a failed read leaves 0 there, which would pass
        // for a report without data.
        if (!f.ok) return;
        // 31 bytes is the most a legacy advertising payload can hold. The bound comes before the
        // allocation and the copy, so a length of 200 costs neither.
        if (report.dataLength > kMaxAdvertisingData) {
            LE_LOG(ZB_STATUS_DATA_ERROR, "Too many info bytes in the LE advertising report event.");
            return;
        }
        uint8_t* data = nullptr;
        if (report.dataLength != 0) {
            // The payload must be present before memory is taken for it, which also keeps this
            // early return free of anything to release.
            if (!f.take(report.dataLength, "data")) return;
            data = static_cast<uint8_t*>(ZB_Malloc(report.dataLength));
            if (data == nullptr) {
                LE_LOG(ZB_STATUS_OUT_OF_MEMORY, "No memory for an LE advertising report");
                return;
            }
            ByteStream_GetBytes(bs, data, report.dataLength);
        }
        // Null when the report carries no data, so a handler has to go by dataLength before it
        // reads through the pointer.
        report.data = data;
        // The byte is a signed dBm figure: 0xC4 is 196 unsigned and becomes -60.
        report.rssi = int8_t(f.u8("rssi"));
        if (f.ok && g_reportHandler != nullptr) g_reportHandler(&report);
        // Reached also when the RSSI was missing and the handler was not called, so a report cut
        // short at its last byte does not leak its payload.
        ZB_Free(data);
    }
}

void connectionUpdateComplete(ZB_ByteStream& bs) {
    Fields f{bs, "the LE connection update event", true};
    const uint8_t status = f.u8("status");
    const uint16_t handle = uint16_t(f.u16("connection handle") & 0x0FFF);
    const uint16_t interval = f.u16("connection interval");
    const uint16_t latency = f.u16("connection latency ");
    const uint16_t timeout = f.u16("supervision timeout");
    if (f.ok) LE_ConnectionUpdateComplete(status, handle, interval, latency, timeout);
}

void remoteFeaturesComplete(ZB_ByteStream& bs) {
    Fields f{bs, "the read remote used features event", true};
    const ZB_STATUS status = ZB_HCI_ErrorToStatus(f.u8("status"));
    const uint16_t handle = uint16_t(f.u16("connection handle") & 0x0FFF);
    uint8_t features[8];
    f.bytes(features, sizeof features, "features");
    if (f.ok) LE_ReadRemoteUsedFeaturesComplete(status, handle, features);
}

// The peer has started encryption and the controller wants the key. The random number and the
// diversifier together identify the key, so both are handed to the security manager with the
// link's handle.
void longTermKeyRequest(ZB_ByteStream& bs) {
    Fields f{bs, "the long term key request event", true};
    const uint16_t handle = uint16_t(f.u16("connection handle") & 0x0FFF);
    uint8_t random[8];
    f.bytes(random, sizeof random, "random number");
    const uint16_t ediv = f.u16("encryption diversifier");
    if (f.ok) LE_SMP_LongTermKeyRequest(handle, random, ediv);
}

void dataLengthChange(ZB_ByteStream& bs) {
    Fields f{bs, "the data length change event", true};
    const uint16_t handle = uint16_t(f.u16("connection handle") & 0x0FFF);
    const uint16_t txOctets = f.u16("tx octets");
    const uint16_t txTime = f.u16("tx time");
    const uint16_t rxOctets = f.u16("rx octets");
    const uint16_t rxTime = f.u16("rx time");
    if (f.ok) LE_DataLengthChanged(handle, txOctets, txTime, rxOctets, rxTime);
}

// Records the outcome of a PHY change and, if set-up was waiting for it, moves the link on to the
// data length step or straight to ready.
void phyUpdateComplete(ZB_ByteStream& bs) {
    Fields f{bs, "the PHY update complete event", true};
    const uint8_t hciStatus = f.u8("status");
    const uint16_t handle = uint16_t(f.u16("connection handle") & 0x0FFF);
    const uint8_t txPhy = f.u8("tx phy");
    const uint8_t rxPhy = f.u8("rx phy");
    if (!f.ok) return;
    // Values of 3 and above trip the assertion. Neither they nor 0 are stored further down, so the
    // link keeps the PHYs it had.
    if (txPhy >= 3 || rxPhy >= 3) ZB_SoftAssert();
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
    ZB_LE_CONNECTION* l = LE_GetConnection(c);
    // An event for a handle without a live LE link is dropped here, before the first access
    // through either pointer.
    if (!ZB_HCI_IsLeConnection(c) || l == nullptr) return;
    // Set before the status is looked at: an update that failed for good also counts as settled,
    // and LE_AdvanceLinkReady will not wait for another. Only the collision branch takes it back.
    l->phyReady = 1;
    const ZB_STATUS status = ZB_HCI_ErrorToStatus(hciStatus);
    if (hciStatus == 0) {
        // Only the two PHYs the lengths are costed for are taken.
        if (txPhy == 1 || txPhy == 2) l->txPhy = txPhy;
        if (rxPhy == 1 || rxPhy == 2) l->rxPhy = rxPhy;
        LE_NOTE("PhyUpdateComplete: status %!, lmhandle 0x%4x, txPhy 0x%4x, rxPhy 0x%4x, readystate %s",
                unsigned(status), unsigned(handle), unsigned(txPhy), unsigned(rxPhy),
                LE_ReadyStateName(c->le.readyState));
        // An update that arrives outside the PHY wait, for example before the remote features are
        // known, just leaves the PHYs and phyReady behind. The feature step finds phyReady set
        // later and skips the wait.
        if (c->le.readyState != LE_READY_WAIT_FOR_PHY) return;
        // The new PHY changes every length's airtime.
        const ZB_STATUS scaled = LE_ScaleDataLength(c);
        // LE_LENGTH_ALREADY_BEST_FIT means that the lengths stay as they are, which is a normal
        // outcome. Other errors are logged, and set-up goes on with the present lengths.
        if (scaled != ZB_OK && scaled != LE_LENGTH_ALREADY_BEST_FIT)
            LE_LOG(scaled, "PhyUpdateComplete LE scaling completed with error %!", unsigned(scaled));
        // With data length support on both sides the length step is still to come, and
        // LE_AdvanceLinkReady waits for it unless the probe is already complete. Otherwise the PHY
        // was the last step.
        if (LE_LocalSupportsDataLength() && LE_RemoteSupportsDataLength(l->remoteFeatures))
            LE_AdvanceLinkReady(c, true, false);
        else
            LE_NotifyLinkReady(c, ZB_OK);
    } else if (hciStatus == kLmpTransactionCollision) {
        // Both ends started a procedure at the same time. Undoing phyReady keeps a link in the PHY
        // wait there until the next PHY update event arrives.
        l->phyReady = 0;
        LE_NOTE("Transaction collision occured, wait for the subsequent phy update");
    } else {
        LE_LOG(status, "Phy update returned status %! and lmhandle 0x%4x", unsigned(status), unsigned(handle));
    }
}

// Informational: the algorithm, 0 or 1, is logged and not stored. The handle is read only because
// it precedes the algorithm byte.
void channelSelection(ZB_ByteStream& bs) {
    Fields f{bs, "the channel selection algorithm event", true};
    (void)f.u16("connection handle");
    const uint8_t algorithm = f.u8("algorithm");
    if (!f.ok) return;
    LE_NOTE("LE channel Selection algorithm %d", int(algorithm));
    if (algorithm > 1) ZB_SoftAssert();
}

// Parameter length after the subevent code that each subevent must have.
bool lengthIs(uint16_t have, uint16_t want, const char* text) {
    // The match is exact, so an event that is too long is refused as well as one that is too
    // short, even where the message says "at least".
    if (have == want) return true;
    // The caller's text is itself the format string and receives two integers, the size found and
    // the size wanted, so it must contain two %d in that order.
    LE_LOG(ZB_STATUS_DATA_ERROR, text, int(have), int(want));
    return false;
}

// The same key request as a master link's first one, or on the dispatcher
// after the force-connection delay.
void requestKeys(ZB_HCI_CONNECTION* c, ZB_LE_CONNECTION* l);

// The argument carries the bytes of the record's pointer, which are copied out instead of being
// read through a cast. The link may have gone during the delay, so the pointer is looked up among
// the live links before its state is read.
void delayedKeys(ZB_DispatchArg* arg) {
    ZB_HCI_CONNECTION* c = nullptr;
    std::memcpy(&c, arg->data, sizeof c);
    ZB_LE_CONNECTION* l = LE_GetConnection(c);
    if (l != nullptr && ZB_HCI_IsLeConnection(c) && c->le.state != ZB_HCI_CONN_DISCONNECTED) requestKeys(c, l);
}

void delayedVersion(ZB_DispatchArg* arg) {
    ZB_HCI_CONNECTION* c = nullptr;
    std::memcpy(&c, arg->data, sizeof c);
    if (LE_GetConnection(c) == nullptr || !ZB_HCI_IsLeConnection(c) || c->le.state == ZB_HCI_CONN_DISCONNECTED)
        return;
    // Calls the sender directly. LE_GAP_ReadRemoteVersionInformation would see the delay still
    // configured and schedule this function again, so the request would never go out.
    const ZB_STATUS s = LE_SendReadRemoteVersion(c);
    if (s != ZB_OK) {
        LE_LOG(s, "LE_GAP_ReadRemoteVersionInformation failed %!", unsigned(s));
        // The function that scheduled this has long returned success, so the failure has to end
        // set-up from here.
        LE_NotifyLinkReady(c, s);
    }
}

// Passes the pointer value itself as the argument, sizeof c bytes, which is what delayedKeys and
// delayedVersion copy back out. A change here has to be matched in both.
ZB_STATUS schedule(ZB_DispatchFunc fn, ZB_HCI_CONNECTION* c) {
    ZB_DispatchArg arg{int16_t(sizeof c), &c};
    return ZB_Dispatch_RegisterTimedFunc(fn, &arg, LE_ForceConnectionDelayTicks(), nullptr);
}

// Encryption only starts from stored keys; without them (a first
// connection) set-up goes on at once as after encryption, so that the link
// still becomes ready.
void requestKeys(ZB_HCI_CONNECTION* c, ZB_LE_CONNECTION* l) {
    const ZB_STATUS s = LE_SMP_RequestKeys(c);
    if (s == ZB_OK) {
        // LE_SecurityStateChanged ignores a link without this flag, so it has to be set for the
        // result of the encryption to carry set-up forward.
        l->encryptionPending = 1;
        return;
    }
    LE_NOTE("Encryption start fails with status %!", unsigned(s));
    // Nothing is pending in this case, but LE_SecurityStateChanged returns at once unless the flag
    // is set. It clears the flag again and, on a master link, asks for the remote version.
    l->encryptionPending = 1;
    LE_SecurityStateChanged(c, s);
}

void onSecurityState(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t, void*) {
    LE_SecurityStateChanged(connection, status);
}

// Registration and removal both pass the address of this one table. Only the state change entry is
// filled in; the other three are null.
const LE_SMP_STATE_CHANGE_CALLBACKS kSecurityCallbacks = {onSecurityState, nullptr, nullptr, nullptr};

} // namespace

// ---- Registries ---------------------------------------------------------------------------

ZB_STATUS LE_RegisterConnectionCallbacks(const LE_ConnectionCallbacks* table) {
    return g_connectionTables.add(table, LE_GAP_CALLBACK_MAX_ERROR);
}

void LE_UnregisterConnectionCallbacks(const LE_ConnectionCallbacks* table) { g_connectionTables.remove(table); }

ZB_STATUS LE_GAP_RegisterAddressChangeCallback(LE_AddressChangeCallback callback) {
    // Null cannot be stored, because it is the mark of a free slot.
    if (callback == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // The search for a duplicate covers the whole array before a slot is filled. With A in slot 0
    // and B in slot 1, removing A and registering B again in a single pass would put B into slot 0
    // as well, and B would then be called twice per change.
    for (LE_AddressChangeCallback& slot : g_addressCallbacks)
        if (slot == callback) return ZB_OK;
    for (LE_AddressChangeCallback& slot : g_addressCallbacks) {
        if (slot == nullptr) {
            slot = callback;
            return ZB_OK;
        }
    }
    LE_LOG(LE_GAP_ADDADDR_MAXCB_ERROR, "Can't add anymore callbacks.");
    return LE_GAP_ADDADDR_MAXCB_ERROR;
}

void LE_GAP_UnregisterAddressChangeCallback(LE_AddressChangeCallback callback) {
    for (LE_AddressChangeCallback& slot : g_addressCallbacks)
        if (slot == callback) slot = nullptr;
}

void LE_GAP_NotifyAddressChange(const uint8_t* typedAddr) {
    // Calls run in slot order, which differs from registration order once a hole has been
    // refilled. Each slot is read just before its call, so a callback removed by an earlier one in
    // the same round is not called.
    for (LE_AddressChangeCallback cb : g_addressCallbacks)
        if (cb != nullptr) cb(typedAddr);
}

ZB_STATUS LE_RegisterConnectionParameterRequestHandler(LE_ConnectionParameterRequestHandler handler) {
    // The first handler keeps its place until LE_Events_Reset. Registering the same one again
    // succeeds, while another handler, or null, gets ZB_STATUS_ALREADY_REGISTERED.
    if (g_parameterHandler != nullptr && g_parameterHandler != handler) return ZB_STATUS_ALREADY_REGISTERED;
    g_parameterHandler = handler;
    return ZB_OK;
}

LE_ConnectionParameterRequestHandler LE_GetConnectionParameterRequestHandler(void) { return g_parameterHandler; }

ZB_STATUS LE_RespondConnectionParameterUpdate(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint8_t accept,
                                              uint16_t intervalMin, uint16_t intervalMax, uint16_t latency,
                                              uint16_t timeout, uint16_t ceMin, uint16_t ceMax) {
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (!ZB_HCI_IsLeConnection(connection)) {
        LE_LOG(ZB_DEVMGR_NO_SUCH_CONNECTION, "This handle is not a LE connection.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    // The signalling response counts the other way round from the argument: result 0 accepts and 1
    // rejects, hence the inversion of accept.
    return LE_SignalMan_ConnectionParameterUpdateResponse(connection, identifier, accept ? 0 : 1, intervalMin,
                                                          intervalMax, latency, timeout, ceMin, ceMax);
}

void LE_SetAllLinksDisconnectedCallback(void (*callback)(void)) { g_allDisconnected = callback; }

void LE_SetAdvertisingReportHandler(LE_AdvertisingReportHandler handler) { g_reportHandler = handler; }

void LE_GAP_SetSupportedStates(const uint8_t* states) {
    if (states == nullptr) return;
    uint64_t v = 0;
    // Assembles the eight bytes with the first as the least significant, starting from the last:
    // FF 01 followed by six zero bytes gives 0x01FF. Bit n of the mask is therefore bit n % 8 of
    // byte n / 8.
    for (int i = 7; i >= 0; --i) v = (v << 8) | states[i];
    g_supportedStates = v;
}

uint64_t LE_GAP_GetSupportedStates(void) { return g_supportedStates; }

void LE_GAP_SetForceConnectionDelay(uint32_t milliseconds) {
    LE_NOTE("LE_GAP_SetForceConnectionDelay Overriding Encryption and remote version information delay to %d",
            int(milliseconds));
    // Applies to requests made from now on; timers already registered keep the delay they were
    // given.
    g_forceDelayMs = milliseconds;
}

uint16_t LE_ForceConnectionDelayTicks(void) {
    // One tick per 100 ms, rounded up, so that a short delay does not turn into 0, which the
    // callers take as "no delay": 1 ms gives 1 tick, 250 ms gives 3. The cap of 32767 keeps the
    // count within a signed 16-bit value.
    const uint32_t ticks = (g_forceDelayMs + 99) / 100;
    return uint16_t(ticks > 32767 ? 32767 : ticks);
}

ZB_STATUS LE_Events_RegisterSecurity(void) { return LE_SMP_RegisterStateChangeCallbacks(&kSecurityCallbacks); }
void LE_Events_UnregisterSecurity(void) { (void)LE_SMP_UnregisterStateChangeCallbacks(&kSecurityCallbacks); }

void LE_Events_Reset(void) {
    // The tables are emptied before the attempt and the links are torn down, so the later steps
    // cannot reach an upper layer through them. The supported-states mask is not part of the reset
    // and keeps its value.
    g_connectionTables = {};
    std::memset(g_addressCallbacks, 0, sizeof g_addressCallbacks);
    g_parameterHandler = nullptr;
    g_allDisconnected = nullptr;
    g_forceDelayMs = 0;
    g_reportHandler = nullptr;
    LE_SMP_UnregisterStateChangeCallbacks(&kSecurityCallbacks);
    LE_ResetConnectionAttempt();
    LE_RemoveAllConnectionState();
}

// ---- Meta events ----------------------------------------------------------------------------

void LE_HandleMetaEvent(ZB_ByteStream* params, uint8_t paramLength) {
    // A parameter length of 0 has to be refused here, because 1 is subtracted from it below for
    // the subevent code.
    if (params == nullptr || paramLength == 0 || ByteStream_NumReadBytesAvail(*params) == 0) {
        LE_LOG(ZB_STATUS_DATA_ERROR, "Error, the LE command is %d bytes.", int(paramLength));
        return;
    }
    ZB_ByteStream& bs = *params;
    const uint8_t subevent = ByteStream_GetUINT8(bs);
    // What follows the subevent code, never more than the stream holds.
    const uint16_t avail = ByteStream_NumReadBytesAvail(bs);
    // Takes the smaller of the announced and the actual length. An event announcing 19 bytes gives
    // 18 here; if the stream holds just 15 more, the result is 15 and the exact checks below
    // refuse it.
    const uint16_t length = uint16_t(paramLength - 1) < avail ? uint16_t(paramLength - 1) : avail;
    switch (subevent) {
    case kConnectionComplete:
        // 18 is the sum of status 1, handle 2, role 1, address type 1, address 6, interval,
        // latency and timeout 2 each, and clock accuracy 1. A field added to a decoder has to be
        // added to its figure here as well.
        if (lengthIs(length, 18, "Invalid connection complete event packet size : %d, expecting %d"))
            connectionComplete(bs, false);
        break;
    case kEnhancedConnectionComplete:
        // The 18 bytes of the plain event plus two private addresses of 6 bytes each.
        if (lengthIs(length, 30, "Invalid connection complete event packet size : %d, expecting %d"))
            connectionComplete(bs, true);
        break;
    case kAdvertisingReport:
        // Ten bytes cover the report count and one report's event type, address type, address and
        // data length. The payload and the RSSI depend on that length, so the decoder checks them
        // as it goes.
        if (length < 10) {
            LE_LOG(ZB_STATUS_DATA_ERROR, "Not enough data in the packet : %d, expecting at least %d", int(length), 10);
            break;
        }
        advertisingReports(bs);
        break;
    case kConnectionUpdateComplete:
        if (lengthIs(length, 9, "Not enough data in the connection update packet : %d expecting at least %d"))
            connectionUpdateComplete(bs);
        break;
    case kRemoteFeaturesComplete:
        if (lengthIs(length, 11, "Not enough data in the feature packet : %d expecting at least %d"))
            remoteFeaturesComplete(bs);
        break;
    case kLongTermKeyRequest:
        if (lengthIs(length, 12, "Not enough data in the long term key request packet : %d expecting at least %d"))
            longTermKeyRequest(bs);
        break;
    case kDataLengthChange:
        if (lengthIs(length, 10, "Not enough data for data length changed: %d expecting at least %d"))
            dataLengthChange(bs);
        break;
    case kPhyUpdateComplete:
        if (lengthIs(length, 5, "Invalid PHY update complete event size : %d, expecting %d")) phyUpdateComplete(bs);
        break;
    case kChannelSelectionAlgorithm:
        if (lengthIs(length, 3, "Invalid channel selection algorithm event size : %d, expecting %d"))
            channelSelection(bs);
        break;
    default: LE_NOTE("Unknown LE event code 0x%x", unsigned(subevent)); break;
    }
}

// Handles commands that the controller refused. A refused create command is not followed by a
// connection complete event, so the pending attempt has to be ended from here; the other two
// commands are just logged.
void LE_HandleCommandFailure(uint16_t opcode, ZB_STATUS status, uint64_t) {
    switch (opcode) {
    case ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_OPCODE: LE_ConnectionFailed(status); break;
    case ZB_DHCI_CMD_ID_LE_READ_REMOTE_USED_FEATURES_OPCODE:
        if (status != ZB_OK) LE_LOG(status, "Failed to send remote used features: %!", unsigned(status));
        break;
    case ZB_DHCI_CMD_ID_LE_CONNECTION_UPDATE_OPCODE:
        if (status != ZB_OK) LE_LOG(status, "Failed to send connection update : %!", unsigned(status));
        break;
    default: LE_NOTE("Unknown LE event code 0x%x", unsigned(opcode)); break;
    }
}

// ---- Link set-up ----------------------------------------------------------------------------

const char* LE_ReadyStateName(int32_t state) {
    // Indexed by the numeric value of the ready state, so the names must follow the order of the
    // LE_READY_ constants, with LE_READY_IDLE last. A new state needs its name at the same
    // position, or the bound below lets a wrong entry through.
    static const char* const kNames[] = {"conn-complete", "wait-for-version", "wait-for-features", "wait-for-length",
                                         "wait-for-phy",  "send-msg",         "idle"};
    return state >= 0 && state <= LE_READY_IDLE ? kNames[state] : "unknown";
}

// Starts set-up once an attempt has ended. A master link begins with encryption, and its version
// request follows from LE_SecurityStateChanged; a slave link leaves encryption to the peer and
// asks for the version at the end of this function. The tables hear of the connection in between.
void GAP_ConnectionCompleteCallback(const uint8_t* typedAddr, ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (status != ZB_OK || connection == nullptr || l == nullptr) {
        // A cancelled attempt ends with this status, so it is expected and not logged. The tables
        // are still told.
        if (status != ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER)
            LE_LOG(status, "GAP_ConnectionCompleteCallback with error stats %! on lm 0x%x", unsigned(status),
                   unsigned(connection != nullptr ? connection->lmHandle : 0));
        for (uint16_t i = 0; i < g_connectionTables.count; ++i)
            if (g_connectionTables.tables[i]->connectionComplete != nullptr)
                g_connectionTables.tables[i]->connectionComplete(typedAddr, status == ZB_OK ? nullptr : connection, status);
        return;
    }
    const bool slave = connection->le.role == ZB_HCI_ROLE_SLAVE;
    // A slave link: the controller stopped the advertising set that
    // accepted it, and the device is no longer discoverable (limited and
    // general discoverable bits).
    if (slave) {
        // Clears the two discoverable bits and leaves the rest: 0x06 becomes 0x04.
        LE_GAP_SetADFlags(uint8_t(LE_GAP_GetState()->ADFlags & ~0x03));
        LE_AdvertisingStopped();
    } else if (LE_ForceConnectionDelayTicks() != 0) {
        const ZB_STATUS s = schedule(delayedKeys, connection);
        // Set while the timer is still running, so a security change arriving before delayedKeys
        // runs is already acted upon.
        if (s == ZB_OK) l->encryptionPending = 1;
        else LE_LOG(s, "Encryption start fails with status %!", unsigned(s));
    } else {
        // Without stored keys this runs straight through LE_SecurityStateChanged, so the version
        // request may already be out, and the ready state changed, before the tables below hear of
        // the connection.
        requestKeys(connection, l);
    }
    // Upper layers know a peer by its identity where the record has one; otherwise they get the
    // address it connected with.
    const uint8_t* reported = connection->le.hasIdentity ? connection->le.identityAddr : typedAddr;
    uint8_t address[ZB_HCI_TYPED_ADDR_LEN];
    // A copy of its own, so that later tables get the same address even if an earlier callback
    // causes the record to change.
    std::memcpy(address, reported, sizeof address);
    for (uint16_t i = 0; i < g_connectionTables.count; ++i)
        if (g_connectionTables.tables[i]->connectionComplete != nullptr) g_connectionTables.tables[i]->connectionComplete(address, connection, ZB_OK);
    // On a master link the version request belongs to the end of the encryption step, so a second
    // one must not be sent here.
    if (!slave) return;
    if (connection->le.readyState != LE_READY_CONNECTION_COMPLETE) ZB_SoftAssert();
    const ZB_STATUS s = LE_GAP_ReadRemoteVersionInformation(connection);
    if (s == ZB_OK) {
        // Entered once the request has been accepted; ReadRemoteVersionInformationCB expects to
        // find this state.
        connection->le.readyState = LE_READY_WAIT_FOR_VERSION;
    } else {
        LE_LOG(s, "LE_GAP_ReadRemoteVersionInformation failed %!", unsigned(s));
        LE_NotifyLinkReady(connection, s);
    }
}

ZB_STATUS LE_GAP_ReadRemoteVersionInformation(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        LE_LOG(ZB_DEVMGR_NO_SUCH_CONNECTION, "This handle is not a LE connection.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    // With a delay configured, ZB_OK means just that the timer was registered. The caller moves to
    // the version wait on that basis, and a later send error is dealt with in delayedVersion.
    if (LE_ForceConnectionDelayTicks() != 0) return schedule(delayedVersion, connection);
    return LE_SendReadRemoteVersion(connection);
}

void LE_SecurityStateChanged(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    // Only the change that set-up is waiting for counts. Once the flag is cleared below, later
    // security changes on the same link stop here.
    if (l == nullptr || !ZB_HCI_IsLeConnection(connection) || !l->encryptionPending) return;
    // These three statuses mean that the link itself is being lost. The function leaves without
    // clearing the flag or reporting readiness, and the disconnection event does the rest.
    if (status == ZB_HCIERR_CONNECTION_TERMINATED_DUE_TO_MIC_FAILURE ||
        status == ZB_HCIERR_CONNECTION_FAILED_TO_BE_ESTABLISHED || status == ZB_HCI_EXPECTED_EVENT_CONN_RELEASED) {
        LE_LOG(status, "Encryption failed due to %!, aborting connection notifications, waiting for disconnection event",
               unsigned(status));
        return;
    }
    // While pairing still runs, a successful change is not the final one, so the flag stays set
    // for the next. A link parked in LE_READY_SEND_MSG is reported ready meanwhile. One still in
    // the connection-complete state falls through, because its version request has yet to be made.
    if (status == ZB_OK && LE_SMP_IsPairingInProgress(connection) &&
        connection->le.readyState != LE_READY_CONNECTION_COMPLETE) {
        if (connection->le.readyState == LE_READY_SEND_MSG) LE_NotifyLinkReady(connection, ZB_OK);
        return;
    }
    l->encryptionPending = 0;
    // A failed encryption does not stop a master link: the version is requested either way, and
    // the failure is noted in encryptionErrorSeen until the version arrives.
    if (connection->le.role != ZB_HCI_ROLE_SLAVE) {
        const ZB_STATUS s = LE_GAP_ReadRemoteVersionInformation(connection);
        if (s == ZB_OK) {
            connection->le.readyState = LE_READY_WAIT_FOR_VERSION;
            l->encryptionErrorSeen = status != ZB_OK ? 1 : 0;
        } else {
            LE_LOG(s, "LE_GAP_ReadRemoteVersionInformation failed %!", unsigned(s));
            connection->le.readyState = LE_READY_SEND_MSG;
        }
    } else if (connection->le.readyState == LE_READY_SEND_MSG) {
        LE_NotifyLinkReady(connection, ZB_OK);
    }
}

void ReadRemoteVersionInformationCB(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t lmpVersion,
                                    uint16_t companyId, uint16_t subversion) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (l == nullptr) return;
    LE_NOTE("ReadRemoteVersionInformationCB LMPVersion=%d mfgName=%d LMPSubVersion=%d status %!, ready: %s, role %d",
            int(lmpVersion), int(companyId), int(subversion), unsigned(status),
            LE_ReadyStateName(connection->le.readyState), int(connection->le.role));
    // No ready notification and no change of state: the link is expected to go down, and
    // LE_NotifyDisconnection will tell the layers above.
    if (status != ZB_OK) {
        LE_LOG(status, "ReadRemoteVersionInformationCB %!, waiting for disconnection event", unsigned(status));
        return;
    }
    if (connection->le.readyState != LE_READY_WAIT_FOR_VERSION) ZB_SoftAssert();
    // An interim state for the decisions below, replaced by the feature wait if that request goes
    // out and by idle once the link is reported.
    connection->le.readyState = LE_READY_SEND_MSG;
    l->remoteCompanyIdCopy = companyId;
    l->encryptionErrorSeen = 0;
    // A peer reporting 6 is ready at once, without a feature exchange; one reporting 7 goes on to
    // the role check.
    if (lmpVersion < 7) return LE_NotifyLinkReady(connection, ZB_OK);
    // A master may request the features in any case, a slave only where the local controller
    // supports an exchange started from that side.
    if (connection->le.role != ZB_HCI_ROLE_SLAVE || LE_LocalSupportsSlaveFeatureExchange()) {
        const ZB_STATUS s = LE_ReadRemoteUsedFeatures(connection);
        if (s == ZB_OK) {
            connection->le.readyState = LE_READY_WAIT_FOR_FEATURES;
        } else if (ZB_HCI_PassOverMissing(s, ZB_MODULE_LE, "LE Read Remote Features")) {
            // The feature exchange only picks the faster PHY and longer
            // packets; the link is ready without it.
            LE_NotifyLinkReady(connection, ZB_OK);
        } else {
            LE_LOG(s, "ReadRemoteUsedFeatures failed %!", unsigned(s));
            LE_NotifyLinkReady(connection, s);
        }
        return;
    }
    LE_NotifyLinkReady(connection, ZB_OK);
}

void LE_RemoteFeaturesReceived(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* features) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (l == nullptr) return;
    if (connection->le.readyState != LE_READY_WAIT_FOR_FEATURES) ZB_SoftAssert();
    // A peer or controller without this procedure is no failure: the link becomes ready with the
    // PHY and lengths it has. The feature bytes are not looked at before the status has passed
    // both checks.
    if (status == ZB_HCIERR_UNSUPPORTED_REMOTE_FEATURE ||
        ZB_HCI_PassOverMissing(status, ZB_MODULE_LE, "LE Read Remote Features"))
        return LE_NotifyLinkReady(connection, ZB_OK);
    if (status != ZB_OK) return LE_NotifyLinkReady(connection, status);
    const bool remote2M = LE_RemoteSupports2M(features);
    const bool remoteDle = LE_RemoteSupportsDataLength(features);
    // 2M needs the peer, the local controller and the absence of a 1M-only setting; the data
    // length step needs just the two controllers.
    const bool both2M = remote2M && LE_LocalSupports2M() && !ZB_HCI_IsLe1MPhyOnly();
    const bool bothDle = remoteDle && LE_LocalSupportsDataLength();
    LE_NOTE("Remote Features: %@ , handle %x, ready: %s, EDL [remote %d, local %d], 2M [remote %d, local %d], "
            "ChanSel2 [remote %d, local %d]",
            features, 8u, unsigned(connection->lmHandle), LE_ReadyStateName(connection->le.readyState),
            int(remoteDle), int(LE_LocalSupportsDataLength()), int(remote2M), int(LE_LocalSupports2M()),
            int(LE_RemoteSupportsChannelSelection2(features)), int(LE_LocalSupportsChannelSelection2()));
    if (!both2M && !bothDle) return LE_NotifyLinkReady(connection, ZB_OK);
    // The steps may have finished before the features arrived. This line covers a completed length
    // probe with no PHY step to do, the next one a settled PHY with no length step to do.
    if (bothDle && !both2M && l->probeState == LE_PROBE_COMPLETE) return LE_NotifyLinkReady(connection, ZB_OK);
    if (both2M && !bothDle && l->phyReady) return LE_NotifyLinkReady(connection, ZB_OK);
    // With both steps open, the link first waits for the PHY, and phyUpdateComplete then calls
    // LE_AdvanceLinkReady again for the length alone. With the PHY already settled, this call goes
    // directly to the length.
    LE_AdvanceLinkReady(connection, bothDle, both2M);
}

void LE_AdvanceLinkReady(ZB_HCI_CONNECTION* connection, bool lengthStep, bool phyStep) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (l == nullptr) return;
    // The PHY comes first because the best length depends on airtime, which the PHY sets. This
    // function sends no request itself; it selects the state whose event will continue set-up. A
    // call with just phyStep on a link whose PHY is settled changes nothing, so callers handle
    // that case themselves.
    if (phyStep && !l->phyReady) {
        connection->le.readyState = LE_READY_WAIT_FOR_PHY;
    } else if (lengthStep) {
        if (l->probeState == LE_PROBE_COMPLETE) LE_NotifyLinkReady(connection, ZB_OK);
        else connection->le.readyState = LE_READY_WAIT_FOR_LENGTH;
    }
}

void LE_NotifyLinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    if (connection == nullptr) return;
    if (status == ZB_OK) {
        // Idle before the calls, so that a callback which looks at the link finds set-up finished.
        connection->le.readyState = LE_READY_IDLE;
        for (uint16_t i = 0; i < g_connectionTables.count; ++i)
            if (g_connectionTables.tables[i]->linkReady != nullptr) g_connectionTables.tables[i]->linkReady(connection, ZB_OK);
    } else if (status != ZB_HCIERR_OTHER_END_USER_DISCONNECT && connection->le.state != ZB_HCI_CONN_DISCONNECTED) {
        LE_LOG(status, "GAP LinkReadyCB error with status %! during %s, not-disconnecting", unsigned(status),
               ZB_HCI_ConnectionStateName(connection->le.state));
    }
    connection->le.readyState = LE_READY_IDLE;
}

// The tables hear of the link first; after that the one-shot callback fires if no LE link is left.
void LE_NotifyDisconnection(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    for (uint16_t i = 0; i < g_connectionTables.count; ++i)
        if (g_connectionTables.tables[i]->disconnected != nullptr) g_connectionTables.tables[i]->disconnected(connection, reason);
    if (g_allDisconnected == nullptr) return;
    ZB_HCI_CONNECTION* c = nullptr;
    // The link being reported must already be marked disconnected, otherwise it would count as
    // live here and hold the callback back.
    while (ZB_HCI_NextLeConnection(&c))
        if (c->le.state != ZB_HCI_CONN_DISCONNECTED) return;
    void (*callback)(void) = g_allDisconnected;
    // Cleared before the call, so that a callback registering a successor does not have it wiped
    // on return.
    g_allDisconnected = nullptr;
    callback();
}

void LE_NotifyConnectionAttemptEnded(ZB_STATUS status) {
    for (uint16_t i = 0; i < g_connectionTables.count; ++i)
        if (g_connectionTables.tables[i]->connectionAttemptEnded != nullptr) g_connectionTables.tables[i]->connectionAttemptEnded(status);
}

void LE_NotifyConnectionUpdate(ZB_HCI_CONNECTION* connection, uint16_t interval, uint16_t latency, uint16_t timeout,
                               uint16_t ceLength) {
    for (uint16_t i = 0; i < g_connectionTables.count; ++i)
        if (g_connectionTables.tables[i]->connectionUpdated != nullptr)
            g_connectionTables.tables[i]->connectionUpdated(connection, interval, latency, timeout, ceLength);
}

// ---- Queries --------------------------------------------------------------------------------

ZB_STATUS LE_GetConnectionInterval(const ZB_HCI_CONNECTION* connection, uint16_t* interval) {
    // The checks run before the output is written, so on an error the caller's variable keeps its
    // old value.
    if (interval == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (!ZB_HCI_IsLeConnection(connection)) return LE_GAP_GETCONNINT_INVALIDHANDLE;
    *interval = connection->le.interval;
    return ZB_OK;
}

// The meaning of typedAddr depends on identity. When identity is given, typedAddr gets the address
// used on the link and identity the resolved one, or zeros if there is none. When it is null,
// typedAddr itself gets the identity address if known, else the link's address.
ZB_STATUS LE_GetConnectionAddress(const ZB_HCI_CONNECTION* connection, uint8_t* typedAddr, uint8_t* identity) {
    if (typedAddr == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (!ZB_HCI_IsLeConnection(connection)) return LE_GAP_GETADDR_INVALIDHANDLE;
    const ZB_HCI_LE_VIEW& le = connection->le;
    if (identity != nullptr) {
        std::memcpy(typedAddr, le.addr, ZB_HCI_TYPED_ADDR_LEN);
        if (le.hasIdentity) std::memcpy(identity, le.identityAddr, ZB_HCI_TYPED_ADDR_LEN);
        else std::memset(identity, 0, ZB_HCI_TYPED_ADDR_LEN);
    } else {
        std::memcpy(typedAddr, le.hasIdentity ? le.identityAddr : le.addr, ZB_HCI_TYPED_ADDR_LEN);
    }
    return ZB_OK;
}

namespace {
// Guards the getters below, which have no status to return: before initialisation, or for a record
// that is not an LE link, the record is not read.
bool liveLe(const ZB_HCI_CONNECTION* c) { return ZB_InitFlags_IsSet(ZB_MODULE_LE) && ZB_HCI_IsLeConnection(c); }
} // namespace

// False also stands for "not an LE link", so it does not prove that the local side is master.
bool LE_ConnectionIsSlave(const ZB_HCI_CONNECTION* c) { return liveLe(c) && c->le.role == ZB_HCI_ROLE_SLAVE; }
// In this and the next two getters 0 is also the answer for a link that is not there. For latency
// 0 is an ordinary value as well, so it cannot tell the two cases apart.
uint16_t LE_GetInterval(const ZB_HCI_CONNECTION* c) { return liveLe(c) ? c->le.interval : 0; }
uint16_t LE_GetLatency(const ZB_HCI_CONNECTION* c) { return liveLe(c) ? c->le.latency : 0; }
uint16_t LE_GetSupervisionTimeout(const ZB_HCI_CONNECTION* c) { return liveLe(c) ? c->le.supervisionTimeout : 0; }
