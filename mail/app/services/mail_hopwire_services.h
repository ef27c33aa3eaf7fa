// The application's Hopwire service server: one listener on
// "com.corvex.quillon.services.hopwire"; each request names the service
// it is for (key "service") and is handed to that service class.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"

namespace tessel::quillon {

inline constexpr const char* kMailHopwireServicesMachServiceName = "com.corvex.quillon.services.hopwire";
inline constexpr const char* kMailHopwireServicesQueueLabel = "com.corvex.quillon.services";
// Request keys.
inline constexpr const char* kMailHopwireServiceKey = "service";
inline constexpr const char* kMailHopwireServiceErrorKey = "error";

// One service: answers its name and handles its requests.
class MailHopwireService {
public:
    virtual ~MailHopwireService() = default;
    virtual std::string serviceName() const = 0;
    // Fills the reply of one request (on the server's queue).
    virtual void handleRequestReply(const hopwire::Ref<hopwire::Dictionary>& request,
                                    const hopwire::Ref<hopwire::Dictionary>& reply,
                                    const hopwire::ConnectionPtr& connection) = 0;
};

// A service class: its name and how to make one.
struct MailHopwireServiceClass {
    std::string serviceName;
    std::function<std::shared_ptr<MailHopwireService>()> make;
};

class MailHopwireServices : public std::enable_shared_from_this<MailHopwireServices> {
public:
    static std::shared_ptr<MailHopwireServices> sharedServer();
    // A server of its own (tests), on its own service name.
    static std::shared_ptr<MailHopwireServices> createWithServiceName(std::string machServiceName);
    ~MailHopwireServices();

    // Recorded asynchronously (a barrier on the server's queue).
    void registerServiceClass(MailHopwireServiceClass serviceClass);
    template <class Service>
    void registerServiceClass() {
        registerServiceClass(MailHopwireServiceClass{Service::kServiceName, [] { return std::make_shared<Service>(); }});
    }
    // Starts accepting requests; starting twice is a programming error.
    void start();
    bool isStarted() const;
    std::vector<std::string> registeredServiceNames() const;
    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    explicit MailHopwireServices(std::string machServiceName);
    void handleConnection(const hopwire::ConnectionPtr& connection);
    void handleMessage(const hopwire::ConnectionPtr& connection, const hopwire::Ref<hopwire::Dictionary>& message);

    std::string machServiceName_;
    dispatch::QueuePtr queue_;
    mutable std::mutex mutex_;
    std::map<std::string, MailHopwireServiceClass> classes_;
    std::map<std::string, std::shared_ptr<MailHopwireService>> instances_;
    hopwire::ListenerPtr listener_;
    bool started_ = false;
};
using MailHopwireServicesRef = std::shared_ptr<MailHopwireServices>;

} // namespace tessel::quillon
