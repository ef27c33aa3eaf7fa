/*
 * Passes power requests from the service's handlers to the program's loop and answers the other
 * selectors on the spot. A power handler stores the wanted state in request_ and signals an
 * eventfd; the loop polls that descriptor and calls service(), which runs the callback. Sleep
 * state skips the loop: its handlers set an atomic flag that status() reads.
 */
#include "platform/btcontroller/mgmt_driver.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/primlib/values.h"

namespace tessel::btc {

namespace dp = tessel::deviceports;

MgmtDriver::MgmtDriver() : server_("CorvexBTMgmt") {}
// server_ is declared first and so destroyed last, after the event_ and request_ its handlers use;
// hence the explicit stop while they still exist.
MgmtDriver::~MgmtDriver() { server_.stop(); }

bool MgmtDriver::open(Power power, std::string* error) {
    power_ = std::move(power);
    event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event_) return *error = "eventfd failed", false;
    // The state is stored before the eventfd is signalled, so a woken loop finds it. There is one
    // slot, not a queue: on followed by off before the loop runs gives a single power_(false).
    auto ask = [this](int on) {
        request_ = on;
        const uint64_t one = 1;
        (void)!::write(event_.get(), &one, sizeof one);
        return dp::kReturnSuccess;
    };
    server_.registerMethod({.selector = 0, .handler = [ask](const dp::MethodCall&, dp::MethodOutput&) { return ask(1); }});
    server_.registerMethod({.selector = 1, .handler = [ask](const dp::MethodCall&, dp::MethodOutput&) { return ask(0); }});
    // Trace mode, level, mask, capture time-out: taken as they come.
    const uint32_t sizes[] = {1, 1, 32, 4};
    for (uint32_t i = 0; i < 4; ++i)
        server_.registerMethod({.selector = 2 + i,
                                .structureInputMax = sizes[i],
                                .handler = [](const dp::MethodCall&, dp::MethodOutput&) { return dp::kReturnSuccess; }});
    // This driver has no capture to trigger.
    server_.registerMethod({.selector = 6, .structureInputMax = 4, .handler = [](const dp::MethodCall&, dp::MethodOutput&) {
                                return dp::kReturnUnsupported;
                            }});
    server_.registerMethod({.selector = 7, .handler = [this](const dp::MethodCall&, dp::MethodOutput&) {
                                asleep_ = true;
                                return dp::kReturnSuccess;
                            }});
    server_.registerMethod({.selector = 8, .handler = [this](const dp::MethodCall&, dp::MethodOutput&) {
                                asleep_ = false;
                                return dp::kReturnSuccess;
                            }});
    dp::ServiceDefinition def;
    def.name = "CorvexBTMgmt";
    def.className = "CorvexBTMgmt";
    def.properties = prim::Dictionary::make();
    if (!server_.publishService(def)) return *error = "cannot publish CorvexBTMgmt", false;
    if (!server_.start()) return *error = "another driver serves CorvexBTMgmt", false;
    return true;
}

void MgmtDriver::service() {
    uint64_t n = 0;
    (void)!::read(event_.get(), &n, sizeof n);
    // Taken after the eventfd is drained. A request landing between the two steps is picked up
    // here, and its leftover signal causes one more call that finds -1. The other way round, its
    // wake-up could be swallowed and the request left waiting.
    const int r = request_.exchange(-1);
    if (r >= 0 && power_) power_(r == 1);
}

std::string MgmtDriver::status() const { return asleep_ ? " sleep-state asleep" : " sleep-state awake"; }

} // namespace tessel::btc
