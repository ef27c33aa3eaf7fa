// The SDP manager and client against the stack's own SDP client, whose L2CAP
// is replaced by a scripted remote: each request the client writes is
// answered by the stack's SDP server composing from the record database
// (the remote's records), unless a test makes the remote silent, vanish or
// answer otherwise. A pump on the test thread plays the stack thread,
// holding the stack lock while it delivers; the root queue and the
// manager's queue run on their own threads as in the daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/sdp_client.h"
#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

using Bytes = std::vector<uint8_t>;
// The first dynamic channel number of L2CAP. The scripted connect hands it out and the events in
// `step` name it again.
constexpr uint16_t kCid = 0x0040;

// ---- The scripted remote below the stack's SDP client (stack lock held) ----

struct Remote {
    // The operations below only note here what the stack's client asked for; `step` later turns
    // one note at a time into an event. `connects` counts attempts, failed ones included.
    int connects = 0;
    bool connectPending = false;
    ZB_STATUS connectResult = ZB_OK; // what the connect confirmation says
    bool disconnectPending = false;
    std::deque<Bytes> requests;
    // Kept after the request itself is taken off the queue, so tests can count requests by kind.
    std::vector<uint8_t> pduIds; // of every request written
    bool silent = false;
    // At -1 it matches no request, as `answered` starts at 0 and only grows. At 2, requests 0 and
    // 1 are answered and the third drops the connection.
    int vanishAtRequest = -1; // the connection drops instead of this answer (0-based)
    int answered = 0;
    // Answers a request itself when it returns bytes.
    std::function<Bytes(const Bytes&)> answer;
} g_remote;

ZB_STATUS remoteConnect(const uint8_t*, uint16_t, uint16_t* cid) {
    ++g_remote.connects;
    // The confirmation waits for `step`, so the client is not called back from within its own
    // call.
    g_remote.connectPending = true;
    *cid = kCid;
    return ZB_OK;
}
ZB_STATUS remoteDisconnect(uint16_t) {
    g_remote.disconnectPending = true;
    return ZB_OK;
}
ZB_STATUS remoteWrite(uint16_t, const uint8_t* bytes, uint16_t length) {
    // Copied, because the answer is composed later, from `step`. The first byte of an SDP request
    // is its PDU ID.
    g_remote.requests.emplace_back(bytes, bytes + length);
    g_remote.pduIds.push_back(bytes[0]);
    return ZB_OK;
}
const ZB_SDPClient_L2CAP_OPS kRemoteOps = {remoteConnect, remoteDisconnect, remoteWrite};

// Moves only when a test adds to it, so a slow machine cannot make a stack timer run out.
uint64_t g_nowMs = 5000000;
void testClock(ZB_Time* out) {
    // 5007100 ms becomes 5007 s and 100 ms.
    out->seconds = static_cast<uint32_t>(g_nowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(g_nowMs % 1000);
}

// An error response to a request.
Bytes errorResponse(const Bytes& request, uint16_t code) {
    // An SDP error response: its PDU ID, the request's transaction ID so that the client can match
    // it, a length of 2 and the code high byte first. Code 0x0002 ends in 00 02.
    return {0x01, request[1], request[2], 0x00, 0x02, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
}

// ---- Records of the remote's database ------------------------------------------------

ZB_DataElement U16(uint16_t v) { return Scalar(ZB_DATAELEM_UINT, 2, v); }
ZB_DataElement U8(uint8_t v) { return Scalar(ZB_DATAELEM_UINT, 1, v); }
// `size` counts the children, not their bytes, and only the pointer is stored: the children have
// to outlive the element.
ZB_DataElement SeqOf(const ZB_DataElement* children, uint16_t count) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_SEQ;
    e.size = count;
    e.value.elements = children;
    return e;
}

// One registered record with the storage the database points into.
struct RemoteRecord {
    std::vector<ZB_DataElement> classes;
    std::deque<std::vector<ZB_DataElement>> lists; // stable addresses
    std::vector<ZB_SDPDB_ATTRIBUTE> attributes;
    uint32_t handle = 0;

    // Moving a vector keeps its buffer, so the returned pointer stays good while the record lives,
    // however many lists follow.
    const ZB_DataElement* keep(std::vector<ZB_DataElement> children) {
        lists.push_back(std::move(children));
        return lists.back().data();
    }
    ZB_DataElement list(std::vector<ZB_DataElement> children) {
        // Read before the move, which leaves `children` empty.
        const uint16_t n = static_cast<uint16_t>(children.size());
        return SeqOf(keep(std::move(children)), n);
    }
    // A protocol list: L2CAP, then RFCOMM with its channel.
    ZB_DataElement rfcomm(uint8_t channel) {
        // For channel 3 this gives ((0x0100), (0x0003, 3)). The inner lists are stored first, as
        // the outer one points at their elements.
        return list({list({Uuid(0x0100)}), list({Uuid(0x0003), U8(channel)})});
    }
};

// The fixture is itself the listener of its queries and collects their results. The queries run on
// other threads, so `mutex` guards the completions and the devices, while the stack lock guards
// the remote that `step` plays.
class SdpQueryTest : public ::testing::Test, public SdpQueryListener {
protected:
    void SetUp() override {
        g_remote = Remote{};
        hooks.prefsAvailable = false;
        // The device manager registers its hooks when it is first made (the
        // class of a device is set through it): made first, its hooks are
        // the ones put back.
        DeviceManager::instance();
        previousHooks = SetDeviceHooks(&hooks);
        ZB_StackLock_Acquire();
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        // The clock and the scripted operations are in place before the manager starts, so no
        // query can meet the real time or a real connection.
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        ZB_SDPClient_SetL2capOpsForTesting(&kRemoteOps);
        ZB_StackLock_Release();

        SdpManager::Hooks h;
        // Gives the manager the fixture's devices instead of the device manager's, so each test
        // starts with empty caches.
        h.getDevice = [this](const BdAddr& address) { return device(address); };
        h.joinStackManager = [](SdpManager*, bool) {};
        h.applyDeviceLinkSettings = [this](const BdAddr&) { ++linkSettingsApplied; };
        h.serviceDeviceChanged = [this](Device*) { ++serviceDeviceChanged; };
        manager = std::make_unique<SdpManager>(h);
        manager->start();
        manager->stackDidStart();
    }
    void TearDown() override {
        // Stopping comes first so that no new query starts while the running one is pumped to its
        // end; the pump needs the stack and the scripted remote still in place.
        manager->stackWillStop();
        // Let what the root queue holds for the query end before the stack goes.
        pumpUntil([] { return !SDPClient::isQueryInProgress(); });
        GetRootQueue()->sync([] {});
        manager.reset();
        // A second pass, for what may have reached the root queue while the manager was being
        // destroyed.
        GetRootQueue()->sync([] {});
        ZB_StackLock_Acquire();
        ZB_SDPClient_SetL2capOpsForTesting(nullptr);
        ZB_Dispatch_SetClockForTesting(nullptr);
        ZB_SDPDB_Shutdown();
        ZB_StackLock_Release();
        // Only after the database is shut down, because it points into these records.
        records.clear();
        devices.clear();
        SetDeviceHooks(previousHooks);
    }

    DeviceHooks* previousHooks = nullptr;

    // ---- SdpQueryListener
    void queryComplete(Device* device, int32_t status) override {
        std::lock_guard<std::mutex> guard(mutex);
        completions.emplace_back(device, status);
    }

    // Makes the device on first use and returns the same pointer from then on, so tests can
    // compare devices by pointer. The manager's hook calls this too, hence the lock.
    Device* device(const BdAddr& address = kAddress) {
        std::lock_guard<std::mutex> guard(mutex);
        auto& slot = devices[address];
        if (!slot) slot = std::make_unique<Device>(address);
        return slot.get();
    }

    size_t completed() {
        std::lock_guard<std::mutex> guard(mutex);
        return completions.size();
    }
    std::pair<Device*, int32_t> completion(size_t i) {
        // Returns a copy, as another thread may grow the vector once the lock is gone; `at` throws
        // when there is no such completion.
        std::lock_guard<std::mutex> guard(mutex);
        return completions.at(i);
    }

    // Delivers one pending event of the remote, as the stack thread would.
    void step() {
        // At most one event a call, in a fixed order: a pending connect confirmation, then a
        // disconnect, then the oldest request. A disconnect thus overtakes requests still waiting,
        // and a silent remote leaves them queued.
        ZB_StackLock_Acquire();
        if (g_remote.connectPending) {
            g_remote.connectPending = false;
            ZB_SDPClient_ConnectComplete(kCid, 256, 256, g_remote.connectResult);
        } else if (g_remote.disconnectPending) {
            g_remote.disconnectPending = false;
            ZB_SDPClient_DisconnectInd(kCid, 0);
        } else if (!g_remote.requests.empty() && !g_remote.silent) {
            Bytes request = g_remote.requests.front();
            g_remote.requests.pop_front();
            // Compares the count before raising it, which makes the index 0-based; the request
            // that drops the connection is counted too.
            if (g_remote.answered++ == g_remote.vanishAtRequest) {
                // Requests of the lost connection must not be answered on the next one.
                g_remote.requests.clear();
                ZB_SDPClient_DisconnectInd(kCid, 0x13);
            } else {
                // Without an answer of the test's own, or when it returns no bytes, the stack's
                // server composes the response from the record database.
                Bytes response = g_remote.answer ? g_remote.answer(request) : Bytes{};
                if (response.empty()) {
                    uint8_t* out = nullptr;
                    uint16_t n = 0;
                    ZB_SDPServer_ComposeResponse(request.data(), static_cast<uint16_t>(request.size()), 256, &out, &n);
                    response.assign(out, out + n);
                    // The composed buffer comes from the stack and is the caller's to free; its
                    // bytes were copied just before.
                    ZB_Free(out);
                }
                ZB_SDPClient_Receive(kCid, response.data(), static_cast<uint16_t>(response.size()));
            }
        }
        ZB_StackLock_Release();
    }
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is checked before the first step, so one that already holds delivers
        // nothing. It runs without the stack lock, which lets it read state that other threads
        // change through the fixture's locked helpers.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            step();
            // Gives the root queue and the manager's queue time to act on the event.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool runQuery(Device* d, bool allowFurther = true) {
        // Counted before the start, as a refused query may complete before the pump begins.
        // Waiting for one more completion also lets a test run several queries in turn.
        const size_t before = completed();
        manager->startQuery(d, this, allowFurther);
        return pumpUntil([&] { return completed() > before; });
    }

    RemoteRecord& addRecord(std::vector<ZB_DataElement> classes, std::vector<ZB_SDPDB_ATTRIBUTE> more = {}) {
        records.push_back(std::make_unique<RemoteRecord>());
        RemoteRecord& r = *records.back();
        r.classes = std::move(classes);
        // Points into `r.classes`, which must not change size after this. The record sits behind a
        // `unique_ptr`, so the returned reference survives later additions.
        r.attributes.push_back({0x0001, SeqOf(r.classes.data(), static_cast<uint16_t>(r.classes.size()))});
        for (const auto& a : more) r.attributes.push_back(a);
        return r;
    }
    // A separate step, so that a test can add attributes whose lists live in the record itself.
    // After it, `attributes` must not grow, since the database points into the vector.
    void registerRecord(RemoteRecord& r) {
        const ZB_SDPDB_RECORD record = {r.attributes.data(), static_cast<uint16_t>(r.attributes.size()), nullptr, 0};
        ZB_StackLock_Acquire();
        ASSERT_EQ(ZB_SDPDB_AddServiceRecord(&record, &r.handle), ZB_OK);
        ZB_StackLock_Release();
    }
    // A hands-free unit on RFCOMM channel 3 (also GenericAudio), an audio
    // sink on PSM 25 and a Device ID record.
    void addHeadsetRecords() {
        RemoteRecord& hf = addRecord({Uuid(0x111E), Uuid(0x1203)});
        hf.attributes.push_back({0x0004, hf.rfcomm(3)});
        registerRecord(hf);
        RemoteRecord& sink = addRecord({Uuid(0x110B)});
        sink.attributes.push_back(
            {0x0004, sink.list({sink.list({Uuid(0x0100), U16(0x0019)}), sink.list({Uuid(0x0019), U16(0x0103)})})});
        registerRecord(sink);
        RemoteRecord& did = addRecord({Uuid(0x1200)}, {{0x0201, U16(0x004C)}, {0x0202, U16(0x2002)},
                                                       {0x0203, U16(0x0100)}, {0x0205, U16(0x0001)}});
        registerRecord(did);
    }
    uint32_t remoteDatabaseState() {
        ZB_StackLock_Acquire();
        const uint32_t state = ZB_SDPDB_GetDatabaseState();
        ZB_StackLock_Release();
        return state;
    }
    size_t requestsOf(uint8_t pduId) {
        // The ids are written under the stack lock, so they are counted under it.
        ZB_StackLock_Acquire();
        size_t n = 0;
        for (uint8_t id : g_remote.pduIds) n += id == pduId;
        ZB_StackLock_Release();
        return n;
    }
    // Returns 0 when the class has no RFCOMM entry. In ((0x0100), (0x0003, 3)) the L2CAP entry has
    // one element and is passed over; the second entry gives 3.
    uint32_t cachedRfcommChannel(Device* d, uint16_t serviceClass) {
        std::vector<ZB_DataElement> protocols;
        d->getSdpAttributeUuids(Uuid(serviceClass), 0x0004, &protocols);
        uint32_t channel = 0;
        for (const ZB_DataElement& p : protocols) {
            if (p.type == ZB_DATAELEM_SEQ && p.size == 2 && p.value.elements[0].value.u32 == 0x0003)
                channel = p.value.elements[1].value.u32;
        }
        // The elements handed out belong to the caller, so they are freed here, after the channel
        // was read from them.
        for (ZB_DataElement& e : protocols) BT_DataElement_Free(&e);
        return channel;
    }

    RecordingHooks hooks;
    std::unique_ptr<SdpManager> manager;
    std::mutex mutex;
    std::vector<std::pair<Device*, int32_t>> completions;
    std::map<BdAddr, std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<RemoteRecord>> records;
    std::atomic<int> linkSettingsApplied{0};
    std::atomic<int> serviceDeviceChanged{0};
};

TEST_F(SdpQueryTest, AFullReadCachesEveryRecordWithTheDeviceIdAndTheServerRecord) {
    addHeadsetRecords();
    Device* d = device();
    ASSERT_TRUE(runQuery(d));
    EXPECT_EQ(completion(0), std::make_pair(d, 0));
    // 0x1000 is the class of the SDP server's own record, which is cached along with the services.
    for (uint16_t serviceClass : {0x111E, 0x1203, 0x110B, 0x1200, 0x1000})
        EXPECT_TRUE(d->hasSdpServiceClass(Uuid(serviceClass))) << std::hex << serviceClass;
    EXPECT_EQ(cachedRfcommChannel(d, 0x111E), 3u);
    // Attribute 0x0201 is the database state, which a later query compares with the remote's.
    EXPECT_TRUE(d->hasSdpAttribute(Uuid(0x1000), 0x0201));
    EXPECT_TRUE(d->hasDeviceId());
    EXPECT_EQ(g_remote.connects, 1);
    // The query's end refreshed the device's link settings.
    EXPECT_EQ(linkSettingsApplied.load(), 1);
}

TEST_F(SdpQueryTest, AMatchingDatabaseStateOnlyRefreshesTheRfcommChannels) {
    addHeadsetRecords();
    Device* d = device();
    ASSERT_TRUE(runQuery(d));
    // A wrong channel is planted in the cache, so that getting 3 back proves it was read from the
    // remote again.
    d->setRfcommChannel(Uuid(0x111E), 9);
    ASSERT_EQ(cachedRfcommChannel(d, 0x111E), 9u);
    // Forgets the first query's requests, so the counts below are the second query's alone.
    g_remote.pduIds.clear();

    ASSERT_TRUE(runQuery(d));
    EXPECT_EQ(completion(1).second, 0);
    // One database state request, one channel request (GenericAudio is
    // skipped), no search.
    EXPECT_EQ(requestsOf(ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST), 1u);
    EXPECT_EQ(requestsOf(ZB_SDP_PDU_SERVICE_SEARCH_ATTRIBUTE_REQUEST), 1u);
    EXPECT_EQ(requestsOf(ZB_SDP_PDU_SERVICE_SEARCH_REQUEST), 0u);
    EXPECT_EQ(cachedRfcommChannel(d, 0x111E), 3u);
}

TEST_F(SdpQueryTest, AChangedOrUnsupportedDatabaseStateGetsAFullRead) {
    struct Case {
        const char* name;
        bool changeRemote;
        bool refuseHandleZero;
    } cases[] = {{"the remote's state moved on", true, false}, {"handle 0 is not answered (802)", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addHeadsetRecords();
        Device* d = device();
        ASSERT_TRUE(runQuery(d));
        if (c.changeRemote) {
            RemoteRecord& extra = addRecord({Uuid(0x1101)});
            extra.attributes.push_back({0x0004, extra.rfcomm(5)});
            registerRecord(extra);
        }
        if (c.refuseHandleZero) {
            // Only the database state request (range 0x0000-0x0201) is refused.
            g_remote.answer = [](const Bytes& request) {
                // The attribute range as the client writes it: 0x0A announces a 32-bit number,
                // whose halves are the first and the last attribute, 0x0000 and 0x0201.
                const Bytes range = {0x0A, 0x00, 0x00, 0x02, 0x01};
                const bool stateRequest = request[0] == ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST &&
                                          std::search(request.begin(), request.end(), range.begin(), range.end()) !=
                                              request.end();
                // 0x0002 says that the record handle is invalid. Other requests get no bytes here
                // and so fall through to the real server.
                return stateRequest ? errorResponse(request, 0x0002) : Bytes{};
            };
        }
        g_remote.pduIds.clear();
        // Completions pile up over both cases, so the index of this one is taken just before.
        const size_t before = completed();
        ASSERT_TRUE(runQuery(d));
        EXPECT_EQ(completion(before).second, 0);
        EXPECT_GE(requestsOf(ZB_SDP_PDU_SERVICE_SEARCH_REQUEST), 3u) << "full, Device ID and server searches";
        if (c.changeRemote) EXPECT_TRUE(d->hasSdpServiceClass(Uuid(0x1101)));
        g_remote.answer = nullptr;
        ZB_StackLock_Acquire();
        // The next case starts over: the database goes first, then the records it points into,
        // then the device's cache, without which that case's first query would not be a full read.
        ZB_SDPDB_Shutdown();
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        ZB_StackLock_Release();
        records.clear();
        d->clearSdpRecords();
    }
}

TEST_F(SdpQueryTest, ARemoteThatVanishesDuringTheSearchLeavesNoHalfReadCache) {
    addHeadsetRecords();
    Device* d = device();
    g_remote.vanishAtRequest = 2; // the search and one record answered
    ASSERT_TRUE(runQuery(d));
    EXPECT_EQ(completion(0).second, 1);
    // The record already read is thrown away too; keeping it would pass for a complete cache.
    EXPECT_FALSE(d->hasSdpRecords());

    // A cache loaded from the settings is kept.
    g_remote = Remote{};
    ASSERT_TRUE(runQuery(d));
    ASSERT_TRUE(d->hasSdpRecords());
    d->sdpCacheLoaded = 1;
    d->fullSdpRequired = 1;
    // The earlier query raised the count, and the drop is tested for equality: without this reset,
    // request 1 would already be past and the connection would stay up.
    g_remote.answered = 0;
    g_remote.vanishAtRequest = 1;
    ASSERT_TRUE(runQuery(d));
    EXPECT_EQ(completion(2).second, 1);
    // The failed query still reports 1, but the records read before it are kept.
    EXPECT_TRUE(d->hasSdpServiceClass(Uuid(0x111E)));
}

TEST_F(SdpQueryTest, ARemoteThatStopsAnsweringTimesOut) {
    addHeadsetRecords();
    Device* d = device();
    g_remote.silent = true;
    manager->startQuery(d, this, true);
    // The request has to be out before the clock moves, so that the client is already waiting for
    // its answer.
    ASSERT_TRUE(pumpUntil([] { return !g_remote.requests.empty(); }));
    ZB_StackLock_Acquire();
    // Takes the test clock past the client's wait, and running the dispatcher lets it notice; the
    // test itself does not wait that long.
    g_nowMs += 7100;
    ZB_Dispatch_Run();
    ZB_StackLock_Release();
    ASSERT_TRUE(pumpUntil([&] { return completed() == 1; }));
    EXPECT_EQ(completion(0).second, 1);
}

TEST_F(SdpQueryTest, ConnectionTimeOutsAreTriedThreeTimesExceptForTheLegacyKeyboard) {
    struct Case {
        BdAddr address;
        int connects;
        int32_t result;
    } cases[] = {{kAddress, 3, 307}, {{0x00, 0x0A, 0x95, 0x40, 0x12, 0x34}, 1, 109}};
    for (const Case& c : cases) {
        // Starts the connect count and the pending events afresh for each address.
        g_remote = Remote{};
        g_remote.connectResult = 704; // page time-out
        const size_t before = completed();
        ASSERT_TRUE(runQuery(device(c.address)));
        // The ordinary address ends with 307 after three attempts, the keyboard's with 109 after
        // one.
        EXPECT_EQ(completion(before).second, c.result);
        EXPECT_EQ(g_remote.connects, c.connects);
    }
}

TEST_F(SdpQueryTest, WaitingQueriesRunInOrderAndCancelledOnesComplete308) {
    addHeadsetRecords();
    const BdAddr second = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0D}, third = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0E};
    tessel::testing::FileMark log(tessel::log::logFilePath());
    manager->startQuery(device(), this, true);
    manager->startQuery(device(second), this, true);
    // Both starts are handled before the log is read. Nothing has been pumped yet, so the first
    // query cannot have ended and the second finds exactly one ahead.
    manager->flushWorkQueue();
    EXPECT_TRUE(log.has("Waiting for 1 queries ahead of us"));
    ASSERT_TRUE(pumpUntil([&] { return completed() == 2; }));
    EXPECT_EQ(completion(0), std::make_pair(device(), 0));
    EXPECT_EQ(completion(1), std::make_pair(device(second), 0));

    // The running query goes on while the waiting ones are cancelled.
    manager->startQuery(device(), this, true);
    manager->startQuery(device(second), this, true);
    manager->startQuery(device(third), this, true);
    manager->flushWorkQueue();
    manager->cancelQueries(true);
    ASSERT_TRUE(pumpUntil([&] { return completed() == 5; }));
    // Looked up by device, because the cancelled queries may complete before the running one. The
    // first two completions belong to the part above.
    std::map<Device*, int32_t> results;
    for (size_t i = 2; i < 5; ++i) results[completion(i).first] = completion(i).second;
    EXPECT_EQ(results[device()], 0);
    EXPECT_EQ(results[device(second)], 308);
    EXPECT_EQ(results[device(third)], 308);
}

TEST_F(SdpQueryTest, AQueryThatForbidsFurtherQueriesKeepsThemOutUntilAllowed) {
    addHeadsetRecords();
    const BdAddr second = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0D}, third = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0E};
    manager->startQuery(device(), this, false);
    // Queued behind a query that forbids others, this one is turned down, but its own permission
    // for further queries takes effect, so the third one runs.
    manager->startQuery(device(second), this, true);
    manager->startQuery(device(third), this, true);
    ASSERT_TRUE(pumpUntil([&] { return completed() == 3; }));
    std::map<Device*, int32_t> results;
    for (size_t i = 0; i < 3; ++i) results[completion(i).first] = completion(i).second;
    EXPECT_EQ(results[device()], 0);
    EXPECT_EQ(results[device(second)], 1) << "refused while forbidden";
    EXPECT_EQ(results[device(third)], 0) << "the refused one allowed those after it";
}

TEST_F(SdpQueryTest, StackStopCancelsTheWaitingAndSilencesTheRunningQuery) {
    addHeadsetRecords();
    const BdAddr second = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0D}, third = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0E};
    // Keeps the first query running and the other two waiting until the stack stops.
    g_remote.silent = true;
    manager->startQuery(device(), this, true);
    manager->startQuery(device(second), this, true);
    manager->startQuery(device(third), this, true);
    manager->flushWorkQueue();
    ASSERT_TRUE(pumpUntil([] { return SDPClient::isQueryInProgress(); }));
    manager->stackWillStop();
    ASSERT_EQ(completed(), 0u) << "the manager's queue is gone: nothing reaches the listeners";
    // The remote answers again so that the client can finish the query it still holds; even then
    // no completion arrives.
    g_remote.silent = false;
    ASSERT_TRUE(pumpUntil([] { return !SDPClient::isQueryInProgress() && !SDPClient::currentDeviceAddress(nullptr); }));
    EXPECT_EQ(completed(), 0u);
    // Teardown stops the manager once more, so it is started again first.
    manager->stackDidStart();
}

TEST_F(SdpQueryTest, AQueryForbiddenAtStartCompletesAtOnceWithOne) {
    // Nothing is waiting, so the call's only effect is to forbid queries.
    manager->cancelQueries(false);
    ASSERT_TRUE(runQuery(device()));
    EXPECT_EQ(completion(0).second, 1);
    // The refusal comes before any connection is tried, so the count after the permitted query is
    // 1.
    EXPECT_EQ(g_remote.connects, 0);
    manager->allowQueries();
    ASSERT_TRUE(runQuery(device()));
    EXPECT_EQ(g_remote.connects, 1);
}

TEST_F(SdpQueryTest, OfSixtyRecordsTheFirstFortyEightAreRead) {
    for (int i = 0; i < 60; ++i) {
        RemoteRecord& r = addRecord({Uuid(static_cast<uint32_t>(0xA000 + i))});
        // Keeps the channels within RFCOMM's 1 to 30: record 29 gets 30 and record 30 gets 1
        // again.
        r.attributes.push_back({0x0004, r.rfcomm(static_cast<uint8_t>(1 + i % 30))});
        registerRecord(r);
    }
    Device* d = device();
    ASSERT_TRUE(runQuery(d));
    EXPECT_EQ(completion(0).second, 0);
    // Each record is fetched with an attribute request of its own, so the count shows where the
    // reading stopped.
    EXPECT_EQ(requestsOf(ZB_SDP_PDU_SERVICE_ATTRIBUTE_REQUEST), 48u);
}

TEST_F(SdpQueryTest, ARecordWithBadElementsIsDroppedAlone) {
    addHeadsetRecords();
    // An empty sequence, which the stored cache cannot hold, and nesting
    // deeper than it reads back.
    RemoteRecord& empty = addRecord({Uuid(0x1101)});
    empty.attributes.push_back({0x0009, SeqOf(nullptr, 0)});
    registerRecord(empty);
    RemoteRecord& deep = addRecord({Uuid(0x1102)});
    ZB_DataElement nested = Uuid(0x0100);
    // Each pass wraps the element in one more sequence, 40 levels in all, and `deep` stores every
    // level.
    for (int i = 0; i < 40; ++i) nested = deep.list({nested});
    deep.attributes.push_back({0x0004, nested});
    registerRecord(deep);

    Device* d = device();
    ASSERT_TRUE(runQuery(d));
    // Dropping two records does not fail the query, and the records registered before them stay
    // usable.
    EXPECT_EQ(completion(0).second, 0);
    EXPECT_FALSE(d->hasSdpServiceClass(Uuid(0x1101)));
    EXPECT_FALSE(d->hasSdpServiceClass(Uuid(0x1102)));
    EXPECT_TRUE(d->hasSdpServiceClass(Uuid(0x111E)));
    EXPECT_TRUE(d->hasSdpServiceClass(Uuid(0x110B)));
}

TEST_F(SdpQueryTest, AnIncomingSdpFromAPhoneWithoutRecordsStartsAPanuQuery) {
    RemoteRecord& panu = addRecord({Uuid(0x1115)});
    panu.attributes.push_back({0x0004, panu.list({panu.list({Uuid(0x0100), U16(0x000F)})})});
    registerRecord(panu);
    addHeadsetRecords();
    Device* d = device();
    manager->handleIncomingSdp(kAddress);
    // The manager starts this query on its own, so no completion reaches the fixture; the end
    // shows in the client having neither a running query nor a current device.
    ASSERT_TRUE(pumpUntil([&] { return g_remote.connects == 1 && !SDPClient::isQueryInProgress() &&
                                       !SDPClient::currentDeviceAddress(nullptr); }));
    EXPECT_EQ(serviceDeviceChanged.load(), 1);
    EXPECT_TRUE(d->hasSdpServiceClass(Uuid(0x1115)));
    EXPECT_FALSE(d->hasSdpServiceClass(Uuid(0x111E))) << "only the PANU records are read";
    // The flag that limits the read to PANU is cleared again at the end, so later queries read
    // everything.
    EXPECT_EQ(d->d2dFlag.load(), 0);

    // With cached records nothing is queried.
    manager->handleIncomingSdp(kAddress);
    // The second call has to be handled before the count is checked, or an unchanged 1 would prove
    // nothing.
    manager->flushWorkQueue();
    EXPECT_EQ(g_remote.connects, 1);
}

} // namespace
} // namespace kelp::testing
