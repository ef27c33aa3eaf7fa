#include "platform/chatbasics/chatbasics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/urlloader/urlloader.h"

namespace tessel::chatbasics {

std::shared_ptr<CBPingTest> CBPingTest::initWithAddressWifi(std::string address, bool wifi) {
    if (address.empty()) return nullptr;
    return std::shared_ptr<CBPingTest>(new CBPingTest(std::move(address), wifi));
}

void CBPingTest::startWithTimeoutQueueCompletionHandler(double timeout, dispatch::QueuePtr queue,
                                                        Completion completion) {
    auto self = shared_from_this();
    bool refused = !queue || !(timeout > 0) || !std::isfinite(timeout);
    {
        std::lock_guard guard(lock_);
        refused = refused || started_;
        started_ = true;
    }
    if (refused) {
        if (!completion) return;
        if (queue) queue->async([self, completion] { completion(self, false); });
        else completion(self, false);
        return;
    }
    queue->async([self, timeout, completion] {
        // The echo itself is the URL loader's: one piece of ICMP code.
        const auto count = uint32_t(std::clamp(std::floor(timeout), 1.0, 3600.0));
        urlloader::PingResult ping;
        (void)urlloader::PlbNetDiagnosticPingWithOptions(self->address_, {count, timeout / count, 56}, &ping);
        const auto& rtt = ping.roundTripSeconds;
        {
            std::lock_guard guard(self->lock_);
            self->transmitted_ = ping.sent;
            self->received_ = ping.received;
            if (!rtt.empty()) {
                double sum = 0;
                for (double r : rtt) sum += r;
                self->avg_ = sum / double(rtt.size());
                self->min_ = *std::min_element(rtt.begin(), rtt.end());
                self->max_ = *std::max_element(rtt.begin(), rtt.end());
                double squares = 0;
                for (double r : rtt) squares += (r - self->avg_) * (r - self->avg_);
                self->stddev_ = std::sqrt(squares / double(rtt.size()));
            }
        }
        if (completion) completion(self, !rtt.empty());
    });
}

int64_t CBPingTest::numPingsTransmitted() const {
    std::lock_guard guard(lock_);
    return transmitted_;
}
int64_t CBPingTest::numPingsReceived() const {
    std::lock_guard guard(lock_);
    return received_;
}
double CBPingTest::packetLossRate() const {
    std::lock_guard guard(lock_);
    if (transmitted_ <= 0) return 100;
    return double(transmitted_ - received_) / double(transmitted_) * 100;
}
double CBPingTest::averageRoundtripTime() const {
    std::lock_guard guard(lock_);
    return avg_;
}
double CBPingTest::minRoundtripTime() const {
    std::lock_guard guard(lock_);
    return min_;
}
double CBPingTest::maxRoundtripTime() const {
    std::lock_guard guard(lock_);
    return max_;
}
double CBPingTest::standardDeviationRoundtripTime() const {
    std::lock_guard guard(lock_);
    return stddev_;
}

} // namespace tessel::chatbasics
