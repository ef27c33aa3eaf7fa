/*
 * Passes the whitelisting setting on to the Wi-Fi manager and answers two separate questions about
 * managed configuration. Initialising comes first; scheduling then stores the run loop and has the
 * main queue add the observer and do a first read. Each later notification is read on the posting
 * thread and handed to the stored run loop, until unscheduling clears it. The lock covers the run
 * loop, its mode and the observer token, while queued blocks hold a reference that keeps the
 * wrapper alive.
 */
#include "wifi/daemon/context/wifi_profile_policy_wrapper.h"

#include <algorithm>
#include <cstdlib>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
namespace gnd = tessel::gnd;
namespace pp = tessel::profilepolicy;

namespace {
std::atomic<ProfilePolicyWrapper*> gShared{nullptr};

// A preference's integer value: a number's, a Boolean's, the leading
// integer of a text; anything else (or nothing) is 0.
int64_t integerValue(const prim::Value* value) {
    if (auto* n = dynamic_cast<const prim::Number*>(value)) return n->int64Value();
    if (auto* b = dynamic_cast<const prim::Boolean*>(value)) return b->value() ? 1 : 0;
    // strtoll stops at the first character that does not fit: "12x" gives 12, while "yes" and
    // "true" give 0.
    if (auto* s = dynamic_cast<const prim::String*>(value)) return std::strtoll(s->value().c_str(), nullptr, 10);
    return 0;
}
} // namespace

prim::TypeID ProfilePolicyWrapper::staticTypeID() {
    static const prim::TypeID id = prim::registerType("ProfilePolicyWrapper");
    return id;
}

ProfilePolicyWrapper* ProfilePolicyWrapper::create() { return new ProfilePolicyWrapper; }

ProfilePolicyWrapper* ProfilePolicyWrapper::sharedInstance() { return gShared.load(); }

ProfilePolicyWrapper::~ProfilePolicyWrapper() {
    if (monitoring) stopMonitoring();
    // Nobody may ask a wrapper that is gone.
    ProfilePolicyWrapper* self = this;
    // Clears the shared pointer only if it still names this wrapper, so one initialised later
    // stays shared. A failed exchange overwrites its first argument, hence the local copy.
    gShared.compare_exchange_strong(self, nullptr);
}

void ProfilePolicyWrapper::initializeWithHandler(WiFiManager* m) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: starting\n", "-[ProfilePolicyWrapper initializeWithHandler:]");
    manager = m;
    monitoring = false;
    ppConnection = pp::PPProfileConnection::sharedConnection();
    if (!ppConnection)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no ProfilePolicy connection, whitelisting reads as not enforced\n",
                         "-[ProfilePolicyWrapper initializeWithHandler:]");
    // Published last, so a thread that finds the wrapper here also finds its manager and
    // connection set.
    gShared.store(this);
}

runloop::RunLoop* ProfilePolicyWrapper::getRunLoop() const {
    std::lock_guard<std::mutex> g(lock);
    return runLoop;
}

void ProfilePolicyWrapper::setRunLoop(runloop::RunLoop* loop) {
    std::lock_guard<std::mutex> g(lock);
    runLoop = loop;
}

runloop::Mode ProfilePolicyWrapper::getRunLoopMode() const {
    std::lock_guard<std::mutex> g(lock);
    return runLoopMode;
}

void ProfilePolicyWrapper::setRunLoopMode(const runloop::Mode& mode) {
    std::lock_guard<std::mutex> g(lock);
    runLoopMode = mode;
}

void ProfilePolicyWrapper::scheduleWithRunLoopInMode(runloop::RunLoop* loop, const runloop::Mode& mode) {
    {
        std::lock_guard<std::mutex> g(lock);
        // Loop and mode change under one lock, so a posting thread cannot pair the new loop with
        // the old mode.
        runLoop = loop;
        runLoopMode = mode;
    }
    // The manager learns the current setting right after scheduling.
    auto keep = prim::Ref<ProfilePolicyWrapper>::retain(this);
    tessel::dispatch::Queue::main()->async([keep] {
        if (!keep->getRunLoop()) return; // unscheduled before this ran
        // Observing starts before the first read. The other way round, a change between the two
        // would go unnoticed until the next notification.
        keep->startMonitoring();
        keep->PPSettingsDidChange(nullptr);
    });
}

void ProfilePolicyWrapper::unscheduleFromRunLoopInMode(runloop::RunLoop*, const runloop::Mode&) {
    // Called before the lock is taken, because stopMonitoring takes the same lock and std::mutex
    // cannot be locked twice by one thread.
    stopMonitoring();
    std::lock_guard<std::mutex> g(lock);
    runLoop = nullptr;
    runLoopMode.clear();
}

void ProfilePolicyWrapper::startMonitoring() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: adding observer\n", "-[ProfilePolicyWrapper startMonitoring]");
    std::lock_guard<std::mutex> g(lock);
    if (observer) return;
    // The observation keeps the wrapper: a notification on another thread
    // never reaches one that is gone. Unscheduling ends it.
    auto keep = prim::Ref<ProfilePolicyWrapper>::retain(this);
    observer = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        pp::PPEffectiveSettingsChangedNotification, nullptr, nullptr,
        [keep](const gnd::GndNotification& n) { keep->PPSettingsDidChange(&n); });
    monitoring = true;
}

void ProfilePolicyWrapper::stopMonitoring() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: removing observer\n", "-[ProfilePolicyWrapper stopMonitoring]");
    gnd::GndObserverToken token;
    {
        std::lock_guard<std::mutex> g(lock);
        // Taking the token and zeroing it in one step means that of two concurrent stops only one
        // removes the observer.
        token = observer;
        observer = 0;
        monitoring = false;
    }
    // Outside the lock: the observation's copy of the wrapper may be the last one.
    if (token) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

void ProfilePolicyWrapper::PPSettingsDidChange(const gnd::GndNotification*) {
    const bool enforced = ppConnection && ppConnection->isWiFiWhitelistingEnforced();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: PPNotification received. isWiFiWhitelistingEnforced %s\n",
                     "-[ProfilePolicyWrapper PPSettingsDidChange:]", enforced ? "TRUE" : "FALSE");
    // Held until the block is queued, so unscheduling cannot clear the run loop between the check
    // and its use.
    std::lock_guard<std::mutex> g(lock);
    if (!runLoop) return;
    // Dropped if the wrapper is unscheduled before it runs: the manager may be gone by then.
    auto keep = prim::Ref<ProfilePolicyWrapper>::retain(this);
    runLoop->perform(
        [keep, enforced] {
            if (keep->getRunLoop()) WiFiManagerCalls().enableNetworksWhitelisting(keep->manager, enforced);
        },
        runLoopMode);
    // Queuing a block does not wake a sleeping run loop; without this the manager could learn of
    // the change much later.
    runLoop->wakeUp();
}

bool ProfilePolicyWrapper::isWiFiNetworkSubjectToMDM(const WiFiNetwork* network) const {
    auto* uuid = dynamic_cast<const prim::String*>(network ? WiFiNetworkGetProperty(network, "PayloadUUID") : nullptr);
    if (!uuid || !ppConnection) return false;
    auto profiles = ppConnection->installedProfilesWithFilterFlags(kProfilePolicyWrapperProfileFilterFlags);
    // A missing list and an empty one differ: without a list the answer is false, while an empty
    // list carries no payload and gives true.
    if (!profiles) return false;
    const bool carried = std::any_of(profiles->begin(), profiles->end(), [&](const pp::PPProfile& profile) {
        return std::any_of(profile.payloads.begin(), profile.payloads.end(),
                           [&](const pp::PPPayload& payload) { return payload.UUID == uuid->view(); });
    });
    // As the platform's rule has it: subject when no listed profile carries the payload.
    return !carried;
}

// Reads the file on each call, so a changed default counts from the next question on, without a
// notification. A missing file, a root that is not a dictionary or an absent key means not
// blocked; a number 1, a true Boolean or the text "1" means blocked.
bool ProfilePolicyWrapper::isEAPShareBlockedByManagedDefault() const {
    auto read = prim::readPlistFile(pp::managedGlobalPreferencesPath());
    if (!read) return false;
    auto* defaults = dynamic_cast<const prim::Dictionary*>(read.value().get());
    if (!defaults) return false;
    return integerValue(defaults->get(kEAPCredentialShareDisableKey).get()) != 0;
}
