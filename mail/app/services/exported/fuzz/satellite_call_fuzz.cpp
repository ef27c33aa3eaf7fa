// The calls of the VIP, storage, mailbox-suggestion, user-event and
// unsubscribe protocols, as a client's bytes: the first byte picks the
// method, the rest are the archived arguments (each a two-byte length and
// its secure archive; length 0 is null), decoded as the object connection
// decodes a call. A call that decodes reaches its serving object, which
// answers exactly once, with no error or one of its own codes only.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>

#include "mail/app/services/exported/mfd_agent_services.h"
#include "mail/app/services/exported/mfd_vip_services.h"
#include "platform/lockvault/lockvault.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

struct Served {
    hopwire::InterfacePtr interface;
    quillon::MFExportedObjectRef object;
};

struct Setup {
    std::vector<Served> served;
    Setup() {
        // The library and the VIP store live under a root of this run's own.
        if (!::getenv("TESSEL_ROOT")) {
            char dir[] = "/tmp/satellite_fuzz_XXXXXX";
            if (::mkdtemp(dir)) ::setenv("TESSEL_ROOT", dir, 1);
        }
        // This thread stands for the main thread, so what the calls hand to
        // it runs at once.
        runloop::RunLoop::setMainThread();
        lockvault::setLockState(lockvault::kLockStateUnlocked);
        served = {
            {quillon::MFDVIPServices::exportedInterface(), std::make_shared<quillon::MFDVIPServices>(nullptr)},
            {quillon::MFDStorage::exportedInterface(), std::make_shared<quillon::MFDStorage>(nullptr)},
            {quillon::MFDSuggestMailboxes::exportedInterface(), std::make_shared<quillon::MFDSuggestMailboxes>(nullptr)},
            {quillon::MFDUserEventAgent::exportedInterface(), std::make_shared<quillon::MFDUserEventAgent>(nullptr)},
            {quillon::MFDResetListUnsubscribe::exportedInterface(),
             std::make_shared<quillon::MFDResetListUnsubscribe>(nullptr)},
        };
    }
};

bool ownError(const prim::Ref<prim::Error>& e) {
    return e->is(quillon::kMFVIPServicesErrorDomain, quillon::kMFVIPServicesErrorDataProtection) ||
           e->is(postdesk::PDDSuggestMailboxesErrorDomain, quillon::kMFDSuggestMailboxesErrorNoMessage);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup();
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;

    auto encoded = hopwire::Array::make();
    while (size >= 2) {
        const size_t length = size_t(data[0]) | (size_t(data[1]) << 8);
        data += 2;
        size -= 2;
        if (length > size) return 0;
        if (length == 0) encoded->append(hopwire::Null::get());
        else encoded->append(hopwire::Data::make(std::span<const uint8_t>(data, length)));
        data += length;
        size -= length;
    }

    std::vector<std::pair<const Served*, const hopwire::InterfaceMethod*>> methods;
    for (const auto& s : setup->served)
        for (const auto& m : s.interface->methods()) methods.emplace_back(&s, &m);
    const auto [served, method] = methods[pick % methods.size()];
    auto arguments = hopwire::decodeArguments(*encoded, method->argumentClasses);
    if (!arguments) return 0;

    // The storage answers from another queue.
    auto state = std::make_shared<std::pair<std::mutex, int>>();
    auto answered = std::make_shared<std::condition_variable>();
    const size_t replyCount = method->replyClasses.size();
    hopwire::ReplyBlock reply = [state, answered, replyCount](hopwire::Arguments answer) {
        fuzzCheck(answer.size() == replyCount);
        for (const auto& value : answer)
            if (auto wrapped = prim::cast<gnd::GndErrorValue>(value); auto error = wrapped ? wrapped->error() : nullptr)
                fuzzCheck(ownError(error));
        std::lock_guard lock(state->first);
        ++state->second;
        answered->notify_all();
    };
    served->object->handleCall(method->selector, std::move(arguments.value()), reply);
    std::unique_lock lock(state->first);
    answered->wait_for(lock, std::chrono::seconds(30), [&] { return state->second > 0; });
    fuzzCheck(state->second == 1);
    return 0;
}
