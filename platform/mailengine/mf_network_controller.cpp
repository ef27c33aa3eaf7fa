#include "platform/mailengine/mf_network_controller.h"

#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/telephony/telephony.h"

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

bool MFNetworkController::isFatPipeLink(const std::string& primaryInterface, const std::string& cellularInterface) {
    return primaryInterface.empty() || primaryInterface != cellularInterface;
}

namespace {

constexpr const char* kFollowerName = "com.corvex.mailengine.network-controller";

const log::Logger& networkLog() {
    static const log::Logger logger("com.corvex.mail", "Network");
    return logger;
}

std::string globalIPv4Key() { return netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"); }

} // namespace

void MFNetworkController::startFollowingPlatformNetwork() {
    std::shared_ptr<netstate::Session> session;
    {
        std::lock_guard lock(mutex_);
        if (follower_) return;
        follower_ = netstate::Session::create(kFollowerName, [this](netstate::Session&, const std::vector<std::string>&) {
            readPlatformLink();
        });
        session = follower_;
    }
    auto queue = dispatch::Queue::create(kFollowerName);
    // The store is reached from the queue, never from the caller's thread:
    // a program's start does not wait for the launcher to bring it up.
    queue->async([this, session, queue] {
        session->setDisconnectCallback([this](netstate::Session&) { readPlatformLink(); });
        if (auto watched = session->setNotificationKeys({globalIPv4Key()}, {}); !watched) {
            networkLog().info("#Network no dynamic store to follow: %{public}s", watched.error()->message());
            return;
        }
        (void)session->setDispatchQueue(queue);
        readPlatformLink();
    });
}

void MFNetworkController::readPlatformLink() {
    std::shared_ptr<netstate::Session> session;
    {
        std::lock_guard lock(mutex_);
        session = follower_;
    }
    if (!session) return;
    std::string primary;
    auto value = session->copyValue(globalIPv4Key());
    // A store that cannot be asked says nothing of the link; no key is no
    // primary interface.
    if (!value && value.error()->code() != netstate::kNoKey) return;
    if (value)
        if (auto state = prim::cast<prim::Dictionary>(value.value()))
            primary = state->getString("PrimaryInterface").value_or("");
    std::string cellular;
    if (!primary.empty())
        if (auto telephony = telephony::ServerConnection::create(kFollowerName, nullptr))
            if (!telephony->copyInternetDataInterfaceName(&cellular).ok()) cellular.clear();
    const bool fat = isFatPipeLink(primary, cellular);
    {
        std::lock_guard lock(mutex_);
        // Only a change of what the store says moves the answer, so a state
        // someone set stands until the link really changes; a first reading
        // of a Wi-Fi class link says what the answer already is.
        if (measuredFatPipe_ == fat) return;
        const bool firstReading = !measuredFatPipe_;
        measuredFatPipe_ = fat;
        if ((firstReading && fat) || fatPipe_ == fat) return;
        fatPipe_ = fat;
    }
    networkLog().info("#Network link is now %{public}s", fat ? "Wi-Fi class" : "cellular");
    // The platform's network configuration changed under the application,
    // which hears of it on its main queue.
    dispatch::Queue::main()->async([] {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName("NetworkConfigurationDidChangeNotification");
    });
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
