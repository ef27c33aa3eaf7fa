// Trace signposts for performance tools: each writes one kernel trace event
// (platform/kdebug) with the code kSignpostCodeBase + 4 x kind and up to two
// arguments, only while the debug setting Signposts/Enabled is on (read once).
#pragma once

#include <cstdint>

#include "bluetooth/server/clients/session_manager.h"

namespace kelp {

inline constexpr uint32_t kSignpostCodeBase = 0x2B830000;

// Kinds the daemon uses.
inline constexpr uint32_t kSignpostGattIndication = 1;
inline constexpr uint32_t kSignpostHidReport = 2;
inline constexpr uint32_t kSignpostHandsfreeCommand = 3;
inline constexpr uint32_t kSignpostServiceEvent = 4;
inline constexpr uint32_t kSignpostVoiceCommandStart = 6;
inline constexpr uint32_t kSignpostRemoteControlKey = 7;
inline constexpr uint32_t kSignpostRemoteControlResponse = 8;
inline constexpr uint32_t kSignpostAudioConnectionAccepted = 11;
inline constexpr uint32_t kSignpostLeScanStart = 15;
inline constexpr uint32_t kSignpostLeScanStop = 16;
inline constexpr uint32_t kSignpostPipeDataReceived = 21;
inline constexpr uint32_t kSignpostPipeDataWritten = 22;

bool SignpostsEnabled();
// Kinds 1 and 2: the host tick count, also the event's first argument; 0
// while signposts are off.
uint64_t SignpostGattIndication();
uint64_t SignpostHidReport();
// Kinds 3 to 6, no arguments.
void SignpostEvent(uint32_t kind);
// Kinds 7 and 8.
void SignpostRemoteControl(uint32_t kind);
// Kinds 9 to 12.
void SignpostAudioEvent(uint32_t kind);
// Kinds 15, 16, 21 and 22: the hash of the session's name (HashString), 0
// without a session.
void SignpostSessionEvent(uint32_t kind, const SessionPtr& session);
// Kinds 17 to 20 (LE connection and pairing milestones): the session-name
// hash and the object's hash, its identity (the object's address).
void SignpostSessionObjectEvent(uint32_t kind, const SessionPtr& session, const void* object);

// For tests: forget the setting read once, so the next signpost reads it again.
void SignpostsResetForTesting();

} // namespace kelp
