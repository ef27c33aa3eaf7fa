// The messages between the library and the alert hub: Hopwire dictionaries
// over the hub's SOCK_SEQPACKET socket.
//   post    {op, contents, flags, timeout}  → reply {status, id}
//   cancel  {op, id}                        (one way)
//   list    {op}                            → reply {status, alerts: [{id, pid, process, flags, timeout, contents}]}
//   respond {op, id, response, values}      → reply {status}
//   response {op, id, response, dictionary} hub → poster, one way
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

namespace tessel::usernotification::wire {

inline constexpr const char* kOp = "op";
inline constexpr const char* kOpPost = "post";
inline constexpr const char* kOpCancel = "cancel";
inline constexpr const char* kOpList = "list";
inline constexpr const char* kOpRespond = "respond";
inline constexpr const char* kOpResponse = "response";

inline constexpr const char* kStatus = "status";
inline constexpr const char* kId = "id";
inline constexpr const char* kContents = "contents";
inline constexpr const char* kFlags = "flags";
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kAlerts = "alerts";
inline constexpr const char* kPid = "pid";
inline constexpr const char* kProcess = "process";
inline constexpr const char* kResponse = "response";
inline constexpr const char* kValues = "values";
inline constexpr const char* kDictionary = "dictionary";

// Empties the values of the fields `flags` marks secure, so that the text
// of a secure field is neither sent nor kept.
void blankSecureValues(prim::Dictionary& contents, uint32_t flags);

} // namespace tessel::usernotification::wire
