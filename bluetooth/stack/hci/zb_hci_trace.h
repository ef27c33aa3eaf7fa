// The HCI trace's entry points that the fatal-error path and system sleep
// call. Until the trace files are written these only record that they ran.
#pragma once

#include <cstdint>

// Closes the trace file and ends the capture connection (fatal paths).
void HciTrace_Terminate(void);
// An error record in the trace (the stack dump's "Fatal error detected").
void HciTrace_LogError(const char* text);
// System sleep and wake notes of the trace.
void HciTrace_Sleep(void);
void HciTrace_Wake(bool wokenByBluetooth);

// ---- Seams of the least bodies ---------------------------------------------------
// How often HciTrace_Terminate has run (diagnostics on fatal paths).
uint32_t HciTrace_TerminateCount(void);
// The last text given to HciTrace_LogError (empty when none).
const char* HciTrace_LastError(void);
