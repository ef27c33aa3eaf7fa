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
