// MFNetworkController: what the engine knows of the data network. A
// headless stand-in: the state is set by whoever knows it (a test), and
// the kind of link follows the platform's dynamic store once a program
// asks it to (startFollowingPlatformNetwork); observers hear of changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessel::netstate {
class Session;
}

namespace tessel::mail {

class MFNetworkController {
public:
    static MFNetworkController& sharedInstance();

    bool isDataAvailable() const;
    // The platform has advised that another network should be used.
    bool hasAlternateAdvice() const;

    void setDataAvailable(bool available);
    // The device's airplane mode (off until the platform says otherwise);
    // searches leave their server half out while it is on.
    bool inAirplaneMode() const;
    void setInAirplaneMode(bool on);
    void setHasAlternateAdvice(bool advice);
    // Whether the link is a Wi-Fi class one (not cellular); this machine's
    // wired link is, until the platform says otherwise.
    bool isFatPipe() const;
    void setIsFatPipe(bool fat);

    // Follows the link in use: the primary IPv4 interface the dynamic store
    // names is cellular when it is the telephony service's internet data
    // interface, and anything else (or no primary interface) is Wi-Fi
    // class. Read now and at every change of the store's global IPv4 state,
    // on a queue of its own; only a change of what the store says moves the
    // answer, and when it does "NetworkConfigurationDidChangeNotification"
    // is posted on the main queue. Without a store nothing changes. The
    // first call starts it; later calls do nothing.
    void startFollowingPlatformNetwork();
    // The answer for a primary interface and the cellular data interface
    // (either empty when there is none).
    static bool isFatPipeLink(const std::string& primaryInterface, const std::string& cellularInterface);

    using Observer = std::function<void(bool dataAvailable)>;
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

private:
    MFNetworkController() = default;
    void readPlatformLink();
    mutable std::mutex mutex_;
    bool dataAvailable_ = true;
    bool alternateAdvice_ = false;
    bool airplaneMode_ = false;
    bool fatPipe_ = true;
    uint64_t nextToken_ = 1;
    // The store session that follows the link (kept for the process).
    std::shared_ptr<netstate::Session> follower_;
    std::optional<bool> measuredFatPipe_; // what the store said last
    std::map<uint64_t, std::shared_ptr<Observer>> observers_;
};

} // namespace tessel::mail
