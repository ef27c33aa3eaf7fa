// The encrypted join of GNTWiFiManager: networks that need a password are
// joined directly through the driver-access library, on a worker of the
// global queue with a connection of their own, and not through skeind.
//
// One attempt: open, pick and bind the interface, start event monitoring,
// optionally a directed scan, associate, wait for the association event,
// close. The outcome is posted once per attempt, whichever of the failing
// association call and the association event comes first; an attempt that
// cannot get as far as an outcome (no connection, no interface, no name, no
// event after a successful call) posts the code that stopped it, so the join
// form waiting for the result is never left disabled.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "diagmode/shell/gnt_wifi_manager_impl.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_events.h"

namespace gantry {

namespace prim = tessel::prim;
using wifi_internal::EncryptedJoinState;
using wifi_internal::wifiLog;

namespace {

// What the driver's scan answers while another scan runs.
constexpr int32_t kFamilyScanBusy = int32_t(0xE0820442u);
// The association mode the join asks for (the dictionary carries 2 for it).
constexpr int32_t kRequestedAPMode = 3;
// How long an attempt whose association call succeeded waits for the
// association event before it reports a time-out: the library's own wait
// (while the event is monitored) has already run when it returns, so only
// an event already on its way is worth waiting for.
constexpr auto kAssociationEventGrace = std::chrono::seconds(3);

// IEEE 802.11 suite types.
enum : int32_t { kCipherTKIP = 2, kCipherCCMP = 4, kCipherWEP104 = 5 };
enum : int32_t { kAuth8021X = 1, kAuthPSK = 2 };

prim::Ref<prim::Dictionary> securityElement(const char* authKey, const char* pairwiseKey, const char* groupKey,
                                            int32_t auth, int32_t pairwise, int32_t group) {
    auto element = prim::Dictionary::make();
    element->set(authKey, prim::array({prim::num(auth)}));
    element->set(pairwiseKey, prim::array({prim::num(pairwise)}));
    element->set(groupKey, prim::num(group));
    return element;
}

void addRSN(prim::Dictionary& association, int32_t auth, int32_t pairwise, int32_t group) {
    association.set("RSN_IE", securityElement("IE_KEY_RSN_AUTHSELS", "IE_KEY_RSN_UCIPHERS", "IE_KEY_RSN_MCIPHER",
                                              auth, pairwise, group));
}

void addWPA(prim::Dictionary& association, int32_t auth, int32_t pairwise, int32_t group) {
    association.set("WPA_IE", securityElement("IE_KEY_WPA_AUTHSELS", "IE_KEY_WPA_UCIPHERS", "IE_KEY_WPA_MCIPHER",
                                              auth, pairwise, group));
}

// One attempt from open to close; `state` is the attempt's.
class EncryptedJoin {
public:
    EncryptedJoin(EncryptedJoinState& state, bool directed, std::optional<std::string> name,
                  std::optional<std::string> password, int32_t type)
        : state_(state), directed_(directed), name_(std::move(name)), password_(std::move(password)), type_(type) {}

    void run() {
        state_.posted = false;
        wifiLog().notice("Opening connection to Corvex80211…");
        int32_t setupError = setUp();
        if (directed_) performDirectedScan();
        if (setupError == 0) {
            int32_t result = associate();
            if (result != 0) {
                wifiLog().notice("Problem occurred associating to network");
                // A missing name never reached the driver: nothing else will
                // end the attempt.
                post(result);
            } else {
                wifiLog().notice("We may or may not have succesfully associated to network");
                awaitAssociationEvent();
            }
        } else {
            post(setupError);
        }
        wifiLog().notice("Closing connection to Corvex80211…");
        if (session_) Corvex80211Close(session_);
        session_ = nullptr;
    }

private:
    // Steps 2 to 6: 0 when bound with events monitored, else what failed.
    int32_t setUp() {
        if (int32_t err = Corvex80211Open(&session_)) {
            wifiLog().error("Corvex80211Open() returned %d", err);
            session_ = nullptr;
            return err;
        }
        prim::Array* rawList = nullptr;
        int32_t err = Corvex80211GetIfListCopy(session_, &rawList);
        auto list = prim::Ref<prim::Array>::adopt(rawList);
        if (err != 0) {
            wifiLog().error("Corvex80211GetIfListCopy() failed: %s", Corvex80211ErrorText(err));
            return err;
        }
        if (!list || list->empty()) {
            wifiLog().error("No network interfaces were listed");
            return kCorvex80211ErrUnsupported;
        }
        auto chosen = GNTWiFiManager::chooseInterface(*list);
        if (list->size() == 1 && chosen && chosen->starts_with("ap"))
            wifiLog().notice("No Wi-Fi interface was found besides %s; using it", *chosen);
        wifiLog().notice("Found %ld interfaces, binding to %s", long(list->size()), chosen ? *chosen : "(none)");
        if (!chosen) return kCorvex80211ErrParameter;
        auto interfaceName = prim::str(*chosen);
        if (int32_t bindError = Corvex80211BindToInterface(session_, interfaceName.get())) {
            wifiLog().error("Unable to bind to interface %s", *chosen);
            return bindError;
        }
        list = nullptr;
        if (int32_t monitorError = Corvex80211EventMonitoringInit(session_, &EncryptedJoin::eventCallback, this,
                                                                  &tessel::runloop::RunLoop::current())) {
            wifiLog().error("Corvex80211EventMonitoringInit failed with error %d", monitorError);
            return monitorError;
        }
        return 0;
    }

    // Step 7: its outcome is only logged; the association goes ahead.
    void performDirectedScan() {
        if (int32_t err = Corvex80211StartMonitoringEvent(session_, CORVEX80211_M_SCAN_DONE)) {
            wifiLog().error("Unable to monitor CORVEX80211_M_SCAN_DONE event with error %d", err);
            return;
        }
        std::string ssid = name_.value_or("");
        auto parameters = GNTWiFiManager::_scanDictForNetworkSSID(&ssid, state_.rssiThreshold.load());
        prim::Array* rawResults = nullptr;
        int32_t err = Corvex80211Scan(session_, &rawResults, parameters.get());
        auto results = prim::Ref<prim::Array>::adopt(rawResults);
        if (err == kFamilyScanBusy)
            wifiLog().error("Family scan busy error…");
        else if (err != 0)
            wifiLog().error("Unable to perform directed scan for network with error %d", err);
        wifiLog().notice("Directed scan returned %d with %ld results", err, long(results ? results->size() : 0));
    }

    // Step 9: 0 when the association was requested (its event posts).
    int32_t associate() {
        if (!name_) {
            wifiLog().error("No SSID was provided for association");
            return GNTWiFiManagerErrorNoNetwork;
        }
        wifiLog().notice(password_ ? "Attempting to associate to network with password…"
                                   : "Attempting to associate to network with no password…");
        auto association = GNTWiFiManager::associationDictionary(*name_, type_, kRequestedAPMode, nullptr);
        if (int32_t err = Corvex80211StartMonitoringEvent(session_, CORVEX80211_M_ASSOC_DONE))
            wifiLog().error("Unable to monitor CORVEX80211_M_ASSOC_DONE event with error %d", err);
        auto password = password_ ? prim::str(*password_) : nullptr;
        int32_t err = Corvex80211Associate(session_, association.get(), password.get());
        if (err != 0) {
            wifiLog().error("Unable to associate to network with error %d", err);
            if (err == GNTWiFiManagerErrorBusy)
                wifiLog().error("We're competing with skeind and are having problems trying to talk through "
                                "Corvex80211 now…");
            post(err);
        }
        return err;
    }

    // The call succeeded: the event normally came during it; when it is
    // still on its way, take it from the run loop, and when none comes the
    // attempt ends as a time-out.
    void awaitAssociationEvent() {
        if (posted_) return;
        tessel::runloop::RunLoop::current().runUntil([this] { return posted_.load(); }, kAssociationEventGrace);
        if (!posted_) {
            wifiLog().error("No association event arrived");
            post(kCorvex80211ErrTimeout);
        }
    }

    // Step 10, on the worker's run loop.
    static void eventCallback(int32_t error, CorvexSessionRef, uint32_t event, void*, uint32_t length,
                              void* context) {
        auto* self = static_cast<EncryptedJoin*>(context);
        wifiLog().notice("Corvex80211 event callback triggered with event (%d), eventDataLen (%d) and error (%d)",
                         int32_t(event), int32_t(length), error);
        if (event == CORVEX80211_M_ASSOC_DONE) {
            if (error == 0) wifiLog().notice("Successfully associated to network");
            self->post(error);
        } else if (event == CORVEX80211_M_SCAN_DONE) {
            wifiLog().notice("Scan done");
        }
    }

    // Step 11: at most once per attempt.
    // The guard is the attempt's own: the manager's flag is reset by the
    // next attempt, which may start while this one is still closing.
    void post(int32_t error) {
        if (posted_.exchange(true)) return;
        state_.posted = true;
        wifiLog().notice("Posting DidAssociateToEncryptedNetwork notification");
        wifi_internal::postWiFiNotification(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification, error);
    }

    EncryptedJoinState& state_;
    const bool directed_;
    const std::optional<std::string> name_;
    const std::optional<std::string> password_;
    const int32_t type_;
    CorvexSessionRef session_ = nullptr;
    std::atomic<bool> posted_{false};
};

} // namespace

bool GNTWiFiManager::_addWiFiEncryptionToAssociationDict(int32_t type, prim::Dictionary& association) {
    auto& log = wifiLog();
    switch (type) {
    case GNTWiFiSecurityNone:
        log.notice("No Encryption");
        return true;
    case GNTWiFiSecurityWEP:
        log.notice("WEP: Auto");
        association.set("WEP", true);
        return true;
    case GNTWiFiSecurityWPA2WEPGroup:
        log.notice("WPA: groupCipher=WEP, pairwiseCipher=AES");
        addRSN(association, kAuthPSK, kCipherCCMP, kCipherWEP104);
        return true;
    case GNTWiFiSecurityWPA:
        log.notice("WPA: groupCipher=TKIP, pairwiseCipher=TKIP");
        addWPA(association, kAuthPSK, kCipherTKIP, kCipherTKIP);
        return true;
    case GNTWiFiSecurityWPA2:
        log.notice("WPA2: groupCipher=AES_CCM, pairwiseCipher=AES_CCM");
        addRSN(association, kAuthPSK, kCipherCCMP, kCipherCCMP);
        return true;
    case GNTWiFiSecurityWPAMixed:
        log.notice("WPA Mixed: groupCipher=TKIP, pairwiseCipher=AES_CCM");
        addRSN(association, kAuthPSK, kCipherCCMP, kCipherTKIP);
        return true;
    case GNTWiFiSecurityWPAEnterprise:
        log.notice("WPA Enterprise: groupCipher=TKIP, pairwiseCipher=TKIP (eapolclient needs to get started "
                   "separately)");
        addWPA(association, kAuth8021X, kCipherTKIP, kCipherTKIP);
        return true;
    case GNTWiFiSecurityWPA2Enterprise:
        log.notice("WPA2 Enterprise: groupCipher=AES_CCM, pairwiseCipher=AES_CCM");
        addRSN(association, kAuth8021X, kCipherCCMP, kCipherCCMP);
        return true;
    case GNTWiFiSecurityWPAMixedEnterprise:
        log.notice("WPA Mixed Enterprise:  groupCipher=TKIP, pairwiseCipher=AES_CCM");
        addRSN(association, kAuth8021X, kCipherCCMP, kCipherTKIP);
        return true;
    default:
        log.error("Unknown encryption type that will not be handled");
        return false;
    }
}

prim::Ref<prim::Dictionary> GNTWiFiManager::associationDictionary(const std::string& ssid, int32_t type,
                                                                  int32_t apMode, const std::string* bssid) {
    auto association = prim::Dictionary::make();
    association->set("SSID", prim::bytes(std::string_view(ssid)));
    association->set("SSID_STR", ssid);
    if (bssid) {
        association->set("BSSID", *bssid);
        association->set("FORCE_BSSID", true);
    }
    association->set("AP_MODE", prim::num(int32_t(apMode == 1 ? 1 : 2)));
    _addWiFiEncryptionToAssociationDict(type, *association);
    return association;
}

std::optional<std::string> GNTWiFiManager::chooseInterface(const prim::Array& names) {
    auto first = names.get<prim::String>(0);
    if (!first) return std::nullopt;
    if (first->view().starts_with("ap") && names.size() > 1) {
        if (auto second = names.get<prim::String>(1)) return second->value();
    }
    return first->value();
}

namespace wifi_internal {

void startEncryptedJoin(std::shared_ptr<EncryptedJoinState> state, bool directedScan,
                        std::optional<std::string> name, std::optional<std::string> password, int32_t securityType) {
    wifiLog().notice("Attempting to associate to network with a prior directed scan (%d)…", int32_t(directedScan));
    tessel::dispatch::Queue::global()->async([state = std::move(state), directedScan, name = std::move(name),
                                              password = std::move(password), securityType]() mutable {
        EncryptedJoin(*state, directedScan, std::move(name), std::move(password), securityType).run();
    });
}

} // namespace wifi_internal

} // namespace gantry
