// ACL data through the whole host path: ZB_HCIAPI_WriteAclData under the
// stack lock, the virtual controller transport, the simulated controller
// "a", the air, controller "b" (whose host, here, sends every packet
// straight back), and the receive thread into HCI's data callback. Beside
// it, the baseline: the same bytes written to and read back from a plain
// pipe. Both start their own controllers in a scratch root.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "platform/testing/helper_process.h"


namespace {

using Bytes = std::vector<uint8_t>;
namespace paths = tessel::paths;

const uint8_t kAddrA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}; // stack order
const uint8_t kAddrB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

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
            if (type == 4) {
                uint8_t h[2];
                if (!readFull(out_, h, 2)) return false;
                Bytes b(h[1]);
                if (!readFull(out_, b.data(), b.size())) return false;
                if (h[0] == code) {
                    *params = b;
                    return true;
                }
            } else if (!skipData(type)) {
                return false;
            }
        }
    }
    void startEcho() {
        echo_ = std::thread([this] { echoLoop(); });
    }
    void stop() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (echo_.joinable()) echo_.join();
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    uint16_t handle = 0;

private:
    bool skipData(uint8_t type) {
        uint8_t h[4];
        if (type == 2) {
            if (!readFull(out_, h, 4)) return false;
            Bytes b(size_t(h[2] | h[3] << 8));
            return readFull(out_, b.data(), b.size());
        }
        if (type == 3) {
            if (!readFull(out_, h, 3)) return false;
            Bytes b(h[2]);
            return readFull(out_, b.data(), b.size());
        }
        return false;
    }
    void echoLoop() {
        Bytes packet;
        for (;;) {
            uint8_t type;
            if (!readFull(out_, &type, 1)) return;
            if (type == 2) {
                uint8_t h[4];
                if (!readFull(out_, h, 4)) return;
                const size_t length = size_t(h[2] | h[3] << 8);
                packet.assign(5 + length, 0);
                packet[0] = 2;
                packet[1] = uint8_t(handle);
                packet[2] = uint8_t((handle >> 8) | 0x20); // first automatically flushable
                packet[3] = h[2];
                packet[4] = h[3];
                if (!readFull(out_, packet.data() + 5, length)) return;
                if (in_ < 0 || !writeFull(in_, packet.data(), packet.size())) return;
            } else if (type == 4) {
                uint8_t h[2];
                if (!readFull(out_, h, 2)) return;
                Bytes b(h[1]);
                if (!readFull(out_, b.data(), b.size())) return;
            } else if (!skipData(type)) {
                return;
            }
        }
    }
    int in_ = -1;
    int out_ = -1;
    std::thread echo_;
};

// What came back to the stack.
std::mutex gMutex;
std::condition_variable gCond;
uint64_t gBytesBack = 0;

void onPacketSent(ZB_HCI_CONNECTION*) {}
void onAcl(ZB_HCI_CONNECTION*, uint8_t, uint8_t, const uint8_t*, uint16_t length) {
    std::lock_guard<std::mutex> g(gMutex);
    gBytesBack += length;
    gCond.notify_all();
}
void onReady(uint8_t, uint8_t) {}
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
        host.handle = uint16_t(ev[1] | ev[2] << 8);
        host.startEcho();
        for (int i = 0; i < 500 && !link; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ZB_StackLock_Acquire();
            ZB_HCI_CONNECTION* c = ZB_HCI_AclConnectionFromAddr(kAddrB);
            if (c && c->lmHandle != ZB_HCI_NO_HANDLE) link = c;
            ZB_StackLock_Release();
        }
        return link != nullptr;
    }

    // Sends `payload` and waits until as many bytes came back.
    bool roundTrip(const Bytes& payload) {
        uint64_t target;
        {
            std::lock_guard<std::mutex> g(gMutex);
            target = gBytesBack + payload.size();
        }
        ZB_MBUF* chain = nullptr;
        for (int tries = 0; tries < 1000; ++tries) {
            ZB_StackLock_Acquire();
            if (!chain) chain = ZB_MBUF_Wrap(payload.data(), uint16_t(payload.size()), 2);
            const ZB_STATUS s = ZB_HCIAPI_WriteAclData(link, ZB_HCIFLOW_PB_FIRST_FLUSHABLE, chain,
                                                       ZB_HCIFLOW_BC_POINT_TO_POINT);
            ZB_StackLock_Release();
            if (s == ZB_OK) break;
            if (s != ZB_HCI_TRANSMIT_NOT_READY) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::unique_lock<std::mutex> lock(gMutex);
        const bool back =
            gCond.wait_for(lock, std::chrono::seconds(5), [&] { return gBytesBack >= target; });
        lock.unlock();
        ZB_StackLock_Acquire();
        void* data = nullptr;
        uint16_t len = 0;
        if (chain) ZB_MBUF_Unwrap(chain, &data, &len);
        ZB_StackLock_Release();
        return back;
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

void BM_AclRoundTripThroughController(benchmark::State& state) {
    state.SetLabel("vs BM_PipeCopyBaseline");
    const Bytes payload(size_t(state.range(0)), 0xA5);
    Rig* r = rig();
    if (!r) {
        state.SkipWithError("the stack could not connect to the simulated controllers");
        return;
    }
    for (auto _ : state) {
        if (!r->roundTrip(payload)) {
            state.SkipWithError("an ACL packet did not come back");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AclRoundTripThroughController)->Arg(64)->Arg(1000)->UseRealTime();

// Baseline: the same bytes through a pipe and back, in one thread.
void BM_PipeCopyBaseline(benchmark::State& state) {
    const Bytes payload(size_t(state.range(0)), 0xA5);
    Bytes back(payload.size());
    int fds[2];
    if (::pipe(fds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    for (auto _ : state) {
        writeFull(fds[1], payload.data(), payload.size());
        readFull(fds[0], back.data(), back.size());
        benchmark::DoNotOptimize(back.data());
    }
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PipeCopyBaseline)->Arg(64)->Arg(1000)->UseRealTime();

} // namespace

// Its own main rather than the shared one: the rig must stop before the
// scratch root of the controllers' files goes.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    char dir[] = "/tmp/hci_acl_bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("TESSEL_ROOT", dir, 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gRig;
    gRig = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
