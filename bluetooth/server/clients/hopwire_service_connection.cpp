#include "bluetooth/server/clients/hopwire_service_connection.h"

#include <utility>

namespace kelp {

namespace hw = tessel::hopwire;

HopwireServiceConnection::HopwireServiceConnection(tessel::dispatch::QueuePtr queue, HopwireServiceEventTarget* target,
                                                   std::string serviceName)
    : serviceName_(std::move(serviceName)),
      connection_(hw::Connection::createForService(serviceName_, std::move(queue))) {
    if (!connection_) return;
    connection_->setEventHandler([target](const hw::Ref<hw::Object>& event) {
        if (target == nullptr) return;
        if (auto message = tessel::prim::cast<hw::Dictionary>(event)) {
            target->handleServiceEvent(message);
        } else if (auto error = tessel::prim::cast<hw::Error>(event)) {
            target->handleServiceError(error);
        }
    });
}

HopwireServiceConnection::~HopwireServiceConnection() {
    if (connection_) connection_->cancel();
}

void HopwireServiceConnection::resume() {
    if (connection_) connection_->resume();
}

void HopwireServiceConnection::sendMessageSync(const char* messageId, const hw::Ref<hw::Dictionary>& arguments,
                                               const ReplyBlock& reply, std::chrono::milliseconds timeout) {
    hw::Ref<hw::Object> answer;
    if (connection_) {
        auto message = hw::Dictionary::make();
        message->setString("kMsgId", messageId != nullptr ? messageId : "");
        message->set("kMsgArgs", arguments ? arguments : hw::Dictionary::make());
        const auto wait = timeout == std::chrono::milliseconds::max() ? tessel::dispatch::Duration::max()
                                                                     : tessel::dispatch::Duration(timeout);
        answer = connection_->sendWithReplySync(message, wait);
    }
    if (reply) reply(answer);
}

void HopwireServiceConnection::cancel(std::function<void()> finalizer) {
    if (!connection_) {
        if (finalizer) finalizer();
        return;
    }
    if (finalizer) connection_->setFinalizer(std::move(finalizer));
    connection_->cancel();
    // Dropping our reference lets the finaliser run once the last event is out.
    connection_.reset();
}

} // namespace kelp
