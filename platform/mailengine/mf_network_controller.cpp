#include "platform/mailengine/mf_network_controller.h"

#include <vector>

namespace tessel::mail {

MFNetworkController& MFNetworkController::sharedInstance() {
    static MFNetworkController* shared = new MFNetworkController();
    return *shared;
}

bool MFNetworkController::isDataAvailable() const {
    std::lock_guard lock(mutex_);
    return dataAvailable_;
}

bool MFNetworkController::inAirplaneMode() const {
    std::lock_guard lock(mutex_);
    return airplaneMode_;
}

void MFNetworkController::setInAirplaneMode(bool on) {
    std::lock_guard lock(mutex_);
    airplaneMode_ = on;
}

bool MFNetworkController::isFatPipe() const {
    std::lock_guard lock(mutex_);
    return fatPipe_;
}

void MFNetworkController::setIsFatPipe(bool fat) {
    std::lock_guard lock(mutex_);
    fatPipe_ = fat;
}

bool MFNetworkController::hasAlternateAdvice() const {
    std::lock_guard lock(mutex_);
    return alternateAdvice_;
}

void MFNetworkController::setDataAvailable(bool available) {
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        if (dataAvailable_ == available) return;
        dataAvailable_ = available;
        for (auto& [token, obs] : observers_) observers.push_back(obs);
    }
    // Outside the lock, so an observer may ask for the state.
    for (auto& obs : observers) (*obs)(available);
}

void MFNetworkController::setHasAlternateAdvice(bool advice) {
    std::lock_guard lock(mutex_);
    alternateAdvice_ = advice;
}

uint64_t MFNetworkController::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    uint64_t token = nextToken_++;
    observers_[token] = std::make_shared<Observer>(std::move(observer));
    return token;
}

void MFNetworkController::removeObserver(uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

} // namespace tessel::mail
