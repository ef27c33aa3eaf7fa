// Operating-system services of the stack: build kind, fatal errors and
// restarts, assertions, time, memory and power assertions.
#pragma once

// True on an internal build of the operating system (device trait
// "InternalBuild"): names instead of numbers in logs, crashes where release
// builds restart.
bool ZB_IsInternalBuild(void);
