// The calls of the autosave and debug-gathering protocols, as a client's
// bytes: the first byte picks the method, the rest are the archived
// arguments, decoded as the object connection decodes a call. A call that decodes reaches the serving object, which answers a
// method with a reply exactly once, with no error or its own codes only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <filesystem>

#include "mail/app/services/exported/fuzz/archived_call.h"
#include "mail/app/services/exported/mf_autosave_debug_services.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

struct Setup {
    hopwire::InterfacePtr autosave = quillon::MFDAutosave::exportedInterface();
    hopwire::InterfacePtr debug = quillon::MFDDebugGatherer::exportedInterface();
    std::shared_ptr<quillon::MFDDebugGatherer> gatherer = std::make_shared<quillon::MFDDebugGatherer>(nullptr);
    Setup() {
        // The drafts live under a root of this run's own.
        if (!::getenv("TESSEL_ROOT")) {
            char dir[] = "/tmp/autosave_fuzz_XXXXXX";
            if (::mkdtemp(dir)) ::setenv("TESSEL_ROOT", dir, 1);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup();
    auto call = quillon::fuzz::archivedCall(data, size);
    if (!call) return 0;
    const uint8_t pick = call->pick;
    const auto& encoded = call->arguments;

    std::vector<const hopwire::InterfaceMethod*> methods;
    for (const auto& m : setup->autosave->methods()) methods.push_back(&m);
    for (const auto& m : setup->debug->methods()) methods.push_back(&m);
    const size_t index = pick % methods.size();
    const auto* method = methods[index];
    auto arguments = hopwire::decodeArguments(*encoded, method->argumentClasses);
    if (!arguments) return 0;

    int replies = 0;
    hopwire::ReplyBlock reply = [&](hopwire::Arguments answer) {
        ++replies;
        fuzzCheck(answer.size() == method->replyClasses.size());
        for (const auto& value : answer)
            if (auto wrapped = prim::cast<gnd::GndErrorValue>(value); auto error = wrapped ? wrapped->error() : nullptr)
                fuzzCheck(error->domain() == postdesk::PDAutosaveErrorDomain && error->code() >= 1 && error->code() <= 4);
    };
    quillon::MFExportedObject& object = index < setup->autosave->methods().size()
                                            ? static_cast<quillon::MFExportedObject&>(*quillon::MFDAutosave::sharedInstance())
                                            : *setup->gatherer;
    object.handleCall(method->selector, std::move(arguments.value()), method->hasReply ? reply : hopwire::ReplyBlock());
    fuzzCheck(replies == (method->hasReply ? 1 : 0));
    return 0;
}
