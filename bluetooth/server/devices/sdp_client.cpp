#include "bluetooth/server/devices/sdp_client.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.SDP");

constexpr uint16_t kSdpServerClass = 0x1000;
constexpr uint16_t kDatabaseStateId = 0x0201;
constexpr uint16_t kServiceClassIdList = 0x0001;
constexpr uint16_t kRfcommUuid = 0x0003;
constexpr uint64_t kSlowQueryMs = 6000;
constexpr uint64_t kBusyRetryMs = 500;
constexpr uint32_t kMostRetries = 2;
constexpr int32_t kTimeoutResult = 307;
constexpr int32_t kConnectionExistsResult = 314;

ZB_DataElement uuid16(uint16_t value) { return BT_DataElement_Uuid16(value); }
ZB_DataElement sequence(const ZB_DataElement* children, uint16_t count) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_SEQ;
    e.size = count;
    e.value.elements = children;
    return e;
}

// The fixed request arguments; the stack marshals them, never keeps them.
struct FixedArguments {
    ZB_DataElement l2cap = uuid16(0x0100), panu = uuid16(0x1115), deviceId = uuid16(0x1200),
                   sdpServer = uuid16(kSdpServerClass);
    ZB_DataElement allRange = BT_DataElement_UInt(0x0000FFFF, 4),
                   stateRange = BT_DataElement_UInt(0x00000000 | kDatabaseStateId, 4),
                   protocolList = BT_DataElement_UInt(0x0004, 2);
    ZB_DataElement fullPattern = sequence(&l2cap, 1), panuPattern = sequence(&panu, 1),
                   deviceIdPattern = sequence(&deviceId, 1), sdpServerPattern = sequence(&sdpServer, 1);
    ZB_DataElement allAttributes = sequence(&allRange, 1), stateAttributes = sequence(&stateRange, 1),
                   rfcommAttributes = sequence(&protocolList, 1);
};
const FixedArguments& fixed() {
    static const FixedArguments arguments;
    return arguments;
}

// The two Qlink service classes in the stack's 128-bit layout (leading
// word in host order, then twelve bytes as sent).
struct Uuid128Element {
    uint8_t bytes[16];
    ZB_DataElement element;
    Uuid128Element(uint32_t leading, std::initializer_list<uint8_t> tail) {
        std::memcpy(bytes, &leading, 4);
        std::copy(tail.begin(), tail.end(), bytes + 4);
        element = ZB_DataElement{};
        element.type = ZB_DATAELEM_UUID;
        element.size = 16;
        element.value.bytes = bytes;
    }
};
const Uuid128Element& qlinkClass(int which) {
    static const Uuid128Element first(0x00000000, {0xDE, 0xCA, 0xFA, 0xDE, 0xDE, 0xCA, 0xDE, 0xAF, 0xDE, 0xCA, 0xCA, 0xFE});
    static const Uuid128Element second(0x02030302, {0x1D, 0x19, 0x41, 0x5F, 0x86, 0xF2, 0x22, 0xA2, 0x10, 0x6A, 0x0A, 0x77});
    return which == 0 ? first : second;
}

bool isQlinkClass(const ZB_DataElement& e) {
    return BT_DataElement_UuidEqual(&e, &qlinkClass(0).element) || BT_DataElement_UuidEqual(&e, &qlinkClass(1).element);
}

// Classes whose RFCOMM channel is never refreshed.
bool isSkippedRfcommClass(const ZB_DataElement& e) {
    static const uint16_t kSkipped[] = {0x1203, 0x1131, 0x1108, 0x1107, 0x1105, 0x111B, 0x1201, 0x1103};
    for (uint16_t value : kSkipped) {
        const ZB_DataElement u = uuid16(value);
        if (BT_DataElement_UuidEqual(&e, &u)) return true;
    }
    return false;
}

bool isList(const ZB_DataElement& e) { return e.type == ZB_DATAELEM_SEQ || e.type == ZB_DATAELEM_ALT; }
bool isInteger(const ZB_DataElement& e) { return e.type == ZB_DATAELEM_UINT || e.type == ZB_DATAELEM_SINT; }
bool isUuid16(const ZB_DataElement& e, uint16_t value) {
    const ZB_DataElement u = uuid16(value);
    return e.type == ZB_DATAELEM_UUID && BT_DataElement_UuidEqual(&e, &u);
}

std::string uuidName(const ZB_DataElement& e) {
    if (e.size == 16 && e.value.ptr != nullptr) return ZB_UUID128_Name(static_cast<const ZB_UUID128*>(e.value.ptr));
    return ZB_UUID16_Name(e.value.u32);
}

// Whether the device's cache can hold the element as it came: the stored
// form takes only the SDP types, no empty sequence, and nests at most
// kBtDataElementMaxDepth levels. Bounded by that depth, so a deeply nested
// remote value cannot run the check (or a copy) out of stack.
bool isStorable(const ZB_DataElement& e, uint32_t depth) {
    switch (e.type) {
    case ZB_DATAELEM_NULL:
    case ZB_DATAELEM_BOOL:
    case ZB_DATAELEM_TEXT:
    case ZB_DATAELEM_URL:
        return true;
    case ZB_DATAELEM_UINT:
    case ZB_DATAELEM_SINT:
        return e.size == 1 || e.size == 2 || e.size == 4 || e.size == 8 || e.size == 16;
    case ZB_DATAELEM_UUID:
        return e.size == 2 || e.size == 4 || e.size == 16;
    case ZB_DATAELEM_SEQ:
    case ZB_DATAELEM_ALT:
        if (e.size == 0 || e.value.elements == nullptr || depth >= kBtDataElementMaxDepth) return false;
        for (uint16_t i = 0; i < e.size; ++i)
            if (!isStorable(e.value.elements[i], depth + 1)) return false;
        return true;
    default:
        return false;
    }
}

// Depth-first visit of every element, without recursion: a remote's
// nesting is bounded only by its response's size.
template <class Visit>
void walk(const ZB_DataElement& root, Visit visit) {
    std::vector<std::pair<const ZB_DataElement*, uint16_t>> stack;
    visit(root);
    if (isList(root) && root.value.elements != nullptr) stack.emplace_back(&root, 0);
    while (!stack.empty()) {
        auto& [list, next] = stack.back();
        if (next >= list->size) {
            stack.pop_back();
            continue;
        }
        const ZB_DataElement& child = list->value.elements[next++];
        visit(child);
        if (isList(child) && child.value.elements != nullptr) stack.emplace_back(&child, 0);
    }
}

uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The current query's connection: from its first attempt to its finish.
struct ConnectionRecord {
    Device* device = nullptr;
    uint32_t handles[kSdpMaxServiceRecords] = {};
    uint8_t count = 0;
    uint8_t index = 0;
    uint32_t retries = 0;
    std::atomic<bool> stopping{false};
};

struct ModuleState {
    Mutex queueLock;
    SDPClient* current = nullptr; // owned
    std::deque<SDPClient*> queue; // owned
    // Bumped when init forgets the current query, so that work posted for
    // it before finds it gone.
    uint64_t generation = 0;

    Mutex allowedLock;
    bool allowed = false;

    Mutex recordLock;
    std::unique_ptr<ConnectionRecord> record;

    // The record being read (stack lock): its classes and attributes, owned.
    std::vector<ZB_DataElement> pendingClasses;
    SdpAttributeMap pendingAttributes;
    bool accessoryClass = false;

    Mutex hooksLock;
    SdpClientHooks hooks;
};

ModuleState& module() {
    // Work may still be queued for it at exit; it is never destroyed.
    static ModuleState* state = new ModuleState;
    return *state;
}

SdpClientHooks hooks() {
    MutexGuard guard(module().hooksLock);
    return module().hooks;
}

ConnectionRecord* record() {
    MutexGuard guard(module().recordLock);
    return module().record.get();
}

void releaseRecord() {
    MutexGuard guard(module().recordLock);
    module().record.reset();
}

bool recordStopping() {
    MutexGuard guard(module().recordLock);
    return module().record && module().record->stopping.load();
}

SDPClient* currentQuery() {
    MutexGuard guard(module().queueLock);
    return module().current;
}

uint64_t generation() {
    MutexGuard guard(module().queueLock);
    return module().generation;
}

bool stillCurrent(const SDPClient* query, uint64_t gen) {
    MutexGuard guard(module().queueLock);
    return module().current == query && module().generation == gen;
}

// Between 00:0A:95:39:FF:FF and 00:0A:95:52:00:00, both excluded.
bool isLegacyKeyboard(const BdAddr& address) {
    static const BdAddr low = {0x00, 0x0A, 0x95, 0x39, 0xFF, 0xFF};
    static const BdAddr high = {0x00, 0x0A, 0x95, 0x52, 0x00, 0x00};
    return address > low && address < high;
}

} // namespace

// The stack's callbacks reach the current query's private steps here.
struct SdpClientAccess {
    static void connectConfirmed(ZB_STATUS status);
    static void disconnectIndication(ZB_STATUS reason);
    static void searchResponse(const void* result, uint16_t value, ZB_STATUS status) {
        if (SDPClient* q = currentQuery()) q->serviceSearchResponse(static_cast<const uint32_t*>(result), value, status);
    }
    static void attributeResponse(const void* result, uint16_t value, ZB_STATUS status) {
        if (SDPClient* q = currentQuery()) q->attributeResponse(static_cast<const ZB_DataElement*>(result), value != 0, status);
    }
    static void databaseStateResponse(const void* result, uint16_t value, ZB_STATUS status) {
        if (SDPClient* q = currentQuery())
            q->databaseStateResponse(static_cast<const ZB_DataElement*>(result), value != 0, status);
    }
    static void rfcommResponse(const void* result, uint16_t value, ZB_STATUS status) {
        if (SDPClient* q = currentQuery()) q->rfcommResponse(static_cast<const ZB_DataElement*>(result), value != 0, status);
    }
    static uint8_t incomingConnection(const uint8_t* address, uint16_t cid);
    static void completeAndDelete(SDPClient* query, int32_t result);
    static void connectCurrent(SDPClient* query, uint64_t gen) {
        if (query != nullptr && stillCurrent(query, gen)) query->connect();
    }
};

void SdpClientAccess::connectConfirmed(ZB_STATUS status) {
    SDPClient* q = currentQuery();
    if (q == nullptr) return;
    if (status == ZB_OK) {
        // What an earlier attempt's failure said no longer describes the query.
        q->result_ = 1;
        q->startDecision();
        return;
    }
    q->result_ = MapStackStatus(status, 10000);
    q->disconnected();
}

void SdpClientAccess::disconnectIndication(ZB_STATUS /*reason*/) {
    if (SDPClient* q = currentQuery()) q->disconnected();
}

uint8_t SdpClientAccess::incomingConnection(const uint8_t* address, uint16_t /*cid*/) {
    BdAddr remote{};
    std::memcpy(remote.data(), address, remote.size());
    const std::string text = BDAddrToString(remote);
    kLog.info("Incoming SDP request from %{private}s", text);
    BdAddr outgoing{};
    if (SDPClient::currentDeviceAddress(&outgoing) && outgoing == remote) {
        kLog.info("Already have outgoing SDP with %{private}s", text);
        return 1;
    }
    const SdpClientHooks h = hooks();
    if (h.applyDeviceLinkSettings) h.applyDeviceLinkSettings(remote);
    const uint32_t classOfDevice = ZB_DEVMGR_GetRemoteClassOfDevice(address);
    const uint32_t kind = classOfDevice & 0x1FFC;
    if (kind == 0x020C || kind == 0x041C) {
        kLog.info("Received incoming SDP connection from possible Kestrel/Cantil %{private}s", text);
        if (h.incomingFromPhone) h.incomingFromPhone(remote);
    } else if (h.storeClassOfDevice) {
        GetRootQueue()->async([store = h.storeClassOfDevice, remote, classOfDevice] { store(remote, classOfDevice); });
    }
    return 1;
}

void SdpClientAccess::completeAndDelete(SDPClient* query, int32_t result) {
    std::unique_ptr<SDPClient> owned(query);
    std::unique_ptr<SDPClientCompletion> completion = std::move(query->completion_);
    if (completion) completion->queryDone(query, result);
}

const char* SdpClientStateName(uint32_t state) {
    static const char* const kNames[] = {"SDP_IDLE_STATE",
                                         "SDP_CONNECT_STATE",
                                         "SDP_SEARCH_STATE",
                                         "SDP_SEARCH_D2D_STATE",
                                         "SDP_DID_STATE",
                                         "SDP_DATABASE_QUERY_STATE",
                                         "SDP_DATABASE_REMOTE_STATE_NOT_FOUND",
                                         "SDP_DATABASE_CACHE_UPDATE_REQUIRED",
                                         "SDP_DATABASE_VERIFY_COMPLETE_STATE",
                                         "SDP_DATABASE_RFCOMM_UPDATE_STATE",
                                         "SDP_DISCONNECT_STATE"};
    return state < std::size(kNames) ? kNames[state] : "unknown sdp state";
}

const char* SdpParserStateName(uint32_t state) {
    static const char* const kNames[] = {"SDP_PARSER_IDLE_STATE", "SDP_PARSER_FOUND_SERVICE_CLASS_STATE",
                                         "SDP_PARSER_FOUND_ATTRIBUTE_ID_STATE", "SDP_PARSER_FOUND_RFCOMM_UUID_STATE"};
    return state < std::size(kNames) ? kNames[state] : "unknown sdp parser state";
}

void SetSdpClientHooks(SdpClientHooks h) {
    MutexGuard guard(module().hooksLock);
    module().hooks = std::move(h);
}

SDPClient::SDPClient(Device* device) : device_(device) {}

SDPClient::~SDPClient() {
    for (ZB_DataElement& e : rfcommServices_) BT_DataElement_Free(&e);
}

void SDPClient::setState(uint32_t state) {
    const uint32_t old = state_.exchange(state);
    kLog.info("SDP Client State Change: %s -> %s\n", SdpClientStateName(old), SdpClientStateName(state));
}

void SDPClient::setParserState(uint32_t state) {
    kLog.info("SDP Client Parser State Change: %s -> %s\n", SdpParserStateName(parserState_), SdpParserStateName(state));
    parserState_ = state;
}

// ---- Module-wide operations ---------------------------------------------------------

void SDPClient::init() {
    SDPClient* forgotten = nullptr;
    {
        MutexGuard guard(module().queueLock);
        forgotten = module().current;
        module().current = nullptr;
        ++module().generation;
    }
    if (forgotten != nullptr) {
        // Not completed: its requester went with the stack that ran it.
        forgotten->completion_.reset();
        delete forgotten;
    }
    releaseRecord();
    clearClientQueue(false);
    StackLockGuard lock;
    for (ZB_DataElement& e : module().pendingClasses) BT_DataElement_Free(&e);
    module().pendingClasses.clear();
    for (auto& [id, e] : module().pendingAttributes) BT_DataElement_Free(&e);
    module().pendingAttributes.clear();
    const ZB_STATUS status = ZB_SDPServer_SetConnectionFilter(SdpClientAccess::incomingConnection);
    if (status != ZB_OK) kLog.error("Failed to register stack callbacks with %{bluetooth:ZB_STATUS}u", status);
    // The duration log reads the monotonic host clock, which needs no base.
}

void SDPClient::stackWillStop() {
    kLog.info("SDP Client stackWillStop");
    MutexGuard guard(module().recordLock);
    if (module().record) module().record->stopping = true;
}

void SDPClient::setQueriesAllowed(bool allowed) {
    MutexGuard guard(module().allowedLock);
    module().allowed = allowed;
}

bool SDPClient::queriesAllowed() {
    MutexGuard guard(module().allowedLock);
    return module().allowed;
}

void SDPClient::startQuery(std::unique_ptr<SDPClient> query, std::unique_ptr<SDPClientCompletion> completion) {
    if (!query) return;
    if (!queriesAllowed()) {
        kLog.error("SDP query not allowed at this time");
        if (completion) completion->queryDone(query.get(), 1);
        return;
    }
    query->completion_ = std::move(completion);
    query->result_ = 1;
    SDPClient* run = nullptr;
    size_t waiting = 0;
    uint64_t gen = 0;
    {
        MutexGuard guard(module().queueLock);
        if (module().current != nullptr) {
            module().queue.push_back(query.release());
        } else {
            if (!module().queue.empty()) ZB_SoftAssert();
            run = module().current = query.release();
        }
        waiting = module().queue.size();
        gen = module().generation;
    }
    if (run == nullptr) {
        kLog.info("Waiting for %zu queries ahead of us", waiting);
        return;
    }
    StackLockGuard lock;
    SdpClientAccess::connectCurrent(run, gen);
}

void SDPClient::clearClientQueue(bool keepCurrent) {
    std::deque<SDPClient*> removed;
    std::unique_ptr<SDPClientCompletion> dropped;
    {
        MutexGuard guard(module().queueLock);
        if (!module().queue.empty()) {
            kLog.info("Clearing the client queue (had %lu queries)", module().queue.size());
            removed.swap(module().queue);
        }
        if (module().current != nullptr && !keepCurrent) {
            kLog.info("We don't want to keep the current query alive");
            dropped = std::move(module().current->completion_);
        }
    }
    for (SDPClient* query : removed) SdpClientAccess::completeAndDelete(query, kSdpResultRemovedFromQueue);
}

bool SDPClient::isQueryInProgress() {
    MutexGuard guard(module().queueLock);
    const SDPClient* q = module().current;
    return q != nullptr && q->state() != kSdpIdle && q->state() != kSdpDisconnect;
}

bool SDPClient::currentDeviceAddress(BdAddr* address) {
    MutexGuard guard(module().queueLock);
    const SDPClient* q = module().current;
    if (q == nullptr || q->device_ == nullptr) return false;
    if (address != nullptr) *address = q->device_->getAddress();
    return true;
}

// ---- The query's steps -----------------------------------------------------------------

void SDPClient::connect() {
    ConnectionRecord* r = nullptr;
    {
        MutexGuard guard(module().recordLock);
        if (!module().record) {
            module().record = std::make_unique<ConnectionRecord>();
            module().record->device = device_;
        }
        r = module().record.get();
    }
    if (r->retries == 0) startMs_ = nowMs();
    kLog.info("%{public}s SDP server for device %{private}s", r->retries == 0 ? "Connecting to" : "Retrying connection to",
              device_->description());
    disconnectHandled_ = false;
    setState(kSdpConnect);
    const BdAddr address = device_->getAddress();
    const ZB_STATUS status =
        ZB_SDPClient_Connect(SdpClientAccess::connectConfirmed, SdpClientAccess::disconnectIndication, address.data());
    if (status != ZB_OK) {
        kLog.error("SDP connection to device %{private}s failed with result %{bluetooth:ZB_STATUS}u",
                   device_->description(), status);
        // Nothing follows a refused connection: the query ends here, so that
        // the queries behind it go on.
        disconnected();
    }
}

void SDPClient::startDecision() {
    const ZB_DataElement sdpServer = uuid16(kSdpServerClass);
    const bool hasServerRecord = device_->hasSdpServiceClass(sdpServer);
    kLog.info("Statemachine start: %s, d2d %d, isLocalServiceDiscoveryClassExist %d, CorvexBT %d isFullSDPRequired %d",
              SdpClientStateName(state()), device_->d2dFlag.load(), hasServerRecord, device_->hasCorvexDeviceId(),
              device_->fullSdpRequired.load());
    ZB_STATUS status;
    if (device_->d2dFlag.load() != 0) {
        device_->d2dFlag = 0;
        status = ZB_SDPClient_ServiceSearchRequest(SdpClientAccess::searchResponse, kSdpMaxServiceRecords,
                                                   &fixed().panuPattern);
        if (status == ZB_OK) setState(kSdpSearchD2d);
    } else if (hasServerRecord && device_->hasSdpAttribute(sdpServer, kDatabaseStateId) &&
               state() != kSdpDatabaseCacheUpdateRequired && device_->fullSdpRequired.load() == 0) {
        kLog.info("Executing Service Database State lookup");
        status = ZB_SDPClient_ServiceAttributeRequest(SdpClientAccess::databaseStateResponse, 0x00000000,
                                                      &fixed().stateAttributes);
        if (status == ZB_OK) setState(kSdpDatabaseQuery);
        else kLog.error("SDP Service database state search failed with %{bluetooth:ZB_STATUS}u", status);
    } else {
        kLog.info("Executing full SDP");
        device_->fullSdpRequired = 0;
        status = ZB_SDPClient_ServiceSearchRequest(SdpClientAccess::searchResponse, kSdpMaxServiceRecords,
                                                   &fixed().fullPattern);
        if (status == ZB_OK) setState(kSdpSearch);
    }
    if (status != ZB_OK) {
        kLog.error("Service search request failed %{bluetooth:ZB_STATUS}u", status);
        result_ = 0;
        disconnect();
    }
}

void SDPClient::serviceSearchResponse(const uint32_t* handles, uint16_t count, ZB_STATUS status) {
    kLog.info("Service search response with %d records, status %{bluetooth:ZB_STATUS}u with state %s", count, status,
              SdpClientStateName(state()));
    if (status != ZB_OK) {
        kLog.error("Response returned status = %{bluetooth:ZB_STATUS}u", status);
        result_ = 1;
        disconnect();
        return;
    }
    if (count == 0 || handles == nullptr) {
        kLog.info("Service search yields no records, we're done");
        result_ = 0;
        disconnect();
        return;
    }
    ConnectionRecord* r = record();
    if (r == nullptr) {
        disconnect();
        return;
    }
    r->count = static_cast<uint8_t>(std::min<uint16_t>(count, kSdpMaxServiceRecords));
    std::memcpy(r->handles, handles, sizeof(uint32_t) * r->count);
    r->index = 0;
    readRecords();
}

void SDPClient::readRecords() {
    ConnectionRecord* r = record();
    if (r == nullptr) {
        disconnect();
        return;
    }
    kLog.info("Issuing attribute request service-index [current %d, total %d], state %s", r->index, r->count,
              SdpClientStateName(state()));
    if (r->index < r->count) {
        const ZB_STATUS status = ZB_SDPClient_ServiceAttributeRequest(SdpClientAccess::attributeResponse,
                                                                      r->handles[r->index], &fixed().allAttributes);
        if (status != ZB_OK) {
            kLog.error("Attribute request failed with status %{bluetooth:ZB_STATUS}u", status);
            disconnect();
        }
        return;
    }
    ZB_STATUS status = ZB_OK;
    switch (state()) {
    case kSdpSearchD2d:
        kLog.info("D2D look up complete");
        result_ = 0;
        disconnect();
        return;
    case kSdpDatabaseQuery:
        kLog.info("Database state lookup complete");
        result_ = 0;
        disconnect();
        return;
    case kSdpDid:
        kLog.info("DID complete, start service discovery class search");
        status = ZB_SDPClient_ServiceSearchRequest(SdpClientAccess::searchResponse, kSdpMaxServiceRecords,
                                                   &fixed().sdpServerPattern);
        if (status == ZB_OK) {
            setState(kSdpDatabaseQuery);
            return;
        }
        kLog.error("Failed to issue DID service search with status %{bluetooth:ZB_STATUS}u", status);
        break;
    default:
        kLog.info("Found all services, starting DID while in state %s", SdpClientStateName(state()));
        status = ZB_SDPClient_ServiceSearchRequest(SdpClientAccess::searchResponse, kSdpMaxServiceRecords,
                                                   &fixed().deviceIdPattern);
        if (status == ZB_OK) {
            setState(kSdpDid);
            return;
        }
        kLog.error("Error while executing DID %{bluetooth:ZB_STATUS}u", status);
        break;
    }
    result_ = 0;
    disconnect();
}

void SDPClient::releasePending() {
    for (ZB_DataElement& e : module().pendingClasses) BT_DataElement_Free(&e);
    module().pendingClasses.clear();
    for (auto& [id, e] : module().pendingAttributes) BT_DataElement_Free(&e);
    module().pendingAttributes.clear();
    pendingBad_ = false;
}

void SDPClient::attributeResponse(const ZB_DataElement* list, bool more, ZB_STATUS status) {
    kLog.info("Service attribute response, more %d, state is %s", more, SdpClientStateName(state()));
    ConnectionRecord* r = record();
    if (status != ZB_OK) {
        kLog.error("Service attribute response error with status %{bluetooth:ZB_STATUS}u, need to disconnect", status);
        if (device_ == nullptr) {
            kLog.error("Service Attribute response received on already freed SDP client");
            return;
        }
        if (status == ZB_SDP_INVALID_RESPONSE_SYNTAX && r != nullptr) {
            // The remote's record did not decode: it alone is dropped.
            kLog.error("Dropping service record 0x%08x with bad elements", r->handles[r->index]);
            releasePending();
            ++r->index;
            readRecords();
            return;
        }
        if (status == ZB_SDP_INVALID_SERVICE_RECORD_HANDLE && state() == kSdpDatabaseQuery) {
            result_ = 0;
        } else {
            if (device_->sdpCacheLoaded.load() == 0) device_->clearSdpRecords();
            result_ = 1;
        }
        disconnect();
        return;
    }
    if (!endUnlessList(list)) return;
    ModuleState& m = module();
    if (list->size % 2 != 0) {
        kLog.info("This is weird, there are an odd number of elements in this sdp query %d", list->size);
    } else {
        for (uint16_t i = 0; i + 1 < list->size; i += 2) {
            const ZB_DataElement& id = list->value.elements[i];
            const ZB_DataElement& value = list->value.elements[i + 1];
            if (id.type != ZB_DATAELEM_UINT) {
                kLog.info("AttributeID wasn't a UINT, skipping");
                continue;
            }
            if (!isStorable(value, 0)) {
                pendingBad_ = true;
                continue;
            }
            const uint16_t attributeId = static_cast<uint16_t>(id.value.u32);
            if (attributeId == kServiceClassIdList) {
                if (value.type != ZB_DATAELEM_SEQ || value.size == 0) continue;
                for (uint16_t c = 0; c < value.size; ++c) {
                    const ZB_DataElement& uuid = value.value.elements[c];
                    ZB_DataElement copy{};
                    if (uuid.type != ZB_DATAELEM_UUID || !BT_DataElement_Copy(&copy, &uuid)) continue;
                    kLog.info("Found service class %{public}s", uuidName(uuid));
                    m.pendingClasses.push_back(copy);
                }
            } else if (m.pendingAttributes.find(attributeId) == m.pendingAttributes.end()) {
                ZB_DataElement copy{};
                if (BT_DataElement_Copy(&copy, &value)) m.pendingAttributes.emplace(attributeId, copy);
                else pendingBad_ = true;
            }
        }
    }
    // A refused continuation takes the record as it stands.
    if (more && ZB_SDP_ContinueCurrentReq() == ZB_OK) return;
    if (pendingBad_) {
        kLog.error("Dropping service record 0x%08x with bad elements", r != nullptr ? r->handles[r->index] : 0);
    } else {
        for (const ZB_DataElement& serviceClass : m.pendingClasses) device_->setSdpAttributes(serviceClass, m.pendingAttributes);
    }
    releasePending();
    if (state() == kSdpDatabaseQuery) {
        kLog.info("Database state lookup complete");
        result_ = 0;
        disconnect();
        return;
    }
    if (r != nullptr) ++r->index;
    readRecords();
}

bool SDPClient::endUnlessList(const ZB_DataElement* list) {
    if (list != nullptr && isList(*list)) return true;
    kLog.error("Attribute search didn't return a list");
    // Ended, so that the queries behind it go on.
    disconnect();
    return false;
}

void SDPClient::walkDatabase(const ZB_DataElement& root) {
    walk(root, [this](const ZB_DataElement& e) {
        if (parserState_ == kSdpParserFoundAttributeId && isInteger(e)) {
            remoteDatabaseState_ = e.value.u32;
            setParserState(kSdpParserIdle);
        } else if (isUuid16(e, kSdpServerClass)) {
            setParserState(kSdpParserFoundServiceClass);
        } else if (parserState_ == kSdpParserFoundServiceClass && isInteger(e) && e.size <= 4 &&
                   e.value.u32 == kDatabaseStateId) {
            setParserState(kSdpParserFoundAttributeId);
        }
    });
}

void SDPClient::restartDecisionLater() {
    const uint64_t gen = generation();
    GetRootQueue()->async([this, gen] {
        StackLockGuard lock;
        if (stillCurrent(this, gen)) startDecision();
    });
}

void SDPClient::databaseStateResponse(const ZB_DataElement* list, bool more, ZB_STATUS status) {
    kLog.info("Service database state response with state %s, more %d, status %{bluetooth:ZB_STATUS}u",
              SdpClientStateName(state()), more, status);
    if (status == ZB_SDP_INVALID_SERVICE_RECORD_HANDLE && state() == kSdpDatabaseQuery) {
        kLog.info("Remote device does not support ServiceDataBaseState restarting full SDP");
        setState(kSdpDatabaseCacheUpdateRequired);
        restartDecisionLater();
        return;
    }
    if (status != ZB_OK) {
        kLog.error("Service database state response error with status %{bluetooth:ZB_STATUS}u, need to disconnect",
                   status);
        result_ = 1;
        disconnect();
        return;
    }
    if (!endUnlessList(list)) return;
    if (state() != kSdpDatabaseQuery) {
        remoteDatabaseState_ = -1;
        disconnect();
        return;
    }
    kLog.info("Starting SDP database state matching");
    walkDatabase(*list);
    // The stack hands a long answer over in parts: the state may be in a
    // later one; what follows it is not needed.
    if (more && remoteDatabaseState_ < 0 && ZB_SDP_ContinueCurrentReq() == ZB_OK) return;
    if (more) ZB_SDP_CancelCurrentReq();
    const int64_t remote = remoteDatabaseState_;
    remoteDatabaseState_ = -1;
    if (remote < 0) {
        setState(kSdpDatabaseRemoteStateNotFound);
        enterRfcommUpdate();
        return;
    }
    std::vector<ZB_DataElement> local;
    device_->getSdpAttributeUuids(uuid16(kSdpServerClass), kDatabaseStateId, &local);
    const bool usable = !local.empty() && local[0].type == ZB_DATAELEM_UINT;
    const uint32_t localState = usable ? local[0].value.u32 : 0;
    for (ZB_DataElement& e : local) BT_DataElement_Free(&e);
    if (!usable) {
        kLog.info("Local database state not found, but remote state exists, full SDP");
        setState(kSdpDatabaseCacheUpdateRequired);
        restartDecisionLater();
        return;
    }
    kLog.info("SdpServiceDataBaseState [local 0x%x, remote 0x%x]", localState, static_cast<uint32_t>(remote));
    if (localState == static_cast<uint32_t>(remote)) {
        setState(kSdpDatabaseVerifyComplete);
        enterRfcommUpdate();
    } else {
        setState(kSdpDatabaseCacheUpdateRequired);
        startDecision();
    }
}

void SDPClient::enterRfcommUpdate() {
    setState(kSdpDatabaseRfcommUpdate);
    for (ZB_DataElement& e : rfcommServices_) BT_DataElement_Free(&e);
    rfcommServices_.clear();
    std::vector<ZB_DataElement> classes;
    device_->getRfcommServiceClasses(&classes);
    rfcommServices_.assign(classes.begin(), classes.end());
    if (rfcommServices_.empty()) {
        kLog.info("No RFCOMM services, we're done");
        result_ = 0;
        disconnect();
        return;
    }
    kLog.info("Found %lu services supported RFCOMM, starting channel query", rfcommServices_.size());
    module().accessoryClass = false;
    rfcommPass();
}

void SDPClient::rfcommPass() {
    while (!rfcommServices_.empty()) {
        ZB_DataElement& serviceClass = rfcommServices_.front();
        if (isSkippedRfcommClass(serviceClass) || (module().accessoryClass && isQlinkClass(serviceClass))) {
            BT_DataElement_Free(&serviceClass);
            rfcommServices_.pop_front();
            continue;
        }
        if (isQlinkClass(serviceClass)) module().accessoryClass = true;
        ZB_Printf("Querying RFCOMM Service : %s", uuidName(serviceClass).c_str());
        ZB_DataElement pattern[2] = {serviceClass.size == 16 ? serviceClass : uuid16(static_cast<uint16_t>(serviceClass.value.u32)),
                                     uuid16(kRfcommUuid)};
        const ZB_DataElement patternList = sequence(pattern, 2);
        const ZB_STATUS status = ZB_SDPClient_ServiceSearchAttributeRequest(SdpClientAccess::rfcommResponse,
                                                                            &patternList, &fixed().rfcommAttributes);
        if (status != ZB_OK) {
            kLog.error("Service+RFCOMM search failed with %{bluetooth:ZB_STATUS}u", status);
            result_ = 0;
            disconnect();
        }
        return;
    }
    kLog.info("RFCOMM channel update complete");
    result_ = 0;
    disconnect();
}

void SDPClient::walkRfcomm(const ZB_DataElement& root) {
    walk(root, [this](const ZB_DataElement& e) {
        if (isUuid16(e, kRfcommUuid)) setParserState(kSdpParserFoundRfcommUuid);
        else if (parserState_ == kSdpParserFoundRfcommUuid && isInteger(e) && e.size <= 4)
            rfcommChannel_ = static_cast<int32_t>(e.value.u32);
    });
}

void SDPClient::rfcommResponse(const ZB_DataElement* list, bool more, ZB_STATUS status) {
    kLog.info("RFCOMM service attribute response: more %d, status %{bluetooth:ZB_STATUS}u, state %s RFCOMM service size %lu",
              more, status, SdpClientStateName(state()), rfcommServices_.size());
    if (status != ZB_OK) {
        kLog.error("Service Search+Attribute response error with status %{bluetooth:ZB_STATUS}u, need to disconnect",
                   status);
        result_ = 1;
        disconnect();
        return;
    }
    if (!endUnlessList(list)) return;
    // Only this part is read; the rest is declined so that the next
    // class's request can go out.
    if (more) ZB_SDP_CancelCurrentReq();
    if (!rfcommServices_.empty()) {
        rfcommChannel_ = -1;
        walkRfcomm(*list);
        ZB_DataElement& serviceClass = rfcommServices_.front();
        if (rfcommChannel_ != -1) device_->setRfcommChannel(serviceClass, static_cast<uint16_t>(rfcommChannel_));
        BT_DataElement_Free(&serviceClass);
        rfcommServices_.pop_front();
    }
    rfcommPass();
}

void SDPClient::disconnect() {
    setState(kSdpDisconnect);
    if (ZB_SDPClient_Disconnect() != ZB_OK) disconnected();
}

void SDPClient::disconnected() {
    if (disconnectHandled_) return;
    disconnectHandled_ = true;
    const uint64_t elapsed = nowMs() - startMs_;
    if (elapsed >= kSlowQueryMs) kLog.error("SDP completed in %d ms", static_cast<int>(elapsed));
    const uint64_t gen = generation();
    GetRootQueue()->async([this, gen] {
        if (!stillCurrent(this, gen)) return;
        afterDisconnection();
    });
}

void SDPClient::afterDisconnection() {
    ConnectionRecord* r = record();
    kLog.info("SDP disconnected from %s with result %d, outstanding attempts %d, state %s", device_->description(),
              result_, r != nullptr ? static_cast<int>(r->retries) : 0, SdpClientStateName(state()));
    const uint32_t s = state();
    if (s == kSdpSearch || s == kSdpSearchD2d || s == kSdpDid) {
        kLog.info("SDP disconnected during query states, version %d", device_->sdpCacheLoaded.load());
        if (device_->sdpCacheLoaded.load() == 0) device_->clearSdpRecords();
    }
    setState(kSdpIdle);
    if (recordStopping()) {
        kLog.info("SDPClient Disconnect dispatch called during system shut down, clean up");
        finish(false);
        return;
    }
    const uint64_t gen = generation();
    StackLockGuard lock;
    if (stillCurrent(this, gen)) finish(true);
}

void SDPClient::finish(bool locked) {
    ConnectionRecord* r = record();
    const BdAddr address = device_->getAddress();
    if (isLegacyKeyboard(address) && result_ == kTimeoutResult) {
        kLog.info("Unsupported legacy Tavik keyboard discovered in device %{private}s", device_->description());
        result_ = kSdpResultLegacyKeyboard;
        releaseRecord();
    } else if ((result_ == kTimeoutResult || result_ == kConnectionExistsResult) && r != nullptr &&
               r->retries < kMostRetries && !r->stopping.load() && locked) {
        ++r->retries;
        if (result_ == kTimeoutResult) {
            connect();
            return;
        }
        const uint64_t gen = generation();
        GetRootQueue()->asyncAfter(kBusyRetryMs, [this, gen] {
            StackLockGuard lock;
            if (stillCurrent(this, gen)) connect();
        });
        return;
    } else {
        releaseRecord();
    }
    SDPClient* next = nullptr;
    uint64_t gen = 0;
    {
        // Once off as current, nothing else touches this query's completion.
        MutexGuard guard(module().queueLock);
        module().current = module().queue.empty() ? nullptr : module().queue.front();
        if (!module().queue.empty()) module().queue.pop_front();
        next = module().current;
        gen = module().generation;
    }
    SdpClientAccess::completeAndDelete(this, result_);
    if (next == nullptr) return;
    if (locked) {
        SdpClientAccess::connectCurrent(next, gen);
        return;
    }
    // The stack is going away: what waited is not started.
    {
        MutexGuard guard(module().queueLock);
        if (module().current == next) module().current = nullptr;
    }
    SdpClientAccess::completeAndDelete(next, kSdpResultRemovedFromQueue);
    clearClientQueue(true);
}

} // namespace kelp
