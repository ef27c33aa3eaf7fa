// LE key distribution: once the pairing's key encrypts the link, the
// slave sends its keys, then the master; received keys are checked and
// handed to the upper layer's key store, a peer using a known debug LTK
// is marked compromised, and the pairing ends. Key values never reach a
// log line.
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/zb_smp_pairing_internal.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Both macros log at error level under the LE SMP module. SMP_LOG takes a status to record with
// the text, while SMP_TEXT is for refusals and oddities that have no status of their own.
#define SMP_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, (status), __VA_ARGS__)
#define SMP_TEXT(...) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, __VA_ARGS__)

// Key store identifiers.
constexpr uint32_t kKeyLtk = 0, kKeyLtkSize = 1, kKeyLtkType = 2, kKeyEdiv = 3, kKeyRand = 4, kKeyScLtk = 5,
                   kKeyLocalSize = 6, kKeyLocalType = 7, kKeyLocalEdiv = 8, kKeyLocalRand = 9, kKeyIrk = 10,
                   kKeyIdentity = 11, kKeyLinkKeyFunction = 16;

// An LTK that debug builds of some peers distribute; a pairing that hands
// it over is not trusted with any key.
constexpr uint8_t kDebugLtk[16] = {0xBF, 0x01, 0xFB, 0x9D, 0x4E, 0xF3, 0xBC, 0x36,
                                   0xD8, 0x74, 0xF5, 0x39, 0x41, 0x38, 0x68, 0x4C};

// Keys go to the store only if the peer asked for bonding. Without it they still travel over the
// link, but nothing outlives the pairing.
bool peerBonds(const ZB_SMP_PAIRING* p) { return (p->peerAuthReq & SMP_AUTH_BONDING) != 0; }

// Reduces the negotiated set to what must really arrive as PDUs. The link key bit is dropped
// because no key PDU handled here delivers one, and under Secure Connections the LTK is not
// distributed either. With ENC, ID and LINK negotiated, a legacy pairing waits for ENC and ID, a
// Secure Connections pairing for ID alone.
uint8_t expectedKeys(const ZB_SMP_PAIRING* p) {
    uint8_t keys = uint8_t(p->keysToReceive & ~SMP_KEY_LINK);
    if (SMP_IsSc(p)) keys &= uint8_t(~SMP_KEY_ENC);
    return keys;
}

// True at once when nothing is expected, which SMP_EncryptionOutcome relies on to finish without
// waiting for a PDU. Extra bits in keysReceived do no harm, as only the expected ones are
// compared.
bool allKeysArrived(const ZB_SMP_PAIRING* p) {
    const uint8_t e = expectedKeys(p);
    return (p->keysReceived & e) == e;
}

// The result is dropped on purpose of the signature: a key store that refuses a value does not
// stop the distribution.
void store(ZB_SMP_PAIRING* p, uint32_t id, const void* value, uint16_t length) {
    (void)LE_SMP_StoreKey(p->connection, id, static_cast<const uint8_t*>(value), length);
}

// Fills ownLtk, ediv and rand for a legacy pairing and moves the state to GENERATED. Under Secure
// Connections ownLtk is left untouched, since sendKeys stores the value it already holds. It must
// run before sendKeys, which reads all three fields.
void generateKeys(ZB_SMP_PAIRING* p) {
    if (SMP_IsSc(p)) {
        p->state = SMP_STATE_GENERATED;
        return;
    }
    uint8_t div[2];
    if (!SMP_Random(div, sizeof div) || !SMP_Random(p->rand, sizeof p->rand)) return;
    p->div = uint16_t(div[0] | div[1] << 8);
    uint64_t randValue = 0;
    // The random octets are read low octet first, so rand[0] ends up in bits 0 to 7 and rand[7] in
    // bits 56 to 63.
    for (size_t i = 0; i < sizeof p->rand; ++i) randValue |= uint64_t(p->rand[i]) << (8 * i);
    uint16_t mask = 0;
    ZB_STATUS s = LE_SMP_Crypto_dm(LE_SMP_RootDhk(), randValue, &mask);
    if (s != ZB_OK) {
        SMP_LOG(s, "Could not generate DIV %!", unsigned(s));
        return;
    }
    // XOR hides DIV behind a mask that depends on the root key and Rand, so whoever holds that key
    // can get DIV back from EDIV and Rand. For example, DIV 0x1234 with mask 0x00FF gives EDIV
    // 0x12CB, and 0x12CB with the same mask gives 0x1234 again.
    p->ediv = uint16_t(p->div ^ mask);
    s = LE_SMP_Crypto_d1(LE_SMP_RootEr(), p->div, 0, p->ownLtk);
    if (s != ZB_OK) {
        SMP_LOG(s, "Could not generate LTK %!", unsigned(s));
        return;
    }
    // Has to follow the derivation and precede sendKeys, so that the LTK sent to the peer is
    // already cut to the negotiated size.
    SMP_MaskToKeySize(p->ownLtk, p->keySize);
    p->state = SMP_STATE_GENERATED;
}

// Puts the code in front of the value and sends both as one PDU. The buffer holds 17 octets, so
// length may be at most 16, which is the size of an LTK or IRK. The copy is wiped whether or not
// the send worked, because it may contain a key.
bool sendPdu(ZB_SMP_PAIRING* p, uint8_t code, const uint8_t* value, uint16_t length) {
    uint8_t pdu[17] = {code};
    std::memcpy(pdu + 1, value, length);
    const ZB_STATUS s = SMP_Send(p->connection, pdu, uint16_t(length + 1));
    SMP_Wipe(pdu, sizeof pdu);
    return s == ZB_OK;
}

// Sends whatever was negotiated, encryption key first and identity second, and stores the local
// side for a bonding peer. A keysSent bit is set even if the link was unencrypted or a send
// failed, so a key is not tried twice. The slave gets here as soon as the link is encrypted, the
// master once the slave's keys are complete.
void sendKeys(ZB_SMP_PAIRING* p) {
    const bool master = SMP_IsMaster(p->connection);
    if (p->state != SMP_STATE_GENERATED) SMP_TEXT("SMP State is not GENERATED.");
    p->state = master ? SMP_STATE_KEYDIST_MASTER : SMP_STATE_KEYDIST_SLAVE;
    const uint8_t type = SMP_KeyType(p);
    if (SMP_IsSc(p)) {
        // Under Secure Connections no LTK PDU is sent; both ends already have the key, so it is
        // only stored, and not at all for a compromised peer.
        if (peerBonds(p) && !p->compromised) {
            store(p, kKeyScLtk, p->ownLtk, 16);
            store(p, kKeyLocalType, &type, 1);
            store(p, kKeyLocalSize, &p->keySize, 1);
            if (p->crossTransport) {
                const uint8_t function = p->h7 ? LE_SMP_LINK_KEY_H7 : LE_SMP_LINK_KEY_H6;
                store(p, kKeyLinkKeyFunction, &function, 1);
            }
        }
        p->keysSent |= SMP_KEY_ENC;
    } else if ((p->keysToSend & SMP_KEY_ENC) && !(p->keysSent & SMP_KEY_ENC)) {
        // Turns true only if both PDUs went out, because the identification is tried only after
        // the LTK was sent. A half-sent key is therefore never stored.
        bool sent = false;
        if (!p->linkEncrypted) {
            SMP_TEXT("This link is not encrypted, cannot send LTK.");
            SMP_TEXT("This link is not encrypted, cannot send EDIV/RAND.");
        } else if (sendPdu(p, SMP_ENCRYPTION_INFORMATION, p->ownLtk, 16)) {
            // EDIV goes low octet first, followed by the eight octets of Rand: 0x12CB becomes CB
            // 12 and then Rand, ten octets in all.
            uint8_t id[10] = {uint8_t(p->ediv), uint8_t(p->ediv >> 8)};
            std::memcpy(id + 2, p->rand, 8);
            sent = sendPdu(p, SMP_MASTER_IDENTIFICATION, id, sizeof id);
        }
        if (p->compromised) {
            SMP_TEXT("Compromised device, dropping keys");
        } else if (sent && peerBonds(p)) {
            const uint8_t ediv[2] = {uint8_t(p->ediv), uint8_t(p->ediv >> 8)};
            // The LTK itself is not stored here. It was derived from the root key and DIV, so
            // EDIV, Rand and the key size are what it takes to derive it again.
            store(p, kKeyLocalSize, &p->keySize, 1);
            store(p, kKeyLocalType, &type, 1);
            store(p, kKeyLocalEdiv, ediv, 2);
            store(p, kKeyLocalRand, p->rand, 8);
        }
        p->keysSent |= SMP_KEY_ENC;
    }
    if ((p->keysToSend & SMP_KEY_ID) && !(p->keysSent & SMP_KEY_ID)) {
        if (!p->linkEncrypted) {
            SMP_TEXT("This link is not encrypted, cannot send IRK.");
            SMP_TEXT("This link is not encrypted, cannot send address.");
        } else {
            // The local IRK is held most significant first; SMP carries it
            // low octet first, as it does the address.
            uint8_t irk[16];
            const uint8_t* local = LE_SMP_GetLocalIrk();
            for (size_t i = 0; i < 16; ++i) irk[i] = local[15 - i];
            (void)sendPdu(p, SMP_IDENTITY_INFORMATION, irk, 16);
            // The reversed copy is as secret as the IRK itself, so it does not stay on the stack.
            SMP_Wipe(irk, sizeof irk);
            uint8_t identity[ZB_HCI_TYPED_ADDR_LEN];
            SMP_IdentityAddress(identity);
            uint8_t address[7] = {identity[0]};
            // Reverses the six address octets behind the type octet: address[1] takes identity[6]
            // and address[6] takes identity[1].
            for (size_t i = 0; i < 6; ++i) address[1 + i] = identity[6 - i];
            (void)sendPdu(p, SMP_IDENTITY_ADDRESS_INFORMATION, address, 7);
        }
        p->keysSent |= SMP_KEY_ID;
    }
    p->state = master ? SMP_STATE_KEYDIST_MASTER_DONE : SMP_STATE_KEYDIST_SLAVE_DONE;
}

// After the keys PDUs that may complete a distribution.
void completionCheck(ZB_SMP_PAIRING* p) {
    // With ENC and ID expected, the call after Master Identification returns here and the one
    // after the identity address goes on.
    if (!allKeysArrived(p)) return;
    // The slave sent its keys when the link was encrypted, so the master's last key ends the
    // pairing.
    if (!SMP_IsMaster(p->connection)) {
        p->state = SMP_STATE_KEYDIST_MASTER_DONE;
        SMP_EndPairing(p, ZB_OK, true);
        return;
    }
    p->state = SMP_STATE_KEYDIST_SLAVE_DONE;
    // The master's turn comes only now. generateKeys overwrites ediv and rand, which by this point
    // have served their purpose for the peer's LTK.
    generateKeys(p);
    sendKeys(p);
    SMP_EndPairing(p, ZB_OK, true);
}

// The first key of the peer's distribution moves the state; false when
// the slave has not sent its own keys yet. Only the LTK's line names the
// state.
bool firstKeyState(ZB_SMP_PAIRING* p, bool namesState) {
    if (SMP_IsMaster(p->connection)) {
        p->state = SMP_STATE_KEYDIST_SLAVE;
        return true;
    }
    // A slave accepts keys once its own are out (SLAVE_DONE) or while the master is already
    // distributing. In any other state the caller fails the pairing.
    if (p->state != SMP_STATE_KEYDIST_SLAVE_DONE && p->state != SMP_STATE_KEYDIST_MASTER) {
        if (namesState)
            SMP_LOG(ZB_LE_SECURITY_UNSPECIFIED_REASON, "Master is sending keys before we are (state is %s).",
                    SMP_StateName(p->state));
        else
            SMP_TEXT("Master is sending keys before we are ...");
        return false;
    }
    p->state = SMP_STATE_KEYDIST_MASTER;
    return true;
}

// The state a side is in while the peer distributes its keys.
uint8_t receivingState(const ZB_SMP_PAIRING* p) {
    return SMP_IsMaster(p->connection) ? SMP_STATE_KEYDIST_SLAVE : SMP_STATE_KEYDIST_MASTER;
}

// Compares the LTK in both octet orders, so the match does not depend on which way round the peer
// sends it. The reversed copy is wiped because it may be a real key.
bool isDebugLtk(const uint8_t* ltk) {
    uint8_t reversed[16];
    for (size_t i = 0; i < 16; ++i) reversed[i] = ltk[15 - i];
    const bool match = std::memcmp(ltk, kDebugLtk, 16) == 0 || std::memcmp(reversed, kDebugLtk, 16) == 0;
    SMP_Wipe(reversed, sizeof reversed);
    return match;
}

// Checks the peer's identity address and, if it is acceptable, records it on the connection and
// stores it with the IRK. The IRK must already be in peerIrk. Each refusal fails the pairing, so
// the caller has to look the pairing up again before touching it.
void identityAddress(ZB_SMP_PAIRING* p, const uint8_t* data) {
    // Low octet first on the air; the typed form is most significant first.
    uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {data[0]};
    for (size_t i = 0; i < 6; ++i) typed[1 + i] = data[6 - i];
    // A static random address has its two top bits set: a first octet of 0xC1 passes, 0x41 does
    // not. Type 0, public, needs no such test.
    const bool isStatic = typed[0] == 1 && (typed[1] & 0xC0) == 0xC0;
    if (typed[0] != 0 && !isStatic) {
        SMP_TEXT("We got a remote address (%:) that is neither public nor static!", typed + 1);
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    bool zero = true;
    // Starts at 1 to leave out the type octet.
    for (size_t i = 1; i < sizeof typed; ++i) zero = zero && typed[i] == 0;
    if (zero) {
        SMP_TEXT("Identity address cannot be all 0.");
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    // A peer bonded before under this identity with another IRK must be
    // forgotten before it pairs again.
    uint8_t known[16];
    if (LE_SMP_FindIrkForIdentity(typed, known)) {
        bool same = true;
        // The stored IRK is compared in reverse because peerIrk keeps the order in which it was
        // received.
        for (size_t i = 0; i < 16; ++i) same = same && known[i] == p->peerIrk[15 - i];
        SMP_Wipe(known, sizeof known);
        if (!same) {
            SMP_TEXT("This device is already paired with another IRK; unpair it before pairing again.");
            SMP_FailPairing(p, SMP_REASON_ALREADY_PAIRED);
            return;
        }
    }
    // Nothing is written to the pairing, the connection or the store until every check has passed,
    // so a refused identity leaves no trace.
    std::memcpy(p->peerIdentity, typed, sizeof typed);
    ZB_HCI_CONNECTION* connection = p->connection;
    connection->le.hasIdentity = 1;
    std::memcpy(connection->le.identityAddr, typed, sizeof typed);
    store(p, kKeyIrk, p->peerIrk, 16);
    store(p, kKeyIdentity, typed, sizeof typed);
}

} // namespace

// Takes the result of an encryption attempt and picks the next step: pair afresh, give up, finish,
// or start key distribution. Without a pairing on the connection it does nothing.
void SMP_EncryptionOutcome(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted) {
    ZB_SMP_PAIRING* p = SMP_FindPairing(connection);
    if (p == nullptr) return;
    // Set before any branch, because sendKeys and SMP_ReceiveKeyPdu both refuse to handle keys
    // while it is zero.
    p->linkEncrypted = encrypted;
    const bool master = SMP_IsMaster(connection);
    if (status != ZB_OK) {
        if (p->state == SMP_STATE_SEC_REQ && master) {
            // The stored keys did not answer the Security Request: pair.
            uint8_t authReq = uint8_t(SMP_BondableAuth() | (p->peerAuthReq & SMP_AUTH_MITM));
            // CT2 is taken over from the peer only together with Secure Connections.
            if (p->peerAuthReq & SMP_AUTH_SC) {
                authReq |= SMP_AUTH_SC;
                if (p->peerAuthReq & SMP_AUTH_CT2) authReq |= SMP_AUTH_CT2;
            }
            const ZB_STATUS s = SMP_SendPairingRequest(connection, authReq);
            // The pairing may already be gone when the request fails, so it is ended here only if
            // the lookup still finds the same one.
            if (s != ZB_OK && SMP_FindPairing(connection) == p) SMP_EndPairing(p, s, true);
            return;
        }
        SMP_TEXT("Could not encrypt the link.");
        SMP_EndPairing(p, ZB_LE_SECURITY_NOT_ENCRYPTED, true);
        return;
    }
    LE_SMP_SetLinkKeySize(connection, p->keySize);
    // The stored keys answered the Security Request, so the link is encrypted without a new
    // pairing and there are no keys to distribute.
    if (master && p->state == SMP_STATE_SEC_REQ) {
        SMP_EndPairing(p, ZB_OK, false);
        return;
    }
    if (!encrypted) return;
    p->state = SMP_STATE_ENCRYPTED;
    // The slave distributes first. If it expects nothing back, the pairing ends right here;
    // otherwise completionCheck ends it later.
    if (!master) {
        generateKeys(p);
        sendKeys(p);
        if (allKeysArrived(p)) SMP_EndPairing(p, ZB_OK, true);
        return;
    }
    // The master normally waits for the slave's keys. Only when none are due does it send its own
    // at once.
    if (allKeysArrived(p)) {
        generateKeys(p);
        sendKeys(p);
        SMP_EndPairing(p, ZB_OK, true);
    }
}

// Handles one key PDU from the peer. LTK and IRK are first halves: they are kept in the pairing
// and the function returns. Their second halves, EDIV/Rand and the address, set the keysReceived
// bit and go on to completionCheck.
void SMP_ReceiveKeyPdu(ZB_SMP_PAIRING* p, uint8_t code, const uint8_t* data, uint16_t length) {
    struct Expected {
        uint16_t length;
        const char* message;
        const char* unencrypted;
    };
    static constexpr Expected kExpected[] = {
        {16, "Invalid Encrypt Information size %d", "The link is not encrypted, dumping LTK"},
        {10, "Invalid Master Identification size %d", "The link is not encrypted, dumping EDIV/Rand"},
        {16, "Invalid Identity Information size %d", "The link is not encrypted, dumping IRK"},
        {7, "Invalid Identity Address Information size %d", "The link is not encrypted, dumping Remote address"},
        {16, "Invalid Signing Information size %d", "The link is not encrypted."},
    };
    // The table is in code order starting at Encryption Information, so code must be one of the
    // five key distribution codes.
    const Expected& e = kExpected[code - SMP_ENCRYPTION_INFORMATION];
    // Once the length is known to be exact, the cases below can read fixed offsets without further
    // checks.
    if (!SMP_LengthIs(p->connection, length, e.length, e.message)) return;
    if (!p->linkEncrypted) {
        SMP_TEXT("%s", e.unencrypted);
        SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        return;
    }
    const bool bonds = peerBonds(p) && !p->compromised;
    // Zero means no complete key has arrived yet, so this PDU may open the peer's distribution.
    // The link key bit, and under Secure Connections the ENC bit, do not count as received keys.
    const uint8_t otherKeys = uint8_t(p->keysReceived & ~SMP_KEY_LINK & ~(SMP_IsSc(p) ? SMP_KEY_ENC : 0));
    switch (code) {
    case SMP_ENCRYPTION_INFORMATION:
        if (otherKeys != 0) SMP_TEXT("We got LTK after some other keys.");
        else if (!firstKeyState(p, true)) return SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        if (!(p->keysToReceive & SMP_KEY_ENC) || SMP_IsSc(p)) {
            SMP_TEXT("We were not expecting LTK...");
            return;
        }
        if (p->keySize == 16 && isDebugLtk(data)) {
            SMP_TEXT("Peer device is using a debug LTK, aborting pairing");
            p->compromised = 1;
        }
        // keysReceived stays unchanged until EDIV and Rand arrive, since the LTK cannot be looked
        // up without them.
        std::memcpy(p->peerLtk, data, 16);
        return;
    case SMP_MASTER_IDENTIFICATION:
        if (otherKeys == 0) {
            // The LTK moved the state through firstKeyState, so a state other than the receiving
            // one means that no LTK came before.
            if (p->state != receivingState(p)) {
                SMP_TEXT("We got a EDIV/RAND without a LTK.");
                return SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
            }
        } else {
            SMP_TEXT("We got EDIV/RAND after some other keys.");
        }
        if (!(p->keysToReceive & SMP_KEY_ENC) || SMP_IsSc(p)) {
            SMP_TEXT("We were not expecting LTK...");
        } else {
            p->keysReceived |= SMP_KEY_ENC;
            // Reuses the fields that hold the local EDIV and Rand. The slave has already sent its
            // own, and the master generates its own only after this.
            p->ediv = uint16_t(data[0] | data[1] << 8);
            std::memcpy(p->rand, data + 2, 8);
            if (p->compromised) {
                SMP_TEXT("Compromised device, dropping keys");
            } else if (bonds) {
                const uint8_t type = p->method == SMP_METHOD_JUST_WORKS ? 0 : 1;
                store(p, kKeyLtk, p->peerLtk, 16);
                store(p, kKeyLtkSize, &p->keySize, 1);
                store(p, kKeyLtkType, &type, 1);
                store(p, kKeyEdiv, data, 2);
                store(p, kKeyRand, data + 2, 8);
            }
        }
        break;
    case SMP_IDENTITY_INFORMATION:
        if (otherKeys == 0 && !firstKeyState(p, false)) return SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        if (!(p->keysToReceive & SMP_KEY_ID)) {
            SMP_TEXT("We were not expecting IRK...");
            return;
        }
        std::memcpy(p->peerIrk, data, 16);
        return;
    case SMP_IDENTITY_ADDRESS_INFORMATION:
        // Without its IRK first the address would be stored beside no key.
        if (otherKeys == 0 && p->state != receivingState(p)) {
            SMP_TEXT("We got an address without IRK.");
            return SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        }
        if (!(p->keysToReceive & SMP_KEY_ID)) {
            SMP_TEXT("We were not expecting address info...");
            break;
        }
        // Set even for a compromised peer whose keys are dropped, so that the exchange can still
        // complete.
        p->keysReceived |= SMP_KEY_ID;
        if (p->compromised) {
            SMP_TEXT("Compromised device, dropping keys");
        } else if (bonds && LE_SMP_HasKeyStore()) {
            identityAddress(p, data);
            // A refusal has ended the pairing, and completionCheck must not run on it.
            if (SMP_FindPairing(p->connection) != p) return; // refused
        }
        break;
    case SMP_SIGNING_INFORMATION:
        if (otherKeys == 0 && !firstKeyState(p, false)) return SMP_FailPairing(p, SMP_REASON_UNSPECIFIED);
        if (!(p->keysToReceive & SMP_KEY_SIGN)) SMP_TEXT("We were not expecting CSRK...");
        else p->keysReceived |= SMP_KEY_SIGN; // the CSRK itself is not kept
        break;
    default: return;
    }
    completionCheck(p);
}
