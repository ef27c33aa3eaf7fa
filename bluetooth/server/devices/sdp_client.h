// The server's SDP queries of remote classic devices: one query (SDPClient)
// per Device, run one at a time over the stack's single SDP client
// connection, the others waiting in arrival order. A query either checks
// the remote's ServiceDatabaseState against the cached one (and then only
// refreshes the RFCOMM channels of the cached services) or reads every
// record into the device's SDP cache, then its Device ID and SDP server
// records. The same module answers the stack's SDP server when a remote
// opens an SDP connection to this host.
//
// Queries are started and cancelled only by SdpManager (sdp_manager.h).
// Everything beyond one query (the current query, the client queue, the
// permission flag, the connection record) is module-wide, hence the static
// operations.
//
// Threads: the stack's confirmations and responses arrive on the stack
// thread with the stack lock held, and every request to the stack is made
// with it held; disconnection handling, finishing, the delayed reconnection
// and the restarts of the start decision run on the root work queue and
// take the stack lock themselves. The queue lock guards the current query
// and the client queue; the completion is always called outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace kelp {

class SDPClient;

// The requester's side of one query. The module owns it from startQuery on:
// queryDone is called exactly once (1: queries not allowed; 308: removed
// from the client queue; otherwise the query's result), outside the queue
// lock, and the completion and its query are deleted right after. A
// completion the module drops (the current query of clearClientQueue(false),
// a query forgotten by init) is deleted without the call.
class SDPClientCompletion {
public:
    virtual ~SDPClientCompletion() = default;
    virtual void queryDone(SDPClient* query, int32_t result) = 0;
};

// Query states; the names are the logged texts.
enum SdpClientState : uint32_t {
    kSdpIdle = 0,
    kSdpConnect = 1,
    kSdpSearch = 2,
    kSdpSearchD2d = 3,
    kSdpDid = 4,
    kSdpDatabaseQuery = 5,
    kSdpDatabaseRemoteStateNotFound = 6,
    kSdpDatabaseCacheUpdateRequired = 7,
    kSdpDatabaseVerifyComplete = 8,
    kSdpDatabaseRfcommUpdate = 9,
    kSdpDisconnect = 10,
};
enum SdpParserState : uint32_t {
    kSdpParserIdle = 0,
    kSdpParserFoundServiceClass = 1,
    kSdpParserFoundAttributeId = 2,
    kSdpParserFoundRfcommUuid = 3,
};
// "SDP_IDLE_STATE" …; "unknown sdp state".
const char* SdpClientStateName(uint32_t state);
// "SDP_PARSER_IDLE_STATE" …; "unknown sdp parser state".
const char* SdpParserStateName(uint32_t state);

// Results a query ends with besides 0, 1 and the mapped connection statuses.
inline constexpr int32_t kSdpResultRemovedFromQueue = 308;
inline constexpr int32_t kSdpResultLegacyKeyboard = 109;
// Most records read of one remote.
inline constexpr uint16_t kSdpMaxServiceRecords = 48;

// What the SDP client asks of the managers above it for incoming SDP
// connections. Unset members do nothing.
struct SdpClientHooks {
    // SdpManager::handleIncomingSdp: a possible phone or portable audio
    // player opened an SDP connection (stack thread, stack lock held).
    std::function<void(const BdAddr& address)> incomingFromPhone;
    // DeviceManager::getDevice (address, create) and setClassOfDevice of
    // the class read, on the root queue (the SDP manager installs it).
    std::function<void(const BdAddr& address, uint32_t classOfDevice)> storeClassOfDevice;
    // StackManager::applyDeviceLinkSettings (stack lock held)
    // ("provided by the stack manager").
    std::function<void(const BdAddr& address)> applyDeviceLinkSettings;
};
void SetSdpClientHooks(SdpClientHooks hooks);

class SDPClient {
public:
    // The device is not owned and must outlive the query.
    explicit SDPClient(Device* device);
    ~SDPClient();
    SDPClient(const SDPClient&) = delete;
    SDPClient& operator=(const SDPClient&) = delete;

    // ---- Module-wide operations (SdpManager) ----
    // At stack start: forgets the current query (not completed), the
    // connection record and the client queue, registers the incoming
    // connection indication with the stack's SDP server and reads the host
    // clock's time base. Takes the stack lock.
    static void init();
    // Marks the connection record stopping.
    static void stackWillStop();
    static void setQueriesAllowed(bool allowed);
    static bool queriesAllowed();
    // Queues the query (or runs it when none is current); refused at once
    // with 1 while queries are not allowed. Takes the stack lock to connect.
    static void startQuery(std::unique_ptr<SDPClient> query, std::unique_ptr<SDPClientCompletion> completion);
    // Waiting queries complete with 308; without keepCurrent the current
    // query's completion is dropped, so that it finishes silently.
    static void clearClientQueue(bool keepCurrent);
    // A current query exists and is neither idle nor disconnecting.
    static bool isQueryInProgress();
    // The device of the current query (address may be null); false when
    // there is none.
    static bool currentDeviceAddress(BdAddr* address);

    Device* device() const { return device_; }
    int32_t result() const { return result_; }
    uint32_t state() const { return state_.load(); }

private:
    friend struct SdpClientAccess;

    void setState(uint32_t state);
    void setParserState(uint32_t state);

    // The query's steps (stack lock held unless said otherwise).
    void connect();
    void startDecision();
    void readRecords();
    void serviceSearchResponse(const uint32_t* handles, uint16_t count, ZB_STATUS status);
    void attributeResponse(const ZB_DataElement* list, bool more, ZB_STATUS status);
    void databaseStateResponse(const ZB_DataElement* list, bool more, ZB_STATUS status);
    void databaseStateFound();
    void enterRfcommUpdate();
    void rfcommPass();
    void rfcommResponse(const ZB_DataElement* list, bool more, ZB_STATUS status);
    // False (and the query disconnecting) when a response is not a list.
    bool endUnlessList(const ZB_DataElement* list);
    void disconnect();
    void disconnected();
    // On the root queue: the rest of the disconnection, then finishing
    // (with the stack lock held when `locked`).
    void afterDisconnection();
    void finish(bool locked);
    void restartDecisionLater();
    void walkDatabase(const ZB_DataElement& element);
    void walkRfcomm(const ZB_DataElement& element);
    void releasePending();

    // RFCOMM service list: classes whose channel is still to be read (owned).
    std::deque<ZB_DataElement> rfcommServices_;
    Device* device_;
    std::unique_ptr<SDPClientCompletion> completion_;
    int32_t result_ = 1;
    std::atomic<uint32_t> state_{kSdpIdle};
    uint32_t parserState_ = kSdpParserIdle;
    int64_t remoteDatabaseState_ = -1;
    int32_t rfcommChannel_ = -1;
    uint64_t startMs_ = 0;
    // Set once the disconnection of the current connection attempt has
    // been taken up, so that a late indication is not handled twice.
    bool disconnectHandled_ = false;
    // A record of the pass that cannot be stored as it came (a bad element).
    bool pendingBad_ = false;
};

} // namespace kelp
