#include "diagmode/shell/gnt_status_bar_state_aggregator.h"

#include <cstring>

#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_system.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/deviceports/power.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_calendar.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/shellbasics/shellbasics_clock.h"
#include "platform/touchviews/tv_device_battery.h"
#include "platform/touchviews/tv_status_bar_server.h"
#include "platform/touchviews/tv_view.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryStatusBar);
}

GNTStatusBarStateAggregator::Checkout& checkoutHook() {
    static GNTStatusBarStateAggregator::Checkout hook;
    return hook;
}

// The clock as the user's locale writes a short time, without the date
// ("2:05 PM", "14:05"); the formatter is made once, in the locale of that
// moment.
GNTStatusBarStateAggregator::TimeTextProvider currentTimeText() {
    auto formatter = std::make_shared<gnd::GndDateFormatter>(gnd::GndCalendar::currentCalendar());
    formatter->setDateFormat(formatter->dateFormatFromTemplate("jmm"));
    return [formatter] { return formatter->stringFromDate(gnd::GndDateNow()); };
}

} // namespace

bool GNTCopyStatusBarText(const std::string& text, char* field, size_t size) {
    if (!field || size == 0 || text.size() + 1 > size) return false;
    std::memcpy(field, text.data(), text.size());
    std::memset(field + text.size(), 0, size - text.size());
    return true;
}

void GNTStatusBarStateAggregator::setCheckoutForTesting(Checkout checkout) { checkoutHook() = std::move(checkout); }

std::shared_ptr<GNTStatusBarStateAggregator> GNTStatusBarStateAggregator::sharedInstance() {
    static const std::shared_ptr<GNTStatusBarStateAggregator> instance = [] {
        auto a = std::make_shared<GNTStatusBarStateAggregator>(GNTWiFiManager::sharedInstance());
        a->start();
        return a;
    }();
    return instance;
}

GNTStatusBarStateAggregator::GNTStatusBarStateAggregator(GNTWiFiManager& wifiManager)
    : wifiManager_(wifiManager), timeText_(currentTimeText()) {}

void GNTStatusBarStateAggregator::start() {
    logger().notice("Setting up status bar aggregator…");
    lastLockState_ = false;
    lastLockStateSet_ = false;
    initialStatusBarSetup_();
    registerForNotifications_();
}

GNTStatusBarStateAggregator::~GNTStatusBarStateAggregator() {
    logger().notice("Dealloc was called");
    if (lockToken_ != -1) notify::cancel(lockToken_);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    stopTimeItemTimer_();
    if (batteryMonitoringTaken_) tv::TVDevice::currentDevice().setBatteryMonitoringEnabled(false);
}

void GNTStatusBarStateAggregator::initialStatusBarSetup_() {
    logger().notice("Initializing status bar data…");
    std::memset(&data_, 0, sizeof data_);
    if (tv::TVScreen::mainScreen().traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft)
        data_.modeFlags |= kGNTModeFlagDeviceIsRTL;
}

void GNTStatusBarStateAggregator::registerForNotifications_() {
    logger().notice("Registering for notifications…");
    setupLock_();
    setupTime_();
    setupBattery_();
    setupWiFi_();
}

void GNTStatusBarStateAggregator::updateStatusBarItem(int32_t item) {
    logger().notice("Updating status bar item (%d)…", item);
    switch (item) {
    case kGNTStatusBarItemTime: updateTimeItems_(); break;
    case kGNTStatusBarItemDataNetwork: updateDataNetworkItem_(); break;
    case kGNTStatusBarItemBattery:
    case kGNTStatusBarItemBatteryDetail:
    case kGNTStatusBarItemBatteryRouted: updateBatteryItems_(); break;
    case kGNTStatusBarItemLock: updateLockItem_(); break;
    default: logger().notice("[GNTStatusBarStateAggregator] cannot update unknown status bar item (%i)", item); break;
    }
}

bool GNTStatusBarStateAggregator::setItemEnabled_(int32_t item, bool enabled) {
    logger().notice("Setting status bar item (%d)…", item);
    if (item < 0 || item > kGNTStatusBarLastItem) return false;
    const bool changed = data_.itemIsEnabled[item] != enabled;
    data_.itemIsEnabled[item] = enabled;
    postStatusBarUpdates_();
    if (changed) logger().notice("%@abling %d", std::string(enabled ? "en" : "dis"), item);
    return changed;
}

void GNTStatusBarStateAggregator::postStatusBarUpdates_() {
    logger().notice("Posting status bar updates…");
    tv::TVStatusBarServer::postStatusBarData(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&data_), sizeof data_), 0);
}

// ---- Lock ---------------------------------------------------------------------

void GNTStatusBarStateAggregator::setupLock_() {
    logger().notice("Setting up lock notifications…");
    std::weak_ptr<GNTStatusBarStateAggregator> weak = weak_from_this();
    notify::registerDispatch(tessel::lockvault::kLockStatusNotification, &lockToken_, dispatch::Queue::main(), [weak](int) {
        if (auto self = weak.lock()) self->updateLockItem_();
    });
    updateStatusBarItem(kGNTStatusBarItemLock);
}

void GNTStatusBarStateAggregator::updateLockItem_() {
    const int32_t state = lockvault::getLockState();
    const bool locked = state == 1 || state == 2;
    logger().notice("Updating lock item state %d", int(locked));
    setItemEnabled_(kGNTStatusBarItemLock, locked);
    if (!lastLockStateSet_) {
        lastLockState_ = locked;
        lastLockStateSet_ = true;
        return;
    }
    if (locked != lastLockState_) {
        logger().notice("But I keep checking…");
        if (checkoutHook()) checkoutHook()();
        else GNTSystem::checkoutAndReboot(true);
    }
}

// ---- Time -----------------------------------------------------------------------

void GNTStatusBarStateAggregator::setupTime_() {
    logger().notice("Setting up time notifications…");
    std::weak_ptr<GNTStatusBarStateAggregator> weak = weak_from_this();
    gnd::GndNotificationCenter::defaultCenter().addObserver(this, kGNTDidWakeFromSleepNotification, nullptr,
                                                            [weak](const gnd::GndNotification&) {
                                                                if (auto self = weak.lock()) self->restartTimeItemTimer_();
                                                            });
    restartTimeItemTimer_();
}

void GNTStatusBarStateAggregator::restartTimeItemTimer_() {
    updateTimeItems_();
    stopTimeItemTimer_();
    logger().notice("Restarting time item timer…");
    std::weak_ptr<GNTStatusBarStateAggregator> weak = weak_from_this();
    timeItemTimer_ = runloop::Timer::create(runloop::Clock::now() + shellbasics::timeUntilNextClockMinute(),
                                            runloop::Duration::zero(), [weak](runloop::Timer&) {
                                                if (auto self = weak.lock()) self->restartTimeItemTimer_();
                                            });
    runloop::RunLoop::current().addTimer(timeItemTimer_, runloop::kCommonModes);
}

void GNTStatusBarStateAggregator::stopTimeItemTimer_() {
    logger().notice("Invalidating time item timer…");
    if (timeItemTimer_) timeItemTimer_->invalidate();
    timeItemTimer_.reset();
}

void GNTStatusBarStateAggregator::updateTimeItems_() {
    std::string text = timeText_ ? timeText_() : std::string();
    if (text == timeItemTimeString_) return;
    logger().notice("Updating the time string from %@ to %@", timeItemTimeString_, text);
    timeItemTimeString_ = text;
    if (GNTCopyStatusBarText(text, data_.timeString, sizeof data_.timeString)) {
        logger().notice("Updating the time…");
        setItemEnabled_(kGNTStatusBarItemTime, true);
    } else {
        // A text that does not fit is not shown cut: the field is cleared.
        std::memset(data_.timeString, 0, sizeof data_.timeString);
    }
}

// ---- Battery ------------------------------------------------------------------------

void GNTStatusBarStateAggregator::setupBattery_() {
    logger().notice("Setting up battery notifications…");
    tv::TVDevice::currentDevice().setBatteryMonitoringEnabled(true);
    batteryMonitoringTaken_ = true;
    std::weak_ptr<GNTStatusBarStateAggregator> weak = weak_from_this();
    auto update = [weak](const gnd::GndNotification&) {
        if (auto self = weak.lock()) self->updateBatteryItems_();
    };
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(this, tv::TVDeviceBatteryStateDidChangeNotification, nullptr, update);
    center.addObserver(this, tv::TVDeviceBatteryLevelDidChangeNotification, nullptr, update);
    updateStatusBarItem(kGNTStatusBarItemBattery);
}

void GNTStatusBarStateAggregator::updateBatteryItems_() {
    logger().notice("Updating battery items…");
    int32_t percentage = int32_t(tv::TVDeviceBattery::batteryLevel() * 100.0f);
    if (percentage <= 0) {
        logger().notice("Battery percentage is less than 0");
        percentage = 1;
    }
    const bool saver = isBatterySaverModeActive_();
    uint32_t state = data_.batteryState;
    switch (tv::TVDeviceBattery::batteryState()) {
    case tv::TVDeviceBatteryState::Unplugged:
        state = kGNTBatteryStateDischarging;
        logger().notice("Device is not plugged into power; the battery is discharging");
        break;
    case tv::TVDeviceBatteryState::Charging:
        state = kGNTBatteryStateCharging;
        logger().notice("Device is plugged into power and the battery is charging");
        break;
    case tv::TVDeviceBatteryState::Full:
        state = kGNTBatteryStateFull;
        logger().notice("Device is plugged into power and the battery is fully charged");
        break;
    case tv::TVDeviceBatteryState::Unknown: logger().notice("Device is not connected to power"); break;
    }

    bool textChanged = false;
    std::string detail = gnd::GndPercentString(percentage / 100.0, *percentLocale_);
    if (detail != batteryDetailString_) {
        logger().notice("Updating battery detail string…");
        batteryDetailString_ = detail;
        GNTCopyStatusBarText(detail, data_.batteryDetailString, sizeof data_.batteryDetailString);
        textChanged = true;
    }
    const bool saverBit = (data_.modeFlags & kGNTModeFlagBatterySaver) != 0;
    if (percentage != data_.batteryCapacity || state != data_.batteryState || saver != saverBit) {
        logger().notice("Updating battery info…");
        data_.batteryCapacity = percentage;
        data_.batteryState = state;
        data_.modeFlags = uint8_t(saver ? (data_.modeFlags | kGNTModeFlagBatterySaver)
                                        : (data_.modeFlags & ~kGNTModeFlagBatterySaver));
    } else if (!textChanged) {
        return;
    }
    setItemEnabled_(kGNTStatusBarItemBattery, true);
    setItemEnabled_(kGNTStatusBarItemBatteryDetail, true);
}

bool GNTStatusBarStateAggregator::isBatterySaverModeActive_() {
    int token = -1;
    if (notify::registerDispatch(tessel::deviceports::kBatterySaverNotification, &token, dispatch::Queue::main(),
                                 [](int) { logger().notice("Battery Saver Mode changed"); }) != notify::kOK)
        return false;
    uint64_t state = 0;
    const bool read = notify::getState(token, &state) == notify::kOK;
    notify::cancel(token);
    return read && state != 0;
}

// ---- Wi-Fi ------------------------------------------------------------------------------

void GNTStatusBarStateAggregator::setupWiFi_() {
    logger().notice("Setting up Wi-Fi notifications…");
    std::weak_ptr<GNTStatusBarStateAggregator> weak = weak_from_this();
    gnd::GndNotificationCenter::defaultCenter().addObserver(this, GNTWiFiSignalStrengthChangedNotification, nullptr,
                                                            [weak](const gnd::GndNotification&) {
                                                                if (auto self = weak.lock()) self->updateDataNetworkItem_();
                                                            });
    updateStatusBarItem(kGNTStatusBarItemDataNetwork);
}

void GNTStatusBarStateAggregator::updateDataNetworkItem_() {
    logger().notice("Updating data network item…");
    int32_t bars = 0, raw = 0;
    uint32_t type = data_.dataNetworkType;
    bool associated = false;
    if (wifiManager_.isAssociatedToNetwork()) {
        bars = wifiManager_.signalStrengthBars();
        raw = wifiManager_.signalStrengthRSSI();
        type = kGNTDataNetworkTypeWiFi;
        associated = true;
    }
    bool changed = type != data_.dataNetworkType || bars != data_.wifiSignalStrengthBars;
    data_.dataNetworkType = type;
    data_.wifiSignalStrengthBars = bars;
    if (raw != data_.wifiSignalStrengthRaw) {
        data_.wifiSignalStrengthRaw = raw;
        changed = true;
    }
    if (!changed) return;
    logger().notice("Updating data network info…");
    setItemEnabled_(kGNTStatusBarItemDataNetwork, associated);
}

} // namespace gantry
