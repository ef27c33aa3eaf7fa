// What the link-quality manager's own files share.
#pragma once

#include <memory>

#include "wifi/daemon/linkquality/wifi_lqa_manager.h"

// Queue discipline: a request to append, or null when the one in flight has
// finished; starts the next when none is in flight. 1 without a manager.
int32_t __WiFiLQAMgrTriggerProbe(WiFiLQAMgr* manager, std::shared_ptr<WiFiLQAProbeRequest> request);
// The perform routine of `probeDoneSource`.
void __WiFiLQAMgrDiagProbeResultCallBack(WiFiLQAMgr* manager);
void __WiFiLQAMgrActiveProbeTimerCallback(tessel::runloop::Timer* timer, WiFiLQAMgr* manager);

// Timers: parked ten years ahead, or started `seconds` from now.
void WiFiLQAMgrParkTimer(const tessel::runloop::TimerPtr& timer);
void WiFiLQAMgrStartActiveProbeTimer(WiFiLQAMgr* manager, double seconds);

// The DiagProbeCallbacks of the manager's own requests (context: the manager).
void __WiFiLQAMgrInitProbeResultCallBack(tessel::prim::Array* statistics, int32_t error, void* manager);
void __WiFiLQAMgrActiveProbeResultCallBack(tessel::prim::Array* statistics, int32_t error, void* manager);

void WiFiLQAMgrSetTrgDiscLoggingEnabled(bool enabled);
// The decision's foreground-application test (the latest event's impact
// flags; always true on an audio accessory).
bool __WiFiLQAMgrDoesForegroundAppUseWiFi(const WiFiLQAMgr* manager);

// ---- Network-health inputs (wifi_lqa_health.cpp) ----
// The latest network-health event: true when the request was accepted (its
// continuation then finishes the decision), false when refused.
bool __WiFiLQAMgrRequestLatestMalaiseEvent(WiFiLQAMgr* manager);
// Run-loop handlers: the trigger-disconnect notification, the continuation
// of a deferred decision (`malaiseInputSource`) and a DNS failure
// (`dnsFailureSource`).
void __WiFiLQAMgrMalaiseCallback(WiFiLQAMgr* manager);
void __WiFiLQAMgrMalaiseInputCallBack(WiFiLQAMgr* manager);
void __WiFiLQAMgrMalaiseDNSFailureInputCallBack(WiFiLQAMgr* manager);

// ---- Metrics records and the prompt (wifi_lqa_records.cpp) ----
// Claims the evaluation's record: its index, or kLQAMetricsNoRecord.
uint8_t __WiFiLQAMgrGetNextLQAMetricsRecordIdx(WiFiLQAMgr* manager);
// The busy record's index, or kLQAMetricsNoRecord (logged).
uint8_t __WiFiLQAMgrGetCurrentLQAMetricsRecordIdx(WiFiLQAMgr* manager);
void __WiFiLQAMgrFinishCurLQAMetricsRecord(WiFiLQAMgr* manager, uint8_t index);
// Asks the user before a disconnect: true when no prompt was shown.
bool __WiFiLQAMgrCheckUsrInput(WiFiLQAMgr* manager);
// The prompt's answer, on the run loop, for the current manager.
void __WiFiLQAMgrTrgDiscUsrNotificationCallback(tessel::usernotification::UserNotification& alert,
                                                uint32_t responseFlags);
// ---- Walk-out detection and roam steering (wifi_lqa_roam.cpp) ----
// Walk-out detection over the RSSI history in RNF mode (sets `userWalkout`;
// marks a detection in `newest` on a weak edge BSS).
bool __WiFiLQAMgrDetectWalkOut(WiFiLQAMgr* manager, tessel::prim::Dictionary* newest, bool edge);
// Whether the newest report's roam cache leaves a roam possible.
bool __WiFiLQAMgrEvaluateRoamCache(WiFiLQAMgr* manager);

// What roam steering makes of an evaluation whose link could roam.
enum class LQARoamStep {
    AnswerFalse, // a roam was asked for or is awaited: keep the link for now
    Withdrawn,   // the roam request was withdrawn (errors back down): keep the link
    Store,       // store the signal word and go on with the decision
    Act,         // act on the decision at once, the word unstored
};
struct LQADecisionInputs {
    bool decision = false;
    int32_t rssi = 0, txFrames = 0, txFail = 0;
};
// `*word` gets the bits that are stored with it, `*logged` those that
// appear only in the evaluation's log line.
LQARoamStep __WiFiLQAMgrRoamStep(WiFiLQAMgr* manager, const LQADecisionInputs& inputs, uint32_t* word,
                                 uint32_t* logged);
