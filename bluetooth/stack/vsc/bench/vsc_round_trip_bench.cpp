// One vendor command round trip: BT_VSC_ReadRawRssi on a live ACL link,
// built by the vendor layer in its command buffer, sent through HCI and the
// virtual controller files to the simulated controller "a" running as a
// chipset of the family (the argument), and its Command Complete decoded by
// the family's completion parser into the callback on the stack thread.
//
// The baseline is the standard command that reads the same thing on the
// same link: Read RSSI (HCI 0x1405) through ZB_HCI_ReadRSSI, over the same
// stack, files and controller, in the same run. Both wait for their
// callback before the next command; the difference is the vendor layer's
// work (entry point, link lookup, builder, completion parser).
//
// Controller "b" is the peer on the air; its host here is a few raw H4
// commands on its virtual files, enough to accept the page.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/vsc/tests/system/peer_host.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/base/paths.h"
#include "platform/testing/bench_run.h"
#include "platform/testing/helper_process.h"

namespace {

namespace paths = tessel::paths;
using namespace std::chrono_literals;

const uint8_t kAddrA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}; // stack order
const uint8_t kAddrB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

// ---- the answers, on the stack thread ----------------------------------------------------------

struct Answers {
    std::mutex mutex;
    std::condition_variable cond;
    uint64_t count = 0;
    ZB_STATUS status = ZB_OK;

    void arrived(ZB_STATUS s) {
        std::lock_guard<std::mutex> g(mutex);
        status = s;
        ++count;
        cond.notify_one();
    }
};
Answers gAnswers;

void onRawRssi(ZB_STATUS status, uint16_t, uint8_t) { gAnswers.arrived(status); }
void onRssi(ZB_STATUS status, ZB_HCI_CONNECTION*, int32_t) { gAnswers.arrived(status); }

ZB_STATUS configDone(ZB_StaticSettingsCompletion completion, void*) {
    completion(ZB_OK);
    return ZB_OK;
}

// The stack on controller a (the chipset), connected to controller b.
struct Rig {
    uint32_t chipset = 0;
    std::unique_ptr<tessel::testing::HelperProcess> a, b;
    vsc_test::PeerHost host;
    ZB_HCI_CONNECTION* link = nullptr;
    bool up = false;

    static std::unique_ptr<tessel::testing::HelperProcess> controller(std::vector<std::string> args) {
        auto p = std::make_unique<tessel::testing::HelperProcess>("btcontroller", std::move(args));
        if (p->pid() <= 0 || !p->waitForLine("btcontroller ready")) return nullptr;
        return p;
    }

    bool start(uint32_t id) {
        chipset = id;
        a = controller({"--id", "a", "--address", "00:11:22:33:44:55", "--chipset", std::to_string(id)});
        b = controller({"--id", "b", "--address", "00:11:22:33:44:66"});
        if (!a || !b || !host.open("b")) return false;
        if (!vsc_test::makeConnectable(host)) return false;

        const std::string transport = "VIRT:VIRT:" + paths::resolve("dev/a").string();
        ::setenv("BT_HCI_TRANSPORT", transport.c_str(), 1);
        ZB_Stack_SetStaticSettingsHook(configDone, nullptr);
        ZB_Stack_SetControllerBringUp(true);
        if (ZB_StackWrapper_Init(1, nullptr) != ZB_OK) return false;
        up = true;
        ZB_StackLock_Acquire();
        const ZB_STATUS s = ZB_VSC_Init(id, nullptr);
        ZB_StackLock_Release();
        if (s != ZB_OK) return false;
        link = vsc_test::connectPeer(host, kAddrA, kAddrB);
        if (!link) return false;
        // What follows a new link (remote features, names) settles before
        // either side is timed: a few of both round trips first.
        for (int i = 0; i < 100; ++i)
            if (!roundTrip([] { return BT_VSC_ReadRawRssi(kAddrB, onRawRssi); }) ||
                !roundTrip([this] { return ZB_HCI_ReadRSSI(onRssi, link); }))
                return false;
        return true;
    }

    // Sends under the stack lock; true once the callback saw success.
    template <class Send>
    bool roundTrip(Send send) {
        std::unique_lock<std::mutex> lock(gAnswers.mutex);
        const uint64_t before = gAnswers.count;
        lock.unlock();
        ZB_StackLock_Acquire();
        const ZB_STATUS s = send();
        ZB_StackLock_Release();
        if (s != ZB_OK) return false;
        lock.lock();
        return gAnswers.cond.wait_for(lock, 5s, [&] { return gAnswers.count != before; }) && gAnswers.status == ZB_OK;
    }

    ~Rig() {
        if (up) ZB_StackWrapper_Terminate();
        ZB_Stack_SetControllerBringUp(false);
        ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
        ::unsetenv("BT_HCI_TRANSPORT");
    }
};

// One rig at a time (the stack is process-wide); a run for another
// chipset replaces it.
std::unique_ptr<Rig> gRig;
Rig* rig(uint32_t chipset) {
    if (gRig && gRig->chipset == chipset) return gRig.get();
    gRig.reset();
    auto r = std::make_unique<Rig>();
    if (!r->start(chipset)) return nullptr;
    gRig = std::move(r);
    return gRig.get();
}

template <class Send>
void run(benchmark::State& state, Send send) {
    Rig* r = rig(uint32_t(state.range(0)));
    if (!r) {
        state.SkipWithError("the stack could not connect through the simulated controllers");
        return;
    }
    for (auto _ : state) {
        if (!r->roundTrip([&] { return send(r); })) {
            state.SkipWithError("the command did not complete");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_VendorRawRssiRoundTrip(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    run(state, [](Rig*) { return BT_VSC_ReadRawRssi(kAddrB, onRawRssi); });
}
void BM_VendorRawRssiRoundTrip_Baseline(benchmark::State& state) {
    run(state, [](Rig* r) { return ZB_HCI_ReadRSSI(onRssi, r->link); });
}

// Each family's pair runs together, on one rig.
BENCHMARK(BM_VendorRawRssiRoundTrip)->Arg(7)->UseRealTime();
BENCHMARK(BM_VendorRawRssiRoundTrip_Baseline)->Arg(7)->UseRealTime();
BENCHMARK(BM_VendorRawRssiRoundTrip)->Arg(2000)->UseRealTime();
BENCHMARK(BM_VendorRawRssiRoundTrip_Baseline)->Arg(2000)->UseRealTime();

} // namespace

// Its own main rather than the shared one: the rig must stop before the
// scratch root of the controllers' files goes.
int main(int argc, char** argv) {
    if (!tessel::bench::initialize(&argc, argv)) return 1;
    char dir[] = "/tmp/vsc_round_trip_bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("TESSEL_ROOT", dir, 1);
    paths::setRootForTesting(dir);
    tessel::bench::runSpecifiedWithPeakMemory();
    benchmark::Shutdown();
    gRig.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
