// The system group's translations and the spin-dump stand-in, for its
// adapters and their tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/systools/systools.h"

namespace tessel::systools {

// The platform top's one-shot listing ("-l <samples>", "-o <key>" with
// "+cpu" or "cpu") as procps top's batch mode ("-b -n <samples>", sorted by
// "%CPU"); none for what procps cannot do.
std::optional<Args> topArguments(const Args& platformArgs, std::string* why = nullptr);

// The spin dump: a report of every process's threads and what each waits
// in (its state and kernel wait channel), written as
// "/tmp/spindump-<yyyyMMdd-HHmmss>-<pid>.txt" below `root`. The report's
// host path, or none when it cannot be written.
std::optional<std::filesystem::path> writeSpindumpReport(const std::filesystem::path& root);

} // namespace tessel::systools
