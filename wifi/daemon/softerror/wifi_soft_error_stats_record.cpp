// WiFiSoftErrorStatsRecord: a snapshot of the controller's counters and the
// device's context at a moment of interest.
#include <mutex>

#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;
using namespace qrm::wifi;

namespace {

// Guards gSource, which may be set on one thread while a record is sampling on another.
std::mutex gSourceMutex;
WiFiSoftErrorCounterSource gSource;

// Returns a copy, so the lock is not held while the source's function runs, and replacing the
// source does not disturb a sampling already under way.
WiFiSoftErrorCounterSource currentSource() {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    return gSource;
}

} // namespace

void WiFiSoftErrorSetCounterSource(WiFiSoftErrorCounterSource source) {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    gSource = std::move(source);
}

prim::TypeID WiFiSoftErrorStatsRecord::staticTypeID() {
    // The type is registered on the first call and the same id is returned from then on;
    // initialisation of a local static is thread-safe.
    static const prim::TypeID id = prim::registerType("WiFiSoftErrorStatsRecord");
    return id;
}

WiFiSoftErrorStatsRecord::~WiFiSoftErrorStatsRecord() = default;

std::string WiFiSoftErrorStatsRecord::description() const {
    // snprintf cuts a longer text to fit and still ends it with a null.
    char buf[160];
    std::snprintf(buf, sizeof buf, "<WiFiSoftErrorStatsRecord time:%f chipCounters:%d btCoex:%d>", statsRecordTime,
                  chipCounters ? 1 : 0, btCoexStats ? 1 : 0);
    return buf;
}

void WiFiSoftErrorStatsRecord::copyChipAndBTCoexStats() {
    static const char* const fn = "-[WiFiSoftErrorStatsRecord copyChipAndBTCoexStats]";
    WiFiSoftErrorCounterSource source = currentSource();
    // The source copies into a holder of its own; what it copied stays here
    // even when a later step fails.
    auto chip = std::make_shared<QRMWiFiMetricsManagerChipCounters>();
    auto coex = std::make_unique<QRMWiFiMetricsManagerBTCoexStats>();
    WiFiSoftErrorCounterSource::Result r;
    if (source.copy) r = source.copy(chip.get(), coex.get());
    if (!r.sampled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to gather Sample Stats Dictionary!", fn);
        return;
    }
    if (r.chipCountersMissing) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to Allocate memory for chipCounters object", fn);
        return;
    }
    if (r.chipCounters) {
        // The member is replaced only on success, so a failed sampling leaves the counters of an
        // earlier call in place.
        chipCounters = chip;
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get Chip Counters! Exiting", fn);
    }
    // Tests the member, not the result: a record with no counters yet stops here and gets no
    // coexistence stats, while one that holds earlier counters goes on.
    if (!chipCounters) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to Allocate memory for frameCounter object", fn);
        return;
    }
    if (!r.frameCounters) {
        // Clearing and then asking for the mutable field leaves it present but empty, so
        // has_framecounters() is true and its values read as defaults.
        chipCounters->clear_framecounters();
        chipCounters->mutable_framecounters(); // attached, left empty
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get Frame Counters! Exiting", fn);
    } else if (!chipCounters->has_framecounters()) {
        chipCounters->mutable_framecounters();
    }
    btCoexStats = std::move(coex);
    if (!r.btCoex) {
        // The emptied object stays attached, so description() prints btCoex:1 here too; 0 means
        // that sampling ended earlier.
        btCoexStats->Clear();
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get BTCoex Stats! Exiting", fn);
    }
}

void WiFiSoftErrorStatsRecord::grabStatsDeviceContextWifiManagerCtxt(int32_t type, void* /*deviceContext*/,
                                                                     WiFiManager* manager) {
    static const char* const fn = "-[WiFiSoftErrorStatsRecord grabStats:deviceContext:wifiManagerCtxt:]";
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogError, "%s: deviceRef is NULL!", fn);
        return;
    }
    if (type < 0 || type >= 128) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid SoftError Type:%u", fn, static_cast<uint32_t>(type));
        return;
    }
    // The time is taken before sampling, so it marks the request and not the end of the copying.
    statsRecordTime = WiFiSoftErrorCurrentTime();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: currTime:%f", fn, statsRecordTime);
    copyChipAndBTCoexStats();

    inCarState = 0;
    // The copy call hands over a reference; adopt takes it without adding another, and it is
    // released on return. A missing dictionary, a missing key or a value that is not a boolean
    // leaves inCarState at 0.
    auto dashlink = prim::Ref<prim::Dictionary>::adopt(WiFiManagerCalls().copyDashlinkState(manager));
    if (dashlink && dashlink->get("dashlinkState")) inCarState = dashlink->getBool("dashlinkState").value_or(false);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: InCarState:%u", fn, static_cast<uint32_t>(inCarState));

    int32_t motion = 0;
    double motionTime = 0;
    // Resets the value in case a failing call wrote to it.
    if (WiFiManagerCalls().motionState(manager, &motion, &motionTime) != 0) motion = 0;
    motionState = motion;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: motionState:%lu", fn, static_cast<unsigned long>(motionState));

    batteryLevelPercent = WiFiManagerCalls().deviceBatteryLevel(manager);

    // The call's status is ignored; the pointer starts as null, so it shows by itself whether a
    // location was delivered.
    WiFiLocation* location = nullptr;
    (void)WiFiManagerCalls().copyCurrentLocation(manager, &location);
    currentLocation = prim::Ref<WiFiLocation>::adopt(location);
    locationAccuracy = 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: location:%@ accuracy:%f", fn, currentLocation.get(), locationAccuracy);
}
