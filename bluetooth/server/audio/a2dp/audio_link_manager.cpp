#include "bluetooth/server/audio/a2dp/audio_link_manager.h"

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/host_time.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
} // namespace

AudioLinkManager* AudioLinkManager::instance() {
    static AudioLinkManager* manager = new AudioLinkManager();
    return manager;
}

void AudioLinkManager::start() { A2DPClient::instance()->addListener(this); }

void AudioLinkManager::stop() {
    A2DPClient::instance()->removeListener(this);
    MutexGuard guard(mutex_);
    clockAlign_.reset();
}

bool AudioLinkManager::clockAlignWanted(bool disabledByDebugKey, uint32_t chipsetId) {
    return !disabledByDebugKey && chipsetId >= 13 && chipsetId <= 1999;
}

void AudioLinkManager::a2dpStreamingChanged(Device*, uint16_t a2dpHandle, bool streaming, bool, uint16_t) {
    MutexGuard guard(mutex_);
    if (!streaming) {
        clockAlign_.reset();
        return;
    }
    bool disabled = false;
    DebugSettings::instance()->getBool("A2DP", "DisableAudioClockAlign", &disabled);
    if (!clockAlignWanted(disabled, A2DPPlatformFacts::current().chipsetId)) return;
    clockAlign_ = std::make_unique<AudioClockAlignManager>();
    clockAlign_->a2dpHandle = a2dpHandle;
    clockAlign_->contextId = nextContext_++;
    kLog.notice("Audio Clockalign Manager Context ID: %llu", static_cast<unsigned long long>(clockAlign_->contextId));
}

bool AudioLinkManager::isCurrentClockAlignContext(uint64_t contextId) {
    MutexGuard guard(mutex_);
    return clockAlign_ && clockAlign_->contextId == contextId;
}

uint16_t AudioLinkManager::clockAlignHandle() {
    MutexGuard guard(mutex_);
    return clockAlign_ ? clockAlign_->a2dpHandle : 0;
}

void AudioLinkManager::reportPacketPurged(uint16_t, uint64_t) { purged_.fetch_add(1); }
void AudioLinkManager::reportPacketSent() { sent_.fetch_add(1); }

float AudioLinkManager::ticksToTime(uint64_t ticks, uint32_t unit) {
    const uint64_t micros = NanosFromHostTicks(ticks, HostTimeBase()) / 1000;
    switch (unit) {
        case 0: return float(micros) / 1000000.0f;
        case 1: return float(micros) / 1000.0f;
        case 2: return float(micros);
        default: return 0;
    }
}

} // namespace kelp
