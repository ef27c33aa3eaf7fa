/*
 * Runs the LE audio sessions of up to two earpieces, from their first command to streaming. Stack
 * callbacks are copied to the LE client queue; their handlers, the timers and the stream requests
 * take the profile lock and move sessions through protocol and link states. An earpiece sends
 * version, capabilities and codec list in that order. After that advance() does encryption, codec
 * choice and stream start, one step per call, and the answer to a step calls it again while I/O
 * runs. The sessions share one audio context, released when no session past its codec list is
 * left.
 */
#include "bluetooth/server/audio/lea/lea_profile.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/audio/lea/lea_log.h"
#include "bluetooth/server/audio/lea/lea_send_thread.h"
#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/stack/le/le_stack.h"

namespace kelp {

namespace {

// Opcodes named in the error command's answers.
constexpr uint8_t kOpVersion = 1;
constexpr uint8_t kOpCodecList = 2;
constexpr uint8_t kOpCodecReady = 4;
constexpr uint8_t kOpPassthrough = 7;
constexpr uint8_t kOpSetVolume = 10;
constexpr uint8_t kOpCapabilities = 12;

std::string hex(const uint8_t* bytes, size_t length) { return ByteBuffer::toHexString(ByteBuffer::create(bytes, length)); }

// Truncates, so 1.0 gives 255 and 0.5 gives 127.
int32_t volumeFromScalar(float scalar) { return int32_t(scalar * 255.0f); }

// ---- The stack's callbacks: copy the arguments, handle on the LE client queue.
void post(std::function<void(LEAProfile*)> handler) {
    // The block keeps a raw profile pointer, which stays valid because instance() never deletes
    // the profile. The link may be gone when the handler runs, so handlers look it up again.
    LEAProfile* profile = LEAProfile::instance();
    profile->environment()->post([profile, handler = std::move(handler)] { handler(profile); });
}

// Bytes travel as a counted buffer into the block.
RefPtr<ByteBuffer> copy(const uint8_t* bytes, uint16_t length) { return ByteBuffer::create(bytes, length); }

void onVersion(ZB_HCI_CONNECTION* link, uint16_t version, uint16_t company, uint16_t hardware, uint16_t software) {
    post([=](LEAProfile* p) { p->handleVersion(link, version, company, hardware, software); });
}
void onCodecList(ZB_HCI_CONNECTION* link, const uint8_t* codecs, uint16_t length) {
    RefPtr<ByteBuffer> b = copy(codecs, length);
    post([=](LEAProfile* p) { p->handleSupportedCodecList(link, ByteBuffer::data(b), ByteBuffer::length(b)); });
}
void onCodecReady(ZB_HCI_CONNECTION* link, uint16_t latency) {
    post([=](LEAProfile* p) { p->handleCodecReady(link, latency); });
}
void onPassthrough(ZB_HCI_CONNECTION* link, const uint8_t* bytes, uint16_t length) {
    RefPtr<ByteBuffer> b = copy(bytes, length);
    post([=](LEAProfile* p) { p->handlePassthrough(link, ByteBuffer::data(b), ByteBuffer::length(b)); });
}
void onError(ZB_HCI_CONNECTION* link, uint8_t opcode, uint16_t code) {
    post([=](LEAProfile* p) { p->handleError(link, opcode, code); });
}
void onRestart(ZB_HCI_CONNECTION* link) {
    post([=](LEAProfile* p) { p->handleRestart(link); });
}
void onSetVolume(ZB_HCI_CONNECTION* link, uint8_t volume) {
    post([=](LEAProfile* p) { p->handleSetVolume(link, volume); });
}
void onCapabilities(ZB_HCI_CONNECTION* link, uint8_t maxPacketSize, uint8_t flags) {
    post([=](LEAProfile* p) { p->handleCapabilities(link, maxPacketSize, flags); });
}
void onStreamReady(ZB_HCI_CONNECTION* link) {
    post([=](LEAProfile* p) { p->handleStreamReady(link); });
}
void onAudio(ZB_HCI_CONNECTION* link, const uint8_t* bytes, uint16_t length) {
    RefPtr<ByteBuffer> b = copy(bytes, length);
    post([=](LEAProfile* p) { p->handleAudio(link, ByteBuffer::data(b), ByteBuffer::length(b)); });
}

// Select codec, start stream and stop stream come only from the phone: the
// stack answers them itself.
const LEA_CALLBACKS kControlCallbacks = {onVersion,   onCodecList, nullptr,     onCodecReady, nullptr,
                                         nullptr,     onPassthrough, onError,   onRestart,    onSetVolume,
                                         onCapabilities, onStreamReady, onAudio};

void onDisconnected(ZB_HCI_CONNECTION* link, ZB_STATUS) {
    post([=](LEAProfile* p) { p->handleDisconnected(link); });
}
void onConnectionUpdated(ZB_HCI_CONNECTION* link, uint16_t interval, uint16_t, uint16_t, uint16_t) {
    post([=](LEAProfile* p) { p->handleConnectionUpdated(link, interval); });
}
const LE_ConnectionCallbacks kConnectionCallbacks = {nullptr, onDisconnected, nullptr, onConnectionUpdated, nullptr};

// Failed or unencrypted changes stop here, so a refresh that fails does not move its session on;
// that is left to the stall timer or a disconnection.
void onSecurityStateChanged(ZB_HCI_CONNECTION* link, ZB_STATUS status, uint8_t encrypted, void*) {
    if (status != ZB_OK || !encrypted) return;
    post([=](LEAProfile* p) { p->handleEncryptionRefreshed(link); });
}
const LE_SMP_STATE_CHANGE_CALLBACKS kSecurityCallbacks = {onSecurityStateChanged, nullptr, nullptr, nullptr};

} // namespace

// ---- Life cycle -----------------------------------------------------------------------------

LEAProfile* LEAProfile::instance() {
    static LEAProfile* profile = new LEAProfile();
    return profile;
}

LEAProfile::LEAProfile(LEAEnvironment* environment) : Profile(kProfileKindLeAudio), environment_(environment) {}

LEAProfile::~LEAProfile() { cleanup(); }

// Locks nest. depth_ counts them, and devices waiting to be closed are taken only when the
// outermost one ends, so code that adds to pendingClose_ must run under a Lock.
LEAProfile::Lock::Lock(LEAProfile* profile) : profile_(profile) {
    profile_->mutex_.lock();
    ++profile_->depth_;
}

LEAProfile::Lock::~Lock() {
    std::vector<LEAAudioDevice*> closing;
    // The list is swapped out while the mutex is held and walked after the unlock. That way
    // close() runs without the profile's mutex, and a device that waits there for a thread inside
    // the profile does not deadlock.
    if (--profile_->depth_ == 0) closing.swap(profile_->pendingClose_);
    profile_->mutex_.unlock();
    for (LEAAudioDevice* device : closing) device->close();
}

int32_t LEAProfile::initialize() {
    // A context left from an earlier run is queued here, and its device is closed as the lock
    // ends.
    Lock lock(this);
    maxPacketSize_ = 0;
    releaseAudioContext();
    return 0;
}

int32_t LEAProfile::registerWithStack() {
    // Nothing stays registered after a failure, so that the next start
    // can register again.
    ZB_STATUS status = LEA_Init(&kControlCallbacks);
    // Registration goes LE audio, connections, security, and a failure undoes the steps already
    // done in reverse. If security fails, the connection callbacks go first and LE audio last.
    if (status == ZB_OK) {
        status = LE_RegisterConnectionCallbacks(&kConnectionCallbacks);
        if (status == ZB_OK) {
            status = LE_SMP_RegisterStateChangeCallbacks(&kSecurityCallbacks);
            if (status != ZB_OK) LE_UnregisterConnectionCallbacks(&kConnectionCallbacks);
        }
        if (status != ZB_OK) (void)LEA_Terminate();
    }
    if (status != ZB_OK) {
        kLEALog.error("Failed to register LE audio: %{bluetooth:ZB_STATUS}u", unsigned(status));
        return 1;
    }
    registered_ = true;
    return 0;
}

int32_t LEAProfile::deregisterFromStack() {
    (void)LE_SMP_UnregisterStateChangeCallbacks(&kSecurityCallbacks);
    // Takes things down in the opposite order to registerWithStack(). registered_ is cleared even
    // if the last step fails and 1 is returned.
    LE_UnregisterConnectionCallbacks(&kConnectionCallbacks);
    registered_ = false;
    return LEA_Terminate() == ZB_OK ? 0 : 1;
}

// Timers already scheduled still fire after this, but find no session holding their id and do
// nothing.
int32_t LEAProfile::cleanup() {
    Lock lock(this);
    sessions_.clear();
    releaseAudioContext();
    return 0;
}

// The earpieces start and end every session.
int32_t LEAProfile::connectDevice(Device*) { return ZB_STATUS_INITIALIZATION_FAILED; }
int32_t LEAProfile::disconnectDevice(Device*) { return ZB_STATUS_INITIALIZATION_FAILED; }

// ---- States and timers ----------------------------------------------------------------------

std::string LEAProfile::name(const LEASession& session) const { return LeDeviceUuidString(session.device); }

// The pointer belongs to sessions_ and dies with removeSession(), so it is used under the lock and
// not kept. Null means the link has no session, for example after a 'restart'.
LEASession* LEAProfile::findSession(ZB_HCI_CONNECTION* link) const {
    for (const auto& session : sessions_)
        if (session->connection == link) return session.get();
    return nullptr;
}

// Scheduled timers are not cancelled. Each gets a new id, and a firing counts only if a session
// still stores that id: once timer 7 has been replaced by 8, the firing of 7 matches nothing.
LEATimerId LEAProfile::armTimer(uint64_t milliseconds, void (LEAProfile::*fired)(LEATimerId)) {
    const LEATimerId id = ++nextTimer_;
    environment_->schedule(milliseconds, [this, id, fired] { (this->*fired)(id); });
    return id;
}

// Entering a state replaces the stored timer id, so moving on in time is what disarms the stall
// check of the state before. A state without a timeout stores 0, which stands for no timer.
void LEAProfile::setProtocolState(LEASession* session, uint32_t state) {
    kLEALog.notice("Protocol state change (P: %{public}s => %{public}s / L: %{public}s) for device \"%{public}@\"",
                   LEAProtocolStateName(session->protocolState), LEAProtocolStateName(state),
                   LEALinkStateName(session->linkState), name(*session));
    session->protocolState = state;
    const uint32_t timeout = LEAProtocolStateTimeoutMs(state);
    session->protocolTimer = timeout != 0 ? armTimer(timeout, &LEAProfile::stallTimerFired) : 0;
}

// The link keeps its own timer beside the protocol one, so progress on one side does not hide a
// stall on the other.
void LEAProfile::setLinkState(LEASession* session, uint32_t state) {
    kLEALog.notice("Link state change (P: %{public}s / L: %{public}s => %{public}s) for device \"%{public}@\"",
                   LEAProtocolStateName(session->protocolState), LEALinkStateName(session->linkState),
                   LEALinkStateName(state), name(*session));
    session->linkState = state;
    const uint32_t timeout = LEALinkStateTimeoutMs(state);
    session->linkTimer = timeout != 0 ? armTimer(timeout, &LEAProfile::stallTimerFired) : 0;
}

// A stalled link state disconnects the device. A stalled protocol state does so just while waiting
// for encryption and is otherwise only logged. The session stays in the list here;
// handleDisconnected() removes it once the stack reports the link down.
void LEAProfile::stallTimerFired(LEATimerId timer) {
    Lock lock(this);
    for (const auto& s : sessions_) {
        LEASession* session = s.get();
        bool disconnect = false;
        const auto stateLine = [&] {
            kLEALog.error("statedump: State is (P: %{public}s / L: %{public}s) for device \"%{public}@\"",
                          LEAProtocolStateName(session->protocolState), LEALinkStateName(session->linkState),
                          name(*session));
        };
        if (session->protocolTimer == timer) {
            kLEALog.error("Protocol state is stalled for device \"%@\"", name(*session));
            stateLine();
            disconnect = session->protocolState == kLEAProtocolWaitingForEncryption;
        }
        if (session->linkTimer == timer) {
            kLEALog.error("Link state is stalled for device \"%@\"", name(*session));
            stateLine();
            disconnect = true;
        }
        if (disconnect) {
            kLEALog.notice("Disconnect stalled device \"%@\"", name(*session));
            (void)environment_->disconnect(session->connection);
        }
    }
}

void LEAProfile::sendError(ZB_HCI_CONNECTION* link, uint8_t opcode, uint16_t code) {
    kLEALog.error("Sending 'error (%u/%u)'", unsigned(opcode), unsigned(code));
    (void)environment_->sendError(link, opcode, code);
}

// ---- Commands from the earpieces ------------------------------------------------------------

void LEAProfile::handleVersion(ZB_HCI_CONNECTION* link, uint16_t version, uint16_t company, uint16_t hardware,
                               uint16_t software) {
    Lock lock(this);
    // The tags, the name and the log lines need the device's identity, so a link without a known
    // device is turned down.
    const std::optional<LeDeviceUuid> device = environment_->deviceForConnection(link);
    if (!device) return sendError(link, kOpVersion, kLEAErrorWrongState);
    // A repeated 'version' on a link that has a session is dropped without an answer, which leaves
    // the running handshake as it is.
    if (findSession(link) != nullptr) return;
    const std::string text = LeDeviceUuidString(*device);
    kLEALog.notice("Received 'version' command from device \"%@\" with version: %d, companyID: %d, hwVersion: %d, "
                   "swVersion: %d",
                   text, int(version), int(company), int(hardware), int(software));
    if (environment_->hasTag(*device, "DisableLEA")) {
        kLEALog.notice("Rejecting LEA connection for device \"%@\" as it is disabled", text);
        return sendError(link, kOpVersion, kLEAErrorRefused);
    }
    if (sessions_.size() >= 2) {
        kLEALog.error("Too many LEA sessions");
        return sendError(link, kOpVersion, kLEAErrorRefused);
    }
    auto session = std::make_unique<LEASession>(link, *device, company);
    // The first earpiece becomes primary and the next secondary. If the primary leaves and another
    // earpiece joins the remaining secondary, the newcomer is primary and goes to the front, so a
    // primary always sits at index 0.
    session->secondary = sessions_.size() == 1 && !sessions_.front()->secondary;
    // Taken before the move below, after which session is null.
    LEASession* added = session.get();
    if (session->secondary) sessions_.push_back(std::move(session));
    else sessions_.insert(sessions_.begin(), std::move(session));
    kLEALog.notice("Sending 'version' command to device \"%@\"", text);
    (void)environment_->sendVersion(link, 1, kLEALocalCompanyId, environment_->hardwareVersion(),
                                    environment_->softwareVersion());
    setProtocolState(added, kLEAProtocolWaitingForCapabilities);
}

void LEAProfile::handleCapabilities(ZB_HCI_CONNECTION* link, uint8_t maxPacketSize, uint8_t flags) {
    Lock lock(this);
    LEASession* session = findSession(link);
    kLEALog.notice("Received 'capabilities (%u/%u)' command from device %{private}@", unsigned(maxPacketSize),
                   unsigned(flags), session ? name(*session) : std::string());
    // The state enforces the order of the handshake: a command that comes too early, twice or on a
    // link without a session gets an error and changes nothing.
    if (session == nullptr || session->protocolState != kLEAProtocolWaitingForCapabilities)
        return sendError(link, kOpCapabilities, kLEAErrorWrongState);
    setProtocolState(session, kLEAProtocolWaitingForSupportedCodecList);
    session->maxPacketSize = maxPacketSize;
    session->capabilityFlags = flags;
}

void LEAProfile::handleSupportedCodecList(ZB_HCI_CONNECTION* link, const uint8_t* codecs, size_t length) {
    Lock lock(this);
    LEASession* session = findSession(link);
    kLEALog.notice("Received 'supported codec list (%{public}s)' command from device \"%@\"", hex(codecs, length),
                   session ? name(*session) : std::string());
    if (session == nullptr || session->protocolState != kLEAProtocolWaitingForSupportedCodecList)
        return sendError(link, kOpCodecList, kLEAErrorWrongState);
    setProtocolState(session, kLEAProtocolPendingEncryption);
    session->supportedCodecs.assign(codecs, codecs + length);
    // Runs last because it reads the codec list stored here and the packet size and flags stored
    // by handleCapabilities().
    completeSetup(session);
}

// Either tag is enough. The tags are read afresh on each call, so the answer can change between
// completeSetup() and the authentication timer.
bool LEAProfile::authenticated(const LeDeviceUuid& device) const {
    return environment_->hasTag(device, "IsCertaccAuthenticated") ||
           environment_->hasTag(device, "IsCertaccAuthenticated_CertClass0B");
}

// One codec table serves both sessions, so the packet sizes must agree. Both sides must also play
// output and be of the same kind: two mono earpieces then match, while a stereo pair needs the
// right-channel flag on at least one side.
bool LEAProfile::compatible(const LEASession& first, const LEASession& second) const {
    if (first.maxPacketSize != second.maxPacketSize) return false;
    if (!(first.capabilityFlags & kLEAFlagOutput) || !(second.capabilityFlags & kLEAFlagOutput)) return false;
    const bool firstStereo = first.capabilityFlags & kLEAFlagStereoPair;
    const bool secondStereo = second.capabilityFlags & kLEAFlagStereoPair;
    if (firstStereo != secondStereo) return false;
    if (firstStereo)
        return (first.capabilityFlags & kLEAFlagRightChannel) || (second.capabilityFlags & kLEAFlagRightChannel);
    return true;
}

// Called when a session's codec list is in. The first earpiece creates and publishes the audio
// device; a later one joins the context that already exists and creates nothing.
void LEAProfile::completeSetup(LEASession* session) {
    const std::string text = name(*session);
    const bool ignore = environment_->ignoreCertacc();
    if (authenticated(session->device)) {
        kLEALog.notice("Device \"%@\" is Certacc authenticated", text);
    } else if (!ignore) {
        kLEALog.notice("Device \"%@\" is not Certacc authenticated yet, authenticating...", text);
        // Authentication runs beside the set-up, which goes on below. The timer reads the tags
        // again and removes the session if neither is there by then.
        environment_->connectOnce(session->device);
        session->authenticationTimer = armTimer(kLEAAuthenticationTimeoutMs, &LEAProfile::authenticationTimerFired);
    } else {
        kLEALog.notice("Ignoring Certacc Auth for default writes");
    }

    if (context_) {
        // The second earpiece of a pair.
        if (sessions_.size() >= 2 && compatible(*sessions_[0], *sessions_[1])) {
            // The joining earpiece takes over the volume already in use, so that the pair plays
            // equally loud.
            float scalar = 0;
            if (context_->device->getVolumeScalar(&scalar)) setSessionVolume(session, volumeFromScalar(scalar));
            // Without a codec there is nothing to announce yet; selectCodec() marks this session
            // later, along with the other.
            if (context_->codec != nullptr) session->selectCodecPending = true;
            // The 'stream will start' request has already passed for this session, so with I/O
            // running it has to be set going from here.
            if (context_->device->isIORunning()) advance(session);
        } else {
            kLEALog.notice("Capabilities mismatch");
            sendError(session->connection, kOpCapabilities, kLEAErrorMismatch);
            setProtocolState(session, kLEAProtocolInvalid);
        }
        return;
    }

    uint32_t bufferSize = 0;
    if (environment_->readLeAudioBufferSize(&bufferSize) != 0) {
        kLEALog.notice("Could not determine LEA max packet size");
        return;
    }
    // The smaller limit wins and picks the codec table: a controller with 60 and an earpiece with
    // 56 give 56. With a size that has no table, such as 48, selectCodec() finds no codec.
    maxPacketSize_ = std::min<size_t>(bufferSize, session->maxPacketSize);
    kLEALog.notice("LEA max packet size is %zu bytes", maxPacketSize_);

    LEAAudioDevice* device = environment_->createDevice(this);
    kLEALog.notice("Creating LEAAudioDevice for device %{private}@", text);
    device->setDeviceUID(text);
    device->setDeviceAddress(text);
    const std::string deviceName = environment_->deviceName(session->device);
    if (!deviceName.empty()) device->setName(deviceName);
    device->setSupportedCodecs(session->supportedCodecs);
    device->setMaxPacketSize(int64_t(maxPacketSize_));
    if (session->capabilityFlags & kLEAFlagOutput) {
        kLEALog.notice("Device %{private}@ supports output", text);
        device->setDirection(2);
        device->setIsStereo(session->capabilityFlags & kLEAFlagStereoPair);
        device->setSupportsAudioMixing(session->capabilityFlags & kLEAFlagAudioMixing);
        // The context takes over the device and is set before publish(), so that requests for the
        // new device pass isContextDevice().
        context_ = std::make_unique<LEAAudioContext>(device);
        device->publish();
    } else {
        kLEALog.error("Device \"%@\" supports neither output nor input", text);
        sendError(session->connection, kOpCapabilities, kLEAErrorMismatch);
        setProtocolState(session, kLEAProtocolInvalid);
        // This device never got a context, so releaseAudioContext() would not find it. It is
        // queued directly and closed when the outermost lock ends.
        pendingClose_.push_back(device);
    }
}

void LEAProfile::authenticationTimerFired(LEATimerId timer) {
    Lock lock(this);
    for (const auto& s : sessions_) {
        if (s->authenticationTimer != timer) continue;
        if (authenticated(s->device)) {
            kLEALog.notice("Certacc authentication succeeded for device %{private}@", name(*s));
        } else {
            kLEALog.error("Certacc authentication timed out for device %{private}@", name(*s));
            // The removal erases from the list this loop is walking, so the return below has to
            // follow without another turn.
            removeSession(s.get());
        }
        return;
    }
}

// Takes a session one step further and stops where an answer is due: encryption first, then
// 'select codec' if it is pending, then 'start stream'. With a codec pending, the encryption
// handler's call sends it, and the 'codec ready' handler's call starts the stream. A call while
// one of those two answers is due does nothing.
void LEAProfile::advance(LEASession* session) {
    const std::string text = name(*session);
    switch (session->protocolState) {
    case kLEAProtocolWaitingForEncryption:
    case kLEAProtocolWaitingForCodecReady:
        return;
    case kLEAProtocolPendingEncryption:
        kLEALog.notice("Restarting encryption to device \"%@\"", text);
        (void)environment_->setLeAudioMode(session->connection, 0, session->secondary, true);
        (void)environment_->refreshEncryption(session->connection);
        // The caller's lock keeps handleEncryptionRefreshed() out until this state is set, so even
        // a very quick refresh finds the session waiting for it.
        setProtocolState(session, kLEAProtocolWaitingForEncryption);
        return;
    default:
        break;
    }
    // Only sessions that finished their set-up move on from here.
    if (session->protocolState < kLEAProtocolIdle) return;
    const LEACodecDescriptor* codec = context_ ? context_->codec : nullptr;
    // Leaves the state as it is, so a later stream start can try again once a codec has been
    // chosen.
    if (codec == nullptr) {
        kLEALog.error("No codec selected, device \"%@\" waits", text);
        return;
    }
    if (session->selectCodecPending) {
        kLEALog.notice("Sending 'select codec %d' command to device \"%@\"", int(codec->codecId), text);
        (void)environment_->sendSelectCodec(session->connection, codec->codecId, codec->packedSize, codec->interval,
                                            uint8_t(context_->contentType));
        // Cleared on sending, so the next call goes on to 'start stream'. A new codec or content
        // type sets it again.
        session->selectCodecPending = false;
        setProtocolState(session, kLEAProtocolWaitingForCodecReady);
        return;
    }
    kLEALog.notice("Sending 'start stream' command to device \"%@\"", text);
    const int32_t status =
        environment_->sendStartStream(session->connection, false, 0, session->secondary ? 0 : kLEAStartValue,
                                      environment_->audioCapableBcm() ? 0 : 1);
    if (status != 0) kLEALog.error("LEA Start Stream failed %{bluetooth:ZB_STATUS}u", unsigned(status));
    // Both sides count in units of 1.25 ms: codec 1 of the 60 byte table wants interval 3, which
    // is 3.75 ms.
    const bool atInterval = environment_->connectionIntervalIs(session->connection, codec->interval);
    // An interval change already under way is left alone. Its result arrives in
    // handleConnectionUpdated(), and a second request here would overlap it.
    if (session->linkState != kLEALinkInFlux) {
        if (atInterval) {
            setLinkState(session, kLEALinkStreaming);
        } else {
            setLinkState(session, kLEALinkInvalid);
            requestInterval(session);
        }
    }
    // Without this flag no 'stream ready' is waited for, and the session counts as streaming in
    // its protocol state at once.
    if (session->capabilityFlags & kLEAFlagStreamReady) {
        setProtocolState(session, kLEAProtocolWaitingForStreamReady);
    } else {
        setProtocolState(session, kLEAProtocolStreaming);
        checkReadiness();
    }
}

// Without a codec there is no interval to ask for and the link state stays. Otherwise the link is
// in flux until handleConnectionUpdated() reports the outcome or the stall timer gives up on it.
void LEAProfile::requestInterval(LEASession* session) {
    const LEACodecDescriptor* codec = context_ ? context_->codec : nullptr;
    if (codec == nullptr) return;
    (void)environment_->requestConnectionInterval(session->connection, codec->interval);
    setLinkState(session, kLEALinkInFlux);
}

// Reports to the device only when no session is still getting ready, so one earpiece does not set
// the stream going before the other. It is called after the changes that can complete the pair: a
// protocol state, a link interval or the departure of the slower side.
void LEAProfile::checkReadiness() {
    for (const auto& s : sessions_)
        if (!s->streaming()) return;
    if (context_) context_->device->sendStreamReady();
}

void LEAProfile::handleEncryptionRefreshed(ZB_HCI_CONNECTION* link) {
    Lock lock(this);
    LEASession* session = findSession(link);
    if (session == nullptr) return;
    kLEALog.notice("Encryption refreshed with device \"%@\"", name(*session));
    // Refreshes that advance() did not ask for are logged and otherwise ignored.
    if (session->protocolState != kLEAProtocolWaitingForEncryption) return;
    setProtocolState(session, kLEAProtocolIdle);
    // If I/O has stopped in the meantime, the session rests in idle until the next stream start
    // advances it.
    if (context_ && context_->device->isIORunning()) advance(session);
}

void LEAProfile::handleCodecReady(ZB_HCI_CONNECTION* link, uint16_t latency) {
    Lock lock(this);
    LEASession* session = findSession(link);
    kLEALog.notice("Received 'codec ready' command from device \"%@\"", session ? name(*session) : std::string());
    if (session == nullptr || session->protocolState != kLEAProtocolWaitingForCodecReady)
        return sendError(link, kOpCodecReady, kLEAErrorWrongState);
    setProtocolState(session, kLEAProtocolIdle);
    if (!context_) return;
    // The constant added to the reported latency is the one advance() passes to the primary
    // earpiece in 'start stream'.
    context_->device->setLatency(int32_t(latency) + kLEAStartValue);
    if (context_->device->isIORunning()) advance(session);
}

void LEAProfile::handleStreamReady(ZB_HCI_CONNECTION* link) {
    Lock lock(this);
    LEASession* session = findSession(link);
    if (session == nullptr) return;
    kLEALog.notice("Received 'stream ready' command from device \"%@\"", name(*session));
    // One that arrives after the stream was stopped finds the session idle and is ignored, without
    // the error answer that a misplaced 'codec ready' gets.
    if (session->protocolState != kLEAProtocolWaitingForStreamReady) return;
    setProtocolState(session, kLEAProtocolStreaming);
    checkReadiness();
}

void LEAProfile::handleConnectionUpdated(ZB_HCI_CONNECTION* link, uint16_t interval) {
    Lock lock(this);
    LEASession* session = findSession(link);
    if (session == nullptr) return;
    kLEALog.notice("Connection updated (%u) with device \"%@\"", unsigned(interval), name(*session));
    // Relies on the numeric order of the protocol states. Before the stream start the interval
    // decides nothing yet; advance() compares it with the codec's when the time comes.
    if (session->protocolState < kLEAProtocolWaitingForStreamReady) return setLinkState(session, kLEALinkUnknown);
    const LEACodecDescriptor* codec = context_ ? context_->codec : nullptr;
    if (codec == nullptr) return setLinkState(session, kLEALinkInvalid);
    if (interval == codec->interval) {
        setLinkState(session, kLEALinkStreaming);
        checkReadiness();
    } else {
        setLinkState(session, kLEALinkInvalid);
        // An interval that is still wrong is asked for again, which puts the link back in flux
        // until the next update.
        requestInterval(session);
    }
}

void LEAProfile::handleDisconnected(ZB_HCI_CONNECTION* link) {
    Lock lock(this);
    LEASession* session = findSession(link);
    if (session == nullptr) return;
    kLEALog.notice("Disconnected from device \"%@\"", name(*session));
    // This pointer survives the removal below: the list holds its sessions through unique_ptr, so
    // erasing one shifts the pointers and not the sessions themselves.
    LEASession* other = nullptr;
    for (const auto& s : sessions_)
        if (s.get() != session) {
            other = s.get();
            break;
        }
    // Copied now because removeSession() frees the session.
    const uint32_t leavingLink = session->linkState;
    removeSession(session);
    // A leaving session whose link was not streaming may have held back the ready report. With it
    // gone, the remaining earpiece may be ready on its own, and no event of its own would trigger
    // the check.
    if (other != nullptr && leavingLink != kLEALinkStreaming &&
        (other->protocolState == kLEAProtocolWaitingForStreamReady || other->protocolState == kLEAProtocolStreaming) &&
        other->linkState == kLEALinkStreaming) {
        kLEALog.notice("Notify session is ready for device \"%@\"", name(*other));
        checkReadiness();
    }
}

// Frees the session, so a caller's pointer to it is dead afterwards. The context outlives one
// earpiece of a pair and goes when none of the remaining sessions is past its codec list.
void LEAProfile::removeSession(LEASession* session) {
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [session](const std::unique_ptr<LEASession>& s) { return s.get() == session; }),
                    sessions_.end());
    if (!context_) return;
    for (const auto& s : sessions_)
        if (s->pastCodecList()) return;
    kLEALog.notice("Releasing audio context");
    releaseAudioContext();
}

// Has to run under a Lock, since the end of the outermost one is what closes the queued device.
// Clearing sendThread marks the running thread as no longer current. Without a context the call
// does nothing.
void LEAProfile::releaseAudioContext() {
    if (!context_) return;
    context_->receiveBuffer.reset();
    context_->sendThread = nullptr;
    pendingClose_.push_back(context_->device);
    context_.reset();
}

void LEAProfile::handleRestart(ZB_HCI_CONNECTION* link) {
    Lock lock(this);
    LEASession* session = findSession(link);
    if (session == nullptr) return;
    kLEALog.notice("Received 'restart' command from device \"%@\"", name(*session));
    // The link itself stays up. Removing the session lets the next 'version' on it begin a new
    // handshake, where handleVersion() would otherwise drop it as a repeat.
    removeSession(session);
}

void LEAProfile::handleError(ZB_HCI_CONNECTION* link, uint8_t opcode, uint16_t code) {
    Lock lock(this);
    LEASession* session = findSession(link);
    if (session == nullptr) return;
    // The error changes no state; a handshake that gets stuck after it is left to the timers.
    kLEALog.error("Received 'error (%u/%u)' command from device \"%@\"", unsigned(opcode), unsigned(code),
                  name(*session));
}

void LEAProfile::handleSetVolume(ZB_HCI_CONNECTION* link, uint8_t volume) {
    Lock lock(this);
    LEASession* session = findSession(link);
    kLEALog.notice("Received 'set volume (%u)' command from device \"%@\"", unsigned(volume),
                   session ? name(*session) : std::string());
    if (session == nullptr || !session->pastCodecList()) return sendError(link, kOpSetVolume, kLEAErrorWrongState);
    // Maps 0 to 255 onto 0.0 to 1.0, so 51 becomes 0.2.
    if (context_) context_->device->setVolumeScalar(float(volume) / 255.0f);
    // Recorded as the value this earpiece already has, so only the other one is sent a command.
    session->lastVolume = volume;
    for (const auto& s : sessions_)
        if (s.get() != session) setSessionVolume(s.get(), volume);
}

void LEAProfile::handlePassthrough(ZB_HCI_CONNECTION* link, const uint8_t* bytes, size_t length) {
    Lock lock(this);
    LEASession* session = findSession(link);
    kLEALog.notice("Received 'passthrough [ %{public}s ]' command from device \"%@\"", hex(bytes, length),
                   session ? name(*session) : std::string());
    if (session == nullptr) return sendError(link, kOpPassthrough, kLEAErrorWrongState);
    bool forwarded = false;
    for (const auto& s : sessions_) {
        // The bytes go to another session with the same company id; if there is none, the sender
        // gets the no-peer error below.
        if (s.get() == session || s->companyId != session->companyId) continue;
        (void)environment_->sendPassthrough(s->connection, bytes, length);
        forwarded = true;
    }
    if (!forwarded) sendError(link, kOpPassthrough, kLEAErrorNoPeer);
}

void LEAProfile::handleAudio(ZB_HCI_CONNECTION* link, const uint8_t* bytes, size_t length) {
    Lock lock(this);
    LEASession* session = findSession(link);
    if (session == nullptr) return;
    // Turning a whole packet into hex costs time on every packet, so it is done only when debug
    // logging is on.
    if (kLEALog.enabled(tessel::log::Level::Debug))
        kLEALog.debug("Received 'audio (%{public}s)' from device \"%@\"", hex(bytes, length), name(*session));
    if (!session->streaming() || !context_) return;
    if (!context_->receiveBuffer) {
        kLEALog.error("NO receive buffer");
        return;
    }
    if (context_->codec == nullptr) return;
    size_t deliver = 0;
    // False means this packet gives nothing to hand to the device.
    if (!context_->receiveBuffer->receive(*context_->codec, bytes, length, &deliver)) return;
    const uint8_t* data = context_->receiveBuffer->data();
    // Variable codecs deliver whole packets whose length matters, the others plain frame data, so
    // the device has one call for each.
    if (context_->codec->variable) context_->device->writeInputPacket(data, deliver);
    else context_->device->writeInput(data, deliver);
}

// ---- Volume ---------------------------------------------------------------------------------

void LEAProfile::setSessionVolume(LEASession* session, int32_t volume) {
    // A session that has not sent its codec list yet gets no volume command.
    if (session->protocolState < kLEAProtocolPendingEncryption) return;
    // Changes inside the window are dropped, not queued. If 100 is sent and 110 and 120 follow
    // before the timer fires, volumeTimerFired() finds the device at 120 and sends just that.
    if (session->volumeTimer != 0) {
        kLEALog.debug("Volume hysteresis timer active");
        return;
    }
    kLEALog.notice("Sending 'set volume' command to device %@", name(*session));
    (void)environment_->sendSetVolume(session->connection, uint8_t(volume));
    session->lastVolume = volume;
    session->volumeTimer = armTimer(kLEAVolumeHysteresisMs, &LEAProfile::volumeTimerFired);
}

void LEAProfile::volumeTimerFired(LEATimerId timer) {
    Lock lock(this);
    for (const auto& s : sessions_) {
        if (s->volumeTimer != timer) continue;
        // Cleared first, because setSessionVolume() would otherwise see the window as still open
        // and drop the value.
        s->volumeTimer = 0;
        float scalar = 0;
        if (context_ && context_->device->getVolumeScalar(&scalar) && volumeFromScalar(scalar) != s->lastVolume)
            setSessionVolume(s.get(), volumeFromScalar(scalar));
        return;
    }
}

// ---- The media server's requests ------------------------------------------------------------

bool LEAProfile::isContextDevice(LEAAudioDevice* device) const { return context_ && context_->device == device; }

void LEAProfile::streamWillStart(LEAAudioDevice* device) {
    Lock lock(this);
    // A request for a device that is not the current context's, such as one already released, is
    // ignored. The other requests below that use the context begin with the same check.
    if (!isContextDevice(device)) return;
    kLEALog.notice("Received 'stream will start' notification from soundhostd");
    // The list can shrink under an advance only through a removal, which
    // no advance makes: walk a copy of the pointers all the same.
    std::vector<LEASession*> sessions;
    for (const auto& s : sessions_) sessions.push_back(s.get());
    // Sets each session that has finished its codec list going; the answers to the commands sent
    // here then carry it on through advance().
    for (LEASession* s : sessions)
        if (s->pastCodecList()) advance(s);
    // The thread starts even though sessions may still be waiting for encryption or 'codec ready'.
    startSendThread();
    environment_->setLeaStreaming(true);
}

void LEAProfile::startSendThread() {
    if (!context_ || context_->codec == nullptr) {
        kLEALog.error("No codec selected, no send thread");
        return;
    }
    bool stereo = false;
    // A device that cannot tell counts as mono.
    if (!context_->device->getIsStereo(&stereo)) stereo = false;
    LEASendThread* thread;
    // Splitting left and right takes both a stereo device and channel mode 1. On a stereo device
    // with the 60 byte table, codec 1 gets the stereo thread and codec 5, with mode 2, the mono
    // one.
    if (stereo && context_->codec->channelMode == 1) thread = new LEAStereoSendThread(this);
    else thread = new LEAMonoSendThread(this);
    // Has to be set before the start: a thread that finds it is not the current one ends itself.
    context_->sendThread = thread;
    environment_->startSendThread(thread);
}

void LEAProfile::streamDidStop(LEAAudioDevice* device) {
    Lock lock(this);
    if (!isContextDevice(device)) return;
    kLEALog.notice("Received 'stream did stop' notification from soundhostd");
    // The thread loses its place before the queue is flushed, so that it does not go on filling a
    // queue that has just been emptied.
    context_->sendThread = nullptr;
    environment_->flushAudioQueue();
    for (const auto& s : sessions_) {
        // Sessions still busy with encryption or the codec have no stream to stop. Their answers
        // take them to idle, where they stay because I/O is no longer running.
        if (s->protocolState != kLEAProtocolWaitingForStreamReady && s->protocolState != kLEAProtocolStreaming)
            continue;
        kLEALog.notice("Sending 'stop stream' command to device \"%@\"", name(*s));
        (void)environment_->sendStopStream(s->connection);
        setProtocolState(s.get(), kLEAProtocolIdle);
    }
    environment_->setLeaStreaming(false);
}

void LEAProfile::volumeUpdate(LEAAudioDevice* device, float volume) {
    Lock lock(this);
    if (!isContextDevice(device)) return;
    const int32_t value = volumeFromScalar(volume);
    kLEALog.notice("Received 'volume update (%d)' event from soundhostd", int(value));
    // Each session's own window decides whether the value goes out now or is picked up when its
    // timer fires.
    for (const auto& s : sessions_) setSessionVolume(s.get(), value);
}

void LEAProfile::selectCodec(LEAAudioDevice* device, int32_t codec) {
    Lock lock(this);
    if (!isContextDevice(device)) return;
    kLEALog.notice("Received 'select codec (%d)' command from soundhostd", int(codec));
    const LEACodecDescriptor* previous = context_->codec;
    // The lookup uses the packet size agreed in completeSetup(). A codec that is not found leaves
    // null here, and advance() and startSendThread() then go no further.
    context_->codec = LEAFindCodec(maxPacketSize_, uint8_t(codec));
    if (context_->codec == nullptr)
        kLEALog.error("No codec %d for a maximum packet size of %zu", int(codec), maxPacketSize_);
    int32_t direction = 0;
    if (context_->codec != nullptr && context_->device->getDirection(&direction) && (direction & 1)) {
        // The buffer is built for a codec, so a switch between codecs of unequal frame size
        // replaces it. In the 40 byte table, going from codec 1 to 3 keeps it (both 40 bytes),
        // while 1 to 2 goes from 40 to 80 and does not.
        if (previous != nullptr && previous->frameSize != context_->codec->frameSize) context_->receiveBuffer.reset();
        if (!context_->receiveBuffer) context_->receiveBuffer = std::make_unique<LEAReceiveBuffer>(*context_->codec);
    }
    // Nothing is sent from here: each session announces the choice at its next advance() from
    // idle.
    for (const auto& s : sessions_) s->selectCodecPending = true;
}

void LEAProfile::changeAudioContentType(LEAAudioDevice* device, int32_t contentType) {
    Lock lock(this);
    if (!isContextDevice(device)) return;
    kLEALog.notice("Received 'change audio content type (%d)' command from soundhostd", int(contentType));
    context_->contentType = uint32_t(contentType);
    // The content type travels inside 'select codec', so a change has that command sent again even
    // when the codec stays the same.
    for (const auto& s : sessions_) s->selectCodecPending = true;
}

void LEAProfile::pluginError(LEAAudioDevice*) {
    // Sessions and context are left as they are.
    kLEALog.error("Detected error from the plugin, LEA routing will have problems");
}

} // namespace kelp
