/*
 * Sends WiFi metrics to the QRM server connection and carries that connection's callbacks back to
 * the daemon. Creation must run on the manager thread, because it records the current run loop as
 * the place where queries and interface collections are later performed. A submission builds its
 * message on the caller's thread, then a serial queue fills the container and sends it. Work for
 * the daemon leaves through the installed hooks. One mutex guards the run loop, queue and
 * connection, another guards the hooks, and both are held only long enough to copy or replace
 * values.
 */
#include "wifi/daemon/metrics/wifi_qrm_manager.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/launchregistry/launchregistry.h"
#include "platform/metrics/metrics.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/metrics/wifi_qrm_catalogue.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;

prim::TypeID WiFiQRMManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiQRMManager");
    return id;
}

namespace {

// Module state, written at creation and teardown on the manager thread. The
// queue's work items read the connection while they run, so it is guarded.
std::mutex gStateMutex;
// Borrowed, not owned: the run loop of the thread that last called
// WiFiQRMManagerCreateServerConnection. Null means there is no manager thread to post to.
tessel::runloop::RunLoop* sQRMMasterThread = nullptr;
dispatch::QueuePtr sQRMDispatchQueue;
std::shared_ptr<qrm::QRMServerConnection> sQRMServerConnection;

std::mutex gHooksMutex;
WiFiQRMManagerHooks gHooks;

std::atomic<bool> gOneStatsReporting{false};
std::atomic<bool> gRefuseMessages{false};

// Returns its own reference, so a connection in use stays alive even if a teardown clears the
// global meanwhile.
std::shared_ptr<qrm::QRMServerConnection> currentConnection() {
    std::lock_guard<std::mutex> guard(gStateMutex);
    return sQRMServerConnection;
}

// Hands out a copy so that a hook runs with no lock held and may itself install new hooks without
// deadlocking.
WiFiQRMManagerHooks hooks() {
    std::lock_guard<std::mutex> guard(gHooksMutex);
    return gHooks;
}

// Runs `block` on the manager thread; without one the request is dropped.
bool performOnMasterThread(std::function<void()> block) {
    tessel::runloop::RunLoop* master = nullptr;
    {
        std::lock_guard<std::mutex> guard(gStateMutex);
        master = sQRMMasterThread;
    }
    if (!master) return false;
    master->perform(std::move(block));
    return true;
}

} // namespace

bool WiFiQRMMessagesRefused() { return gRefuseMessages.load(); }
uint64_t WiFiQRMTimestamp() { return qrm::getQRMTimestamp(); }

// Asks the areas in list order and takes the first builder found, so an id known to two areas
// would go to the earlier one. Null means that no area knows the id.
WiFiQRMBuilder WiFiQRMCatalogueBuilder(uint32_t metricId) {
    for (auto area : {WiFiQRMDeviceCatalogueBuilder, WiFiQRMLinkCatalogueBuilder, WiFiQRMNetworkCatalogueBuilder,
                      WiFiQRMWatchdogCatalogueBuilder}) {
        if (WiFiQRMBuilder builder = area(metricId)) return builder;
    }
    return nullptr;
}

void WiFiQRMManagerSetHooks(WiFiQRMManagerHooks newHooks) {
    std::lock_guard<std::mutex> guard(gHooksMutex);
    gHooks = std::move(newHooks);
}

void WiFiQRMManagerCreateServerConnection() {
    {
        std::lock_guard<std::mutex> guard(gStateMutex);
        sQRMMasterThread = &tessel::runloop::RunLoop::current();
    }
    auto queue = dispatch::Queue::create("WiFiQRMManager", dispatch::QueueKind::Serial);
    if (!queue) {
        WiFiLoggingPrint(kWiFiLogError, "Error: failed to create sQRMDispatchQueue\n");
        // Undoes the run loop stored above, so a failed creation leaves no half-built state. The
        // release takes gStateMutex itself, which is why the lock must not be held at this call.
        WiFiQRMManagerReleaseServerConnection();
        return;
    }
    auto connection = std::make_shared<qrm::QRMServerConnection>(kWiFiQRMComponentId);
    {
        std::lock_guard<std::mutex> guard(gStateMutex);
        sQRMDispatchQueue = queue;
        sQRMServerConnection = connection;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Created QRM dispatch Q and server connection for component ID 0x%x\n",
                     kWiFiQRMComponentId);
    for (uint32_t id : kWiFiQRMQueriableMetrics) {
        connection->RegisterQueriableMetricCallbackForIdentifier(id, WiFiQRMManagerQueryCallback);
    }
    // The connection is read when the item runs: after a teardown there is
    // nothing to register with.
    queue->async([] {
        if (auto current = currentConnection()) current->RegisterConfigChangeCallback(WiFiQRMManagerConfigChangeCallback);
    });
}

// The references are moved into locals and dropped when the function ends, after the lock is
// released. Should they be the last ones, destruction then happens without gStateMutex, which
// queue items also need. Calling this with nothing created changes nothing.
void WiFiQRMManagerReleaseServerConnection() {
    std::shared_ptr<qrm::QRMServerConnection> connection;
    dispatch::QueuePtr queue;
    {
        std::lock_guard<std::mutex> guard(gStateMutex);
        connection = std::move(sQRMServerConnection);
        queue = std::move(sQRMDispatchQueue);
        sQRMServerConnection.reset();
        sQRMDispatchQueue.reset();
        sQRMMasterThread = nullptr;
    }
    // Items still queued hold no reference to the connection: they find none
    // and log their failure.
}

// The builder runs before this returns, and the queued block captures only the container, the
// message and the id, never the payload pointer. Success or failure of the sending itself is only
// logged, not reported to the caller.
void WiFiQRMManagerSubmitMetric(uint32_t metricId, void* payload) {
    auto connection = currentConnection();
    if (!payload || !connection) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null metricData or sQRMServerConnection\n", kWiFiQRMSubmit);
        return;
    }
    auto container = qrm::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(metricId);
    if (!container) {
        WiFiLoggingPrint(kWiFiLogError, "%s: metric container could not be generated for metric id <0x%x>\n",
                         kWiFiQRMSubmit, metricId);
        return;
    }
    // Accepted but not catalogued: dropped without a word.
    WiFiQRMBuilder builder = (metricId >= kWiFiQRMFirstMetricId && metricId <= kWiFiQRMLastMetricId)
                                 ? WiFiQRMCatalogueBuilder(metricId)
                                 : nullptr;
    if (!builder) return;
    std::unique_ptr<google::protobuf::Message> message = builder(payload);
    if (!message) return; // the entry logged why
    dispatch::QueuePtr queue;
    {
        // Looked up again because a teardown may have happened while the message was being built.
        // A missing connection also clears the local queue, so the one test below covers both
        // cases.
        std::lock_guard<std::mutex> guard(gStateMutex);
        queue = sQRMDispatchQueue;
        if (!sQRMServerConnection) queue.reset();
    }
    if (!queue) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null sQRMDispatchQueue or sQRMServerConnection\n", kWiFiQRMSubmit);
        return;
    }
    // The block must be copyable: the container and message travel in a
    // shared holder.
    struct Item {
        std::unique_ptr<qrm::MetricContainer> container;
        std::unique_ptr<google::protobuf::Message> message;
    };
    auto item = std::make_shared<Item>(Item{std::move(container), std::move(message)});
    // The message has to be in the container before the container is handed over. Both are moved
    // out of the holder, so the block can do its work only once and a failed submission is not
    // retried.
    queue->async([item, metricId] {
        item->container->setMetric(std::move(item->message));
        auto current = currentConnection();
        if (current && current->SubmitMetric(std::move(item->container))) {
            WiFiLoggingPrint(kWiFiLogNotice, "Submitted wifi qrm metric <0x%x> with no error\n", metricId);
        } else {
            WiFiLoggingPrint(kWiFiLogError, "Failed to submit wifi qrm metric <0x%x>\n", metricId);
        }
    });
}

void WiFiQRMManagerQueryCallback(uint32_t metricId) {
    auto number = prim::Number::fromUInt(metricId);
    // The block captures the owning handle, which keeps the number alive until the manager thread
    // runs it; the raw pointer from get() is only borrowed for the call. Without a manager thread
    // the query is dropped.
    performOnMasterThread([number] { WiFiQRMManager::dispatchMetricQueryCallbackOnMainThread(number.get()); });
}

void WiFiQRMManager::dispatchMetricQueryCallbackOnMainThread(const prim::Number* metricId) {
    if (!metricId) return;
    auto h = hooks();
    if (h.metricQuery) h.metricQuery(static_cast<uint32_t>(metricId->uint64Value()));
}

void WiFiQRMManager::dispatchLeakyAPStatsMetricConfigOnMainThread(const prim::Boolean* enabled) {
    if (!enabled) return;
    auto h = hooks();
    if (h.leakyAPMetricConfig) h.leakyAPMetricConfig(enabled->value());
}

// Each call replaces the earlier setting instead of adding to it: a null or empty list, or one
// without the association id, turns reporting off. A list naming the id twice logs twice but still
// gives a single true.
bool WiFiQRMManagerConfigChangeCallback(const void* /*unused*/, const std::vector<uint32_t>* metricIds) {
    bool matched = false;
    if (metricIds) {
        for (uint32_t id : *metricIds) {
            if (id != kWiFiQRMOneStatsAssociationInfo) continue;
            WiFiLoggingPrint(kWiFiLogNotice, "Configure Reporting of One Stats based metrics \n\n");
            matched = true;
        }
    }
    if (matched) {
        WiFiLoggingPrint(kWiFiLogNotice, " One Stats based metrics reporting Configured! \n\n");
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "Reporting of One Stats based metrics not configured\n\n");
    }
    gOneStatsReporting.store(matched);
    return matched;
}

bool WiFiQRMManagerOneStatsReportingEnabled() { return gOneStatsReporting.load(); }

// Overrides the stored flag until the next configuration callback writes its own result.
void WiFiQRMManagerSetOneStatsReporting(bool enabled) { gOneStatsReporting.store(enabled); }

// Computes an HMAC-SHA256 of the network name keyed with the device identifier and returns it as
// lowercase hex. The same name gives the same text as long as the identifier is unchanged. The
// result is detached from its handle, so the caller takes over the reference. A null name, a
// missing identifier or a failed HMAC gives null.
prim::String* __WiFiMetricsManagerCopyHashSSID(const prim::String* ssid) {
    static const char* const kFunction = "__WiFiMetricsManagerCopyHashSSID";
    if (!ssid) return nullptr;
    std::optional<std::string> identifier = tessel::launchregistry::deviceIdentifierForVendor();
    if (!identifier) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to get deviceIdentifier\n", kFunction);
        return nullptr;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Passed on with its explicit size, so a name containing NUL bytes is hashed whole.
    const std::string& name = ssid->value();
    if (!HMAC(EVP_sha256(), identifier->data(), static_cast<int>(identifier->size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length) ||
        length != 32) {
        return nullptr;
    }
    std::string hex;
    hex.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        // Room for two digits and the NUL that snprintf writes. Only the digits are appended: byte
        // 0x0a becomes "0a", and 32 bytes give 64 characters.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex.append(two, 2);
    }
    return prim::String::make(std::move(hex)).detach();
}

// Looks up the cellular interface name and has the interface statistics collected, returning only
// after the collection has run, or at once if there is no manager thread. A failed lookup doesn't
// stop the collection; it just goes ahead without a name.
void __WiFiQRMManagerCopyCellularDataInterfaceName(int32_t eventType, bool event, void* device, void* wifiManager) {
    static const char* const kFunction = "__WiFiQRMManagerCopyCellularDataInterfaceName";
    std::string name;
    bool haveName = false;
    if (!tessel::devicetraits::boolTrait("cellular-data")) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s MobileLockvault doesn't think this device has cellular caps. Bailing...\n",
                         kFunction);
    } else {
        auto h = hooks();
        // Stays -1 unless the hook sets it, which separates two failures: an untouched domain is
        // logged as a missing connection, while domain 4 with code 2 logs "Got error 4 2".
        int32_t domain = -1;
        int32_t code = 0;
        if (!h.copyCellularDataInterfaceName) {
            WiFiLoggingPrint(kWiFiLogError, "%s: no telephony server connection\n", kFunction);
        } else if (h.copyCellularDataInterfaceName(wifiManager, &name, &domain, &code)) {
            haveName = true;
        } else if (domain == -1) {
            WiFiLoggingPrint(kWiFiLogError, "%s: no telephony server connection\n", kFunction);
        } else {
            WiFiLoggingPrint(kWiFiLogError, "%s: Got error %d %d\n", kFunction, domain, code);
        }
    }
    auto info = prim::Dictionary::make();
    info->set("eventType", prim::Number::fromInt(eventType));
    info->set("event", prim::boolean(event));
    // Only the address travels, as a number, so the dictionary does not keep the device alive.
    if (device) info->set("device", prim::Number::fromUInt(reinterpret_cast<uintptr_t>(device)));
    if (haveName) info->set("cellularDataInterfaceStr", prim::String::make(name));
    // The collection runs on the manager thread; this (main) queue waits.
    // When the manager thread is the one serving this queue, waiting would
    // never end: the collection runs here and now.
    bool onMaster = false;
    {
        std::lock_guard<std::mutex> guard(gStateMutex);
        onMaster = sQRMMasterThread == &tessel::runloop::RunLoop::current();
    }
    if (onMaster) {
        WiFiQRMManager::dispatchInterfaceStatsCollectionOnMainThread(info.get());
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    // The block captures these locals by reference, which holds only because this function doesn't
    // return before the block has finished with them.
    const bool posted = performOnMasterThread([&] {
        WiFiQRMManager::dispatchInterfaceStatsCollectionOnMainThread(info.get());
        std::lock_guard<std::mutex> guard(doneMutex);
        done = true;
        // Notified while the lock is held: the waiter can't wake, return and destroy the condition
        // variable until this call is over.
        doneChanged.notify_all();
    });
    // With nothing posted, done would never become true and the wait below would not end.
    if (!posted) return;
    std::unique_lock<std::mutex> lock(doneMutex);
    // The predicate covers a block that finished before the wait began, as well as spurious
    // wakeups.
    doneChanged.wait(lock, [&] { return done; });
}

// Unpacks the dictionary built above. A missing key keeps its default, so without a cellular name
// the hook receives an empty string rather than null.
void WiFiQRMManager::dispatchInterfaceStatsCollectionOnMainThread(const prim::Dictionary* info) {
    if (!info) return;
    int32_t eventType = 0;
    bool event = false;
    void* device = nullptr;
    // Zero-filled, and at most 15 characters are copied, so the last byte stays NUL; a
    // 20-character name is cut to 15. The buffer lives on this stack, so the hook may use the
    // pointer only during the call.
    char interfaceName[16] = {};
    if (auto n = info->get<prim::Number>("eventType")) eventType = static_cast<int32_t>(n->int64Value());
    if (auto b = info->getBool("event")) event = *b;
    if (auto d = info->get<prim::Number>("device")) device = reinterpret_cast<void*>(d->uint64Value());
    if (auto name = info->getString("cellularDataInterfaceStr")) {
        // Interface names are plain ASCII; keep room for the terminating NUL.
        std::strncpy(interfaceName, name->c_str(), sizeof interfaceName - 1);
    }
    auto h = hooks();
    if (h.collectInterfaceStats) h.collectInterfaceStats(eventType, event, device, interfaceName);
}

// Queues an empty item and waits for it; the queue is serial, so everything queued earlier has run
// by then. The state lock is released first, because those items take it to find the connection
// and would otherwise block for good.
void WiFiQRMManagerDrainForTesting() {
    dispatch::QueuePtr queue;
    {
        std::lock_guard<std::mutex> guard(gStateMutex);
        queue = sQRMDispatchQueue;
    }
    if (queue) queue->sync([] {});
}

void WiFiQRMManagerSetRefusesMessagesForTesting(bool refuse) { gRefuseMessages.store(refuse); }
