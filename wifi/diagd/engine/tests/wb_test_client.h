// A client of the daemon's service for tests: it calls requests and
// records the callbacks it gets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hopwire/interface.h"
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
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Answer> answer;
        void set(Answer a) {
            std::lock_guard lock(mu);
            answer = std::move(a);
            cv.notify_all();
        }
    };
    using Pending = std::shared_ptr<Slot>;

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
        auto slot = std::make_shared<Slot>();
        connection->invoke(
            selector, args, [slot](hopwire::Arguments r) { slot->set(Answer{nullptr, std::move(r)}); },
            [slot](prim::Ref<prim::Error> e) { slot->set(Answer{std::move(e), {}}); });
        return slot;
    }
    static bool answered(const Pending& p) {
        std::lock_guard lock(p->mu);
        return p->answer.has_value();
    }
    // An answer that does not come within `wait` is a transport error
    // "no answer to <selector>".
    Answer call(const std::string& selector, const hopwire::Arguments& args,
                std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        auto p = send(selector, args);
        std::unique_lock lock(p->mu);
        p->cv.wait_for(lock, wait, [&] { return p->answer.has_value(); });
        return p->answer.value_or(Answer{prim::makeError("test", 0, "no answer to " + selector), {}});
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
