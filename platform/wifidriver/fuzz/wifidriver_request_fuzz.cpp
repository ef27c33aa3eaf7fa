// Request frames from a client, decoded and answered by the driver core;
// the same bytes as a driver answer (what the client decodes) and as a
// control line.
#include <cstddef>
#include <cstdint>

#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/protocol.h"

using namespace tessel::wifidriver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Environment env = [] {
        std::string error;
        auto e = loadEnvironment(fixtureDirectory() / "basic.plist", &error);
        return e ? *e : defaultEnvironment();
    }();
    Driver driver(env);
    (void)proto::decodeDriverFrame(std::span<const uint8_t>(data, size));
    if (size > 0 && data[0] == 'C') {
        driver.control(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 0.5);
        driver.advance(10);
        return 0;
    }
    auto frame = proto::decodeClientFrame(std::span<const uint8_t>(data, size));
    if (!frame) return 0;
    double now = 0;
    // The same frame twice, a little apart, so that timers run between.
    for (int k = 0; k < 2; ++k) {
        auto segments = frame->segments;
        Request r = frame->request;
        driver.interfaceControl(frame->command, r, segments, now);
        now += 0.5;
        driver.advance(now);
        driver.takeEvents();
    }
    return 0;
}
