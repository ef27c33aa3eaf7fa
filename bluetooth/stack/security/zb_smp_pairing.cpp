// LE pairing control and the feature exchange: one pairing record per LE
// link, the PDU dispatch of the SMP channel, sending with the protocol's
// 30-second time-out, Security Request, Pairing Request and Response with
// their checks, the choice of method, Pairing Failed, and the end of a
// pairing with its report. The channel belongs to the layer above
// (LE_SMP_CHANNEL_OPS).
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/zb_smp_pairing_internal.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr size_t kMaxPairings = 16;
// 30 s in dispatcher ticks of 100 ms.
constexpr uint16_t kSmpTimeout = 300;

ZB_SMP_PAIRING g_pairings[kMaxPairings];
const LE_SMP_CHANNEL_OPS* g_ops = nullptr;

LE_SMP_SECURITY_REQUEST_CB g_securityRequestCb = nullptr;
LE_SMP_PAIRING_REQUEST_CB g_pairingRequestCb = nullptr;
LE_SMP_DISPLAY_CB g_displayCb = nullptr;
void* g_pairingContext = nullptr;

uint8_t g_scEnabled = 1;
uint8_t g_scOnly = 0;
uint8_t g_keyDistribution = 255;
uint8_t g_crossTransport = 0;

#define SMP_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, (status), __VA_ARGS__)
#define SMP_TEXT(...) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, __VA_ARGS__)

ZB_SMP_PAIRING* allocPairing(ZB_HCI_CONNECTION* connection) {
    for (ZB_SMP_PAIRING& p : g_pairings) {
        if (p.connection != nullptr) continue;
        std::memset(&p, 0, sizeof p);
        p.connection = connection;
        p.stackId = connection->stackId;
        p.keySize = SMP_KEY_SIZE_MAX;
        return &p;
    }
    return nullptr;
}

ZB_HCI_CONNECTION* connectionFromHandleArg(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != int16_t(sizeof(uint16_t))) return nullptr;
    uint16_t handle;
    std::memcpy(&handle, arg->data, sizeof handle);
    return ZB_HCI_ConnectionFromHandle(handle);
}

ZB_STATUS deferForLink(ZB_DispatchFunc function, const ZB_HCI_CONNECTION* connection, uint16_t ticks,
                       ZB_DispatchHandle* handle) {
    const uint16_t h = connection->lmHandle;
    const ZB_DispatchArg arg = {int16_t(sizeof h), const_cast<uint16_t*>(&h)};
    ZB_DispatchHandle ignored = 0;
    return ZB_Dispatch_RegisterTimedFunc(function, &arg, ticks, handle != nullptr ? handle : &ignored);
}

void cancelTimer(ZB_SMP_PAIRING* p) {
    if (p->timer == 0) return;
    (void)ZB_Dispatch_CancelFunc(p->timer);
    p->timer = 0;
}

void smpTimedOut(ZB_DispatchArg* arg) {
    ZB_HCI_CONNECTION* connection = connectionFromHandleArg(arg);
    uint16_t handle = 0;
    if (arg != nullptr && arg->size == int16_t(sizeof handle)) std::memcpy(&handle, arg->data, sizeof handle);
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_LE_SECURITY_TIMEOUT, "LE SMP timeout for handle 0x%x.", unsigned(handle));
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_TEXT("Handle is not valid anymore, probably disconnected. Ignoring.");
        return;
    }
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) {
        SMP_LOG(ZB_LE_SECURITY_TIMEOUT, "No pairing entry for handle 0x%x", unsigned(handle));
        return;
    }
    p->timer = 0;
    SMP_EndPairing(p, p->userAnswered ? ZB_LE_SECURITY_TIMEOUT : ZB_LE_SECURITY_TIMEOUT_USER_RSP, true);
}

// The upper layer's callbacks run later on the stack thread, when the link
// still has its record.
ZB_SMP_PAIRING* deferredPairing(ZB_DispatchArg* arg) {
    ZB_HCI_CONNECTION* connection = connectionFromHandleArg(arg);
    if (connection == nullptr) {
        SMP_TEXT("Handle is not valid anymore.");
        return nullptr;
    }
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_TEXT("This handle is not a LE connection.");
        return nullptr;
    }
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) SMP_TEXT("There is no pairing data for connection");
    return p;
}

void securityRequestNow(ZB_DispatchArg* arg) {
    ZB_SMP_PAIRING* p = deferredPairing(arg);
    if (p == nullptr || g_securityRequestCb == nullptr) return;
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    std::memcpy(peer, SMP_PeerAddressFor(p->connection), sizeof peer);
    g_securityRequestCb(peer, (p->peerAuthReq & SMP_AUTH_MITM) ? 1 : 0, g_pairingContext);
}

void pairingRequestNow(ZB_DispatchArg* arg) {
    ZB_SMP_PAIRING* p = deferredPairing(arg);
    if (p == nullptr || g_pairingRequestCb == nullptr) return;
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    std::memcpy(peer, p->connection->le.addr, sizeof peer);
    g_pairingRequestCb(peer, g_pairingContext);
}

void displayNow(ZB_DispatchArg* arg) {
    ZB_SMP_PAIRING* p = deferredPairing(arg);
    if (p == nullptr) return;
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    std::memcpy(peer, SMP_PeerAddressFor(p->connection), sizeof peer);
    if (g_displayCb == nullptr) {
        (void)LE_SMP_CancelPairing(peer);
        return;
    }
    const uint32_t value = p->displayValue;
    g_displayCb(peer, p->displayKind, &value, g_pairingContext);
}

ZB_STATUS scheduleSecurityRequest(const ZB_HCI_CONNECTION* connection) {
    const ZB_STATUS s = deferForLink(securityRequestNow, connection, 0, nullptr);
    if (s != ZB_OK) SMP_LOG(s, "Could not dispatch SecurityRequest CB with status %!.", unsigned(s));
    return s;
}

// The local features for a Pairing Request or Response.
uint8_t localOobFlag(const ZB_HCI_CONNECTION* connection) {
    return LE_SMP_IsOobEnabled(connection->le.addr, connection->le.hasIdentity ? connection->le.identityAddr : nullptr)
               ? 1
               : 0;
}

ZB_HCI_CONNECTION* leConnectionFor(const uint8_t* peer, ZB_STATUS* status) {
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peer);
    *status = connection == nullptr ? ZB_STATUS_NOT_CONNECTED : ZB_OK;
    return connection;
}

// The connection of an upper-layer answer: 101 without address, 4820 when
// it has no LE link or no record.
ZB_SMP_PAIRING* replyPairing(const uint8_t* peer, ZB_STATUS* status) {
    if (peer == nullptr) {
        SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid address");
        *status = ZB_STATUS_INVALID_PARAMETERS;
        return nullptr;
    }
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peer);
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_HANDLE, "This handle is not a LE connection.");
        *status = ZB_LE_SECURITY_INVALID_HANDLE;
        return nullptr;
    }
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_HANDLE, "There is no security request for this connection. Ignoring reply.");
        *status = ZB_LE_SECURITY_INVALID_HANDLE;
    }
    return p;
}

// ---- Receiving ------------------------------------------------------------------------

// A PDU only the master (or only the slave) receives; false after Pairing
// Failed 8.
bool roleIs(ZB_HCI_CONNECTION* connection, bool master) {
    if (SMP_IsMaster(connection) == master) return true;
    SMP_TEXT(master ? "This command should only be received if we are master."
                    : "This command should only be received if we are slave.");
    (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
    return false;
}

void receiveSecurityRequest(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    if (!LE_SMP_RootKeysSet()) {
        SMP_TEXT("Root keys are not set, can't pair.");
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (SMP_FindPairing(connection) != nullptr) {
        SMP_TEXT("There is already a pairing request for this connection. Ignoring request.");
        return;
    }
    if (!SMP_LengthIs(connection, length, 1, "Invalid Security Request size %d")) return;
    // Only a master answers a Security Request.
    if (!roleIs(connection, true)) return;
    if (connection->le.encryptionState == ZB_HCI_LE_ENC_PEND) {
        SMP_TEXT("There is already an encryption in progress on this link, ignoring this request");
        return;
    }
    ZB_SMP_PAIRING* p = allocPairing(connection);
    if (p == nullptr) {
        SMP_LOG(ZB_STATUS_NO_RESOURCES, "Could not allocate a pairing record for handle 0x%x",
                unsigned(connection->lmHandle));
        return;
    }
    p->peerAuthReq = data[0];
    p->state = SMP_STATE_SEC_REQ;
    if (g_ops != nullptr && g_ops->linkReady != nullptr && !g_ops->linkReady(connection)) {
        ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_LESMP,
                    "Got Security request before link is ready for handle %p, lets handle this when the link is "
                    "actually ready. Link state is %d",
                    static_cast<void*>(connection), int(connection->le.readyState));
        return;
    }
    (void)scheduleSecurityRequest(connection);
}

// The checks shared by Pairing Request and Pairing Response; false when
// the pairing failed.
bool checkFeatures(ZB_HCI_CONNECTION* connection, const uint8_t* d) {
    const uint8_t io = d[0], oob = d[1], auth = d[2], maxKey = d[3], init = d[4], resp = d[5];
    if (io > LE_SMP_IO_KEYBOARD_DISPLAY) {
        SMP_LOG(ZB_LE_SECURITY_AUTH_REQUIREMENT, "Invalid remote IOCaps %d.", int(io));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_AUTH_REQUIREMENTS);
        return false;
    }
    if (oob > 1) {
        SMP_LOG(ZB_LE_SECURITY_UNSPECIFIED_REASON, "Invalid OOB flags %d.", int(oob));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return false;
    }
    if (auth & SMP_AUTH_RESERVED) SMP_LOG(ZB_OK, "Invalid authentication requirements 0x%x.", unsigned(auth));
    if (maxKey < SMP_KEY_SIZE_MIN) {
        SMP_LOG(ZB_LE_SECURITY_ENCYPRTION_KEY_SIZE, "Invalid maximum encryption size %d", int(maxKey));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_ENCRYPTION_KEY_SIZE);
        return false;
    }
    if (init > 15 || resp > 15) {
        SMP_LOG(ZB_LE_SECURITY_UNSPECIFIED_REASON, "Invalid key distribution parameters initiator:0x%x, responder:0x%x",
                unsigned(init), unsigned(resp));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return false;
    }
    if (g_scOnly && !(auth & SMP_AUTH_SC)) {
        (void)SMP_SendPairingFailed(connection, SMP_REASON_AUTH_REQUIREMENTS);
        return false;
    }
    return true;
}

void storePeerFeatures(ZB_SMP_PAIRING* p, const uint8_t* d) {
    p->peerIo = d[0];
    p->peerOob = d[1];
    p->peerAuthReq = d[2];
    p->keySize = d[3] > SMP_KEY_SIZE_MAX ? SMP_KEY_SIZE_MAX : d[3];
    p->peerInitKeys = d[4];
    p->peerRespKeys = d[5];
}

void receivePairingRequest(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    if (!SMP_LengthIs(connection, length, 6, "Invalid Pairing Request size %d.")) return;
    if (!roleIs(connection, false)) return;
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    // A request answers our Security Request, or pairs an encrypted link
    // again; any other pairing under way refuses it.
    if (p != nullptr && p->state != SMP_STATE_SEC_REQ && p->state != SMP_STATE_IDLE &&
        connection->le.encryptionState != ZB_HCI_LE_ENC_ON) {
        SMP_LOG(ZB_LE_SECURITY_IN_PROGRESS,
                "Received pairing request from master, but we had already a previous non-encrypted entry in state %s.",
                SMP_StateName(p->state));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (p == nullptr) p = allocPairing(connection);
    if (p == nullptr) {
        SMP_TEXT("Could not allocate new device...");
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (!checkFeatures(connection, data)) return;
    storePeerFeatures(p, data);
    uint8_t offered = 0, accepted = 0;
    SMP_Distributions(p->peerAuthReq, &offered, &accepted);
    p->keysToReceive = accepted & p->peerInitKeys;
    p->keysToSend = offered & p->peerRespKeys;
    p->keysReceived = p->keysSent = 0;
    p->state = SMP_STATE_PAIRING_REQ;
    p->pairingRequest[0] = SMP_PAIRING_REQUEST;
    std::memcpy(p->pairingRequest + 1, data, 6);
    if (g_pairingRequestCb == nullptr) return; // stays unanswered
    const ZB_STATUS s = deferForLink(pairingRequestNow, connection, 0, nullptr);
    if (s != ZB_OK) SMP_LOG(s, "Could not dispatch pairing request with status %!.", unsigned(s));
}

void receivePairingResponse(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    if (!SMP_LengthIs(connection, length, 6, "Invalid Pairing Response size %d.")) return;
    if (!roleIs(connection, true)) return;
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) {
        SMP_LOG(ZB_LE_SECURITY_UNSPECIFIED_REASON, "Pairing response with no pairing request for handle %d.",
                int(connection->lmHandle));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (p->state != SMP_STATE_PAIRING_REQ) {
        SMP_LOG(ZB_LE_SECURITY_UNSPECIFIED_REASON, "Pairing response was received without a pairing request for handle %d.",
                int(connection->lmHandle));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (!checkFeatures(connection, data)) return;
    storePeerFeatures(p, data);
    p->keysToSend = data[4] & (SMP_KEY_ENC | SMP_KEY_ID);
    p->keysToReceive = data[5] & (SMP_KEY_ENC | SMP_KEY_ID);
    p->keysReceived = p->keysSent = 0;
    p->state = SMP_STATE_PAIRING_RESP;
    p->pairingResponse[0] = SMP_PAIRING_RESPONSE;
    std::memcpy(p->pairingResponse + 1, data, 6);
    if (SMP_SetUpMethod(p, true) != ZB_OK) (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
}

void receivePairingFailed(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) {
        SMP_TEXT("Could not find associated pairing data.");
        return;
    }
    uint8_t reason = SMP_REASON_UNSPECIFIED;
    if (length != 1) SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid Pairing Failed size %d", int(length));
    else reason = data[0];
    SMP_LOG(SMP_ReasonStatus(reason), "Peer sent Pairing Failed with reason=%d", int(reason));
    SMP_EndPairing(p, SMP_ReasonStatus(reason), true);
}

} // namespace

// ---- Shared within the module -----------------------------------------------------------

bool SMP_LengthIs(ZB_HCI_CONNECTION* connection, uint16_t length, uint16_t expected, const char* message) {
    if (length == expected) return true;
    SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, message, int(length));
    (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
    return false;
}

ZB_SMP_PAIRING* SMP_FindPairing(const ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return nullptr;
    for (ZB_SMP_PAIRING& p : g_pairings) {
        if (p.connection != connection) continue;
        if (p.stackId == connection->stackId) return &p;
        cancelTimer(&p);
        SMP_Wipe(&p, sizeof p); // a record of a link that is gone
    }
    return nullptr;
}

bool SMP_IsMaster(const ZB_HCI_CONNECTION* connection) { return connection->le.role != ZB_HCI_ROLE_SLAVE; }

uint8_t SMP_BondableAuth(void) {
    return g_ops != nullptr && g_ops->bondable != nullptr && g_ops->bondable() ? SMP_AUTH_BONDING : 0;
}
bool SMP_HasDisplayCallback(void) { return g_displayCb != nullptr; }

const uint8_t* SMP_PeerAddressFor(const ZB_HCI_CONNECTION* connection) {
    return connection->le.hasIdentity ? connection->le.identityAddr : connection->le.addr;
}

void SMP_LinkAddresses(ZB_HCI_CONNECTION* connection, uint8_t* initiator, uint8_t* responder) {
    uint8_t local[ZB_HCI_TYPED_ADDR_LEN] = {};
    if (g_ops != nullptr && g_ops->localAddress != nullptr) g_ops->localAddress(connection, local);
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    std::memcpy(peer, connection->le.addr, sizeof peer);
    local[0] &= 1;
    peer[0] &= 1;
    const bool master = SMP_IsMaster(connection);
    std::memcpy(initiator, master ? local : peer, ZB_HCI_TYPED_ADDR_LEN);
    std::memcpy(responder, master ? peer : local, ZB_HCI_TYPED_ADDR_LEN);
}

void SMP_IdentityAddress(uint8_t* typedAddr) {
    std::memset(typedAddr, 0, ZB_HCI_TYPED_ADDR_LEN);
    if (g_ops != nullptr && g_ops->identityAddress != nullptr) g_ops->identityAddress(typedAddr);
}

bool SMP_CompanionVersionKnown(const ZB_HCI_CONNECTION* connection) {
    uint8_t peer = 0, local = 0;
    return g_ops != nullptr && g_ops->companionVersions != nullptr &&
           g_ops->companionVersions(SMP_PeerAddressFor(connection), &peer, &local);
}

ZB_STATUS SMP_ReasonStatus(uint8_t reason) {
    switch (reason) {
    case 1: return ZB_LE_SECURITY_PASSKEY_ENTRY_FAILED;
    case 2: return ZB_LE_SECURITY_OOB_NOT_AVAILABLE;
    case 3: return ZB_LE_SECURITY_AUTH_REQUIREMENT;
    case 4: return ZB_LE_SECURITY_CONFIRM_VALUE_FAILED;
    case 5: return ZB_LE_SECURITY_PAIRING_NOT_SUPPORTED;
    case 6: return ZB_LE_SECURITY_ENCYPRTION_KEY_SIZE;
    case 7: return ZB_LE_SECURITY_COMMAND_NOT_SUPPORTED;
    case 8: return ZB_LE_SECURITY_UNSPECIFIED_REASON;
    case 9: return ZB_LE_SECURITY_REPEATED_ATTEMPS;
    case 10: return ZB_LE_SECURITY_INVALID_PARAMETERS;
    case 11: return ZB_LE_SECURITY_DHKEY_CHECK_FAILED;
    case 12: return ZB_LE_SECURITY_NUM_COMPARISON_FAILED;
    case SMP_REASON_ALREADY_PAIRED: return ZB_LE_SECURITY_ALREADY_PAIRED;
    default: return ZB_LE_SECURITY_ERROR_FAIL;
    }
}

ZB_STATUS SMP_Send(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    if (g_ops == nullptr || g_ops->send == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    const ZB_STATUS s = g_ops->send(connection, pdu, length);
    if (s != ZB_OK) {
        ZB_SoftAssert();
        SMP_LOG(s, "Could not write to the SMP channel for handle 0x%x with status %!", unsigned(connection->lmHandle),
                unsigned(s));
        return s;
    }
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) return ZB_OK;
    cancelTimer(p);
    if (pdu[0] == SMP_PAIRING_FAILED || pdu[0] == SMP_SECURITY_REQUEST) return ZB_OK;
    const ZB_STATUS t = deferForLink(smpTimedOut, connection, kSmpTimeout, &p->timer);
    if (t != ZB_OK) {
        p->timer = 0;
        SMP_LOG(t, "Could not register timeout for SMP Tx wth status %!.", unsigned(t));
    }
    return ZB_OK;
}

ZB_STATUS SMP_SendPairingFailed(ZB_HCI_CONNECTION* connection, uint8_t reason) {
    const uint8_t pdu[2] = {SMP_PAIRING_FAILED, reason == SMP_REASON_ALREADY_PAIRED ? SMP_REASON_UNSPECIFIED : reason};
    const ZB_STATUS s = SMP_Send(connection, pdu, sizeof pdu);
    if (ZB_SMP_PAIRING* p = SMP_FindPairing(connection)) SMP_EndPairing(p, SMP_ReasonStatus(reason), true);
    return s;
}

void SMP_EndPairing(ZB_SMP_PAIRING* pairing, ZB_STATUS status, bool report) {
    if (pairing->connection == nullptr) return; // ended already
    cancelTimer(pairing);
    if (status == ZB_OK && pairing->compromised) {
        SMP_TEXT("Pairing completed with a compromised device");
        status = LE_SECURITY_ERROR_COMPROMISED_DEVICE;
    }
    ZB_HCI_CONNECTION* connection = pairing->connection;
    SMP_Wipe(pairing, sizeof *pairing);
    LE_SMP_SetLinkBonded(connection, status == ZB_OK || status == LE_SECURITY_ERROR_COMPROMISED_DEVICE);
    if (report && g_ops != nullptr && g_ops->pairingComplete != nullptr) g_ops->pairingComplete(connection, status);
}

void SMP_Distributions(uint8_t authReq, uint8_t* offered, uint8_t* accepted) {
    uint8_t o = g_keyDistribution == 255 ? (SMP_KEY_ENC | SMP_KEY_ID) : g_keyDistribution;
    uint8_t a = SMP_KEY_ENC | SMP_KEY_ID;
    if ((authReq & SMP_AUTH_SC) && g_crossTransport) {
        o |= SMP_KEY_LINK;
        a |= SMP_KEY_LINK;
    } else {
        o &= uint8_t(~SMP_KEY_LINK);
        a &= uint8_t(~SMP_KEY_LINK);
    }
    *offered = o;
    *accepted = a;
}

void SMP_GateCt2(const ZB_HCI_CONNECTION* connection, uint8_t* authReq, bool unknownAllows) {
    uint8_t peer = 0, local = 0;
    if (g_ops != nullptr && g_ops->companionVersions != nullptr &&
        g_ops->companionVersions(SMP_PeerAddressFor(connection), &peer, &local)) {
        if (peer == local) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LESMP, "Sending CT2=1");
            *authReq |= SMP_AUTH_CT2;
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LESMP, "Peer has CL version %d, we have CL version %d, CT2=0",
                        int(peer), int(local));
        }
        return;
    }
    if (unknownAllows) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LESMP, "Sending CT2=1");
        *authReq |= SMP_AUTH_CT2;
    }
}

ZB_STATUS SMP_ScheduleDisplay(ZB_SMP_PAIRING* pairing) {
    const ZB_STATUS s = deferForLink(displayNow, pairing->connection, 0, nullptr);
    if (s != ZB_OK) SMP_LOG(s, "Could not dispatch dispatchPairingDisplay CB with status %!.", unsigned(s));
    return s;
}

ZB_STATUS SMP_SendPairingRequest(ZB_HCI_CONNECTION* connection, uint8_t authReq) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_TEXT("This command is only available to LE devices.");
        return ZB_LE_SECURITY_INVALID_HANDLE;
    }
    if (!SMP_IsMaster(connection)) {
        SMP_TEXT("You cannot send this command when slave.");
        return ZB_LE_SECURITY_ERROR_NOT_MASTER;
    }
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) p = allocPairing(connection);
    if (p == nullptr) {
        SMP_LOG(ZB_STATUS_NO_RESOURCES, "Could not allocate a pairing record for handle 0x%x",
                unsigned(connection->lmHandle));
        return ZB_STATUS_NO_RESOURCES;
    }
    if (p->state > SMP_STATE_SEC_REQ) {
        SMP_LOG(ZB_LE_SECURITY_IN_PROGRESS, "Cannot ask for pairing, device is already in state %s.",
                SMP_StateName(p->state));
        return ZB_LE_SECURITY_IN_PROGRESS;
    }
    p->localAuthReq = authReq;
    p->localOob = localOobFlag(connection);
    uint8_t offered = 0, accepted = 0;
    SMP_Distributions(authReq, &offered, &accepted);
    const uint8_t pdu[7] = {SMP_PAIRING_REQUEST, LE_SMP_GetIoCapability(), p->localOob, authReq, SMP_KEY_SIZE_MAX,
                            offered, accepted};
    const ZB_STATUS s = SMP_Send(connection, pdu, sizeof pdu);
    if (s != ZB_OK) {
        SMP_EndPairing(p, s, true);
        return s;
    }
    p->state = SMP_STATE_PAIRING_REQ;
    std::memcpy(p->pairingRequest, pdu, sizeof pdu);
    return ZB_OK;
}

// ---- Registration -------------------------------------------------------------------------

void SMP_SetPairingOps(const LE_SMP_CHANNEL_OPS* ops) { g_ops = ops; }

const char* SMP_StateName(uint8_t state) {
    switch (state) {
    case SMP_STATE_IDLE: return "SMP_STATE_IDLE";
    case SMP_STATE_SEC_REQ: return "SMP_STATE_SEC_REQ";
    case SMP_STATE_PAIRING_REQ: return "SMP_STATE_PAIRING_REQ";
    case SMP_STATE_PAIRING_RESP: return "SMP_STATE_PAIRING_RESP";
    case SMP_STATE_PAIRING_MPUBLICK: return "SMP_STATE_PAIRING_MPUBLICK";
    case SMP_STATE_PAIRING_SPUBLICK: return "SMP_STATE_PAIRING_SPUBLICK";
    case SMP_STATE_PAIRING_MCONFIRM: return "SMP_STATE_PAIRING_MCONFIRM";
    case SMP_STATE_PAIRING_SCONFIRM: return "SMP_STATE_PAIRING_SCONFIRM";
    case SMP_STATE_PAIRING_MRAND: return "SMP_STATE_PAIRING_MRAND";
    case SMP_STATE_PAIRING_SRAND: return "SMP_STATE_PAIRING_SRAND";
    case SMP_STATE_PAIRING_MDHKEY: return "SMP_STATE_PAIRING_MDHKEY";
    case SMP_STATE_PAIRING_SDHKEY: return "SMP_STATE_PAIRING_SDHKEY";
    case SMP_STATE_STK_CALC: return "SMP_STATE_STK_CALC";
    case SMP_STATE_KEY_READY: return "SMP_STATE_KEY_READY";
    case SMP_STATE_ENCRYPTED: return "SMP_STATE_ENCRYPTED";
    case SMP_STATE_KEYDIST_MASTER: return "SMP_STATE_KEYDIST_MASTER";
    case SMP_STATE_KEYDIST_MASTER_DONE: return "SMP_STATE_KEYDIST_MASTER_DONE";
    case SMP_STATE_KEYDIST_SLAVE: return "SMP_STATE_KEYDIST_SLAVE";
    case SMP_STATE_KEYDIST_SLAVE_DONE: return "SMP_STATE_KEYDIST_SLAVE_DONE";
    case SMP_STATE_GENERATED: return "SMP_STATE_GENERATED";
    default: return "UNKNOWN";
    }
}

bool LE_SMP_LeSupported(void) {
    if (g_ops != nullptr && g_ops->leSupported != nullptr) return g_ops->leSupported();
    // Until HCI has read the controller (its version is 0 until then)
    // nothing says it lacks LE.
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return !ZB_HCI_IsInitialized() || info == nullptr || info->lmpVersion == 0 || info->leSupported != 0;
}

ZB_STATUS LE_SMP_RegisterPairingCallbacks(LE_SMP_SECURITY_REQUEST_CB securityRequest,
                                          LE_SMP_PAIRING_REQUEST_CB pairingRequest, LE_SMP_DISPLAY_CB display,
                                          void* context) {
    if (!LE_SMP_LeSupported()) return ZB_STATUS_LE_NOT_SUPPORTED;
    if (g_securityRequestCb != nullptr || g_pairingRequestCb != nullptr || g_displayCb != nullptr) {
        SMP_LOG(ZB_STATUS_ALREADY_REGISTERED, "Someone is already listening for LE pairing events.");
        return ZB_STATUS_ALREADY_REGISTERED;
    }
    g_securityRequestCb = securityRequest;
    g_pairingRequestCb = pairingRequest;
    g_displayCb = display;
    g_pairingContext = context;
    return ZB_OK;
}

ZB_STATUS LE_SMP_UnregisterPairingCallbacks(LE_SMP_SECURITY_REQUEST_CB securityRequest,
                                            LE_SMP_PAIRING_REQUEST_CB pairingRequest, LE_SMP_DISPLAY_CB display) {
    if (!LE_SMP_LeSupported()) return ZB_OK;
    if (securityRequest != g_securityRequestCb || pairingRequest != g_pairingRequestCb || display != g_displayCb) {
        SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, "You need to unregister the correct callbacks");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    g_securityRequestCb = nullptr;
    g_pairingRequestCb = nullptr;
    g_displayCb = nullptr;
    g_pairingContext = nullptr;
    return ZB_OK;
}

void LE_SMP_SetSecureConnections(uint8_t enabled, uint8_t only) {
    g_scEnabled = enabled;
    g_scOnly = only;
}

void LE_SMP_SetKeyDistribution(uint8_t keys) { g_keyDistribution = keys; }
void LE_SMP_SetCrossTransportDerivation(uint8_t on) { g_crossTransport = on; }

void LE_SMP_DropPairings(void) {
    for (ZB_SMP_PAIRING& p : g_pairings) {
        cancelTimer(&p);
        SMP_Wipe(&p, sizeof p);
    }
}

void LE_SMP_ResetPairing(void) {
    LE_SMP_DropPairings();
    g_securityRequestCb = nullptr;
    g_pairingRequestCb = nullptr;
    g_displayCb = nullptr;
    g_pairingContext = nullptr;
    g_scEnabled = 1;
    g_scOnly = 0;
    g_keyDistribution = 255;
    g_crossTransport = 0;
}

// ---- Starting and answering --------------------------------------------------------------

ZB_STATUS ZB_SMP_StartPairing(ZB_HCI_CONNECTION* connection, uint8_t mitm) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_LESMP, "StartPairing was called");
    if (!LE_SMP_RootKeysSet()) {
        SMP_TEXT("Root keys are not set, can't pair.");
        ZB_SoftAssert();
        return ZB_LE_SECURITY_ERROR_NO_ROOT_KEYS;
    }
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_TEXT("Connection handle is not a LE handle...");
        return ZB_LE_SECURITY_INVALID_HANDLE;
    }
    uint8_t authReq = SMP_BondableAuth();
    if (mitm) authReq |= SMP_AUTH_MITM;
    const bool master = SMP_IsMaster(connection);
    bool sc = g_scEnabled != 0;
    if (sc && master && g_ops != nullptr && g_ops->remoteVersion != nullptr) {
        // Peers of these makers with an older link layer fail Secure Connections.
        uint8_t version = 0;
        uint16_t company = 0;
        if (g_ops->remoteVersion(connection, &version, &company) && version <= 7 &&
            (company == 2 || company == 13 || company == 90))
            sc = false;
    }
    if (sc) {
        authReq |= SMP_AUTH_SC;
        uint8_t offered = 0, accepted = 0;
        SMP_Distributions(authReq, &offered, &accepted);
        SMP_GateCt2(connection, &authReq, (offered & SMP_KEY_LINK) != 0);
    }
    if (master) return SMP_SendPairingRequest(connection, authReq);
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) p = allocPairing(connection);
    if (p == nullptr) {
        SMP_LOG(ZB_STATUS_NO_RESOURCES, "Could not allocate a pairing record for handle 0x%x",
                unsigned(connection->lmHandle));
        return ZB_STATUS_NO_RESOURCES;
    }
    if (p->state != SMP_STATE_IDLE) {
        SMP_LOG(ZB_LE_SECURITY_IN_PROGRESS, "Cannot send a security request, device is in state %s.",
                SMP_StateName(p->state));
        return ZB_LE_SECURITY_IN_PROGRESS;
    }
    p->localAuthReq = authReq;
    p->localOob = localOobFlag(connection);
    const uint8_t pdu[2] = {SMP_SECURITY_REQUEST, authReq};
    const ZB_STATUS s = SMP_Send(connection, pdu, sizeof pdu);
    if (s != ZB_OK) {
        SMP_EndPairing(p, s, true);
        return s;
    }
    p->state = SMP_STATE_SEC_REQ;
    return ZB_OK;
}

ZB_STATUS LE_SMP_SecurityRequestReply(const uint8_t* peerTypedAddr, uint8_t accept, const LE_SMP_KEYS* keys) {
    if (keys == nullptr && peerTypedAddr != nullptr) {
        SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, "*keys cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_STATUS status = ZB_OK;
    ZB_SMP_PAIRING* p = replyPairing(peerTypedAddr, &status);
    if (p == nullptr) return status;
    ZB_HCI_CONNECTION* connection = p->connection;
    if (!accept) {
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return ZB_OK;
    }
    const uint16_t legacy = LE_SMP_KEYS_LTK | LE_SMP_KEYS_EDIV | LE_SMP_KEYS_RAND;
    if ((keys->present & legacy) == legacy && LE_SMP_StartEncryptionWithKeys(connection, keys) == ZB_OK) return ZB_OK;
    uint8_t authReq = SMP_BondableAuth();
    authReq |= p->peerAuthReq & SMP_AUTH_MITM;
    if ((p->peerAuthReq & SMP_AUTH_SC) && g_scEnabled) {
        authReq |= SMP_AUTH_SC;
        uint8_t offered = 0, accepted = 0;
        SMP_Distributions(authReq, &offered, &accepted);
        SMP_GateCt2(connection, &authReq, (offered & SMP_KEY_LINK) != 0);
    }
    const ZB_STATUS s = SMP_SendPairingRequest(connection, authReq);
    if (s != ZB_OK && s != ZB_LE_SECURITY_IN_PROGRESS) (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
    return ZB_OK;
}

ZB_STATUS LE_SMP_PairingRequestReply(const uint8_t* peerTypedAddr, uint8_t accept, uint8_t authReq) {
    ZB_STATUS status = ZB_OK;
    ZB_SMP_PAIRING* p = replyPairing(peerTypedAddr, &status);
    if (p == nullptr) return status;
    ZB_HCI_CONNECTION* connection = p->connection;
    p->localAuthReq = authReq;
    if (!accept) {
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return ZB_OK;
    }
    p->localOob = localOobFlag(connection);
    if ((p->peerAuthReq & SMP_AUTH_MITM) && LE_SMP_GetIoCapability() != LE_SMP_IO_NO_INPUT_NO_OUTPUT)
        p->localAuthReq |= SMP_AUTH_MITM;
    uint8_t offered = 0, accepted = 0;
    SMP_Distributions(SMP_AUTH_SC, &offered, &accepted);
    p->keysToSend &= offered;
    const bool sc = (p->peerAuthReq & SMP_AUTH_SC) && g_scEnabled;
    if (sc) {
        p->localAuthReq |= SMP_AUTH_SC;
        SMP_GateCt2(connection, &p->localAuthReq,
                    (offered & SMP_KEY_LINK) != 0 && (p->peerAuthReq & SMP_AUTH_CT2) != 0);
    }
    if (!sc || !g_crossTransport) {
        p->keysToSend &= uint8_t(~SMP_KEY_LINK);
        p->keysToReceive &= uint8_t(~SMP_KEY_LINK);
    }
    const uint8_t pdu[7] = {SMP_PAIRING_RESPONSE, LE_SMP_GetIoCapability(), p->localOob, p->localAuthReq,
                            SMP_KEY_SIZE_MAX, p->keysToReceive, p->keysToSend};
    if (SMP_IsMaster(connection)) {
        SMP_TEXT("You cannot send this command when master.");
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return ZB_OK;
    }
    if (p->state != SMP_STATE_PAIRING_REQ) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, "Invalid pairing state for handle 0x%x : %s",
                unsigned(connection->lmHandle), SMP_StateName(p->state));
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return ZB_OK;
    }
    const ZB_STATUS s = SMP_Send(connection, pdu, sizeof pdu);
    if (s != ZB_OK) {
        SMP_EndPairing(p, s, true);
        return ZB_OK;
    }
    p->state = SMP_STATE_PAIRING_RESP;
    std::memcpy(p->pairingResponse, pdu, sizeof pdu);
    if (SMP_SetUpMethod(p, false) != ZB_OK) (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
    return ZB_OK;
}

ZB_STATUS LE_SMP_GetPeerAuthReq(const uint8_t* peerTypedAddr, uint8_t* authReq) {
    ZB_STATUS status = ZB_OK;
    ZB_HCI_CONNECTION* connection = leConnectionFor(peerTypedAddr, &status);
    if (connection == nullptr) return status;
    ZB_SMP_PAIRING* p = ZB_HCI_IsLeConnection(connection) ? SMP_FindPairing(connection) : nullptr;
    if (p == nullptr) return ZB_LE_SECURITY_NOT_IN_PAIRING_MODE;
    if (authReq == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *authReq = p->peerAuthReq;
    return ZB_OK;
}

ZB_STATUS LE_SMP_CancelPairing(const uint8_t* peerTypedAddr) {
    ZB_STATUS status = ZB_OK;
    ZB_HCI_CONNECTION* connection = leConnectionFor(peerTypedAddr, &status);
    if (connection == nullptr) return status;
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_TEXT("This command is only available to LE devices.");
        return ZB_STATUS_NOT_CONNECTED;
    }
    if (SMP_FindPairing(connection) == nullptr) {
        SMP_LOG(ZB_LE_SECURITY_NOT_IN_PAIRING_MODE, "This device is not in a pairing state.");
        return ZB_LE_SECURITY_NOT_IN_PAIRING_MODE;
    }
    return SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
}

bool LE_SMP_ConnectionIsPairing(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_TEXT("This command is only available to LE devices.");
        return false;
    }
    const ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    return p != nullptr && p->state != SMP_STATE_IDLE;
}

bool LE_SMP_IsPairing(const uint8_t* peerTypedAddr) {
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peerTypedAddr);
    return connection != nullptr && LE_SMP_ConnectionIsPairing(connection);
}

ZB_STATUS LE_SMP_ConnectionReleased(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) return ZB_STATUS_NOT_CONNECTED;
    if (ZB_SMP_PAIRING* p = SMP_FindPairing(connection)) SMP_EndPairing(p, ZB_STATUS_NOT_CONNECTED, true);
    return ZB_OK;
}

uint8_t LE_SMP_SelectMethod(uint8_t initiatorIo, uint8_t responderIo, bool secureConnections) {
    constexpr uint8_t J = SMP_METHOD_JUST_WORKS, I = SMP_METHOD_PASSKEY_INIT_DISPLAYS,
                      R = SMP_METHOD_PASSKEY_RESP_DISPLAYS, B = SMP_METHOD_PASSKEY_BOTH_ENTER,
                      N = SMP_METHOD_NUMERIC_COMPARISON;
    // [initiator][responder]: display only, display yes/no, keyboard only,
    // no input no output, keyboard display. Secure Connections compare
    // numbers where both sides can show one and answer yes or no. Two
    // keyboard-display devices: the initiator shows the passkey.
    static constexpr uint8_t kLegacy[5][5] = {
        {J, J, I, J, I}, {J, J, I, J, I}, {R, R, B, J, R}, {J, J, J, J, J}, {R, R, I, J, I},
    };
    static constexpr uint8_t kSecure[5][5] = {
        {J, J, I, J, I}, {J, N, I, J, N}, {R, R, B, J, R}, {J, J, J, J, J}, {R, N, I, J, N},
    };
    if (initiatorIo > 4 || responderIo > 4) {
        ZB_SoftAssert();
        return J;
    }
    return secureConnections ? kSecure[initiatorIo][responderIo] : kLegacy[initiatorIo][responderIo];
}

// ---- The channel -------------------------------------------------------------------------

void LE_SMP_ReceivePdu(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        SMP_TEXT("LE Security Manager error : not a LE handle.");
        return;
    }
    if (pdu == nullptr || length == 0) {
        SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, "LE Security Manager error : invalid size %d", int(length));
        return;
    }
    const uint8_t code = pdu[0];
    const uint8_t* data = pdu + 1;
    const uint16_t n = uint16_t(length - 1);
    switch (code) {
    case SMP_PAIRING_REQUEST: receivePairingRequest(connection, data, n); return;
    case SMP_PAIRING_RESPONSE: receivePairingResponse(connection, data, n); return;
    case SMP_PAIRING_FAILED: receivePairingFailed(connection, data, n); return;
    case SMP_SECURITY_REQUEST: receiveSecurityRequest(connection, data, n); return;
    case SMP_PAIRING_CONFIRM:
    case SMP_PAIRING_RANDOM:
    case SMP_PAIRING_PUBLIC_KEY:
    case SMP_PAIRING_DHKEY_CHECK:
    case SMP_ENCRYPTION_INFORMATION:
    case SMP_MASTER_IDENTIFICATION:
    case SMP_IDENTITY_INFORMATION:
    case SMP_IDENTITY_ADDRESS_INFORMATION:
    case SMP_SIGNING_INFORMATION: break;
    default: SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, "Unknow SMP header 0x%x", unsigned(code)); return;
    }
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) {
        SMP_TEXT("Could not find associated pairing data.");
        (void)SMP_SendPairingFailed(connection, SMP_REASON_UNSPECIFIED);
        return;
    }
    switch (code) {
    case SMP_PAIRING_CONFIRM: SMP_ReceiveConfirm(p, data, n); return;
    case SMP_PAIRING_RANDOM: SMP_ReceiveRandom(p, data, n); return;
    case SMP_PAIRING_PUBLIC_KEY: SMP_ReceivePublicKey(p, data, n); return;
    case SMP_PAIRING_DHKEY_CHECK: SMP_ReceiveDhKeyCheck(p, data, n); return;
    default: SMP_ReceiveKeyPdu(p, code, data, n); return;
    }
}

void LE_SMP_LinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    if (status != ZB_OK) {
        SMP_LOG(status, "Link ready CB with status %!(%d).", unsigned(status), int(status));
        return;
    }
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) return;
    if (connection->le.encryptionState == ZB_HCI_LE_ENC_ON) {
        SMP_LOG(ZB_OK, "Connection %p is already encrypted, lets drop this pairing data", static_cast<void*>(connection));
        SMP_EndPairing(p, ZB_OK, false);
        return;
    }
    if (p->state == SMP_STATE_SEC_REQ && SMP_IsMaster(connection)) {
        (void)scheduleSecurityRequest(connection);
        return;
    }
    SMP_LOG(ZB_OK, "handle %p state mismatch %s != SMP_STATE_SEC_REQ", static_cast<void*>(connection),
            SMP_StateName(p->state));
}

void LE_SMP_LinkDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (ZB_SMP_PAIRING* p = SMP_FindPairing(connection)) SMP_EndPairing(p, reason, true);
}
