// The messaging utilities' ping test: ICMP echoes to one address, run on a
// queue of the caller's, with the round-trip statistics of the replies.
//
//   auto test = chatbasics::CBPingTest::initWithAddressWifi("192.168.1.1", true);
//   test->startWithTimeoutQueueCompletionHandler(1, queue, [](const auto& t, bool success) {
//       // t->packetLossRate(), t->averageRoundtripTime() ...
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace tessel::chatbasics {

class CBPingTest : public std::enable_shared_from_this<CBPingTest> {
public:
    using Completion = std::function<void(const std::shared_ptr<CBPingTest>& test, bool success)>;

    // `wifi` asks for the Wi-Fi path; this system has no other, so it is kept only.
    static std::shared_ptr<CBPingTest> initWithAddressWifi(std::string address, bool wifi);

    // Sends one echo per whole second of `timeout` (at least one), each
    // waiting its share of the time-out, on `queue`; then calls the handler
    // there with whether any echo was answered. A test runs once: a second
    // start, a time-out not above 0 or no queue calls the handler with NO.
    void startWithTimeoutQueueCompletionHandler(double timeout, dispatch::QueuePtr queue, Completion completion);

    const std::string& address() const { return address_; }
    bool wifi() const { return wifi_; }
    int64_t numPingsTransmitted() const;
    int64_t numPingsReceived() const;
    // Percent of the echoes sent that got no reply (100 when none was sent).
    double packetLossRate() const;
    // Seconds; 0 without a reply.
    double averageRoundtripTime() const;
    double minRoundtripTime() const;
    double maxRoundtripTime() const;
    double standardDeviationRoundtripTime() const;

private:
    CBPingTest(std::string address, bool wifi) : address_(std::move(address)), wifi_(wifi) {}

    std::string address_;
    bool wifi_;
    mutable std::mutex lock_;
    bool started_ = false;
    int64_t transmitted_ = 0;
    int64_t received_ = 0;
    double avg_ = 0, min_ = 0, max_ = 0, stddev_ = 0;
};

} // namespace tessel::chatbasics
