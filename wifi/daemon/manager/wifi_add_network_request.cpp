#include "wifi/daemon/manager/wifi_add_network_request.h"

#include <array>
#include <string>

#include "platform/launchregistry/launchregistry.h"
#include "platform/log/log.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;

namespace {

prim::Ref<prim::String> localized(const std::string& key) { return WiFiGetLocalizedString(prim::str(key)); }

// A localized text used as a format with %@ arguments; what the table
// says cannot make the text unsafe, only odd.
template <class... A>
prim::Ref<prim::String> formatted(const prim::String* format, const A&... args) {
    const std::array<tessel::log::detail::Arg, sizeof...(A)> argv{tessel::log::detail::makeArg(args)...};
    return prim::str(tessel::log::detail::formatArgs(format ? format->value() : "", argv, true));
}

} // namespace

prim::TypeID WiFiAddNetworkRequest::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiAddNetworkRequest");
    return id;
}
prim::TypeID WiFiAddNetworkRequestGetTypeID() { return WiFiAddNetworkRequest::staticTypeID(); }

void WiFiAddNetworkRequest::setLocalizedApplicationName(const prim::String* v) {
    localizedApplicationName_ = v ? prim::str(v->value()) : nullptr;
}
void WiFiAddNetworkRequest::setBundleId(const prim::String* v) { bundleId_ = v ? prim::str(v->value()) : nullptr; }

WiFiAddNetworkRequest::~WiFiAddNetworkRequest() {
    if (!holds_) return;
    if (network_) network_->release();
    if (client_) client_->release();
}

WiFiAddNetworkRequest* WiFiAddNetworkRequest::initWithClientNetworkBundleIdOriginatorPoweredOffWapiSessionBased(
    WiFiClient* client, WiFiNetwork* network, const prim::String* bundleId, int32_t originator, bool poweredOff,
    bool wapi, bool sessionBased) {
    if (!client || !network || !bundleId) return nullptr;
    auto request = prim::Ref<WiFiAddNetworkRequest>::adopt(new WiFiAddNetworkRequest);
    request->setClient(client);
    request->setNetwork(network);
    if (originator != 0) {
        auto record = tessel::launchregistry::applicationRecordForIdentifier(bundleId->value());
        if (!record) {
            WiFiLoggingPrint(kWiFiLogError, "Unable to get application proxy for %@ identifier\n", bundleId);
            return nullptr;
        }
        if (!record->localizedName) {
            WiFiLoggingPrint(kWiFiLogError, "Unable to get localized application name for %@ identifier\n", bundleId);
            return nullptr;
        }
        request->setLocalizedApplicationName(prim::str(*record->localizedName).get());
    }
    request->setOriginator(originator);
    request->setBundleId(bundleId);
    request->setPoweredOff(poweredOff);
    request->setWapi(wapi);
    request->setSessionBased(sessionBased);
    auto alert = prim::Ref<prim::Dictionary>::adopt(request->_createAlertDictionary());
    if (!alert) {
        WiFiLoggingPrint(kWiFiLogError, "Failed to create alert dictionary for %@ identifier\n", bundleId);
        return nullptr;
    }
    request->setAlertDictionary(alert.get());
    network->retain();
    client->retain();
    request->holds_ = true;
    return request.detach();
}

prim::Dictionary* WiFiAddNetworkRequest::_createAlertDictionary() const {
    auto alert = prim::Dictionary::make();
    if (!WiFiLocalizationTableIsLoaded()) return alert.detach();
    auto variant = [this](const char* key) { return localized(wapi_ ? std::string(key) + "_CH" : std::string(key)); };
    if (WiFiNetworkIsHotspot20(network_)) {
        alert->set(un::kAlertHeaderKey, formatted(variant("WIFI_CONFIGURE_NETWORK_TITLE").get(),
                                                  localizedApplicationName_));
        alert->set(un::kDefaultButtonTitleKey, localized("WIFI_JOIN_NETWORK_ALLOW"));
    } else {
        auto* ssid = network_ ? WiFiNetworkGetSSID(network_) : nullptr;
        if (!ssid) return alert.detach();
        auto wrapped = prim::str(std::string(1, '\x08') + ssid->value() + '\x7F');
        if (originator_ == kWiFiAddNetworkOriginator3rdParty)
            alert->set(un::kAlertHeaderKey,
                       formatted(variant("WIFI_JOIN_NETWORK_TITLE").get(), localizedApplicationName_, wrapped));
        else
            alert->set(un::kAlertHeaderKey, formatted(variant("WIFI_USER_JOIN_NETWORK_TITLE").get(), wrapped));
        if (poweredOff_) alert->set(un::kAlertMessageKey, variant("WIFI_JOIN_NETWORK_MSG_POWER_OFF"));
        alert->set(un::kDefaultButtonTitleKey, localized("WIFI_JOIN_NETWORK_JOIN"));
    }
    alert->set(un::kDismissOnLockKey, true);
    alert->set(un::kMessageDelimiterKey, "");
    alert->set(un::kTopMostKey, true);
    alert->set(un::kForcesModalAlertAppearanceKey, true);
    alert->set(un::kDisplayActionButtonOnLockScreenKey, true);
    alert->set(un::kAlternateButtonTitleKey, localized("WIFI_JOIN_NETWORK_CANCEL"));
    return alert.detach();
}
