// The accessory control client: five connection slots, the SDP search for
// the accessory's protocol PSM, the accessory protocol connection of service
// id 4, every message built and parsed, periodic requests and fast connect.
#include <cstring>

#include "bluetooth/stack/accessory/accessory.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_GLVM;

// The slot table, null until the first connect builds it and null again once its last slot is
// released. Each function that walks it tests for null first, and no pointer into it may be used
// after a release().
GLVM_CONNECTION* gTable = nullptr;

void logError(ZB_STATUS status, const char* text) { ZB_LOG(ZB_LOG_ERROR, kLog, status, "%s", text); }

const GLVM_SDP_OPS kRealSdp = {ZB_SDPClient_Connect, ZB_SDPClient_ServiceSearchAttributeRequest,
                               ZB_SDPClient_Disconnect};
// The SDP search goes through this pointer, so a test can put its own three operations in place
// with GLVM_CLIENT_SetSdpOpsForTesting.
const GLVM_SDP_OPS* gSdp = &kRealSdp;

void glvConnectCb(const uint8_t* address, ZB_STATUS result, uint32_t handle, uint16_t mtu, uint16_t major,
                  uint16_t minor, const uint8_t* parameters);
void glvDisconnectCb(uint32_t handle, ZB_STATUS reason);
void glvWriteCompleteCb(uint32_t handle, const uint8_t* message, uint16_t length, ZB_STATUS status);
void glvDataReceivedCb(uint32_t handle, const uint8_t* data, uint16_t length);

const GLV_CALLBACKS kGlvCallbacks = {glvConnectCb, glvDisconnectCb, glvWriteCompleteCb, glvDataReceivedCb};
// The eight parameter bytes of the connect request carry nothing here.
const GLV_CONNECT_PARAMS kGlvParams = {&kGlvCallbacks, GLVM_SERVICE_ID, GLVM_VERSION_MAJOR, GLVM_VERSION_MINOR, {}};

// ---- Slots ------------------------------------------------------------------------------------------

bool inUse(const GLVM_CONNECTION& c) { return c.callbacks != nullptr; }

// Counts slots by their callbacks pointer, not by state, so a slot claimed a moment ago and still
// idle counts too. Without a table the answer is 0.
uint32_t slotsInUse() {
    uint32_t n = 0;
    if (gTable != nullptr)
        for (uint8_t i = 0; i < GLVM_MAX_CONNECTIONS; ++i) n += inUse(gTable[i]);
    return n;
}

// The table comes zeroed, and a null callbacks pointer is what inUse() reads as free, so a fresh
// table is five free slots without further setup. An existing table is kept as it is.
bool makeTable() {
    if (gTable == nullptr) gTable = static_cast<GLVM_CONNECTION*>(ZB_Calloc(sizeof(GLVM_CONNECTION) * GLVM_MAX_CONNECTIONS));
    return gTable != nullptr;
}

// Gives the table back once no slot is in use. Every GLVM_CONNECTION pointer taken earlier dangles
// after that, so callers must not touch their slot again.
void dropTableWhenEmpty() {
    if (gTable != nullptr && slotsInUse() == 0) {
        ZB_Free(gTable);
        gTable = nullptr;
    }
}

// Finds a slot in any state, connecting ones included; callers that need an established connection
// test the state themselves or go through connectedSlot(). A null address finds nothing, which is
// why most senders need no address check of their own.
GLVM_CONNECTION* byAddress(const uint8_t* address) {
    if (gTable == nullptr || address == nullptr) return nullptr;
    for (uint8_t i = 0; i < GLVM_MAX_CONNECTIONS; ++i)
        if (inUse(gTable[i]) && std::memcmp(gTable[i].address, address, 6) == 0) return &gTable[i];
    return nullptr;
}

// Handle 0 means that a slot has no accessory protocol connection yet. It is refused here because
// it would otherwise match the first slot that is still connecting.
GLVM_CONNECTION* byHandle(uint32_t handle) {
    if (gTable == nullptr || handle == 0) return nullptr;
    for (uint8_t i = 0; i < GLVM_MAX_CONNECTIONS; ++i)
        if (inUse(gTable[i]) && gTable[i].handle == handle) return &gTable[i];
    return nullptr;
}

// The one slot whose connection is in progress (SDP search or accessory
// protocol connect).
GLVM_CONNECTION* inProgress() {
    if (gTable == nullptr) return nullptr;
    for (uint8_t i = 0; i < GLVM_MAX_CONNECTIONS; ++i)
        if (inUse(gTable[i]) && (gTable[i].state == GLVM_STATE_SDP || gTable[i].state == GLVM_STATE_CONNECTING))
            return &gTable[i];
    return nullptr;
}

GLVM_CONNECTION* freeSlot() {
    if (gTable == nullptr) return nullptr;
    for (uint8_t i = 0; i < GLVM_MAX_CONNECTIONS; ++i)
        if (!inUse(gTable[i])) return &gTable[i];
    return nullptr;
}

// Frees one slot: its pending periodic timers are cancelled first, since clearing the slot loses
// their handles. When this was the last slot in use the whole table is freed, so `c` is invalid on
// return and callers copy the address and callbacks out beforehand.
void release(GLVM_CONNECTION* c) {
    for (uint32_t& timer : c->timers)
        if (timer != 0) ZB_Dispatch_CancelFunc(timer);
    *c = GLVM_CONNECTION{};
    dropTableWhenEmpty();
}

// The lowest free slot, cleared, for a connection to `address`.
GLVM_CONNECTION* claimSlot(const uint8_t* address, const GLVM_CALLBACKS* callbacks) {
    // freeSlot() is not tested for null here: both callers have already refused the connect when
    // no slot was free. Setting callbacks is what marks the slot as taken; its state stays as
    // cleared until the caller has started something.
    GLVM_CONNECTION* c = freeSlot();
    *c = GLVM_CONNECTION{};
    c->callbacks = callbacks;
    std::memcpy(c->address, address, 6);
    return c;
}

// Entry 0 with a failure, and the slot is free again.
void failSlot(GLVM_CONNECTION* c, ZB_STATUS status) {
    // Everything the report needs is copied to the stack because release() clears the slot and may
    // free the table. Reporting after the release lets the callback start a new connect at once,
    // as this slot no longer counts as in progress.
    uint8_t address[6];
    std::memcpy(address, c->address, 6);
    const GLVM_CALLBACKS* cb = c->callbacks;
    const uint16_t mtu = c->mtu;
    release(c);
    cb->connectResult(address, mtu, status);
}

// The single end point of a connection attempt. Success marks the slot connected and reports its
// MTU. Failure without a handle frees the slot and reports at once. Failure with a handle first
// asks for a disconnect; glvDisconnectCb then clears the handle and comes back here, so the
// callback gets BT_GLV_DISCONNECT rather than the first status. If that disconnect cannot be
// started, the slot is failed directly with the original status.
void completeSlot(GLVM_CONNECTION* c, ZB_STATUS status) {
    if (status == ZB_OK) {
        if (c->handle == 0) return;
        c->state = GLVM_STATE_CONNECTED;
        c->callbacks->connectResult(c->address, c->mtu, ZB_OK);
        return;
    }
    if (c->handle != 0) {
        // The accessory protocol connection goes first; its end completes this.
        const ZB_STATUS s = BT_GLV_Client_Disconnect(c->handle);
        if (s == ZB_OK) return;
        logError(s, "BT_GLV_Client_Disconnect failed");
    }
    failSlot(c, status);
}

// connectResult and disconnected are called without a null test elsewhere, so a table lacking
// either is refused here. All other entries are optional and tested before each call. Both
// required entries are checked before returning, so a table lacking both asserts twice.
bool checkCallbacks(const GLVM_CALLBACKS* callbacks) {
    bool ok = callbacks != nullptr;
    if (!ok) ZB_SoftAssert();
    if (ok && callbacks->connectResult == nullptr) {
        ZB_SoftAssert();
        ok = false;
    }
    if (callbacks != nullptr && callbacks->disconnected == nullptr) {
        ZB_SoftAssert();
        ok = false;
    }
    return ok;
}

// ---- SDP ------------------------------------------------------------------------------------------

void sdpConnectCb(ZB_STATUS status);
void sdpDisconnectCb(ZB_STATUS reason);

// True for a sequence or alternative whose elements may be walked. An empty list passes even with
// a null element pointer, so callers must test size before they touch element 0.
bool isList(const ZB_DataElement* e) {
    return e != nullptr && (e->type == ZB_DATAELEM_SEQ || e->type == ZB_DATAELEM_ALT) &&
           (e->size == 0 || e->value.elements != nullptr);
}

// The PSM of a ProtocolDescriptorList: the parameter of its first
// descriptor; 0 when it has none.
uint16_t psmOf(const ZB_DataElement* list) {
    // The walk is list, first descriptor, second element. For ((protocol, 0x1001), (other)) the
    // first descriptor has two elements and the result is 0x1001. A descriptor with the protocol
    // only, or a parameter that is not a one- or two-byte unsigned integer, gives 0, which the
    // callers take as no PSM.
    if (!isList(list) || list->size == 0) return 0;
    const ZB_DataElement* first = &list->value.elements[0];
    if (!isList(first) || first->size < 2) return 0;
    const ZB_DataElement* psm = &first->value.elements[1];
    if (psm->type != ZB_DATAELEM_UINT || (psm->size != 1 && psm->size != 2)) return 0;
    return uint16_t(psm->value.u32);
}

void sdpResultCb(const void* response, uint16_t, ZB_STATUS status) {
    // The SDP callbacks carry neither address nor handle, so the slot is found as the one in
    // progress. This works because GLVM_CLIENT_Connect refuses a second attempt while one is
    // running.
    GLVM_CONNECTION* c = inProgress();
    if (c == nullptr) {
        logError(ZB_STATUS_NONE, "No connection Entry for this SDP search resp");
        return;
    }
    bool found = false;
    if (status == ZB_OK) {
        const auto* records = static_cast<const ZB_DataElement*>(response);
        // The response nests three levels: a list of records, each a list of attributes, in which
        // ids and values alternate. Only the first record is looked at.
        if (!isList(records) || records->size == 0) {
            logError(ZB_STATUS_NONE, "SDP search response has no responses, failing connection");
        } else if (const ZB_DataElement* attributes = &records->value.elements[0]; !isList(attributes)) {
            logError(ZB_STATUS_NONE, "SDP response is not a sequence or has wrong number of elements\n");
        } else {
            found = true;
            // Steps over id and value pairs. With size 2 the loop runs once, for elements 0 and 1;
            // an odd last element has no partner and is not read. Only attribute 0x0004 was asked
            // for, so any other id, or a value without a usable PSM, makes the whole result count
            // as not found.
            for (uint16_t i = 0; i + 1 < attributes->size; i += 2) {
                const ZB_DataElement* id = &attributes->value.elements[i];
                if (id->type == ZB_DATAELEM_UINT && id->value.u32 == 0x0004) {
                    c->psm = psmOf(&attributes->value.elements[i + 1]);
                    if (c->psm == 0) found = false;
                } else {
                    logError(ZB_STATUS_DATA_ERROR, "Unknown attribute");
                    found = false;
                }
            }
            // With fewer than two elements the loop never ran and `found` would still be true from
            // above.
            if (attributes->size < 2) found = false;
        }
    }
    if (!found) {
        logError(status != ZB_OK ? status : ZB_STATUS_DATA_ERROR,
                 "Didn't find what we were looking for, zap PSM's to prevent GLVM connections when SDP disconnect "
                 "completes");
        // The PSM is how the outcome travels to sdpDisconnectCb: zero there means fail, anything
        // else means connect to it. It has to be cleared here even when an earlier attribute pair
        // had set it.
        c->psm = 0;
    }
    // The SDP connection is closed on success and failure alike, and the attempt goes on in
    // sdpDisconnectCb. Only if the disconnect cannot be started will that callback not carry it
    // on, so the slot is completed here with the error.
    const ZB_STATUS s = gSdp->disconnect();
    if (s != ZB_OK) {
        logError(s, "SDP Disconnect failed, clearing PSM");
        c->psm = 0;
        completeSlot(c, s);
    }
}

void sdpConnectCb(ZB_STATUS status) {
    GLVM_CONNECTION* c = inProgress();
    if (c == nullptr) {
        logError(ZB_STATUS_NONE, "No connection Entry for this SDP search resp");
        return;
    }
    // The SDP connection was never made, so there is nothing to disconnect and the slot fails at
    // once with this status.
    if (status != ZB_OK) {
        completeSlot(c, status);
        return;
    }
    ZB_DataElement uuid{};
    uuid.type = ZB_DATAELEM_UUID;
    uuid.size = 16;
    // The stack's layout: the first four bytes as one host-order word.
    static const uint8_t kUuid[16] = {0x72, 0x21, 0xEC, 0x74, 0x0B, 0xAD, 0x4D, 0x01,
                                      0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A};
    uuid.value.bytes = kUuid;
    // The request asks for records holding this one service UUID and, of those, for attribute
    // 0x0004 alone, the ProtocolDescriptorList. sdpResultCb relies on that when it treats other
    // ids as an error.
    const ZB_DataElement pattern = ZB_DataElement_List(ZB_DATAELEM_SEQ, &uuid, 1);
    const ZB_DataElement id = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, 0x0004);
    const ZB_DataElement ids = ZB_DataElement_List(ZB_DATAELEM_SEQ, &id, 1);
    const ZB_STATUS s = gSdp->searchAttributes(sdpResultCb, &pattern, &ids);
    if (s != ZB_OK) {
        logError(s, "ZB_SDPClient_ServiceSearchAttributeRequest failed");
        // With the PSM at zero, the disconnect that follows leads sdpDisconnectCb to fail the
        // slot, so no result is reported here. Only a disconnect that cannot be started completes
        // the slot on the spot.
        c->psm = 0;
        if (const ZB_STATUS d = gSdp->disconnect(); d != ZB_OK) completeSlot(c, d);
    }
}

void sdpDisconnectCb(ZB_STATUS) {
    // The second half of a connect that began without a PSM: the search has ended, and the
    // accessory protocol connection is started with what it found. The disconnect reason is not
    // used; the slot's PSM alone decides.
    GLVM_CONNECTION* c = inProgress();
    if (c == nullptr) {
        logError(ZB_STATUS_NONE, "No connection Entry for this SDP search resp");
        return;
    }
    if (c->state == GLVM_STATE_SDP && c->psm != 0) {
        const ZB_STATUS s = BT_GLV_Client_Connect(c->address, c->psm, &kGlvParams);
        if (s == ZB_OK) {
            // From here the slot waits for glvConnectCb. It still counts as in progress, so other
            // GLVM_CLIENT_Connect calls stay refused until the result is in.
            c->state = GLVM_STATE_CONNECTING;
            return;
        }
        logError(s, "ZB_L2CAP_Connect");
        completeSlot(c, s);
        return;
    }
    // Reached when the search left no PSM, or when the slot was not in its SDP phase. The user
    // sees this one status whichever step of the search went wrong; the detail is only in the log.
    completeSlot(c, ZB_SDP_SERVER_CONNECT_FAILED);
}

// ---- Accessory protocol events ------------------------------------------------------------------

void glvConnectCb(const uint8_t* address, ZB_STATUS result, uint32_t handle, uint16_t mtu, uint16_t major,
                  uint16_t minor, const uint8_t*) {
    ZB_LOG(ZB_LOG_DEFAULT, kLog, result, "GLVM: glvConnectCb  result = %d", int(result));
    // Looked up by address because the slot has no handle before this event; the handle stored
    // below is what all later events are matched by.
    GLVM_CONNECTION* c = byAddress(address);
    if (c == nullptr) {
        logError(ZB_STATUS_NONE, "No connection associated with address");
        return;
    }
    if (result == ZB_OK) {
        c->handle = handle;
        c->mtu = mtu;
        // Major in the upper half and minor in the lower lets versions be compared as plain
        // numbers: 1.2 becomes 0x00010002, which is below 2.0 at 0x00020000. The custom message
        // format depends on this value.
        c->peerVersion = uint32_t(major) << 16 | minor;
    } else {
        // A zero handle makes completeSlot() fail the slot directly instead of first asking for a
        // disconnect of a connection that was not made.
        c->handle = 0;
        c->mtu = 0;
        c->peerVersion = 0;
    }
    completeSlot(c, result);
}

void glvDisconnectCb(uint32_t handle, ZB_STATUS reason) {
    GLVM_CONNECTION* c = byHandle(handle);
    // A connection can end before its handle was stored in a slot. The event then belongs to the
    // attempt in progress, if there is one.
    if (c == nullptr) c = inProgress();
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, reason, "No connection associated with handle (%d)!\n", int(handle));
        return;
    }
    // An attempt that ends before it was connected is reported through connectResult, an
    // established connection through disconnected. The user so gets one kind of end for each,
    // never both for the same event.
    if (c->state != GLVM_STATE_CONNECTED) {
        // The accessory protocol connection that just ended took the handle.
        c->handle = 0;
        completeSlot(c, BT_GLV_DISCONNECT);
        return;
    }
    // Same order as in failSlot(): copy, release, then call, so that the callback may connect to
    // the same address again.
    uint8_t address[6];
    std::memcpy(address, c->address, 6);
    const GLVM_CALLBACKS* cb = c->callbacks;
    release(c);
    cb->disconnected(address, reason);
}

void glvWriteCompleteCb(uint32_t handle, const uint8_t* message, uint16_t length, ZB_STATUS status) {
    // Runs for messages that GLVM_CLIENT_SendMessage handed over successfully. The buffer is freed
    // here in every case, also when the slot is already gone, and only after the user's callback.
    // That callback may therefore read the message but must not keep the pointer.
    GLVM_CONNECTION* c = byHandle(handle);
    if (c == nullptr)
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "No connection associated with handle (%d)", int(handle));
    else if (c->callbacks->writeComplete != nullptr)
        c->callbacks->writeComplete(c->address, message, length, status);
    ZB_Free(const_cast<uint8_t*>(message));
}

// ---- Receiving --------------------------------------------------------------------------------------

// An array built for one entry call and freed when the call returns: held
// in place up to N elements (every message of a usual exchange fits), else
// taken from the stack zone; get() is null when that fails.
template <class T, size_t N>
class CallArray {
public:
    // Up to N elements use the member array, more come from the zone; the destructor tells the two
    // apart by comparing the pointer. Elements from the zone are raw memory, so users write each
    // one before reading it.
    explicit CallArray(size_t count)
        : data_(count <= N ? inPlace_ : static_cast<T*>(ZB_Malloc(sizeof(T) * count))) {}
    ~CallArray() {
        if (data_ != inPlace_) ZB_Free(data_);
    }
    // A copy would hold a pointer into the other object's in-place array, or free the same block a
    // second time.
    CallArray(const CallArray&) = delete;
    CallArray& operator=(const CallArray&) = delete;
    T* get() const { return data_; }

private:
    T inPlace_[N];
    T* data_;
};

// Key bytes wiped the same way as the fields are copied: a few bytes
// without a call into the C library.
inline void wipeBytes(uint8_t* to, size_t n) {
    // Up to eight bytes are overwritten by a small copy from this zero block, so the source must
    // be at least as long as the largest size that takes that path.
    static const uint8_t kZeros[8] = {};
    if (n > sizeof kZeros) std::memset(to, 0, n);
    else ZB_MemCopySmall(to, kZeros, n);
}

// A bounds-checked little-endian reader over one received message.
struct Reader {
    const uint8_t* data;
    uint16_t length;
    uint16_t at;
    uint16_t left() const { return uint16_t(length - at); }
    // The sum is formed in 32 bits, so a 16-bit position plus a large count cannot wrap around and
    // seem to fit. The readers below move `at` only after this test, which keeps it from passing
    // length.
    bool has(uint32_t n) const { return at + n <= length; }
    // A read that does not fit returns 0 and leaves the position where it was. Callers cannot tell
    // that from a real zero, so they rely on the minimum length table or test has() first when the
    // difference matters.
    uint8_t u8() { return has(1) ? data[at++] : 0; }
    uint16_t u16() {
        if (!has(2)) return 0;
        // Low byte first: the bytes 34 12 give 0x1234.
        const uint16_t v = uint16_t(data[at] | data[at + 1] << 8);
        at = uint16_t(at + 2);
        return v;
    }
    uint32_t u32() {
        if (!has(4)) return 0;
        const uint32_t v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                           uint32_t(data[at + 3]) << 24;
        at = uint16_t(at + 4);
        return v;
    }
    // A device address, reversed on the wire; false when it is not all there.
    bool address(uint8_t out[6]) {
        if (!has(6)) return false;
        // By hand: six bytes do not pay for a call into the support module.
        // Read as one little-endian 48-bit value (a 4- and a 2-byte load,
        // nothing past the field), byte-swapped into the stored order.
        uint32_t low;
        uint16_t high;
        std::memcpy(&low, data + at, 4);
        std::memcpy(&high, data + at + 4, 2);
        // Traced on a little-endian host, wire bytes 06 05 04 03 02 01: low is 0x03040506 and high
        // 0x0102, joined 0x010203040506. The swap gives 0x0605040302010000, and the shift drops
        // the two empty bytes, leaving 0x060504030201. Stored low part first, that is 01 02 03 04
        // 05 06.
        const uint64_t reversed = __builtin_bswap64(uint64_t(high) << 32 | low) >> 16;
        const uint32_t first = uint32_t(reversed);
        const uint16_t last = uint16_t(reversed >> 32);
        std::memcpy(out, &first, 4);
        std::memcpy(out + 4, &last, 2);
        at = uint16_t(at + 6);
        return true;
    }
    // Returns a pointer into the received message, not a copy, and moves past the bytes. Asking
    // for 0 bytes succeeds, so null means only that the message is too short.
    const uint8_t* bytes(uint16_t n) {
        if (!has(n)) return nullptr;
        const uint8_t* p = data + at;
        at = uint16_t(at + n);
        return p;
    }
};

void dropShort(uint16_t opcode, uint16_t length) {
    ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_DATA_ERROR, "GLVM message %d dropped: %d bytes do not hold its fields",
           int(opcode), int(length));
}

// The fixed fields each received opcode needs; 0 for opcodes not received.
// A table rather than a switch: the receive path's switch on the opcode
// follows, and one indirect jump per message is enough.
struct MinimumLengths {
    // Indexed by opcode, with the last entry at GLVM_MSG_VALUE_TRIPLE. A new opcode above that
    // needs a larger array; as the table is built in a constant expression, writing past its end
    // does not compile. An opcode left out stays 0 and is ignored by receive().
    uint8_t bytes[GLVM_MSG_VALUE_TRIPLE + 1] = {};
    constexpr MinimumLengths() {
        // Lengths count the two opcode bytes. GLVM_MSG_ADDRESS_DATA needs 2 + 6 + 2 = 10: opcode,
        // device address and data length. Where a later field may be absent the minimum is
        // smaller, and the reader then supplies 0 for it.
        bytes[GLVM_MSG_CAPABILITIES_RESP] = 2;
        // Shorter ones are the count-0 case, logged as such.
        bytes[BATT_INFO_MSG_BATT_INFO] = 2;
        bytes[GLVM_MSG_IN_EAR_STATE] = 4;
        bytes[GLVM_MSG_ROLE_STATE] = 6;
        bytes[GLVM_MSG_CONTROL_COMMAND] = 7;
        bytes[GLVM_MSG_ADDRESS_LIST] = 4;
        bytes[GLVM_MSG_ADDRESS_STATE] = 8;
        bytes[GLVM_MSG_STREAM_STATE] = 8;
        bytes[GLVM_MSG_ADDRESS_DATA] = 10;
        bytes[GLVM_MSG_EASY_PAIR_RESPONSE] = 9;
        bytes[GLVM_MSG_PAIR_STATUS_REQUEST] = 8;
        bytes[GLVM_MSG_PAIR_STATUS] = 9;
        bytes[GLVM_MSG_CUSTOM] = 2;
        bytes[GLVM_MSG_TAP_INTERVAL] = 2;
        bytes[GLVM_MSG_VERSION_INFO] = 3;
        bytes[GLVM_MSG_EA_SESSION_DOWNLOAD] = 2;
        bytes[GLVM_MSG_KEY_STATUS] = 4;
        bytes[GLVM_MSG_KEY_UPDATE] = 3;
        bytes[GLVM_MSG_KEY_UPDATE_ALT] = 3;
        bytes[GLVM_MSG_VALUE_TRIPLE] = 8;
    }
};
constexpr MinimumLengths kMinimumLengths;

uint16_t minimumLength(uint16_t opcode) {
    // The bound comes first because the opcode is taken straight from the message and can be any
    // 16-bit value.
    return opcode < sizeof kMinimumLengths.bytes ? kMinimumLengths.bytes[opcode] : 0;
}

void receiveCapabilities(const GLVM_CONNECTION& c, Reader& r) {
    const uint8_t count = r.u8();
    // Up to 32 capabilities need no allocation. The count is a single byte, so there are at most
    // 255.
    CallArray<GLVM_CAPABILITY, 32> array(count);
    GLVM_CAPABILITY* caps = count > 0 ? array.get() : nullptr;
    if (count > 0 && caps == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_OUT_OF_MEMORY, "GLVM_MSG_CAPABILITIES_RESP Could not allocate %d bytes",
               int(count) * 8);
        return;
    }
    for (uint8_t i = 0; i < count; ++i) {
        if (!r.has(1)) {
            // The count runs past the message.
            dropShort(GLVM_MSG_CAPABILITIES_RESP, r.length);
            return;
        }
        // Each entry is cleared first, so a type without a value, or one whose value bytes are not
        // there, keeps the cleared value.
        caps[i] = GLVM_CAPABILITY{};
        caps[i].type = r.u8();
        // The size of the value depends on the type, so entries vary in length and cannot be
        // checked as one block. The bytes 04 10 00 00 00 01 05 hold two entries: type 4 with value
        // 16, then type 1 with value 5.
        if (caps[i].type == 4 && r.has(4)) caps[i].value = r.u32();
        else if ((caps[i].type == 1 || caps[i].type == 2) && r.has(1)) caps[i].value = r.u8();
    }
    if (c.callbacks->capabilities != nullptr) c.callbacks->capabilities(c.address, count, caps);
}

void receiveBattery(const GLVM_CONNECTION& c, Reader& r) {
    const uint8_t count = r.u8();
    if (count == 0) {
        logError(ZB_STATUS_NONE, "BATT_INFO_MSG_BATT_INFO: count = 0");
        return;
    }
    // Entries are five bytes each and are passed on unparsed. A count of 3 needs 15 bytes after
    // the count byte; the array below holds 16 entries, 80 bytes, in place.
    if (!r.has(uint32_t(count) * 5)) {
        dropShort(BATT_INFO_MSG_BATT_INFO, r.length);
        return;
    }
    CallArray<uint8_t, 80> array(uint32_t(count) * 5);
    uint8_t* entries = array.get();
    if (entries == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_OUT_OF_MEMORY, "BATT_INFO_MSG_BATT_INFO Could not allocate %d bytes",
               int(count) * 5);
        return;
    }
    // Checked whole above: the entries as they stand.
    ZB_MemCopyFew(entries, r.bytes(uint16_t(count * 5)), uint32_t(count) * 5);
    if (c.callbacks->batteryInfo != nullptr) c.callbacks->batteryInfo(c.address, count, entries);
}

void receiveAddressList(const GLVM_CONNECTION& c, Reader& r) {
    const uint8_t value = r.u8();
    const uint8_t count = r.u8();
    // Checked for the whole list at once, so the result of r.address() in the loop below can be
    // ignored.
    if (!r.has(uint32_t(count) * 6)) {
        dropShort(GLVM_MSG_ADDRESS_LIST, r.length);
        return;
    }
    struct Address {
        uint8_t bytes[6];
    };
    CallArray<Address, 16> array(count);
    uint8_t(*addresses)[6] = nullptr;
    if (count > 0) {
        if (array.get() == nullptr) {
            logError(ZB_STATUS_OUT_OF_MEMORY, "GLVM_MSG_ADDRESS_LIST Could not allocate");
            return;
        }
        // Address is exactly six bytes, so a pointer to the first one's byte array steps from
        // entry to entry. With a count of 0 the callback gets a null list.
        addresses = &array.get()->bytes;
        for (uint8_t i = 0; i < count; ++i) r.address(addresses[i]);
    }
    if (c.callbacks->addressList != nullptr) c.callbacks->addressList(c.address, value, count, addresses);
}

void receiveKeys(const GLVM_CONNECTION& c, Reader& r, uint16_t opcode) {
    const uint8_t count = r.u8();
    // The whole list is there before anything is allocated.
    Reader check = r;
    // A dry run on a copy of the reader, leaving `r` at the first key. Each key is a type and a
    // length, four bytes together, followed by its bytes. Once this loop has passed, the second
    // pass needs no checks, and no key material has been copied for a message that is dropped.
    for (uint8_t i = 0; i < count; ++i) {
        if (!check.has(4)) {
            dropShort(opcode, r.length);
            return;
        }
        check.u16();
        if (check.bytes(check.u16()) == nullptr) {
            dropShort(opcode, r.length);
            return;
        }
    }
    CallArray<GLVM_KEY, 8> array(count);
    GLVM_KEY* keys = count > 0 ? array.get() : nullptr;
    bool ok = count == 0 || keys != nullptr;
    // The clean-up loop at the end visits every entry, also after a failure part way through.
    // Clearing them all first gives the ones not reached a null pointer, which it skips.
    for (uint8_t i = 0; ok && i < count; ++i) keys[i] = GLVM_KEY{};
    // Each key gets a buffer of its own: a slice of this area while it
    // lasts, then one from the stack zone.
    uint8_t area[128];
    size_t areaUsed = 0;
    // Tells slices of the area, which must not be freed, from buffers of their own, which must.
    const auto inArea = [&](const uint8_t* p) { return p >= area && p < area + sizeof area; };
    for (uint8_t i = 0; ok && i < count; ++i) {
        keys[i].type = r.u16();
        keys[i].length = r.u16();
        const uint8_t* bytes = r.bytes(keys[i].length);
        uint8_t* copy = nullptr;
        // Slices are handed out front to back and never returned. With key lengths 100, 40 and 20,
        // the first takes bytes 0 to 99, the second does not fit into the remaining 28 and gets
        // its own buffer, and the third takes bytes 100 to 119.
        if (keys[i].length > 0 && keys[i].length <= sizeof area - areaUsed) {
            copy = area + areaUsed;
            areaUsed += keys[i].length;
        } else {
            copy = static_cast<uint8_t*>(ZB_Malloc(keys[i].length));
        }
        if (copy == nullptr) {
            ok = false;
            break;
        }
        ZB_MemCopyFew(copy, bytes, keys[i].length);
        keys[i].bytes = copy;
    }
    if (!ok) {
        logError(ZB_STATUS_OUT_OF_MEMORY, "GLVM_MSG_KEY_UPDATE Could not allocate");
    } else if (c.callbacks->keyUpdate != nullptr) {
        // The callback sees the keys only during this call, as all buffers are wiped right after
        // it. The last argument tells the two opcodes apart: 0 for GLVM_MSG_KEY_UPDATE, 1 for the
        // other.
        c.callbacks->keyUpdate(c.address, count, keys, opcode == GLVM_MSG_KEY_UPDATE ? 0 : 1);
    }
    // Key material: wiped before its buffer goes back; the area's slices
    // at once.
    for (uint8_t i = 0; keys != nullptr && i < count; ++i) {
        if (keys[i].bytes != nullptr && !inArea(keys[i].bytes)) {
            std::memset(const_cast<uint8_t*>(keys[i].bytes), 0, keys[i].length);
            ZB_Free(const_cast<uint8_t*>(keys[i].bytes));
        }
    }
    wipeBytes(area, areaUsed);
    // The wipe of the area must not be dropped as dead stores.
    asm volatile("" : : "r"(area) : "memory");
}

// The next `n` bytes of a message handed to `deliver` as a copy valid
// during the call; a message that does not hold them is dropped.
template <class Deliver>
void withData(Reader& r, uint16_t n, uint16_t opcode, Deliver deliver) {
    // The length is checked against the message before anything is allocated, so a claimed 300
    // bytes with only 20 left costs no memory. A length of 0 is valid: `deliver` then runs with a
    // non-null pointer to no data.
    const uint8_t* bytes = r.bytes(n);
    if (bytes == nullptr) {
        dropShort(opcode, r.length);
        return;
    }
    CallArray<uint8_t, 256> array(n);
    uint8_t* copy = array.get();
    if (copy == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_OUT_OF_MEMORY, "GLVM message %d Could not allocate %d bytes", int(opcode),
               int(n));
        return;
    }
    ZB_MemCopyFew(copy, bytes, n);
    deliver(copy);
}

void receive(const GLVM_CONNECTION& c, const uint8_t* data, uint16_t length) {
    if (length < 2) return;
    // Reading starts at 2, behind the opcode, which is taken directly from the first two bytes
    // below.
    Reader r{data, length, 2};
    const uint16_t opcode = uint16_t(data[0] | data[1] << 8);
    const uint16_t minimum = minimumLength(opcode);
    if (minimum == 0) return; // not a message this side receives
    if (length < minimum) {
        dropShort(opcode, length);
        return;
    }
    // `c` is the caller's copy of the slot, so the callbacks and the address stay usable even if a
    // callback ends the connection and the slot is released.
    const GLVM_CALLBACKS* cb = c.callbacks;
    const uint8_t* address = c.address;
    uint8_t device[6] = {};
    switch (opcode) {
    case GLVM_MSG_CAPABILITIES_RESP: receiveCapabilities(c, r); return;
    case BATT_INFO_MSG_BATT_INFO: receiveBattery(c, r); return;
    case GLVM_MSG_IN_EAR_STATE: {
        // Indexing the message directly is allowed only because the table has already required
        // four bytes for this opcode.
        const uint8_t states[2] = {data[2], data[3]};
        if (cb->inEarState != nullptr) cb->inEarState(address, states);
        return;
    }
    case GLVM_MSG_ROLE_STATE: {
        const uint8_t bytes[4] = {data[2], data[3], data[4], data[5]};
        if (cb->roleState != nullptr) cb->roleState(address, bytes);
        return;
    }
    case GLVM_MSG_CONTROL_COMMAND: {
        const uint8_t identifier = r.u8();
        const uint32_t value = r.u32();
        if (cb->controlCommand != nullptr) cb->controlCommand(address, identifier, value);
        return;
    }
    case GLVM_MSG_ADDRESS_LIST: receiveAddressList(c, r); return;
    case GLVM_MSG_ADDRESS_STATE: {
        r.address(device);
        // The address ends at byte 8, the minimum for this opcode. In a message of just that
        // length both of these read as 0.
        const uint8_t first = r.u8();
        const uint8_t second = r.u8();
        if (cb->addressState != nullptr) cb->addressState(address, device, first, second);
        return;
    }
    case GLVM_MSG_STREAM_STATE: {
        r.address(device);
        const uint8_t state = r.u8();
        if (cb->streamState != nullptr) cb->streamState(address, device, state);
        return;
    }
    case GLVM_MSG_ADDRESS_DATA: {
        r.address(device);
        const uint16_t n = r.u16();
        withData(r, n, opcode, [&](const uint8_t* copy) {
            if (cb->addressData != nullptr) cb->addressData(address, device, n, copy);
        });
        return;
    }
    case GLVM_MSG_EASY_PAIR_RESPONSE:
    case GLVM_MSG_PAIR_STATUS: {
        r.address(device);
        const uint8_t value = r.u8();
        if (opcode == GLVM_MSG_EASY_PAIR_RESPONSE && cb->easyPairResponse != nullptr)
            cb->easyPairResponse(address, device, value);
        if (opcode == GLVM_MSG_PAIR_STATUS && cb->pairStatus != nullptr) cb->pairStatus(address, device, value);
        return;
    }
    case GLVM_MSG_PAIR_STATUS_REQUEST:
        r.address(device);
        if (cb->pairStatusRequest != nullptr) cb->pairStatusRequest(address, device);
        return;
    case GLVM_MSG_CUSTOM: {
        // Peers above this version send the type as four bytes, others as two.
        // GLVM_CLIENT_SendCustomMessage makes the same choice from the same field, and the two
        // must stay in step. The type and length are not covered by the minimum; absent ones read
        // as 0.
        const bool wide = c.peerVersion > GLVM_VERSION_WIDE_CUSTOM;
        const uint32_t type = wide ? r.u32() : r.u16();
        const uint16_t n = r.u16();
        withData(r, n, opcode, [&](const uint8_t* copy) {
            if (cb->custom != nullptr) cb->custom(address, type, n, copy);
        });
        return;
    }
    case GLVM_MSG_TAP_INTERVAL: {
        const uint32_t interval = r.u32();
        if (cb->tapInterval != nullptr) cb->tapInterval(address, interval);
        return;
    }
    case GLVM_MSG_VERSION_INFO:
    case GLVM_MSG_EA_SESSION_DOWNLOAD: {
        uint8_t type = 0;
        uint16_t n = 0;
        if (opcode == GLVM_MSG_VERSION_INFO) {
            type = r.u8();
            n = r.u16();
        } else {
            // One word holds it all: bit 15 marks a control message, bits 10 to 14 the session,
            // bits 0 to 9 the data length. 0x0C05 is session 3 with 5 bytes.
            // GLVM_CLIENT_SendEASessionData packs it the same way.
            const uint16_t header = r.u16();
            if (header & 0x8000) {
                logError(ZB_STATUS_NONE, "GLVM_MSG_EA_SESSION_DOWNLOAD received unsupported control message");
                return;
            }
            type = uint8_t((header >> 10) & 0x1F);
            n = uint16_t(header & 0x3FF);
        }
        withData(r, n, opcode, [&](const uint8_t* copy) {
            if (opcode == GLVM_MSG_VERSION_INFO && cb->versionInfo != nullptr) cb->versionInfo(address, type, n, copy);
            if (opcode == GLVM_MSG_EA_SESSION_DOWNLOAD && cb->sessionData != nullptr)
                cb->sessionData(address, type, n, copy);
        });
        return;
    }
    case GLVM_MSG_KEY_STATUS: {
        const uint16_t value = r.u16();
        if (cb->keyStatus != nullptr) cb->keyStatus(address, value);
        return;
    }
    case GLVM_MSG_KEY_UPDATE:
    case GLVM_MSG_KEY_UPDATE_ALT: receiveKeys(c, r, opcode); return;
    case GLVM_MSG_VALUE_TRIPLE: {
        const uint16_t first = r.u16();
        const uint16_t second = r.u16();
        const uint16_t third = r.u16();
        // A first value of 0 is dropped without a log entry.
        if (first != 0 && cb->valueTriple != nullptr) cb->valueTriple(address, first, second, third);
        return;
    }
    default: return;
    }
}

void glvDataReceivedCb(uint32_t handle, const uint8_t* data, uint16_t length) {
    GLVM_CONNECTION* c = byHandle(handle);
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NONE, "No connection associated with handle (%d)", int(handle));
        return;
    }
    // The entry may end the connection; it works on a copy of the slot.
    const GLVM_CONNECTION copy = *c;
    receive(copy, data, length);
}

// ---- Sending --------------------------------------------------------------------------------------

// A message being built in one block of exactly its length.
struct Writer {
    // The writes have no bounds check. The length given to begin() must therefore cover every
    // field written afterwards, and each sender works it out from its fields before the first
    // write.
    uint8_t* data;
    uint16_t at;
    void u8(uint8_t v) { data[at++] = v; }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void address(const uint8_t* a) {
        // Device addresses go out in reverse byte order, the counterpart of Reader::address().
        ZB_MemCopyReversed(data + at, a, 6);
        at = uint16_t(at + 6);
    }
    void bytes(const uint8_t* p, uint16_t n) {
        if (n > 0) std::memcpy(data + at, p, n);
        at = uint16_t(at + n);
    }
};

// Allocates the message and writes its opcode; 106 when the zone is empty.
ZB_STATUS begin(Writer* w, uint16_t opcode, uint32_t length) {
    // Message lengths travel as 16 bits, so a larger sum is refused before it could be cut short.
    // The length includes the two opcode bytes, which are written here; on failure there is no
    // buffer for the caller to free.
    if (length > 0xFFFF) return ZB_STATUS_INVALID_PARAMETERS;
    w->data = static_cast<uint8_t*>(ZB_Malloc(length));
    w->at = 0;
    if (w->data == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    w->u16(opcode);
    return ZB_OK;
}

// Hands the buffer over: GLVM_CLIENT_SendMessage frees it on failure and glvWriteCompleteCb after
// the write, so senders must not touch it after this call.
ZB_STATUS send(const uint8_t* address, Writer& w) { return GLVM_CLIENT_SendMessage(address, w.data, w.at); }

// ---- Periodic requests --------------------------------------------------------------------------------

void periodicTick(ZB_DispatchArg* arg);

ZB_STATUS armPeriodic(const GLVM_PERIODICAL_REQUEST_ARG& request, uint32_t* handle) {
    // The request belongs to the caller only briefly: GLVM_CLIENT_RequestPeriodically frees its
    // block right after this call, and periodicTick passes one on its own stack. Nothing may count
    // on that memory once they return.
    const ZB_DispatchArg arg = {int16_t(sizeof request), const_cast<GLVM_PERIODICAL_REQUEST_ARG*>(&request)};
    return ZB_Dispatch_RegisterTimedFunc(periodicTick, &arg, request.interval, handle);
}

void periodicTick(ZB_DispatchArg* arg) {
    // The argument is taken only if its size is exactly that of a request, as it is then copied
    // whole.
    if (arg == nullptr || arg->data == nullptr || arg->size != int16_t(sizeof(GLVM_PERIODICAL_REQUEST_ARG))) return;
    GLVM_PERIODICAL_REQUEST_ARG request;
    std::memcpy(&request, arg->data, sizeof request);
    GLVM_CONNECTION* c = byAddress(request.address);
    // The slot may have gone since the timer was set; the request then ends quietly. The type is
    // checked before it is used as an index into the timers.
    if (c == nullptr || request.type > GLVM_PERIODIC_POWER_LOGGING) return;
    // This timer has fired, so its handle is dropped before sending. If the send fails, the slot
    // is left without a stale handle that release() would try to cancel.
    c->timers[request.type] = 0;
    ZB_STATUS s;
    if (request.type == GLVM_PERIODIC_TIME_STAMP) {
        int64_t seconds = 0;
        int32_t microseconds = 0;
        ZB_Time_GetLocalSeconds(&seconds, &microseconds);
        s = GLVM_CLIENT_SendTimeStamp(request.address, uint32_t(seconds), uint32_t(microseconds), 0, nullptr);
    } else if (request.type == GLVM_PERIODIC_DIAGNOSTICS) {
        s = GLVM_CLIENT_SendCustomMessage(request.address, GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, 0, nullptr);
    } else {
        static const uint8_t kPowerLogging[7] = {0x01, 0x54, 0x00, 0x06, 0x00, 0x00, 0x00};
        s = GLVM_CLIENT_SendCustomMessage(request.address, GLVM_CUSTOM_MESSAGE_TYPE_BUDDY_COMMAND, sizeof kPowerLogging,
                                          kPowerLogging);
    }
    // A failed send ends the repetition: the timer is not armed again, and the user has to make a
    // new request.
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "periodic request %d ended", int(request.type));
        return;
    }
    uint32_t handle = 0;
    // The timer is armed afresh after each send, so the interval runs from one send to the next
    // arming. The slot is looked up again rather than reusing `c`, because the send in between may
    // have led to its release.
    if (armPeriodic(request, &handle) == ZB_OK)
        if (GLVM_CONNECTION* again = byAddress(request.address); again != nullptr) again->timers[request.type] = handle;
}

// Slot checks shared by the calls on a connected accessory: 122 without a
// slot or handle, 408 unless connected.
ZB_STATUS connectedSlot(const uint8_t* address, GLVM_CONNECTION** out) {
    GLVM_CONNECTION* c = byAddress(address);
    if (c == nullptr || c->handle == 0) return ZB_STATUS_NOT_CONNECTED;
    if (c->state != GLVM_STATE_CONNECTED) return ZB_STATUS_INVALID_STATE;
    *out = c;
    return ZB_OK;
}

} // namespace

// ---- Connections ----------------------------------------------------------------------------------

ZB_STATUS GLVM_CLIENT_Connect(const uint8_t* address, uint16_t psm, const GLVM_CALLBACKS* callbacks) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_LOG(ZB_LOG_DEBUG, kLog, ZB_STATUS_NONE, "GLVM_CLIENT_Connect(addr=%:)", address);
    // Arguments are checked before the table is made, so a refusal up to here leaves nothing to
    // undo.
    if (!checkCallbacks(callbacks)) return ZB_STATUS_INVALID_PARAMETERS;
    if (!makeTable()) {
        logError(ZB_STATUS_OUT_OF_MEMORY, "init failed..!");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    ZB_STATUS refused = ZB_OK;
    // The order decides which status is returned: an existing connection to this address first,
    // then any other attempt in progress, then a full table. One attempt at a time is a firm rule,
    // since the SDP callbacks find their slot only by its being in progress.
    if (const GLVM_CONNECTION* c = byAddress(address); c != nullptr && c->state != GLVM_STATE_IDLE) {
        logError(ZB_STATUS_ALREADY_CONNECTED, "Aready connected/connection in progress");
        refused = ZB_STATUS_ALREADY_CONNECTED;
    } else if (inProgress() != nullptr) {
        logError(ZB_BUSY_FAIL, "Another GLVM connection in progress");
        refused = ZB_BUSY_FAIL;
    } else if (freeSlot() == nullptr) {
        logError(ZB_STATUS_NO_RESOURCES, "No free GLVM connection slot ");
        refused = ZB_STATUS_NO_RESOURCES;
    }
    if (refused != ZB_OK) {
        dropTableWhenEmpty();
        return refused;
    }
    GLVM_CONNECTION* c = claimSlot(address, callbacks);
    ZB_STATUS s;
    // A known PSM skips the search and connects straight away. With 0 the search runs first and
    // sdpDisconnectCb makes the same connect call with the PSM it found.
    if (psm != 0) {
        c->psm = psm;
        s = BT_GLV_Client_Connect(address, psm, &kGlvParams);
        if (s == ZB_OK) {
            c->state = GLVM_STATE_CONNECTING;
            return ZB_OK;
        }
        logError(s, "ZB_L2CAP_Connect");
    } else {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "GLVM_CLIENT_Connect initiating SDP");
        s = gSdp->connect(sdpConnectCb, sdpDisconnectCb, address);
        if (s == ZB_OK) {
            c->state = GLVM_STATE_SDP;
            return ZB_OK;
        }
        logError(s, "ZB_SDPClient_Connect failed");
    }
    // Reported both ways: entry 0 now, and the result.
    failSlot(c, s);
    return s;
}

ZB_STATUS GLVM_CLIENT_Disconnect(const uint8_t* address) {
    GLVM_CONNECTION* c = byAddress(address);
    // Only an established connection can be ended here; an attempt in progress gets
    // ZB_STATUS_INVALID_STATE. The slot is kept for now: glvDisconnectCb releases it and calls
    // disconnected when the connection has ended.
    if (c == nullptr || c->state != GLVM_STATE_CONNECTED) {
        logError(ZB_STATUS_INVALID_STATE, "No active connection");
        return ZB_STATUS_INVALID_STATE;
    }
    BT_GLV_Client_Disconnect(c->handle);
    return ZB_OK;
}

ZB_STATUS GLVM_CLIENT_RequestPeriodically(const uint8_t* address, uint16_t type, uint16_t interval) {
    GLVM_CONNECTION* c = nullptr;
    if (const ZB_STATUS s = connectedSlot(address, &c); s != ZB_OK) return s;
    auto* request = static_cast<GLVM_PERIODICAL_REQUEST_ARG*>(ZB_Calloc(sizeof(GLVM_PERIODICAL_REQUEST_ARG)));
    if (request == nullptr) {
        logError(ZB_STATUS_OUT_OF_MEMORY, "Memory allocation failure for GLVM_PERIODICAL_REQUEST_ARG");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    ZB_STATUS s = ZB_OK;
    // The type is checked first because it becomes the index into the slot's timers below.
    if (type > GLVM_PERIODIC_POWER_LOGGING) {
        logError(ZB_STATUS_INVALID_COMMAND, "Invalid type for Request Periodically");
        s = ZB_STATUS_INVALID_COMMAND;
    } else if (interval == 0) {
        // A zero interval would send on every dispatcher turn, without end.
        logError(ZB_STATUS_INVALID_PARAMETERS, "Invalid interval for Request Periodically");
        s = ZB_STATUS_INVALID_PARAMETERS;
    } else {
        std::memcpy(request->address, address, 6);
        request->type = type;
        request->interval = interval;
        uint32_t handle = 0;
        s = armPeriodic(*request, &handle);
        // The handle is kept so that a cancel or the release of the slot can stop the timer. The
        // first send comes after one interval, not at once.
        if (s == ZB_OK) c->timers[type] = handle;
    }
    ZB_Free(request);
    return s;
}

ZB_STATUS GLVM_CLIENT_CancelRequestPeriodically(const uint8_t* address, uint16_t type) {
    GLVM_CONNECTION* c = nullptr;
    if (const ZB_STATUS s = connectedSlot(address, &c); s != ZB_OK) return s;
    if (type != GLVM_PERIODIC_TIME_STAMP && type != GLVM_PERIODIC_DIAGNOSTICS) {
        logError(ZB_STATUS_INVALID_COMMAND, "Invalid type for Cancel Request Periodically");
        return ZB_STATUS_INVALID_COMMAND;
    }
    // A handle of 0 means that no timer is pending, so cancelling a request that is not running
    // succeeds and does nothing.
    if (c->timers[type] != 0) ZB_Dispatch_CancelFunc(c->timers[type]);
    c->timers[type] = 0;
    return ZB_OK;
}

// ---- Messages -------------------------------------------------------------------------------------

ZB_STATUS GLVM_CLIENT_SendMessage(const uint8_t* address, uint8_t* message, uint16_t length) {
    GLVM_CONNECTION* c = nullptr;
    // Takes ownership of `message` whatever happens. On failure it is freed here; on success it
    // stays allocated until glvWriteCompleteCb frees it. The caller must pass a block from
    // ZB_Malloc and must not use it afterwards.
    ZB_STATUS s = connectedSlot(address, &c);
    if (s == ZB_OK) s = BT_GLV_Client_SendData(c->handle, message, length);
    if (s != ZB_OK) ZB_Free(message);
    return s;
}

ZB_STATUS GLVM_CLIENT_GetBatteryInfo(const uint8_t* address, uint8_t selector) {
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_GET_BATTERY_INFO, 3); s != ZB_OK) return s;
    w.u8(selector);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendControlCommand(const uint8_t* address, uint8_t identifier, uint32_t value) {
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_CONTROL_COMMAND, 7); s != ZB_OK) return s;
    w.u8(identifier);
    w.u32(value);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendSetupRequest(const uint8_t* address) {
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_SETUP_REQUEST, 2); s != ZB_OK) return s;
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SetEventMasks(const uint8_t* address, uint16_t first, uint16_t second) {
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_EVENT_MASKS, 6); s != ZB_OK) return s;
    w.u16(first);
    w.u16(second);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendLinkKeyRequest(const uint8_t* address, const uint8_t* device, uint8_t keyLength,
                                         const uint8_t* key) {
    if (device == nullptr || (keyLength > 0 && key == nullptr)) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    // Nine fixed bytes: opcode 2, device address 6, key length 1. With a 16-byte key the message
    // is 25 bytes long.
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_LINK_KEY_REQUEST, 9u + keyLength); s != ZB_OK) return s;
    w.address(device);
    w.u8(keyLength);
    w.bytes(key, keyLength);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendEasyPairDevices(const uint8_t* address, uint8_t count, const uint8_t (*devices)[6]) {
    if (count > 0 && devices == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    // Opcode and count take 3 bytes and each address 6, so two devices make 15. A count of 0 is
    // allowed and sends an empty list.
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_EASY_PAIR_DEVICES, 3u + 6u * count); s != ZB_OK) return s;
    w.u8(count);
    for (uint8_t i = 0; i < count; ++i) w.address(devices[i]);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendPairStatusRequest(const uint8_t* address, const uint8_t* device) {
    if (device == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_PAIR_STATUS_REQUEST, 8); s != ZB_OK) return s;
    w.address(device);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendPairStatus(const uint8_t* address, const uint8_t* device, uint8_t status) {
    if (device == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_PAIR_STATUS, 9); s != ZB_OK) return s;
    w.address(device);
    w.u8(status);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendCustomMessage(const uint8_t* address, uint32_t type, uint16_t length, const uint8_t* data) {
    // The slot is needed here for the peer's version, which sets the message format. Whether it is
    // really connected is left to GLVM_CLIENT_SendMessage, which also frees the buffer if it is
    // not.
    const GLVM_CONNECTION* c = byAddress(address);
    if (c == nullptr) return ZB_STATUS_NOT_CONNECTED;
    if (length > 0 && data == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (type == GLVM_CUSTOM_MESSAGE_TYPE_BUDDY_COMMAND && length > 1 && data[0] != 1 && data[0] != 2)
        return ZB_STATUS_INVALID_PARAMETERS;
    const bool wide = c->peerVersion > GLVM_VERSION_WIDE_CUSTOM;
    Writer w{};
    // Opcode, type and length take 2 + 4 + 2 = 8 bytes in the wide form and 2 + 2 + 2 = 6 in the
    // narrow one, where only the low 16 bits of the type are sent.
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_CUSTOM, (wide ? 8u : 6u) + length); s != ZB_OK) return s;
    if (wide) w.u32(type);
    else w.u16(uint16_t(type));
    w.u16(length);
    w.bytes(data, length);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SetRemoteDeviceName(const uint8_t* address, uint8_t kind, uint16_t length,
                                          const uint8_t* bytes) {
    if (length > 0 && bytes == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_REMOTE_DEVICE_NAME, 5u + length); s != ZB_OK) return s;
    w.u8(kind);
    w.u16(length);
    w.bytes(bytes, length);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendTimeStamp(const uint8_t* address, uint32_t seconds, uint32_t microseconds,
                                    uint16_t textLength, const uint8_t* text) {
    if (textLength > 0 && text == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    // Twelve fixed bytes: opcode 2, seconds 4, microseconds 4, text length 2. The periodic time
    // stamp sends no text and is exactly that long.
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_TIME_STAMP, 12u + textLength); s != ZB_OK) return s;
    w.u32(seconds);
    w.u32(microseconds);
    w.u16(textLength);
    w.bytes(text, textLength);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendEASessionData(const uint8_t* address, uint8_t session, uint16_t length,
                                        const uint8_t* data) {
    // The limits are the widths of the header fields, five bits for the session and ten for the
    // length. A larger value would spill into the neighbouring field or into bit 15, the control
    // mark.
    if (address == nullptr || data == nullptr || session > 31 || length > 0x3FF) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_EA_SESSION_DOWNLOAD, 4u + length); s != ZB_OK) return s;
    w.u16(uint16_t(session << 10 | length));
    w.bytes(data, length);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendEASessionControl(const uint8_t* address, uint8_t session, uint8_t code) {
    if (address == nullptr || session > 31) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_EA_SESSION_DOWNLOAD, 4); s != ZB_OK) return s;
    // Bit 15 marks control, and the code takes the place of the data length: session 3 with code 2
    // gives 0x8C02. The receiving side here refuses such messages with a log entry.
    w.u16(uint16_t(0x8000 | session << 10 | code));
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendKeyStatus(const uint8_t* address, uint16_t value) {
    if (address == nullptr || value == 0) return ZB_STATUS_INVALID_PARAMETERS;
    Writer w{};
    if (const ZB_STATUS s = begin(&w, GLVM_MSG_KEY_STATUS, 4); s != ZB_OK) return s;
    w.u16(value);
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendKeys(const uint8_t* address, uint8_t count, const GLVM_KEY* keys, uint8_t form) {
    if (address == nullptr || count == 0 || keys == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // Starts with the opcode and the count byte; each key adds 4 bytes for type and length plus
    // its own. Two 16-byte keys give 3 + 2 * 20 = 43. The 32-bit sum cannot overflow with 255
    // keys, and begin() refuses a total above 0xFFFF.
    uint32_t length = 3;
    for (uint8_t i = 0; i < count; ++i) {
        if (keys[i].length > 0 && keys[i].bytes == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
        length += 4u + keys[i].length;
    }
    Writer w{};
    if (const ZB_STATUS s = begin(&w, form == 1 ? GLVM_MSG_KEY_UPDATE : GLVM_MSG_KEY_UPDATE_ALT, length); s != ZB_OK)
        return s;
    w.u8(count);
    for (uint8_t i = 0; i < count; ++i) {
        w.u16(keys[i].type);
        w.u16(keys[i].length);
        w.bytes(keys[i].bytes, keys[i].length);
    }
    return send(address, w);
}

ZB_STATUS GLVM_CLIENT_SendKeyUpdate(const uint8_t* address, uint8_t count, const GLVM_KEY* keys) {
    return GLVM_CLIENT_SendKeys(address, count, keys, 1);
}

// ---- Fast connect -------------------------------------------------------------------------------------

ZB_STATUS BT_GLVM_CLIENT_fastConnectCreateChannel(const uint8_t* address, uint16_t psm,
                                                  const GLVM_CALLBACKS* callbacks, uint16_t* cid) {
    if (address == nullptr || !checkCallbacks(callbacks)) return ZB_STATUS_INVALID_PARAMETERS;
    if (!makeTable()) {
        logError(ZB_STATUS_OUT_OF_MEMORY, "init failed..!");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    ZB_STATUS refused = ZB_OK;
    if (const GLVM_CONNECTION* c = byAddress(address); c != nullptr && c->state != GLVM_STATE_IDLE) {
        logError(ZB_STATUS_ALREADY_CONNECTED,
                 "BT_GLVM_CLIENT_fastConnectCreateChannel Aready connected/connection in progress");
        refused = ZB_STATUS_ALREADY_CONNECTED;
    } else if (psm == 0) {
        logError(ZB_STATUS_DATA_ERROR, "BT_GLVM_CLIENT_fastConnectCreateChannel invalid PSM");
        refused = ZB_STATUS_DATA_ERROR;
    } else if (freeSlot() == nullptr) {
        logError(ZB_STATUS_NO_RESOURCES, "BT_GLVM_CLIENT_fastConnectCreateChannel No free GLVM connection slot ");
        refused = ZB_STATUS_NO_RESOURCES;
    }
    // Refusals are collected instead of returned at once because makeTable() may just have built
    // the table. A PSM of 0 on the first use leaves it with no slot taken, and it has to be freed
    // again.
    if (refused != ZB_OK) {
        dropTableWhenEmpty();
        return refused;
    }
    GLVM_CONNECTION* c = claimSlot(address, callbacks);
    c->psm = psm;
    uint32_t handle = 0;
    const ZB_STATUS s = BT_GLV_Client_FastConnect(address, psm, &kGlvParams, cid, &handle);
    if (s != ZB_OK) {
        logError(s, "BT_GLVM_CLIENT_fastConnectCreateChannel: Error creating GLV");
        // Unlike GLVM_CLIENT_Connect, a failure is only returned here; connectResult is not called
        // and the slot simply goes back.
        release(c);
        return s;
    }
    c->handle = handle;
    // The slot is connected at once, without passing through a state in progress, so a fast
    // connect does not block other attempts. Its MTU and peer version are still cleared at this
    // point; GLVM_CLIENT_SetConnectionInfo can fill them in.
    c->state = GLVM_STATE_CONNECTED;
    return ZB_OK;
}

ZB_STATUS GLVM_CLIENT_SetConnectionInfo(uint16_t minor, uint16_t major, uint16_t mtu, const uint8_t* address) {
    GLVM_CONNECTION* c = byAddress(address);
    if (c == nullptr) return ZB_FAIL;
    // Sets the values glvConnectCb would store, with the version packed the same way. Custom
    // messages in both directions choose their format from it, so it should be set before any are
    // exchanged.
    c->mtu = mtu;
    c->peerVersion = uint32_t(major) << 16 | minor;
    return ZB_OK;
}

void GLVM_CLIENT_CleanFastConnect(const uint8_t* address, uint16_t cid) {
    // The slot is freed without a call to the user's callbacks. The channel is cleaned up below
    // even when there is no slot for this address.
    if (GLVM_CONNECTION* c = byAddress(address); c != nullptr) release(c);
    BT_GLV_Client_cleanFastConnectGLVM(address, cid);
}

// ---- Dumps and tests ------------------------------------------------------------------------------------

const GLVM_CONNECTION* GLVM_CLIENT_FindForTesting(const uint8_t* address) { return byAddress(address); }

uint32_t GLVM_CLIENT_CountForTesting(void) { return slotsInUse(); }

void GLVM_CLIENT_Reset(void) {
    if (gTable == nullptr) return;
    // All slots are dropped together without any callback. Timers are cancelled before the table
    // goes, as it holds the only handles to them.
    for (uint8_t i = 0; i < GLVM_MAX_CONNECTIONS; ++i)
        for (uint32_t timer : gTable[i].timers)
            if (timer != 0) ZB_Dispatch_CancelFunc(timer);
    ZB_Free(gTable);
    gTable = nullptr;
}

// Null puts the real SDP client back.
void GLVM_CLIENT_SetSdpOpsForTesting(const GLVM_SDP_OPS* ops) { gSdp = ops != nullptr ? ops : &kRealSdp; }
