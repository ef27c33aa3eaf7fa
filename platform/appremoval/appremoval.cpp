/*
 * Turns an asynchronous Hopwire request into a blocking call: removeApp sends the request, then
 * sleeps until the reply, a connection error or the timeout settles it. The handlers and the
 * waiting thread meet in a small shared state guarded by a mutex.
 */
#include "platform/appremoval/appremoval.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/foundation/gnd_secure_coding.h"

namespace tessel::appremoval {

hopwire::InterfacePtr appRemovalServiceInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    // An error value is the only class listed for the reply's argument.
    i->addMethod(kRemoveAppSelector, {}, std::vector<gnd::GndClassList>{{&gnd::GndErrorClass()}});
    return i;
}

prim::Result<void> removeApp(const std::string& serviceName, std::chrono::seconds timeout) {
    auto queue = dispatch::Queue::create("com.corvex.appremoval.client");
    auto object = hopwire::InterfaceConnection::make(hopwire::Connection::createForService(serviceName, queue));
    object->setRemoteInterface(appRemovalServiceInterface());
    object->resume();
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<prim::Ref<prim::Error>> answer;
    };
    // Shared with the handlers, because one may still run after a timeout has ended this call.
    auto state = std::make_shared<State>();
    auto finish = [state](prim::Ref<prim::Error> e) {
        std::lock_guard lock(state->mu);
        // The first answer wins. The optional tells whether there is one; a null error inside it
        // means success.
        if (!state->answer) state->answer = std::move(e);
        state->cv.notify_all();
    };
    object->invoke(
        kRemoveAppSelector, {},
        [finish](hopwire::Arguments reply) {
            auto e = reply.empty() ? nullptr : prim::cast<gnd::GndErrorValue>(reply[0]);
            finish(e ? e->error() : nullptr);
        },
        [finish, serviceName](prim::Ref<prim::Error> e) {
            finish(prim::makeError(kAppRemovalErrorDomain, kAppRemovalNoAnswer,
                                   serviceName + " did not answer: " + (e ? e->message() : std::string())));
        });
    std::unique_lock lock(state->mu);
    bool answered = state->cv.wait_for(lock, timeout, [&] { return state->answer.has_value(); });
    auto answer = answered ? *state->answer
                           : prim::makeError(kAppRemovalErrorDomain, kAppRemovalNoAnswer, serviceName + " did not answer in time");
    // Unlocked before invalidating, so a handler that runs because of it can take the mutex.
    lock.unlock();
    object->invalidate();
    if (answer) return answer;
    return {};
}

} // namespace tessel::appremoval
