// The daemon's one LE advertising manager: every LE client session may hand
// it one advertising request; the broadcaster packs all of them into one or
// two advertising instances (le_advertising_packer.h) and starts, restarts
// or stops the controller's advertising whenever the packed result changes.
// Updates and the stack's completions run on the LE client queue; the
// fields are guarded by one recursive mutex, taken before the stack lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_advertising_packer.h"
#include "bluetooth/server/le/le_observer.h"

namespace kelp {

// The broadcaster's answers besides 0.
inline constexpr int32_t kLeBroadcasterAlreadyAdvertising = 122;
inline constexpr int32_t kLeBroadcasterNotAdvertising = 123;

class LeAdvertisingListener {
public:
    virtual ~LeAdvertisingListener() = default;
    virtual void advertisingStateChanged(bool advertising) = 0;
};

class LeBroadcaster : public StackEventListener {
public:
    // What the broadcaster reaches outside itself; the default goes to the
    // LE stack (under the stack lock), the LE client queue, the daemon
    // server and the controller. Tests replace it.
    class Environment {
    public:
        virtual ~Environment() = default;
        virtual bool leEnabled();
        // The completion reaches initAdvertisingCompleted on the queue.
        virtual ZB_STATUS initAdvertising(uint8_t ownAddressType, bool multipleInstances, LeBroadcaster* broadcaster);
        // The completion of the start and of the following stop reaches
        // advertisingCompleted on the queue.
        virtual ZB_STATUS startAdvertising(const LeAdvertisingInstance* instances, uint8_t count,
                                           LeBroadcaster* broadcaster);
        virtual ZB_STATUS stopAdvertising();
        virtual uint8_t numAdvertisingInstances();
        virtual void resetAdvertising();
        virtual ZB_STATUS overrideLocalAddress(uint64_t typedAddress);
        virtual void post(std::function<void()> work);
        virtual bool allowsHighDutyAdvertising();
        // The controller object's answer, read once by initialize.
        virtual bool supportsMultipleAdvertising();
        virtual void softAssert();
    };

    enum State : int32_t { Idle = 0, Starting = 1, Advertising = 2, Stopping = 3 };
    enum Technique : int32_t { Undetermined = 0, SingleInstance = 1, MultipleInstances = 2 };

    // The one instance (made on first use, never destroyed).
    static LeBroadcaster* instance();
    // A broadcaster of its own (tests): null takes the default environment.
    explicit LeBroadcaster(Environment* environment = nullptr);
    ~LeBroadcaster() override;

    // Joins the stack manager's listeners and learns whether the controller
    // runs several advertising instances.
    void initialize();
    void shutdown();
    // The application manager, which sits above and registers itself:
    // application states, backgrounding and session names.
    void setApplicationSource(LeScanApplicationSource* source);

    int32_t startAdvertising(void* session, const RefPtr<LeAdvertisementData>& request);
    int32_t stopAdvertising(void* session);
    bool isAdvertising();
    RefPtr<LeAdvertisementData> getAdvertisingData(void* session);
    void addListener(LeAdvertisingListener* listener);
    void removeListener(LeAdvertisingListener* listener);
    // typedAddress: type in bits 48-55, the address in 0-47; 0 returns to
    // the stack's own rotating address. The stack's status.
    int32_t overrideLocalAddress(uint64_t typedAddress);
    // Whether the controller runs several instances (the environment's
    // answer); the default environment asks the source the daemon installs
    // (the controller object sits above this module).
    bool supportsMultipleAdvertising();
    static void setMultipleAdvertisingSource(std::function<bool()> source);
    void statedump();

    // From the application manager.
    void applicationStateChanged(void* session, int32_t state);

    // StackEventListener.
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override;

    // The stack's completions as they arrive on the LE client queue.
    void initAdvertisingCompleted(ZB_STATUS status, uint8_t instanceCount);
    void advertisingCompleted(ZB_STATUS status);
    // Runs on the LE client queue.
    void updateAdvertisement();

    // Read-outs (tests and the state dump).
    std::array<LeAdvertisingInstance, 2> currentInstances();
    static const char* stateName(int32_t state);

private:
    void setAdvertisingState(int32_t state);
    void postUpdate();
    std::string sessionName(void* session);

    Environment* env_;
    std::unique_ptr<Environment> ownEnv_;
    LeScanApplicationSource* apps_ = nullptr;

    // Fields of the broadcaster, all under lock_.
    bool stackOn_ = false;
    Mutex lock_;
    int32_t state_ = Idle;
    int32_t technique_ = Undetermined;
    std::array<LeAdvertisingInstance, 2> current_{};
    std::map<void*, RefPtr<LeAdvertisementData>> requests_;
    uint8_t instanceCount_ = 0;
    std::set<LeAdvertisingListener*> listeners_;
};

} // namespace kelp
