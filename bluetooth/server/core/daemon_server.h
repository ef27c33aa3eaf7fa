// The daemon-wide server object: publishes power, connection and pairing
// state as system notifications, starts the Hopwire services of the LE
// client interfaces, and keeps the streaming flags other managers consult.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kelp {

class Device; // remote classic device (server/devices)

inline constexpr const char* kPowerNotification = "com.corvex.bluetooth.power";
inline constexpr const char* kConnectionNotification = "com.corvex.bluetooth.connection";
inline constexpr const char* kPairingNotification = "com.corvex.bluetooth.pairing";
inline constexpr const char* kServerPrefsDomain = "com.corvex.Kelpserv";
inline constexpr const char* kDaemonBuildVersion = "127.1.1";

// Profiles reported to streaming listeners.
inline constexpr int kStreamingProfileHfp = 1;
inline constexpr int kStreamingProfileA2dp = 2;

class StreamingStateListener {
public:
    virtual ~StreamingStateListener() = default;
    virtual void streamingStateChanged(Device* device, bool streaming, int profile) = 0;
};

class DaemonServer {
public:
    static DaemonServer* instance();

    bool start();
    // The end of the server: the managers it started leave their lists.
    void stop();

    void setPowerState(bool on);
    void setClassicConnectionCount(int32_t n);
    void setLeConnectionCount(int32_t n);
    void setPairingState(uint64_t value);
    void setDevMgmtPipeConnected(bool flag) { devMgmtPipeConnected_ = flag; }

    void setA2dpStreaming(bool on, Device* device);
    void setHfpStreaming(bool on, Device* device);
    void setLeaStreaming(bool on);

    void setTerminating(bool flag) { terminating_ = flag; }
    void setCallState(uint8_t value) { callState_ = value; }
    void setLePipeActive(bool flag);
    // Whether the controller runs its LTE coexistence: on from the start and
    // then whatever the stack manager's last LTE coexistence command made it.
    void setLteFlag(bool flag) { lteFlag_ = flag; }
    bool lteFlag() const { return lteFlag_; }

    bool isOsUpgraded() const { return osUpgraded_; }
    bool isTerminating() const { return terminating_; }
    uint8_t callState() const { return callState_; }
    bool isDevMgmtPipeConnected() const { return devMgmtPipeConnected_; }
    bool isLePipeActive() const { return lePipeActive_; }
    bool isAudioIdle() const;
    bool isVoiceIdle() const;

    void addStreamingListener(StreamingStateListener* listener);
    void removeStreamingListener(StreamingStateListener* listener);

    // Seconds since the reference date (2001-01-01 UTC); 0 when unset.
    void setBlacklistEnabledTime(double seconds);
    double getBlacklistEnabledTime() const;

    DaemonServer() = default;
    DaemonServer(const DaemonServer&) = delete;
    DaemonServer& operator=(const DaemonServer&) = delete;

private:
    void notifyStreaming(Device* device, bool on, int profile);
    void publishConnectionState();
    void checkOsUpgrade();

    // Streaming listeners: the lock is never held while a listener runs.
    std::mutex listenerLock_;
    std::vector<StreamingStateListener*> listeners_;

    std::atomic<uint8_t> osUpgraded_{0};
    std::atomic<uint8_t> powerState_{0};
    std::atomic<int32_t> classicConnectionCount_{0};
    std::atomic<int32_t> leConnectionCount_{0};
    int powerToken_ = -1;
    int connectionToken_ = -1;
    int pairingToken_ = -1;
    std::atomic<uint8_t> devMgmtPipeConnected_{0};
    std::atomic<uint8_t> a2dpStreaming_{0};
    std::atomic<uint8_t> hfpStreaming_{0};
    std::atomic<uint8_t> leaStreaming_{0};
    std::atomic<uint8_t> terminating_{0};
    std::atomic<uint8_t> callState_{1};
    std::atomic<uint8_t> lePipeActive_{0};
    std::atomic<bool> lteFlag_{true};
};

} // namespace kelp
