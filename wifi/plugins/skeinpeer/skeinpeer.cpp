#include "wifi/plugins/skeinpeer/skeinpeer.h"

#include <cstdlib>
#include <syslog.h>

#include "platform/log/log.h"
#include "wifi/client/wifi_manager_client.h"
#include "wifi/plugins/skeinpeer/skeinpeer_internal.h"
#include "wifi/plugins/skeinpeer/skeinpeer_resolve_key.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using prim::Ref;

namespace skeinpeer {

namespace {

const tessel::log::Logger& logger() {
    static const tessel::log::Logger log("com.corvex.wifi", "skeinpeer");
    return log;
}

// The lines keep the syslog levels the host's other transports log at.
template <class... A>
void d2dLog(int level, std::string_view fmt, const A&... args) {
    using tessel::log::Level;
    const Level mapped = level <= LOG_ALERT ? Level::Fault : level <= LOG_ERR ? Level::Error : Level::Info;
    logger().log(mapped, fmt, args...);
}

// A missing required argument is the host's programming error.
void require(const void* argument, const char* function, const char* name) {
    if (argument) return;
    logger().fault("%{public}s: required argument %{public}s is missing", function, name);
    std::abort();
}

// The plug-in's state: one per process, made by initialize and cleared by
// terminate, except the device-present flag, which only initialize and the
// attachment callback change.
struct State {
    Ref<prim::Array> savedOperations; // __wifiD2DSavedOperations
    Ref<skein::WiFiManagerClient> client;
    runloop::RunLoop* runLoop = nullptr;
    runloop::Mode mode;
    tessel::d2dhost::ServiceCallback serviceCallback = nullptr;
    bool devicePresent = false;
};

State& state() {
    static State s;
    return s;
}

void clearState(State& s) {
    s.client.reset();
    s.runLoop = nullptr;
    s.mode.clear();
    s.serviceCallback = nullptr;
}

// A forwarded request's answer as the host's status.
int32_t statusOf(int32_t answer) { return answer != 0 ? tessel::d2dhost::kStatusFailure : tessel::d2dhost::kStatusSuccess; }

} // namespace

Ref<prim::Dictionary> WiFiD2D_CreateOperationEntry(int32_t operation, const prim::Data* key, const prim::Data* value) {
    auto entry = prim::dict({{"Operation", prim::num(operation)}});
    if (key) entry->set("Key", Ref<prim::Data>::retain(const_cast<prim::Data*>(key)));
    if (value) entry->set("Value", Ref<prim::Data>::retain(const_cast<prim::Data*>(value)));
    return entry;
}

void WiFiD2D_saveOperation(int32_t operation, const prim::Data* key, const prim::Data* value) {
    auto& s = state();
    if (!s.savedOperations) return;
    s.savedOperations->append(WiFiD2D_CreateOperationEntry(operation, key, value));
}

void WiFiD2D_removeSavedOperation(int32_t operation, const prim::Data* key, const prim::Data* value) {
    auto& s = state();
    if (!s.savedOperations) return;
    auto entry = WiFiD2D_CreateOperationEntry(operation, key, value);
    if (auto index = s.savedOperations->indexOf(*entry)) {
        d2dLog(LOG_ALERT, "WiFiD2D_removeSavedOperation: Removing operation at index: %ld", long(*index));
        s.savedOperations->removeAt(*index);
    }
}

Ref<prim::Data> WiFiD2D_CreateResolveKey(const prim::Data* key) {
    if (!key) {
        d2dLog(LOG_ALERT, "null key");
        return nullptr;
    }
    if (key->size() == 0) {
        d2dLog(LOG_ALERT, "null key length");
        return nullptr;
    }
    std::vector<uint8_t> rewritten;
    switch (rewriteResolveKey(key->bytes(), &rewritten)) {
    case ResolveKeyRewrite::NoNameLength:
        d2dLog(LOG_ALERT, "null nameLength");
        break;
    case ResolveKeyRewrite::InvalidNameLength:
        d2dLog(LOG_ALERT, "invalid nameLength");
        break;
    case ResolveKeyRewrite::Rewritten:
        break;
    }
    return prim::Data::make(rewritten);
}

void WiFiD2D_deviceCallback(skein::WiFiManagerClient*, skein::WiFiDeviceClient*, void*) {
    auto& s = state();
    require(s.savedOperations.get(), "WiFiD2D_deviceCallback", "__wifiD2DSavedOperations");
    s.devicePresent = true;
    // The list is emptied whatever is in it; a request the replay makes
    // cannot come back into it (the flag is set).
    Ref<prim::Array> saved = s.savedOperations;
    s.savedOperations = prim::Array::make();
    d2dLog(LOG_ALERT, "WiFiD2D_deviceCallback: wifi has registered.  Saved operations: %ld", long(saved->size()));
    for (size_t i = 0; i < saved->size(); ++i) {
        auto entry = saved->get<prim::Dictionary>(i);
        if (!entry) continue;
        const int64_t operation = entry->getInt("Operation").value_or(-1);
        auto key = entry->getData("Key");
        auto value = entry->getData("Value");
        switch (operation) {
        case kOperationBrowse:
            d2dLog(LOG_ALERT, "WiFiD2D_deviceCallback: StartBrowse: %ld", long(i));
            (void)skein::WiFiManagerClientStartBrowsingForService(s.client.get(), key.get());
            break;
        case kOperationAdvertise:
            d2dLog(LOG_ALERT, "WiFiD2D_deviceCallback: StartAdvertise: %ld", long(i));
            (void)skein::WiFiManagerClientStartAdvertisingService(s.client.get(), key.get(), value.get());
            break;
        case kOperationResolve:
            d2dLog(LOG_ALERT, "WiFiD2D_deviceCallback: StartResolve: %ld", long(i));
            (void)skein::WiFiManagerClientStartResolvingService(s.client.get(), key.get(), value.get());
            break;
        default:
            d2dLog(LOG_ALERT, "WiFiD2D_deviceCallback: Unknown command: %d", int(operation));
            break;
        }
    }
}

void WiFiD2D_serviceCallback(skein::WiFiManagerClient*, const prim::Dictionary* event, const prim::Value* extra,
                             void* context) {
    d2dLog(LOG_INFO, "WiFiD2D_serviceCallback in");
    if (!event) return;
    auto key = event->getData("service_key");
    auto value = event->getData("service_value");
    auto removed = event->get<prim::Number>("service_event_delete");
    if (!key || !value || !removed) return;
    auto callback = state().serviceCallback;
    if (!callback) return;
    const int32_t kind = int32_t(removed->int64Value()) != 0 ? tessel::d2dhost::kServiceEventRemoved
                                                              : tessel::d2dhost::kServiceEventAdded;
    constexpr uint64_t kInstance = 0;
    constexpr int32_t kTransportWiFi = 2;
    callback(kind, extra, kInstance, kTransportWiFi, key->begin(), key->size(), value->begin(), value->size(),
             context);
}

prim::Array* WiFiD2DSavedOperationsForTesting() { return state().savedOperations.get(); }

void WiFiD2DResetForTesting(tessel::d2dhost::ServiceCallback serviceCallback, void*) {
    auto& s = state();
    clearState(s);
    s.savedOperations = prim::Array::make();
    s.serviceCallback = serviceCallback;
    s.devicePresent = false;
}

} // namespace skeinpeer

using namespace skeinpeer;

int32_t WiFiD2D_initialize(runloop::RunLoop* runLoop, tessel::d2dhost::ServiceCallback serviceCallback,
                           void* context) {
    require(runLoop, "WiFiD2D_initialize", "runLoop");
    require(reinterpret_cast<const void*>(serviceCallback), "WiFiD2D_initialize", "serviceCallback");
    d2dLog(LOG_INFO, "WiFiD2D_initialize in");
    auto& s = state();
    // A second initialize starts over; the old client leaves the loop first.
    if (s.client) {
        skein::WiFiManagerClientRegisterServiceEventCallback(s.client.get(), nullptr, nullptr);
        skein::WiFiManagerClientRegisterDeviceAttachmentCallback(s.client.get(), nullptr, nullptr);
        if (s.runLoop) skein::WiFiManagerClientUnscheduleFromRunLoop(s.client.get(), s.runLoop, s.mode);
    }
    s.savedOperations = prim::Array::make();
    clearState(s);
    s.client = skein::WiFiManagerClientCreate(nullptr, 0);
    if (!s.client) {
        d2dLog(LOG_ERR, "WiFiD2D_initialize FAILED");
        s.savedOperations.reset();
        clearState(s);
        return tessel::d2dhost::kStatusFailure;
    }
    s.runLoop = runLoop;
    s.mode = runloop::kDefaultMode;
    skein::WiFiManagerClientScheduleWithRunLoop(s.client.get(), s.runLoop, s.mode);
    skein::WiFiManagerClientRegisterDeviceAttachmentCallback(s.client.get(), WiFiD2D_deviceCallback, context);
    auto devices = skein::WiFiManagerClientCopyDevices(s.client.get());
    if (devices && !devices->empty()) {
        d2dLog(LOG_INFO, "WiFiD2D_initialize:  Found a WiFi device");
        s.devicePresent = true;
    } else {
        d2dLog(LOG_INFO, "WiFiD2D_initialize: No WiFi Device found ");
        s.devicePresent = false;
    }
    s.serviceCallback = serviceCallback;
    skein::WiFiManagerClientRegisterServiceEventCallback(s.client.get(), WiFiD2D_serviceCallback, context);
    if (s.devicePresent) (void)skein::WiFiManagerClientStopBrowsingForService(s.client.get(), nullptr);
    d2dLog(LOG_ALERT, "WiFiD2D_initialize success");
    return tessel::d2dhost::kStatusSuccess;
}

int32_t WiFiD2D_terminate() {
    auto& s = state();
    if (!s.client) return tessel::d2dhost::kStatusNotInitialized;
    d2dLog(LOG_INFO, "WiFiD2D_terminate in");
    skein::WiFiManagerClientRegisterServiceEventCallback(s.client.get(), nullptr, nullptr);
    if (s.runLoop) skein::WiFiManagerClientUnscheduleFromRunLoop(s.client.get(), s.runLoop, s.mode);
    clearState(s);
    s.savedOperations.reset();
    return tessel::d2dhost::kStatusSuccess;
}

int32_t WiFiD2D_startAdvertisingPair(const prim::Data* key, const prim::Data* value) {
    require(key, "WiFiD2D_startAdvertisingPair", "key");
    require(value, "WiFiD2D_startAdvertisingPair", "value");
    auto& s = state();
    if (!s.client) return tessel::d2dhost::kStatusNotInitialized;
    d2dLog(LOG_INFO, "WiFiD2D_startAdvertisingPair: device_present(%d)", int(s.devicePresent));
    if (s.devicePresent) return statusOf(skein::WiFiManagerClientStartAdvertisingService(s.client.get(), key, value));
    d2dLog(LOG_ALERT, "WiFiD2D_startAdvertisingPair:  WiFi is not up, saving D2D advertise request");
    WiFiD2D_saveOperation(kOperationAdvertise, key, value);
    return tessel::d2dhost::kStatusSuccess;
}

int32_t WiFiD2D_stopAdvertisingPair(const prim::Data* key, const prim::Data* value) {
    require(key, "WiFiD2D_stopAdvertisingPair", "key");
    require(value, "WiFiD2D_stopAdvertisingPair", "value");
    auto& s = state();
    if (!s.client) return tessel::d2dhost::kStatusNotInitialized;
    d2dLog(LOG_INFO, "WiFiD2D_stopAdvertisingPair: device_present(%d)", int(s.devicePresent));
    if (s.devicePresent) return statusOf(skein::WiFiManagerClientStopAdvertisingService(s.client.get(), key, value));
    WiFiD2D_removeSavedOperation(kOperationAdvertise, key, value);
    return tessel::d2dhost::kStatusSuccess;
}

int32_t WiFiD2D_startBrowsingForKey(const prim::Data* key) {
    require(key, "WiFiD2D_startBrowsingForKey", "key");
    auto& s = state();
    if (!s.client) return tessel::d2dhost::kStatusNotInitialized;
    int32_t result = 0;
    if (s.devicePresent) {
        result = skein::WiFiManagerClientStartBrowsingForService(s.client.get(), key);
    } else {
        d2dLog(LOG_ALERT, "WiFiD2D_startBrowsingForKey:  WiFi is not up, saving D2D browse request");
        WiFiD2D_saveOperation(kOperationBrowse, key, nullptr);
    }
    d2dLog(LOG_INFO, "WiFiD2D_startBrowsingForKey: %d", int(result));
    return statusOf(result);
}

int32_t WiFiD2D_stopBrowsingForKey(const prim::Data* key) {
    require(key, "WiFiD2D_stopBrowsingForKey", "key");
    auto& s = state();
    if (!s.client) return tessel::d2dhost::kStatusNotInitialized;
    if (s.devicePresent) {
        const int32_t result = skein::WiFiManagerClientStopBrowsingForService(s.client.get(), key);
        d2dLog(LOG_INFO, "WiFiD2D_stopBrowsingForKey: %d", int(result));
        return statusOf(result);
    }
    WiFiD2D_removeSavedOperation(kOperationBrowse, key, nullptr);
    return tessel::d2dhost::kStatusSuccess;
}

namespace {

using ResolveCall = int32_t (*)(skein::WiFiManagerClient*, const prim::Value*, const prim::Value*);

// Both resolving calls: without a client there is nothing to send through
// and no list to keep the request in, so they do nothing.
void resolving(const char* function, const prim::Data* key, const prim::Data* value, ResolveCall forward,
               bool start) {
    require(key, function, "key");
    require(value, function, "value");
    d2dLog(LOG_INFO, start ? "WiFiD2D_startResolvingPair in" : "WiFiD2D_stopResolvingPair in");
    auto& s = state();
    if (!s.client) return;
    auto resolveKey = WiFiD2D_CreateResolveKey(key);
    if (!resolveKey) {
        d2dLog(LOG_ALERT, "null resolveKey");
        return;
    }
    if (s.devicePresent) {
        (void)forward(s.client.get(), resolveKey.get(), value);
    } else if (start) {
        d2dLog(LOG_ALERT, "WiFiD2D_startResolvingPair:  WiFi is not up, saving D2D resolve request");
        WiFiD2D_saveOperation(kOperationResolve, resolveKey.get(), value);
    } else {
        WiFiD2D_removeSavedOperation(kOperationResolve, resolveKey.get(), value);
    }
}

} // namespace

void WiFiD2D_startResolvingPair(const prim::Data* key, const prim::Data* value) {
    resolving("WiFiD2D_startResolvingPair", key, value, skein::WiFiManagerClientStartResolvingService, true);
}

void WiFiD2D_stopResolvingPair(const prim::Data* key, const prim::Data* value) {
    resolving("WiFiD2D_stopResolvingPair", key, value, skein::WiFiManagerClientStopResolvingService, false);
}

namespace {

using ServiceCall = int32_t (*)(skein::WiFiManagerClient*, const void*);

// Retain and release: skeind only logs the service reference.
int32_t serviceReference(const char* function, const void* service, ServiceCall forward) {
    require(service, function, "service");
    auto& s = state();
    if (!s.client) return tessel::d2dhost::kStatusNotInitialized;
    d2dLog(LOG_INFO, "%{public}s in", function);
    return statusOf(forward(s.client.get(), service));
}

} // namespace

int32_t WiFiD2D_retain(const void* service) {
    return serviceReference("WiFiD2D_retain", service, skein::WiFiManagerClientRetainService);
}

int32_t WiFiD2D_release(const void* service) {
    return serviceReference("WiFiD2D_release", service, skein::WiFiManagerClientReleaseService);
}

const tessel::d2dhost::PlugInInterface skeinpeerInterface = {
    WiFiD2D_initialize,          WiFiD2D_terminate,          WiFiD2D_startAdvertisingPair,
    WiFiD2D_stopAdvertisingPair, WiFiD2D_startBrowsingForKey, WiFiD2D_stopBrowsingForKey,
    WiFiD2D_startResolvingPair,  WiFiD2D_stopResolvingPair,  WiFiD2D_retain,
    WiFiD2D_release,
};
