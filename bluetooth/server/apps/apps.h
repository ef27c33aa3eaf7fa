// Applications, radio coexistence and the audio link manager as the core
// sees them: problem reports and power prompts, the application blacklist,
// and the audio links' shared state. The applications subsystem fills these
// in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kelp {

class AppInteractionManager {
public:
    static AppInteractionManager* instance();

    // Offers the user a problem report about the controller with the reason
    // and component (texts).
    void reportControllerProblem(uint32_t kind, const std::string& reason,
                                 const std::string& componentId, const std::string& componentName,
                                 const std::string& componentVersion);
    void showPowerPrompt(const std::string& applicationName);
};

class AppManager {
public:
    static AppManager* instance();

    void setBlacklist(bool on);
    bool isBlacklist() const { return blacklist_; }

private:
    std::atomic<bool> blacklist_{false};
};

// Shared state of the audio link manager, made zeroed on first use with its
// flag set; the sleep check sums the two connection counters.
struct AudioLinkSharedState {
    uint8_t flag = 1;
    std::atomic<uint32_t> a2dpConnections{0};
    std::atomic<uint32_t> handsfreeConnections{0};
};
AudioLinkSharedState* audioLinkSharedState();

} // namespace kelp
