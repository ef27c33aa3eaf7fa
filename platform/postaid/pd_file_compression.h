// PostAid's directory compressor: the files of a directory stored
// compressed (zlib), each readable again on its own. A compressed file
// begins with "PDZ" 0x01, the original size (64-bit little-endian) and its
// CRC-32 (32-bit little-endian), followed by one zlib stream. A damaged
// file fails alone: its reader answers an error, never other bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/primlib/error.h"

namespace tessel::postaid {

inline constexpr const char* kPDFileCompressionErrorDomain = "PDFileCompressionErrorDomain";
enum PDFileCompressionError : int64_t {
    kPDFileCompressionErrorCancelled = 1,   // the cancel block stopped it
    kPDFileCompressionErrorFile = 2,        // a file could not be read or written
    kPDFileCompressionErrorBadData = 3,     // not compressed data, or damaged
    kPDFileCompressionErrorInterrupted = 4, // stopped before its end by the caller's state
};
// The name a compressed file takes beside its original (not in place).
inline constexpr const char* kPDCompressedFileSuffix = ".pdz";
// Larger originals are refused when read back (a header could claim any size).
inline constexpr uint64_t kPDMaximumOriginalSize = 1ull << 30;

class PDFileCompression {
public:
    using ShouldCancel = std::function<bool()>;

    // Compresses every regular file below the directory that is not
    // compressed yet; links are not followed and nothing outside the
    // directory is touched. Not in place, "<name>" becomes "<name>.pdz" (the
    // original goes once the compressed copy is on disk); in place, the
    // file keeps its name. The cancel block is asked before each file: a
    // cancel answers true with an error of code 1. A failure answers false
    // with the error.
    static bool compressDirectory(const std::filesystem::path& directory, bool compressInPlace,
                                  const ShouldCancel& shouldCancel, prim::Ref<prim::Error>* error);
    // The same for the named files of one directory (names without '/').
    static bool compressFilesInDirectory(const std::filesystem::path& directory, const std::vector<std::string>& names,
                                         bool compressInPlace, const ShouldCancel& shouldCancel,
                                         prim::Ref<prim::Error>* error);
    // One file; true when it is compressed now (or was already).
    static bool compressFile(const std::filesystem::path& path, bool compressInPlace, prim::Ref<prim::Error>* error);

    static std::vector<uint8_t> compressData(std::span<const uint8_t> data);
    static bool isCompressedData(std::span<const uint8_t> data);
    // The original bytes, or none with the error (code 3) for anything
    // that is not whole, undamaged compressed data.
    static std::optional<std::vector<uint8_t>> decompressData(std::span<const uint8_t> data, prim::Ref<prim::Error>* error);
    // A file's bytes, decompressed when it is compressed.
    static std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, prim::Ref<prim::Error>* error);
};

} // namespace tessel::postaid
