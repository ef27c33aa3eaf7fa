// ACL data through the whole host path as a stream: ZB_HCIAPI_WriteAclData
// under the stack lock, the virtual controller transport, the simulated
// controller "a", the air hub, controller "b" (whose host, here, sends every
// packet straight back), b again, the hub, a, and the receive thread into
// HCI's data callback. The host keeps as many packets in flight as the
// controller's buffers allow (HCI's ACL flow control: Number Of Completed
// Packets); one iteration is a burst of kBurst packets, all of them back.
//
// The baseline moves the same bytes through the same process hops with plain
// pipes and sequenced-packet sockets: this process, a relay process in
// controller a's place, a hub process, a relay in b's place, b's host (a
// thread here, the same echo as ours) and back. Relay a credits every packet
// it has put on its "air" in an event on its host pipe, and the host keeps no
// more packets unacknowledged than the controller has buffers: the same flow
// control, without HCI. Both start their processes in a scratch root.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/base/paths.h"
#include "platform/testing/bench_run.h"
#include "platform/testing/helper_process.h"


namespace {

using Bytes = std::vector<uint8_t>;
namespace paths = tessel::paths;
using namespace std::chrono_literals;

// Packets per iteration; every one of them is back before the next burst.
// Below what the air hub's sockets hold, so the hub never drops a frame.
constexpr size_t kBurst = 64;
// The simulated controller's ACL buffers (Read Buffer Size: 1021 x 8).
constexpr unsigned kControllerBuffers = 8;
// The air frame header in front of every packet on the air.
constexpr size_t kAirHeader = 16;
constexpr auto kPatience = 5s;

const uint8_t kAddrA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}; // stack order
const uint8_t kAddrB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

bool readFull(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}
bool writeFull(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// H4: header bytes after the indicator (0 for an unknown one), payload bytes.
size_t h4HeaderLength(uint8_t type) {
    switch (type) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 3;
    case 4: return 2;
    default: return 0;
    }
}
size_t h4PayloadLength(uint8_t type, const uint8_t* header) {
    switch (type) {
    case 2: return size_t(header[2] | header[3] << 8);
    case 4: return header[1];
    default: return header[2];
    }
}

// Whole H4 packets out of a byte stream read in large pieces.
class H4Stream {
public:
    explicit H4Stream(int fd) : fd_(fd), buf_(64 * 1024) {}
    // One read (it waits for bytes), then every whole packet, indicator
    // first, to `packet`; false at the end of the stream or on a byte that
    // starts no H4 packet.
    template <class F>
    bool pump(F&& packet) {
        ssize_t n;
        do n = ::read(fd_, buf_.data() + have_, buf_.size() - have_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        have_ += size_t(n);
        size_t at = 0;
        while (at < have_) {
            const uint8_t* p = buf_.data() + at;
            const size_t header = h4HeaderLength(p[0]);
            if (header == 0) return false;
            if (have_ - at < 1 + header) break;
            const size_t total = 1 + header + h4PayloadLength(p[0], p + 1);
            if (have_ - at < total) break;
            packet(p, total);
            at += total;
        }
        std::memmove(buf_.data(), buf_.data() + at, have_ - at);
        have_ -= at;
        return true;
    }

private:
    int fd_;
    Bytes buf_;
    size_t have_ = 0;
};

// b's host, ours and the baseline's: every ACL packet goes straight back on
// `handle`, what one read brought in one write; events are read and left.
void echoPackets(int fromController, int toController, uint16_t handle) {
    H4Stream in(fromController);
    Bytes reply;
    while (in.pump([&](const uint8_t* p, size_t n) {
        if (p[0] != 2) return;
        const size_t at = reply.size();
        reply.insert(reply.end(), p, p + n);
        reply[at + 1] = uint8_t(handle);
        reply[at + 2] = uint8_t((handle >> 8) | 0x20); // first automatically flushable
    })) {
        if (!reply.empty() && !writeFull(toController, reply.data(), reply.size())) return;
        reply.clear();
    }
}

// What the host's receive side saw, and what the sender waits for: room in
// the controller or the burst's last bytes. Notified only when one of them
// is waited for and has come, so that neither side pays for wake-ups the
// other needs not.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable cond;
    uint64_t bytesBack = 0;
    uint64_t target = 0;  // bytes back that end the burst
    bool roomWanted = false;
    bool room = false;

    void addBytes(uint64_t n) {
        std::lock_guard<std::mutex> g(mutex);
        bytesBack += n;
        if (bytesBack >= target) cond.notify_one();
    }
    void roomCame() {
        std::lock_guard<std::mutex> g(mutex);
        room = true;
        if (roomWanted) cond.notify_one();
    }
    // The bytes back that end a burst of `bytes` from now.
    void expect(uint64_t bytes) {
        std::lock_guard<std::mutex> g(mutex);
        target = bytesBack + bytes;
    }
    // Before the sender looks for room: a later roomCame counts.
    void resetRoom() {
        std::lock_guard<std::mutex> g(mutex);
        room = false;
    }
    bool waitRoom() {
        std::unique_lock<std::mutex> lock(mutex);
        roomWanted = true;
        const bool ok = cond.wait_for(lock, kPatience, [&] { return room; });
        roomWanted = false;
        return ok;
    }
    bool waitBack() {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, kPatience, [&] { return bytesBack >= target; });
    }
};

// ---- Ours: the stack over the simulated controllers ----------------------------------------------

// A btcontroller child; answers once it said "btcontroller ready".
struct Controller {
    std::unique_ptr<tessel::testing::HelperProcess> process;
    bool start(const std::string& id, const std::string& address) {
        process = std::make_unique<tessel::testing::HelperProcess>(
            "btcontroller", std::vector<std::string>{"--id", id, "--address", address});
        return process->pid() > 0 && process->waitForLine("btcontroller ready");
    }
    void stop() { process.reset(); }
};

// Controller b's host: H4 over its virtual files. Makes b connectable,
// accepts the page, then echoes every ACL packet on its handle.
class EchoHost {
public:
    bool open(const std::string& id) {
        const std::string base = paths::resolve("dev/" + id).string();
        in_ = ::open((base + "-in").c_str(), O_WRONLY | O_CLOEXEC);
        out_ = ::open((base + "-out").c_str(), O_RDONLY | O_CLOEXEC);
        return in_ >= 0 && out_ >= 0;
    }
    bool command(uint16_t opcode, const Bytes& params) {
        Bytes p{1, uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(params.size())};
        p.insert(p.end(), params.begin(), params.end());
        return writeFull(in_, p.data(), p.size());
    }
    // The next event with `code` (others are skipped); its parameters.
    bool event(uint8_t code, Bytes* params) {
        for (;;) {
            uint8_t type;
            if (!readFull(out_, &type, 1)) return false;
            const size_t header = h4HeaderLength(type);
            if (header == 0) return false;
            uint8_t h[4];
            if (!readFull(out_, h, header)) return false;
            Bytes b(h4PayloadLength(type, h));
            if (!readFull(out_, b.data(), b.size())) return false;
            if (type == 4 && h[0] == code) {
                *params = b;
                return true;
            }
        }
    }
    void startEcho(uint16_t handle) {
        echo_ = std::thread([this, handle] { echoPackets(out_, in_, handle); });
    }
    void stop() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (echo_.joinable()) echo_.join();
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

private:
    int in_ = -1;
    int out_ = -1;
    std::thread echo_;
};

// What came back to the stack.
Arrivals gStack;

void onPacketSent(ZB_HCI_CONNECTION*) {}
void onAcl(ZB_HCI_CONNECTION*, uint8_t, uint8_t, const uint8_t*, uint16_t length) { gStack.addBytes(length); }
void onReady(uint8_t, uint8_t) { gStack.roomCame(); }
void onFlush(ZB_HCI_CONNECTION*, const uint8_t*) {}
const ZB_HCI_DATA_CALLBACKS kCallbacks = {onPacketSent, onAcl, onReady, onFlush};

ZB_STATUS configDone(ZB_StaticSettingsCompletion completion, void*) {
    completion(ZB_OK);
    return ZB_OK;
}

// The stack with controller a, connected to controller b.
struct Rig {
    Controller a, b;
    EchoHost host;
    ZB_HCI_CONNECTION* link = nullptr;
    bool up = false;

    bool start() {
        if (!a.start("a", "00:11:22:33:44:55") || !b.start("b", "00:11:22:33:44:66")) return false;
        if (!host.open("b")) return false;
        Bytes ev;
        if (!host.command(0x0C03, {}) || !host.event(0x0E, &ev)) return false;
        if (!host.command(0x0C1A, {0x02}) || !host.event(0x0E, &ev)) return false; // page scan

        const std::string transport = "VIRT:VIRT:" + paths::resolve("dev/a").string();
        ::setenv("BT_HCI_TRANSPORT", transport.c_str(), 1);
        ZB_Stack_SetStaticSettingsHook(configDone, nullptr);
        ZB_Stack_SetControllerBringUp(true);
        if (ZB_StackWrapper_Init(1, nullptr) != ZB_OK) return false;
        up = true;

        ZB_StackLock_Acquire();
        ZB_STATUS s = ZB_HCI_RegisterDataCallbacks(&kCallbacks, nullptr);
        if (s == ZB_OK)
            s = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_CREATE_CNCT, kAddrB, 0xCC18u, 1u, 0u, 0u, 1u);
        ZB_StackLock_Release();
        if (s != ZB_OK) return false;
        // b accepts (stays peripheral) and learns its handle.
        if (!host.event(0x04, &ev)) return false;
        Bytes accept(kAddrA, kAddrA + 6);
        std::reverse(accept.begin(), accept.end());
        accept.push_back(0x01);
        if (!host.command(0x0409, accept)) return false;
        if (!host.event(0x03, &ev) || ev.size() < 3 || ev[0] != 0) return false;
        host.startEcho(uint16_t(ev[1] | ev[2] << 8));
        for (int i = 0; i < 500 && !link; ++i) {
            std::this_thread::sleep_for(10ms);
            ZB_StackLock_Acquire();
            ZB_HCI_CONNECTION* c = ZB_HCI_AclConnectionFromAddr(kAddrB);
            if (c && c->lmHandle != ZB_HCI_NO_HANDLE) link = c;
            ZB_StackLock_Release();
        }
        return link != nullptr;
    }

    // `count` packets of `payload`, each written as soon as HCI's flow
    // control lets it; true once all of them came back.
    bool burst(const Bytes& payload, size_t count) {
        gStack.expect(uint64_t(payload.size()) * count);
        size_t sent = 0;
        while (sent < count) {
            gStack.resetRoom();
            ZB_StackLock_Acquire();
            ZB_STATUS s = ZB_OK;
            while (sent < count && _ZB_HCIAPI_ReadyToTransmitAcl.load() != 0) {
                // The transport copies the packet before the write returns.
                ZB_MBUF_Storage storage;
                ZB_MBUF_Init(&storage.header, 1);
                ZB_MBUF_Append(&storage.header, payload.data(), uint16_t(payload.size()), ZB_MBUF_REF);
                s = ZB_HCIAPI_WriteAclData(link, ZB_HCIFLOW_PB_FIRST_FLUSHABLE, &storage.header,
                                           ZB_HCIFLOW_BC_POINT_TO_POINT);
                ZB_MBUF_Reset(&storage.header);
                if (s != ZB_OK) break;
                ++sent;
            }
            ZB_StackLock_Release();
            if (s != ZB_OK) return false;
            if (sent < count && !gStack.waitRoom()) return false;
        }
        return gStack.waitBack();
    }

    ~Rig() {
        if (up) ZB_StackWrapper_Terminate();
        // b's end: the echo thread's read ends with it.
        b.stop();
        host.stop();
        ZB_Stack_SetControllerBringUp(false);
        ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
        // The controllers end with their Controller records.
    }
};

// One rig for every run of the benchmark (the stack is process-wide);
// started on first use, torn down by main.
Rig* gRig = nullptr;
bool gRigFailed = false;
Rig* rig() {
    if (!gRig && !gRigFailed) {
        gRig = new Rig;
        if (!gRig->start()) {
            delete gRig;
            gRig = nullptr;
            gRigFailed = true;
        }
    }
    return gRig;
}

void BM_AclThroughController(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    const Bytes payload(size_t(state.range(0)), 0xA5);
    Rig* r = rig();
    if (!r) {
        state.SkipWithError("the stack could not connect to the simulated controllers");
        return;
    }
    for (auto _ : state) {
        if (!r->burst(payload, kBurst)) {
            state.SkipWithError("ACL packets did not come back");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBurst));
    state.SetBytesProcessed(int64_t(state.iterations() * kBurst) * state.range(0));
}
BENCHMARK(BM_AclThroughController)->Arg(64)->Arg(1000)->UseRealTime();

// ---- The baseline: the same hops over plain pipes and sockets -------------------------------------

constexpr uint16_t kBaselineHandle = 0x0001;

// Controller a's or b's place: packets from its host go on the air, one
// message each behind an air header, and are credited to the host in one
// completion event per read; messages from the air go to the host, what
// one wake-up brought in one write.
[[noreturn]] void relayController(int hostIn, int hostOut, int air) {
    H4Stream fromHost(hostIn);
    Bytes frame(kAirHeader + 2048, 0);
    Bytes message(4096);
    Bytes toHost;
    toHost.reserve(64 * 1024);
    pollfd fds[2] = {{hostIn, POLLIN, 0}, {air, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ::_exit(1);
        }
        if (fds[0].revents) {
            unsigned credits = 0;
            const bool open = fromHost.pump([&](const uint8_t* p, size_t n) {
                if (p[0] != 2) return;
                frame[14] = uint8_t(n);
                frame[15] = uint8_t(n >> 8);
                std::memcpy(frame.data() + kAirHeader, p, n);
                if (::send(air, frame.data(), kAirHeader + n, MSG_NOSIGNAL) > 0) ++credits;
            });
            if (!open) ::_exit(0);
            if (credits > 0) {
                const uint8_t completed[8] = {4,           0x13, 5, 1, uint8_t(kBaselineHandle), 0, uint8_t(credits),
                                              uint8_t(credits >> 8)};
                toHost.insert(toHost.end(), completed, completed + sizeof completed);
            }
        }
        if (fds[1].revents) {
            for (;;) {
                const ssize_t n = ::recv(air, message.data(), message.size(), MSG_DONTWAIT);
                if (n == 0) ::_exit(0);
                if (n < 0) break;
                if (size_t(n) > kAirHeader) toHost.insert(toHost.end(), message.data() + kAirHeader, message.data() + n);
            }
        }
        if (!toHost.empty() && !writeFull(hostOut, toHost.data(), toHost.size())) ::_exit(1);
        toHost.clear();
    }
}

// The hub's place: every message from one controller goes to the other.
[[noreturn]] void relayHub(int a, int b) {
    Bytes message(4096);
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ::_exit(1);
        }
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            for (;;) {
                const ssize_t n = ::recv(fds[i].fd, message.data(), message.size(), MSG_DONTWAIT);
                if (n == 0) ::_exit(0);
                if (n < 0) break;
                ::send(fds[1 - i].fd, message.data(), size_t(n), MSG_NOSIGNAL);
            }
        }
    }
}

// The baseline's processes and this process's two hosts. Started by main
// before any thread exists, so that the relays are plain forks.
class BaselineRig {
public:
    bool start() {
        int aIn[2], aOut[2], bIn[2], bOut[2], airA[2], airB[2];
        if (::pipe2(aIn, O_CLOEXEC) || ::pipe2(aOut, O_CLOEXEC) || ::pipe2(bIn, O_CLOEXEC) ||
            ::pipe2(bOut, O_CLOEXEC) || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, airA) ||
            ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, airB))
            return false;
        const int all[] = {aIn[0], aIn[1], aOut[0], aOut[1], bIn[0], bIn[1], bOut[0], bOut[1],
                           airA[0], airA[1], airB[0], airB[1]};
        // Each child keeps only its own ends, so that ends of file travel.
        auto spawn = [&](std::initializer_list<int> keep, auto&& body) {
            const pid_t pid = ::fork();
            if (pid != 0) return pid;
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int fd : all)
                if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
            body();
            ::_exit(0);
        };
        pids_[0] = spawn({aIn[0], aOut[1], airA[0]}, [&] { relayController(aIn[0], aOut[1], airA[0]); });
        pids_[1] = spawn({airA[1], airB[1]}, [&] { relayHub(airA[1], airB[1]); });
        pids_[2] = spawn({bIn[0], bOut[1], airB[0]}, [&] { relayController(bIn[0], bOut[1], airB[0]); });
        for (int fd : {aIn[0], aOut[1], bIn[0], bOut[1], airA[0], airA[1], airB[0], airB[1]}) ::close(fd);
        toA_ = aIn[1];
        fromA_ = aOut[0];
        toB_ = bIn[1];
        fromB_ = bOut[0];
        for (pid_t pid : pids_)
            if (pid <= 0) return false;
        echo_ = std::thread([this] { echoPackets(fromB_, toB_, kBaselineHandle); });
        receiver_ = std::thread([this] { receive(); });
        return true;
    }

    // As ours: `count` packets, each written as soon as a credit allows.
    bool burst(const Bytes& payload, size_t count) {
        Bytes packet{2, uint8_t(kBaselineHandle), uint8_t((kBaselineHandle >> 8) | 0x20), uint8_t(payload.size()),
                     uint8_t(payload.size() >> 8)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        arrivals_.expect(uint64_t(payload.size()) * count);
        size_t sent = 0;
        while (sent < count) {
            arrivals_.resetRoom();
            while (sent < count && credits_.load() > 0) {
                credits_.fetch_sub(1);
                if (!writeFull(toA_, packet.data(), packet.size())) return false;
                ++sent;
            }
            if (sent < count && credits_.load() == 0 && !arrivals_.waitRoom()) return false;
        }
        return arrivals_.waitBack();
    }

    ~BaselineRig() {
        // The relays end one after the other with their inputs.
        if (toA_ >= 0) ::close(toA_);
        if (receiver_.joinable()) receiver_.join();
        if (echo_.joinable()) echo_.join();
        for (int fd : {fromA_, toB_, fromB_})
            if (fd >= 0) ::close(fd);
        for (pid_t pid : pids_) {
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
    }

private:
    // Host a's receive side: credits and the echoed packets.
    void receive() {
        H4Stream in(fromA_);
        while (in.pump([&](const uint8_t* p, size_t n) {
            if (p[0] == 4 && n == 8 && p[1] == 0x13) {
                credits_.fetch_add(unsigned(p[6] | p[7] << 8));
                arrivals_.roomCame();
            } else if (p[0] == 2) {
                arrivals_.addBytes(n - 5);
            }
        })) {
        }
    }

    pid_t pids_[3] = {-1, -1, -1};
    int toA_ = -1, fromA_ = -1, toB_ = -1, fromB_ = -1;
    std::atomic<unsigned> credits_{kControllerBuffers};
    Arrivals arrivals_;
    std::thread echo_, receiver_;
};

BaselineRig* gBaseline = nullptr;

void BM_AclThroughController_Baseline(benchmark::State& state) {
    const Bytes payload(size_t(state.range(0)), 0xA5);
    if (!gBaseline) {
        state.SkipWithError("the baseline's relays did not start");
        return;
    }
    for (auto _ : state) {
        if (!gBaseline->burst(payload, kBurst)) {
            state.SkipWithError("packets did not come back through the relays");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBurst));
    state.SetBytesProcessed(int64_t(state.iterations() * kBurst) * state.range(0));
}
BENCHMARK(BM_AclThroughController_Baseline)->Arg(64)->Arg(1000)->UseRealTime();

} // namespace

// Its own main rather than the shared one: the baseline's relays are forked
// before any thread runs, and the rig must stop before the scratch root of
// the controllers' files goes.
int main(int argc, char** argv) {
    if (!tessel::bench::initialize(&argc, argv)) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    gBaseline = new BaselineRig;
    if (!gBaseline->start()) {
        delete gBaseline;
        gBaseline = nullptr;
    }
    char dir[] = "/tmp/hci_acl_bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("TESSEL_ROOT", dir, 1);
    tessel::bench::runSpecifiedWithPeakMemory();
    benchmark::Shutdown();
    delete gRig;
    gRig = nullptr;
    delete gBaseline;
    gBaseline = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
