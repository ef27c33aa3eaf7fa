// A search request as a client's bytes: the input is the frame of a call
// message as the object connection carries it ("sel", and under "args" one
// archive per argument position). Arguments that
// decode under the search interface's classes reach a search object of
// their own, which answers exactly once: at once for a refused request, at
// the end of its search otherwise.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "mail/app/services/exported/mfd_search.h"
#include "platform/hopwire/interface.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/hopwire/wire.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

struct Setup {
    hopwire::InterfacePtr interface = quillon::MFDSearch::exportedInterface();
    Setup() {
        // One searchable account, so requests get past the account check.
        auto account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "fuzz"},
                                                  {mail::MailAccountHostname, "127.0.0.1"},
                                                  {mail::MailAccountEmailAddresses, "fuzz@example.com"}});
        (void)mail::MailAccount::setMailAccounts({account});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup();
    auto frame = hopwire::wire::decode(std::span<const uint8_t>(data, size), {});
    if (!frame) return 0;
    auto encoded = frame->message->get<hopwire::Array>("args");
    if (!encoded) return 0;
    const auto* method = setup->interface->method(quillon::kMFDFindMessageDataSelector);
    fuzzCheck(method != nullptr);
    auto arguments = hopwire::decodeArguments(*encoded, method->argumentClasses);
    if (!arguments.ok()) return 0;
    // Fetch-first requests would start a real fetch: the rest of the request
    // is the same without the bit.
    if (arguments->size() == 3)
        if (auto n = prim::cast<prim::Number>((*arguments)[2]); n && n->exactUInt64())
            (*arguments)[2] = prim::Number::fromUInt(*n->exactUInt64() & ~uint64_t(postdesk::PDSearchOptionFetchFirst));

    std::mutex mu;
    std::condition_variable ended;
    int ends = 0;
    auto search = quillon::MFDSearch::initWithClient(nullptr);
    search->setLibraryForTesting(nullptr);
    search->setFoundResultsHandlerForTesting([&](prim::Ref<prim::Array> records, prim::Ref<prim::Error> error) {
        if (records) return;
        if (error) fuzzCheck(error->code() >= 1500 && error->code() <= 1504);
        std::lock_guard lock(mu);
        ++ends;
        ended.notify_all();
    });
    search->handleCall(quillon::kMFDFindMessageDataSelector, *arguments, {});
    std::unique_lock lock(mu);
    // A request that was not refused runs (with nothing to search) on the
    // invocation queue, or waits for a fetch it asked for: stopping it
    // ends it.
    if (!ended.wait_for(lock, std::chrono::seconds(2), [&] { return ends > 0; })) {
        lock.unlock();
        search->stop();
        lock.lock();
        ended.wait_for(lock, std::chrono::seconds(30), [&] { return ends > 0; });
    }
    fuzzCheck(ends <= 1);
    return 0;
}
