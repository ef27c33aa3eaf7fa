// The transport-switch algorithm: measures what the companion link writes,
// combines it with the clients' link requirements, picks the capability
// the traffic needs with hysteresis (eleven samples before a measured
// decision, four agreeing samples, hold-offs after an upgrade) and runs the
// decision through the protocol.
#include <cstring>

#include "bluetooth/stack/companion/bt_ts_internal.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

// Queued writes enter through DataQueued, while requirement changes, forced classic and idle
// expiry come in through their own setters and timer; all of them meet in Assess. Assess turns
// measured averages or declared rates into a required throughput, asks SelectTransport for a
// capability index and, once the pick is accepted, stores it on the peer and schedules Apply.
// Apply reads the stored index later and starts a new switch only for a peer in the idle state.
// The shared state is g_ts, and timers carry a peer index rather than a pointer, so each expiry
// looks its peer up again.
constexpr uint16_t kIdleTicks = 30;
constexpr uint16_t kDisableTicks = 20;
// Counts agreeing samples in one direction. With steady traffic the 12th write is the first
// measured one (count 11 on entry), so writes 12 to 15 confirm and the 15th can switch.
constexpr uint32_t kConfirmSamples = 4;
constexpr uint32_t kMinSamples = 11;
constexpr uint32_t kLogIntervalMs = 4000;
constexpr uint32_t kTimeoutGraceMs = 4500;

void (*g_applyHook)(void) = nullptr;

const char* inputName(uint32_t input) {
    switch (input) {
    case BT_TS_INPUT_QUEUED: return "Queued";
    case BT_TS_INPUT_OVERRIDE: return "Algo-Override";
    case BT_TS_INPUT_IDLE: return "Idle-expiration";
    case BT_TS_INPUT_REMOTE: return "Remote-Request";
    case BT_TS_INPUT_FORCE_CLASSIC: return "Force-Classic";
    default: return "";
    }
}

const char* actionName(uint32_t action) {
    switch (action) {
    case BT_TS_ACTION_UPGRADE: return "Upgrade";
    case BT_TS_ACTION_DOWNGRADE: return "Downgrade";
    default: return "None";
    }
}

// One nonzero rate turns overriding on for all three, so the rates left at zero then replace the
// clients' values too.
bool anyOverride() { return g_ts.overridePacketRate != 0 || g_ts.overrideInputRate != 0 || g_ts.overrideOutputRate != 0; }

// Reads the stack clock, so it may only be given stamps taken with ZB_Time_Now. Wall-clock stamps
// such as tsTimeoutStamp need ZB_Time_GetWallClock instead.
uint32_t stackMsSince(const ZB_Time& then) {
    ZB_Time now;
    ZB_Time_Now(&now);
    return BT_TS_MsSince(then, now);
}

void applyNow(ZB_DispatchArg*) { BT_TSAlgorithm_Apply(); }

void idleTimeout(ZB_DispatchArg* arg);

// Pushes the expiry of a live timer back by kIdleTicks, and registers a new one only when there is
// none or the timeout can't be changed. Steady traffic therefore keeps one timer moving ahead of
// it.
void armIdleTimer(TsPeer& peer, uint32_t index) {
    if (peer.idleTimer != 0 && ZB_Dispatch_IsFuncRegistered(peer.idleTimer) &&
        ZB_Dispatch_SetFuncTimeout(peer.idleTimer, kIdleTicks) == ZB_OK)
        return;
    // The index travels as exactly two bytes, and idleTimeout accepts only an argument of size 2,
    // so both ends must change together.
    uint16_t copy = uint16_t(index);
    ZB_DispatchArg arg{2, &copy};
    ZB_DispatchHandle handle = 0;
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(idleTimeout, &arg, kIdleTicks, &handle);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, status, "Transport timer registration failed with status %!",
               unsigned(status));
        ZB_SoftAssert();
        peer.idleTimer = 0;
        return;
    }
    peer.idleTimer = handle;
}

// Returns 0 when no entry has the technology, which looks the same as a match at index 0. Callers
// only use the result to raise a selection, so an unknown technology has no effect.
uint32_t lastIndexOfTech(const TsPeer& peer, uint32_t tech) {
    uint32_t last = 0;
    for (uint32_t i = 0; i < peer.nbCaps; ++i)
        if (peer.caps[i].tech == tech) last = i;
    return last;
}

// Runs when no sampled assessment has pushed the timer back in time. It forgets the measured
// traffic, then lets the declared requirements alone decide whether the faster transport is still
// needed.
void idleTimeout(ZB_DispatchArg* arg) {
    uint16_t index = 0xFFFF;
    if (arg != nullptr && arg->size == 2) std::memcpy(&index, arg->data, 2);
    TsPeer* peer = BT_TS_PeerAt(int32_t(index));
    if (peer == nullptr) return;
    peer->idleTimer = 0;
    // Clearing the averages and the sample count must come before Assess below. With a count of 0,
    // Assess skips the measured branch and its four-sample confirmation, so a single expiry is
    // enough to leave a faster transport.
    peer->weightedLength = 0;
    peer->weightedInterPacketGap = 0;
    peer->numOfEwmaSamples = 0;
    const uint32_t current = BT_TSAlgorithm_CurrentIndex(*peer);
    // At index 0 there is nothing lower to fall back to, so the timer is left off. The next queued
    // write arms it again.
    if (current == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM,
                    "TS idle expiration for peer %d with transport %d, avail [acl %d, le %d]", int(index), 0,
                    int(ZB_HCIFlow_GetFreeBuffers(0)), int(ZB_HCIFlow_GetFreeBuffers(2)));
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Restarting TS Idle timer peer %d due to currentTransport %d",
                int(index), int(current));
    // The timer is registered again here because the assessment below, with no samples left,
    // doesn't reach armIdleTimer. If the peer has to stay on its transport, this gives it another
    // check later.
    uint16_t copy = index;
    ZB_DispatchArg again{2, &copy};
    ZB_DispatchHandle handle = 0;
    if (ZB_Dispatch_RegisterTimedFunc(idleTimeout, &again, kIdleTicks, &handle) == ZB_OK)
        peer->idleTimer = handle;
    else
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, "TS Idle timer registration failed");
    for (uint8_t h = 0; h < peer->nbTransportHandles; ++h) {
        const TsTransportHandle& t = peer->transportHandles[h];
        // A nonzero chipFull would keep SelectTransport from dropping to the traffic's own pick.
        // It is cleared once an alternate link has at most one packet left in the controller.
        if (t.tech != BT_TS_TECH_LE && t.link != nullptr && t.link->packetsInController < 2) peer->chipFull = 0;
    }
    BT_TSAlgorithm_Assess(BT_TS_INPUT_IDLE, 0, index);
}

// Ends the hold set by DisableUpgrades. It starts no assessment itself, so a switch waits for the
// next input.
void reenableUpgrades(ZB_DispatchArg* arg) {
    uint32_t index = UINT32_MAX;
    if (arg != nullptr && arg->size == 4) std::memcpy(&index, arg->data, 4);
    TsPeer* peer = BT_TS_PeerAt(int32_t(index));
    if (peer == nullptr) {
        ZB_SoftAssert();
        // Without a matching peer it can't be told whose hold expired, so the hold is lifted for
        // all peers in use; otherwise one of them could stay blocked with no timer left to free
        // it.
        for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM,
                        "Re-Enabling TS upgrades for peer %d because we can't find peer.", int(i));
            g_ts.peers[i].upgradeDisabled = 0;
            g_ts.peers[i].disableTimer = 0;
        }
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Re-Enabling TS upgrades for peer %d", int(index));
    peer->upgradeDisabled = 0;
    peer->disableTimer = 0;
}

void rssiRead(ZB_STATUS status, ZB_HCI_CONNECTION* connection, int32_t rssi) {
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, status, "Read RSSI failed with status %!", unsigned(status));
        return;
    }
    BT_TS_SetLeRssi(connection, rssi);
}

} // namespace

// ---- Settings ------------------------------------------------------------------------------------------

void BT_TSAlgorithm_SetRateOverrides(uint32_t packetRate, uint32_t inputRate, uint32_t outputRate) {
    // Only the global values change here. A peer takes them over in ApplyOverrides or at its next
    // requirement call, and setting all three to zero doesn't bring back the peer's earlier
    // values.
    g_ts.overridePacketRate = packetRate;
    g_ts.overrideInputRate = inputRate;
    g_ts.overrideOutputRate = outputRate;
}

void BT_TSAlgorithm_SetPerPacketLogging(uint8_t on) { g_ts.perPacketLogging = on; }
void BT_TSAlgorithm_SetUpgradeAssertionHeld(uint8_t held) { g_ts.upgradeAssertionHeld = held; }
void BT_TSAlgorithm_SetApplyHookForTesting(void (*hook)(void)) { g_applyHook = hook; }

// Copies the global rates to one peer without assessing it. With no override set, the peer's own
// values stay as they are.
void BT_TSAlgorithm_ApplyOverrides(uint32_t peerIndex) {
    TsPeer* peer = BT_TS_PeerAt(int32_t(peerIndex));
    if (peer == nullptr || !anyOverride()) return;
    peer->overridePacketRate = g_ts.overridePacketRate;
    peer->overrideIncomingRate = g_ts.overrideInputRate;
    peer->overrideOutgoingRate = g_ts.overrideOutputRate;
}

// ---- Requirements ------------------------------------------------------------------------------------------

void BT_TSAlgorithm_SetLinkRequirementHint(ZB_HCI_CONNECTION* connection, uint32_t packetsPerSecond,
                                           uint32_t inputBps, uint32_t outputBps, uint8_t highPower) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM,
                "Setting link requirement hint for peer to %d pps, %d Bps input, %d Bps output, "
                "clientHighPowerAssertion set to %d",
                int(packetsPerSecond), int(inputBps), int(outputBps), int(highPower));
    const int32_t index = BT_TS_PeerIndexOfConnection(connection);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    // Overrides replace the client's numbers as a set. With only a packet rate of 100 set, a
    // client's input and output rates become 0 and the latency limit becomes 1000 / 100 = 10 ms,
    // unless a latency was declared.
    if (anyOverride()) {
        packetsPerSecond = g_ts.overridePacketRate;
        inputBps = g_ts.overrideInputRate;
        outputBps = g_ts.overrideOutputRate;
    }
    peer->overridePacketRate = packetsPerSecond;
    peer->overrideIncomingRate = inputBps;
    peer->overrideOutgoingRate = outputBps;
    // The power mode is touched only when the request changes, so a client repeating the same hint
    // causes no further mode change on the link.
    if (highPower != peer->bidirectionalMaxPowerModeAction) {
        peer->bidirectionalMaxPowerModeAction = highPower;
        bool applied = false;
        // The mode applies to the third capability only. If that one is the current transport, the
        // link is switched at once.
        if (peer->nbTransportHandles > 0 && peer->nbCaps > 2 && peer->caps[2].tech == peer->currenTech) {
            ZB_HCI_CONNECTION* link = BT_TS_GetTransportLink(*peer);
            if (link != nullptr && ZB_HCI_IsAclConnection(link)) {
                BT_TS_SetBidirectionalMaxPowerMode(highPower, link);
                peer->bidirectionalMaxPowerModeActionPending = 0;
            } else {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, "Invalid connection handle");
            }
            applied = true;
        }
        // The third capability isn't in use yet, so the wish is kept on the peer as pending
        // instead of being sent to a link.
        if (!applied) peer->bidirectionalMaxPowerModeActionPending = 1;
    }
    BT_TSAlgorithm_Assess(BT_TS_INPUT_OVERRIDE, 0, uint32_t(index));
}

// Declares a latency in milliseconds instead of a packet rate. Assess prefers latencyRequirement
// and turns to overridePacketRate only when the latency is 0.
void BT_TSAlgorithm_SetLinkRequirements(ZB_HCI_CONNECTION* connection, uint32_t latencyMs, uint32_t inputBps,
                                        uint32_t outputBps) {
    const int32_t index = BT_TS_PeerIndexOfConnection(connection);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    if (!anyOverride()) {
        peer->latencyRequirement = latencyMs;
        peer->overrideIncomingRate = inputBps;
        peer->overrideOutgoingRate = outputBps;
    } else {
        peer->overridePacketRate = g_ts.overridePacketRate;
        peer->overrideIncomingRate = g_ts.overrideInputRate;
        peer->overrideOutgoingRate = g_ts.overrideOutputRate;
    }
    BT_TSAlgorithm_Assess(BT_TS_INPUT_OVERRIDE, 0, uint32_t(index));
}

// Resets what clients asked for on each peer and assesses those that have a connection, which may
// let them drop to a slower transport. The global overrides in g_ts stay and return with the next
// requirement call.
void BT_TSAlgorithm_ClearLinkRequirements(void) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& p = g_ts.peers[i];
        p.overrideIncomingRate = p.overrideOutgoingRate = p.overridePacketRate = p.latencyRequirement = 0;
        p.bidirectionalMaxPowerModeAction = 0;
        p.bidirectionalMaxPowerModeActionPending = 0;
        if (p.connectionHandle != nullptr) BT_TSAlgorithm_Assess(BT_TS_INPUT_OVERRIDE, 0, i);
    }
}

// Turning it on makes Assess pick index 1 directly, without samples or confirmation. Turning it
// off runs an ordinary assessment, which may leave classic again.
ZB_STATUS BT_TS_SetForceClassic(ZB_HCI_CONNECTION* connection, uint8_t on) {
    const int32_t index = BT_TS_PeerIndexOfConnection(connection);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return ZB_STATUS_INVALID_HANDLE;
    peer->forceClassic = on;
    BT_TSAlgorithm_Assess(BT_TS_INPUT_FORCE_CLASSIC, 0, uint32_t(index));
    return ZB_OK;
}

// ---- Throughput and RSSI --------------------------------------------------------------------------------------

void BT_TSAlgorithm_UpdateLeThroughput(ZB_HCI_CONNECTION* connection) {
    // Accepts the LE connection or one of the peer's alternate links; the throughput is still read
    // from the peer's LE connection.
    const int32_t index = BT_TS_PeerIndexOfLink(connection);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr || peer->nbCaps == 0) return;
    const ZB_LE_CONNECTION* l = LE_GetConnection(peer->connectionHandle);
    // With no LE connection the throughput becomes 0, and SelectTransport then finds index 0
    // sufficient only when the required rate is 0 as well.
    const uint32_t tput = l != nullptr ? l->throughput : 0;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Updating TS LE throughput: index %d handle 0x%x throughput %d -> %d",
                int(index), unsigned(BT_TS_Handle(peer->connectionHandle)), int(peer->caps[0].tput), int(tput));
    peer->caps[0].tput = tput;
}

void BT_TSAlgorithm_UpdateHdrThroughput(ZB_HCI_CONNECTION* connection) {
    const int32_t index = BT_TS_PeerIndexOfConnection(connection);
    TsPeer* peer = BT_TS_PeerAt(index);
    // Index 1 exists only with at least two capabilities, so the count must be checked before the
    // entry is written.
    if (peer == nullptr || peer->nbCaps < 2 || !BT_CL_PeerSupportsHdr(connection)) return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Updating TS HDR throughput: index %d throughput %d -> 4500",
                int(index), int(peer->caps[1].tput));
    peer->caps[1].tput = 4500;
}

void BT_TS_SetLeRssi(ZB_HCI_CONNECTION* connection, int32_t rssi) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    if (peer != nullptr) peer->leRSSI = rssi;
}

// Returns 0 for an unknown peer, which can't be told apart from a stored reading of 0. The stored
// 32-bit value is narrowed to 8 bits.
int8_t BT_TS_GetLeRssi(uint32_t peerIndex) {
    TsPeer* peer = BT_TS_PeerAt(int32_t(peerIndex));
    return peer == nullptr ? 0 : int8_t(peer->leRSSI);
}

// The returned status covers only the request. The reading itself arrives in rssiRead, which
// stores it on the peer for later selections and leaves the old value in place on failure.
ZB_STATUS BT_TSAlgorithm_ReadRssi(ZB_HCI_CONNECTION* connection) {
    const ZB_STATUS status = ZB_HCI_ReadRSSI(rssiRead, connection);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, status, "Read RSSI failed with status %!", unsigned(status));
    return status;
}

void BT_TSAlgorithm_DisableUpgrades(ZB_HCI_CONNECTION* connection) {
    const int32_t index = BT_TS_PeerIndexOfLink(connection);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    uint32_t copy = uint32_t(index);
    ZB_DispatchArg arg{4, &copy};
    ZB_DispatchHandle handle = 0;
    // The timer is registered before the flag is set, because only its expiry clears the flag in
    // this code. If registration fails, the peer stays unblocked rather than blocked for good.
    if (ZB_Dispatch_RegisterTimedFunc(reenableUpgrades, &arg, kDisableTicks, &handle) != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, "TS disable upgrade timer registration failed");
        return;
    }
    peer->disableTimer = handle;
    peer->upgradeDisabled = 1;
}

void BT_TSAlgorithm_CancelIdleTimers(void) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& p = g_ts.peers[i];
        // The handle is checked first, since a timer that is no longer registered needs no
        // cancelling. Setting it to 0 makes the next armIdleTimer register a new one.
        if (p.idleTimer != 0 && ZB_Dispatch_IsFuncRegistered(p.idleTimer)) ZB_Dispatch_CancelFunc(p.idleTimer);
        p.idleTimer = 0;
    }
}

bool BT_TSAlgorithm_IsRssiSufficient(uint32_t peerIndex, uint32_t capIndex) {
    TsPeer* peer = BT_TS_PeerAt(int32_t(peerIndex));
    if (peer == nullptr || capIndex >= peer->nbCaps) return false;
    // The comparison is strict, unlike the one in IsCapabilityEligible. With a threshold of -70, a
    // reading of -70 is not sufficient here but is eligible there, while -69 passes both.
    return peer->caps[capIndex].rssiThreshold < peer->leRSSI;
}

// ---- Selection ---------------------------------------------------------------------------------------------------

bool BT_TSAlgorithm_IsCapabilityEligible(const TsPeer& peer, uint32_t index) {
    if (index >= peer.nbCaps) {
        ZB_SoftAssert();
        return false;
    }
    const TsCapability& c = peer.caps[index];
    const TsCapability* local = BT_TS_LocalOfTech(c.tech);
    // Both ends must have the technology usable: the peer's entry and the local entry of the same
    // technology. The signal threshold comes from the peer's entry.
    return c.usable != 0 && local != nullptr && local->usable != 0 && peer.leRSSI >= c.rssiThreshold;
}

// Index 0 stands for LE and is also the answer when no alternate link exists or the current
// technology isn't in the list, so the result is a valid index only if nbCaps is not 0.
uint32_t BT_TSAlgorithm_CurrentIndex(const TsPeer& peer) {
    if (peer.nbTransportHandles == 0) return 0;
    for (uint32_t i = 0; i < peer.nbCaps; ++i)
        if (peer.caps[i].tech == peer.currenTech) return i;
    return 0;
}

uint32_t BT_TSAlgorithm_SelectTransport(TsPeer& peer, uint32_t required, uint32_t latency, uint32_t latencyLimit,
                                        uint32_t current, uint32_t* reason) {
    // Forced classic bypasses eligibility and leaves both *reason and calculatedTransportIndex
    // untouched. Callers must preset the reason, and Assess stores the index itself.
    if (peer.forceClassic != 0) return 1;
    uint32_t selection = current;
    uint32_t why = 0;
    bool chosen = false;
    // Walks from the lowest index and stops at the first eligible capability that can carry the
    // traffic. If none can, the last eligible one remains with reason 0x10; if none is eligible,
    // the current index remains.
    for (uint32_t i = 0; i < peer.nbCaps && !chosen; ++i) {
        if (!BT_TSAlgorithm_IsCapabilityEligible(peer, i)) continue;
        const TsCapability& c = peer.caps[i];
        const bool tputOk = required <= c.tput;
        // A capability slower to respond than the traffic wants is still taken if the load is
        // under half its throughput and packets are spaced from 1 ms up to the limit. With
        // throughput 1000 and a gap of 15 ms, a load of 400 passes (400 < 500), but 600 moves on
        // to the next capability.
        if (c.latency > latency)
            chosen = tputOk && required < c.tput / 2 && peer.weightedInterPacketGap >= 1 &&
                     peer.weightedInterPacketGap <= latencyLimit;
        else
            chosen = tputOk;
        selection = i;
        if (chosen) why = 0x03;
    }
    if (!chosen) why = 0x10;
    // chipFull counts full reports in a row. From one to four, the selection is held at no less
    // than the current index; from the fifth, it becomes the index after the traffic's own pick,
    // if that is eligible. With pick 0, current 0 and five reports, index 1 is chosen.
    if (peer.chipFull != 0) {
        const uint32_t s = selection;
        selection = s > current ? s : current;
        if (peer.chipFull > 4 && s + 1 < peer.nbCaps && BT_TSAlgorithm_IsCapabilityEligible(peer, s + 1))
            selection = s + 1;
        why |= 0x04;
    }
    // Only the master merges the other side's request. The bound check protects the caps access,
    // since the selection falls back to the current index even when the list is empty.
    if (BT_CL_IsMaster(peer.connectionHandle) && selection < peer.nbCaps &&
        peer.remoteReq != peer.caps[selection].tech) {
        const uint32_t a = lastIndexOfTech(peer, peer.caps[selection].tech);
        const uint32_t b = lastIndexOfTech(peer, peer.remoteReq);
        const uint32_t m = a > b ? a : b;
        // The remote request can raise the selection but not lower it. Reason 0x20 replaces the
        // earlier bits, so the traffic's reason isn't kept.
        if (m > selection && BT_TSAlgorithm_IsCapabilityEligible(peer, m)) {
            selection = m;
            why = 0x20;
        }
    }
    // The pick is stored as well as returned, because Apply reads it from the peer. Calling this
    // function therefore changes state and isn't a mere query.
    peer.calculatedTransportIndex = selection;
    if (reason != nullptr) *reason = why;
    return selection;
}

// ---- Assessment ---------------------------------------------------------------------------------------------------

void BT_TSAlgorithm_Assess(uint32_t input, uint32_t bytes, uint32_t peerIndex) {
    TsPeer* found = BT_TS_PeerAt(int32_t(peerIndex));
    if (found == nullptr) return;
    TsPeer& peer = *found;
    // The declared rates are scaled down by 1000 with integer division, so a rate below 1000
    // counts as 0.
    const uint32_t inK = peer.overrideIncomingRate / 1000, outK = peer.overrideOutgoingRate / 1000;
    // Without a declared latency, a rate above 1,000 packets/s gives no limit (0).
    const uint32_t t = peer.latencyRequirement != 0   ? peer.latencyRequirement
                       : peer.overridePacketRate != 0 ? 1000 / peer.overridePacketRate
                                                      : 50000;
    const uint32_t current = BT_TSAlgorithm_CurrentIndex(peer);
    uint32_t selection = current, reason = 0, gap = 0, measured = 0;
    bool decide = true, sampled = false;
    switch (input) {
    case BT_TS_INPUT_OVERRIDE:
    case BT_TS_INPUT_IDLE:
    case BT_TS_INPUT_REMOTE:
    case BT_TS_INPUT_FORCE_CLASSIC:
        // Leaving the switch here keeps sampled false, so the choice skips the confirmation count
        // and takes effect even with reason 0.
        if (input == BT_TS_INPUT_FORCE_CLASSIC && peer.forceClassic != 0) {
            selection = 1;
            reason = 0;
            break;
        }
        // More than 10 samples means at least kMinSamples, so the averages can be used. With
        // fewer, the declared requirements alone decide, and no confirmation is needed.
        if (peer.numOfEwmaSamples > 10) {
            sampled = true;
        } else {
            selection = BT_TSAlgorithm_SelectTransport(peer, inK + outK, t, t, current, &reason);
        }
        break;
    case BT_TS_INPUT_QUEUED: {
        // Moving average with one sixth of the weight on the new sample: an average of 600 and a
        // write of 1200 give (3000 + 1200) / 6 = 700. An average of 0 is replaced by the sample
        // outright.
        peer.weightedLength = peer.weightedLength != 0 ? (5 * peer.weightedLength + bytes) / 6 : bytes;
        ZB_Time now;
        ZB_Time_Now(&now);
        // The first sample has no earlier time to measure from, so the gap average starts with the
        // second one.
        if (peer.numOfEwmaSamples != 0) {
            gap = BT_TS_MsSince(peer.lastSample, now);
            peer.weightedInterPacketGap =
                peer.weightedInterPacketGap != 0 ? (5 * peer.weightedInterPacketGap + gap) / 6 : gap;
        }
        peer.lastSample = now;
        sampled = true;
        break;
    }
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, "TS inputType %d", int(input));
        ZB_SoftAssert();
        sampled = true;
        break;
    }
    if (sampled) {
        armIdleTimer(peer, peerIndex);
        // A switch is already under way, so the sample still updates the averages but can't start
        // another decision.
        if (peer.state != BT_TS_STATE_IDLE) {
            decide = false;
        } else if (peer.numOfEwmaSamples < kMinSamples) {
            selection = current;
        } else {
            // Gives bytes per millisecond in integer steps: 600 bytes every 15 ms is 600 * 66 /
            // 1000 = 39, and measured becomes 312 kilobits per second. A gap above 1000 ms gives
            // 0, and a gap of 0 avoids the division by treating the length as one millisecond's
            // worth.
            const uint32_t rate = peer.weightedInterPacketGap != 0
                                      ? peer.weightedLength * (1000 / peer.weightedInterPacketGap) / 1000
                                      : peer.weightedLength;
            measured = 8 * rate;
            // The larger of traffic and declared demand counts, so a client can reserve throughput
            // before it sends, and heavy traffic isn't held down by a low declaration.
            const uint32_t required = measured > inK + outK ? measured : inK + outK;
            // Takes the smaller of the limit and the measured gap, except that a limit of 0 is
            // ignored. A gap of 20 with limit 10 gives 10; with limit 0 or 50000 it gives 20.
            const uint32_t latency = t >= 1 && peer.weightedInterPacketGap >= t ? t : peer.weightedInterPacketGap;
            selection = BT_TSAlgorithm_SelectTransport(peer, required, latency, t, current, &reason);
            // Explicit requests and forced classic skip the hold-offs and the confirmation below,
            // so they act on the first assessment.
            if (input != BT_TS_INPUT_OVERRIDE && input != BT_TS_INPUT_REMOTE && peer.forceClassic == 0) {
                const uint32_t elapsed = stackMsSince(peer.lastUpgradeDone);
                // Kilobits per second since the last upgrade. The product is widened to 64 bits
                // because bytes times 8 would overflow 32 bits from 536,870,912 bytes on.
                const uint32_t sentRate = elapsed != 0 ? uint32_t(uint64_t(peer.bytesSentOnTransport) * 8 / elapsed) : 0;
                // For 5 seconds after an upgrade the transport stays put in both directions. Up to
                // 10 seconds, a step down is refused if the lower capability couldn't carry the
                // recent rate: 5,000,000 bytes in 8000 ms is 5000, so a capability with throughput
                // 1400 is refused.
                if (peer.prevTSAction == BT_TS_ACTION_UPGRADE &&
                    (elapsed <= 5000 || (selection < current && elapsed <= 10000 && selection < peer.nbCaps &&
                                         peer.caps[selection].tput < sentRate))) {
                    reason = 0x08;
                    selection = current;
                    peer.samplingConfirmCount = 0;
                    peer.actionToBeConfirm = BT_TS_ACTION_NONE;
                } else if (selection > current) {
                    // A change of direction starts the count over. Three samples for a downgrade
                    // followed by one for an upgrade leave the count at 1, not 4.
                    if (peer.actionToBeConfirm == BT_TS_ACTION_DOWNGRADE) peer.samplingConfirmCount = 0;
                    peer.actionToBeConfirm = BT_TS_ACTION_UPGRADE;
                    // The first sample of an upgrade run asks for a fresh signal reading. This
                    // sample's selection is already made, so the value can only affect the later
                    // confirming ones.
                    if (ZB_VSC_GetChipsetId() < 11 && peer.samplingConfirmCount == 0 &&
                        ZB_HCI_IsLeConnection(peer.connectionHandle))
                        (void)BT_TSAlgorithm_ReadRssi(peer.connectionHandle);
                    peer.samplingConfirmCount += 1;
                } else if (selection == current) {
                    peer.samplingConfirmCount = 0;
                    peer.actionToBeConfirm = BT_TS_ACTION_NONE;
                } else {
                    if (peer.actionToBeConfirm == BT_TS_ACTION_UPGRADE) peer.samplingConfirmCount = 0;
                    peer.actionToBeConfirm = BT_TS_ACTION_DOWNGRADE;
                    peer.samplingConfirmCount += 1;
                }
                // Until enough samples agree, the outcome is reset to the current index and the
                // count is kept, so the next sample carries on from there.
                if (!(reason != 0 && peer.samplingConfirmCount >= kConfirmSamples)) selection = current;
            }
        }
    }
    if (decide && peer.upgradeDisabled != 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM,
                    "Disabling upgrade due to failed security authentication, we'll retry later");
        // The hold stops each new decision in this function, whichever direction it would take.
        decide = false;
    }
    bool decision = false;
    if (decide && selection != current) {
        decision = true;
        peer.transportSelectReason = reason | (input == BT_TS_INPUT_IDLE ? 0x40u : 0u);
        peer.calculatedTransportIndex = selection;
        // The confirmation starts from zero after a decision, so samples that led to this switch
        // can't count toward the next one.
        peer.samplingConfirmCount = 0;
        peer.actionToBeConfirm = BT_TS_ACTION_NONE;
        bool schedule = true;
        if (peer.tsTimeoutStamp.seconds != peer.pipeStart.seconds &&
            peer.tsTimeoutStamp.milliseconds != peer.pipeStart.milliseconds) {
            // tsTimeoutStamp is a wall-clock stamp, so its age must be taken from the wall clock
            // too.
            ZB_Time now;
            ZB_Time_GetWallClock(&now);
            const uint32_t since = BT_TS_MsSince(peer.tsTimeoutStamp, now);
            // A switch decided within 4500 ms of a noted timeout isn't scheduled. After 3000 ms it
            // waits for a later decision; after 5000 ms the stamp is reset to pipeStart, which
            // marks that no timeout is noted, and the switch goes ahead.
            if (since < kTimeoutGraceMs) {
                schedule = false;
            } else {
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM,
                            "TS connection timeout detected %d mseconds ago, allowing transport switch", int(since));
                peer.tsTimeoutStamp = peer.pipeStart;
            }
        }
        if (schedule) BT_TSAlgorithm_ScheduleApply();
    }
    const uint16_t freeAcl = ZB_HCIFlow_GetFreeBuffers(0), freeLe = ZB_HCIFlow_GetFreeBuffers(2);
    if (input == BT_TS_INPUT_QUEUED) {
        // The count is raised before the divisions below, so they can't divide by zero on the
        // first sample.
        peer.bufferSamples += 1;
        peer.aclFreeSum += freeAcl;
        peer.leFreeSum += freeLe;
        peer.aclAverage = peer.aclFreeSum / peer.bufferSamples;
        peer.leAverage = peer.leFreeSum / peer.bufferSamples;
    }
    const uint32_t sinceLog = stackMsSince(peer.lastAssessLog);
    const uint8_t chosenTech = selection < peer.nbCaps ? peer.caps[selection].tech : 0;
    // Only queued writes can go unlogged, as they may come with each packet. A decision is
    // normally logged, except on a slave that has already requested this technology, where Apply
    // would do nothing.
    const bool quiet = g_ts.perPacketLogging == 0 && sinceLog < kLogIntervalMs && input == BT_TS_INPUT_QUEUED &&
                       (!decision || (!BT_CL_IsMaster(peer.connectionHandle) && peer.localReq == chosenTech));
    if (!quiet) {
        if (sinceLog >= kLogIntervalMs && ZB_VSC_GetChipsetId() < 11) (void)BT_TSAlgorithm_ReadRssi(peer.connectionHandle);
        ZB_Time_Now(&peer.lastAssessLog);
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM,
                    "TS Assess [%d]: t {%d->%d, %d}, in {%s, %d, %d}, ewma {g %d, l %d, t %d}, req {%d, %d, %d}, rsn "
                    "0x%2x, cfm {%d, %s}, preq {%s, %s}, B {Tx %d TxQ %d, Rx %d}, Cav {%d, %d}, r %d, f %d, p %d, s %d",
                    int(peer.numOfEwmaSamples), int(current), int(selection), int(peer.calculatedTransportIndex),
                    inputName(input), int(gap), int(bytes), int(peer.weightedInterPacketGap), int(peer.weightedLength),
                    int(measured), int(inK), int(outK), int(t), unsigned(reason), int(peer.samplingConfirmCount),
                    actionName(peer.actionToBeConfirm), BT_TS_TechName(uint8_t(peer.localReq)),
                    BT_TS_TechName(uint8_t(peer.remoteReq)), int(ZB_L2CAP_BrindleTxBytes()), int(peer.totalBytesQueued),
                    int(ZB_L2CAP_BrindleRxBytes()), int(freeAcl), int(freeLe), int(peer.leRSSI), int(peer.forceClassic),
                    int(g_ts.upgradeAssertionHeld), int(peer.upgradeDisabled));
    }
    // Raised at the end so that the first write still sees 0 above and skips the gap. Near the
    // 32-bit limit it returns to 10 instead of wrapping to 0, so the averages stay in use and one
    // more write reaches kMinSamples.
    if (input == BT_TS_INPUT_QUEUED) peer.numOfEwmaSamples = peer.numOfEwmaSamples >= UINT32_MAX - 2 ? 10 : peer.numOfEwmaSamples + 1;
}

void BT_TSAlgorithm_DataQueued(ZB_HCI_CONNECTION* connection, uint32_t bytes, uint8_t chipFull) {
    const int32_t index = BT_TS_PeerIndexOfLink(connection);
    TsPeer* peer = BT_TS_PeerAt(index);
    if (peer == nullptr) return;
    // One report without a full chip ends the run. The update must come before Assess, because
    // SelectTransport reads the count.
    peer->chipFull = chipFull != 0 ? peer->chipFull + 1 : 0;
    if (bytes != 0) {
        peer->totalBytesQueued += bytes;
        peer->bytesSentOnTransport += bytes;
    }
    // A call with 0 bytes is assessed as well and pulls the average length down.
    BT_TSAlgorithm_Assess(BT_TS_INPUT_QUEUED, bytes, uint32_t(index));
}

// ---- Decision executor ----------------------------------------------------------------------------------------------

void BT_TSAlgorithm_ScheduleApply(void) {
    // With a hook set, the call happens inside Assess, before its logging and sample count, so the
    // hook may see a peer whose assessment isn't finished.
    if (g_applyHook != nullptr) {
        g_applyHook();
        return;
    }
    if (ZB_Dispatch_RegisterFunc(applyNow, nullptr, nullptr) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TSALGORITHM, "TS apply registration failed");
}

void BT_TSAlgorithm_Apply(void) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& peer = g_ts.peers[i];
        if (peer.nbCaps == 0) continue;
        ZB_HCI_CONNECTION* le = peer.connectionHandle;
        const bool master = BT_CL_IsMaster(le);
        // A downgrade waits here until the alternate link has drained. While packets remain, the
        // peer is skipped, and this function doesn't schedule another pass itself.
        if (peer.state == BT_TS_STATE_DOWNGRADE_STALL) {
            ZB_HCI_CONNECTION* link = BT_TS_GetTransportLink(peer);
            if (!BT_TS_IsValidLink(link)) {
                BT_TS_ReportMetric(reinterpret_cast<ZB_HCI_CONNECTION*>(~uintptr_t(0)),
                                   BT_TS_REASON_INVALID_DRAIN_LINK, ZB_STATUS_INVALID_STATE);
                ZB_SoftAssert();
                // Without a valid link there is nothing to drain, so the peer returns to idle and
                // falls through to the checks below instead of staying stalled.
                BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
            } else if (BT_TS_LinkHasPackets(link)) {
                continue;
            } else {
                // Once drained, the master sends the downgrade and the slave confirms one, with
                // code 0 for success.
                if (master)
                    BT_TS_SendDowngrade(le);
                else
                    BT_TS_SendDowngradeCfm(le, 0, link);
                continue;
            }
        }
        if (peer.state != BT_TS_STATE_IDLE) continue;
        const uint32_t current = BT_TSAlgorithm_CurrentIndex(peer);
        uint32_t selection = peer.calculatedTransportIndex;
        // The index was stored earlier and the capability list may have changed since, so it is
        // checked before it is used.
        if (selection >= peer.nbCaps) continue;
        const uint8_t tech = peer.caps[selection].tech;
        // A slave sends a wish only once per technology. The master goes on, because the remote
        // request may have changed in the meantime.
        if (peer.localReq == tech && !master) continue;
        peer.localReq = tech;
        // The master takes the highest index either side wants. If it picks index 0 and the slave
        // asks for the technology at index 1, the selection becomes 1 and LE is left.
        if (master && peer.remoteReq != tech) {
            const uint32_t a = lastIndexOfTech(peer, tech), b = lastIndexOfTech(peer, peer.remoteReq);
            if (a > selection) selection = a;
            if (b > selection) selection = b;
        }
        const uint8_t chosen = peer.caps[selection].tech;
        // The transport already fits, so the master has nothing to do. A slave gets here only when
        // its request changed, and it tells the master so that the old wish no longer counts.
        if (selection == current) {
            if (master) continue;
            if (chosen != BT_TS_TECH_LE) {
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Slave %d send master wish upgrade", int(i));
                BT_TS_Upgrade(le, chosen);
            } else {
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Slave %d send master wish downgrade", int(i));
                BT_TS_Downgrade(le);
            }
        } else if (peer.currenTech == BT_TS_TECH_LE) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Upgrade requested to tech %s", BT_TS_TechName(chosen));
            BT_TS_Upgrade(le, chosen);
        } else if (chosen == BT_TS_TECH_LE) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Downgrade requested to tech %s", BT_TS_TechName(chosen));
            BT_TS_Downgrade(le);
        } else {
            // Neither end of the switch is LE, so the current alternate transport has to be given
            // up before the new one starts.
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TSALGORITHM, "Downgrade to upgrade requested to tech %s",
                        BT_TS_TechName(chosen));
            BT_TS_DowngradeThenUpgrade(le, chosen);
        }
    }
}
