// The phone the hands-free tests run against: one cellular subscription
// with a number, an operator, four bars and home registration.
#pragma once

#include <string>

#include "platform/telephony/cellular_client.h"
#include "platform/telephony/telephony.h"

namespace kelp::testing {

inline constexpr const char* kSubscriberNumber = "+14085550100";

inline bool setPhoneSubscription(const std::string& operatorName) {
    namespace cy = tessel::telephony;
    if (!cy::removeSubscriptions()) return false;
    cy::SubscriptionRecord sub;
    sub.context = {"6F1D1AC6-6D7C-4A52-8B7F-3E2A5C1B9D01", true, kSubscriberNumber};
    sub.operatorName = operatorName;
    sub.bars = 4;
    sub.registration = cy::kCYRegistrationDisplayStatusRegisteredHome;
    return cy::setSubscription(sub);
}

} // namespace kelp::testing
