// The alert that asks the user to authorize a device whose pairing the
// stack reported as compromised. The device is already tagged to be
// unpaired when it disconnects; the user decides whether its link stays.
#include <string>

#include "bluetooth/server/core/localized_strings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/usernotification/usernotification.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Security");

namespace un = tessel::usernotification;

std::string formatted(const char* format, const std::string& name, const char* kind) {
    // The table's text carries two %@ placeholders: the name, then the kind.
    std::string out(format);
    for (const std::string& value : {name, std::string(kind)}) {
        const size_t at = out.find("%@");
        if (at == std::string::npos) break;
        out.replace(at, 2, value);
    }
    return out;
}

const char* deviceKindWord() {
    PlatformCapabilities* platform = PlatformCapabilities::instance();
    if (!platform->isHandheld()) return "Tallowby";
    if (platform->isMusicPlayer()) return "Cantil";
    if (platform->isTablet()) return "Vellum";
    return "Kestrel";
}
} // namespace

void LeSecurityManager::enqueueAuthorization(const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    const std::string name = LeDeviceUuidString(device);
    for (const LeDeviceUuid& queued : authorizationQueue_) {
        if (LeDeviceUuidString(queued) == name) {
            kLog.notice("Device '%{public}s' is present in the authorization queue.", name.c_str());
            return;
        }
    }
    kLog.notice("Device '%{public}s' is not present in the authorization queue, creating device object and adding "
                "it to the queue",
                name.c_str());
    authorizationQueue_.push_back(device);
}

void LeSecurityManager::showAuthorizationAlert() {
    MutexGuard guard(lock_);
    kLog.notice("In showAuthorizationAlert");
    if (authorizationAlert_) {
        kLog.notice("Already busy with another notification, waiting for the current one to complete");
        return;
    }
    if (authorizationQueue_.empty()) {
        kLog.notice("No more pending devices for AuthorizationAlert");
        return;
    }
    const LeDeviceUuid device = authorizationQueue_.front();
    kLog.notice("Display Compromised device alert for %{public}s ", LeDeviceUuidString(device).c_str());
    std::string name = devices()->getName(device);
    if (name.empty()) name = LeAddressToString(devices()->getAddress(device, true));
    const std::string message =
        formatted(LocalizedString("COMPROMISED_DEVICE_AUTHORIZATION_MESSAGE",
                                  "\"%@\" is trying to connect using an unsecured Bluetooth connection. Unsecured "
                                  "Bluetooth accessories can be used to control your %@ or gain access to your data."),
                  name, deviceKindWord());
    auto contents = tessel::prim::dict(
        {{un::kAlertHeaderKey, LocalizedString("COMPROMISED_DEVICE_TITLE", "Bluetooth Security Alert")},
         {un::kAlertMessageKey, message},
         {un::kDefaultButtonTitleKey, LocalizedString("COMPROMISED_DEVICE_DONT_ALLOW", "Don't Allow")},
         {un::kAlternateButtonTitleKey, LocalizedString("COMPROMISED_DEVICE_ALLOW", "Allow")},
         {un::kTopMostKey, true},
         {un::kDismissOnLockKey, true}});
    int32_t error = 0;
    un::UserNotificationPtr alert = un::UserNotification::create(0, 0, *contents, &error);
    if (!alert) {
        // Nobody can be asked: the device stays queued for the next try.
        kLog.error("Failed to show the compromised device alert with error %d", int(error));
        return;
    }
    auto source = alert->createRunLoopSource([this](un::UserNotification&, uint32_t flags) {
        GetShoalkitQueue()->async(
            lifetime_.guard([this, flags] { onAuthorizationResponse(flags & un::kResponseMask); }));
    });
    if (!source) {
        alert->cancel();
        return;
    }
    source->scheduleWithRunLoop(tessel::runloop::RunLoop::main(), tessel::runloop::kDefaultMode);
    authorizationAlert_ = source;
}

void LeSecurityManager::onAuthorizationResponse(uint32_t response) {
    MutexGuard guard(lock_);
    if (authorizationAlert_) {
        std::static_pointer_cast<un::RunLoopSource>(authorizationAlert_)->invalidate();
        authorizationAlert_.reset();
    }
    // A stack stop emptied the queue meanwhile.
    if (authorizationQueue_.empty()) return;
    const LeDeviceUuid device = authorizationQueue_.front();
    const std::string name = LeDeviceUuidString(device);
    const char* button = response == un::kAlternateResponse ? "Allow"
                         : response == un::kDefaultResponse ? "Disallow"
                                                            : "unknown";
    kLog.notice("User responded to authorization notification for device \"%{public}s\" with %{public}s (%ld) button",
                name.c_str(), button, long(response));
    if (response == un::kDefaultResponse)
        connections()->disconnect(device);
    else if (response != un::kAlternateResponse)
        kLog.error("User responded with unknown response.");
    std::erase_if(authorizationQueue_, [&](const LeDeviceUuid& queued) { return LeDeviceUuidString(queued) == name; });
    if (!authorizationQueue_.empty()) GetShoalkitQueue()->async(lifetime_.guard([this] { showAuthorizationAlert(); }));
}

} // namespace kelp
