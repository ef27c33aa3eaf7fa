// Every scan of the auto-join machine: the single-stage band choice, the
// second and third multi-stage stages, the common start with its metrics
// line, and the completion with its stale-command check.
#include <cmath>
#include <cstdlib>
#include <string>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/context/wifi_motion_services.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_location.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

std::string text(const prim::Value* value) { return value ? value->description() : std::string("(null)"); }

// The flag constants are masks tested against a channel's SUP_CHANNEL_FLAGS. The limit of four
// counts channels per MRU scan, not per network.
constexpr int32_t kBandAll = 0, kBand24 = 1, kBand5 = 2;
constexpr int64_t kChannelFlags24 = 8, kChannelFlags5 = 16;
constexpr size_t kMRUChannelLimit = 4;

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

const char* label(int32_t state) { return WiFiDeviceManagerGetAutoJoinStateName(state); }

prim::Value* ssidOrNull(WiFiNetwork* network) { return network ? WiFiNetworkGetSSID(network) : nullptr; }

// Builds the list for the log, such as "(1, 6, 11)". Entries without a numeric CHANNEL are left
// out, and an empty list gives "()".
std::string channelNumbers(const prim::Array* channels) {
    std::string text;
    for (const auto& item : *channels) {
        auto entry = prim::cast<prim::Dictionary>(item);
        auto number = entry ? prim::cast<prim::Number>(entry->get("CHANNEL")) : nullptr;
        if (!number) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(number->int64Value());
    }
    return "(" + text + ")";
}

// Null for a mode outside 0 to 3 lets the caller drop the word from the line instead of reading
// past the table.
const char* retryModeWord(int32_t mode) {
    static const char* const words[] = {"Active", "Inactive", "Dim", "Lpas"};
    return mode >= 0 && mode < 4 ? words[mode] : nullptr;
}

// The per-scan metrics: the "AJScan:" line and the counts, then the kind,
// reset type and trigger left at their after-scan values.
void collectAutoJoinMetrics(WiFiDeviceManager* dm) {
    auto& m = dm->aj.metrics;
    auto location = Ref<WiFiLocation>::adopt(__WiFiDeviceManagerCopyLeechedLocation(dm));
    // A location without a timestamp has no age to compute. Collection ends here, ahead of the
    // counts and of the reset at the bottom, so scanKind and lastRetryResetType keep their values;
    // the scan itself still goes ahead.
    if (location && !location->timestamp()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location timestamp is nil\n", "__WiFiDeviceManagerCollectAutoJoinMetrics");
        return;
    }
    if (location) {
        m.age = now() - location->timestamp()->secondsSinceReferenceDate();
        m.accuracy = location->horizontalAccuracy();
        m.latitude = location->latitude();
        m.longitude = location->longitude();
        // A latitude of exactly 0 counts as having no location, the same as the branch below that
        // zeroes all four values.
        if (m.latitude != 0) {
            ++m.scansWithLocation;
            ++dm->metrics.scansWithLocation;
        } else {
            ++m.scansWithoutLocation;
            ++dm->metrics.scansWithoutLocation;
        }
    } else {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Location is Nil\n");
        m.age = m.accuracy = m.latitude = m.longitude = 0;
        ++m.scansWithoutLocation;
        ++dm->metrics.scansWithoutLocation;
    }
    std::string line = dm->optimizedAutoJoin && dm->hasCapability66 ? "Scan-{" : "_Scan-{";
    line += WiFiAutoJoinScanKindWord(m.scanKind);
    if (auto* word = retryModeWord(dm->retrySchedule)) line += std::string(" ") + word;
    // After a collection the reset type is 3, which falls to the default. A scan with no newer
    // reset therefore prints the last retry interval, cut to whole seconds, in place of a reset
    // word.
    switch (dm->lastRetryResetType) {
    case 0: line += " None"; break;
    case 1: line += " ModReset"; break;
    case 2: line += " FullReset"; break;
    default: line += " " + std::to_string(int(dm->lastRetryInterval)) + "secs"; break;
    }
    if (dm->autoJoinTrigger <= 14) line += std::string(" ") + WiFiAutoJoinTriggerWord(dm->autoJoinTrigger);
    char tail[256];
    std::snprintf(tail, sizeof tail, "}  Expecting-[%dNW, %dHid, %dHS20, %dHS] @ {%s, %.3f, %.3f, %.1fm, %.1fsecs}]",
                  m.expected[0], m.expected[1], m.expected[2], m.expected[3],
                  WiFiMotionStateToString(int32_t(dm->motionState)), m.latitude, m.longitude, m.accuracy, m.age);
    line += tail;
    WiFiLoggingPrint(kWiFiLogNotice, "AJScan: %s\n", line);
    // The kind indexes the count arrays, so the range check must come first. The idle value 13 is
    // skipped here, although the line above has already printed it as "UnknownScan".
    if (m.scanKind >= 0 && m.scanKind <= 12) {
        m.lastScanKind = m.scanKind;
        ++m.kindCount16[m.scanKind];
        ++m.kindCount32[m.scanKind];
        // The session's metrics: its scan kinds and the last of them.
        ++dm->metrics.resetTypeCounts[m.scanKind];
        dm->metrics.scanType = uint32_t(m.scanKind);
        dm->metrics.lastScanType = uint16_t(m.scanKind);
    }
    // Same guard for the reset types: 0 to 2 are counted, and the idle value 3 is not.
    if (dm->lastRetryResetType >= 0 && dm->lastRetryResetType <= 2) {
        ++m.resetAttempts[dm->lastRetryResetType];
        ++dm->metrics.resetReasonCounts[dm->lastRetryResetType];
    }
    if (dm->autoJoinTrigger <= 14) ++m.triggerAttempts[dm->autoJoinTrigger];
    // Both idle values lie just outside the counted ranges. A later scan that sets no kind or
    // reset type of its own is then logged but not added to the previous scan's counts.
    m.scanKind = 13;
    dm->lastRetryResetType = 3;
}

// Supported channels of the interface (entries with "SUP_CHANNEL" and
// "SUP_CHANNEL_FLAGS"); the device's error, 0 when read.
int32_t supportedChannels(WiFiDeviceManager* dm, prim::Array* out) {
    return WiFiDeviceCopySupportedChannels(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), out);
}

// True when the candidates, the deferred networks and the HS20 candidates are each null or empty.
// The 5 GHz step uses it both to choose the scan kind and to mark the scan as "Fake" in the log,
// so the two stay in agreement.
bool nothingFoundYet(const WiFiDeviceManager* dm) {
    const auto& aj = dm->aj;
    return (!aj.scan.candidates.networks || aj.scan.candidates.networks->empty()) &&
           (!aj.deferredNetworks || aj.deferredNetworks->empty()) &&
           (!aj.hs20Candidates || aj.hs20Candidates->empty());
}

void logStage(WiFiDeviceManager* dm, const char* fn) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: last state: %s, current state: %s, topNetwork %@\n", fn,
                     label(dm->aj.multiStageLastState), label(dm->autoJoinState), ssidOrNull(dm->aj.topNetwork.get()));
}

} // namespace

// Converts to the key names used for scan lists. The device's supported channels use SUP_CHANNEL
// and SUP_CHANNEL_FLAGS, while the duplicate check and the log read CHANNEL, so entries must pass
// through here before they join a scan list.
Ref<prim::Dictionary> WiFiAutoJoinChannelEntry(prim::Value* channel, prim::Value* flags) {
    auto entry = prim::Dictionary::make();
    entry->set("CHANNEL", Ref<prim::Value>::retain(channel));
    entry->set("CHANNEL_FLAGS", Ref<prim::Value>::retain(flags));
    return entry;
}

// Appends to out the supported channels whose flags contain the band's mask. For kBand5 the mask
// is 16: flags of 18 pass because 18 & 16 is 16, while flags of 8 do not. Any other band value
// gives a mask of 0 and selects nothing, which is why callers skip this function for kBandAll.
void WiFiAutoJoinSelectBandChannels(const prim::Array* supported, int32_t band, prim::Array* out) {
    const int64_t wanted = band == kBand24 ? kChannelFlags24 : band == kBand5 ? kChannelFlags5 : 0;
    for (size_t i = 0; supported && i < supported->size(); ++i) {
        auto entry = prim::cast<prim::Dictionary>(supported->at(i));
        if (!entry) continue;
        auto* channel = entry->get("SUP_CHANNEL").get();
        auto flags = prim::cast<prim::Number>(entry->get("SUP_CHANNEL_FLAGS"));
        if (channel && flags && (uint32_t(flags->int64Value()) & wanted))
            out->append(WiFiAutoJoinChannelEntry(channel, flags.get()));
    }
}

// Appends each supported channel not yet in scanned to out, and to scanned as well. With supported
// 1, 6, 11 and scanned 6, out gains 1 and 11 and scanned becomes 6, 1, 11. Both lists share the
// same entry objects. A null supported list adds nothing, but scanned and out must exist.
void WiFiAutoJoinAppendUnscannedChannels(const prim::Array* supported, prim::Array* scanned, prim::Array* out) {
    const char* fn = "__WiFiDeviceManagerScanRemainingChannels";
    for (size_t i = 0; supported && i < supported->size(); ++i) {
        auto entry = prim::cast<prim::Dictionary>(supported->at(i));
        auto* channel = entry ? entry->get("SUP_CHANNEL").get() : nullptr;
        auto* flags = entry ? entry->get("SUP_CHANNEL_FLAGS").get() : nullptr;
        if (!channel) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Null channel number\n", fn);
            continue;
        }
        if (!flags) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Null channel flag\n", fn);
            continue;
        }
        if (WiFiChannelListContainsChannel(scanned, channel)) continue;
        auto dictionary = WiFiAutoJoinChannelEntry(channel, flags);
        out->append(dictionary);
        // Marking the channel at once also stops a channel listed twice in supported from being
        // added twice.
        scanned->append(dictionary);
    }
}

// The table position is the scanKind value set by the scan functions, so the order of words must
// match those numbers and the upper bound of the counts in collectAutoJoinMetrics.
const char* WiFiAutoJoinScanKindWord(int32_t kind) {
    static const char* const words[] = {"PrevChannel", "MRUChannel", "RemChannel", "2GhzScan", "5GhzScan",
                                        "GeoBasedAllScan", "PeriodicAllScan", "LegacyAllScan", "InvalidLocnAllScan",
                                        "GeoTagLearnScan", "HiddenScan", "LocnPrevChan", "LocnMRUChan"};
    return kind >= 0 && kind <= 12 ? words[kind] : "UnknownScan";
}

// Position is the trigger number. The value 15, which __WiFiDeviceManagerScan stores after
// collecting, gives an empty string.
const char* WiFiAutoJoinTriggerWord(uint32_t trigger) {
    static const char* const words[] = {"DevEnable", "ATJ",        "BT",           "PS",       "Link",
                                        "NWDisc",    "DirectDis",  "ClientCB",     "AdhocStop", "Voltra",
                                        "Pairlaneup", "PairlaneDown", "DefTimer",  "THQEvent", "SetNW"};
    return trigger <= 14 ? words[trigger] : "";
}

// Compares channel numbers alone; the flags play no part. A null list or a channel that is not a
// number counts as not contained. The const_cast only serves the Ref type, and the value is just
// read.
bool WiFiChannelListContainsChannel(const prim::Array* channels, const prim::Value* channel) {
    auto wanted = prim::cast<prim::Number>(Ref<prim::Value>::retain(const_cast<prim::Value*>(channel)));
    if (!channels || !wanted) return false;
    for (const auto& item : *channels) {
        auto entry = prim::cast<prim::Dictionary>(item);
        auto number = entry ? prim::cast<prim::Number>(entry->get("CHANNEL")) : nullptr;
        if (number && number->int64Value() == wanted->int64Value()) return true;
    }
    return false;
}

// Common start of the scans here. Returns 0 once the device has accepted the request, -3900 when
// the request or the context block cannot be created, or else the device's error. An empty channel
// list is handed on as null, like no list at all, and the band scan relies on that to reach all
// channels.
int32_t __WiFiDeviceManagerScan(WiFiDeviceManager* dm, const prim::Value* targets, const prim::Array* channels,
                                int32_t dwellMs) {
    auto request = Ref<prim::Dictionary>::adopt(WiFiDeviceManagerCreateAutoJoinScanRequest(
        targets, channels && !channels->empty() ? channels : nullptr, 0, dwellMs));
    if (!request) return -3900;
    // The metrics read autoJoinTrigger, so they must be collected before it is set to 15. Because
    // this happens ahead of the device call, a scan that then fails to start is counted too.
    collectAutoJoinMetrics(dm);
    dm->autoJoinTrigger = 15;
    uint64_t id = 0;
    // The completion finds its manager in a block of three pointers (the
    // manager and two nulls) that the scan owns: the completion frees it,
    // and so does the device when it withdraws the queued scan.
    auto* context = static_cast<void**>(std::calloc(3, sizeof(void*)));
    if (!context) return -3900;
    context[0] = dm;
    const int32_t error = WiFiDeviceScanAsyncWithId(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm),
                                                    request.get(), __WiFiDeviceManagerAutoJoinScanCallback, context, &id);
    // After a failed start the block still belongs to this function, so it is freed here, and the
    // ids of the previous command stay as they were.
    if (error) {
        std::free(context);
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error initiating scan request: %d\n", error);
        return error;
    }
    // pendingCommandId is what the completion compares to recognise its own scan.
    // autoJoinCommandId marks a scan that can still be withdrawn, and the completion resets it to
    // 0.
    dm->aj.pendingCommandId = id;
    dm->autoJoinCommandId = id; // an abort withdraws it
    return 0;
}

// Chooses band and scan kind for the single-stage path and returns the state to enter next. It
// reads autoJoinState to tell a fresh start from the step after a 2.4 GHz scan, but does not set
// it.
int32_t __WiFiDeviceManagerScanNextBand(WiFiDeviceManager* dm) {
    auto& aj = dm->aj;
    // Coming from the 2.4 GHz scan, the candidates are kept, because nothingFoundYet examines them
    // for the 5 GHz step. From other states the sweep starts without old ones.
    if (dm->autoJoinState != kWiFiAutoJoinScanning2Ghz) aj.scan.candidates.networks = nullptr;
    // A new band scan starts the hidden networks' directed scans afresh.
    aj.scan.directedHiddenNetworks = nullptr;
    aj.scan.hiddenIndex = 0;
    const int32_t dwell = dm->suitableDirectedNetworks && !dm->suitableDirectedNetworks->empty() ? 110 : 0;
    bool considered = false;
    const bool geotagged = __WiFiDeviceManagerIsGeotagged5GhzNetworkPresent(dm, &considered);
    // A periodic full scan needs more than 30 seconds since the last one. With lastFullScanTime at
    // 1000, a time of 1030 is too early and 1031 qualifies, provided the interaction mode is not 3
    // and the periodic scan is not disabled.
    const bool periodic =
        dm->userInteractionMode != 3 && now() - dm->lastFullScanTime > 30 && !dm->periodic5GhzScanDisabled;
    int32_t band = kBandAll;
    // The order of the cases matters. The legacy and learning cases come first and keep all bands,
    // even when the state is the one after a 2.4 GHz scan.
    if (!dm->optimizedAutoJoin || !dm->hasCapability66) {
        aj.metrics.scanKind = 7;
    } else if (dm->learningPhase) {
        aj.metrics.scanKind = 9;
    } else if (dm->autoJoinState == kWiFiAutoJoinScanning2Ghz) {
        // When the 5 GHz scan is the "Fake" one, the kind is left untouched, normally at 13, so
        // the scan is printed as "UnknownScan" and stays out of the per-kind counts. The band
        // counters below still rise.
        if (!(dm->enable5GhzAutoJoinScan && nothingFoundYet(dm))) aj.metrics.scanKind = 4;
        ++aj.metrics.band5Scans;
        ++dm->metrics.scans5GHz;
        band = kBand5;
    } else if (!periodic && !geotagged && !dm->forceFullScan) {
        // 2.4 GHz alone is scanned when neither the timer, a geotagged network nor forceFullScan
        // asks for more. The cases after this one leave the band at all channels and differ just
        // in the kind they report.
        aj.metrics.scanKind = 3;
        ++aj.metrics.band24Scans;
        ++dm->metrics.scans24GHz;
        band = kBand24;
    } else if (!considered) {
        aj.metrics.scanKind = 8;
    } else if (geotagged) {
        aj.metrics.scanKind = 5;
    } else if (periodic) {
        aj.metrics.scanKind = 6;
    }
    // A scan covering 5 GHz uses up the forced request. It is cleared before the start, so a
    // failed start uses it up as well.
    if (band != kBand24) dm->forceFullScan = false;
    return __WiFiDeviceManagerScanSupportedChannels(dm, band, dwell);
}

// Starts a scan without target networks and returns the state that matches the band, or whatever
// WiFiDeviceManagerDetermineNextAction chooses if the start fails.
int32_t __WiFiDeviceManagerScanSupportedChannels(WiFiDeviceManager* dm, int32_t band, int32_t dwellMs) {
    auto channels = prim::Array::make();
    if (band != kBandAll) {
        auto supported = prim::Array::make();
        // On an error the channel list stays empty, which __WiFiDeviceManagerScan turns into a
        // scan of all channels. The returned state still follows the requested band: kBand24 leads
        // to kWiFiAutoJoinScanning2Ghz even then.
        if (const int32_t error = supportedChannels(dm, supported.get())) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "AJScan: Device return error %d for supported channels. Scanning ALL channels\n\n", error);
        } else {
            WiFiAutoJoinSelectBandChannels(supported.get(), band, channels.get());
        }
    }
    // This changes only the wording of the log; the scan is sent either way.
    const bool fake =
        dm->enable5GhzAutoJoinScan && dm->autoJoinState == kWiFiAutoJoinScanning2Ghz && nothingFoundYet(dm);
    WiFiLoggingPrint(kWiFiLogNotice, "AJScan: Starting Broadcast scan with %s channels %s\n",
                     band == kBand24 ? "2.4Ghz" : band == kBand5 ? "5Ghz" : "ALL", fake ? "- Fake " : " ");
    if (const int32_t error = __WiFiDeviceManagerScan(dm, nullptr, channels.get(), dwellMs))
        return WiFiDeviceManagerDetermineNextAction(dm, error);
    return band == kBand24 ? kWiFiAutoJoinScanning2Ghz
                           : band == kBand5 ? kWiFiAutoJoinScanning5Ghz : kWiFiAutoJoinScanningBroadcast;
}

// Tries up to four channels on which known networks were seen before. Without candidate networks,
// without a new channel or when the scan cannot start, it hands over to
// __WiFiDeviceManagerScanRemainingChannels and returns that function's state.
int32_t __WiFiDeviceManagerScanMRUNetworkChannels(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    auto& aj = dm->aj;
    aj.scan.candidates.networks = nullptr;
    logStage(dm, fn);
    auto* filtered = dm->autoJoinCandidates.get();
    if (!filtered || filtered->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, filtered ? "%s: No known filtered networks\n" : "%s: NULL known filtered networks\n",
                         fn);
        return __WiFiDeviceManagerScanRemainingChannels(dm);
    }
    const bool locationBased = aj.multiStageLastState == kWiFiAutoJoinScanningLocationPreviousChannels;
    int32_t target = kWiFiAutoJoinScanningMRUChannels;
    aj.metrics.scanKind = 1;
    auto channels = prim::Array::make();
    std::string description;
    auto addChannelsOf = [&](WiFiNetwork* network) {
        auto* bssList = WiFiNetworkGetKnownBssList(network);
        bool first = true;
        // The limit is tested on the shared list, so it holds across networks: if the first
        // network adds three channels, the next can add one.
        for (size_t i = 0; bssList && i < bssList->size() && channels->size() < kMRUChannelLimit; ++i) {
            auto record = prim::cast<prim::Dictionary>(bssList->at(i));
            auto* channel = record ? record->get("CHANNEL").get() : nullptr;
            auto* flags = record ? record->get("CHANNEL_FLAGS").get() : nullptr;
            // scannedChannels holds the channels of earlier stages and of networks already handled
            // here, so this one test covers both. Records lacking a channel or flags are skipped.
            if (!channel || !flags || WiFiChannelListContainsChannel(aj.scannedChannels.get(), channel)) continue;
            auto entry = WiFiAutoJoinChannelEntry(channel, flags);
            channels->append(entry);
            aj.scannedChannels->append(entry);
            if (first) description += " \"" + text(ssidOrNull(network)) + "\" on channels: ";
            first = false;
            description += text(channel) + " ";
        }
    };
    if (locationBased) {
        aj.metrics.scanKind = 12;
        target = kWiFiAutoJoinScanningLocationMRUChannels;
        // The location path considers the top network alone. Without one, the list stays empty and
        // the remaining channels come next.
        if (aj.topNetwork) {
            addChannelsOf(aj.topNetwork.get());
            WiFiLoggingPrint(kWiFiLogNotice, "Top Networks MRU channels: %s\n", description);
        }
    } else {
        // Candidates are taken in list order, so earlier networks get the places first.
        for (size_t i = 0; i < filtered->size() && channels->size() < kMRUChannelLimit; ++i)
            if (auto* network = dynamic_cast<WiFiNetwork*>(filtered->at(i).get())) addChannelsOf(network);
    }
    if (channels->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: No MRU channels\n", fn);
        // The stage is recorded even though nothing was scanned, because the next function reads
        // it. The location MRU state together with a top network makes it choose the location
        // variant of its own state.
        aj.multiStageLastState = target;
        return __WiFiDeviceManagerScanRemainingChannels(dm);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Scanning for MRU Networks: %s\n", description);
    const int32_t error = __WiFiDeviceManagerScan(dm, dm->suitableDirectedNetworks.get(), channels.get(), 0);
    if (error == 0) {
        aj.multiStageLastState = target;
        return target;
    }
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "multi-stage auto-join: Error scanning for MRU Networks, err=%d\n",
                                  error);
    return __WiFiDeviceManagerScanRemainingChannels(dm);
}

// Scans the supported channels that the earlier stages have not taken. An empty supported list
// falls back to the band scan, while a device error or a failed start goes to
// WiFiDeviceManagerDetermineNextAction.
int32_t __WiFiDeviceManagerScanRemainingChannels(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    auto& aj = dm->aj;
    aj.scan.candidates.networks = nullptr;
    logStage(dm, fn);
    // The target depends on the previous stage, so it must be worked out before
    // multiStageLastState is overwritten below.
    const int32_t target = aj.multiStageLastState == kWiFiAutoJoinScanningLocationMRUChannels && aj.topNetwork
                               ? kWiFiAutoJoinScanningLocationRemainingChannels
                               : kWiFiAutoJoinScanningRemainingChannels;
    aj.multiStageLastState = target;
    auto remaining = prim::Array::make();
    auto supported = prim::Array::make();
    int32_t error = supportedChannels(dm, supported.get());
    if (error) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s :Device failed to return supported channels.\n", fn);
    } else if (supported->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Empty supported channels.\n", fn);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Fallback to all channel scans\n", fn);
        return __WiFiDeviceManagerScanNextBand(dm);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "multi-stage auto-join: Attempting to scan remaining channels\n");
        WiFiAutoJoinAppendUnscannedChannels(supported.get(), aj.scannedChannels.get(), remaining.get());
        WiFiLoggingPrint(kWiFiLogNotice, "Scanning remaining channels: %s\n", channelNumbers(remaining.get()));
        // With every supported channel already taken, no scan is started. An empty list passed to
        // __WiFiDeviceManagerScan would mean all channels, so -3902 takes the error path instead.
        if (remaining->empty()) {
            error = -3902;
        } else {
            aj.metrics.scanKind = 2;
            error = __WiFiDeviceManagerScan(dm, dm->suitableDirectedNetworks.get(), remaining.get(), 0);
        }
    }
    if (error == 0) return target;
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "multi-stage auto-join: Error scanning remaining channels, err=%d\n",
                                  error);
    return WiFiDeviceManagerDetermineNextAction(dm, error);
}

// Records the time of an attempt. A null list, a zero count or a zero interval turns the
// bookkeeping off. The logged number is the size of the list; nothing is removed from it here.
void __WiFiDeviceManagerUpdateScanThrottleCounter(WiFiDeviceManager* dm) {
    if (!dm->scanThrottleAttempts || dm->scanThrottleCount == 0 || dm->scanThrottleInterval == 0) return;
    dm->scanThrottleAttempts->append(now());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: there have been %ld auto-join attempts in the last %f seconds\n", __func__,
                     long(dm->scanThrottleAttempts->size()), dm->scanThrottleInterval);
}

// Logs the names found under the label of the current state, so it has to run before the state
// changes to be accurate. A result without an SSID contributes an empty name.
void __WiFiDeviceManagerLogScanResults(WiFiDeviceManager* dm, const prim::Array* results) {
    if (!results) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "ScanResults is Null!\n");
        return;
    }
    std::string names;
    for (const auto& item : *results) {
        auto* ssid = ssidOrNull(WiFiNetworkFromValue(item.get()));
        if (!names.empty()) names += ", ";
        names += ssid ? text(ssid) : std::string();
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s found: %s\n", label(dm->autoJoinState), names);
}

void __WiFiDeviceManagerAutoJoinScanCallback(WiFiDevice* device, prim::String*, prim::Array* results, int32_t error,
                                             void* context) {
    auto* dm = context ? static_cast<WiFiDeviceManager*>(static_cast<void**>(context)[0]) : nullptr;
    // The manager pointer has been read out, so the block can go now; freeing it before the checks
    // covers the early returns as well.
    std::free(context);
    if (!dm) return;
    const uint64_t current = WiFiDeviceGetCurrentCommandId(device);
    WiFiLoggingPrint(kWiFiLogNotice, "Auto join scan completed (%d) with current state: %s\n", error,
                     label(dm->autoJoinState));
    // A completion whose command is not the pending one leaves the scan state alone and does not
    // run the state machine. If command 8 is pending and the device reports 7, the results are
    // dropped here.
    if (current != dm->aj.pendingCommandId) {
        WiFiLoggingPrint(kWiFiLogNotice, "Ignorning old request.  CurrentCommand=%lld PendingCommand=%lld\n",
                         (long long)current, (long long)dm->aj.pendingCommandId);
        return;
    }
    if (dm->autoJoinCommandId == current) dm->autoJoinCommandId = 0; // done: nothing left to withdraw
    __WiFiDeviceManagerUpdateScannedKnownNetworks(dm, results);
    // Results and error are stored before the state machine runs, and the results are released
    // again at the end, so they are held just for this one completion. results may be null, as the
    // loop below allows for.
    dm->aj.scan.results = Ref<prim::Array>::retain(results);
    dm->aj.scan.error = error;
    const int32_t state = dm->autoJoinState;
    // These range tests depend on the numeric order of the states. A scanning state placed outside
    // both ranges would have its completion ignored, and the machine would not be run from here.
    if ((state >= kWiFiAutoJoinScanning2Ghz && state <= kWiFiAutoJoinScanningBroadcast) ||
        (state >= kWiFiAutoJoinScanningPreviousChannel && state <= kWiFiAutoJoinScanningLocationRemainingChannels)) {
        __WiFiDeviceManagerRecordColocatedKnownNetworks(dm, results);
        // Results are appended rather than replaced, so those of successive bands and stages
        // collect in askToJoinScanResults. The hidden scan below adds nothing to it.
        for (size_t i = 0; results && i < results->size(); ++i) dm->askToJoinScanResults->append(results->at(i));
        __WiFiDeviceManagerStateMachineRun(dm);
    } else if (state == kWiFiAutoJoinScanningHidden) {
        __WiFiDeviceManagerStateMachineRun(dm);
    }
    dm->aj.scan.results = nullptr;
}
