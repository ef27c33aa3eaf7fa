// The service connection against a listener of this process: the request's
// shape, the reply on the calling thread, a missing service, the finaliser,
// and a destruction that leaves the connection uncancelled.
#include "bluetooth/server/clients/hopwire_service_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
namespace hw = tessel::hopwire;

class ServiceConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A name per test: a name checked in on the fly stays this process's
        // for as long as it lives.
        static int serial = 0;
        name_ = "com.corvex.servicetest." + std::to_string(::getpid()) + "." + std::to_string(++serial);
        ASSERT_NO_FATAL_FAILURE(listen(name_));
    }
    void TearDown() override {
        for (auto& l : listeners_) l->cancel();
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& c : connections_) c->cancel();
    }

    // A service under `name` that answers the requests the tests send.
    void listen(const std::string& name) {
        auto listener = hw::Listener::create(name, tessel::dispatch::Queue::create("service"));
        ASSERT_TRUE(listener);
        listener->setEventHandler([this](const hw::ListenerEvent& e) {
            if (!e.connection) return;
            hw::Connection* raw = e.connection.get();
            e.connection->setEventHandler([raw](const hw::Ref<hw::Object>& event) {
                auto msg = tessel::prim::cast<hw::Dictionary>(event);
                if (!msg) return;
                const char* id = msg->getString("kMsgId");
                auto args = msg->getDictionary("kMsgArgs");
                if (id != nullptr && std::string(id) == "Silent") return;
                if (id != nullptr && std::string(id) == "Push") {
                    // Two events of its own: one without arguments, one
                    // whose name is not a string.
                    auto bare = hw::Dictionary::make();
                    bare->setString("kMsgId", "Bare");
                    raw->send(bare);
                    auto odd = hw::Dictionary::make();
                    odd->setInt64("kMsgId", 5);
                    odd->set("kMsgArgs", hw::Int64::make(9));
                    raw->send(odd);
                    return;
                }
                if (id != nullptr && std::string(id) == "Drop") {
                    raw->cancel();
                    return;
                }
                auto reply = msg->createReply();
                reply->setString("echo", id != nullptr ? id : "");
                reply->setString("arg", args && args->getString("script") ? args->getString("script") : "");
                raw->send(reply);
            });
            std::lock_guard<std::mutex> g(mutex_);
            connections_.push_back(e.connection);
            e.connection->resume();
        });
        listener->resume();
        listeners_.push_back(std::move(listener));
    }

    std::string name_;
    std::vector<hw::ListenerPtr> listeners_;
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

struct Recorder : HopwireServiceConnectionDelegate {
    std::mutex mu;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(std::move(e));
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> g(mu);
        return events;
    }
    void messageReceived(const char* name, const hw::Ref<hw::Object>& arguments) override {
        add(std::string(name ? name : "(none)") + (arguments ? " args" : " no args"));
    }
    void connectionInterrupted() override { add("interrupted"); }
    void connectionInvalidated() override { add("invalidated"); }
};

TEST_F(ServiceConnectionTest, EventsReachTheDelegateAndACancelIsNotReportedAsInvalidation) {
    Recorder recorder;
    std::atomic<bool> finalised{false};
    auto* connection = new HopwireServiceConnection(tessel::dispatch::Queue::create("owner"), &recorder, name_);
    connection->resume();
    // An asynchronous reply arrives on the connection's queue.
    std::atomic<bool> replied{false};
    connection->sendMessage("Echo", nullptr, [&](const hw::Ref<hw::Object>& reply) {
        auto dict = tessel::prim::cast<hw::Dictionary>(reply);
        replied = dict && std::string(dict->getString("echo")) == "Echo" && std::string(dict->getString("arg")).empty();
    });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return replied.load(); }, 5s));
    connection->sendMessage("Push", nullptr);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return recorder.seen().size() == 2; }, 5s));
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"Bare no args", "(none) args"}));
    // The service drops the connection: an interruption, and a later send connects again.
    connection->sendMessage("Drop", nullptr);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return recorder.seen().size() == 3; }, 5s));
    EXPECT_EQ(recorder.seen().back(), "interrupted");
    bool again = false;
    connection->sendMessageSync("Echo", nullptr, [&](const hw::Ref<hw::Object>& reply) {
        again = tessel::prim::cast<hw::Dictionary>(reply) != nullptr;
    }, 5000ms);
    EXPECT_TRUE(again);
    connection->cancel([&] { finalised = true; });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return finalised.load(); }, 5s));
    delete connection;
    EXPECT_EQ(recorder.seen().size(), 3u) << "the owner's cancel is not an invalidation";
}

// Destroying the object leaves its connection uncancelled: when the service
// later ends its side, the orphaned connection is interrupted (a cancelled
// one would be invalid and say nothing), and the destroyed owner hears of
// nothing.
TEST_F(ServiceConnectionTest, DestructionDoesNotCancelTheConnection) {
    const std::string name = name_ + ".owner";
    ASSERT_NO_FATAL_FAILURE(listen(name));
    Recorder recorder;
    auto connection =
        std::make_unique<HopwireServiceConnection>(tessel::dispatch::Queue::create("owner"), &recorder, name);
    connection->resume();
    bool answered = false;
    connection->sendMessageSync("Echo", nullptr, [&](const hw::Ref<hw::Object>& reply) {
        answered = tessel::prim::cast<hw::Dictionary>(reply) != nullptr;
    }, 5000ms);
    ASSERT_TRUE(answered);
    connection.reset();
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& c : connections_)
            if (c->serviceName() == name) c->cancel();
    }
    const std::string interrupted = "HopwireServiceConnection (" + name + ") interrupted";
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        return tessel::testing::readFile(tessel::log::logFilePath()).find(interrupted) != std::string::npos;
    }, 5s));
    EXPECT_TRUE(recorder.seen().empty());
}

// A delegate its owner ends while an event is being delivered to it: the
// owner lets go of the connection (destroying or cancelling it) and then
// destroys the delegate. Letting go must wait for the call under way, else
// the call goes on in a destroyed object. Letting go from inside the call
// itself must not wait for it.
struct Delivery {
    std::mutex mu;
    std::condition_variable changed;
    bool entered = false;
    bool delegateGone = false;
    bool goneDuringCall = false;
    bool callReturned = false;
};

struct EndedDuringCall : HopwireServiceConnectionDelegate {
    Delivery& delivery;
    std::function<void()> letGoInside; // set: the call lets go itself
    std::string seen;
    explicit EndedDuringCall(Delivery& d) : delivery(d) {}
    void messageReceived(const char* name, const hw::Ref<hw::Object>&) override {
        {
            std::unique_lock<std::mutex> lock(delivery.mu);
            delivery.entered = true;
            delivery.changed.notify_all();
        }
        if (letGoInside) {
            letGoInside();
        } else {
            // Long enough for an owner that does not wait to be done.
            std::unique_lock<std::mutex> lock(delivery.mu);
            delivery.changed.wait_for(lock, 300ms, [&] { return delivery.delegateGone; });
            delivery.goneDuringCall = delivery.delegateGone;
        }
        seen = name ? name : "";
        std::lock_guard<std::mutex> lock(delivery.mu);
        delivery.callReturned = true;
        delivery.changed.notify_all();
    }
};

TEST_F(ServiceConnectionTest, LettingGoWaitsForTheDelegateCallUnderWay) {
    struct Case {
        const char* name;
        bool cancel;      // else destroy
        bool fromInside;  // from the delegate's own call
    };
    const Case cases[] = {
        {"destroyed from another thread", false, false},
        {"cancelled from another thread", true, false},
        {"destroyed from inside the call", false, true},
        {"cancelled from inside the call", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Delivery delivery;
        auto* delegate = new EndedDuringCall(delivery);
        auto* connection = new HopwireServiceConnection(tessel::dispatch::Queue::create("owner"), delegate, name_);
        auto letGo = [&] {
            if (c.cancel) {
                connection->cancel();
            } else {
                delete connection;
                connection = nullptr;
            }
        };
        if (c.fromInside) delegate->letGoInside = letGo;
        connection->resume();
        connection->sendMessage("Push", nullptr);
        {
            std::unique_lock<std::mutex> lock(delivery.mu);
            ASSERT_TRUE(delivery.changed.wait_for(lock, 5s, [&] { return delivery.entered; }));
        }
        if (c.fromInside) {
            std::unique_lock<std::mutex> lock(delivery.mu);
            EXPECT_TRUE(delivery.changed.wait_for(lock, 5s, [&] { return delivery.callReturned; }))
                << "letting go from inside the call waited for itself";
            lock.unlock();
            delete delegate;
        } else {
            std::thread owner([&] {
                letGo();
                delete delegate;
                std::lock_guard<std::mutex> lock(delivery.mu);
                delivery.delegateGone = true;
                delivery.changed.notify_all();
            });
            owner.join();
            std::lock_guard<std::mutex> lock(delivery.mu);
            EXPECT_TRUE(delivery.callReturned);
            EXPECT_FALSE(delivery.goneDuringCall) << "the delegate was destroyed during its call";
        }
        delete connection; // a cancelled one, or null
    }
}

TEST(ServiceConnectionMessageTest, OneEntryWithoutArgumentsTwoWithThem) {
    EXPECT_EQ(HopwireServiceConnection::makeMessage("A", nullptr)->count(), 1u);
    auto two = HopwireServiceConnection::makeMessage("A", hw::Int64::make(1));
    EXPECT_EQ(two->count(), 2u);
    EXPECT_STREQ(two->getString("kMsgId"), "A");
}

} // namespace
} // namespace kelp
