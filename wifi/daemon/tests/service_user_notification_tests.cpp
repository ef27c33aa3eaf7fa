// The prompt core: identity, answers and cancellation.
#include <gtest/gtest.h>

#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_user_notification.h"

namespace prim = tessel::prim;

namespace {

TEST(UserNotificationTest, AnswersReachTheOwnerUntilCancelled) {
    auto first = prim::Ref<WiFiUserNotification>::adopt(
        WiFiUserNotificationCreate(nullptr, kWiFiUserNotificationAskToJoin, nullptr, nullptr, nullptr));
    auto second = prim::Ref<WiFiUserNotification>::adopt(
        WiFiUserNotificationCreate(nullptr, kWiFiUserNotificationTrustPanel, nullptr, nullptr, nullptr));
    EXPECT_LT(WiFiUserNotificationGetIdentifier(first.get()), WiFiUserNotificationGetIdentifier(second.get()));

    std::vector<uint32_t> answers;
    WiFiUserNotificationSetResponseCallback(
        first.get(), [](WiFiUserNotification*, uint32_t r, void* c) { static_cast<std::vector<uint32_t>*>(c)->push_back(r); },
        &answers);
    auto extra = prim::dict({{"password", "ignored"}});
    WiFiUserNotificationDispatchResponse(first.get(), kWiFiUserNotificationResponseAlternate, extra);
    EXPECT_EQ(answers, std::vector<uint32_t>{kWiFiUserNotificationResponseAlternate});
    EXPECT_EQ(WiFiUserNotificationGetResponse(first.get()), kWiFiUserNotificationResponseAlternate);
    EXPECT_EQ(WiFiUserNotificationGetInfo(first.get()), extra.get());

    WiFiUserNotificationCancel(first.get());
    WiFiUserNotificationCancel(first.get()); // once only
    WiFiUserNotificationDispatchResponse(first.get(), kWiFiUserNotificationResponseDefault, nullptr);
    EXPECT_EQ(answers.size(), 1u);
    WiFiUserNotificationCancel(second.get());
    std::string log = WiFiLoggingCopyBufferText();
    EXPECT_NE(log.find("Canceling Ask To Join panel"), std::string::npos);
    EXPECT_EQ(log.find("Canceling Ask To Join panel"), log.rfind("Canceling Ask To Join panel"));
    EXPECT_NE(log.find("Canceling EAP Trust panel"), std::string::npos);
}

} // namespace
