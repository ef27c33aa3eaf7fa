// The calls of the focused-message, body-loading, snapshot and index-feed
// protocols, as a client's bytes: the first byte picks the method, the rest
// are the archived arguments (archived_call.h), decoded as the object
// connection decodes a call. A call that decodes reaches its serving object, which answers
// exactly once, with no error or its protocol's own codes only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <thread>

#include "mail/app/model/mail_error_values.h"
#include "mail/app/services/exported/fuzz/archived_call.h"
#include "mail/app/services/exported/mf_index_feed_service.h"
#include "mail/app/services/exported/mf_message_services.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

struct Served {
    hopwire::InterfacePtr interface;
    std::shared_ptr<quillon::MFExportedObject> object;
};

struct Setup {
    std::vector<Served> served;
    Setup() {
        // The library and the index live under a root of this run's own.
        if (!::getenv("TESSEL_ROOT")) {
            char dir[] = "/tmp/message_services_fuzz_XXXXXX";
            if (::mkdtemp(dir)) ::setenv("TESSEL_ROOT", dir, 1);
        }
        served = {
            {quillon::MFDFocusedMessages::exportedInterface(), std::make_shared<quillon::MFDFocusedMessages>(nullptr)},
            {quillon::MFDMessageBodyLoader::exportedInterface(), std::make_shared<quillon::MFDMessageBodyLoader>(nullptr)},
            {quillon::MFDMessageSnapshot::exportedInterface(), std::make_shared<quillon::MFDMessageSnapshot>(nullptr)},
            {quillon::MFDIndexFeed::exportedInterface(), std::make_shared<quillon::MFDIndexFeed>(nullptr)},
        };
    }
};

bool allowedError(const prim::Error& error) {
    const std::string& domain = error.domain();
    if (domain == postdesk::PDDMessageBodyLoaderErrorDomain) return error.code() == 404 || error.code() == 503;
    if (domain == quillon::kMFMessageErrorDomain) return error.code() == 1;
    // A snapshot configuration that does not decode, with its reason.
    return domain == quillon::kMFMessageScreenshotConfigurationErrorDomain || domain == gnd::kGndKeyedArchiverErrorDomain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup();
    auto call = quillon::fuzz::archivedCall(data, size);
    if (!call) return 0;
    const uint8_t pick = call->pick;
    const auto& encoded = call->arguments;

    std::vector<std::pair<const hopwire::InterfaceMethod*, quillon::MFExportedObject*>> methods;
    for (const auto& s : setup->served)
        for (const auto& m : s.interface->methods()) methods.emplace_back(&m, s.object.get());
    const hopwire::InterfaceMethod* method = methods[pick % methods.size()].first;
    quillon::MFExportedObject* object = methods[pick % methods.size()].second;
    auto arguments = hopwire::decodeArguments(*encoded, method->argumentClasses);
    if (!arguments) return 0;

    std::atomic<int> replies{0};
    hopwire::ReplyBlock reply = [&](hopwire::Arguments answer) {
        fuzzCheck(answer.size() == method->replyClasses.size());
        for (const auto& value : answer)
            if (auto wrapped = prim::cast<gnd::GndErrorValue>(value); auto error = wrapped ? wrapped->error() : nullptr)
                fuzzCheck(allowedError(*error));
        ++replies;
    };
    // The body loader insists on a queue off the main thread, as a
    // connection's is; the focused message is read on the main thread,
    // which is this one.
    auto handle = [&] { object->handleCall(method->selector, std::move(arguments.value()), reply); };
    if (dynamic_cast<quillon::MFDMessageBodyLoader*>(object)) std::thread(handle).join();
    else handle();
    // Acknowledgements of reindexing come from the indexer's queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (replies.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fuzzCheck(replies.load() == 1);
    return 0;
}
