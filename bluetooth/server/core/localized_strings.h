// Localized texts of the daemon (looked up in the KelpClient bundle's
// string tables), the exit on a system language change, and the Wi-Fi band
// monitor behind the system monitor's Wi-Fi band input.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bluetooth/server/core/sync.h"
#include "platform/primlib/object.h"
#include "platform/runloop/runloop.h"

namespace kelp {

// A system path such as "/System/Library/..." inside TESSEL_ROOT.
std::filesystem::path ResolveSystemPath(std::string_view absolutePath);

// ---- Localized strings ------------------------------------------------------
//
// The bundle is the directory "/System/Library/PrivateFrameworks/
// KelpClient.framework" under TESSEL_ROOT; each string table is a
// property-list dictionary "<table>.strings" in it (key → text). Tables are
// read once; the daemon does not reload them but ends itself with exit
// status 66 when "com.corvex.language.changed" is posted after the first
// lookup.

inline constexpr const char* kKelpClientBundlePath = "/System/Library/PrivateFrameworks/KelpClient.framework";
inline constexpr int kLanguageChangedExitStatus = 66;
// Completes the name of the product-specific table ("Localizable-" + code).
inline constexpr const char* kProductStringTableCode = "Tessel";

// The text of `key` in the table "Localizable", or `defaultValue` when the
// key is absent. The returned text is owned by the table (or by the caller's
// default) and stays valid for the process.
const char* LocalizedString(const char* key, const char* defaultValue);
// The same on the product-specific table.
const char* LocalizedProductString(const char* key, const char* defaultValue);

// ---- SkeinClient seam ---------------------------------------------------------
//
// The Wi-Fi daemon's client framework is not linked: it is loaded by path on
// first need and its eleven functions are bound by name. The framework is
// not part of this platform yet, so a provider may install a resolver
// (SetSkeinClientResolver) that answers the names; without one the library
// "/System/Library/PrivateFrameworks/SkeinClient.framework/SkeinClient"
// under TESSEL_ROOT is opened. A name that does not resolve binds to a
// stand-in answering null / 0, so the monitor reports Wi-Fi off.
//
// Handles are reference-counted primlib objects: a "copy"/"create" result is
// owned by the caller through its Ref.

inline constexpr const char* kSkeinClientLibraryPath = "/System/Library/PrivateFrameworks/SkeinClient.framework/SkeinClient";

using SkeinRef = tessel::prim::Ref<tessel::prim::Object>;
using SkeinPowerCallback = void (*)(tessel::prim::Object* device, void* context);
using SkeinEventCallback = void (*)(tessel::prim::Object* device, tessel::prim::Object* event, void* context);

struct SkeinClientApi {
    int (*WiFiDeviceClientGetPower)(tessel::prim::Object* device);
    SkeinRef (*WiFiDeviceClientCopyCurrentNetwork)(tessel::prim::Object* device);
    int32_t (*WiFiNetworkGetOperatingBand)(tessel::prim::Object* network);
    SkeinRef (*WiFiManagerClientCreate)(void* allocator, int clientType);
    // An array (tessel::prim::Array) of device clients.
    SkeinRef (*WiFiManagerClientCopyDevices)(tessel::prim::Object* manager);
    void (*WiFiManagerClientScheduleWithRunLoop)(tessel::prim::Object* manager, tessel::runloop::RunLoop* loop,
                                                 const tessel::runloop::Mode* mode);
    void (*WiFiDeviceClientRegisterPowerCallback)(tessel::prim::Object* device, SkeinPowerCallback cb, void* context);
    void (*WiFiDeviceClientRegisterExtendedLinkCallback)(tessel::prim::Object* device, SkeinEventCallback cb, void* context);
    void (*WiFiDeviceClientRegisterBssidChangeCallback)(tessel::prim::Object* device, SkeinEventCallback cb, void* context);
    void (*WiFiDeviceClientRegisterVirtualInterfaceStateChangeCallback)(tessel::prim::Object* device, SkeinEventCallback cb,
                                                                      void* context);
    void (*WiFiManagerClientUnscheduleFromRunLoop)(tessel::prim::Object* manager, tessel::runloop::RunLoop* loop,
                                                   const tessel::runloop::Mode* mode);
};

// Answers a function name with its address (null: unknown). Installed before
// the first Wi-Fi listener registers.
using SkeinClientResolver = void* (*)(const char* name);
void SetSkeinClientResolver(SkeinClientResolver resolver);
// How many names have been bound so far (each binds once per process).
int SkeinClientBoundCount();

// ---- Wi-Fi band monitor ------------------------------------------------------

class SystemMonitor;

class WifiBandMonitor {
public:
    // Starts the detached thread "WiFiManagerThread", which reports each
    // change with `monitor`'s refreshWifiState.
    explicit WifiBandMonitor(SystemMonitor* monitor);
    ~WifiBandMonitor();
    WifiBandMonitor(const WifiBandMonitor&) = delete;
    WifiBandMonitor& operator=(const WifiBandMonitor&) = delete;

    bool isPowered() const;
    bool isAssociated() const;
    uint32_t getOperatingBand() const;

    // Stops the run loop and releases the clients; the caller deletes the
    // monitor afterwards. A thread that has not reached its run loop yet
    // ends without running it.
    void shutdown();

private:
    // What the monitor thread and its callbacks touch. Shared with the
    // thread so that it outlives a monitor deleted while the thread starts.
    struct Shared;
    static void threadMain(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

} // namespace kelp
