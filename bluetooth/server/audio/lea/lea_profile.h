// The LE audio profile: the host side of the LE audio control protocol
// towards the maker's earpieces. It keeps a session per earpiece (at most
// two, the primary first), drives each through its protocol and link state
// machines with stall time-outs, checks the accessory's authentication,
// chooses a codec from the table of the pair's maximum packet size, and
// publishes one LEAAudioDevice for the pair to the media server's plug-in.
// The earpieces start every session: the service manager never connects
// or disconnects through this profile.
//
// Every handler runs under the profile lock; stack calls go through the
// environment, which takes the stack lock inside it (profile lock first).
// Devices released while the lock is held are closed after it is let go,
// as a close waits for the audio device manager's queue, whose listener
// calls take the profile lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bluetooth/server/audio/devices/lea_audio_device.h"
#include "bluetooth/server/audio/lea/lea_audio_context.h"
#include "bluetooth/server/audio/lea/lea_environment.h"
#include "bluetooth/server/audio/lea/lea_session.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/services/profile.h"

struct ZB_HCI_CONNECTION;

namespace kelp {

// Error codes of the error command the profile sends.
inline constexpr uint16_t kLEAErrorWrongState = 3;
inline constexpr uint16_t kLEAErrorNoPeer = 6;
inline constexpr uint16_t kLEAErrorRefused = 7;
inline constexpr uint16_t kLEAErrorMismatch = 8;
// The company id the phone announces, and the start value of a primary
// earpiece (also added to the latency its codec-ready reports).
inline constexpr uint16_t kLEALocalCompanyId = 76;
inline constexpr uint16_t kLEAStartValue = 1250;
inline constexpr uint64_t kLEAAuthenticationTimeoutMs = 90000;
inline constexpr uint64_t kLEAVolumeHysteresisMs = 100;

class LEAProfile : public Profile, public LEAAudioDeviceListener {
public:
    static LEAProfile* instance();
    explicit LEAProfile(LEAEnvironment* environment = LEAEnvironment::daemon());
    ~LEAProfile() override;

    // ---- Profile
    uint32_t maxConnections() override { return 1; }
    bool canConnectOutgoing(Device*) override { return false; }
    int32_t initialize() override;
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t cleanup() override;
    int32_t connectDevice(Device*) override;
    int32_t disconnectDevice(Device*) override;

    // ---- LEAAudioDeviceListener (the media server's requests)
    void streamWillStart(LEAAudioDevice* device) override;
    void outputDataAvailable(LEAAudioDevice*) override {}
    void streamDidStop(LEAAudioDevice* device) override;
    void volumeUpdate(LEAAudioDevice* device, float volume) override;
    void streamReset(LEAAudioDevice*) override {}
    void pluginError(LEAAudioDevice* device) override;
    void selectCodec(LEAAudioDevice* device, int32_t codec) override;
    void changeAudioContentType(LEAAudioDevice* device, int32_t contentType) override;

    // ---- Stack events (posted to the LE client queue by the callbacks)
    void handleVersion(ZB_HCI_CONNECTION* link, uint16_t version, uint16_t company, uint16_t hardware,
                       uint16_t software);
    void handleCapabilities(ZB_HCI_CONNECTION* link, uint8_t maxPacketSize, uint8_t flags);
    void handleSupportedCodecList(ZB_HCI_CONNECTION* link, const uint8_t* codecs, size_t length);
    void handleCodecReady(ZB_HCI_CONNECTION* link, uint16_t latency);
    void handleStreamReady(ZB_HCI_CONNECTION* link);
    void handlePassthrough(ZB_HCI_CONNECTION* link, const uint8_t* bytes, size_t length);
    void handleError(ZB_HCI_CONNECTION* link, uint8_t opcode, uint16_t code);
    void handleRestart(ZB_HCI_CONNECTION* link);
    void handleSetVolume(ZB_HCI_CONNECTION* link, uint8_t volume);
    void handleAudio(ZB_HCI_CONNECTION* link, const uint8_t* bytes, size_t length);
    void handleEncryptionRefreshed(ZB_HCI_CONNECTION* link);
    void handleConnectionUpdated(ZB_HCI_CONNECTION* link, uint16_t interval);
    void handleDisconnected(ZB_HCI_CONNECTION* link);

    // ---- For the send thread and tests (hold the lock)
    // The profile lock, with the close of released devices deferred to its
    // outermost release.
    class Lock {
    public:
        explicit Lock(LEAProfile* profile);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        LEAProfile* profile_;
    };
    LEAEnvironment* environment() const { return environment_; }
    size_t maxPacketSize() const { return maxPacketSize_; }
    LEAAudioContext* audioContext() const { return context_.get(); }
    const std::vector<std::unique_ptr<LEASession>>& sessions() const { return sessions_; }
    LEASession* findSession(ZB_HCI_CONNECTION* link) const;

private:
    void setProtocolState(LEASession* session, uint32_t state);
    void setLinkState(LEASession* session, uint32_t state);
    LEATimerId armTimer(uint64_t milliseconds, void (LEAProfile::*fired)(LEATimerId));
    void stallTimerFired(LEATimerId timer);
    void authenticationTimerFired(LEATimerId timer);
    void volumeTimerFired(LEATimerId timer);
    void sendError(ZB_HCI_CONNECTION* link, uint8_t opcode, uint16_t code);
    std::string name(const LEASession& session) const;

    void completeSetup(LEASession* session);
    bool compatible(const LEASession& first, const LEASession& second) const;
    // The accessory's authentication tags, from the outside LE server.
    bool authenticated(const LeDeviceUuid& device) const;
    void advance(LEASession* session);
    void requestInterval(LEASession* session);
    void checkReadiness();
    void removeSession(LEASession* session);
    void releaseAudioContext();
    void setSessionVolume(LEASession* session, int32_t volume);
    void startSendThread();
    bool isContextDevice(LEAAudioDevice* device) const;

    LEAEnvironment* environment_;
    Mutex mutex_;
    int depth_ = 0;
    std::vector<LEAAudioDevice*> pendingClose_;
    std::vector<std::unique_ptr<LEASession>> sessions_;
    size_t maxPacketSize_ = 0;
    std::unique_ptr<LEAAudioContext> context_;
    LEATimerId nextTimer_ = 0;
    bool registered_ = false;
};

} // namespace kelp
