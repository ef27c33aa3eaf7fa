#include "bluetooth/server/audio/clockalign/audio_clock_align_manager.h"

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
const char* yesNo(bool b) { return b ? "Yes" : "No"; }
} // namespace

bool AudioTxCompleteEntry::parse(const uint8_t* bytes, size_t length, size_t count,
                                 std::vector<AudioTxCompleteEntry>* out) {
    if (bytes == nullptr || count > length / kWireSize) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* b = bytes + i * kWireSize;
        AudioTxCompleteEntry e;
        for (int k = 7; k >= 0; --k) e.domainTime = e.domainTime << 8 | b[k];
        e.linkId = uint16_t(b[8] | b[9] << 8);
        e.status = b[10];
        out->push_back(e);
    }
    return true;
}

AudioClockAlignManager::AudioClockAlignManager(AudioClockAlignHost& host, uint16_t a2dpHandle, uint64_t contextId,
                                               tessel::clockalign::ClockManager* clocks)
    : host_(host), a2dpHandle_(a2dpHandle), contextId_(contextId), engine_(host, clocks) {
    if (clocks == nullptr) kLog.error("Audio Time Synchronization Shared Clock manager initialization failed");
    host_.configureAudioSyncReport(1, 2, host_.linkHandle(), 2, 2);
}

AudioClockAlignManager::~AudioClockAlignManager() {
    averageSum_ = 0;
    previousAverage_ = 0;
    previousTranslated_ = 0;
    host_.configureAudioSyncReport(0, 2, host_.linkHandle(), 0, 0);
    a2dpHandle_ = 0;
    kept_.clear();
}

void AudioClockAlignManager::gpioToggle(uint64_t hostTime, uint64_t domainTime, uint32_t) {
    engine_.gpioToggle(hostTime, domainTime);
}

void AudioClockAlignManager::packetEnqueued() {
    // The count falls back to 0 rather than passing the limit: reports
    // that never come must not hold it high.
    pending_ = pending_ + 1 > kPendingLimit ? 0 : uint16_t(pending_ + 1);
}

void AudioClockAlignManager::takePending(uint16_t count) {
    if (pending_ >= count) pending_ = uint16_t(pending_ - count);
}

void AudioClockAlignManager::transmitComplete(uint8_t, uint8_t flags, const std::vector<AudioTxCompleteEntry>& entries) {
    if (pending_ == 0) return;
    const uint16_t pending = pending_;
    const bool overflow = (flags & 0x80) != 0;
    const bool engineReady = engine_.readiness();
    const bool ready = !overflow && engineReady;
    if (!ready) {
        if (previousAverage_ != 0) {
            requestModifier(1.0f);
            previousTranslated_ = 0;
            previousAverage_ = 0;
        }
        kLog.notice("Audio Clockalign: Audio Tx not processed, Clockalign Engine Ready=%{public}s number of enqueued "
                    "pacekts=%u, overflow: %{public}s",
                    yesNo(engineReady), unsigned(pending), yesNo(overflow));
        takePending(pending);
        return;
    }
    const uint16_t link = host_.linkHandle();
    kept_.clear();
    for (const AudioTxCompleteEntry& e : entries) {
        if (e.linkId == link) {
            kept_.push_back(e);
        } else {
            kLog.notice("Audio Clockalign: Invalid LinkID received ID=%x TS=%llu", unsigned(e.linkId),
                        static_cast<unsigned long long>(e.domainTime));
        }
    }
    float average = 0;
    if (computeAverage(pending, &average)) {
        updateAverage(average);
    } else {
        requestModifier(1.0f);
        kLog.notice("Audio Clockalign: update average audio transmit time not ready, reset the modifier");
    }
}

bool AudioClockAlignManager::computeAverage(uint16_t pending, float* average) {
    const size_t n = kept_.size();
    const size_t m = n < pending ? n : pending;
    if (m == 0 || !inSync_) {
        kLog.notice("Audio Clockalign: Number of packets in queue not yet in sync with Tx complete Tx completed=%lu "
                    "Enqueued Packets=%d Sync =%s",
                    static_cast<unsigned long>(n), int(pending), yesNo(inSync_));
        kept_.clear();
        takePending(pending);
        inSync_ = true;
        return false;
    }
    uint64_t first = kept_.front().domainTime + txWrapOffset_;
    uint64_t last = kept_.back().domainTime + txWrapOffset_;
    if (first < previousLastDomain_ || last < previousLastDomain_) {
        kLog.notice("Audio Clockalign: Audio Tx complete Timestamp wrapped Previous TS=%llu First in the queue TS=%llu "
                    "Last in the Queue TS=%llu",
                    static_cast<unsigned long long>(previousLastDomain_), static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(last));
        txWrapOffset_ += AudioClockAlignEngine::kWrapPeriod;
        if (first < previousLastDomain_) first = kept_.front().domainTime + txWrapOffset_;
        if (last < previousLastDomain_) last = kept_.back().domainTime + txWrapOffset_;
    }
    uint64_t translated = 0;
    bool ok = false;
    if (engine_.readiness()) {
        translated = engine_.translate(last);
        if (previousTranslated_ == 0 && engine_.readiness()) previousTranslated_ = engine_.translate(first);
        const uint64_t span = translated > previousTranslated_ ? translated - previousTranslated_ : 0;
        *average = host_.ticksToTime(span, 2) / float(m);
        if (*average > kDetailedAverageMicros) {
            kLog.notice("Audio Clockalign: Handle=%d, Enqueued Packets=%d Previous Average=%f Current Total Tx time=%f "
                        "updated count=%d Previous TS=%llu",
                        int(a2dpHandle_), int(pending), double(previousAverage_), double(host_.ticksToTime(span, 2)),
                        int(m), static_cast<unsigned long long>(previousTranslated_));
            uint64_t before = previousTranslated_;
            for (const AudioTxCompleteEntry& e : kept_) {
                const uint64_t t = engine_.translate(e.domainTime + txWrapOffset_);
                kLog.notice("Audio Clockalign: Link=%d Status=%d Time=%llu Translated Time=%llu delta=%f",
                            int(e.linkId), int(e.status), static_cast<unsigned long long>(e.domainTime),
                            static_cast<unsigned long long>(t), double(t > before ? host_.ticksToTime(t - before, 2) : 0));
                before = t;
            }
        }
        ok = true;
    }
    takePending(uint16_t(m));
    if (speedState_ != 0)
        kLog.notice("Audio Clockalign: Audio Delivery  Average Time=%f, Pending Packets=%d, Tx Completed Tx=%lu, Queue "
                    "depth=%d",
                    double(*average), int(pending), static_cast<unsigned long>(n), int(pending_));
    kept_.clear();
    previousTranslated_ = translated;
    previousLastDomain_ = last;
    return ok;
}

void AudioClockAlignManager::updateAverage(float average) {
    ++averageCount_;
    averageSum_ += average;
    checkSlowDown(average);
    if (averageCount_ >= 2) {
        previousAverage_ = averageSum_ / 2;
        averageSum_ = 0;
        averageCount_ = 0;
    }
    host_.addDeliveryStats(average, modifier_);
}

void AudioClockAlignManager::checkSlowDown(float average) {
    if (speedState_ != 0 || previousAverage_ == 0) return;
    if (pending_ <= kSlowDownPending || average <= previousAverage_) return;
    if (host_.lowLatencyMode()) {
        kLog.notice("Audio Clockalign: Low Latency Mode enabled Clockalign paused");
        return;
    }
    kLog.notice("Audio Clockalign: Slowing Down Audio delivery speed, Current enqueue count=%d Average time for "
                "audio=%f Previous average=%f",
                int(pending_), double(average), double(previousAverage_));
    const float ratio = average / previousAverage_;
    speedChange(1, ratio);
    kLog.notice("Audio Clockalign: Audio Delivery Slowdown Requested modifier=%f ", double(ratio));
}

void AudioClockAlignManager::speedChange(uint8_t direction, float value) {
    modifier_ = requestModifier(value);
    speedState_ = direction;
    const uint64_t context = contextId_;
    if (direction == 1 || direction == 2) {
        const uint8_t next = direction == 1 ? 2 : 0;
        const float nextValue = direction == 1 ? 2.0f - modifier_ : 1.0f;
        AudioClockAlignHost* host = &host_;
        host_.runAfter(kSpeedStepMs, [this, host, context, next, nextValue] {
            // The manager is gone when its context is no longer current.
            if (!host->isCurrentClockAlignContext(context)) return;
            speedChange(next, nextValue);
        });
    }
    kLog.notice("Audio Clockalign: Context %llu, Audio Delivery Speed Direction=%d, Requested modifier=%f Pending "
                "packets=%d",
                static_cast<unsigned long long>(contextId_), int(direction), double(modifier_), int(pending_));
}

float AudioClockAlignManager::requestModifier(float value) {
    const float clamped = value < 0.9f ? 0.9f : value > 1.1f ? 1.1f : value;
    kLog.notice("Audio Clockalign: requested audio delivery change Requested modifier=%f", double(clamped));
    host_.setDeliverySpeed(a2dpHandle_, clamped);
    return clamped;
}

} // namespace kelp
