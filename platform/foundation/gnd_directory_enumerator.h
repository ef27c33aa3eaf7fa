// A file manager's enumeration of a directory tree asking for each item's
// file size: subdirectories are entered, symbolic links are not followed,
// and an item that cannot be read goes to the error handler, which says
// whether to go on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessel::gnd {

struct GndDirectoryItem {
    std::filesystem::path url;
    // None for a directory, which has no file size of its own.
    std::optional<uint64_t> fileSize;
};

// The item's path and the error's text (strerror); true to go on.
using GndEnumerationErrorHandler = std::function<bool(const std::filesystem::path& url, const std::string& error)>;

// Every item below `root` (not `root` itself), parents before children.
// False when `root` cannot be entered at all, after the handler heard why.
bool GndEnumerateDirectoryAtURL(const std::filesystem::path& root,
                                const std::function<void(const GndDirectoryItem& item)>& itemHandler,
                                const GndEnumerationErrorHandler& errorHandler);

} // namespace tessel::gnd
