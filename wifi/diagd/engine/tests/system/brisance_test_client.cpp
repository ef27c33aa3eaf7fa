// A client of brisanced for the system tests, in a process of its own so
// that a test can kill it mid-request: it subscribes to the given events,
// writes one line to its additional log, starts a diagnostics request it
// does not wait for, prints "ready" and sleeps until it is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_engine.h"

using namespace tessel;
using namespace tessel::brisance;

int main(int argc, char** argv) {
    auto events = prim::Array::make();
    for (int i = 1; i < argc; ++i) events->append(prim::Number::fromInt(std::atoll(argv[i])));
    test::WBTestClient client(kWBServiceName);
    auto subscribed = client.call(kWBStartMonitoringEvents, {events});
    if (subscribed.transportError || subscribed.error()) {
        std::puts("refused");
        return 1;
    }
    if (client.call(kWBLog, {prim::String::make("before the end"), prim::boolean(true)}).error()) return 1;
    client.send(kWBRunDiagnostics, {prim::Array::make(), nullptr, prim::UUID::random()});
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
