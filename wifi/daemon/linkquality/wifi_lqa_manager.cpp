// The manager object: creation, scheduling, the device manager's setters,
// the aggressive tables, the roam-possibility query and release.
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/devicetraits/devicetraits.h"
#include "platform/malaise/malaise.h"
#include "platform/notify/notify.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
namespace dispatch = tessel::dispatch;
namespace notify = tessel::notify;
using prim::Ref;

namespace {

// Process-wide and holding no reference: a later successful create replaces it, and the finaliser
// clears it only when it still names the object going away.
WiFiLQAMgr* gCurrentLQAMgr = nullptr;
bool gTrgDiscLoggingEnabled = false;

// Absolute seconds since the reference date, the scale used for systemWakeTime and for the mark
// times compared with it, unlike the timers, which run on the run loop's own clock.
double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Computed afresh on each call, so parking a timer again pushes its date ten years from that
// moment and not from when the timer was created.
runloop::Clock::time_point dormantFireTime() {
    return runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(
                                       std::chrono::duration<double>(kWiFiLQAMgrDormantInterval));
}

// The timer gets the same ten years as first delay and as interval. It can therefore be created
// and scheduled early, and stays quiet until something moves its fire date closer.
runloop::TimerPtr dormantTimer(std::function<void(runloop::Timer&)> fire) {
    return runloop::Timer::create(dormantFireTime(),
                                  std::chrono::duration_cast<runloop::Duration>(
                                      std::chrono::duration<double>(kWiFiLQAMgrDormantInterval)),
                                  std::move(fire));
}

void logConfigChange(const WiFiLQAMgr* m, const char* fn) {
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: LQAConfigChange En: %d lqaMode: %d fallbackPref %d override %d askToDisc %d AggrTD %d "
                     "rnfState %d\n",
                     fn, int(m->lqaEnable), m->lqaMode, int(m->fallbackPref), int(m->override), int(m->askToDisc),
                     int(m->aggrTD), int(m->rnfState));
}

// Guard for the setters: true means the caller must return at once, and the error has already been
// logged under the caller's name.
bool nullManager(const WiFiLQAMgr* m, const char* fn) {
    if (m) return false;
    WiFiLoggingPrint(kWiFiLogError, "%s, LQAManagerRef is NULL\n", fn);
    return true;
}

// Reads the interface MTU and bounds the active probe size by it.
void setActiveProbeSize(WiFiLQAMgr* m) {
    // Each failure below only logs and leaves activeProbeSize as it was, so creation goes on with
    // the field's default of 1464.
    const char* fn = "__WiFiLQAMgrSetActiveProbeSize";
    auto* name = WiFiDeviceGetInterfaceName(m->device);
    if (!name) {
        WiFiLoggingPrint(kWiFiLogError, "%s: IfName is NULL\n", fn);
        return;
    }
    // The zeroed request together with the IFNAMSIZ - 1 limit keeps the name terminated, since
    // strncpy adds no terminator when the source fills the space.
    ifreq request{};
    std::strncpy(request.ifr_name, name->value().c_str(), IFNAMSIZ - 1);
    // The socket serves only as a handle for the ioctl; nothing is sent through it, and it is
    // closed on both outcomes of the query.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Socket failed to open\n", fn);
        return;
    }
    if (::ioctl(s, SIOCGIFMTU, &request) < 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: ioctl(SIOCGIFMTU) failed\n", fn);
    } else {
        m->activeProbeSize = WiFiLQAMgrProbeSizeForMTU(m->activeProbeSize, request.ifr_mtu);
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: MTU Size: %d\n", "void __WiFiLQAMgrSetActiveProbeSize(WiFiLQAMgrRef)",
                         fn, request.ifr_mtu);
    }
    ::close(s);
}

// The notification's delivery descriptor and the source reading it.
bool registerMalaiseNotification(WiFiLQAMgr* m) {
    int fd = -1;
    int token = 0;
    if (notify::registerFileDescriptor(tessel::malaise::kWiFiTriggerDisconnectNotification, &fd, &token) !=
        notify::kOK)
        return false;
    // Stored before the source is created, so that if that step fails the finaliser still finds
    // the descriptor and the token and gives them back.
    m->malaisePort = fd;
    m->malaiseNotifyToken = token;
    // Invalidated with the record, so it never reaches a released manager.
    m->malaisePortSource = runloop::FdSource::create(fd, static_cast<uint32_t>(runloop::FdEvent::Readable),
                                                     [m](uint32_t) { __WiFiLQAMgrMalaiseCallback(m); });
    return static_cast<bool>(m->malaisePortSource);
}

// The source goes first, so the run loop is no longer watching the descriptor when it is closed
// and its number becomes free for reuse. Every field returns to its empty value, which makes a
// second call harmless. The port is tested against -1 because 0 is a valid descriptor.
void closeMalaisePort(WiFiLQAMgr* m) {
    if (m->malaisePortSource) m->malaisePortSource->invalidate();
    m->malaisePortSource = nullptr;
    if (m->malaiseNotifyToken) notify::cancel(m->malaiseNotifyToken);
    m->malaiseNotifyToken = 0;
    if (m->malaisePort >= 0) ::close(m->malaisePort);
    m->malaisePort = -1;
}

// Indexed by RSSI bracket, then by row; the columns are enable, minTxFrms, txPer and retryFactor.
// The first row of bracket 0, for example, pairs 200 frames with a PER of 0.4 and a retry factor
// of 3. The empty second row of bracket 2 is a disabled one.
const TrgDiscTxPerEntry kAggressiveOn[3][2] = {
    {{true, 200, 0.4f, 3}, {true, 5, 0.5f, 3}},
    {{true, 15, 0.25f, 0}, {true, 5, 0.5f, 0}},
    {{true, 5, 0.1f, 0}, {}},
};

} // namespace

// Moves the fire date instead of invalidating, so the timer keeps its place on the run loop and
// can be armed again with a new date. A null timer is ignored.
void WiFiLQAMgrParkTimer(const runloop::TimerPtr& timer) {
    if (timer) timer->setNextFireTime(dormantFireTime());
}

prim::TypeID WiFiLQAMgr::staticTypeID() {
    // A function-local static, so the type is registered once, on first use, and every later call
    // returns the same id.
    static const prim::TypeID id = prim::registerType("WiFiLQAMgr");
    return id;
}

prim::TypeID WiFiLQAMgrGetTypeID() { return WiFiLQAMgr::staticTypeID(); }

WiFiLQAMgr* WiFiLQAMgrGetCurrent() { return gCurrentLQAMgr; }
bool WiFiLQAMgrTrgDiscLoggingEnabled() { return gTrgDiscLoggingEnabled; }
void WiFiLQAMgrSetTrgDiscLoggingEnabled(bool enabled) { gTrgDiscLoggingEnabled = enabled; }

// The finaliser: the owner has unscheduled the manager, so only what it
// holds is let go here.
WiFiLQAMgr::~WiFiLQAMgr() {
    // A newer manager may have taken the slot since, and its pointer must survive the release of
    // this one.
    if (gCurrentLQAMgr == this) gCurrentLQAMgr = nullptr;
    closeMalaisePort(this);
    // Creation can fail halfway, so either timer may still be null here; the same holds for the
    // sources below.
    for (auto* t : {&activeProbeTimer, &roamTimer})
        if (*t) (*t)->invalidate();
    for (auto* s : {&probeDoneSource, &malaiseInputSource, &dnsFailureSource})
        if (*s) (*s)->invalidate();
}

// Builds the manager in a Ref, so each early return after the allocation releases the half-built
// record and runs the finaliser over whatever exists by then. Nothing is attached to a run loop
// here; that waits for WiFiLQAMgrScheduleWithRunLoop. Only success detaches the pointer, which
// hands the reference to the caller.
WiFiLQAMgr* WiFiLQAMgrCreate(const void* /*allocator*/, WiFiDevice* device) {
    auto fail = [] {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAManager Create Failed\n", "WiFiLQAMgrCreate");
        return nullptr;
    };
    if (!device) return fail();
    auto m = prim::make<WiFiLQAMgr>();
    if (!m) return fail();
    m->device = device;
    m->systemWakeTime = now();
    m->lqmReports = prim::Array::make();
    m->probeQueue = dispatch::Queue::create("WiFiLQAManager");
    if (!m->lqmReports || !m->probeQueue) return fail();
    // The callbacks capture this plain pointer. Capturing a Ref would make a cycle, with the
    // manager owning a timer whose closure owns the manager, and the finaliser would never run.
    WiFiLQAMgr* self = m.get();
    // The timer and the source are invalidated when the record goes, so
    // they never reach a released manager.
    m->activeProbeTimer = dormantTimer([self](runloop::Timer& t) { __WiFiLQAMgrActiveProbeTimerCallback(&t, self); });
    m->probeDoneSource = runloop::Source::create([self] { __WiFiLQAMgrDiagProbeResultCallBack(self); });
    m->malaiseInputSource = runloop::Source::create([self] { __WiFiLQAMgrMalaiseInputCallBack(self); });
    m->dnsFailureSource = runloop::Source::create([self] { __WiFiLQAMgrMalaiseDNSFailureInputCallBack(self); });
    if (!m->activeProbeTimer || !m->probeDoneSource || !m->malaiseInputSource || !m->dnsFailureSource) return fail();
    setActiveProbeSize(self);
    WiFiLQAMgrSetDefaultConfig(self);
    m->roamTimer = dormantTimer([](runloop::Timer&) {});
    if (!m->roamTimer) return fail();
    if (!registerMalaiseNotification(self)) return fail(); // the record's release closes what was opened
    // Published only after the notification is registered. If the array below cannot be made, the
    // finaliser takes the pointer out again.
    gCurrentLQAMgr = self;
    m->rssiHistory = prim::Array::make();
    if (!m->rssiHistory) return fail();
    // The fallback state is logged once at start, from the probe queue.
    m->probeQueue->async([fallbackWatcher = m->fallbackWatcher] {
        // The flag was copied into the closure, so the block reads nothing from the manager and
        // may run even after the manager has been released.
        if (!fallbackWatcher)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: cellular fallback watcher is NULL !\n",
                             "__WiFiLQAMgrFallbackWatcherHandler");
    });
    // Must follow WiFiLQAMgrSetDefaultConfig, which would otherwise overwrite these two RSSI
    // values. A missing trait reads as 0 and keeps the defaults.
    if (tessel::devicetraits::int32Trait("DeviceClassNumber", 0) == 7) {
        WiFiLoggingPrint(kWiFiLogNotice, "Audio accessory detected\n");
        m->audioAccessory = true;
        m->goodRssi = -80;
        m->rssiBrcks[0] = -85;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: LQAManager Created\n",
                     "WiFiLQAMgrRef WiFiLQAMgrCreate(CFAllocatorRef, WiFiDeviceRef)", "WiFiLQAMgrCreate");
    return m.detach();
}

namespace {

// The first missing scheduling argument, or null.
const char* missingArgument(const WiFiLQAMgr* m, const runloop::RunLoop* loop, const prim::String* mode) {
    if (!m) return "manager";
    if (!loop) return "runloop";
    if (!mode) return "runLoopMode";
    return nullptr;
}

} // namespace

// Attaches the timers, the sources and the notification's descriptor to one loop and mode; until
// then none of their callbacks can run. All three arguments are checked before any field changes,
// so a refused call leaves the manager as it was.
void WiFiLQAMgrScheduleWithRunLoop(WiFiLQAMgr* m, runloop::RunLoop* loop, const prim::String* mode) {
    if (const char* missing = missingArgument(m, loop, mode)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQA %s is null\n", __func__, missing);
        return;
    }
    m->runLoop = loop;
    m->runLoopMode = mode->value();
    if (m->malaisePortSource) loop->addFdSource(m->malaisePortSource, m->runLoopMode);
    for (auto* t : {&m->activeProbeTimer, &m->roamTimer})
        if (*t) loop->addTimer(*t, m->runLoopMode);
    for (auto* s : {&m->probeDoneSource, &m->malaiseInputSource, &m->dnsFailureSource})
        if (*s) loop->addSource(*s, m->runLoopMode);
}

// Removal uses the loop and mode passed in, not the stored ones, so the caller must give the same
// pair as when scheduling. The owner has to call this before releasing the manager, because the
// finaliser invalidates but does not unschedule.
void WiFiLQAMgrUnScheduleFromRunLoop(WiFiLQAMgr* m, runloop::RunLoop* loop, const prim::String* mode) {
    if (const char* missing = missingArgument(m, loop, mode)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQA %s is null\n", __func__, missing);
        return;
    }
    m->runLoop = nullptr;
    m->runLoopMode.clear();
    // Taken from the argument because the manager's own copy of the mode has just been cleared.
    const runloop::Mode& from = mode->value();
    if (m->malaisePortSource) loop->removeFdSource(m->malaisePortSource, from);
    for (auto* t : {&m->activeProbeTimer, &m->roamTimer})
        if (*t) loop->removeTimer(*t, from);
    for (auto* s : {&m->probeDoneSource, &m->malaiseInputSource, &m->dnsFailureSource})
        if (*s) loop->removeSource(*s, from);
    // An answer to a prompt still out must not act on a link nobody drives.
    if (m->userPromptSource) m->userPromptSource->unscheduleFromRunLoop(*loop, from);
}

void WiFiLQAMgrRegisterTriggerDisconnectCallback(WiFiLQAMgr* m, TrgDiscEventCallback callback, void* context) {
    if (nullManager(m, __func__)) return;
    // A null callback is refused and the earlier registration stays, so this call cannot be used
    // to unregister. The callback and its context are replaced together.
    if (!callback) {
        WiFiLoggingPrint(kWiFiLogError, "%s, Triggered Disconnect Callback is NULL\n", __func__);
        return;
    }
    m->triggerDisconnectCallback = callback;
    m->triggerDisconnectContext = context;
}

void WiFiLQAMgrRegisterGetAPEnvironmentCallback(WiFiLQAMgr* m, APEnvironmentCallback callback, void* context) {
    if (nullManager(m, __func__)) return;
    if (!callback) {
        WiFiLoggingPrint(kWiFiLogError, "%s, GetApEnvironment Callback is NULL\n", __func__);
        return;
    }
    m->apEnvironmentCallback = callback;
    m->apEnvironmentContext = context;
}

int32_t WiFiLQAMgrSetLQAEnable(WiFiLQAMgr* m, bool enable, bool aggrTD) {
    if (nullManager(m, __func__)) return kWiFiLQAMgrFailure;
    m->lqaEnable = enable;
    m->aggrTD = aggrTD;
    // The aggressive table needs both flags. With aggrTD true and rnfState still false, this call
    // puts bracket 0 back to its normal row, and a later WiFiLQAMgrSetRNFState(m, true) installs
    // the table. The order in which the two flags arrive therefore does not matter.
    WiFiLQAMgrApplyAggressiveTD(m, m->aggrTD && m->rnfState);
    logConfigChange(m, __func__);
    return 0;
}

int32_t WiFiLQAMgrSetLQAConfig(WiFiLQAMgr* m, const LQAConfig* config) {
    if (nullManager(m, __func__) || !config) return kWiFiLQAMgrFailure;
    // The configuration carries bytes, so any nonzero value, 2 as well as 1, counts as true.
    m->override = config->overrideFallbackPrefMode != 0;
    m->lqaMode = config->mode;
    m->aggrTD = config->aggressiveTriggerDisconnect != 0;
    gTrgDiscLoggingEnabled = m->askToDisc;
    logConfigChange(m, __func__);
    return 0;
}

int32_t WiFiLQAMgrSetRNFState(WiFiLQAMgr* m, bool rnf) {
    if (nullManager(m, __func__)) return kWiFiLQAMgrFailure;
    m->rnfState = rnf;
    WiFiLQAMgrApplyAggressiveTD(m, m->aggrTD && rnf);
    logConfigChange(m, __func__);
    return 0;
}

int32_t WiFiLQAMgrSetSystemWakeState(WiFiLQAMgr* m, bool powerOn) {
    if (nullManager(m, __func__)) return kWiFiLQAMgrFailure;
    // An unchanged state is reported as a failure and touches nothing. Since systemPowerOn starts
    // out true, a first call with true returns kWiFiLQAMgrFailure and keeps the wake time set at
    // creation.
    if (m->systemPowerOn == powerOn) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s, systemPowerOn was set to %d\n", __func__, int(powerOn));
        return kWiFiLQAMgrFailure;
    }
    m->systemPowerOn = powerOn;
    // Only a change to powered on moves the wake time, while the roam trigger below is forgotten
    // on a change in either direction.
    if (powerOn) m->systemWakeTime = now();
    m->roamTriggered = false;
    m->roamTriggerTime = 0;
    return 0;
}

void WiFiLQAMgrSetFallbackPref(WiFiLQAMgr* m, bool preference) {
    if (m && m->lqaEnable) m->fallbackPref = preference;
}

void WiFiLQAMgrSetAppCellularDataUsagePolicy(WiFiLQAMgr* m, bool allowed) {
    if (m && m->lqaEnable) m->appCellularDataAllowed = allowed;
}

void WiFiLQAMgrSetMotionState(WiFiLQAMgr* m, int32_t state, double startTime) {
    // A repeat of the current state is dropped, so motionStateTime keeps the start of the state
    // and a duration measured from it does not restart with every update.
    if (!m || !m->lqaEnable || state == m->motionState) return;
    m->motionState = state;
    m->motionStateTime = startTime;
}

void WiFiLQAMgrSetLastTrgDiscTime(WiFiLQAMgr* m, double markTime) {
    if (!m || !m->lqaEnable) return;
    // Stores an age, not the mark itself: a mark of 1000 set at time 1060 gives 60, and the value
    // does not grow afterwards. -1 stands for no earlier disconnect, which keeps it apart from an
    // age of 0.
    m->timeSinceLastTrgDisc = markTime == 0 ? -1 : now() - markTime;
}

int32_t WiFiLQAMgrTrgDiscPnoRssiThres(WiFiLQAMgr* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgr is NULL\n", __func__);
        return 0;
    }
    return m->rssiBrcks[0] + m->ajRssi;
}

// Without a manager the answer is the permissive one. Otherwise it depends on the AP environment,
// and the accepted types differ once aggrTD and rnfState are both set.
bool WiFiLQAMgrIsRoamPossible(const WiFiLQAMgr* m) {
    if (!m) return true;
    const bool off24 = !m->currentNetwork || WiFiNetworkGetChannelValue(m->currentNetwork.get()) != 1;
    // Type 1 counts only in this case, and type 3 only while the channel value is not 1 or no
    // network is set. So type 3 on channel value 1 gives false here but true on the normal path
    // below.
    if (m->aggrTD && m->rnfState) return m->apEnvironment == 1 || m->apEnvironment == 4 || (m->apEnvironment == 3 && off24);
    return m->apEnvironment == 3 || m->apEnvironment == 4;
}

// Rewrites only the txPer rows of the brackets; the fwTxPer and bcnPer entries are left alone.
// Whatever txPer rows a rewritten bracket held before are lost, not saved for a later switch back.
void WiFiLQAMgrApplyAggressiveTD(WiFiLQAMgr* m, bool on) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "manager is NULL!\n");
        return;
    }
    if (!on) {
        // Only bracket 0 goes back; the others keep what they hold.
        m->rssiBracketConfig[0].txPer = {};
        // With the array cleared first, this is the one enabled row of bracket 0: 5 frames, a PER
        // of 0.5 and a retry factor of 3.
        m->rssiBracketConfig[0].txPer[0] = {true, 5, 0.5f, 3};
        return;
    }
    for (size_t b = 0; b < 3; ++b) {
        // The table has two rows for the four slots of a bracket, so clearing first leaves slots 2
        // and 3 disabled instead of holding old entries.
        m->rssiBracketConfig[b].txPer = {};
        std::copy(std::begin(kAggressiveOn[b]), std::end(kAggressiveOn[b]), m->rssiBracketConfig[b].txPer.begin());
    }
}

// An MTU of 1500 gives 1464, one of 1280 gives 1280, and one of 36, zero or a negative number
// returns the current size. The minimum is taken in 64 bits, so the result lies between 37 and
// 1464 before the cast and cannot be truncated.
uint32_t WiFiLQAMgrProbeSizeForMTU(uint32_t current, int64_t mtu) {
    if (mtu <= 36) return current;
    return static_cast<uint32_t>(std::min<int64_t>(mtu, 1464));
}
