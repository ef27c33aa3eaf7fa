// The bring-up service as the tests reach it: one built-in script run over
// a Hopwire connection to "com.corvex.Chipwright".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/values.h"

namespace chipwright::test {

// Runs `script` through the service over `connection` (made on first
// use); the reply's result, or -100 when no reply came within `timeout`.
// The reply's firmware and manufacturer go where asked.
inline int64_t runBuiltinScript(tessel::hopwire::ConnectionPtr& connection, const char* script,
                                std::chrono::seconds timeout, std::string* firmware = nullptr,
                                int64_t* manufacturer = nullptr) {
    namespace hw = tessel::hopwire;
    if (!connection) {
        connection = hw::Connection::createForService("com.corvex.Chipwright", tessel::dispatch::Queue::create("test"));
        connection->setEventHandler([](const hw::Ref<hw::Object>&) {});
        connection->resume();
    }
    auto args = hw::Dictionary::make();
    args->setString("script", script);
    auto msg = hw::Dictionary::make();
    msg->setString("kMsgId", "RunBuiltinScript");
    msg->set("kMsgArgs", args);
    auto reply = tessel::prim::cast<hw::Dictionary>(connection->sendWithReplySync(msg, timeout));
    EXPECT_TRUE(reply) << "no reply";
    if (reply && firmware) firmware->assign(reply->getString("firmware") ? reply->getString("firmware") : "");
    if (reply && manufacturer) *manufacturer = reply->getInt64("manufacturer");
    return reply ? reply->getInt64("result") : -100;
}

} // namespace chipwright::test
