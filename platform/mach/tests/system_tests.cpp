// Routine servers and clients in separate processes, found through wardend.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/mach/bootstrap.h"
#include "platform/mach/space.h"
#include "platform/mach/tests/malformed_records.h"
#include "platform/mach/tests/test_protocol.h"
#include "platform/mach/tests/test_util.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"

namespace tessel::mach {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testproto;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

constexpr auto kLong = 20s;

// Runs a client to its end; its exit status, or -1.
int runClient(const std::string& program, std::vector<std::string> args) {
    std::string path = paths::program(program).string();
    args.insert(args.begin(), path);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server, started on demand by its first client.
        fs::path daemons = testRoot() / "System/Library/LaunchDaemons";
        fs::create_directories(daemons);
        auto job = prim::Dictionary::make();
        job->set("Label", "com.test.mach.server");
        job->set("Program", "mach_test_server");
        auto services = prim::Dictionary::make();
        services->set(kServiceName, true);
        job->set("MachServices", services);
        ASSERT_TRUE(prim::writePlistFile(daemons / "com.test.mach.server.plist", *job, prim::PlistFormat::XML).ok());
        // One client program is entitled, its copy is not.
        fs::path security = testRoot() / "System/Library/Security";
        fs::create_directories(security);
        auto entitlements = prim::Dictionary::make();
        entitlements->set(kEntitlement, true);
        auto entry = prim::Dictionary::make();
        entry->set("Entitlements", entitlements);
        auto policy = prim::Dictionary::make();
        policy->set(paths::program("mach_test_client").string(), entry);
        ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    }
    void TearDown() override {
        if (reply_) portDestroy(reply_);
        if (server_) portDeallocate(server_);
    }
    void connectToServer() {
        ASSERT_EQ(bootstrapLookUp(kServiceName, &server_), kSuccess);
        ASSERT_EQ(portAllocate(kRightReceive, &reply_), kSuccess);
    }
    // One request with a send-once reply port; the reply lands in `reply`.
    KernReturn call(void* request, MsgSize size, MsgId id, testing::Received& reply) {
        auto* h = static_cast<MessageHeader*>(request);
        h->bits |= msgBits(kCopySend, kMakeSendOnce);
        h->remotePort = server_;
        h->localPort = reply_;
        h->id = id;
        KernReturn kr = msg(h, kSendMsg, size, 0, kPortNull);
        if (kr != kSuccess) return kr;
        return testing::receive(reply_, reply, 20000);
    }
    StatsReply stats() {
        MessageHeader h{};
        testing::Received r;
        EXPECT_EQ(call(&h, sizeof h, kStats, r), kSuccess);
        return *r.as<StatsReply>();
    }
    PortName server_ = kPortNull, reply_ = kPortNull;
};

TEST_F(SystemTest, RoutinesAndOneWayCallbacksAcrossProcesses) {
    EXPECT_EQ(runClient("mach_test_client", {"call"}), 0);
    // A second client is served by the same server.
    EXPECT_EQ(runClient("mach_test_client", {"call"}), 0);
    connectToServer();
    EXPECT_GE(stats().served, 4u);
}

TEST_F(SystemTest, AKilledClientBecomesADeadNameAtTheServer) {
    connectToServer();
    uint32_t before = stats().deaths;
    fs::path flag = testRoot() / "hanging";
    std::string program = paths::program("mach_test_client").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "hang", flag.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitFor([&] { return fs::exists(flag); }, kLong)) << "the client never registered";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ::waitpid(pid, nullptr, 0);
    // The kernel closes the dead client's sockets at once; the server hears of it as fast.
    EXPECT_TRUE(waitFor([&] { return stats().deaths == before + 1; }, 1s));
}

TEST_F(SystemTest, TheTrailerCarriesTheSendersRealToken) {
    EXPECT_EQ(runClient("mach_test_client", {"whoami"}), 0);
}

TEST_F(SystemTest, AClientWithoutTheEntitlementIsRefusedAndTheServerGoesOn) {
    EXPECT_EQ(runClient("mach_test_client_plain", {"entitled"}), 13);
    EXPECT_EQ(runClient("mach_test_client", {"entitled"}), 0);
    EXPECT_EQ(runClient("mach_test_client_plain", {"entitled"}), 13);
    EXPECT_EQ(runClient("mach_test_client", {"entitled"}), 0);
}

TEST_F(SystemTest, MalformedRequestsAreAnsweredOrDroppedAndNothingLeaks) {
    connectToServer();
    testing::Received r;
    EchoRequest echo{};
    echo.value = 1;
    ASSERT_EQ(call(&echo, sizeof echo, kEcho, r), kSuccess);
    const uint32_t fdsBefore = stats().openDescriptors;

    struct Case {
        const char* what;
        MsgId id;
        std::vector<uint8_t> body; // after the header
        bool complex;
        KernReturn want;
    };
    auto bytes = [](size_t n) { return std::vector<uint8_t>(n, 0); };
    std::vector<uint8_t> oolInsteadOfPort(sizeof(RegisterRequest) - sizeof(MessageHeader), 0);
    {
        MessageBody b{1};
        OOLDescriptor d{0, 0, 0, 0, kOOLDescriptor, 0};
        std::memcpy(oolInsteadOfPort.data(), &b, sizeof b);
        std::memcpy(oolInsteadOfPort.data() + sizeof b, &d, sizeof d);
        oolInsteadOfPort.resize(sizeof b + sizeof d + sizeof(NDRRecord) + 4);
    }
    // The right layout, but a send-once right where a send right is due.
    PortName spare = kPortNull;
    ASSERT_EQ(portAllocate(kRightReceive, &spare), kSuccess);
    std::vector<uint8_t> sendOnceInsteadOfSend(sizeof(RegisterRequest) - sizeof(MessageHeader), 0);
    {
        MessageBody b{1};
        PortDescriptor d{spare, 0, 0, kMakeSendOnce, kPortDescriptor};
        std::memcpy(sendOnceInsteadOfSend.data(), &b, sizeof b);
        std::memcpy(sendOnceInsteadOfSend.data() + sizeof b, &d, sizeof d);
    }
    const Case cases[] = {
        {"unknown routine in the range", kLast, bytes(12), false, kMigBadId},
        {"routine past the range", kLast + 1, bytes(12), false, kMigBadId},
        {"routine before the range", kFirst - 1, bytes(12), false, kMigBadId},
        {"truncated request", kEcho, bytes(8), false, kMigBadArguments},
        {"request with trailing bytes", kEcho, bytes(16), false, kMigBadArguments},
        {"complex request where a simple one is due", kEcho, bytes(12), true, kMigBadArguments},
        {"register without its port", kRegister, bytes(12), false, kMigBadArguments},
        // A region is larger than a port descriptor: the layout is wrong before the type is.
        {"register with a region for its port", kRegister, oolInsteadOfPort, true, kMigBadArguments},
        {"register with a send-once right for its send right", kRegister, sendOnceInsteadOfSend, true, kMigTypeError},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> buf(64);
        auto* h = reinterpret_cast<MessageHeader*>(buf.data());
        if (c.complex) h->bits = kMsgBitsComplex;
        std::memcpy(reinterpret_cast<uint8_t*>(h) + sizeof *h, c.body.data(), c.body.size());
        ASSERT_EQ(call(h, MsgSize(sizeof *h + c.body.size()), c.id, r), kSuccess) << c.what;
        EXPECT_EQ(r.header()->id, c.id + 100) << c.what;
        EXPECT_EQ(r.as<MigReplyError>()->retCode, c.want) << c.what;
    }

    // Records that are not records at all, straight into the service socket.
    std::vector<UniqueFd> raws;
    for (const std::string& garbage : {std::string("x"), std::string(64, '\xff'), std::string(100000, 'a')}) {
        UniqueFd raw;
        ASSERT_EQ(warden::connect(kServiceName, &raw), warden::kSuccess);
        ASSERT_EQ(::send(raw.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL), ssize_t(garbage.size()));
        raws.push_back(std::move(raw));
    }
    // One that claims a descriptor it does not carry, one that carries one it does not claim.
    {
        UniqueFd raw;
        ASSERT_EQ(warden::connect(kServiceName, &raw), warden::kSuccess);
        detail::RecordHeader rh{detail::kRecordMagic, detail::kRecordVersion, 0, sizeof(MessageHeader), 0, 0, 1};
        MessageHeader mh{0, sizeof(MessageHeader), 0, 0, 0, kEcho};
        std::vector<uint8_t> rec(sizeof rh + sizeof mh);
        std::memcpy(rec.data(), &rh, sizeof rh);
        std::memcpy(rec.data() + sizeof rh, &mh, sizeof mh);
        ASSERT_EQ(::send(raw.get(), rec.data(), rec.size(), MSG_NOSIGNAL), ssize_t(rec.size()));
        rh.fdCount = 0;
        std::memcpy(rec.data(), &rh, sizeof rh);
        UniqueFd extra(::memfd_create("extra", MFD_CLOEXEC));
        int fd = extra.get();
        ASSERT_TRUE(net::sendWithFds(raw.get(), rec, std::span<const int>(&fd, 1)));
        raws.push_back(std::move(raw));
    }
    ASSERT_EQ(call(&echo, sizeof echo, kEcho, r), kSuccess);
    EXPECT_EQ(r.as<EchoReply>()->value, 2u) << "the server still answers";
    raws.clear();
    EXPECT_TRUE(waitFor([&] { return stats().openDescriptors == fdsBefore; }, kLong))
        << "the server holds " << stats().openDescriptors << " descriptors, " << fdsBefore << " before";
    portDestroy(spare);
}

TEST_F(SystemTest, RepliesTravelOnlyToTheirCaller) {
    connectToServer();
    // What another holder of the server's send right has: the same socket,
    // and a connection of its own.
    int shared = -1;
    {
        auto& sp = detail::Space::instance();
        std::lock_guard<std::mutex> lock(sp.mu);
        shared = ::fcntl(sp.find(server_)->sendFd.load(), F_DUPFD_CLOEXEC, 0);
    }
    UniqueFd sameSocket(shared), ownConnection;
    ASSERT_TRUE(sameSocket);
    ASSERT_EQ(warden::connect(kServiceName, &ownConnection), warden::kSuccess);
    for (uint32_t i = 0; i < 20; ++i) {
        EchoRequest echo{};
        echo.value = i;
        testing::Received r;
        ASSERT_EQ(call(&echo, sizeof echo, kEcho, r), kSuccess);
        EXPECT_EQ(r.as<EchoReply>()->value, i + 1);
    }
    char byte;
    EXPECT_EQ(::recv(sameSocket.get(), &byte, 1, MSG_DONTWAIT), -1) << "a reply came back on the request socket";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(::recv(ownConnection.get(), &byte, 1, MSG_DONTWAIT), -1) << "a reply reached another connection";
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SystemTest, AKilledServerTellsTheRightsItHeld) {
    connectToServer();
    // The server's pid, from the kernel's token on one of its replies.
    EchoRequest echo{};
    testing::Received r;
    ASSERT_EQ(call(&echo, sizeof echo, kEcho, r), kSuccess);
    const pid_t server = r.trailer().audit.val[5];
    ASSERT_GT(server, 0);
    MessageHeader hold{};
    hold.bits = msgBits(kCopySend, kMakeSendOnce);
    hold.remotePort = server_;
    hold.localPort = reply_;
    hold.id = kHold;
    ASSERT_EQ(msg(&hold, kSendMsg, sizeof hold, 0, kPortNull), kSuccess);
    ASSERT_TRUE(waitFor([&] {
        PortStatus st{};
        return portGetStatus(reply_, &st) == kSuccess && st.sendOnceRights == 1 && stats().served >= 3;
    }, kLong));
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_EQ(testing::receive(reply_, r, 5000), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifySendOnce) << "the held right died with the server";
}

// A few hundred packets of every kind of malformed input, straight into the
// service socket: the same server process answers the valid request that
// ends each connection, and gives every descriptor back.
TEST_F(SystemTest, MalformedRecordsOfEveryKindLeaveTheServerServing) {
    // The launcher's log is the whole program's: earlier tests may have
    // started (and killed) servers of their own.
    auto serverStarts = [] {
        const std::string log = tessel::testing::readFile(paths::logDir() / "wardend.log");
        size_t starts = 0;
        for (size_t at = log.find("started com.test.mach.server"); at != std::string::npos;
             at = log.find("started com.test.mach.server", at + 1))
            ++starts;
        return starts;
    };
    connectToServer();
    const uint32_t fdsBefore = stats().openDescriptors;
    const size_t startsBefore = serverStarts();
    const uint32_t value = 41;
    malformed::Target target{kFirst, kLast, kEcho, {}};
    target.pingBody.resize(sizeof(NDRRecord) + sizeof value);
    std::memcpy(target.pingBody.data(), &kNDRRecord, sizeof(NDRRecord));
    std::memcpy(target.pingBody.data() + sizeof(NDRRecord), &value, sizeof value);
    for (malformed::Kind kind : malformed::kKinds)
        EXPECT_EQ(malformed::send(kServiceName, kind, 17, 300, target), "") << malformed::kindName(kind);
    EXPECT_EQ(serverStarts(), startsBefore) << tessel::testing::readFile(paths::logDir() / "wardend.log");
    EXPECT_TRUE(waitFor([&] { return stats().openDescriptors == fdsBefore; }, kLong))
        << "the server holds " << stats().openDescriptors << " descriptors, " << fdsBefore << " before";
}

// Another client registers a callback port of its own that claims our
// callback port's identity, after we register ours or before: each client
// gets its own callbacks, and only those.
TEST_F(SystemTest, ARightClaimingAnotherProcesssPortIsNotTakenForIt) {
    connectToServer();
    const std::string program = paths::program("mach_test_client").string();
    for (bool forgerFirst : {false, true}) {
        SCOPED_TRACE(forgerFirst ? "the other client registers first" : "we register first");
        PortName callback = kPortNull;
        ASSERT_EQ(portAllocate(kRightReceive, &callback), kSuccess);
        char id[17];
        {
            auto& sp = detail::Space::instance();
            std::lock_guard<std::mutex> lock(sp.mu);
            std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(sp.find(callback)->portId));
        }
        // The first forger stays registered (alive) until the test ends.
        struct Child {
            pid_t pid = -1;
            ~Child() {
                if (pid <= 0) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } forger;
        if (forgerFirst) {
            fs::path flag = testRoot() / "forged";
            forger.pid = ::fork();
            if (forger.pid == 0) {
                ::execl(program.c_str(), program.c_str(), "forge", id, "3", flag.c_str(), nullptr);
                ::_exit(127);
            }
            ASSERT_TRUE(waitFor([&] { return fs::exists(flag); }, kLong)) << "the other client never had its callbacks";
        }
        RegisterRequest reg{};
        reg.header.bits = kMsgBitsComplex;
        reg.body.descriptorCount = 1;
        reg.callback = {callback, 0, 0, uint8_t(kMakeSend), kPortDescriptor};
        reg.ndr = kNDRRecord;
        reg.count = 3;
        testing::Received r;
        ASSERT_EQ(call(&reg, sizeof reg, kRegister, r), kSuccess);
        ASSERT_EQ(r.as<MigReplyError>()->retCode, kSuccess);
        for (uint32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(testing::receive(callback, r, 20000), kSuccess) << "our callbacks went elsewhere";
            EXPECT_EQ(r.header()->id, kCallback + MsgId(i));
        }
        if (!forgerFirst)
            EXPECT_EQ(runClient("mach_test_client", {"forge", id, "3"}), 0) << "its callbacks went elsewhere";
        EXPECT_EQ(testing::receive(callback, r, 0), kRcvTimedOut) << "another client's callbacks reached our port";
        portDestroy(callback);
    }
}

TEST_F(SystemTest, CheckInAndLookUpInOneProcessShareTheName) {
    PortName receive = kPortNull, send = kPortNull;
    ASSERT_EQ(bootstrapCheckIn("com.test.mach.local", &receive), kSuccess);
    ASSERT_EQ(bootstrapLookUp("com.test.mach.local", &send), kSuccess);
    EXPECT_EQ(send, receive);
    EXPECT_EQ(testing::typeOf(receive), kPortTypeReceive | kPortTypeSend);
    ASSERT_EQ(testing::sendWord(send, 3, 3, kCopySend), kSuccess);
    testing::Received r;
    ASSERT_EQ(testing::receive(receive, r), kSuccess);
    EXPECT_EQ(r.header()->id, 3);
    PortStatus st;
    ASSERT_EQ(portGetStatus(receive, &st), kSuccess);
    EXPECT_TRUE(st.hasListener);
    EXPECT_EQ(bootstrapCheckIn("com.test.mach.local", &receive), warden::kNameInUse);
    EXPECT_EQ(bootstrapLookUp("com.test.mach.nobody", &send), warden::kUnknownService);
    EXPECT_EQ(bootstrapCheckIn(kServiceName, &send), warden::kNotPrivileged);
}

} // namespace
} // namespace tessel::mach
