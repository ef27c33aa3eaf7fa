// The PCIe transport's block pool, and the transport against the converged
// transport library with this test playing the controller on the library's
// socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/tests/pcie_library_support.h"
#include "bluetooth/stack/transport/tests/transport_test_support.h"
#include "bluetooth/stack/transport/zb_pcie.h"
#include "platform/base/paths.h"
#include "platform/convergedtransport/converged_transport.h"
#include "platform/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kelp_tp_test::logHas;
using kelp_tp_test::logText;
using tessel::testing::waitFor;

// ---- Pool ------------------------------------------------------------------------------

// The lines of the log between two marker lines (exclusive), last dump only.
std::vector<std::string> linesBetween(const std::string& start, const std::string& end) {
    std::vector<std::string> lines, current;
    std::istringstream in(logText());
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find(start) != std::string::npos) {
            inside = true;
            current.clear();
        } else if (line.find(end) != std::string::npos && inside) {
            inside = false;
            lines = current;
        } else if (inside) {
            current.push_back(line);
        }
    }
    return lines;
}

TEST(PcieMempool, RejectsEmptyShapes) {
    const struct {
        uint32_t total, size;
    } cases[] = {{0, 512}, {16, 0}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(pcie_mempool_create(c.total, c.size), nullptr);
        char text[96];
        std::snprintf(text, sizeof text, "invalid input parameters, num_blocks_total: %u, block_size: %u", c.total, c.size);
        EXPECT_TRUE(logHas(text)) << text;
    }
}

TEST(PcieMempool, BlocksInAddressOrderThenFirstInFirstOut) {
    pcie_mempool* pool = pcie_mempool_create(4, 64);
    ASSERT_NE(pool, nullptr);
    uint8_t* blocks[4];
    for (int i = 0; i < 4; ++i) {
        blocks[i] = static_cast<uint8_t*>(pcie_mempool_alloc(pool));
        ASSERT_NE(blocks[i], nullptr);
        if (i) EXPECT_EQ(blocks[i], blocks[0] + 64 * i);
    }
    EXPECT_EQ(pcie_mempool_alloc(pool), nullptr);
    EXPECT_TRUE(logHas("free list empty. Cannot allocate memory from pool"));
    // Given back 2, 0: taken again in that order.
    pcie_mempool_free(pool, blocks[2]);
    pcie_mempool_free(pool, blocks[0]);
    EXPECT_EQ(pcie_mempool_alloc(pool), blocks[2]);
    EXPECT_EQ(pcie_mempool_alloc(pool), blocks[0]);
    EXPECT_EQ(pcie_mempool_alloc(pool), nullptr); // only those two were free
    // Every block back: the destroy's check holds.
    for (uint8_t* b : blocks) pcie_mempool_free(pool, b);
    pcie_mempool_destroy(pool);
}

TEST(PcieMempool, DumpOfTwoOutListsFourteenFreeAndTwoAllocated) {
    pcie_mempool* pool = pcie_mempool_create(16, 512);
    ASSERT_NE(pool, nullptr);
    void* a = pcie_mempool_alloc(pool);
    void* b = pcie_mempool_alloc(pool);
    pcie_mempool_dump(pool);
    EXPECT_TRUE(logHas("_block_size: 512"));
    EXPECT_TRUE(logHas("_num_blocks_total: 16"));
    EXPECT_TRUE(logHas("_num_blocks_free: 14"));
    EXPECT_TRUE(logHas("_num_blocks_allocated: 2"));
    EXPECT_EQ(linesBetween("[START] FREE LIST", "[END] FREE LIST").size(), 14u);
    EXPECT_EQ(linesBetween("[START] ALLOCATED LIST", "[END] ALLOCATED LIST").size(), 2u);
    pcie_mempool_free(pool, a);
    pcie_mempool_free(pool, b);
    pcie_mempool_dump(pool);
    EXPECT_TRUE(logHas("Allocated List Empty"));
    pcie_mempool_destroy(pool);
}

TEST(PcieMempool, WaitForAllFreeReturnsWhenTheLastBlockComesBack) {
    pcie_mempool* pool = pcie_mempool_create(2, 32);
    void* a = pcie_mempool_alloc(pool);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        pcie_mempool_wait_for_all_free(pool);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    pcie_mempool_free(pool, a);
    waiter.join();
    EXPECT_TRUE(done);
    pcie_mempool_destroy(pool);
}

using PcieMempoolDeathTest = ::testing::Test;
TEST_F(PcieMempoolDeathTest, ForeignMisplacedOrTwiceGivenAddressesAssert) {
    pcie_mempool* pool = pcie_mempool_create(4, 64);
    auto* block = static_cast<uint8_t*>(pcie_mempool_alloc(pool));
    uint8_t outside[64];
    EXPECT_DEATH(pcie_mempool_free(pool, outside), "");
    EXPECT_DEATH(pcie_mempool_free(pool, block + 1), "");
    EXPECT_DEATH(pcie_mempool_free(pool, block + 64), ""); // in the pool, never taken
    pcie_mempool_free(pool, block);
    EXPECT_DEATH(pcie_mempool_free(pool, block), "");
    EXPECT_DEATH(pcie_mempool_destroy([] {
                     pcie_mempool* p = pcie_mempool_create(1, 8);
                     pcie_mempool_alloc(p);
                     return p;
                 }()),
                 "");
    pcie_mempool_destroy(pool);
}

// ---- Transport against the library ---------------------------------------------------------

struct Message {
    uint8_t op;
    uint8_t pipe;
    Bytes body;
};

// The controller's end of the library's socket.
class FakeController {
public:
    FakeController() : path_((tessel::paths::runDir() / tessel::cct::kSocketName).string()) {
        const std::string& path = path_;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listenFd_, 4), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeController() {
        disconnect();
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
        // The next test's controller binds the same name.
        ::unlink(path_.c_str());
    }

    void send(uint8_t op, uint8_t pipe, const Bytes& body) {
        ASSERT_TRUE(waitFor([&] { return fd_.load() >= 0; }));
        Bytes m{op, pipe};
        m.insert(m.end(), body.begin(), body.end());
        ASSERT_EQ(::send(fd_, m.data(), m.size(), MSG_NOSIGNAL), ssize_t(m.size()));
    }
    void sendStatus(uint8_t op, uint8_t pipe, uint32_t status) {
        send(op, pipe, Bytes{uint8_t(status), uint8_t(status >> 8), uint8_t(status >> 16), uint8_t(status >> 24)});
    }
    void hold(bool on) {
        const size_t before = count(tessel::cct::kOpHoldAck);
        send(tessel::cct::kOpHold, 0, Bytes{uint8_t(on)});
        ASSERT_TRUE(waitFor([&] { return count(tessel::cct::kOpHoldAck) > before; }));
    }
    void disconnect() {
        int fd = fd_.exchange(-1);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    size_t count(uint8_t op) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& m : messages_) n += m.op == op;
        return n;
    }

private:
    void run() {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        fd_ = fd;
        uint8_t buffer[tessel::cct::kMaxMessage];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 2) break;
            std::lock_guard lock(mutex_);
            messages_.push_back({buffer[0], buffer[1], Bytes(buffer + 2, buffer + n)});
        }
    }

    const std::string path_;
    int listenFd_ = -1;
    std::atomic<int> fd_{-1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Message> messages_;
};

struct Crash {
    std::string reason;
    bool fatal;
};

std::mutex gMutex;
std::vector<Crash> gCrashes;
std::vector<std::string> gResets;
bool gResetIsFatal = false;
std::vector<kelp_tp_test::Packet> gDelivered;
Bytes gPayload;
std::vector<ZB_PCIeTimeSyncRecord> gTimeSyncs;

void onCrash(const char* reason, bool fatal) {
    std::lock_guard lock(gMutex);
    gCrashes.push_back({reason, fatal});
}
void onReset(const char* reason, bool* resetting) {
    std::lock_guard lock(gMutex);
    gResets.push_back(reason);
    if (gResetIsFatal) *resetting = true;
}
void onMetrics(uint32_t, uint64_t) {}
void onTimeSync(const ZB_PCIeTimeSyncRecord* r) {
    std::lock_guard lock(gMutex);
    gTimeSyncs.push_back(*r);
}
void onData(uint8_t type, const uint8_t* bytes, uint16_t length) {
    std::lock_guard lock(gMutex);
    gDelivered.push_back({type, Bytes(bytes, bytes + length)});
}
void onCopy(uint8_t* destination) { std::memcpy(destination, gPayload.data(), gPayload.size()); }
std::vector<uint16_t> gTracedEmpty;
void onTrace(uint16_t h, const uint8_t*, size_t n, uint8_t) {
    if (n == 0) gTracedEmpty.push_back(h);
}
void onFatal(ZB_STATUS) { ADD_FAILURE() << "fatal error without a crash function"; }
void onDataError(ZB_STATUS) {}
const ZB_PCIeCalls kCalls = {onData, onCopy, onTrace, onFatal, onDataError};

std::vector<Crash> crashes() {
    std::lock_guard lock(gMutex);
    return gCrashes;
}

class PcieTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(gMutex);
            gCrashes.clear();
            gResets.clear();
            gResetIsFatal = false;
            gDelivered.clear();
            gTimeSyncs.clear();
        }
        gTracedEmpty.clear();
        ASSERT_EQ(ZB_StackWrapperToken_Init(), ZB_OK);
        ZB_PCIe_SetCallsForTesting(&kCalls);
        ZB_PCIe_SetFailureReportDelayMs(0);
        ASSERT_TRUE(pcie_test::installPcieLibrary());
    }
    void TearDown() override {
        if (started_) {
            ZB_StackLock_Acquire();
            EXPECT_EQ(ZB_PCIeTransport.terminate(), ZB_OK);
            ZB_StackLock_Release();
        }
        ZB_PCIe_SetCallsForTesting(nullptr);
    }

    // The listener registered and the transport up with its three pipes.
    void start() {
        // No module driver service here: the event listener is in place,
        // the module listener is not.
        EXPECT_FALSE(ZB_PCIe_RegisterEventListener(onCrash, onReset, onMetrics));
        EXPECT_TRUE(logHas("PCIe registered event listener successfully"));
        EXPECT_TRUE(logHas("Failed to register Gunwale listener"));
        ASSERT_EQ(ZB_PCIeDriver.init("auto"), ZB_OK);
        ASSERT_EQ(ZB_PCIeTransport.init(), ZB_OK);
        started_ = true;
        ASSERT_TRUE(waitFor([&] { return controller_.count(tessel::cct::kOpOpen) == 3; }));
    }

    ZB_STATUS send(uint8_t type, uint16_t handleOrOpcode, const Bytes& payload) {
        gPayload = payload;
        ZB_StackLock_Acquire();
        ZB_STATUS s = ZB_PCIeTransport.sendRequest(type, handleOrOpcode, uint16_t(payload.size()));
        ZB_StackLock_Release();
        return s;
    }

    std::vector<Message> data() {
        std::vector<Message> out;
        for (auto& m : controller_.messages())
            if (m.op == tessel::cct::kOpData) out.push_back(m);
        return out;
    }

    // A test may let its controller go and bring up another one.
    std::optional<FakeController> controllerHolder_{std::in_place};
    FakeController& controller_ = *controllerHolder_;
    bool started_ = false;
};

TEST_F(PcieTransportTest, OpensThreePipesAndFramesEachPacketTypeWithoutIndicator) {
    start();
    std::vector<uint8_t> opened;
    for (auto& m : controller_.messages())
        if (m.op == tessel::cct::kOpOpen) opened.push_back(m.pipe);
    EXPECT_EQ(opened, (std::vector<uint8_t>{2, 3, 4}));

    Bytes acl(300);
    for (size_t i = 0; i < acl.size(); ++i) acl[i] = uint8_t(i);
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(send(2, 0x2041, acl), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(send(3, 0x0001, {9, 8, 7}), ZB_HCI_TX_COMPLETE);
    ASSERT_TRUE(waitFor([&] { return data().size() == 3; }));
    auto d = data();
    EXPECT_EQ(d[0].pipe, 2);
    EXPECT_EQ(d[0].body, (Bytes{0x03, 0x0C, 0x00}));
    EXPECT_EQ(d[1].pipe, 3);
    Bytes aclWire{0x41, 0x20, 0x2C, 0x01};
    aclWire.insert(aclWire.end(), acl.begin(), acl.end());
    EXPECT_EQ(d[1].body, aclWire);
    EXPECT_EQ(d[2].pipe, 4);
    EXPECT_EQ(d[2].body, (Bytes{0x01, 0x00, 0x03, 9, 8, 7}));
    // The empty command is traced by the transport itself.
    EXPECT_EQ(gTracedEmpty, (std::vector<uint16_t>{0x0C03}));
}

TEST_F(PcieTransportTest, ReadsAreDeliveredByPipeTypeAndDroppedWhileResetting) {
    start();
    controller_.send(tessel::cct::kOpData, 2, {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    controller_.send(tessel::cct::kOpData, 3, {0x01, 0x20, 0x01, 0x00, 0xAA});
    controller_.send(tessel::cct::kOpData, 4, {0x01, 0x00, 0x01, 0xBB});
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(gMutex);
        return gDelivered.size() == 3;
    }));
    {
        std::lock_guard lock(gMutex);
        EXPECT_EQ(gDelivered[0].type, 4);
        EXPECT_EQ(gDelivered[0].bytes, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
        EXPECT_EQ(gDelivered[1].type, 2);
        EXPECT_EQ(gDelivered[2].type, 3);
    }
    ZB_PCIeTransport.suspendRxRouting();
    EXPECT_TRUE(ZB_PCIe_IsResetting());
    controller_.send(tessel::cct::kOpData, 2, {0x0E, 0x01, 0x01});
    controller_.sendStatus(tessel::cct::kOpReadError, 2, 0xE00002C0); // silenced too
    // An event after them shows the library has handled both.
    controller_.send(tessel::cct::kOpEvent, 0, {1, 0, 0, 0, 0, 'x'});
    ASSERT_TRUE(waitFor([&] { return crashes().size() == 1; }));
    std::lock_guard lock(gMutex);
    EXPECT_EQ(gDelivered.size(), 3u);
    EXPECT_EQ(gCrashes[0].reason, "x");
}

// The registered listener keeps the library connected between starts; a
// controller that went away and came back (its service restarted) is
// reached by the next start at once, not after the library noticed the
// old connection's end.
TEST_F(PcieTransportTest, AControllerThatCameBackIsReachedByTheNextStart) {
    start();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ZB_StackLock_Acquire();
        EXPECT_EQ(ZB_PCIeTransport.terminate(), ZB_OK);
        ZB_StackLock_Release();
        controllerHolder_.reset();
        controllerHolder_.emplace();
        ASSERT_EQ(ZB_PCIeTransport.init(), ZB_OK);
        ASSERT_TRUE(waitFor([&] { return controller_.count(tessel::cct::kOpOpen) == 3; }));
    }
}

TEST_F(PcieTransportTest, SeventeenthCommandInFlightTakesAnAllocatedBuffer) {
    start();
    controller_.hold(true);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(send(1, uint16_t(0x1000 + i), {uint8_t(i)}), ZB_HCI_TX_COMPLETE);
    pcie_dump_state();
    EXPECT_TRUE(logHas("pcie_dump_state: [START]"));
    EXPECT_TRUE(logHas("HCI/SCO Pool Info:"));
    EXPECT_TRUE(logHas("_num_blocks_free: 0"));
    EXPECT_TRUE(logHas("Free List Empty"));
    EXPECT_TRUE(logHas("ACL Pool Info:"));
    EXPECT_TRUE(logHas("pcie_dump_state: [END]"));
    EXPECT_TRUE(data().empty());
    controller_.hold(false);
    ASSERT_TRUE(waitFor([&] { return data().size() == 17; }));
    auto d = data();
    EXPECT_EQ(d[16].body, (Bytes{0x10, 0x10, 0x01, 16}));
    // Every pool block is back (terminate drains them) and the allocated
    // buffer was freed, not given to the pool (ASan would see either fault).
    ZB_StackLock_Acquire();
    EXPECT_EQ(ZB_PCIeTransport.terminate(), ZB_OK);
    ZB_StackLock_Release();
    started_ = false;
    EXPECT_TRUE(waitFor([&] { return controller_.count(tessel::cct::kOpClose) == 3; }));
}

TEST_F(PcieTransportTest, BadPacketTypeReportsCrashAndAnswers101) {
    start();
    EXPECT_EQ(send(7, 0x01F0, {}), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(logHas("PCIe default packet type: 0x00000007"));
    auto c = crashes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].reason, "PCIe bad packet type");
    EXPECT_TRUE(c[0].fatal);
}

size_t occurrences(const std::string& needle) {
    const std::string text = logText();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(PcieTransportTest, WriteFailureReportsUnlessResetting) {
    start();
    controller_.disconnect();
    // Until the library has seen the controller go, writes are still queued.
    ASSERT_TRUE(waitFor([&] { return send(1, 0x0C03, {}) == ZB_HCITRANS_IO_ERROR; }));
    // The writes queued before complete with failures of their own; let them.
    for (size_t n = SIZE_MAX; n != crashes().size();) {
        n = crashes().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (bool resetting : {false, true}) {
        SCOPED_TRACE(resetting);
        {
            std::lock_guard lock(gMutex);
            gCrashes.clear();
        }
        if (resetting) ZB_PCIeTransport.suspendRxRouting();
        const size_t logged = occurrences("PCIe write failed: type 1");
        EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCITRANS_IO_ERROR);
        auto c = crashes();
        if (resetting) {
            EXPECT_TRUE(c.empty());
            EXPECT_EQ(occurrences("PCIe write failed: type 1"), logged);
        } else {
            ASSERT_EQ(c.size(), 1u);
            EXPECT_EQ(c[0].reason, "PCIe write failed");
            EXPECT_TRUE(c[0].fatal);
            EXPECT_EQ(occurrences("PCIe write failed: type 1"), logged + 1);
        }
    }
}

TEST_F(PcieTransportTest, ReadAndWriteCompletionFailuresReportAfterTheDelay) {
    start();
    controller_.sendStatus(tessel::cct::kOpReadError, 2, 0xE00002C0);
    ASSERT_TRUE(waitFor([&] { return crashes().size() == 1; }));
    EXPECT_TRUE(logHas("PCIe read failed: type 4, status 0xE00002C0"));
    controller_.sendStatus(tessel::cct::kOpWriteError, 3, 0xE00002D6);
    controller_.hold(false); // orders the write after the error on the library's side
    EXPECT_EQ(send(2, 0x0001, {1, 2}), ZB_HCI_TX_COMPLETE);
    ASSERT_TRUE(waitFor([&] { return crashes().size() == 2; }));
    auto c = crashes();
    EXPECT_EQ(c[0].reason, "PCIe read failed");
    EXPECT_EQ(c[1].reason, "PCIe ACL write failed");
    EXPECT_TRUE(c[0].fatal && c[1].fatal);
    EXPECT_TRUE(logHas("PCIe ACL write failed: 0xE00002D6"));
}

TEST_F(PcieTransportTest, ControllerEventsReachTheRegisteredFunctions) {
    start();
    ASSERT_TRUE(ZB_PCIe_RegisterTimeSyncListener(onTimeSync));
    EXPECT_TRUE(logHas("PCIe registered time sync listener successfully"));
    struct Case {
        uint8_t kind;
        const char* reason;
        bool resetIsFatal;
        bool crash, fatal, reset, resettingAfter;
    };
    const Case cases[] = {
        {1, "link degraded", false, true, false, false, false},
        {2, "watchdog", false, false, false, true, false},
        {2, "watchdog while on", true, false, false, true, true},
        {0, "firmware trap", false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        {
            std::lock_guard lock(gMutex);
            gCrashes.clear();
            gResets.clear();
            gResetIsFatal = c.resetIsFatal;
        }
        // A new start clears the resetting flag.
        ZB_StackLock_Acquire();
        EXPECT_EQ(ZB_PCIeTransport.terminate(), ZB_OK);
        ZB_StackLock_Release();
        ASSERT_EQ(ZB_PCIeTransport.init(), ZB_OK);
        EXPECT_FALSE(ZB_PCIe_IsResetting());
        Bytes body{c.kind, 0, 0, 0, 0};
        body.insert(body.end(), c.reason, c.reason + std::strlen(c.reason));
        controller_.send(tessel::cct::kOpEvent, 0, body);
        // A non-fatal event after it marks the end of the case.
        controller_.send(tessel::cct::kOpEvent, 0, {1, 0, 0, 0, 0, 'e', 'n', 'd'});
        ASSERT_TRUE(waitFor([&] { return !crashes().empty() && crashes().back().reason == "end"; }));
        std::lock_guard lock(gMutex);
        EXPECT_EQ(gCrashes.size(), c.crash ? 2u : 1u);
        if (c.crash) {
            EXPECT_EQ(gCrashes[0].reason, c.reason);
            EXPECT_EQ(gCrashes[0].fatal, c.fatal);
        }
        EXPECT_EQ(gResets.size(), c.reset ? 1u : 0u);
        EXPECT_EQ(ZB_PCIe_IsResetting(), c.resettingAfter);
    }
    CorvexConvergedTransportClockAlignEvent e{0x1122334455667788ull, 42, 7, 1};
    Bytes body(reinterpret_cast<uint8_t*>(&e), reinterpret_cast<uint8_t*>(&e) + sizeof e);
    controller_.send(tessel::cct::kOpClockAlign, 0, body);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(gMutex);
        return gTimeSyncs.size() == 1;
    }));
    std::lock_guard lock(gMutex);
    EXPECT_EQ(0, std::memcmp(gTimeSyncs[0].bytes, &e, sizeof e));
}

TEST(PcieRegistration, MissingFunctionsAreBadArguments) {
    EXPECT_FALSE(ZB_PCIe_RegisterEventListener(nullptr, onReset, onMetrics));
    EXPECT_FALSE(ZB_PCIe_RegisterEventListener(onCrash, nullptr, onMetrics));
    EXPECT_FALSE(ZB_PCIe_RegisterEventListener(onCrash, onReset, nullptr));
    EXPECT_FALSE(ZB_PCIe_RegisterTimeSyncListener(nullptr));
    EXPECT_TRUE(logHas("Bad argument"));
}

TEST(PcieRegistration, WithoutTheLibraryNothingBinds) {
    // The library is loaded once per process: an earlier test may have
    // loaded it, and the failed load must not stay for the tests after.
    const std::string missing = (tessel::testing::testRoot() / "usr/lib/NoSuchTransport.dylib").string();
    ZB_PCIe_LoadLibraryAgainForTesting(missing.c_str());
    ZB_PCIe_SetCallsForTesting(&kCalls);
    EXPECT_EQ(ZB_PCIeDriver.init("auto"), ZB_FAIL);
    EXPECT_TRUE(logHas("Failed to dlopen " + missing));
    EXPECT_FALSE(ZB_PCIe_RegisterEventListener(onCrash, onReset, onMetrics));
    EXPECT_FALSE(ZB_PCIe_RegisterTimeSyncListener(onTimeSync));
    EXPECT_TRUE(logHas("Initialization failed"));
    EXPECT_EQ(ZB_PCIeTransport.init(), ZB_HCIERR_HCIIFC_INIT_FAILURE);
    ZB_PCIe_SetCallsForTesting(nullptr);
    ZB_PCIe_LoadLibraryAgainForTesting(nullptr);
}

TEST(PcieRegistration, NoControllerMeansNoPipes) {
    {
        std::lock_guard lock(gMutex);
        gCrashes.clear();
    }
    ASSERT_EQ(ZB_StackWrapperToken_Init(), ZB_OK);
    ZB_PCIe_SetCallsForTesting(&kCalls);
    ASSERT_TRUE(pcie_test::installPcieLibrary());
    ZB_PCIe_RegisterEventListener(onCrash, onReset, onMetrics);
    EXPECT_EQ(ZB_PCIeTransport.init(), ZB_HCIERR_HCIIFC_INIT_FAILURE);
    EXPECT_TRUE(logHas("PCIe failed to create HCI transport"));
    auto c = crashes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].reason, "PCIe transport creation failed");
    // Nothing is left behind: terminate has nothing to free or drain.
    ZB_StackLock_Acquire();
    EXPECT_EQ(ZB_PCIeTransport.terminate(), ZB_OK);
    ZB_StackLock_Release();
    ZB_PCIe_SetCallsForTesting(nullptr);
}

} // namespace
