#include "wifi/daemon/context/wifi_call_services.h"

#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace dh = tessel::dialerhook;
namespace dispatch = tessel::dispatch;
namespace nk = tessel::networkkit;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

prim::TypeID WiFiVistacallCallNotifications::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiVistacallCallNotifications");
    return id;
}

namespace {
// The one agent registration of the process, owned by the handler functions.
std::mutex gRegistrationLock;
std::shared_ptr<nk::NWNetworkAgentRegistration> gRegistration;

std::shared_ptr<nk::NWNetworkAgentRegistration> registration() {
    std::lock_guard<std::mutex> g(gRegistrationLock);
    return gRegistration;
}
} // namespace

// ---- Call agent ----------------------------------------------------------------------------

WiFiVistacallCallNotifications* WiFiVistacallCallHandlerCreate(WiFiManager* manager) {
    auto* handler = new WiFiVistacallCallNotifications;
    handler->initializeWithHandler(manager);
    return handler;
}

void WiFiVistacallCallHandlerScheduleWithRunLoop(WiFiVistacallCallNotifications* handler, runloop::RunLoop* runLoop,
                                                 const runloop::Mode& mode) {
    if (handler) handler->collectRunLoopContextInMode(runLoop, mode);
}

void WiFiVistacallCallHandlerUnscheduleFromRunLoop(WiFiVistacallCallNotifications* handler, runloop::RunLoop* runLoop,
                                                   const runloop::Mode& mode) {
    if (handler) handler->releaseRunLoopContextInMode(runLoop, mode);
}

void WiFiVistacallCallHandlerRelease(WiFiVistacallCallNotifications* handler) {
    if (!handler)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null voiceOverWiFiForCalling\n", __func__);
    else
        handler->release();
    std::lock_guard<std::mutex> g(gRegistrationLock);
    if (!gRegistration) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null fMiMoPSRegistrationObject\n", __func__);
        return;
    }
    gRegistration = nullptr;
}

void WiFiVistacallCallNotifications::initializeWithHandler(WiFiManager* m) {
    manager = m;
    uuid = kWiFiCallAgentUUID;
    description = "WiFi";
    active = false;
    kernelActivated = userActivated = voluntary = specificUseOnly = true;
    networkProvider = false;
    assertCount = 0;
}

void WiFiVistacallCallNotifications::collectRunLoopContextInMode(runloop::RunLoop* loop, const runloop::Mode& mode) {
    static const char* const fn = "-[WiFiVistacallCallNotifications collectRunLoopContext:inMode:]";
    runLoop = loop;
    runLoopMode = mode;
    ifName.clear();
    auto r = nk::NWNetworkAgentRegistration::initWithNetworkAgentClass(kWiFiCallAgentDomain, kWiFiCallAgentType);
    {
        std::lock_guard<std::mutex> g(gRegistrationLock);
        gRegistration = r;
    }
    if (!r || !r->registerNetworkAgent(this)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to Register WiFi to NetworkAgent\n", fn);
        return;
    }
    for (const auto& device : WiFiManagerCalls().copyDevices(manager)) {
        if (auto* name = WiFiDeviceGetBSDName(device.get())) {
            ifName = name->value();
            break;
        }
    }
    if (ifName.empty()) return;
    r->addNetworkAgentToInterfaceNamed(ifName);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Registered WiFi to NetworkAgent with Interface %s\n\n", fn, ifName);
}

void WiFiVistacallCallNotifications::releaseRunLoopContextInMode(runloop::RunLoop*, const runloop::Mode&) {
    if (auto r = registration()) {
        if (!ifName.empty()) r->removeNetworkAgentFromInterfaceNamed(ifName);
        // Waits for an assert already running: none comes after this.
        r->unregisterNetworkAgent();
    }
    runLoop = nullptr;
    runLoopMode.clear();
    ifName.clear();
}

namespace {
// Tells the manager on its run loop, in the order asserts and unasserts came.
void tellManager(WiFiVistacallCallNotifications* agent, void (*tell)(WiFiManager*)) {
    if (!agent->runLoop || !agent->manager) return;
    WiFiManager* manager = agent->manager;
    auto keep = prim::Ref<prim::Object>::retain(WiFiManagerCalls().asObject(manager));
    agent->runLoop->perform([keep, manager, tell] { tell(manager); }, agent->runLoopMode);
    agent->runLoop->wakeUp();
}
} // namespace

bool WiFiVistacallCallNotifications::assertAgentWithOptions(const prim::Dictionary*) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Vistacall/WiFi Call Started \n\n",
                     "-[WiFiVistacallCallNotifications assertAgentWithOptions:]");
    if (++assertCount != 0 && !active) {
        active = true;
        if (auto r = registration()) r->updateNetworkAgent(this);
    }
    tellManager(this, WiFiManagerCalls().notifyCallStarted);
    return true;
}

void WiFiVistacallCallNotifications::unassertAgentWithOptions(const prim::Dictionary*) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Vistacall/WiFi Call Terminated \n\n",
                     "-[WiFiVistacallCallNotifications unassertAgentWithOptions:]");
    if (assertCount > 0) --assertCount;
    if (assertCount == 0 && active) {
        active = false;
        if (auto r = registration()) r->updateNetworkAgent(this);
    }
    tellManager(this, WiFiManagerCalls().notifyCallEnded);
}

// ---- Call service ----------------------------------------------------------------------------

WiFiCallService* WiFiCallService::sharedInstance() {
    static WiFiCallService* const shared = create().release();
    return shared;
}

std::unique_ptr<WiFiCallService> WiFiCallService::create() {
    std::unique_ptr<WiFiCallService> s(new WiFiCallService);
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", "-[WiFiCallService init]");
    s->queue_ = dispatch::Queue::create("com.corvex.skeind.callServices.serialQ");
    if (!dh::DHCallObserver::classAvailable()) {
        // No call list on this platform: the state stays unknown for good.
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no call observer\n", "-[WiFiCallService init]");
        return s;
    }
    auto* self = s.get();
    s->queue_->async([self] {
        auto observer = dh::DHCallObserver::create();
        if (!observer) return;
        observer->setDelegateQueue(self, self->queue_);
        {
            std::lock_guard<std::mutex> g(self->lock_);
            self->callObserver_ = std::move(observer);
        }
        self->state_ = self->getNewCallState();
    });
    return s;
}

WiFiCallService::~WiFiCallService() {
    std::shared_ptr<dh::DHCallObserver> observer;
    {
        std::lock_guard<std::mutex> g(lock_);
        observer = callObserver_;
    }
    if (observer) observer->setDelegateQueue(nullptr, nullptr);
    queue_->sync([] {});
}

int32_t WiFiCallService::getNewCallState() {
    std::shared_ptr<dh::DHCallObserver> observer;
    {
        std::lock_guard<std::mutex> g(lock_);
        observer = callObserver_;
    }
    if (observer)
        for (const auto& call : observer->calls())
            if (!call.hasEnded) return kWiFiCallStateActive;
    return kWiFiCallStateNone;
}

void WiFiCallService::callObserverCallChanged(dh::DHCallObserver&, const dh::DHCall&) {
    static const char* const fn = "-[WiFiCallService callObserver:callChanged:]";
    const int32_t next = getNewCallState();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: new state %d, prev state %d\n", fn, next, state_.load());
    if (next == state_) return;
    state_ = next;
    std::vector<Client> clients;
    {
        std::lock_guard<std::mutex> g(lock_);
        clients = clients_;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: client#%d: callback %p, context %p\n", fn, static_cast<int>(i),
                         static_cast<const void*>(&clients[i].callback), clients[i].context);
        if (clients[i].callback) clients[i].callback(next, clients[i].context);
    }
}

void WiFiCallService::registerStateChangeCallbackWithCallbackContext(StateChange callback, void* context) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: callback %p, context %p\n",
                     "-[WiFiCallService registerStateChangeCallback:withCallbackContext:]",
                     static_cast<const void*>(&callback), context);
    std::lock_guard<std::mutex> g(lock_);
    clients_.push_back({context, std::move(callback)});
}

void WiFiCallService::unregisterStateChangeCallbackContext(void* context) {
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(clients_, [context](const Client& c) { return c.context == context; });
}
