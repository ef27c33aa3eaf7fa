// The service connection against a listener of this process: the request's
// shape, the reply on the calling thread, a missing service, the finaliser.
#include "bluetooth/server/clients/hopwire_service_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
namespace hw = tessel::hopwire;

class ServiceConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = "com.corvex.servicetest." + std::to_string(::getpid());
        listener_ = hw::Listener::create(name_, tessel::dispatch::Queue::create("service"));
        ASSERT_TRUE(listener_);
        listener_->setEventHandler([this](const hw::ListenerEvent& e) {
            if (!e.connection) return;
            hw::Connection* raw = e.connection.get();
            e.connection->setEventHandler([raw](const hw::Ref<hw::Object>& event) {
                auto msg = tessel::prim::cast<hw::Dictionary>(event);
                if (!msg) return;
                const char* id = msg->getString("kMsgId");
                auto args = msg->getDictionary("kMsgArgs");
                if (id != nullptr && std::string(id) == "Silent") return;
                auto reply = msg->createReply();
                reply->setString("echo", id != nullptr ? id : "");
                reply->setString("arg", args && args->getString("script") ? args->getString("script") : "");
                raw->send(reply);
            });
            std::lock_guard<std::mutex> g(mutex_);
            connections_.push_back(e.connection);
            e.connection->resume();
        });
        listener_->resume();
    }
    void TearDown() override {
        listener_->cancel();
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& c : connections_) c->cancel();
    }

    std::string name_;
    hw::ListenerPtr listener_;
    std::mutex mutex_;
    std::vector<hw::ConnectionPtr> connections_;
};

TEST_F(ServiceConnectionTest, RequestCarriesItsIdAndArgumentsAndTheReplyComesOnTheCaller) {
    std::atomic<bool> finalised{false};
    auto* connection = new HopwireServiceConnection(nullptr, nullptr, name_);
    connection->resume();
    auto args = hw::Dictionary::make();
    args->setString("script", "boot");
    const auto caller = std::this_thread::get_id();
    bool called = false;
    connection->sendMessageSync("RunBuiltinScript", args, [&](const hw::Ref<hw::Object>& reply) {
        called = true;
        EXPECT_EQ(std::this_thread::get_id(), caller);
        auto dict = tessel::prim::cast<hw::Dictionary>(reply);
        ASSERT_TRUE(dict);
        EXPECT_STREQ(dict->getString("echo"), "RunBuiltinScript");
        EXPECT_STREQ(dict->getString("arg"), "boot");
    });
    EXPECT_TRUE(called) << "the block ran before the send returned";
    connection->cancel([connection, &finalised] {
        delete connection;
        finalised = true;
    });
    EXPECT_TRUE(tessel::testing::waitFor([&] { return finalised.load(); }, 5s));
}

TEST_F(ServiceConnectionTest, MissingOrSilentServiceGivesAnErrorObject) {
    for (const char* id : {"Silent", "Anything"}) {
        const std::string service = std::string(id) == "Silent" ? name_ : name_ + ".absent";
        HopwireServiceConnection connection(nullptr, nullptr, service);
        connection.resume();
        bool called = false;
        connection.sendMessageSync(
            id, nullptr,
            [&](const hw::Ref<hw::Object>& reply) {
                called = true;
                EXPECT_FALSE(tessel::prim::cast<hw::Dictionary>(reply)) << id;
            },
            300ms);
        EXPECT_TRUE(called) << id;
        connection.cancel();
    }
}

} // namespace
} // namespace kelp
