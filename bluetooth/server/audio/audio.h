// Audio and hands-free as the core sees it: the telephony monitor with its
// listeners, and the hands-free audio gateway. No call and no hands-free
// connection exist yet; the audio subsystem fills these in.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kelp {

class Device;

class TelephonyEventListener {
public:
    virtual ~TelephonyEventListener() = default;
    virtual void telephonyStarted() = 0;
    virtual void telephonyStopped() = 0;
    virtual void callAdded() = 0;
    virtual void callRemoved() = 0;
    virtual void callChanged() = 0;
    virtual void callStateChanged(uint32_t callState) = 0;
    // The phone's network registration changed (its country code may have).
    virtual void registrationStatusChanged() {}
};

class TelephonyMonitor {
public:
    static TelephonyMonitor* instance();

    // Called from the session manager's start and stop.
    void start();
    void stop();

    void addListener(TelephonyEventListener* listener);
    void removeListener(TelephonyEventListener* listener);
    // 0 when read.
    int getCallState(uint32_t* callState);
    // The country code the telephony layer reports: none on this system.
    std::string countryCode() const { return {}; }

private:
    std::mutex lock_;
    std::vector<TelephonyEventListener*> listeners_;
};

// The gateway's object of a device it has a hands-free connection with.
struct HandsfreeDevice {
    uint8_t codec = 0; // the codec in use
};

class HandsfreeAudioGateway {
public:
    // Made once, on first use.
    static HandsfreeAudioGateway* instance();

    // Sends the text on the device's hands-free connection, when it has one.
    void sendVesperStatus(Device* device, const std::string& text);
    bool hasHandsfreeConnection(Device* device) const;
    // The gateway's object for the device; none without a hands-free
    // connection (so none until the hands-free service connects one).
    HandsfreeDevice* findDevice(Device* device);
};

} // namespace kelp
