#include "bluetooth/server/pairing/cloud_pairing_environment.h"

#include <chrono>
#include <mutex>

#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/pairing/cloud_pairing_messages.h"
#include "bluetooth/server/le/le_device_cache.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/firstrun/firstrun.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"
#include "platform/netstate/reachability.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"

namespace kelp {

namespace prim = tessel::prim;
namespace hw = tessel::hopwire;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "CloudPairing");

constexpr const char* kServiceName = "com.corvex.private.quern.nimbrapairing";
constexpr const char* kPreferenceDomain = "com.corvex.Shoalkit.cloud";
constexpr const char* kDaemonService = "com.corvex.Kelpserv.cloudpairing";
constexpr const char* kListenerService = "com.corvex.bluetooth.arklet.hopwire";
// The cloud service's web host whose reachability the client hears.
constexpr const char* kCloudWebHost = "www.nimbra.corvex.com";
// The signing identity the cloud pairing daemon's connections carry.
constexpr const char* kDaemonIdentity = "com.corvex.driftpaird";

std::mutex& clientCallsLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
CloudPairingClientCalls& clientCalls() {
    static auto* calls = new CloudPairingClientCalls();
    return *calls;
}
CloudPairingClientCalls copyClientCalls() {
    std::lock_guard guard(clientCallsLock());
    return clientCalls();
}

tessel::prefs::DomainPtr preferences() {
    auto domain = tessel::prefs::Domain::open(kPreferenceDomain);
    return domain ? domain.value() : nullptr;
}

// The connections of the cloud pairing daemon: the one this side sends on
// (made on first send, forgotten when it becomes invalid) and the listener
// the daemon's messages come in on.
std::mutex& reachabilityLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::shared_ptr<tessel::netstate::Reachability>& reachabilityMonitor() {
    static auto* monitor = new std::shared_ptr<tessel::netstate::Reachability>();
    return *monitor;
}

struct DaemonLink {
    std::mutex mu;
    hw::ConnectionPtr server;
    hw::ListenerPtr listener;
    std::vector<hw::ConnectionPtr> accepted;
};
DaemonLink& daemonLink() {
    static auto* link = new DaemonLink();
    return *link;
}

} // namespace

CloudRootKeys::~CloudRootKeys() {
    cloudpairing::wipeKeyBytes(ir.data(), ir.size());
    cloudpairing::wipeKeyBytes(er.data(), er.size());
    cloudpairing::wipeKeyBytes(irk.data(), irk.size());
    cloudpairing::wipeKeyBytes(nonce.data(), nonce.size());
    cloudpairing::wipeKeyBytes(privateKey.data(), privateKey.size());
}

void CloudPairingEnvironment::setClientCalls(CloudPairingClientCalls calls) {
    std::lock_guard guard(clientCallsLock());
    clientCalls() = std::move(calls);
}

CloudPairingEnvironment CloudPairingEnvironment::system() {
    CloudPairingEnvironment env;
    env.supportsLe = [] { return tessel::devicetraits::boolTrait("bluetooth-le", false); };
    env.userAssignedDeviceName = [] { return tessel::devicetraits::stringTrait("UserAssignedDeviceName"); };
    env.deviceClass = [] { return tessel::devicetraits::deviceClass(); };
    // The user-management service's shared-device answer.
    env.isMultiUser = [] { return tessel::devicetraits::boolTrait("SharedDevice", false); };
    env.readLocalAddress = [](uint8_t out[6]) { return ControllerPlatform::instance()->readLocalAddress(out) == 0; };
    env.firstRunNeedsToRun = [] { return std::optional<bool>(tessel::firstrun::BYFirstRunNeedsToRun()); };
    env.watchFirstRunFinished = [](std::function<void()> finished) {
        auto token = std::make_shared<int>(0);
        tessel::notify::registerDispatch(tessel::firstrun::BYFirstRunFinishedStrataNotification, token.get(),
                                         tessel::dispatch::Queue::global(), [token, finished](int) {
                                             tessel::notify::cancel(*token);
                                             finished();
                                         });
    };
    env.makeService = [] { return tessel::peerrelay::PeerRelayService::initWithAccountService(kServiceName); };
    env.queue = GetShoalkitQueue()->queue();
    env.afterOnMain = [](uint64_t ms, std::function<void()> work) {
        tessel::dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(ms), std::move(work));
    };
    env.copyRootKeys = [](CloudRootKeys* out) {
        return LeSecurityManager::instance()->copyCloudRootKeys(out->ir.data(), out->er.data(), out->irk.data(),
                                                                out->publicKey.data(), out->privateKey.data(),
                                                                out->nonce.data());
    };
    env.storeCloudPairing = [](uint64_t address, const std::string& name, const RefPtr<LeKeySet>& keys,
                               const std::string& cloudId) {
        const LeDeviceUuid device = LeSecurityManager::instance()->completeCloudPairing(address, name, keys, cloudId);
        return device == LeDeviceUuid{} ? std::string() : LeDeviceUuidString(device);
    };
    env.unpairCloudDevice = [](const std::string& cloudId) {
        return LeSecurityManager::instance()->unpairDeviceByCloudIdentifier(cloudId);
    };
    env.trackAddress = [](uint64_t address) {
        const LeDeviceUuid device = LeDeviceManager::instance()->trackAddress(address, false, true);
        return device == LeDeviceUuid{} ? std::string() : LeDeviceUuidString(device);
    };
    env.unpairDevice = [](const std::string& uuid) {
        LeDeviceUuid device{};
        if (LeDeviceUuidFromString(uuid, &device)) LeSecurityManager::instance()->unpairDevice(device);
    };
    env.setCloudSignInStatus = [](bool signedIn) { LeSecurityManager::instance()->cloudAccountChanged(signedIn ? 1 : 0); };
    // The client's calls as installed when each is made (the accessory
    // area installs them at daemon start, maybe after this).
    env.client.accountStatusChanged = [](bool v) {
        if (auto f = copyClientCalls().accountStatusChanged) f(v);
    };
    env.client.reachabilityChanged = [](bool v) {
        if (auto f = copyClientCalls().reachabilityChanged) f(v);
    };
    env.client.signInStatusChanged = [](bool v) {
        if (auto f = copyClientCalls().signInStatusChanged) f(v);
    };
    env.client.masterKeysReceived = [](const std::vector<uint8_t>& blob) {
        if (auto f = copyClientCalls().masterKeysReceived) f(blob);
    };
    env.client.masterKeysMissing = [] {
        if (auto f = copyClientCalls().masterKeysMissing) f();
    };
    env.client.deviceInfoReceived = [](const std::vector<uint8_t>& blob) {
        if (auto f = copyClientCalls().deviceInfoReceived) f(blob);
    };
    env.client.deviceInfoUploadStatus = [](bool v) {
        if (auto f = copyClientCalls().deviceInfoUploadStatus) f(v);
    };
    env.client.requestAccessoryKeys = [] {
        auto f = copyClientCalls().requestAccessoryKeys;
        return f && f();
    };
    env.client.weaveSupported = [] {
        auto f = copyClientCalls().weaveSupported;
        return f && f();
    };
    env.submitEvent = [](const MetricsEvent& event) { MetricsReporter::instance()->submitEvent(event); };
    env.readPreference = [](const std::string& key) -> prim::Ref<prim::Value> {
        auto domain = preferences();
        return domain ? domain->copyValue(key) : nullptr;
    };
    env.setPreference = [](const std::string& key, const prim::Ref<prim::Value>& value, bool flush) {
        auto domain = preferences();
        if (!domain || !domain->setValue(key, value)) return false;
        return !flush || domain->synchronize().ok();
    };
    env.startReachability = [queue = env.queue](std::function<void(bool)> changed) {
        auto monitor = tessel::netstate::Reachability::createWithName(kCloudWebHost);
        if (!monitor) return false;
        monitor->setCallback([changed](uint32_t flags) {
            changed((flags & (tessel::netstate::kReachabilityReachable |
                              tessel::netstate::kReachabilityConnectionOnDemand)) != 0);
        });
        if (!monitor->scheduleWithQueue(queue)) return false;
        std::lock_guard guard(reachabilityLock());
        reachabilityMonitor() = monitor;
        return true;
    };
    env.stopReachability = [] {
        std::shared_ptr<tessel::netstate::Reachability> monitor;
        {
            std::lock_guard guard(reachabilityLock());
            monitor = std::move(reachabilityMonitor());
        }
        if (monitor) monitor->unschedule();
    };
    env.sendToDaemon = [](const std::string& msgId, const prim::Ref<prim::Dictionary>& args) {
        DaemonLink& link = daemonLink();
        hw::ConnectionPtr server;
        {
            std::lock_guard guard(link.mu);
            if (!link.server) {
                link.server = hw::Connection::createForService(kDaemonService,
                                                               tessel::dispatch::Queue::global(tessel::dispatch::QoS::Background));
                if (!link.server) return false;
                kLog.notice("Connected to driftpaird");
                std::weak_ptr<hw::Connection> weak = link.server;
                link.server->setEventHandler([weak](const hw::Ref<hw::Object>& event) {
                    // Nothing the daemon sends back here is used; an invalid
                    // connection is made again at the next send.
                    auto error = tessel::prim::cast<hw::Error>(event);
                    if (!error || error->code() != hw::Error::kConnectionInvalid) return;
                    DaemonLink& l = daemonLink();
                    std::lock_guard g(l.mu);
                    if (l.server == weak.lock()) l.server.reset();
                });
                link.server->resume();
            }
            server = link.server;
        }
        auto message = hw::Dictionary::make();
        message->setString("kMsgId", msgId);
        if (args) message->set("kMsgArgs", hw::fromPrim(args));
        return server->send(message);
    };
    env.listenForDaemon = [queue = env.queue](std::function<void(const std::string&, const prim::Ref<prim::Dictionary>&)> handler) {
        DaemonLink& link = daemonLink();
        auto listener = hw::Listener::create(kListenerService, queue);
        if (!listener) return false;
        listener->setEventHandler([handler, queue](const hw::ListenerEvent& event) {
            if (event.error) {
                kLog.notice("Cloudpairing Hopwire server error: %{public}s", event.error->description().c_str());
                // The daemon went: the next send connects again.
                if (event.error->code() == hw::Error::kConnectionInvalid) {
                    DaemonLink& l = daemonLink();
                    std::lock_guard guard(l.mu);
                    l.server.reset();
                }
                return;
            }
            const hw::ConnectionPtr& connection = event.connection;
            if (!connection) return;
            // Only the cloud pairing daemon speaks here, as the kernel saw its process.
            if (connection->peerBundleIdentifier() != std::optional<std::string>(kDaemonIdentity)) {
                kLog.error("Refusing a cloud pairing connection from process %d", int(connection->peerPid()));
                connection->cancel();
                return;
            }
            connection->setEventHandler([handler](const hw::Ref<hw::Object>& message) {
                auto m = tessel::prim::cast<hw::Dictionary>(message);
                if (!m) return;
                const char* id = m->getString("kMsgId");
                if (!id) return;
                auto args = tessel::prim::cast<prim::Dictionary>(hw::toPrim(m->get("kMsgArgs")));
                handler(id, args);
            });
            {
                DaemonLink& l = daemonLink();
                std::lock_guard guard(l.mu);
                l.accepted.push_back(connection);
            }
            connection->resume();
        });
        listener->resume();
        std::lock_guard guard(link.mu);
        link.listener = listener;
        return true;
    };
    env.ticks = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    return env;
}

} // namespace kelp
