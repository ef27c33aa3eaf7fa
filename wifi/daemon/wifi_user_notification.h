// A question to the user (Ask-to-join, password panel, EAP trust) that a
// device manager raised. This is the small core the manager relies on: the
// prompt's identity, what it is about, its answer and its cancellation.
// Drawing it on the home screen comes with the prompts' own work.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

struct WiFiDeviceManager;
struct WiFiNetwork;
struct WiFiUserNotification;

// Prompt types.
inline constexpr uint32_t kWiFiUserNotificationAskToJoin = 0;
inline constexpr uint32_t kWiFiUserNotificationPasswordPanel = 1;
inline constexpr uint32_t kWiFiUserNotificationTrustPanel = 2;
// Responses.
inline constexpr uint32_t kWiFiUserNotificationResponseDefault = 1;
inline constexpr uint32_t kWiFiUserNotificationResponseAlternate = 2;
inline constexpr uint32_t kWiFiUserNotificationResponseOther = 3;

using WiFiUserNotificationResponseCallback = void (*)(WiFiUserNotification* prompt, uint32_t response,
                                                      void* context);

struct WiFiUserNotification final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    uint32_t type = 0;
    uint32_t identifier = 0; // from a process-wide counter
    uint32_t response = 0;
    WiFiDeviceManager* deviceManager = nullptr; // not retained: the device manager outlives its prompts
    tessel::prim::Ref<WiFiNetwork> network;
    tessel::prim::Ref<tessel::prim::Dictionary> info;
    WiFiUserNotificationResponseCallback responseCallback = nullptr;
    void* responseContext = nullptr;
    bool cancelled = false;

    ~WiFiUserNotification() override;
};

WiFiUserNotification* WiFiUserNotificationCreate(const void* allocator, uint32_t type,
                                                 WiFiDeviceManager* deviceManager, WiFiNetwork* network,
                                                 const tessel::prim::Ref<tessel::prim::Dictionary>& info);
WiFiDeviceManager* WiFiUserNotificationGetDeviceManager(const WiFiUserNotification* prompt);
WiFiNetwork* WiFiUserNotificationGetNetwork(const WiFiUserNotification* prompt);
uint32_t WiFiUserNotificationGetType(const WiFiUserNotification* prompt);
uint32_t WiFiUserNotificationGetIdentifier(const WiFiUserNotification* prompt);
uint32_t WiFiUserNotificationGetResponse(const WiFiUserNotification* prompt);
tessel::prim::Dictionary* WiFiUserNotificationGetInfo(const WiFiUserNotification* prompt);
void WiFiUserNotificationSetResponseCallback(WiFiUserNotification* prompt,
                                             WiFiUserNotificationResponseCallback callback, void* context);
// Stores `extra` on the prompt and runs its response handling with
// `response` (1 default, 2 alternate, 3 other). Nothing after a cancel.
void WiFiUserNotificationDispatchResponse(WiFiUserNotification* prompt, uint32_t response,
                                          const tessel::prim::Ref<tessel::prim::Dictionary>& extra);
// Cancels whichever panel is pending; the caller releases the prompt.
void WiFiUserNotificationCancel(WiFiUserNotification* prompt);
