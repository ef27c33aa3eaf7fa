// Network framework stand-in: the networks of interest (NOIs) the framework
// tracks for an interface type, with their attachment statistics, and the
// network agents that clients of the agent service assert and unassert.
// Both live in this process; tests and tools drive them through `noi::`
// and `agents::`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::networkkit {

inline constexpr const char* kNWErrorDomain = "com.corvex.networkkit";

// ---- Networks of interest ------------------------------------------------------------
struct NWNetworkOfInterest {
    int64_t interfaceType = 1; // 1: Wi-Fi
    bool atHomeScopedNOI = false;
    std::string typePrettyPrint;
    // Attachment statistics: network name -> value; answered as numbers.
    std::map<std::string, double> attachmentInfo;
    bool attachmentFails = false; // the statistics query answers an error
};
using NOIPtr = std::shared_ptr<const NWNetworkOfInterest>;

class NWNetworkOfInterestManagerDelegate {
public:
    virtual ~NWNetworkOfInterestManagerDelegate() = default;
    virtual void didStartTrackingNOI(const NOIPtr& noi) = 0;
    virtual void didStopTrackingNOI(const NOIPtr& noi) = 0;
    virtual void didStopTrackingAllNOIs(const std::string& reason) = 0;
};

class NWNetworkOfInterestManager {
public:
    using AttachmentReply = std::function<void(const prim::Dictionary* info, const prim::Error* error)>;
    // Null while the framework is missing.
    static std::shared_ptr<NWNetworkOfInterestManager> create();
    ~NWNetworkOfInterestManager();
    // Delegate calls and replies arrive on this queue. The delegate is not
    // owned: clear it (then drain the queue) before it goes.
    void setQueue(dispatch::QueuePtr queue);
    void setDelegate(NWNetworkOfInterestManagerDelegate* delegate);
    // Every built-in NOI of the type is reported started, now and as it
    // comes; options are not used.
    void trackAllBuiltinNOIsForInterfaceTypeOptions(int64_t interfaceType, const prim::Dictionary* options);
    // Each NOI of the set that is tracked is reported stopped.
    void stopTrackingNOIs(const std::vector<NOIPtr>& nois);
    void networkAttachmentInfoForScopedNOIReply(const NOIPtr& noi, AttachmentReply reply);

    struct State;

private:
    NWNetworkOfInterestManager() = default;
    std::shared_ptr<State> state_;
};

namespace noi {
void setAvailable(bool available);
// A built-in NOI; managers tracking its interface type hear of it.
NOIPtr addBuiltinNOI(NWNetworkOfInterest noi);
void removeBuiltinNOI(const NOIPtr& noi);
// The framework drops every tracking: every manager hears stop-all.
void stopAll(const std::string& reason);
// Track and stop requests so far.
int trackRequests();
int stopRequests();
// Back to an available framework without NOIs.
void reset();
} // namespace noi

// ---- Network agents --------------------------------------------------------------------
class NWNetworkAgent {
public:
    virtual ~NWNetworkAgent() = default;
    virtual std::string agentUUID() const = 0;
    virtual std::string agentDescription() const = 0;
    virtual bool isActive() const = 0;
    virtual bool isKernelActivated() const = 0;
    virtual bool isUserActivated() const = 0;
    virtual bool isVoluntary() const = 0;
    virtual bool isSpecificUseOnly() const = 0;
    virtual bool isNetworkProvider() const = 0;
    // Called on the agent service's own thread.
    virtual bool assertAgentWithOptions(const prim::Dictionary* options) = 0;
    virtual void unassertAgentWithOptions(const prim::Dictionary* options) = 0;
};

class NWNetworkAgentRegistration {
public:
    // For agents of one class (domain and type); null while the service is missing.
    static std::shared_ptr<NWNetworkAgentRegistration> initWithNetworkAgentClass(const std::string& domain,
                                                                                 const std::string& type);
    ~NWNetworkAgentRegistration();
    // The agent is not owned: unregister before it goes.
    bool registerNetworkAgent(NWNetworkAgent* agent);
    bool addNetworkAgentToInterfaceNamed(const std::string& ifName);
    bool removeNetworkAgentFromInterfaceNamed(const std::string& ifName);
    // Republishes the agent's properties.
    bool updateNetworkAgent(NWNetworkAgent* agent);
    bool unregisterNetworkAgent();

    struct State;

private:
    NWNetworkAgentRegistration() = default;
    std::shared_ptr<State> state_;
};

namespace agents {
void setAvailable(bool available);
// The next registrations fail.
void failRegistration(bool fail);
// A client asserts (unasserts) the agent registered under the class; the
// call reaches the agent on the service's thread before these return.
// False when no agent is registered.
bool assertAgent(const std::string& domain, const std::string& type);
bool unassertAgent(const std::string& domain, const std::string& type);
bool isRegistered(const std::string& domain, const std::string& type);
// The interface the agent is attached to ("" none).
std::string attachedInterface(const std::string& domain, const std::string& type);
// Republications so far, and whether the last one said active.
int updateCount(const std::string& domain, const std::string& type);
bool publishedActive(const std::string& domain, const std::string& type);
void reset();
} // namespace agents

} // namespace tessel::networkkit
