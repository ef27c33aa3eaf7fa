// The service server's request dictionary, as a peer's bytes: the input is
// a message payload. A payload that decodes goes the whole request path
// (without a peer, as a request whose sender is gone): it gets exactly one
// answer, the code its checks give, and a refused request runs no handler.
// Each service's handler also reads it directly, as if entitled.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "platform/hopwire/wire.h"
#include "platform/postdesk/postdesk.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

struct NeverCancelled final : quillon::MFServiceConnectionState {
    bool shouldCancel() const override { return false; }
};

struct Setup {
    quillon::MailHopwireServicesRef server = quillon::MailHopwireServices::createWithServiceName("com.corvex.quillon.services.fuzz");
    dispatch::QueuePtr queue = dispatch::Queue::create("fuzz.messages");
    std::shared_ptr<NeverCancelled> state = std::make_shared<NeverCancelled>();
    std::vector<quillon::MFMailServiceClass> classes;
    std::atomic<int> runs{0};

    Setup() {
        // The application's classes, each counted as it runs.
        auto real = quillon::MailHopwireServices::createWithServiceName("com.corvex.quillon.services.fuzz.real");
        quillon::MFRegisterMailServices(real);
        real->_enumerateServiceClasses([&](const quillon::MFMailServiceClass& c) { classes.push_back(c); });
        for (auto c : classes) {
            auto inner = c.handleMessage;
            c.handleMessage = [this, inner](const auto& m, auto& s, auto* r, auto* e) {
                ++runs;
                return inner(m, s, r, e);
            };
            server->registerServiceClass(std::move(c));
        }
        server->_serviceClassForName(""); // waits for the registrations
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup();
    std::vector<uint8_t> frame(hopwire::wire::kHeaderSize, 0);
    {
        // A header for the payload, so every input reaches the payload decoder.
        hopwire::wire::Header h;
        h.payloadSize = static_cast<uint32_t>(size);
        auto probe = hopwire::wire::encode(h, *hopwire::Dictionary::make());
        if (!probe) return 0;
        std::copy(probe->bytes.begin(), probe->bytes.begin() + hopwire::wire::kHeaderSize, frame.begin());
        // The payload size sits after magic, version, flags, serial and reply serial.
        std::memcpy(frame.data() + 24, &h.payloadSize, sizeof h.payloadSize);
    }
    frame.insert(frame.end(), data, data + size);
    auto decoded = hopwire::wire::decode(frame, {});
    if (!decoded) return 0;
    const auto& message = decoded->message;

    // What the checks must say, from the request alone.
    auto name = message->get<hopwire::String>(postdesk::_PDMailServiceName);
    std::optional<quillon::MFMailServiceClass> cls = name ? setup->server->_serviceClassForName(name->value()) : std::nullopt;
    int64_t expected = 0;
    if (!name) expected = quillon::MFMailServiceErrorNoServiceName;
    else if (!cls) expected = quillon::MFMailServiceErrorUnknownService;
    else if (cls->requiredEntitlement) expected = quillon::MFMailServiceErrorNotEntitled; // no peer to hold it

    const int before = setup->runs.load();
    std::mutex mu;
    std::condition_variable cv;
    int answers = 0;
    prim::Ref<prim::Error> error;
    bool handled = false;
    setup->server->_dispatchMessage(message, setup->queue, setup->state, [&](bool h, const prim::Ref<prim::Error>& e) {
        std::lock_guard lock(mu);
        ++answers;
        handled = h;
        error = e;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return answers > 0; });
    }
    setup->queue->sync([] {}); // a second answer would come on the queue
    fuzzCheck(answers == 1);
    fuzzCheck(handled == !error);
    if (expected) {
        fuzzCheck(!handled && error && error->code() == expected && error->domain() == postdesk::PDMailServiceErrorDomain);
        fuzzCheck(setup->runs.load() == before);
    } else {
        fuzzCheck(setup->runs.load() == before + 1);
    }

    // Every handler reads the arguments without harm.
    for (const auto& c : setup->classes) {
        hopwire::Ref<hopwire::Dictionary> reply;
        prim::Ref<prim::Error> e;
        // Removal would delete accounts the input names; there are none here.
        c.handleMessage(message, *setup->state, &reply, &e);
    }
    return 0;
}
