// MFNetworkController: what the engine knows of the data network. A
// headless stand-in: the state is set by whoever knows it (a test, or
// later the platform's reachability), and observers hear of changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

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

    using Observer = std::function<void(bool dataAvailable)>;
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

private:
    MFNetworkController() = default;
    mutable std::mutex mutex_;
    bool dataAvailable_ = true;
    bool alternateAdvice_ = false;
    bool airplaneMode_ = false;
    bool fatPipe_ = true;
    uint64_t nextToken_ = 1;
    std::map<uint64_t, std::shared_ptr<Observer>> observers_;
};

} // namespace tessel::mail
