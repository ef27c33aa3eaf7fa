/*
 * Stores timed link-quality samples in fixed rings on the device and expands them on request into
 * arrays with one value per second. The sample recorders compare a new sample's time with the
 * newest one in the same ring before they write. The readers go back from the newest slot through
 * walkHistory, which fills gaps in time. Gateway ARP state is kept apart, in a 32-bit shift
 * register whose lowest bit is the latest second. Two readers share record slots 180 to 209, so
 * the transmit/receive reader must run before the per-core one. Nothing here takes a lock.
 */
#include "wifi/daemon/wifi_device_lq.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/log/log.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

using namespace tessel;

namespace {

constexpr int64_t kSlots = kWiFiLQHistorySlots;

// Negative means no time is fixed, so 0 counts as a fixed time.
double gFixedTime = -1;

// Built at the first call instead of at program start.
const log::Logger& systemLog() {
    static const log::Logger logger("com.corvex.wifi", "WiFiDevice");
    return logger;
}

// Index of the newest sample of a ring whose next write goes to `next`.
int64_t previousIndex(int64_t next) { return next == 0 ? kSlots - 1 : next - 1; }

// Seconds since the previous sample when the ring holds one and it is closer
// than `limit`; negative otherwise.
template <class Sample>
bool tooClose(const Sample* slots, int64_t count, int64_t next, double now, double limit, double* delta) {
    // An empty ring has no sample to compare with, and delta stays untouched. A next of exactly
    // kSlots is allowed: the write index rests there after the last slot is filled, and
    // previousIndex then gives slot 29.
    if (count == 0 || next < 0 || next > kSlots) return false;
    *delta = now - slots[previousIndex(next)].time;
    // The absolute value also refuses a sample slightly older than the newest one. A clock that
    // jumped back by the limit or more lets the sample through.
    return std::fabs(*delta) < limit;
}

// Overwrites the oldest sample once the ring is full. After 30 writes count is 30, next is 30 and
// oldest is 0; the next write goes to slot 0 and leaves next at 1 and oldest at 1.
template <class Sample>
void ringWrite(Sample* slots, WiFiLQRingIndex& idx, const Sample& sample) {
    int64_t index = (idx.next >= kSlots || idx.next < 0) ? 0 : idx.next;
    slots[index] = sample;
    if (idx.count <= kSlots - 1) {
        ++idx.count;
    } else if (index == idx.oldest) {
        idx.oldest = idx.next == kSlots - 1 ? 0 : index + 1;
    }
    // May leave next equal to kSlots. The wrap to 0 happens at the following write, so readers
    // must accept that value too.
    idx.next = index + 1;
}

// The walk of the readers: newest first, one output position per second,
// repeating the newer value for each missing second. `read(index, &t)`
// returns the slot's value and its time; `write(i, value)` stores it.
template <class Value, class Read, class Write>
void walkHistory(int64_t count, int64_t next, Read read, Write write) {
    // An empty ring writes nothing, and a ring that runs out early leaves the later output
    // positions as the caller had them.
    int64_t remaining = count;
    if (remaining <= 0) return;
    int64_t index = next - 1;
    // Zero marks that no sample has been taken yet, so the first pass always takes the newest
    // slot.
    double t = 0;
    Value v{};
    for (int i = 0; i < kSlots; ++i) {
        if (index < 0 || index >= kSlots) index = kSlots - 1;
        double slotTime = 0;
        Value slotValue = read(index, &slotTime);
        // With samples at 103.5 and 100, position 0 gets the newer one. Positions 1 to 3 repeat it
        // while t falls to 102.5, 101.5 and 100.5, and position 4 gets the older one because only
        // 0.5 s is left.
        if (t != 0 && t - slotTime > 1.0) {
            write(i, v);
            t -= 1;
        } else {
            v = slotValue;
            t = slotTime;
            write(i, v);
            // Only a consumed sample counts down and moves the index; a repeated second leaves
            // both, so the same slot is compared again on the next pass.
            --remaining;
            --index;
        }
        if (remaining == 0) break;
    }
}

// A null dictionary or a key without a number reads as 0, so an incomplete event still yields a
// sample.
int64_t intOf(const prim::Dictionary* d, std::string_view key) {
    if (!d) return 0;
    auto n = d->get<prim::Number>(key);
    return n ? n->int64Value() : 0;
}

// Truncated percentage kept in 8 bits; saturated first so that a driver's
// absurd counters cannot overflow the conversion.
int8_t percent8(double numerator, double denominator) {
    double p = numerator / denominator * 100.0;
    // Catches the infinity or NaN of a division by zero.
    if (!std::isfinite(p)) return 0;
    if (p > 1e15) p = 1e15;
    if (p < -1e15) p = -1e15;
    // The inner conversion cuts toward zero: 1 of 3 gives 33.33 and is stored as 33.
    return static_cast<int8_t>(static_cast<int64_t>(p));
}

} // namespace

double __WiFiDeviceLqmCurrentTime() {
    if (gFixedTime >= 0) return gFixedTime;
    return prim::Date::now()->secondsSinceReferenceDate();
}

void WiFiDeviceLqmSetTimeForTesting(double now) { gFixedTime = now; }

// ---- Reset -------------------------------------------------------------------------

static void __WiFiDeviceResetCCAHistory(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
    auto& lq = device->lq;
    std::memset(static_cast<void*>(lq.cca), 0, sizeof lq.cca);
    lq.ccaIndex = {};
}

static void __WiFiDeviceResetRssiHistory(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
    auto& lq = device->lq;
    std::memset(static_cast<void*>(lq.rssi), 0, sizeof lq.rssi);
    lq.rssiIndex = {};
}

static void __WiFiDeviceResetPerCoreRssiHistory(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    auto& lq = device->lq;
    std::memset(static_cast<void*>(lq.perCoreRssi), 0, sizeof lq.perCoreRssi);
    lq.perCoreRssiIndex = {};
}

static void __WiFiDeviceResetTxRxHistory(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    auto& lq = device->lq;
    // These samples keep count and next as two plain fields and have no oldest index, so both are
    // reset by hand.
    std::memset(static_cast<void*>(lq.txRx), 0, sizeof lq.txRx);
    lq.txRxCount = 0;
    lq.txRxNext = 0;
}

static void __WiFiDeviceResetGatewayARPHistory(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    auto& lq = device->lq;
    lq.gatewayARPBitmap = 0;
    // A last update of 0 means that no state has been reported; the next update then only starts
    // the clock.
    lq.gatewayARPLastUpdate = 0;
    lq.gatewayARPLastState = 0;
}

void __WiFiDeviceResetLqmHistories(WiFiDevice* device) {
    __WiFiDeviceResetCCAHistory(device);
    __WiFiDeviceResetRssiHistory(device);
    __WiFiDeviceResetPerCoreRssiHistory(device);
    __WiFiDeviceResetTxRxHistory(device);
    __WiFiDeviceResetGatewayARPHistory(device);
}

// ---- Recording ---------------------------------------------------------------------

bool __WiFiDeviceUpdateRssiHistory(WiFiDevice* device, int64_t rssi, int64_t noise, int64_t snr, double now) {
    if (!device) return false;
    auto& lq = device->lq;
    double delta = 0;
    // The check must come before the write, because it reads the slot before next as the newest
    // sample.
    if (tooClose(lq.rssi, lq.rssiIndex.count, lq.rssiIndex.next, now, 1.0, &delta)) {
        WiFiLoggingPrint(kWiFiLogNotice, "\nToo frequent(%f secs) rssi event from driver, ignoring\n\n", delta);
        return false;
    }
    ringWrite(lq.rssi, lq.rssiIndex, WiFiRssiSample{rssi, noise, snr, now});
    return true;
}

void __WiFiDeviceUpdateTransmitReceiveHistory(WiFiDevice* device, const prim::Dictionary* event, double now) {
    if (!device) return;
    auto& lq = device->lq;
    if (lq.txRxNext > kSlots || lq.txRxNext < 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s, Invalid currIndx %ld. Resetting!\n\n", __func__,
                         static_cast<long>(lq.txRxNext));
        systemLog().error("WiFi:[%f]: %s, Invalid currIndx %ld. Resetting!\n", __WiFiDeviceLqmCurrentTime(), __func__,
                          static_cast<long>(lq.txRxNext));
        // Resetting an invalid index keeps the write below inside the array; the equal case after
        // it is the normal wrap and is not logged.
        lq.txRxNext = 0;
    } else if (lq.txRxNext == kSlots) {
        lq.txRxNext = 0;
    }
    double delta = 0;
    // The wrap above may already have happened when a sample is refused. That changes nothing for
    // readers, since next 0 and next 30 both name slot 29 as the newest.
    if (tooClose(lq.txRx, lq.txRxCount, lq.txRxNext, now, 1.0, &delta)) {
        WiFiLoggingPrint(kWiFiLogNotice, "\n Too frequent(%f secs) LQM event from driver, ignoring\n\n", delta);
        return;
    }
    WiFiTxRxSample s;
    s.txFrames = intOf(event, "TXFRAMES");
    s.txFailPercent = s.txFrames != 0 ? percent8(double(intOf(event, "TXFAIL")), double(s.txFrames)) : 0;
    s.fwTxFrames = intOf(event, "TXFWFRAMES");
    s.fwTxFailPercent = s.fwTxFrames != 0 ? percent8(double(intOf(event, "TXFWFAIL")), double(s.fwTxFrames)) : 0;
    s.beaconsScheduled = intOf(event, "RXBEACONSCHED");
    int64_t received = intOf(event, "RXBEACONFRMS");
    // Loss is counted only when fewer beacons came in than were scheduled: 100 scheduled and 75
    // received give 25. More received than scheduled gives 0, not a negative loss.
    s.beaconLossPercent = (s.beaconsScheduled != 0 && received < s.beaconsScheduled)
                              ? percent8(double(s.beaconsScheduled - received), double(s.beaconsScheduled))
                              : 0;
    s.time = now;
    lq.txRx[lq.txRxNext] = s;
    if (lq.txRxCount <= kSlots - 1) ++lq.txRxCount;
    ++lq.txRxNext;
}

void __WiFiDeviceUpdatePerCoreRssiHistory(WiFiDevice* device, const prim::Value* perCoreRssi, double now) {
    if (!device) return;
    auto& lq = device->lq;
    double delta = 0;
    if (tooClose(lq.perCoreRssi, lq.perCoreRssiIndex.count, lq.perCoreRssiIndex.next, now, 1.0, &delta)) {
        WiFiLoggingPrint(kWiFiLogNotice, "\nToo frequent(%f secs) per-Core Rssi event from driver, ignoring\n\n",
                         delta);
        return;
    }
    WiFiPerCoreRssiSample s;
    s.time = now;
    auto* cores = dynamic_cast<const prim::Array*>(perCoreRssi);
    // An array of another size or with a non-number entry is not dropped; a sample is still
    // written, so the ring keeps its timing.
    if (cores && cores->size() == 2) {
        auto c0 = prim::cast<prim::Number>(cores->at(0));
        auto c1 = prim::cast<prim::Number>(cores->at(1));
        if (c0 && c1) {
            s.core0 = static_cast<int8_t>(c0->int64Value());
            s.core1 = static_cast<int8_t>(c1->int64Value());
        }
    }
    ringWrite(lq.perCoreRssi, lq.perCoreRssiIndex, s);
}

void __WiFiDeviceUpdateCCAHistory(WiFiDevice* device, const prim::Value* cca, double now) {
    if (!device) return;
    auto& lq = device->lq;
    double delta = 0;
    // A close CCA sample is only logged here and is stored all the same, unlike in the other
    // rings.
    if (tooClose(lq.cca, lq.ccaIndex.count, lq.ccaIndex.next, now, 5.0, &delta))
        WiFiLoggingPrint(kWiFiLogNotice, "\nToo frequent(%f secs) CCA event from driver\n\n", delta);
    auto* n = dynamic_cast<const prim::Number*>(cca);
    ringWrite(lq.cca, lq.ccaIndex, WiFiCCASample{static_cast<int8_t>(n ? n->int64Value() : 0), now});
}

bool __WiFiDeviceRecordRssiEventHistories(WiFiDevice* device, const prim::Dictionary* event, int64_t noise,
                                          int64_t snr, double now) {
    if (!device || !event) return false;
    // The RSSI ring decides for the whole event. The two later recorders check their own rings and
    // may skip a sample while this function still returns true.
    if (!__WiFiDeviceUpdateRssiHistory(device, intOf(event, "RSSI"), noise, snr, now)) return false;
    __WiFiDeviceUpdateTransmitReceiveHistory(device, event, now);
    if (auto perCore = event->get("PER_CORE_RSSI")) __WiFiDeviceUpdatePerCoreRssiHistory(device, perCore.get(), now);
    return true;
}

void __WiFiDeviceUpdateGatewayARPHistory(WiFiDevice* device, int32_t state) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device\n", __func__);
        systemLog().error("WiFi:[%f]: %s: null device", __WiFiDeviceLqmCurrentTime(), __func__);
        return;
    }
    auto& lq = device->lq;
    double now = __WiFiDeviceLqmCurrentTime();
    // The first report has no earlier state to account for, so it only sets the starting point.
    if (lq.gatewayARPLastUpdate == 0) {
        lq.gatewayARPLastState = state;
        lq.gatewayARPLastUpdate = now;
        lq.gatewayARPBitmap = 0;
        return;
    }
    // A clock that went back counts as no time passed.
    double elapsed = now - lq.gatewayARPLastUpdate;
    // The conversion drops fractions, and the upper bound is needed because converting an
    // out-of-range double to an integer is undefined in C++.
    uint32_t seconds = elapsed <= 0 ? 0
                       : elapsed >= double(std::numeric_limits<uint32_t>::max())
                           ? std::numeric_limits<uint32_t>::max()
                           : static_cast<uint32_t>(elapsed);
    // The elapsed seconds belong to the state that held until now, not to the new one. After 3 s
    // of state 1, a bitmap of binary 1 becomes 1111.
    if (lq.gatewayARPLastState == 1) {
        uint32_t n = seconds == 0 ? 1 : seconds;
        // At least one bit is set, so a failure shorter than a second still shows. Shifting 32
        // bits by 32 or more is undefined, hence the separate full value.
        lq.gatewayARPBitmap = n < 32 ? (lq.gatewayARPBitmap << n) | ((1u << n) - 1) : 0xFFFFFFFFu;
    } else {
        lq.gatewayARPBitmap = seconds < 32 ? lq.gatewayARPBitmap << seconds : 0;
    }
    lq.gatewayARPLastState = state;
    lq.gatewayARPLastUpdate = now;
}

// ---- Readers -----------------------------------------------------------------------

bool WiFiDevicePrepareLqmHistoryArray(WiFiDevice* device, int32_t* output, int selector) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return false;
    }
    // Without an output there is nothing to fill, and this still counts as success.
    if (!output) return true;
    const auto& lq = device->lq;
    auto write = [&](int i, int32_t v) { output[i] = v; };
    if (selector != 0) {
        walkHistory<int32_t>(
            lq.rssiIndex.count, lq.rssiIndex.next,
            [&](int64_t index, double* t) {
                const auto& s = lq.rssi[index];
                *t = s.time;
                // Masking each value to 8 bits keeps the sign bits of a negative one out of its
                // neighbours. RSSI -60, noise -90 and SNR 30 give 0x001EA6C4.
                uint32_t word = (uint32_t(s.rssi) & 0xFF) | (uint32_t(s.noise) & 0xFF) << 8 |
                                (uint32_t(s.snr) & 0xFF) << 16;
                return static_cast<int32_t>(word);
            },
            write);
    } else {
        walkHistory<int32_t>(
            lq.ccaIndex.count, lq.ccaIndex.next,
            [&](int64_t index, double* t) {
                *t = lq.cca[index].time;
                return static_cast<int32_t>(lq.cca[index].cca);
            },
            write);
    }
    return true;
}

bool WiFiDevicePrepareTxRxHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return false;
    }
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: lqm null\n", __func__);
        return false;
    }
    const auto& lq = device->lq;
    walkHistory<WiFiTxRxSample>(
        lq.txRxCount, lq.txRxNext,
        [&](int64_t index, double* t) {
            *t = lq.txRx[index].time;
            return lq.txRx[index];
        },
        [&](int i, const WiFiTxRxSample& s) {
            // Each quantity has its own block of 30 slots with the newest second first; slots 0 to
            // 29 are not touched here.
            record->slots[30 + i] = s.txFailPercent;
            record->slots[60 + i] = static_cast<int32_t>(static_cast<uint32_t>(s.txFrames));
            record->slots[90 + i] = s.fwTxFailPercent;
            record->slots[120 + i] = static_cast<int32_t>(static_cast<uint32_t>(s.fwTxFrames));
            record->slots[150 + i] = static_cast<int32_t>(static_cast<uint32_t>(s.beaconsScheduled));
            // This assignment replaces the whole slot, so it would erase per-core bits that had
            // been merged in earlier.
            record->slots[180 + i] = s.beaconLossPercent;
        });
    return true;
}

bool WiFiDevicePrepareEncodedPerCoreRssiHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return false;
    }
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: lqm null\n", __func__);
        return false;
    }
    const auto& lq = device->lq;
    walkHistory<uint32_t>(
        lq.perCoreRssiIndex.count, lq.perCoreRssiIndex.next,
        [&](int64_t index, double* t) {
            const auto& s = lq.perCoreRssi[index];
            *t = s.time;
            // Going through uint8_t first stops sign extension. Cores of -50 and -55 give
            // 0x00C9CE00, which leaves the low byte free for the beacon loss.
            return (uint32_t(uint8_t(s.core0)) << 8) | (uint32_t(uint8_t(s.core1)) << 16);
        },
        [&](int i, uint32_t bits) {
            // Merging with OR needs bits 8 to 23 to be zero beforehand, so a record must not be
            // filled twice without being cleared.
            record->slots[180 + i] = static_cast<int32_t>(static_cast<uint32_t>(record->slots[180 + i]) | bits);
        });
    return true;
}

// Reading changes the device: it moves the last update time, and it starts the clock if no state
// was reported before.
bool WiFiDevicePrepareGatewayARPHistory(WiFiDevice* device, WiFiLqmHistoryRecord* record) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return false;
    }
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: lqm null\n", __func__);
        return false;
    }
    // Brings the bitmap up to the present before it is read.
    __WiFiDeviceUpdateGatewayARPHistory(device, device->lq.gatewayARPLastState);
    record->slots[210] = static_cast<int32_t>(device->lq.gatewayARPBitmap);
    return true;
}
