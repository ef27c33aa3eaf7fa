/*
 * Keeps an audio device's properties and shared-memory rings, and talks to the plug-in through a
 * proxy whose messages are sent on the manager's queue. A setter stores its value under lock_ and,
 * once the device is published, queues the change; a plug-in message takes the other way, from
 * handleMessage into the device and on to the subclass hooks. The UID has to be set before
 * publish(), because the proxy sends under its own copy. Audio comes through a pipe or the rings.
 * close() ends it all: it waits for the queue, stops the pipe and deletes the device.
 */
#include "bluetooth/server/audio/devices/audio_device.h"
#include "bluetooth/server/audio/devices/audio_log.h"

#include <cmath>
#include <limits>

#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/audio/pipe/audio_ductway_pipe.h"
#include "bluetooth/server/core/debug_settings.h"

namespace kelp {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;
using namespace audio;

namespace {

// One pointer for the whole process, null until set and not owned here. Users load it once into a
// local, so the null check and the call see the same object.
std::atomic<AudioAccessoryControl*> gAccessoryControl{nullptr};

// Spells a four-character code with the highest byte first: 0x61326470 becomes "a2dp".
// setDeviceUID uses it as the suffix of the UID.
std::string typeLetters(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return text;
}
} // namespace

void SetAudioAccessoryControl(AudioAccessoryControl* control) { gAccessoryControl.store(control); }

// Takes a Boolean or a number, where anything but zero is true. For other types it returns false
// and leaves *out as it was, so callers set their own default first.
bool AudioValueAsBool(const prim::Ref<prim::Value>& value, bool* out) {
    if (auto b = prim::cast<prim::Boolean>(value)) {
        *out = b->value();
        return true;
    }
    if (auto n = prim::cast<prim::Number>(value)) {
        *out = n->isInteger() ? n->int64Value() != 0 : n->doubleValue() != 0.0;
        return true;
    }
    return false;
}

// Gives a value only when it fits exactly: 2147483648 is one above the int32 range and is refused,
// not wrapped to a negative number. *out keeps its old value on failure.
bool AudioValueAsInt32(const prim::Ref<prim::Value>& value, int32_t* out) {
    auto n = prim::cast<prim::Number>(value);
    if (!n) return false;
    auto exact = n->exactInt64();
    if (!exact || *exact < std::numeric_limits<int32_t>::min() || *exact > std::numeric_limits<int32_t>::max())
        return false;
    *out = int32_t(*exact);
    return true;
}

bool AudioDevice::pluginBool(const std::string& key, const prim::Ref<prim::Value>& value, bool* out) {
    if (AudioValueAsBool(value, out)) return true;
    kAudioLog.error("Property %{public}s is not a Boolean, ignored", key.c_str());
    return false;
}

// ---- The proxy ---------------------------------------------------------------

void HopwireAudioPluginDevice::publish(uint32_t typeCode, const prim::Ref<prim::Dictionary>& properties,
                                       const std::shared_ptr<HopwireAudioPluginDevice>& self) {
    if (!properties) {
        kAudioLog.error("Attempting to send publish msg with an empty properties dictionary!");
    } else {
        kAudioLog.notice("Publishing device with the following properties %@", properties);
    }
    // A snapshot: later changes go as PropertyChanged behind this message.
    prim::Ref<prim::Value> snapshot = properties ? properties->deepCopy() : nullptr;
    // The block holds the proxy by shared_ptr, so it can still run after the device is deleted. It
    // works on the snapshot because properties_ may change under lock_ meanwhile.
    manager_->queue()->async([self, typeCode, snapshot] {
        // closed_ is set on this same queue by close(), so a publish that runs after the close
        // sends nothing.
        if (self->closed_) return;
        auto converted = prim::cast<hw::Dictionary>(hw::fromPrim(snapshot));
        hw::Ref<hw::Dictionary> args;
        if (converted) args = hw::dict({{kArgDeviceType, int64_t(typeCode)}, {kArgDeviceProperties, converted}});
        if (converted && args) {
            // close() reads this flag to decide whether the plug-in is owed a close message.
            self->published_ = true;
            self->manager_->publishAndRegisterDevice(kMsgPublishDevice, args, self->uid_, self.get());
            return;
        }
        // Reached when there were no properties or they have no message form. The device, if it
        // still exists, is told through reportPluginError; published_ is not set by this attempt.
        kAudioLog.error("Failed to create an hopwire msg to send publish msg with following parameters %@", snapshot);
        if (self->owner_) self->owner_->reportPluginError();
        if (!converted) kAudioLog.error("Hopwire publish msg create for deviceType %d failed", int(typeCode));
    });
}

void HopwireAudioPluginDevice::republish() {
    if (owner_ && !closed_) owner_->republish();
}

// Turns one plug-in message into a call on the device. close() clears owner_ and sets closed_, so
// messages that come later are dropped here.
void HopwireAudioPluginDevice::handleMessage(const hw::Ref<hw::Dictionary>& message) {
    AudioDevice* device = owner_;
    if (!device || closed_ || !message) return;
    const int64_t id = message->getInt64(kMsgId);
    const hw::Ref<hw::Object> args = message->get(kMsgArgs);
    switch (id) {
    case kMsgPropertyChanged: {
        auto pairs = prim::cast<hw::Dictionary>(args);
        if (!pairs) {
            kAudioLog.error("Property change for %s without a property dictionary", uid_.c_str());
            return;
        }
        // Each pair stands alone: a value that cannot be converted is logged and skipped, and the
        // remaining ones are still applied.
        for (const auto& [key, value] : *pairs) {
            prim::Ref<prim::Value> converted = hw::toPrim(value);
            if (!converted) {
                kAudioLog.error("Property %{public}s of %s has no property-list form", key.c_str(), uid_.c_str());
                continue;
            }
            device->applyPluginProperty(key, converted);
        }
        return;
    }
    case kMsgIgnored:
        return;
    case kMsgStartIO: {
        auto regions = prim::cast<hw::Dictionary>(args);
        // Slot 0 is output and slot 1 input. Either may stay null, and the device is started even
        // when both are, since its audio can then come through the pipe.
        std::unique_ptr<hw::SharedMapping> mapped[2];
        const char* keys[2] = {kArgSharedMemoryOutput, kArgSharedMemoryInput};
        for (int i = 0; i < 2; ++i) {
            hw::Ref<hw::Object> region = regions ? regions->get(keys[i]) : nullptr;
            if (!region) continue;
            std::string why;
            mapped[i] = hw::mapSharedMemory(region, &why);
            // A region that cannot be mapped counts as absent.
            if (!mapped[i]) kAudioLog.error("Unable to map %{public}s of %s: %{public}s", keys[i], uid_.c_str(), why.c_str());
        }
        device->attachSharedMemory(std::move(mapped[0]), std::move(mapped[1]));
        return;
    }
    case kMsgOutputDataAvailable:
        device->outputDataAvailable();
        return;
    case kMsgStopIO:
        device->detachSharedMemory();
        return;
    case kMsgSelectCodec:
    case kMsgSetContentType:
    case kMsgScoRouteRequest:
        // These ids need no decoding here: the id and the converted arguments go on as they are to
        // the device's command dispatch.
        device->dispatchCommand(uint32_t(id), hw::toPrim(args));
        return;
    case kMsgSpeedChangeComplete: {
        bool status = false;
        if (!AudioValueAsBool(hw::toPrim(args), &status)) {
            kAudioLog.error("Speed change completion for %s without a Boolean status", uid_.c_str());
            return;
        }
        device->speedChangeComplete(status);
        return;
    }
    default:
        kAudioLog.error("Unhandled Hopwire message: %u", uint32_t(id));
        return;
    }
}

// ---- The device --------------------------------------------------------------

AudioDevice::AudioDevice(uint32_t typeCode, AudioDeviceManager* manager)
    : typeCode_(typeCode),
      manager_(manager ? manager : AudioDeviceManager::sharedManager()),
      properties_(prim::Dictionary::make()) {
    // The proxy gets a plain pointer back to the device and is itself shared with the queued
    // blocks. It may outlive the device, which is why close() clears that pointer.
    proxy_ = std::make_shared<HopwireAudioPluginDevice>(this, manager_);
}

AudioDevice::~AudioDevice() = default;

// Queues one message for the plug-in. A non-null `what` names a property and says that args are
// required, so null args then mean a failed conversion, which is logged and not sent. With a null
// `what`, a message without arguments goes out, as sendStreamReady does.
void AudioDevice::queueToPlugin(int64_t id, hw::Ref<hw::Object> args, const char* what) {
    // The block captures copies of the proxy and the name, not the device, which may be deleted
    // before the block runs.
    std::shared_ptr<HopwireAudioPluginDevice> proxy = proxy_;
    std::string key = what ? what : "";
    manager_->queue()->async([proxy, id, args, key] {
        if (proxy->closed_) return;
        if (!key.empty() && !args) {
            kAudioLog.error("Hopwire msg create for %s failed", key.c_str());
            return;
        }
        proxy->manager_->sendMsg(id, args, proxy->uid_);
    });
}

void AudioDevice::setProperty(const std::string& key, const prim::Ref<prim::Value>& value) {
    if (!value) return;
    MutexGuard guard(lock_);
    prim::Ref<prim::Value> current = properties_->get(key);
    // Setting an equal value again costs nothing: it is neither stored nor sent, so setters can be
    // called freely with unchanged figures.
    if (current && current->isEqual(*value)) return;
    properties_->set(key, value);
    // A check for internal builds: it converts the whole dictionary to find the key that spoils
    // it. The value stays stored whatever the result.
    if (DebugSettings::instance()->isInternalBuild() && !hw::fromPrim(properties_))
        kAudioLog.error("Unable to create a hopwire object from fProperties after adding %s", key.c_str());
    // Before the publish the plug-in knows no such device: the publish
    // message carries the whole dictionary.
    if (!published_) return;
    // lock_ is still held while the change is queued, so changes reach the queue in the order they
    // were stored, and behind the publish message that publish() queues under the same lock.
    hw::Ref<hw::Object> converted = hw::fromPrim(value);
    queueToPlugin(kMsgPropertyChanged, converted ? hw::Ref<hw::Object>(hw::dict({{key, converted}})) : nullptr,
                  key.c_str());
}

void AudioDevice::setBool(const char* key, bool value) { setProperty(key, prim::Boolean::get(value)); }
void AudioDevice::setInt32(const char* key, int32_t value) { setProperty(key, prim::Number::fromInt(value)); }

void AudioDevice::setDeviceAddress(const std::string& address) {
    {
        // The guard ends with this block because setProperty takes lock_ itself.
        MutexGuard guard(lock_);
        address_ = address;
    }
    setProperty(kPropDeviceAddress, prim::String::make(address));
}

// The UID is the address, a dash and the four type letters, so two devices of different types at
// one address stay apart.
void AudioDevice::setDeviceUID(const std::string& address) {
    std::string uid = address + "-" + typeLetters(typeCode_);
    {
        MutexGuard guard(lock_);
        uid_ = uid;
        // Read on the queue by the proxy; set before the device publishes.
        proxy_->uid_ = uid;
    }
    setProperty(kPropDeviceUID, prim::String::make(uid));
}

void AudioDevice::setName(const std::string& name) { setProperty(kPropName, prim::String::make(name)); }
void AudioDevice::setVolumeIsAbsolute(bool value) { setBool(kPropVolumeIsAbsolute, value); }
void AudioDevice::setVolumeScalar(float value) { setProperty(kPropVolumeScalar, prim::Number::fromDouble(value)); }
void AudioDevice::setLatency(int32_t value) { setInt32(kPropLatency, value); }
void AudioDevice::setIsCorvexAudioDevice(bool value) { setBool(kPropIsCorvexAudioDevice, value); }
void AudioDevice::setInEarDetection(bool value) { setBool(kPropInEarDetection, value); }
void AudioDevice::setInEarEnabled(bool value) { setBool(kPropInEarEnabled, value); }
void AudioDevice::setInEarStatusPrimary(int32_t value) { setInt32(kPropInEarStatusPrimary, value); }
void AudioDevice::setInEarStatusSecondary(int32_t value) { setInt32(kPropInEarStatusSecondary, value); }
void AudioDevice::setPrimaryBudSide(int32_t value) { setInt32(kPropPrimaryBudSide, value); }
void AudioDevice::setFixedMicRole(int32_t value) { setInt32(kPropFixedMicRole, value); }
void AudioDevice::setRemoteStreamState(int32_t value) { setInt32(kPropRemoteStreamState, value); }

void AudioDevice::setListenMode(int32_t mode) {
    {
        MutexGuard guard(lock_);
        // The cached mode decides what is new, not the stored property: the plug-in sends its own
        // changes under the same key as a dictionary, which would not compare equal to a number.
        // Repeating the last mode set here sends nothing.
        if (mode == cachedListenMode_) return;
        cachedListenMode_ = mode;
    }
    setInt32(kPropListenMode, mode);
}

void AudioDevice::setListenModeSupported(int32_t value) { setInt32(kPropListenModeSupported, value); }
void AudioDevice::setDOAPSupported(bool value) { setBool(kPropDOAPSupported, value); }

// The array reference makes the length part of the type, so passing anything but 16 bytes does not
// compile.
void AudioDevice::setDOAPUuid(const uint8_t (&uuid)[16]) {
    prim::UUID::Bytes bytes{};
    std::copy(std::begin(uuid), std::end(uuid), bytes.begin());
    setProperty(kPropDOAPUuid, prim::UUID::make(bytes));
}

void AudioDevice::setFarhearSupported(bool value) { setBool(kPropFarhearSupported, value); }

void AudioDevice::setSupportedCodecs(const std::vector<int32_t>& codecs) {
    auto list = prim::Array::make(codecs.size());
    for (int32_t codec : codecs) list->append(prim::Number::fromInt(codec));
    setProperty(kPropSupportedCodecs, list);
}

void AudioDevice::setMaxPacketSize(int64_t value) { setProperty(kPropMaxPacketSize, prim::Number::fromInt(value)); }
void AudioDevice::setIsStereo(bool value) { setBool(kPropIsStereo, value); }
void AudioDevice::setDirection(int32_t value) { setInt32(kPropDirection, value); }
void AudioDevice::setSupportsAudioMixing(bool value) { setBool(kPropSupportsAudioMixing, value); }

// Returns a deep copy, so the caller can read it without lock_ while setters go on; null when the
// key is not set. The typed getters below build on it and return false without touching *out when
// the type does not fit.
prim::Ref<prim::Value> AudioDevice::copyProperty(const std::string& key) {
    MutexGuard guard(lock_);
    prim::Ref<prim::Value> value = properties_->get(key);
    return value ? value->deepCopy() : nullptr;
}

bool AudioDevice::getVolumeScalar(float* out) {
    auto n = prim::cast<prim::Number>(copyProperty(kPropVolumeScalar));
    if (!n) return false;
    *out = float(n->doubleValue());
    return true;
}

bool AudioDevice::getIsStereo(bool* out) {
    auto b = prim::cast<prim::Boolean>(copyProperty(kPropIsStereo));
    if (!b) return false;
    *out = b->value();
    return true;
}

bool AudioDevice::getDirection(int32_t* out) { return AudioValueAsInt32(copyProperty(kPropDirection), out); }

// Prepares everything the first message has to carry, then sends it: debug switches on internal
// builds, then the pipe and its identifiers, then the dictionary as a whole.
void AudioDevice::publish() {
    auto* settings = DebugSettings::instance();
    if (settings->isInternalBuild()) {
        bool captures = false;
        if (settings->getBool("KelpSoundHost", "EnableAudioCaptures", &captures) && captures) {
            MutexGuard guard(lock_);
            // Written straight into the dictionary, not through setProperty: the publish at the
            // end carries it. Captures are entered just when enabled, while the logging switch
            // below is entered either way.
            properties_->set(kDebugEnableAudioCaptures, prim::Boolean::get(true));
        }
        bool logging = false;
        settings->getBool("KelpSoundHost", "KelpSoundHostEnableAudioLogging", &logging);
        MutexGuard guard(lock_);
        audioLogging_ = logging;
        properties_->set(kDebugEnableAudioLogging, prim::Boolean::get(logging));
    }
    // The pipe is made once; publishing again keeps the existing one with its identifiers.
    if (usesKernelChannel() && !pipe_) {
        bool logging = false;
        {
            MutexGuard guard(lock_);
            logging = audioLogging_;
        }
        pipe_ = std::make_unique<AudioDuctwayPipe>(manager_->getAudioDuctwayProvider(), pipeIntervalMicros(), logging);
        // Both callbacks hold a plain pointer to the device, which is why close() ends the pipe
        // before the delete.
        pipe_->start([this](const uint8_t* data, size_t size) { readHandler(data, size); },
                     [this](uint32_t milliseconds) { onPipeLate(milliseconds); });
        // A pipe without a channel has nothing the plug-in could open: the
        // device goes out without one and the plug-in uses the rings.
        if (pipe_->hasChannel()) {
            setProperty(kPropNexusUuid, prim::UUID::make(pipe_->instanceIdentifier()));
            setProperty(kPropDuctwayKey, prim::UUID::make(pipe_->key()));
        } else {
            kAudioLog.error("No audio pipe for %s: published without one", uid_.c_str());
        }
    }
    // Snapshot and flag change under one lock: a setter comes either before, and is part of the
    // snapshot, or after, and sees published_ set and queues its own change.
    MutexGuard guard(lock_);
    publishLocked();
    published_ = true;
}

// Call with lock_ held: the proxy copies properties_ without taking it.
void AudioDevice::publishLocked() { proxy_->publish(typeCode_, properties_, proxy_); }

void AudioDevice::republish() {
    // Old regions go first, so the subclass hears of the stop before the reset. Both steps come
    // ahead of the guard, as detaching takes lock_ itself.
    if (isIORunning()) detachSharedMemory();
    onStreamReset();
    MutexGuard guard(lock_);
    publishLocked();
}

void AudioDevice::sendStreamReady() { queueToPlugin(kMsgStreamReady, nullptr, nullptr); }

// Ends the device and deletes it, so the device must come from new and the caller's pointer is
// dead on return. The call blocks until the queue has run the closing block.
void AudioDevice::close() {
    // A local reference keeps the proxy alive beyond the delete and lets the block work without
    // the device.
    std::shared_ptr<HopwireAudioPluginDevice> proxy = proxy_;
    proxy->closing_ = true;
    // On the queue, behind everything the device queued before: a publish
    // still waiting there goes first, and nothing queued later follows the
    // close message.
    manager_->runOnQueueAndWait([proxy] {
        if (proxy->published_) {
            proxy->manager_->sendMsg(kMsgCloseDevice, nullptr, proxy->uid_);
        } else {
            kAudioLog.error("Plugin device is no longer published, cannot send close msg");
        }
        // Set on the queue, so blocks that follow see closed_ and send nothing, and handleMessage
        // finds no owner.
        proxy->closed_ = true;
        proxy->owner_ = nullptr;
    });
    // The read loop calls into the subclass: it ends before the device goes.
    pipe_.reset();
    delete this;
}

// Looks at the mapped regions alone: a stream started without any, fed by the pipe, does not count
// as running here.
bool AudioDevice::isIORunning() {
    MutexGuard guard(lock_);
    return output_ || input_;
}

bool AudioDevice::hasOutputMemory() {
    MutexGuard guard(lock_);
    return output_ != nullptr;
}

bool AudioDevice::hasInputMemory() {
    MutexGuard guard(lock_);
    return input_ != nullptr;
}

// The pointer is used after lock_ is released, so it holds just until the regions are next
// attached or detached. Without a region the result is null and the length 0; `length` itself may
// be null.
uint8_t* AudioDevice::outputRegion(size_t* length) {
    MutexGuard guard(lock_);
    if (length) *length = output_ ? output_->size() : 0;
    return output_ ? output_->data() : nullptr;
}

size_t AudioDevice::outputBytesAvailable() {
    MutexGuard guard(lock_);
    return outputRing_.available();
}

// lock_ is held through the whole copy, so the regions cannot be replaced or released in the
// middle of it. The other ring calls work the same way.
size_t AudioDevice::readOutput(uint8_t* buffer, size_t n) {
    MutexGuard guard(lock_);
    return outputRing_.read(buffer, n);
}

size_t AudioDevice::readOutputPacket(uint8_t* buffer, size_t bufferSize) {
    MutexGuard guard(lock_);
    return outputRing_.readRecord(buffer, bufferSize);
}

int AudioDevice::readOutputPacketPair(uint8_t* first, size_t firstSize, size_t* firstLength, uint8_t* second,
                                      size_t secondSize, size_t* secondLength) {
    MutexGuard guard(lock_);
    return outputRing_.readRecordPair(first, firstSize, firstLength, second, secondSize, secondLength);
}

size_t AudioDevice::writeInput(const uint8_t* bytes, size_t n) {
    MutexGuard guard(lock_);
    return inputRing_.write(bytes, n);
}

size_t AudioDevice::writeInputPacket(const uint8_t* bytes, size_t n) {
    MutexGuard guard(lock_);
    return inputRing_.writeRecord(bytes, n);
}

void AudioDevice::applyPluginProperty(const std::string& key, const prim::Ref<prim::Value>& value) {
    if (!value) return;
    {
        MutexGuard guard(lock_);
        prim::Ref<prim::Value> current = properties_->get(key);
        // An equal value also skips the hook: the same volume sent twice reaches the subclass
        // once.
        if (current && current->isEqual(*value)) return;
        // Stored, never echoed back.
        properties_->set(key, value);
    }
    // Called after lock_ is released, because the handlers may use setters and getters that take
    // it.
    handlePropertyUpdate(key, value);
}

void AudioDevice::attachSharedMemory(std::unique_ptr<hw::SharedMapping> output,
                                     std::unique_ptr<hw::SharedMapping> input) {
    // Worked out now, since the pointers are moved from below and would both be null by the time
    // it is needed.
    const bool neither = !output && !input;
    {
        MutexGuard guard(lock_);
        // A second StartIO replaces the regions of the first.
        outputRing_.detach();
        // The rings point into the old mappings, so they let go before the assignments below free
        // those.
        inputRing_.detach();
        output_ = std::move(output);
        input_ = std::move(input);
        // A region that cannot hold a ring stays mapped: hasOutputMemory() still reports it,
        // though its ring was not attached.
        if (output_ && !outputRing_.attach(output_->data(), output_->size()))
            kAudioLog.error("Output region of %s (%zu bytes) cannot hold a ring", uid_.c_str(), output_->size());
        if (input_ && !inputRing_.attach(input_->data(), input_->size()))
            kAudioLog.error("Input region of %s (%zu bytes) cannot hold a ring", uid_.c_str(), input_->size());
    }
    // Audio comes through the pipe: its next slot is not late.
    if (neither && pipe_) pipe_->resetTiming();
    // Comes last and without lock_, so the subclass can use the rings from inside the hook.
    onStreamWillStart();
}

void AudioDevice::detachSharedMemory() {
    // The subclass is told while the rings are still attached and lock_ is free, so it can still
    // read what is left. After that the rings let go before their memory does.
    onStreamDidStop();
    MutexGuard guard(lock_);
    outputRing_.detach();
    inputRing_.detach();
    output_.reset();
    input_.reset();
}

void AudioDevice::speedChangeComplete(bool status) {
    onSpeedChangeComplete(status);
    kAudioLog.notice("Timed audio delivery speed modification completed");
}

// The end of the line for plug-in properties: subclasses take the keys they know and pass on the
// others. Volume goes to a hook, ownership and listening mode to the accessory control, and an
// unknown key is logged.
void AudioDevice::handlePropertyUpdate(const std::string& key, const prim::Ref<prim::Value>& value) {
    if (key == kPropVolumeScalar) {
        auto n = prim::cast<prim::Number>(value);
        if (!n) {
            kAudioLog.error("Volume of %s is not a number", uid_.c_str());
            return;
        }
        onVolumeChanged(float(n->doubleValue()));
        return;
    }
    if (key == kPropOwnershipStateChanged) {
        auto change = prim::cast<prim::Dictionary>(value);
        // Missing fields do not stop the change: without an address it goes on with an empty one,
        // and without a state it counts as not owned.
        std::string address = change ? change->getString(kPropOwnershipStateAddr).value_or("") : "";
        bool owns = change ? change->getBool(kPropOwnershipState).value_or(false) : false;
        kAudioLog.notice("Got ownership state change of %{public}s for device %{private}s", owns ? "true" : "false",
                    address.c_str());
        if (auto* control = gAccessoryControl.load()) {
            control->setConnectionOwnership(address, owns);
        } else {
            kAudioLog.error("No accessory control client for the ownership change");
        }
        return;
    }
    if (key == kPropListenMode) {
        // The mode is nested: the value under kPropListenMode is a dictionary holding the number
        // under that same key. Any other shape, or a number outside int32, is dropped without a
        // log line.
        auto inner = prim::cast<prim::Dictionary>(value);
        int32_t mode = 0;
        if (!inner || !AudioValueAsInt32(inner->get(kPropListenMode), &mode)) return;
        if (auto* control = gAccessoryControl.load()) {
            control->setListeningMode(deviceAddress(), mode);
        } else {
            kAudioLog.error("No accessory control client for the listening mode");
        }
        return;
    }
    kAudioLog.error("Unhandled property update: %{public}s", key.c_str());
}

void AudioDevice::handleCommand(uint32_t id, const prim::Ref<prim::Value>&) {
    kAudioLog.error("Unhandled command: %u", id);
}

} // namespace kelp
