// LE pairing authentication: after the feature exchange, the method's
// display request to the upper layer and its answers, legacy confirm and
// random values with the STK, and Secure Connections with public keys,
// confirm values, nonces, twenty passkey rounds, numeric comparison, out
// of band data and the DHKey checks; then encryption with the new key.
// Values never reach a log line.
#include <algorithm>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/zb_smp_pairing_internal.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define SMP_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, (status), __VA_ARGS__)
#define SMP_TEXT(...) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, __VA_ARGS__)

// Twenty rounds cover each possible passkey, one bit a round: the largest, 999999, is below 2^20 =
// 1048576.
constexpr uint8_t kPasskeyRounds = 20;
constexpr uint32_t kPasskeyMax = 999999;

bool isMaster(const ZB_SMP_PAIRING* p) { return SMP_IsMaster(p->connection); }
bool isPasskey(uint8_t method) {
    return method == SMP_METHOD_PASSKEY_INIT_DISPLAYS || method == SMP_METHOD_PASSKEY_RESP_DISPLAYS ||
           method == SMP_METHOD_PASSKEY_BOTH_ENTER;
}

// The passkey shown by the local side: 1 to 999999.
uint32_t newPasskey(void) {
    uint32_t v = 0;
    (void)SMP_Random(reinterpret_cast<uint8_t*>(&v), sizeof v);
    // The remainder runs from 0 to 999998, so adding 1 keeps 0 out: v = 999998 gives 999999 and v
    // = 999999 gives 1.
    return v % kPasskeyMax + 1;
}

// True on the one side that displays: the master when the initiator displays, the slave when the
// responder does. With SMP_METHOD_PASSKEY_BOTH_ENTER it is false on both sides, so each user is
// asked to type.
bool localShowsPasskey(const ZB_SMP_PAIRING* p) {
    return (isMaster(p) && p->method == SMP_METHOD_PASSKEY_INIT_DISPLAYS) ||
           (!isMaster(p) && p->method == SMP_METHOD_PASSKEY_RESP_DISPLAYS);
}

// ---- Legacy ------------------------------------------------------------------------------

// c1's p1 and p2 in SMP order: iat, rat, the request and the response;
// then ra, ia and four zero octets (addresses low octet first).
void legacyP1P2(ZB_SMP_PAIRING* p, uint8_t* p1, uint8_t* p2) {
    uint8_t ia[ZB_HCI_TYPED_ADDR_LEN], ra[ZB_HCI_TYPED_ADDR_LEN];
    SMP_LinkAddresses(p->connection, ia, ra);
    // Octet 0 of a typed address is its type. The two types and the two 7-octet PDUs fill p1
    // exactly: 1 + 1 + 7 + 7 = 16.
    p1[0] = ia[0];
    p1[1] = ra[0];
    std::memcpy(p1 + 2, p->pairingRequest, 7);
    std::memcpy(p1 + 9, p->pairingResponse, 7);
    std::memset(p2, 0, 16);
    // Typed addresses hold the high octet at index 1 and the low one at index 6, so the copy
    // reverses them: p2[0] takes ra[6], p2[5] takes ra[1], p2[6] takes ia[6] and p2[11] takes
    // ia[1]. Octets 12 to 15 stay zero from the memset.
    for (size_t i = 0; i < 6; ++i) {
        p2[i] = ra[6 - i];
        p2[6 + i] = ia[6 - i];
    }
}

// One helper serves both directions: `peer` false gives the confirm over the local random, true
// the one the peer should have sent. TK, p1 and p2 are the same for both, so two sides that
// disagree on the passkey, the addresses or the feature PDUs get different confirms.
ZB_STATUS legacyConfirm(ZB_SMP_PAIRING* p, bool peer, uint8_t* out) {
    uint8_t p1[16], p2[16];
    legacyP1P2(p, p1, p2);
    return LE_SMP_Crypto_c1(p->tk, p->localRandom, p->peerRandom, peer ? 1 : 0, p1, p2, out);
}

// Sends a confirm and moves the state on. It has two kinds of failure: in a wrong state it returns
// an error and leaves the pairing running, while a failed send ends the pairing here. Callers
// therefore look the record up again, or go through SMP_FailPairing, which does nothing on a wiped
// record.
ZB_STATUS sendConfirm(ZB_SMP_PAIRING* p, const uint8_t* value) {
    const bool master = isMaster(p);
    const bool sc = SMP_IsSc(p);
    uint8_t required;
    const char* message;
    if (!sc) {
        // In legacy pairing the master speaks first, straight after the Pairing Response; the
        // slave must already hold the master's confirm, which is what puts it in MCONFIRM.
        required = master ? SMP_STATE_PAIRING_RESP : SMP_STATE_PAIRING_MCONFIRM;
        message = master ? "Master connection should be in SMP_STATE_PAIRING_RESP to send this command, current state is %s."
                         : "Slave connection should be in SMP_STATE_PAIRING_MCONFIRM to send this command, current state is %s.";
    } else {
        required = master ? SMP_STATE_PAIRING_SCONFIRM : SMP_STATE_PAIRING_MCONFIRM;
        message = master ? "MASTER connection should be in SMP_STATE_PAIRING_SCONFIRM to send this command, current state is %s."
                         : "Slave connection should be in SMP_STATE_PAIRING_MPUBLICK to send this command, current state is %s.";
    }
    // Out of band pairing carries its confirm values outside the link, so no Pairing Confirm may
    // go out for it.
    if (sc && p->method == SMP_METHOD_OOB) {
        SMP_TEXT("Should not be here !");
        SMP_EndPairing(p, ZB_STATUS_INVALID_STATE, true);
        return ZB_STATUS_INVALID_STATE;
    }
    if (p->state != required) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, message, SMP_StateName(p->state));
        return ZB_LE_SECURITY_INVALID_PAIR_STATE;
    }
    uint8_t pdu[17] = {SMP_PAIRING_CONFIRM};
    std::memcpy(pdu + 1, value, 16);
    const ZB_STATUS s = SMP_Send(p->connection, pdu, sizeof pdu);
    SMP_Wipe(pdu, sizeof pdu);
    if (s != ZB_OK) {
        SMP_EndPairing(p, s, true);
        return s;
    }
    // Legacy moves to the state named after the confirm just sent. In Secure Connections a slave
    // now waits for the master's nonce in MRAND. A passkey master matches none of the branches and
    // stays in SCONFIRM, because the slave's confirm for this round is still due.
    if (!sc) p->state = master ? SMP_STATE_PAIRING_MCONFIRM : SMP_STATE_PAIRING_SCONFIRM;
    else if (!isPasskey(p->method)) p->state = SMP_STATE_PAIRING_MRAND;
    else if (!master) p->state = SMP_STATE_PAIRING_MRAND;
    return ZB_OK;
}

// Sends the legacy random or the Secure Connections nonce. Unlike sendConfirm it does not end the
// pairing when the send fails; the callers do that.
ZB_STATUS sendRandom(ZB_SMP_PAIRING* p, const uint8_t* value) {
    const bool master = isMaster(p);
    // The master may reveal its random only in SCONFIRM, after the slave has committed to its own
    // by a confirm; the out of band stage sets this state by hand, since no confirm PDU is
    // exchanged there.
    if (master && p->state != SMP_STATE_PAIRING_SCONFIRM) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE,
                SMP_IsSc(p) ? "MASTER connection should be in SMP_STATE_PAIRING_SCONFIRM to send this command, current state is %s."
                        : "Master connection should be in SMP_STATE_PAIRING_SCONFIRM to send this command, current state is %s.",
                SMP_StateName(p->state));
        return ZB_LE_SECURITY_INVALID_PAIR_STATE;
    }
    if (!master && p->state != SMP_STATE_PAIRING_MRAND) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE,
                "Slave connection should be in SMP_STATE_PAIRING_MRAND to send this command, current state is %s.",
                SMP_StateName(p->state));
        return ZB_LE_SECURITY_INVALID_PAIR_STATE;
    }
    uint8_t pdu[17] = {SMP_PAIRING_RANDOM};
    std::memcpy(pdu + 1, value, 16);
    const ZB_STATUS s = SMP_Send(p->connection, pdu, sizeof pdu);
    SMP_Wipe(pdu, sizeof pdu);
    if (s != ZB_OK) return s;
    // The master's next state differs by protocol: legacyReceiveRandom expects MRAND,
    // scReceiveRandom expects SRAND.
    if (!master) p->state = SMP_STATE_PAIRING_SRAND;
    else p->state = SMP_IsSc(p) ? SMP_STATE_PAIRING_SRAND : SMP_STATE_PAIRING_MRAND;
    return ZB_OK;
}

// The legacy local confirm, sent now or when the peer's arrives (slave).
void legacyAnswer(ZB_SMP_PAIRING* p) {
    ZB_STATUS s = legacyConfirm(p, false, p->localConfirm);
    if (s != ZB_OK) {
        SMP_LOG(s, "Could not generate confirmation value with status %!", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    // The slave may not send its confirm before the master's. If the user answers first, the value
    // waits in localConfirm and order 2 tells legacyReceiveConfirm to send it; with order 1 the
    // master's confirm is already here and ours goes out now.
    if (!isMaster(p) && p->confirmOrder != 1) {
        p->confirmOrder = 2;
        return;
    }
    // The handle is copied before the send because a failing sendConfirm can end the pairing and
    // wipe the record, connection pointer included, and the log line below still needs it.
    const uint16_t handle = p->connection->lmHandle;
    s = sendConfirm(p, p->localConfirm);
    if (s != ZB_OK) {
        SMP_LOG(s, "Could not send pairing confirmation to handle 0x%x with status %!", unsigned(handle), unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
    }
}

// STK from both randoms; the master starts encryption, the slave waits
// for the controller's request.
void legacyKey(ZB_SMP_PAIRING* p) {
    p->state = SMP_STATE_STK_CALC;
    const bool master = isMaster(p);
    // s1 takes the slave's random before the master's. Each side must map its local and peer
    // values to these roles, or the two STKs differ.
    const uint8_t* srand = master ? p->peerRandom : p->localRandom;
    const uint8_t* mrand = master ? p->localRandom : p->peerRandom;
    if (LE_SMP_Crypto_s1(p->tk, srand, mrand, p->stk) != ZB_OK) {
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    // The key is cut before anyone can use it: with a negotiated size of 7, octets 7 to 15 become
    // zero. Both sides must do this for the link encryption to match.
    SMP_MaskToKeySize(p->stk, p->keySize);
    // SMP_PairingKeyForLtkRequest hands out the key only in this state, so the slave has to reach
    // it before the controller asks.
    p->state = SMP_STATE_KEY_READY;
    if (!master) return;
    // Encryption with an STK uses a zero Rand and a zero EDIV, since the key is not a stored one
    // to be looked up.
    const uint8_t rand[8] = {};
    if (LE_SMP_StartEncryption(p->connection, rand, 0, p->stk, p->keySize, SMP_KeyType(p)) != ZB_OK)
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
}

void legacyReceiveConfirm(ZB_SMP_PAIRING* p, const uint8_t* value) {
    const bool master = isMaster(p);
    // The master has sent its confirm by now and is in MCONFIRM; the slave has only answered the
    // features and is in PAIRING_RESP. A second confirm from the peer finds another state and
    // fails the pairing.
    if ((master && p->state != SMP_STATE_PAIRING_MCONFIRM) || (!master && p->state != SMP_STATE_PAIRING_RESP)) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, "Device was not in the proper state. State is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    std::memcpy(p->peerConfirm, value, 16);
    p->peerConfirmReceived = 1;
    if (!master) {
        // Set before sendConfirm, which refuses a slave in any other state.
        p->state = SMP_STATE_PAIRING_MCONFIRM;
        if (p->confirmOrder == 2) {
            // A failed send has already ended the pairing inside sendConfirm, a refused state has
            // not; the lookup tells the two apart so that the pairing is failed once.
            if (sendConfirm(p, p->localConfirm) != ZB_OK && SMP_FindPairing(p->connection) == p)
                SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        } else {
            p->confirmOrder = 1;
        }
        return;
    }
    // The slave is now committed to its random, so the master can disclose its own. sendRandom
    // checks for this state.
    p->state = SMP_STATE_PAIRING_SCONFIRM;
    if (sendRandom(p, p->localRandom) != ZB_OK) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
}

void legacyReceiveRandom(ZB_SMP_PAIRING* p, const uint8_t* value) {
    const bool master = isMaster(p);
    if (master && p->state != SMP_STATE_PAIRING_MRAND) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, "Responder device was not in the proper state. State is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (!master && p->state != SMP_STATE_PAIRING_SCONFIRM) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, "Initiator device was not in the proper state. State is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    std::memcpy(p->peerRandom, value, 16);
    // The slave needs MRAND here for its own sendRandom below; legacyKey then overwrites the state
    // on both sides.
    p->state = master ? SMP_STATE_PAIRING_SRAND : SMP_STATE_PAIRING_MRAND;
    uint8_t expected[16];
    // The peer's random has just been stored, so its confirm can be recomputed and compared with
    // the one it sent earlier. A different TK or a random changed after the commitment shows up
    // here.
    if (legacyConfirm(p, true, expected) != ZB_OK) {
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    const bool match = std::memcmp(expected, p->peerConfirm, 16) == 0;
    SMP_Wipe(expected, sizeof expected);
    if (!match) {
        SMP_TEXT("The confirmation value does not match.");
        SMP_FailPairing(p, SMP_REASON_CONFIRM_VALUE_FAILED);
        return;
    }
    // The slave gives out its random only after the master's confirm has matched; the master sent
    // its own before this point, in legacyReceiveConfirm.
    if (!master && sendRandom(p, p->localRandom) != ZB_OK) {
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    legacyKey(p);
}

// ---- Secure Connections ------------------------------------------------------------------

const uint8_t* pkax(const ZB_SMP_PAIRING* p) { return isMaster(p) ? p->localPublicKey : p->peerPublicKey; }
// pkax and pkbx name the keys by role, master's and slave's, not by local and peer. Both devices
// thus pass the same key in the same place to f4 and g2.
const uint8_t* pkbx(const ZB_SMP_PAIRING* p) { return isMaster(p) ? p->peerPublicKey : p->localPublicKey; }

// On failure both halves are wiped and hasKeyPair stays as it was, so a half-made pair is not
// taken for a usable one.
ZB_STATUS makeKeyPair(ZB_SMP_PAIRING* p) {
    const ZB_STATUS s = LE_SMP_Crypto_GenerateKeyPair(p->localPublicKey, p->localPrivateKey);
    if (s != ZB_OK) {
        SMP_Wipe(p->localPublicKey, sizeof p->localPublicKey);
        SMP_Wipe(p->localPrivateKey, sizeof p->localPrivateKey);
        return s;
    }
    p->hasKeyPair = 1;
    return ZB_OK;
}

ZB_STATUS sendPublicKey(ZB_SMP_PAIRING* p) {
    // Makes the call repeatable: a passkey or out of band slave sends its key from keysAndDhKey, a
    // Just Works or comparison slave from confirmStage, and a further call does nothing and
    // reports success.
    if (p->publicKeySent) return ZB_OK;
    uint8_t pdu[65] = {SMP_PAIRING_PUBLIC_KEY};
    std::memcpy(pdu + 1, p->localPublicKey, 64);
    const ZB_STATUS s = SMP_Send(p->connection, pdu, sizeof pdu);
    if (s == ZB_OK) p->publicKeySent = 1;
    return s;
}

// The master's first step: its key pair and public key.
ZB_STATUS masterSendsPublicKey(ZB_SMP_PAIRING* p) {
    ZB_STATUS s = makeKeyPair(p);
    if (s != ZB_OK) return s;
    // Set before the send, because SMP_ReceivePublicKey accepts the slave's key on the master only
    // in SPUBLICK.
    p->state = SMP_STATE_PAIRING_SPUBLICK;
    s = sendPublicKey(p);
    if (s != ZB_OK) SMP_LOG(s, "Failed to send public keys %!", unsigned(s));
    return s;
}

// IOcap of a side as f6 takes it: AuthReq, OOB flag, IO capability, from
// its Pairing Request or Response.
void ioCapOf(const uint8_t* pdu, uint8_t* out) {
    // Octet 0 of the PDU is its code, followed by IO capability, OOB flag and AuthReq, so the
    // three octets are copied in reverse order.
    out[0] = pdu[3];
    out[1] = pdu[2];
    out[2] = pdu[1];
}

// Derives the MacKey and the LTK from the DHKey, both nonces and both addresses. Both nonces must
// be in place first, so it runs from scReceiveRandom. In passkey pairing it runs in each of the
// twenty rounds and overwrites its result; the values from the last round's nonces are the ones
// used.
ZB_STATUS macKeyAndLtk(ZB_SMP_PAIRING* p) {
    uint8_t a[ZB_HCI_TYPED_ADDR_LEN], b[ZB_HCI_TYPED_ADDR_LEN], out[32];
    SMP_LinkAddresses(p->connection, a, b);
    const ZB_STATUS s = LE_SMP_Crypto_f5(p->dhKey, p->na, p->nb, LE_SMP_KEY_ID_BTLE, a, b, out, sizeof p->dhKey);
    if (s != ZB_OK) {
        SMP_LOG(s, "Failed to generate LTK %!", unsigned(s));
        return s;
    }
    // f5 yields 32 octets: 0 to 15 are the MacKey, 16 to 31 the LTK. Only the LTK is cut to the
    // negotiated size; the MacKey keeps its full length for the DHKey checks.
    std::memcpy(p->macKey, out, 16);
    std::memcpy(p->ownLtk, out + 16, 16);
    SMP_Wipe(out, sizeof out);
    SMP_MaskToKeySize(p->ownLtk, p->keySize);
    p->macKeyReady = 1;
    return ZB_OK;
}

// Ea on the master, Eb on the slave (`local`), or the peer's value.
ZB_STATUS dhKeyCheckValue(ZB_SMP_PAIRING* p, bool ofMaster, uint8_t* out) {
    uint8_t a[ZB_HCI_TYPED_ADDR_LEN], b[ZB_HCI_TYPED_ADDR_LEN], io[3];
    SMP_LinkAddresses(p->connection, a, b);
    // The sender's own nonce, IO capabilities and address come first, and the r value is the other
    // side's: Ea uses Na, Nb, rb, A, B and Eb uses Nb, Na, ra, B, A. As the IO capabilities come
    // from the exchanged feature PDUs, two sides that saw different ones do not get matching
    // checks.
    if (ofMaster) {
        ioCapOf(p->pairingRequest, io);
        return LE_SMP_Crypto_f6(p->macKey, p->na, p->nb, p->rb, io, a, b, out);
    }
    ioCapOf(p->pairingResponse, io);
    return LE_SMP_Crypto_f6(p->macKey, p->nb, p->na, p->ra, io, b, a, out);
}

ZB_STATUS sendDhKeyCheck(ZB_SMP_PAIRING* p) {
    if (!p->macKeyReady) {
        SMP_TEXT("LTK And MacKey are not generated, we have a problem.");
        return ZB_LE_SECURITY_ERROR_NO_CALLBACK;
    }
    uint8_t pdu[17] = {SMP_PAIRING_DHKEY_CHECK};
    ZB_STATUS s = dhKeyCheckValue(p, isMaster(p), pdu + 1);
    if (s != ZB_OK) {
        SMP_LOG(s, "smpAuthenticationStage2 failed %!", unsigned(s));
        return s;
    }
    s = SMP_Send(p->connection, pdu, sizeof pdu);
    SMP_Wipe(pdu, sizeof pdu);
    return s;
}

// The peer's DHKey check against our recomputation; on a match the LTK
// encrypts the link (master) or waits for the controller (slave).
void checkPeerDhKey(ZB_SMP_PAIRING* p) {
    uint8_t expected[16];
    // The negated role asks for the peer's value: a master recomputes Eb here, a slave Ea.
    if (dhKeyCheckValue(p, !isMaster(p), expected) != ZB_OK) {
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    const bool match = std::memcmp(expected, p->peerDhKeyCheck, 16) == 0;
    SMP_Wipe(expected, sizeof expected);
    if (!match) {
        SMP_TEXT("DHKey failed to match.");
        SMP_FailPairing(p, SMP_REASON_DHKEY_CHECK_FAILED);
        return;
    }
    if (!p->macKeyReady) return;
    // The slave must be in KEY_READY before its check goes out, since the master may start
    // encryption on receiving it and the controller then asks for the key.
    p->state = SMP_STATE_KEY_READY;
    if (!isMaster(p)) {
        // The slave answers with Eb only after Ea has matched; the master sent Ea earlier and is
        // now checking the reply to it.
        const ZB_STATUS s = sendDhKeyCheck(p);
        if (s != ZB_OK) {
            SMP_LOG(s, "leSMPDeferredDHKeyCheck Failed %! ", unsigned(s));
            if (SMP_FindPairing(p->connection) == p) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        }
        return;
    }
    const uint8_t rand[8] = {};
    if (LE_SMP_StartEncryption(p->connection, rand, 0, p->ownLtk, p->keySize, SMP_KeyType(p)) != ZB_OK)
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
}

// Just Works and numeric comparison after both public keys: the slave
// sends its key and Cb, the master waits for Cb. A failure is logged by its
// step and fails the pairing; its status goes back to the caller's line.
ZB_STATUS confirmStage(ZB_SMP_PAIRING* p) {
    const bool master = isMaster(p);
    // These methods have no passkey or out of band secret, yet f6 still takes ra and rb. Both
    // sides must use zero for the DHKey checks to agree.
    std::memset(p->ra, 0, 16);
    std::memset(p->rb, 0, 16);
    if (!SMP_Random(master ? p->na : p->nb, 16)) {
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return ZB_LE_SECURITY_ERROR_CRYPTO_FAILED;
    }
    if (master) {
        p->state = SMP_STATE_PAIRING_SCONFIRM;
        return ZB_OK;
    }
    // The key has to go out before Cb: a master still waiting in SPUBLICK would reject a confirm
    // and fail the pairing.
    ZB_STATUS s = sendPublicKey(p);
    if (s != ZB_OK) {
        SMP_LOG(s, "smpSendPairingPublicKey failed %!", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return s;
    }
    // sendConfirm accepts a Secure Connections slave only in MCONFIRM, although no master confirm
    // comes in these methods; on success it moves the state to MRAND.
    p->state = SMP_STATE_PAIRING_MCONFIRM;
    // Cb commits the slave to Nb before it sees Na. The last input is 0 as there is no passkey
    // bit, and the master recomputes the value with the same 0 in scReceiveRandom.
    s = LE_SMP_Crypto_f4(pkbx(p), pkax(p), p->nb, 0, p->localConfirm);
    if (s != ZB_OK) {
        SMP_LOG(ZB_LE_SECURITY_ERROR_CRYPTO_FAILED, "Failed to generate confirmation value %!", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return ZB_LE_SECURITY_ERROR_CRYPTO_FAILED;
    }
    s = sendConfirm(p, p->localConfirm);
    if (s != ZB_OK) {
        SMP_LOG(s, "Failed to send confirmation value %!", unsigned(s));
        if (SMP_FindPairing(p->connection) == p) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
    }
    return s;
}

// The confirm stage where the peer's public key or the slave's answer
// starts it, its failure named as that step.
void deferredConfirmStage(ZB_SMP_PAIRING* p) {
    const ZB_STATUS s = confirmStage(p);
    if (s != ZB_OK) SMP_LOG(s, "leSMPDeferredJustWorksNumComparPublicKey failed %!", unsigned(s));
}

uint8_t passkeyBit(const ZB_SMP_PAIRING* p) {
    const uint8_t* r = isMaster(p) ? p->ra : p->rb;
    const uint32_t passkey = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
    // f4's last input is 0x80 plus the passkey bit of this round, lowest bit first. Passkey 5
    // (binary 101) gives 0x81, 0x80, 0x81 in rounds 0 to 2 and 0x80 from then on. ra and rb hold
    // the same number, so the side chosen makes no difference to the value.
    return uint8_t(0x80 | ((passkey >> p->passkeyIteration) & 1));
}

// One passkey round: the master sends Cai; the slave computes Cbi and
// sends it once Cai has arrived.
ZB_STATUS passkeyRound(ZB_SMP_PAIRING* p) {
    const bool master = isMaster(p);
    uint8_t* nonce = master ? p->na : p->nb;
    // Each round needs a fresh nonce; the confirm for one bit has only two candidates, so a nonce
    // already revealed would give the bit away.
    if (!SMP_Random(nonce, 16)) return ZB_LE_SECURITY_ERROR_CRYPTO_FAILED;
    // The sender's public key comes first: Ca is over PKa, PKb and Cb over PKb, PKa. The check in
    // scReceiveRandom uses the same order.
    ZB_STATUS s = master ? LE_SMP_Crypto_f4(pkax(p), pkbx(p), nonce, passkeyBit(p), p->localConfirm)
                         : LE_SMP_Crypto_f4(pkbx(p), pkax(p), nonce, passkeyBit(p), p->localConfirm);
    if (s != ZB_OK) {
        SMP_LOG(s, "Failed to generate confirmation value C %!", unsigned(s));
        return s;
    }
    if (master) {
        p->state = SMP_STATE_PAIRING_SCONFIRM;
        s = sendConfirm(p, p->localConfirm);
        if (s != ZB_OK) SMP_LOG(s, "smpSendPairingConfirmation failed %!", unsigned(s));
        return s;
    }
    p->state = SMP_STATE_PAIRING_MCONFIRM;
    // Applies when the master's confirm came while the user was still typing. In later rounds
    // peerConfirmReceived has just been cleared, so the confirm stays in localConfirm and
    // scReceiveConfirm sends it.
    if (p->userAnswered && p->peerConfirmReceived) {
        s = sendConfirm(p, p->localConfirm);
        if (s != ZB_OK) SMP_LOG(s, "leSMPDoSecuredConnectionPasskeySendCai failed %!", unsigned(s));
    }
    return s;
}

// f4(U, V, N, Z) against the peer's confirm; a mismatch (or a value that
// cannot be computed, logged as `failure` says) fails the pairing with
// reason 4 (8).
bool peerConfirmMatches(ZB_SMP_PAIRING* p, const uint8_t* u, const uint8_t* v, const uint8_t* n, uint8_t z,
                        const char* failure = "Failed to generate confirmation value") {
    uint8_t c[16];
    const ZB_STATUS s = LE_SMP_Crypto_f4(u, v, n, z, c);
    if (s != ZB_OK) {
        SMP_LOG(s, "%s with status %!", failure, unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return false;
    }
    const bool match = std::memcmp(c, p->peerConfirm, 16) == 0;
    SMP_Wipe(c, sizeof c);
    // False means the pairing has already been failed, on a mismatch as on a crypto error, so
    // callers only return.
    if (!match) SMP_FailPairing(p, SMP_REASON_CONFIRM_VALUE_FAILED);
    return match;
}

// Numeric comparison: g2's six digits to the user, who confirms them;
// without a display callback the pairing fails with `reasonWithoutDisplay`.
// The slave's value is Vb, the master's Va.
void showComparison(ZB_SMP_PAIRING* p, uint8_t reasonWithoutDisplay) {
    // LE_SMP_PasskeyReply sets this flag for any answer, even one given before the digits exist.
    // Clearing it makes the slave wait for an answer to this comparison before it looks at the
    // DHKey check.
    p->userAnswered = 0;
    uint32_t value = 0;
    const ZB_STATUS s = LE_SMP_Crypto_g2(pkax(p), pkbx(p), p->na, p->nb, &value);
    if (s != ZB_OK) {
        SMP_LOG(s, "Failed to generate %s with status %!", isMaster(p) ? "va" : "vb", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (!SMP_HasDisplayCallback()) {
        SMP_FailPairing(p, reasonWithoutDisplay);
        return;
    }
    p->displayKind = LE_SMP_DISPLAY_COMPARE;
    // Keeps the last six decimal digits: 4294967295 is shown as 967295. Both sides feed g2 the
    // same keys and nonces in the same order, so both users see the same number.
    p->displayValue = value % 1000000;
    (void)SMP_ScheduleDisplay(p);
}

// With the peer's public key: the slave's own key pair (sent at once when
// `sendNow`), then the DHKey; the failing step's status after failing the
// pairing (a key off the curve ends here).
ZB_STATUS keysAndDhKey(ZB_SMP_PAIRING* p, bool sendNow) {
    ZB_STATUS s = ZB_OK;
    // The master made its pair before its own public key went out, so only the slave may still
    // lack one.
    if (!isMaster(p)) {
        // A pair supplied through LE_SMP_OobDataReply is kept: the confirm handed out of band
        // covers that public key, and a new pair would not fit it.
        if (!p->hasKeyPair && (s = makeKeyPair(p)) != ZB_OK) {
            SMP_LOG(s, "LE_ReadLocalPublicKey failed %!", unsigned(s));
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            return s;
        }
        if (sendNow && (s = sendPublicKey(p)) != ZB_OK) {
            SMP_LOG(s, "smpSendPairingPublicKey failed %!", unsigned(s));
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            return s;
        }
    }
    s = LE_SMP_Crypto_DHKey(p->peerPublicKey, 64, p->localPrivateKey, 96, p->dhKey);
    if (s != ZB_OK) {
        SMP_LOG(s, "DHKey generation failed %!", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return s;
    }
    return ZB_OK;
}

// The OOB stage, once the user's data and the peer's key are both there;
// a failure (logged by its step, the pairing failed) answers its status.
ZB_STATUS oobStage(ZB_SMP_PAIRING* p) {
    const bool master = isMaster(p);
    // The slave gets here twice, from the user's reply and from the master's public key, in either
    // order. The first call only restores the state in which a public key is accepted; the second
    // finds both flags set and does the work.
    if (!p->userAnswered || !p->hasPeerKey) {
        p->state = master ? SMP_STATE_PAIRING_SPUBLICK : SMP_STATE_PAIRING_MPUBLICK;
        return ZB_OK;
    }
    ZB_STATUS s = keysAndDhKey(p, true);
    if (s != ZB_OK) return s;
    uint8_t* ownR = master ? p->ra : p->rb;
    uint8_t* peerR = master ? p->rb : p->ra;
    if (p->peerConfirmReceived && !std::all_of(peerR, peerR + 16, [](uint8_t b) { return b == 0; })) {
        // The out of band confirm has the sender's public key in both key positions and 0 as the
        // last input, just as LE_SMP_GenerateOobData builds it.
        if (!peerConfirmMatches(p, p->peerPublicKey, p->peerPublicKey, peerR, 0, "Failed to calculate remote C value")) {
            SMP_TEXT("Received and calculated remote C values do not match");
            return ZB_LE_SECURITY_CONFIRM_VALUE_FAILED;
        }
        // A peer whose features reported no out of band data does not know our r, so its DHKey
        // check uses zero and ours has to as well.
        if (p->peerOob == 0) std::memset(ownR, 0, 16);
    } else {
        std::memset(peerR, 0, 16);
    }
    if (!SMP_Random(master ? p->na : p->nb, 16)) {
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return ZB_LE_SECURITY_ERROR_CRYPTO_FAILED;
    }
    // The slave has nothing to send yet: with no confirm on the link, the next PDU is the master's
    // nonce.
    if (!master) {
        p->state = SMP_STATE_PAIRING_MRAND;
        return ZB_OK;
    }
    // sendRandom lets a master through only in SCONFIRM, so the state is set although no confirm
    // was received on the link.
    p->state = SMP_STATE_PAIRING_SCONFIRM;
    s = sendRandom(p, p->na);
    if (s != ZB_OK) {
        SMP_LOG(s, "Failed to send pairing random to slave %!", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
    }
    return s;
}

void scReceiveConfirm(ZB_SMP_PAIRING* p, const uint8_t* value) {
    const bool master = isMaster(p);
    if (!isPasskey(p->method)) {
        if (!master) {
            SMP_TEXT("At this point, slave should not get a confirmation value");
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            return;
        }
        if (p->state != SMP_STATE_PAIRING_SCONFIRM) {
            SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, "Device was not in the proper state. State is %s.",
                    SMP_StateName(p->state));
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            return;
        }
        // Cb cannot be checked yet, because Nb is still unknown. It is kept until scReceiveRandom
        // recomputes it, and receiving it is the cue to send Na.
        std::memcpy(p->peerConfirm, value, 16);
        p->peerConfirmReceived = 1;
        const ZB_STATUS s = sendRandom(p, p->na);
        if (s != ZB_OK) {
            SMP_LOG(s, "Failed to send pairing random to slave %!", unsigned(s));
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        }
        return;
    }
    // A passkey slave does get a confirm, and may get the first one before its user has typed;
    // SMP_ReceivePublicKey has already put it in MCONFIRM for that.
    const uint8_t required = master ? SMP_STATE_PAIRING_SCONFIRM : SMP_STATE_PAIRING_MCONFIRM;
    if (p->state != required || (master && p->passkeyIteration >= kPasskeyRounds)) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, "Device was not in the proper state. State is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    std::memcpy(p->peerConfirm, value, 16);
    p->peerConfirmReceived = 1;
    ZB_STATUS s = ZB_OK;
    if (master) {
        s = sendRandom(p, p->na);
        if (s != ZB_OK) SMP_LOG(s, "smpSendPairingRandom failed %!", unsigned(s));
    } else if (p->userAnswered) {
        // passkeyRound has prepared localConfirm if the user has answered. Without an answer
        // nothing is sent here, and passkeyRound sends it when the number arrives.
        s = sendConfirm(p, p->localConfirm);
    }
    if (s != ZB_OK && SMP_FindPairing(p->connection) == p) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
}

void scReceiveRandom(ZB_SMP_PAIRING* p, const uint8_t* value) {
    const bool master = isMaster(p);
    if ((master && p->state != SMP_STATE_PAIRING_SRAND) || (!master && p->state != SMP_STATE_PAIRING_MRAND)) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE, "Initiator device was not in the proper state. State is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    std::memcpy(master ? p->nb : p->na, value, 16);
    // Both nonces are now known, since the local one was made before this state could be reached.
    // The result has to be ready before any DHKey check is sent or verified.
    ZB_STATUS s = macKeyAndLtk(p);
    if (s != ZB_OK) {
        SMP_LOG(s, "smpCalculateLtkAndMacKey Failed %!", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (isPasskey(p->method)) {
        // The peer's confirm of this round against its nonce.
        const bool match = master ? peerConfirmMatches(p, pkbx(p), pkax(p), p->nb, passkeyBit(p))
                                  : peerConfirmMatches(p, pkax(p), pkbx(p), p->na, passkeyBit(p));
        if (!match) {
            SMP_LOG(ZB_LE_SECURITY_CONFIRM_VALUE_FAILED, "pairing confirmation does not match %!",
                    unsigned(ZB_LE_SECURITY_CONFIRM_VALUE_FAILED));
            return;
        }
        // Drops this round's confirm so that passkeyRound does not take it for the next round's
        // and answer too early.
        SMP_Wipe(p->peerConfirm, sizeof p->peerConfirm);
        p->peerConfirmReceived = 0;
        // The slave discloses Nb only after Ca has matched, so a master with a wrong bit does not
        // learn the slave's nonce for that round.
        if (!master && (s = sendRandom(p, p->nb)) != ZB_OK) {
            SMP_LOG(s, "smpSendPairingRandom failed %!", unsigned(s));
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            return;
        }
        // The index runs from 0 to 19. After the twentieth round it becomes 20, the test fails and
        // the DHKey checks follow.
        if (++p->passkeyIteration < kPasskeyRounds) {
            s = passkeyRound(p);
            if (s != ZB_OK) {
                SMP_LOG(s, "smpDoOneLeSecuredConnectionPasskeyAuthItteration returned %!", unsigned(s));
                if (SMP_FindPairing(p->connection) == p) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            }
            return;
        }
        // The master opens the last stage with Ea; the slave just waits for it in MDHKEY.
        p->state = master ? SMP_STATE_PAIRING_SDHKEY : SMP_STATE_PAIRING_MDHKEY;
        if (master && (s = sendDhKeyCheck(p)) != ZB_OK) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (!master) {
        s = sendRandom(p, p->nb);
        if (s != ZB_OK) {
            SMP_LOG(s, "Failed to send Nb to master with status %!", unsigned(s));
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            return;
        }
        // Replaces the SRAND left by sendRandom, as SMP_ReceiveDhKeyCheck accepts the master's
        // check only in MDHKEY. It is set before the digits are shown, so Ea may arrive while the
        // user is still comparing.
        p->state = SMP_STATE_PAIRING_MDHKEY;
        if (p->method == SMP_METHOD_NUMERIC_COMPARISON) showComparison(p, SMP_REASON_NUMERIC_COMPARISON_FAILED);
        return;
    }
    // With out of band data no confirm came over the link; oobStage dealt with the one the user
    // supplied.
    if (p->method != SMP_METHOD_OOB && !peerConfirmMatches(p, pkbx(p), pkax(p), p->nb, 0, "Failed to generate confirmation value Cb")) {
        SMP_TEXT("Mismatch in Confirm calculations");
        return;
    }
    p->state = SMP_STATE_PAIRING_SDHKEY;
    // Ea is held back until the user accepts the digits; scAnswer sends it then. Just Works and
    // out of band go straight on.
    if (p->method == SMP_METHOD_NUMERIC_COMPARISON) {
        showComparison(p, SMP_REASON_PAIRING_NOT_SUPPORTED);
        return;
    }
    if (sendDhKeyCheck(p) != ZB_OK && SMP_FindPairing(p->connection) == p) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
}

// Secure Connections answers of the user.
void scAnswer(ZB_SMP_PAIRING* p, const uint8_t* number) {
    const bool master = isMaster(p);
    switch (p->method) {
    case SMP_METHOD_JUST_WORKS:
        if (master) {
            if (p->hasKeyPair) return; // answered twice
            if (masterSendsPublicKey(p) != ZB_OK && SMP_FindPairing(p->connection) == p)
                SMP_EndPairing(p, ZB_LE_SECURITY_ERROR_CRYPTO_FAILED, true);
            return;
        }
        // If the master's key has not arrived yet, nothing happens here and SMP_ReceivePublicKey
        // starts the stage when it sees userAnswered. The state test keeps a repeated answer from
        // starting it twice.
        if (p->hasPeerKey && p->state == SMP_STATE_PAIRING_MPUBLICK) deferredConfirmStage(p);
        return;
    case SMP_METHOD_NUMERIC_COMPARISON:
        if (master) {
            // SDHKEY is reached right before the digits are shown, so an earlier answer is
            // ignored.
            if (p->state != SMP_STATE_PAIRING_SDHKEY) return;
            const ZB_STATUS s = sendDhKeyCheck(p);
            if (s != ZB_OK) {
                SMP_LOG(s, "Failed to send DHKey value with status %!", unsigned(s));
                if (SMP_FindPairing(p->connection) == p) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            }
            return;
        }
        // If Ea came while the user was comparing, it is checked now; otherwise
        // SMP_ReceiveDhKeyCheck does it on arrival, as userAnswered is set by then.
        if (p->dhKeyCheckReceived) checkPeerDhKey(p);
        return;
    case SMP_METHOD_PASSKEY_INIT_DISPLAYS:
    case SMP_METHOD_PASSKEY_RESP_DISPLAYS:
    case SMP_METHOD_PASSKEY_BOTH_ENTER: {
        // The passkey is the shared secret of both sides, so it serves as ra and as rb: passkeyBit
        // reads its bits from them and f6 takes them in the DHKey checks.
        std::memcpy(p->ra, number, 16);
        std::memcpy(p->rb, number, 16);
        p->passkeyIteration = 0;
        const ZB_STATUS s = passkeyRound(p);
        if (s != ZB_OK) {
            SMP_LOG(s, "smpDoOneLeSecuredConnectionPasskeyAuthItteration failed %!", unsigned(s));
            if (SMP_FindPairing(p->connection) == p) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        }
        return;
    }
    case SMP_METHOD_OOB:
        // Out of band data has r and confirm values that a single number cannot carry;
        // LE_SMP_OobDataReply is the call for it.
        SMP_LOG(ZB_LE_SECURITY_ERROR_FAIL, "Wrong API for OOB");
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    default:
        SMP_LOG(ZB_LE_SECURITY_ERROR_FAIL, "wrong API for STKGENMethod=%d", int(p->method));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
}

uint8_t chooseMethod(const ZB_SMP_PAIRING* p, bool initiator) {
    const bool sc = SMP_IsSc(p);
    const uint8_t localOob = p->localOob, peerOob = p->peerOob;
    // Secure Connections can use out of band data that went only one way; legacy pairing needs it
    // on both sides, because the TK itself is the shared secret. With localOob = 1 and peerOob = 0
    // the first gives OOB and the second goes on to the tests below.
    if ((sc && (localOob || peerOob)) || (!sc && localOob && peerOob)) return SMP_METHOD_OOB;
    // One side asking for protection is enough: 0x01 | 0x05 has the 0x04 bit set, so the IO
    // capabilities decide. If neither asks, they are not consulted.
    if (!((p->localAuthReq | p->peerAuthReq) & SMP_AUTH_MITM)) return SMP_METHOD_JUST_WORKS;
    const uint8_t localIo = LE_SMP_GetIoCapability();
    // LE_SMP_SelectMethod gets the initiator's capability first, so both devices come to the same
    // method from their opposite views.
    return initiator ? LE_SMP_SelectMethod(localIo, p->peerIo, sc) : LE_SMP_SelectMethod(p->peerIo, localIo, sc);
}

} // namespace

// ---- Shared within the module ------------------------------------------------------------

bool SMP_Random(uint8_t* out, size_t n) { return ZB_RandomBytes(out, n) == 0; }

void SMP_Wipe(void* data, size_t n) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores to a buffer
    // that is not read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (n-- > 0) *p++ = 0;
}

// Picks the method and takes the first step after the feature exchange. Depending on the method
// this is a display request, the master's public key, or, on a slave doing comparison or passkey
// over Secure Connections, only waiting. It needs the features of both sides in the record, and an
// error is returned to the caller without failing the pairing here.
ZB_STATUS SMP_SetUpMethod(ZB_SMP_PAIRING* p, bool initiator) {
    p->method = chooseMethod(p, initiator);
    const bool master = isMaster(p);
    if (SMP_IsSc(p)) {
        // Both sides derive the LTK themselves in Secure Connections, so the encryption key counts
        // as already exchanged in both directions.
        p->keysReceived |= SMP_KEY_ENC;
        p->keysSent |= SMP_KEY_ENC;
        if ((p->keysToSend & p->keysToReceive & SMP_KEY_LINK) || SMP_CompanionVersionKnown(p->connection)) {
            p->crossTransport = 1;
            if (p->localAuthReq & p->peerAuthReq & SMP_AUTH_CT2) {
                ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_LESMP, "Both sides set CT2=1, will use H7");
                p->h7 = 1;
            }
        }
        if (!master) p->state = SMP_STATE_PAIRING_MPUBLICK;
        switch (p->method) {
        case SMP_METHOD_JUST_WORKS: p->displayKind = LE_SMP_DISPLAY_JUST_WORKS; break;
        case SMP_METHOD_OOB:
            if (!SMP_HasDisplayCallback()) {
                SMP_TEXT("Cannot do OOB if there is no PAIRING_DISPLAY callback registered");
                return ZB_LE_SECURITY_ERROR_NO_CALLBACK;
            }
            p->displayKind = LE_SMP_DISPLAY_SC_OOB;
            break;
        // Numeric comparison and passkey need the public keys before there is anything to ask the
        // user, so the display request comes later, from SMP_ReceivePublicKey or showComparison.
        default:
            if (!master) return ZB_OK;
            return masterSendsPublicKey(p);
        }
        return SMP_ScheduleDisplay(p);
    }
    // The link key bit has a meaning only with Secure Connections, so legacy pairing removes it:
    // 0x0F becomes 0x07.
    p->keysToSend &= uint8_t(~SMP_KEY_LINK);
    p->keysToReceive &= uint8_t(~SMP_KEY_LINK);
    // The random must exist before the user is asked, since legacyAnswer computes the confirm from
    // it as soon as the answer comes.
    if (!SMP_Random(p->localRandom, 16)) return ZB_LE_SECURITY_ERROR_CRYPTO_FAILED;
    if (!SMP_HasDisplayCallback()) return ZB_LE_SECURITY_ERROR_NO_CALLBACK;
    if (p->method == SMP_METHOD_JUST_WORKS) {
        p->displayKind = LE_SMP_DISPLAY_JUST_WORKS;
    } else if (localShowsPasskey(p)) {
        p->displayKind = LE_SMP_DISPLAY_SHOW_PASSKEY;
        // This only shows the number. The TK is filled from the value in LE_SMP_PasskeyReply, so
        // the upper layer has to answer with the passkey it displayed.
        p->displayValue = newPasskey();
    } else {
        p->displayKind = p->method == SMP_METHOD_OOB ? LE_SMP_DISPLAY_LEGACY_OOB : LE_SMP_DISPLAY_ENTER_PASSKEY;
    }
    return SMP_ScheduleDisplay(p);
}

void SMP_ReceiveConfirm(ZB_SMP_PAIRING* p, const uint8_t* data, uint16_t length) {
    // The length is without the code octet: 16 here, while the PDU built in sendConfirm has 17.
    if (!SMP_LengthIs(p->connection, length, 16, "Invalid Pairing Confirmation size %d")) return;
    if (SMP_IsSc(p)) scReceiveConfirm(p, data);
    else legacyReceiveConfirm(p, data);
}

void SMP_ReceiveRandom(ZB_SMP_PAIRING* p, const uint8_t* data, uint16_t length) {
    if (!SMP_LengthIs(p->connection, length, 16, "Invalid Pairing Random size %d")) return;
    if (SMP_IsSc(p)) scReceiveRandom(p, data);
    else legacyReceiveRandom(p, data);
}

void SMP_ReceivePublicKey(ZB_SMP_PAIRING* p, const uint8_t* data, uint16_t length) {
    if (!SMP_LengthIs(p->connection, length, 64, "Invalid pairing public key size %d")) return;
    if (!SMP_IsSc(p)) {
        SMP_TEXT("Both devices should be using secured connection to get this PDU.");
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    const bool master = isMaster(p);
    // The slave takes the key only while waiting for it in MPUBLICK. The check also stops one that
    // comes after the confirm stage has begun, where it would replace a key already used.
    if (!master && p->state != SMP_STATE_PAIRING_MPUBLICK) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE,
                "Slave connection should be in SMP_STATE_PAIRING_MPUBLICK to send this command, current state is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    if (master && p->state != SMP_STATE_PAIRING_SPUBLICK) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE,
                "Master connection should be in SMP_STATE_PAIRING_SPUBLICK to send this command, current state is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    std::memcpy(p->peerPublicKey, data, 64);
    p->hasPeerKey = 1;
    // Out of band handling comes before the common key step because the local key pair may still
    // be on its way in the user's reply; oobStage does that step itself once both are there.
    if (p->method == SMP_METHOD_OOB) {
        const ZB_STATUS s = oobStage(p);
        if (s != ZB_OK) SMP_LOG(s, "leSMPDeferredOOBPublicKey failed %!", unsigned(s));
        return;
    }
    // A key off the curve fails here.
    if (keysAndDhKey(p, isPasskey(p->method)) != ZB_OK) return;
    switch (p->method) {
    case SMP_METHOD_JUST_WORKS:
        // The master sent its key only after its user agreed, so it can go on. A slave without an
        // answer stays in MPUBLICK with its DHKey ready, and scAnswer resumes from there.
        if (master || p->userAnswered) deferredConfirmStage(p);
        return;
    case SMP_METHOD_NUMERIC_COMPARISON: deferredConfirmStage(p); return;
    case SMP_METHOD_PASSKEY_INIT_DISPLAYS:
    case SMP_METHOD_PASSKEY_RESP_DISPLAYS:
    case SMP_METHOD_PASSKEY_BOTH_ENTER:
        if (localShowsPasskey(p)) {
            p->displayKind = LE_SMP_DISPLAY_SHOW_PASSKEY;
            // As in legacy pairing, the rounds use the number from the reply, not this field, so
            // the displaying side must pass the same value back.
            p->displayValue = newPasskey();
        } else {
            p->displayKind = LE_SMP_DISPLAY_ENTER_PASSKEY;
        }
        // Set before the user has answered so that the slave can already store the master's first
        // confirm. passkeyRound sets the same state again when the number comes.
        p->state = master ? SMP_STATE_PAIRING_SCONFIRM : SMP_STATE_PAIRING_MCONFIRM;
        if (SMP_ScheduleDisplay(p) != ZB_OK) SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    default:
        SMP_TEXT("Don't know what to do now");
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
}

void SMP_ReceiveDhKeyCheck(ZB_SMP_PAIRING* p, const uint8_t* data, uint16_t length) {
    if (!SMP_LengthIs(p->connection, length, 16, "Invalid pairing DHKey check size %d")) return;
    const bool master = isMaster(p);
    if (!SMP_IsSc(p) || (!master && p->state != SMP_STATE_PAIRING_MDHKEY) ||
        (master && p->state != SMP_STATE_PAIRING_SDHKEY)) {
        SMP_LOG(ZB_LE_SECURITY_INVALID_PAIR_STATE,
                master ? "Master connection should be in SMP_STATE_PAIRING_SDHKEY to send this command, current state is %s."
                       : "Slave connection should be in SMP_STATE_PAIRING_MDHKEY to send this command, current state is %s.",
                SMP_StateName(p->state));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    std::memcpy(p->peerDhKeyCheck, data, 16);
    p->dhKeyCheckReceived = 1;
    // The slave must not answer with Eb before its user has accepted the digits. The check is
    // stored and scAnswer picks it up.
    if (!master && p->method == SMP_METHOD_NUMERIC_COMPARISON && !p->userAnswered) return;
    checkPeerDhKey(p);
}

bool SMP_PairingKeyForLtkRequest(ZB_HCI_CONNECTION* connection, uint8_t* key, uint8_t* keySize, uint8_t* type) {
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    // Only a slave with a finished key answers: the master gives its key to the controller itself
    // when it starts encryption. On false the three outputs are left untouched.
    if (p == nullptr || p->state != SMP_STATE_KEY_READY || SMP_IsMaster(connection)) return false;
    // Secure Connections encrypts with the LTK from f5, legacy pairing with the STK from s1; both
    // were cut to the negotiated size when they were made.
    std::memcpy(key, SMP_IsSc(p) ? p->ownLtk : p->stk, 16);
    *keySize = p->keySize;
    *type = SMP_KeyType(p);
    return true;
}

// ---- The upper layer's answers -----------------------------------------------------------

ZB_STATUS LE_SMP_PasskeyReply(const uint8_t* peerTypedAddr, uint32_t value) {
    // 999999 passes and 1000000 is refused, before the pairing is touched, so the caller can try
    // again.
    if (value > kPasskeyMax) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peerTypedAddr);
    if (connection == nullptr) return ZB_STATUS_NOT_CONNECTED;
    ZB_SMP_PAIRING* p = ZB_HCI_IsLeConnection(connection) ? SMP_FindPairing(connection) : nullptr;
    if (p == nullptr) return ZB_LE_SECURITY_NOT_IN_PAIRING_MODE;
    // Has to be set before the answer is processed: passkeyRound reads it to decide whether the
    // slave's confirm may go out.
    p->userAnswered = 1;
    // The number is spread low octet first with the upper twelve octets zero: 123456 (0x01E240)
    // becomes 40 E2 01 00 and zeros.
    uint8_t number[16] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    if (!SMP_IsSc(p)) {
        // Just Works leaves the TK alone, and a TK that already has a nonzero octet is kept, so a
        // second reply does not replace the first number.
        if (p->method != SMP_METHOD_JUST_WORKS && std::all_of(p->tk, p->tk + 16, [](uint8_t b) { return b == 0; }))
            std::memcpy(p->tk, number, 16);
        legacyAnswer(p);
    } else {
        scAnswer(p, number);
    }
    SMP_Wipe(number, sizeof number);
    // ZB_OK says that the answer reached a running pairing. A failure in the steps it set off is
    // not returned here.
    return ZB_OK;
}

// Makes the local half of an out of band exchange without needing a pairing. The public key, r and
// c are for the peer; the private key stays with the caller, who passes the whole bundle as `own`
// to LE_SMP_OobDataReply so that the pairing uses the same key pair.
ZB_STATUS LE_SMP_GenerateOobData(LE_SMP_OOB_DATA* data) {
    if (data == nullptr) {
        SMP_LOG(ZB_STATUS_INVALID_PARAMETERS, "Must provide storage for OOB Bundle and private key");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_STATUS s = LE_SMP_Crypto_GenerateKeyPair(data->publicKey, data->privateKey);
    if (s != ZB_OK) {
        SMP_LOG(s, "Failed to generate public/private key %!", unsigned(s));
        return s;
    }
    if (!SMP_Random(data->r, sizeof data->r)) return ZB_LE_SECURITY_ERROR_CRYPTO_FAILED;
    // c commits to the public key by way of the secret r. The key fills both key positions,
    // matching the check in oobStage.
    s = LE_SMP_Crypto_f4(data->publicKey, data->publicKey, data->r, 0, data->c);
    if (s != ZB_OK) SMP_LOG(s, "Failed to generate confirmation value C with status %!", unsigned(s));
    return s;
}

ZB_STATUS LE_SMP_OobDataReply(const uint8_t* peerTypedAddr, const uint8_t* peerR, const uint8_t* peerC,
                              const LE_SMP_OOB_DATA* own) {
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peerTypedAddr);
    if (connection == nullptr) return ZB_STATUS_NOT_CONNECTED;
    ZB_SMP_PAIRING* p = ZB_HCI_IsLeConnection(connection) ? SMP_FindPairing(connection) : nullptr;
    if (p == nullptr) return ZB_LE_SECURITY_NOT_IN_PAIRING_MODE;
    // Legacy out of band pairing is not handled here; a call for it, or for any other method, also
    // fails the running pairing.
    if (!SMP_IsSc(p) || p->method != SMP_METHOD_OOB) {
        SMP_LOG(ZB_STATUS_INVALID_STATE, "This API can only be called on LE Secured Connection OOB Pairing.");
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return ZB_STATUS_INVALID_STATE;
    }
    const bool master = isMaster(p);
    // ra always belongs to the master and rb to the slave, so the role decides which field is our
    // own r and which is the peer's.
    uint8_t* ownR = master ? p->ra : p->rb;
    uint8_t* peerRField = master ? p->rb : p->ra;
    // With a bundle the pairing adopts the pair and r that the peer was told about. Without one a
    // new pair and r are made here.
    if (own != nullptr) {
        std::memcpy(p->localPublicKey, own->publicKey, 64);
        std::memcpy(p->localPrivateKey, own->privateKey, 96);
        std::memcpy(ownR, own->r, 16);
        std::memcpy(p->localConfirm, own->c, 16);
        p->hasKeyPair = 1;
    } else {
        ZB_STATUS s = makeKeyPair(p);
        if (s == ZB_OK && !SMP_Random(ownR, 16)) s = ZB_LE_SECURITY_ERROR_CRYPTO_FAILED;
        std::memset(peerRField, 0, 16);
        if (s == ZB_OK) s = LE_SMP_Crypto_f4(p->localPublicKey, p->localPublicKey, ownR, 0, p->localConfirm);
        if (s != ZB_OK) {
            SMP_LOG(s, "Failed to generate confirmation value C with status %!", unsigned(s));
            SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            return s;
        }
    }
    // Both peer values are optional. peerConfirmReceived is set only for a given confirm, and
    // oobStage looks at it before comparing.
    if (peerR != nullptr) std::memcpy(peerRField, peerR, 16);
    if (peerC != nullptr) {
        std::memcpy(p->peerConfirm, peerC, 16);
        p->peerConfirmReceived = 1;
    }
    p->userAnswered = 1;
    if (!master) {
        // Puts the slave where it can accept the master's public key; if that key is already here,
        // oobStage runs through and leaves it in MRAND.
        p->state = SMP_STATE_PAIRING_MPUBLICK;
        (void)oobStage(p); // a failure is logged by its step and ends the pairing
        return ZB_OK;
    }
    // The master could not send its key earlier, because the pair may have come with this reply.
    // The slave's key then triggers oobStage from SMP_ReceivePublicKey.
    const ZB_STATUS s = sendPublicKey(p);
    if (s != ZB_OK) {
        SMP_LOG(s, "Failed to send public keys %!", unsigned(s));
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return s;
    }
    p->state = SMP_STATE_PAIRING_SPUBLICK;
    return ZB_OK;
}
