// The hosted network's channel: before internet sharing goes on the air the
// three 2.4 GHz channels allowed for it are scanned, and the one with the
// fewest networks (not refused by the coexistence manager) is chosen. The
// start state (`thqStartPending`) says which step runs next: 0 the scan, 1
// the session on the chosen channel.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_link_state.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// The channels a hosted network may use, in preference order for ties.
constexpr std::array<uint32_t, 3> kTHQChannelTable = {1, 6, 11};
constexpr int32_t kTHQResultPoweredOffAtScan = 6, kTHQResultAbortedAtScan = 7;
constexpr int32_t kTHQCountExcluded = 65535;

// The scan's context: a block of three pointers, the manager first, freed by
// whoever ends the command (the completion, or the device when it withdraws
// the command). The manager keeps it in `thqScanContext` while it is out, so
// a manager going away can clear its slot.
struct THQScanContext {
    WiFiDeviceManager* deviceManager;
    void* unused[2];
};

std::optional<int64_t> channelOf(const prim::Value* result) {
    if (auto* network = WiFiNetworkFromValue(result)) {
        auto number = prim::cast<prim::Number>(Ref<prim::Value>::retain(WiFiNetworkGetProperty(network, "CHANNEL")));
        if (number) return number->int64Value();
        return std::nullopt;
    }
    if (auto* dict = dynamic_cast<const prim::Dictionary*>(result)) return dict->getInt("CHANNEL");
    return std::nullopt;
}

} // namespace

prim::Array* __WiFiDeviceManagerCreateTHQScanChanList(WiFiDeviceManager* dm) {
    const char* fn = "CreateTHQScanChanList";
    if (!dm->thqDefaultChannels || dm->thqDefaultChannels->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ Scan: thq allowed channels list is empty\n");
        return nullptr;
    }
    auto supported = prim::Array::make();
    if (WiFiDeviceCopySupportedChannels(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), supported.get()) !=
        0) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ Scan: Failed to get supported channel list\n");
        return nullptr;
    }
    auto out = prim::Array::make();
    for (const auto& item : *supported) {
        auto* entry = dynamic_cast<prim::Dictionary*>(item.get());
        auto channel = entry ? prim::cast<prim::Number>(entry->get("SUP_CHANNEL")) : nullptr;
        auto flags = entry ? entry->get("SUP_CHANNEL_FLAGS") : nullptr;
        if (!channel || !flags) continue;
        const bool allowed = std::any_of(dm->thqDefaultChannels->begin(), dm->thqDefaultChannels->end(),
                                         [&](const auto& value) {
                                             auto n = prim::cast<prim::Number>(value);
                                             return n && n->int64Value() == channel->int64Value();
                                         });
        if (!allowed) continue;
        if (WiFiDeviceManagerIsChannelCoexBlacklisted(dm, uint32_t(channel->int64Value()))) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: channel %d is blacklisted by coex manager\n", fn,
                             int(channel->int64Value()));
            continue;
        }
        out->append(WiFiAutoJoinChannelEntry(channel.get(), flags.get()));
    }
    if (out->empty()) return nullptr; // all channels
    return out.detach();
}

uint8_t __WiFiDeviceManagerFindLeastBusyChannelForTHQ(WiFiDeviceManager* dm, const prim::Array* results) {
    const char* fn = "FindLeastBusyChannelForTHQ";
    auto* allowed = dm->thqDefaultChannels.get();
    if (dm->device && results && allowed && !allowed->empty()) {
        std::vector<int64_t> bounds;
        for (size_t i = 0; i < allowed->size() && bounds.size() < 3; ++i) {
            auto n = prim::cast<prim::Number>(allowed->at(i));
            bounds.push_back(n ? n->int64Value() : 0);
        }
        std::array<int32_t, 3> counts{};
        for (const auto& result : *results) {
            auto channel = channelOf(result.get());
            if (!channel) continue;
            // A channel counts for the allowed one at or above it: 2 to 6 for 6.
            const auto index = size_t(std::lower_bound(bounds.begin(), bounds.end(), *channel) - bounds.begin());
            if (index < counts.size() && index < bounds.size()) ++counts[index];
        }
        size_t best = 0;
        for (size_t i = 0; i < kTHQChannelTable.size(); ++i) {
            if (WiFiDeviceManagerIsChannelCoexBlacklisted(dm, kTHQChannelTable[i])) counts[i] = kTHQCountExcluded;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: interfernce on channel %d = %d\n", fn, int(kTHQChannelTable[i]),
                             int(counts[i]));
            if (counts[i] < counts[best]) best = i;
        }
        return uint8_t(kTHQChannelTable[best]);
    }
    uint32_t channel = kTHQChannelTable[0];
    for (uint32_t candidate : kTHQChannelTable) {
        if (!WiFiDeviceManagerIsChannelCoexBlacklisted(dm, candidate)) {
            channel = candidate;
            break;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Error: %s: Using default hostAp channel %d\n", fn, int(channel));
    return uint8_t(channel);
}

void __WiFiDeviceManagerTHQScanCallback(WiFiDevice* device, prim::String*, prim::Array* results, int32_t error,
                                        void* context) {
    auto* scan = static_cast<THQScanContext*>(context);
    WiFiDeviceManager* dm = scan ? scan->deviceManager : nullptr;
    std::free(scan);
    if (!dm) return; // the manager went away while the scan ran
    if (dm->thqScanContext == scan) dm->thqScanContext = nullptr;
    const uint64_t current = WiFiDeviceGetCurrentCommandId(device);
    const bool sharing = __WiFiDeviceManagerGetTHQServiceState(dm);
    WiFiLoggingPrint(kWiFiLogNotice, "THQ scan completed (%d) with current state: %d\n", error,
                     int(dm->thqStartPending));
    if (current != dm->thqScanCommandId) {
        WiFiLoggingPrint(kWiFiLogNotice, "Ignorning old THQ Scan request.  CurrentCommand=%lld PendingCommand=%lld\n",
                         (long long)current, (long long)dm->thqScanCommandId);
        return;
    }
    if (!sharing || !dm->thqDiscoveryEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Aborting THQ Start\n", "WiFiDeviceManagerTHQScanCallback");
        dm->thqStartPending = 0;
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQResultAbortedAtScan, 0, 0);
        return;
    }
    dm->thqChannel = __WiFiDeviceManagerFindLeastBusyChannelForTHQ(dm, results);
    WiFiLoggingPrint(kWiFiLogNotice, "Least Congested channel is %d\n", int(dm->thqChannel));
    if (dm->thqStartPending == 1) __WiFiDeviceManagerStartTHQScan(dm);
}

void __WiFiDeviceManagerStartTHQScan(WiFiDeviceManager* dm) {
    if (!dm) return;
    if (dm->thqStartPending == 1) {
        __WiFiDeviceManagerStartTHQSession(dm);
        return;
    }
    if (WiFiDeviceManagerGetPower(dm) != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi is Powered OFF, Unable to start THQ Scan\n");
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQResultPoweredOffAtScan, 0, 0);
        dm->thqStartPending = 0;
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Attempting THQ Scan\n");
    auto channels = Ref<prim::Array>::adopt(__WiFiDeviceManagerCreateTHQScanChanList(dm));
    auto request = Ref<prim::Dictionary>::adopt(WiFiDeviceManagerCreateAutoJoinScanRequest(
        nullptr, channels.get(), static_cast<int32_t>(dm->signalStrengthThreshold), 0));
    if (!request) {
        dm->thqStartPending = 0;
        return;
    }
    auto* context = static_cast<THQScanContext*>(std::calloc(1, sizeof(THQScanContext)));
    if (context) context->deviceManager = dm;
    if (!context) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null scanData\n", "__WiFiDeviceManagerStartTHQScan");
        dm->thqStartPending = 0;
        return;
    }
    uint64_t id = 0;
    const int32_t error = WiFiDeviceScanAsyncWithId(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm),
                                                    request.get(), __WiFiDeviceManagerTHQScanCallback, context, &id);
    if (error != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error initiating THQ scan request: %d\n", error);
        std::free(context);
        dm->thqStartPending = 0;
        return;
    }
    dm->thqScanContext = context;
    dm->thqScanCommandId = id;
    dm->thqStartPending = 1;
}

void __WiFiDeviceManagerWithdrawTHQScan(WiFiDeviceManager* dm) {
    auto* context = static_cast<THQScanContext*>(dm->thqScanContext);
    if (!context) return;
    dm->thqScanContext = nullptr;
    if (!dm->device) {
        context->deviceManager = nullptr;
        return;
    }
    if (WiFiDeviceCancelQueuedCommand(dm->device.get(), dm->thqScanCommandId)) return; // withdrawn: the device freed it
    auto& running = dm->device->link.scanCompletion;
    if (running.context == context) {
        // Running: nobody is left to hear the answer.
        running.clear();
        std::free(context);
        return;
    }
    context->deviceManager = nullptr; // about to run: its completion frees it
}
