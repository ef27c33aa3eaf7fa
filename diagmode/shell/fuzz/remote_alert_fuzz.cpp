// Remote-alert requests as the shell's service receives them: a Hopwire
// frame holding a call (its selector under "sel", its archived arguments
// under "args"). For each entitlement level the call is decoded under that
// level's exported protocol, as its connection would, and a call that
// decodes is performed against a delegate that answers at once. Nothing
// may crash, a performed alert call always hands over an alert within the
// alert's limits, and every reply is one value the wire can carry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "diagmode/shell/gnt_server.h"
#include "diagmode/shell/gnt_service_protocols.h"
#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/hopwire/interface.h"
#include "platform/hopwire/wire.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;
namespace gs = tessel::gantryservices;

namespace {

struct Answering : gantry::GNTRemoteAlertServerDelegate {
    void serverCreateAlertTimeoutCompletion(gantry::GNTServer&, prim::Ref<gs::GNTSUIAlert> alert, double timeout,
                                            std::function<void(bool)> completion) override {
        fuzzCheck(alert != nullptr);
        fuzzCheck(!alert->identifier().empty() && alert->identifier().size() <= gs::kGNTSUIAlertMaxIdentifierBytes);
        fuzzCheck(alert->actions().size() <= gs::kGNTSUIAlertMaxActions);
        fuzzCheck(timeout >= 0);
        if (completion) completion(true);
    }
    void serverReceiveResponseFromAlertWithIdentifierTimeoutCompletion(gantry::GNTServer&, const std::string&,
                                                                        double, std::function<void(uint64_t)> completion) override {
        if (completion) completion(gantry::kGNTSNoAlertResponse);
    }
};

void checkReply(const hopwire::Arguments& reply) {
    fuzzCheck(reply.size() == 1 && reply[0] != nullptr);
    fuzzCheck(hopwire::encodeArguments(reply).ok());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto server = [] {
        auto s = std::make_shared<gantry::GNTServer>(false);
        static const auto delegate = std::make_shared<Answering>();
        s->setRemoteAlertsDelegate(delegate);
        return s;
    }();
    auto frame = hopwire::wire::decode(std::span<const uint8_t>(data, size), {});
    if (!frame) return 0;
    const char* selector = frame->message->getString("sel");
    auto arguments = frame->message->getArray("args");
    if (!selector || !arguments) return 0;
    for (int64_t level : {gantry::GNTServerEntitlementLevelServices, gantry::GNTServerEntitlementLevelRemoteAlerts,
                          gantry::GNTServerEntitlementLevelSystemServices}) {
        auto exported = gantry::GNTServer::exportedInterfaceForLevel(level);
        const auto* method = exported->method(selector);
        if (!method) continue;
        auto decoded = hopwire::decodeArguments(*arguments, method->argumentClasses);
        if (!decoded) continue;
        // The exit request only posts to the main queue; its decoding is
        // what outside bytes reach.
        if (std::string_view(selector) == gantry::kGNTSExitGantrySelector) continue;
        bool replied = false;
        server->performCall(selector, std::move(decoded).value(), [&](hopwire::Arguments reply) {
            checkReply(reply);
            replied = true;
        });
        fuzzCheck(replied);
    }
    return 0;
}
