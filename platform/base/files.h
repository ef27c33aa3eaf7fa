// Replacing a file so that readers see the old contents or the new, never
// a part: the bytes go to a temporary file beside it, which is synced and
// renamed over it, and the directory is synced after.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/base/fd.h"

namespace tessel::files {

// What failed, for the caller's own error value.
struct WriteFailure {
    const char* what; // "cannot write", "cannot rename into place", ...
    int error;        // errno
};

// `tempPrefix` names the temporary file (with a random suffix) in the
// file's directory, so that a writer that died half-way leaves something a
// later writer can recognise and remove. With `keep`, the written file
// stays open for the caller (for example to tell it from a later one).
std::optional<WriteFailure> writeAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                            mode_t mode, std::string_view tempPrefix, UniqueFd* keep = nullptr);

} // namespace tessel::files
