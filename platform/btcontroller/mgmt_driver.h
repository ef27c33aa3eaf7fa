// The kernel transport driver's management service "CorvexBTMgmt", served
// beside the kernel-pipe front-end: power on (method 0) and off (1), sleep
// (7) and its end (8), and the trace and capture settings (2 to 6), which
// are taken and kept. The methods arrive on the driver's threads; power
// changes reach the program's loop through pollFd()/service().
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/base/fd.h"
#include "platform/deviceports/driver.h"

namespace tessel::btc {

class MgmtDriver {
public:
    using Power = std::function<void(bool on)>;
    MgmtDriver();
    ~MgmtDriver();

    bool open(Power power, std::string* error);
    int pollFd() const { return event_.get(); }
    // On the loop thread: applies the last power request.
    void service();
    // " sleep-state asleep|awake" for the status.
    std::string status() const;

private:
    deviceports::DriverServer server_;
    UniqueFd event_;
    std::atomic<int> request_{-1}; // -1 none, 0 off, 1 on
    std::atomic<bool> asleep_{false};
    Power power_;
};

} // namespace tessel::btc
