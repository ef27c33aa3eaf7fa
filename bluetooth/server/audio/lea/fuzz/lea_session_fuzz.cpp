// The LE audio profile against what earpieces send: control PDUs from up to
// three links in any order and state (parsed the way the stack hands them
// over), mixed with the events of the links, the security manager and the
// media server, timers firing, and audio packets while streaming.
//
// Input: records [link, length, bytes]. Link 1 to 3 carries a control PDU
// (opcode, payload); link 0 carries a host event: its first byte picks it
// (encryption refreshed, connection update, disconnection, start or stop of
// I/O, select codec, volume, content type, a timer length firing), the
// second names the link or value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bluetooth/server/audio/lea/tests/lea_test_support.h"

namespace {

using namespace kelp;
using namespace kelp::lea_testing;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void control(LEAProfile& profile, ZB_HCI_CONNECTION* l, const uint8_t* pdu, size_t n) {
    if (n == 0) return;
    const uint8_t opcode = pdu[0];
    const uint8_t* p = pdu + 1;
    const size_t left = n - 1;
    switch (opcode) {
    case 1:
        if (left >= 12 && std::memcmp(p, "LEAP", 4) == 0 && le16(p + 4) == 1)
            profile.handleVersion(l, 1, le16(p + 6), le16(p + 8), le16(p + 10));
        return;
    case 2:
        if (left > 0) profile.handleSupportedCodecList(l, p, left);
        return;
    case 4:
        if (left >= 2) profile.handleCodecReady(l, le16(p));
        return;
    case 7:
        profile.handlePassthrough(l, p, left);
        return;
    case 8:
        if (left >= 3) profile.handleError(l, p[0], le16(p + 1));
        return;
    case 9:
        profile.handleRestart(l);
        return;
    case 10:
        if (left >= 1) profile.handleSetVolume(l, p[0]);
        return;
    case 12:
        if (left >= 2) profile.handleCapabilities(l, p[0], p[1]);
        return;
    case 13:
        profile.handleStreamReady(l);
        return;
    case 14:
        if (left > 0) profile.handleAudio(l, p, left);
        return;
    default:
        return;
    }
}

struct World {
    std::unique_ptr<AudioDeviceManager> manager;
    World() {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        manager = std::make_unique<AudioDeviceManager>(AudioDeviceManager::Options{"", self});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    FakeEnvironment env(world.manager.get());
    PluginMemory memory(2048);
    for (uintptr_t i = 1; i <= 3; ++i) {
        env.devices[link(i)] = uuidOf(uint8_t(i));
        env.intervals[link(i)] = 3;
    }
    env.ignoreCertaccSetting = size % 2 == 0;
    {
        LEAProfile profile(&env);
        size_t at = 0;
        while (at + 2 <= size) {
            const uint8_t which = data[at] & 3;
            const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
            const uint8_t* bytes = data + at + 2;
            at += 2 + n;
            if (which != 0) {
                control(profile, link(which), bytes, n);
                continue;
            }
            if (n < 2) continue;
            ZB_HCI_CONNECTION* l = link(1 + bytes[1] % 3);
            LEAAudioDevice* device = profile.audioContext() ? profile.audioContext()->device : nullptr;
            switch (bytes[0] % 10) {
            case 0:
                profile.handleEncryptionRefreshed(l);
                break;
            case 1:
                profile.handleConnectionUpdated(l, bytes[1]);
                break;
            case 2:
                profile.handleDisconnected(l);
                break;
            case 3:
                if (device) memory.startIO(device);
                break;
            case 4:
                if (device) device->detachSharedMemory();
                break;
            case 5:
                profile.selectCodec(device, bytes[1]);
                break;
            case 6:
                if (device) device->setDirection(bytes[1] & 3);
                profile.volumeUpdate(device, float(bytes[1]) / 255.0f);
                break;
            case 7:
                profile.changeAudioContentType(device, bytes[1]);
                break;
            case 8: {
                static const uint64_t kLengths[] = {100, 3000, 5000, 6000, 90000};
                env.fire(kLengths[bytes[1] % 5]);
                break;
            }
            case 9:
                // A period of every send thread made so far.
                for (auto& thread : env.threads) (void)thread->cycle();
                break;
            }
        }
        for (auto& thread : env.threads) (void)thread->cycle();
        env.threads.clear();
    }
    env.timers.clear();
    return 0;
}
