// The AVRCP agent's reading of the media service's replies and events,
// against any frame that decodes to a message: the reply's status and
// arguments, the media items of both scopes with their encodings, the
// attribute values, and the event as the agent dispatches it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "bluetooth/server/services/agents/avrcp_agent.h"
#include "platform/hopwire/wire.h"

namespace {

namespace hw = tessel::hopwire;

class QuietListener final : public kelp::AVRCPAgentListener {
public:
    void playbackStatusChanged(int64_t, bool, void*, void*) override {}
    void trackChanged(uint64_t, bool, void*, void*) override {}
    void playerSettingsChanged(uint32_t repeat, uint32_t shuffle, bool, void*, void*) override {
        if (repeat < 1 || repeat > 3 || shuffle < 1 || shuffle > 3) __builtin_trap();
    }
    void nowPlayingContentChanged(bool, void*, void*) override {}
    void availablePlayersChanged(bool, void*, void*) override {}
    void addressedPlayerChanged(uint16_t, uint16_t, bool, void*, void*) override {}
    void uidsChanged(uint16_t, bool, void*, void*) override {}
};

void encodeAll(const kelp::AVRCPMediaItems& items) {
    uint8_t buffer[512];
    for (const auto& item : items) {
        const uint16_t n = item->encode(buffer, sizeof buffer);
        if (n > sizeof buffer) __builtin_trap();
        if (n != 0 && item->encodedSize() <= sizeof buffer && n != item->encodedSize()) __builtin_trap();
        (void)item->encode(buffer, 40); // a small capacity cuts, never overruns
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = hw::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    const kelp::AVRCPReply reply = kelp::AVRCPReadReply("Fuzz", frame->message);
    if (reply.args && reply.status != kelp::kAVRCPStatusSuccess) __builtin_trap();
    if (reply.args) {
        encodeAll(kelp::mediaItemsFromArray(reply.args->getArray("kItems"), 0));
        encodeAll(kelp::mediaItemsFromArray(reply.args->getArray("kItems"), 1));
        uint8_t buffer[64];
        for (const auto& v : kelp::parseAttributeValues(reply.args)) (void)v.encode(buffer, sizeof buffer);
    }
    static QuietListener listener;
    // No such service: the agent only reads what it is handed.
    static kelp::AVRCPAgent* agent = kelp::AVRCPAgent::create(&listener, "com.corvex.Kelpserv.avrcp.fuzz");
    if (auto message = frame->message) {
        agent->messageReceived(message->getString("kMsgId"), message->get("kMsgArgs"));
    }
    return 0;
}
