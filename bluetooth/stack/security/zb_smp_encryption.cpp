// LE encryption and keys: the upper layer's registration with its key
// callbacks and root keys, encryption started as master, the controller's
// LTK requests answered as slave (from keys the local device distributed
// and regenerates, or from an LTK the upper layer hands over), encryption
// change and key refresh turned into the link's security state, and BR/EDR
// link keys derived from LE keys. The security state lives in the HCI
// record's encryption state (off, on, pending, waiting for keys); what the
// LE stack reports upwards it learns through the encryption observer.
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/zb_secmgr_internal.h"
#include "bluetooth/stack/security/zb_smp_pairing_internal.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Length in octets of an AES-128 key. It sizes the root key arrays and the LTK buffers, and it is
// the upper limit for the key lengths callers pass in.
constexpr size_t kKey = 16;
constexpr size_t kRand = 8;
// 500 s in dispatcher ticks of 100 ms.
constexpr uint16_t kKeyRequestTimeout = 5000;

// What this module remembers about one LE link beyond the HCI record. A slot belongs to a link
// only while both connection and stackId match, so look it up through find or findOrAdd and not by
// the pointer alone.
struct LeKeys {
    ZB_HCI_CONNECTION* connection; // null: free
    int32_t stackId;               // a released record's memory may come back as another link
    uint8_t keySize;
    // Type of the key the link is encrypted with now. It is copied from pendingKeyType when the
    // controller reports success, so a request that is still running does not change what
    // observers see.
    uint8_t currentKeyType;
    uint8_t pendingKeyType;
    uint8_t bonded;
    // The two timers guard different questions to the upper layer: this one the keyRequest
    // callback, keysTimer the keysRequest callback. A handle of 0 means that no timer is running.
    ZB_DispatchHandle keyRequestTimer;
    ZB_DispatchHandle keysTimer;
};

// Upper limit on links tracked at once. With no slot left findOrAdd returns null: starting
// encryption or replying with an LTK then gives ZB_STATUS_NO_RESOURCES, and an LTK request outside
// a pairing is refused.
constexpr size_t kMaxLinks = 16;
LeKeys g_links[kMaxLinks];

// The registered callback table is kept by pointer, not copied, so the registrant has to keep it
// alive until it unregisters. A non-null value also marks that somebody is registered.
const LE_SMP_SECURITY_CALLBACKS* g_callbacks = nullptr;
void* g_context = nullptr;
uint8_t g_ioCapability = LE_SMP_IO_NO_INPUT_NO_OUTPUT;
LE_SMP_ENCRYPTION_OBSERVER g_observer = nullptr;
const LE_SMP_CHANNEL_OPS* g_channelOps = nullptr;

// Root keys handed over by LE_SMP_SetRootKeys. g_dhk and g_er are enough to rebuild the LTK of a
// legacy bond from EDIV and Rand, so changing either makes keys distributed earlier impossible to
// regenerate.
uint8_t g_ir[kKey], g_er[kKey], g_dhk[kKey];

// Returns the slot of a live link or null, and never takes a new one. Callers that must have a
// slot use findOrAdd.
LeKeys* find(const ZB_HCI_CONNECTION* connection) {
    for (LeKeys& l : g_links) {
        if (l.connection != connection || connection == nullptr) continue;
        // The same pointer with another stackId is a record that was reused for a new link. Its
        // slot is emptied so that the old link's key size, key type and bonded flag are not taken
        // for the new one's.
        if (l.stackId == connection->stackId) return &l;
        l = {};
    }
    return nullptr;
}

// Existing slot first, then the first free one, reset and bound to the link. The connection is
// dereferenced for its stackId, so it must not be null; callers check the link beforehand.
LeKeys* findOrAdd(ZB_HCI_CONNECTION* connection) {
    if (LeKeys* l = find(connection)) return l;
    for (LeKeys& l : g_links) {
        if (l.connection != nullptr) continue;
        l = {};
        l.connection = connection;
        l.stackId = connection->stackId;
        return &l;
    }
    return nullptr;
}

// The 16-octet LTK parameter: the key's n octets, the rest zero.
void ltkParameter(const uint8_t* key, uint8_t length, uint8_t* out) {
    // Clearing first gives the zero padding: a key of 7 octets fills out[0] to out[6] and leaves
    // the other 9 at zero. The length must not exceed 16, which both callers check before they get
    // here.
    std::memset(out, 0, kKey);
    std::memcpy(out, key, length);
}

// The command needs a completion callback, but nothing is left to do once the controller has taken
// the refusal.
void negativeReplyDone(ZB_STATUS, ZB_HCI_CONNECTION*) {}

// Tells the controller that there is no key for its LTK request. A send failure is only logged, so
// callers cannot learn of it.
void sendNegativeReply(ZB_HCI_CONNECTION* connection) {
    const ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_NEG_REPLY,
                                           ZB_HCI_CB(negativeReplyDone), connection);
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Long term key negative reply failed %!", unsigned(s));
}

// Accepts a null slot, so the result of find can be passed straight in. Zeroing the handle makes a
// second call do nothing and keeps a later one from cancelling by an old handle.
void cancelKeyRequestTimer(LeKeys* l) {
    if (l == nullptr || l->keyRequestTimer == 0) return;
    (void)ZB_Dispatch_CancelFunc(l->keyRequestTimer);
    l->keyRequestTimer = 0;
}

// Runs when the upper layer has not answered keyRequest within the time limit. The link is looked
// up again from its handle because it may have disconnected meanwhile, in which case there is
// nobody to refuse.
void keyRequestTimedOut(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != sizeof(uint16_t)) return;
    uint16_t handle;
    std::memcpy(&handle, arg->data, sizeof handle);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(handle);
    if (!ZB_HCI_IsLeConnection(connection)) return;
    // This timer has just fired, so its handle is forgotten before anything else can try to cancel
    // it.
    if (LeKeys* l = find(connection)) l->keyRequestTimer = 0;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_LE_SECURITY_TIMEOUT,
           "Timeout waiting for the response - we rejected the request for Key length");
    sendNegativeReply(connection);
}

// The controller's answer to LE Long Term Key Request Reply: a refused
// reply takes the link back to not encrypted.
void ltkReplyDone(ZB_STATUS status, ZB_HCI_CONNECTION* connection) {
    // On success the state stays pending: the controller accepting the key does not yet mean that
    // the link is encrypted. The encryption change event settles that.
    if (status == ZB_OK || !ZB_HCI_IsLeConnection(connection)) return;
    connection->le.encryptionState = ZB_HCI_LE_ENC_OFF;
    if (LeKeys* l = find(connection)) l->pendingKeyType = 0;
}

// Passes a link's outcome to the observer, if one is set. A null slot is reported as key size 0
// and key type 0, so a full table does not suppress the notification.
void report(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t enabled, const LeKeys* l) {
    if (g_observer != nullptr)
        g_observer(connection, status, enabled, l != nullptr ? l->keySize : 0, l != nullptr ? l->currentKeyType : 0);
}

// Deferred work names its link by handle: the record may be gone by then.
struct Deferred {
    uint16_t handle;
    ZB_STATUS status;
};

// Unpacks a Deferred and finds its link again. Null means that the argument has the wrong size, or
// that the handle no longer names an LE link; the caller then has to drop the work.
ZB_HCI_CONNECTION* deferredLink(ZB_DispatchArg* arg, Deferred* out) {
    if (arg == nullptr || arg->size != int16_t(sizeof(Deferred))) return nullptr;
    std::memcpy(out, arg->data, sizeof *out);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(out->handle);
    return ZB_HCI_IsLeConnection(connection) ? connection : nullptr;
}

// Queues a function for a link after the given number of ticks, with a status to carry along. Pass
// a handle pointer if the work may have to be cancelled; with null the handle is dropped and the
// work cannot be recalled.
ZB_STATUS defer(ZB_DispatchFunc function, const ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint16_t ticks,
                ZB_DispatchHandle* handle) {
    const Deferred d = {connection->lmHandle, status};
    const ZB_DispatchArg arg = {int16_t(sizeof d), const_cast<Deferred*>(&d)};
    ZB_DispatchHandle ignored = 0;
    return ZB_Dispatch_RegisterTimedFunc(function, &arg, ticks, handle != nullptr ? handle : &ignored);
}

// An encryption that could not start, reported to the state-change sets.
void encryptionFailed(ZB_DispatchArg* arg) {
    Deferred d{};
    // Reported with enabled 0 and the status that was queued. If the link has gone in the
    // meantime, the observer hears nothing.
    if (ZB_HCI_CONNECTION* connection = deferredLink(arg, &d)) report(connection, d.status, 0, find(connection));
}

// Goes through the dispatcher instead of calling the observer directly, so functions such as
// LE_SMP_ProvideKeys do not call out to the observer from their own failure path.
void reportEncryptionFailed(const ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    if (defer(encryptionFailed, connection, status, 0, nullptr) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "Failed to send the encryption failed callback");
}

// The upper layer was asked for a keys record and did not deliver it in time. The handle is
// cleared because the timer has fired, then the failure takes the same queued path as other
// encryption failures.
void keysTimedOut(ZB_DispatchArg* arg) {
    Deferred d{};
    ZB_HCI_CONNECTION* connection = deferredLink(arg, &d);
    if (connection == nullptr) return;
    if (LeKeys* l = find(connection)) l->keysTimer = 0;
    reportEncryptionFailed(connection, ZB_LE_SECURITY_TIMEOUT);
}

// The keys request: the upper layer is asked for a link's keys record,
// with 500 s to answer.
void requestKeysNow(ZB_DispatchArg* arg) {
    Deferred d{};
    ZB_HCI_CONNECTION* connection = deferredLink(arg, &d);
    LeKeys* l = connection != nullptr ? findOrAdd(connection) : nullptr;
    if (l == nullptr || g_callbacks == nullptr || g_callbacks->keysRequest == nullptr) return;
    // The timer is armed before the callback runs because the upper layer may call
    // LE_SMP_ProvideKeys from inside it, and that call cancels the timer. Armed afterwards, it
    // would outlive the answer and report a false timeout. Without a timer the upper layer is not
    // asked at all.
    if (defer(keysTimedOut, connection, ZB_LE_SECURITY_TIMEOUT, kKeyRequestTimeout, &l->keysTimer) != ZB_OK) {
        l->keysTimer = 0;
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "Failed to set key request timeout CB");
        return;
    }
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    // The callback gets a copy of the peer address on the stack, valid only during the call.
    std::memcpy(peer, SMP_PeerAddressFor(connection), sizeof peer);
    g_callbacks->keysRequest(peer, g_context);
}

void cancelKeysTimer(LeKeys* l) {
    if (l == nullptr || l->keysTimer == 0) return;
    (void)ZB_Dispatch_CancelFunc(l->keysTimer);
    l->keysTimer = 0;
}

} // namespace

// ---- Registration ---------------------------------------------------------------------------

ZB_STATUS LE_SMP_RegisterSecurityCallbacks(const LE_SMP_SECURITY_CALLBACKS* callbacks, void* context,
                                           uint8_t inputCapability, uint8_t outputCapability,
                                           uint8_t secureConnectionsEnabled, uint8_t secureConnectionsOnly) {
    if (!LE_SMP_LeSupported()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_LE_NOT_SUPPORTED, "LE not supported, can't register SMP.");
        return ZB_STATUS_LE_NOT_SUPPORTED;
    }
    // Only one registrant is allowed at a time. A second call fails with
    // ZB_STATUS_ALREADY_REGISTERED even when it passes the same table, and leaves the first
    // registration as it was.
    if (callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (g_callbacks != nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_ALREADY_REGISTERED,
               "Someone is already listening for LE security events.");
        return ZB_STATUS_ALREADY_REGISTERED;
    }
    g_callbacks = callbacks;
    g_context = context;
    g_ioCapability = LE_SMP_IoCapabilityFor(inputCapability, outputCapability);
    LE_SMP_SetSecureConnections(secureConnectionsEnabled, secureConnectionsOnly);
    // The channel is opened only if LE_SMP_SetChannelOps was called earlier; ops set after
    // registration are not opened here. A failed open is logged, but the registration stands and
    // ZB_OK is returned.
    if (g_channelOps != nullptr && g_channelOps->openChannel != nullptr) {
        const ZB_STATUS s = g_channelOps->openChannel();
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Could not register the LE SecurityManager : %!", unsigned(s));
    }
    return ZB_OK;
}

ZB_STATUS LE_SMP_UnregisterSecurityCallbacks(const LE_SMP_SECURITY_CALLBACKS* callbacks) {
    if (!LE_SMP_LeSupported()) return ZB_OK;
    // Only the table that was registered can end the registration, compared by pointer. An equal
    // copy at another address is refused.
    if (callbacks != g_callbacks) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS,
               "You need to unregister the correct callbacks");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    // The callbacks go first, so anything that happens while the channel closes finds no
    // registrant to call.
    g_callbacks = nullptr;
    g_context = nullptr;
    // The resolving list is emptied along with the registration, so a new registrant has to add
    // its peers' identity keys again.
    ZB_SMP_ClearIdentityKeys();
    g_ioCapability = LE_SMP_IO_NO_INPUT_NO_OUTPUT;
    // The keys belong to the upper layer that leaves: none stays behind.
    std::memset(g_ir, 0, kKey);
    std::memset(g_er, 0, kKey);
    std::memset(g_dhk, 0, kKey);
    ZB_SMP_SetLocalIrk(nullptr);
    ZB_STATUS s = ZB_OK;
    if (g_channelOps != nullptr && g_channelOps->closeChannel != nullptr) {
        // The close status becomes the return value, but the registration is already gone by then.
        // An error here does not mean that the caller is still registered.
        s = g_channelOps->closeChannel();
        if (s != ZB_OK)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Could not de-register the LE SecurityManager : %!", unsigned(s));
    }
    return s;
}

// Maps the upper layer's input and output values to the SMP IO capability. Input 3 with output 32
// gives keyboard and display, input 3 with output 16 keyboard only, and input 2 with output 16 no
// input and no output, since a yes/no answer is of no use without a display.
uint8_t LE_SMP_IoCapabilityFor(uint8_t inputCapability, uint8_t outputCapability) {
    const bool display = outputCapability == 32;
    // Zero matches no case below, so an unknown output value ends in the default branch whatever
    // the input was: output 5 with input 3 asserts and yields no input, no output.
    if (outputCapability != 16 && !display) inputCapability = 0; // neither column: the assertion below
    switch (inputCapability) {
    case 1: return display ? LE_SMP_IO_DISPLAY_ONLY : LE_SMP_IO_NO_INPUT_NO_OUTPUT;
    case 2: return display ? LE_SMP_IO_DISPLAY_YES_NO : LE_SMP_IO_NO_INPUT_NO_OUTPUT;
    case 3: return display ? LE_SMP_IO_KEYBOARD_DISPLAY : LE_SMP_IO_KEYBOARD_ONLY;
    default: ZB_SoftAssert(); return LE_SMP_IO_NO_INPUT_NO_OUTPUT;
    }
}

uint8_t LE_SMP_GetIoCapability(void) { return g_ioCapability; }

bool LE_SMP_HasKeysRequestCallback(void) { return g_callbacks != nullptr && g_callbacks->keysRequest != nullptr; }
void* LE_SMP_SecurityContext(void) { return g_context; }

void LE_SMP_SetEncryptionObserver(LE_SMP_ENCRYPTION_OBSERVER observer) { g_observer = observer; }

// Takes all four keys or none: one null pointer leaves the present keys unchanged. The values are
// copied, so the caller may wipe its own buffers. The local IRK is passed on to the address code,
// which uses it to generate resolvable private addresses.
ZB_STATUS LE_SMP_SetRootKeys(const uint8_t* ir, const uint8_t* localIrk, const uint8_t* er, const uint8_t* dhk) {
    if (!ir || !localIrk || !er || !dhk) return ZB_STATUS_INVALID_PARAMETERS;
    std::memcpy(g_ir, ir, kKey);
    std::memcpy(g_er, er, kKey);
    std::memcpy(g_dhk, dhk, kKey);
    ZB_SMP_SetLocalIrk(localIrk);
    return ZB_OK;
}

// Drops link slots, registration and root keys without telling the upper layer, which has to
// register and set its root keys again afterwards. The observer and the channel ops stay set.
void LE_SMP_ResetEncryption(void) {
    // The timers must be cancelled before the table is cleared, since the memset wipes the handles
    // needed to cancel them.
    for (LeKeys& l : g_links) {
        cancelKeyRequestTimer(&l);
        cancelKeysTimer(&l);
    }
    std::memset(g_links, 0, sizeof g_links);
    g_callbacks = nullptr;
    g_context = nullptr;
    g_ioCapability = LE_SMP_IO_NO_INPUT_NO_OUTPUT;
    std::memset(g_ir, 0, kKey);
    std::memset(g_er, 0, kKey);
    std::memset(g_dhk, 0, kKey);
    LE_SMP_ClearOobTable();
}

// ---- Encryption as master ---------------------------------------------------------------------

ZB_STATUS LE_SMP_StartEncryption(ZB_HCI_CONNECTION* connection, const uint8_t* rand, uint16_t ediv,
                                 const uint8_t* ltk, uint8_t length, uint8_t keyType) {
    if (rand == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "*randomNumber cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (ltk == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "*key cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (!ZB_HCI_IsLeConnection(connection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_DEVMGR_NO_SUCH_CONNECTION, "This handle is not a LE connection.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    // One procedure at a time: a second start while the first is pending would overwrite the key
    // size and key type that the coming event is matched with.
    if (connection->le.encryptionState == ZB_HCI_LE_ENC_PEND) return ZB_BUSY_FAIL;
    if (length > kKey) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "LTK length is too big : %d.", int(length));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    LeKeys* l = findOrAdd(connection);
    if (l == nullptr) return ZB_STATUS_NO_RESOURCES;
    l->keySize = length;
    uint8_t parameter[kKey];
    ltkParameter(ltk, length, parameter);
    const ZB_STATUS s =
        ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_LE_START_ENCRYPTION, connection, rand, int(ediv), parameter);
    // The padded copy of the LTK is wiped whether or not the command went out.
    std::memset(parameter, 0, sizeof parameter);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Could not start the encryption on the LE link %!.", unsigned(s));
        return s;
    }
    // Set only after the command was accepted, so a failed send does not leave the link pending
    // and block later attempts with ZB_BUSY_FAIL. The key type waits in pendingKeyType until the
    // encryption change or key refresh event.
    connection->le.encryptionState = ZB_HCI_LE_ENC_PEND;
    l->pendingKeyType = keyType;
    return ZB_OK;
}

ZB_STATUS LE_SMP_StartEncryptionWithKeys(ZB_HCI_CONNECTION* connection, const LE_SMP_KEYS* keys) {
    if (keys == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "*keys cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (!ZB_HCI_IsLeConnection(connection)) return ZB_DEVMGR_NO_SUCH_CONNECTION;
    if (connection->le.encryptionState == ZB_HCI_LE_ENC_PEND) return ZB_BUSY_FAIL;
    // A legacy LTK is useless without the EDIV and Rand that let the peer find it, so the three
    // must come together: a record with LTK and EDIV but no Rand is rejected. Secure Connections
    // keys do not pass here but through LE_SMP_ProvideKeys.
    const uint16_t legacy = LE_SMP_KEYS_LTK | LE_SMP_KEYS_EDIV | LE_SMP_KEYS_RAND;
    if ((keys->present & legacy) != legacy) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Missing keys");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return LE_SMP_StartEncryption(connection, keys->rand, keys->ediv, keys->ltk, keys->keySize, keys->keyType);
}

// Begins encryption when the caller holds no key: requestKeysNow is queued, it calls keysRequest,
// and the upper layer answers with LE_SMP_ProvideKeys. ZB_OK means only that the question was
// queued.
ZB_STATUS LE_SMP_RequestKeys(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) return ZB_DEVMGR_NO_SUCH_CONNECTION;
    if (connection->le.encryptionState == ZB_HCI_LE_ENC_PEND) return ZB_BUSY_FAIL;
    if (g_callbacks == nullptr || g_callbacks->keysRequest == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "No callbacks defined");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (defer(requestKeysNow, connection, ZB_OK, 0, nullptr) != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Failed to send key request callback");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return ZB_OK;
}

// The upper layer's answer to keysRequest. The link's state decides the use: with an LTK request
// waiting the key goes to the controller as a reply, otherwise encryption is started, with a
// Secure Connections key preferred over a legacy one.
ZB_STATUS LE_SMP_ProvideKeys(const uint8_t* peerTypedAddr, const LE_SMP_KEYS* keys) {
    if (peerTypedAddr == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Invalid address");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (keys == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "*keys cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peerTypedAddr);
    if (connection == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_NOT_CONNECTED, "Connection to %: is no longer valid. Ignoring.",
               peerTypedAddr + 1);
        return ZB_STATUS_NOT_CONNECTED;
    }
    LeKeys* l = findOrAdd(connection);
    // The answer has arrived, so the time limit ends here, before the keys are looked at. A null
    // slot is accepted.
    cancelKeysTimer(l);
    const bool scKey = (keys->present & LE_SMP_KEYS_SC_LTK) && (keys->scKeyType == 2 || keys->scKeyType == 3);
    const uint16_t legacy = LE_SMP_KEYS_LTK | LE_SMP_KEYS_EDIV | LE_SMP_KEYS_RAND;
    // Stays in force when the record holds neither a usable Secure Connections key nor a complete
    // legacy set, so that case ends as a failure as well.
    ZB_STATUS s = ZB_STATUS_INVALID_PARAMETERS;
    if (connection->le.encryptionState == ZB_HCI_LE_ENC_WAIT_LTK) {
        // A controller LTK request waits for this key.
        s = LE_LongTermKeyReply(SMP_PeerAddressFor(connection), keys->scLtk, keys->scKeySize, keys->scKeyType);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "LE_LongTermKeyReply failed %!", unsigned(s));
    } else if (scKey) {
        // Secure Connections LTKs have no EDIV or Rand; the LE start command carries zeros in
        // their place.
        const uint8_t zeroRand[kRand] = {};
        if (l != nullptr) l->bonded = 1;
        s = LE_SMP_StartEncryption(connection, zeroRand, 0, keys->scLtk, keys->scKeySize, keys->scKeyType);
    } else if ((keys->present & legacy) == legacy) {
        if (l != nullptr) l->bonded = 1;
        s = LE_SMP_StartEncryption(connection, keys->rand, keys->ediv, keys->ltk, keys->keySize, keys->keyType);
    }
    // The observer gets ZB_LE_SECURITY_NO_KEY whatever went wrong, while the exact status goes
    // back to the caller.
    if (s != ZB_OK) reportEncryptionFailed(connection, ZB_LE_SECURITY_NO_KEY);
    return s;
}

// ---- LTK requests as slave -----------------------------------------------------------------------

ZB_STATUS LE_LongTermKeyReply(const uint8_t* peerTypedAddr, const uint8_t* ltk, uint8_t length, uint8_t keyType) {
    if (peerTypedAddr == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Invalid address");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (ltk == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Invalid *key specified");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peerTypedAddr);
    if (connection == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_DEVMGR_NO_SUCH_CONNECTION, "This handle is not a LE connection.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    // Zero is refused here as well as lengths above 16, under the same log text.
    if (length == 0 || length > kKey) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "LTK length is too big : %d.", int(length));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    LeKeys* l = findOrAdd(connection);
    if (l == nullptr) return ZB_STATUS_NO_RESOURCES;
    uint8_t parameter[kKey];
    ltkParameter(ltk, length, parameter);
    const ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_REPLY, ZB_HCI_CB(ltkReplyDone),
                                           connection, parameter);
    std::memset(parameter, 0, sizeof parameter);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Could not send long term key response %!.", unsigned(s));
        l->keySize = 0;
        return s;
    }
    // Recorded only once the reply was accepted. A later refusal by the controller reaches
    // ltkReplyDone, which takes the state back to off.
    l->keySize = length;
    l->pendingKeyType = keyType;
    connection->le.encryptionState = ZB_HCI_LE_ENC_PEND;
    return ZB_OK;
}

// Two sources can answer the controller: a running pairing, or the upper layer through keyRequest.
// When neither can, the request is refused at once so that the controller is not left waiting.
void LE_SMP_HandleLtkRequest(uint16_t handle, const uint8_t* rand, uint16_t ediv) {
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(handle);
    if (connection == nullptr) return;
    if (!ZB_HCI_IsLeConnection(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "This handle is not a LE connection, ignoring");
        return;
    }
    // EDIV 0 and Rand 0 during a pairing ask for the pairing's key: it
    // answers alone, and with no key ready the request is refused.
    const uint8_t zeroRand[kRand] = {};
    // The pairing check is needed because zero EDIV and Rand also occur outside pairing, when a
    // bonded peer encrypts with a Secure Connections LTK. Such a request goes on to the upper
    // layer.
    if (ediv == 0 && rand != nullptr && std::memcmp(rand, zeroRand, kRand) == 0 &&
        LE_SMP_ConnectionIsPairing(connection)) {
        uint8_t pairingKey[kKey], pairingKeySize = 0, pairingKeyType = 0;
        if (SMP_PairingKeyForLtkRequest(connection, pairingKey, &pairingKeySize, &pairingKeyType)) {
            // A reply that could not be sent is logged there; the controller
            // gets no negative reply after it.
            (void)LE_LongTermKeyReply(SMP_PeerAddressFor(connection), pairingKey, pairingKeySize, pairingKeyType);
            SMP_Wipe(pairingKey, sizeof pairingKey);
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "STK not generated for handle 0x%x", unsigned(handle));
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "Something went wrong - we rejected the request for Key length");
        sendNegativeReply(connection);
        return;
    }
    LeKeys* l = findOrAdd(connection);
    if (g_callbacks != nullptr && g_callbacks->keyRequest != nullptr && l != nullptr && rand != nullptr) {
        uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
        std::memcpy(peer, SMP_PeerAddressFor(connection), sizeof peer);
        // A new request replaces an older one that is still unanswered, so the old limit must not
        // cut the new one short.
        cancelKeyRequestTimer(l);
        const ZB_DispatchArg arg = {sizeof handle, &handle};
        // Armed before the callback for the same reason as in requestKeysNow:
        // LE_SMP_KeyRequestReply may be called from within it and must find the timer to cancel.
        // Here a timer that cannot be set is logged and the upper layer is asked all the same.
        if (ZB_Dispatch_RegisterTimedFunc(keyRequestTimedOut, &arg, kKeyRequestTimeout, &l->keyRequestTimer) != ZB_OK) {
            l->keyRequestTimer = 0;
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "Failed to set key request timeout CB");
        }
        g_callbacks->keyRequest(peer, rand, ediv, g_context);
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "Something went wrong - we rejected the request for Key length");
    sendNegativeReply(connection);
}

// The upper layer's answer to keyRequest. It names the size and type of the key and not the key
// itself: size 0 refuses, types 2 and 3 lead to a keysRequest, and other types have the LTK
// computed here.
ZB_STATUS LE_SMP_KeyRequestReply(const uint8_t* peerTypedAddr, const uint8_t* rand, uint16_t ediv, uint8_t keySize,
                                 uint8_t keyType) {
    if (peerTypedAddr == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "Invalid address");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (rand == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "randomNumber cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_HCI_CONNECTION* connection = LE_SMP_ConnectionForPeer(peerTypedAddr);
    if (connection == nullptr) return ZB_STATUS_NOT_CONNECTED;
    cancelKeyRequestTimer(find(connection));
    if (keySize == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LESMP, "Keysize=0 - no key present");
        sendNegativeReply(connection);
        return ZB_OK;
    }
    if (keyType == 2 || keyType == 3) {
        // A Secure Connections LTK comes from the upper layer as a keys record.
        if (g_callbacks == nullptr || g_callbacks->keysRequest == nullptr) {
            sendNegativeReply(connection);
            return ZB_OK;
        }
        const ZB_STATUS scheduled = defer(requestKeysNow, connection, ZB_OK, 0, nullptr);
        if (scheduled != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, scheduled,
                   "ZB_Dispatch_RegisterTimedFunc failed to set key len request timeout %!", unsigned(scheduled));
            sendNegativeReply(connection);
            return scheduled;
        }
        // This state makes LE_SMP_ProvideKeys answer the controller's request instead of starting
        // encryption as master. It is set only when the question was queued, since otherwise the
        // request has been refused already.
        connection->le.encryptionState = ZB_HCI_LE_ENC_WAIT_LTK;
        return ZB_OK;
    }
    // A legacy key the local device distributed: regenerated from EDIV and
    // Rand, never stored.
    uint64_t randValue = 0;
    // Rand arrives least significant octet first: octets 01 02 followed by zeros give 0x0201.
    for (size_t i = 0; i < kRand; ++i) randValue |= uint64_t(rand[i]) << (8 * i);
    uint16_t mask = 0;
    ZB_STATUS s = LE_SMP_Crypto_dm(g_dhk, randValue, &mask);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Could not generate DIV %!", unsigned(s));
        return s;
    }
    uint8_t ltk[kKey];
    // EDIV is the diversifier XORed with the mask from dm, so the same XOR brings it back: EDIV
    // 0x1234 with mask 0x00FF gives DIV 0x12CB. d1 then derives the LTK from ER and that value.
    s = LE_SMP_Crypto_d1(g_er, uint16_t(ediv ^ mask), 0, ltk);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "Could not generate LTK %!", unsigned(s));
        return s;
    }
    // The reply uses the first keySize octets of the LTK and pads the rest with zeros. If it is
    // rejected, for example for a size above 16, the controller gets a refusal instead.
    if (LE_LongTermKeyReply(SMP_PeerAddressFor(connection), ltk, keySize, keyType) != ZB_OK) sendNegativeReply(connection);
    std::memset(ltk, 0, sizeof ltk);
    return ZB_OK;
}

ZB_HCI_CONNECTION* LE_SMP_ConnectionForPeer(const uint8_t* peerTypedAddr) {
    if (peerTypedAddr == nullptr) return nullptr;
    // The address the link is connected with is tried first; the identity lookup is the fallback
    // for a peer known to the caller by another address.
    ZB_HCI_CONNECTION* connection = ZB_HCI_LeConnectionFromAddr(peerTypedAddr);
    if (connection != nullptr) return connection;
    uint8_t reversedAddr[ZB_HCI_TYPED_ADDR_LEN];
    for (size_t i = 0; i < sizeof reversedAddr; ++i) reversedAddr[i] = peerTypedAddr[sizeof reversedAddr - 1 - i];
    return ZB_HCI_LeConnectionFromIdentity(reversedAddr);
}

// ---- Events ------------------------------------------------------------------------------------

void LE_SMP_HandleEncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_LESMP, "This handle is not a LE connection.");
        return;
    }
    LeKeys* l = findOrAdd(connection);
    connection->le.encryptionState = enabled ? ZB_HCI_LE_ENC_ON : ZB_HCI_LE_ENC_OFF;
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, status, "Failed to encrypt connection %!.", unsigned(status));
        // Cleared before the report below, so a failure is announced with key size 0.
        if (l != nullptr) l->keySize = 0;
    } else if (l != nullptr) {
        l->currentKeyType = l->pendingKeyType;
        l->bonded = 1;
    }
    report(connection, status, enabled, l);
    SMP_EncryptionOutcome(connection, status, enabled);
}

// The controller sends this event in place of an encryption change when a link that is already
// encrypted gets a new key. The pending key type has to be taken over here too, or the link would
// keep showing the old key's type.
void LE_SMP_HandleKeyRefreshComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) return;
    LeKeys* l = findOrAdd(connection);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, status, "Failed to refresh connection %!.", unsigned(status));
        connection->le.encryptionState = ZB_HCI_LE_ENC_OFF;
        SMP_EncryptionOutcome(connection, status, 0);
        return;
    }
    connection->le.encryptionState = ZB_HCI_LE_ENC_ON;
    if (l != nullptr) l->currentKeyType = l->pendingKeyType;
    report(connection, ZB_OK, 1, l);
    SMP_EncryptionOutcome(connection, ZB_OK, 1);
}

void ZB_HCIEventHandler_LeEncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled) {
    LE_SMP_HandleEncryptionChange(status, connection, enabled);
}

void ZB_HCIEventHandler_LeKeyRefreshComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection) {
    LE_SMP_HandleKeyRefreshComplete(status, connection);
}

// Uses find, so asking about an unknown link does not take a slot. Each output pointer may be
// null; on false none of them is written.
bool LE_SMP_GetLinkKeys(ZB_HCI_CONNECTION* connection, uint8_t* keySize, uint8_t* keyType, uint8_t* bonded) {
    const LeKeys* l = find(connection);
    if (l == nullptr) return false;
    if (keySize) *keySize = l->keySize;
    if (keyType) *keyType = l->currentKeyType;
    if (bonded) *bonded = l->bonded;
    return true;
}

// ---- BR/EDR link key from an LE LTK --------------------------------------------------------------

ZB_STATUS LE_SMP_DeriveLinkKeyFromLtk(uint8_t* linkKey, uint8_t* keyType, const LE_SMP_KEYS* keys) {
    if (keys == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "*keys cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (keyType == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, ZB_STATUS_INVALID_PARAMETERS, "*ltkType cannot be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (linkKey == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // The zero check also protects the modulo below, which divides by the key size.
    if (!(keys->present & LE_SMP_KEYS_SC_LTK) || (keys->scKeyType != 2 && keys->scKeyType != 3) ||
        keys->scKeySize == 0 || keys->scKeySize > kKey)
        return ZB_STATUS_NOT_IMPLEMENTED;
    *keyType = keys->scKeyType;
    // The key of n octets repeated to fill 16.
    uint8_t w[kKey];
    // With a key of 7 octets w[7] is scLtk[0] again and w[15] is scLtk[1]; a key of 16 octets is
    // copied as it is.
    for (size_t i = 0; i < kKey; ++i) w[i] = keys->scLtk[i % keys->scKeySize];
    uint8_t ilk[kKey];
    ZB_STATUS s;
    // Both sides must pick the same function, or their link keys differ. Mind the argument order:
    // h7 takes the salt first and the key second, h6 the key first.
    if (keys->linkKeyFunction == LE_SMP_LINK_KEY_H7) {
        s = LE_SMP_Crypto_h7(LE_SMP_SALT_TMP1, w, ilk);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "LE_SMP_Crypto_h7 failed creating ILK %!", unsigned(s));
    } else {
        s = LE_SMP_Crypto_h6(w, LE_SMP_KEY_ID_TMP1, ilk);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "LE_SMP_Crypto_h6 failed creating ILK %!", unsigned(s));
    }
    if (s == ZB_OK) {
        s = LE_SMP_Crypto_h6(ilk, LE_SMP_KEY_ID_LEBR, linkKey);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LESMP, s, "LE_SMP_Crypto_h6 failed creating LTK %!", unsigned(s));
    }
    // Reached on success and on failure alike, so neither the expanded LTK nor the intermediate
    // key stays on the stack.
    std::memset(w, 0, sizeof w);
    std::memset(ilk, 0, sizeof ilk);
    return s;
}

// ---- What pairing keeps here ---------------------------------------------------------------

bool LE_SMP_RootKeysSet(void) {
    const uint8_t zero[kKey] = {};
    return std::memcmp(g_er, zero, kKey) != 0 && std::memcmp(g_ir, zero, kKey) != 0;
}

// Points at the live array, not a copy: the contents change with LE_SMP_SetRootKeys and turn to
// zeros on unregistering.
const uint8_t* LE_SMP_RootEr(void) { return g_er; }
const uint8_t* LE_SMP_RootDhk(void) { return g_dhk; }

bool LE_SMP_HasKeyStore(void) { return g_callbacks != nullptr && g_callbacks->keyStore != nullptr; }

// Hands one key from pairing to the upper layer. True means that the callback was called, not that
// the key was stored, as keyStore's result is not passed on.
bool LE_SMP_StoreKey(ZB_HCI_CONNECTION* connection, uint32_t keyId, const uint8_t* value, uint16_t length) {
    if (!LE_SMP_HasKeyStore() || !ZB_HCI_IsLeConnection(connection)) return false;
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    std::memcpy(peer, connection->le.addr, sizeof peer);
    g_callbacks->keyStore(peer, keyId, value, length, g_context);
    return true;
}

// Lets pairing set the flag directly. With no slot free the value is dropped without notice.
void LE_SMP_SetLinkBonded(ZB_HCI_CONNECTION* connection, uint8_t bonded) {
    if (!ZB_HCI_IsLeConnection(connection)) return;
    if (LeKeys* l = findOrAdd(connection)) l->bonded = bonded;
}

void LE_SMP_SetLinkKeySize(ZB_HCI_CONNECTION* connection, uint8_t keySize) {
    if (!ZB_HCI_IsLeConnection(connection)) return;
    if (LeKeys* l = findOrAdd(connection)) l->keySize = keySize;
}

// The pointer is kept here and shared with the pairing code, so the table must outlive its use.
// Call this before LE_SMP_RegisterSecurityCallbacks, which is where the channel is opened.
void LE_SMP_SetChannelOps(const LE_SMP_CHANNEL_OPS* ops) {
    g_channelOps = ops;
    SMP_SetPairingOps(ops);
}
