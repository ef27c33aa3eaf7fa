// The program wifidriver behind the client stand-in: requests with their
// buffers, the event socket and its filter, the interface list and control.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/controller_stats.h"
#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/protocol.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/tests/driver_records.h"
#include "platform/wifidriver/wifidriver.h"

namespace tessel::wifidriver {
namespace {

using proto::getU16;
using proto::getU32;
using testing::HelperProcess;

std::unique_ptr<HelperProcess> startDriver(const char* fixture = "basic.plist") {
    auto p = startSimulatedDriver(fixture);
    EXPECT_TRUE(p);
    return p;
}

Request record(uint32_t type, void* data, uint32_t length, const char* ifname = "en0") {
    Request r{};
    std::strncpy(r.interfaceName, ifname, 15);
    r.type = type;
    r.length = length;
    r.data = reinterpret_cast<uint64_t>(data);
    return r;
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

int filteredEventSocket(uint32_t eventClass = kEventClass) {
    int s = openEventSocket();
    EXPECT_GE(s, 0);
    EXPECT_EQ(setEventFilter(s, {kEventVendor, eventClass, kEventSubclass}), 0);
    return s;
}

TEST(WiFiDriverProgram, ScanThroughTheClientWithNestedBuffers) {
    auto driver = startDriver();
    int h = openRequestHandle();
    ASSERT_GE(h, 0);
    int events = filteredEventSocket();
    int unfiltered = openEventSocket();
    int otherClass = filteredEventSocket(7);
    int otherVendor = openEventSocket();
    ASSERT_EQ(setEventFilter(otherVendor, {2, kEventClass, kEventSubclass}), 0);
    // The filters travel before the scan's event is raised.
    ASSERT_EQ(control("ping"), 0);

    uint8_t caps[10] = {};
    Request r = record(12, caps, sizeof caps);
    ASSERT_EQ(interfaceControl(h, kGetCommand, &r), 0);
    EXPECT_EQ(caps[0], 0x0B);

    std::vector<uint8_t> scan(2516, 0);
    scan[0] = 1;
    scan[52] = 1;
    r = record(10, scan.data(), uint32_t(scan.size()));
    ASSERT_EQ(interfaceControl(h, kSetCommand, &r), 0);

    ASSERT_TRUE(readable(events, 5000));
    uint8_t msg[kMaxEventMessage];
    ssize_t n = readEvent(events, msg, sizeof msg);
    ASSERT_EQ(n, 44);
    std::span<const uint8_t> m(msg, size_t(n));
    EXPECT_EQ(getU32(m, 0), 44u);
    EXPECT_EQ(getU32(m, 4), kEventVendor);
    EXPECT_EQ(getU32(m, 8), kEventClass);
    EXPECT_EQ(getU32(m, 12), kEventSubclass);
    EXPECT_EQ(getU32(m, 20), 10u);
    EXPECT_STREQ(reinterpret_cast<const char*>(msg + 24), "en0");
    EXPECT_FALSE(readable(unfiltered, 100)) << "no filter, no events";
    EXPECT_FALSE(readable(otherClass, 0)) << "another class";
    EXPECT_FALSE(readable(otherVendor, 0)) << "another vendor";

    int records = 0;
    for (;; ++records) {
        uint8_t rec[152] = {};
        std::vector<uint8_t> elements(1024, 0xEE);
        rec[0] = 1;
        rec[138] = 0x00;
        rec[139] = 0x04; // 1024
        uint64_t addr = reinterpret_cast<uint64_t>(elements.data());
        std::memcpy(rec + 144, &addr, 8);
        r = record(11, rec, sizeof rec);
        int err = interfaceControl(h, kGetCommand, &r);
        if (err) {
            EXPECT_EQ(err, kErrIO);
            break;
        }
        uint64_t back;
        std::memcpy(&back, rec + 144, 8);
        EXPECT_EQ(back, addr) << "our element address is kept";
        uint16_t len = getU16(std::span<const uint8_t>(rec, 152), 138);
        ASSERT_GT(len, 4);
        EXPECT_EQ(elements[0], 0) << "the SSID element comes first";
        EXPECT_EQ(elements[len], 0xEE) << "nothing written past the answered length";
    }
    EXPECT_EQ(records, 13);
    closeEventSocket(events);
    closeEventSocket(unfiltered);
    closeEventSocket(otherClass);
    closeEventSocket(otherVendor);
    closeRequestHandle(h);
}

// A filter is in force once its call returns, as the kernel's is: the event
// of a request sent after it reaches the socket however late the driver
// turns to the new socket. The driver is held stopped while the socket is
// opened and filtered and a scan request is queued, so it meets all three
// at once; its scans finish at once.
TEST(WiFiDriverProgram, AFilterSetBeforeARequestGetsThatRequestsEvent) {
    using namespace std::chrono_literals;
    const auto fixture = testing::testRoot() / "instant_scans.plist";
    ASSERT_TRUE(prim::writePlistFile(fixture, *prim::dict({{"ScanDelay", 0.0}}), prim::PlistFormat::XML));
    auto driver = startSimulatedDriver(fixture.string());
    ASSERT_TRUE(driver);
    int h = openRequestHandle();
    ASSERT_GE(h, 0);
    const pid_t pid = driver->pid();
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    // Every thread stopped, not only the main one: another could still read.
    ASSERT_TRUE(testing::stopProcess(pid, 30s));

    int events = filteredEventSocket();
    // The scan request written whole into the driver's socket; its answer
    // is never read.
    std::vector<uint8_t> scan(2516, 0);
    scan[0] = 1;
    scan[52] = 1;
    proto::Frame frame;
    frame.opOrStatus = proto::kOpControl;
    frame.command = kSetCommand;
    frame.request = record(10, scan.data(), uint32_t(scan.size()));
    frame.segments.push_back(scan);
    const auto bytes = proto::encodeClientFrame(frame);
    ASSERT_EQ(::write(h, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    ASSERT_TRUE(readable(events, 30000)) << "the scan's event went past the new socket";
    uint8_t msg[kMaxEventMessage];
    ASSERT_EQ(readEvent(events, msg, sizeof msg), 44);
    EXPECT_EQ(getU32(std::span<const uint8_t>(msg, 44), 20), 10u);
    closeEventSocket(events);
    closeRequestHandle(h);
}

TEST(WiFiDriverProgram, InterfaceListMediaAndAddresses) {
    auto driver = startDriver();
    std::vector<InterfaceAddress> list;
    ASSERT_EQ(getInterfaceAddresses(&list), 0);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].name, "en0");
    EXPECT_EQ(list[0].linkAddress[5], 0x55);
    int h = openRequestHandle();
    uint32_t media = 0;
    EXPECT_EQ(getMediaStatus(h, "en0", &media), 0);
    EXPECT_EQ(media & kMediaTypeMask, kMediaIEEE80211);
    EXPECT_EQ(getMediaStatus(h, "lo0", &media), 0);
    EXPECT_EQ(media & kMediaTypeMask, 0u);
    EXPECT_EQ(getMediaStatus(h, "xx9", &media), kErrNoDevice);
    uint8_t mac[6];
    EXPECT_EQ(getLinkAddress(h, "en1", mac), 0);
    EXPECT_EQ(mac[5], 0x66);
    closeRequestHandle(h);
}

TEST(WiFiDriverProgram, ControlFailsRequestsAndBadCallsStayLocal) {
    auto driver = startDriver();
    int h = openRequestHandle();
    std::string reply;
    ASSERT_EQ(control("fail 1 16", &reply), 0);
    EXPECT_EQ(reply, "ok");
    Request r = record(13, nullptr, 0);
    EXPECT_EQ(interfaceControl(h, kGetCommand, &r), kErrBusy);
    EXPECT_EQ(interfaceControl(h, kGetCommand, &r), 0);
    EXPECT_EQ(control("nonsense", &reply), EINVAL);
    EXPECT_EQ(reply.rfind("error", 0), 0u);

    EXPECT_EQ(interfaceControl(h, 0x1234, &r), EINVAL);
    uint8_t small[4];
    Request big = record(40, small, kMaxRequestData + 1);
    EXPECT_EQ(interfaceControl(h, kGetCommand, &big), EINVAL);
    Request noData = record(40, nullptr, 16);
    EXPECT_EQ(interfaceControl(h, kGetCommand, &noData), EINVAL);
    // The connection is still good after refused calls.
    EXPECT_EQ(interfaceControl(h, kGetCommand, &r), 0);
    closeRequestHandle(h);

    driver->kill();
    EXPECT_LT(openRequestHandle(), 0) << "no driver";
}

TEST(WiFiDriverProgram, DriverFilledBuffersComeBackWithinTheAnsweredLength) {
    auto driver = startDriver();
    int h = openRequestHandle();
    std::vector<uint8_t> gas(1300, 0);
    gas[528] = 1;
    gas[536] = 157;
    const uint8_t passpoint[] = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x0b};
    std::memcpy(gas.data() + 538, passpoint, 6);
    int events = filteredEventSocket();
    ASSERT_EQ(control("ping"), 0);
    Request r = record(197, gas.data(), uint32_t(gas.size()));
    ASSERT_EQ(interfaceControl(h, kSetCommand, &r), 0);
    ASSERT_TRUE(readable(events, 5000));
    uint8_t msg[kMaxEventMessage];
    ASSERT_EQ(readEvent(events, msg, sizeof msg), 52);
    EXPECT_EQ(getU32(std::span<const uint8_t>(msg, 52), 20), 57u);

    // The caller's length field gives the room it has; the copy back stops
    // at the answered length and never passes that room.
    std::vector<uint8_t> answer(4096, 0xEE);
    uint8_t rec[24] = {};
    uint64_t addr = reinterpret_cast<uint64_t>(answer.data());
    std::memcpy(rec + 16, &addr, 8);
    rec[6] = 4096 & 0xFF;
    rec[7] = 4096 >> 8;
    r = record(200, rec, sizeof rec);
    ASSERT_EQ(interfaceControl(h, kGetCommand, &r), 0);
    uint16_t len = getU16(std::span<const uint8_t>(rec, 24), 6);
    ASSERT_GT(len, 4);
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(answer[len], 0xEE);
    uint64_t back;
    std::memcpy(&back, rec + 16, 8);
    EXPECT_EQ(back, addr);

    // A caller with less room than the answer gets only what fits.
    ASSERT_EQ(interfaceControl(h, kSetCommand, &(r = record(197, gas.data(), uint32_t(gas.size())))), 0);
    ASSERT_TRUE(readable(events, 5000));
    ASSERT_EQ(readEvent(events, msg, sizeof msg), 52);
    std::vector<uint8_t> small(8, 0xEE);
    std::memset(rec, 0, sizeof rec);
    addr = reinterpret_cast<uint64_t>(small.data());
    std::memcpy(rec + 16, &addr, 8);
    rec[6] = 4;
    r = record(200, rec, sizeof rec);
    ASSERT_EQ(interfaceControl(h, kGetCommand, &r), 0);
    EXPECT_EQ(small[0], 0x01);
    EXPECT_EQ(small[4], 0xEE);
    closeEventSocket(events);
    closeRequestHandle(h);
}

// A subscriber that does not read for a while: the driver raises more than
// its socket holds. Every message still arrives, in order; one that stays
// stuck past the driver's bound is closed, so it learns it missed some.
TEST(WiFiDriverProgram, ASlowEventReaderMissesNoMessage) {
    auto driver = startDriver();
    const std::string payload(3900, 'a'); // about 2 KB a message
    struct Case {
        int raised;
        bool closed; // the reader finds the end after what it got
    };
    // Far beyond a socket buffer; beyond the driver's 4 MiB.
    for (const Case& c : {Case{400, false}, Case{2600, true}}) {
        SCOPED_TRACE(c.raised);
        int events = filteredEventSocket();
        ASSERT_EQ(control("ping"), 0);
        for (int k = 0; k < c.raised; ++k) {
            std::string reply;
            ASSERT_EQ(control("event en0 5 " + payload, &reply), 0);
            ASSERT_EQ(reply, "ok");
        }
        uint8_t msg[kMaxEventMessage];
        int got = 0;
        uint32_t firstId = 0;
        bool ended = false;
        while (readable(events, 5000)) {
            ssize_t n = readEvent(events, msg, sizeof msg);
            if (n == 0) {
                ended = true;
                break;
            }
            ASSERT_EQ(n, ssize_t(sizeof(EventHeader) + payload.size() / 2));
            const uint32_t id = getU32(std::span<const uint8_t>(msg, size_t(n)), 16);
            if (got == 0) firstId = id;
            ASSERT_EQ(id, firstId + uint32_t(got)) << "in order, none left out";
            ++got;
        }
        EXPECT_EQ(ended, c.closed);
        if (c.closed)
            EXPECT_LT(got, c.raised);
        else
            EXPECT_EQ(got, c.raised);
        closeEventSocket(events);
    }
}

// A request frame longer than any call, or a control line that never ends,
// is not waited for: the driver closes that connection and goes on.
TEST(WiFiDriverProgram, AFrameOrControlLineTooLongIsClosed) {
    auto driver = startDriver();
    std::vector<uint8_t> overLong(4, 0);
    proto::putU32(overLong, 0, proto::kMaxFrame + 1);
    struct Case {
        const char* what;
        std::string path;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a frame over the limit", proto::requestSocketPath(), overLong},
        {"a control line of 5000 bytes", proto::controlSocketPath(), std::vector<uint8_t>(5000, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd fd = net::connectUnix(c.path);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(net::writeAll(fd.get(), c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE(readable(fd.get(), 10000)) << "not closed within 10 s";
        char byte;
        EXPECT_EQ(::read(fd.get(), &byte, 1), 0);
    }
    EXPECT_EQ(control("ping"), 0);
}

// Nested buffer fields a record cannot hold are not followed: a scan record
// too short for its element address gets the driver's answer for a short
// record; an element length with no address ships no elements; a nested
// length over the limit is refused before anything is sent.
TEST(WiFiDriverProgram, NestedFieldsTheRecordCannotHoldAreNotFollowed) {
    auto driver = startDriver();
    int h = openRequestHandle();
    ASSERT_GE(h, 0);
    std::vector<uint8_t> scan(2516, 0);
    scan[0] = 1;
    scan[52] = 3; // a read of the cached results: records at once
    Request r = record(10, scan.data(), uint32_t(scan.size()));
    ASSERT_EQ(interfaceControl(h, kSetCommand, &r), 0);

    std::vector<uint8_t> shortRecord(140, 0);
    shortRecord[139] = 4; // 1024 bytes of elements, but no room for their address
    r = record(11, shortRecord.data(), uint32_t(shortRecord.size()));
    EXPECT_EQ(interfaceControl(h, kGetCommand, &r), kErrInvalid);
    uint8_t rec[152] = {};
    rec[139] = 4; // 1024 bytes at address 0
    r = record(11, rec, sizeof rec);
    ASSERT_EQ(interfaceControl(h, kGetCommand, &r), 0);
    EXPECT_EQ(getU16(std::span<const uint8_t>(rec, sizeof rec), 138), 0) << "no elements without a buffer";
    EXPECT_EQ(rec[96], 10) << "CoffeeShop's record all the same";

    // Station elements (request 73): a 32-bit length, at most 64 KiB.
    std::vector<uint8_t> elements(65537, 0);
    for (uint32_t length : {65537u, 65536u}) {
        SCOPED_TRACE(length);
        uint8_t st[24] = {};
        std::memcpy(st + 12, &length, 4);
        const uint64_t address = reinterpret_cast<uint64_t>(elements.data());
        std::memcpy(st + 16, &address, 8);
        r = record(73, st, sizeof st);
        EXPECT_EQ(interfaceControl(h, kGetCommand, &r), length > proto::kMaxNestedData ? EINVAL : 0);
    }
    closeRequestHandle(h);
}

// A stand-in on the request socket answers each connection's call with a
// frame of its own: the client copies back no more than the call's buffers
// hold, and an answer that does not fit the call is a protocol error.
TEST(WiFiDriverProgram, AnAnswerThatDoesNotFitTheCallIsRefused) {
    std::filesystem::create_directories(paths::runDir());
    UniqueFd listener = net::listenUnix(proto::requestSocketPath());
    ASSERT_TRUE(listener);
    // Reads one call on the next connection and writes `answer`.
    const auto serveOne = [&](proto::Frame answer) {
        return std::thread([&listener, answer] {
            pollfd p{listener.get(), POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return;
            UniqueFd c = net::acceptUnix(listener.get());
            uint8_t length[4];
            if (!c || !net::readAll(c.get(), length, 4)) return;
            std::vector<uint8_t> body(getU32(std::span<const uint8_t>(length, 4), 0));
            if (!net::readAll(c.get(), body.data(), body.size())) return;
            const auto bytes = proto::encodeDriverFrame(answer);
            (void)net::writeAll(c.get(), bytes.data(), bytes.size());
        });
    };
    proto::Frame answer;

    // 20 bytes answered to a 10-byte record: 10 come back, and length 10.
    answer.request.length = 20;
    answer.segments = {std::vector<uint8_t>(20, 0xAB)};
    std::thread server = serveOne(answer);
    int h = openRequestHandle();
    std::vector<uint8_t> caps(32, 0);
    Request r = record(12, caps.data(), 10);
    EXPECT_EQ(interfaceControl(h, kGetCommand, &r), 0);
    EXPECT_EQ(r.length, 10u);
    EXPECT_EQ(caps[9], 0xAB);
    EXPECT_EQ(caps[10], 0) << "nothing past the record";
    closeRequestHandle(h);
    server.join();

    // A scan record answered without its element buffer.
    answer.request.length = 152;
    answer.segments = {std::vector<uint8_t>(152, 0)};
    server = serveOne(answer);
    h = openRequestHandle();
    std::vector<uint8_t> elements(1024, 0);
    uint8_t rec[152] = {};
    rec[139] = 4;
    const uint64_t address = reinterpret_cast<uint64_t>(elements.data());
    std::memcpy(rec + 144, &address, 8);
    r = record(11, rec, sizeof rec);
    EXPECT_EQ(interfaceControl(h, kGetCommand, &r), EPROTO);
    closeRequestHandle(h);
    server.join();

    // An interface list with a partial entry, a link address of 5 bytes.
    answer = proto::Frame{};
    answer.segments = {std::vector<uint8_t>(proto::kInterfaceEntrySize + 2, 'a')};
    server = serveOne(answer);
    std::vector<InterfaceAddress> list;
    EXPECT_EQ(getInterfaceAddresses(&list), EPROTO);
    server.join();
    answer.segments = {std::vector<uint8_t>(5, 1)};
    server = serveOne(answer);
    h = openRequestHandle();
    uint8_t mac[6] = {};
    EXPECT_EQ(getLinkAddress(h, "en0", mac), EPROTO);
    closeRequestHandle(h);
    server.join();
}

// The store's dictionary under `key`, or null.
prim::Ref<prim::Dictionary> storedDictionary(netstate::Session& store, const std::string& key) {
    auto v = store.copyValue(key);
    return v.ok() ? prim::cast<prim::Dictionary>(*v) : nullptr;
}

// Whether the driver says `ifname` is associated, within 30 s.
bool associatedSoon(const std::string& ifname) {
    return testing::waitFor(
        [&] {
            std::string reply;
            return control("status " + ifname, &reply) == 0 && reply.find("associated") != std::string::npos;
        },
        std::chrono::seconds(30));
}

// Sends a set request of `type` with `body` on a fresh handle.
int setRequest(uint32_t type, Bytes body, const char* ifname = "en0") {
    int h = openRequestHandle();
    if (h < 0) return errno;
    Request r = record(type, body.data(), uint32_t(body.size()), ifname);
    int err = interfaceControl(h, kSetCommand, &r);
    closeRequestHandle(h);
    return err;
}

// Playing the address servers: a second after en0 joins, the store holds its
// address, its service and the global entity naming both primary; all three
// go in the change that follows its leaving.
TEST(WiFiDriverProgram, AJoinedInterfaceLeasesAnAddressThatGoesWhenItLeaves) {
    using namespace std::chrono_literals;
    auto store = netstate::Session::create("wifidriver-tests");
    ASSERT_TRUE(store);
    const std::string interfaceKey = netstate::networkInterfaceEntityKey(netstate::kDomainState, "en0", "IPv4");
    const std::string serviceKey =
        netstate::networkServiceEntityKey(netstate::kDomainState, "wifidriver-en0", "IPv4");
    const std::string globalKey = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    for (const auto& key : {interfaceKey, serviceKey, globalKey}) (void)store->removeValue(key);
    auto value = [&](const std::string& key) { return storedDictionary(*store, key); };

    HelperProcess driver("wifidriver", {"--fixture", (fixtureDirectory() / "basic.plist").string(), "--assign-addresses"});
    ASSERT_TRUE(driver.waitForLine("wifidriver ready"));
    const auto joined = std::chrono::steady_clock::now();
    ASSERT_EQ(setRequest(20, associationRecord("CoffeeShop", 0, 0, {})), 0);
    ASSERT_TRUE(testing::waitFor([&] { return value(globalKey) != nullptr; }, 30s)) << "no lease in 30 s";
    EXPECT_GE(std::chrono::steady_clock::now() - joined, 900ms) << "leased before the exchange's second";

    const auto addresses = prim::array({"192.168.64.10"});
    const auto masks = prim::array({"255.255.255.0"});
    const struct {
        const std::string& key;
        prim::Ref<prim::Dictionary> expected;
    } entries[] = {
        {interfaceKey, prim::dict({{"Addresses", addresses}, {"SubnetMasks", masks}, {"Router", "192.168.64.1"}})},
        {serviceKey, prim::dict({{"Addresses", addresses},
                                 {"SubnetMasks", masks},
                                 {"Router", "192.168.64.1"},
                                 {"InterfaceName", "en0"}})},
        {globalKey, prim::dict({{"PrimaryInterface", "en0"},
                                {"PrimaryService", "wifidriver-en0"},
                                {"Router", "192.168.64.1"}})},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.key);
        auto got = value(e.key);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->isEqual(*e.expected)) << got->description();
    }

    ASSERT_EQ(setRequest(22, Bytes(8, 0)), 0);
    ASSERT_TRUE(testing::waitFor([&] { return value(globalKey) == nullptr; }, 30s)) << "the lease outlived the link";
    EXPECT_FALSE(value(interfaceKey)) << "the interface's address went with it";
    EXPECT_FALSE(value(serviceKey)) << "the service went with it";
}

// Two joined radios: the first one's lease holds; when it leaves, the
// second's takes the global entity in the same change, at the second
// station's address.
TEST(WiFiDriverProgram, WhenTheLeasedInterfaceLeavesTheNextJoinedOneTakesThePrimary) {
    using namespace std::chrono_literals;
    const auto fixture = testing::testRoot() / "two_open_radios.plist";
    auto radio = [](const char* name, const char* mac) {
        return prim::dict({{"Name", name}, {"Type", "802.11"}, {"MAC", mac}});
    };
    ASSERT_TRUE(prim::writePlistFile(
        fixture,
        *prim::dict({{"AccessPoints", prim::array({prim::dict({{"BSSID", "00:1a:2b:00:00:01"},
                                                               {"Channel", 6},
                                                               {"RSSI", -55},
                                                               {"SSID", "Open"},
                                                               {"Security", "open"}})})},
                     {"Interfaces", prim::array({radio("en0", "02:11:22:33:44:55"), radio("en1", "02:11:22:33:44:66")})}}),
        prim::PlistFormat::XML));
    auto store = netstate::Session::create("wifidriver-tests");
    ASSERT_TRUE(store);
    const std::string globalKey = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    auto interfaceKey = [](const char* name) {
        return netstate::networkInterfaceEntityKey(netstate::kDomainState, name, "IPv4");
    };
    for (const auto& key : {globalKey, interfaceKey("en0"), interfaceKey("en1")}) (void)store->removeValue(key);
    HelperProcess driver("wifidriver", {"--fixture", fixture.string(), "--assign-addresses"});
    ASSERT_TRUE(driver.waitForLine("wifidriver ready"));
    auto primary = [&] {
        auto global = storedDictionary(*store, globalKey);
        return global ? global->getString("PrimaryInterface").value_or("") : std::string("none");
    };
    ASSERT_EQ(setRequest(20, associationRecord("Open", 0, 0, {}), "en0"), 0);
    ASSERT_TRUE(testing::waitFor([&] { return primary() == "en0"; }, 30s)) << "no lease for en0 in 30 s";
    ASSERT_EQ(setRequest(20, associationRecord("Open", 0, 0, {}), "en1"), 0);
    ASSERT_TRUE(associatedSoon("en1")) << "en1 did not join";
    EXPECT_EQ(primary(), "en0") << "the first lease holds";
    ASSERT_EQ(setRequest(22, Bytes(8, 0), "en0"), 0);
    // The global entity never goes between the two leases.
    std::string seen;
    ASSERT_TRUE(testing::waitFor([&] {
        seen = primary();
        return seen != "en0";
    }, 30s));
    EXPECT_EQ(seen, "en1");
    auto en1 = storedDictionary(*store, interfaceKey("en1"));
    ASSERT_TRUE(en1);
    EXPECT_TRUE(en1->getArray("Addresses") && en1->getArray("Addresses")->isEqual(*prim::array({"192.168.64.11"})))
        << en1->description();
    EXPECT_FALSE(storedDictionary(*store, interfaceKey("en0"))) << "en0's address went in that change";
}

// Playing the interface agent: the driver lists its 802.11 interfaces, and
// only those, in the store's interface list once it serves.
TEST(WiFiDriverProgram, ThePublishedInterfaceListNamesThe80211InterfacesOnly) {
    using namespace std::chrono_literals;
    auto store = netstate::Session::create("wifidriver-tests");
    ASSERT_TRUE(store);
    const std::string key = netstate::networkInterfaceKey(netstate::kDomainState);
    (void)store->removeValue(key);
    HelperProcess driver("wifidriver", {"--fixture", (fixtureDirectory() / "basic.plist").string(),
                                        "--publish-interfaces"});
    ASSERT_TRUE(driver.waitForLine("wifidriver ready"));
    prim::Ref<prim::Dictionary> list;
    ASSERT_TRUE(testing::waitFor(
        [&] {
            list = storedDictionary(*store, key);
            return static_cast<bool>(list);
        },
        30s))
        << "no interface list in 30 s";
    EXPECT_TRUE(list->isEqual(*prim::dict({{"Interfaces", prim::array({"en0"})}}))) << list->description();
}

// The roam parameters a daemon sets on the interface's registry entry reach
// the driver: a roam asked for (offset set) answers with a roam status of
// the profile read; a profile out of 0 to 3, or a missing one, is read as
// the normal profile 0.
TEST(WiFiDriverProgram, RoamParametersOnTheRegistryEntryReachTheDriver) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(describeWiFiInterface("en0"));
    auto driver = startDriver();
    ASSERT_TRUE(driver);
    ASSERT_EQ(setRequest(20, associationRecord("CoffeeShop", 0, 0, {})), 0);
    ASSERT_TRUE(associatedSoon("en0")) << "en0 did not join";
    const int events = filteredEventSocket();
    auto entry = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
    ASSERT_TRUE(entry.valid());
    // The roam status's profile, or -1 when none came within `wait`.
    auto nextRoamProfile = [&](std::chrono::milliseconds wait) -> int64_t {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(events, int(left.count()))) return -1;
            uint8_t msg[kMaxEventMessage];
            const ssize_t n = readEvent(events, msg, sizeof msg);
            if (n < 40 + 32) continue;
            std::span<const uint8_t> m(msg, size_t(n));
            if (getU32(m, 20) == kEventRoamStatus) return getU32(m, 40 + 28);
        }
    };
    const struct {
        prim::Ref<prim::Dictionary> params;
        int64_t profile;  // -1: no roam asked for
        const char* read; // the parameters as the driver's status shows them taken
    } cases[] = {
        {prim::dict({{"IO80211InterfaceRoamProfile", 3}, {"IO80211InterfaceRoamMultiAP", true},
                     {"IO80211InterfaceRoamProfileOffset", 1}}), 3, " roamparams 3 1 1"},
        {prim::dict({{"IO80211InterfaceRoamProfile", 3}, {"IO80211InterfaceRoamProfileOffset", 0}}), -1, " roamparams 3 0 0"},
        {prim::dict({{"IO80211InterfaceRoamProfile", 2}, {"IO80211InterfaceRoamProfileOffset", 1}}), 2, " roamparams 2 0 1"},
        {prim::dict({{"IO80211InterfaceRoamProfile", 2}}), -1, " roamparams 2 0 0"},
        {prim::dict({{"IO80211InterfaceRoamProfile", 4}, {"IO80211InterfaceRoamProfileOffset", 1}}), 0, " roamparams 0 0 1"},
        {prim::dict({{"IO80211InterfaceRoamProfileOffset", 0}}), -1, " roamparams 0 0 0"},
        {prim::dict({{"IO80211InterfaceRoamProfile", -1}, {"IO80211InterfaceRoamProfileOffset", 1}}), 0, " roamparams 0 0 1"},
    };
    // The driver reads the entry on its tick, and asks for a roam only when
    // the offset goes from off to on: each case waits until the driver has
    // taken its parameters, so that no case is replaced before it is read.
    auto taken = [](const char* expected) {
        std::string reply;
        return testing::waitFor(
                   [&] { return control("status en0", &reply) == 0 && reply.find(expected) != std::string::npos; },
                   30s)
               ? std::string()
               : "the driver's status never showed \"" + std::string(expected) + "\": " + reply;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params->description());
        ASSERT_EQ(entry.setProperty("IO80211InterfaceRoamParams", c.params), deviceports::kReturnSuccess);
        ASSERT_EQ(taken(c.read), "");
        if (c.profile >= 0) {
            EXPECT_EQ(nextRoamProfile(30s), c.profile) << "no roam status of this profile in 30 s";
        } else {
            // No roam asked for: the next case's status is the first one read.
            EXPECT_EQ(nextRoamProfile(300ms), -1);
        }
    }
    // A new profile alone asks for no roam, but is the one a later roam
    // reports.
    ASSERT_EQ(entry.setProperty("IO80211InterfaceRoamParams",
                                prim::dict({{"IO80211InterfaceRoamProfile", 1}, {"IO80211InterfaceRoamProfileOffset", 1}})),
              deviceports::kReturnSuccess);
    EXPECT_EQ(nextRoamProfile(300ms), -1);
    // The driver reads the entry on its tick: roams are asked until one
    // reports the new profile.
    int64_t reported = -1;
    ASSERT_TRUE(testing::waitFor([&] {
        std::string reply;
        if (control("roam en0 00:1a:2b:00:00:01", &reply) != 0) return false;
        reported = nextRoamProfile(5s);
        return reported == 1;
    }, 30s)) << "the roams reported profile " << reported;
    closeEventSocket(events);
}

// The controller's statistics as the program serves them: the reporting
// driver's legend names every channel with its type and unit, and the hub
// hands out each element of a channel as the counters hold it.
TEST(WiFiDriverProgram, TheStatisticsHubServesTheLegendAndEveryElementOfTheCounters) {
    using namespace std::chrono_literals;
    auto driver = startDriver();
    ASSERT_TRUE(driver);
    ControllerStats stats; // as the program's counters start
    auto reporter = deviceports::matchingService(deviceports::Matching::byName("CorvexWLANStatistics"));
    ASSERT_TRUE(reporter.valid());
    EXPECT_TRUE(reporter.conformsTo("IO80211Controller"));
    auto legend = prim::cast<prim::Array>(reporter.property("IOReportLegend"));
    ASSERT_TRUE(legend);
    ASSERT_EQ(legend->size(), stats.channels().size());
    for (size_t k = 0; k < legend->size(); ++k) {
        const auto& c = stats.channels()[k];
        SCOPED_TRACE(c.name);
        auto group = legend->get<prim::Dictionary>(k);
        ASSERT_TRUE(group);
        auto channel = group->getArray("IOReportChannels") ? group->getArray("IOReportChannels")->get<prim::Array>(0)
                                                           : nullptr;
        ASSERT_TRUE(channel && channel->size() >= 2);
        EXPECT_EQ(channel->get<prim::Number>(0)->uint64Value(), c.id);
        EXPECT_EQ(channel->get<prim::Number>(1)->uint64Value(), c.type);
        auto info = group->getDict("IOReportChannelInfo");
        ASSERT_TRUE(info);
        EXPECT_EQ(uint64_t(info->getInt("IOReportChannelUnit").value_or(-1)), c.unit);
    }

    // The TDM state channel's second state (Off): 7 transitions, 900 ms.
    const std::string setState = "state " + std::to_string(kStatsBtTDM) + " 1 7 900";
    ASSERT_EQ(control("stats " + setState), 0);
    ASSERT_EQ(stats.control(setState), "ok");
    std::shared_ptr<deviceports::UserClient> hub;
    ASSERT_EQ(deviceports::UserClient::open(deviceports::matchingService(deviceports::Matching::byName("IOReportHub")),
                                            0, &hub),
              deviceports::kReturnSuccess);
    const auto tdm = std::find_if(stats.channels().begin(), stats.channels().end(),
                                  [](const StatsChannel& c) { return c.id == kStatsBtTDM; });
    ASSERT_NE(tdm, stats.channels().end());
    std::vector<uint8_t> interest(8 + 24, 0);
    proto::putU32(interest, 0, 1);
    for (int k = 0; k < 8; ++k) {
        interest[8 + k] = uint8_t(reporter.registryId() >> (8 * k));
        interest[16 + k] = uint8_t(tdm->id >> (8 * k));
        interest[24 + k] = uint8_t(tdm->type >> (8 * k));
    }
    ASSERT_TRUE(hub->call(2, {}, interest, 1).ok());
    deviceports::MemoryMapping buffer;
    ASSERT_EQ(hub->mapMemory(1, &buffer), deviceports::kReturnSuccess);
    ASSERT_EQ(buffer.size(), 2u * 64) << "one 64-byte element per state";
    auto u64 = [&](size_t at) {
        uint64_t v = 0;
        std::memcpy(&v, buffer.bytes().data() + at, 8);
        return v;
    };
    // An element: driver, channel, type, timestamp, then four value slots.
    auto slot = [&](uint32_t element, uint32_t s) { return u64(64 * size_t(element) + 32 + 8 * size_t(s)); };
    const uint64_t refresh[] = {1};
    // The program copies the counters into the hub on its tick.
    ASSERT_TRUE(testing::waitFor([&] { return hub->call(3, refresh).ok() && slot(1, 1) == 7; }, 30s))
        << "the hub never showed the state's transitions";
    for (uint32_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        const auto slots = stats.elementValues(tdm->id, e);
        EXPECT_EQ(u64(64 * e + 8), tdm->id);
        for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(slot(e, s), slots[s]) << "slot " << s;
    }
    EXPECT_EQ(slot(1, 2), 900u) << "the state's residency";
}

} // namespace
} // namespace tessel::wifidriver
