// CellularLink's client of the phone's subscriptions: the subscription
// information, operator name, signal strength and registration display
// status, each with its change callback. A test records them in the state
// file and posts; a client hears the posts on its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/telephony/telephony.h"

namespace tessel::telephony {

inline constexpr const char* kCYRegistrationDisplayStatusRegisteredHome = "kCYRegistrationDisplayStatusRegisteredHome";
inline constexpr const char* kCYRegistrationDisplayStatusRegisteredRoaming =
    "kCYRegistrationDisplayStatusRegisteredRoaming";
inline constexpr const char* kCYRegistrationDisplayStatusSearching = "kCYRegistrationDisplayStatusSearching";
inline constexpr const char* kCYRegistrationDisplayStatusNotRegistered = "kCYRegistrationDisplayStatusNotRegistered";

// Posted by the setters below; clients listen for them.
inline constexpr const char* kCYSubscriptionInfoNotification = "com.corvex.telephony.subscriptionInfo";
inline constexpr const char* kCYOperatorNameNotification = "com.corvex.telephony.operatorName";
inline constexpr const char* kCYSignalStrengthNotification = "com.corvex.telephony.signalStrength";
inline constexpr const char* kCYDisplayStatusNotification = "com.corvex.telephony.displayStatus";

struct SubscriptionContext {
    std::string uuid;
    bool userDefaultVoice = false;
    std::string phoneNumber; // empty when the subscription has none
};

struct SignalStrengthInfo {
    int64_t bars = 0;
};

struct RegistrationDisplayStatus {
    std::string registrationDisplayStatus;
};

class CellularClientDelegate {
public:
    virtual ~CellularClientDelegate() = default;
    virtual void subscriptionInfoDidChange() {}
    virtual void operatorNameChanged(const SubscriptionContext&, const std::string&) {}
    virtual void signalStrengthChanged(const SubscriptionContext&, const SignalStrengthInfo&) {}
    virtual void displayStatusChanged(const SubscriptionContext&, const RegistrationDisplayStatus*) {}
};

class CellularClient {
public:
    // Callbacks and completions run on `queue`; a client made without one
    // calls no delegate (its completions run on a private queue).
    static std::shared_ptr<CellularClient> create(dispatch::QueuePtr queue);
    virtual ~CellularClient() = default;

    virtual void setDelegate(std::weak_ptr<CellularClientDelegate> delegate) = 0;
    virtual std::vector<SubscriptionContext> getSubscriptionInfo(CYError* error) = 0;
    // The completion gets null with the error when none is recorded (or
    // the context is null).
    virtual void copyRegistrationDisplayStatus(
        const SubscriptionContext* context,
        std::function<void(const RegistrationDisplayStatus* status, CYError error)> completion) = 0;
    virtual std::optional<SignalStrengthInfo> getSignalStrengthInfo(const SubscriptionContext* context,
                                                                    CYError* error) = 0;
    virtual std::optional<std::string> getLocalizedOperatorName(const SubscriptionContext* context,
                                                                CYError* error) = 0;
};

// For tests and tools. A subscription is keyed by its uuid; setting one
// records it and posts kCYSubscriptionInfoNotification.
struct SubscriptionRecord {
    SubscriptionContext context;
    std::optional<std::string> operatorName;
    std::optional<int64_t> bars;
    std::optional<std::string> registration;
};
bool setSubscription(const SubscriptionRecord& record);
bool removeSubscriptions();
// Each records the value for the subscription and posts its own
// notification naming it.
bool setOperatorName(const std::string& uuid, const std::optional<std::string>& name);
bool setSignalBars(const std::string& uuid, int64_t bars);
bool setRegistrationDisplayStatus(const std::string& uuid, const std::optional<std::string>& status);

} // namespace tessel::telephony
