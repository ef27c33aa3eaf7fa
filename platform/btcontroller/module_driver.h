// The Bluetooth module driver's service "CorvexBluetoothModule", served
// beside the PCIe front-end: method 5 resets the Bluetooth PCIe function,
// method 3 power-cycles the whole Wi-Fi and Bluetooth chip. Both take
// effect on the program's loop (through pollFd()/service()) before their
// caller hears back, so a caller that goes on at once finds them done.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/fd.h"
#include "platform/deviceports/driver.h"

namespace tessel::btc {

class ModuleDriver {
public:
    static constexpr uint32_t kPowerCycle = 3;
    static constexpr uint32_t kFunctionReset = 5;
    // Runs a method's action on the loop thread.
    using Action = std::function<void(uint32_t selector)>;

    ModuleDriver();
    ~ModuleDriver();

    bool open(Action action, std::string* error);
    int pollFd() const { return event_.get(); }
    // On the loop thread: performs the methods asked for and answers them.
    void service();
    // While set, the methods fail (kReturnError) and do nothing.
    void setFailing(bool failing) { failing_ = failing; }
    // " module-function-resets N module-power-cycles N" for the status.
    std::string status() const;

private:
    deviceports::DriverServer server_;
    UniqueFd event_;
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, deviceports::PendingReply>> requests_;
    std::atomic<bool> failing_{false};
    uint32_t functionResets_ = 0;
    uint32_t powerCycles_ = 0;
    Action action_;
};

} // namespace tessel::btc
