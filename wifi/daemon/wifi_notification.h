// WiFiNotification: a question a device manager puts to the user. Ask-to-join
// (0) and EAP trust (2) prompts are offered to the clients that asked for
// prompt events and answered by one of them; the password panel (1, and 3
// for the same panel raised again) is a system alert the daemon posts
// itself (platform/usernotification) and the alert's run-loop source
// delivers the user's answer. Either way the answer runs the manager's
// response callback, then the device manager's dispatch callback.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/usernotification/usernotification.h"

struct WiFiDevice;
struct WiFiDeviceManager;
struct WiFiNetwork;
struct WiFiNotification;

// Prompt types.
inline constexpr uint32_t kWiFiNotificationAskToJoin = 0;
inline constexpr uint32_t kWiFiNotificationPasswordPanel = 1;
inline constexpr uint32_t kWiFiNotificationEAPTrust = 2;
inline constexpr uint32_t kWiFiNotificationPasswordPanelAgain = 3;
// Responses.
inline constexpr uint32_t kWiFiNotificationResponseNone = 0;
inline constexpr uint32_t kWiFiNotificationResponseAccepted = 1; // default button
inline constexpr uint32_t kWiFiNotificationResponseDeclined = 2; // alternate button, or dismissed
inline constexpr uint32_t kWiFiNotificationResponseCancelled = 3; // by the daemon

using WiFiNotificationCallback = void (*)(WiFiNotification* prompt, void* context);

struct WiFiNotification final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    // The device manager the prompt belongs to, held through `deviceManagerHold`.
    WiFiDeviceManager* deviceManager = nullptr;
    tessel::prim::Ref<tessel::prim::Object> deviceManagerHold;
    tessel::prim::Ref<WiFiNetwork> network;
    uint32_t type = 0;
    uint32_t identifier = 0;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    std::shared_ptr<tessel::usernotification::RunLoopSource> panelSource;
    WiFiNotificationCallback dispatchCallback = nullptr;
    void* dispatchContext = nullptr;
    uint32_t response = kWiFiNotificationResponseNone;
    // What came back with the answer: for the password panel the typed
    // text (a secret: never logged).
    tessel::prim::Ref<tessel::prim::Dictionary> responseDictionary;
    tessel::prim::Ref<tessel::prim::Dictionary> details;
    tessel::usernotification::UserNotificationPtr panel;
    WiFiNotificationCallback responseCallback = nullptr;
    void* responseContext = nullptr;

    ~WiFiNotification() override; // the finaliser
};

// What a prompt needs of the device manager it belongs to, which sits above
// this file: the object to hold while the prompt lives, and its device (a
// password panel's title tells a WAPI interface). The device manager
// installs them when the program starts and before its first instance is
// made; without them a prompt holds no device manager and finds no device.
struct WiFiNotificationDeviceManagerOps {
    tessel::prim::Object* (*object)(WiFiDeviceManager* deviceManager) = nullptr;
    WiFiDevice* (*device)(WiFiDeviceManager* deviceManager) = nullptr;
};
void WiFiNotificationSetDeviceManagerOps(const WiFiNotificationDeviceManagerOps& ops);

tessel::prim::TypeID WiFiNotificationGetTypeID();
// A new prompt (owned by the caller) or null: types 0, 1 and 3, 2.
WiFiNotification* WiFiNotificationCreate(const void* allocator, uint32_t type, WiFiDeviceManager* deviceManager,
                                         const tessel::prim::String* interfaceName, WiFiNetwork* network,
                                         tessel::prim::Dictionary* details);

// The next prompt takes 2 again, as in a new process. For tests.
void WiFiNotificationResetIDsForTesting();

uint32_t WiFiNotificationGetType(const WiFiNotification* prompt);
uint32_t WiFiNotificationGetResponse(const WiFiNotification* prompt);
uint32_t WiFiNotificationGetID(const WiFiNotification* prompt);
WiFiDeviceManager* WiFiNotificationGetDeviceManager(const WiFiNotification* prompt);
WiFiNetwork* WiFiNotificationGetNetwork(const WiFiNotification* prompt);
tessel::prim::Dictionary* WiFiNotificationGetResponseDictionary(const WiFiNotification* prompt);
tessel::prim::Dictionary* WiFiNotificationGetDetails(const WiFiNotification* prompt);
// Null without a response dictionary.
tessel::prim::Value* WiFiNotificationGetResponseValue(const WiFiNotification* prompt, std::string_view key);
// Ask-to-join and EAP trust: drawn by a client.
bool WiFiNotificationIsClientPanel(const WiFiNotification* prompt);

void WiFiNotificationInstallResponseCallback(WiFiNotification* prompt, WiFiNotificationCallback callback,
                                             void* context);
void WiFiNotificationInstallDispatchCallback(WiFiNotification* prompt, WiFiNotificationCallback callback,
                                             void* context);
// Records loop and mode and schedules the panel's source there.
void WiFiNotificationAttachToRunLoop(WiFiNotification* prompt, tessel::runloop::RunLoop* runLoop,
                                     const tessel::runloop::Mode& mode);
// An answer from outside (a client).
void WiFiNotificationAnswer(WiFiNotification* prompt, uint32_t response, tessel::prim::Dictionary* dictionary);
// Nothing for an answered prompt; otherwise takes a panel down and answers 3.
void WiFiNotificationCancel(WiFiNotification* prompt);

// The panel's run-loop callback: finds its prompt and answers it.
void __WiFiNotificationPanelCallback(tessel::usernotification::UserNotification* panel, uint32_t responseFlags);
