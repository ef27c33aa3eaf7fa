// A purge extension for the host's tests. Its service "test.purge" answers
// purgeable with 1000 bytes per urgency on the request's volume, purge and
// periodic purge with the request's target, and cancel and notify with
// nothing; "test.purge.bad" answers a negative amount and "test.purge.slow"
// answers only after a minute.
#include <chrono>
#include <memory>
#include <thread>

#include "platform/primlib/values.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/purgebroker/purgebroker_extension.h"

namespace {

using namespace tessel;
using namespace tessel::purgebroker;

prim::Ref<prim::Dictionary> reply(int64_t amount, const prim::Ref<prim::Dictionary>& request) {
    return prim::dict({{kPurgeBrokerAmount, amount},
                       {kPurgeBrokerVolume, request->getString(kPurgeBrokerVolume).value_or("/")}});
}

class TestPurgeExtension : public PurgeBrokerExtensionRequestHandler {
public:
    void beginRequestWithExtensionContext(const PurgeBrokerExtensionContext& context) override {
        const auto info = [&](const char* name) {
            auto i = PurgeBrokerServiceInfo::fromExtensionContext(context);
            i.serviceName = name;
            return i;
        };
        const auto target = [](int32_t, const prim::Ref<prim::Dictionary>& request) {
            return reply(request->getInt(kPurgeBrokerTarget).value_or(0), request);
        };
        PurgeBrokerRegisterExtensionCallbacks(
            info("test.purge"),
            {[](int32_t urgency, const prim::Ref<prim::Dictionary>& request) { return reply(1000 * urgency, request); },
             target, [] {}, target, [](const prim::Ref<prim::Dictionary>&) {}});
        PurgeBrokerRegisterExtensionCallbacks(
            info("test.purge.bad"),
            {[](int32_t, const prim::Ref<prim::Dictionary>& request) { return reply(-1, request); }, target, nullptr,
             nullptr, nullptr});
        PurgeBrokerRegisterExtensionCallbacks(info("test.purge.slow"),
                                              {[](int32_t, const prim::Ref<prim::Dictionary>& request) {
                                                   std::this_thread::sleep_for(std::chrono::minutes(1));
                                                   return reply(0, request);
                                               },
                                               target, nullptr, nullptr, nullptr});
    }
};

} // namespace

int main(int argc, char** argv) {
    return PurgeBrokerExtensionMain(argc, argv, [] { return std::make_unique<TestPurgeExtension>(); });
}
