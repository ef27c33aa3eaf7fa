// What the simulated remote devices share: the Audio Sink SDP record, service class
// 0x110B, L2CAP PSM 25 with AVDTP 1.3, A2DP 1.3, the supported features
// and the service name "Audio Sink" (its elements live as long as the
// program), and their EIR data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "bluetooth/stack/support/support.h"

ZB_STATUS AddAudioSinkRecord(uint16_t features);

// Writes EIR data of the complete local name (at most 200 bytes of it) and
// the complete list of the 16-bit service UUIDs; `done` hears the result.
ZB_STATUS WriteNameAndUuidsEir(void (*done)(ZB_STATUS), const std::string& name,
                               std::initializer_list<uint16_t> uuids);

// A Device ID record (class 0x1200, specification 1.3, primary) with the
// maker's feature word as attribute 0xA000 when `features` is not 0. Once
// per program: the database keeps pointers into it.
ZB_STATUS AddDeviceIdRecord(uint16_t source, uint16_t vendor, uint16_t product, uint16_t version, uint32_t features);

// Events "remote-name-set STATUS" and "remote-eir-set STATUS", the answers
// to a remote's setup writes.
void EmitRemoteNameSet(ZB_STATUS status);
void EmitRemoteEirSet(ZB_STATUS status);
// A setup's end: the peer's own `commands` in order while each answers 0
// (none once `status` is not 0), then the setup's reply "> NAME STATUS".
std::string FinishRemoteSetup(const std::string& name, ZB_STATUS status, std::initializer_list<std::string> commands);
