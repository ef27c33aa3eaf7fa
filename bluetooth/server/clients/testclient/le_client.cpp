#include "bluetooth/server/clients/testclient/le_client.h"

#include <condition_variable>
#include <memory>
#include <utility>

namespace kelp::leclient {

namespace prim = tessel::prim;

// Shared with the connection's handler, which may outlive the client.
struct ServiceClient::Events {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<hw::Ref<hw::Dictionary>> received;
    std::vector<std::string> errors;
};

std::string serviceNamed(std::string_view shortName) {
    if (shortName == "att") return kAttService;
    if (shortName == "pipe") return kPipeService;
    if (shortName == "general") return kGeneralService;
    return std::string(shortName);
}

ServiceClient::ServiceClient(const std::string& serviceName, EventObserver observer)
    : connection_(hw::Connection::createForService(serviceName, tessel::dispatch::Queue::create("le-client"))) {
    start(std::move(observer));
}

ServiceClient::ServiceClient(hw::ConnectionPtr connection, EventObserver observer) : connection_(std::move(connection)) {
    start(std::move(observer));
}

void ServiceClient::start(EventObserver observer) {
    events_ = std::make_shared<Events>();
    if (!connection_) return;
    connection_->setEventHandler([events = events_, observer = std::move(observer)](const hw::Ref<hw::Object>& e) {
        if (auto d = prim::cast<hw::Dictionary>(e)) {
            // The observer (the program prints the event) goes first: a
            // waiter woken by this event may end the program at once.
            if (observer) observer(d);
            std::lock_guard<std::mutex> lock(events->mu);
            events->received.push_back(d);
        } else if (e) {
            // No event comes on a broken connection: waiters hear of it now.
            std::lock_guard<std::mutex> lock(events->mu);
            events->errors.push_back(e->description());
        } else {
            return;
        }
        events->changed.notify_all();
    });
    connection_->resume();
}

ServiceClient::~ServiceClient() {
    if (connection_) connection_->cancel();
}

hw::Ref<hw::Dictionary> ServiceClient::message(int64_t id, const hw::Ref<hw::Dictionary>& args) {
    auto m = hw::Dictionary::make();
    m->setInt64("kSHMsgId", id);
    if (args) m->set("kSHMsgArgs", args);
    return m;
}

bool ServiceClient::send(int64_t id, const hw::Ref<hw::Dictionary>& args) {
    return connection_ && connection_->send(message(id, args));
}

void ServiceClient::request(int64_t id, const hw::Ref<hw::Dictionary>& args, ReplyHandler handler) {
    if (!connection_) {
        if (handler) handler(hw::Error::make(hw::Error::kConnectionInvalid, "no connection"));
        return;
    }
    connection_->sendWithReply(message(id, args), nullptr, std::move(handler));
}

hw::Ref<hw::Dictionary> ServiceClient::requestSync(int64_t id, const hw::Ref<hw::Dictionary>& args,
                                                   std::chrono::milliseconds timeout) {
    if (!connection_) return nullptr;
    return prim::cast<hw::Dictionary>(connection_->sendWithReplySync(message(id, args), timeout));
}

bool ServiceClient::checkIn(const std::string& name, int64_t type, int64_t version,
                            const hw::Ref<hw::Dictionary>& options) {
    auto args = hw::Dictionary::make();
    args->setString("kSHMsgArgName", name);
    args->setInt64("kSHMsgArgType", type);
    args->setInt64("kSHMsgArgVersion", version);
    args->set("kSHMsgArgOptions", options ? options : hw::Dictionary::make());
    return send(kMsgIdCheckIn, args);
}

std::vector<hw::Ref<hw::Dictionary>> ServiceClient::events() const {
    std::lock_guard<std::mutex> lock(events_->mu);
    return events_->received;
}

std::vector<int64_t> ServiceClient::ids() const {
    std::vector<int64_t> out;
    for (const auto& e : events()) out.push_back(e->getInt64("kSHMsgId"));
    return out;
}

std::vector<int64_t> ServiceClient::states() const {
    std::vector<int64_t> out;
    for (const auto& e : events()) {
        if (e->getInt64("kSHMsgId") != kMsgIdStateUpdated) continue;
        auto args = e->getDictionary("kSHMsgArgs");
        out.push_back(args ? args->getInt64("kSHMsgArgState") : -1);
    }
    return out;
}

bool ServiceClient::waitForEvents(const std::function<bool(const std::vector<hw::Ref<hw::Dictionary>>&)>& condition,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(events_->mu);
    events_->changed.wait_for(lock, timeout, [&] { return condition(events_->received) || !events_->errors.empty(); });
    return condition(events_->received);
}

std::vector<std::string> ServiceClient::connectionErrors() const {
    std::lock_guard<std::mutex> lock(events_->mu);
    return events_->errors;
}

} // namespace kelp::leclient
