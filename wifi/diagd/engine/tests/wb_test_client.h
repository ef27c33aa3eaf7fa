// A client of the daemon's service for tests: it calls requests and
// records the callbacks it gets.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hopwire/interface.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance::test {

class WBTestClient {
public:
    struct Answer {
        prim::Ref<prim::Error> transportError; // the call itself failed
        hopwire::Arguments reply;
        // The reply's error (its first argument), if any.
        prim::Ref<prim::Error> error() const {
            auto e = reply.empty() ? nullptr : prim::cast<gnd::GndErrorValue>(reply[0]);
            return e ? e->error() : nullptr;
        }
    };
    using Pending = std::shared_ptr<std::pair<std::mutex, std::optional<Answer>>>;

    explicit WBTestClient(const std::string& service, hopwire::InterfacePtr requests = WBHopwireRequestInterface()) {
        platform = hopwire::Connection::createForService(service, dispatch::Queue::create("client"));
        connection = hopwire::InterfaceConnection::make(platform);
        connection->setRemoteInterface(std::move(requests));
        connection->setExportedInterface(WBHopwireEventInterface());
        // The callbacks land in storage that outlives the client: one may
        // still be delivered while the client goes away.
        connection->setExportedObject(
            [log = log_](const std::string& sel, hopwire::Arguments args, hopwire::ReplyBlock) {
                std::lock_guard lock(log->mu);
                log->callbacks.emplace_back(sel, std::move(args));
            });
        connection->resume();
    }
    ~WBTestClient() { connection->invalidate(); }

    // Sends without waiting; the answer lands in the returned slot.
    Pending send(const std::string& selector, const hopwire::Arguments& args) {
        auto state = std::make_shared<std::pair<std::mutex, std::optional<Answer>>>();
        connection->invoke(
            selector, args,
            [state](hopwire::Arguments r) {
                std::lock_guard lock(state->first);
                state->second = Answer{nullptr, std::move(r)};
            },
            [state](prim::Ref<prim::Error> e) {
                std::lock_guard lock(state->first);
                state->second = Answer{std::move(e), {}};
            });
        return state;
    }
    static bool answered(const Pending& p) {
        std::lock_guard lock(p->first);
        return p->second.has_value();
    }
    Answer call(const std::string& selector, const hopwire::Arguments& args,
                std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        auto p = send(selector, args);
        EXPECT_TRUE(testing::waitFor([&] { return answered(p); }, wait)) << selector;
        std::lock_guard lock(p->first);
        return p->second.value_or(Answer{prim::makeError("test", 0, "no answer"), {}});
    }

    std::vector<std::pair<std::string, hopwire::Arguments>> received() {
        std::lock_guard lock(log_->mu);
        return log_->callbacks;
    }
    std::vector<int64_t> eventsReceived() {
        std::vector<int64_t> ids;
        for (auto& [sel, args] : received()) {
            if (sel != kWBReceivedEvent) continue;
            auto e = prim::cast<WBEvent>(args[0]);
            ids.push_back(e ? e->eventID().value_or(-1) : -1);
        }
        return ids;
    }

    hopwire::ConnectionPtr platform;
    hopwire::InterfaceConnectionPtr connection;

private:
    struct Log {
        std::mutex mu;
        std::vector<std::pair<std::string, hopwire::Arguments>> callbacks;
    };
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

inline prim::Ref<prim::Array> numbers(std::initializer_list<int64_t> ids) {
    auto a = prim::Array::make();
    for (auto id : ids) a->append(prim::Number::fromInt(id));
    return a;
}

} // namespace tessel::brisance::test
