// The plug-in's messages against published devices of every kind. The
// first byte says which descriptors (0 to 3) arrive with the frame: each
// two bits pick a sealed region, an unsealed one or /dev/null. The rest is
// a Hopwire frame, as the plug-in's connection would read it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bluetooth/server/audio/devices/a2dp_audio_device.h"
#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/audio/devices/hfp_audio_device.h"
#include "bluetooth/server/audio/devices/lea_audio_device.h"
#include "platform/hopwire/shared_memory.h"
#include "platform/hopwire/wire.h"

using namespace kelp;
namespace hw = tessel::hopwire;

namespace {

// One listener serves all three kinds of device and ignores every callback. Where two interfaces
// share a method name, such as streamReset, the device pointer type keeps the overrides apart.
struct Quiet final : HFPAudioDeviceListener, LEAAudioDeviceListener, A2DPAudioDeviceListener {
    void onStreamWillStart(HFPAudioDevice*) override {}
    void onOutputDataAvailable(HFPAudioDevice*) override {}
    void onStreamDidStop(HFPAudioDevice*) override {}
    void onVolumeChanged(HFPAudioDevice*, float) override {}
    void onStreamReset(HFPAudioDevice*) override {}
    void onPluginError(HFPAudioDevice*) override {}
    void requestScoRoute(HFPAudioDevice*, int32_t, int32_t, int32_t) override {}
    void setAllowScoForTBT(HFPAudioDevice*, bool) override {}
    void streamWillStart(LEAAudioDevice*) override {}
    void outputDataAvailable(LEAAudioDevice*) override {}
    void streamDidStop(LEAAudioDevice*) override {}
    void volumeUpdate(LEAAudioDevice*, float) override {}
    void streamReset(LEAAudioDevice*) override {}
    void pluginError(LEAAudioDevice*) override {}
    void selectCodec(LEAAudioDevice*, int32_t) override {}
    void changeAudioContentType(LEAAudioDevice*, int32_t) override {}
    void audioStarted(A2DPAudioDevice*) override {}
    void audioStopped(A2DPAudioDevice*) override {}
    void setVolume(A2DPAudioDevice*, float) override {}
    void streamReset(A2DPAudioDevice*) override {}
    void speedChangeComplete(A2DPAudioDevice*, bool) override {}
    void pipeLate(A2DPAudioDevice*, uint32_t) override {}
    void audioErrorNeedsDisconnect(A2DPAudioDevice*) override {}
    void sendAudio(A2DPAudioDevice*, const uint8_t*, size_t, uint32_t, uint32_t) override {}
    void gameStateChanged(A2DPAudioDevice*, bool) override {}
    void screenspeakChanged(A2DPAudioDevice*, bool) override {}
    void aggregationStateChanged(A2DPAudioDevice*, bool) override {}
};

Quiet gQuiet;
AudioDeviceManager* gManager = nullptr;
std::vector<AudioDevice*> gDevices;

// Makes a fresh descriptor for each request. Kinds 2 and 3 both give /dev/null, and a failure
// gives an empty descriptor, which is still passed along with the frame.
tessel::UniqueFd descriptor(int kind) {
    if (kind == 0) {
        auto region = hw::createSharedMemory(4096, "fuzz");
        return region ? region->dup() : tessel::UniqueFd();
    }
    if (kind == 1) {
        // Without MFD_ALLOW_SEALING no seal can be added to this file later, so it stays different
        // from the region of kind 0 even though both are 4096 bytes.
        tessel::UniqueFd fd(::memfd_create("unsealed", MFD_CLOEXEC));
        if (fd && ::ftruncate(fd.get(), 4096) != 0) fd.reset();
        return fd;
    }
    return tessel::UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
}

} // namespace

// Runs once before the first input. The manager and devices built here are shared by all inputs,
// so device state can carry over from one input to the next.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A root set from outside is kept. Otherwise the directory name includes the process id, so
    // fuzzers running side by side do not share one.
    if (std::getenv("TESSEL_ROOT") == nullptr) {
        const auto root = std::filesystem::temp_directory_path() / ("audio_plugin_fuzz." + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        ::setenv("TESSEL_ROOT", root.c_str(), 1);
    }
    gManager = new AudioDeviceManager(AudioDeviceManager::Options{"", "soundhostd"});
    A2DPAudioStreamInfo config;
    config.bytesPerCodecFrame = 119;
    gDevices = {new HFPAudioDevice(&gQuiet, gManager), new LEAAudioDevice(&gQuiet, gManager),
                new A2DPAudioDevice(&gQuiet, config, gManager)};
    // All three devices get the same address and UID, set before publish.
    for (AudioDevice* device : gDevices) {
        device->setDeviceAddress("00:11:22:33:44:55");
        device->setDeviceUID("00:11:22:33:44:55");
        device->publish();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<tessel::UniqueFd> fds;
    // The low two bits give the count and the next pairs the kinds. For 0x26 the count is 2, the
    // first kind is 1 (unsealed) and the second is 2 (/dev/null). Three descriptors use bits 2 to
    // 7, so the one byte is just enough.
    for (int i = 0; i < (data[0] & 3); ++i) fds.push_back(descriptor((data[0] >> (2 + 2 * i)) & 3));
    // An input of one byte leaves an empty frame to decode. The descriptors are moved in, so fds
    // must not be used afterwards.
    auto frame = hw::wire::decode(std::span(data + 1, size - 1), std::move(fds));
    if (!frame) return 0;
    const hw::Ref<hw::Dictionary> message = frame->message;
    // The lambda captures by reference and touches the devices, so it has to finish on the
    // manager's queue before this function returns.
    gManager->runOnQueueAndWait([&] {
        const char* uid = message->getString(audio::kMsgDeviceUid);
        // A message without a device UID is still forwarded, with an empty one, to exercise that
        // path too.
        gManager->forwardEvent(message, uid ? uid : "");
        // What one message mapped is let go before the next.
        for (AudioDevice* device : gDevices)
            if (device->isIORunning()) device->detachSharedMemory();
    });
    return 0;
}
