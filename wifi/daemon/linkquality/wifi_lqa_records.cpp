// The trigger-disconnect decision's metrics records (a ring of ten handed to
// the metrics service when full and when the association ends) and the
// prompt that asks the user before a disconnect when `askToDisc` is set.
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;

namespace {

// Hands out one metrics record at a time for a disconnect decision, and can hold that disconnect
// back until the user has answered a prompt. A record is claimed, filled in elsewhere and then
// finished; the claim that finds the ring full submits it first. When a prompt is shown, its
// answer arrives on the run loop, where the open record is finished and logged and the disconnect
// is either carried out or dropped. The busy flag and the prompt pointer keep both to one at a
// time.
constexpr double kPromptTimeout = 10; // seconds

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// The word a record stands for in the prompt answer's log line.
uint32_t recordWord(const LQAMetricsRecord& r) {
    // Packs the flags into bits 0 to 4 and bit 6; bit 5 stays zero. A record with only `trgDisc`
    // and `edge` set gives 1 + 8 = 9, and `gwArp` adds 64.
    return uint32_t(r.trgDisc != 0) | uint32_t(r.walkout != 0) << 1 | uint32_t(r.roamPossible != 0) << 2 |
           uint32_t(r.edge != 0) << 3 | uint32_t(r.dnsSignal != 0) << 4 | uint32_t(r.gwArp != 0) << 6;
}

// Takes the source off the run loop before dropping it, so no further answer is delivered.
// Clearing `userPrompt` is what allows the next prompt to be created. Does nothing harmful when no
// prompt is held.
void releasePrompt(WiFiLQAMgr* m) {
    if (m->userPromptSource) {
        if (m->runLoop) m->userPromptSource->unscheduleFromRunLoop(*m->runLoop, m->runLoopMode);
        m->userPromptSource->invalidate();
    }
    m->userPromptSource = nullptr;
    m->userPrompt = nullptr;
}

} // namespace

// Claims the current slot and returns its index, or the no-record value when a slot is already
// claimed or the counters are out of range. Each successful claim must be matched by a finish,
// otherwise every later claim is refused as busy.
uint8_t __WiFiLQAMgrGetNextLQAMetricsRecordIdx(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (m->curRecord >= kLQAMetricsRecordCount) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid curRecord %d\n", fn, int(m->curRecord));
        return kLQAMetricsNoRecord;
    }
    if (m->curRecordBusy) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: curRecord %d is busy\n", "__WiFiLQAMgrGetNextLQAMetricsRecordIdx", fn,
                         int(m->curRecord));
        return kLQAMetricsNoRecord;
    }
    if (m->metrics.totalRecords > kLQAMetricsRecordCount) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Err total records %d\n", fn, int(m->metrics.totalRecords));
        return kLQAMetricsNoRecord;
    }
    // A full ring is submitted at the next claim, not when its last record is finished, so the
    // last record stays readable in between. The counters restart at 0 only after the submission,
    // which reads them.
    if (m->metrics.totalRecords == kLQAMetricsRecordCount) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: submittotalRecords %d\n", "__WiFiLQAMgrGetNextLQAMetricsRecordIdx",
                         fn, int(m->metrics.totalRecords));
        WiFiMetricsManagerSubmitTriggerDisconnectData(&m->metrics);
        m->metrics.totalRecords = 0;
        m->curRecord = 0;
    }
    m->curRecordBusy = true;
    return m->curRecord;
}

// Returns the slot already claimed without claiming one. The answer callback uses it to find the
// record left open while the prompt was up.
uint8_t __WiFiLQAMgrGetCurrentLQAMetricsRecordIdx(WiFiLQAMgr* m) {
    if (m->curRecord >= kLQAMetricsRecordCount) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid curRecord %d\n", __func__, int(m->curRecord));
        return kLQAMetricsNoRecord;
    }
    if (!m->curRecordBusy) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: curRecord %d is not busy\n", __func__, int(m->curRecord));
        return kLQAMetricsNoRecord;
    }
    return m->curRecord;
}

void __WiFiLQAMgrFinishCurLQAMetricsRecord(WiFiLQAMgr* m, uint8_t index) {
    if (!m->curRecordBusy) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: curRecord %d is not busy\n", __func__, int(m->curRecord));
        return;
    }
    // The caller never got a record, so a claim held by someone else stays open. Apart from this
    // test the index is not used: the slot that gets finished is always the current one.
    if (index == kLQAMetricsNoRecord) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: recordIdx invalid\n", "__WiFiLQAMgrFinishCurLQAMetricsRecord",
                         __func__);
        return;
    }
    // Wraps at the end of the ring. With ten slots, finishing slot 9 moves back to slot 0 and
    // brings the total to 10, which makes the next claim submit.
    m->curRecord = uint8_t((m->curRecord + 1) % kLQAMetricsRecordCount);
    ++m->metrics.totalRecords;
    m->curRecordBusy = false;
}

// Returns false only when a prompt is now on screen, in which case the answer callback settles the
// disconnect. True means no new prompt was shown: there is no manager, one is already pending, or
// creating it failed.
bool __WiFiLQAMgrCheckUsrInput(WiFiLQAMgr* m) {
    if (!m) return true;
    if (m->userPrompt) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Notification already pending. Ignoring it\n", __func__);
        return true;
    }
    auto contents = prim::dict({{un::kAlertHeaderKey, "WiFi Trigger Disconnect"},
                                {un::kDefaultButtonTitleKey, "Accept"},
                                {un::kAlternateButtonTitleKey, "Tap To Bugdesk"},
                                {un::kDismissOnLockKey, true},
                                {un::kMessageDelimiterKey, ""}});
    int32_t error = 0;
    m->userPrompt = un::UserNotification::create(kPromptTimeout, 0, *contents, &error);
    // A run loop is required as well, because without one the answer could never be delivered and
    // the disconnect would wait for good.
    if (m->userPrompt && error == 0 && m->runLoop) {
        m->userPromptSource = m->userPrompt->createRunLoopSource(__WiFiLQAMgrTrgDiscUsrNotificationCallback);
        if (m->userPromptSource) {
            m->userPromptSource->scheduleWithRunLoop(*m->runLoop, m->runLoopMode);
            WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: Notification created\n", "__WiFiLQAMgrCheckUsrInput", __func__);
            return false;
        }
    }
    // Not shown after all: the disconnect goes ahead without asking.
    if (m->userPrompt) m->userPrompt->cancel();
    // Cleared so that a later call does not take the failed prompt for a pending one.
    m->userPrompt = nullptr;
    return true;
}

// Handles the answer to the prompt: closes the open record, acts on the response and clears the
// prompt state. No context is passed in, so the manager is looked up and may be gone by now.
void __WiFiLQAMgrTrgDiscUsrNotificationCallback(un::UserNotification&, uint32_t responseFlags) {
    const char* fn = __func__;
    WiFiLQAMgr* m = WiFiLQAMgrGetCurrent();
    if (!m) return;
    if (const uint8_t index = __WiFiLQAMgrGetCurrentLQAMetricsRecordIdx(m); index != kLQAMetricsNoRecord) {
        // The reference stays good after the finish below, which moves the index but leaves the
        // record's contents alone.
        const LQAMetricsRecord& r = m->metrics.records[index];
        __WiFiLQAMgrFinishCurLQAMetricsRecord(m, index);
        // Seconds the gateway's ARP state has been 1, or 0 for any other state.
        const double unreachableGw = m->gatewayARPState == 1 ? now() - m->gatewayARPStateTime : 0.0;
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: TrgDiscStatus %u [Rssi %d TxFrms %ld TxFail %ld TxRet %ld fwFrms %ld fwFail %ld fwRtry "
                         "%ld RxFrms %ld BcnSch %ld BcnRx %ld PrSent %ld PrFail %ld Qrm %ld initPr %ld UnGw %f FgApp "
                         "%ld MalScore %ld UsrInput %ld]\n",
                         fn, recordWord(r), int(r.rssi), long(r.txFrames), long(r.txFail), long(r.txRetrans),
                         long(r.fwTxFrames), long(r.fwTxFail), long(r.fwTxRetrans), long(r.rxFrames),
                         long(r.bcnSched), long(r.bcnRcvs), 0L, 0L, long(m->failCredits), 0L, unreachableGw,
                         long(r.impact1), long(r.impact2), long(r.motion));
    }
    if (m->userPrompt) {
        // The association may have ended while the prompt was up, leaving nothing to disconnect.
        // The same goes for `askToDisc` being switched off in the meantime: the answer is then
        // ignored.
        if (m->lqaState == kLQAStateUnassociated) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: TDUsr Callback in UnassociatedState\n", fn);
        } else if (!m->askToDisc) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: AskTo TrigDisc is FALSE\n", fn);
        } else if ((responseFlags & un::kResponseMask) == un::kAlternateResponse) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: UserCancelled Trigger Disconnect\n", fn);
            // The alternate button is the only response that calls the disconnect off, and the
            // choice is remembered here. Any other response value goes on to disconnect.
            m->userInputGiven = true;
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: User Response %d\n", fn, int(responseFlags & un::kResponseMask));
            __WiFiLQAMgrTriggerDisconnect(m, nullptr);
        }
    }
    // Released last, so a prompt check made during the disconnect still sees this one as pending
    // and does not put up a second.
    releasePrompt(m);
    // Cleared whatever the answer was, and even when no prompt was held, so the manager does not
    // go on waiting.
    m->waitingForCallback = false;
}
