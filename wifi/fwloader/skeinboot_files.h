// The files a load needs: sizes, copies into the driver's buffers, the
// search of the driver's `RequestedFiles` and the regulatory table search
// by `FileExtensions`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/primlib/values.h"

namespace skeinboot {

inline constexpr const char* kFirmwareDirectory = "/usr/share/firmware/wifi/";
// Paths of the command line, the overrides and `RequestedFiles` names.
inline constexpr size_t kMaxPathLength = 255;

// Where a path of the system lies: below TESSEL_ROOT, a relative path
// taken from the root as well. Empty for an empty path or one with a ".."
// component, which could leave the root.
std::filesystem::path hostPath(const std::string& systemPath);

// Where file errors go: the log (error level), or standard output.
enum class Report { Log, Print };

// Opens a file read-only and measures it; the descriptor is the caller's to
// close. Errors ("Could not Open file", "Could not fstat") reported.
bool openFile(const std::string& path, int* fd, int64_t* size, Report report = Report::Log);
// Reads `size` bytes of an open file into `buffer`; a failed or short read
// is reported.
bool readWhole(int fd, const std::string& path, uint8_t* buffer, size_t size, Report report = Report::Log);

// The size of a readable file; errors logged.
bool getFileSize(const std::string& path, int64_t* size);

// Reads the file whole into `buffer`, whose capacity `*length` gives; on
// success `*length` is the file size. A file larger than the buffer fails.
bool copyDataFromFile(const std::string& path, void* buffer, uint64_t* length);

// The first entry of `requestedFiles` that names a `kind` file ("Firmware",
// "NVRAM", "Regulatory", "TxCap") that exists below the firmware directory,
// with its index; none (index -1) when no entry does.
std::optional<std::string> findRequestedFile(const tessel::prim::Array* requestedFiles, std::string_view kind,
                                             int32_t* index);

// The regulatory search. An entry text "dir/stem.ext" of at most 255
// characters names a directory of the firmware directory, a stem and an
// extension of 3 to 10 characters; other texts name none.
struct RegulatoryName {
    std::string directory; // the firmware directory, "dir" and the "/"
    std::string stem;
    std::string extension;
};
std::optional<RegulatoryName> splitRegulatoryValue(std::string_view value);

// `FileExtensions` as (key, integer) pairs; a value that is not data of at
// least four bytes has no integer and matches no file.
using ExtensionPairs = std::vector<std::pair<std::string, std::optional<int64_t>>>;
ExtensionPairs extensionPairs(const tessel::prim::Dictionary* fileExtensions);

// Whether `text` holds `key` followed by "-" and a list of decimal numbers
// separated by "_" of which one is `value`.
bool extensionPairMatches(std::string_view text, std::string_view key, std::optional<int64_t> value);

// Whether a directory entry is the regulatory table `name` asks for.
bool regulatoryEntryMatches(std::string_view entryName, const RegulatoryName& name, const ExtensionPairs& pairs);

// The one file of the directory that matches; none for zero or several.
std::optional<std::string> createFileNameWithKeyAndExtension(std::string_view value,
                                                             const tessel::prim::Dictionary* fileExtensions);

} // namespace skeinboot
