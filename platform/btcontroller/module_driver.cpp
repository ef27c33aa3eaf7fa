/*
 * Queues each module request with its pending reply and carries it out on the program's loop. The
 * asynchronous handler appends to requests_ under mutex_ and signals an eventfd; service() takes
 * the whole queue, runs the action for each entry and then completes its reply. Unlike a
 * single-slot request, two resets in a row run twice.
 */
#include "platform/btcontroller/module_driver.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/primlib/values.h"

namespace tessel::btc {

namespace dp = tessel::deviceports;

ModuleDriver::ModuleDriver() : server_("CorvexBluetoothModule") {}
// Stops the server while the queue, mutex and eventfd its handler uses still exist; as the first
// member, server_ is itself destroyed after them.
ModuleDriver::~ModuleDriver() { server_.stop(); }

bool ModuleDriver::open(Action action, std::string* error) {
    action_ = std::move(action);
    event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event_) return *error = "eventfd failed", false;
    for (uint32_t selector : {kPowerCycle, kFunctionReset})
        server_.registerMethod({.selector = selector, .asyncHandler = [this](const dp::MethodCall& call, dp::PendingReply reply) {
                                    {
                                        // The lock ends with this block, before the signal, so the
                                        // loop does not wake into a held mutex.
                                        std::lock_guard lock(mutex_);
                                        requests_.emplace_back(call.selector, std::move(reply));
                                    }
                                    const uint64_t one = 1;
                                    (void)!::write(event_.get(), &one, sizeof one);
                                }});
    dp::ServiceDefinition def;
    def.name = "CorvexBluetoothModule";
    def.className = "CorvexBluetoothModule";
    def.properties = prim::Dictionary::make();
    if (!server_.publishService(def)) return *error = "cannot publish CorvexBluetoothModule", false;
    if (!server_.start()) return *error = "another driver serves CorvexBluetoothModule", false;
    return true;
}

void ModuleDriver::service() {
    uint64_t n = 0;
    (void)!::read(event_.get(), &n, sizeof n);
    // Swapping into a local keeps the lock short: actions run unlocked, and handlers can queue
    // more meanwhile. Those later entries have signalled the eventfd again and wait for the next
    // call.
    std::vector<std::pair<uint32_t, dp::PendingReply>> requests;
    {
        std::lock_guard lock(mutex_);
        requests.swap(requests_);
    }
    for (auto& [selector, reply] : requests) {
        // Looked up per request, so a change during a batch applies to the entries still left. A
        // failed request is answered but not counted.
        if (failing_) {
            reply.complete(dp::kReturnError);
            continue;
        }
        ++(selector == kPowerCycle ? powerCycles_ : functionResets_);
        if (action_) action_(selector);
        reply.complete(dp::kReturnSuccess);
    }
}

std::string ModuleDriver::status() const {
    return " module-function-resets " + std::to_string(functionResets_) + " module-power-cycles " +
           std::to_string(powerCycles_);
}

} // namespace tessel::btc
