#include "bluetooth/server/core/localized_strings.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/core/thread.h"
#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_locale.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace kelp {

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

namespace {

const tessel::log::Logger& coreLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "Server.Core");
    return log;
}

// ---- Localization ------------------------------------------------------------------

struct StringTable {
    // Texts are never erased, so the pointers handed out stay valid.
    std::map<std::string, std::string, std::less<>> texts;
};

struct Localization {
    std::mutex lock;
    std::map<std::string, StringTable, std::less<>> tables;
    std::filesystem::path bundle;
    int languageToken = -1;
};

Localization& localization() {
    static std::once_flag once;
    static Localization* state = nullptr;
    std::call_once(once, [] {
        state = new Localization;
        state->bundle = ResolveSystemPath(kKelpClientBundlePath);
        // The tables are read once: a new language needs a new process.
        tessel::notify::registerDispatch(tessel::gnd::kLanguageChangedNotification, &state->languageToken,
                                         tessel::dispatch::Queue::main(), [](int) {
                                             coreLog().notice("Language changed, exiting");
                                             std::exit(kLanguageChangedExitStatus);
                                         });
    });
    return *state;
}

const StringTable& loadTable(Localization& loc, const std::string& name) {
    auto it = loc.tables.find(name);
    if (it != loc.tables.end()) return it->second;
    StringTable& table = loc.tables[name];
    auto value = prim::readPlistFile(loc.bundle / (name + ".strings"));
    if (value.ok()) {
        if (auto dict = prim::cast<prim::Dictionary>(*value)) {
            for (const auto& key : dict->keys()) {
                auto keyText = prim::cast<prim::String>(key);
                auto text = prim::cast<prim::String>(dict->get(*key));
                if (keyText && text) table.texts.emplace(keyText->value(), text->value());
            }
        }
    }
    return table;
}

const char* lookUp(const std::string& tableName, const char* key, const char* defaultValue) {
    Localization& loc = localization();
    if (!key) return defaultValue;
    std::lock_guard<std::mutex> guard(loc.lock);
    const StringTable& table = loadTable(loc, tableName);
    auto it = table.texts.find(std::string_view(key));
    return it == table.texts.end() ? defaultValue : it->second.c_str();
}

// ---- SkeinClient binding ------------------------------------------------------------

std::atomic<SkeinClientResolver> gResolver{nullptr};
std::atomic<int> gBoundCount{0};

void* openSkeinClient() {
    static std::once_flag once;
    static void* handle = nullptr;
    std::call_once(once, [] {
        auto path = ResolveSystemPath(kSkeinClientLibraryPath);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // Read the loader's message and let it go: glibc keeps it per
            // thread until the next dlerror call.
            (void)dlerror();
            (void)dlerror();
        }
    });
    return handle;
}

void* resolve(const char* name) {
    gBoundCount.fetch_add(1);
    if (SkeinClientResolver resolver = gResolver.load()) return resolver(name);
    void* handle = openSkeinClient();
    return handle ? dlsym(handle, name) : nullptr;
}

// Stand-ins for names that do not resolve: no manager, no device, no power.
int noPower(prim::Object*) { return 0; }
SkeinRef noNetwork(prim::Object*) { return nullptr; }
int32_t noBand(prim::Object*) { return 0; }
SkeinRef noManager(void*, int) { return nullptr; }
SkeinRef noDevices(prim::Object*) { return nullptr; }
void noSchedule(prim::Object*, runloop::RunLoop*, const runloop::Mode*) {}
void noPowerCallback(prim::Object*, SkeinPowerCallback, void*) {}
void noEventCallback(prim::Object*, SkeinEventCallback, void*) {}

SkeinClientApi& api();

// Each entry starts as a binder: it binds its name once, replaces itself
// with the bound function and forwards the call.
template <auto Member, auto Fallback>
struct Binder;

template <class R, class... A, R (*SkeinClientApi::*Member)(A...), R (*Fallback)(A...)>
struct Binder<Member, Fallback> {
    static R call(A... args) {
        static std::once_flag once;
        static R (*bound)(A...) = nullptr;
        std::call_once(once, [] {
            bound = reinterpret_cast<R (*)(A...)>(resolve(name()));
            if (!bound) bound = Fallback;
        });
        api().*Member = bound;
        return bound(args...);
    }
    static const char* name();
};

#define KELP_SKEIN_ENTRY(fn, fallback)                                                   \
    template <>                                                                          \
    const char* Binder<&SkeinClientApi::fn, &fallback>::name() {                         \
        return #fn;                                                                      \
    }

KELP_SKEIN_ENTRY(WiFiDeviceClientGetPower, noPower)
KELP_SKEIN_ENTRY(WiFiDeviceClientCopyCurrentNetwork, noNetwork)
KELP_SKEIN_ENTRY(WiFiNetworkGetOperatingBand, noBand)
KELP_SKEIN_ENTRY(WiFiManagerClientCreate, noManager)
KELP_SKEIN_ENTRY(WiFiManagerClientCopyDevices, noDevices)
KELP_SKEIN_ENTRY(WiFiManagerClientScheduleWithRunLoop, noSchedule)
KELP_SKEIN_ENTRY(WiFiDeviceClientRegisterPowerCallback, noPowerCallback)
KELP_SKEIN_ENTRY(WiFiDeviceClientRegisterExtendedLinkCallback, noEventCallback)
KELP_SKEIN_ENTRY(WiFiDeviceClientRegisterBssidChangeCallback, noEventCallback)
KELP_SKEIN_ENTRY(WiFiDeviceClientRegisterVirtualInterfaceStateChangeCallback, noEventCallback)
KELP_SKEIN_ENTRY(WiFiManagerClientUnscheduleFromRunLoop, noSchedule)

#undef KELP_SKEIN_ENTRY

SkeinClientApi& api() {
    static SkeinClientApi table = {
        &Binder<&SkeinClientApi::WiFiDeviceClientGetPower, &noPower>::call,
        &Binder<&SkeinClientApi::WiFiDeviceClientCopyCurrentNetwork, &noNetwork>::call,
        &Binder<&SkeinClientApi::WiFiNetworkGetOperatingBand, &noBand>::call,
        &Binder<&SkeinClientApi::WiFiManagerClientCreate, &noManager>::call,
        &Binder<&SkeinClientApi::WiFiManagerClientCopyDevices, &noDevices>::call,
        &Binder<&SkeinClientApi::WiFiManagerClientScheduleWithRunLoop, &noSchedule>::call,
        &Binder<&SkeinClientApi::WiFiDeviceClientRegisterPowerCallback, &noPowerCallback>::call,
        &Binder<&SkeinClientApi::WiFiDeviceClientRegisterExtendedLinkCallback, &noEventCallback>::call,
        &Binder<&SkeinClientApi::WiFiDeviceClientRegisterBssidChangeCallback, &noEventCallback>::call,
        &Binder<&SkeinClientApi::WiFiDeviceClientRegisterVirtualInterfaceStateChangeCallback,
                &noEventCallback>::call,
        &Binder<&SkeinClientApi::WiFiManagerClientUnscheduleFromRunLoop, &noSchedule>::call,
    };
    return table;
}

} // namespace

std::filesystem::path ResolveSystemPath(std::string_view absolutePath) {
    while (!absolutePath.empty() && absolutePath.front() == '/') absolutePath.remove_prefix(1);
    return tessel::paths::resolve(absolutePath);
}

const char* LocalizedString(const char* key, const char* defaultValue) {
    return lookUp("Localizable", key, defaultValue);
}

const char* LocalizedProductString(const char* key, const char* defaultValue) {
    return lookUp(std::string("Localizable-") + kProductStringTableCode, key, defaultValue);
}

void SetSkeinClientResolver(SkeinClientResolver resolver) { gResolver.store(resolver); }

int SkeinClientBoundCount() { return gBoundCount.load(); }

// ---- WifiBandMonitor ------------------------------------------------------------------

struct WifiBandMonitor::Shared {
    SystemMonitor* monitor = nullptr;
    Mutex lock;
    // Guarded by lock.
    runloop::RunLoop* runLoop = nullptr;
    bool stopped = false;
    SkeinRef managerClient;
    SkeinRef deviceClient;
    std::atomic<bool> powered{false};
    std::atomic<bool> associated{false};
    std::atomic<uint32_t> operatingBand{0};

    // Reads the device's power and current network.
    void read(prim::Object* device, bool clearWithoutNetwork) {
        SkeinClientApi& skein = api();
        powered.store(skein.WiFiDeviceClientGetPower(device) != 0, std::memory_order_release);
        SkeinRef network = skein.WiFiDeviceClientCopyCurrentNetwork(device);
        if (network) {
            const uint32_t band = uint32_t(skein.WiFiNetworkGetOperatingBand(network.get()));
            operatingBand.store(band, std::memory_order_release);
            if (band != 0) associated.store(true, std::memory_order_release);
        } else if (clearWithoutNetwork) {
            operatingBand.store(0, std::memory_order_release);
            associated.store(false, std::memory_order_release);
        }
    }

    void update(prim::Object* device) {
        if (device) read(device, true);
        monitor->refreshWifiState();
    }

    static void powerCallback(prim::Object* device, void* context) { static_cast<Shared*>(context)->update(device); }
    static void eventCallback(prim::Object* device, prim::Object*, void* context) {
        static_cast<Shared*>(context)->update(device);
    }
};

namespace {

class WifiManagerThread : public Thread {
public:
    explicit WifiManagerThread(std::function<void()> body) : Thread("WiFiManagerThread", true), body_(std::move(body)) {}

protected:
    void run() override { body_(); }

private:
    std::function<void()> body_;
};

} // namespace

WifiBandMonitor::WifiBandMonitor(SystemMonitor* monitor) : shared_(std::make_shared<Shared>()) {
    shared_->monitor = monitor;
    std::shared_ptr<Shared> shared = shared_;
    (new WifiManagerThread([shared] { threadMain(shared); }))->start();
}

WifiBandMonitor::~WifiBandMonitor() { shutdown(); }

bool WifiBandMonitor::isPowered() const { return shared_->powered.load(std::memory_order_acquire); }
bool WifiBandMonitor::isAssociated() const { return shared_->associated.load(std::memory_order_acquire); }
uint32_t WifiBandMonitor::getOperatingBand() const { return shared_->operatingBand.load(std::memory_order_acquire); }

void WifiBandMonitor::threadMain(std::shared_ptr<Shared> shared) {
    SkeinClientApi& skein = api();
    SkeinRef manager = skein.WiFiManagerClientCreate(nullptr, 1);
    SkeinRef device;
    if (manager) {
        auto devices = prim::cast<prim::Array>(skein.WiFiManagerClientCopyDevices(manager.get()));
        if (devices && !devices->empty()) {
            device = devices->at(0);
            if (device) shared->read(device.get(), false);
        }
        shared->monitor->refreshWifiState();
    }

    runloop::RunLoop& loop = runloop::RunLoop::current();
    {
        MutexGuard guard(shared->lock);
        if (shared->stopped) return;
        shared->managerClient = manager;
        shared->deviceClient = device;
        // Without a manager client the thread ends now, and its loop with it.
        if (!manager) return;
        shared->runLoop = &loop;
        skein.WiFiManagerClientScheduleWithRunLoop(manager.get(), &loop, &runloop::kDefaultMode);
        // Without a Wi-Fi device there is nothing to follow; the loop still
        // runs so that shutdown ends the thread the same way.
        if (device) {
            skein.WiFiDeviceClientRegisterPowerCallback(device.get(), &Shared::powerCallback, shared.get());
            skein.WiFiDeviceClientRegisterExtendedLinkCallback(device.get(), &Shared::eventCallback, shared.get());
            skein.WiFiDeviceClientRegisterBssidChangeCallback(device.get(), &Shared::eventCallback, shared.get());
            skein.WiFiDeviceClientRegisterVirtualInterfaceStateChangeCallback(device.get(), &Shared::eventCallback,
                                                                             shared.get());
        }
    }
    loop.run();
}

void WifiBandMonitor::shutdown() {
    SkeinRef manager, device;
    {
        MutexGuard guard(shared_->lock);
        if (shared_->stopped) return;
        shared_->stopped = true;
        if (shared_->runLoop) {
            if (shared_->managerClient)
                api().WiFiManagerClientUnscheduleFromRunLoop(shared_->managerClient.get(), shared_->runLoop,
                                                             &runloop::kCommonModes);
            // Delivered on the loop's thread, so a stop that comes before
            // the loop runs is not lost.
            runloop::RunLoop* loop = shared_->runLoop;
            loop->perform([loop] { loop->stop(); });
            shared_->runLoop = nullptr;
        }
        manager = std::move(shared_->managerClient);
        device = std::move(shared_->deviceClient);
    }
}

} // namespace kelp
