// The message agent's reading of the message service's events, against any
// frame that decodes to a message: what "MessageAdded" and
// "MessageUpdated" make of arguments of any shape.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bluetooth/server/services/map/map_agent.h"
#include "platform/hopwire/wire.h"

namespace {

namespace hw = tessel::hopwire;

// A message keeps the size it was made with and a date of 15 characters.
struct CheckingListener final : kelp::MAPMessageListener {
    void messageAdded(std::unique_ptr<kelp::MAPMessage> m) override {
        if (!m || m->size != m->body.size() || m->dateTime.size() != 15 || !m->hasBody || m->handle != 0)
            __builtin_trap();
    }
    void messageUpdated(const std::string&, const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = hw::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    CheckingListener listener;
    auto message = tessel::prim::cast<hw::Dictionary>(frame->message);
    if (message) {
        const char* name = message->getString("kMsgId");
        kelp::MAPDeliverServiceEvent(name, message->get("kMsgArgs"), &listener);
        // Whatever the event's name.
        kelp::MAPDeliverServiceEvent("MessageAdded", message->get("kMsgArgs"), &listener);
        kelp::MAPDeliverServiceEvent("MessageUpdated", message->get("kMsgArgs"), &listener);
    }
    listener.messageAdded(kelp::MAPMessageFromAddedEvent(frame->message));
    return 0;
}
