// GNTStatusBarStateAggregator: the shell runs the status bar server itself,
// so it supplies the status bar's contents. It keeps the server's raw data
// record, fills in the time, the battery, the lock and the Wi-Fi signal, and
// posts the whole record after every item change. It also watches the lock
// state: once a first state is known, any change makes the shell check out
// and reboot. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/gnd_locale.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"

namespace gantry {

class GNTWiFiManager;

// The status bar server's raw data record, in native byte order.
#pragma pack(push, 1)
struct GNTStatusBarRawData {
    bool itemIsEnabled[41];
    char timeString[64];
    char shortTimeString[64];
    char dateString[256];
    uint8_t pad0[3];
    int32_t gsmSignalStrengthRaw;
    int32_t secondaryGsmSignalStrengthRaw;
    int32_t gsmSignalStrengthBars;
    int32_t secondaryGsmSignalStrengthBars;
    char serviceString[100];
    char secondaryServiceString[100];
    char serviceCrossfadeString[100];
    char secondaryServiceCrossfadeString[100];
    char serviceImages[2][100];
    char operatorDirectory[1024];
    uint32_t serviceContentType;
    uint32_t secondaryServiceContentType;
    int32_t wifiSignalStrengthRaw;
    int32_t wifiSignalStrengthBars;
    uint32_t dataNetworkType;
    uint32_t secondaryDataNetworkType;
    int32_t batteryCapacity;
    uint32_t batteryState;
    char batteryDetailString[150];
    uint8_t pad1[2];
    int32_t bluetoothBatteryCapacity;
    int32_t thermalColor;
    uint8_t thermalFlags; // bit 0 thermalSunlightMode, 1 slowActivity, 2 syncActivity
    char activityDisplayId[256];
    uint8_t connectionFlags; // bit 0 bluetoothConnected, 1 displayRawGSMSignal, 2 displayRawWifiSignal,
                             // 3 locationIconType, 4 quietModeInactive
    uint8_t pad2[2];
    uint32_t tetheringConnectionCount;
    uint8_t modeFlags; // bit 0 batterySaverModeActive, 1 deviceIsRTL, 2 lock
    char breadcrumbTitle[256];
    char breadcrumbSecondaryTitle[256];
    char personName[100];
    uint8_t wifiFlags; // bit 0 electronicTollCollectionAvailable, 1 wifiLinkWarning, 2 wifiSearching
    uint8_t pad3[6];
    double backgroundActivityDisplayStartDate;
    uint8_t cellularFlags; // bit 0 shouldShowEmergencyOnlyStatus, 1 secondaryCellularConfigured
    char primaryServiceBadgeString[100];
    char secondaryServiceBadgeString[100];
    uint8_t pad4[7];
};
#pragma pack(pop)
static_assert(sizeof(GNTStatusBarRawData) == 3360, "the status bar server's record is 3360 bytes");

inline constexpr uint8_t kGNTModeFlagBatterySaver = 1u << 0;
inline constexpr uint8_t kGNTModeFlagDeviceIsRTL = 1u << 1;

// The items the shell fills.
enum GNTStatusBarItem : int32_t {
    kGNTStatusBarItemTime = 0,
    kGNTStatusBarItemDataNetwork = 9,
    kGNTStatusBarItemBattery = 12,
    kGNTStatusBarItemBatteryDetail = 13,
    kGNTStatusBarItemBatteryRouted = 14,
    kGNTStatusBarItemLock = 37,
};
inline constexpr int32_t kGNTStatusBarLastItem = 40;
// The data network type while associated to a Wi-Fi network.
inline constexpr uint32_t kGNTDataNetworkTypeWiFi = 5;
// Battery states of the record.
inline constexpr uint32_t kGNTBatteryStateDischarging = 0;
inline constexpr uint32_t kGNTBatteryStateCharging = 1;
inline constexpr uint32_t kGNTBatteryStateFull = 2;


// Copies `text` as a NUL-terminated string into `field` of `size` bytes:
// false (and the field left unchanged) when it does not fit with its
// terminator.
bool GNTCopyStatusBarText(const std::string& text, char* field, size_t size);

class GNTStatusBarStateAggregator : public std::enable_shared_from_this<GNTStatusBarStateAggregator> {
public:
    // Made by the first call (the service start).
    static std::shared_ptr<GNTStatusBarStateAggregator> sharedInstance();

    // Runs the update of an item (0 time, 9 data network, 12 to 14 battery,
    // 37 lock); any other number only logs.
    void updateStatusBarItem(int32_t item);

    const GNTStatusBarRawData& statusBarData() const { return data_; }
    bool lastLockState() const { return lastLockState_; }
    bool lastLockStateSet() const { return lastLockStateSet_; }

    // The formatted current time (tests replace it).
    using TimeTextProvider = std::function<std::string()>;
    void setTimeTextProvider(TimeTextProvider provider) { timeText_ = std::move(provider); }
    // The check-out the lock change calls (tests replace it; by default
    // GNTSystem::checkoutAndReboot(true)).
    using Checkout = std::function<void()>;
    static void setCheckoutForTesting(Checkout checkout);

    // A keeper of its own with the given Wi-Fi manager (tests; the shell uses
    // sharedInstance()). start() makes the record and registers.
    explicit GNTStatusBarStateAggregator(GNTWiFiManager& wifiManager);
    void start();
    ~GNTStatusBarStateAggregator();
    GNTStatusBarStateAggregator(const GNTStatusBarStateAggregator&) = delete;
    GNTStatusBarStateAggregator& operator=(const GNTStatusBarStateAggregator&) = delete;

private:
    void initialStatusBarSetup_();
    void registerForNotifications_();
    bool setItemEnabled_(int32_t item, bool enabled);
    void postStatusBarUpdates_();
    void setupLock_();
    void updateLockItem_();
    void setupTime_();
    void restartTimeItemTimer_();
    void stopTimeItemTimer_();
    void updateTimeItems_();
    void setupBattery_();
    void updateBatteryItems_();
    bool isBatterySaverModeActive_();
    void setupWiFi_();
    void updateDataNetworkItem_();

    GNTStatusBarRawData data_{};
    bool lastLockState_ = false;
    bool lastLockStateSet_ = false;
    tessel::runloop::TimerPtr timeItemTimer_;
    std::string timeItemTimeString_;
    bool batteryMonitoringTaken_ = false;
    std::string batteryDetailString_;
    // The percentage's locale, the user's when the aggregator was made.
    tessel::gnd::GndLocaleRef percentLocale_ = tessel::gnd::GndLocale::currentLocale();
    GNTWiFiManager& wifiManager_;

    TimeTextProvider timeText_;
    int lockToken_ = -1;
};

} // namespace gantry
