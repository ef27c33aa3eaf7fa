// ProgramAid's radio preferences: the device's airplane mode, with a
// delegate told of each change on the queue it was made with.
//
//   auto radios = programaid::RadiosPreferences::initWithQueue(queue);
//   radios->setDelegate(self);            // held weakly
//   bool on = radios->airplaneMode();
//
// The setting is the state value of the system notification
// kAirplaneModeNotification (platform/notify, non-zero = on), shared by
// every process; setAirplaneMode (the settings screen, tests) sets it and
// posts the name.
#pragma once

#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace tessel::programaid {

inline constexpr const char* kAirplaneModeNotification = "com.corvex.radios.airplanemode";

class RadiosPreferencesDelegate {
public:
    virtual ~RadiosPreferencesDelegate() = default;
    // A change was announced; read airplaneMode() for the value now (an
    // announcement may repeat the value it had).
    virtual void airplaneModeChanged() = 0;
};

class RadiosPreferences {
public:
    // Null when the notification cannot be registered (the hub is not
    // reachable).
    static std::shared_ptr<RadiosPreferences> initWithQueue(dispatch::QueuePtr queue);
    ~RadiosPreferences();

    void setDelegate(const std::shared_ptr<RadiosPreferencesDelegate>& delegate);
    bool airplaneMode() const;

    // Sets the mode and announces it. False when the hub cannot be reached.
    static bool setAirplaneMode(bool on);

    RadiosPreferences(const RadiosPreferences&) = delete;
    RadiosPreferences& operator=(const RadiosPreferences&) = delete;

private:
    RadiosPreferences() = default;
    mutable std::mutex mu_;
    std::weak_ptr<RadiosPreferencesDelegate> delegate_;
    int token_ = 0;
};

} // namespace tessel::programaid
