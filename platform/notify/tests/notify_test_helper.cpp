// A second process for the notification tests.
//
//   notify_test_helper post NAME [STATE]   sets the name's state (if given), posts, exits 0
//   notify_test_helper await NAME          registers, prints "ready", waits for one
//                                          delivery, prints "state=N", exits 0
// Any failure prints a message and exits non-zero.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"

using namespace tessel;

namespace {

int fail(const char* what, notify::Status s) {
    std::printf("%s failed: %u\n", what, static_cast<unsigned>(s));
    std::fflush(stdout);
    return 1;
}

int postCommand(const std::string& name, const char* stateArg) {
    if (stateArg) {
        int token = 0;
        if (auto s = notify::registerCheck(name, &token); s != notify::kOK) return fail("registerCheck", s);
        if (auto s = notify::setState(token, std::strtoull(stateArg, nullptr, 0)); s != notify::kOK)
            return fail("setState", s);
    }
    if (auto s = notify::post(name); s != notify::kOK) return fail("post", s);
    return 0;
}

int awaitCommand(const std::string& name) {
    auto queue = dispatch::Queue::create("notify.helper");
    auto delivered = dispatch::Semaphore::create(0);
    int token = 0;
    auto s = notify::registerDispatch(name, &token, queue, [delivered](int) { delivered->signal(); });
    if (s != notify::kOK) return fail("registerDispatch", s);
    std::printf("ready\n");
    std::fflush(stdout);
    if (!delivered->wait(dispatch::timeFromNow(std::chrono::seconds(60)))) {
        std::printf("timed out\n");
        return 3;
    }
    uint64_t state = 0;
    if (auto g = notify::getState(token, &state); g != notify::kOK) return fail("getState", g);
    std::printf("state=%llu\n", static_cast<unsigned long long>(state));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "post") return postCommand(argv[2], argc >= 4 ? argv[3] : nullptr);
    if (argc == 3 && std::string_view(argv[1]) == "await") return awaitCommand(argv[2]);
    std::fprintf(stderr, "usage: notify_test_helper post NAME [STATE] | await NAME\n");
    return 2;
}
