#include "bluetooth/server/clients/hopwire_service_connection.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
namespace hw = tessel::hopwire;
} // namespace

// Shared with the connection's handlers, which may outlive the object.
struct HopwireServiceConnection::State {
    std::mutex mu;
    std::condition_variable callEnded;
    HopwireServiceConnectionDelegate* delegate = nullptr;
    // The threads inside a delegate call now.
    std::vector<std::thread::id> callers;
    bool cancelled = false;
    std::function<void()> completion;
    std::string serviceName;

    // Calls `call` on the delegate unless the owner has let it go; while it
    // runs, letting go waits for it.
    template <typename Call> void callDelegate(Call&& call) {
        HopwireServiceConnectionDelegate* d = nullptr;
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!delegate) return;
            d = delegate;
            callers.push_back(self);
        }
        call(*d);
        {
            std::lock_guard<std::mutex> lock(mu);
            callers.erase(std::find(callers.begin(), callers.end(), self));
        }
        callEnded.notify_all();
    }

    // No delegate call starts after this, and one under way on another
    // thread has ended when it returns. A call on this thread is the
    // delegate letting go of its own connection: it is not waited for.
    void detachDelegate() {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mu);
        delegate = nullptr;
        callEnded.wait(lock, [&] {
            return std::all_of(callers.begin(), callers.end(), [&](std::thread::id t) { return t == self; });
        });
    }

    void handleEvent(const hw::Ref<hw::Object>& event) {
        const char* service = serviceName.c_str();
        if (auto message = tessel::prim::cast<hw::Dictionary>(event)) {
            callDelegate([&](HopwireServiceConnectionDelegate& d) {
                d.messageReceived(message->getString("kMsgId"), message->get("kMsgArgs"));
            });
            return;
        }
        if (auto error = tessel::prim::cast<hw::Error>(event)) {
            if (error->code() == hw::Error::kConnectionInterrupted) {
                kLog.error("HopwireServiceConnection (%{public}s) interrupted", service);
                callDelegate([](HopwireServiceConnectionDelegate& d) { d.connectionInterrupted(); });
            } else if (error->code() == hw::Error::kConnectionInvalid) {
                {
                    std::lock_guard<std::mutex> lock(mu);
                    if (cancelled) return; // the owner ended it
                }
                kLog.error("HopwireServiceConnection (%{public}s) invalidated", service);
                callDelegate([](HopwireServiceConnectionDelegate& d) { d.connectionInvalidated(); });
            } else {
                kLog.error("HopwireServiceConnection (%{public}s) error: %{public}s", service,
                           error->description().c_str());
            }
            return;
        }
        kLog.error("HopwireServiceConnection (%{public}s) event: %{public}s", service,
                   event ? event->description().c_str() : "(null)");
    }

    void finalized() {
        kLog.debug("HopwireServiceConnection (%{public}s) finalized", serviceName.c_str());
        std::function<void()> done;
        {
            std::lock_guard<std::mutex> lock(mu);
            done = std::move(completion);
        }
        if (done) done();
    }
};

HopwireServiceConnection::HopwireServiceConnection(tessel::dispatch::QueuePtr queue,
                                                   HopwireServiceConnectionDelegate* delegate, std::string serviceName)
    : serviceName_(std::move(serviceName)), queue_(std::move(queue)), state_(std::make_shared<State>()) {
    state_->delegate = delegate;
    state_->serviceName = serviceName_;
    connection_ = hw::Connection::createForService(serviceName_, queue_);
    if (!connection_) return;
    auto state = state_;
    connection_->setEventHandler([state](const hw::Ref<hw::Object>& event) { state->handleEvent(event); });
    connection_->setContext(this);
    connection_->setFinalizer([state] { state->finalized(); });
}

HopwireServiceConnection::~HopwireServiceConnection() {
    state_->detachDelegate();
    if (connection_) connection_->setContext(nullptr);
}

void HopwireServiceConnection::resume() {
    if (connection_) connection_->resume();
}

void HopwireServiceConnection::setPeerRequirement(std::function<bool(const tessel::AuditToken&)> requirement) {
    if (connection_) connection_->setPeerRequirement(std::move(requirement));
}

hw::Ref<hw::Dictionary> HopwireServiceConnection::makeMessage(const char* name, const hw::Ref<hw::Object>& arguments) {
    auto message = hw::Dictionary::make();
    message->setString("kMsgId", name != nullptr ? name : "");
    if (arguments) message->set("kMsgArgs", arguments);
    return message;
}

void HopwireServiceConnection::sendMessage(const char* name, const hw::Ref<hw::Object>& arguments,
                                           ReplyBlock replyHandler) {
    if (!connection_) {
        if (replyHandler) replyHandler(nullptr);
        return;
    }
    auto message = makeMessage(name, arguments);
    if (replyHandler)
        connection_->sendWithReply(message, queue_, std::move(replyHandler));
    else
        connection_->send(message);
}

void HopwireServiceConnection::sendMessageSync(const char* name, const hw::Ref<hw::Object>& arguments,
                                               const ReplyBlock& reply, std::chrono::milliseconds timeout) {
    hw::Ref<hw::Object> answer;
    if (connection_) {
        const auto wait = timeout == std::chrono::milliseconds::max() ? tessel::dispatch::Duration::max()
                                                                     : tessel::dispatch::Duration(timeout);
        answer = connection_->sendWithReplySync(makeMessage(name, arguments), wait);
    }
    if (reply) reply(answer);
}

void HopwireServiceConnection::cancel(std::function<void()> completion) {
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->cancelled = true;
        if (completion) state_->completion = std::move(completion);
    }
    state_->detachDelegate();
    if (!connection_) {
        state_->finalized();
        return;
    }
    auto connection = std::move(connection_);
    connection->cancel();
    // Dropping the last reference lets the finalizer run once the last
    // event is out.
}

} // namespace kelp
