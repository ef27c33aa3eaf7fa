// The command line of brisancetool, parsed apart from the program so that
// every refusal is known before anything is sent to the daemon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_event.h"

namespace tessel::brisance::tool {

inline constexpr int64_t kFirstEventID = kWBEventFirst;
inline constexpr int64_t kLastEventID = kWBEventLast;

extern const char* const kUsage;

struct Monitor {
    std::vector<int64_t> eventIDs;
    std::optional<uint64_t> count; // stop after this many events; none: until SIGINT or SIGTERM
};
struct Unsubscribe {
    std::vector<int64_t> eventIDs;
};
struct Status {};
struct Cancel {
    prim::Ref<prim::UUID> uuid;
};
// Request 8: the given test ids, or the daemon's default tests.
struct Diagnostics {
    std::optional<std::vector<int64_t>> testIDs;
};
// Request 11: the given log item ids (presets among them), packed into one
// archive with --compress.
struct Logs {
    std::vector<int64_t> itemIDs;
    bool compress = false;
};
struct Help {};
using Command = std::variant<Monitor, Unsubscribe, Status, Cancel, Diagnostics, Logs, Help>;

// A refused command line: why, for the message after "brisancetool: ".
struct UsageError {
    std::string message;
};

// `args` are the arguments after the program's name.
std::variant<Command, UsageError> parseCommandLine(const std::vector<std::string>& args);

} // namespace tessel::brisance::tool
