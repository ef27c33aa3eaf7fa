// LE connection and scan activity, audio power sessions and host-wake
// reports, posted to the platform's power log as events of category 35.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

class UsageEventLogger {
public:
    static UsageEventLogger* instance();
    static constexpr int64_t kCategory = 35;

    // `device` is the LE device's identifier.
    virtual void logLEConnectionRequest(const std::string& sessionId, bool connect, const std::array<uint8_t, 16>& device);
    virtual void logLEConnectionStateEvent(bool connected, const std::array<uint8_t, 16>& device, const std::string& name);
    virtual void logLEScanRequest(const std::string& sessionId, bool scan, bool allowDuplicates,
                                  bool supportsBackgrounding);
    virtual void logLEScanStateEvent(bool scanning, bool passive, bool filterDuplicates, bool whiteListOnly);
    virtual void logPowerA2DPSession(uint32_t duration, uint32_t epaPercentage, uint32_t ipaPercentage);
    virtual void logPowerHFPSession(uint32_t duration, uint32_t epaFirst, uint32_t ipaFirst, uint32_t epaSecond,
                                    uint32_t ipaSecond);
    virtual void logHostWakeReport(const uint8_t* bytes, size_t length);
    virtual ~UsageEventLogger() = default;

private:
    UsageEventLogger() = default;
};

} // namespace kelp
