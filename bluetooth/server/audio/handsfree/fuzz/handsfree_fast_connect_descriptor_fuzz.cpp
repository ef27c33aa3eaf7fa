// A unit's hands-free fast-connect descriptor as the gateway reads it,
// then the gateway's own descriptor composed from what was read and read
// back (its ids are the unit's only in part).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bluetooth/server/audio/handsfree/handsfree_fast_connect_descriptor.h"

using namespace kelp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const HFPFastConnectRemote read = ParseHFPFastConnectDescriptor(data, size);
    HFPFastConnectLocal local;
    local.features = read.features.value_or(0);
    if (read.indicatorActivation) local.values = *read.indicatorActivation;
    local.signalling = read.signalling;
    local.maxFrameSize = read.rfcomm ? read.rfcomm->maxFrameSize : 0;
    local.voiceTriggerRead = read.vendorExtension;
    std::vector<uint8_t> out;
    ComposeHFPFastConnectDescriptor(out, local);
    const HFPFastConnectRemote again = ParseHFPFastConnectDescriptor(out.data(), out.size());
    if (again.signalling.has_value() != read.signalling.has_value()) __builtin_trap();
    if (again.features != std::optional<uint32_t>(local.features)) __builtin_trap();
    if (!again.rfcomm || again.rfcomm->maxFrameSize != local.maxFrameSize) __builtin_trap();
    return 0;
}
