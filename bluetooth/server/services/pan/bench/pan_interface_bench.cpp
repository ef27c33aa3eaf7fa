// Frames from a remote device through the PAN network interface (a slot of
// the incoming queue, the writer thread, the TAP device) beside the same
// frames written straight to a TAP device of their own, in the same run.
// Needs the privilege to make TAP devices; skipped with the reason without.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/services/pan/pan_network_interface.h"
#include "platform/deviceports/ethernet.h"

namespace {

using kelp::PanNetworkInterface;
using tessel::deviceports::EthernetInterface;

ZB_STATUS localAddress(uint8_t out[6]) {
    static const uint8_t kLocal[6] = {0x00, 0x1B, 0xDC, 0xB0, 0x00, 0x01};
    std::memcpy(out, kLocal, 6);
    return ZB_OK;
}
ZB_STATUS stackReceive(const uint8_t*, uint16_t) { return ZB_OK; }

// An Ethernet frame of an experimental type (the kernel drops it at once)
// with `payload` octets.
std::vector<uint8_t> frame(size_t payload) {
    std::vector<uint8_t> f = {0x02, 0x1B, 0xDC, 0xB0, 0x00, 0x01, 0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x64, 0x88, 0xB5};
    f.resize(14 + payload, 0x5A);
    return f;
}

bool mayMakeInterfaces(benchmark::State& state) {
    std::string why;
    if (tessel::deviceports::ethernetInterfacesAvailable(&why)) return true;
    state.SkipWithError(why.c_str());
    return false;
}

void BM_ThroughTheInterfaceQueues(benchmark::State& state) {
    if (!mayMakeInterfaces(state)) return;
    PanNetworkInterface::setLocalAddressSourceForTesting(localAddress);
    ::setenv("TESSEL_ETHERNET_PREFIX", "bq", 1);
    auto* net = new PanNetworkInterface(kelp::kPanRoleDeviceToDevice, 1, nullptr);
    if (net->start(stackReceive) != 0 || !net->linkUp()) {
        state.SkipWithError("the interface did not start");
        net->release();
        return;
    }
    const std::vector<uint8_t> f = frame(size_t(state.range(0)));
    for (auto _ : state) {
        // Waits while all eight slots are full: the writer's pace.
        benchmark::DoNotOptimize(net->sendToNetwork(f.data(), uint16_t(f.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
    (void)net->stop();
    net->release();
    state.SetLabel("vs BM_StraightToATap; goal <= 3x");
}

void BM_StraightToATap(benchmark::State& state) {
    if (!mayMakeInterfaces(state)) return;
    std::string why;
    std::unique_ptr<EthernetInterface> tap = EthernetInterface::open("bqdirect0", &why);
    if (!tap || !tap->setLinkUp(true)) {
        state.SkipWithError(why.empty() ? "the TAP did not come up" : why.c_str());
        return;
    }
    const std::vector<uint8_t> f = frame(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tap->writeFrame(f.data(), f.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}

BENCHMARK(BM_ThroughTheInterfaceQueues)->Arg(64)->Arg(1500)->UseRealTime();
BENCHMARK(BM_StraightToATap)->Arg(64)->Arg(1500)->UseRealTime();

} // namespace
