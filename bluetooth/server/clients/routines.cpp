/*
 * Decodes, checks and answers the Mach messages by which clients call the Bluetooth session
 * routines. A static table gives each routine an id, a required caller check, the exact layout of
 * its request and reply, and a wrapper. findRoutine looks up the row and runRoutine does the rest:
 * decodeRequest turns the message into a Call, the ownership check runs, the wrapper moves
 * arguments and results between the Call and a BT function, and the reply is laid out by kind. A
 * wrapper trusts the sizes and counts the decoder has already compared with the row, so a row and
 * its wrapper must change together. Out-of-line memory has strict owners: request regions are
 * released here only after success, and a region made for a list reply is given away with the
 * reply or freed on failure.
 */
#include "bluetooth/server/clients/routines.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "bluetooth/server/clients/session_manager.h"
#include "platform/log/log.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"
#include "platform/security/security.h"

namespace kelp::session {

using namespace tessel::mach;
using wire::get;
using wire::padded;
using wire::put;

namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Session");

// Needed to read the address text of the local device or of a remote one; the wrappers for those
// routines test it themselves.
constexpr const char* kSystemEntitlement = "com.corvex.bluetooth.system";
// Needed by stopHCITraces only when the request's second text is not empty.
constexpr const char* kHciLoggingEntitlement = "com.corvex.KelpClient.logging.hci";

// Guards g_releaser, which setRegionReleaserForTesting may replace while another thread is
// finishing a request.
std::mutex g_releaserMu;
std::function<void(uint64_t, uint32_t)> g_releaser;

// Gives back one out-of-line region of a request. Unused region slots reach it with address and
// size 0 and are skipped, so runRoutine can pass every slot without knowing how many the layout
// has.
void releaseRegion(uint64_t address, uint32_t size) {
    if (!address || !size) return;
    std::function<void(uint64_t, uint32_t)> releaser;
    {
        // The function is copied under the lock and called after it is dropped, so a releaser that
        // itself installs another one does not deadlock.
        std::lock_guard<std::mutex> lock(g_releaserMu);
        releaser = g_releaser;
    }
    if (releaser) releaser(address, size);
    else vmDeallocate(address, size);
}

SessionManager* sm() { return SessionManager::instance(); }

// ---- Layout builders
RequestLayout simple(std::vector<Field> fields, MsgSize size, bool audit = false) {
    // `size` is the whole message as the header states it. For a single U64 that is 24 bytes of
    // header, 8 of NDR record and 8 of argument, which gives the 40 seen in many rows. `audit`
    // makes decodeRequest check the trailer and fill the caller's token.
    RequestLayout l;
    l.fields = std::move(fields);
    l.size = size;
    l.audit = audit;
    return l;
}
// Size 0 tells decodeRequest to skip the exact-size comparison, because texts vary in length. The
// fields must still end exactly where the message ends.
RequestLayout var(std::vector<Field> fields, bool audit = false) { return simple(std::move(fields), 0, audit); }
// `countField` is the index of the argument that repeats the region's byte count, or -1 when no
// argument does. The total includes the descriptor: 24 header + 4 descriptor count + 16 descriptor
// + 8 NDR + two U64 arguments makes 68. `oolSize` is the one length accepted, unless it is
// kAnySize.
RequestLayout ool1(int32_t oolSize, std::vector<Field> fields, int8_t countField, MsgSize size, bool audit = false) {
    RequestLayout l = simple(std::move(fields), size, audit);
    l.descriptor = Descriptor::Ool;
    l.descriptorCount = 1;
    l.oolSize[0] = oolSize;
    l.oolCountField[0] = countField;
    return l;
}
// Each region has its own count argument. With a U64 and two U32 arguments the message is 24 + 4 +
// 2 * 16 + 8 + 16 = 84 bytes, and counts 1 and 2 name the two U32 arguments.
RequestLayout ool2(std::vector<Field> fields, int8_t count0, int8_t count1, MsgSize size) {
    RequestLayout l = ool1(kAnySize, std::move(fields), count0, size);
    l.descriptorCount = 2;
    l.oolCountField[1] = count1;
    return l;
}
// The one layout that carries a port instead of memory. It has a text, so its size is open, and it
// asks for the audit token because the caller's identity comes from there and not from the message
// body.
RequestLayout attachLayout() {
    RequestLayout l = var({Field::Text, Field::U64, Field::U64}, true);
    l.descriptor = Descriptor::Port;
    l.descriptorCount = 1;
    return l;
}

ReplyLayout none() { return ReplyLayout{}; }
// For replies whose results are all of known length. Results start at byte 36, after header, NDR
// record and return code, so a U32 makes 40 bytes and a U64 makes 44.
ReplyLayout fixed(std::vector<Field> fields, MsgSize size) {
    ReplyLayout r;
    r.fields = std::move(fields);
    r.size = size;
    return r;
}
ReplyLayout u32Reply() { return fixed({Field::U32}, 40); }
ReplyLayout u64Reply() { return fixed({Field::U64}, 44); }
// The size stays 0 because each text is sent at its own length; runRoutine takes the real size
// from what the wrapper wrote.
ReplyLayout texts(uint8_t n) {
    ReplyLayout r;
    r.kind = ReplyKind::Texts;
    r.texts = n;
    r.size = 0;
    return r;
}
// `entrySize` must equal the size of the element the wrapper copies. runRoutine multiplies it by
// listCount both for the descriptor's length and when freeing the region after a failure, so a
// mismatch would send or free the wrong number of bytes.
ReplyLayout list(uint32_t entrySize) {
    ReplyLayout r;
    r.kind = ReplyKind::List;
    r.entrySize = entrySize;
    r.size = wire::kListReplySize;
    return r;
}
ReplyLayout attachReply() {
    ReplyLayout r;
    r.kind = ReplyKind::Attach;
    r.size = wire::kAttachReplySize;
    return r;
}

// ---- Wrapper shapes
Region region(const Call& c, int i) { return c.regions[i]; }
// Reads a 64-bit value that the client passes in a region instead of inline. The rows that use it
// fix the region at 8 bytes, so the 0 result for a shorter region is only a fallback. The value is
// copied out and not read through a cast pointer, which needs no alignment.
uint64_t regionU64(const Call& c) {
    uint64_t v = 0;
    if (c.regions[0].size >= 8) std::memcpy(&v, c.regions[0].data(), 8);
    return v;
}
// Means something only for rows with `audit` set; for the others decodeRequest never fills the
// token.
pid_t callerPid(const Call& c) { return SessionManager::auditTokenPid(c.token); }
uint32_t callerVersion(const Call& c) { return SessionManager::auditTokenPidVersion(c.token); }

// The template shapes below take the BT function as a template argument, so each instance is a
// plain function that fits the row's wrapper slot. The argument indexes are positions in the row's
// field list, so the row must list the fields in the order the shape reads them.
template <BTResult (*F)(uint64_t)>
BTResult handleOnly(Call& c) {
    return F(c.u64(0));
}
template <BTResult (*F)(uint64_t, uint32_t*)>
BTResult getU32(Call& c) {
    // The value is written whether or not the call succeeded. On failure runRoutine sends just the
    // return code and drops what was written, so the 0 never reaches the client.
    uint32_t v = 0;
    BTResult r = F(c.u64(0), &v);
    c.writer().u32(v);
    return r;
}
template <BTResult (*F)(uint64_t, uint32_t)>
BTResult setU32(Call& c) {
    return F(c.u64(0), c.u32(1));
}
// Both arguments are 64-bit: the object the routine belongs to, then the device or callback it
// acts on.
template <BTResult (*F)(uint64_t, uint64_t)>
BTResult pairOnly(Call& c) {
    return F(c.u64(0), c.u64(1));
}
template <BTResult (*F)(uint64_t, uint64_t, uint32_t*)>
BTResult pairGetU32(Call& c) {
    uint32_t v = 0;
    BTResult r = F(c.u64(0), c.u64(1), &v);
    c.writer().u32(v);
    return r;
}
template <BTResult (*F)(uint64_t, uint64_t, uint32_t)>
BTResult pairSetU32(Call& c) {
    return F(c.u64(0), c.u64(1), c.u32(2));
}
// The results go out in parameter order, a then b, which gives an 8-byte body and the 44-byte
// reply in the rows.
template <BTResult (*F)(uint64_t, uint64_t, uint32_t*, uint32_t*)>
BTResult pairGetTwo(Call& c) {
    uint32_t a = 0, b = 0;
    BTResult r = F(c.u64(0), c.u64(1), &a, &b);
    c.writer().u32(a).u32(b);
    return r;
}
// Handle lists: at most 256 entries, copied into a new region.
template <class T, BTResult (*F)(uint64_t, T*, size_t*, size_t)>
BTResult handleList(Call& c) {
    // The client's number is tested before the vector is made, so a huge value cannot cause a huge
    // allocation.
    uint32_t capacity = c.u32(1);
    if (capacity > wire::kMaxListCount) return BT_ERROR_BAD_ARGUMENT;
    // The results are gathered in private memory first, and a region of the exact length is made
    // only once the count is known. Nothing needs freeing if the call fails.
    std::vector<T> entries(capacity);
    size_t count = 0;
    BTResult r = F(c.u64(0), entries.data(), &count, capacity);
    if (r != BT_SUCCESS) return r;
    // The callee's count is capped at the room it was given, so the copy below cannot read past
    // the vector even if more entries exist than fit.
    count = std::min<size_t>(count, capacity);
    // An empty result allocates nothing: address and count stay 0 and the reply carries an empty
    // region. With three 8-byte devices, 24 bytes are allocated and listCount is 3, counted in
    // entries and not in bytes.
    if (count) {
        uint64_t address = 0;
        if (vmAllocate(&address, count * sizeof(T)) != kSuccess) return BT_ERROR_BAD_ARGUMENT;
        std::memcpy(reinterpret_cast<void*>(uintptr_t(address)), entries.data(), count * sizeof(T));
        c.listAddress = address;
    }
    c.listCount = uint32_t(count);
    return BT_SUCCESS;
}
// The caller's capacity, capped at the reply's text buffer.
size_t capacityOf(const Call& c, size_t i) { return std::min<size_t>(c.u32(i), wire::kMaxText); }

template <BTResult (*F)(uint64_t, char*, size_t)>
BTResult textOut(Call& c) {
    // The buffer is zeroed and has the largest text size, while the callee is told the smaller of
    // that and the client's capacity. putText gets the same capacity, so it never looks beyond
    // what the callee was allowed to fill.
    char buffer[wire::kMaxText] = {};
    size_t capacity = capacityOf(c, 1);
    BTResult r = F(c.u64(0), buffer, capacity);
    if (r == BT_SUCCESS) c.putText(buffer, capacity);
    return r;
}

template <BTResult (*F)(uint64_t, uint64_t, uint64_t)>
BTResult callbackRegistration(Call& c) {
    // The middle argument comes from the 8-byte region and the last one from the message body, so
    // the order here differs from the order on the wire.
    return F(c.u64(0), regionU64(c), c.u64(1));
}

// A buffer the caller sized, allocated for the reply before the body runs.
BTResult outBuffer(Call& c, uint32_t size, const std::function<BTResult(void*, size_t)>& body) {
    // The cap is checked before memory is allocated at the client's request. A size of 0 is
    // allowed: the body then runs with a null pointer and length 0, and the reply is an empty
    // list.
    if (size > wire::kMaxOutBuffer) return BT_ERROR_BAD_ARGUMENT;
    uint64_t address = 0;
    if (size && vmAllocate(&address, size) != kSuccess) return BT_ERROR_BAD_ARGUMENT;
    BTResult r = body(reinterpret_cast<void*>(uintptr_t(address)), size);
    // Until listAddress is set, runRoutine does not know of the region, so a failing body must
    // have it freed here.
    if (r != BT_SUCCESS) {
        if (address) vmDeallocate(address, size);
        return r;
    }
    // From here the region belongs to the Call. listCount is in bytes, so rows that use this
    // helper need list(1) as their reply.
    c.listAddress = address;
    c.listCount = size;
    return BT_SUCCESS;
}

// Whether the security service can resolve the caller's token to an executable. The wrappers ask
// this before any entitlement, so that a caller who cannot be identified gets a different error
// from one who lacks the right.
bool hasSecurityTask(const tessel::AuditToken& token) { return tessel::security::executablePath(token).has_value(); }
// Used for the log lines. Programs without a bundle are named by their signing identifier instead.
std::string bundleOf(const tessel::AuditToken& token) {
    auto b = tessel::security::bundleIdentifier(token);
    return b ? *b : tessel::security::signingIdentifier(token);
}

// ---- Routines with more to do than the shapes above

BTResult localDeviceGetDefault(Call& c) {
    BTLocalDevice device = 0;
    BTResult r = BTLocalDeviceGetDefault(c.u64(0), &device);
    // Only a successful call registers the handle. It is recorded with the caller's pid and pid
    // version, the same pair runRoutine hands to checkHandleOwner for later calls on it. The
    // version tells apart two processes that had the same pid at different times.
    if (r == BT_SUCCESS) sm()->registerHandle(device, callerPid(c), callerVersion(c));
    c.writer().u64(device);
    return r;
}

BTResult localDeviceAddCallbacks(Call& c) {
    BTLocalDeviceCallbacks table;
    // The row fixes the region at 24 bytes, and decodeRequest refuses any other length or a null
    // address, so this copy needs no check of its own. If the callback struct changes size, the
    // row must change with it, or the copy would run past the region.
    std::memcpy(&table, region(c, 0).data(), sizeof table);
    return BTLocalDeviceAddCallbacks(c.u64(0), &table, c.u64(1));
}

BTResult localDeviceRemoveCallbacks(Call& c) {
    BTLocalDeviceCallbacks table;
    // The same callback table is passed again to say which registration goes; it is copied under
    // the same 24-byte rule as when adding.
    std::memcpy(&table, region(c, 0).data(), sizeof table);
    return BTLocalDeviceRemoveCallbacks(c.u64(0), &table);
}

BTResult localDeviceSetEventMask(Call& c) {
    // The mask goes to the session manager and not to a BTLocalDevice function, and the client is
    // always told success.
    sm()->setLocalDeviceEventMask(c.u64(0), c.u32(1));
    return BT_SUCCESS;
}

BTResult localDeviceSetModulePower(Call& c) { return BTLocalDeviceSetModulePower(c.u64(0), c.u32(1), c.u32(2)); }

BTResult localDeviceGetModulePower(Call& c) {
    uint32_t v = 0;
    BTResult r = BTLocalDeviceGetModulePower(c.u64(0), c.u32(1), &v);
    c.writer().u32(v);
    return r;
}

BTResult localDeviceGetAddressString(Call& c) {
    // Three outcomes in this order: a caller that cannot be resolved gets BAD_ARGUMENT, one
    // without the system entitlement gets INSUFFICIENT_ENTITLEMENTS and a log line, and the rest
    // get the text. The row's Check::Entitlement is not acted on by runRoutine, so these tests are
    // the whole check.
    if (!hasSecurityTask(c.token)) return BT_ERROR_BAD_ARGUMENT;
    if (!tessel::security::hasEntitlement(c.token, kSystemEntitlement)) {
        kLog.error("BTLocalDeviceGetAddressString notAllowed because of Insufficient Entitlements:  %@",
                   bundleOf(c.token));
        return BT_ERROR_INSUFFICIENT_ENTITLEMENTS;
    }
    return textOut<BTLocalDeviceGetAddressString>(c);
}

BTResult startLETxTest(Call& c) {
    // The row declares these fields as U16 and U8, and decodeRequest reads only that many bytes,
    // so the narrowing casts lose nothing.
    return BTLocalDeviceStartLETxTest(c.u64(0), uint16_t(c.u32(1)), uint8_t(c.u32(2)), uint8_t(c.u32(3)));
}
BTResult startLERxTest(Call& c) { return BTLocalDeviceStartLERxTest(c.u64(0), uint16_t(c.u32(1))); }

template <BTResult (*F)(uint64_t, const void*, size_t, const void*, size_t)>
BTResult serviceRecord(Call& c) {
    // The two lengths come from the descriptors. decodeRequest has already compared them with the
    // two count arguments, so the counts are not read again.
    return F(c.u64(0), c.regions[0].data(), c.regions[0].size, c.regions[1].data(), c.regions[1].size);
}

BTResult readPowerProfileStatistics(Call& c) {
    BTPowerProfileStatistics s{};
    BTResult r = BTLocalDeviceReadPowerProfileStatistics(c.u64(0), uint16_t(c.u32(1)), &s);
    // Each value becomes one U32 of the reply, so the length of `values` has to agree with the
    // row's four fields: 36 + 4 * 4 = 52 bytes.
    for (uint32_t v : s.values) c.writer().u32(v);
    return r;
}
BTResult readEnhancedPowerProfileStatistics(Call& c) {
    // This record travels both ways: the client's 156 bytes are the starting content, the call may
    // change them, and the whole record is sent back. It is copied into a local because the
    // argument points into the request message.
    BTEnhancedPowerProfileStatistics s;
    std::memcpy(&s, c.bytes(2), sizeof s);
    BTResult r = BTLocalDeviceReadEnhancedPowerProfileStatistics(c.u64(0), uint16_t(c.u32(1)), &s);
    c.writer().bytes(&s, sizeof s, sizeof s);
    return r;
}
BTResult readTransportSwitchStatistics(Call& c) {
    BTTransportSwitchStatistics s{};
    BTResult r = BTLocalDeviceReadTransportSwitchStatistics(c.u64(0), c.u32(1), &s);
    for (uint32_t v : s.values) c.writer().u32(v);
    return r;
}
BTResult readDetailedPowerProfileStatistics(Call& c) {
    BTDetailedPowerProfileStatistics s{};
    BTResult r = BTLocalDeviceReadDetailedPowerProfileStatistics(c.u64(0), c.u32(1), &s);
    // The row expects fourteen values here, which makes 36 + 14 * 4 = 92 bytes.
    for (uint32_t v : s.values) c.writer().u32(v);
    return r;
}

BTResult stopHCITraces(Call& c) {
    // decodeRequest accepts a text only if it holds a terminator within its counted bytes, so
    // reading the first character is always valid.
    const char* second = c.text(2);
    // An empty second text needs no rights. With a non-empty one the caller must be resolvable and
    // hold the HCI logging entitlement, and the test runs before the traces are stopped, so a
    // refused call changes nothing.
    if (second[0] != '\0') {
        if (!hasSecurityTask(c.token) || !tessel::security::hasEntitlement(c.token, kHciLoggingEntitlement))
            return BT_ERROR_INVALID_ARGUMENT;
    }
    char buffer[wire::kMaxText] = {};
    BTResult r = BTStopHCITraces(c.u64(0), c.text(1), second, buffer, sizeof buffer, c.u32(3));
    if (r == BT_SUCCESS) c.putText(buffer, sizeof buffer);
    return r;
}

BTResult showPowerPrompt(Call& c) { return BTLocalDeviceShowPowerPrompt(c.u64(0), c.text(1)); }

BTResult setAFHMap(Call& c) {
    // The field takes 12 bytes on the wire to keep 4-byte steps, but only the first 10 are the
    // map; the last two are ignored.
    uint8_t map[10];
    std::memcpy(map, c.bytes(1), sizeof map);
    return BTLocalDeviceSetAFHMap(c.u64(0), map);
}
BTResult readAFHMap(Call& c) {
    uint8_t map[10] = {};
    return BTLocalDeviceReadAFHMap(c.u64(0), c.u64(1), map);
}
// This request has no handle, so the value is argument 0 and the message is just 24 + 8 + 4 = 36
// bytes.
BTResult setDelayedHostWake(Call& c) { return BTLocalDeviceSetDelayedHostWake(uint16_t(c.u32(0))); }

BTResult discoveryAgentCreate(Call& c) {
    BTDiscoveryAgentCallbacks table;
    // The row requires a 16-byte region, and that length has to match the callback struct for this
    // copy to stay inside it. Argument 0 is a session here, and runRoutine has checked its owner
    // before this runs.
    std::memcpy(&table, region(c, 0).data(), sizeof table);
    BTDiscoveryAgent agent = 0;
    BTResult r = BTDiscoveryAgentCreate(c.u64(0), &table, c.u64(1), &agent);
    c.writer().u64(agent);
    return r;
}
// For destroy calls that take the handle by address. Whatever the call leaves in the variable is
// returned, so the client can overwrite its own copy.
template <BTResult (*F)(uint64_t*)>
BTResult destroyRewritten(Call& c) {
    uint64_t handle = c.u64(0);
    BTResult r = F(&handle);
    c.writer().u64(handle);
    return r;
}
BTResult discoveryAgentStartScan(Call& c) { return BTDiscoveryAgentStartScan(c.u64(0), c.u32(1), c.u32(2)); }
template <BTResult (*F)(uint64_t, const void*, size_t)>
BTResult withRegion(Call& c) {
    return F(c.u64(0), c.regions[0].data(), c.regions[0].size);
}

BTResult addressToString(Call& c) {
    BTDeviceAddress address;
    // The address field takes 8 bytes on the wire; only as many as the struct holds are copied out
    // of it.
    std::memcpy(&address, c.bytes(0), sizeof address);
    char buffer[wire::kMaxText] = {};
    size_t capacity = capacityOf(c, 1);
    BTResult r = BTDeviceAddressToString(&address, buffer, capacity);
    if (r == BT_SUCCESS) c.putText(buffer, capacity);
    return r;
}
BTResult addressFromString(Call& c) {
    BTDeviceAddress address{};
    BTResult r = BTDeviceAddressFromString(c.text(0), &address);
    // The last argument is the field's size on the wire. The struct is sent in an 8-byte slot,
    // which gives the row's 36 + 8 = 44 bytes.
    c.writer().bytes(&address, sizeof address, 8);
    return r;
}
BTResult deviceFromAddress(Call& c) {
    BTDeviceAddress address;
    std::memcpy(&address, c.bytes(1), sizeof address);
    BTDevice device = 0;
    BTResult r = BTDeviceFromAddress(c.u64(0), &address, &device);
    c.writer().u64(device);
    return r;
}
BTResult deviceFromIdentifier(Call& c) {
    uint8_t identifier[16];
    std::memcpy(identifier, c.bytes(1), sizeof identifier);
    BTDevice device = 0;
    BTResult r = BTDeviceFromIdentifier(c.u64(0), identifier, &device);
    c.writer().u64(device);
    return r;
}
BTResult deviceGetAddressString(Call& c) {
    if (!hasSecurityTask(c.token)) return BT_ERROR_BAD_ARGUMENT;
    if (!tessel::security::hasEntitlement(c.token, kSystemEntitlement)) {
        // Without the entitlement the call fails either way. An unknown handle gets
        // INVALID_ARGUMENT and a known device gets INSUFFICIENT_ENTITLEMENTS. A caller with the
        // entitlement skips this test and leaves the handle to BTDeviceGetAddressString.
        if (!sm()->isKnownDevice(c.u64(0))) {
            kLog.error("BTDeviceGetAddressString notAllowed with BT_ERROR_INVALID_ARGUMENT:  %@", bundleOf(c.token));
            return BT_ERROR_INVALID_ARGUMENT;
        }
        // A device's address identifies a person's device for good: without
        // the entitlement it is refused, as the line says.
        kLog.error("BTDeviceGetAddressString notAllowed with BT_ERROR_INSUFFICIENT_ENTITLEMENTS:  %@",
                   bundleOf(c.token));
        return BT_ERROR_INSUFFICIENT_ENTITLEMENTS;
    }
    return textOut<BTDeviceGetAddressString>(c);
}
BTResult deviceSetUserName(Call& c) { return BTDeviceSetUserName(c.u64(0), c.text(1)); }
BTResult deviceGetSyncSettings(Call& c) {
    // Unlike in handleList, the client's number is in bytes. A request for 64 makes room for 16
    // entries, and 10 makes room for 2, since the division rounds down.
    uint32_t size = c.u32(1);
    if (size > wire::kMaxListCount) return BT_ERROR_BAD_ARGUMENT;
    std::vector<uint32_t> entries(size / 4);
    size_t count = 0;
    BTResult r = BTDeviceGetSyncSettings(c.u64(0), entries.data(), &count, size);
    if (r != BT_SUCCESS) return r;
    // The count comes back in entries, so it is capped by the vector's length and not by the byte
    // size. The reply counts entries too, with an entry size of 4 in the row.
    count = std::min(count, entries.size());
    if (count) {
        uint64_t address = 0;
        if (vmAllocate(&address, count * 4) != kSuccess) return BT_ERROR_BAD_ARGUMENT;
        std::memcpy(reinterpret_cast<void*>(uintptr_t(address)), entries.data(), count * 4);
        c.listAddress = address;
    }
    c.listCount = uint32_t(count);
    return BT_SUCCESS;
}
BTResult deviceSetSyncSettings(Call& c) { return BTDeviceSetSyncSettings(c.u64(0), c.u32(1), c.u32(2)); }

BTResult serviceAddCallbacksWithFilter(Call& c) {
    // The wire order is U64, U64, U32, U64, but the function takes the last U64 before the U32,
    // hence indexes 3 and 2. The request has no field for the final parameter, which is always 0.
    return BTServiceAddCallbacksWithFilter(c.u64(0), c.u64(1), c.u64(3), c.u32(2), 0);
}
BTResult serviceNotifyByMask(Call& c) { return BTServiceNotifyByMask(c.u64(0), c.u32(1), c.text(2), c.text(3)); }
BTResult serviceCallById(Call& c) {
    // The request carries no capacity for this text, so the callee gets the whole buffer. Only the
    // used part and its terminator are sent.
    char buffer[wire::kMaxText] = {};
    BTResult r = BTServiceCallById(c.u64(0), c.u32(1), c.text(2), buffer, sizeof buffer);
    if (r == BT_SUCCESS) c.putText(buffer, sizeof buffer);
    return r;
}
BTResult serviceGetPortPath(Call& c) {
    char buffer[wire::kMaxText] = {};
    BTResult r = BTServiceGetPortPath(c.u64(0), c.u32(1), c.u32(2), buffer, sizeof buffer);
    if (r == BT_SUCCESS) c.putText(buffer, sizeof buffer);
    return r;
}
BTResult serviceGetPortPathWithSandboxExtension(Call& c) {
    char buffer[wire::kMaxText] = {};
    BTResult r = BTServiceGetPortPathWithSandboxExtension(c.u64(0), c.u32(1), c.u32(2), buffer, sizeof buffer);
    if (r != BT_SUCCESS) return r;
    c.putText(buffer, sizeof buffer);
    // The platform's security service issues no sandbox extensions: the
    // token text stays empty.
    char token[1] = {'\0'};
    // With capacity 1 and an empty string putText sends a count of 1, the terminator alone. The
    // row promises two texts, so the second must be written even though it is empty.
    c.putText(token, sizeof token);
    return r;
}
BTResult deviceWriteData(Call& c) {
    uint32_t result = 0;
    BTResult r = BTDeviceWriteData(c.u64(0), c.regions[0].data(), c.regions[0].size, &result);
    c.writer().u32(result);
    return r;
}
BTResult deviceWriteDataWithReply(Call& c) {
    // The data to write comes in with the request's region, and the answer goes straight into the
    // region that will be sent back, without a second copy. Argument 2 is the room the client
    // wants for it, in bytes.
    return outBuffer(c, c.u32(2), [&](void* buffer, size_t size) {
        return BTDeviceWriteDataWithReply(c.u64(0), c.regions[0].data(), c.regions[0].size, buffer, size);
    });
}
BTResult deviceGetDeviceId(Call& c) {
    uint32_t a = 0, b = 0, d = 0, e = 0;
    BTResult r = BTDeviceGetDeviceId(c.u64(0), &a, &b, &d, &e);
    c.writer().u32(a).u32(b).u32(d).u32(e);
    return r;
}
BTResult deviceForwardSetting(Call& c) { return BTDeviceForwardSetting(c.u64(0), c.u32(1), uint8_t(c.u32(2))); }

BTResult pairingAgentCreate(Call& c) {
    BTPairingAgentCallbacks table;
    // The row fixes this table at 40 bytes; the same rule about matching the struct's size applies
    // as for the other callback tables.
    std::memcpy(&table, region(c, 0).data(), sizeof table);
    BTPairingAgent agent = 0;
    BTResult r = BTPairingAgentCreate(c.u64(0), &table, c.u64(1), &agent);
    c.writer().u64(agent);
    return r;
}
BTResult pairingAgentSetPinCode(Call& c) {
    // The length is taken from the terminator and not from the message's count, so it leaves out
    // the final NUL and anything after the first one.
    return BTPairingAgentSetPinCode(c.u64(0), c.u64(1), c.text(2), std::strlen(c.text(2)));
}
BTResult pairingAgentSetOption(Call& c) { return BTPairingAgentSetOption(c.u64(0), c.u32(1)); }

BTResult accessoryManagerGetDefault(Call& c) {
    BTAccessoryManager manager = 0;
    BTResult r = BTAccessoryManagerGetDefault(c.u64(0), &manager);
    // Registered under the caller's pid and pid version like the local device handle, because the
    // accessory manager's callback routines are rows with Check::HandleOwner.
    if (r == BT_SUCCESS) sm()->registerHandle(manager, callerPid(c), callerVersion(c));
    c.writer().u64(manager);
    return r;
}
BTResult accessoryManagerRemoveCallbacks(Call& c) {
    // The callback is a value from the client's own address space: it is passed on, sent back
    // unchanged and never followed as a pointer here.
    const BTClientAddress callback = c.u64(1);
    BTResult r = BTAccessoryManagerRemoveCallbacks(c.u64(0), callback);
    c.writer().u64(callback);
    return r;
}
BTResult accessoryManagerRegisterDevice(Call& c) {
    BTDeviceAddress address;
    std::memcpy(&address, c.bytes(1), sizeof address);
    BTDevice device = 0;
    BTResult r = BTAccessoryManagerRegisterDevice(c.u64(0), &address, c.text(2), c.u32(3), c.text(4), &device);
    c.writer().u64(device);
    return r;
}
BTResult accessoryManagerGetDevices(Call& c) { return handleList<BTDevice, BTAccessoryManagerGetDevices>(c); }
BTResult accessoryManagerGetLinkKey(Call& c) {
    uint8_t key[16] = {};
    BTResult r = BTAccessoryManagerGetLinkKey(c.u64(0), c.u64(1), key);
    c.writer().bytes(key, sizeof key, sizeof key);
    return r;
}
BTResult accessoryManagerAddPairedDevice(Call& c) {
    BTDeviceAddress address;
    std::memcpy(&address, c.bytes(1), sizeof address);
    uint8_t key[16];
    // The 16-byte key has no field of its own in this request. It arrives as two U64 arguments
    // after the texts and numbers, and the two copies join them again, first half first.
    uint64_t k0 = c.u64(5), k1 = c.u64(6);
    std::memcpy(key, &k0, 8);
    std::memcpy(key + 8, &k1, 8);
    BTDevice device = 0;
    BTResult r = BTAccessoryManagerAddPairedDevice(c.u64(0), &address, c.text(2), c.u32(3), c.u32(4), key, &device);
    c.writer().u64(device);
    return r;
}
// The reply carries the record's own length, not the capacity asked for.
// Its receiver releases only the bytes the reply names, so the region is cut
// to that length: the rest of a larger one would never be given back.
BTResult accessoryManagerGetDiagnosticsInfo(Call& c) {
    // Filled by the callee through the lambda below. It stays 0 if the callee never sets it, and
    // the reply is then empty.
    size_t length = 0;
    BTResult r = outBuffer(c, c.u32(2), [&](void* buffer, size_t size) {
        return BTAccessoryManagerGetDiagnosticsInfo(c.u64(0), c.u64(1), buffer, size, &length);
    });
    if (r != BT_SUCCESS) return r;
    // The reported length is capped at the region's size, so a callee that names a longer record
    // than fits cannot make the copy below read past the region.
    const uint32_t used = uint32_t(std::min<size_t>(length, c.listCount));
    // A record that fills the region exactly needs no second region.
    if (used == c.listCount) return r;
    uint64_t exact = 0;
    // Suppose 300 bytes were asked for and the record has 100: a 100-byte region is made, filled,
    // and the 300-byte one is freed. When nothing was used no region is made, `exact` stays 0, and
    // the reply has address 0 and count 0.
    if (used && vmAllocate(&exact, used) != kSuccess) {
        vmDeallocate(c.listAddress, c.listCount);
        // Both fields must be cleared after the free. runRoutine frees any listAddress it finds
        // when a wrapper fails, and would otherwise release the same region twice.
        c.listAddress = 0;
        c.listCount = 0;
        return BT_ERROR_BAD_ARGUMENT;
    }
    if (used)
        std::memcpy(reinterpret_cast<void*>(uintptr_t(exact)), reinterpret_cast<const void*>(uintptr_t(c.listAddress)),
                    used);
    vmDeallocate(c.listAddress, c.listCount);
    c.listAddress = exact;
    c.listCount = used;
    return r;
}
BTResult accessoryManagerSendCustomMessage(Call& c) {
    // The length passed is the region's own. Argument 3 repeats it, and decodeRequest has already
    // refused the message if the two differ.
    return BTAccessoryManagerSendCustomMessage(c.u64(0), c.u32(1), c.u64(2), c.regions[0].data(), c.regions[0].size);
}
BTResult accessoryManagerRegisterCustomMessageClient(Call& c) {
    // The 8-byte region holds the first value after the handle; the remaining ones follow inline
    // at indexes 1 and 2.
    return BTAccessoryManagerRegisterCustomMessageClient(c.u64(0), regionU64(c), c.u32(1), c.u64(2));
}
BTResult accessoryManagerUnregisterCustomMessageClient(Call& c) {
    return BTAccessoryManagerUnregisterCustomMessageClient(c.u64(0), regionU64(c));
}
BTResult accessoryManagerRequestPeriodically(Call& c) {
    return BTAccessoryManagerRequestPeriodically(c.u64(0), c.u64(1), c.u32(2), c.u32(3));
}
BTResult accessoryManagerCancelRequestPeriodically(Call& c) {
    return BTAccessoryManagerCancelRequestPeriodically(c.u64(0), c.u64(1), c.u32(2));
}
BTResult accessoryManagerSendControlCommand(Call& c) {
    return BTAccessoryManagerSendControlCommand(c.u64(0), c.u64(1), c.u32(2), c.u32(3));
}
BTResult accessoryManagerGetControlValue(Call& c) {
    uint32_t v = 0;
    BTResult r = BTAccessoryManagerGetControlValue(c.u64(0), c.u64(1), c.u32(2), c.u32(3), &v);
    c.writer().u32(v);
    return r;
}
BTResult accessoryManagerSetDoubleTapActionEx(Call& c) {
    return BTAccessoryManagerSetDoubleTapActionEx(c.u64(0), c.u64(1), c.u32(2), c.u32(3));
}
BTResult accessoryManagerGetFeatureCapability(Call& c) {
    uint32_t v = 0;
    BTResult r = BTAccessoryManagerGetFeatureCapability(c.u64(0), c.u64(1), c.u32(2), &v);
    c.writer().u32(v);
    return r;
}
// No handle: the charging case is named by its accessory's address.
BTResult accessoryManagerGetCaseFirmwareInfo(Call& c) {
    BTDeviceAddress address;
    std::memcpy(&address, c.bytes(0), sizeof address);
    // Every text has its own buffer, so a long one cannot run into the next. All start zeroed, and
    // a text the callee leaves alone goes out empty.
    char buffers[BT_DEVICE_INFO_TEXTS][wire::kMaxText] = {};
    char* texts[BT_DEVICE_INFO_TEXTS];
    size_t capacities[BT_DEVICE_INFO_TEXTS];
    for (size_t i = 0; i < BT_DEVICE_INFO_TEXTS; ++i) {
        texts[i] = buffers[i];
        // The capacities are the arguments right after the address, so the row needs as many U32
        // fields, and as many reply texts, as BT_DEVICE_INFO_TEXTS. The texts are then written in
        // the same order as their capacities came.
        capacities[i] = capacityOf(c, 1 + i);
    }
    BTResult r = BTAccessoryManagerGetCaseFirmwareInfo(&address, texts, capacities);
    if (r == BT_SUCCESS)
        for (size_t i = 0; i < BT_DEVICE_INFO_TEXTS; ++i) c.putText(buffers[i], capacities[i]);
    return r;
}

using F = Field;
constexpr Check kNone = Check::None;

// The rows in id order: id, name, caller check, request layout, reply layout, wrapper. HandleOwner
// and SessionOwner are enforced by runRoutine before the wrapper; HandleRegistration and
// Entitlement have no effect there and rely on the wrapper doing the work. A row with any check
// must set `audit`, or its wrapper and the owner check would see an empty caller identity.
const std::vector<RoutineInfo>& table() {
    // Built on first use and never changed afterwards. That matters because index() and
    // findRoutine hand out pointers into this vector.
    static const std::vector<RoutineInfo> routines = {
        {0xfa300, "BTSessionAttach", kNone, attachLayout(), attachReply(), attachWrapper},
        {0xfa301, "BTSessionDetach", kNone, simple({F::U64}, 40), none(), detachWrapper},
        {0xfa302, "BTLocalDeviceGetDefault", Check::HandleRegistration, simple({F::U64}, 40, true), u64Reply(),
         localDeviceGetDefault},
        {0xfa303, "BTLocalDeviceAddCallbacks", Check::HandleOwner, ool1(24, {F::U64, F::U64}, -1, 68, true), none(),
         localDeviceAddCallbacks},
        {0xfa304, "BTLocalDeviceRemoveCallbacks", Check::HandleOwner, ool1(24, {F::U64}, -1, 60, true), none(),
         localDeviceRemoveCallbacks},
        {0xfa305, "BTLocalDeviceSetEventMask", kNone, simple({F::U64, F::U32}, 44), none(), localDeviceSetEventMask},
        {0xfa306, "BTLocalDeviceSetModulePower", kNone, simple({F::U64, F::U32, F::U32}, 48), none(),
         localDeviceSetModulePower},
        {0xfa307, "BTLocalDeviceGetModulePower", kNone, simple({F::U64, F::U32}, 44), u32Reply(),
         localDeviceGetModulePower},
        {0xfa308, "BTLocalDeviceReset", kNone, simple({F::U64}, 40), none(), handleOnly<BTLocalDeviceReset>},
        {0xfa309, "BTLocalDeviceGetAirplaneMode", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceGetAirplaneMode>},
        {0xfa30a, "BTLocalDeviceGetAddressString", Check::Entitlement, simple({F::U64, F::U32}, 44, true), texts(1),
         localDeviceGetAddressString},
        {0xfa30b, "BTLocalDeviceGetName", kNone, simple({F::U64, F::U32}, 44), texts(1),
         textOut<BTLocalDeviceGetName>},
        {0xfa30c, "BTLocalDeviceSetDiscoverable", kNone, simple({F::U64, F::U32}, 44), none(),
         setU32<BTLocalDeviceSetDiscoverable>},
        {0xfa30d, "BTLocalDeviceGetDiscoverable", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceGetDiscoverable>},
        {0xfa30e, "BTLocalDeviceSetConnectable", kNone, simple({F::U64, F::U32}, 44), none(),
         setU32<BTLocalDeviceSetConnectable>},
        {0xfa30f, "BTLocalDeviceGetConnectable", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceGetConnectable>},
        {0xfa310, "BTLocalDeviceHasPairedDevices", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceHasPairedDevices>},
        {0xfa311, "BTLocalDeviceGetPairedDevices", kNone, simple({F::U64, F::U32}, 44), list(8),
         handleList<BTDevice, BTLocalDeviceGetPairedDevices>},
        {0xfa312, "BTLocalDeviceGetConnectionState", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceGetConnectionState>},
        {0xfa313, "BTLocalDeviceGetConnectedDevices", kNone, simple({F::U64, F::U32}, 44), list(8),
         handleList<BTDevice, BTLocalDeviceGetConnectedDevices>},
        {0xfa314, "BTLocalDeviceGetConnectionList", kNone, simple({F::U64, F::U32}, 44), list(8),
         handleList<BTDevice, BTLocalDeviceGetConnectionList>},
        {0xfa315, "BTLocalDeviceIsAdvertising", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceIsAdvertising>},
        {0xfa316, "BTLocalDeviceIsScanning", kNone, simple({F::U64}, 40), u32Reply(), getU32<BTLocalDeviceIsScanning>},
        {0xfa317, "BTLocalDeviceEnableDeviceUnderTestMode", kNone, simple({F::U64}, 40), none(),
         handleOnly<BTLocalDeviceEnableDeviceUnderTestMode>},
        {0xfa318, "BTLocalDeviceGetTestMode", kNone, simple({F::U64}, 40), u32Reply(), getU32<BTLocalDeviceGetTestMode>},
        {0xfa319, "BTLocalDeviceStartLETxTest", kNone, simple({F::U64, F::U16, F::U8, F::U8}, 52), none(),
         startLETxTest},
        {0xfa31a, "BTLocalDeviceStartLERxTest", kNone, simple({F::U64, F::U16}, 44), none(), startLERxTest},
        {0xfa31b, "BTLocalDeviceStopLETest", kNone, simple({F::U64}, 40), none(), handleOnly<BTLocalDeviceStopLETest>},
        {0xfa31c, "BTLocalDeviceGetCapability", kNone, simple({F::U64, F::U32}, 44), u32Reply(),
         [](Call& c) -> BTResult {
             // None of the shapes above fits a handle and a 32-bit selector with a 32-bit result,
             // so the wrapper is written in place. Argument 1 selects the capability.
             uint32_t v = 0;
             BTResult r = BTLocalDeviceGetCapability(c.u64(0), c.u32(1), &v);
             c.writer().u32(v);
             return r;
         }},
        {0xfa31d, "BTLocalDeviceRegisterService", kNone, ool2({F::U64, F::U32, F::U32}, 1, 2, 84), none(),
         serviceRecord<BTLocalDeviceRegisterService>},
        {0xfa31e, "BTLocalDeviceUnregisterService", kNone, ool2({F::U64, F::U32, F::U32}, 1, 2, 84), none(),
         serviceRecord<BTLocalDeviceUnregisterService>},
        {0xfa31f, "BTLocalDeviceRegisterForPowerUpdates", Check::HandleOwner, ool1(8, {F::U64, F::U64}, -1, 68, true),
         none(), callbackRegistration<BTLocalDeviceRegisterForPowerUpdates>},
        {0xfa320, "BTLocalDeviceUnregisterForPowerUpdates", Check::HandleOwner, simple({F::U64}, 40, true), none(),
         handleOnly<BTLocalDeviceUnregisterForPowerUpdates>},
        {0xfa321, "BTLocalDeviceReadPowerConsumption", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceReadPowerConsumption>},
        {0xfa322, "BTLocalDeviceRegisterForPowerProfileStatistics", Check::HandleOwner,
         ool1(8, {F::U64, F::U64}, -1, 68, true), none(),
         callbackRegistration<BTLocalDeviceRegisterForPowerProfileStatistics>},
        {0xfa323, "BTLocalDeviceUnregisterForPowerProfileStatistics", Check::HandleOwner, simple({F::U64}, 40, true),
         none(), handleOnly<BTLocalDeviceUnregisterForPowerProfileStatistics>},
        {0xfa324, "BTLocalDeviceReadPowerProfileStatistics", kNone, simple({F::U64, F::U16}, 44),
         fixed({F::U32, F::U32, F::U32, F::U32}, 52), readPowerProfileStatistics},
        {0xfa325, "BTLocalDeviceReadEnhancedPowerProfileStatistics", kNone, simple({F::U64, F::U16, F::Rec156}, 200),
         fixed({F::Rec156}, 192), readEnhancedPowerProfileStatistics},
        {0xfa326, "BTLocalDeviceReadTransportSwitchStatistics", kNone, simple({F::U64, F::U32}, 44),
         fixed({F::U32, F::U32, F::U32, F::U32}, 52), readTransportSwitchStatistics},
        {0xfa327, "BTLocalDeviceReadDetailedPowerProfileStatistics", kNone, simple({F::U64, F::U32}, 44),
         fixed(std::vector<Field>(14, F::U32), 92), readDetailedPowerProfileStatistics},
        {0xfa328, "BTStartHCITraces", kNone, simple({F::U64}, 40), none(), handleOnly<BTStartHCITraces>},
        {0xfa329, "BTStopHCITraces", Check::Entitlement, var({F::U64, F::Text, F::Text, F::U32}, true), texts(1),
         stopHCITraces},
        {0xfa32a, "BTLocalDeviceShowPowerPrompt", kNone, var({F::U64, F::Text}), none(), showPowerPrompt},
        {0xfa32b, "BTLocalDeviceSetAFHMap", kNone, simple({F::U64, F::Map12}, 52), none(), setAFHMap},
        {0xfa32c, "BTLocalDeviceReadAFHMap", kNone, simple({F::U64, F::U64}, 48), none(), readAFHMap},
        {0xfa32d, "BTLocalDeviceSetDelayedHostWake", kNone, simple({F::U16}, 36), none(), setDelayedHostWake},
        {0xfa32e, "BTLocalDeviceSetBlacklistMode", kNone, simple({F::U64, F::U32}, 44), none(),
         setU32<BTLocalDeviceSetBlacklistMode>},
        {0xfa32f, "BTLocalDeviceGetBlacklistMode", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTLocalDeviceGetBlacklistMode>},
        {0xfa330, "BTLocalDeviceGetBlacklistNames", kNone, simple({F::U64, F::U32}, 44), list(248),
         handleList<BTBlacklistName, BTLocalDeviceGetBlacklistNames>},
        {0xfa331, "BTDiscoveryAgentCreate", Check::SessionOwner, ool1(16, {F::U64, F::U64}, -1, 68, true), u64Reply(),
         discoveryAgentCreate},
        {0xfa332, "BTDiscoveryAgentDestroy", kNone, simple({F::U64}, 40), u64Reply(),
         destroyRewritten<BTDiscoveryAgentDestroy>},
        {0xfa333, "BTDiscoveryAgentStartScan", kNone, simple({F::U64, F::U32, F::U32}, 48), none(),
         discoveryAgentStartScan},
        {0xfa334, "BTDiscoveryAgentStartScanForAdvertizedData", kNone, simple({F::U64}, 40), none(),
         handleOnly<BTDiscoveryAgentStartScanForAdvertizedData>},
        {0xfa335, "BTDiscoveryAgentStopScan", kNone, simple({F::U64}, 40), none(), handleOnly<BTDiscoveryAgentStopScan>},
        {0xfa336, "BTDiscoveryAgentGetDevices", kNone, simple({F::U64, F::U32}, 44), list(8),
         handleList<BTDevice, BTDiscoveryAgentGetDevices>},
        {0xfa337, "BTDiscoveryAgentAddKey", kNone, ool1(kAnySize, {F::U64, F::U32}, 1, 64), none(),
         withRegion<BTDiscoveryAgentAddKey>},
        {0xfa338, "BTDiscoveryAgentRemoveKey", kNone, ool1(kAnySize, {F::U64, F::U32}, 1, 64), none(),
         withRegion<BTDiscoveryAgentRemoveKey>},
        {0xfa339, "BTDeviceAddressToString", kNone, simple({F::Addr, F::U32}, 44), texts(1), addressToString},
        {0xfa33a, "BTDeviceAddressFromString", kNone, var({F::Text}), fixed({F::Addr}, 44), addressFromString},
        {0xfa33b, "BTDeviceFromAddress", kNone, simple({F::U64, F::Addr}, 48), u64Reply(), deviceFromAddress},
        {0xfa33c, "BTDeviceFromIdentifier", kNone, simple({F::U64, F::Id16}, 56), u64Reply(), deviceFromIdentifier},
        {0xfa33d, "BTDeviceGetAddressString", Check::Entitlement, simple({F::U64, F::U32}, 44, true), texts(1),
         deviceGetAddressString},
        {0xfa33e, "BTDeviceGetDeviceClass", kNone, simple({F::U64}, 40), u32Reply(), getU32<BTDeviceGetDeviceClass>},
        {0xfa33f, "BTDeviceGetClassOfDevice", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceGetClassOfDevice>},
        {0xfa340, "BTDeviceGetDefaultName", kNone, simple({F::U64, F::U32}, 44), texts(1),
         textOut<BTDeviceGetDefaultName>},
        {0xfa341, "BTDeviceGetName", kNone, simple({F::U64, F::U32}, 44), texts(1), textOut<BTDeviceGetName>},
        {0xfa342, "BTDeviceSetUserName", kNone, var({F::U64, F::Text}), none(), deviceSetUserName},
        {0xfa343, "BTDeviceGetPhonebookSyncSettings", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceGetPhonebookSyncSettings>},
        {0xfa344, "BTDeviceSetPhonebookSyncSettings", kNone, simple({F::U64, F::U32}, 44), none(),
         setU32<BTDeviceSetPhonebookSyncSettings>},
        {0xfa345, "BTDeviceGetSyncSettings", kNone, simple({F::U64, F::U32}, 44), list(4), deviceGetSyncSettings},
        {0xfa346, "BTDeviceSetSyncSettings", kNone, simple({F::U64, F::U32, F::U32}, 48), none(),
         deviceSetSyncSettings},
        {0xfa347, "BTDeviceIsPaired", kNone, simple({F::U64}, 40), u32Reply(), getU32<BTDeviceIsPaired>},
        {0xfa348, "BTDeviceGetReservedFlag", kNone, simple({F::U64}, 40), u32Reply(), getU32<BTDeviceGetReservedFlag>},
        {0xfa349, "BTDeviceCheckAccessoryLink", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceCheckAccessoryLink>},
        {0xfa34a, "BTDeviceIsConnected", kNone, simple({F::U64}, 40), u32Reply(), getU32<BTDeviceIsConnected>},
        {0xfa34b, "BTDeviceSupportsFeature12", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceSupportsFeature12>},
        {0xfa34c, "BTDeviceSupportsFeature22", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceSupportsFeature22>},
        {0xfa34d, "BTServiceAddCallbacksWithFilter", Check::SessionOwner,
         simple({F::U64, F::U64, F::U32, F::U64}, 60, true), none(), serviceAddCallbacksWithFilter},
        {0xfa34e, "BTServiceRemoveCallbacks", kNone, simple({F::U64, F::U64}, 48), none(),
         pairOnly<BTServiceRemoveCallbacks>},
        {0xfa34f, "BTDeviceConnectServices", kNone, simple({F::U64, F::U32}, 44), none(),
         setU32<BTDeviceConnectServices>},
        {0xfa350, "BTDeviceDisconnect", kNone, simple({F::U64, F::U32}, 44), none(), setU32<BTDeviceDisconnect>},
        {0xfa351, "BTDeviceGetConnectedServices", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceGetConnectedServices>},
        {0xfa352, "BTDeviceGetSupportedServices", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceGetSupportedServices>},
        {0xfa353, "BTServiceNotifyByMask", kNone, var({F::U64, F::U32, F::Text, F::Text}), none(),
         serviceNotifyByMask},
        {0xfa354, "BTServiceCallById", kNone, var({F::U64, F::U32, F::Text}), texts(1), serviceCallById},
        {0xfa355, "BTServiceGetPortPath", kNone, simple({F::U64, F::U32, F::U32}, 48), texts(1), serviceGetPortPath},
        {0xfa356, "BTServiceGetPortPathWithSandboxExtension", kNone, simple({F::U64, F::U32, F::U32}, 48), texts(2),
         serviceGetPortPathWithSandboxExtension},
        {0xfa357, "BTDeviceSetServiceValue", kNone, simple({F::U64, F::U32}, 44), none(),
         setU32<BTDeviceSetServiceValue>},
        {0xfa358, "BTDeviceGetReservedValue", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceGetReservedValue>},
        {0xfa359, "BTDeviceWriteData", kNone, ool1(kAnySize, {F::U64, F::U32}, 1, 64), u32Reply(), deviceWriteData},
        {0xfa35a, "BTDeviceWriteDataWithReply", kNone, ool1(kAnySize, {F::U64, F::U32, F::U32}, 1, 68), list(1),
         deviceWriteDataWithReply},
        {0xfa35b, "BTDeviceGetDeviceId", kNone, simple({F::U64}, 40), fixed({F::U32, F::U32, F::U32, F::U32}, 52),
         deviceGetDeviceId},
        {0xfa35c, "BTDeviceForwardSetting", kNone, simple({F::U64, F::U32, F::U8}, 48), none(), deviceForwardSetting},
        {0xfa35d, "BTDeviceDisconnectPhysicalLink", kNone, simple({F::U64}, 40), none(),
         handleOnly<BTDeviceDisconnectPhysicalLink>},
        {0xfa35e, "BTDeviceGetLowSecurityStatus", kNone, simple({F::U64}, 40), u32Reply(),
         getU32<BTDeviceGetLowSecurityStatus>},
        {0xfa35f, "BTPairingAgentCreate", Check::SessionOwner, ool1(40, {F::U64, F::U64}, -1, 68, true), u64Reply(),
         pairingAgentCreate},
        {0xfa360, "BTPairingAgentDestroy", kNone, simple({F::U64}, 40), u64Reply(),
         destroyRewritten<BTPairingAgentDestroy>},
        {0xfa361, "BTPairingAgentStart", kNone, simple({F::U64}, 40), none(), handleOnly<BTPairingAgentStart>},
        {0xfa362, "BTPairingAgentStop", kNone, simple({F::U64}, 40), none(), handleOnly<BTPairingAgentStop>},
        {0xfa363, "BTPairingAgentQueryState", kNone, simple({F::U64}, 40), none(), handleOnly<BTPairingAgentQueryState>},
        {0xfa364, "BTPairingAgentSetPinCode", kNone, var({F::U64, F::U64, F::Text}), none(), pairingAgentSetPinCode},
        {0xfa365, "BTPairingAgentReply", kNone, simple({F::U64, F::U64, F::U32}, 52), none(),
         pairSetU32<BTPairingAgentReply>},
        {0xfa366, "BTPairingAgentDeletePairing", kNone, simple({F::U64, F::U64}, 48), none(),
         pairOnly<BTPairingAgentDeletePairing>},
        {0xfa367, "BTPairingAgentSetOption", kNone, simple({F::U64, F::U32}, 44), none(), pairingAgentSetOption},
        {0xfa368, "BTAccessoryManagerGetDefault", Check::HandleRegistration, simple({F::U64}, 40, true), u64Reply(),
         accessoryManagerGetDefault},
        {0xfa369, "BTAccessoryManagerAddCallbacks", Check::HandleOwner, ool1(8, {F::U64, F::U64}, -1, 68, true), none(),
         callbackRegistration<BTAccessoryManagerAddCallbacks>},
        {0xfa36a, "BTAccessoryManagerRemoveCallbacks", Check::HandleOwner, simple({F::U64, F::U64}, 48, true),
         u64Reply(), accessoryManagerRemoveCallbacks},
        {0xfa36b, "BTAccessoryManagerRegisterDevice", kNone, var({F::U64, F::Addr, F::Text, F::U32, F::Text}),
         u64Reply(), accessoryManagerRegisterDevice},
        {0xfa36c, "BTAccessoryManagerPlugInDevice", kNone, simple({F::U64, F::U64}, 48), none(),
         pairOnly<BTAccessoryManagerPlugInDevice>},
        {0xfa36d, "BTAccessoryManagerUnplugDevice", kNone, simple({F::U64, F::U64}, 48), none(),
         pairOnly<BTAccessoryManagerUnplugDevice>},
        {0xfa36e, "BTAccessoryManagerGetDeviceState", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetDeviceState>},
        {0xfa36f, "BTAccessoryManagerGetDevices", kNone, simple({F::U64, F::U32}, 44), list(8),
         accessoryManagerGetDevices},
        {0xfa370, "BTAccessoryManagerGetDeviceBatteryLevel", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetDeviceBatteryLevel>},
        {0xfa371, "BTAccessoryManagerIsAccessory", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerIsAccessory>},
        {0xfa372, "BTAccessoryManagerGetLinkKey", kNone, simple({F::U64, F::Addr}, 48), fixed({F::Id16}, 52),
         accessoryManagerGetLinkKey},
        {0xfa373, "BTAccessoryManagerAddPairedDevice", kNone,
         var({F::U64, F::Addr, F::Text, F::U32, F::U32, F::U64, F::U64}), u64Reply(), accessoryManagerAddPairedDevice},
        {0xfa374, "BTAccessoryManagerSetMicMode", kNone, simple({F::U64, F::U64, F::U32}, 52), none(),
         pairSetU32<BTAccessoryManagerSetMicMode>},
        {0xfa375, "BTAccessoryManagerSetInEarDetection", kNone, simple({F::U64, F::U64, F::U32}, 52), none(),
         pairSetU32<BTAccessoryManagerSetInEarDetection>},
        {0xfa376, "BTAccessoryManagerGetMicMode", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetMicMode>},
        {0xfa377, "BTAccessoryManagerGetInEarDetection", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetInEarDetection>},
        {0xfa378, "BTAccessoryManagerGetDiagnosticsInfo", kNone, simple({F::U64, F::U64, F::U32}, 52), list(1),
         accessoryManagerGetDiagnosticsInfo},
        {0xfa379, "BTAccessoryManagerSendCustomMessage", kNone, ool1(kAnySize, {F::U64, F::U32, F::U64, F::U32}, 3, 76),
         none(), accessoryManagerSendCustomMessage},
        {0xfa37a, "BTAccessoryManagerRegisterCustomMessageClient", Check::HandleOwner,
         ool1(8, {F::U64, F::U32, F::U64}, -1, 72, true), none(), accessoryManagerRegisterCustomMessageClient},
        {0xfa37b, "BTAccessoryManagerUnregisterCustomMessageClient", Check::HandleOwner,
         ool1(8, {F::U64}, -1, 60, true), none(), accessoryManagerUnregisterCustomMessageClient},
        {0xfa37c, "BTAccessoryManagerRequestPeriodically", kNone, simple({F::U64, F::U64, F::U8, F::U16}, 56),
         none(), accessoryManagerRequestPeriodically},
        {0xfa37d, "BTAccessoryManagerCancelRequestPeriodically", kNone, simple({F::U64, F::U64, F::U8}, 52), none(),
         accessoryManagerCancelRequestPeriodically},
        {0xfa37e, "BTAccessoryManagerSendControlCommand", kNone, simple({F::U64, F::U64, F::U8, F::U32}, 56), none(),
         accessoryManagerSendControlCommand},
        {0xfa37f, "BTAccessoryManagerGetControlValue", kNone, simple({F::U64, F::U64, F::U8, F::U16}, 56),
         u32Reply(), accessoryManagerGetControlValue},
        {0xfa380, "BTAccessoryManagerGetDoubleTapAction", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetDoubleTapAction>},
        {0xfa381, "BTAccessoryManagerGetDoubleTapActionEx", kNone, simple({F::U64, F::U64}, 48),
         fixed({F::U32, F::U32}, 44), pairGetTwo<BTAccessoryManagerGetDoubleTapActionEx>},
        {0xfa382, "BTAccessoryManagerSetDoubleTapAction", kNone, simple({F::U64, F::U64, F::U32}, 52), none(),
         pairSetU32<BTAccessoryManagerSetDoubleTapAction>},
        {0xfa383, "BTAccessoryManagerSetDoubleTapActionEx", kNone, simple({F::U64, F::U64, F::U32, F::U32}, 56), none(),
         accessoryManagerSetDoubleTapActionEx},
        {0xfa384, "BTAccessoryManagerGetDoubleTapCapability", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetDoubleTapCapability>},
        {0xfa385, "BTAccessoryManagerGetInEarStatus", kNone, simple({F::U64, F::U64}, 48), fixed({F::U32, F::U32}, 44),
         pairGetTwo<BTAccessoryManagerGetInEarStatus>},
        {0xfa386, "BTAccessoryManagerGetFeatureCapability", kNone, simple({F::U64, F::U64, F::U32}, 52), u32Reply(),
         accessoryManagerGetFeatureCapability},
        {0xfa387, "BTAccessoryManagerGetSettingFeatureBitMask", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetSettingFeatureBitMask>},
        {0xfa388, "BTAccessoryManagerGetCaseFirmwareInfo", kNone,
         simple({F::Addr, F::U32, F::U32, F::U32, F::U32, F::U32, F::U32, F::U32}, 68), texts(7),
         accessoryManagerGetCaseFirmwareInfo},
        {0xfa389, "BTAccessoryManagerGetDeviceColor", kNone, simple({F::U64, F::U64}, 48), u32Reply(),
         pairGetU32<BTAccessoryManagerGetDeviceColor>},
    };
    return routines;
}

// Index by id, built once.
const std::vector<const RoutineInfo*>& index() {
    // One slot per id from the first to the last, so a lookup is a single array access. An id
    // without a row keeps a null slot, and if two rows had the same id the later one would win.
    static const std::vector<const RoutineInfo*> byId = [] {
        std::vector<const RoutineInfo*> v(size_t(wire::kLastRoutine - wire::kFirstRoutine + 1), nullptr);
        for (const auto& r : table())
            if (r.id >= wire::kFirstRoutine && r.id <= wire::kLastRoutine) v[size_t(r.id - wire::kFirstRoutine)] = &r;
        return v;
    }();
    return byId;
}

} // namespace

// The bytes a field takes in a message, not the width of its value. U16 and U8 each fill a 4-byte
// slot, so the request {U64, U16, U8, U8} is 24 + 8 + 8 + 3 * 4 = 52 bytes. Text gives 0 because
// its length is known only from the message; decodeRequest handles it before asking here.
MsgSize fieldSize(Field f) {
    switch (f) {
    case Field::U64: return 8;
    case Field::U32:
    case Field::U16:
    case Field::U8: return 4;
    case Field::Addr: return 8;
    case Field::Id16: return 16;
    case Field::Map12: return 12;
    case Field::Rec156: return 156;
    case Field::Text: return 0;
    }
    return 0;
}

// Appends one text to the reply, with its terminator counted. Each call adds after the last, so
// wrappers must call it in the order the client reads the texts.
void Call::putText(char* buffer, size_t capacity) {
    uint32_t count = 0;
    // With capacity 0 the buffer is not touched and an empty text of count 0 is sent.
    if (capacity) {
        size_t n = strnlen(buffer, capacity);
        // A text that fills its capacity without a terminator loses its last character to one.
        // With capacity 4, "abcd" becomes "abc" with count 4, while "ab" in a capacity of 10 goes
        // out with count 3.
        if (n == capacity) buffer[--n] = '\0';
        count = uint32_t(n + 1);
    }
    writer().text(buffer, count);
}

// The span refers to the static table and stays valid for the life of the process.
std::span<const RoutineInfo> routineTable() { return table(); }

// Null for an id outside the range and for one inside it that has no row; the caller has to test
// for it. The range check comes first because the subtraction below would otherwise give an index
// outside the vector.
const RoutineInfo* findRoutine(MsgId id) {
    if (id < wire::kFirstRoutine || id > wire::kLastRoutine) return nullptr;
    return index()[size_t(id - wire::kFirstRoutine)];
}

// Walks the message once from the header on: descriptors, NDR record, then the fields in row
// order. `pos` is compared with the message size before each read. Arguments that are texts or
// records are not copied but point into the request, so the Call must not be used after that
// buffer is reused.
KernReturn decodeRequest(const RoutineInfo& routine, const MessageHeader* request, Call& call) {
    const RequestLayout& layout = routine.request;
    const auto* m = reinterpret_cast<const uint8_t*>(request);
    const MsgSize size = request->size;
    if (size < wire::kHeaderSize || (layout.size && size != layout.size)) return kMigBadArguments;
    call.routine = &routine;
    call.request = request;
    size_t pos = wire::kHeaderSize;
    if (layout.descriptorCount == 0) {
        // A row without descriptors refuses a complex message, since nothing here would take
        // charge of the ports or memory it brought.
        if (isComplex(request->bits)) return kMigBadArguments;
    } else {
        if (!isComplex(request->bits) || size < pos + 4) return kMigBadArguments;
        // The number must match the row exactly, because the position of everything after the
        // descriptors depends on it.
        if (get<uint32_t>(m, pos) != layout.descriptorCount) return kMigBadArguments;
        pos += 4;
        for (int i = 0; i < layout.descriptorCount; ++i) {
            if (layout.descriptor == Descriptor::Port) {
                if (pos + sizeof(PortDescriptor) > size) return kMigBadArguments;
                auto d = get<PortDescriptor>(m, pos);
                // Only a send right is taken. Any other right, or memory in place of a port, is a
                // type error.
                if (d.type != kPortDescriptor || d.disposition != kPortSend) return kMigTypeError;
                call.port = d.name;
                pos += sizeof(PortDescriptor);
            } else {
                if (pos + sizeof(OOLDescriptor) > size) return kMigBadArguments;
                auto d = get<OOLDescriptor>(m, pos);
                if (d.type != kOOLDescriptor && d.type != kOOLVolatileDescriptor) return kMigTypeError;
                // A row with a fixed region size is what lets its wrapper copy a struct out of the
                // region without checking the length again.
                if (layout.oolSize[i] != kAnySize && d.size != uint32_t(layout.oolSize[i])) return kMigTypeError;
                // An empty region may have a null address, but one that claims bytes may not;
                // wrappers read from it without a null test.
                if (d.size && !d.address) return kMigTypeError;
                call.regions[i] = Region{d.address, d.size};
                pos += sizeof(OOLDescriptor);
            }
        }
    }
    // The NDR record is stepped over and its content is not examined. The comparison after it
    // covers a message that ends inside the record.
    pos += sizeof(NDRRecord);
    if (pos > size) return kMigBadArguments;
    call.args.clear();
    call.args.reserve(layout.fields.size());
    for (Field f : layout.fields) {
        Arg a;
        if (f == Field::Text) {
            if (pos + 8 > size) return kMigBadArguments;
            // A text starts with two 32-bit words: the first is skipped and the second is the byte
            // count, terminator included.
            uint32_t count = get<uint32_t>(m, pos + 4);
            // The count is compared with the maximum before it is padded and added, so a value
            // near the 32-bit limit cannot wrap around and pass the size test.
            if (count > wire::kMaxText || pos + 8 + padded(count) > size) return kMigBadArguments;
            a.bytes = m + pos + 8;
            a.size = count;
            // The text must end within its counted bytes.
            if (count == 0 || std::memchr(a.bytes, 0, count) == nullptr) return kMigBadArguments;
            pos += 8 + padded(count);
        } else {
            MsgSize n = fieldSize(f);
            if (pos + n > size) return kMigBadArguments;
            switch (f) {
            case Field::U64: a.value = get<uint64_t>(m, pos); break;
            case Field::U32: a.value = get<uint32_t>(m, pos); break;
            // Only the first two bytes of the 4-byte slot are read; the rest is ignored. A U8
            // field is handled the same way with one byte.
            case Field::U16: a.value = get<uint16_t>(m, pos); break;
            case Field::U8: a.value = get<uint8_t>(m, pos); break;
            default:
                // Addresses, identifiers, maps and records keep a pointer and their wire size. The
                // pointer may be unaligned, which is why the wrappers copy the bytes out.
                a.bytes = m + pos;
                a.size = n;
                break;
            }
            pos += n;
        }
        call.args.push_back(a);
    }
    // Nothing may follow the last field. For rows with texts, whose size was not compared at the
    // start, this is the test that the length is exact.
    if (pos != size) return kMigBadArguments;
    // Done after the fields because the count arguments have only just been read. A count that
    // differs from the region's real length refuses the whole request, so wrappers may use either
    // number.
    for (int i = 0; i < layout.descriptorCount; ++i) {
        int8_t field = layout.oolCountField[i];
        if (layout.descriptor == Descriptor::Ool && field >= 0 && call.args[size_t(field)].value != call.regions[i].size)
            return kMigTypeError;
    }
    if (layout.audit) {
        // The token is read only once the trailer has been checked. The trailer is added by the
        // kernel behind the message, so the sender cannot choose the identity in it.
        if (KernReturn kr = checkAuditTrailer(request, 32); kr != kSuccess) return kr;
        call.token = requestAuditToken(request);
    }
    return kSuccess;
}

// Handles one request from decoding to the finished reply. Every failure, from a bad layout to an
// error of the BT function, leaves through setReturnCode with no results attached.
void runRoutine(const RoutineInfo& routine, MessageHeader* request, MessageHeader* reply) {
    Call call;
    if (KernReturn kr = decodeRequest(routine, request, call); kr != kSuccess) {
        setReturnCode(reply, kr);
        return;
    }
    BTResult result;
    // For rows without `audit` these come from an unfilled token; the checks below do not use them
    // then, because every row with an owner check asks for the token.
    const pid_t pid = SessionManager::auditTokenPid(call.token);
    const uint32_t version = SessionManager::auditTokenPidVersion(call.token);
    // Argument 0 is the handle, or the session in the next case, and has to belong to the calling
    // process. Otherwise the wrapper does not run and the client gets INVALID_HANDLE, with no hint
    // whether the handle exists for someone else.
    if (routine.check == Check::HandleOwner && !sm()->checkHandleOwner(call.u64(0), pid, version))
        result = BT_ERROR_INVALID_HANDLE;
    else if (routine.check == Check::SessionOwner && !sm()->checkSessionOwner(call.u64(0), pid, version))
        result = BT_ERROR_INVALID_HANDLE;
    else
        result = routine.wrapper(call);

    const ReplyLayout& layout = routine.reply;
    // The fixed part of the reply plus what the wrapper wrote: one U32 gives 36 + 4 = 40 bytes.
    const MsgSize outSize = wire::kReplyBase + MsgSize(call.out.size());
    if (result == BT_SUCCESS && (layout.kind == ReplyKind::Fixed || layout.kind == ReplyKind::Texts) &&
        outSize > wire::kMaxMessageSize)
        result = BT_ERROR_BAD_ARGUMENT; // never: the texts are capped
    if (result != BT_SUCCESS) {
        // Frees a reply region the wrapper handed over before the call was turned into a failure.
        // The length is rebuilt from count and entry size, widened to 64 bits before the
        // multiplication. The request's own regions are left alone here: by MIG custom a failed
        // request is cleaned up by the loop that received it.
        if (call.listAddress) vmDeallocate(call.listAddress, uint64_t(call.listCount) * layout.entrySize);
        setReturnCode(reply, result);
        return;
    }
    // The routine succeeded: the request's regions are ours to release.
    for (const Region& r : call.regions) releaseRegion(r.address, r.size);

    auto* out = reinterpret_cast<uint8_t*>(reply);
    switch (layout.kind) {
    case ReplyKind::Fixed:
    case ReplyKind::Texts:
        // A plain reply states its return code at byte 32, and the results follow at byte 36.
        put<KernReturn>(out, 32, kSuccess);
        if (!call.out.empty()) std::memcpy(out + wire::kReplyBase, call.out.data(), call.out.size());
        reply->size = outSize;
        break;
    case ReplyKind::List: {
        // A successful list reply has no return code. The complex bit tells the receiver that a
        // descriptor follows the header, and an error reply is recognised by the missing bit.
        reply->bits |= kMsgBitsComplex;
        put<uint32_t>(out, 24, 1);
        OOLDescriptor d{};
        d.address = call.listAddress;
        // Sending the message takes the region out of this process, so it must not be freed here
        // as well.
        d.deallocate = 1;
        d.copy = kVirtualCopy;
        d.type = kOOLDescriptor;
        // The descriptor counts bytes and the word at 52 counts entries. Three devices with an
        // entry size of 8 give 24 here and 3 there.
        d.size = call.listCount * layout.entrySize;
        put(out, 28, d);
        put(out, 44, kNDRRecord);
        put<uint32_t>(out, 52, call.listCount);
        reply->size = wire::kListReplySize;
        break;
    }
    case ReplyKind::Attach: {
        reply->bits |= kMsgBitsComplex;
        put<uint32_t>(out, 24, 1);
        PortDescriptor d{};
        d.name = call.livenessPort;
        // The kernel makes a send right for the client from the receive right held here, so this
        // process keeps its end of the port.
        d.disposition = kMakeSend;
        d.type = kPortDescriptor;
        put(out, 28, d);
        put(out, 40, kNDRRecord);
        // The two 64-bit values come after the 12-byte port descriptor and the 8-byte NDR record,
        // at 48 and 56, which ends the reply at byte 64.
        put<uint64_t>(out, 48, call.attachValue);
        put<uint64_t>(out, 56, call.attachSession);
        reply->size = wire::kAttachReplySize;
        break;
    }
    }
}

// Replaces how request regions are given back, so that regions not made by the kernel can be used.
// An empty function brings vmDeallocate back. Reply regions are not affected: they are always
// freed with vmDeallocate directly.
void setRegionReleaserForTesting(std::function<void(uint64_t, uint32_t)> releaser) {
    std::lock_guard<std::mutex> lock(g_releaserMu);
    g_releaser = std::move(releaser);
}

} // namespace kelp::session
