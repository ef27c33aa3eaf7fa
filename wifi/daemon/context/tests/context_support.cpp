/*
 * Builds and takes down the bare manager that the context cases run against, and gives them their
 * log and run loop helpers. Set-up clears the state that outlives a case (preferences, shared
 * location, device traits, time zone, log) before it makes the manager, then installs an observer
 * that records country code commands. Teardown goes the other way: observer off, queued work run,
 * then the manager released. Device managers are added by the cases themselves.
 */
#include "wifi/daemon/context/tests/context_support.h"

#include "platform/devicetraits/devicetraits.h"
#include "platform/timezone/timezone.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

namespace wifi_context_test {

void ContextTest::SetUp() {
    wifi_core_test::clearWiFiPreferences();
    wifi_core_test::forgetSharedLocation();
    wifi_core_test::writeTraits(prim::Dictionary::make());
    ASSERT_TRUE(tessel::timezone::setDefaultTimeZoneName(std::nullopt));
    WiFiLoggingResetBuffer();
    m = prim::make<WiFiManager>();
    m->opened = 1;
    m->runLoop = &tessel::runloop::RunLoop::current();
    m->runLoopMode = tessel::runloop::kDefaultMode;
    // Commands of kind 9 carry the country code as their argument. A null argument is recorded as
    // "<null>", which keeps it apart from the empty code.
    WiFiManagerSetCommandObserverForTesting([this](const WiFiManagerCommand& c) {
        if (c.kind != 9) return;
        auto* code = static_cast<const prim::String*>(c.argument);
        locales.push_back(code ? code->value() : "<null>");
    });
}

void ContextTest::TearDown() {
    // The observer captures this fixture, so it is removed first; work run by the drain below then
    // records nothing more. The drain itself needs the manager, which is released after it.
    WiFiManagerSetCommandObserverForTesting({});
    drainRunLoop();
    m->runLoop = nullptr; // the manager itself was never scheduled
    m->deviceManagers.clear();
    m->devices.clear();
    m = nullptr;
    wifi_core_test::forgetSharedLocation();
    wifi_core_test::writeTraits(prim::Dictionary::make());
}

void ContextTest::addDeviceManager(const char* name, std::vector<int64_t> capabilities) {
    auto device = prim::make<WiFiDevice>();
    device->bsdName = prim::str(name);
    auto list = prim::Array::make();
    for (int64_t c : capabilities) list->append(prim::num(c));
    device->controllerProperties = prim::dict({{"deviceCapabilities", list}});
    // The create call hands over a reference, which adopt takes without adding another.
    auto dm = prim::Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
    ASSERT_TRUE(dm);
    m->devices.add(device.get());
    m->deviceManagers.add(dm.get());
}

bool ContextTest::logContains(const std::string& text) {
    return WiFiLoggingCopyBufferText().find(text) != std::string::npos;
}

size_t ContextTest::logCount(const std::string& text) {
    const std::string all = WiFiLoggingCopyBufferText();
    size_t n = 0;
    // Moves on by the length of the match, so hits do not overlap: "aa" is counted twice in
    // "aaaa".
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size())) ++n;
    return n;
}

bool ContextTest::runUntil(const std::function<bool()>& condition) {
    return tessel::runloop::RunLoop::current().runUntil(condition, std::chrono::seconds(5));
}

void ContextTest::drainRunLoop() {
    bool done = false;
    auto& loop = tessel::runloop::RunLoop::current();
    // The marker is queued behind the work already waiting, so once it has run, that work has run
    // too. Work queued later may still be pending.
    loop.perform([&] { done = true; });
    loop.wakeUp();
    loop.runUntil([&] { return done; }, std::chrono::seconds(5));
}

} // namespace wifi_context_test
