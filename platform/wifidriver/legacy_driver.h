// The legacy Wi-Fi driver, simulated: one or more `CorvexBCMWLANCore`
// services published into the registry with the firmware requests of a
// fixture (`RequestedFiles`, `FileExtensions`, `RequestedFilesOverride`,
// `FirmwareLoaded`), each serving the 'WiFi' user client to processes
// entitled to "com.corvex.wlan.userclient":
//   0 open, 1 close,
//   2 prepare mapping: takes the 48-byte request, shares four buffers of the
//     fixture's capacities (memory types 0-3) and answers the 88-byte record,
//   3 complete mapping: checks what the loader copied (lengths within the
//     buffers, the NVRAM text 7-bit and ending in two NULs), sets
//     `FirmwareLoaded` on the service and reports the load.
//
//   auto driver = LegacyDriver::fromFixture(legacyFixture("one_service.plist"));
//   driver->start();           // also installs the fixture's firmware files
//   ... run skeinboot ...
//   driver->waitForLoads(1, 10s);
//
// Served from threads of the process that starts it, one user-client
// endpoint per service. Fixture format in README.md.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deviceports/driver.h"
#include "platform/primlib/values.h"
#include "platform/wifidriver/legacy_protocol.h"

namespace tessel::wifidriver {

// What one completed mapping carried.
struct LegacyLoad {
    std::string service; // the service's name
    legacy::MappingRequest request{};
    legacy::MappingRecord record{};
    std::vector<uint8_t> firmware, nvram, regulatory, txCap;
};

// fixtures/legacy/<name>.
std::filesystem::path legacyFixture(const std::string& name);

class LegacyDriver {
public:
    // `description`: the fixture's dictionary; `baseDirectory`: where its
    // "FirmwareDirectory" is found.
    LegacyDriver(prim::Ref<prim::Dictionary> description, std::filesystem::path baseDirectory);
    ~LegacyDriver();
    LegacyDriver(const LegacyDriver&) = delete;
    LegacyDriver& operator=(const LegacyDriver&) = delete;

    // Null (with `error`) when the file is not a fixture dictionary.
    static std::unique_ptr<LegacyDriver> fromFixture(const std::filesystem::path& file, std::string* error = nullptr);
    // The fixture's dictionary, for a test that changes it before use.
    static prim::Ref<prim::Dictionary> readFixture(const std::filesystem::path& file);

    // Copies the firmware files below TESSEL_ROOT's
    // "usr/share/firmware/wifi/", publishes every service and serves their
    // endpoints. False (with `error`) when a service is malformed or cannot
    // be served.
    bool start(std::string* error = nullptr);
    void stop();

    // Completed loads, in order; and a wait for at least `count` of them.
    std::vector<LegacyLoad> loads() const;
    bool waitForLoads(size_t count, std::chrono::milliseconds timeout) const;
    // Why method 3 refused, in order ("NVRAM not terminated by two NULs", ...).
    std::vector<std::string> refusals() const;
    // Clients refused at open for want of the entitlement.
    size_t refusedOpens() const;

    struct Service;

private:
    prim::Ref<prim::Dictionary> description_;
    std::filesystem::path base_;
    std::vector<std::unique_ptr<Service>> services_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LegacyLoad> loads_;
    std::vector<std::string> refusals_;
    size_t refusedOpens_ = 0;

    friend struct Service;
    void recordLoad(LegacyLoad load);
    void recordRefusal(std::string why);
    void recordRefusedOpen();
};

} // namespace tessel::wifidriver
