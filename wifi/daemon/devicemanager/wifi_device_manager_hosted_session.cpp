// The hosted network's session: once a channel is chosen, the sharing
// service is attached, the network goes on the air under the device's name
// with the stored hotspot password, and when it is up the sharing service's
// DHCP starts on the access point interface and idle sleep is held off.
// Every failure leaves the interface to client duty again. The password
// passes through here for one call and is never logged.
#include <sys/time.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/deviceports/power.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/hostlink/hostlink.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr int32_t kTHQResultStarted = 1, kTHQResultPoweredOffAtSession = 8, kTHQResultNoSession = 9,
                  kTHQResultAttachFailed = 10, kTHQResultServiceUnavailable = 11, kTHQResultConfigFailed = 12,
                  kTHQResultNoSSID = 13, kTHQResultStartFailed = 14;
constexpr size_t kSSIDMaxBytes = 32;

double nowMicroseconds() { return double(WiFiGetCurrentTimeMicroseconds()); }

void detach(WiFiDeviceManager* dm) {
    if (dm->thqSession) (void)_THQDetach(dm->thqSession);
    dm->thqSession = nullptr;
}

// The user-assigned device name, read while the host link is open;
// nullopt when the link could not be opened or the device has no name.
std::optional<std::string> deviceName() {
    std::unique_ptr<hostlink::DeviceConnection> link;
    if (hostlink::openDeviceConnection(&link) != hostlink::kSuccess) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error connecting to HostLink\n");
        return std::nullopt;
    }
    auto name = devicetraits::stringTrait("UserAssignedDeviceName");
    link->close();
    return name;
}

// The configuration of the hosted network; null after logging why not.
Ref<prim::Dictionary> configuration(WiFiDeviceManager* dm) {
    auto record = Ref<WiFiNetwork>::adopt(__WiFiDeviceManagerCopyTHQNetworkRecord(dm));
    auto password = record ? Ref<prim::String>::adopt(WiFiNetworkCopyPassword(record.get())) : nullptr;
    const auto name = password ? deviceName() : std::nullopt;
    const std::string ssid = name ? __WiFiDeviceManagerShortenTHQSSID(*name) : std::string();
    if (!record || !password || ssid.empty()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error preparing THQ Network Configuration Parameters\n");
        return nullptr;
    }
    auto config = prim::dict({{"AP_MODE_AUTH_LOWER", 1},
                              {"AP_MODE_AUTH_UPPER", 8},
                              {"AP_MODE_CYPHER_TYPE", 6},
                              {"CHANNEL", int32_t(dm->thqChannel)}});
    config->set("AP_MODE_KEY", password);
    WiFiLoggingPrint(kWiFiLogNotice, "Using SSID %@ for THQ Session, SSID Length = %ld\n", prim::str(ssid).get(),
                     long(ssid.size()));
    config->set("SSID_STR", prim::str(ssid));
    config->set("AP_MODE_SSID_BYTES", prim::Data::make(ssid.data(), ssid.size()));
    return config;
}

// The hosted network is up (or failed to come up).
void sessionStarted(WiFiDeviceManager* dm, prim::String*, int32_t error, WiFiNetwork* network, prim::Dictionary*,
                    void*) {
    const char* fn = "__WiFiDeviceManagerStartTHQSessionCallback";
    const bool sharing = __WiFiDeviceManagerGetTHQServiceState(dm);
    const bool recovering = dm->thqInRecovery;
    WiFiLoggingPrint(kWiFiLogNotice, "_WiFiDeviceManagerStartTHQCallback err=%d, network=%@ state=%d\n", error,
                     network ? WiFiNetworkGetSSID(network) : nullptr, int(dm->thqStartPending));
    if (dm->thqStartPending != 2) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Start THQ Session, unexpected state %d\n",
                                      int(dm->thqStartPending));
        return;
    }
    dm->thqStartPending = 0;
    dm->thqInRecovery = false;
    prim::String* apName = WiFiDeviceGetHostApInterfaceName(dm->device.get());
    if (error != 0 || !network) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "__WiFiDeviceManagerStartTHQCallback start network failed\n");
        dm->thqEnabled = false;
        if (dm->thqSession) {
            detach(dm);
            __WiFiDeviceManagerRestartAutoJoinAfterHosting(dm);
        }
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQResultStartFailed, 0, 0);
        return;
    }
    if (!dm->thqSession) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "__WiFiDeviceManagerStartTHQCallback: THQ Session is NULL\n");
        (void)WiFiDeviceManagerStopWiFiDirectGroup(dm, WiFiDeviceManagerGetInterfaceName(dm), network, nullptr,
                                                   nullptr);
        dm->thqEnabled = false;
        __WiFiDeviceManagerRestartAutoJoinAfterHosting(dm);
        return;
    }
    bool abort = false;
    if (recovering) {
        if (sharing) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: THQ successfully restarted.\n", fn);
            dm->thqNetwork = Ref<WiFiNetwork>::retain(network);
            return;
        }
        abort = true;
    } else if (!sharing || !dm->thqDiscoveryEnabled) {
        abort = true;
    } else {
        const std::string ap = apName ? std::string(apName->view()) : std::string();
        WiFiLoggingPrint(kWiFiLogNotice, "Attempting to start DHCP Service on %s\n", ap);
        if (int32_t err = _THQStartServiceDHCP(dm->thqSession, ap.c_str(), dm->thqServiceState); err != 0) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Can't start DHCP service: %s\n", std::strerror(err));
            abort = true;
        }
    }
    if (abort) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Aborting THQ Start\n", fn);
        (void)WiFiDeviceManagerStopWiFiDirectGroup(dm, WiFiDeviceManagerGetInterfaceName(dm), network, nullptr,
                                                   nullptr);
        dm->thqEnabled = false;
        detach(dm);
        __WiFiDeviceManagerRestartAutoJoinAfterHosting(dm);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Successfully started DHCP Service on %@\n", apName);
    dm->thqNetwork = Ref<WiFiNetwork>::retain(network);
    if (!dm->thqPowerAssertion) {
        deviceports::AssertionID assertion = 0;
        const auto r = deviceports::createAssertion(deviceports::kAssertionNoIdleSleep, deviceports::kAssertionLevelOn,
                                                    apName ? apName->view() : std::string_view("ap1"), &assertion);
        if (r == deviceports::kReturnSuccess && assertion != 0)
            dm->thqPowerAssertion = assertion;
        else
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to prevent idle sleep during THQ Session, error=%d\n",
                                          int(r));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Started Internet Connection Sharing over WiFi\n");
    __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQResultStarted, 0, nowMicroseconds());
}

} // namespace

std::string __WiFiDeviceManagerShortenTHQSSID(std::string name) {
    // Whole characters come off the end: a UTF-8 sequence is never split.
    while (!name.empty() && name.size() > kSSIDMaxBytes) {
        size_t cut = name.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.erase(cut);
    }
    return name;
}

void __WiFiDeviceManagerStartTHQSession(WiFiDeviceManager* dm) {
    const char* fn = "__WiFiDeviceManagerStartTHQSession";
    if (WiFiDeviceManagerGetPower(dm) != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi is Powered OFF, Unable to start tethering on wifi\n");
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQResultPoweredOffAtSession, 0, 0);
        dm->thqStartPending = 0;
        return;
    }
    int32_t result = 0;
    auto fail = [&](int32_t code) {
        result = code;
        detach(dm);
        dm->thqEnabled = false;
        if (result) __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, result, 0, 0);
        dm->thqStartPending = 0;
    };
    if (dm->thqSession) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Detected non-NULL thqSession\n", fn);
    } else if (int32_t err = _THQAttach(&dm->thqSession); err != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "THQAttach failure: %s\n", std::strerror(err));
        dm->thqSession = nullptr;
        return fail(kTHQResultAttachFailed);
    }
    if (!dm->thqSession) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "thqSession is NULL\n");
        return fail(kTHQResultNoSession);
    }
    if (!_THQIsServiceAvailable(dm->thqSession)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "THQ Service is not available\n");
        return fail(kTHQResultServiceUnavailable);
    }
    auto config = configuration(dm);
    if (!config) return fail(kTHQResultConfigFailed);
    auto ssid = prim::cast<prim::String>(config->get("SSID_STR"));
    if (!ssid) return fail(kTHQResultNoSSID);
    WiFiLoggingPrint(kWiFiLogNotice, "THQ SSID: %@\n", ssid.get());
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, WiFiDeviceManagerGetInterfaceName(dm)));
    if (current) {
        WiFiLoggingPrint(kWiFiLogNotice, "Enabling THQ. Now disconnecting from %@\n", WiFiNetworkGetSSID(current.get()));
        WiFiDeviceManagerDisassociate(dm, dm->device.get(), 13);
    } else {
        WiFiDeviceManagerAbortAutoJoin(dm);
    }
    dm->thqAssociatedStations = 0;
    dm->thqWifiClients = 0;
    // Set first: the start may complete before it returns. Hosting counts
    // from here, so that a sharing-off while the network comes up stops it
    // instead of finding sharing already off.
    dm->thqStartPending = 2;
    dm->thqEnabled = true;
    const int32_t err = WiFiDeviceManagerStartWiFiDirectGroup(dm, WiFiDeviceManagerGetInterfaceName(dm),
                                                              config.get(), sessionStarted, nullptr);
    if (err != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: unable to start the hosted network (%d)\n", fn, err);
        return fail(0);
    }
}

double WiFiGetCurrentTimeMicroseconds() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
}
