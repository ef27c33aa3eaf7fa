// DialTools stand-in: the phone's call centre. Calls live in a state file
// under TESSEL_ROOT that tests drive (a call rings, is answered, held,
// ended); the call centre of a process hears each change, compares the
// calls with what it last saw and posts the call notifications in the
// process's notification centre. Commands (answer, hang up, hold, dial ...)
// are recorded for tests and carried out on the same file, so their effect
// comes back through the notifications as it would from a real call centre.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace tessel::dialtools {

// Call status numbers.
inline constexpr int32_t kCallStatusIdle = 0;
inline constexpr int32_t kCallStatusActive = 1;
inline constexpr int32_t kCallStatusHeld = 2;
inline constexpr int32_t kCallStatusSending = 3;
inline constexpr int32_t kCallStatusRinging = 4;
inline constexpr int32_t kCallStatusDisconnecting = 5;
inline constexpr int32_t kCallStatusDisconnected = 6;

// Answer behaviours.
inline constexpr int64_t kAnswerBehaviorDefault = 0;
inline constexpr int64_t kAnswerBehaviorHoldAndAnswer = 2;

// The call notifications (the object is the call).
inline constexpr const char* kCallStatusChangedNotification = "DTCallStatusChangedNotification";
inline constexpr const char* kVideoCallStatusChangedNotification = "DTVideoCallStatusChangedNotification";
inline constexpr const char* kCallInvitationSentNotification = "DTCallInvitationSentNotification";
inline constexpr const char* kVideoCallInvitationSentNotification = "DTVideoCallInvitationSentNotification";
inline constexpr const char* kCallerIDChangedNotification = "DTCallerIDChangedNotification";
inline constexpr const char* kCallConnectedNotification = "DTCallConnectedNotification";
inline constexpr const char* kCallContinuityStateChangedNotification = "DTCallContinuityStateChangedNotification";

// The provider of ordinary phone calls.
inline constexpr const char* kTelephonyProviderIdentifier = "com.corvex.telephonyutilities.callprovider.Telephony";

struct CallModel {
    bool supportsHolding = true;
    bool supportsUngrouping = true;
    bool supportsDTMF = true;
};

struct Handle {
    std::string value;
};

// A call as the call centre last read it (a snapshot).
struct Call {
    std::string uniqueProxyIdentifier;
    int32_t status = kCallStatusIdle;
    bool isConnected = false;
    bool hasSentInvitation = false;
    bool isOutgoing = false;
    bool isConferenced = false;
    std::optional<Handle> handle;
    std::optional<std::string> displayName; // UTF-8
    CallModel model;
};
using CallPtr = std::shared_ptr<const Call>;

struct CallProvider {
    std::string identifier;
};

class CallProviderManager {
public:
    // Null when no provider has the identifier (always for an empty one).
    std::shared_ptr<CallProvider> providerWithIdentifier(const std::string& identifier) const;
    std::shared_ptr<CallProvider> telephonyProvider() const;
};

struct AnswerRequest {
    explicit AnswerRequest(CallPtr c) : call(std::move(c)) {}
    void setSourceIdentifier(std::string s) { sourceIdentifier = std::move(s); }
    void setBehavior(int64_t b) { behavior = b; }
    CallPtr call;
    std::string sourceIdentifier;
    int64_t behavior = kAnswerBehaviorDefault;
};

struct DialRequest {
    explicit DialRequest(std::shared_ptr<CallProvider> p) : provider(std::move(p)) {}
    void setHandle(Handle h) { handle = std::move(h); }
    void setAudioSourceIdentifier(std::string s) { audioSourceIdentifier = std::move(s); }
    static Handle handleWithDestinationID(const std::string& destination) { return Handle{destination}; }
    std::shared_ptr<CallProvider> provider;
    Handle handle;
    std::string audioSourceIdentifier;
};

// The process's notification centre for call notifications. Observers are
// called on the posting thread (the call centre's queue).
class NotificationCenter {
public:
    using Handler = std::function<void(const CallPtr& call)>;
    static NotificationCenter& defaultCenter();
    // `object` filters by sender; null observes any sender.
    void addObserver(const void* observer, const std::string& name, Handler handler, const void* object = nullptr);
    // Every observation of `observer`; none runs after this returns.
    void removeObserver(const void* observer);
    void post(const std::string& name, const void* sender, const CallPtr& call);

private:
    struct Entry {
        const void* observer;
        std::string name;
        const void* object;
        std::shared_ptr<Handler> handler;
    };
    std::recursive_mutex lock_; // held while observers run, so removal waits for them
    std::vector<Entry> entries_;
};

class CallCenter {
public:
    // False when a test made the call centre unavailable.
    static bool isAvailable();
    // Notifications are posted from `queue`.
    static std::shared_ptr<CallCenter> callCenterWithQueue(dispatch::QueuePtr queue);
    virtual ~CallCenter() = default;

    virtual std::vector<CallPtr> currentAudioAndVideoCalls() = 0;
    virtual CallPtr audioOrVideoCallWithStatus(int32_t status) = 0;
    virtual std::vector<CallPtr> audioAndVideoCallsWithStatus(int32_t status) = 0;
    virtual CallPtr callWithUniqueProxyIdentifier(const std::string& identifier) = 0;

    virtual void answerWithRequest(const AnswerRequest& request) = 0;
    virtual void disconnectCall(const CallPtr& call) = 0;
    virtual void disconnectCurrentCallAndActivateHeld() = 0;
    virtual void holdCall(const CallPtr& call) = 0;
    virtual void unholdCall(const CallPtr& call) = 0;
    virtual void swapCalls() = 0;
    virtual bool canGroupCallWithCall(const CallPtr& call, const CallPtr& other) = 0;
    virtual void groupCallWithOtherCall(const CallPtr& call, const CallPtr& other) = 0;
    virtual void ungroupCall(const CallPtr& call) = 0;
    virtual void playDTMFToneForKey(const CallPtr& call, char key) = 0;
    virtual bool isHoldAndAnswerAllowed() = 0;
    virtual void launchAppForDialRequest(const DialRequest& request, std::function<void(bool)> completion) = 0;
    virtual const CallProviderManager& callProviderManager() const = 0;
};

// ---- For tests and tools ----------------------------------------------------

// A command the call centre received, in order.
struct Request {
    std::string op; // "answer", "disconnect", "disconnectCurrentAndActivateHeld", "hold", "unhold",
                    // "swap", "group", "ungroup", "dtmf", "dial"
    std::string uid;
    std::string other;    // group: the second call
    std::string source;   // answer and dial: the audio source identifier
    std::string handle;   // dial
    std::string provider; // dial
    int64_t behavior = 0; // answer
    std::string key;      // dtmf
};

// Each returns the new call's identifier (empty on failure).
std::string addIncomingCall(const std::optional<std::string>& handle, const std::optional<std::string>& name = {});
std::string addOutgoingCall(const std::optional<std::string>& handle, const std::optional<std::string>& name = {});
// Each false when no call has the identifier.
bool setInvitationSent(const std::string& uid);
bool answerCall(const std::string& uid); // active and connected
bool holdCall(const std::string& uid);
bool endCall(const std::string& uid); // removed from the calls
bool setCallStatus(const std::string& uid, int32_t status, std::optional<bool> connected = {});
bool setConferenced(const std::string& uid, bool conferenced);
bool setCallModel(const std::string& uid, const CallModel& model);
bool setHoldAndAnswerAllowed(bool allowed);
bool setAvailable(bool available);
// Further providers beside the telephony one.
bool setProviders(const std::vector<std::string>& identifiers);
std::vector<Request> requests();
std::vector<Call> calls();
// No calls, no requests, defaults.
bool reset();

// <runDir>/dialtools/calls.plist.
std::filesystem::path statePath();

} // namespace tessel::dialtools
