/*
 * Airplane mode lives in the state value of a notification, and this object turns posts of that
 * name into delegate calls. A setter posts the name, the registered block runs on the given queue,
 * and the delegate can then read the mode back through the token.
 */
#include "platform/programaid/radios_preferences.h"

#include "platform/notify/notify.h"

namespace tessel::programaid {

std::shared_ptr<RadiosPreferences> RadiosPreferences::initWithQueue(dispatch::QueuePtr queue) {
    if (!queue) return nullptr;
    std::shared_ptr<RadiosPreferences> radios(new RadiosPreferences);
    // Captured weakly, so the registration does not keep the object alive and its destructor can
    // run and cancel the token.
    std::weak_ptr<RadiosPreferences> weak = radios;
    int token = 0;
    if (notify::registerDispatch(kAirplaneModeNotification, &token, queue, [weak](int) {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<RadiosPreferencesDelegate> delegate;
            {
                // Held just to copy the pointer, so the delegate may call setDelegate from inside
                // its callback without a deadlock.
                std::lock_guard<std::mutex> lock(self->mu_);
                delegate = self->delegate_.lock();
            }
            if (delegate) delegate->airplaneModeChanged();
        }) != notify::kOK)
        return nullptr;
    radios->token_ = token;
    return radios;
}

RadiosPreferences::~RadiosPreferences() {
    if (token_) notify::cancel(token_);
}

void RadiosPreferences::setDelegate(const std::shared_ptr<RadiosPreferencesDelegate>& delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = delegate;
}

bool RadiosPreferences::airplaneMode() const {
    uint64_t state = 0;
    return notify::getState(token_, &state) == notify::kOK && state != 0;
}

bool RadiosPreferences::setAirplaneMode(bool on) {
    return notify::setNameStateAndPost(kAirplaneModeNotification, on ? 1 : 0) == notify::kOK;
}

} // namespace tessel::programaid
