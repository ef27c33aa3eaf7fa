/*
 * Keeps one process-wide weak reference to the agent under a mutex; reading it hands out a strong
 * pointer, so the agent cannot go away while a caller uses it.
 */
#include "platform/mailengine/mf_user_agent.h"

#include <mutex>

namespace tessel::mail {

namespace {
std::mutex gAgentLock;
std::weak_ptr<MFUserAgentProtocol>& agentSlot() {
    static std::weak_ptr<MFUserAgentProtocol> slot;
    return slot;
}
} // namespace

void MFSetUserAgent(const std::shared_ptr<MFUserAgentProtocol>& agent) {
    std::lock_guard<std::mutex> hold(gAgentLock);
    agentSlot() = agent;
}

std::shared_ptr<MFUserAgentProtocol> MFUserAgent() {
    std::lock_guard<std::mutex> hold(gAgentLock);
    return agentSlot().lock();
}

} // namespace tessel::mail
