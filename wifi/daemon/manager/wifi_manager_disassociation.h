// The disassociation timer: while the device is awake with no network
// application, no wake-on-wireless and no LPAS scanning, Wi-Fi leaves its
// network after "DisassociationInterval" seconds and automatic association
// stays off until something needs the network again. Everything runs on the
// manager's run loop.
#pragma once

struct WiFiManager;

void WiFiManagerStartDisassociationTimer(WiFiManager* manager);
// Sets the fire date to now + `interval`; with `resetRemaining` the time
// kept by a pause is dropped.
void WiFiManagerScheduleDisassociationTimer(WiFiManager* manager, bool resetRemaining, double interval);
void WiFiManagerPauseDisassociationTimer(WiFiManager* manager);
void WiFiManagerResumeDisassociationTimer(WiFiManager* manager);
void WiFiManagerCancelDisassociationTimer(WiFiManager* manager);
// The timer's callback, __WiFiManagerDisassociationTimerCallback, is
// declared with the other timer callbacks in wifi_manager_runloop.h.
