// Shared between the library's own files; not for callers.
#pragma once

#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace tessel::log::detail {

struct Names {
    std::string subsystem;
    std::string category;
    std::string tag; // "[subsystem:category]"
};

const Names* intern(std::string_view subsystem, std::string_view category);

// formatArgs into `message` (which it appends to).
void formatArgsInto(std::string& message, std::string_view fmt, std::span<const Arg> args, bool showPrivate);

// Writes `message` as one line at `level`, whatever the minimum level.
void emitMessage(const Names* names, Level level, std::string_view message) noexcept;

// Process name usable as a file name ("unknown" for one that is not).
std::string fileSafe(const std::string& processName);
std::string fileSafeProcessName();

// write(2) until done; false on a real error.
bool writeAll(int fd, const char* data, std::size_t size) noexcept;

} // namespace tessel::log::detail
