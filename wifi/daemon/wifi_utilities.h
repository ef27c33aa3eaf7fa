// Small shared routines of the daemon: the preference lock discipline, the
// binary property lists that travel out of line in messages, network records
// from scan results with the signal scale, number helpers and names.
// Create/Copy results are owned by the caller (release them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/mach/port.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

// ---- Preference sessions ------------------------------------------------------
// Every lock is paired with exactly one unlock, also when the lock failed:
// each begins a keep-alive transaction of the process that the unlock ends.
bool WiFiPreferencesLock(tessel::netstate::Preferences* prefs);
// With `commit`: commit, and apply when the commit worked. Then unlock.
// True when the unlock succeeded.
bool WiFiPreferencesUnlock(tessel::netstate::Preferences* prefs, bool commit);

// Keep-alive transactions of the process (the launcher does not stop a
// process while one is open).
void WiFiProcessTransactionBegin();
void WiFiProcessTransactionEnd();
int64_t WiFiProcessTransactionCount();

// ---- Property lists in messages -------------------------------------------------
// A property list read from `bytes` (binary or XML), or null. The caller keeps
// ownership of `bytes`.
tessel::prim::Value* _WiFiCopyUnserialized(const void* bytes, size_t length);
// The binary property list of `plist`, or null.
tessel::prim::Data* _PlbPropertyListCreateBinaryData(const void* allocator, const tessel::prim::Value* plist);
// A fresh out-of-line region holding the binary property list; both outputs 0
// when there is nothing or the copy failed. Freed by WiFiDeallocateOutOfLineMemory
// or by sending it with the deallocate flag.
void WiFiCopyToOutOfLineMemory(const tessel::prim::Value* plist, uint64_t* address, uint32_t* length);
void WiFiDeallocateOutOfLineMemory(uint64_t address, uint32_t length);

// ---- Network records ------------------------------------------------------------
// Records from scan-result dictionaries (null entries and invalid ones are
// skipped; always an array). When `a` != `b` each record gets "ScaledRSSI",
// "ScaledRate" = 1.0 and "Strength" from its "RSSI".
tessel::prim::Array* WiFiNetworkCreateArrayFromRecordsWithScaling(const tessel::prim::Array* records, int32_t a,
                                                                  int32_t b);
// e = rssi + 77.5; e / (2 * sqrt(e*e + 450)) + 0.5, in single precision.
float WiFiGetScaledRSSI(int32_t rssi);
// Kind 0: each record's property copy; kind 1: the copy without secrets;
// other kinds: an empty array.
tessel::prim::Array* WiFiCopyRecordsFromNetworks(const tessel::prim::Array* networks, int32_t kind);
tessel::prim::Array* WiFiCopyRecordArray(const tessel::prim::Array* networks);
// The enabled records, or null when there are none.
tessel::prim::Array* WiFiCopyEnabledNetworks(const tessel::prim::Array* networks);

// ---- Numbers and values ---------------------------------------------------------
double WiFiGetDoubleFromNumber(const tessel::prim::Value* value);
// A number's value, 1 for true, 0 for false and anything else.
int64_t WiFiGetIntegerFromNumberOrBoolean(const tessel::prim::Value* value);
void WiFiDictionarySetInteger(tessel::prim::Dictionary* dict, std::string_view key, int64_t value);
void WiFiDictionarySetDouble(tessel::prim::Dictionary* dict, std::string_view key, double value);
// (value - lower) / (upper - lower) limited to 0...1; callers pass distinct bounds.
float WiFiGetNormalizedValue(double value, double lower, double upper);
bool WiFiIsOfType(tessel::prim::TypeID type, const tessel::prim::Object* object);
tessel::prim::Array* WiFiCopyDictionaryValues(const tessel::prim::Dictionary* dict);
tessel::prim::Array* WiFiCopySetValues(const tessel::prim::Set* set);
tessel::prim::Set* WiFiCreateSetFromArray(const tessel::prim::Array* array);

// A receive right with a send right for the daemon's own ports.
tessel::mach::KernReturn WiFiCreateMachPort(tessel::mach::PortName* name);

// "OFF", "ON", "TX ONLY", "RX ONLY", "RESTRICTED", else "UNKNOWN".
const char* WiFiGetPowerStateName(int64_t powerState);
// Wall-clock seconds * 1,000,000 + microseconds.
double WiFiGetCurrentTimeMicroseconds();
// Bits 0-4: "isMoving", "isOmniPresent", "isSecured", "isTCPGood",
// "isLongTermNetwork" (set when the value is neither -1 nor 0).
uint32_t getColocatedStateFromDictionary(const tessel::prim::Dictionary* dict);
// Cipher suite type 1..5 -> 1, 4, 16, 8, 2; anything else 0.
uint32_t WiFiMetricsGetCipherFlags(const tessel::prim::Value* number);
