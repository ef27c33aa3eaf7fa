// Least body of the accessory protocols: the log manager keeps and logs the
// options it is given; sending them to accessories is the accessory
// subsystem's.
#include "bluetooth/server/accessory/accessory.h"

#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.Logging");

} // namespace

AccessoryLogManager* AccessoryLogManager::instance() {
    // Never destroyed: accessory connections may log until the process ends.
    static AccessoryLogManager* manager = new AccessoryLogManager();
    return manager;
}

void AccessoryLogManager::setZ7Logging(const AccessoryZ7LoggingConfig& config) {
    {
        std::lock_guard<std::mutex> guard(mu_);
        z7_ = config;
    }
    kLog.notice("Z7 logging: timestamps %d, disable diagnostics %d, crash logging disabled %d, module 0x%x, "
                "level %d, print interval %u, power logging interval %u",
                config.timestampsPeriodically, config.disableDiagnosticsPeriodically, config.crashLoggingDisabled,
                static_cast<unsigned>(config.module), config.level, static_cast<unsigned>(config.printInterval),
                static_cast<unsigned>(config.powerLoggingInterval));
}

void AccessoryLogManager::setAccessoryLogging(const AccessoryLoggingInput& input) {
    {
        std::lock_guard<std::mutex> guard(mu_);
        input_ = input;
    }
    kLog.notice("Accessory logging: device %d, module %d, submodule %d, type %d, level %d", input.device,
                input.module, input.submodule, input.type, input.level);
}

bool AccessoryLogManager::sendLogCommand(uint8_t command, uint8_t argument) {
    if (command < kAccessoryLogStart || command > kAccessoryLogCaptureTraceHistory) return false;
    if (!tessel::devicetraits::isInternalBuild()) {
        kLog.notice("Accessory log command %d ignored on this build", command);
        return false;
    }
    std::lock_guard<std::mutex> guard(mu_);
    commands_.push_back(command);
    kLog.notice("Accessory log command %d (%d)", command, argument);
    return true;
}

void AccessoryLogManager::syncTraceLogOnDemand() {
    ++traceLogSyncs_;
    kLog.notice("Accessory trace log collection on demand");
}

void AccessoryLogManager::triggerDiagnosticsEvent() {
    ++diagnosticsEvents_;
    kLog.notice("Accessory diagnostics event");
}

AccessoryZ7LoggingConfig AccessoryLogManager::z7Logging() const {
    std::lock_guard<std::mutex> guard(mu_);
    return z7_;
}

AccessoryLoggingInput AccessoryLogManager::accessoryLogging() const {
    std::lock_guard<std::mutex> guard(mu_);
    return input_;
}

std::vector<uint8_t> AccessoryLogManager::sentLogCommands() const {
    std::lock_guard<std::mutex> guard(mu_);
    return commands_;
}

} // namespace kelp
