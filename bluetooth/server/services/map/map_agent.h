// The daemon's client of the outside message service: it subscribes with
// "Start" (again after the service came back), turns each "MessageAdded"
// into a MAPMessage for its listener and passes "MessageUpdated" on. It
// also gives the local time that listings carry.
#pragma once

#include <memory>
#include <string>

#include "bluetooth/server/clients/hopwire_service_connection.h"
#include "bluetooth/server/services/map/map_message.h"

namespace kelp {

inline constexpr const char* kMAPServiceName = "com.corvex.Kelpserv.map";

// What the agent reports to (the MAP profile).
class MAPMessageListener {
public:
    // The listener owns the message from then on.
    virtual void messageAdded(std::unique_ptr<MAPMessage> message) = 0;
    virtual void messageUpdated(const std::string& sourceIdentifier, const std::string& body) = 0;

protected:
    ~MAPMessageListener() = default;
};

// The agent's operations as its owner uses them.
class MAPAgentOperations {
public:
    // Ends the agent; it deletes itself once its connection is finalized.
    virtual void shutdown() = 0;
    // The local time as "%Y%m%dT%H%M%S" (15 characters and a NUL).
    virtual void currentTime(char out[16]) = 0;

protected:
    virtual ~MAPAgentOperations() = default;
};

// "%Y%m%dT%H%M%S" of `seconds` since 1970 in local time into `out`.
void MAPFormatLocalTime(int64_t seconds, char out[16]);

// The message of a "MessageAdded" event's arguments (null or another type:
// every field at its default).
std::unique_ptr<MAPMessage> MAPMessageFromAddedEvent(const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments);

// Hands one event of the service to `listener`; other names are ignored.
void MAPDeliverServiceEvent(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments,
                            MAPMessageListener* listener);

class MAPAgent final : public MAPAgentOperations, public HopwireServiceConnectionDelegate {
public:
    // Connects to `serviceName` and sends "Start".
    explicit MAPAgent(MAPMessageListener* listener, std::string serviceName = kMAPServiceName);

    void shutdown() override;
    void currentTime(char out[16]) override;

    void messageReceived(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments) override;
    // The service went away and may come back: subscribe again.
    void connectionInterrupted() override;

private:
    ~MAPAgent() override = default;
    void start();

    MAPMessageListener* listener_;
    HopwireServiceConnection connection_;
};

} // namespace kelp
