// The device manager's neighbours that the daemon does not have otherwise
// yet: the internet-sharing client (the networks of interest and the call
// service are in context/). Each is the least form these
// callers need: it keeps what it is told and answers what a test sets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/autojoin/wifi_ask_to_join_manager.h" // the ask-to-join manager
#include "wifi/daemon/context/wifi_loi_manager.h"             // locations of interest

// ---- Internet-sharing client ----------------------------------------------------------------
// The sharing state lives in the dynamic store under the key the service
// names; its "State" is 1023 while sharing is on.
inline constexpr const char* kTHQStateKey = "State:/Network/Global/InternetSharing";
inline constexpr int64_t kTHQStateOn = 1023;
struct THQSession;
// 0 and a session, or an error number.
int32_t THQAttach(THQSession** session);
void THQDetach(THQSession* session);
// 0 and the key's bytes (NUL-terminated) in `buffer`, else an error.
int32_t THQGetDynamicStoreKey(THQSession* session, char* buffer, size_t size);
// Hosts of a kind (2: Wi-Fi stations) the service is told of; 0 or an error.
int32_t THQSetHostCount(THQSession* session, int32_t kind, int32_t count);
// The service's host limit and the hosts it has; 0 or an error.
int32_t THQGetHostCount(THQSession* session, int32_t* maximum, int32_t* used);
// The sharing service's DHCP service on the hosted interface; `state` is
// the service data area the start clears and the stop is given. 0 or an
// error.
int32_t THQStartService(THQSession* session, const char* interfaceName, uint8_t* state, size_t size);
int32_t THQStopService(THQSession* session, uint8_t* state, size_t size);
// Tests: the interface the DHCP service runs on ("" none).
std::string THQServiceInterfaceForTesting();
// Tests: the last count set for a kind (-1 none), the counts answered and
// the error both calls answer (0: success).
int32_t THQHostCountForTesting(int32_t kind);
void THQSetHostCountsForTesting(int32_t maximum, int32_t used, int32_t error);
// Tests: the error THQAttach answers next (0: attach).
void THQSetAttachErrorForTesting(int32_t error);
// Whether the sharing service can run a session now.
bool THQIsServiceAvailable(THQSession* session);
// Tests: what THQIsServiceAvailable answers (true until set) and the error
// THQStartService answers (0: starts).
void THQSetServiceAvailableForTesting(bool available);
void THQSetStartServiceErrorForTesting(int32_t error);
