// The application the mail engine works for. The engine asks it what only
// the application knows: whether it is in front, and what it may use. One
// agent per process; the engine does not keep it alive.
#pragma once

#include <memory>

namespace tessel::mail {

class MFUserAgentProtocol {
public:
    virtual ~MFUserAgentProtocol() = default;
    virtual bool isForeground() const = 0;
    virtual bool isQuillon() const = 0;
    virtual bool isAllowedToAccessProtectedData() const = 0;
    virtual bool canRegisterForZNVPush() const = 0;
    virtual bool canUseSeekwellIndex() const = 0;
};

// Installs the process's agent (null removes it); the engine holds it weakly.
void MFSetUserAgent(const std::shared_ptr<MFUserAgentProtocol>& agent);
// The installed agent, or null when none is installed or it has gone.
std::shared_ptr<MFUserAgentProtocol> MFUserAgent();

} // namespace tessel::mail
