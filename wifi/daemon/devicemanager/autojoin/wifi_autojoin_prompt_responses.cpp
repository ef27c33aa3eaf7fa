// What the user's answer to an auto-join prompt leads to: a password (and
// user name) or a trusted 802.1X server joins the network as the
// candidate; a refusal marks it user-cancelled, which the suitability check
// honours, reports a blacklisting trigger and moves on to the next
// candidate; a confirmed ask-to-join choice goes to the Wi-Fi manager.
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

using namespace tessel;
using prim::Ref;

namespace {

bool answered(uint32_t response) {
    return response == kWiFiNotificationResponseAccepted || response == kWiFiNotificationResponseDeclined ||
           response == kWiFiNotificationResponseCancelled;
}

// A refusal: the suitability check keeps the network out (unless
// blacklisting is off) and the background scan hears of it either way.
void markUserCancelled(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (!dm->blacklistingDisabled && dm->userCanceledNetworks)
        __WiFiDeviceManagerSetAddNetwork(dm->userCanceledNetworks.get(), network);
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, network, true, 0, 0, WiFiNetworkGetProperty(network, "BSSID"));
}

// An answer that gives nothing to join. The machine is in Associating for
// the answer already; left there it would wait for the completion of an
// association that never started, and no later attempt could run. So it
// goes on with the other candidates.
int32_t nothingToJoin(WiFiDeviceManager* dm, const char* fn) {
    if (dm->autoJoinState != kWiFiAutoJoinAssociating) return dm->autoJoinState;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: the answer gives nothing to join, trying the next candidate\n", fn);
    return __WiFiDeviceManagerProcessCandidates(dm);
}

// The answered network as the candidate; a refused start is an
// association result of its own.
int32_t associate(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (const int32_t error = __WiFiDeviceManagerAssociateCandidate(dm, network, 0))
        return __WiFiDeviceManagerProcessAssociationResult(dm, network, nullptr, error);
    return dm->autoJoinState;
}

// The typed text: with two fields or more a user name and a password,
// with one field or a lone string the password. False without any.
bool storeTypedCredentials(WiFiNetwork* network, prim::Value* values) {
    if (!values) return false;
    if (auto* fields = dynamic_cast<prim::Array*>(values)) {
        auto* first = fields->size() >= 1 ? dynamic_cast<prim::String*>(fields->at(0).get()) : nullptr;
        if (fields->size() >= 2) {
            WiFiNetworkSetProperty(network, "UserName", fields->at(0).get());
            if (auto* password = dynamic_cast<prim::String*>(fields->at(1).get()))
                WiFiNetworkSetPassword(network, password);
        } else if (first) {
            WiFiNetworkSetPassword(network, first);
        }
    } else if (auto* text = dynamic_cast<prim::String*>(values)) {
        WiFiNetworkSetPassword(network, text);
    }
    return true;
}

} // namespace

int32_t __WiFiDeviceManagerHandlePasswordPromptResponse(WiFiDeviceManager* dm, WiFiNotification* prompt) {
    WiFiNetwork* network = WiFiNotificationGetNetwork(prompt);
    const uint32_t response = WiFiNotificationGetResponse(prompt);
    if (!network || !answered(response)) return nothingToJoin(dm, __func__);
    if (response == kWiFiNotificationResponseAccepted) {
        if (!storeTypedCredentials(network, WiFiNotificationGetResponseValue(prompt, usernotification::kTextFieldValuesKey)))
            return nothingToJoin(dm, __func__);
        return associate(dm, network);
    }
    if (response == kWiFiNotificationResponseDeclined) markUserCancelled(dm, network);
    return __WiFiDeviceManagerProcessCandidates(dm);
}

int32_t __WiFiDeviceManagerHandleEAPTrustPromptResponse(WiFiDeviceManager* dm, WiFiNotification* prompt) {
    WiFiNetwork* network = WiFiNotificationGetNetwork(prompt);
    const uint32_t response = WiFiNotificationGetResponse(prompt);
    if (!network || !answered(response)) return nothingToJoin(dm, __func__);
    if (response == kWiFiNotificationResponseAccepted) {
        // The answer carries the network's properties with the trust the
        // user gave.
        auto* properties = WiFiNotificationGetResponseDictionary(prompt);
        auto trusted = Ref<WiFiNetwork>::adopt(properties ? WiFiNetworkCreate(nullptr, properties) : nullptr);
        if (!trusted) return nothingToJoin(dm, __func__);
        WiFiNetworkMerge(network, trusted.get());
        dm->aj.scan.candidates.assocRetryCount = 0;
        return associate(dm, network);
    }
    if (response == kWiFiNotificationResponseDeclined) markUserCancelled(dm, network);
    if (WiFiNetworkIsEAP(network)) WiFiDeviceCancelEAP(dm->device.get(), network, 1);
    return __WiFiDeviceManagerProcessCandidates(dm);
}

void __WiFiDeviceManagerReportAskToJoinChoice(WiFiDeviceManager* dm, WiFiNetwork* network) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@\n", __func__, network ? WiFiNetworkGetSSID(network) : nullptr);
    __WiFiDeviceManagerNotify<WiFiDeviceManagerCallbackKind::DidAssociate>(dm, dm->device.get(), network,
                                                                           static_cast<prim::Dictionary*>(nullptr));
}
