/*
 * Creates and tracks the prompts the daemon puts to the user: ask-to-join, EAP trust and password.
 * Only password prompts open a panel of their own here; the other two are records whose answer
 * arrives through WiFiNotificationAnswer. A client's answer, a panel's reply and a cancel all end
 * in setResponse, which stores the response and then runs the installed callbacks. A mutex-guarded
 * registry maps each panel to its prompt, so a panel reply can be traced back. Callbacks should be
 * installed, and the prompt attached to a run loop, before a reply is expected.
 */
#include "wifi/daemon/wifi_notification.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;

namespace {

std::atomic<uint32_t> gLastIdentifier{1}; // the first prompt takes 2

// Panel to prompt, neither held: lets the panel's callback find its prompt.
struct PanelRegistry {
    // Guards the map. It is not recursive and a prompt's destructor locks it, so no prompt may
    // lose its last reference while it is held.
    std::mutex m;
    std::map<const un::UserNotification*, WiFiNotification*> prompts;
};
PanelRegistry& registry() {
    static PanelRegistry* r = new PanelRegistry; // outlives every prompt
    return *r;
}

// Both pointers are null until WiFiNotificationSetDeviceManagerOps runs. The helpers below then
// treat each manager as having no object and no device.
std::atomic<tessel::prim::Object* (*)(WiFiDeviceManager*)> gDeviceManagerObject{nullptr};
std::atomic<WiFiDevice* (*)(WiFiDeviceManager*)> gDeviceManagerDevice{nullptr};

// Takes a reference to the object behind the manager, so the manager's plain pointer in a prompt
// stays usable as long as the prompt lives. Gives null without a manager or without an installed
// operation.
prim::Ref<prim::Object> holdOf(WiFiDeviceManager* dm) {
    auto object = gDeviceManagerObject.load();
    return dm && object ? prim::Ref<prim::Object>::retain(object(dm)) : nullptr;
}

WiFiDevice* deviceOf(WiFiDeviceManager* dm) {
    auto device = gDeviceManagerDevice.load();
    return dm && device ? device(dm) : nullptr;
}

} // namespace

void WiFiNotificationResetIDsForTesting() { gLastIdentifier = 1; }

// Install these before creating prompts: a prompt takes its hold on the manager once, at creation,
// and one made earlier goes without.
void WiFiNotificationSetDeviceManagerOps(const WiFiNotificationDeviceManagerOps& ops) {
    gDeviceManagerObject.store(ops.object);
    gDeviceManagerDevice.store(ops.device);
}

namespace {

WiFiNotification* createInstance(uint32_t type, WiFiDeviceManager* dm, prim::Dictionary* details) {
    auto* prompt = new WiFiNotification;
    prompt->type = type;
    // fetch_add returns the value before the addition, so with the counter at 1 the prompt gets 2
    // and the counter moves to 2. Being atomic, it gives two threads different numbers.
    prompt->identifier = gLastIdentifier.fetch_add(1) + 1;
    prompt->deviceManager = dm;
    prompt->deviceManagerHold = holdOf(dm);
    prompt->details = prim::Ref<prim::Dictionary>::retain(details);
    return prompt;
}

prim::Ref<prim::String> localized(const char* key) { return WiFiGetLocalizedString(prim::str(key)); }

// The network's name set apart as the shell draws names.
prim::Ref<prim::String> wrappedName(WiFiNetwork* network) {
    // A network without an SSID yields the two marker bytes with nothing between them.
    auto* ssid = WiFiNetworkGetSSID(network);
    return prim::str(std::string(1, '\x08') + (ssid ? ssid->value() : std::string()) + '\x7F');
}

bool deviceReportsWAPI(WiFiDeviceManager* dm, const prim::String* interfaceName) {
    WiFiDevice* device = deviceOf(dm);
    if (!device) return false;
    // The property arrives with a reference to give up, and may be a boolean or a number; any
    // other type, or no value, counts as false.
    auto value = prim::Ref<prim::Value>::adopt(WiFiDeviceCopyProperty(device, interfaceName, "WAPIEnabled"));
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->int64Value() != 0;
    return false;
}

WiFiNotification* createAskToJoin(WiFiDeviceManager* dm) {
    // No network is attached yet: which one the user picked becomes known only with the answer,
    // and setAnswer creates it from there.
    auto* prompt = createInstance(kWiFiNotificationAskToJoin, dm, nullptr);
    WiFiLoggingPrint(kWiFiLogNotice, "Dispatching Ask To Join panel(%d)\n", prompt->identifier);
    return prompt;
}

WiFiNotification* createEAPTrust(WiFiDeviceManager* dm, WiFiNetwork* network, prim::Dictionary* details) {
    // The certificate chain is what the user is asked to trust, so without it, or without a
    // network, no prompt is made.
    if (!network || !details || !details->contains("TLSServerCertificateChain")) return nullptr;
    auto* prompt = createInstance(kWiFiNotificationEAPTrust, dm, details);
    WiFiLoggingPrint(kWiFiLogNotice, "Dispatching EAP Trust panel(%d)\n", prompt->identifier);
    prompt->network = prim::Ref<WiFiNetwork>::retain(network);
    return prompt;
}

WiFiNotification* createPasswordPanel(uint32_t type, WiFiDeviceManager* dm, const prim::String* interfaceName,
                                      WiFiNetwork* network) {
    // Null is also the answer for a network that needs no password, so callers must be ready for
    // it.
    if (!network || !WiFiNetworkRequiresPassword(network)) return nullptr;
    auto alert = prim::Dictionary::make();
    const bool otp = WiFiNetworkRequiresOneTimePassword(network);
    // Asked once, so that the titles, buttons and field labels all come from the table or all from
    // the built-in English text.
    const bool table = WiFiLocalizationTableIsLoaded();
    if (table) {
        const bool wapi = deviceReportsWAPI(dm, interfaceName);
        // Two yes/no questions pick one of four titles: a one-time password on a device reporting
        // WAPI gives WIFI_OTP_PASSWORD_TITLE_CH, and an ordinary password without WAPI gives
        // WIFI_PASSWORD_TITLE.
        const char* header = wapi ? (otp ? "WIFI_OTP_PASSWORD_TITLE_CH" : "WIFI_PASSWORD_TITLE_CH")
                                  : (otp ? "WIFI_OTP_PASSWORD_TITLE" : "WIFI_PASSWORD_TITLE");
        alert->set(un::kAlertHeaderKey, localized(header));
        alert->set(un::kDefaultButtonTitleKey, localized("WIFI_JOIN"));
        alert->set(un::kAlternateButtonTitleKey, localized("WIFI_CANCEL"));
        alert->set(un::kAlertMessageKey, prim::array({localized("WIFI_PASSWORD_MESSAGE_PREFIX"), wrappedName(network),
                                                      localized("WIFI_PASSWORD_MESSAGE_SUFFIX")}));
    } else {
        auto* ssid = WiFiNetworkGetSSID(network);
        alert->set(un::kAlertHeaderKey, otp ? "Wi-Fi Password" : "Incorrect Wi-Fi Password");
        alert->set(un::kDefaultButtonTitleKey, "Join");
        alert->set(un::kAlternateButtonTitleKey, "Cancel");
        alert->set(un::kAlertMessageKey, "Enter the password for " + (ssid ? ssid->value() : std::string()) + ".");
    }
    // Index of the field whose input is hidden. The password is field 0 when it stands alone and
    // field 1 when the user name comes before it.
    unsigned secureField = 0;
    if (WiFiNetworkRequiresUsername(network)) {
        alert->set(un::kTextFieldTitlesKey,
                   table ? prim::array({localized("WIFI_USERNAME_TEXT_TITLE"), localized("WIFI_PASSWORD_TEXT_TITLE")})
                         : prim::array({"Username", "Password"}));
        // The network's own UserName wins. Failing that, the name is looked for in
        // EnterpriseProfile under EAPClientConfiguration, and if neither has it the field starts
        // blank.
        auto user = prim::cast<prim::String>(prim::Ref<prim::Value>::retain(WiFiNetworkGetProperty(network, "UserName")));
        if (!user)
            if (auto profile = prim::cast<prim::Dictionary>(
                    prim::Ref<prim::Value>::retain(WiFiNetworkGetProperty(network, "EnterpriseProfile"))))
                if (auto eap = profile->getDict("EAPClientConfiguration")) user = eap->get<prim::String>("UserName");
        // The values line up with the titles by position, the user name first and the password
        // second. The password is not filled in.
        alert->set(un::kTextFieldValuesKey, prim::array({user ? prim::Ref<prim::Value>(user) : prim::str(""), ""}));
        secureField = 1;
    } else {
        alert->set(un::kTextFieldTitlesKey, prim::array({""}));
    }

    // Held by a Ref from here on, so each early return below releases the prompt and runs its
    // destructor.
    auto prompt = prim::Ref<WiFiNotification>::adopt(createInstance(type, dm, nullptr));
    const std::filesystem::path bundle =
        tessel::paths::resolve(std::string_view(kWiFiClientFrameworkBundle).substr(1));
    // This overload reports errors through ec instead of throwing. If the directory is missing or
    // unreadable, the panel simply gets no localization URL.
    std::error_code ec;
    if (std::filesystem::is_directory(bundle, ec)) alert->set(un::kLocalizationURLKey, "file://" + bundle.string());
    alert->set(un::kDismissOnLockKey, true);
    alert->set(un::kMessageDelimiterKey, "");

    int32_t error = 0;
    prompt->panel = un::UserNotification::create(0, un::secureTextField(secureField), *alert, &error);
    if (!prompt->panel) return nullptr; // the finaliser has nothing registered yet
    {
        std::lock_guard<std::mutex> lock(registry().m);
        // Registered before the run loop source exists, so that a reply can find its prompt from
        // the start. The map holds a plain pointer, which the destructor removes.
        registry().prompts[prompt->panel.get()] = prompt.get();
    }
    prompt->panelSource = prompt->panel->createRunLoopSource(
        [](un::UserNotification& panel, uint32_t flags) { __WiFiNotificationPanelCallback(&panel, flags); }, 0);
    // By now the panel is registered, so releasing the prompt here also takes it out of the
    // registry and cancels the panel.
    if (!prompt->panelSource) return nullptr;
    WiFiLoggingPrint(kWiFiLogNotice, "Dispatching password panel(%d)\n", prompt->identifier);
    prompt->network = prim::Ref<WiFiNetwork>::retain(network);
    return prompt.detach();
}

// Steps shared by a client's answer, the panel's and a cancel.
void setResponse(WiFiNotification* prompt, uint32_t response) {
    // Stored before the callbacks run, so that they can read it from the prompt.
    prompt->response = response;
    WiFiLoggingPrint(kWiFiLogNotice, "Notification response received. Type=%d ResponseType=%d.\n", prompt->type,
                     response);
    auto hold = prim::Ref<WiFiNotification>::retain(prompt); // a callback may drop the last other reference
    // The response callback runs before the dispatch callback. The second pointer is read only
    // after the first has returned, so a change made there takes effect.
    if (prompt->responseCallback) prompt->responseCallback(prompt, prompt->responseContext);
    if (prompt->dispatchCallback) prompt->dispatchCallback(prompt, prompt->dispatchContext);
}

void setAnswer(WiFiNotification* prompt, uint32_t response, prim::Dictionary* dictionary) {
    if (prompt->responseDictionary) {
        prompt->responseDictionary = nullptr;
        // An ask-to-join prompt's network comes from its answer, so it goes when that answer is
        // replaced. The other types got their network at creation and keep it.
        if (prompt->type == kWiFiNotificationAskToJoin) prompt->network = nullptr;
    }
    prompt->responseDictionary = prim::Ref<prim::Dictionary>::retain(dictionary);
    if (prompt->type == kWiFiNotificationAskToJoin && dictionary)
        prompt->network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, dictionary));
    // Comes last, so the callbacks see the new dictionary and network together with the response.
    setResponse(prompt, response);
}

} // namespace

prim::TypeID WiFiNotification::staticTypeID() {
    // A function-local static is initialised once, even with several threads arriving together, so
    // the class is registered a single time.
    static const prim::TypeID id = [] {
        registry(); // made with the class
        return prim::registerType("WiFiNotification");
    }();
    return id;
}

prim::TypeID WiFiNotificationGetTypeID() { return WiFiNotification::staticTypeID(); }

WiFiNotification::~WiFiNotification() {
    // Prompts whose panel was never created have nothing to unregister or cancel.
    if ((type == kWiFiNotificationPasswordPanel || type == kWiFiNotificationPasswordPanelAgain) && panel) {
        {
            // Unregistering comes before the cancel, so a reply that still arrives finds no entry
            // and is dropped. The lock is released before the panel is called.
            std::lock_guard<std::mutex> lock(registry().m);
            registry().prompts.erase(panel.get());
        }
        panel->cancel();
    }
    // An invalidated source no longer fires, so the run loop cannot call back for a prompt that is
    // gone.
    if (panelSource) panelSource->invalidate();
}

// The first argument is not used. The caller owns the returned prompt; null means an unknown type
// or that the type's requirements, such as a network needing a password, were not met.
WiFiNotification* WiFiNotificationCreate(const void*, uint32_t type, WiFiDeviceManager* dm,
                                         const prim::String* interfaceName, WiFiNetwork* network,
                                         prim::Dictionary* details) {
    WiFiNotificationGetTypeID();
    switch (type) {
    case kWiFiNotificationAskToJoin: return createAskToJoin(dm);
    case kWiFiNotificationPasswordPanel:
    case kWiFiNotificationPasswordPanelAgain: return createPasswordPanel(type, dm, interfaceName, network);
    case kWiFiNotificationEAPTrust: return createEAPTrust(dm, network, details);
    default: return nullptr;
    }
}

// The getters accept a null prompt and answer 0 or null for it. The pointers they return are
// borrowed and last no longer than the prompt holds them.
uint32_t WiFiNotificationGetType(const WiFiNotification* p) { return p ? p->type : 0; }
uint32_t WiFiNotificationGetResponse(const WiFiNotification* p) { return p ? p->response : 0; }
uint32_t WiFiNotificationGetID(const WiFiNotification* p) { return p ? p->identifier : 0; }
WiFiDeviceManager* WiFiNotificationGetDeviceManager(const WiFiNotification* p) {
    return p ? p->deviceManager : nullptr;
}
WiFiNetwork* WiFiNotificationGetNetwork(const WiFiNotification* p) { return p ? p->network.get() : nullptr; }
prim::Dictionary* WiFiNotificationGetResponseDictionary(const WiFiNotification* p) {
    return p ? p->responseDictionary.get() : nullptr;
}
prim::Dictionary* WiFiNotificationGetDetails(const WiFiNotification* p) { return p ? p->details.get() : nullptr; }
prim::Value* WiFiNotificationGetResponseValue(const WiFiNotification* p, std::string_view key) {
    // No answer yet and an answer without this key both give null.
    if (!p || !p->responseDictionary) return nullptr;
    return p->responseDictionary->get(key).get();
}
// True for the two types that open no panel here and wait for WiFiNotificationAnswer.
bool WiFiNotificationIsClientPanel(const WiFiNotification* p) {
    return p && (p->type == kWiFiNotificationAskToJoin || p->type == kWiFiNotificationEAPTrust);
}

// There is one slot, so a second install replaces the first. The context is kept as a bare pointer
// and has to outlive the prompt or be replaced in time.
void WiFiNotificationInstallResponseCallback(WiFiNotification* p, WiFiNotificationCallback callback, void* context) {
    if (!p) return;
    p->responseCallback = callback;
    p->responseContext = context;
}

void WiFiNotificationInstallDispatchCallback(WiFiNotification* p, WiFiNotificationCallback callback, void* context) {
    if (!p) return;
    p->dispatchCallback = callback;
    p->dispatchContext = context;
}

void WiFiNotificationAttachToRunLoop(WiFiNotification* p, tessel::runloop::RunLoop* runLoop,
                                     const tessel::runloop::Mode& mode) {
    if (!p) return;
    // The run loop and mode are remembered for each type, but only a password prompt has a source
    // to schedule. Until that is done, the panel's reply does not reach the callback.
    p->runLoop = runLoop;
    p->runLoopMode = mode;
    if (p->panelSource && runLoop) p->panelSource->scheduleWithRunLoop(*runLoop, mode);
}

void WiFiNotificationAnswer(WiFiNotification* p, uint32_t response, prim::Dictionary* dictionary) {
    if (p) setAnswer(p, response, dictionary);
}

void WiFiNotificationCancel(WiFiNotification* p) {
    // Only a prompt without a response is cancelled, so a second cancel, or one after an answer,
    // does nothing. The type test relies on PasswordPanelAgain having the highest value of the
    // known types.
    if (!p || p->response != kWiFiNotificationResponseNone || p->type > kWiFiNotificationPasswordPanelAgain) return;
    switch (p->type) {
    case kWiFiNotificationAskToJoin: WiFiLoggingPrint(kWiFiLogNotice, "Canceling Ask To Join panel\n"); break;
    case kWiFiNotificationEAPTrust: WiFiLoggingPrint(kWiFiLogNotice, "Canceling EAP Trust panel\n"); break;
    default:
        WiFiLoggingPrint(kWiFiLogNotice, "Canceling pending password panel\n");
        if (p->panel) p->panel->cancel();
        break;
    }
    // Cleared so the callbacks see a cancel without an answer. The call goes straight to
    // setResponse, so the network stays available to them.
    p->responseDictionary = nullptr;
    setResponse(p, kWiFiNotificationResponseCancelled);
}

void __WiFiNotificationPanelCallback(un::UserNotification* panel, uint32_t responseFlags) {
    prim::Ref<WiFiNotification> prompt;
    {
        // The lock covers only the lookup and the retain. The callbacks run after it is released,
        // since one of them may drop a prompt whose destructor takes the same lock.
        std::lock_guard<std::mutex> lock(registry().m);
        auto it = registry().prompts.find(panel);
        // The prompt has already been destroyed, so the reply has nobody to go to.
        if (it == registry().prompts.end()) return;
        prompt = prim::Ref<WiFiNotification>::retain(it->second);
    }
    // This local reference keeps the dictionary alive while setAnswer clears the prompt's field
    // and fills it again.
    auto dictionary = panel->responseDictionary();
    prompt->responseDictionary = dictionary;
    // The mask keeps only the bits that name the button, so other flags in the value do not upset
    // the comparison.
    switch (responseFlags & un::kResponseMask) {
    case un::kDefaultResponse: setAnswer(prompt.get(), kWiFiNotificationResponseAccepted, dictionary.get()); break;
    case un::kAlternateResponse:
    // Closing the panel counts as declining, just like the alternate button. The cancelled
    // response is kept for WiFiNotificationCancel.
    case un::kCancelResponse: setAnswer(prompt.get(), kWiFiNotificationResponseDeclined, dictionary.get()); break;
    default: break; // the other button answers nothing
    }
}
